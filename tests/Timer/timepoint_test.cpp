/*
 * Pins down which range a time point answers for a given moment, and how a repetition cuts that
 * range into occurrences. The tests hand fixed moments to GetRange and compare the printed result
 * with literal strings, so the outcome does not depend on a clock. A time point with a repetition
 * is stateful: each call can move a walk forward, so the order of calls inside those tests
 * matters, and a new object is built where a walk has to begin afresh. The daylight-saving tests
 * put the same rules on days when Berlin or Havana changes its offset, where a wall time may be
 * missing or occur twice.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerTimePoint.h"

using namespace QEL::Timer;
using namespace QEL::Timer::TimePoint;
using namespace TimerTest;

namespace {

// One question and its answer. The expected text is what Show prints, with "empty" standing for no
// range; an offset is printed only where the moment asked carries a zone.
struct Ask {
    Time now;
    const char* expected;
};

// Asks one and the same object for all rows, so a row also fails if an earlier question influenced
// the answer. It suits only time points without a repetition, because it demands that no answer is
// marked as the end and that the raw bounds equal the effective ones, for empty answers too.
void ExpectRanges(ITimePoint& tp, const std::vector<Ask>& rows, const char* what) {
    for (const auto& row : rows) {
        const Range r = tp.GetRange(row.now);
        EXPECT_EQ(Show(r), row.expected) << what << " asked at " << Wall(row.now);
        EXPECT_EQ(r.RawBegin(), r.Begin());
        EXPECT_EQ(r.RawEnd(), r.End());
        EXPECT_FALSE(r.IsTheEnd());
    }
}

// The point still counts at its own instant: asked at 07:30:00 it answers the same day, at
// 07:30:01 the next. A bare date answers the following day, 2024-06-10 giving the 11th. A time of
// day alone, or an empty Time, has no date to start from and gives an empty range.
TEST(TimerTimePoint, PointInTime) {
    PointInTime tp(Tod(7, 30));
    ExpectRanges(tp,
                 {
                     {At(2024, 6, 10, 7), "2024-06-10 07:30:00 +0200 .. 2024-06-10 07:30:00 +0200"},
                     {At(2024, 6, 10, 7, 30), "2024-06-10 07:30:00 +0200 .. 2024-06-10 07:30:00 +0200"},
                     {At(2024, 6, 10, 7, 30, 1), "2024-06-11 07:30:00 +0200 .. 2024-06-11 07:30:00 +0200"},
                     {At(2024, 6, 30, 23, 59, 59), "2024-07-01 07:30:00 +0200 .. 2024-07-01 07:30:00 +0200"},
                     {Time(Ymd(2024, 6, 10)), "2024-06-11 07:30:00 .. 2024-06-11 07:30:00"},
                     {Time(Local(2024, 6, 10, 6)), "2024-06-10 07:30:00 .. 2024-06-10 07:30:00"},
                     {Time(Sys(2024, 12, 31, 8)), "2025-01-01 07:30:00 .. 2025-01-01 07:30:00"},
                     {Time(Tod(6)), "empty"},
                     {Time(), "empty"},
                 },
                 "07:30");
}

// A window is returned while it is running, with its original begin rather than the moment asked.
// Its end is exclusive for the question: 08:59:59 still gets today's window, 09:00:00 gets
// tomorrow's, although the printed range ends at 09:00:00.
TEST(TimerTimePoint, TimeRange) {
    TimeRange morning(Tod(8), 3600s);
    ExpectRanges(morning,
                 {
                     {At(2024, 6, 10, 7), "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:00:00 +0200"},
                     {At(2024, 6, 10, 8, 30), "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:00:00 +0200"},
                     {At(2024, 6, 10, 8, 59, 59), "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:00:00 +0200"},
                     {At(2024, 6, 10, 9), "2024-06-11 08:00:00 +0200 .. 2024-06-11 09:00:00 +0200"},
                     {Time(Tod(6)), "empty"},
                 },
                 "08:00 for 1 h");

    // 14400 s from 22:00 run past midnight to 02:00, so the end takes the next date, also across a
    // month: 30 June 22:00 ends on 1 July.
    TimeRange night(Tod(22), 14400s);
    ExpectRanges(night,
                 {
                     {At(2024, 6, 10, 23), "2024-06-10 22:00:00 +0200 .. 2024-06-11 02:00:00 +0200"},
                     // The window of the evening before is not returned: windows belong to their start date.
                     {At(2024, 6, 11, 1), "2024-06-11 22:00:00 +0200 .. 2024-06-12 02:00:00 +0200"},
                     {At(2024, 6, 30, 23), "2024-06-30 22:00:00 +0200 .. 2024-07-01 02:00:00 +0200"},
                 },
                 "22:00 for 4 h");

    // With length zero, begin and exclusive end coincide, so asking at exactly 08:00 already
    // yields the next day. This differs from PointInTime, which still answers at its own instant.
    TimeRange empty(Tod(8), 0s);
    ExpectRanges(empty,
                 {
                     {At(2024, 6, 10, 7), "2024-06-10 08:00:00 +0200 .. 2024-06-10 08:00:00 +0200"},
                     {At(2024, 6, 10, 8), "2024-06-11 08:00:00 +0200 .. 2024-06-11 08:00:00 +0200"},
                 },
                 "08:00 for 0 s");
}

// The day ends at 23:59:59, and that last second still belongs to it, unlike the end of a
// TimeRange. A bare date is enough here and yields that same date, where PointInTime moves on to
// the following one.
TEST(TimerTimePoint, AllDay) {
    AllDay tp;
    ExpectRanges(tp,
                 {
                     {At(2024, 6, 10), "2024-06-10 00:00:00 +0200 .. 2024-06-10 23:59:59 +0200"},
                     {At(2024, 6, 10, 13, 14, 15), "2024-06-10 00:00:00 +0200 .. 2024-06-10 23:59:59 +0200"},
                     {At(2024, 6, 10, 23, 59, 59), "2024-06-10 00:00:00 +0200 .. 2024-06-10 23:59:59 +0200"},
                     {Time(Ymd(2024, 2, 29)), "2024-02-29 00:00:00 .. 2024-02-29 23:59:59"},
                     {Time(Tod(12)), "empty"},
                 },
                 "all day");
    // An empty answer must stay distinguishable from the closing range of a repetition, and it
    // does not make the time point itself false.
    EXPECT_FALSE(tp.GetRange(Time(Tod(12))).IsTheEnd());
    EXPECT_TRUE(tp);
}

// Builds a repetition that recurs after the given seconds and hands its ownership to the caller.
// Without an occurrence length each occurrence has equal begin and end. Create returns a null
// pointer for a recurrence it refuses, which the expectation reports here.
std::unique_ptr<Periodic> Every(long long seconds, std::optional<std::chrono::seconds> occurrence = std::nullopt) {
    auto p = Periodic::Create(Unit::Seconds{seconds}, occurrence);
    EXPECT_TRUE(p);
    return p;
}

// Successive calls on one time point, each asked at `now`.
std::vector<std::string> Walk(ITimePoint& tp, const Time& now, int calls) {
    std::vector<std::string> out;
    // The moment stays the same on purpose: any progress between the answers comes from the walk
    // stored in the time point.
    for (int i = 0; i < calls; ++i) out.push_back(Show(tp.GetRange(now)));
    return out;
}

// Successive calls, each asked one second after the begin of the previous answer.
std::vector<std::string> Follow(ITimePoint& tp, Time now, int calls) {
    std::vector<std::string> out;
    for (int i = 0; i < calls; ++i) {
        const Range r = tp.GetRange(now);
        out.push_back(Show(r));
        // Stepping from the begin works for the closing range as well: 23:59:59 plus one second is
        // midnight, which opens the next day.
        now = Plus(r.Begin(), 1);
    }
    return out;
}

// The first call places the walk on the first occurrence not before the moment asked: 10:20 leads
// to 10:30, while 10:45 is itself accepted. In the window 10:00 to 11:00, steps of 900 s give
// 10:00, 10:15, 10:30 and 10:45; 11:00 is the exclusive end and no occurrence.
TEST(TimerTimePoint, PeriodicWalkInsideAWindow) {
    const struct {
        Time firstAsked;
        std::vector<std::string> expected;
    } rows[] = {
        {At(2024, 6, 10, 9),
         {"2024-06-10 10:00:00 +0200 .. 2024-06-10 10:00:00 +0200",
          "2024-06-10 10:15:00 +0200 .. 2024-06-10 10:15:00 +0200",
          "2024-06-10 10:30:00 +0200 .. 2024-06-10 10:30:00 +0200",
          "2024-06-10 10:45:00 +0200 .. 2024-06-10 10:45:00 +0200"}},
        {At(2024, 6, 10, 10, 20),
         {"2024-06-10 10:30:00 +0200 .. 2024-06-10 10:30:00 +0200",
          "2024-06-10 10:45:00 +0200 .. 2024-06-10 10:45:00 +0200"}},
        {At(2024, 6, 10, 10, 45),
         {"2024-06-10 10:45:00 +0200 .. 2024-06-10 10:45:00 +0200"}},
    };
    for (const auto& row : rows) {
        // The walk's position lives in the object, so each row needs a new one.
        TimeRange tp(Tod(10), 3600s);
        tp.SetPeriodic(Every(900));
        ASSERT_TRUE(tp.GetPeriodic());
        EXPECT_FALSE(tp) << "an idle repetition has nothing to deliver yet";
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            // Later moments do not move a walk in progress.
            seen.push_back(Show(tp.GetRange(Plus(row.firstAsked, static_cast<long long>(i) * 60))));
            // The time point is true while another occurrence is waiting and turns false with the
            // delivery of the last. In the first row it is true after 10:00, 10:15 and 10:30, and
            // false after 10:45.
            EXPECT_EQ(static_cast<bool>(tp), i + 1 < row.expected.size()) << i;
        }
        EXPECT_EQ(seen, row.expected) << Wall(row.firstAsked);
        // The dereference matters: the repetition is still attached, and it is its own state that
        // has become false.
        EXPECT_FALSE(*tp.GetPeriodic()) << "idle after the walk";
    }
}

TEST(TimerTimePoint, PeriodicClosingRangeAndNextDay) {
    TimeRange tp(Tod(10), 3600s);
    tp.SetPeriodic(Every(900));
    // Idle and asked inside the window after the last occurrence: the closing range.
    const Range closing = tp.GetRange(At(2024, 6, 10, 10, 45, 1));
    // From 10:45:01 the next step would be 11:00, which is the window's end. The answer is
    // therefore a zero-length range at 11:00 marked as the end, not an ordinary occurrence.
    EXPECT_EQ(Show(closing), "2024-06-10 11:00:00 +0200 .. 2024-06-10 11:00:00 +0200 (end)");
    // The closing range starts no walk, so the following call is placed anew from its own moment.
    EXPECT_FALSE(*tp.GetPeriodic());
    // After the window the walk starts over on the next day.
    EXPECT_EQ(Walk(tp, At(2024, 6, 10, 11, 5), 2),
              (std::vector<std::string>{"2024-06-11 10:00:00 +0200 .. 2024-06-11 10:00:00 +0200",
                                        "2024-06-11 10:15:00 +0200 .. 2024-06-11 10:15:00 +0200"}));
}

// Drives Periodic without a time point around it: the caller passes the window's begin, its
// optional end and the moment asked.
TEST(TimerTimePoint, PeriodicDirect) {
    const Time begin = At(2024, 6, 10, 10), end = At(2024, 6, 10, 11);
    // Both at the end and an hour past it, the closing range sits on the window's end and not on
    // the moment asked.
    for (const Time& from : {end, At(2024, 6, 10, 12)}) {
        auto p = Every(900);
        EXPECT_EQ(Show(p->GetRange(begin, end, from)), "2024-06-10 11:00:00 +0200 .. 2024-06-10 11:00:00 +0200 (end)")
            << Wall(from);
        EXPECT_FALSE(*p);
    }

    // The recurrence counts from begin to begin, independent of the occurrence length: 10:00 to
    // 10:10 is followed by 10:15 to 10:25, not by a range starting at 10:25.
    auto lasting = Every(900, 600s);
    EXPECT_EQ(Show(lasting->GetRange(begin, end, At(2024, 6, 10, 9))),
              "2024-06-10 10:00:00 +0200 .. 2024-06-10 10:10:00 +0200");
    EXPECT_TRUE(*lasting);
    EXPECT_EQ(Show(lasting->GetRange(begin, end, begin)), "2024-06-10 10:15:00 +0200 .. 2024-06-10 10:25:00 +0200");

    auto filling = Every(900, 900s);
    EXPECT_EQ(Show(filling->GetRange(begin, end, begin)), "2024-06-10 10:00:00 +0200 .. 2024-06-10 10:15:00 +0200");
    EXPECT_FALSE(*filling) << "an occurrence as long as the recurrence leaves nothing between";

    // Without an end the walk never stops; the flag follows the iterator's end test.
    auto open = Every(3600);
    for (int i = 0; i < 30; ++i) {
        const Range r = open->GetRange(begin, std::nullopt, begin);
        ASSERT_FALSE(r.IsTheEnd());
        // Compared as UTC instants, call i lies exactly i hours after the begin. The last one, i =
        // 29, falls on 15:00 of the next day, so the walk is not tied to a date either.
        ASSERT_EQ(*r.RawBegin().ToUTC().GetUtcTime() - *begin.ToUTC().GetUtcTime(), std::chrono::hours{i});
    }
    EXPECT_TRUE(*open);

    // Zero and half a second are both refused with a null pointer, so a caller has to check the
    // result before using it.
    EXPECT_FALSE(Periodic::Create(Unit::Seconds{0}));
    EXPECT_FALSE(Periodic::Create(Unit::Milliseconds{500}));
    // The recurrence keeps the unit it was created with: std::get would throw if the 15 minutes
    // had been stored as 900 seconds.
    EXPECT_EQ(std::get<Unit::Minutes>(Periodic::Create(Unit::Minutes{15})->GetRecurrence()).count(), 15);
}

// A point offers no window to divide, so the repetition is dropped on setting. If it were kept
// idle, the time point would become false, as a TimeRange does.
TEST(TimerTimePoint, PointInTimeDiscardsARepetition) {
    PointInTime tp(Tod(7, 30));
    tp.SetPeriodic(Every(900));
    EXPECT_EQ(tp.GetPeriodic(), nullptr);
    EXPECT_TRUE(tp);
    EXPECT_EQ(Show(tp.GetRange(At(2024, 6, 10, 7))), "2024-06-10 07:30:00 +0200 .. 2024-06-10 07:30:00 +0200");
}

// The answers are six hours apart, which shows that the second repetition replaced the one of 900
// s. After 18:00 the next step would be midnight, beyond the day's 23:59:59, so the closing range
// comes first and the new day starts at 00:00.
TEST(TimerTimePoint, SetPeriodicReplacesAndAllDayRepeats) {
    AllDay tp;
    tp.SetPeriodic(Every(900));
    tp.SetPeriodic(Every(6 * 3600));
    EXPECT_EQ(Follow(tp, At(2024, 6, 10, 5), 5),
              (std::vector<std::string>{"2024-06-10 06:00:00 +0200 .. 2024-06-10 06:00:00 +0200",
                                        "2024-06-10 12:00:00 +0200 .. 2024-06-10 12:00:00 +0200",
                                        "2024-06-10 18:00:00 +0200 .. 2024-06-10 18:00:00 +0200",
                                        "2024-06-10 23:59:59 +0200 .. 2024-06-10 23:59:59 +0200 (end)",
                                        "2024-06-11 00:00:00 +0200 .. 2024-06-11 00:00:00 +0200"}));
}

TEST(TimerTimePoint, MoveTakesTheRepetitionCopyDuplicatesTheWalk) {
    TimeRange source(Tod(10), 3600s);
    source.SetPeriodic(Every(900));
    // Starts the walk before copying, so that there is a position to duplicate.
    ASSERT_EQ(Show(source.GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:00:00 +0200 .. 2024-06-10 10:00:00 +0200");

    std::unique_ptr<ITimePoint> copy = source.clone_impl();
    ASSERT_TRUE(copy->GetPeriodic());
    EXPECT_NE(copy->GetPeriodic(), source.GetPeriodic());
    // Both continue from the same walk state, independently.
    EXPECT_EQ(Show(copy->GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:15:00 +0200 .. 2024-06-10 10:15:00 +0200");
    EXPECT_EQ(Show(copy->GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:30:00 +0200 .. 2024-06-10 10:30:00 +0200");
    // The copy has gone on to 10:30 meanwhile; the source still delivers its own second
    // occurrence.
    EXPECT_EQ(Show(source.GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:15:00 +0200 .. 2024-06-10 10:15:00 +0200");

    // Kept only to compare identity: after the move the same repetition object must be found in
    // the new owner, not a duplicate.
    const auto* held = source.GetPeriodic();
    // On an rvalue, clone_impl hands the repetition over instead of copying it, walk position
    // included, so the new owner continues with 10:30.
    std::unique_ptr<ITimePoint> moved = std::move(source).clone_impl();
    EXPECT_EQ(source.GetPeriodic(), nullptr);
    EXPECT_EQ(moved->GetPeriodic(), held);
    EXPECT_EQ(Show(moved->GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:30:00 +0200 .. 2024-06-10 10:30:00 +0200");
    // The source is a plain window now.
    EXPECT_EQ(Show(source.GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:00:00 +0200 .. 2024-06-10 11:00:00 +0200");

    // Cloning through the interface and of empty pointers.
    std::unique_ptr<ITimePoint> none;
    EXPECT_FALSE(QEL::Timer::Utils::Clone(none));
    std::vector<std::unique_ptr<ITimePoint>> list;
    list.push_back(std::make_unique<PointInTime>(Tod(6)));
    list.push_back(nullptr);
    list.push_back(std::move(moved));
    // Cloning a list keeps order and length, and a null entry stays null in its place. The third
    // copy resumes after the 10:30 already delivered and so answers 10:45.
    const auto listCopy = QEL::Timer::Utils::Clone(list);
    ASSERT_EQ(listCopy.size(), 3u);
    EXPECT_EQ(Show(listCopy[0]->GetRange(At(2024, 6, 10, 5))), "2024-06-10 06:00:00 +0200 .. 2024-06-10 06:00:00 +0200");
    EXPECT_FALSE(listCopy[1]);
    EXPECT_NE(listCopy[2]->GetPeriodic(), list[2]->GetPeriodic());
    EXPECT_EQ(Show(listCopy[2]->GetRange(At(2024, 6, 10, 9))), "2024-06-10 10:45:00 +0200 .. 2024-06-10 10:45:00 +0200");
}

// Wall-clock rules across daylight-saving changes. The expected wall times are
// confirmed by the system's date program for the instants computed.
struct DstCase {
    const char* zone;
    // Label for failure messages, but also compared with "all day" in the test to choose the
    // moment asked.
    const char* what;
    // A factory instead of a finished object: the braced list copies its elements into the vector,
    // which a unique_ptr member would not allow.
    std::function<std::unique_ptr<ITimePoint>()> make;
    date::year_month_day day;
    const char* onTheDay;  // asked the day before at noon (all day: on the day)
    const char* dayAfter;  // asked one second after the day's end
};

// Berlin changes during the night, so 02:30 is missing on 31 March and becomes 03:00 +0200, and
// occurs twice on 27 October, where the later one, +0100, is taken. Havana changes at midnight,
// which puts 00:00 and the start of the day in the same position: 01:00 -0400 in March, the later
// 00:00 -0500 in November.
std::vector<DstCase> DstCases() {
    // Captures hour and minute by value, since the returned maker outlives this call.
    const auto point = [](int h, int m) { return [h, m] { return std::make_unique<PointInTime>(Tod(h, m)); }; };
    const auto window = [] { return std::make_unique<TimeRange>(Tod(1), 3 * 3600s); };
    const auto allDay = [] { return std::make_unique<AllDay>(); };
    return {
        {"Europe/Berlin", "02:30", point(2, 30), Ymd(2024, 3, 31),
         "2024-03-31 03:00:00 +0200 .. 2024-03-31 03:00:00 +0200",
         "2024-04-01 02:30:00 +0200 .. 2024-04-01 02:30:00 +0200"},
        {"Europe/Berlin", "00:00", point(0, 0), Ymd(2024, 3, 31),
         "2024-03-31 00:00:00 +0100 .. 2024-03-31 00:00:00 +0100",
         "2024-04-01 00:00:00 +0200 .. 2024-04-01 00:00:00 +0200"},
        {"Europe/Berlin", "01:00 for 3 h", window, Ymd(2024, 3, 31),
         "2024-03-31 01:00:00 +0100 .. 2024-03-31 04:00:00 +0200",
         "2024-04-01 01:00:00 +0200 .. 2024-04-01 04:00:00 +0200"},
        {"Europe/Berlin", "02:30", point(2, 30), Ymd(2024, 10, 27),
         "2024-10-27 02:30:00 +0100 .. 2024-10-27 02:30:00 +0100",
         "2024-10-28 02:30:00 +0100 .. 2024-10-28 02:30:00 +0100"},
        {"Europe/Berlin", "00:00", point(0, 0), Ymd(2024, 10, 27),
         "2024-10-27 00:00:00 +0200 .. 2024-10-27 00:00:00 +0200",
         "2024-10-28 00:00:00 +0100 .. 2024-10-28 00:00:00 +0100"},
        {"Europe/Berlin", "01:00 for 3 h", window, Ymd(2024, 10, 27),
         "2024-10-27 01:00:00 +0200 .. 2024-10-27 04:00:00 +0100",
         "2024-10-28 01:00:00 +0100 .. 2024-10-28 04:00:00 +0100"},
        {"America/Havana", "02:30", point(2, 30), Ymd(2024, 3, 10),
         "2024-03-10 02:30:00 -0400 .. 2024-03-10 02:30:00 -0400",
         "2024-03-11 02:30:00 -0400 .. 2024-03-11 02:30:00 -0400"},
        {"America/Havana", "00:00", point(0, 0), Ymd(2024, 3, 10),
         "2024-03-10 01:00:00 -0400 .. 2024-03-10 01:00:00 -0400",
         "2024-03-11 00:00:00 -0400 .. 2024-03-11 00:00:00 -0400"},
        {"America/Havana", "01:00 for 3 h", window, Ymd(2024, 3, 10),
         "2024-03-10 01:00:00 -0400 .. 2024-03-10 04:00:00 -0400",
         "2024-03-11 01:00:00 -0400 .. 2024-03-11 04:00:00 -0400"},
        {"America/Havana", "all day", allDay, Ymd(2024, 3, 10),
         "2024-03-10 01:00:00 -0400 .. 2024-03-10 23:59:59 -0400",
         "2024-03-11 00:00:00 -0400 .. 2024-03-11 23:59:59 -0400"},
        {"America/Havana", "02:30", point(2, 30), Ymd(2024, 11, 3),
         "2024-11-03 02:30:00 -0500 .. 2024-11-03 02:30:00 -0500",
         "2024-11-04 02:30:00 -0500 .. 2024-11-04 02:30:00 -0500"},
        {"America/Havana", "00:00", point(0, 0), Ymd(2024, 11, 3),
         "2024-11-03 00:00:00 -0500 .. 2024-11-03 00:00:00 -0500",
         "2024-11-04 00:00:00 -0500 .. 2024-11-04 00:00:00 -0500"},
        {"America/Havana", "01:00 for 3 h", window, Ymd(2024, 11, 3),
         "2024-11-03 01:00:00 -0500 .. 2024-11-03 04:00:00 -0500",
         "2024-11-04 01:00:00 -0500 .. 2024-11-04 04:00:00 -0500"},
    };
}

TEST(TimerTimePointDst, WallClockRulesAcrossChanges) {
    for (const auto& c : DstCases()) {
        const auto* zone = Zone(c.zone);
        const auto tp = c.make();
        // Noon of the day before lies after that day's point or window, so the next answer falls
        // on the day of the change. An all-day range would still be running at that noon and
        // answer the wrong date, so it is asked on the day itself.
        const date::days back{std::string_view(c.what) == "all day" ? 0 : 1};
        const Range onTheDay = tp->GetRange(Time::CreateLocal(date::sys_days{c.day} - back, Tod(12), zone));
        const Range dayAfter = tp->GetRange(Plus(onTheDay.End(), 1));
        EXPECT_EQ(Show(onTheDay), c.onTheDay) << c.zone << ' ' << c.what;
        EXPECT_EQ(Show(dayAfter), c.dayAfter) << c.zone << ' ' << c.what;

        EXPECT_EQ(SystemShow(c.zone, {onTheDay, dayAfter}), (std::vector<std::string>{c.onTheDay, c.dayAfter}))
            << "date(1) disagrees: " << c.zone << ' ' << c.what;
    }
}

// The window's length is added on the wall clock, so its real length varies. On 31 March it runs
// from 00:00 to 02:00 UTC, two hours; on 27 October from 23:00 to 03:00 UTC, four hours.
TEST(TimerTimePointDst, RealLengthOfAWallClockWindow) {
    TimeRange tp(Tod(1), 3 * 3600s);
    const struct {
        date::year_month_day day;
        long long hours;
    } rows[] = {{Ymd(2024, 3, 30), 3}, {Ymd(2024, 3, 31), 2}, {Ymd(2024, 10, 27), 4}};
    for (const auto& row : rows) {
        const Range r = tp.GetRange(Time::CreateLocal(row.day, Tod(0, 30), Berlin()));
        EXPECT_EQ(r.End() - r.Begin(), std::chrono::seconds{row.hours * 3600}) << Wall(r.Begin());
    }
    // A night window 22:00 to 06:00 ends at 06:00 on the autumn morning, nine real hours later.
    TimeRange night(Tod(22), 8 * 3600s);
    const Range r = night.GetRange(At(2024, 10, 26, 21));
    EXPECT_EQ(Show(r), "2024-10-26 22:00:00 +0200 .. 2024-10-27 06:00:00 +0100");
    EXPECT_EQ(r.End() - r.Begin(), 9h);
}

// A point in the autumn overlap is found once, at its later instant, whenever it is asked.
TEST(TimerTimePointDst, PointInOverlapOnce) {
    PointInTime tp(Tod(2, 30));
    const Time earlier(Sys(2024, 10, 27, 0, 30));  // 02:30 +0200
    const Time later(Sys(2024, 10, 27, 1, 30));    // 02:30 +0100
    // The moments cover the overlap from a second before the first 02:30 up to the second one. At
    // 02:45 +0200 the wall clock has already passed 02:30, yet the answer must not jump to the
    // next day.
    for (const Time& now : {Plus(earlier, -1), earlier, Plus(earlier, 900), Plus(later, -1), later}) {
        // The instants carry no zone of their own; only after conversion to Berlin does 02:30 have
        // two candidates.
        const Range r = tp.GetRange(now.ToZoneTime(Berlin()));
        EXPECT_EQ(r.Begin(), later) << Wall(now.ToZoneTime(Berlin()));
    }
    EXPECT_EQ(Show(tp.GetRange(Plus(later, 1).ToZoneTime(Berlin()))),
              "2024-10-28 02:30:00 +0100 .. 2024-10-28 02:30:00 +0100");
    // A point in the spring gap resolves to the transition, also when asked exactly then.
    const Time transition(Sys(2024, 3, 31, 1));
    // The transition at 01:00 UTC reads 03:00 +0200, the time that stands in for the missing
    // 02:30. Like any point it still counts at its own instant, and one second later the next day
    // follows.
    EXPECT_EQ(tp.GetRange(transition.ToZoneTime(Berlin())).Begin(), transition);
    EXPECT_EQ(Show(tp.GetRange(Plus(transition, 1).ToZoneTime(Berlin()))),
              "2024-04-01 02:30:00 +0200 .. 2024-04-01 02:30:00 +0200");
}

}  // namespace
