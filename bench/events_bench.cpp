// Wake-up round trip between two threads through an event set, against a
// bare condition-variable ping-pong in the same binary.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "PAL/qelEvents.h"

namespace {

// Each signal has its own bit, so both directions and the end of the run share one event set.
constexpr DWORD kPing = 0x1;
constexpr DWORD kPong = 0x2;
constexpr DWORD kQuit = 0x4;

void BM_EventsPingPong(benchmark::State& state) {
    QelEvents events;
    events.Create("Bench");
    std::thread partner([&] {
        for (;;) {
            // Waiting for ping and quit in one call lets the partner end; with ping alone, the
            // join after the loop would block forever.
            const DWORD bits = events.Wait(kPing | kQuit, QelEvents::Infinite, false, true);
            if (bits & kQuit) return;
            events.Set(kPong);
        }
    });
    for (auto _ : state) {
        events.Set(kPing);
        events.Wait(kPong, QelEvents::Infinite, false, true);
    }
    events.Set(kQuit);
    partner.join();
    state.SetItemsProcessed(state.iterations());
}

void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable condition;
    int turn = 0;  // 0 idle, 1 ping, 2 pong, 3 quit
    std::thread partner([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate covers spurious wake-ups and a turn changed before the wait began.
            // While blocked, the wait releases the mutex, which lets the other thread change turn.
            condition.wait(lock, [&] { return turn == 1 || turn == 3; });
            if (turn == 3) return;
            turn = 2;
            condition.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        turn = 1;
        condition.notify_all();
        condition.wait(lock, [&] { return turn == 2; });
    }
    {
        // Changing turn under the mutex keeps the partner from missing it between testing its
        // predicate and going to sleep. The join must come before the captured locals are
        // destroyed.
        std::lock_guard lock(mutex);
        turn = 3;
    }
    condition.notify_all();
    partner.join();
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EventsPingPong)->UseRealTime();
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();
