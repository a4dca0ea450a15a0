// Jitter of a 10 ms periodic timer: how far the intervals between callbacks
// stray from the period (p50, p99, maximum in microseconds). The default case
// runs 1 s; BM_TimerJitter10s runs the full 10 s.
//
// Scheduling and cancelling n one-shot timers with random due times, per
// timer, against a schedule kept in a std::multimap under a mutex.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "InterleavedMain.h"
#include "PAL/qelTimer.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
// Measures timers in two ways: how evenly a periodic one fires, and how long it takes to schedule
// and cancel many one-shot ones. For the first, RunJitter lets a StampingTimer record its
// callbacks, then turns the gaps between sorted stamps into percentiles. For the second, two
// templates drive any class offering Schedule and Cancel by index, so the library's timers and the
// multimap baseline get the same due times and the same cancel order.
constexpr auto kPeriod = 10ms;

// Records the time of each callback without a lock: the atomic counter gives every call its own
// slot in a vector that is never resized. Calls beyond the capacity are counted but not stored.
class StampingTimer : public QelTimer {
public:
    explicit StampingTimer(std::size_t capacity) : QelTimer("Jitter"), m_stamps(capacity) {}
    ~StampingTimer() override {
        // Closing has to happen in this destructor, because once the base destructor runs, the
        // OnTimer override and m_stamps are already gone.
        if (IsOpen()) Close();
        std::this_thread::sleep_for(50ms);  // callbacks already started finish
    }

    DWORD OnTimer() override {
        // The clock is read before anything else, so claiming a slot does not delay the stamp.
        const auto now = Clock::now();
        const std::size_t slot = m_count.fetch_add(1);
        if (slot < m_stamps.size()) m_stamps[slot] = now;
        return 0;
    }

    // Callbacks may overlap, so stamps can land out of order.
    std::vector<Clock::time_point> Stamps() const {
        // The counter can run past the vector, as with 170 calls for 164 slots, so the smaller of
        // the two limits the copy.
        std::vector<Clock::time_point> stamps(m_stamps.begin(),
                                              m_stamps.begin() + std::min(m_count.load(), m_stamps.size()));
        std::sort(stamps.begin(), stamps.end());
        return stamps;
    }

private:
    std::vector<Clock::time_point> m_stamps;
    std::atomic<std::size_t> m_count{0};
};

// Picks the nearest rank: for 100 values and 0.99, the ceiling is 99 and the index 98, the second
// largest. A fraction of 1.0 gives the maximum. The fraction must be above zero, since at 0 the
// subtraction wraps round and the clamp returns the last value. The vector is taken by value
// because it gets sorted.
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
        // One slot per expected period plus 64 spare: 164 for the 1 s run, 1064 for the 10 s run.
        StampingTimer timer(static_cast<std::size_t>(duration / kPeriod) + 64);
        if (!timer.Create(kPeriod, kPeriod, true)) {
            state.SkipWithError("Create failed");
            return;
        }
        std::this_thread::sleep_for(duration);
        timer.Close();
        // A callback that began before Close may still be writing its stamp, so reading waits a
        // little.
        std::this_thread::sleep_for(50ms);
        const auto stamps = timer.Stamps();
        callbacks += stamps.size();
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const std::chrono::duration<double, std::micro> interval = stamps[i] - stamps[i - 1];
            // The period counts 10 milliseconds, hence 10000 microseconds. The sign is dropped, so
            // one callback that is 300 late between punctual neighbours gives gaps of 10300 and
            // 9700 and enters 300 twice.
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

// ---- Scheduling and cancelling ----

class SilentTimer : public QelTimer {
public:
    SilentTimer() : QelTimer("Silent") {}
    ~SilentTimer() override {
        if (IsOpen()) Close();
    }
    DWORD OnTimer() override { return 0; }
};

// Far enough ahead never to fire during a run.
std::vector<std::chrono::milliseconds> RandomDueTimes(std::size_t count) {
    // The fixed seed gives both schedules identical due times on every run.
    std::mt19937 random(7);
    // The spread is up to 1,000,000,000 ms, about 11.6 days, added to the one hour below.
    std::uniform_int_distribution<std::int64_t> spread(0, 1000LL * 1000 * 1000);
    std::vector<std::chrono::milliseconds> dues(count);
    for (auto& due : dues) due = std::chrono::hours(1) + std::chrono::milliseconds(spread(random));
    return dues;
}

// Returns each index exactly once in a shuffled but repeatable order, so cancelling does not
// follow the order of scheduling.
std::vector<std::size_t> RandomOrder(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    return order;
}

// The library's timers through Create and Close.
class LibrarySchedule {
public:
    // The timer objects are allocated here, outside the timed loops, which then measure only
    // Create and Close.
    explicit LibrarySchedule(std::size_t count) : m_timers(count) {
        for (auto& timer : m_timers) timer = std::make_unique<SilentTimer>();
    }
    void Schedule(std::size_t i, std::chrono::milliseconds due) { m_timers[i]->Create(due, std::chrono::milliseconds(0), true); }
    void Cancel(std::size_t i) { m_timers[i]->Close(); }

private:
    std::vector<std::unique_ptr<SilentTimer>> m_timers;
};

// The baseline: expiries on the monotonic clock in a std::multimap under a
// mutex, each timer keeping its entry for the cancel.
class MultimapSchedule {
public:
    explicit MultimapSchedule(std::size_t count) : m_entries(count) {}
    void Schedule(std::size_t i, std::chrono::milliseconds due) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Everything is brought to nanoseconds in 64 bits: at 5.25 s on the clock, a due time of
        // 3,600,000 ms becomes 3,605,250,000,000.
        const std::int64_t expiry = now.tv_sec * 1000000000LL + now.tv_nsec + due.count() * 1000000LL;
        std::lock_guard lock(m_mutex);
        // A multimap accepts equal expiries, and its iterators survive other insertions and
        // removals, so the stored entry stays usable until it is erased.
        m_entries[i] = m_schedule.emplace(expiry, i);
    }
    void Cancel(std::size_t i) {
        std::lock_guard lock(m_mutex);
        // Erasing by iterator needs no search. The entry must be live, so every Cancel has to
        // follow its own Schedule; a second Cancel of the same index would be undefined behaviour.
        m_schedule.erase(m_entries[i]);
    }

private:
    using Map = std::multimap<std::int64_t, std::size_t>;
    std::mutex m_mutex;
    Map m_schedule;
    std::vector<Map::iterator> m_entries;
};

template <typename Schedule>
void BM_ScheduleTimers(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto dues = RandomDueTimes(count);
    Schedule schedule(count);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) schedule.Schedule(i, dues[i]);
        state.PauseTiming();
        // Emptying the schedule untimed lets every iteration start from zero timers and keeps each
        // index to one live entry.
        for (std::size_t i = 0; i < count; ++i) schedule.Cancel(i);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

template <typename Schedule>
void BM_CancelTimers(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto dues = RandomDueTimes(count);
    const auto order = RandomOrder(count);
    Schedule schedule(count);
    for (auto _ : state) {
        state.PauseTiming();
        // Refills the schedule with the clock stopped, so only the shuffled cancels below are
        // timed.
        for (std::size_t i = 0; i < count; ++i) schedule.Schedule(i, dues[i]);
        state.ResumeTiming();
        for (const std::size_t i : order) schedule.Cancel(i);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_ScheduleTimers, LibrarySchedule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ScheduleTimers, MultimapSchedule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CancelTimers, LibrarySchedule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CancelTimers, MultimapSchedule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// One iteration is already a full run, so the count is fixed rather than chosen by the library.
// Real time is used because the thread mostly sleeps and uses hardly any CPU time.
BENCHMARK(BM_TimerJitter)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerJitter10s)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
