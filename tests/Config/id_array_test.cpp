/*
 * Exercises two containers of ids: an ordered list without duplicate ids, and an array of data and
 * id pairs kept sorted by data. The list tests cover editing, copying, moving and locking, then
 * the lookup of objects, which goes through the global container and therefore needs the fixture.
 * In both containers 0xFFFFFFFF marks a slot without an id. The two differ in their treatment of
 * odd sizes, so a rule tested for one must not be assumed for the other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "Config/qelIdArray.h"
#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;
using DP = Probe<0x41>;

// Id lists resolve through the global container: a fresh one per test.
struct IdArrayFixture : testing::Test {
    // Clearing here as well as in TearDown keeps objects left by an earlier test from answering to
    // the same ids.
    void SetUp() override { DestroyGlobalContainer(); }
    void TearDown() override { DestroyGlobalContainer(); }

    template <class T>
    std::shared_ptr<T> Make(DWORD id, std::string name = "Probe") {
        auto object = GetGlobalContainer()->CreateObject_ptr<T>(QelObjectHandler::Managed, std::move(name), id);
        EXPECT_TRUE(object);
        return object;
    }
};

std::vector<DWORD> Ids(const QelIdArray& list) { return list.GetIds(); }

}  // namespace

TEST(IdArray, AddRemoveAndFillers) {
    QelIdArray list;
    EXPECT_TRUE(list.Add(7));
    // A second Add of the same id reports success but stores nothing, so true means that the id is
    // in the list.
    EXPECT_TRUE(list.Add(7));
    EXPECT_FALSE(list.Add(0xFFFFFFFF));
    EXPECT_EQ(Ids(list), std::vector<DWORD>{7});
    EXPECT_FALSE(list.Remove(0xFFFFFFFF));
    EXPECT_FALSE(list.Remove(8));
    EXPECT_TRUE(list.Remove(7));

    list.Resize(3);
    EXPECT_EQ(list.GetSize(), 3u);
    EXPECT_EQ(list.CountIDs(false, false), 0u);
    // Add appends behind the fillers instead of using one up: they hold positions 0 to 2, so 7
    // lands at 3.
    EXPECT_TRUE(list.Add(7));
    EXPECT_EQ(list.GetPositionForObject(7), 3u);
    EXPECT_EQ(list.GetObjectIDAt(4), 0xFFFFFFFFu);
    EXPECT_EQ(list.GetPositionForObject(9), 0xFFFFFFFFu);
    // Shrinking cuts from the end, which drops id 7 and leaves the first filler.
    list.Resize(1);
    EXPECT_EQ(Ids(list), std::vector<DWORD>{0xFFFFFFFF});
    list.Resize(0);
    EXPECT_EQ(list.GetSize(), 0u);

    for (DWORD id : {1u, 2u, 3u, 4u}) list.AddReserve(id, 4);
    // The unknown id 9 and the filler value are skipped without stopping the removal of 2 and 4.
    list.Remove(std::vector<unsigned int>{2, 0xFFFFFFFF, 9, 4});
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{1, 3}));
    EXPECT_TRUE(list.RemoveAt(0));
    EXPECT_FALSE(list.RemoveAt(1));
    list.Free();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(IdArray, CopyMoveAndAppend) {
    QelIdArray a;
    for (DWORD id : {1u, 2u, 3u}) a.Add(id);
    QelIdArray b(a);
    b.Add(4);
    EXPECT_EQ(Ids(a), (std::vector<DWORD>{1, 2, 3}));
    QelIdArray c;
    for (DWORD id : {3u, 5u, 1u}) c.Add(id);
    // Appending keeps the order of the source and skips known ids: {3, 5, 1} plus {1, 2, 3, 4}
    // gains just 2 and 4.
    c += b;
    EXPECT_EQ(Ids(c), (std::vector<DWORD>{3, 5, 1, 2, 4}));
    c += c;
    EXPECT_EQ(c.GetSize(), 5u);
    // A second name for c turns the next two assignments into self-assignments. Even the self-move
    // must keep the content, while a move into another list empties the source.
    QelIdArray& self = c;
    c = self;
    EXPECT_EQ(c.GetSize(), 5u);
    c = std::move(self);
    EXPECT_EQ(c.GetSize(), 5u);
    a = b;
    EXPECT_EQ(Ids(a), (std::vector<DWORD>{1, 2, 3, 4}));
    QelIdArray moved(std::move(a));
    EXPECT_EQ(moved.GetSize(), 4u);
    EXPECT_EQ(a.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)
    b = std::move(moved);
    EXPECT_EQ(moved.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.GetSize(), 4u);
}

TEST(IdArray, MoveObjectTable) {
    // The result is the old position plus the offset, before any limit is applied. Id 1 moved by
    // 10 returns 0 + 10 = 10 yet lands last. Id 2 moved by -5 gives 1 - 5, which wraps to
    // 0xFFFFFFFC and, being large, also ends up last. An offset of 0 or an id not in the list
    // returns 0xFFFFFFFF and changes nothing.
    struct Case {
        DWORD id;
        int offset;
        DWORD result;
        std::vector<DWORD> after;
    };
    const Case cases[] = {
        {3, -2, 0, {3, 1, 2, 4}},       {1, 2, 2, {2, 3, 1, 4}},       {4, -3, 0, {4, 1, 2, 3}},
        {2, 0, 0xFFFFFFFF, {1, 2, 3, 4}}, {1, 10, 10, {2, 3, 4, 1}},     {2, -5, 0xFFFFFFFC, {1, 3, 4, 2}},
        {1, 3, 3, {2, 3, 4, 1}},        {9, 1, 0xFFFFFFFF, {1, 2, 3, 4}}, {0xFFFFFFFF, 1, 0xFFFFFFFF, {1, 2, 3, 4}},
        {3, 1, 3, {1, 2, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " by " << c.offset);
        QelIdArray list;
        for (DWORD id : {1u, 2u, 3u, 4u}) list.Add(id);
        EXPECT_EQ(list.MoveObject(c.id, c.offset), c.result);
        EXPECT_EQ(Ids(list), c.after);
    }
}

TEST(IdArray, ReserveLimits) {
    QelIdArray list;
    EXPECT_THROW(list.Reserve(0x20000000, false), std::length_error);
    list.Add(1);
    // With true the amount counts on top of the current size: 1 + 0x1FFFFFFF reaches the refused
    // 0x20000000.
    EXPECT_THROW(list.Reserve(0x1FFFFFFF, true), std::length_error);
    EXPECT_THROW(list.AddReserve(2, 0x1FFFFFFF), std::length_error);
    // Here the sum would wrap to 0 in 32 bits, so the limit has to hold without relying on that
    // sum.
    EXPECT_THROW(list.Reserve(0xFFFFFFFF, true), std::length_error);
    list.Reserve(16, true);
    EXPECT_TRUE(list.Add(2));  // the lock was released
    EXPECT_EQ(list.GetSize(), 2u);
    list.Shrink();
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{1, 2}));
}

// a += b against b += a (and a = b against b = a) on two threads.
TEST(IdArray, CrossAssignmentOnTwoThreadsDoesNotDeadlock) {
    // The lists overlap in 26 to 50, so an append meets both known and new ids.
    QelIdArray a, b;
    for (DWORD id = 1; id <= 50; ++id) a.Add(id);
    for (DWORD id = 26; id <= 75; ++id) b.Add(id);
    auto run = [](QelIdArray& to, QelIdArray& from) {
        return std::async(std::launch::async, [&] {
            for (int i = 0; i < 2000; ++i) {
                to += from;
                to = from;
                to += from;
            }
        });
    };
    auto one = run(a, b);
    auto two = run(b, a);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ASSERT_EQ(one.wait_until(deadline), std::future_status::ready);
    ASSERT_EQ(two.wait_until(deadline), std::future_status::ready);
    // With both threads done, a takes in what it lacks from b and cannot be the shorter one.
    a += b;
    EXPECT_EQ(a.GetSize(), std::max<DWORD>(a.GetSize(), b.GetSize()));
    for (const QelIdArray* list : {&a, &b}) {
        std::vector<DWORD> ids = Ids(*list);
        // The order depends on how the threads interleaved. Sorting brings equal ids side by side,
        // where adjacent_find can see them.
        std::sort(ids.begin(), ids.end());
        EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
        ASSERT_FALSE(ids.empty());
        EXPECT_GE(ids.front(), 1u);
        EXPECT_LE(ids.back(), 75u);
    }
}

TEST_F(IdArrayFixture, ResolvesThroughTheGlobalContainer) {
    auto dp = Make<DP>(2000, "dp");
    auto channel = Make<Channel>(2001, "chn");
    QelIdArray list;
    list.Add(*dp);
    list.Add(std::shared_ptr<const QelObject>(channel));
    EXPECT_FALSE(list.Add(std::shared_ptr<const QelObject>()));
    list.Resize(3);
    // The result keeps the positions of the list: the channel has the wrong type and the filler
    // has no object, so both leave a null pointer in their slot.
    auto typed = list.GetObjects_ptr<DP>();
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[0], dp);
    EXPECT_FALSE(typed[1]);
    EXPECT_FALSE(typed[2]);
    auto all = list.GetObjects_ptr();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], channel);
    EXPECT_FALSE(all[2]);

    EXPECT_EQ(list.GetObjectAt_ptr(0, 0x41), dp);
    EXPECT_FALSE(list.GetObjectAt_ptr(0, 0x21));
    EXPECT_FALSE(list.GetObjectAt_ptr(2, 0));
    EXPECT_FALSE(list.GetObjectAt_ptr(list.GetSize(), 0));
    EXPECT_EQ(list.GetObjectByID_ptr(2001, 0x21), channel);
    // This object lives in the global container but not in the list, and the lookup must stay
    // within the list's own ids.
    auto outsider = Make<DP>(2002, "dp");
    EXPECT_FALSE(list.GetObjectByID_ptr(2002, 0));
    EXPECT_EQ(list.Get_ptr("chn"), channel);
    EXPECT_FALSE(list.Get_ptr(""));
    EXPECT_FALSE(list.Get_ptr("none"));

    list.Add(4711);  // nothing has this id
    dp->SetEnabled(false);
    channel->SetName("");
    // The first flag asks for enabled objects, the second for a non-empty name. Without flags the
    // unresolvable 4711 counts too, but the filler does not, giving 3. Enabled leaves the channel,
    // named leaves dp, and neither object meets both.
    EXPECT_EQ(list.CountIDs(false, false), 3u);
    EXPECT_EQ(list.CountIDs(true, false), 1u);
    EXPECT_EQ(list.CountIDs(false, true), 1u);
    EXPECT_EQ(list.CountIDs(true, true), 0u);
}

TEST_F(IdArrayFixture, CountEnabledVisibleIds) {
    struct Case {
        bool enabled;
        DWORD flags;
        bool counted;
    };
    // An object counts when it is enabled, flag bit 0 is set and bit 1 is clear: 1 and 5 pass, 3
    // and 0 fail.
    const Case cases[] = {{true, 1, true}, {true, 3, false}, {true, 0, false}, {false, 1, false}, {true, 5, true}};
    QelIdArray list;
    DWORD expected = 0;
    DWORD id = 2000;
    for (const Case& c : cases) {
        auto object = Make<Channel>(id);
        object->SetEnabled(c.enabled);
        object->SetUIFlags(c.flags);
        list.Add(id++);
        expected += c.counted;
    }
    list.Add(4711);
    list.Resize(list.GetSize() + 1);
    EXPECT_EQ(list.CountEnabledVisibleIDs(*GetGlobalContainer()), expected);
    // The ids are looked up in the container passed in, so an empty one yields 0.
    QelDomContainer other;
    EXPECT_EQ(list.CountEnabledVisibleIDs(other), 0u);
}

TEST(BSearchArray, InsertionSequences) {
    struct Case {
        std::vector<std::pair<DWORD, DWORD>> adds;
        std::vector<int> positions;
        std::vector<std::pair<DWORD, DWORD>> after;
    };
    // Equal data goes behind the entries already there: the second 5 lands at 2, after 3 and the
    // first 5. Data 0 is refused with -1, while a repeated pair is accepted.
    const Case cases[] = {
        {{{5, 1}, {3, 2}, {5, 3}}, {0, 0, 2}, {{3, 2}, {5, 1}, {5, 3}}},
        {{{1, 1}, {2, 2}, {3, 3}}, {0, 1, 2}, {{1, 1}, {2, 2}, {3, 3}}},
        {{{3, 1}, {2, 2}, {1, 3}}, {0, 0, 0}, {{1, 3}, {2, 2}, {3, 1}}},
        {{{4, 1}, {0, 2}, {4, 1}, {0xFFFFFFFF, 4}}, {0, -1, 1, 2}, {{4, 1}, {4, 1}, {0xFFFFFFFF, 4}}},
    };
    for (const Case& c : cases) {
        BSearchArray pairs;
        std::vector<int> positions;
        for (auto [data, id] : c.adds) positions.push_back(pairs.Add(data, id));
        EXPECT_EQ(positions, c.positions);
        std::vector<std::pair<DWORD, DWORD>> after;
        for (DWORD pos = 0; pos < pairs.GetSize(); ++pos) after.emplace_back(pairs.GetDataAt(pos), pairs.GetIDAt(pos));
        EXPECT_EQ(after, c.after);
    }
    BSearchArray pairs;
    for (auto [data, id] : {std::pair<DWORD, DWORD>{5, 1}, {3, 2}, {5, 3}}) pairs.Add(data, id);
    unsigned int position = 99;
    // A hit gives the first of equal entries, a miss the place where the value would be inserted;
    // for 3, 5, 5 both are 1.
    EXPECT_TRUE(pairs.BSearch(5, position));
    EXPECT_EQ(position, 1u);
    EXPECT_FALSE(pairs.BSearch(4, position));
    EXPECT_EQ(position, 1u);
    EXPECT_TRUE(pairs.Remove(0));
    EXPECT_FALSE(pairs.Remove(2));
    EXPECT_EQ(pairs.GetIDAt(0), 1u);
}

TEST(BSearchArray, ResizeReserveAndLimits) {
    BSearchArray pairs;
    pairs.Add(5, 1);
    // Both sizes are ignored here, unlike in the id list, where Resize(0) empties it.
    pairs.Resize(0);
    pairs.Resize(0xFFFFFFFF);
    EXPECT_EQ(pairs.GetSize(), 1u);
    pairs.Resize(3);
    EXPECT_EQ(pairs.GetSize(), 3u);
    EXPECT_EQ(pairs.GetDataAt(2), 0u);
    EXPECT_EQ(pairs.GetIDAt(2), 0xFFFFFFFFu);
    EXPECT_EQ(pairs.GetDataAt(0), 5u);
    pairs.Resize(1);
    EXPECT_EQ(pairs.GetSize(), 1u);
    pairs.Reserve(0, false);
    pairs.Reserve(0xFFFFFFFF, true);
    pairs.Reserve(10, true);
    EXPECT_GE(pairs.GetCapacity(), 11u);
    EXPECT_THROW(pairs.Reserve(0x10000000, false), std::length_error);
    EXPECT_THROW(pairs.Reserve(0x0FFFFFFF, true), std::length_error);
    EXPECT_EQ(pairs.Add(6, 2), 1);  // the lock was released
    pairs.Free();
    EXPECT_EQ(pairs.GetSize(), 0u);
}

TEST(BSearchArray, OutOfRangeReadsLog) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    BSearchArray pairs;
    // A failed read returns the same values as a slot added by Resize, so only the log tells them
    // apart.
    EXPECT_EQ(pairs.GetDataAt(0), 0u);
    EXPECT_EQ(pairs.GetIDAt(0), 0xFFFFFFFFu);
    const auto messages = log.Messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"GetDataAt(): position = 0 out of size 0",
                                                  "GetIDAt(): position = 0 out of size 0"}));
}
