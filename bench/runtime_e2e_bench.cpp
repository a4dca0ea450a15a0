// The runtime end to end: a KNX datapoint A set as the bus sets it, a link L
// to KNX datapoint B, B's group write hook, all on a running QelRT.
// - Throughput: batches of changes that fit the value-event ring, each
//   waited for at the hook; "lost" counts the ring's dropped entries (0 for a
//   sustained figure).
// - Loss onset: 4000 changes paced at a share (percent argument) of the
//   measured sustained rate, without waiting; "lost" per run. The pace is
//   kept per millisecond: the changes due in it are sent together.
// - Latency: SetValue to the hook, p50 and p99 in microseconds, one change at
//   a time (idle) and paced at half the sustained rate.
// Baseline of all three: a bare two-hop chain (producer -> mutex + condvar
// queue -> thread -> queue -> thread -> hook).
// - Memory per KNX datapoint, 10^4 of them in 100 channels, against an
//   unordered_map<uint32_t, {QELVALUE, name}> holding the same values and names.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "InterleavedMain.h"
#include "PAL/qelLog.h"
#include "Runtime/qelRT.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kBatch = 128;
constexpr int kPaced = 4000;
constexpr unsigned int NoId = 0xFFFFFFFF;

QELVALUE Integer(long x) {
    QELVALUE v(QelValueType::Integer);
    v = static_cast<LONG>(x);
    return v;
}

// Arrival times at the hook, indexed by the value written (1 ... n).
class Arrivals {
public:
    void Reset(std::size_t n) {
        m_times.assign(n + 1, Clock::time_point{});
        m_count.store(0);
    }
    void Arrive(long value) {
        if (value > 0 && static_cast<std::size_t>(value) < m_times.size()) m_times[value] = Clock::now();
        m_count.fetch_add(1, std::memory_order_release);
    }
    long Count() const { return m_count.load(std::memory_order_acquire); }
    void WaitFor(long n) const {
        while (Count() < n) std::this_thread::yield();
    }
    Clock::time_point At(long value) const { return m_times[value]; }

private:
    std::vector<Clock::time_point> m_times;
    std::atomic<long> m_count{0};
};

// Producer side of a path under test.
class Path {
public:
    virtual ~Path() = default;
    virtual void Send(long value) = 0;
    virtual long Lost() const { return 0; }
    Arrivals arrivals;
};

class RuntimePath : public Path {
public:
    RuntimePath() {
        DestroyGlobalContainer();
        m_dom = std::make_shared<QelDOM>(*GetGlobalContainer());
        QelDomContainer& container = m_dom->GetContainer();
        auto channel = container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Room"), NoId);
        m_a = Knx(channel, "A", "1/1/1");
        m_b = Knx(channel, "B", "1/1/2");
        auto link = DOM::AddMapDP(*m_dom, NoId, false);
        link->SetName("L");
        link->SetMappingType(QelMapDP::Type::Link);
        link->SetValueType(QelValueType::Integer);
        link->AddSourceDP(m_a->GetID());
        link->AddDestinationDP(m_b->GetID());
        std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(QelRoot::LinksId))->Add(link.get(), link->GetType());
        QelKnxDP::sm_pwriteParameter = &arrivals;
        QelKnxDP::sm_writeHandler = [](void* p, QelKnxDP&, const QELVALUE& value, unsigned int) {
            static_cast<Arrivals*>(p)->Arrive(value.Data.Long);
            return true;
        };
        m_rt = std::make_unique<QelRT>(m_dom);
        m_rt->SetStartPause(0ms);
        m_dom->m_bModified = false;
        m_rt->Run();
        // The host reports the timers initialised until the program thread's
        // start-up update has returned (it marks the project modified).
        while (!m_dom->m_bModified.load()) {
            m_rt->GetTimerThread().FinishedDPInit();
            std::this_thread::sleep_for(1ms);
        }
        DWORD index = 0;
        while (!m_dom->m_ValueEventing.BSearch(m_a->GetID(), index)) std::this_thread::yield();
    }
    ~RuntimePath() override {
        m_rt->Halt();
        m_rt.reset();
        QelKnxDP::sm_writeHandler = nullptr;
        m_a.reset();
        m_b.reset();
        m_dom.reset();
        DestroyGlobalContainer();
    }
    void Send(long value) override { m_a->SetValue(Integer(value), false, false, ""); }
    long Lost() const override { return m_rt->GetValueEventThread().GetEventBuffer().GetLostCounter(); }

private:
    std::shared_ptr<QelKnxDP> Knx(const std::shared_ptr<QelChannel>& channel, const char* name, const char* address) {
        auto dp = DOM::AddKnxDP(*m_dom, NoId);
        dp->SetName(name);
        dp->SetValueType(QelValueType::Integer);
        dp->SetWriteAddress(QelKnxDP::AddressFromString(address));
        channel->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(channel);
        return dp;
    }

    std::shared_ptr<QelDOM> m_dom;
    std::shared_ptr<QelKnxDP> m_a, m_b;
    std::unique_ptr<QelRT> m_rt;
};

// One hop: a mutex + condvar queue and the thread that drains it.
class Hop {
public:
    template <class Next>
    explicit Hop(Next next)
        : m_thread([this, next] {
              for (;;) {
                  long value = 0;
                  {
                      std::unique_lock lock(m_mutex);
                      m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                      if (m_stop) return;
                      value = m_queue.front();
                      m_queue.pop_front();
                  }
                  next(value);
              }
          }) {}
    ~Hop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void Push(long value) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(value);
        }
        m_wake.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<long> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

class ChainPath : public Path {
public:
    void Send(long value) override { m_first.Push(value); }

private:
    Hop m_second{[this](long value) { arrivals.Arrive(value); }};
    Hop m_first{[this](long value) { m_second.Push(value); }};
};

template <class P>
std::unique_ptr<Path> Make() {
    return std::make_unique<P>();
}

// Changes per second with every batch waited for.
double SustainedRate(Path& path, long& next, int batches) {
    const auto start = Clock::now();
    for (int b = 0; b < batches; ++b) {
        path.arrivals.Reset(0);
        for (int i = 0; i < kBatch; ++i) path.Send(next++);
        path.arrivals.WaitFor(kBatch);
    }
    return batches * kBatch / std::chrono::duration<double>(Clock::now() - start).count();
}

template <class P>
void BM_Throughput(benchmark::State& state) {
    const auto path = Make<P>();
    long next = 1;
    const long lostBefore = path->Lost();
    long sent = 0;
    for (auto _ : state) {
        path->arrivals.Reset(0);
        for (int i = 0; i < kBatch; ++i) path->Send(next++);
        path->arrivals.WaitFor(kBatch);
        sent += kBatch;
    }
    state.SetItemsProcessed(sent);
    state.counters["lost"] = static_cast<double>(path->Lost() - lostBefore);
}

// Sends values 1 ... n at one per `gap` on average, in the share due at each
// millisecond tick (the sender sleeps between ticks, so that it does not
// take a core from the path); returns the send times.
std::vector<Clock::time_point> Paced(Path& path, int n, std::chrono::nanoseconds gap) {
    std::vector<Clock::time_point> sent(n + 1);
    path.arrivals.Reset(n);
    const auto start = Clock::now();
    int i = 1;
    for (auto tick = start; i <= n; tick += 1ms) {
        std::this_thread::sleep_until(tick);
        const long due = std::min<long>(n, (Clock::now() - start) / gap + 1);
        for (; i <= due; ++i) {
            sent[i] = Clock::now();
            path.Send(i);
        }
    }
    return sent;
}

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class P>
void BM_LossOnset(benchmark::State& state) {
    const auto path = Make<P>();
    long next = 1000000;
    const double rate = SustainedRate(*path, next, 20);
    const auto gap = std::chrono::nanoseconds(static_cast<long>(1e9 / (rate * state.range(0) / 100.0)));
    long lost = 0;
    for (auto _ : state) {
        const long before = path->Lost();
        Paced(*path, kPaced, gap);
        // Let the path settle: the arrivals stop growing.
        long seen = -1;
        while (seen != path->arrivals.Count()) {
            seen = path->arrivals.Count();
            std::this_thread::sleep_for(20ms);
        }
        lost += path->Lost() - before;
    }
    state.counters["rate"] = rate;
    state.counters["lost"] = benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgIterations);
}

template <class P>
void BM_LatencyIdle(benchmark::State& state) {
    const auto path = Make<P>();
    std::vector<double> micros;
    for (auto _ : state) {
        path->arrivals.Reset(1);
        const auto sent = Clock::now();
        path->Send(1);
        path->arrivals.WaitFor(1);
        micros.push_back(std::chrono::duration<double, std::micro>(path->arrivals.At(1) - sent).count());
    }
    Percentiles(state, micros);
}

template <class P>
void BM_LatencyHalfRate(benchmark::State& state) {
    const auto path = Make<P>();
    long next = 1000000;
    const double rate = SustainedRate(*path, next, 20);
    const auto gap = std::chrono::nanoseconds(static_cast<long>(2e9 / rate));
    std::vector<double> micros;
    const long lostBefore = path->Lost();
    for (auto _ : state) {
        const auto sent = Paced(*path, kPaced, gap);
        path->arrivals.WaitFor(kPaced);
        for (int i = 1; i <= kPaced; ++i)
            micros.push_back(std::chrono::duration<double, std::micro>(path->arrivals.At(i) - sent[i]).count());
    }
    Percentiles(state, micros);
    state.counters["rate"] = rate / 2;
    state.counters["lost"] = static_cast<double>(path->Lost() - lostBefore);
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

constexpr int kDatapoints = 10000;

void BM_MemoryPerKnxDatapoint(benchmark::State& state) {
    for (auto _ : state) {
        DestroyGlobalContainer();
        auto dom = std::make_shared<QelDOM>(*GetGlobalContainer());
        QelDomContainer& container = dom->GetContainer();
        const std::size_t before = HeapInUse();
        for (int c = 0; c < kDatapoints / 100; ++c) {
            auto channel = container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed,
                                                                  "Channel " + std::to_string(c), NoId);
            for (int i = 0; i < 100; ++i) {
                auto dp = DOM::AddKnxDP(*dom, NoId);
                dp->SetName("Datapoint " + std::to_string(c * 100 + i));
                dp->SetValueType(QelValueType::Integer);
                dp->SetValue(Integer(i), true, false, "");
                channel->GetDataPointIds().Add(*dp);
                dp->SetChannel_ptr(channel);
            }
        }
        state.counters["bytes_per_dp"] = static_cast<double>(HeapInUse() - before) / kDatapoints;
        dom.reset();
        DestroyGlobalContainer();
    }
}

struct Record {
    QELVALUE value;
    std::string name;
};

void BM_MemoryPerMapEntry(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        std::unordered_map<std::uint32_t, Record> floor;
        for (int i = 0; i < kDatapoints; ++i)
            floor.emplace(1000 + i, Record{Integer(i % 100), "Datapoint " + std::to_string(i)});
        state.counters["bytes_per_dp"] = static_cast<double>(HeapInUse() - before) / kDatapoints;
        benchmark::DoNotOptimize(floor);
    }
}

BENCHMARK(BM_Throughput<RuntimePath>)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput<ChainPath>)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LossOnset<RuntimePath>)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LossOnset<ChainPath>)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyIdle<RuntimePath>)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyIdle<ChainPath>)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyHalfRate<RuntimePath>)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyHalfRate<ChainPath>)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerKnxDatapoint)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerMapEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
