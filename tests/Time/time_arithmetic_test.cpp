/*
 * Checks how Time values compare, subtract, convert to integers and move by seconds, days, weekday
 * sets and midnights. A value can be empty, a time of day, a date, a local date-time, a UTC
 * instant or a zoned time, and the tests fix what an operation gives for different mixes of these.
 * Dated values compare by instant, while adding days keeps the wall clock; empty and time-of-day
 * values follow rules of their own. Days on which Berlin or Havana change their clocks supply the
 * hard cases.
 */
#include <map>

#include <gtest/gtest.h>

#include "Time/TimeTestUtil.h"
#include "Time/qelTime.h"

using QEL::Time;
using QEL::Weekdays;
using namespace TimeTest;

namespace {

TEST(TimeCompare, EqualityAcrossAlternatives) {
    const auto* berlin = Zone("Europe/Berlin");
    const auto* tokyo = Zone("Asia/Tokyo");
    const Time utc(Sys(2024, 6, 1, 10));
    EXPECT_EQ(Time(), Time());
    // Empty equals a time of day here, so equality does not show that two values have the same
    // kind.
    EXPECT_EQ(Time(), Time(Tod(10)));
    EXPECT_EQ(utc.ToZoneTime(berlin), utc);
    // The same instant reads 12:00 in Berlin and 19:00 in Tokyo; equality looks at the instant.
    EXPECT_EQ(utc.ToZoneTime(berlin), utc.ToZoneTime(tokyo));
    // A date counts as its midnight, and a local date-time without a zone is compared as if its
    // wall clock were UTC.
    EXPECT_EQ(Time(Ymd(2024, 6, 1)), Time(Sys(2024, 6, 1)));
    EXPECT_EQ(Time(Ymd(2024, 6, 1)), Time(Local(2024, 6, 1)));
    EXPECT_EQ(Time(Local(2024, 6, 1, 10)), utc);
    EXPECT_NE(Time(Tod(10)), utc);
    EXPECT_NE(Time(Tod(0)), Time(Ymd(2024, 6, 1)));
    EXPECT_NE(Time(), utc);
    EXPECT_NE(Time(Sys(2024, 6, 1, 10, 0, 1)), utc);
    EXPECT_EQ(Time(Tod(10)), Time(Tod(10)));
    EXPECT_NE(Time(Tod(10)), Time(Tod(10, 0, 1)));
    // The negative flag is not part of the equality of two times of day.
    EXPECT_EQ(Time(Time::TimeOfDay{-3600s}), Time(Tod(1)));
    EXPECT_NE(Time(Ymd(2024, 6, 1)), Time(Ymd(2024, 6, 2)));
}

TEST(TimeCompare, OrderingPutsUndatedFirst) {
    // Time(0u) is the epoch, the smallest value the unsigned constructor can give, and empty still
    // sorts before it.
    EXPECT_TRUE(Time() < Time(0u));
    EXPECT_FALSE(Time(0u) < Time());
    // Two times of day are equivalent to the ordering although == tells them apart, so sorting by
    // < does not order them.
    EXPECT_FALSE(Time(Tod(1)) < Time(Tod(2)));
    EXPECT_FALSE(Time(Tod(2)) < Time(Tod(1)));
    EXPECT_FALSE(Time(Tod(2)) > Time(Tod(1)));
    EXPECT_TRUE(Time(Tod(2)) <= Time(Tod(1)));
    EXPECT_TRUE(Time(Tod(2)) >= Time(Tod(1)));
    EXPECT_TRUE(Time(100u) > Time(40u));
    EXPECT_TRUE(Time(40u) <= Time(40u));
    EXPECT_FALSE(Time(41u) <= Time(40u));
    // Ordered by instant, whatever the alternative.
    const auto* berlin = Zone("Europe/Berlin");
    // 09:00 UTC reads 11:00 in Berlin but comes before 09:30; comparing wall clocks would reverse
    // the result.
    EXPECT_TRUE(Time(Sys(2024, 6, 1, 9)).ToZoneTime(berlin) < Time(Local(2024, 6, 1, 9, 30)));
    EXPECT_TRUE(Time(Ymd(2024, 6, 1)) < Time(Sys(2024, 6, 1, 0, 0, 1)));

    // As map keys, undated values collapse to one key that sorts first.
    std::multimap<Time, int> byTime;
    byTime.emplace(Time(Sys(2024, 1, 2)), 1);
    byTime.emplace(Time(), 2);
    byTime.emplace(Time(Tod(5)), 3);
    byTime.emplace(Time(Sys(2024, 1, 1)).ToZoneTime(berlin), 4);
    std::vector<int> order;
    for (const auto& [t, v] : byTime) order.push_back(v);
    // A multimap keeps equivalent keys in insertion order, which gives 2, 3 for the undated
    // values. Then 1 January (4) comes before 2 January (1).
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 1}));
}

TEST(TimeCompare, AgainstTimeOfDay) {
    // 10:00 UTC is 12:00 in Berlin in July; the comparisons below use that wall clock and ignore
    // the date.
    const Time t = Time(Sys(2024, 7, 1, 10)).ToZoneTime(Zone("Europe/Berlin"));
    EXPECT_TRUE(t == Tod(12));
    EXPECT_TRUE(t < Tod(12, 0, 1));
    EXPECT_TRUE(t > Tod(11, 59, 59));
    EXPECT_FALSE(t < Tod(12));
    EXPECT_FALSE(t > Tod(12));
    const Time undated;
    // An empty value answers false to all three comparisons, so "not less" does not mean "greater
    // or equal" here.
    EXPECT_FALSE(undated == Tod(0));
    EXPECT_FALSE(undated < Tod(1));
    EXPECT_FALSE(undated > Tod(0));
    EXPECT_FALSE(Time(Ymd(2024, 1, 1)) == Tod(0));
    // A negative time of day compares by its signed duration.
    EXPECT_TRUE(Time(Time::TimeOfDay{-60s}) < Tod(0));
    // Unlike the equality of two Time values, this comparison does see the sign.
    EXPECT_FALSE(Time(Time::TimeOfDay{-3600s}) == Tod(1));
}

TEST(TimeCompare, Difference) {
    EXPECT_EQ(Time(100u) - Time(40u), 60s);
    EXPECT_EQ(Time(40u) - Time(100u), -60s);
    EXPECT_EQ(Time(Tod(10)) - Time(Tod(9, 30)), 1800s);
    // Without two dated values or two times of day there is no difference. The result is nullopt,
    // not zero, so callers have to test it.
    EXPECT_EQ(Time(Tod(10)) - Time(100u), std::nullopt);
    EXPECT_EQ(Time(100u) - Time(Tod(10)), std::nullopt);
    EXPECT_EQ(Time(100u) - Time(), std::nullopt);
    EXPECT_EQ(Time() - Time(), std::nullopt);
    EXPECT_EQ(Time(Local(2024, 3, 1)) - Time(Sys(2024, 3, 1)), 0s);
    const auto* berlin = Zone("Europe/Berlin");
    // Across the spring jump elapsed time counts, not wall-clock time.
    EXPECT_EQ(Time(Local(2024, 3, 31, 4)).ToZoneTime(berlin) - Time(Local(2024, 3, 31, 1)).ToZoneTime(berlin), 7200s);
}

TEST(TimeCompare, IntegerConversions) {
    EXPECT_EQ(static_cast<unsigned int>(Time(Tod(10))), 0u);
    EXPECT_EQ(static_cast<unsigned int>(Time()), 0u);
    EXPECT_EQ(static_cast<unsigned long long>(Time()), 0ull);
    // This instant is 2^32 seconds after the epoch, one more than 32 bits hold. The narrow
    // conversion gives 0, the same answer as for an undated value; the wide one keeps the number.
    EXPECT_EQ(static_cast<unsigned int>(Time(Sys(2106, 2, 7, 6, 28, 16))), 0u);
    EXPECT_EQ(static_cast<unsigned long long>(Time(Sys(2106, 2, 7, 6, 28, 16))), 4294967296ull);
    EXPECT_EQ(static_cast<unsigned int>(Time(Ymd(1970, 1, 2))), 86400u);
    EXPECT_EQ(static_cast<unsigned int>(Time(Sys(2024, 1, 1)).ToZoneTime(Zone("Asia/Tokyo"))), 1704067200u);
    // One second before the epoch is -1, which becomes the largest unsigned value.
    EXPECT_EQ(static_cast<unsigned long long>(Time(date::sys_seconds{-1s})), 0xFFFFFFFFFFFFFFFFull);
}

TEST(TimeArithmetic, AddDays) {
    struct Case {
        date::local_seconds from;
        int days;
        date::local_seconds to;
    };
    // In the 400-day row, 366 days lead from 1 January 2024 to 1 January 2025 and the other 34 to
    // 4 February.
    const Case cases[] = {
        {Local(2024, 2, 28, 12), 1, Local(2024, 2, 29, 12)},
        {Local(2024, 3, 1, 8), -1, Local(2024, 2, 29, 8)},
        {Local(2024, 1, 1), 400, Local(2025, 2, 4)},
        {Local(2023, 12, 31, 23, 59, 59), 1, Local(2024, 1, 1, 23, 59, 59)},
        {Local(1970, 1, 1), -1, Local(1969, 12, 31)},
    };
    for (const auto& c : cases) {
        Time t(c.from);
        t.AddDays(date::days{c.days});
        EXPECT_EQ(t.GetLocalTime(), c.to) << date::format("%F %T", c.from) << " + " << c.days;
    }
    // A UTC instant becomes its wall clock as a local date-time.
    Time utc(Sys(2024, 5, 5, 10));
    utc.AddDays(date::days{1});
    EXPECT_EQ(utc.GetKind(), Time::Kind::Local);
    EXPECT_EQ(utc.GetLocalTime(), Local(2024, 5, 6, 10));
    // A bare date counts as undated here: without a time of day, AddDays leaves an empty value
    // instead of the next date.
    for (Time undated : {Time(), Time(Ymd(2024, 1, 1)), Time(Tod(10))})
        EXPECT_FALSE(static_cast<bool>(undated.AddDays(date::days{1})));
}

TEST(TimeArithmetic, AddDaysKeepsWallClockInTheZone) {
    const auto* berlin = Zone("Europe/Berlin");
    // Into the spring gap: the instant of the jump.
    Time gap = Time(Local(2024, 3, 30, 2, 30)).ToZoneTime(berlin);
    gap.AddDays(date::days{1});
    EXPECT_EQ(gap.GetTimeZone(), berlin);
    // 02:30 does not exist on 31 March, as Berlin goes from 02:00 to 03:00 at 01:00 UTC.
    EXPECT_EQ(gap.GetZonedTime()->get_sys_time(), Sys(2024, 3, 31, 1));
    // Into the autumn overlap: the later instant.
    Time overlap = Time(Local(2024, 10, 26, 2, 30)).ToZoneTime(berlin);
    overlap.AddDays(date::days{1});
    // 02:30 comes twice on 27 October, at 00:30 UTC in summer time and at 01:30 UTC in winter
    // time.
    EXPECT_EQ(overlap.GetZonedTime()->get_sys_time(), Sys(2024, 10, 27, 1, 30));
    // Across the change the wall clock is kept (23 hours elapse).
    Time noon = Time(Local(2024, 3, 30, 12)).ToZoneTime(berlin);
    // AddDays changes its object, so the starting value has to be copied first.
    const Time before = noon;
    noon.AddDays(date::days{1});
    EXPECT_EQ(noon.GetOnlyTimeSeconds(), 12h);
    EXPECT_EQ(noon - before, 23h);
}

TEST(TimeArithmetic, AddSeconds) {
    const auto* berlin = Zone("Europe/Berlin");
    // Empty counts as zero and becomes a time of day, which may be negative.
    EXPECT_EQ(Time().AddSeconds(90s).GetOnlyTimeSeconds(), 90s);
    EXPECT_TRUE(Time().AddSeconds(-90s).GetTimeOfDay()->is_negative());
    // A date starts at its midnight and turns into a local date-time.
    EXPECT_EQ(Time(Ymd(2024, 1, 1)).AddSeconds(90s).GetLocalTime(), Local(2024, 1, 1, 0, 1, 30));
    EXPECT_EQ(Time(Sys(2024, 1, 1)).AddSeconds(-1s).GetUtcTime(), Sys(2023, 12, 31, 23, 59, 59));
    EXPECT_EQ(Time(Local(2024, 1, 1)).AddSeconds(86400s).GetLocalTime(), Local(2024, 1, 2));
    // A time of day does not wrap at 24 hours: 23 h plus 2 h stays 25 h.
    EXPECT_EQ(Time(Tod(23)).AddSeconds(7200s).GetOnlyTimeSeconds(), 25h);
    const auto negative = Time(Tod(0, 30)).AddSeconds(-3600s).GetTimeOfDay();
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->is_negative());
    // 30 minutes less 60 gives -30; the sign is in the flag and minutes() returns the magnitude.
    EXPECT_EQ(negative->minutes(), std::chrono::minutes{30});
    // A zoned step keeps elapsed time: 01:30 + 1 h on the spring day is 03:30.
    Time z = Time(Local(2024, 3, 31, 1, 30)).ToZoneTime(berlin);
    z.AddSeconds(3600s);
    EXPECT_EQ(z.GetTimeZone(), berlin);
    EXPECT_EQ(z.GetOnlyTimeSeconds(), 3h + 30min);
}

TEST(TimeArithmetic, NextDayInWeekdaySet) {
    const Time wednesday(Local(2024, 3, 13, 15, 45));  // a Wednesday
    // The operator gives midnight of the first matching day, counted from the value's own day. A
    // Wednesday therefore matches itself, even at 15:45, and yields the 13th.
    EXPECT_EQ((wednesday / Weekdays(Weekdays::Monday)).GetLocalTime(), Local(2024, 3, 18));
    EXPECT_EQ((wednesday / Weekdays(Weekdays::Wednesday)).GetLocalTime(), Local(2024, 3, 13));
    EXPECT_EQ((wednesday / Weekdays(Weekdays::Sunday | Weekdays::Thursday)).GetLocalTime(), Local(2024, 3, 14));
    EXPECT_EQ((wednesday / Weekdays(Weekdays::Tuesday)).GetLocalTime(), Local(2024, 3, 19));
    EXPECT_FALSE(static_cast<bool>(wednesday / Weekdays(Weekdays::None)));
    // None wins over a weekday it is combined with.
    EXPECT_FALSE(static_cast<bool>(wednesday / Weekdays(Weekdays::Monday | Weekdays::None)));
    EXPECT_FALSE(static_cast<bool>(wednesday / Weekdays(0u)));
    // This mask is not treated as empty: the result is the same weekday one week on, 13 + 7 = 20
    // March.
    EXPECT_EQ((wednesday / Weekdays(128u)).GetLocalTime(), Local(2024, 3, 20));
    EXPECT_FALSE(static_cast<bool>(Time(Tod(10)) / Weekdays(127u)));
    EXPECT_EQ((Time(Ymd(2024, 3, 13)) / Weekdays(Weekdays::Friday)).GetLocalTime(), Local(2024, 3, 15));
    // A zoned value gives local midnight in its zone; Havana's 10 March has none.
    const auto* havana = Zone("America/Havana");
    const Time zoned = Time(Local(2024, 3, 8, 12)).ToZoneTime(havana);  // Friday
    const Time sunday = zoned / Weekdays(Weekdays::Sunday);
    EXPECT_EQ(sunday.GetTimeZone(), havana);
    // Havana goes from 00:00 to 01:00 that night at 05:00 UTC, so the instant of the jump takes
    // the place of the missing midnight.
    EXPECT_EQ(sunday.GetZonedTime()->get_sys_time(), Sys(2024, 3, 10, 5));
}

TEST(TimeArithmetic, NeighbouringMidnights) {
    const Time t(Local(2024, 3, 10, 15));
    // The previous midnight is the one that starts the day before, not the one that starts the
    // same day.
    EXPECT_EQ(QEL::GetPreviousMidnight(t).GetLocalTime(), Local(2024, 3, 9));
    EXPECT_EQ(QEL::GetNextMidnight(t).GetLocalTime(), Local(2024, 3, 11));
    EXPECT_EQ(QEL::GetNextMidnight(Time(Local(2024, 12, 31, 23))).GetLocalTime(), Local(2025, 1, 1));
    const auto* berlin = Zone("Europe/Berlin");
    const Time next = QEL::GetNextMidnight(Time(Local(2024, 10, 26, 12)).ToZoneTime(berlin));
    EXPECT_EQ(next.GetTimeZone(), berlin);
    // Midnight of 27 October is still in summer time, two hours ahead of UTC, hence 22:00 on the
    // 26th.
    EXPECT_EQ(next.GetZonedTime()->get_sys_time(), Sys(2024, 10, 26, 22));
    EXPECT_FALSE(static_cast<bool>(QEL::GetNextMidnight(Time())));
    EXPECT_FALSE(static_cast<bool>(QEL::GetPreviousMidnight(Time(Tod(10)))));
}

}  // namespace
