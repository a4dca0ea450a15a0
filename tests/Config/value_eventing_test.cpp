/*
 * Exercises a table of (source, target) pairs that is kept sorted by source, with pairs of one
 * source in the order they were added. The fixture builds a container and a table inside it, and
 * the tests compare return values, count, capacity and the unused entries after each kind of
 * change. A simple vector model with the same rules then checks long random sequences step by
 * step. The last test runs several writers and a reader at once and examines the table after they
 * have been joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelValueEventing.h"

namespace {

using Entry = QelValueEventing::VALUE_EVENT;
using Pairs = std::vector<std::pair<DWORD, DWORD>>;
// Serves in two roles: Add returns it when nothing could be stored, and as a source or target id
// it is refused. It also marks an index that a search has not set.
constexpr DWORD None = 0xFFFFFFFF;

// The used entries as (source, target) pairs.
Pairs Contents(const QelValueEventing& table) {
    // Count and entries are fetched by separate calls, so the result is a consistent picture only
    // while no other thread writes.
    Pairs pairs;
    for (DWORD i = 0; i < table.GetCount(); ++i) {
        const Entry e = table.GetValueEventAt(i);
        pairs.emplace_back(e.source, e.target);
    }
    return pairs;
}

void ExpectFreeFrom(const QelValueEventing& table, DWORD from) {
    // The bound is deliberately <= and not <: the index just past the capacity must also give an
    // empty entry.
    for (DWORD i = from; i <= table.GetCapacity(); ++i) EXPECT_EQ(table.GetValueEventAt(i), Entry{}) << "index " << i;
}

struct ValueEventingTest : testing::Test {
    // The container has to be declared before the table, which is constructed with a reference to
    // it and is destroyed first.
    QelDomContainer container;
    QelValueEventing table{container};

    void AddAll(const Pairs& pairs) {
        // A failed ASSERT leaves just this helper; the calling test goes on with the pairs added
        // so far.
        for (const auto& [s, t] : pairs) ASSERT_NE(table.Add(s, t, true), None);
    }
};

// A sorted vector with the same rules, searched from the front: a pair goes
// behind the pairs of its source, no pair twice.
class Model {
public:
    DWORD Add(DWORD s, DWORD t, bool grow) {
        // The search for an existing pair comes before the capacity check, so a pair already
        // present is found even when the table is full and may not grow.
        auto it = std::find(m_pairs.begin(), m_pairs.end(), std::pair{s, t});
        if (it != m_pairs.end()) return Index(it);
        // The first pair with a larger source is the insertion point, which places a new pair
        // behind those of its own source. With none larger it is the end.
        it = std::find_if(m_pairs.begin(), m_pairs.end(), [s](const auto& p) { return p.first > s; });
        if (m_pairs.size() == m_capacity) {
            if (!grow) return None;
            // Capacity is just a number here and the vector is not resized, so the iterator found
            // above remains valid for the insert.
            m_capacity += QelValueEventing::GrowBy;
        }
        return Index(m_pairs.insert(it, {s, t}));
    }
    void Remove(DWORD index) {
        if (index < m_pairs.size()) m_pairs.erase(m_pairs.begin() + index);
    }
    void Resize(DWORD capacity) {
        m_capacity = capacity;
        // Shrinking drops pairs from the back; growing must not call resize, which would add zero
        // pairs to the contents.
        if (m_pairs.size() > capacity) m_pairs.resize(capacity);
    }
    // On a miss the index is left as the caller set it, as the table is expected to do.
    bool BSearch(DWORD s, DWORD& index) const {
        auto it = std::find_if(m_pairs.begin(), m_pairs.end(), [s](const auto& p) { return p.first == s; });
        if (it == m_pairs.end()) return false;
        index = Index(it);
        return true;
    }
    const Pairs& Contents() const { return m_pairs; }
    DWORD Capacity() const { return m_capacity; }

private:
    DWORD Index(Pairs::const_iterator it) const { return static_cast<DWORD>(it - m_pairs.begin()); }

    Pairs m_pairs;
    DWORD m_capacity = 0;
};

}  // namespace

TEST_F(ValueEventingTest, IdentityAndEmptyTable) {
    EXPECT_EQ(table.GetID(), 10u);
    EXPECT_EQ(table.GetName(), "ValueEventing");
    EXPECT_TRUE(table.IsTypeOf(0x400001));
    EXPECT_TRUE(table.IsTypeOf(0x1));
    // Constructing the table with the container is enough for the container to find it under its
    // id; the test makes no other call to register it.
    EXPECT_EQ(container.GetObject_ptr(10).get(), &table);
    EXPECT_EQ(table.GetCapacity(), 0u);
    EXPECT_EQ(table.GetCount(), 0u);
    DWORD index = 42;
    EXPECT_FALSE(table.BSearch(5, index));
    EXPECT_EQ(index, 42u);
    EXPECT_EQ(table.GetValueEventAt(0), Entry{});
    EXPECT_EQ(table.Add(5, 100, false), None);  // capacity 0 is full at once
    EXPECT_EQ(table.GetCapacity(), 0u);
}

TEST_F(ValueEventingTest, FirstGrowingAddMakesRoomForTen) {
    EXPECT_EQ(table.Add(5, 100, true), 0u);
    EXPECT_EQ(table.GetCapacity(), 10u);
    EXPECT_EQ(table.GetCount(), 1u);
    ExpectFreeFrom(table, 1);
}

TEST_F(ValueEventingTest, InsertionSequenceSearchAndRemove) {
    const Pairs added{{7, 1}, {5, 2}, {7, 3}, {6, 4}};
    // Source 5 goes in front of 7 and takes index 0, the second 7 goes behind the first at index
    // 2, and 6 lands between 5 and the two sevens at index 1.
    const std::vector<DWORD> indices{0, 0, 2, 1};
    for (std::size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(table.Add(added[i].first, added[i].second, true), indices[i]) << i;
    EXPECT_EQ(Contents(table), (Pairs{{5, 2}, {6, 4}, {7, 1}, {7, 3}}));

    EXPECT_EQ(table.Add(7, 1, true), 2u);  // present: nothing added
    EXPECT_EQ(table.GetCount(), 4u);

    DWORD index = None;
    ASSERT_TRUE(table.BSearch(7, index));
    EXPECT_EQ(index, 2u);  // the first of source 7

    ASSERT_TRUE(table.BSearch(6, index));
    // Removing source 6 at index 1 closes the gap, so the first pair of source 7 moves from index
    // 2 to 1. Indices obtained before a removal are therefore out of date.
    table.Remove(index);
    EXPECT_EQ(Contents(table), (Pairs{{5, 2}, {7, 1}, {7, 3}}));
    ExpectFreeFrom(table, 3);
    ASSERT_TRUE(table.BSearch(7, index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(table.BSearch(6, index));

    table.Remove(3);  // at the count: nothing
    table.Remove(None);
    EXPECT_EQ(table.GetCount(), 3u);
}

TEST_F(ValueEventingTest, AllOnesIdsAreRefused) {
    AddAll({{5, 2}});
    EXPECT_EQ(table.Add(None, 2, true), None);
    EXPECT_EQ(table.Add(5, None, true), None);
    EXPECT_EQ(Contents(table), (Pairs{{5, 2}}));
}

TEST_F(ValueEventingTest, EleventhPairGrowsOnlyWhenAllowed) {
    for (DWORD s = 1; s <= 10; ++s) AddAll({{s * 10, s}});
    ASSERT_EQ(table.GetCapacity(), 10u);
    ASSERT_EQ(table.GetCount(), 10u);

    EXPECT_EQ(table.Add(55, 99, false), None);
    EXPECT_EQ(table.GetCapacity(), 10u);
    EXPECT_EQ(table.GetCount(), 10u);
    EXPECT_EQ(table.Add(50, 5, false), 4u);  // an existing pair is found in a full table

    // 55 belongs behind 50, which sits at index 4. The pair gets index 5, the old entry there
    // moves to 6, and the capacity rises by ten.
    EXPECT_EQ(table.Add(55, 99, true), 5u);
    EXPECT_EQ(table.GetCapacity(), 20u);
    EXPECT_EQ(table.GetCount(), 11u);
    EXPECT_EQ(table.GetValueEventAt(5), (Entry{55, 99}));
    EXPECT_EQ(table.GetValueEventAt(6), (Entry{60, 6}));
    ExpectFreeFrom(table, 11);
}

TEST_F(ValueEventingTest, SearchInAFullTable) {
    // With no free entry behind the last pair, the search has to stop at the capacity itself. The
    // sources 101 and None - 1 test this, as they are larger than any stored source.
    for (DWORD s = 1; s <= 10; ++s) AddAll({{s * 10, s}});
    ASSERT_EQ(table.GetCount(), table.GetCapacity());
    struct Case {
        DWORD source;
        bool found;
        DWORD index;
    };
    for (const Case c : {Case{10, true, 0}, Case{100, true, 9}, Case{50, true, 4}, Case{101, false, 0},
                         Case{None - 1, false, 0}, Case{9, false, 0}, Case{55, false, 0}, Case{0, false, 0}}) {
        // 777 is no valid index in this table, so a miss that writes to the index is noticed.
        DWORD index = 777;
        EXPECT_EQ(table.BSearch(c.source, index), c.found) << c.source;
        EXPECT_EQ(index, c.found ? c.index : 777u) << c.source;
    }
    EXPECT_EQ(table.GetValueEventAt(table.GetCapacity()), Entry{});
}

TEST_F(ValueEventingTest, ResizeKeepsTheFirstPairs) {
    AddAll({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    table.Resize(3);
    EXPECT_EQ(table.GetCapacity(), 3u);
    EXPECT_EQ(Contents(table), (Pairs{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(table.GetValueEventAt(3), Entry{});
    DWORD index = None;
    EXPECT_FALSE(table.BSearch(4, index));

    // Growing again must not bring back the pairs that the smaller size cut off.
    table.Resize(8);
    EXPECT_EQ(table.GetCapacity(), 8u);
    EXPECT_EQ(Contents(table), (Pairs{{1, 1}, {2, 2}, {3, 3}}));
    ExpectFreeFrom(table, 3);
    // 0 is an ordinary source id and sorts to the front. No growth is needed, since three of eight
    // entries are in use.
    EXPECT_EQ(table.Add(0, 9, false), 0u);

    // Unlike Remove, which leaves the room in place, this also takes the capacity back to 0.
    table.RemoveAll();
    EXPECT_EQ(table.GetCapacity(), 0u);
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_FALSE(table.BSearch(1, index));
}

// Random adds (with and without growth), removals and resizes against the model.
TEST_F(ValueEventingTest, MatchesASortedVectorModel) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        // The fixture's table is reused for each seed, so it has to return to capacity 0 and no
        // pairs, the state in which the new model starts.
        table.RemoveAll();
        Model model;
        std::mt19937 random(seed);
        // Gives 0 to n - 1. n must be at least 1, which the callers ensure by adding to the count.
        auto pick = [&](DWORD n) { return std::uniform_int_distribution<DWORD>(0, n - 1)(random); };
        for (int step = 0; step < 3000; ++step) {
            const DWORD op = pick(20);
            // Out of 20 outcomes, 0 to 10 add with growth, 11 and 12 add without it, 13 to 18
            // remove and 19 resizes.
            if (op < 13) {
                // 25 sources and 6 targets give just 150 different pairs, so duplicates come up
                // often. Sources are multiples of 3, which leaves gaps for the probes below to
                // miss.
                const DWORD s = pick(25) * 3, t = pick(6);
                const bool grow = op < 11;
                ASSERT_EQ(table.Add(s, t, grow), model.Add(s, t, grow)) << "add " << s << "," << t;
            } else if (op < 19) {
                // The range reaches up to two past the count, so removals that must do nothing are
                // covered as well.
                const DWORD index = pick(static_cast<DWORD>(model.Contents().size()) + 3);
                table.Remove(index);
                model.Remove(index);
            } else {
                const DWORD capacity = pick(static_cast<DWORD>(model.Contents().size()) + 5);
                table.Resize(capacity);
                model.Resize(capacity);
            }
            ASSERT_EQ(table.GetCapacity(), model.Capacity());
            ASSERT_EQ(Contents(table), model.Contents()) << "step " << step;
            const DWORD probe = pick(80);
            // Both start equal, so the comparison after a miss also proves that the table left its
            // index alone.
            DWORD got = None, expected = None;
            ASSERT_EQ(table.BSearch(probe, got), model.BSearch(probe, expected)) << probe;
            ASSERT_EQ(got, expected) << probe;
        }
        ExpectFreeFrom(table, table.GetCount());
    }
}

// Writers on several threads lose no pair and keep the order.
TEST_F(ValueEventingTest, ConcurrentWritersAndReaders) {
    constexpr int Writers = 4;
    constexpr DWORD PerWriter = 300;
    // Counts the writers and the reader, so that they begin together and overlap as far as
    // possible.
    std::latch start(Writers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            for (DWORD i = 0; i < PerWriter; ++i)
                table.Add((i * 7919) % 97, static_cast<DWORD>(w) * PerWriter + i, true);
        });
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 2000; ++i) {
            DWORD index = None;
            if (table.BSearch(static_cast<DWORD>(i % 97), index)) {
                // Other threads may move the pair before the index is used, so its entry can't be
                // checked. The capacity is a sound bound because it never shrinks in this test.
                EXPECT_LT(index, table.GetCapacity());
            }
        }
    });
    for (auto& t : threads) t.join();

    const Pairs contents = Contents(table);
    EXPECT_EQ(contents.size(), Writers * PerWriter);
    // Compares sources only, since the order of targets within a source depends on how the writers
    // interleaved.
    EXPECT_TRUE(std::is_sorted(contents.begin(), contents.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    // Within one source each writer's pairs keep that writer's order.
    std::map<std::pair<DWORD, DWORD>, DWORD> last;  // (source, writer) -> target
    for (const auto& [source, target] : contents) {
        // The first pair of a source and writer is just recorded. For later ones try_emplace
        // leaves the earlier target in place, and the new target must be larger because each
        // writer counts upwards.
        const auto [it, first] = last.try_emplace({source, target / PerWriter}, target);
        if (!first) {
            EXPECT_LT(it->second, target) << source;
        }
        it->second = target;
    }
}
