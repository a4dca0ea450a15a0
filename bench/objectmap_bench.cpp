// Registry lookups by id from several reader threads against a plain
// unordered_map under a shared_mutex, and change-list passes. Repetitions of
// the registry and its baseline are interleaved; compare the medians.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "InterleavedMain.h"

namespace {

constexpr DWORD kObjects = 100000;
constexpr DWORD kFirstId = 1000;

// Shared by the threads of one benchmark run; built once. The objects are
// made first, so that both maps allocate their nodes alike.
QelDomContainer& Registry() {
    static QelDomContainer* container = [] {
        auto* c = new QelDomContainer;
        std::vector<std::shared_ptr<QelObject>> objects;
        for (DWORD i = 0; i < kObjects; ++i) objects.push_back(std::make_shared<QelObject>(QelObjectHandler::Managed, *c));
        for (const auto& object : objects) c->Add_ptr(object);
        return c;
    }();
    return *container;
}

// The lock and the map on cache lines of their own, as in the registry.
struct Baseline {
    alignas(64) std::shared_mutex lock;
    alignas(64) std::unordered_map<DWORD, std::shared_ptr<QelObject>> map;

    std::shared_ptr<QelObject> Find(DWORD id) {
        std::shared_lock guard(lock);
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }
};

Baseline& BaselineMap() {
    static Baseline* baseline = [] {
        auto* b = new Baseline;
        QelDomContainer& registry = Registry();
        for (DWORD i = 0; i < kObjects; ++i) b->map.emplace(kFirstId + i, registry.GetObject_ptr(kFirstId + i));
        return b;
    }();
    return *baseline;
}

std::vector<DWORD> Ids(int seed) {
    std::minstd_rand random(static_cast<unsigned>(seed) + 1);
    std::vector<DWORD> ids(4096);
    for (DWORD& id : ids) id = kFirstId + random() % kObjects;
    return ids;
}

void BM_Registry_GetObject_ptr(benchmark::State& state) {
    QelDomContainer& registry = Registry();
    const std::vector<DWORD> ids = Ids(state.thread_index());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.GetObject_ptr(ids[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Baseline_UnorderedMapSharedMutex(benchmark::State& state) {
    Baseline& baseline = BaselineMap();
    const std::vector<DWORD> ids = Ids(state.thread_index());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(baseline.Find(ids[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void Setup(const benchmark::State&) {
    Registry();
    BaselineMap();
}

BENCHMARK(BM_Baseline_UnorderedMapSharedMutex)->Setup(Setup)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Registry_GetObject_ptr)->Setup(Setup)->ThreadRange(1, 8)->UseRealTime();

void BM_FunctionList_CallAll(benchmark::State& state) {
    FunctionList<void(unsigned int)> list;
    unsigned int sum = 0;
    for (int64_t i = 0; i < state.range(0); ++i) list.Register([&sum](unsigned int id) { sum += id; });
    for (auto _ : state) {
        list.CallAll(1u);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FunctionList_CallAll)->Arg(2)->Arg(10);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
