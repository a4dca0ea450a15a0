// The timer's questions of the timer thread against the same work done
// without it: the next trigger over 10 states against a plain minimum over
// their pending times, and initialising 10 records against building and
// searching the 10 states directly. Then a simulated year of the rule
// "dusk + 30 min, off at 23:00" (two switching times) for 1 and for 10 timers,
// driven as the timer thread drives them.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "PAL/qelClock.h"
#include "Timer/qelTimer.h"

namespace {

using namespace std::chrono_literals;
using QEL::Time;
using namespace QEL::Timer;

const date::time_zone* Berlin() {
    static const auto* zone = date::locate_zone("Europe/Berlin");
    return zone;
}

class Position final : public ITimerConfig {
public:
    double GetLongitude() const override { return 13.405; }
    double GetLatitude() const override { return 52.52; }
};
const Position kBerlin;

// The clock the timer reads for states without a pending time.
class SimulatedClock final : public QEL::ClockSource {
public:
    SimulatedClock() : m_previous(QEL::Clock::SetSource(this)) {}
    ~SimulatedClock() override { QEL::Clock::SetSource(m_previous); }
    std::int64_t NowSeconds() const override { return m_seconds; }
    void Set(const Time& t) { m_seconds = static_cast<std::int64_t>(static_cast<unsigned long long>(t)); }

private:
    std::int64_t m_seconds = 0;
    QEL::ClockSource* m_previous;
};

Time At(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    return Time::CreateLocal(date::year{y} / m / d, Time::TimeOfDay{std::chrono::hours{h} + std::chrono::minutes{mi}},
                             Berlin());
}

Settings Daily() {
    Settings s = Settings::Default();
    s.timerType = TimerType::CalDaily;
    return s;
}

// Ten records of the kinds a house has: points, windows, sun times, working days.
Timer::Records TenRecords() {
    Timer::Records records;
    for (unsigned int i = 0; i < 10; ++i) {
        Settings s = Daily();
        switch (i % 5) {
            case 0: s.time = Time(Time::TimeOfDay{std::chrono::hours{6 + i}}); break;
            case 1:
                s.time = Time(Time::TimeOfDay{std::chrono::hours{7 + i}});
                s.duration = 5400s;
                break;
            case 2:
                s.sunOffsetType = SunOffsetType::Sunset;
                s.offsetBegin = std::chrono::seconds{i * 60};
                break;
            case 3:
                s.configurationType = ConfigurationType::DuskTillDawn;
                s.latestTimePoint = Time::TimeOfDay{6h};
                break;
            default:
                s.time = Time(Time::TimeOfDay{std::chrono::hours{i}});
                s.weekdays = QEL::Weekdays::GetWeekdayFromString("MTWTF--");
                break;
        }
        records.emplace_back(i, s);
    }
    return records;
}

const Time kNoon = At(2024, 6, 10, 12);

void NextTimer_TenStates(benchmark::State& state) {
    Timer timer(kBerlin, [] { return 7u; });
    timer.SetSettings(TenRecords());
    timer.InitializeStates(kNoon);
    for (auto _ : state) benchmark::DoNotOptimize(timer.GetNextTimer());
}
BENCHMARK(NextTimer_TenStates);

// The same minimum over the ten pending times, kept in a plain vector.
void NextTimer_PlainMinimum(benchmark::State& state) {
    Timer timer(kBerlin, [] { return 7u; });
    timer.SetSettings(TenRecords());
    timer.InitializeStates(kNoon);
    std::vector<std::pair<unsigned int, Time>> pending;
    for (unsigned int id = 0; id < 10; ++id) pending.emplace_back(id, timer.GetTriggerTime(id));
    for (auto _ : state) {
        std::pair<unsigned int, Time> best{0, Time()};
        for (const auto& p : pending)
            if (p.second && (!best.second || p.second < best.second)) best = p;
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(NextTimer_PlainMinimum);

void InitializeStates_TenRecords(benchmark::State& state) {
    Timer timer(kBerlin, [] { return 7u; });
    timer.SetSettings(TenRecords());
    for (auto _ : state) {
        timer.SetSettings(TenRecords());  // marks all, drops nothing
        benchmark::DoNotOptimize(timer.InitializeStates(kNoon));
    }
}
BENCHMARK(InitializeStates_TenRecords);

// The ten states built and searched without a timer, plus the record copies
// that SetSettings makes in the measured loop above.
void InitializeStates_BareStates(benchmark::State& state) {
    for (auto _ : state) {
        const auto records = TenRecords();
        std::vector<State> states;
        states.reserve(records.size());
        for (const auto& [id, record] : records) {
            states.emplace_back(kBerlin, id, record, 7u);
            states.back().Init(kNoon);
        }
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(InitializeStates_BareStates);

// One calendar year of "dusk + 30 min, off at 23:00" on `n` timers, each a
// few minutes apart, as the timer thread runs it: the earliest cached next
// trigger fires, then only that timer is asked again.
void SimulatedYear(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    SimulatedClock clock;
    const Time start = At(2024, 1, 1), end = At(2025, 1, 1);
    std::int64_t fired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Timer>> timers;
        for (std::size_t i = 0; i < n; ++i) {
            timers.push_back(std::make_unique<Timer>(kBerlin, [] { return 7u; }));
            Settings dusk = Daily();
            dusk.sunOffsetType = SunOffsetType::Sunset;
            dusk.offsetBegin = std::chrono::seconds{1800 + 300 * static_cast<long long>(i)};
            Settings eleven = Daily();
            eleven.time = Time(Time::TimeOfDay{23h});
            timers.back()->SetSettings({{1, dusk}, {2, eleven}});
        }
        clock.Set(start);
        state.ResumeTiming();

        std::vector<std::pair<unsigned int, Time>> next(n);
        for (std::size_t i = 0; i < n; ++i) {
            timers[i]->InitializeStates(start);
            next[i] = timers[i]->GetNextTimer();
        }
        for (;;) {
            std::size_t due = 0;
            for (std::size_t i = 1; i < n; ++i)
                if (next[i].second < next[due].second) due = i;
            const auto [id, at] = next[due];
            if (!at || end < at) break;
            clock.Set(at);
            timers[due]->Trigger(id);
            timers[due]->InitializeStates(at);
            next[due] = timers[due]->GetNextTimer();
            ++fired;
        }
    }
    state.counters["fired/year"] = benchmark::Counter(static_cast<double>(fired) / state.iterations());
}
BENCHMARK(SimulatedYear)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
