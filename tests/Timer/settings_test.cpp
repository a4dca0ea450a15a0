/*
 * Pins down how a Settings record is checked, how it prints, and how its enum values turn into
 * text and back. The enum tables send each name through its parser and each value through
 * to_string, so a spelling changed on one side alone fails here. Text that matches no name is
 * expected to parse to None, and a number without a name to print as "<unknown>". The stream tests
 * go through Lines, which splits the printed record into one string per field, so the order of the
 * fields is compared along with their values.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerSettings.h"

using namespace QEL::Timer;
using namespace TimerTest;

namespace {

TEST(TimerSettingsText, TimerTypeTable) {
    const struct {
        const char* text;
        TimerType value;
    } rows[] = {{"None", TimerType::None},         {"Periodic", TimerType::Periodic},
                {"CalWeekly", TimerType::CalWeekly}, {"CalMonthly", TimerType::CalMonthly},
                {"CalYearly", TimerType::CalYearly}, {"CalOnce", TimerType::CalOnce},
                {"CalDaily", TimerType::CalDaily}};
    // Each row is tested in both directions, which also keeps two names from sharing one value:
    // to_string could return only one of them.
    for (const auto& row : rows) {
        EXPECT_EQ(GetTimerType(row.text), row.value) << row.text;
        EXPECT_EQ(to_string(row.value), row.text);
    }
    // Matching is exact: case, surrounding blanks, a shortened name and an extra letter all count.
    // A caller cannot tell such a miss from a real "None", since both give the same value.
    for (const char* text : {"periodic", "PERIODIC", "Periodic ", " Periodic", "", "Cal", "CalOnceX"})
        EXPECT_EQ(GetTimerType(text), TimerType::None) << '"' << text << '"';
    for (unsigned value : {1u, 2u, 3u, 10u, 255u})
        EXPECT_EQ(to_string(static_cast<TimerType>(value)), "<unknown>") << value;
}

// These names start with a lower-case letter, unlike the timer types. "None" with a capital is
// therefore a miss here and gives ConfigurationType::None only through the fallback.
TEST(TimerSettingsText, ConfigurationTypeTable) {
    const struct {
        const char* text;
        ConfigurationType value;
    } rows[] = {{"none", ConfigurationType::None},
                {"pointInTime", ConfigurationType::PointInTime},
                {"timeRange", ConfigurationType::TimeRange},
                {"allDay", ConfigurationType::AllDay},
                {"dawnTillDusk", ConfigurationType::DawnTillDusk},
                {"duskTillDawn", ConfigurationType::DuskTillDawn},
                {"pointInTimeDawn", ConfigurationType::PointInTimeDawn},
                {"pointInTimeDusk", ConfigurationType::PointInTimeDusk}};
    for (const auto& row : rows) {
        EXPECT_EQ(GetConfigurationType(row.text), row.value) << row.text;
        EXPECT_EQ(to_string(row.value), row.text);
    }
    for (const char* text : {"pointInTime ", "PointInTime", "None", "", "pointInTimeDus"})
        EXPECT_EQ(GetConfigurationType(text), ConfigurationType::None) << '"' << text << '"';
    EXPECT_EQ(to_string(static_cast<ConfigurationType>(8)), "<unknown>");
}

TEST(TimerSettingsText, SunOffsetTypeTableAndConfigurationItSelects) {
    // The third column is the configuration that an offset type stands for. BeforeSunrise and
    // BeforeSunset both select AllDay, so the offset type cannot be recovered from the
    // configuration.
    const struct {
        const char* text;
        SunOffsetType value;
        ConfigurationType selects;
    } rows[] = {{"none", SunOffsetType::None, ConfigurationType::None},
                {"Sunrise", SunOffsetType::Sunrise, ConfigurationType::PointInTimeDawn},
                {"BeforeSunrise", SunOffsetType::BeforeSunrise, ConfigurationType::AllDay},
                {"AfterSunrise", SunOffsetType::AfterSunrise, ConfigurationType::DawnTillDusk},
                {"Sunset", SunOffsetType::Sunset, ConfigurationType::PointInTimeDusk},
                {"BeforeSunset", SunOffsetType::BeforeSunset, ConfigurationType::AllDay},
                {"AfterSunset", SunOffsetType::AfterSunset, ConfigurationType::DuskTillDawn}};
    for (const auto& row : rows) {
        EXPECT_EQ(GetSunOffsetType(row.text), row.value) << row.text;
        EXPECT_EQ(to_string(row.value), row.text);
        EXPECT_EQ(ToConfigurationType(row.value), row.selects) << row.text;
    }
    EXPECT_EQ(GetSunOffsetType("sunrise"), SunOffsetType::None);
    EXPECT_EQ(to_string(static_cast<SunOffsetType>(7)), "<unknown>");
    // A value outside the table falls back to None here too, instead of selecting some sun
    // configuration.
    EXPECT_EQ(ToConfigurationType(static_cast<SunOffsetType>(7)), ConfigurationType::None);
}

TEST(TimerSettingsValidate, Table) {
    const auto tod = [](int h) { return std::optional<Time::TimeOfDay>(Tod(h)); };
    const std::optional<Time::TimeOfDay> none;
    // Only a reversed pair is refused; equal values or a single bound pass, and DuskTillDawn may
    // run from 8 to 7 because it crosses midnight. The mixed row compares moments and not digits:
    // 12:00 in Berlin on 1 May is 10:00:00 UTC, so an end at 09:59:59 UTC lies one second before
    // the begin.
    const struct {
        const char* what;
        ConfigurationType type;
        std::optional<Time::TimeOfDay> earliest, latest;
        Time from, to;
        bool valid;
    } rows[] = {
        {"latest before earliest", ConfigurationType::TimeRange, tod(8), tod(7), {}, {}, false},
        {"over midnight", ConfigurationType::DuskTillDawn, tod(8), tod(7), {}, {}, true},
        {"equal times of day", ConfigurationType::TimeRange, tod(8), tod(8), {}, {}, true},
        {"only earliest", ConfigurationType::TimeRange, tod(8), none, {}, {}, true},
        {"only latest", ConfigurationType::TimeRange, none, tod(7), {}, {}, true},
        {"negative earliest", ConfigurationType::TimeRange, Time::TimeOfDay{-3600s}, tod(0), {}, {}, true},
        {"validity end before begin", ConfigurationType::None, none, none, Time(Ymd(2025, 5, 2)),
         Time(Ymd(2025, 5, 1)), false},
        {"only validity begin", ConfigurationType::None, none, none, Time(Ymd(2025, 5, 2)), {}, true},
        {"only validity end", ConfigurationType::None, none, none, {}, Time(Ymd(2025, 5, 1)), true},
        {"equal validity", ConfigurationType::None, none, none, Time(Ymd(2025, 5, 1)), Time(Ymd(2025, 5, 1)), true},
        {"mixed kinds, end one second earlier", ConfigurationType::None, none, none, At(2025, 5, 1, 12),
         Time(Sys(2025, 5, 1, 9, 59, 59)), false},
        {"both parts bad", ConfigurationType::TimeRange, tod(8), tod(7), Time(Ymd(2025, 5, 2)),
         Time(Ymd(2025, 5, 1)), false},
    };
    for (const auto& row : rows) {
        // A fresh default record for each row keeps the bounds of one row from leaking into the
        // next.
        Settings s = Settings::Default();
        s.configurationType = row.type;
        s.earliestTimePoint = row.earliest;
        s.latestTimePoint = row.latest;
        s.validityBegin = row.from;
        s.validityEnd = row.to;
        EXPECT_EQ(Validate(s), row.valid) << row.what;
    }
}

// Validate looks at the order of the two pairs of bounds and nothing else. A record that passes
// may still hold an unknown enum value or a negative duration, so code that uses it has to cope
// with those itself.
TEST(TimerSettingsValidate, OtherFieldsAreNotChecked) {
    Settings s{};
    s.configurationType = static_cast<ConfigurationType>(200);
    s.timerType = static_cast<TimerType>(2);
    s.duration = -5s;
    s.repetitionValue = 13;
    s.period = 99;
    EXPECT_TRUE(Validate(s));
}

std::vector<std::string> Lines(const Settings& s) {
    std::ostringstream os;
    os << s;
    std::vector<std::string> lines;
    std::istringstream in(os.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // getline drops the line ends and yields the same list with or without a final one, so the
    // closing newline needs a check of its own.
    EXPECT_EQ(os.str().back(), '\n');
    return lines;
}

TEST(TimerSettingsText, DefaultRecord) {
    const Settings s = Settings::Default();
    EXPECT_EQ(s.timerType, TimerType::CalOnce);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.triggerValue, -1);
    EXPECT_FALSE(s.repeat);
    EXPECT_FALSE(s.duration);
    EXPECT_EQ(static_cast<unsigned>(s.weekdays), 0u);
    // Passing Validate does not mean that a state can be built: this record is CalOnce with an
    // empty repeat, for which the State constructor throws.
    EXPECT_TRUE(Validate(s));

    // Two styles of "nothing" appear: an empty Time prints as no text after the blank, while an
    // empty optional prints "not set". The trailing blank in "time: " is part of the format.
    const std::vector<std::string> expected = {
        "configurationType: none", "time: ",         "duration: not set",   "sunOffsetType: none",
        "offsetBegin: not set",    "offsetEnd: not set", "earliestTimePoint: not set", "latestTimePoint: not set",
        "timerType: CalOnce",      "repeat: ",       "weekdays: -------",   "period: 0",
        "repetitionValue: 0",      "randomOffset: not set", "validityBegin: ", "validityEnd: ",
        "repetitionCount: 0",      "active: true",   "triggerValue: -1",    "name: ",
    };
    EXPECT_EQ(Lines(s), expected);
}

TEST(TimerSettingsText, FilledRecordAndStreamStateAfterwards) {
    Settings s{};
    s.configurationType = ConfigurationType::TimeRange;
    s.time = Time(Tod(7, 30));
    s.duration = 3600s;
    s.sunOffsetType = SunOffsetType::AfterSunset;
    s.offsetBegin = -600s;
    // Zero is a set value and must print as 0, not as "not set".
    s.offsetEnd = 0s;
    s.earliestTimePoint = Tod(6, 5, 4);
    s.latestTimePoint = Tod(22);
    s.timerType = TimerType::CalWeekly;
    s.repeat = Time(Ymd(2024, 6, 1));
    s.weekdays = QEL::Weekdays::Monday | QEL::Weekdays::Sunday;
    // The largest 32-bit unsigned value shows that the period is not printed through a signed
    // type, which would give -1.
    s.period = 4294967295u;
    s.repetitionValue = 2;
    s.randomOffset = Minutes{-15};
    s.validityBegin = At(2024, 1, 1, 8);
    s.validityEnd = Time(Sys(2024, 12, 31, 23, 59, 59));
    s.repetitionCount = 3;
    s.active = false;
    s.triggerValue = 42;
    s.name = "Blinds";

    // What a Time prints depends on what it holds: a time of day alone, a date alone, a local
    // moment with its UTC offset, or a system moment without one. Durations print as bare counts
    // in their own unit, so 3600 is seconds and -15 is minutes. Monday and Sunday fill the first
    // and last of the seven weekday places.
    const std::vector<std::string> expected = {
        "configurationType: timeRange",
        "time: 07:30:00",
        "duration: 3600",
        "sunOffsetType: AfterSunset",
        "offsetBegin: -600",
        "offsetEnd: 0",
        "earliestTimePoint: 06:05:04",
        "latestTimePoint: 22:00:00",
        "timerType: CalWeekly",
        "repeat: 2024-06-01",
        "weekdays: M-----S",
        "period: 4294967295",
        "repetitionValue: 2",
        "randomOffset: -15",
        "validityBegin: 2024-01-01 08:00:00 +0100",
        "validityEnd: 2024-12-31 23:59:59",
        "repetitionCount: 3",
        "active: false",
        "triggerValue: 42",
        "name: Blinds",
    };
    EXPECT_EQ(Lines(s), expected);

    std::ostringstream os;
    // The record prints its active field as a word, which needs boolalpha on the caller's stream.
    // The bool written after it must come out as 1 again, or the record would change how later
    // output looks.
    os << s << true;
    EXPECT_EQ(os.str().substr(os.str().size() - 1), "1") << "boolalpha must be switched off again";
}

}  // namespace
