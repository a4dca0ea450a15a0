/*
 * Checks a Range, a begin and an end that each hold a raw and a transformed time, and a
 * PeriodicRange, a lattice of times at a fixed distance. PeriodicRange::Create refuses a
 * recurrence below one second by giving an empty optional, so the tests assert the result before
 * using it. Iterators then start at the begin or at the first lattice time not before a given one,
 * and move on by elapsed seconds. The lattice reaches beyond both begin and end, so a walk has to
 * compare with end() or ask IsTheEnd.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerRange.h"

using namespace QEL::Timer;
using namespace TimerTest;

namespace {

TEST(TimerRange, ConstructionAndAccess) {
    const Time b = At(2024, 6, 10, 8), e = At(2024, 6, 10, 9);
    Range r(b, e);
    EXPECT_EQ(r.Begin(), b);
    EXPECT_EQ(r.RawBegin(), b);
    EXPECT_EQ(r.End(), e);
    EXPECT_EQ(r.RawEnd(), e);
    EXPECT_FALSE(r.IsTheEnd());
    EXPECT_EQ(Range::Size(), 2u);
    EXPECT_TRUE(r.ValidIndex(0));
    EXPECT_TRUE(r.ValidIndex(1));
    EXPECT_FALSE(r.ValidIndex(2));
    EXPECT_EQ(r[0].raw, b);
    EXPECT_EQ(r[1].transformed, e);
    // Addresses are compared, so Back has to refer to the stored end and not to an equal copy.
    EXPECT_EQ(&r.Back(), &r[1]);
    EXPECT_TRUE(Range(b, e, true).IsTheEnd());

    // Transforms write the transformed times only.
    r.Begin().AddSeconds(60s);
    EXPECT_EQ(r.RawBegin(), b);
    EXPECT_EQ(r[0].transformed, Plus(b, 60));
}

TEST(TimerRange, HeldOnlyByRawTimes) {
    EXPECT_FALSE(Range());
    EXPECT_FALSE(Range().IsTheEnd());
    // One raw time is enough, so a range open at either side still counts as held.
    EXPECT_TRUE(Range(At(2024, 6, 10, 8), Time()));
    EXPECT_TRUE(Range(Time(), At(2024, 6, 10, 8)));
    Range transformedOnly;
    transformedOnly.Begin() = At(2024, 6, 10, 8);
    transformedOnly.End() = At(2024, 6, 10, 9);
    EXPECT_FALSE(transformedOnly);
}

TEST(TimerRange, LatestTriggerTime) {
    const Time early = At(2024, 6, 10, 8), late = At(2024, 6, 10, 9);
    const struct {
        const char* what;
        Time raw, transformed, expected;
    } rows[] = {
        {"transformed later", early, late, late},
        {"transformed earlier", late, early, late},
        {"tie gives the transformed", early, Time(early.ToUTC()), Time(early.ToUTC())},
        {"only raw", early, Time(), early},
        {"only transformed", Time(), late, late},
        {"none", Time(), Time(), Time()},
    };
    for (const auto& row : rows) {
        const Range::Value v{row.raw, row.transformed};
        EXPECT_EQ(v.GetLatestTriggerTime(), row.expected) << row.what;
        // In the tie row both times are the same instant, 08:00 +0200 and 06:00 UTC, so only the
        // kind tells which of them was returned.
        EXPECT_EQ(v.GetLatestTriggerTime().GetKind(), row.expected.GetKind()) << row.what;
    }
}

// Passing std::nullopt means a range without an end; leaving the argument out means 11:00.
std::optional<PeriodicRange> Quarter(std::optional<Time> end = At(2024, 6, 10, 11)) {
    return PeriodicRange::Create(At(2024, 6, 10, 10), end, Unit::Minutes{15});
}

TEST(TimerPeriodicRange, OccurrencesUntilTheExclusiveEnd) {
    const auto range = Quarter();
    ASSERT_TRUE(range);
    std::vector<std::string> seen;
    auto it = range->begin();
    for (; it != range->end(); ++it) {
        ASSERT_FALSE(range->IsTheEnd(it));
        seen.push_back(Wall(*it));
        // Stops the test if the iterator never meets the end, instead of looping forever.
        ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2024-06-10 10:00:00 +0200", "2024-06-10 10:15:00 +0200",
                                              "2024-06-10 10:30:00 +0200", "2024-06-10 10:45:00 +0200"}));
    // An iterator at the end can still be read and shows the lattice time that reached it.
    EXPECT_EQ(Wall(*it), "2024-06-10 11:00:00 +0200");
    EXPECT_TRUE(range->IsTheEnd(it));
    EXPECT_TRUE(range->end() == it);
    EXPECT_EQ(it.Step(), 900);
}

TEST(TimerPeriodicRange, BeginFrom) {
    // The distance from 10:00 is rounded up to whole steps of 900 s. 10:20 is 1200 s after, giving
    // two steps and 10:30; 9:40 is 1200 s before, giving minus one step and 9:45, ahead of the
    // begin. A time already on the lattice stays. The last row is 10:20 in Berlin given as UTC,
    // and the result is in the zone of the begin.
    const struct {
        Time from;
        const char* expected;
    } rows[] = {
        {At(2024, 6, 10, 10, 20), "2024-06-10 10:30:00 +0200"},
        {At(2024, 6, 10, 10, 30), "2024-06-10 10:30:00 +0200"},
        {At(2024, 6, 10, 10, 30, 1), "2024-06-10 10:45:00 +0200"},
        {At(2024, 6, 10, 9, 50), "2024-06-10 10:00:00 +0200"},
        {At(2024, 6, 10, 9, 40), "2024-06-10 09:45:00 +0200"},
        {At(2024, 6, 10, 9, 45), "2024-06-10 09:45:00 +0200"},
        {At(2024, 6, 10, 10), "2024-06-10 10:00:00 +0200"},
        {At(2024, 6, 10, 12, 1), "2024-06-10 12:15:00 +0200"},  // past the end: the lattice goes on
        {Time(Sys(2024, 6, 10, 8, 20)), "2024-06-10 10:30:00 +0200"},
    };
    // The same lattice in every unit that can express 15 minutes.
    const UnitDuration units[] = {Unit::Milliseconds{900000}, Unit::Seconds{900}, Unit::Minutes{15}};
    for (const auto& unit : units) {
        const auto range = PeriodicRange::Create(At(2024, 6, 10, 10), At(2024, 6, 10, 11), unit);
        ASSERT_TRUE(range);
        for (const auto& row : rows) {
            const auto it = range->begin(row.from);
            EXPECT_EQ(Wall(*it), row.expected) << Wall(row.from) << " unit " << unit.index();
            EXPECT_EQ(it.Step(), 900);
        }
    }
}

TEST(TimerPeriodicRange, BeginFromLargeUnits) {
    // UTC keeps clock changes out of the offsets. Months and years are average lengths in seconds,
    // 2629746 being a twelfth of 31556952. For a start before the begin, 19:00 is 5 hours early
    // and the two-hour lattice gives 4 hours early.
    const Time start(Sys(2024, 1, 1));
    const struct {
        UnitDuration unit;
        Time from;
        long long expectedOffset;
    } rows[] = {
        {Unit::Hours{2}, Time(Sys(2024, 1, 1, 3)), 4 * 3600},
        {Unit::Hours{2}, Time(Sys(2023, 12, 31, 19)), -4 * 3600},
        {Unit::Days{1}, Time(Sys(2024, 1, 3, 0, 0, 1)), 3 * 86400},
        {Unit::Weeks{1}, Time(Sys(2024, 1, 8)), 604800},
        {Unit::Months{1}, Time(Sys(2024, 1, 2)), 2629746},
        {Unit::Years{1}, Time(Sys(2024, 6, 1)), 31556952},
    };
    for (const auto& row : rows) {
        const auto range = PeriodicRange::Create(start, std::nullopt, row.unit);
        ASSERT_TRUE(range);
        EXPECT_EQ(*range->begin(row.from) - start, std::chrono::seconds{row.expectedOffset}) << row.unit.index();
    }
}

TEST(TimerPeriodicRange, WithoutEndNeverEnds) {
    const auto range = Quarter(std::nullopt);
    ASSERT_TRUE(range);
    auto it = range->begin();
    for (int i = 0; i < 200; ++i, ++it) ASSERT_FALSE(range->IsTheEnd(it));
    EXPECT_TRUE(it != range->end());
    // 200 steps of 900 s are 50 hours, far past the 11:00 that ends the default range.
    EXPECT_EQ(*it - *range->begin(), std::chrono::seconds{200 * 900});
}

TEST(TimerPeriodicRange, RecurrenceArithmetic) {
    const auto month = PeriodicRange::Create(Time(Sys(2024, 1, 31)), std::nullopt, Unit::Months{1});
    ASSERT_TRUE(month);
    // An average month is 30 days, 10:29:06, so the 31st of January leads to the 1st of March and
    // not to the end of February.
    EXPECT_EQ((++month->begin())->GetUtcTime(), Sys(2024, 3, 1, 10, 29, 6));

    const auto ms = PeriodicRange::Create(Time(Sys(2024, 1, 1)), std::nullopt, Unit::Milliseconds{1500});
    ASSERT_TRUE(ms);
    // The step is cut to whole seconds, while the recurrence itself keeps its 1500 ms.
    EXPECT_EQ(ms->begin().Step(), 1);
    EXPECT_EQ(std::get<Unit::Milliseconds>(ms->GetRecurrence()).count(), 1500);
    // Occurrences at whole multiples of 1.5 s, truncated to whole seconds.
    EXPECT_EQ(*ms->begin(Time(Sys(2024, 1, 1, 0, 0, 2))) - Time(Sys(2024, 1, 1)), 3s);
    // The third multiple, 4.5 s, is cut to 4 s and so still is not before the time asked for.
    // Counting in the cut step of 1 s would have given 2 s instead of 3 s in the check above.
    EXPECT_EQ(*ms->begin(Time(Sys(2024, 1, 1, 0, 0, 4))) - Time(Sys(2024, 1, 1)), 4s);

    // Cut toward zero, so -1.999 s becomes -1 and not -2.
    EXPECT_EQ(ToSeconds(Unit::Milliseconds{-1999}), -1);
    EXPECT_EQ(ToSeconds(Unit::Days{2}), 172800);
    // More than a signed 32-bit number can hold, so the seconds need a 64-bit type.
    EXPECT_EQ(ToSeconds(Unit::Years{100}), 3155695200LL);
}

TEST(TimerPeriodicRange, RecurrenceBelowOneSecondIsRefused) {
    // 999 ms is positive but makes 0 whole seconds, and a step of 0 would never move on. 1000 ms
    // is accepted below.
    const UnitDuration refused[] = {Unit::Seconds{0}, Unit::Seconds{-1}, Unit::Milliseconds{999},
                                    Unit::Milliseconds{0}, Unit::Minutes{-15}, Unit::Days{0}, Unit::Weeks{-1}};
    for (const auto& r : refused) EXPECT_FALSE(PeriodicRange::Create(Time(Sys(2024, 1, 1)), std::nullopt, r));
    EXPECT_TRUE(PeriodicRange::Create(Time(Sys(2024, 1, 1)), std::nullopt, Unit::Milliseconds{1000}));
}

TEST(TimerPeriodicRange, FromWithoutInstantGivesBegin) {
    const auto range = Quarter();
    ASSERT_TRUE(range);
    // An empty time and a bare time of day name no instant, so there is no distance to the begin
    // to round. 10:20 without a date therefore gives 10:00 and not 10:30.
    for (const Time& from : {Time(), Time(Tod(10, 20))}) {
        EXPECT_TRUE(range->begin(from) == range->begin());
        EXPECT_EQ(range->begin(from).Step(), range->begin().Step());
    }
}

// Iterators keep the kind of time of the begin; steps are elapsed seconds.
TEST(TimerPeriodicRange, StepsAreElapsedSecondsInTheBeginsKind) {
    const auto local = PeriodicRange::Create(Time(Local(2024, 3, 31, 1, 30)), std::nullopt, Unit::Hours{1});
    ASSERT_TRUE(local);
    EXPECT_EQ((++local->begin())->GetKind(), Time::Kind::Local);
    const auto zoned = PeriodicRange::Create(At(2024, 3, 31, 1, 30), std::nullopt, Unit::Hours{1});
    ASSERT_TRUE(zoned);
    // 3600 s after 01:30 +0100 the clocks have gone from 02:00 to 03:00, so the wall clock shows
    // 03:30, two hours on.
    EXPECT_EQ(Wall(*++zoned->begin()), "2024-03-31 03:30:00 +0200");
}

}  // namespace
