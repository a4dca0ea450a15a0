// The scheduler's job list against a std::multimap keyed by due time under a
// std::mutex, in the same binary, each with 1000 pending jobs:
//  - a job due after every pending one (the usual case) added and removed
//    again by its entry id;
//  - a job due before every pending one (the list walks from its tail)
//    added and removed again.
// Removal by entry id visits every job on both sides.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "Config/qelValue.h"
#include "InterleavedMain.h"
#include "Runtime/qelRTScheduler.h"

namespace {

constexpr unsigned int kPending = 1000;
constexpr unsigned int kPendingId = 1;
constexpr unsigned int kBenchId = 2;
constexpr unsigned int kAll = 0xFFFFFFFFu;
constexpr std::int64_t kBase = 100000;

QELVALUE Value() {
    QELVALUE value(QelValueType::Integer);
    value = 1;
    return value;
}

const std::string kSource = "program";

struct Job {
    unsigned int id;
    unsigned int oid;
    unsigned int triggerId;
    QELVALUE value;
    std::string source;
};

class MapScheduler {
public:
    void Add(unsigned int id, unsigned int oid, const QELVALUE& value, std::int64_t due) {
        std::lock_guard lock(m_lock);
        m_jobs.emplace_hint(m_jobs.end(), due, Job{id, oid, 0, value, kSource});
    }
    unsigned int Remove(unsigned int id) {
        std::lock_guard lock(m_lock);
        unsigned int removed = 0;
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->second.id == id) {
                it = m_jobs.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }
    std::size_t Size() {
        std::lock_guard lock(m_lock);
        return m_jobs.size();
    }

private:
    std::mutex m_lock;
    std::multimap<std::int64_t, Job> m_jobs;
};

void Fill(QelSchedulerList& list) {
    const QELVALUE value = Value();
    for (unsigned int i = 1; i <= kPending; ++i) list.Add(kPendingId, i, value, kBase + i, 0, kSource);
}

void Fill(MapScheduler& map) {
    const QELVALUE value = Value();
    for (unsigned int i = 1; i <= kPending; ++i) map.Add(kPendingId, i, value, kBase + i);
}

void RunList(benchmark::State& state, std::int64_t due) {
    QelSchedulerList list(kPending + 1, [] { return kBase; });
    Fill(list);
    const QELVALUE value = Value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.Add(kBenchId, 7, value, due, 0, kSource));
        benchmark::DoNotOptimize(list.DeleteItem(kBenchId, kAll));
    }
    if (list.CountItems(kPendingId) != kPending) state.SkipWithError("the pending jobs must stay");
}

void RunMap(benchmark::State& state, std::int64_t due) {
    MapScheduler map;
    Fill(map);
    const QELVALUE value = Value();
    for (auto _ : state) {
        map.Add(kBenchId, 7, value, due);
        benchmark::DoNotOptimize(map.Remove(kBenchId));
    }
    if (map.Size() != kPending) state.SkipWithError("the pending jobs must stay");
}

void BM_ListAddRemoveAtTail(benchmark::State& state) { RunList(state, kBase + 2 * kPending); }
BENCHMARK(BM_ListAddRemoveAtTail);

void BM_Baseline_MultimapAddRemoveAtTail(benchmark::State& state) { RunMap(state, kBase + 2 * kPending); }
BENCHMARK(BM_Baseline_MultimapAddRemoveAtTail);

void BM_ListAddRemoveAtHead(benchmark::State& state) { RunList(state, kBase); }
BENCHMARK(BM_ListAddRemoveAtHead);

void BM_Baseline_MultimapAddRemoveAtHead(benchmark::State& state) { RunMap(state, kBase); }
BENCHMARK(BM_Baseline_MultimapAddRemoveAtHead);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
