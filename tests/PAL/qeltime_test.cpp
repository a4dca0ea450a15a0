/*
 * Checks that one instant survives the trip between a broken-down calendar record, a count of
 * seconds with frame and time-only flags, and a zoned time value, and that zone and system clock
 * are set as asked. The zone-dependent tests start in Berlin, whose two yearly clock changes
 * supply the hard cases. Expected values are worked out by hand or come from timegm, localtime_r,
 * gmtime_r and the date program. The clock tests put shell scripts in place of the real programs;
 * these write their arguments and TZ to files that the test reads back. The hardware-clock script
 * runs in the background, so a test waits for it before reading its results.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/filesystem.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/qelHelper.h"
#include "PAL/qel_ntl.h"
#include "PAL/qel_ntlDetail.h"
#include "Time/qelTime.h"
#include "support/TestSupport.h"

// Keeps byte-wise copying of the record valid: a member such as std::string would stop the build
// here.
static_assert(std::is_trivially_copyable_v<QELTIME>);

namespace {

// Runs each test in a known zone and restores the process's TZ afterwards.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override { UseZone("Europe/Berlin"); }
    // SetTimeZone skips a zone equal to the stored one, so TZ is set here too.
    static void UseZone(const std::string& zone) {
        TestSupport::ScopedTimeZone::Use(zone);
        // A failure here returns only from UseZone. Called from SetUp it makes gtest skip the test
        // body, but a body that calls UseZone itself runs on.
        ASSERT_TRUE(qel_time::SetTimeZone(zone));
    }

private:
    TestSupport::ScopedTimeZone m_zone{"UTC"};  // restores the process's TZ afterwards
};

// Calendar numbers as people write them: full year, month and day from 1. Six zeros stand for a
// record without date or time.
struct Fields {
    int year, month, day, hour, minute, second;
};

void ExpectFields(const QELTIME& r, const Fields& f) {
    EXPECT_EQ(r.Year, f.year);
    EXPECT_EQ(r.Month, f.month);
    EXPECT_EQ(r.Day, f.day);
    EXPECT_EQ(r.Hour, f.hour);
    EXPECT_EQ(r.Minute, f.minute);
    EXPECT_EQ(r.Second, f.second);
}

void ExpectMatchesTm(const QELTIME& r, const std::tm& b) {
    // std::tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024.
    ExpectFields(r, {b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec});
    // A negative tm_isdst means unknown and counts as no daylight saving here.
    EXPECT_EQ(r.DST, b.tm_isdst > 0);
    // tm_yday starts at 0 and YearDay at 1, so 29 February is 59 there and 60 in the record.
    EXPECT_EQ(r.YearDay, b.tm_yday + 1);
}

// The six values 2023, 6, 15, 10, 20 and 30 all differ, so a failed check shows which field was
// kept and which was overwritten.
QELTIME Dated(bool local = true) {
    QELTIME r{};
    r.Clear(local);
    r.SetDateTime(2023, 6, 15, 10, 20, 30, local);
    return r;
}

// Takes ordinary calendar numbers and reads them as UTC whatever TZ says, so expected values do
// not depend on the zone under test. Timegm(1970, 1, 2, 0, 0, 0) gives 86400.
long long Timegm(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<long long>(::timegm(&t));
}

}  // namespace

// --- QELTIME -------------------------------------------------------------------

using QeltimeText = ZoneTest;

// Three outcomes are told apart. Accepted text replaces only the parts it names, so a date keeps
// the old time and a time keeps the old date. Text of a known length with bad content leaves the
// record as it was. Text of a length that fits no form, such as "123", empties it.
TEST_F(QeltimeText, ParseTable) {
    QELTIME now{};
    // Parts missing from a date text come from today, not from the record: "03-04" on the 2023
    // record becomes 4 March of the current year. Days 4 and 15 exist in every month, so those
    // rows hold whenever the test runs.
    now.SetLocalTime();
    const Fields dated = {2023, 6, 15, 10, 20, 30};
    struct Case {
        const char* text;
        bool fromDated;  // start from a dated record, else from an empty one
        Fields expected;
    } cases[] = {
        {"2024-02-29", true, {2024, 2, 29, 10, 20, 30}},
        {"2023-02-29", true, dated},
        {"2038-01-01", true, dated},
        {"1969-12-31", true, dated},
        {"2024-13-01", true, dated},
        {"2024-1-5", true, {2024, 1, 5, 10, 20, 30}},
        {"2024-01-5", true, {2024, 1, 5, 10, 20, 30}},
        {"2024-1-15", true, {2024, 1, 15, 10, 20, 30}},
        {"2024-1--5", true, dated},
        {"12:30", true, {2023, 6, 15, 12, 30, 0}},
        {"12:30", false, {now.Year, now.Month, now.Day, 12, 30, 0}},
        {"25:00", true, dated},
        {"03-04", true, {now.Year, 3, 4, 10, 20, 30}},
        {"15", true, {now.Year, now.Month, 15, 10, 20, 30}},
        {"08:09:10", true, {2023, 6, 15, 8, 9, 10}},
        {"12:60:00", true, dated},
        {"15 08:09:10", true, {now.Year, now.Month, 15, 8, 9, 10}},
        {"03-04 08:09:10", true, {now.Year, 3, 4, 8, 9, 10}},
        {"2024-01-05 07:05", true, {2024, 1, 5, 7, 5, 0}},
        {"2024-01-05 7:05:09", true, {2024, 1, 5, 7, 5, 9}},
        {"2024-03-04 08:09:10", true, {2024, 3, 4, 8, 9, 10}},
        {"2024-03-04 24:09:10", true, dated},
        {"ab:cd", true, dated},
        {"", true, {0, 0, 0, 0, 0, 0}},
        {"1", true, {0, 0, 0, 0, 0, 0}},
        {"123", true, {0, 0, 0, 0, 0, 0}},
        {"2024-01-05 0", true, {0, 0, 0, 0, 0, 0}},
        {"2024-01-05 07:05:0", true, dated},  // 18 characters: one-digit hour expected
        {"2024-01-05 07:05:09Z", true, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QELTIME r{};
        r.Clear(false);
        // Dated() is already local, so only the row that starts from the empty record shows that
        // Set itself turns the Local flag on.
        if (c.fromDated) r = Dated();
        r.Set(std::string_view(c.text), true);
        ExpectFields(r, c.expected);
        EXPECT_TRUE(r.Local);
    }
}

TEST_F(QeltimeText, DerivedFieldsOfParsedDate) {
    QELTIME r = Dated();
    r.Set("2024-02-29", true);
    // 31 days of January plus 29 of February.
    EXPECT_EQ(r.YearDay, 60);
    // Monday is bit 0, so Thursday is 1 << 3.
    EXPECT_EQ(r.WeekdayMask, 8);  // Thursday
    // Day 60 therefore falls in week (60 - 1) / 7 + 1 = 9.
    EXPECT_EQ(r.Week, 9);  // 1 January 2024 is a Monday
    EXPECT_FALSE(r.DST);
    // Summer time applies in Berlin in July, so the flag must be derived again from the new date.
    r.Set("2024-07-01 12:00:00", true);
    EXPECT_TRUE(r.DST);
}

TEST_F(QeltimeText, WeekdayAndTimeForm) {
    QELTIME r = Dated();
    r.Set("07:00:00 MTWTF--", true);
    ExpectFields(r, {2023, 6, 15, 7, 0, 0});  // the date part is kept
    // Monday to Friday are the bits 1 + 2 + 4 + 8 + 16.
    EXPECT_EQ(r.WeekdayMask, 31);

    // The mask comes from the text and not from the kept date: 15 June 2023 is a Thursday, which
    // would give 8.
    r.Set("07:30:00 -------", true);
    EXPECT_EQ(r.Hour, 7);
    EXPECT_EQ(r.Minute, 30);
    EXPECT_EQ(r.WeekdayMask, 0);

    r.Set("08:00:00 -----SS", false);
    // Saturday and Sunday share the letter S, so the position decides the bit: 32 + 64.
    EXPECT_EQ(r.WeekdayMask, 96);
    EXPECT_FALSE(r.Local);

    QELTIME unchanged = Dated();
    // Hour 27 is out of range, so nothing of the text is taken over.
    unchanged.Set("27:00:00 MTWTF--", true);
    EXPECT_EQ(unchanged.Hour, 10);
}

TEST_F(QeltimeText, NullAndCStringForms) {
    QELTIME r = Dated();
    // The cast picks the C-string overload. Null empties the record like an empty text does, yet
    // the requested frame is still stored.
    r.Set(static_cast<const char*>(nullptr), false);
    ExpectFields(r, {0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(r.Local);
    r.Set("2024-03-04", true);
    EXPECT_EQ(r.Year, 2024);
}

TEST(QeltimeValidation, Tables) {
    // 2000 is a leap year because it divides by 400; 1900 divides by 100 only and is not.
    EXPECT_EQ(QELTIME::Days(2000, 2), 29);
    EXPECT_EQ(QELTIME::Days(1900, 2), 28);
    EXPECT_EQ(QELTIME::Days(2024, 2), 29);
    EXPECT_EQ(QELTIME::Days(2023, 2), 28);
    // A month outside 1 to 12 has 0 days instead of reading past a table.
    EXPECT_EQ(QELTIME::Days(2024, 13), 0);
    EXPECT_EQ(QELTIME::Days(2024, 0), 0);
    EXPECT_EQ(QELTIME::Days(2024, 4), 30);
    EXPECT_EQ(QELTIME::Days(2024, 12), 31);

    // Valid dates cover the whole years 1970 to 2037. Signed 32-bit seconds run out in January
    // 2038, so 2038 is left out as a whole.
    EXPECT_TRUE(QELTIME::IsValidDate(1970, 1, 1));
    EXPECT_TRUE(QELTIME::IsValidDate(2037, 12, 31));
    EXPECT_FALSE(QELTIME::IsValidDate(1969, 12, 31));
    EXPECT_FALSE(QELTIME::IsValidDate(2038, 1, 1));
    EXPECT_FALSE(QELTIME::IsValidDate(2024, 4, 31));
    EXPECT_FALSE(QELTIME::IsValidDate(2024, 1, 0));

    EXPECT_TRUE(QELTIME::IsValidTime(23, 59, 59));
    EXPECT_FALSE(QELTIME::IsValidTime(24, 0, 0));
    EXPECT_FALSE(QELTIME::IsValidTime(0, 60, 0));
    EXPECT_FALSE(QELTIME::IsValidTime(0, 0, 60));

    // With true the value must name a single day or none: 96 is 32 + 64, two days, and 128 lies
    // beyond Sunday's 64. With false, values up to 1024 pass.
    EXPECT_FALSE(QELTIME::IsValidWeekday(96, true));
    EXPECT_TRUE(QELTIME::IsValidWeekday(64, true));
    EXPECT_TRUE(QELTIME::IsValidWeekday(0, true));
    EXPECT_FALSE(QELTIME::IsValidWeekday(128, true));
    EXPECT_TRUE(QELTIME::IsValidWeekday(1024, false));
    EXPECT_FALSE(QELTIME::IsValidWeekday(1025, false));
}

TEST(QeltimeWeekDays, Conversions) {
    // 65 is 1 + 64, Monday and Sunday.
    EXPECT_EQ(QelWeekDays::GetStringFromWeekday(65), "M-----S");
    EXPECT_EQ(QelWeekDays::GetStringFromWeekday(127), "MTWTFSS");
    EXPECT_EQ(QelWeekDays::GetStringFromWeekday(0), "-------");
    EXPECT_EQ(QelWeekDays::GetWeekdayFromString("M-----S"), 65);
    // Characters other than a dash set the bit of their position, whatever the letter: positions 0
    // and 1 give 1 + 2 = 3.
    EXPECT_EQ(QelWeekDays::GetWeekdayFromString("xx"), 3);
    // The eighth character has no weekday and is ignored.
    EXPECT_EQ(QelWeekDays::GetWeekdayFromString("-------X"), 0);
    EXPECT_EQ(QelWeekDays::GetMonday1ToSunday7FromWeekday(0), 0);
    EXPECT_EQ(QelWeekDays::GetMonday1ToSunday7FromWeekday(64), 7);
    // With several days in the mask the earliest wins: 12 is 4 + 8, and Wednesday is day 3.
    EXPECT_EQ(QelWeekDays::GetMonday1ToSunday7FromWeekday(12), 3);
    EXPECT_EQ(QelWeekDays::GetMonday1ToSunday7FromWeekday(128), 0);
    EXPECT_EQ(QelWeekDays::GetWeekdayFromMonday1ToSunday7(8), 0);
    EXPECT_EQ(QelWeekDays::GetWeekdayFromMonday1ToSunday7(0), 0);
    EXPECT_EQ(QelWeekDays::GetWeekdayFromMonday1ToSunday7(1), 1);
    EXPECT_EQ(QelWeekDays::GetWeekdayFromMonday1ToSunday7(7), 64);
}

using QeltimeSetters = ZoneTest;

// A setter checks its whole input before it writes. The date 2024-01-01 is valid, but second 60
// makes SetDateTime drop it as well, and the Local flag stays true although false is passed.
TEST_F(QeltimeSetters, ValidatingSettersLeaveRecordOnBadInput) {
    QELTIME r = Dated();
    r.SetDate(2023, 2, 29, false);
    r.SetTime(24, 0, 0, false);
    r.SetDateTime(2024, 1, 1, 0, 0, 60, false);
    r.SetDayTime(1025, 1, 2, 3, false);
    ExpectFields(r, {2023, 6, 15, 10, 20, 30});
    EXPECT_TRUE(r.Local);

    r.SetTime(1, 2, 3, true);
    ExpectFields(r, {2023, 6, 15, 1, 2, 3});

    QELTIME day{};
    day.Clear(true);
    // 5 is a weekday mask here, Monday 1 plus Wednesday 4, not a day of the month; the date fields
    // stay 0.
    day.SetDayTime(5, 6, 7, 8, false);
    ExpectFields(day, {0, 0, 0, 6, 7, 8});
    EXPECT_EQ(day.WeekdayMask, 5);
    // Without a date the conversion counts seconds since midnight: 21600 + 420 + 8 = 22028.
    EXPECT_EQ(static_cast<long>(day), 6 * 3600 + 7 * 60 + 8);
}

TEST_F(QeltimeSetters, NoDateRecordSeconds) {
    QELTIME r{};
    r.Clear(true);
    r.Hour = 1;
    r.Minute = 2;
    r.Second = 3;
    EXPECT_EQ(static_cast<long>(r), 3723);
    // Although the record is local, no zone offset is applied, because without a date there is
    // none to look up.
    EXPECT_EQ(r.GetAsUTC(), 3723);
}

TEST_F(QeltimeSetters, FromQelTime) {
    QELTIME r{};
    // The second argument is the frame and the third marks a bare time of day, so 3723 becomes
    // 01:02:03 with an empty date instead of an hour on 1 January 1970.
    r.Set(qel_time(3723, false, true));
    ExpectFields(r, {0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(r.Local);

    // 2024-07-01 10:00:00 UTC, in the other frame: 12:00 CEST.
    const qel_time utc(1719828000, false, false);
    // Without a second argument the value's own frame is used; the call with true below overrides
    // it.
    r.Set(utc);
    ExpectFields(r, {2024, 7, 1, 10, 0, 0});
    r.Set(utc, true);
    ExpectFields(r, {2024, 7, 1, 12, 0, 0});
    EXPECT_TRUE(r.Local);
    EXPECT_TRUE(r.DST);

    r = 1719828000L;  // always broken down in local time
    ExpectFields(r, {2024, 7, 1, 12, 0, 0});
    r = qel_time(1719828000, false);
    ExpectFields(r, {2024, 7, 1, 10, 0, 0});

    const QELTIME asUtc = QELTIME::GetQELTIMEFromTimeT(1719828000L, false);
    ExpectFields(asUtc, {2024, 7, 1, 10, 0, 0});
    EXPECT_FALSE(asUtc.Local);
}

TEST_F(QeltimeSetters, FailedBreakdownGivesEpochRecord) {
    // With 32 bits the value is either cut short or an ordinary date, so the failure cannot be
    // provoked.
    if (sizeof(long) == 4 || sizeof(std::time_t) == 4) GTEST_SKIP() << "every 32-bit value breaks down";
    QELTIME r = Dated();
    // The year of this instant does not fit the int in std::tm, so localtime_r returns null and
    // there are no fields to copy.
    r.Set(static_cast<long>(0x7FFFFFFFFFFFFFFFLL), true);
    ExpectFields(r, {1970, 1, 1, 0, 0, 0});
    // 1 January 1970 was a Thursday, 1 << 3.
    EXPECT_EQ(r.WeekdayMask, 8);
    EXPECT_EQ(r.YearDay, 1);
    // The fallback record is UTC even though a local one was requested.
    EXPECT_FALSE(r.Local);
}

using QeltimeEpoch = ZoneTest;

// Every quarter hour of both 2024 daylight-saving days of Europe/Berlin.
TEST_F(QeltimeEpoch, RoundTripAcrossDstDays) {
    // The October window is exactly the 25-hour local day, 00:00 CEST to the next 00:00 CET. The
    // March window starts at 23:00 local on the eve and ends at 01:00 on 1 April, so it encloses
    // the 23-hour day.
    for (const long long day : {Timegm(2024, 3, 30, 22, 0, 0), Timegm(2024, 10, 26, 22, 0, 0)}) {
        for (long long t = day; t < day + 25 * 3600; t += 900) {
            SCOPED_TRACE(t);
            for (const bool local : {true, false}) {
                QELTIME r{};
                r.Set(static_cast<long>(t), local);
                std::tm expected{};
                const std::time_t tt = static_cast<std::time_t>(t);
                local ? localtime_r(&tt, &expected) : gmtime_r(&tt, &expected);
                ExpectMatchesTm(r, expected);
                // In the doubled October hour the same wall clock stands for two instants, so this
                // holds only if the DST flag set above is used on the way back.
                EXPECT_EQ(static_cast<long>(r), t) << "local " << local;
                EXPECT_EQ(r.GetAsUTC(), t);

                // Both flags start out opposite to the expected result, so the checks below show
                // that SetFrom writes them.
                qel_time q(0, !local, true);
                q.SetFrom(r);
                EXPECT_EQ(q.Seconds, t);
                EXPECT_EQ(q.Local, local);
                EXPECT_FALSE(q.TimeOnly);

                QELTIME back{};
                // The way back from seconds to a record uses the frame carried by the value.
                back.Set(qel_time(static_cast<LONG>(t), local));
                ExpectMatchesTm(back, expected);
            }
        }
    }
}

TEST_F(QeltimeEpoch, UtcRecordsIgnoreTheProcessZone) {
    // 2024-03-31 01:00-02:00 UTC is the hour of the change in Berlin.
    for (const char* zone : {"Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "UTC"}) {
        SCOPED_TRACE(zone);
        // Two of the zones have half-hour offsets. A UTC record that passed through local time
        // would come out shifted, in Berlin by an hour for 01:30.
        UseZone(zone);
        QELTIME r{};
        r.Clear(false);
        r.SetDateTime(2024, 3, 31, 1, 30, 0, false);
        EXPECT_EQ(static_cast<long>(r), Timegm(2024, 3, 31, 1, 30, 0));
        qel_time q;
        q.SetFrom(r);
        EXPECT_EQ(q.Seconds, Timegm(2024, 3, 31, 1, 30, 0));
    }
}

// Local clocks in Berlin jump from 02:00 to 03:00 in March and run through 02:00 to 03:00 twice in
// October, so a wall clock may name no instant or two.
TEST_F(QeltimeEpoch, LocalWallClockInGapAndOverlap) {
    QELTIME gap{};
    gap.Clear(true);
    gap.Set("2024-03-31 02:30:00", true);
    // The record keeps the wall clock as written. Converting the resulting instant back would show
    // 03:30 CEST instead.
    ExpectFields(gap, {2024, 3, 31, 2, 30, 0});
    EXPECT_FALSE(gap.DST);  // read as standard time: 01:30 UTC
    EXPECT_EQ(static_cast<long>(gap), Timegm(2024, 3, 31, 1, 30, 0));

    // The doubled hour: the DST flag picks the reading.
    QELTIME first{};
    // 00:30 UTC plus two hours and 01:30 UTC plus one hour both read 02:30, so the two records
    // differ only in DST.
    first.Set(static_cast<long>(Timegm(2024, 10, 27, 0, 30, 0)), true);
    QELTIME second{};
    second.Set(static_cast<long>(Timegm(2024, 10, 27, 1, 30, 0)), true);
    ExpectFields(first, {2024, 10, 27, 2, 30, 0});
    ExpectFields(second, {2024, 10, 27, 2, 30, 0});
    EXPECT_TRUE(first.DST);
    EXPECT_FALSE(second.DST);
    EXPECT_EQ(static_cast<long>(first), Timegm(2024, 10, 27, 0, 30, 0));
    EXPECT_EQ(static_cast<long>(second), Timegm(2024, 10, 27, 1, 30, 0));

    // A stale DST flag outside the doubled hour does not shift the time.
    QELTIME stale{};
    stale.Clear(true);
    stale.SetDateTime(2024, 1, 15, 12, 0, 0, true);
    stale.DST = true;
    // Noon in January is 11:00 UTC. Taking the flag at its word would give 10:00.
    EXPECT_EQ(static_cast<long>(stale), Timegm(2024, 1, 15, 11, 0, 0));
}

TEST_F(QeltimeEpoch, DerivedFieldsMatchDateProgram) {
    std::vector<long long> days;
    // Steps of 11 days move the weekday by 4 each time, so the samples pass through all seven
    // weekdays. Noon keeps them away from the date boundary.
    for (long long t = Timegm(2020, 12, 25, 12, 0, 0); t < Timegm(2026, 1, 10, 0, 0, 0); t += 86400 * 11)
        days.push_back(t);
    // Year ends hold the extremes of the week count: 1 January 2023, a Sunday, is week 00, and 31
    // December 2024 is week 53.
    for (const int y : {2021, 2022, 2023, 2024, 2025}) {
        days.push_back(Timegm(y, 1, 1, 12, 0, 0));
        days.push_back(Timegm(y, 12, 31, 12, 0, 0));
    }
    std::string command = "for t in";
    for (const long long t : days) command += fmt::format(" {}", t);
    // %W counts weeks from the first Monday of the year, %u gives Monday as 1 to Sunday as 7, and
    // %j is the three-digit day of the year. For 1 January 2023 the line is "00 7 001".
    command += "; do date -u -d @$t +'%W %u %j'; done";
    int rc = -1;
    const std::string output = TestSupport::RunCommand(command, &rc);
    ASSERT_EQ(rc, 0);

    std::size_t pos = 0;
    for (const long long t : days) {
        SCOPED_TRACE(t);
        // The output has one line for each instant in the order of the list, so the position moves
        // along with the loop.
        const std::size_t end = output.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string expected = output.substr(pos, end - pos);
        pos = end + 1;
        QELTIME r{};
        r.Set(static_cast<long>(t), false);
        EXPECT_EQ(fmt::format("{:02d} {} {:03d}", r.Week, QelWeekDays::GetMonday1ToSunday7FromWeekday(r.WeekdayMask),
                              r.YearDay),
                  expected);
        // The same fields recomputed from the date alone.
        QELTIME again{};
        again.Clear(true);
        // The date comes from a UTC record but is set as a local one; fields that depend on the
        // date alone must not change with the frame.
        again.SetDateTime(r.Year, r.Month, r.Day, 12, 0, 0, true);
        EXPECT_EQ(again.Week, r.Week);
        EXPECT_EQ(again.WeekdayMask, r.WeekdayMask);
        EXPECT_EQ(again.YearDay, r.YearDay);
        // std::tm counts Sunday as 0, so 7 % 7 turns the record's last weekday into the first.
        EXPECT_EQ(static_cast<std::tm>(again).tm_wday, (QelWeekDays::GetMonday1ToSunday7FromWeekday(r.WeekdayMask)) % 7);
    }
}

TEST_F(QeltimeEpoch, TmWeekdayIsThatOfTheRecordsDate) {
    // Saturday 23:30 UTC is already Sunday in Berlin; the record is Saturday.
    QELTIME r{};
    r.Clear(false);
    r.SetDateTime(2024, 6, 1, 23, 30, 0, false);
    // The conversion must take the weekday from the record's own date; breaking the instant down
    // again in the process's zone would give Sunday, 0.
    const std::tm t = r;
    EXPECT_EQ(t.tm_wday, 6);
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 5);
    // 31 + 29 + 31 + 30 + 31 = 152 days come before 1 June, and tm_yday counts from 0.
    EXPECT_EQ(t.tm_yday, 152);
    EXPECT_EQ(r.Format("%a %Y-%m-%d %H:%M:%S"), "Sat 2024-06-01 23:30:00");
    EXPECT_EQ(r.Format(nullptr), "");

    QELTIME local{};
    local.Clear(true);
    local.SetDateTime(2024, 6, 1, 23, 30, 0, true);
    // The offset and zone name must belong to the record's date, summer time here, whatever the
    // season in which the test runs.
    EXPECT_EQ(local.Format("%a %H:%M %z %Z"), "Sat 23:30 +0200 CEST");
    EXPECT_EQ(local.Format(std::string(80, 'x').c_str()), "");  // does not fit 63 characters
}

TEST_F(QeltimeEpoch, GetAsUtcLogsTheTime) {
    TestSupport::LogCapture log;
    QELTIME r{};
    r.Clear(true);
    r.SetDateTime(2024, 1, 15, 12, 0, 0, true);
    EXPECT_EQ(r.GetAsUTC(), Timegm(2024, 1, 15, 11, 0, 0));
    // The logged text is the converted instant, so the 12:00 put into the record shows as 11:00.
    EXPECT_TRUE(log.Contains("QELTIME::GetAsUTC: time = 2024-01-15 11:00:00"));
}

// --- qel_time --------------------------------------------------------------------

using QelTimeConversions = ZoneTest;

TEST_F(QelTimeConversions, TimeToGm) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 1;
    // 1 March 2024 00:00 UTC.
    EXPECT_EQ(qel_time::TimeToGm(&t), 1709251200);
    t.tm_isdst = 1;
    // A set DST flag takes an hour off the result. timegm ignores the flag, so the comparison
    // table below leaves it at 0.
    EXPECT_EQ(qel_time::TimeToGm(&t), 1709251200 - 3600);
    EXPECT_EQ(qel_time::TimeToGm(nullptr), -1);

    // Fields outside their range must carry over as in timegm. Month -13 of 2024 is December 2022,
    // day 60 of January 2023 is 1 March, day 0 is the last day of the month before, and 90000
    // seconds are a day and an hour.
    struct Case {
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {124, -1, 1, 0, 0, 0},   {124, -13, 15, 0, 0, 0}, {124, 13, 1, 0, 0, 0},  {124, 1, 29, 23, 59, 59},
        {100, 1, 29, 0, 0, 0},   {123, 0, 31 + 29, 0, 0, 0}, {70, 0, 1, 0, 0, 0}, {137, 11, 31, 23, 59, 59},
        {124, 0, 0, 0, 0, 0},    {124, 5, 1, -1, 0, 0},   {124, 5, 1, 0, 0, 90000},
    };
    for (const auto& c : cases) {
        std::tm in{};
        in.tm_year = c.year;
        in.tm_mon = c.mon;
        in.tm_mday = c.mday;
        in.tm_hour = c.hour;
        in.tm_min = c.min;
        in.tm_sec = c.sec;
        // timegm normalises its argument in place, so each function gets its own structure with
        // the raw fields.
        std::tm copy = in;
        SCOPED_TRACE(fmt::format("{} {} {}", c.year, c.mon, c.mday));
        EXPECT_EQ(qel_time::TimeToGm(&in), static_cast<long>(::timegm(&copy)));
    }
}

TEST_F(QelTimeConversions, Format) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_EQ(qel_time(3661, true, true).format("%H:%M:%S", true), "01:01:01");
    // A time of day is not wrapped at midnight: a full 86400 seconds prints as 24:00:00, and the
    // error log reports it.
    EXPECT_EQ(qel_time(86400, true, true).format("%H:%M:%S", true), "24:00:00");
    EXPECT_TRUE(log.Contains("Return an invalid time: [24:00:00]"));

    const qel_time t(1719828000, false);
    EXPECT_EQ(t.format("%Y-%m-%d %H:%M:%S", false), "2024-07-01 10:00:00");
    EXPECT_EQ(t.format("%Y-%m-%d %H:%M:%S", true), "2024-07-01 12:00:00");  // the argument picks the frame
    EXPECT_EQ(t.format(nullptr, true), "");
    // Negative seconds give an empty text instead of an hour of 1969.
    EXPECT_EQ(qel_time(-5, false).format("%H", false), "");
}

TEST_F(QelTimeConversions, OnlyTimeAndOnlyDate) {
    // 2024-03-31 12:34:56 CEST = 10:34:56 UTC.
    const long long t = Timegm(2024, 3, 31, 10, 34, 56);
    const qel_time local(static_cast<LONG>(t), true);
    const qel_time utc(static_cast<LONG>(t), false);

    // The value's own frame decides what the time of day is: the same instant gives 12:34:56 local
    // and 10:34:56 in UTC.
    const qel_time localTime = local.GetOnlyTimeSeconds();
    EXPECT_EQ(localTime.Seconds, 12 * 3600 + 34 * 60 + 56);
    EXPECT_TRUE(localTime.TimeOnly);
    EXPECT_TRUE(localTime.Local);
    EXPECT_EQ(utc.GetOnlyTimeSeconds().Seconds, 10 * 3600 + 34 * 60 + 56);

    // Local midnight of that day is still winter time: 2024-03-30 23:00 UTC.
    const qel_time localDate = local.GetOnlyDateSeconds();
    // Midnight has to be converted as a wall clock of its own. Taking 12:34:56 off the instant
    // would give 22:00 UTC, an hour too early, because the clocks changed that morning.
    EXPECT_EQ(localDate.Seconds, Timegm(2024, 3, 30, 23, 0, 0));
    EXPECT_FALSE(localDate.TimeOnly);
    EXPECT_EQ(utc.GetOnlyDateSeconds().Seconds, Timegm(2024, 3, 31, 0, 0, 0));
    // A time of day carries no date, so nothing is left.
    EXPECT_EQ(qel_time(3600, true, true).GetOnlyDateSeconds().Seconds, 0);
}

TEST_F(QelTimeConversions, SetFromTimeOnlyRecordLogs) {
    TestSupport::LogCapture log;
    QELTIME r{};
    r.Clear(true);
    r.SetDayTime(0, 1, 2, 3, true);
    qel_time q;
    q.SetFrom(r);
    // 3600 + 120 + 3. The missing date is what turns the result into a bare time of day.
    EXPECT_EQ(q.Seconds, 3723);
    EXPECT_TRUE(q.TimeOnly);
    EXPECT_TRUE(log.Contains("Setting time only flag [3723]"));
}

using QelTimeOffsets = ZoneTest;

TEST_F(QelTimeOffsets, Days) {
    const LONG midnight = static_cast<LONG>(Timegm(2024, 5, 10, 0, 0, 0));
    const qel_time a(midnight, false);
    EXPECT_EQ(a.GetDayOffset(qel_time(midnight + 86399, false)), 0);
    // Full 24-hour spans are counted and cut towards zero, not calendar days: one second after the
    // previous midnight is already yesterday, yet the offset is 0.
    EXPECT_EQ(a.GetDayOffset(qel_time(midnight - 86399, false)), 0);
    EXPECT_EQ(a.GetDayOffset(qel_time(midnight - 86400, false)), -1);
    EXPECT_EQ(a.GetDayOffset(qel_time(midnight + 86400 * 3, false)), 3);
}

TEST_F(QelTimeOffsets, Months) {
    const qel_time nov(static_cast<LONG>(Timegm(2023, 11, 15, 12, 0, 0)), false);
    const qel_time feb(static_cast<LONG>(Timegm(2024, 2, 15, 12, 0, 0)), false);
    const qel_time feb26(static_cast<LONG>(Timegm(2026, 2, 15, 12, 0, 0)), false);
    // Day and time play no part: 12 * (2024 - 2023) + 2 - 11 = 3.
    EXPECT_EQ(nov.GetMonthOffset(feb), 3);
    EXPECT_EQ(feb.GetMonthOffset(nov), -3);
    EXPECT_EQ(nov.GetMonthOffset(feb26), 27);
    EXPECT_EQ(feb.GetMonthOffset(feb), 0);
    QELTIME from{};
    from.Set(nov);
    // Counts up to December of the year before the given one: 12 - 11 = 1 for 2024, and 24 more
    // for 2026. The starting year itself gives 0.
    EXPECT_EQ(qel_time::GetMonthOffsetUntilYear(from, 2023), 0);
    EXPECT_EQ(qel_time::GetMonthOffsetUntilYear(from, 2024), 1);
    EXPECT_EQ(qel_time::GetMonthOffsetUntilYear(from, 2026), 25);
}

TEST_F(QelTimeOffsets, WeeksBetweenMondaysAreDaysOverSeven) {
    // A Monday. Noon UTC is 13:00 or 14:00 in Berlin, so a clock change cannot push a sample into
    // another day.
    const long long firstMonday = Timegm(2019, 12, 30, 12, 0, 0);
    const qel_time start(static_cast<LONG>(firstMonday), true);
    // The last step is 329 weeks, more than six years, so the count has to stay right across year
    // ends and years of different length.
    for (int weeks = 0; weeks <= 330; weeks += 7) {
        const qel_time other(static_cast<LONG>(firstMonday + weeks * 7LL * 86400), true);
        EXPECT_EQ(start.GetWeekOffset(other), weeks) << weeks;
        EXPECT_EQ(other.GetWeekOffset(start), -weeks) << weeks;
    }
    EXPECT_EQ(qel_time::GetMaxWeeknumberOfYear(2023), 52);
    // 2024 begins on a Monday, so its day 366 is in week 365 / 7 + 1 = 53. 2023 begins with a
    // Sunday in week 0 and ends in week 52.
    EXPECT_EQ(qel_time::GetMaxWeeknumberOfYear(2024), 53);
    EXPECT_EQ(qel_time::GetMaxWeeknumberOfYear(2040), 53);  // beyond the record's range
    EXPECT_EQ(qel_time::GetMaxWeeknumberOfYear(2041), 52);
}

using QelTimeArithmetic = ZoneTest;

// Steps work on the calendar fields and carry over. 31 January plus a month is 31 February, which
// becomes 3 March after 28 days and 2 March after 29. A day keeps the wall clock, so noon to noon
// across the March change is only 23 hours in the local run. 25 hours from 23:00 on 5 May end at
// midnight starting 7 May.
TEST_F(QelTimeArithmetic, CalendarSteps) {
    struct Case {
        const char* name;
        Fields start;
        // The functions share this signature, so one table can drive them all through a member
        // pointer.
        bool (qel_time::*add)(unsigned);
        unsigned amount;
        Fields expected;
    } cases[] = {
        {"month from 31 January", {2023, 1, 31, 9, 0, 0}, &qel_time::AddMonths, 1, {2023, 3, 3, 9, 0, 0}},
        {"month from 31 January, leap year", {2024, 1, 31, 9, 0, 0}, &qel_time::AddMonths, 1, {2024, 3, 2, 9, 0, 0}},
        {"300 months", {2000, 1, 15, 12, 0, 0}, &qel_time::AddMonths, 300, {2025, 1, 15, 12, 0, 0}},
        {"300 days", {2023, 1, 1, 12, 0, 0}, &qel_time::AddDays, 300, {2023, 10, 28, 12, 0, 0}},
        {"year", {2023, 5, 5, 5, 5, 5}, &qel_time::AddYears, 1, {2024, 5, 5, 5, 5, 5}},
        {"25 hours", {2023, 5, 5, 23, 0, 0}, &qel_time::AddHours, 25, {2023, 5, 7, 0, 0, 0}},
        {"24 hours", {2023, 5, 5, 23, 0, 0}, &qel_time::AddHours, 24, {2023, 5, 6, 23, 0, 0}},
        {"61 seconds", {2023, 5, 5, 10, 59, 59}, &qel_time::AddSeconds, 61, {2023, 5, 5, 11, 1, 0}},
        {"3601 minutes", {2023, 5, 5, 10, 0, 0}, &qel_time::AddMinutes, 3601, {2023, 5, 7, 22, 1, 0}},
        {"day across spring change", {2024, 3, 30, 12, 0, 0}, &qel_time::AddDays, 1, {2024, 3, 31, 12, 0, 0}},
        {"day across autumn change", {2024, 10, 26, 2, 30, 0}, &qel_time::AddDays, 1, {2024, 10, 27, 2, 30, 0}},
    };
    for (const bool local : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} local {}", c.name, local));
            QELTIME start{};
            start.Clear(local);
            start.SetDateTime(c.start.year, c.start.month, c.start.day, c.start.hour, c.start.minute, c.start.second,
                              local);
            qel_time t;
            t.SetFrom(start);
            EXPECT_TRUE((t.*c.add)(c.amount));
            EXPECT_EQ(t.Local, local);
            EXPECT_FALSE(t.TimeOnly);
            QELTIME result{};
            result.Set(t);
            // Only the fields are compared. 02:30 on 27 October happens twice in the local run,
            // and either reading passes.
            ExpectFields(result, c.expected);
        }
    }
}

TEST_F(QelTimeArithmetic, TimeOnlyIsNotNormalised) {
    qel_time t(23 * 3600, true, true);
    t.AddHours(2);
    // 25 hours stay 25 hours instead of wrapping to 01:00, which would lose the overflow into the
    // next day.
    EXPECT_EQ(t.Seconds, 90000);
    EXPECT_TRUE(t.TimeOnly);
    qel_time u(3600, true, true);
    u.AddSeconds(125);
    EXPECT_EQ(u.Seconds, 3725);
    u.AddDays(3);
    // Without a date there is no day to move, so the value stays as it was.
    EXPECT_EQ(u.Seconds, 3725);
    qel_time v(23 * 3600, true, true);
    v.AddHours(26);  // two hours, and a day has nothing to move
    EXPECT_EQ(v.Seconds, 25 * 3600);
}

// --- zone and clock --------------------------------------------------------------

using QelTimeZone = ZoneTest;

TEST_F(QelTimeZone, SetTimeZone) {
    // An empty name is refused and the stored zone stays in force.
    EXPECT_FALSE(qel_time::SetTimeZone(""));
    EXPECT_EQ(qel_time::GetTimeZone(), "Europe/Berlin");

    ::setenv("TZ", "UTC", 1);  // the stored text is not applied again
    EXPECT_TRUE(qel_time::SetTimeZone("Europe/Berlin"));
    // The setter compares with its stored text and not with TZ, so it reports success and leaves
    // the changed variable alone.
    EXPECT_STREQ(std::getenv("TZ"), "UTC");

    EXPECT_TRUE(qel_time::SetTimeZone("America/New_York"));
    EXPECT_STREQ(std::getenv("TZ"), "America/New_York");
    QELTIME r{};
    r.Set(static_cast<long>(Timegm(2024, 7, 1, 16, 0, 0)), true);
    // New York is four hours behind UTC in July, so 16:00 shows as 12.
    EXPECT_EQ(r.Hour, 12);
}

namespace {

// The two clocks return different seconds, so a result tells which one was asked. Setting the time
// only stores the record, counts the call and returns the chosen answer.
class FakeClock : public qel_timeMock {
public:
    qel_time GetCurrentTime() override { return qel_time(1000, false); }
    qel_time GetLocalTime() override { return qel_time(2000, true); }
    bool SetSystemTime(QELTIME record) override {
        last = record;
        ++calls;
        return answer;
    }
    QELTIME last{};
    int calls = 0;
    bool answer = false;
};

// Fake date and hwclock programs that record their arguments and TZ.
class FakeClockPrograms : public ZoneTest {
protected:
    void SetUp() override {
        // The zone has to be in place first, since the scripts record the TZ they are given.
        ZoneTest::SetUp();
        Write("date", "0");
        Write("date-fail", "3");
        Write("hwclock", "0");
        Write("hwclock-fail", "5");
        qel_time::SetClockPrograms(dir.File("date"), dir.File("hwclock"));
    }
    // The wait comes first because a script still running writes into the temporary directory,
    // which goes away with the fixture.
    void TearDown() override {
        EXPECT_TRUE(qel_time::WaitForHardwareClock(std::chrono::seconds(20)));
        // Leaves paths that cannot run, so a later call in this process does not reach a real
        // clock program.
        qel_time::SetClockPrograms("/nonexistent/date", "/nonexistent/hwclock");
        ZoneTest::TearDown();
    }

    // Builds a script that writes its arguments to "<path>.args", one to a line, and its TZ to
    // "<path>.tz", then ends with the given code. An argument with a space stays on one line,
    // which shows how the caller split the command. A missing TZ is written as "unset", unlike an
    // empty one. Each run overwrites the files of the last.
    void Write(const std::string& name, const char* exitCode) {
        const std::string path = dir.File(name);
        const std::string script = fmt::format(
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{0}.args'\n"
            "printf '%s' \"${{TZ-unset}}\" > '{0}.tz'\n"
            "exit {1}\n",
            path, exitCode);
        ASSERT_TRUE(Helper::File::write_file(path, script, Helper::File::WriteFileMode::Replace));
        // The script is started by its path and needs the execute bit.
        boost::filesystem::permissions(path, boost::filesystem::owner_all);
    }
    std::string Args(const std::string& name) const { return TestSupport::ReadFile(dir.File(name) + ".args"); }
    std::string Tz(const std::string& name) const { return TestSupport::ReadFile(dir.File(name) + ".tz"); }
    // The arguments file appears before the script has finished, so for the background program
    // this is meaningful only after the wait.
    bool Ran(const std::string& name) const { return boost::filesystem::exists(dir.File(name) + ".args"); }

    static QELTIME Record(bool local) {
        QELTIME r{};
        r.Clear(local);
        // Half an hour before the March change, so the wall clock exists in Berlin as well as in
        // UTC.
        r.SetDateTime(2024, 3, 31, 1, 30, 5, local);
        return r;
    }

    TestSupport::TempDir dir;
};

}  // namespace

TEST_F(FakeClockPrograms, UtcRecord) {
    TestSupport::LogCapture log(QelLogLevel::Info);
    EXPECT_TRUE(qel_time::SetSystemTime(Record(false)));
    EXPECT_EQ(Args("date"), "-u\n-s\n2024-03-31 01:30:05\n");
    EXPECT_EQ(Tz("date"), "Europe/Berlin");
    EXPECT_TRUE(log.Contains(fmt::format("Setting system date by executing following command: [{} -u -s 2024-03-31 01:30:05]",
                                         dir.File("date"))));
    // SetSystemTime returns without waiting for the hardware clock, so its files and log lines are
    // complete only from here on.
    ASSERT_TRUE(qel_time::WaitForHardwareClock(std::chrono::seconds(20)));
    EXPECT_EQ(Args("hwclock"), "--systohc\n--utc\n");
    EXPECT_TRUE(log.Contains(fmt::format(
        "Setting hardware clock (RTC) time to system time by executing following command: [{} --systohc --utc]",
        dir.File("hwclock"))));
    EXPECT_FALSE(log.Contains("Failed"));
}

TEST_F(FakeClockPrograms, LocalRecordWithZoneOnlyInTz) {
    ::setenv("TZ", "UTC", 1);  // the stored zone is applied again
    EXPECT_TRUE(qel_time::SetSystemTime(Record(true)));
    // Without -u the date program reads the text in the zone of its TZ, which is why the stored
    // zone must be back in place before it starts.
    EXPECT_EQ(Args("date"), "-s\n2024-03-31 01:30:05\n");
    EXPECT_EQ(Tz("date"), "Europe/Berlin");
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
}

TEST_F(FakeClockPrograms, ShellMetacharactersInZoneStayOneValue) {
    const std::string marker = dir.File("injected");
    const std::string zone = fmt::format("Europe/Berlin; touch '{0}' $(touch '{0}') `touch '{0}'` | && \"", marker);
    // The setter stores the text as given. Were a shell to interpret any of it on the way, touch
    // would create the marker file.
    ASSERT_TRUE(qel_time::SetTimeZone(zone));
    EXPECT_TRUE(qel_time::SetSystemTime(Record(false)));
    EXPECT_EQ(Args("date"), "-u\n-s\n2024-03-31 01:30:05\n");
    // The script prints TZ without a newline, so the comparison covers the whole text.
    EXPECT_EQ(Tz("date"), zone);
    EXPECT_FALSE(boost::filesystem::exists(marker));
}

TEST_F(FakeClockPrograms, FailuresAreReported) {
    TestSupport::LogCapture log(QelLogLevel::Info);
    qel_time::SetClockPrograms(dir.File("date-fail"), dir.File("hwclock"));
    EXPECT_FALSE(qel_time::SetSystemTime(Record(false)));
    EXPECT_TRUE(Ran("date-fail"));
    EXPECT_TRUE(log.Contains("Failed to set system time. SetDateCall = 3."));
    ASSERT_TRUE(qel_time::WaitForHardwareClock(std::chrono::seconds(20)));
    // The hardware clock is copied from the system time, so it must not be started when setting
    // that time failed.
    EXPECT_FALSE(Ran("hwclock"));

    // A program that cannot be started counts as a failure, like one that returns a non-zero code.
    qel_time::SetClockPrograms(dir.File("missing"), dir.File("hwclock"));
    EXPECT_FALSE(qel_time::SetSystemTime(Record(false)));

    // A failing hardware-clock copy only logs.
    qel_time::SetClockPrograms(dir.File("date"), dir.File("hwclock-fail"));
    EXPECT_TRUE(qel_time::SetSystemTime(Record(false)));
    ASSERT_TRUE(qel_time::WaitForHardwareClock(std::chrono::seconds(20)));
    // The 5 is the script's exit code, which is known only after the wait.
    EXPECT_TRUE(log.Contains("Failed to set hwclock. Result = 5."));
}

TEST_F(FakeClockPrograms, InvalidTimeIsRefusedBeforeRunning) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QELTIME bad = Record(false);
    // The fields are written directly, because the validating setters would refuse 30 February and
    // leave the good date in place.
    bad.Day = 30;
    bad.Month = 2;
    EXPECT_FALSE(qel_time::SetSystemTime(bad));
    QELTIME noDate{};
    noDate.Clear(false);
    EXPECT_FALSE(qel_time::SetSystemTime(noDate));
    EXPECT_FALSE(Ran("date"));
    EXPECT_TRUE(log.Contains("Failed to set system time."));
}

TEST_F(FakeClockPrograms, IgnoredSigchldKeepsTheStatus) {
    struct sigaction ignore {}, previous{};
    // While SIGCHLD is ignored the kernel discards the status of finished children and waitpid
    // fails. Codes 0 and 3 must still be told apart.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    // These checks do not abort the test, so the line that restores the signal action is reached
    // even when one fails.
    EXPECT_TRUE(qel_time::SetSystemTime(Record(false)));
    EXPECT_TRUE(qel_time::WaitForHardwareClock(std::chrono::seconds(20)));
    qel_time::SetClockPrograms(dir.File("date-fail"), dir.File("hwclock"));
    EXPECT_FALSE(qel_time::SetSystemTime(Record(false)));
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(Ran("hwclock"));
}

TEST_F(FakeClockPrograms, TimeSourceReplacesClock) {
    FakeClock fake;
    ASSERT_TRUE(qel_time::SetTimeMocking(&fake));
    EXPECT_EQ(qel_time::GetCurrentTime().Seconds, 1000);
    EXPECT_EQ(qel_time::GetLocalTime().Seconds, 2000);
    fake.answer = true;
    EXPECT_TRUE(qel_time::SetSystemTime(Record(true)));
    fake.answer = false;
    EXPECT_FALSE(qel_time::SetSystemTime(Record(true)));
    // Both calls reach the fake, the refused one too, and the real path with its programs is left
    // out.
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(fake.last.Minute, 30);
    EXPECT_FALSE(Ran("date"));
    // The time source is held by pointer, so it must be taken out before the local fake goes out
    // of scope.
    ASSERT_TRUE(qel_time::SetTimeMocking(nullptr));

    const long long now = std::time(nullptr);
    const qel_time utc = qel_time::GetCurrentTime();
    const qel_time local = qel_time::GetLocalTime();
    // Both clocks return the same instant in seconds since 1970; the local one differs only in its
    // flag, not by the zone offset.
    EXPECT_NEAR(utc.Seconds, now, 2);
    EXPECT_NEAR(local.Seconds, now, 2);
    EXPECT_FALSE(utc.Local);
    EXPECT_TRUE(local.Local);
    EXPECT_FALSE(local.TimeOnly);
}

// --- QEL::Time --------------------------------------------------------------------

using ZonedConversions = ZoneTest;

TEST_F(ZonedConversions, QeltimeToAndFromTime) {
    const long long t = Timegm(2024, 7, 1, 10, 0, 0);
    QELTIME utc{};
    utc.Set(static_cast<long>(t), false);
    // The record's frame decides what the time value holds: a UTC time here, a zoned time for the
    // local record below.
    const QEL::Time asUtc = utc;
    ASSERT_TRUE(asUtc.GetUtcTime());
    EXPECT_EQ(asUtc.GetUtcTime()->time_since_epoch().count(), t);

    QELTIME local{};
    local.Set(static_cast<long>(t), true);
    const QEL::Time zoned = local;
    ASSERT_TRUE(zoned.GetZonedTime());
    EXPECT_EQ(zoned.GetZonedTime()->get_sys_time().time_since_epoch().count(), t);
    EXPECT_EQ(zoned.GetTimeZoneName(), "Europe/Berlin");

    const QELTIME fromUtc(asUtc);
    ExpectFields(fromUtc, {2024, 7, 1, 10, 0, 0});
    EXPECT_FALSE(fromUtc.Local);
    // A zoned value is broken down in the process's zone.
    const QELTIME fromZoned(QEL::Time(date::sys_seconds{std::chrono::seconds{t}}).ToZoneTime("Asia/Tokyo"));
    // The Tokyo clock shows 19:00 at this instant; the zone of the value itself is not kept.
    ExpectFields(fromZoned, {2024, 7, 1, 12, 0, 0});
    EXPECT_TRUE(fromZoned.Local);
    // A local date-time keeps its wall clock.
    const QELTIME fromWall(QEL::Time::Create(2024, 7, 1, 12, 0, 0));
    ExpectFields(fromWall, {2024, 7, 1, 12, 0, 0});
    EXPECT_TRUE(fromWall.Local);
    EXPECT_TRUE(fromWall.DST);
    EXPECT_EQ(static_cast<long>(fromWall), t);

    const QELTIME fromDate(QEL::Time(date::year{2024} / 7 / 1));
    // A date without a time is not taken over; the record comes out empty and local.
    ExpectFields(fromDate, {0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(fromDate.Local);
    const QELTIME fromNothing{QEL::Time()};
    EXPECT_EQ(fromNothing.Year, 0);
}

TEST_F(ZonedConversions, QelTimeToAndFromTime) {
    const long long t = Timegm(2024, 1, 15, 11, 0, 0);
    const QEL::Time utc = qel_time(static_cast<LONG>(t), false);
    ASSERT_TRUE(utc.GetUtcTime());
    EXPECT_EQ(utc.GetUtcTime()->time_since_epoch().count(), t);
    const QEL::Time zoned = qel_time(static_cast<LONG>(t), true);
    ASSERT_TRUE(zoned.GetZonedTime());
    EXPECT_EQ(zoned.GetZonedTime()->get_sys_time().time_since_epoch().count(), t);

    const qel_time fromUtc(utc);
    EXPECT_EQ(fromUtc.Seconds, t);
    EXPECT_FALSE(fromUtc.Local);
    const qel_time fromZoned(zoned);
    EXPECT_EQ(fromZoned.Seconds, t);
    EXPECT_TRUE(fromZoned.Local);
    const qel_time fromWall(QEL::Time::Create(2024, 1, 15, 12, 0, 0));
    // 12:00 in Berlin in January is 11:00 UTC, the instant above.
    EXPECT_EQ(fromWall.Seconds, t);
    EXPECT_TRUE(fromWall.Local);
    const qel_time fromDate(QEL::Time(date::year{2024} / 1 / 15));
    // As with the record, a bare date is not converted, but the result is not marked as a time of
    // day either.
    EXPECT_EQ(fromDate.Seconds, 0);
    EXPECT_TRUE(fromDate.Local);
    EXPECT_FALSE(fromDate.TimeOnly);
}

// Instants the 32-bit seconds cannot hold give -1 (qel_time) and the record of
// a failed conversion (QELTIME) instead of wrapping; the ends themselves convert.
TEST_F(ZonedConversions, InstantsBeyondThirtyTwoBitsSaturate) {
    using std::chrono::seconds;
    const auto utc = [](long long s) { return QEL::Time(date::sys_seconds{seconds{s}}); };
    // The 1901 row needs the zone: 20:45:51 in Berlin is 19:45:51 UTC, an hour and a second before
    // the first 32-bit second.
    struct Case {
        const char* name;
        QEL::Time time;
        // -1 is also an ordinary second, the last of 1969, so no row uses it as a convertible
        // instant.
        long long seconds;  // -1: beyond
        bool local;
    };
    const Case cases[] = {
        {"last second", utc(2147483647), 2147483647, false},
        {"first second", utc(-2147483648LL), -2147483648LL, false},
        {"one past the end", utc(2147483648LL), -1, false},
        {"one before the start", utc(-2147483649LL), -1, false},
        {"2106", QEL::Time(4294967295u), -1, false},
        {"zoned past the end", utc(2147483648LL).ToZoneTime("Europe/Berlin"), -1, true},
        {"wall clock of 2040", QEL::Time::Create(2040, 6, 1, 12, 0, 0), -1, true},
        {"wall clock of 1901", QEL::Time::Create(1901, 12, 13, 20, 45, 51), -1, true},
    };
    for (const Case& c : cases) {
        const qel_time q(c.time);
        EXPECT_EQ(q.Seconds, c.seconds) << c.name;
        EXPECT_EQ(q.Local, c.local) << c.name;
        EXPECT_FALSE(q.TimeOnly) << c.name;

        const QELTIME r(c.time);
        if (c.seconds != -1) {
            std::tm b{};
            const auto t = static_cast<std::time_t>(c.seconds);
            ASSERT_NE(::gmtime_r(&t, &b), nullptr);
            // The convertible rows are UTC, so gmtime_r gives the reference. Their dates in 1901
            // and 2038 lie outside what IsValidDate accepts, yet they must break down correctly.
            ExpectMatchesTm(r, b);
            continue;
        }
        ExpectFields(r, {1970, 1, 1, 0, 0, 0});
        EXPECT_EQ(r.WeekdayMask, 8) << c.name;
        EXPECT_EQ(r.YearDay, 1) << c.name;
        // The seconds value keeps the frame of its source, while the record of a failed conversion
        // is UTC even for the zoned rows.
        EXPECT_FALSE(r.Local) << c.name;
    }
}

// The zone setter and the zone lookup of the time value serialise on the one
// lock of TZ: while it is held, neither gets through.
TEST_F(ZonedConversions, ZoneSetterAndZoneLookupShareTheLockOfTz) {
    std::unique_lock held(QelTimeDetail::TimeZoneMutex());
    std::atomic<bool> looked{false}, set{false};
    std::thread lookup([&] {
        (void)QEL::Time::CurrentZone();
        looked = true;
    });
    std::thread setter([&] {
        qel_time::SetTimeZone("Asia/Tokyo");
        set = true;
    });
    // Gives both threads time to reach the lock. One that starts late leaves its flag false as
    // well, so a busy machine cannot fail the next two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Not a fatal check: leaving the test with unjoined threads would end the process.
    EXPECT_FALSE(looked);
    EXPECT_FALSE(set);
    // Must come before the joins, because both threads wait for this lock.
    held.unlock();
    lookup.join();
    setter.join();
    EXPECT_TRUE(looked);
    EXPECT_TRUE(set);
    // Holds whichever thread got the lock first, since the setter has finished by now.
    EXPECT_EQ(QEL::Time::CurrentZone()->name(), "Asia/Tokyo");
}
