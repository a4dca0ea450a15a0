/*
 * Checks a timer datapoint from its single settings fields up to its firing: what is stored, when
 * the next trigger is computed from it, and how a firing switches the binary value, logs and
 * notifies. Settings and trigger states are separate: a field setter only marks its id, and
 * InitializeState or ReinitializeStates computes the trigger, while SetTimerSettings does both at
 * once. Expected triggers are fixed texts because the clock is a fake one, standing early on
 * Monday 2024-03-04. The table from Fields serves three tests, once for the values and twice,
 * together with WholeChanges, for the update requests a change makes with and without a registered
 * handler.
 */
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ModelTestUtil.h"
#include "Config/TimerDPTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMconfig.h"
#include "support/NotifyHandlerOwner.h"

using namespace TimerDPTest;
using QEL::Time;
using QEL::Timer::Settings;
using std::chrono::seconds;

namespace {

using TimerDP = Fixture;

// The records the timer datapoint writes itself.
std::vector<std::string> TimerLines(const TestSupport::LogCapture& capture) {
    // Records end with the name of their source file, so lines logged by other modules cannot
    // disturb an exact comparison.
    std::vector<std::string> lines = ModelTest::Records(capture);
    std::erase_if(lines, [](const std::string& l) { return !l.ends_with("(qelDOMdpTmr.cpp)"); });
    return lines;
}

// A time of day prints without a date; other times print with date and zone offset.
std::string Show(const Time& t) { return t.GetKind() == Time::Kind::TimeOfDay ? t.Format(Time::TIME_FORMAT) : Wall(t); }
// Prints the enumerator's number, so the expected texts also pin the numeric values. The
// constraint keeps this template away from types that are no enumerations.
template <class E>
    requires std::is_enum_v<E>
std::string Show(E e) {
    return std::to_string(static_cast<int>(e));
}
std::string Show(bool b) { return b ? "true" : "false"; }
std::string Show(unsigned int n) { return std::to_string(n); }
std::string Show(int n) { return std::to_string(n); }
std::string Show(seconds s) { return std::to_string(s.count()); }
std::string Show(const std::string& s) { return "'" + s + "'"; }
// "none" tells a missing record from a stored -1, which GetTriggerValue answers in both cases.
std::string Show(const std::optional<int>& n) { return n ? std::to_string(*n) : "none"; }

// One settings field by its setter and getter: the getter's answer without
// settings, with the default record, and after the setter.
struct Field {
    const char* name;
    // Answers false, and stores nothing, when the id has no settings.
    std::function<bool(QelTimerDP&, unsigned int)> set;
    std::function<std::string(const QelTimerDP&, unsigned int)> get;
    // The answers as Show prints them. `absent` and `byDefault` are often equal, so the getter
    // alone does not tell whether a record exists.
    std::string absent, byDefault, after;
};

#define GETTER(call) [](const QelTimerDP& dp, unsigned int id) { return Show(dp.call(id)); }
// The id goes last because the setters take it after their value. These lambdas capture nothing,
// so a row that needs a local variable such as `newYear` has to be written out.
#define SETTER(call, ...) [](QelTimerDP& dp, unsigned int id) { return dp.call(__VA_ARGS__, id); }

// In the weekday rows Monday is the lowest bit and Sunday the seventh: 31 is 1+2+4+8+16 for Monday
// to Friday, and "M-----S" gives 1+64 = 65.
std::vector<Field> Fields() {
    // Captured by copy in the rows below, since they are called after this function has returned.
    const Time newYear = At(2024, 1, 1);
    return {
        {"timer type", SETTER(SetTimerType, TimerType::CalWeekly), GETTER(GetTimerType), "0", "8", "5"},
        {"timer type text", SETTER(SetTimerType, std::string_view("CalMonthly")), GETTER(GetTimerType), "0", "8",
         "6"},
        {"configuration type", SETTER(SetTimeConfigurationType, ConfigurationType::TimeRange),
         GETTER(GetTimeConfigurationType), "0", "0", "2"},
        {"configuration type text", SETTER(SetTimeConfigurationType, std::string_view("allDay")),
         GETTER(GetTimeConfigurationType), "0", "0", "3"},
        {"time", SETTER(SetTime, Time(Tod(7, 15))), GETTER(GetTime), "-", "-", "07:15:00"},
        {"validity begin", [newYear](QelTimerDP& dp, unsigned int id) { return dp.SetBeginTime(newYear, id); },
         GETTER(GetBeginTime), "-", "-", "2024-01-01 00:00:00 +0100"},
        {"validity end", [newYear](QelTimerDP& dp, unsigned int id) { return dp.SetEndTime(newYear, id); },
         GETTER(GetEndTime), "-", "-", "2024-01-01 00:00:00 +0100"},
        {"repeat", [newYear](QelTimerDP& dp, unsigned int id) { return dp.SetRepeatTime(newYear, id); },
         GETTER(GetRepeatTime), "-", "-", "2024-01-01 00:00:00 +0100"},
        {"weekdays", SETTER(SetWeekdays, 31u), GETTER(GetWeekdays), "0", "0", "31"},
        {"weekdays from text", SETTER(WeekdaysFromString, std::string_view("M-----S")), GETTER(GetWeekdays), "0",
         "0", "65"},
        {"holidays", SETTER(SetHolidaysEnable, true), GETTER(IsHolidaysEnabled), "false", "false", "true"},
        {"vacation check", SETTER(SetVacationCheckEnable, true), GETTER(IsVacationCheckEnabled), "false", "false",
         "true"},
        {"vacation check type", SETTER(SetVacationCheckTypeEnable, true), GETTER(IsVacationCheckTypeEnabled),
         "false", "false", "true"},
        {"period", SETTER(SetPeriod, 3600u), GETTER(GetPeriod), "0", "0", "3600"},
        {"repetition value", SETTER(SetRepetitionValue, 12u), GETTER(GetRepetitionValue), "0", "0", "12"},
        {"repetition count", SETTER(SetRepetitionCount, 3u), GETTER(GetRepetitionCount), "0", "0", "3"},
        {"sun offset type", SETTER(SetSunOffsetType, SunOffsetType::AfterSunset), GETTER(GetSunOffsetType), "0",
         "0", "6"},
        {"duration", SETTER(SetDuration, seconds{90}), GETTER(GetDuration), "0", "0", "90"},
        {"offset begin", SETTER(SetOffsetBegin, seconds{-600}), GETTER(GetOffsetBegin), "0", "0", "-600"},
        {"offset end", SETTER(SetOffsetEnd, seconds{0}), GETTER(GetOffsetEnd), "0", "0", "0"},
        {"active", SETTER(SetIsActive, false), GETTER(GetIsActive), "false", "true", "false"},
        {"trigger value", SETTER(SetTriggerValue, 7), GETTER(GetTriggerValue), "-1", "-1", "7"},
        {"trigger value optional", SETTER(SetTriggerValue, 0), GETTER(GetTriggerValueOptional), "none", "-1", "0"},
        {"name from a view", SETTER(SetTimerSettingName, std::string_view("Morning")), GETTER(GetTimerSettingsName),
         "''", "''", "'Morning'"},
        {"name from a string", SETTER(SetTimerSettingName, std::string("Evening")), GETTER(GetTimerSettingsName),
         "''", "''", "'Evening'"},
    };
}

#undef GETTER
#undef SETTER

}  // namespace

TEST_F(TimerDP, NewDatapoint) {
    auto dp = Make();
    EXPECT_EQ(dp->GetType(), 0x141u);
    EXPECT_EQ(DOM::NameOfType(dp->GetType()), "TIMERDP");
    // 0x141 is 0x100 + 0x40 + 0x1, and the codes made of its lower parts match as well. 0x40141
    // has a further bit that this type lacks, so it must not match.
    for (DWORD code : {0x141u, 0x41u, 0x1u}) EXPECT_TRUE(dp->IsTypeOf(code)) << code;
    EXPECT_FALSE(dp->IsTypeOf(0x40141));
    EXPECT_EQ(dp->GetValueType(), QelValueType::Binary);
    EXPECT_EQ(dp->GetTimerSettingsCount(), 0u);
    EXPECT_FALSE(dp->GetStateCheckTimeOnly());
    EXPECT_FALSE(dp->IsTriggered());
    EXPECT_FALSE(dp->GetNextTimer().second);
    EXPECT_EQ(dp->GetLastTriggerTimeIndex(), 0u);
    EXPECT_TRUE(dp->SetStateCheckTimeOnly(true));
    EXPECT_TRUE(dp->GetStateCheckTimeOnly());
}

TEST_F(TimerDP, AccessorsByField) {
    for (const Field& field : Fields()) {
        SCOPED_TRACE(field.name);
        // A fresh datapoint for each row keeps one field's setter from affecting the answers
        // expected of the next.
        auto dp = Make();
        EXPECT_FALSE(field.set(*dp, 7)) << "no settings with id 7";
        EXPECT_EQ(field.get(*dp, 7), field.absent);
        // The refused setter must not have created a record on the way.
        EXPECT_FALSE(dp->HasTimerSettings(7));

        ASSERT_TRUE(dp->SetDefaultTimerSettings(7));
        EXPECT_EQ(field.get(*dp, 7), field.byDefault);
        EXPECT_TRUE(field.set(*dp, 7));
        EXPECT_EQ(field.get(*dp, 7), field.after);
        EXPECT_EQ(field.get(*dp, 8), field.absent) << "other ids keep having none";
    }
}

TEST_F(TimerDP, WeekdayWordAndItsFlags) {
    auto dp = Make();
    ASSERT_TRUE(dp->SetDefaultTimerSettings(1));
    ASSERT_TRUE(dp->SetWeekdays(31, 1));
    ASSERT_TRUE(dp->SetHolidaysEnable(true, 1));
    // 159 is 31 + 128: the days stay in the low bits and the holiday flag is added above them.
    EXPECT_EQ(dp->GetWeekdays(1), 159u);
    EXPECT_TRUE(dp->IsHolidaysEnabled(1));
    EXPECT_FALSE(dp->IsVacationCheckEnabled(1));

    ASSERT_TRUE(dp->SetVacationCheckTypeEnable(true, 1));
    ASSERT_TRUE(dp->SetHolidaysEnable(false, 1));
    // Clearing the holiday flag takes away 128 only; the days and the 512 of the vacation check
    // type remain.
    EXPECT_EQ(dp->GetWeekdays(1), 31u | 512u) << "each flag alone";

    ASSERT_TRUE(dp->WeekdaysFromString("MT-----", 1));
    EXPECT_EQ(dp->GetWeekdays(1), 3u) << "the whole word, flags included";
    EXPECT_FALSE(dp->IsHolidaysEnabled(1));
    EXPECT_FALSE(dp->IsVacationCheckTypeEnabled(1));

    // A text without any day gives a bit of its own instead of 0, so it differs from the word of a
    // default record.
    ASSERT_TRUE(dp->WeekdaysFromString("-------", 1));
    EXPECT_EQ(dp->GetWeekdays(1), 1024u);
}

TEST_F(TimerDP, TriggerBookkeeping) {
    auto dp = Make();
    // Counters belong to the trigger state of an id, which comes into being here when settings are
    // stored, so a count for an unknown id is refused.
    EXPECT_FALSE(dp->SetTriggerCount(5, 2)) << "no state yet";
    ASSERT_TRUE(dp->SetTimerSettings(2, Daily(8)));
    ASSERT_TRUE(dp->SetTimerSettings(3, Daily(9)));
    EXPECT_TRUE(dp->SetTriggerCount(5, 2));
    EXPECT_EQ(dp->GetTriggerCount(2), 5u);
    EXPECT_EQ(dp->GetTriggerCount(3), 0u);
    EXPECT_TRUE(dp->IncrementTriggerCount(2));
    EXPECT_EQ(dp->GetTriggerCount(2), 6u);
    EXPECT_TRUE(dp->ResetTriggerCount(2));
    EXPECT_EQ(dp->GetTriggerCount(2), 0u);
    EXPECT_EQ(Wall(dp->GetTriggerTime(3)), "2024-03-04 09:00:00 +0100");
    // An id without settings has an empty trigger time, which converts to false.
    EXPECT_FALSE(dp->GetTriggerTime(4));
}

TEST_F(TimerDP, SettingsAsAWhole) {
    auto dp = Make();
    EXPECT_TRUE(dp->SetTimerSettings({{1, Daily(8)}, {2, Daily(9)}}));
    EXPECT_EQ(dp->GetTimerSettingsCount(), 2u);
    // The earliest trigger over all ids wins: 08:00 of id 1 before 09:00 of id 2.
    const auto [id, due] = dp->GetNextTimer();
    EXPECT_EQ(id, 1u) << "states are built at once, at the clock's local time";
    EXPECT_EQ(Wall(due), "2024-03-04 08:00:00 +0100");

    Settings wrong = Daily(10);
    // The earliest time lies after the latest one, which makes the record invalid.
    wrong.earliestTimePoint = Tod(12);
    wrong.latestTimePoint = Tod(11);
    // The check covers the whole map before anything is stored: one invalid record refuses the
    // valid one beside it too.
    EXPECT_FALSE(dp->SetTimerSettings({{1, Daily(8)}, {3, wrong}}));
    EXPECT_FALSE(dp->SetTimerSettings(3, wrong));
    EXPECT_EQ(dp->GetTimerSettingsCount(), 2u) << "a refused change keeps the records";

    // Id 2 moves from 09:00 to 07:30 and so overtakes id 1, which shows that its state was rebuilt
    // without a call to InitializeState.
    EXPECT_TRUE(dp->SetTimerSettings(2, Daily(7, 30)));
    EXPECT_EQ(Wall(dp->GetNextTimer().second), "2024-03-04 07:30:00 +0100") << "one id built at once";
    EXPECT_EQ(Show(dp->GetTimerSettings(2)->time), "07:30:00");
    EXPECT_FALSE(dp->GetTimerSettings(9));

    EXPECT_TRUE(dp->RemoveTimerSettingsAt(2));
    EXPECT_FALSE(dp->RemoveTimerSettingsAt(2));
    EXPECT_EQ(dp->GetTimerSettings().size(), 1u);
    // Clearing drops the states along with the records, otherwise a trigger of a removed record
    // would still be pending.
    EXPECT_TRUE(dp->ClearTimerSettings());
    EXPECT_EQ(dp->GetTimerSettingsCount(), 0u);
    EXPECT_FALSE(dp->GetNextTimer().second);
}

TEST_F(TimerDP, InitializeAndReinitialize) {
    auto dp = Make();
    ASSERT_TRUE(dp->SetDefaultTimerSettings(1));
    ASSERT_TRUE(dp->SetTimerType(TimerType::CalDaily, 1));
    ASSERT_TRUE(dp->SetTime(Time(Tod(8)), 1));
    EXPECT_FALSE(dp->GetNextTimer().second) << "a setter only marks the id";
    // Without an id only the marked ones are computed, and their marks are cleared. The answer
    // tells whether there was anything to do, so the same call gives false the second time.
    EXPECT_TRUE(dp->InitializeState(Time::Now(Berlin()), std::nullopt));
    EXPECT_EQ(Wall(dp->GetNextTimer().second), "2024-03-04 08:00:00 +0100");
    EXPECT_FALSE(dp->InitializeState(Time::Now(Berlin()), std::nullopt)) << "nothing marked any more";
    // A given id is computed whether marked or not. At 09:00 the 08:00 of that day has passed, so
    // the next trigger falls on the following day.
    EXPECT_TRUE(dp->InitializeState(At(2024, 3, 4, 9), 1u));
    EXPECT_EQ(Wall(dp->GetNextTimer().second), "2024-03-05 08:00:00 +0100");
    EXPECT_FALSE(dp->InitializeState(Time::Now(Berlin()), 5u));
    // Rebuilds from the given time and not from the old state: starting at 07:00 brings the
    // trigger back from 5 March to 4 March.
    EXPECT_TRUE(dp->ReinitializeStates(At(2024, 3, 4, 7)));
    EXPECT_EQ(Wall(dp->GetNextTimer().second), "2024-03-04 08:00:00 +0100");
}

TEST_F(TimerDP, TriggerSwitchesOnAndOff) {
    // Notifications are delivered by a separate handler, which must run for the recorder to
    // receive anything.
    TestSupport::RunningNotifyHandler notify;
    auto dp = Make();
    DataPointTest::Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("timer"));
    // A duration of 3600 seconds gives each day two triggers, on at 08:00 and off at 09:00, both
    // under the same id.
    ASSERT_TRUE(dp->SetTimerSettings(3, Daily(8, 0, 3600)));

    TestSupport::LogCapture capture;
    for (const auto& [wall, on] : {std::pair{"2024-03-04 08:00:00 +0100", true}, {"2024-03-04 09:00:00 +0100", false}}) {
        const auto [id, due] = dp->GetNextTimer();
        ASSERT_EQ(id, 3u);
        ASSERT_EQ(Wall(due), wall);
        SetClock(clock, due);
        EXPECT_TRUE(dp->TriggerOnTime(id, due));
        EXPECT_EQ(On(*dp), on);
        EXPECT_EQ(dp->IsTriggered(), on);
        // Takes up marked ids between the firings, as a running loop would. The pending end at
        // 09:00 must survive this, as the second round expects it.
        dp->InitializeState(Time::Now(Berlin()), std::nullopt);
    }
    EXPECT_EQ(dp->GetLastTriggerTimeIndex(), 3u);
    EXPECT_EQ(TimerLines(capture),
              (std::vector<std::string>{
                  "Verbose | Trigger time = 2024-03-04 08:00:00 index = 3 trigger = 1 ! [TriggerOnTime] (qelDOMdpTmr.cpp)",
                  "Verbose | Trigger time = 2024-03-04 09:00:00 index = 3 trigger = 0 ! [TriggerOnTime] (qelDOMdpTmr.cpp)",
              }));
    // Drain waits until delivery is done; comparing earlier could miss a switch still on its way.
    ASSERT_TRUE(notify.Drain());
    EXPECT_EQ(Switches(recorder), (std::vector<bool>{true, false})) << "each switch is notified";
}

TEST_F(TimerDP, TriggerOfAnUnknownIdSwitchesOff) {
    auto dp = Make();
    // The value is switched on first, since a new datapoint would not show that the firing
    // switched it off.
    ASSERT_TRUE(dp->SetBinary(true, ""));
    TestSupport::LogCapture capture;
    EXPECT_TRUE(dp->TriggerOnTime(9, At(2024, 3, 4, 7)));
    EXPECT_FALSE(On(*dp));
    EXPECT_TRUE(capture.Contains("Trigger time = 2024-03-04 07:00:00 index = 9 trigger = 0 !"));
}

TEST_F(TimerDP, FailingStoreGivesTheErrorLines) {
    auto dp = Make();
    ASSERT_TRUE(dp->SetTimerSettings(4, Daily(8)));
    // Done after the settings are stored, so the trigger is pending as usual and only storing the
    // value fails.
    dp->SetValueType(QelValueType::CurrentValue);  // a type no Binary converts into
    TestSupport::LogCapture capture;
    const auto [id, due] = dp->GetNextTimer();
    EXPECT_FALSE(dp->TriggerOnTime(id, due));
    // The failure is logged twice, from the inside out: first by the step that stores the value,
    // then by TriggerOnTime, which passes it on as false.
    EXPECT_EQ(TimerLines(capture),
              (std::vector<std::string>{
                  "Error | Set binary value failed for index = 4 [SetBinaryTimer] (qelDOMdpTmr.cpp)",
                  "Error | Failed trigger time = 2024-03-04 08:00:00 index = 4 trigger = 1 ! [TriggerOnTime] "
                  "(qelDOMdpTmr.cpp)",
              }));
}

TEST_F(TimerDP, WriteAndReadTouchOnlyTheValue) {
    TestSupport::RunningNotifyHandler notify;
    auto dp = Make();
    DataPointTest::Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("timer"));
    QELVALUE on(QelValueType::Binary);
    on = true;
    EXPECT_TRUE(dp->WriteValue(on, 1234));
    EXPECT_TRUE(On(*dp));
    // Each write moves the current value into the last value. Nothing was stored before the first
    // write, so Empty moves there; after the second write it is the `true` of the first.
    EXPECT_EQ(dp->GetLastValue().Type, QelValueType::Empty) << "the previous current value";
    EXPECT_EQ(dp->GetTimestamp(), 0);

    QELVALUE off(QelValueType::Binary);
    off = false;
    EXPECT_TRUE(dp->WriteValue(off, 1, "handler data"));
    EXPECT_FALSE(On(*dp));
    EXPECT_TRUE(static_cast<bool>(dp->GetLastValue()));

    QELVALUE read;
    EXPECT_TRUE(dp->ReadValue(read));
    EXPECT_EQ(read.Type, QelValueType::Binary);
    EXPECT_FALSE(static_cast<bool>(read));
    QELVALUE readWithUser;
    EXPECT_TRUE(dp->ReadValue(readWithUser, "user"));
    EXPECT_EQ(readWithUser, read);
    // Draining first makes the count of 0 meaningful, because a notification still under way would
    // otherwise go unseen. A firing through TriggerOnTime does notify.
    ASSERT_TRUE(notify.Drain());
    EXPECT_EQ(recorder.Count(), 0u) << "a write notifies nobody";
}

TEST_F(TimerDP, CopyContentsBetweenTimersOnly) {
    auto source = Make("Source");
    ASSERT_TRUE(source->SetTimerSettings(1, Daily(8)));
    source->SetStateCheckTimeOnly(true);
    source->SetCacheTimeout(seconds{5});

    auto copy = Make("Copy");
    // Records and computed states are taken over together, so the copy has its next trigger
    // without being initialised.
    copy->CopyContents(*source);
    EXPECT_EQ(copy->GetTimerSettingsCount(), 1u);
    EXPECT_EQ(Wall(copy->GetNextTimer().second), "2024-03-04 08:00:00 +0100") << "states come along";
    EXPECT_TRUE(copy->GetStateCheckTimeOnly());
    EXPECT_EQ(copy->GetCacheTimeout(), seconds{5}) << "and the datapoint's configuration";

    auto calendar = Make<QelCalendarDP>("Calendar");
    ASSERT_TRUE(calendar->SetTimerSettings(5, Daily(9)));
    // Between the two kinds of datapoint a copy does nothing in either direction: each side keeps
    // its own record and takes none of the other's.
    calendar->CopyContents(*source);
    source->CopyContents(*calendar);
    EXPECT_EQ(calendar->GetTimerSettings().size(), 1u);
    EXPECT_TRUE(calendar->HasTimerSettings(5)) << "a calendar does not copy a timer";
    EXPECT_FALSE(calendar->GetStateCheckTimeOnly());
    EXPECT_TRUE(source->HasTimerSettings(1)) << "nor a timer a calendar";
    EXPECT_FALSE(source->HasTimerSettings(5));

    // Copying onto itself must not clear the records before reading them.
    source->CopyContents(*source);
    EXPECT_EQ(source->GetTimerSettingsCount(), 1u);
}

TEST_F(TimerDP, PositionOfTheHubElseTheDefault) {
    // Created before there is a DOM and used again after one exists: the position is looked up at
    // each call, not kept from construction.
    const TimerConfig config(*container);
    EXPECT_EQ(config.GetLongitude(), QelDefaultGatewayPosition.Longitude);
    EXPECT_EQ(config.GetLatitude(), QelDefaultGatewayPosition.Latitude);

    const auto dom = std::make_shared<QelDOM>(*container);
    dom->m_GatewayConfig.m_dLongitude = 13.4;
    dom->m_GatewayConfig.m_dLatitude = 52.5;
    EXPECT_EQ(config.GetLongitude(), 13.4);
    EXPECT_EQ(config.GetLatitude(), 52.5);
}

TEST_F(TimerDP, InsideRange) {
    auto dp = Make();
    // 22:00 plus 8 hours ends at 06:00 on the next day. The weekday applies to the day the range
    // begins, so Monday's range still covers Tuesday 03:00, while Tuesday 23:00 lies outside.
    Settings overnight = Daily(22, 0, 8 * 3600);
    overnight.weekdays = QEL::Weekdays(QEL::Weekdays::Monday);
    overnight.timerType = TimerType::CalWeekly;
    Settings inactive = Daily(12, 0, 3600);
    inactive.active = false;
    ASSERT_TRUE(dp->SetTimerSettings({{1, Daily(8, 0, 3600)}, {2, overnight}, {3, Daily(15)}, {4, inactive}}));
    // Kept for the comparison after the loop: asking about other times must leave the pending
    // trigger as it is.
    const auto next = dp->GetNextTimer();

    struct Case {
        Time at;
        bool inside;
    };
    // A range includes its begin and excludes its end: with 08:00 and 3600 seconds, 08:00 is
    // inside and 09:00 is not. The time of day without a date is outside although 08:15 lies in
    // the first range.
    const Case cases[] = {
        {At(2024, 3, 4, 7, 59, 59), false},
        {At(2024, 3, 4, 8), true},  // at the begin
        {At(2024, 3, 4, 8, 30), true},
        {At(2024, 3, 4, 9), false},  // at the end
        {At(2024, 3, 4, 12, 30), false},  // an inactive record
        {At(2024, 3, 4, 15), false},  // a point in time has no inside
        {At(2024, 3, 4, 21, 59, 59), false},
        {At(2024, 3, 4, 22), true},
        {At(2024, 3, 5, 3), true},  // begun the evening before
        {At(2024, 3, 5, 6), false},
        {At(2024, 3, 5, 23), false},  // on Mondays only
        {At(2024, 3, 5, 8, 15), true},
        {Time(Tod(8, 15)), false},  // no date
    };
    for (const Case& c : cases) EXPECT_EQ(dp->IsInsideRange(c.at), c.inside) << Wall(c.at);
    EXPECT_EQ(dp->GetNextTimer(), next) << "the timer's own states are not moved";
    EXPECT_FALSE(dp->IsTriggered());
}

TEST_F(TimerDP, InsideRangeOfARuleBegunToday) {
    auto dp = Make();
    // The range runs from 00:30 to 01:30 and the rule becomes valid at midnight of the same day,
    // so 01:00 is inside on the very first day. At the same hour a day earlier the rule is not yet
    // valid.
    Settings fromToday = Daily(0, 30, 3600);
    fromToday.validityBegin = At(2024, 3, 4);
    ASSERT_TRUE(dp->SetTimerSettings(1, fromToday));
    EXPECT_TRUE(dp->IsInsideRange(At(2024, 3, 4, 1)));
    EXPECT_FALSE(dp->IsInsideRange(At(2024, 3, 3, 1)));
}

// InitFromString stores its record in one step: a reader never sees the
// fields of one text beside those of another.
TEST_F(TimerDP, LegacyTextIsStoredAsOneChange) {
    auto calendar = Make<QelCalendarDP>("Calendar");
    ASSERT_TRUE(calendar->SetDefaultTimerSettings(1));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // The two texts give records that differ in several fields. The date becomes a yearly
            // record with day 24 in `period`, month 12 in `repetitionValue` and a time; "3600"
            // becomes a periodic one with that period and no time.
            calendar->InitFromString("24.12.2025 18:30:00", 1);
            calendar->InitFromString("3600", 1);
        }
        done = true;
    });
    int mixed = 0, reads = 0;
    // The second condition guarantees at least one read even if the writer has finished before the
    // loop starts.
    while (!done || reads == 0) {
        // One call copies the whole record. Reading the fields through separate getters could mix
        // two texts even though each is stored in one step.
        const Settings s = *calendar->GetTimerSettings(1);
        const bool yearly = s.timerType == TimerType::CalYearly && s.period == 24 && s.repetitionValue == 12 &&
                            Show(s.time) == "18:30:00";
        const bool periodic = s.timerType == TimerType::Periodic && s.period == 3600 && !s.time;
        // The default record can still be seen until the writer stores its first text.
        const bool untouched = s.timerType == TimerType::CalOnce;
        if (!yearly && !periodic && !untouched) ++mixed;
        ++reads;
    }
    // The thread uses `calendar` and `done` by reference and must have ended before they go away.
    writer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

namespace {

// A runtime in small: its update handler records each request and checks
// from another thread that the caller holds no timer lock.
class RecordingRuntime {
public:
    // `probed` is a reference to the test's own pointer, so the test can aim the probe at another
    // datapoint. It must point to a living one before any change is made, because the probe calls
    // it.
    RecordingRuntime(QelDOM& dom, const QelTimerDP*& probed) : m_dom(dom), m_probed(probed) {
        m_cookie = dom.RegisterOnRTUpdate([this](QelDOM::QelRTThread thread, std::chrono::milliseconds wait) {
            m_requests.push_back({thread, wait});
            // The local copy ties the probe to the datapoint of this request, even if the test
            // changes the pointer later.
            const QelTimerDP* dp = m_probed;
            // If the caller held one of the locks, the getters would block on this other thread
            // and the wait below would run out. The future is kept in m_probes because destroying
            // it waits for the probe; doing that here, with the lock held by the caller, would
            // never end.
            m_probes.push_back(std::async(std::launch::async, [dp] {
                dp->GetTimerSettingsCount();      // the settings lock
                dp->GetLastTriggerTimeIndex();    // the states lock
            }));
            // An upper bound only: a free lock answers at once.
            if (m_probes.back().wait_for(std::chrono::milliseconds{500}) != std::future_status::ready) ++m_underLock;
            return true;
        });
    }
    // The handler captures `this`, so it must be gone before the members are.
    ~RecordingRuntime() { m_dom.UnregisterOnRTUpdate(m_cookie); }

    struct Request {
        QelDOM::QelRTThread thread;
        std::chrono::milliseconds wait;
    };
    // The requests since the last call; waits for the probes first.
    std::vector<Request> Take() {
        // Destroying the futures waits for their threads, so afterwards no probe still uses a
        // datapoint that the test is about to release.
        m_probes.clear();
        return std::exchange(m_requests, {});
    }
    int UnderLock() const { return m_underLock; }

private:
    QelDOM& m_dom;
    const QelTimerDP*& m_probed;
    DWORD m_cookie = 0;
    std::vector<Request> m_requests;
    std::vector<std::future<void>> m_probes;
    int m_underLock = 0;
};

// A change of settings as a whole; `other` is a calendar with the default
// settings under ids 0 and 4.
struct Change {
    const char* name;
    // Answers whether the change took effect. The removal needs a record under id 0, which the
    // caller has to provide.
    std::function<bool(QelCalendarDP& dp, const QelCalendarDP& other)> apply;
};

std::vector<Change> WholeChanges() {
    using C = const QelCalendarDP&;
    return {
        {"settings of one id", [](QelCalendarDP& dp, C) { return dp.SetTimerSettings(0, Settings::Default()); }},
        {"all settings",
         [](QelCalendarDP& dp, C) { return dp.SetTimerSettings({{0, Settings::Default()}, {1, Settings::Default()}}); }},
        {"configured time part",
         [](QelCalendarDP& dp, C) {
             // ConfigureTimePart fills only this local record and touches no datapoint, so the
             // single request comes from SetTimerSettings.
             Settings s;
             return QelCalendarDP::ConfigureTimePart(s, ConfigurationType::TimeRange, "22:00:00", "06:00:00", "",
                                                     false, "", false, "", "") &&
                    dp.SetTimerSettings(0, s);
         }},
        {"removal", [](QelCalendarDP& dp, C) { return dp.RemoveTimerSettingsAt(0); }},
        {"clearing", [](QelCalendarDP& dp, C) { return dp.ClearTimerSettings(); }},
        {"defaults", [](QelCalendarDP& dp, C) { return dp.SetDefaultTimerSettings(3); }},
        {"legacy text", [](QelCalendarDP& dp, C) { return dp.InitFromString("07:00:00 MTWTF--", 0); }},
        {"copy",
         [](QelCalendarDP& dp, C other) {
             // Id 4 exists only in `other`, so finding it here proves that the copy took place.
             dp.CopyContents(other);
             return dp.HasTimerSettings(4);
         }},
    };
}

}  // namespace

TEST_F(TimerDP, EveryChangeAsksARunningRuntimeOnceWithNoLockHeld) {
    const auto dom = std::make_shared<QelDOM>(*container);
    const QelTimerDP* probed = nullptr;
    RecordingRuntime runtime(*dom, probed);
    auto other = Make<QelCalendarDP>("other");
    // Set before the next line, whose changes already call the handler and with it the probe.
    probed = other.get();
    ASSERT_TRUE(other->SetDefaultTimerSettings(0) && other->SetDefaultTimerSettings(4));
    auto check = [&](const char* name, const std::function<bool(QelCalendarDP&, const QelCalendarDP&)>& change) {
        SCOPED_TRACE(name);
        auto dp = Make<QelCalendarDP>();
        probed = dp.get();
        ASSERT_TRUE(dp->SetDefaultTimerSettings(0));
        // Discards the request made by the default settings above, so that only the change under
        // test is counted.
        runtime.Take();
        EXPECT_TRUE(change(*dp, *other));
        const auto requests = runtime.Take();
        // Must stop here on a wrong count, as the next lines read the first request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].thread, QelDOM::QelRTThread::SchedulerAndTimer);
        EXPECT_EQ(requests[0].wait, std::chrono::milliseconds{0});
    };
    for (const Field& f : Fields()) {
        check(f.name, [&f](QelCalendarDP& dp, const QelCalendarDP&) { return f.set(dp, 0); });
        // The same setter on a datapoint without settings: it refuses, and a refusal must not wake
        // the timer thread.
        auto dp = Make<QelCalendarDP>();
        probed = dp.get();
        runtime.Take();
        EXPECT_FALSE(f.set(*dp, 0)) << f.name;
        EXPECT_TRUE(runtime.Take().empty()) << f.name << ": no settings, no change";
    }
    for (const Change& c : WholeChanges()) check(c.name, c.apply);
    // Covers all the changes above, the setup calls included, since the counter is never reset.
    EXPECT_EQ(runtime.UnderLock(), 0);

    auto dp = Make<QelCalendarDP>();
    probed = dp.get();
    runtime.Take();
    // The text has no seconds and is refused, whereas "07:00:00 MTWTF--" in the table of whole
    // changes is accepted.
    EXPECT_FALSE(dp->InitFromString("07:00", 0));
    EXPECT_TRUE(runtime.Take().empty()) << "an unreadable text changes nothing";
    EXPECT_TRUE(dom->m_bModified.load());
}

TEST_F(TimerDP, WithoutARuntimeChangesMarkNothingModified) {
    // There is a DOM but no update handler, the state in which a project is loaded. The same
    // changes as in the test before must succeed and leave the modified flag alone.
    const auto dom = std::make_shared<QelDOM>(*container);
    auto dp = Make<QelCalendarDP>();
    auto other = Make<QelCalendarDP>("other");
    ASSERT_TRUE(dp->SetDefaultTimerSettings(0) && other->SetDefaultTimerSettings(4));
    for (const Field& f : Fields()) EXPECT_TRUE(f.set(*dp, 0)) << f.name;
    for (const Change& c : WholeChanges()) {
        // Removal and clearing take id 0 away, so it is put back before each change.
        ASSERT_TRUE(dp->SetDefaultTimerSettings(0));
        EXPECT_TRUE(c.apply(*dp, *other)) << c.name;
    }
    EXPECT_FALSE(dom->m_bModified.load()) << "loading a project is no change";
}
