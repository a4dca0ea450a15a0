// The value-eventing table against a std::multimap: building it from 10^4
// pairs in random order, finding the first pair of a source, and visiting all
// targets of a source as the value-event thread does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelValueEventing.h"

namespace {

using Pairs = std::vector<std::pair<DWORD, DWORD>>;
using Multimap = std::multimap<DWORD, DWORD>;

// n distinct pairs over about n / 3 sources, in random order.
Pairs MakePairs(std::size_t n) {
    // The fixed seed gives the same pairs on each run, so results can be compared between runs.
    std::mt19937 random(7);
    // Both bounds are inclusive: for n = 10000 the sources run from 1000 to 4333, which is 3334
    // values with about three targets each. The target range lies apart from it, so no ID is both
    // source and target.
    std::uniform_int_distribution<DWORD> source(1000, static_cast<DWORD>(1000 + n / 3));
    std::uniform_int_distribution<DWORD> target(100000, 200000);
    Pairs pairs;
    std::set<std::pair<DWORD, DWORD>> seen;
    // A pair drawn twice is dropped and drawn again. The loop ends only because there are far more
    // possible pairs, over 300 million for n = 10000, than are asked for.
    while (pairs.size() < n) {
        const std::pair<DWORD, DWORD> p{source(random), target(random)};
        if (seen.insert(p).second) pairs.push_back(p);
    }
    return pairs;
}

const Pairs& BenchPairs() {
    static const Pairs pairs = MakePairs(10000);
    return pairs;
}

// The sources looked up, in random order.
const std::vector<DWORD>& Probes() {
    // Every probe is a source that exists, so the lookups never miss. A source with five pairs is
    // in the list five times and is looked up that much more often.
    static const std::vector<DWORD> probes = [] {
        std::vector<DWORD> sources;
        for (const auto& p : BenchPairs()) sources.push_back(p.first);
        std::shuffle(sources.begin(), sources.end(), std::mt19937(11));
        return sources;
    }();
    return probes;
}

// The next probe, round and round.
class ProbeCycle {
public:
    DWORD operator()() {
        const DWORD source = Probes()[m_next];
        // Wraps to 0 after the last probe: with 10000 probes, index 9999 is followed by 0.
        m_next = m_next + 1 < Probes().size() ? m_next + 1 : 0;
        return source;
    }

private:
    std::size_t m_next = 0;
};

void Fill(QelValueEventing& table) {
    for (const auto& [s, t] : BenchPairs()) table.Add(s, t, true);
}

// The same rules: no pair twice, a new pair behind those of its source.
void Fill(Multimap& map) {
    for (const auto& [s, t] : BenchPairs()) {
        const auto [first, last] = map.equal_range(s);
        // Scans only the targets of this source, about three. The hint `last` puts the new pair
        // directly behind its equals, which keeps insertion order within a source. The init
        // capture is there because C++17 does not let a lambda capture a structured binding by
        // name.
        if (std::none_of(first, last, [t = t](const auto& e) { return e.second == t; })) map.emplace_hint(last, s, t);
    }
}

void BM_ValueEventingAdd(benchmark::State& state) {
    QelDomContainer container;
    for (auto _ : state) {
        // A new table in each round, so the time covers building it and also destroying it; the
        // container is shared by all rounds.
        QelValueEventing table(QelObjectHandler::Unregistered, container);
        Fill(table);
        benchmark::DoNotOptimize(table.GetCount());
    }
    // Reports pairs per second, 10000 to an iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BenchPairs().size()));
}

void BM_MultimapAdd(benchmark::State& state) {
    for (auto _ : state) {
        Multimap map;
        Fill(map);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(BenchPairs().size()));
}

void BM_ValueEventingBSearch(benchmark::State& state) {
    QelDomContainer container;
    QelValueEventing table(QelObjectHandler::Unregistered, container);
    Fill(table);
    ProbeCycle probe;
    for (auto _ : state) {
        // BSearch returns the position through this argument. Both it and the result are kept
        // alive, so that the compiler cannot drop the search.
        DWORD index = 0;
        benchmark::DoNotOptimize(table.BSearch(probe(), index));
        benchmark::DoNotOptimize(index);
    }
}

void BM_MultimapFind(benchmark::State& state) {
    Multimap map;
    Fill(map);
    ProbeCycle probe;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(probe()));
    }
}

// BSearch, then each target fetched by index under the table's lock.
void BM_ValueEventingVisitTargets(benchmark::State& state) {
    QelDomContainer container;
    QelValueEventing table(QelObjectHandler::Unregistered, container);
    Fill(table);
    ProbeCycle probe;
    for (auto _ : state) {
        const DWORD source = probe();
        DWORD sum = 0;
        DWORD index = 0;
        if (table.BSearch(source, index))
            for (;; ++index) {
                // Relies on the pairs of a source lying next to each other from the index BSearch
                // gave. The first entry with another source ends the loop; there is no check
                // against the count, so an index past the last entry must also yield a different
                // source.
                const auto entry = table.GetValueEventAt(index);
                if (entry.source != source) break;
                sum += entry.target;
            }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_MultimapVisitTargets(benchmark::State& state) {
    Multimap map;
    Fill(map);
    ProbeCycle probe;
    for (auto _ : state) {
        DWORD sum = 0;
        // The probe is advanced exactly once per round, and the one range gives both the start and
        // the end of the walk.
        const auto [first, last] = map.equal_range(probe());
        for (auto it = first; it != last; ++it) sum += it->second;
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// The two Add benchmarks build a whole table per iteration and are shown in microseconds; the
// lookups keep the default of nanoseconds.
BENCHMARK(BM_ValueEventingAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultimapAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueEventingBSearch);
BENCHMARK(BM_MultimapFind);
BENCHMARK(BM_ValueEventingVisitTargets);
BENCHMARK(BM_MultimapVisitTargets);
