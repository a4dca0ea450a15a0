// Jobs per second through the notify-handler thread with 1 and 8 producers,
// against a plain queue thread (std::mutex + std::condition_variable +
// std::deque) in the same binary.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Include/qelNotifyHandler.h"
#include "InterleavedMain.h"

namespace {

// BM_Jobs runs the same load on either queue class: producer threads insert small jobs, the
// queue's own thread runs them, and each job raises a shared counter. An iteration ends when the
// counter reaches its target, so both inserting and running are timed. The queue lives for the
// whole run and stops its thread only after the loop.
constexpr int kJobsPerProducer = 20000;

class BaselineQueue {
public:
    BaselineQueue() : m_thread([this] { Run(); }) {}
    ~BaselineQueue() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_condition.notify_one();
        m_thread.join();
    }

    bool Insert(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_condition.notify_one();
        return true;
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_condition.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                // Stop takes precedence over waiting jobs, so whatever is still queued is dropped.
                if (m_stop) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs without the lock, so producers can insert meanwhile.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    // Declared last, so the mutex, condition, queue and stop flag exist before Run starts using
    // them.
    std::thread m_thread;
};

class HandlerQueue {
public:
    HandlerQueue() {
        m_handler.ResetEvents();
        m_handler.Create();
    }
    ~HandlerQueue() {
        m_handler.GetStopEvent().Set();
        m_handler.DiscardQueuedJobs();
        m_handler.Close();
    }
    bool Insert(std::function<void()> job) { return m_handler.InsertEventEntry(std::move(job)); }

private:
    QelEventNotifyHandler m_handler;
};

template <typename Queue>
void BM_Jobs(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    Queue queue;
    std::atomic<long> done{0};
    long target = 0;
    for (auto _ : state) {
        // The counter is never reset, so the target grows too: with 8 producers it is 160000, then
        // 320000.
        target += static_cast<long>(producers) * kJobsPerProducer;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < kJobsPerProducer; ++i)
                    queue.Insert([&done] { done.fetch_add(1, std::memory_order_relaxed); });
            });
        for (auto& t : threads) t.join();
        while (done.load(std::memory_order_relaxed) < target) std::this_thread::yield();
    }
    state.SetItemsProcessed(target);
}

}  // namespace

// Real time is used because the work happens on other threads, which the benchmark thread's CPU
// time would miss.
BENCHMARK_TEMPLATE(BM_Jobs, HandlerQueue)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Jobs, BaselineQueue)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
