// Collection Add, position lookup and Remove, and id-list building, over n ids.
#include <benchmark/benchmark.h>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelIdArray.h"

namespace {

constexpr DWORD kFirstId = 1000;

void BM_EnumAdd(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    QelDomContainer container;
    for (auto _ : state) {
        QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
        for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Add(id, 0x21);
        benchmark::DoNotOptimize(collection.GetSize());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_EnumGetPositionByID(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    QelDomContainer container;
    QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
    for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Add(id, 0x21);
    DWORD id = kFirstId;
    for (auto _ : state) {
        benchmark::DoNotOptimize(collection.GetPositionByID(id));
        id = id + 1 < kFirstId + n ? id + 1 : kFirstId;
    }
    state.SetComplexityN(n);
}

// Removes every id from the front: each removal shifts the rest.
void BM_EnumRemove(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    QelDomContainer container;
    for (auto _ : state) {
        state.PauseTiming();
        QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
        for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Add(id, 0x21);
        state.ResumeTiming();
        for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Remove(id);
        benchmark::DoNotOptimize(collection.GetSize());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

// Add checks for duplicates by a linear scan: building n ids is quadratic.
void BM_IdArrayAdd(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    for (auto _ : state) {
        QelIdArray list;
        for (DWORD id = kFirstId; id < kFirstId + n; ++id) list.Add(id);
        benchmark::DoNotOptimize(list.GetSize());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_EnumAdd)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_EnumGetPositionByID)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_EnumRemove)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_IdArrayAdd)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
