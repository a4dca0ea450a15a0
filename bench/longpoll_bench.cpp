// Long-poll answers.
// - Answer of 100 changes: PollData takes 100 queued changes of a client and
//   builds the escaped answer; the baseline takes the same changes from the
//   same ring and builds the unescaped text with fmt::format.
// - Change to answer: a change handed to the running event thread until the
//   waiting poll returns, with a collection window of 20 ms; the whole-second
//   window rule gives two peaks (a wake in the poll's first second waits the
//   window, a later one does not), reported as p50/p99 of each peak. The
//   baseline hands one value through a bare std::mutex + condition variable.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "InterleavedMain.h"
#include "PAL/qelClock.h"
#include "Runtime/qelRTEvent.h"
#include "Time/qelTime.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first pair times how 100 queued changes become one answer text, once through PollData and
// once by draining the ring by hand. The second pair times how long a waiting thread needs to
// return after a change is handed over, using steady-clock points and manual iteration times.
// BM_ChangeToAnswer needs a running event thread, a fresh global container and a wall clock under
// its control, and it takes them down in order: thread, DOM, container. Its latencies go through
// ReportPeaks, which splits them by collection window.
constexpr int kChanges = 100;

QELVALUE Text(const char* text) {
    QELVALUE v(QelValueType::String);
    v = text;
    return v;
}

// Of 100 values, 25 contain markup characters that need escaping, 25 are plain text and 50 are
// floats, such as 20.2 for i = 2 and 29.9 for i = 99.
std::vector<QELVALUE> Values() {
    std::vector<QELVALUE> values;
    for (int i = 0; i < kChanges; ++i) {
        if (i % 4 == 0) values.push_back(Text("x<y&z"));
        else if (i % 4 == 1) values.push_back(Text("living room 21.5"));
        else {
            QELVALUE v(QelValueType::Float);
            v = 20.0 + i / 10.0;
            values.push_back(v);
        }
    }
    return values;
}

// Gives each change its own id, 1000 to 1099. The vector must hold at least kChanges values, since
// it is indexed without a check.
void Fill(EventThread::CValueEventRingBuffer& ring, const std::vector<QELVALUE>& values) {
    for (int i = 0; i < kChanges; ++i) ring.Insert(1000 + i, values[i]);
}

void BM_PollAnswer100(benchmark::State& state) {
    EventThread events;
    EventThread::QelRTUpdateHandler& handler = events.GetHandler();
    const DWORD client = handler.AddClient();
    handler.SetPollTimes(client, 1000ms, 0ms);
    const std::vector<QELVALUE> values = Values();
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        Fill(events.GetClientBuffer(client), values);
        // The event thread is not started here, so this thread signals the client itself before
        // polling. The zero window set above keeps collection time out of the figure.
        handler.GetClientEvent(client).Set();
        const DWORD count = handler.PollData(client, out);
        if (count != kChanges) state.SkipWithError("short answer");
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_FmtAnswer100Baseline(benchmark::State& state) {
    EventThread events;
    EventThread::CValueEventRingBuffer& ring = events.GetClientBuffer(1);
    const std::vector<QELVALUE> values = Values();
    EventThread::ENTRY entry;
    std::string out;
    for (auto _ : state) {
        Fill(ring, values);
        std::string objects;
        DWORD count = 0;
        // Runs until the ring is empty, so the next round's Fill starts from an empty ring.
        while (ring.Remove(entry)) {
            fmt::format_to(std::back_inserter(objects),
                           "<obj><dpid>{:d}</dpid><valtype>{:d}</valtype><value>{:s}</value></obj>", entry.id,
                           static_cast<int>(entry.value.Type), entry.value.ToString());
            ++count;
        }
        // The count stands in front of the objects, so their text is collected in its own string
        // first.
        out = fmt::format("<srv-time>{:s}</srv-time><polldata><count>{:d}</count>{:s}</polldata>",
                          QEL::Time::Now(QEL::Time::CurrentZone()).Format(QEL::Time::DATE_TIME_FORMAT), count,
                          objects);
        benchmark::DoNotOptimize(out.data());
    }
}

// A wall clock that moves only when told, so that half of the changes come
// in the poll's first second and half in a later one.
class SteppedClock final : public QEL::ClockSource {
public:
    // Installs itself as the clock source and remembers the former one, which the destructor puts
    // back.
    SteppedClock() : m_previous(QEL::Clock::SetSource(this)) {}
    ~SteppedClock() override { QEL::Clock::SetSource(m_previous); }
    std::int64_t NowSeconds() const override { return m_seconds.load(); }
    void Step() { m_seconds.fetch_add(1); }

private:
    // Atomic because the benchmark steps it while other threads may read it. Declared before
    // m_previous, so it already has its start value when SetSource makes the clock visible.
    std::atomic<std::int64_t> m_seconds{1700000000};
    QEL::ClockSource* m_previous;
};

// Takes a copy because it sorts. The rank is rounded down: for 20 values, p = 0.99 gives 18.81 and
// so index 18, the second largest. An empty list yields 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void ReportPeaks(benchmark::State& state, const std::vector<double>& microseconds, double window) {
    std::vector<double> fast;
    std::vector<double> slow;
    // With a window of 20000 µs the border is 10000: an answer after 150 µs counts as fast, one
    // after 20100 as slow.
    for (const double us : microseconds) (us < window / 2 ? fast : slow).push_back(us);
    state.counters["later_p50_us"] = Percentile(fast, 0.5);
    state.counters["later_p99_us"] = Percentile(fast, 0.99);
    state.counters["first_second_p50_us"] = Percentile(slow, 0.5);
    state.counters["first_second_p99_us"] = Percentile(slow, 0.99);
    state.counters["first_second_share"] =
        microseconds.empty() ? 0 : static_cast<double>(slow.size()) / static_cast<double>(microseconds.size());
}

void BM_ChangeToAnswer(benchmark::State& state) {
    // Drops any container left by earlier code, so the run starts with a new one. The reference
    // taken next is valid until the matching call at the end.
    DestroyGlobalContainer();
    QelDomContainer& container = *GetGlobalContainer();
    auto dom = std::make_shared<QelDOM>(container);
    EventThread events;
    constexpr double WindowUs = 20000;
    if (!events.Start()) {
        state.SkipWithError("no event thread");
        return;
    }
    while (dom->RegisterClientForEvent() == 0) std::this_thread::sleep_for(1ms);
    const DWORD client = 1;
    events.GetHandler().SetPollTimes(client, 10000ms, 20ms);
    dom->ClientEventRequestAddObjectID(client, 42);
    QELVALUE value(QelValueType::Binary);
    value = true;
    SteppedClock clock;
    std::vector<double> latencies;
    bool later = false;
    for (auto _ : state) {
        Clock::time_point answered;
        std::thread poller([&] {
            std::string out;
            dom->ClientEventPollData(client, out);
            answered = Clock::now();
        });
        std::this_thread::sleep_for(2ms);  // the poll is waiting
        // Every second iteration moves the clock, and only after the poll has started, so the
        // change falls in a later second than the poll's start. Over 40 iterations that makes 20
        // of each kind.
        if (later) clock.Step();
        later = !later;
        const Clock::time_point changed = Clock::now();
        // The change must be in the buffer before the event is set, or the woken thread could find
        // nothing to pass on.
        events.GetEventBuffer().Insert(42, value);
        events.GetDataEvent().Set();
        // The join also makes the poller's write to answered visible here.
        poller.join();
        const double us = std::chrono::duration<double, std::micro>(answered - changed).count();
        latencies.push_back(us);
        // Manual time is given in seconds. It leaves out thread creation and the 2 ms sleep.
        state.SetIterationTime(us / 1e6);
    }
    // Stopped while the stepped clock, the DOM and the container still exist, as the thread may
    // use them until then.
    events.Stop();
    ReportPeaks(state, latencies, WindowUs);
    dom.reset();
    DestroyGlobalContainer();
}

void BM_CondVarHandoffBaseline(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable cv;
        bool ready = false;
        Clock::time_point answered;
        std::thread waiter([&] {
            std::unique_lock l(lock);
            // The predicate covers spurious wake-ups and a notify that comes before the wait
            // begins.
            cv.wait(l, [&] { return ready; });
            answered = Clock::now();
        });
        std::this_thread::sleep_for(2ms);
        const Clock::time_point changed = Clock::now();
        {
            // Setting ready under the lock keeps the change from slipping between the waiter's
            // check and its sleep, where the notify would be lost.
            std::lock_guard l(lock);
            ready = true;
        }
        cv.notify_one();
        waiter.join();
        const double us = std::chrono::duration<double, std::micro>(answered - changed).count();
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["p50_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}

}  // namespace

BENCHMARK(BM_PollAnswer100);
BENCHMARK(BM_FmtAnswer100Baseline);
// The fixed count gives both peaks an equal number of samples and bounds the run, since the sleeps
// and windows are real waiting time.
BENCHMARK(BM_ChangeToAnswer)->UseManualTime()->Iterations(40);
BENCHMARK(BM_CondVarHandoffBaseline)->UseManualTime()->Iterations(40);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
