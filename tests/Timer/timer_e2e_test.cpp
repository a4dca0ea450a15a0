// A user's two daily rules in Europe/Berlin, followed with the library's clock
// across both daylight-saving changes of 2024: each time point is asked for
// the next range one second after the end of the previous one.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerSettings.h"
#include "Timer/qelTimerTimePoint.h"
#include "support/FakeClock.h"

using namespace QEL::Timer;
using namespace QEL::Timer::TimePoint;
using namespace TimerTest;

namespace {

// The rules as a user enters them: "every day 02:30" and "01:00 for three hours".
std::vector<Settings> UserRules() {
    // The order of the two rules is relied on later: the test pairs the first with the expected
    // points and the second with the expected windows.
    Settings daily = Settings::Default();
    daily.configurationType = ConfigurationType::PointInTime;
    daily.timerType = TimerType::CalDaily;
    // Parsed as a time only, so the setting carries a time of day without a date, which is what
    // TimePointOf reads.
    daily.time = Time::Parse(Time::ParseTimeOnlyTag{}, "02:30:00");
    daily.name = "every day 02:30";
    // Starts as a copy of the daily rule and so keeps its timer type; the fields that differ are
    // overwritten below.
    Settings window = daily;
    window.configurationType = ConfigurationType::TimeRange;
    window.time = Time::Parse(Time::ParseTimeOnlyTag{}, "01:00:00");
    window.duration = std::chrono::hours{3};
    window.name = "01:00 for three hours";
    return {daily, window};
}

// Turns a setting into the matching time point. Only TimeRange gives a window, with length zero if
// no duration is set; any other configuration type is treated as a point.
std::unique_ptr<ITimePoint> TimePointOf(const Settings& s) {
    const auto tod = s.time.GetTimeOfDay();
    EXPECT_TRUE(tod) << s.name;
    if (s.configurationType == ConfigurationType::TimeRange)
        return std::make_unique<TimeRange>(*tod, s.duration.value_or(std::chrono::seconds{0}));
    return std::make_unique<PointInTime>(*tod);
}

// Ranges of `tp` from the clock's start until the begin passes `last` (local date).
std::vector<Range> Follow(TestSupport::FakeClock& clock, ITimePoint& tp, date::year_month_day last) {
    std::vector<Range> fires;
    // The bound keeps a time point that repeats the same answer from looping forever; the periods
    // tested need five ranges each.
    for (int guard = 0; guard < 20; ++guard) {
        const Range r = tp.GetRange(Time::Now(Berlin()));
        // Emptiness is tested first because an empty range has no begin date to read. The last
        // date is inclusive: with 2 April as last, the range of 3 April ends the loop and is not
        // recorded.
        if (!r || *r.Begin().GetDate() > last) break;
        fires.push_back(r);
        // The extra second is needed for points, which still answer at their own instant and would
        // otherwise be returned again.
        clock.Set(*r.End().ToUTC().GetUtcTime() + std::chrono::seconds{1});
    }
    return fires;
}

std::vector<std::string> Walls(const std::vector<Range>& fires) {
    std::vector<std::string> out;
    for (const auto& f : fires) out.push_back(Show(f));
    return out;
}

TEST(TimerEndToEnd, DailyRulesAcrossDaylightSavingChanges) {
    const auto rules = UserRules();
    for (const auto& r : rules) ASSERT_TRUE(Validate(r)) << r.name;

    // Each period lists five local dates around one change, with one expected line per date for
    // each rule, so a skipped or doubled day shows up as a difference.
    const struct {
        date::year_month_day first, last;
        std::vector<std::string> point, window;
    } periods[] = {
        {Ymd(2024, 3, 29), Ymd(2024, 4, 2),
         {"2024-03-29 02:30:00 +0100 .. 2024-03-29 02:30:00 +0100",
          "2024-03-30 02:30:00 +0100 .. 2024-03-30 02:30:00 +0100",
          "2024-03-31 03:00:00 +0200 .. 2024-03-31 03:00:00 +0200",
          "2024-04-01 02:30:00 +0200 .. 2024-04-01 02:30:00 +0200",
          "2024-04-02 02:30:00 +0200 .. 2024-04-02 02:30:00 +0200"},
         {"2024-03-29 01:00:00 +0100 .. 2024-03-29 04:00:00 +0100",
          "2024-03-30 01:00:00 +0100 .. 2024-03-30 04:00:00 +0100",
          "2024-03-31 01:00:00 +0100 .. 2024-03-31 04:00:00 +0200",
          "2024-04-01 01:00:00 +0200 .. 2024-04-01 04:00:00 +0200",
          "2024-04-02 01:00:00 +0200 .. 2024-04-02 04:00:00 +0200"}},
        {Ymd(2024, 10, 25), Ymd(2024, 10, 29),
         {"2024-10-25 02:30:00 +0200 .. 2024-10-25 02:30:00 +0200",
          "2024-10-26 02:30:00 +0200 .. 2024-10-26 02:30:00 +0200",
          "2024-10-27 02:30:00 +0100 .. 2024-10-27 02:30:00 +0100",
          "2024-10-28 02:30:00 +0100 .. 2024-10-28 02:30:00 +0100",
          "2024-10-29 02:30:00 +0100 .. 2024-10-29 02:30:00 +0100"},
         {"2024-10-25 01:00:00 +0200 .. 2024-10-25 04:00:00 +0200",
          "2024-10-26 01:00:00 +0200 .. 2024-10-26 04:00:00 +0200",
          "2024-10-27 01:00:00 +0200 .. 2024-10-27 04:00:00 +0100",
          "2024-10-28 01:00:00 +0100 .. 2024-10-28 04:00:00 +0100",
          "2024-10-29 01:00:00 +0100 .. 2024-10-29 04:00:00 +0100"}},
    };
    for (const auto& period : periods) {
        // Same order as the rules, so that index i selects the expectation belonging to rules[i].
        const std::vector<std::string>* expected[] = {&period.point, &period.window};
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // Midnight of the first day, local time.
            TestSupport::FakeClock clock(*Time::CreateLocal(period.first, Tod(0), Berlin()).ToUTC().GetUtcTime());
            const auto tp = TimePointOf(rules[i]);
            const auto fires = Follow(clock, *tp, period.last);
            EXPECT_EQ(Walls(fires), *expected[i]) << rules[i].name;
            EXPECT_EQ(SystemShow("Europe/Berlin", fires), *expected[i]) << rules[i].name << ": date(1) disagrees";
            // Strictly greater, so neighbouring ranges neither touch nor overlap. For a point,
            // whose begin equals its end, this also rules out the same instant twice.
            for (std::size_t k = 1; k < fires.size(); ++k)
                EXPECT_GT(fires[k].Begin(), fires[k - 1].End()) << rules[i].name << " fires in order, once each";
        }
    }
}

// Asked every ten minutes through the autumn night, the point 02:30 names one instant.
TEST(TimerEndToEnd, OneFireInTheOverlapWheneverAsked) {
    TestSupport::FakeClock clock(Sys(2024, 10, 26, 22));  // 00:00 +0200
    PointInTime tp(Tod(2, 30));
    std::set<long long> answers;
    // Runs from 22:00 UTC up to, but not including, 01:30 UTC: 210 minutes in steps of ten give 21
    // questions. One of them falls on 00:30 UTC, the first 02:30 on the wall clock, which must not
    // be answered with itself.
    while (clock.NowSeconds() < Sys(2024, 10, 27, 1, 30).time_since_epoch().count()) {
        const Range r = tp.GetRange(Time::Now(Berlin()));
        // Stores the begin as seconds since the epoch, so equal instants collapse in the set and a
        // second candidate would raise its size to two.
        answers.insert(static_cast<long long>(static_cast<unsigned long long>(r.Begin())));
        clock.Advance(std::chrono::minutes{10});
    }
    // Has to stop the test on failure, because the next line dereferences the first element.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(*answers.begin(), Sys(2024, 10, 27, 1, 30).time_since_epoch().count());
}

}  // namespace
