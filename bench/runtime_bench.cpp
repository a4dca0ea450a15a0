// Runtime ring buffers and the value-event hop.
// - Insert + Remove of one entry with a 16-character text: the value-event
//   ring against a std::mutex + std::deque<ENTRY> queue; the counter
//   "allocs" gives heap allocations per pair.
// - Value-event hop: a notify job hands a change to the value-event thread,
//   which writes it into a target that does nothing; against one hop through
//   a bare std::mutex + std::condition_variable queue thread. Both in batches
//   that fit the ring.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "InterleavedMain.h"
#include "Runtime/qelRTValueEvent.h"

namespace {

// Constant-initialised, so it is ready for allocations made by other static initialisers before
// main. It runs on for the whole process, and the benchmarks use differences between two readings.
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, while operator new has to return a valid pointer, so
    // 0 is raised to 1.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// These replacements apply to the whole binary, including library code and every thread. They must
// stand outside the unnamed namespace to replace the global operators, and memory from malloc must
// go back through free, hence the matching deletes.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kBatch = 256;

// Sixteen characters are one more than libstdc++'s std::string keeps inside the object, so a
// string with this text needs heap storage.
QELVALUE Text16() {
    QELVALUE v(QelValueType::String);
    v = "sixteen chars ok";
    return v;
}

void BM_RingInsertRemove(benchmark::State& state) {
    ValueEventThread::CValueEventRingBuffer ring;
    const QELVALUE value = Text16();
    ValueEventThread::ENTRY out;
    ring.Insert(1, value);
    ring.Remove(out);  // the slot and the record have their text storage
    // Read after the warm-up pair, so that first-time storage is not counted. kAvgIterations
    // divides the difference by the iterations: 3000 allocations over 1000 iterations show as 3.
    const long before = g_allocations.load();
    for (auto _ : state) {
        ring.Insert(1, value);
        ring.Remove(out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_DequeInsertRemove(benchmark::State& state) {
    std::mutex mutex;
    std::deque<ValueEventThread::ENTRY> queue;
    const QELVALUE value = Text16();
    ValueEventThread::ENTRY out;
    const long before = g_allocations.load();
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            queue.push_back({1, value});
        }
        {
            std::lock_guard lock(mutex);
            // A copy, whereas the consumer in BM_CondvarHop moves the entry out. The queue holds
            // at most one entry, since each iteration removes what it has inserted.
            out = queue.front();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// A target that only counts its writes.
class CountingDP : public QelDP {
public:
    CountingDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
               std::atomic<long>& count)
        : QelDP(mode, container, std::move(name), id), m_count(count) {}
    // The release increment pairs with the acquire load in WaitFor. The using-declaration below
    // keeps the base class's other SetState overloads visible, which this override would otherwise
    // hide.
    bool SetState(const QELVALUE&, unsigned int) override {
        m_count.fetch_add(1, std::memory_order_release);
        return true;
    }
    using QelDP::SetState;

private:
    std::atomic<long>& m_count;
};

// The count is never reset, so callers pass the running total: 256 after the first batch, 512
// after the second. There is no timeout; an entry that was dropped on the way would leave this
// spinning, which is why a batch has to fit the ring.
void WaitFor(const std::atomic<long>& count, long target) {
    while (count.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_ValueEventHop(benchmark::State& state) {
    DestroyGlobalContainer();
    QelDomContainer& container = *GetGlobalContainer();
    auto dom = std::make_shared<QelDOM>(container);
    std::atomic<long> count{0};
    auto target = container.CreateObject_ptr<CountingDP>(QelObjectHandler::Managed, std::string("target"),
                                                         0xFFFFFFFFu, count);
    {
        ValueEventThread thread;
        // A placeholder pair, registered before the thread starts. The loop below waits until the
        // list is empty again, and only then is the real pair added, so that it is not removed
        // along with the placeholder.
        dom->m_ValueEventing.Add(999999, 999998, true);
        thread.Start();
        while (dom->m_ValueEventing.GetCount() != 0) std::this_thread::yield();
        const DWORD source = 5000;
        dom->m_ValueEventing.Add(source, target->GetID(), true);
        QelEventNotifyHandler& handler = thread.GetNotifyHandler();
        // The queued jobs hold references to this value and to the container. WaitFor at the end
        // of each batch ensures that the batch's writes have arrived before the loop goes on.
        const QELVALUE value = Text16();
        long sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i)
                handler.InsertEventEntry([&container, &value, source] {
                    container.OnValueChangeForRegisteredOnAll(source, value, value, false, std::string());
                });
            sent += kBatch;
            WaitFor(count, sent);
        }
        state.SetItemsProcessed(sent);
        thread.Stop();
    }
    // The target and the DOM are released before their container is destroyed, and count, which
    // the target refers to, is declared before it and so outlives it.
    target.reset();
    dom.reset();
    DestroyGlobalContainer();
}

// One hop: producer -> mutex + condvar queue -> consumer thread -> no-op target.
void BM_CondvarHop(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ValueEventThread::ENTRY> queue;
    bool stop = false;
    std::atomic<long> count{0};
    std::thread consumer([&] {
        ValueEventThread::ENTRY work;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || !queue.empty(); });
                // Stop wins over entries still queued. Nothing is lost by that, because the
                // producer has waited for all its batches before it sets the flag.
                if (stop) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            benchmark::DoNotOptimize(work);
            count.fetch_add(1, std::memory_order_release);
        }
    });
    const QELVALUE value = Text16();
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            {
                std::lock_guard lock(mutex);
                queue.push_back({5000, value});
            }
            // Notified after the lock is released, so that the woken consumer does not run
            // straight into a held mutex.
            wake.notify_one();
        }
        sent += kBatch;
        WaitFor(count, sent);
    }
    state.SetItemsProcessed(sent);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex: otherwise the consumer could test the predicate, miss the
        // notification before it sleeps, and leave join waiting for good.
        stop = true;
    }
    wake.notify_one();
    consumer.join();
}

}  // namespace

BENCHMARK(BM_RingInsertRemove);
BENCHMARK(BM_DequeInsertRemove);
// Real time is used because the work is done on other threads. The time shown is for a batch of
// 256, so 512 microseconds mean 2 per hop; the items rate counts single hops.
BENCHMARK(BM_ValueEventHop)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CondvarHop)->UseRealTime()->Unit(benchmark::kMicrosecond);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
