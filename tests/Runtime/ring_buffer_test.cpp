/*
 * Puts two ring buffers through the same checks: the one of the asynchronous datapoint writer and
 * the one of the value event thread. MakeCase wraps each ring in a pair of functions, so the
 * capacity and order tests run over both without knowing their entry types. Entries carry values
 * computed from their id, and DrainIds checks that rule while it empties a ring. The last two
 * tests use the event ring alone, first for texts and then with several threads inserting against
 * one that removes.
 */
#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/qelRTDpAsyncWriter.h"
#include "Runtime/qelRTValueEvent.h"
#include "Runtime/RuntimeTestUtil.h"
#include "support/TestSupport.h"

namespace {

using RuntimeTest::Int;
using WriterRing = DpAsyncWriterThread::CDpWriterRingBuffer;
using EventRing = ValueEventThread::CValueEventRingBuffer;

// Both rings behind one face: entry i carries id i, value i and trigger 1000 + i.
struct RingCase {
    const char* name;
    std::size_t slots;
    // The text a ring logs for a dropped entry; the running count follows it directly.
    const char* lostLine;
    std::function<bool(unsigned int)> insert;
    std::function<bool(unsigned int&, int&, unsigned int&)> remove;  // id, value, trigger
};

// The functions hold the ring by reference, so it must outlive the case. The branch has to be
// chosen at compile time, because the two Insert calls take different numbers of arguments.
template <class Ring>
RingCase MakeCase(const char* name, std::size_t slots, const char* lostLine, Ring& ring) {
    RingCase c{name, slots, lostLine, {}, {}};
    if constexpr (std::is_same_v<Ring, WriterRing>) {
        c.insert = [&ring](unsigned int i) { return ring.Insert(i, Int(static_cast<int>(i)), 1000 + i); };
        c.remove = [&ring](unsigned int& id, int& value, unsigned int& trigger) {
            DpAsyncWriterThread::ENTRY e;
            // The outputs are written after a successful Remove alone; the check on the empty ring
            // relies on that.
            if (!ring.Remove(e)) return false;
            id = e.id;
            value = static_cast<int>(e.value);
            trigger = e.triggerId;
            return true;
        };
    } else {
        c.insert = [&ring](unsigned int i) { return ring.Insert(i, Int(static_cast<int>(i))); };
        c.remove = [&ring](unsigned int& id, int& value, unsigned int& trigger) {
            ValueEventThread::ENTRY e;
            if (!ring.Remove(e)) return false;
            id = e.id;
            value = static_cast<int>(e.value);
            // This ring takes no trigger on insert, so the number is computed from the id and
            // DrainIds can treat both rings alike.
            trigger = 1000 + e.id;
            return true;
        };
    }
    return c;
}

class RingBufferTest : public testing::Test {
protected:
    std::vector<RingCase> Cases() {
        return {MakeCase("writer", 100, "Lost element of DpWriterRingBuffer! LostCounter:", writer),
                MakeCase("value event", 500, "Lost element of ValueEventRingBuffer! LostCounter:", events)};
    }
    // Removes everything; the ids in order.
    static std::vector<unsigned int> DrainIds(const RingCase& c) {
        std::vector<unsigned int> ids;
        unsigned int id = 0, trigger = 0;
        int value = 0;
        while (c.remove(id, value, trigger)) {
            EXPECT_EQ(value, static_cast<int>(id));
            EXPECT_EQ(trigger, 1000 + id);
            ids.push_back(id);
        }
        return ids;
    }

    WriterRing writer;
    EventRing events;
};

TEST_F(RingBufferTest, HoldsOneEntryLessThanItsSlotsThenDropsTheOldestAndCountsIt) {
    for (const RingCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture capture;
        // For 100 slots this inserts the ids 1 to 99, the most the ring holds without a loss.
        for (unsigned int i = 1; i < c.slots; ++i) ASSERT_TRUE(c.insert(i)) << i;
        EXPECT_TRUE(capture.Messages().empty());

        // False means that an old entry was dropped; the new one is stored all the same. With 100
        // slots, id 100 pushes out 1 and id 101 pushes out 2, which leaves 3 to 101, again 99
        // entries.
        EXPECT_FALSE(c.insert(static_cast<unsigned int>(c.slots)));
        EXPECT_FALSE(c.insert(static_cast<unsigned int>(c.slots + 1)));
        std::vector<std::string> lost;
        for (const std::string& m : capture.Messages())
            if (m.rfind("Lost element", 0) == 0) lost.push_back(m);
        // The number is a running total, so the second loss logs 2.
        EXPECT_EQ(lost, (std::vector<std::string>{std::string(c.lostLine) + "1", std::string(c.lostLine) + "2"}));

        const std::vector<unsigned int> ids = DrainIds(c);
        ASSERT_EQ(ids.size(), c.slots - 1);
        EXPECT_EQ(ids.front(), 3u);  // the two oldest are gone
        EXPECT_EQ(ids.back(), c.slots + 1);
    }
}

TEST_F(RingBufferTest, KeepsInsertionOrderAcrossTheWrapAndLeavesTheRecordOfAnEmptyRemove) {
    for (const RingCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        unsigned int next = 1;
        std::vector<unsigned int> seen;
        // Three rounds of two thirds of the ring: the indices wrap twice.
        for (int round = 0; round < 3; ++round) {
            // 66 inserts a round for 100 slots and 333 for 500 stay below the capacity, so no
            // entry is lost and the ids must come back without a gap.
            for (std::size_t i = 0; i < c.slots * 2 / 3; ++i) ASSERT_TRUE(c.insert(next++));
            for (unsigned int id : DrainIds(c)) seen.push_back(id);
        }
        ASSERT_EQ(seen.size(), next - 1);
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);

        // Three different start values, so that a write to any of them by the failed remove would
        // show.
        unsigned int id = 77, trigger = 78;
        int value = 79;
        EXPECT_FALSE(c.remove(id, value, trigger));
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(value, 79);
        EXPECT_EQ(trigger, 78u);
    }
}

TEST_F(RingBufferTest, ValueTextsComeOutWholeAfterShorterAndLongerOnes) {
    const std::vector<std::string> texts = {"a long text of forty characters in all!", "short", "", "medium text"};
    for (const std::string& text : texts) {
        QELVALUE v(QelValueType::String);
        v = text;
        // All four texts are in the ring together before the first is removed, so each must keep
        // its own length.
        ASSERT_TRUE(events.Insert(5, v));
    }
    for (const std::string& text : texts) {
        ValueEventThread::ENTRY e;
        ASSERT_TRUE(events.Remove(e));
        EXPECT_EQ(e.value.Type, QelValueType::String);
        EXPECT_EQ(e.value.Text, text);
    }
}

// Producers and one consumer at once: every entry is either received or
// counted as lost, and each producer's entries arrive in the order sent.
TEST_F(RingBufferTest, ConcurrentProducersLoseNothingUncountedAndKeepTheirOrder) {
    constexpr unsigned int Producers = 8;
    constexpr unsigned int PerProducer = 100000;
    TestSupport::LogCapture quiet(QelLogLevel::Crash);  // the loss lines are counted, not read
    std::atomic<unsigned int> running{Producers};
    std::vector<std::thread> producers;
    for (unsigned int p = 0; p < Producers; ++p) {
        // p is copied because the loop changes it while the thread already runs; the rest is
        // shared by reference and outlives the join below.
        producers.emplace_back([&, p] {
            // The result is ignored: false means a loss, and the ring's own counter has it.
            for (unsigned int n = 0; n < PerProducer; ++n) events.Insert(p, Int(static_cast<int>(n)));
            running.fetch_sub(1);
        });
    }
    // -1 lies below the first number sent, 0, so a producer's first entry counts as ordered.
    std::vector<int> last(Producers, -1);
    std::size_t received = 0;
    bool ordered = true;
    ValueEventThread::ENTRY e;
    for (;;) {
        // Read before the ring is drained. Read afterwards, a producer could insert its last
        // entries and finish between the drain and the check, and they would stay in the ring,
        // neither received nor lost.
        const bool producing = running.load() > 0;
        while (events.Remove(e)) {
            const int n = static_cast<int>(e.value);
            // Losses leave gaps, so the numbers of one producer need only rise.
            if (n <= last[e.id]) ordered = false;
            last[e.id] = n;
            ++received;
        }
        if (!producing) break;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + events.GetLostCounter(), std::size_t{Producers} * PerProducer);
}

}  // namespace
