// Jitter of a 10 ms periodic timer: how far the intervals between callbacks
// stray from the period (p50, p99, maximum in microseconds). The default case
// runs 1 s; BM_TimerJitter10s runs the full 10 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "PAL/qelTimer.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = 10ms;

class StampingTimer : public QelTimer {
public:
    explicit StampingTimer(std::size_t capacity) : QelTimer("Jitter"), m_stamps(capacity) {}
    ~StampingTimer() override {
        if (IsOpen()) Close();
        std::this_thread::sleep_for(50ms);  // callbacks already started finish
    }

    DWORD OnTimer() override {
        const auto now = Clock::now();
        const std::size_t slot = m_count.fetch_add(1);
        if (slot < m_stamps.size()) m_stamps[slot] = now;
        return 0;
    }

    // Callbacks may overlap, so stamps can land out of order.
    std::vector<Clock::time_point> Stamps() const {
        std::vector<Clock::time_point> stamps(m_stamps.begin(),
                                              m_stamps.begin() + std::min(m_count.load(), m_stamps.size()));
        std::sort(stamps.begin(), stamps.end());
        return stamps;
    }

private:
    std::vector<Clock::time_point> m_stamps;
    std::atomic<std::size_t> m_count{0};
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void RunJitter(benchmark::State& state, std::chrono::milliseconds duration) {
    std::vector<double> deviations;  // microseconds
    std::size_t callbacks = 0;
    for (auto _ : state) {
        StampingTimer timer(static_cast<std::size_t>(duration / kPeriod) + 64);
        if (!timer.Create(kPeriod, kPeriod, true)) {
            state.SkipWithError("Create failed");
            return;
        }
        std::this_thread::sleep_for(duration);
        timer.Close();
        std::this_thread::sleep_for(50ms);
        const auto stamps = timer.Stamps();
        callbacks += stamps.size();
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const std::chrono::duration<double, std::micro> interval = stamps[i] - stamps[i - 1];
            deviations.push_back(std::abs(interval.count() - 1000.0 * kPeriod.count()));
        }
    }
    state.counters["p50_us"] = Percentile(deviations, 0.50);
    state.counters["p99_us"] = Percentile(deviations, 0.99);
    state.counters["max_us"] = Percentile(deviations, 1.0);
    state.counters["callbacks"] = static_cast<double>(callbacks);
}

void BM_TimerJitter(benchmark::State& state) { RunJitter(state, 1s); }
void BM_TimerJitter10s(benchmark::State& state) { RunJitter(state, 10s); }

}  // namespace

BENCHMARK(BM_TimerJitter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerJitter10s)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
