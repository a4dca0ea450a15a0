/*
 * Exercises how ObjectRights stores rights per group and how CheckRights decides a request by
 * walking from an object to its parents. Node supplies the parent link, and the fixture chains
 * three nodes so that grants and denials can be placed at different distances from the checked
 * object. Users and groups come from a UserManager, and the entries refer to its groups by id. The
 * later tests cover the edges of the walk: blocked users, parent cycles, parents replaced by
 * another thread, and copies.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/AuthTestHook.h"
#include "Config/qelAuthRights.h"
#include "Config/qelAuthToken.h"
#include "Config/qelAuthUserManager.h"
#include "support/TestSupport.h"

namespace {

using Auth::NamingScheme;

// A small object hierarchy: every node names its parent weakly, as model
// objects name theirs through the container.
class Node : public Auth::ObjectRights, public std::enable_shared_from_this<Node> {
public:
    // The lock is needed because one test replaces the parent while another thread is walking the
    // chain.
    void SetParent(const std::shared_ptr<Node>& parent) {
        const std::lock_guard guard(m_lock);
        m_parent = parent;
    }
    // Returns an owning pointer, so the parent stays alive while the caller examines it, even
    // after the lock is released and the last other owner is gone. The result is null when no
    // parent was set or it has already been destroyed, which ends the walk.
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override {
        const std::lock_guard guard(m_lock);
        return m_parent.lock();
    }

private:
    mutable std::mutex m_lock;
    // Weak, so a child does not keep its parent alive and a cycle of nodes can still be freed.
    std::weak_ptr<Node> m_parent;
};

class Hub : public Node {};

class Channel : public Node {};

class Datapoint : public Node {};

// Each byte packs one entry, granted bits in the low half and denied bits in the high half:
// SetRights(5, 2) gives 0x25. The order is that of the entries.
std::vector<std::uint8_t> Bytes(const Auth::ObjectRights& rights) {
    std::vector<std::uint8_t> out;
    for (const auto& entry : rights.GetRights()) out.push_back(entry.rights);
    return out;
}

std::vector<std::uint32_t> Ids(const Auth::ObjectRights& rights) {
    std::vector<std::uint32_t> out;
    for (const auto& entry : rights.GetRights()) out.push_back(entry.group.GetId());
    return out;
}

TEST(AuthRights, SetRightsKeepsOneSortedEntryPerGroup) {
    Auth::UserManager users;
    // Both handles are held for the whole test. A group disappears with its last holder, so
    // without them removing an entry could unregister the group and the ids compared below might
    // no longer hold.
    const Auth::Internal::Group b = users.GetGroupManager().TheGroup("b");
    const Auth::Internal::Group a = users.GetGroupManager().TheGroup("a");
    ASSERT_LT(b.GetId(), a.GetId());  // ids in the order of creation, not of names
    Auth::ObjectRights rights;
    rights.SetRights(users, "a", 2, 0);
    rights.SetRights(b, 1, 0);
    // The overload without a group addresses the group of all users, whose id is 0. It is set last
    // here but must come first in the list, since entries are ordered by id.
    rights.SetRights(5, 2);
    EXPECT_EQ(Ids(rights), (std::vector<std::uint32_t>{0, b.GetId(), a.GetId()}));
    EXPECT_EQ(Bytes(rights), (std::vector<std::uint8_t>{0x25, 0x01, 0x02}));

    // 0x13 is cut to 3 and 0x1F to F, which gives the byte 0xF3. The existing entry for "b" is
    // replaced, not merged with the old bits.
    rights.SetRights(users, "b", 0x13, 0x1F);  // only the low four bits of each count
    EXPECT_EQ(Bytes(rights), (std::vector<std::uint8_t>{0x25, 0xF3, 0x02}));
    // An entry that neither grants nor denies anything is removed.
    rights.SetRights(users, "b", 0, 0);
    EXPECT_EQ(Ids(rights), (std::vector<std::uint32_t>{0, a.GetId()}));
    // A denial alone is enough to keep an entry: nothing granted and 4 denied gives 0x40, and the
    // entry returns to its sorted place.
    rights.SetRights(users, "b", 0, 4);
    EXPECT_EQ(Ids(rights), (std::vector<std::uint32_t>{0, b.GetId(), a.GetId()}));
    EXPECT_EQ(Bytes(rights), (std::vector<std::uint8_t>{0x25, 0x40, 0x02}));
    rights.SetRights(users, "", 0, 0);
    // Setting nothing for a group without an entry must not create one.
    rights.SetRights(users, "never", 0, 0);
    EXPECT_EQ(Ids(rights), (std::vector<std::uint32_t>{b.GetId(), a.GetId()}));
}

TEST(AuthRights, AnEntryKeepsItsGroupRegistered) {
    Auth::UserManager users;
    const std::size_t before = users.GetGroupManager().GroupCount();
    {
        Auth::ObjectRights rights;
        rights.SetRights(users, "staff", 1, 0);
        EXPECT_EQ(users.GetGroupManager().GroupCount(), before + 1);
        const std::uint32_t id = users.GetGroupManager().TheGroup("staff").GetId();
        EXPECT_EQ(users.GetGroupManager().TheGroup("staff").GetId(), id);
    }
    // The entry was the last holder of "staff", so the group is gone once the rights are
    // destroyed. The lookups inside the block returned temporaries that hold nothing by now.
    EXPECT_EQ(users.GetGroupManager().GroupCount(), before);
}

// Three levels: datapoint -> channel -> hub. Users: anna (all users, staff),
// bob (all users, guests), carl (all users only).
class AuthRightsChain : public ::testing::Test {
protected:
    void SetUp() override {
        anna = users.AddUser("anna", NamingScheme::AllUsersGroup);
        anna.AddToGroup("staff", NamingScheme::AllUsersGroup);
        bob = users.AddUser("bob", NamingScheme::AllUsersGroup);
        bob.AddToGroup("guests", NamingScheme::AllUsersGroup);
        carl = users.AddUser("carl", NamingScheme::AllUsersGroup);
        channel->SetParent(hub);
        datapoint->SetParent(channel);
    }

    Auth::UserManager users;
    Auth::User anna, bob, carl;
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::shared_ptr<Datapoint> datapoint = std::make_shared<Datapoint>();
};

TEST_F(AuthRightsChain, Table) {
    struct Grant {
        int level;  // 0 datapoint, 1 channel, 2 hub
        // The empty name is the group of all users, and "//bob" is the group of bob alone.
        const char* group;
        unsigned granted, denied;
    };
    struct Case {
        const char* what;
        std::vector<Grant> grants;
        const char* user;
        unsigned request;
        bool expected;
    };
    // At each level a denial of a still open bit, through any group of the user, refuses the
    // request; otherwise granted bits are settled and the rest goes to the parent. Take request 3
    // with 1 granted to all on the datapoint and 2 to staff on the channel. For anna the datapoint
    // settles 1 and the channel 2, so she passes. For carl, who is not in staff, 2 is still open
    // after the hub, so he is refused.
    const std::vector<Case> cases = {
        {"request 0 passes without rights", {}, "carl", 0, true},
        {"nothing granted anywhere", {}, "carl", 1, false},
        {"hub grants all users", {{2, "", 7, 0}}, "carl", 7, true},
        {"hub grant does not reach bit 3", {{2, "", 7, 0}}, "carl", 8, false},
        {"nearer denial wins over farther grant", {{0, "", 0, 2}, {2, "", 2, 0}}, "carl", 2, false},
        {"nearer grant wins over farther denial", {{0, "", 2, 0}, {2, "", 0, 2}}, "carl", 2, true},
        {"denial wins within a level", {{0, "staff", 1, 0}, {0, "", 0, 1}}, "anna", 1, false},
        {"denial within a level even if the parent grants", {{0, "staff", 1, 0}, {0, "", 0, 1}, {1, "", 1, 0}}, "anna", 1,
         false},
        {"other group's denial does not count", {{0, "guests", 0, 1}, {0, "", 1, 0}}, "anna", 1, true},
        {"other group's denial counts for its member", {{0, "guests", 0, 1}, {0, "", 1, 0}}, "bob", 1, false},
        {"bits settled on different levels", {{0, "", 1, 0}, {1, "staff", 2, 0}}, "anna", 3, true},
        {"one bit granted nowhere", {{0, "", 1, 0}, {1, "staff", 2, 0}}, "carl", 3, false},
        {"granted bit is no longer requested above", {{0, "", 1, 0}, {2, "", 0, 1}}, "carl", 1, true},
        {"denied bit not requested does not matter", {{0, "", 1, 2}}, "carl", 1, true},
        {"bits above 3 never pass", {{0, "", 15, 0}, {2, "", 15, 0}}, "carl", 16, false},
        {"bits above 3 fail mixed requests", {{0, "", 15, 0}}, "carl", 0x11, false},
        {"empty level passes to the parent", {{1, "", 4, 0}}, "carl", 4, true},
        {"personal group", {{1, "//bob", 8, 0}}, "bob", 8, true},
        {"personal group of someone else", {{1, "//bob", 8, 0}}, "anna", 8, false},
    };
    for (const Case& c : cases) {
        // Fresh nodes for each case, so no entry from an earlier case can settle a bit.
        hub = std::make_shared<Hub>();
        channel = std::make_shared<Channel>();
        datapoint = std::make_shared<Datapoint>();
        channel->SetParent(hub);
        datapoint->SetParent(channel);
        Auth::ObjectRights* levels[] = {datapoint.get(), channel.get(), hub.get()};
        // A second grant for the same group on the same level would replace the first, so a case
        // names a group only once per level.
        for (const Grant& g : c.grants) levels[g.level]->SetRights(users, g.group, g.granted, g.denied);
        EXPECT_EQ(datapoint->CheckRights(users.GetUserByName(c.user), c.request), c.expected) << c.what;
    }
}

TEST_F(AuthRightsChain, EmptyAndBlockedUsersPassOnlyRequestZero) {
    hub->SetRights(15, 0);
    Auth::TokenManager tokens(users);
    // The token is taken while anna still exists, to show that deleting her also affects a token
    // issued earlier.
    const Auth::Token token = tokens.AuthenticateAsTrusted("anna");
    EXPECT_TRUE(datapoint->CheckRights(token, 15));
    users.DelUser(anna);
    // An empty handle and the handle of a deleted user behave alike: request 0 asks for no bit and
    // passes, while any other is refused although the hub grants 15 to all users.
    for (const Auth::User& user : {Auth::User(), anna}) {
        EXPECT_TRUE(datapoint->CheckRights(user, 0));
        EXPECT_FALSE(datapoint->CheckRights(user, 1));
        EXPECT_FALSE(hub->CheckRights(user, 1));
    }
    EXPECT_FALSE(datapoint->CheckRights(token, 1));
    EXPECT_TRUE(datapoint->CheckRights(token, 0));
}

TEST(AuthRights, GroupOfAllUsersCountsOnlyForItsMembers) {
    AuthTest::RecordingHook hook;
    Auth::UserManager users(&hook);
    // Refusing the empty name keeps the outsider out of the group of all users at creation. The
    // hook is cleared before the second user is added, so that one does join.
    hook.acceptGroup = [](std::string_view name, NamingScheme) { return !name.empty(); };
    const Auth::User outsider = users.AddUser("outsider", NamingScheme::AllUsersGroup);
    hook.acceptGroup = nullptr;
    const Auth::User member = users.AddUser("member", NamingScheme::AllUsersGroup);
    Auth::ObjectRights rights;
    rights.SetRights(1, 0);
    EXPECT_TRUE(rights.CheckRights(member, 1));
    EXPECT_FALSE(rights.CheckRights(outsider, 1));
}

TEST_F(AuthRightsChain, AParentCycleStopsTheWalk) {
    hub->SetParent(datapoint);  // datapoint -> channel -> hub -> datapoint
    TestSupport::LogCapture log;
    // Nothing is granted on the cycle, so only the cycle check can end this walk. The message is
    // expected exactly once.
    EXPECT_FALSE(datapoint->CheckRights(carl, 1));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"rights check stopped at a parent cycle"}));
    // The channel settles the bit before the walk gets back to its start, so a cycle does not
    // spoil a request that is granted earlier.
    channel->SetRights(1, 0);
    EXPECT_TRUE(datapoint->CheckRights(carl, 1));

    const auto self = std::make_shared<Node>();
    // The shortest cycle, a node that is its own parent.
    self->SetParent(self);
    EXPECT_FALSE(self->CheckRights(carl, 1));
}

TEST_F(AuthRightsChain, AParentDeletedDuringTheWalkStaysAliveUntilChecked) {
    hub->SetRights(1, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> granted{0}, refused{0};
    std::thread checker([&] {
        while (!stop) (datapoint->CheckRights(carl, 1) ? granted : refused)++;
    });
    for (int i = 0; i < 2000; ++i) {
        auto fresh = std::make_shared<Channel>();
        // Linked to the hub before the datapoint can reach it; in the other order a check could
        // find a channel without a parent.
        fresh->SetParent(hub);
        datapoint->SetParent(fresh);
        fresh.reset();  // the only owner: freed now, or by the check that holds it
    }
    // This channel keeps its owner, so checks can reach the hub's grant from here on. Refusals
    // during the loop are expected, because the datapoint is often left with an expired parent,
    // and so they are counted but not tested.
    auto last = std::make_shared<Channel>();
    last->SetParent(hub);
    datapoint->SetParent(last);
    // Waits for one more grant after the stable parent is in place, so the result does not depend
    // on how the threads were scheduled during the loop.
    const int before = granted;
    while (granted == before) std::this_thread::yield();
    // Must precede join, since the checker's loop ends only on this flag.
    stop = true;
    checker.join();
    EXPECT_GT(granted, 0);
    EXPECT_TRUE(datapoint->CheckRights(carl, 1));
}

TEST(AuthRights, CopiesCarryTheRights) {
    Auth::UserManager users;
    const Auth::User anna = users.AddUser("anna", NamingScheme::AllUsersGroup);
    Datapoint original;
    original.SetRights(users, "//anna", 3, 0);
    // Copies only the ObjectRights part of the datapoint, its entries without the parent link.
    // Removing the entry from the original afterwards must leave the copy's own list as it was.
    Auth::ObjectRights copy = original;
    EXPECT_TRUE(copy.CheckRights(anna, 3));
    original.SetRights(users, "//anna", 0, 0);
    EXPECT_FALSE(original.CheckRights(anna, 3));
    EXPECT_TRUE(copy.CheckRights(anna, 3));
}

}  // namespace
