/*
 * Tests how QelEnum collections let go of their members and copy each other: RemoveAll only drops
 * entries, DeleteAll and Delete also take members out of the registry, and CopyContents replaces
 * the entries by those of a collection of the same class. The fixture holds one container, a root
 * collection that MakeChannel fills, and two ordinary collections, outer and other. Most tests act
 * on outer and then look at other, the root and the registry to see how far the effect reaches.
 * Walks over cycles and the race between threads run asynchronously and must finish within a set
 * time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;

using RootedChannel = ObjectTest::Rooted<0x21, 4>;

// A collection that reports its destruction.
class TrackedEnum : public QelEnum {
public:
    TrackedEnum(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id,
                std::function<void(const std::string&)> onDestroy)
        : QelEnum(mode, container, std::move(name), id), m_onDestroy(std::move(onDestroy)) {}
    // Runs before the QelEnum part is torn down, so the name can still be read here.
    ~TrackedEnum() override { m_onDestroy(GetName()); }

private:
    std::function<void(const std::string&)> m_onDestroy;
};

// Declared ahead so that TypeCodeOf can be specialised for it; the specialisation has to be
// declared before the first use that would instantiate the template.
class ChannelList;

}  // namespace

namespace DOM {
template <>
struct TypeCodeOf<ChannelList> {
    static constexpr DWORD value = 0x23;
};
}  // namespace DOM

namespace {

// A collection of another class.
class ChannelList : public DOM::Typed<ChannelList, QelEnum> {
public:
    using DOM::Typed<ChannelList, QelEnum>::Typed;
};

struct DeleteFixture : testing::Test {
    // Declared first and so destroyed last: the collections below are registered in it and refer
    // to it until they are gone.
    QelDomContainer container;
    QelEnum rootChannels{QelObjectHandler::Unmanaged, container, "Root channels", 4};
    // The fixture's own reference keeps a collection alive after it has been unregistered, which
    // lets tests still read its size afterwards.
    std::shared_ptr<QelEnum> outer = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "outer", 2000);
    std::shared_ptr<QelEnum> other = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "other", 2001);

    // A channel in its root collection; the registry is its only owner.
    DWORD MakeChannel(const std::string& name) {
        // Only the id is handed out; the local reference ends with the function. A failed creation
        // yields 0xFFFFFFFF, because EXPECT_TRUE does not stop the test.
        auto channel = container.CreateObjectAndAdd_ptr<RootedChannel>(rootChannels, name, 0xFFFFFFFF);
        EXPECT_TRUE(channel);
        return channel ? channel->GetID() : 0xFFFFFFFF;
    }
    bool Registered(DWORD id) const { return container.GetObject_ptr(id) != nullptr; }
};

}  // namespace

TEST_F(DeleteFixture, RemoveAllEmptiesNestedCollectionsOnlyWhenRecursive) {
    for (const bool recursive : {false, true}) {
        auto inner = outer->AddEnum_ptr(0xFFFFFFFF);
        ASSERT_TRUE(inner);
        auto innermost = inner->AddEnum_ptr(0xFFFFFFFF);
        const DWORD a = MakeChannel("a");
        const DWORD b = MakeChannel("b");
        outer->Add(a, 0x21);
        inner->Add(b, 0x21);
        innermost->Add(a, 0x21);

        outer->RemoveAll(recursive);
        EXPECT_EQ(outer->GetSize(), 0u);
        // The inner collection lists two entries, the nested collection and b, and innermost lists
        // a. Without recursion both keep them, since only outer is emptied.
        EXPECT_EQ(inner->GetSize(), recursive ? 0u : 2u) << recursive;
        EXPECT_EQ(innermost->GetSize(), recursive ? 0u : 1u) << recursive;
        for (DWORD id : {a, b, inner->GetID(), innermost->GetID()}) EXPECT_TRUE(Registered(id)) << id;
        // Each pass makes two channels and removing entries deletes none, so the root holds 2
        // after the first pass and 4 after the second.
        EXPECT_EQ(rootChannels.GetCount(), recursive ? 4u : 2u);
    }
}

TEST_F(DeleteFixture, RemoveAllStopsOnCycles) {
    auto inner = outer->AddEnum_ptr(0xFFFFFFFF);
    ASSERT_TRUE(inner);
    outer->Add(outer.get(), 0);  // lists itself
    inner->Add(outer.get(), 0);  // and through the inner one
    inner->Add(inner.get(), 0);
    inner->Add(MakeChannel("c"), 0x21);
    // A walk that followed the cycles without end would never return, so it runs on its own thread
    // and has to be ready within 30 seconds.
    auto done = std::async(std::launch::async, [&] { outer->RemoveAll(true); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(outer->GetSize(), 0u);
    EXPECT_EQ(inner->GetSize(), 0u);
    EXPECT_TRUE(Registered(inner->GetID()));
}

TEST_F(DeleteFixture, DeleteAllUnlinksFromEveryCollectionUnlessOnlyUnregistering) {
    for (const QelEnum::DeleteMode mode : {QelEnum::Unlink, QelEnum::UnregisterOnly}) {
        const DWORD channel = MakeChannel("channel");
        const DWORD kept = MakeChannel("kept");
        outer->Add(channel, 0x21);
        other->Add(channel, 0x21);
        other->Add(kept, 0x21);
        auto nested = other->AddEnum_ptr(0xFFFFFFFF);
        nested->Add(channel, 0x21);

        outer->DeleteAll(mode);
        EXPECT_EQ(outer->GetSize(), 0u);
        EXPECT_FALSE(Registered(channel));
        // The root collection loses it either way: the channel's destructor.
        EXPECT_FALSE(rootChannels.ExistsObject(channel));
        // Unlink takes the id out of the other collections as well, also nested ones;
        // UnregisterOnly leaves it there, although nothing is registered under it any more.
        EXPECT_EQ(other->ExistsObject(channel), mode != QelEnum::Unlink) << mode;
        EXPECT_EQ(nested->ExistsObject(channel), mode != QelEnum::Unlink) << mode;
        EXPECT_TRUE(other->ExistsObject(kept));
        EXPECT_TRUE(Registered(kept));
        EXPECT_TRUE(Registered(outer->GetID()));
        // Clears what this round left behind, namely kept, nested and perhaps a stale id, so that
        // the second mode starts from an empty collection.
        other->Free();
    }
}

TEST_F(DeleteFixture, DeleteAllDeletesTheMembersOfMemberCollectionsFirst) {
    std::vector<std::string> destroyed;
    const auto record = [&](const std::string& name) { destroyed.push_back(name); };
    auto inner = container.CreateObject_ptr<TrackedEnum>(QelObjectHandler::Managed, "inner", 0xFFFFFFFF, record);
    auto member = container.CreateObject_ptr<ObjectTest::Tracked<0x21>>(
        QelObjectHandler::Managed, [&] { destroyed.push_back("member"); }, "member", 0xFFFFFFFF);
    ASSERT_TRUE(inner && member);
    const DWORD innerId = inner->GetID();
    const DWORD memberId = member->GetID();
    inner->Add(member.get(), 0);
    outer->Add(inner.get(), 0);
    other->Add(inner.get(), 0);
    // With the local references gone the registry is the only owner, so deleting really runs the
    // destructors that fill the list.
    member.reset();
    inner.reset();

    outer->DeleteAll(QelEnum::Unlink);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"member", "inner"}));
    EXPECT_FALSE(Registered(innerId));
    EXPECT_FALSE(Registered(memberId));
    EXPECT_FALSE(other->ExistsObject(innerId));
}

TEST_F(DeleteFixture, DeleteAllOfACollectionThatListsItselfEnds) {
    auto inner = outer->AddEnum_ptr(0xFFFFFFFF);
    ASSERT_TRUE(inner);
    const DWORD innerId = inner->GetID();
    inner->Add(inner.get(), 0);
    const DWORD channel = MakeChannel("c");
    inner->Add(channel, 0x21);
    outer->Add(outer.get(), 0);
    inner.reset();

    TestSupport::LogCapture log;
    auto done = std::async(std::launch::async, [&] { outer->DeleteAll(QelEnum::Unlink); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(Registered(innerId));
    EXPECT_FALSE(Registered(channel));
    // The inner collection deleted itself as its own member; the outer one did too.
    EXPECT_TRUE(log.Contains("QelEnum::DeleteAll: failed delete object with ID = " + std::to_string(innerId)))
        << log.Text();
    // Id 2000 is outer itself. It has lost its registration, but the fixture still owns it, so its
    // size may be read.
    EXPECT_FALSE(Registered(2000));
    EXPECT_EQ(outer->GetSize(), 0u);
}

TEST_F(DeleteFixture, DeleteAllOfASelfListingCollectionThatOnlyTheRegistryOwns) {
    for (const QelEnum::DeleteMode mode : {QelEnum::Unlink, QelEnum::UnregisterOnly}) {
        std::vector<std::string> destroyed;
        auto self = container.CreateObject_ptr<TrackedEnum>(QelObjectHandler::Managed, "self", 0xFFFFFFFF,
                                                            [&](const std::string& name) { destroyed.push_back(name); });
        auto member = container.CreateObject_ptr<ObjectTest::Tracked<0x21>>(
            QelObjectHandler::Managed, [&] { destroyed.push_back("member"); }, "member", 0xFFFFFFFF);
        ASSERT_TRUE(self && member);
        const DWORD selfId = self->GetID();
        const DWORD memberId = member->GetID();
        self->Add(self.get(), 0);  // first: this entry unregisters the collection
        self->Add(member.get(), 0);
        // A raw pointer, because a shared one would keep the collection alive and hide the case
        // under test. It must not be used once DeleteAll has returned.
        QelEnum* const collection = self.get();
        self.reset();
        member.reset();

        TestSupport::LogCapture log(QelLogLevel::Error);
        collection->DeleteAll(mode);
        // The first entry takes away the registry's reference while DeleteAll is still running on
        // the collection. It must survive until the remaining entries are done, hence member
        // before self.
        EXPECT_EQ(destroyed, (std::vector<std::string>{"member", "self"})) << mode;
        EXPECT_FALSE(Registered(selfId));
        EXPECT_FALSE(Registered(memberId));
        EXPECT_EQ(log.Text(), "");
    }
}

TEST_F(DeleteFixture, DeleteAllDropsEntriesThatNothingResolves) {
    const DWORD channel = MakeChannel("c");
    outer->Add(7777, 0x21);     // never registered
    outer->Add(channel, 0x41);  // registered, but not as a datapoint
    TestSupport::LogCapture log(QelLogLevel::Error);
    outer->DeleteAll(QelEnum::Unlink);
    EXPECT_EQ(outer->GetSize(), 0u);
    // The lookup under 0x41 does not match a channel of type 0x21, so only the entry goes and the
    // channel stays in the model.
    EXPECT_TRUE(Registered(channel));
    EXPECT_TRUE(rootChannels.ExistsObject(channel));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(DeleteFixture, DeleteTakesOneMemberOutOfTheModel) {
    const DWORD channel = MakeChannel("channel");
    const DWORD stranger = MakeChannel("stranger");
    outer->Add(channel, 0x21);
    other->Add(channel, 0x21);
    other->Add(stranger, 0x21);

    EXPECT_FALSE(outer->Delete(std::shared_ptr<QelObject>()));
    // The stranger is registered and listed in other, but a collection deletes only its own
    // members.
    EXPECT_FALSE(outer->Delete(stranger));
    EXPECT_FALSE(outer->Delete(container.GetObject_ptr(stranger)));
    EXPECT_FALSE(outer->Delete(DWORD{7777}));
    EXPECT_TRUE(Registered(stranger));
    EXPECT_TRUE(other->ExistsObject(stranger));

    EXPECT_TRUE(outer->Delete(channel));
    EXPECT_FALSE(Registered(channel));
    EXPECT_FALSE(outer->ExistsObject(channel));
    EXPECT_FALSE(other->ExistsObject(channel));
    EXPECT_FALSE(rootChannels.ExistsObject(channel));
    EXPECT_FALSE(outer->Delete(channel));
}

TEST_F(DeleteFixture, DeleteOfAMemberCollectionKeepsItsMembers) {
    auto inner = outer->AddEnum_ptr(0xFFFFFFFF);
    const DWORD channel = MakeChannel("c");
    inner->Add(channel, 0x21);
    EXPECT_TRUE(outer->Delete(inner->GetID()));
    // Unlike DeleteAll, which goes down into member collections, Delete takes out inner alone. The
    // local pointer keeps inner alive for the last check.
    EXPECT_FALSE(Registered(inner->GetID()));
    EXPECT_TRUE(Registered(channel));
    EXPECT_TRUE(inner->ExistsObject(channel));
}

TEST_F(DeleteFixture, CopyContentsCopiesACollectionOfTheSameClass) {
    const DWORD a = MakeChannel("a");
    const DWORD b = MakeChannel("b");
    other->SetName("source");
    other->SetEnabled(false);
    other->EnumType = QelEnum::Links;
    other->EnumText = "text";
    // b goes in first under index 2 and a second under index 1, so the expected order a, b shows
    // that entries are placed by sort index and not by time of adding.
    other->AddSorted(container.GetObject_ptr(b), "2");
    other->AddSorted(container.GetObject_ptr(a), "1");
    other->Add(7777, 0);

    outer->Add(MakeChannel("old"), 0x21);
    outer->CopyContents(*other);
    // The copy takes over name, state and entries but keeps its own id; the source's id 2001 is
    // kept in CopiedFromID.
    EXPECT_EQ(outer->GetID(), 2000u);
    EXPECT_EQ(outer->GetName(), "source");
    EXPECT_FALSE(outer->IsEnabled());
    EXPECT_EQ(outer->EnumType, QelEnum::Links);
    EXPECT_EQ(outer->EnumText, "text");
    EXPECT_EQ(outer->CopiedFromID, 2001u);
    EXPECT_EQ(outer->GetObjectIds(), (std::vector<DWORD>{a, b, 7777}));
    EXPECT_EQ(outer->GetSortIndexByID(a), "1");
    EXPECT_EQ(outer->GetSortIndexByID(b), "2");
    EXPECT_TRUE(outer->IsObjectAt(0));
    EXPECT_FALSE(outer->IsObjectAt(2));  // type code 0 copied
    EXPECT_EQ(outer->GetNextSortIndex(), "");
    // The copy is independent of its source.
    other->Free();
    EXPECT_EQ(outer->GetSize(), 3u);
    outer->SortBySortIndices();
    EXPECT_EQ(outer->GetObjectIDAt(0), a);

    // A copy onto itself changes nothing: carried out like any other, it would have set
    // CopiedFromID to 2000.
    outer->CopyContents(*outer);
    EXPECT_EQ(outer->CopiedFromID, 2001u);
}

TEST_F(DeleteFixture, CopyContentsFromAnotherClassChangesNothing) {
    ChannelList list(QelObjectHandler::Unregistered, container, "list", 0xFFFFFFFF);
    list.Add(MakeChannel("a"), 0x21);
    list.EnumText = "text";
    outer->CopyContents(list);
    EXPECT_EQ(outer->GetName(), "outer");
    EXPECT_EQ(outer->GetSize(), 0u);
    EXPECT_EQ(outer->CopiedFromID, 0xFFFFFFFFu);
    EXPECT_EQ(outer->EnumText, "");
    // The refusal holds in the other direction too: outer is empty, so a copy would have left list
    // with 0 entries.
    list.CopyContents(*outer);
    EXPECT_EQ(list.GetSize(), 1u);
}

// Lookups lock a collection and then the registry; deletion walks the
// registry and then changes collections. Neither may wait for the other,
// also while a registry writer waits.
TEST_F(DeleteFixture, DeletionRacesLookupsAndRegistryWriters) {
    std::atomic<bool> stop{false};
    const auto lookups = [&] {
        std::string text;
        while (!stop) {
            for (DWORD position = 0; position < 4; ++position) {
                other->GetObjectAt_ptr(position, 0x21);
                rootChannels.GetObjectAt_ptr(position, 0);
            }
            text.clear();
            other->EnumNames(text, 0, 0);
            rootChannels.Enum(text, 0, 0, true, true, true, false, true);
            other->RemoveAll(true);
        }
    };
    auto reader1 = std::async(std::launch::async, lookups);
    auto reader2 = std::async(std::launch::async, lookups);
    auto writer = std::async(std::launch::async, [&] {
        // One fixed id: new ids would run the range's counter out.
        while (!stop) {
            auto probe = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, "w", 990000);
            if (probe) container.Remove(probe.get());
            std::this_thread::yield();
        }
    });
    auto deleter = std::async(std::launch::async, [&] {
        for (int round = 0; round < 300; ++round) {
            for (int i = 0; i < 4; ++i) {
                const DWORD id = MakeChannel("c");
                outer->Add(id, 0x21);
                other->Add(id, 0x21);
            }
            // The two modes alternate. UnregisterOnly leaves ids in other that no longer resolve,
            // which the readers may then come across.
            outer->DeleteAll(round % 2 == 0 ? QelEnum::Unlink : QelEnum::UnregisterOnly);
            const DWORD single = MakeChannel("single");
            other->Add(single, 0x21);
            outer->Add(single, 0x21);
            outer->Delete(single);
        }
    });
    const bool finished = deleter.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // Set before the assertion: a future from std::async waits for its thread when destroyed, and
    // the readers and the writer only end once they see this flag.
    stop = true;
    ASSERT_TRUE(finished) << "deletion and lookups wait for each other";
    reader1.get();
    reader2.get();
    writer.get();
    // Only outer and the root are expected to be empty; other may still list ids from the last
    // UnregisterOnly round.
    EXPECT_EQ(outer->GetSize(), 0u);
    EXPECT_EQ(rootChannels.GetSize(), 0u);
}
