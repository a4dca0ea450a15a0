// Collection Add, position lookup and Remove, id-list building, and sorting
// by sort index, over n ids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

// Dotted indices of one to three components, as a host numbers its members;
// short ranges so that equal indices occur.
std::vector<std::string> RandomIndices(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> depth(1, 3), first(1, 50), other(1, 20);
    std::vector<std::string> indices;
    indices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string index = std::to_string(first(random));
        for (int d = depth(random); d > 1; --d) index += '.' + std::to_string(other(random));
        indices.push_back(std::move(index));
    }
    return indices;
}

std::vector<int> ParseIndex(const std::string& index) {
    std::vector<int> key;
    std::size_t begin = 0;
    while (begin <= index.size()) {
        const std::size_t dot = std::min(index.find('.', begin), index.size());
        if (dot > begin) key.push_back(std::stoi(index.substr(begin, dot - begin)));
        begin = dot + 1;
    }
    return key;
}

std::map<DWORD, std::string> IndexMap(DWORD n, unsigned seed) {
    const std::vector<std::string> indices = RandomIndices(n, seed);
    std::map<DWORD, std::string> map;
    for (DWORD i = 0; i < n; ++i) map.emplace(kFirstId + i, indices[i]);
    return map;
}

// A baseline entry: an id with its key parsed beforehand.
struct KeyedId {
    const std::vector<int>* key;
    DWORD id;
};

bool KeyedLess(const KeyedId& a, const KeyedId& b) { return *a.key < *b.key; }

// The keys of IndexMap(n, 1) and IndexMap(n, 2), parsed once, by id order.
std::array<std::vector<std::vector<int>>, 2> ParsedMaps(DWORD n) {
    std::array<std::vector<std::vector<int>>, 2> parsed;
    for (unsigned m = 0; m < 2; ++m)
        for (const auto& [id, index] : IndexMap(n, m + 1)) parsed[m].push_back(ParseIndex(index));
    return parsed;
}

// Each member added with its index goes to its sorted place.
void BM_EnumAddSorted(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    QelDomContainer container;
    std::vector<std::shared_ptr<QelEnum>> objects;
    for (DWORD id = kFirstId; id < kFirstId + n; ++id)
        objects.push_back(container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "m", id));
    const std::vector<std::string> indices = RandomIndices(n, 7);
    for (auto _ : state) {
        QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
        for (DWORD i = 0; i < n; ++i) collection.AddSorted(objects[i], indices[i]);
        benchmark::DoNotOptimize(collection.GetObjectIDAt(0));
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

// The same keys, parsed beforehand, inserted into a vector after their equals.
void BM_BaselineSortedInsert(benchmark::State& state) {
    struct Item {
        std::vector<int> key;
        DWORD id;
    };
    const auto n = static_cast<DWORD>(state.range(0));
    std::vector<std::vector<int>> keys;
    for (const std::string& index : RandomIndices(n, 7)) keys.push_back(ParseIndex(index));
    const auto less = [](const std::vector<int>& key, const Item& item) { return key < item.key; };
    for (auto _ : state) {
        std::vector<Item> sorted;
        for (DWORD i = 0; i < n; ++i)
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), keys[i], less), Item{keys[i], kFirstId + i});
        benchmark::DoNotOptimize(sorted.front().id);
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

// Alternates between two index maps, so that every call re-sorts.
void BM_EnumUpdateSortIndices(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    QelDomContainer container;
    QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
    for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Add(id, 0x21);
    const std::map<DWORD, std::string> maps[] = {IndexMap(n, 1), IndexMap(n, 2)};
    std::size_t next = 0;
    for (auto _ : state) {
        collection.UpdateSortIndices(maps[next]);
        next ^= 1;
        benchmark::DoNotOptimize(collection.GetObjectIDAt(0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same work on plain data: the index texts are assigned from the map, the
// keys were parsed once, and a stable sort orders the entries.
void BM_BaselineStableSortKeys(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    const std::map<DWORD, std::string> maps[] = {IndexMap(n, 1), IndexMap(n, 2)};
    const auto parsed = ParsedMaps(n);
    std::vector<std::string> texts(n);
    std::vector<KeyedId> items;
    for (DWORD i = 0; i < n; ++i) items.push_back({&parsed[1][i], kFirstId + i});
    std::size_t next = 0;
    for (auto _ : state) {
        for (KeyedId& item : items) {
            const DWORD offset = item.id - kFirstId;
            texts[offset] = maps[next].find(item.id)->second;
            item.key = &parsed[next][offset];
        }
        std::stable_sort(items.begin(), items.end(), KeyedLess);
        next ^= 1;
        benchmark::DoNotOptimize(items.front().id);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A sort that fails on an index that is no number leaves the new indices in
// their unsorted order; without that entry the next sort does the work.
void BM_EnumSortBySortIndices(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    const DWORD blocker = kFirstId + n;
    QelDomContainer container;
    QelEnum collection(QelObjectHandler::NotRegistered, container, "bench", 0);
    for (DWORD id = kFirstId; id < kFirstId + n; ++id) collection.Add(id, 0x21);
    std::map<DWORD, std::string> maps[] = {IndexMap(n, 1), IndexMap(n, 2)};
    for (auto& map : maps) map.emplace(blocker, std::string(1, 'x'));
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        collection.Add(blocker, 0x21);
        try {
            collection.UpdateSortIndices(maps[next]);
        } catch (const std::invalid_argument&) {
        }
        collection.Remove(blocker);
        next ^= 1;
        state.ResumeTiming();
        collection.SortBySortIndices();
        benchmark::DoNotOptimize(collection.GetObjectIDAt(0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The sort alone on plain data: keys parsed once, a stable sort of pointers.
void BM_BaselineStableSort(benchmark::State& state) {
    const auto n = static_cast<DWORD>(state.range(0));
    const auto parsed = ParsedMaps(n);
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<KeyedId> items;
        for (DWORD i = 0; i < n; ++i) items.push_back({&parsed[next][i], kFirstId + i});
        next ^= 1;
        state.ResumeTiming();
        std::stable_sort(items.begin(), items.end(), KeyedLess);
        benchmark::DoNotOptimize(items.front().id);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_EnumAdd)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_EnumGetPositionByID)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_EnumRemove)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_IdArrayAdd)->RangeMultiplier(10)->Range(100, 10000)->Complexity();
BENCHMARK(BM_EnumAddSorted)->Arg(1000)->Arg(5000);
BENCHMARK(BM_BaselineSortedInsert)->Arg(1000)->Arg(5000);
BENCHMARK(BM_EnumUpdateSortIndices)->Arg(10000);
BENCHMARK(BM_BaselineStableSortKeys)->Arg(10000);
BENCHMARK(BM_EnumSortBySortIndices)->Arg(10000);
BENCHMARK(BM_BaselineStableSort)->Arg(10000);
