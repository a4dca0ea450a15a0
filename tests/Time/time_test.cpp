/*
 * Exercises the QEL::Time value, which can be empty or hold a UTC instant, a zoned instant, a
 * local wall clock, a calendar date or a time of day. The TimeValue tests build such values,
 * convert them and read them back, checking the kind as well as the content, because equality also
 * holds across kinds. The TimeZones tests deal with wall clocks that a daylight saving change
 * skips or repeats, where some entry points pick an instant and others throw. Two of them share
 * CheckDstTable, which compares a table with the library and with the system's own view of each
 * instant. The last test alters TZ for the process, so the order of its steps matters.
 */
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "Time/TimeTestUtil.h"
#include "Time/qelTime.h"
#include "support/TestSupport.h"

using QEL::Time;
using namespace TimeTest;

namespace {

// An empty value answers each getter here with nothing, and conversions leave it empty instead of
// inventing the epoch, even when a real zone is given.
TEST(TimeValue, DefaultIsEmpty) {
    const Time t;
    EXPECT_FALSE(static_cast<bool>(t));
    EXPECT_EQ(t.GetKind(), Time::Kind::Empty);
    EXPECT_FALSE(t.GetDate());
    EXPECT_FALSE(t.GetTimeOfDay());
    EXPECT_FALSE(t.GetWeek());
    EXPECT_FALSE(t.GetYearday());
    EXPECT_FALSE(t.GetOnlyTimeSeconds());
    EXPECT_FALSE(t.GetTimeZoneName());
    EXPECT_FALSE(static_cast<bool>(t.ToUTC()));
    EXPECT_FALSE(static_cast<bool>(t.ToLocalTime()));
    EXPECT_FALSE(static_cast<bool>(t.ToZoneTime(Zone("Europe/Berlin"))));
}

TEST(TimeValue, IntegerConstructors) {
    EXPECT_EQ(Time(0u).GetUtcTime(), date::sys_seconds{0s});
    // The 32-bit argument has to stay unsigned: 4294967295 is a moment in 2106, and passing it
    // through a signed 32-bit integer would turn it into -1.
    EXPECT_EQ(Time(4294967295u).GetUtcTime(), Sys(2106, 2, 7, 6, 28, 15));
    // With all 64 bits set the count is read as signed, so the result is one second before the
    // epoch and not a far future date.
    EXPECT_EQ(Time(0xFFFFFFFFFFFFFFFFull).GetUtcTime(), date::sys_seconds{-1s});
    // The tag says that the seconds count along a wall clock without a zone. ToUTC then keeps the
    // digits and only changes the kind, so second 0 stays second 0.
    EXPECT_EQ(Time(Time::AsLocalEpochTag{}, 0u).ToUTC().GetUtcTime(), date::sys_seconds{0s});
    EXPECT_EQ(Time(Time::AsLocalEpochTag{}, 4294967295u).GetLocalTime(), Local(2106, 2, 7, 6, 28, 15));
    EXPECT_EQ(Time(Time::AsLocalEpochTag{}, 0xFFFFFFFFFFFFFFFFull).GetLocalTime(), date::local_seconds{-1s});
    EXPECT_EQ(Time(0u).ToLocalTime().GetLocalTime(), date::local_seconds{0s});
}

TEST(TimeValue, FieldConstructorsCarryWithoutValidation) {
    using namespace std::chrono;
    // February 2023 has 28 days, so day 31 runs three days past its end and lands on 3 March. The
    // fields are summed as durations, not rejected.
    EXPECT_EQ(Time(date::year{2023}, date::month{2}, date::day{31}, hours{0}, minutes{0}, 0s).GetLocalTime(),
              Local(2023, 3, 3));
    // Hour 25 is one day and one hour, giving 01:00 on the 11th. In the next check minute -1
    // borrows from midnight and gives 23:59 on the 9th.
    EXPECT_EQ(Time::Create(2024, 3, 10, 25, 0, 0).GetLocalTime(), Local(2024, 3, 11, 1));
    EXPECT_EQ(Time::Create(2024, 3, 10, 0, -1, 0).GetLocalTime(), Local(2024, 3, 9, 23, 59));
    date::fields<seconds> f{Ymd(2024, 3, 10), Tod(12, 30)};
    EXPECT_EQ(Time(f).GetLocalTime(), Local(2024, 3, 10, 12, 30));
    // A negative time of day is subtracted from the date's midnight, so -30 minutes on the 10th
    // becomes 23:30 on the 9th.
    f.tod = Time::TimeOfDay{-30min};
    EXPECT_EQ(Time(f).GetLocalTime(), Local(2024, 3, 9, 23, 30));
}

TEST(TimeValue, NegativeInstantSplitsByFloor) {
    const Time t(date::sys_seconds{-1s});
    // Flooring puts -1s into day -1, which starts at -86400s, and leaves 86399s within that day.
    // Truncating toward zero would give 1 January 1970 with a negative time of day.
    EXPECT_EQ(t.GetDate(), Ymd(1969, 12, 31));
    EXPECT_EQ(t.GetOnlyTimeSeconds(), 86399s);
    EXPECT_EQ(t.GetOnlyDateSeconds(), -86400s);
}

TEST(TimeValue, ZonedInstantReadsItsWallClock) {
    const auto* berlin = Zone("Europe/Berlin");
    const Time t = Time(Sys(2024, 7, 1, 10)).ToZoneTime(berlin);
    ASSERT_EQ(t.GetKind(), Time::Kind::Zoned);
    EXPECT_EQ(t.GetTimeZone(), berlin);
    EXPECT_EQ(t.GetTimeZoneName(), std::optional<std::string>("Europe/Berlin"));
    EXPECT_EQ(t.GetDate(), Ymd(2024, 7, 1));
    // Berlin is at UTC+2 in July, so 10:00 UTC reads as 12:00. The date and time getters use this
    // shifted clock, while ToUTC gives back the unshifted instant.
    EXPECT_EQ(t.GetOnlyTimeSeconds(), 12h);
    EXPECT_EQ(t.ToLocalTime().GetLocalTime(), Local(2024, 7, 1, 12));
    EXPECT_EQ(t.ToUTC().GetUtcTime(), Sys(2024, 7, 1, 10));
    // A zoned value does not pass for a UTC one: callers have to go through ToUTC before
    // GetUtcTime or GetOnlyDateSeconds answers.
    EXPECT_FALSE(t.GetUtcTime());
    EXPECT_FALSE(t.GetOnlyDateSeconds());
    // Replacing the zone keeps the instant.
    const Time tokyo = t.ToZoneTime(Zone("Asia/Tokyo"));
    EXPECT_EQ(tokyo.GetZonedTime()->get_sys_time(), Sys(2024, 7, 1, 10));
    EXPECT_EQ(tokyo.GetOnlyTimeSeconds(), 19h);
    // The wall clock of an instant just before midnight UTC moves to the next day.
    EXPECT_EQ(Time(Sys(2024, 7, 1, 23)).ToZoneTime(berlin).GetDate(), Ymd(2024, 7, 2));
}

// Every alternative through every conversion and the two main getters.
TEST(TimeValue, ConversionMatrix) {
    const auto* berlin = Zone("Europe/Berlin");  // UTC+1 in January
    const auto zoned = Time::ZonedTime(berlin, Sys(2024, 1, 15, 9));
    // One input with its expected result for each conversion, where inZone is the conversion to
    // Berlin. The optional date and tod are empty where the value has no such part.
    struct Row {
        const char* name;
        Time value;
        Time utc, local, inZone;
        std::optional<date::year_month_day> date;
        std::optional<std::chrono::seconds> tod;
    };
    // The local row shows the two meanings of a bare wall clock: ToUTC relabels 10:00 as 10:00
    // UTC, while ToZoneTime takes it as 10:00 in Berlin, which is 09:00 UTC. The date row works
    // the same way from midnight, so in Berlin it starts at 23:00 UTC on the previous day. A time
    // of day has no date to fix an offset and passes through unchanged.
    const Row rows[] = {
        {"nothing", Time(), Time(), Time(), Time(), std::nullopt, std::nullopt},
        {"utc", Time(Sys(2024, 1, 15, 9)), Time(Sys(2024, 1, 15, 9)), Time(Local(2024, 1, 15, 9)), Time(zoned),
         Ymd(2024, 1, 15), 9h},
        {"zoned", Time(zoned), Time(Sys(2024, 1, 15, 9)), Time(Local(2024, 1, 15, 10)), Time(zoned),
         Ymd(2024, 1, 15), 10h},
        {"local", Time(Local(2024, 1, 15, 10)), Time(Sys(2024, 1, 15, 10)), Time(Local(2024, 1, 15, 10)),
         Time(zoned), Ymd(2024, 1, 15), 10h},
        {"date", Time(Ymd(2024, 1, 15)), Time(Sys(2024, 1, 15)), Time(Local(2024, 1, 15)),
         Time(Time::ZonedTime(berlin, Sys(2024, 1, 14, 23))), Ymd(2024, 1, 15), std::nullopt},
        {"time of day", Time(Tod(10)), Time(Tod(10)), Time(Tod(10)), Time(Tod(10)), std::nullopt, 10h},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto utc = r.value.ToUTC();
        const auto local = r.value.ToLocalTime();
        const auto inZone = r.value.ToZoneTime(berlin);
        // Kinds are compared on their own because a zoned value equals a UTC value of the same
        // instant. Equality alone would accept a result of the wrong kind.
        EXPECT_EQ(utc.GetKind(), r.utc.GetKind());
        EXPECT_EQ(utc, r.utc);
        EXPECT_EQ(local.GetKind(), r.local.GetKind());
        EXPECT_EQ(local, r.local);
        EXPECT_EQ(inZone.GetKind(), r.inZone.GetKind());
        EXPECT_EQ(inZone, r.inZone);
        // Equality does not look at the zone either, so the zone pointer needs its own check. For
        // unzoned results both sides are null.
        EXPECT_EQ(inZone.GetTimeZone(), r.inZone.GetTimeZone());
        // A null zone pointer means no conversion: kind and value stay as they were, also for a
        // value that is already zoned.
        EXPECT_EQ(r.value.ToZoneTime(nullptr).GetKind(), r.value.GetKind());
        EXPECT_EQ(r.value.ToZoneTime(nullptr), r.value);
        EXPECT_EQ(r.value.GetDate(), r.date);
        EXPECT_EQ(r.value.GetOnlyTimeSeconds(), r.tod);
        // Exactly one alternative accessor answers.
        EXPECT_EQ(r.value.GetUtcTime().has_value(), r.value.GetKind() == Time::Kind::Utc);
        EXPECT_EQ(r.value.GetZonedTime().has_value(), r.value.GetKind() == Time::Kind::Zoned);
        EXPECT_EQ(r.value.GetLocalTime().has_value(), r.value.GetKind() == Time::Kind::Local);
        EXPECT_EQ(r.value.GetTimeZone() != nullptr, r.value.GetKind() == Time::Kind::Zoned);
        // Only the UTC kind gives date seconds. Zoned, local and plain date values do have a date
        // but return nothing here.
        EXPECT_EQ(r.value.GetOnlyDateSeconds().has_value(), r.value.GetKind() == Time::Kind::Utc);
    }
}

TEST(TimeValue, DateGettersOfACalendarDate) {
    const Time d(Ymd(2024, 3, 10));
    EXPECT_FALSE(d.GetTimeOfDay());
    // A plain date counts as its midnight in UTC, although GetTimeOfDay above reports no time for
    // it.
    EXPECT_EQ(d.ToUTC().GetUtcTime(), Sys(2024, 3, 10));
    EXPECT_EQ(d.GetYear(), date::year{2024});
    EXPECT_EQ(d.GetMonth(), date::March);
    EXPECT_EQ(d.GetDay(), date::day{10});
    EXPECT_EQ(d.GetWeekday(), date::Sunday);
    // The index is the weekday's occurrence within the month: Tuesdays in March 2024 fall on the
    // 5th, 12th and 19th, so the 19th is the third.
    const auto ymw = Time(Ymd(2024, 3, 19)).GetWeekdayOfDate();
    ASSERT_TRUE(ymw);
    EXPECT_EQ(ymw->year(), date::year{2024});
    EXPECT_EQ(ymw->month(), date::March);
    EXPECT_EQ(ymw->weekday(), date::Tuesday);
    EXPECT_EQ(ymw->index(), 3u);
    // The 15 hours are dropped, leaving the seconds from the epoch to that day's midnight.
    EXPECT_EQ(Time(Sys(2024, 3, 10, 15)).GetOnlyDateSeconds(), Sys(2024, 3, 10).time_since_epoch());
}

TEST(TimeValue, IsoWeekAndYearday) {
    struct Case {
        int y;
        unsigned m, d;
        unsigned week, yearday;
    };
    // An ISO week belongs to the year that holds its Thursday. 3 January 2021 is a Sunday whose
    // Thursday was 31 December 2020, hence week 53, while 30 December 2024 already lies in week 1
    // of 2025. The day of the year starts at 1 and ignores weeks: 1 March 2100 is 31 + 28 + 1 =
    // 60, as 2100 is not a leap year.
    const Case cases[] = {
        {2021, 1, 3, 53, 3},    {2021, 1, 4, 1, 4},     {2024, 12, 30, 1, 365}, {2024, 12, 31, 1, 366},
        {2024, 1, 1, 1, 1},     {2023, 1, 1, 52, 1},    {2020, 12, 31, 53, 366}, {2026, 12, 31, 53, 365},
        {2027, 1, 3, 53, 3},    {2027, 1, 4, 1, 4},     {2019, 12, 30, 1, 364}, {2024, 6, 15, 24, 167},
        {1970, 1, 1, 1, 1},     {1969, 12, 29, 1, 363}, {2100, 3, 1, 9, 60},
    };
    for (const auto& c : cases) {
        const Time t(Ymd(c.y, c.m, c.d));
        EXPECT_EQ(t.GetWeek(), static_cast<std::uint8_t>(c.week)) << c.y << '-' << c.m << '-' << c.d;
        EXPECT_EQ(t.GetYearday(), c.yearday) << c.y << '-' << c.m << '-' << c.d;
    }
    // The getters read the zone's own frame: 23:30 UTC on 31 Dec 2024 is already 2025 in Berlin.
    const Time late = Time(Sys(2024, 12, 31, 23, 30)).ToZoneTime(Zone("Europe/Berlin"));
    // Berlin is one hour ahead in winter, so the clock there shows 00:30 on 1 January, day 1 of
    // the new year.
    EXPECT_EQ(late.GetYearday(), 1u);
    EXPECT_EQ(late.GetYear(), date::year{2025});
}

// A wall clock without a zone and the one instant it must resolve to in the zone under test.
struct DstCase {
    date::local_seconds wall;
    date::sys_seconds instant;
};

// Resolves each wall clock and checks the instant, both against the table and
// against the system's date program (wall clock shown at the instant, and
// for a gap that one second earlier is still before the jump).
void CheckDstTable(const char* zoneName, const std::vector<DstCase>& cases, const std::vector<std::string>& shown) {
    const auto* zone = Zone(zoneName);
    // A failed ASSERT returns from this helper only, and the calling test carries on after the
    // call.
    ASSERT_NE(zone, nullptr);
    std::vector<long long> instants;
    for (const auto& c : cases) {
        const Time t = Time(c.wall).ToZoneTime(zone);
        ASSERT_EQ(t.GetKind(), Time::Kind::Zoned);
        EXPECT_EQ(t.GetZonedTime()->get_sys_time(), c.instant) << date::format("%F %T", c.wall);
        // The same wall clock, split at its midnight into date and time of day, must reach the
        // same instant through CreateLocal. Both entry points thus share one rule for gaps and
        // overlaps.
        EXPECT_EQ(Time::CreateLocal(date::year_month_day{date::floor<date::days>(c.wall)},
                                    Time::TimeOfDay{c.wall - date::floor<date::days>(c.wall)}, zone),
                  Time(c.instant));
        // Instants are collected in table order, so row i of the system's answer can be matched
        // with cases[i] and shown[i].
        instants.push_back(c.instant.time_since_epoch().count());
    }
    const auto lines = SystemWallClocks(zoneName, instants);
    // Stops before the loop if the system gave another number of rows, since the loop indexes
    // lines by the size of shown.
    ASSERT_EQ(lines.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(lines[i], shown[i]) << "row " << i;
        // Our own formatter agrees with the system's view of the instant.
        EXPECT_EQ(Time(cases[i].instant).ToZoneTime(zone).Format(""), shown[i]);
    }
}

TEST(TimeZones, EuropeBerlinDaylightSavingTable) {
    // In the gap from 02:00 to 03:00 each wall clock collapses to the jump itself, 01:00 UTC,
    // which is why three rows in a row are shown as 03:00:00 +0200. In the overlap 02:30 exists at
    // 00:30 UTC (+0200) and at 01:30 UTC (+0100), and the later one is expected.
    CheckDstTable("Europe/Berlin",
                  {
                      {Local(2024, 3, 31, 1, 59, 59), Sys(2024, 3, 31, 0, 59, 59)},  // unique, winter
                      {Local(2024, 3, 31, 2, 0, 0), Sys(2024, 3, 31, 1)},            // gap: the jump
                      {Local(2024, 3, 31, 2, 30, 0), Sys(2024, 3, 31, 1)},           // gap: the jump
                      {Local(2024, 3, 31, 3, 0, 0), Sys(2024, 3, 31, 1)},            // unique, summer
                      {Local(2024, 3, 31, 3, 0, 1), Sys(2024, 3, 31, 1, 0, 1)},
                      {Local(2024, 10, 27, 1, 59, 59), Sys(2024, 10, 26, 23, 59, 59)},  // unique, summer
                      {Local(2024, 10, 27, 2, 0, 0), Sys(2024, 10, 27, 1)},             // overlap: later
                      {Local(2024, 10, 27, 2, 30, 0), Sys(2024, 10, 27, 1, 30)},        // overlap: later
                      {Local(2024, 10, 27, 3, 0, 0), Sys(2024, 10, 27, 2)},             // unique, winter
                  },
                  {
                      "2024-03-31 01:59:59 +0100",
                      "2024-03-31 03:00:00 +0200",
                      "2024-03-31 03:00:00 +0200",
                      "2024-03-31 03:00:00 +0200",
                      "2024-03-31 03:00:01 +0200",
                      "2024-10-27 01:59:59 +0200",
                      "2024-10-27 02:00:00 +0100",
                      "2024-10-27 02:30:00 +0100",
                      "2024-10-27 03:00:00 +0100",
                  });
    // The second before the jump is still winter time.
    EXPECT_EQ(SystemWallClocks("Europe/Berlin", {Sys(2024, 3, 31, 1).time_since_epoch().count() - 1}).at(0),
              "2024-03-31 01:59:59 +0100");
}

// Here the change touches midnight, which breaks code that assumes each day starts at 00:00. On 10
// March 2024 the clock jumps from 00:00 to 01:00 at 05:00 UTC, and on 3 November midnight occurs
// at 04:00 UTC and again at 05:00 UTC.
TEST(TimeZones, HavanaChangesAtMidnight) {
    CheckDstTable("America/Havana",
                  {
                      {Local(2024, 3, 9, 23, 59, 59), Sys(2024, 3, 10, 4, 59, 59)},  // unique, standard
                      {Local(2024, 3, 10, 0, 0, 0), Sys(2024, 3, 10, 5)},            // gap at midnight
                      {Local(2024, 3, 10, 0, 30, 0), Sys(2024, 3, 10, 5)},
                      {Local(2024, 3, 10, 1, 0, 0), Sys(2024, 3, 10, 5)},  // unique, daylight
                      {Local(2024, 11, 2, 23, 59, 59), Sys(2024, 11, 3, 3, 59, 59)},
                      {Local(2024, 11, 3, 0, 0, 0), Sys(2024, 11, 3, 5)},    // overlap: later
                      {Local(2024, 11, 3, 0, 30, 0), Sys(2024, 11, 3, 5, 30)},
                      {Local(2024, 11, 3, 1, 0, 0), Sys(2024, 11, 3, 6)},  // unique, standard
                  },
                  {
                      "2024-03-09 23:59:59 -0500",
                      "2024-03-10 01:00:00 -0400",
                      "2024-03-10 01:00:00 -0400",
                      "2024-03-10 01:00:00 -0400",
                      "2024-11-02 23:59:59 -0400",
                      "2024-11-03 00:00:00 -0500",
                      "2024-11-03 00:30:00 -0500",
                      "2024-11-03 01:00:00 -0500",
                  });
}

TEST(TimeZones, CalendarDateMidnightMustBeUnique) {
    const auto* havana = Zone("America/Havana");
    // Converting a plain date is stricter than converting a wall clock: its midnight must exist
    // exactly once or the date library's exception comes through. The same midnight given as a
    // local time two lines below resolves to the jump instead.
    EXPECT_THROW((void)Time(Ymd(2024, 3, 10)).ToZoneTime(havana), date::nonexistent_local_time);
    EXPECT_THROW((void)Time(Ymd(2024, 11, 3)).ToZoneTime(havana), date::ambiguous_local_time);
    EXPECT_EQ(Time(Local(2024, 3, 10)).ToZoneTime(havana), Time(Sys(2024, 3, 10, 5)));
    // One day after the change midnight is unique again and lies at 04:00 UTC, with the daylight
    // offset of -4 hours.
    EXPECT_EQ(Time(Ymd(2024, 3, 11)).ToZoneTime(havana), Time(Sys(2024, 3, 11, 4)));
}

TEST(TimeZones, ZoneNameConstructorsThrowInGapAndOverlap) {
    using namespace std::chrono;
    // Constructors that take a zone name do not resolve gaps or overlaps as ToZoneTime does, so
    // callers must expect exceptions for such wall clocks.
    EXPECT_THROW(Time("Europe/Berlin", date::year{2024}, date::March, date::day{31}, 2h, 30min, 0s),
                 date::nonexistent_local_time);
    // The duration counts seconds along the zone's wall clock, not from the UTC epoch.
    EXPECT_THROW(Time("Europe/Berlin", Local(2024, 10, 27, 2, 30).time_since_epoch()), date::ambiguous_local_time);
    const Time ok("Europe/Berlin", date::year{2024}, date::July, date::day{1}, 12h, 0min, 0s);
    EXPECT_EQ(ok, Time(Sys(2024, 7, 1, 10)));
    EXPECT_EQ(ok.GetTimeZoneName(), std::optional<std::string>("Europe/Berlin"));
    // An unknown zone name does not throw but leaves an empty value, so the result has to be
    // tested before use.
    EXPECT_FALSE(static_cast<bool>(Time("No/Such_Zone", 0s)));
}

TEST(TimeZones, CreateVariants) {
    const auto* berlin = Zone("Europe/Berlin");
    // CreateLocal resolves instead of throwing: 02:30 in the gap becomes the jump at 01:00 UTC,
    // and the repeated 02:30 becomes the later 01:30 UTC.
    EXPECT_EQ(Time::CreateLocal(Ymd(2024, 3, 31), Tod(2, 30), berlin), Time(Sys(2024, 3, 31, 1)));
    EXPECT_EQ(Time::CreateLocal(Ymd(2024, 10, 27), Tod(2, 30), berlin), Time(Sys(2024, 10, 27, 1, 30)));
    // Without a zone there is nothing to resolve, and the result stays a local wall clock.
    EXPECT_EQ(Time::CreateLocal(Ymd(2024, 1, 1), Tod(2, 30), nullptr).GetLocalTime(), Local(2024, 1, 1, 2, 30));
    // Create takes its fields as UTC.
    const Time utcFields = Time::Create(Ymd(2024, 7, 1), Tod(10), berlin);
    EXPECT_EQ(utcFields.GetKind(), Time::Kind::Zoned);
    // The fields 10:00 are UTC and the zone only decides the display, so Berlin reads 12:00 in
    // summer.
    EXPECT_EQ(utcFields.GetOnlyTimeSeconds(), 12h);
    EXPECT_EQ(Time::Create(Ymd(2024, 7, 1), Tod(10), nullptr).GetUtcTime(), Sys(2024, 7, 1, 10));
    // The integer form takes them as wall clock.
    const Time wall = Time::Create(2024, 7, 1, 10, 0, 0, berlin);
    // 10:00 on Berlin's summer clock is 08:00 UTC, two hours earlier than the result of the
    // overload above for the same digits.
    EXPECT_EQ(wall.GetZonedTime()->get_sys_time(), Sys(2024, 7, 1, 8));
    EXPECT_EQ(Time::Create(2024, 3, 31, 2, 30, 0, berlin), Time(Sys(2024, 3, 31, 1)));
}

TEST(TimeZones, UnknownNames) {
    EXPECT_EQ(Time::LocateZone("No/Such_Zone"), nullptr);
    EXPECT_EQ(Time::LocateZone(""), nullptr);
    // Now falls back to UTC for a name it cannot find, whereas ToZoneTime below returns an empty
    // value for such a name.
    EXPECT_EQ(Time::Now("No/Such_Zone").GetKind(), Time::Kind::Utc);
    // The cast selects the overload that takes a zone pointer, as Now also accepts a name.
    EXPECT_EQ(Time::Now(static_cast<const date::time_zone*>(nullptr)).GetKind(), Time::Kind::Utc);
    EXPECT_EQ(Time::Now("Asia/Tokyo").GetTimeZoneName(), std::optional<std::string>("Asia/Tokyo"));
    EXPECT_FALSE(static_cast<bool>(Time(Sys(2024, 1, 1)).ToZoneTime("No/Such_Zone")));
    EXPECT_EQ(Time(Tod(10)).ToZoneTime("Europe/Berlin").GetKind(), Time::Kind::TimeOfDay);
}

TEST(TimeValue, NowFollowsTheSystemClock) {
    // Both readings are floored because Now holds whole seconds. With an unfloored reading of
    // 12:00:00.7, a value of 12:00:00 would seem to lie before it.
    const auto before = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto now = Time::Now().GetUtcTime();
    const auto after = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(now);
    EXPECT_LE(before, *now);
    EXPECT_LE(*now, after);
}

TEST(TimeZones, CurrentZoneFollowsTz) {
    const TestSupport::ScopedTimeZone guard("Europe/Berlin");
    ASSERT_NE(Time::CurrentZone(), nullptr);
    EXPECT_EQ(Time::CurrentZone()->name(), "Europe/Berlin");
    // A leading colon is valid in TZ and must not become part of the name looked up. The change
    // has to show at once, with no call to InvalidateCurrentZone in between.
    setenv("TZ", ":Asia/Tokyo", 1);
    ASSERT_NE(Time::CurrentZone(), nullptr);
    EXPECT_EQ(Time::CurrentZone()->name(), "Asia/Tokyo");
    setenv("TZ", "America/Havana", 1);
    // Comparing pointers works because the time zone database keeps a single object for each zone.
    EXPECT_EQ(Time::CurrentZone(), Time::LocateZone("America/Havana"));
    EXPECT_EQ(Time::Now(Time::CurrentZone()).GetTimeZoneName(), std::optional<std::string>("America/Havana"));

    // A TZ the database does not know falls back to the system's zone.
    const date::time_zone* system = nullptr;
    // The library throws when it cannot determine the system's zone. The expected value then stays
    // null, and CurrentZone must return null too.
    try {
        system = date::current_zone();
    } catch (const std::exception&) {
    }
    // This is a POSIX rule string, which TZ may hold but which is not a zone name in the database.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(Time::CurrentZone(), system);
    unsetenv("TZ");
    EXPECT_EQ(Time::CurrentZone(), system);
    // Invalidating must not change the answer while TZ and the system's zone stay the same.
    Time::InvalidateCurrentZone();
    EXPECT_EQ(Time::CurrentZone(), system);
}

}  // namespace
