#pragma once
// Helpers of the condition tests: a hub in Europe/Berlin on the fake clock
// with named variable datapoints in root collection 5 and calendar
// datapoints in root collection 34, and values written the way the tests
// read them.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Config/DataPointTestUtil.h"
#include "Config/HubTestUtil.h"
#include "Config/qelCondition.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "Timer/TimerTestUtil.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace ConditionTest {

using DataPointTest::Make;
using Single = QelSingleCondition;
using VT = QelValueType;

constexpr std::uint32_t X = Single::CONDITION_TRIGGER_EXECUTE;
constexpr std::uint32_t T = Single::CONDITION_TRIGGER_TRUE;
constexpr std::uint32_t P = Single::CONDITION_CHANGE_PENDING;

inline QELVALUE Ref(DWORD id) {
    QELVALUE v(VT::ObjectId);
    v.Data.DWord = id;
    v.State = QelValueState::Missing;
    return v;
}

inline QELVALUE Kind(VT type) {
    QELVALUE v(type);
    v.State = QelValueState::Missing;
    return v;
}

// A check-only single condition in `condition` that watches a calendar
// datapoint as a timer module.
inline Single* WatchAsTimerModule(QelCondition& condition, DWORD calendarId) {
    Single* single = condition.AddSingleCondition();
    single->m_ConditionType = Single::CONDITION{3};
    single->m_TriggerType = Single::DP_VALUE_CHECK_ONLY;
    single->m_valLeft = Kind(VT::CurrentDate);
    single->m_valRight1 = Ref(calendarId);
    return single;
}

inline QELVALUE Tod(int hour, int minute) {
    QELVALUE v(VT::Time);
    v.Data.Time.SetTime(static_cast<BYTE>(hour), static_cast<BYTE>(minute), 0, true);
    return v;
}

// The time of day as the clock's local time on 2024-03-04 (a Monday) in Europe/Berlin.
inline qel_time LocalAt(int hour, int minute) {
    return qel_time(TimerTest::At(2024, 3, 4, hour, minute));
}

class Fixture : public testing::Test {
protected:
    Fixture() { clock.Set(*TimerTest::At(2024, 3, 4, 12).ToUTC().GetUtcTime()); }

    // A variable datapoint in root collection 5 holding `value` (when not Empty).
    std::shared_ptr<QelVarDP> AddDP(const std::string& name, VT type, const QELVALUE& value = QELVALUE()) {
        auto dp = DOM::AddVarDP(*hub.dom, 0xFFFFFFFFu);
        EXPECT_TRUE(dp);
        dp->SetName(name);
        dp->SetValueType(type);
        if (value.Type != VT::Empty) Store(*dp, value);
        return dp;
    }
    static void Store(QelDP& dp, const QELVALUE& value) { EXPECT_TRUE(dp.SetValue(value, true, false, "")); }

    // A daily calendar datapoint on between the two times of day, in root collection 34.
    std::shared_ptr<QelCalendarDP> AddCalendar(const char* from, const char* to, bool checkOnly) {
        auto calendar = DOM::AddCalendarDP(*hub.dom, 0, false);
        EXPECT_TRUE(calendar);
        QEL::Timer::Settings s;
        EXPECT_TRUE(QelCalendarDP::ConfigureTimePart(s, QEL::Timer::ConfigurationType::TimeRange, from, to, "", false,
                                                     "", false, "", ""));
        s.timerType = QEL::Timer::TimerType::CalDaily;
        EXPECT_TRUE(calendar->SetTimerSettings(1, s));
        calendar->SetStateCheckTimeOnly(checkOnly);
        return calendar;
    }

    void SetLocal(int hour, int minute) { clock.Set(*TimerTest::At(2024, 3, 4, hour, minute).ToUTC().GetUtcTime()); }

    bool Registered(DWORD id) const { return hub.container.GetObject_ptr(id) != nullptr; }
    bool InCalendars(DWORD id) const { return hub.dom->m_Root.m_Calendars.ExistsObject(id); }

    TestSupport::ScopedTimeZone zone{"Europe/Berlin"};
    TestSupport::FakeClock clock;
    HubTest::Hub hub;
};

}  // namespace ConditionTest
