#pragma once
// Helpers of the timer and calendar datapoint tests: a fresh global
// container in Europe/Berlin on the fake clock, and a record's full text.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/DataPointTestUtil.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpTmr.h"
#include "Timer/TimerEngineUtil.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace TimerDPTest {

using namespace TimerTest;
using QEL::Timer::ConfigurationType;
using QEL::Timer::SunOffsetType;
using QEL::Timer::TimerType;

// Every field of a record, the weekday word as a number (flags included).
inline std::string Describe(const QEL::Timer::Settings& s) {
    std::ostringstream os;
    os << s << "weekday word: " << static_cast<unsigned>(s.weekdays) << '\n';
    return os.str();
}

inline bool On(const QelDP& dp) { return static_cast<bool>(dp.GetValue()); }

// The Binary values the callbacks were given, in order.
inline std::vector<bool> Switches(const DataPointTest::Recorder& recorder) {
    std::vector<bool> out;
    for (const auto& call : recorder.Calls()) out.push_back(static_cast<bool>(call.newValue));
    return out;
}

// The timer thread in small for one datapoint: take the next trigger, move
// the clock to it, fire it and initialise what is marked; until nothing is
// pending before `until`. Each firing as "<settings id> on|off <wall clock>";
// `between` runs after every firing.
template <class Between>
std::vector<std::string> RunTimerDP(QelTimerDP& dp, TestSupport::FakeClock& clock, const QEL::Time& until,
                                    Between between, int limit = 1000) {
    std::vector<std::string> out;
    const auto* zone = until.GetTimeZone();
    for (int i = 0; i < limit; ++i) {
        const auto [id, due] = dp.GetNextTimer();
        if (!due || until < due) break;
        SetClock(clock, due);
        EXPECT_TRUE(dp.TriggerOnTime(id, due));
        out.push_back(std::to_string(id) + (On(dp) ? " on " : " off ") + Wall(due.ToZoneTime(zone)));
        between();
        dp.InitializeState(QEL::Time::Now(zone), std::nullopt);
    }
    return out;
}

inline std::vector<std::string> RunTimerDP(QelTimerDP& dp, TestSupport::FakeClock& clock, const QEL::Time& until) {
    return RunTimerDP(dp, clock, until, [] {});
}

// Objects live in test bodies only, so they go before the container does.
class Fixture : public testing::Test {
protected:
    void SetUp() override {
        DestroyGlobalContainer();
        container = GetGlobalContainer();
        SetClock(clock, At(2024, 3, 4, 7, 0));  // a Monday
    }
    void TearDown() override { DestroyGlobalContainer(); }

    template <class T = QelTimerDP>
    std::shared_ptr<T> Make(std::string name = "Timer") {
        auto dp = container->CreateObject_ptr<T>(QelObjectHandler::Managed, std::move(name), 0xFFFFFFFFu);
        EXPECT_TRUE(dp);
        return dp;
    }

    TestSupport::ScopedTimeZone zone{"Europe/Berlin"};
    TestSupport::FakeClock clock;
    QelDomContainer* container = nullptr;
};

}  // namespace TimerDPTest
