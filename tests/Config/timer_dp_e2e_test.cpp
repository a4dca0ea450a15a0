// "Lights on at 07:00 on working days, and overnight from 22:00 to 06:00":
// a timer datapoint in a channel and a calendar datapoint for the overnight
// range, driven from Friday 2024-03-29 06:00 to Tuesday 04-02 by a loop that
// stands in for the timer thread, across the night the clocks go forward.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/TimerDPTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMmisc.h"

using namespace TimerDPTest;
using QEL::Time;
using QEL::Timer::Settings;

namespace {

// A change made from outside while the loop sleeps. Run walks the list once from front to back, so
// entries must be in ascending order of `at`; an earlier entry behind a later one would set the
// clock back.
struct HostChange {
    Time at;
    std::function<void()> change;
};

// The timer thread in small over several datapoints: it sleeps until the
// earliest next trigger, fires it, and reinitialises every timer when a
// runtime update has been requested (`updates` answers how many since it
// was last asked). Host changes happen at their times while it sleeps.
// It asks GetNextTimer after every firing, so also after each midnight.
class TimerThread {
public:
    // Datapoints are held as plain pointers and the clock by reference, so their owners must
    // outlive this object. `updates` has to clear its count when it answers, otherwise every later
    // call would rebuild all states again.
    TimerThread(std::vector<QelTimerDP*> dps, TestSupport::FakeClock& clock, std::function<int()> updates)
        : m_dps(std::move(dps)), m_clock(clock), m_updates(std::move(updates)) {}

    // Returns one line per firing, in firing order: name, id, switch state after the firing and
    // local time. A trigger exactly at `until` still fires.
    std::vector<std::string> Run(const Time& until, std::vector<HostChange> changes) {
        std::vector<std::string> out;
        auto nextChange = changes.begin();
        // Each pass handles one host change or one firing, so 19 firings and one change need 20
        // passes and a last one to stop. The bound ends the test if a timer keeps offering the
        // same trigger.
        for (int i = 0; i < 1000; ++i) {
            QelTimerDP* due = nullptr;
            std::pair<unsigned int, Time> next{0, Time()};
            for (QelTimerDP* dp : m_dps) {
                const auto candidate = dp->GetNextTimer();
                // An empty time means that nothing is pending. The strict comparison leaves a tie
                // with the datapoint listed first, which is why Lights fires before Night at
                // 22:00.
                if (candidate.second && (!next.second || candidate.second < next.second)) {
                    next = candidate;
                    due = dp;
                }
            }
            // At equal times the host change goes before the firing. The timers are then asked
            // again, because the change may have moved the trigger just chosen.
            if (nextChange != changes.end() && !(until < nextChange->at) &&
                (!next.second || !(next.second < nextChange->at))) {
                SetClock(m_clock, nextChange->at);
                nextChange->change();
                ++nextChange;
                TakeUpdates();
                continue;
            }
            if (due == nullptr || until < next.second) break;
            // The clock moves first, so whatever reads it during the firing finds the trigger's
            // own time.
            SetClock(m_clock, next.second);
            EXPECT_TRUE(due->TriggerOnTime(next.first, next.second));
            out.push_back(due->GetName() + " " + std::to_string(next.first) + (On(*due) ? " on " : " off ") +
                          Wall(next.second.ToZoneTime(until.GetTimeZone())));
            TakeUpdates();
        }
        return out;
    }

private:
    // Asking also clears the count, so several requests since the last call lead to one rebuild,
    // and it covers every datapoint, not only the changed one.
    void TakeUpdates() {
        if (m_updates() == 0) return;
        for (QelTimerDP* dp : m_dps) dp->ReinitializeStates(Time::Now(Berlin()));
    }

    std::vector<QelTimerDP*> m_dps;
    TestSupport::FakeClock& m_clock;
    std::function<int()> m_updates;
};

// The end lies before the begin, so the range runs over midnight into the next day.
Settings Overnight() {
    Settings s;
    EXPECT_TRUE(QelCalendarDP::ConfigureTimePart(s, ConfigurationType::TimeRange, "22:00:00", "06:00:00", "", false,
                                                 "", false, "", ""));
    s.timerType = TimerType::CalDaily;
    return s;
}

// The text has one place per day from Monday on, so "MTWTF--" leaves out Saturday and Sunday. A
// point in time has no end: this record only switches on.
Settings WorkingDaysAt(const char* time) {
    Settings s;
    EXPECT_TRUE(QelCalendarDP::ConfigureTimePart(s, ConfigurationType::PointInTime, time, "", "", false, "", false,
                                                 "", ""));
    s.timerType = TimerType::CalWeekly;
    s.weekdays = QEL::Weekdays::GetWeekdayFromString("MTWTF--");
    return s;
}

using TimerDPEndToEnd = Fixture;

}  // namespace

TEST_F(TimerDPEndToEnd, WorkingDaysAndOvernightAcrossTheSpringNight) {
    SetClock(clock, At(2024, 3, 29, 6));  // a Friday
    const auto dom = std::make_shared<QelDOM>(*container);
    auto channel = container->CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Hall"), 0u);
    auto lights = DOM::AddTimerDP(*dom, 0xFFFFFFFF, false);
    ASSERT_TRUE(lights);
    lights->SetName("Lights");
    // The link is made in both directions, the id in the channel and the channel in the datapoint.
    channel->GetDataPointIds().Add(lights->GetID());
    lights->SetChannel_ptr(channel);
    ASSERT_TRUE(lights->SetTimerSettings({{0, WorkingDaysAt("07:00:00")}, {1, Overnight()}}));

    auto night = DOM::AddCalendarDP(*dom, 0xFFFFFFFF, false);
    ASSERT_TRUE(night);
    night->SetName("Night");
    ASSERT_TRUE(night->SetTimerSettings(0, Overnight()));
    EXPECT_FALSE(dom->m_bModified.load()) << "loaded before the runtime runs";

    // The runtime starts: its update handler tells the timer thread to
    // take up changes.
    int requested = 0;
    // Only requests meant for the timer thread count. The handler refers to a local variable and
    // must be unregistered before that goes away.
    const DWORD cookie = dom->RegisterOnRTUpdate([&requested](QelDOM::QelRTThread thread, std::chrono::milliseconds) {
        if (thread == QelDOM::QelRTThread::SchedulerAndTimer) ++requested;
        return true;
    });
    ASSERT_NE(cookie, 0u);
    TimerThread thread({lights.get(), night.get()}, clock, [&requested] { return std::exchange(requested, 0); });
    // At 05:00 on Monday the 07:00 record is still pending for that day, so moving it to 06:30
    // already shows in that morning's firing. The count is 1 here because TakeUpdates runs only
    // after the change returns.
    const auto fired = thread.Run(At(2024, 4, 2, 12), {{At(2024, 4, 1, 5), [&] {
                                                           ASSERT_TRUE(lights->SetTime(Time(Tod(6, 30)), 0));
                                                           EXPECT_EQ(requested, 1);
                                                       }}});
    EXPECT_EQ(fired, (std::vector<std::string>{
                         "Lights 0 on 2024-03-29 07:00:00 +0100",
                         "Lights 1 on 2024-03-29 22:00:00 +0100",
                         "Night 0 on 2024-03-29 22:00:00 +0100",
                         "Lights 1 off 2024-03-30 06:00:00 +0100",
                         "Night 0 off 2024-03-30 06:00:00 +0100",
                         "Lights 1 on 2024-03-30 22:00:00 +0100",
                         "Night 0 on 2024-03-30 22:00:00 +0100",
                         "Lights 1 off 2024-03-31 06:00:00 +0200",
                         "Night 0 off 2024-03-31 06:00:00 +0200",
                         "Lights 1 on 2024-03-31 22:00:00 +0200",
                         "Night 0 on 2024-03-31 22:00:00 +0200",
                         "Lights 1 off 2024-04-01 06:00:00 +0200",
                         "Night 0 off 2024-04-01 06:00:00 +0200",
                         "Lights 0 on 2024-04-01 06:30:00 +0200",
                         "Lights 1 on 2024-04-01 22:00:00 +0200",
                         "Night 0 on 2024-04-01 22:00:00 +0200",
                         "Lights 1 off 2024-04-02 06:00:00 +0200",
                         "Night 0 off 2024-04-02 06:00:00 +0200",
                         "Lights 0 on 2024-04-02 06:30:00 +0200",
                     }));
    // 22:00 +0100 is 21:00 UTC and 06:00 +0200 is 04:00 UTC, which leaves seven hours.
    EXPECT_EQ(*(At(2024, 3, 31, 6) - At(2024, 3, 30, 22)), std::chrono::hours{7}) << "the short night";
    // The last firing, at 06:30, came after the overnight range had switched off at 06:00.
    EXPECT_TRUE(On(*lights));
    EXPECT_FALSE(On(*night));
    EXPECT_EQ(lights->GetChannel_ptr(), channel);
    EXPECT_EQ(dom->m_Root.m_Calendars.GetObjectIds(), std::vector<DWORD>{night->GetID()});
    EXPECT_TRUE(dom->m_bModified.load());
    dom->UnregisterOnRTUpdate(cookie);
}
