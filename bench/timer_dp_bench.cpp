// Timer datapoints as the timer thread uses them, against baselines:
//  - GetNextTimer of 100 timer datapoints with 4 settings each, against the
//    same question asked of 100 bare timers with the same records;
//  - TriggerOnTime (the timer's trigger, the Binary store and its
//    notification) against SetState of a plain Binary variable datapoint,
//    10^4 calls until the notify handler has run every job.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMconfig.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "PAL/qelClock.h"
#include "InterleavedMain.h"
#include "RunningNotifyHandler.h"

namespace {

using namespace std::chrono_literals;
using QEL::Time;
using namespace QEL::Timer;

constexpr int kDatapoints = 100;
constexpr int kCalls = 10000;

const date::time_zone* Berlin() {
    static const auto* zone = date::locate_zone("Europe/Berlin");
    return zone;
}

const Time kNoon = Time::CreateLocal(date::year{2024} / 6 / 10, Time::TimeOfDay{12h}, Berlin());

// The clock stands at kNoon, so every run builds the same states.
class FixedClock final : public QEL::ClockSource {
public:
    FixedClock() : m_previous(QEL::Clock::SetSource(this)) {}
    ~FixedClock() override { QEL::Clock::SetSource(m_previous); }
    std::int64_t NowSeconds() const override { return static_cast<std::int64_t>(static_cast<unsigned long long>(kNoon)); }

private:
    QEL::ClockSource* m_previous;
};

Settings Daily(std::chrono::hours at) {
    Settings s = Settings::Default();
    s.timerType = TimerType::CalDaily;
    s.time = Time(Time::TimeOfDay{at});
    return s;
}

// A point, a window, a sunset point and a working-day point.
Timer::Records FourRecords() {
    Settings window = Daily(12h);
    window.duration = 5400s;
    Settings sunset = Daily(0h);
    sunset.time = Time();
    sunset.sunOffsetType = SunOffsetType::Sunset;
    sunset.offsetBegin = 1800s;
    Settings workdays = Daily(18h);
    workdays.timerType = TimerType::CalWeekly;
    workdays.weekdays = QEL::Weekdays::GetWeekdayFromString("MTWTF--");
    return {{0, Daily(7h)}, {1, window}, {2, sunset}, {3, workdays}};
}

class Position final : public ITimerConfig {
public:
    double GetLongitude() const override { return QelDefaultGatewayPosition.Longitude; }
    double GetLatitude() const override { return QelDefaultGatewayPosition.Latitude; }
};

void NextTimer_HundredDatapoints(benchmark::State& state) {
    FixedClock clock;
    QelDomContainer container;
    std::vector<std::shared_ptr<QelTimerDP>> dps;
    for (int i = 0; i < kDatapoints; ++i) {
        dps.push_back(container.CreateObject_ptr<QelTimerDP>(QelObjectHandler::Managed, std::string("Timer"), 0u));
        dps.back()->SetTimerSettings(FourRecords());
        dps.back()->ReinitializeStates(kNoon);
    }
    for (auto _ : state)
        for (const auto& dp : dps) benchmark::DoNotOptimize(dp->GetNextTimer());
    state.counters["per call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDatapoints,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NextTimer_HundredDatapoints);

void NextTimer_HundredBareTimers(benchmark::State& state) {
    FixedClock clock;
    const Position position;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < kDatapoints; ++i) {
        timers.push_back(std::make_unique<Timer>(position));
        timers.back()->SetSettings(FourRecords());
        timers.back()->InitializeStates(kNoon);
    }
    for (auto _ : state)
        for (const auto& timer : timers) benchmark::DoNotOptimize(timer->GetNextTimer());
    state.counters["per call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDatapoints,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NextTimer_HundredBareTimers);

// Fires an hour's window back and forth: every call switches; the state is
// rewound every 1000 calls so that its days stay near the start.
void TriggerOnTime_Window(benchmark::State& state) {
    FixedClock clock;
    RunningNotifyHandler notify;
    QelDomContainer container;
    auto dp = container.CreateObject_ptr<QelTimerDP>(QelObjectHandler::Managed, std::string("Timer"), 0u);
    Settings window = Daily(13h);
    window.duration = 3600s;
    dp->SetTimerSettings(1, window);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            if (i % 1000 == 0) dp->InitializeState(kNoon, 1u);
            dp->TriggerOnTime(1, kNoon);
        }
        notify.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(TriggerOnTime_Window);

void SetState_PlainBinary(benchmark::State& state) {
    RunningNotifyHandler notify;
    QelDomContainer container;
    auto dp = container.CreateObject_ptr<QelVarDP>(QelObjectHandler::Managed, std::string("Switch"), 0u);
    dp->SetValueType(QelValueType::Binary);
    QELVALUE on(QelValueType::Binary), off(QelValueType::Binary);
    on = true;
    off = false;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) dp->SetState(i % 2 == 0 ? on : off, 0xFFFFFFFFu);
        notify.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(SetState_PlainBinary);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
