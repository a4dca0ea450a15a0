#pragma once
// Records as a user enters them, and timer states and timers followed as
// the timer thread follows them: fire the pending end, then search on from
// one second after it.
#include <string>
#include <vector>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimer.h"
#include "Timer/qelTimerSettings.h"
#include "Timer/qelTimerState.h"
#include "support/FakeClock.h"

namespace TimerTest {

using QEL::Timer::Settings;
using QEL::Timer::State;

// A record with only the time of day (and the duration, when given) set.
inline Settings Daily(int hour, int minute = 0, std::optional<long long> duration = std::nullopt) {
    Settings s = Settings::Default();
    s.timerType = QEL::Timer::TimerType::CalDaily;
    s.time = Time(Tod(hour, minute));
    if (duration) s.duration = std::chrono::seconds{*duration};
    return s;
}

// "on <wall clock>" / "off <wall clock>" of each firing, "none" when nothing
// is pending before `fires` firings.
inline std::vector<std::string> Follow(State& state, const Time& from, int fires) {
    std::vector<std::string> out;
    state.Init(from);
    for (int i = 0; i < fires; ++i) {
        const Time due = state.GetCurrentTriggerTime();
        if (!due) {
            out.push_back("none");
            break;
        }
        const bool on = state.Trigger();
        out.push_back((on ? "on " : "off ") + Wall(due));
        state.Init(state.GetLatestTimePointOfCurrentTriggerTime());
    }
    return out;
}

inline void SetClock(TestSupport::FakeClock& clock, const Time& t) { clock.Set(*t.ToUTC().GetUtcTime()); }

// The timer thread in small: take the next trigger, move the clock to it,
// fire it and initialise what is marked; until nothing is pending before
// `until`. Each firing as "<settings id> on|off <wall clock>"; `between`
// runs after every firing.
template <class Between>
std::vector<std::string> RunTimer(QEL::Timer::Timer& timer, TestSupport::FakeClock& clock, const Time& until,
                                  Between between, int limit = 1000) {
    std::vector<std::string> out;
    const auto* zone = until.GetTimeZone();
    for (int i = 0; i < limit; ++i) {
        const auto [id, due] = timer.GetNextTimer();
        if (!due || until < due) break;
        SetClock(clock, due);
        const bool on = timer.Trigger(id);
        out.push_back(std::to_string(id) + (on ? " on " : " off ") + Wall(due.ToZoneTime(zone)));
        timer.InitializeStates(Time::Now(zone));
        between();
    }
    return out;
}

inline std::vector<std::string> RunTimer(QEL::Timer::Timer& timer, TestSupport::FakeClock& clock, const Time& until) {
    return RunTimer(timer, clock, until, [] {});
}

}  // namespace TimerTest
