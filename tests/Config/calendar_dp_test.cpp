/*
 * Checks how calendar datapoints get their timer settings and what they then do with them. The
 * legacy text tests feed short strings to InitFromString and compare the stored record with one
 * built from Start(), while the time part tests pass separate texts to the static
 * ConfigureTimePart and also compare its log lines. Two run tests carry such settings on to
 * RunTimerDP, so that the parsed values are seen as switching times under the fixture's clock. The
 * last test works on a HubTest::Hub instead of the fixture and follows a datapoint out of the
 * collections that hold it.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/TimerDPTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageDP.h"

using namespace TimerDPTest;
using QEL::Time;
using QEL::Timer::Settings;
using std::chrono::seconds;

namespace {

using CalendarDP = Fixture;

// The record a legacy text starts from: the default one with a sun offset
// and a flagged weekday word that the forms keep or replace.
Settings Start() {
    Settings s = Settings::Default();
    s.sunOffsetType = SunOffsetType::Sunset;
    // 31 | 128 gives 159. The low seven bits stand for the days, so 128 lies outside them and no
    // row's text produces it. A row that leaves the weekdays alone must therefore still show 159,
    // while a row that writes them shows a different number.
    s.weekdays = QEL::Weekdays(31u | 128u);
    return s;
}

}  // namespace

TEST_F(CalendarDP, TypeAndValue) {
    auto dp = Make<QelCalendarDP>();
    EXPECT_EQ(dp->GetType(), 0x40141u);
    EXPECT_EQ(DOM::NameOfType(dp->GetType()), "CALENDARDP");
    // The codes form a chain in which each one drops the highest bit of the one before: 0x40141,
    // 0x141, 0x41, 0x1. IsTypeOf must accept the datapoint's own code and these shorter ones.
    for (DWORD code : {0x40141u, 0x141u, 0x41u, 0x1u}) EXPECT_TRUE(dp->IsTypeOf(code)) << code;
    EXPECT_EQ(dp->GetValueType(), QelValueType::Binary);
    EXPECT_EQ(dp->GetTimerSettingsCount(), 0u);
}

TEST_F(CalendarDP, InitFromString) {
    struct Case {
        const char* text;
        bool result;
        // A row lists just the fields its text changes. Whatever it does not assign has to keep
        // the value from Start(), so an unwanted side effect of the parser shows up as a
        // difference.
        std::function<void(Settings&)> expected;  // applied to Start(); nothing when false
    };
    const auto timeOfDay = [](int h, int m, int s) { return Time(Tod(h, m, s)); };
    const Case cases[] = {
        {"24.12.2025 18:30:00", true,
         [&](Settings& s) {
             s.timerType = TimerType::CalYearly;
             s.time = timeOfDay(18, 30, 0);
             // For a date the day goes into period and the month into repetitionValue, so 24.12.
             // becomes 24 and 12. The year 2025 appears in no field, and the weekdays and sun
             // offset of Start() stay.
             s.period = 24;
             s.repetitionValue = 12;
         }},
        {"07:15:00", true,
         [&](Settings& s) {
             s.timerType = TimerType::CalDaily;
             s.time = timeOfDay(7, 15, 0);
             // A time without a day part means every day, which is stored as weekday word 0 and
             // not as seven set bits. The sun offset type is left at Sunset.
             s.weekdays = QEL::Weekdays(0u);
         }},
        {"07:00:00 MTWTF--", true,
         [&](Settings& s) {
             s.timerType = TimerType::CalWeekly;
             s.time = timeOfDay(7, 0, 0);
             // The position of a character decides its bit, starting with 1 for Monday: 1 + 2 + 4
             // + 8 + 16 = 31. The flag 128 from Start() is replaced, not merged.
             s.weekdays = QEL::Weekdays(31u);
         }},
        {"06:45:00-M-----S", true,
         [&](Settings& s) {
             s.timerType = TimerType::CalWeekly;
             s.time = timeOfDay(6, 45, 0);
             // The first dash is the separator and the seven characters after it are the days, so
             // "M-----S" gives 1 for the first place and 64 for the seventh, together 65.
             s.weekdays = QEL::Weekdays(65u);
         }},
        {" 7:5:9 -------", true,
         [&](Settings& s) {
             s.timerType = TimerType::CalWeekly;
             s.time = timeOfDay(7, 5, 9);
             // Seven dashes name no day, yet the result stays weekly and gets 1024 instead of 0,
             // because 0 is what the daily forms store. The row also shows that a leading blank
             // and one-digit parts are accepted: 7:5:9 is 07:05:09.
             s.weekdays = QEL::Weekdays(1024u);
         }},
        {"sunset", true,
         [](Settings& s) {
             s.time = Time();
             // The sun words clear the time of day and replace the Sunset of Start() with
             // AfterSunset. Without a day part the timer is daily, and with one, as in the next
             // row, it is weekly.
             s.sunOffsetType = SunOffsetType::AfterSunset;
             s.timerType = TimerType::CalDaily;
             s.weekdays = QEL::Weekdays(0u);
         }},
        {"sunrise M-----S", true,
         [](Settings& s) {
             s.time = Time();
             s.sunOffsetType = SunOffsetType::AfterSunrise;
             s.timerType = TimerType::CalWeekly;
             s.weekdays = QEL::Weekdays(65u);
         }},
        {"3600", true,
         [](Settings& s) {
             s.time = Time();
             s.sunOffsetType = SunOffsetType::None;
             s.timerType = TimerType::Periodic;
             // A bare number is taken as the period of a periodic timer. It also clears the time
             // and the sun offset, but the weekday word keeps its 159.
             s.period = 3600;
         }},
        {"letters only", false, {}},
        {"", false, {}},
        {"24.12.2025 18:30", false, {}},  // seconds missing
        {"18:30", false, {}},
        {"07:00:00 MTWT-", false, {}},  // fewer than seven day characters
        {"sunrise-MT-", false, {}},
        {"07:00:00+MTWTF--", false, {}},  // no separator before the days
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto dp = Make<QelCalendarDP>();
        // InitFromString changes an existing record and does not create one, so the settings must
        // be stored under the same number first.
        ASSERT_TRUE(dp->SetTimerSettings(1, Start()));
        EXPECT_EQ(dp->InitFromString(c.text, 1), c.result);
        Settings expected = Start();
        // Rejected texts carry an empty std::function, which would throw if called. Their expected
        // record stays Start(), which proves that a failed parse leaves nothing half written.
        if (c.expected) c.expected(expected);
        EXPECT_EQ(Describe(*dp->GetTimerSettings(1)), Describe(expected));
    }
}

TEST_F(CalendarDP, InitFromStringWithoutSettings) {
    auto dp = Make<QelCalendarDP>();
    // The result tells whether the text could be read, not whether anything was stored: with no
    // settings under 3 a good text still returns true, and no record appears. An unreadable text
    // returns false here as well.
    EXPECT_TRUE(dp->InitFromString("07:15:00", 3));
    EXPECT_FALSE(dp->HasTimerSettings(3));
    EXPECT_FALSE(dp->InitFromString("nothing", 3));
}

TEST_F(CalendarDP, LegacyTextRunsOnItsDays) {
    SetClock(clock, At(2024, 3, 5));  // a Tuesday
    auto dp = Make<QelCalendarDP>();
    // A record has to exist before the legacy text is applied, since InitFromString would
    // otherwise return true without storing anything.
    ASSERT_TRUE(dp->SetDefaultTimerSettings(1));
    ASSERT_TRUE(dp->InitFromString("07:00:00 M-----S", 1));
    ASSERT_TRUE(dp->InitializeState(Time::Now(Berlin()), std::nullopt));
    // The days 1 and 64 of the text are Monday and Sunday. From Tuesday 5 March the first hits are
    // Sunday the 10th and Monday the 11th, then Sunday the 17th. Monday the 18th is missing
    // because the run ends before 07:00 on that day.
    EXPECT_EQ(RunTimerDP(*dp, clock, At(2024, 3, 18)),
              (std::vector<std::string>{"1 on 2024-03-10 07:00:00 +0100", "1 on 2024-03-11 07:00:00 +0100",
                                        "1 on 2024-03-17 07:00:00 +0100"}))
        << "Sunday and Monday";
}

TEST_F(CalendarDP, ConfigureTimePart) {
    struct Case {
        const char* name;
        ConfigurationType type;
        // Rows may give fewer than six texts. The loop pads the list, so a missing entry and an
        // empty one both have to count as not given.
        std::vector<std::string_view> texts;  // time, stop, offset begin, offset end, earliest, latest
        // Gives the sign of the begin offset. The loop passes a fixed false for the end offset, so
        // negative end offsets are not covered by this table.
        bool beginNegative;
        bool result;
        std::function<void(Settings&)> expected;  // applied to the default record; none: the caller's record stays
        std::vector<std::string> lines;
    };
    const std::string cal = " (qelDOMdpCal.cpp)";
    // The lines of a row are its complete log in order. "range of bad texts" reports the start and
    // the stop, so reading goes on after the first bad text, and a failing row ends with the
    // summary error of ConfigureTimePart itself.
    const Case cases[] = {
        {"range",
         ConfigurationType::TimeRange,
         {"08:00:00", "10:30:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::TimeRange;
             s.time = Time(Tod(8));
             // The stop time is not stored as such but turned into a length: 10:30 minus 08:00 is
             // 2.5 hours, or 9000 seconds.
             s.duration = seconds{9000};
         },
         {}},
        {"overnight range",
         ConfigurationType::TimeRange,
         {"22:00:00", "06:00:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::TimeRange;
             s.time = Time(Tod(22));
             // A stop before the start belongs to the next day: from 22:00 to 06:00 are 8 hours,
             // or 28800 seconds, and not minus 16 hours.
             s.duration = seconds{28800};
         },
         {}},
        {"empty range",
         ConfigurationType::TimeRange,
         {"08:00:00", "08:00:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::TimeRange;
             s.time = Time(Tod(8));
             // Equal start and stop give a length of zero. The wrap over midnight applies to an
             // earlier stop, so this is not a range of 24 hours.
             s.duration = seconds{0};
         },
         {}},
        {"range without start",
         ConfigurationType::TimeRange,
         {"", "10:00:00"},
         false,
         false,
         {},
         {"Error | Start time empty. [ConfigureTimePartRange]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"range without stop",
         ConfigurationType::TimeRange,
         {"08:00:00", ""},
         false,
         false,
         {},
         {"Error | Stop time empty. [ConfigureTimePartRange]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"range of bad texts",
         ConfigurationType::TimeRange,
         {"8 h", "25:00:00"},
         false,
         false,
         {},
         {"Error | Invalid start time format: 8 h [ConfigureTimePartRange]" + cal,
          "Error | Invalid stop time format: 25:00:00 [ConfigureTimePartRange]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"point in time",
         ConfigurationType::PointInTime,
         {"07:15:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::PointInTime;
             s.time = Time(Tod(7, 15));
         },
         {}},
        {"point in time without time",
         ConfigurationType::PointInTime,
         {""},
         false,
         false,
         {},
         {"Error | Time empty. [ConfigureTimePartPointInTime]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"point in time unreadable",
         ConfigurationType::PointInTime,
         {"seven"},
         false,
         false,
         {},
         {"Error | Invalid time format: seven [ConfigureTimePartPointInTime]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"all day",
         ConfigurationType::AllDay,
         {""},
         false,
         true,
         [](Settings& s) { s.configurationType = ConfigurationType::AllDay; },
         {"Verbose | No time exists, so use default. [ConfigureTimePartAllDay]" + cal}},
        {"all day from 20:00",
         ConfigurationType::AllDay,
         {"20:00:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::AllDay;
             // The first text is optional for this type. When it is empty, as in the row above,
             // the default time stays and a verbose line says so, whereas a point in time treats
             // the same input as an error.
             s.time = Time(Tod(20));
         },
         {}},
        {"dawn point half an hour early",
         ConfigurationType::PointInTimeDawn,
         {"", "", "00:30:00", "", "", ""},
         true,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::PointInTimeDawn;
             s.sunOffsetType = SunOffsetType::Sunrise;
             // The text has no sign of its own. 00:30:00 is read as 1800 seconds and beginNegative
             // turns it into -1800. Points use Sunrise or Sunset here, while the two spans further
             // down use AfterSunrise and AfterSunset.
             s.offsetBegin = seconds{-1800};
         },
         {"Verbose | No earliest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal,
          "Verbose | No latest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal}},
        {"dusk point with bounds",
         ConfigurationType::PointInTimeDusk,
         {"", "", "01:00:00", "", "17:00:00", "21:00:00"},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::PointInTimeDusk;
             s.sunOffsetType = SunOffsetType::Sunset;
             s.offsetBegin = seconds{3600};
             // With both bounds given there is no verbose line. Each missing bound logs its own
             // and is not an error.
             s.earliestTimePoint = Tod(17);
             s.latestTimePoint = Tod(21);
         },
         {}},
        {"dawn till dusk with zero offsets",
         ConfigurationType::DawnTillDusk,
         {"", "", "00:00:00", "00:00:00", "", ""},
         false,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::DawnTillDusk;
             // Offsets of 00:00:00 are valid and leave the record as it is without any offset, so
             // no offset field is listed here.
             s.sunOffsetType = SunOffsetType::AfterSunrise;
         },
         {"Verbose | No earliest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal,
          "Verbose | No latest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal}},
        {"dusk till dawn with offsets",
         ConfigurationType::DuskTillDawn,
         {"", "", "00:15:00", "00:45:00", "", "06:00:00"},
         true,
         true,
         [](Settings& s) {
             s.configurationType = ConfigurationType::DuskTillDawn;
             s.sunOffsetType = SunOffsetType::AfterSunset;
             s.offsetBegin = seconds{-900};
             // The negative sign applies to the begin alone: 15 minutes become -900 seconds, while
             // 45 minutes at the end stay +2700.
             s.offsetEnd = seconds{2700};
             s.latestTimePoint = Tod(6);
         },
         {"Verbose | No earliest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal}},
        {"bad offsets",
         ConfigurationType::DuskTillDawn,
         {"", "", "soon", "later", "06:00:00", "07:00:00"},
         false,
         false,
         {},
         {"Error | Invalid offset begin time: soon [ConfigureTimePartDuskTillDawn]" + cal,
          "Error | Invalid offset end time: later [ConfigureTimePartDuskTillDawn]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"bad offset of a point",
         ConfigurationType::PointInTimeDusk,
         {"", "", "soon", "", "06:00:00", ""},
         false,
         false,
         {},
         {"Error | Invalid offset time: soon [ConfigureTimePartPointInTimeDusk]" + cal,
          "Verbose | No latest time point exists, so use default. [ConfigureTimePartEarlistLatestTimePoint]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"bad earliest",
         ConfigurationType::DawnTillDusk,
         {"", "", "", "", "early", "23:00:00"},
         false,
         false,
         {},
         {"Error | Invalid earliest time point format: early [ConfigureTimePartEarlistLatestTimePoint]" + cal,
          "Error | Set earliest or latest time failed. [ConfigureTimePartDawnTillDusk]" + cal,
          "Error | Settings are not configured. [ConfigureTimePart]" + cal}},
        {"type 0",
         ConfigurationType::None,
         {"08:00:00"},
         false,
         true,
         [](Settings&) {},
         {"Verbose | Time part Settings are only set to default. [ConfigureTimePart]" + cal}},
        {"type 8",
         ConfigurationType{8},
         {"08:00:00"},
         false,
         true,
         [](Settings&) {},
         {"Verbose | Time part Settings are only set to default. [ConfigureTimePart]" + cal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> t = c.texts;
        // The added entries are default string views whose data pointer is null, unlike the ""
        // literals in the rows. The code under test has to go by the length.
        t.resize(6);
        Settings settings = Start();
        // The name and the random offset mark the record as the caller's. A success is expected to
        // start again from Settings::Default() and lose them, and a failure must keep them.
        settings.name = "Caller's";
        settings.randomOffset = QEL::Timer::Minutes{5};
        const Settings before = settings;
        TestSupport::LogCapture capture;
        EXPECT_EQ(QelCalendarDP::ConfigureTimePart(settings, c.type, t[0], t[1], t[2], c.beginNegative, t[3], false,
                                                   t[4], t[5]),
                  c.result);
        Settings expected = before;
        // The two rows with an unhandled type carry a lambda that does nothing. It is still a set
        // function, so they expect a plain default record, whereas {} expects the caller's record.
        if (c.expected) {
            expected = Settings::Default();
            c.expected(expected);
        }
        EXPECT_EQ(Describe(settings), Describe(expected));
        EXPECT_EQ(ModelTest::Records(capture), c.lines);
    }
}

TEST_F(CalendarDP, EarliestAndLatest) {
    Settings s = Settings::Default();
    s.earliestTimePoint = Tod(5);
    EXPECT_TRUE(QelCalendarDP::ConfigureTimePartEarlistLatestTimePoint(s, "00:00:00", "23:00:00"));
    // Midnight works as "no bound" here, so a bound of exactly 00:00:00 cannot be expressed. The
    // 05:00 set above is removed, not kept.
    EXPECT_FALSE(s.earliestTimePoint) << "00:00:00 makes the bound absent";
    ASSERT_TRUE(s.latestTimePoint);
    EXPECT_EQ(s.latestTimePoint->to_duration(), seconds{23 * 3600});

    TestSupport::LogCapture capture;
    EXPECT_FALSE(QelCalendarDP::ConfigureTimePartEarlistLatestTimePoint(s, "dawn", "22:00:00"));
    EXPECT_EQ(s.latestTimePoint->to_duration(), seconds{22 * 3600}) << "the latest is still read";
    EXPECT_TRUE(capture.Contains("Invalid earliest time point format: dawn"));
    EXPECT_FALSE(QelCalendarDP::ConfigureTimePartEarlistLatestTimePoint(s, "", "late"));
    // An unreadable latest text leaves the earlier 22:00 in place. This function may thus change
    // one bound and still return false, while ConfigureTimePart hands back an unchanged record on
    // failure.
    EXPECT_EQ(s.latestTimePoint->to_duration(), seconds{22 * 3600});
}

TEST_F(CalendarDP, ConfiguredOvernightRangeRunsOverMidnight) {
    auto dp = Make<QelCalendarDP>();
    Settings s;
    ASSERT_TRUE(QelCalendarDP::ConfigureTimePart(s, ConfigurationType::TimeRange, "22:00:00", "06:00:00", "", false,
                                                 "", false, "", ""));
    // The timer type must be set after ConfigureTimePart, because a successful call rebuilds the
    // record from the defaults and would drop a type set earlier.
    s.timerType = TimerType::CalDaily;
    ASSERT_TRUE(dp->SetTimerSettings(1, s));
    // The range is switched on at 22:00 on the 4th, and 28800 seconds later, at 06:00 on the 5th,
    // it is switched off. The end of the run at noon comes before the next start.
    EXPECT_EQ(RunTimerDP(*dp, clock, At(2024, 3, 5, 12)),
              (std::vector<std::string>{"1 on 2024-03-04 22:00:00 +0100", "1 off 2024-03-05 06:00:00 +0100"}));
}

namespace {

// Deleting a calendar datapoint takes it out of every member collection of
// "Root Calendars", out of that collection and out of the registry.
TEST(CalendarDPDeletion, GoesFromEveryCalendarCollection) {
    HubTest::Hub h;
    QelEnum& calendars = h.dom->m_Root.m_Calendars;
    const auto holidays = calendars.AddEnum_ptr(0xFFFFFFFF);
    const auto vacations = calendars.AddEnum_ptr(0xFFFFFFFF);
    std::shared_ptr<QelCalendarDP> dp = DOM::AddCalendarDP(*h.dom, 0xFFFFFFFF, true);
    ASSERT_TRUE(dp && holidays && vacations);
    // The id is copied now because the later checks look the datapoint up by number, after it has
    // left the collections.
    const DWORD id = dp->GetID();
    holidays->Add(dp, dp->GetType());
    vacations->Add(dp, dp->GetType());
    ASSERT_TRUE(holidays->ExistsObject(id) && vacations->ExistsObject(id) && calendars.ExistsObject(id));

    // The removal messages counted below must be captured, so the capture is opened with the Info
    // level before the deletion starts.
    TestSupport::LogCapture capture(QelLogLevel::Info);
    QelManageDP::Remove context(*h.dom, h.container);
    // The local dp still shares ownership, so the object stays alive during the call and after it.
    // The checks below are about membership, not about the object being destroyed.
    EXPECT_TRUE(context.DeleteDP(*dp));
    const std::vector<std::string> lines = capture.Messages();
    const std::string removed = "QelManageDP::RemoveDPFromCollection: removed dp id= " + std::to_string(id);
    // One message is expected for holidays and one for vacations. Leaving "Root Calendars" itself
    // adds no third message of this form, which is why that collection is checked by look-up.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), removed), 2) << ::testing::PrintToString(lines);
    EXPECT_FALSE(holidays->ExistsObject(id));
    EXPECT_FALSE(vacations->ExistsObject(id));
    EXPECT_FALSE(calendars.ExistsObject(id));
    EXPECT_FALSE(h.container.GetObject_ptr(id));
}

}  // namespace
