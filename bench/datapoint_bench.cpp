// Datapoint stores and reads against baselines in the same binary:
//  - SetValue with its notification, 10^5 stores until the notify handler
//    has run every job, against a store that copies the value under a mutex
//    and queues a job on the same notify handler;
//  - GetValue (a copy under the datapoint's mutex) against an unlocked copy,
//    at 1 and 4 threads, on one shared datapoint and on one per thread, for a
//    number and for a text long enough to need the heap.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "RunningNotifyHandler.h"

namespace {

constexpr int kStores = 100000;

QELVALUE Temperature(double degrees) {
    QELVALUE value(QelValueType::Temperature);
    value = degrees;
    return value;
}

void BM_SetValueNotified(benchmark::State& state) {
    RunningNotifyHandler notify;
    QelDomContainer container;
    auto dp = container.CreateObject_ptr<QelDP>(QelObjectHandler::Managed, std::string("DP"), 0xFFFFFFFFu);
    dp->SetValueType(QelValueType::Temperature);
    const std::string source;
    for (auto _ : state) {
        for (int i = 0; i < kStores; ++i) dp->SetValue(Temperature(i * 0.5), source);
        notify.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kStores);
}

// What a store with a notification needs at the least.
void BM_BaselineCopyAndQueue(benchmark::State& state) {
    RunningNotifyHandler notify;
    std::mutex lock;
    QELVALUE current;
    QELVALUE last;
    const std::string source;
    for (auto _ : state) {
        for (int i = 0; i < kStores; ++i) {
            const QELVALUE value = Temperature(i * 0.5);
            QELVALUE newValue;
            QELVALUE oldValue;
            {
                std::lock_guard guard(lock);
                last = current;
                current = value;
                newValue = current;
                oldValue = last;
            }
            notify.Get().InsertEventEntry([newValue, oldValue, source] {
                benchmark::DoNotOptimize(newValue.Data.Double);
                benchmark::DoNotOptimize(oldValue.Data.Double);
            });
        }
        notify.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kStores);
}

enum Sharing { Shared = 0, PerThread = 1 };
enum Kind { Number = 0, LongText = 1 };  // a Temperature, or a String of 40 characters

QELVALUE ValueOf(Kind kind) {
    if (kind == Number) return Temperature(21.5);
    QELVALUE text(QelValueType::String);
    text = std::string(40, 't');
    return text;
}

// Eight datapoints and plain values of each kind; the threads of a run share
// the first (Shared) or take one each.
struct Readers {
    QelDomContainer container;
    std::vector<std::shared_ptr<QelDP>> dataPoints[2];
    std::vector<QELVALUE> plain[2];

    Readers() {
        for (Kind kind : {Number, LongText})
            for (int i = 0; i < 8; ++i) {
                auto dp =
                    container.CreateObject_ptr<QelDP>(QelObjectHandler::Managed, std::string("DP"), 0xFFFFFFFFu);
                dp->SetValueType(ValueOf(kind).Type);
                dp->SetValue(ValueOf(kind), "");
                dataPoints[kind].push_back(dp);
                plain[kind].push_back(ValueOf(kind));
            }
    }
    static Readers& Instance() {
        static Readers readers;
        return readers;
    }
};

std::size_t Slot(const benchmark::State& state) {
    return state.range(0) == Shared ? 0 : static_cast<std::size_t>(state.thread_index());
}

void BM_GetValueLocked(benchmark::State& state) {
    const QelDP& dp = *Readers::Instance().dataPoints[state.range(1)][Slot(state)];
    for (auto _ : state) {
        QELVALUE copy = dp.GetValue();
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BaselineUnlockedCopy(benchmark::State& state) {
    const QELVALUE& value = Readers::Instance().plain[state.range(1)][Slot(state)];
    for (auto _ : state) {
        QELVALUE copy = value;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SetValueNotified)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineCopyAndQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetValueLocked)
    ->ArgsProduct({{Shared, PerThread}, {Number, LongText}})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(BM_BaselineUnlockedCopy)
    ->ArgsProduct({{Shared, PerThread}, {Number, LongText}})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
