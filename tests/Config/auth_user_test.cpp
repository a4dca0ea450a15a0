/*
 * Tests groups and users through their handles. A group lives as long as some handle or member
 * names it, and its id may be given out again afterwards; several tests therefore watch ids and
 * the group count while handles come and go. The user tests cover the rules for joining and
 * leaving groups, filtering, public keys and their notifications, and blocking. The last tests fix
 * how an empty handle behaves and how it sorts against the unnamed user.
 */
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/AuthTestHook.h"
#include "Config/qelAuthUser.h"
#include "Config/qelAuthUserManager.h"

namespace {

using Auth::Internal::GroupBase;
using Auth::Internal::GroupManager;
using AuthTest::Change;
using AuthTest::RecordingHook;
using Strings = std::vector<std::string>;

TEST(AuthGroups, TheGroupFindsOrCreatesAndEmptyNameIsAllUsers) {
    const GroupManager groups;
    const GroupBase all = groups.TheGroup("");
    EXPECT_EQ(all.GetId(), 0u);
    EXPECT_TRUE(all.IsAllUsers());
    EXPECT_EQ(all.GetName(), "");
    EXPECT_FALSE(all == std::string_view(""));  // the group of all users equals no name

    const GroupBase staff = groups.TheGroup("staff");
    const GroupBase again = groups.TheGroup("staff");
    const GroupBase guests = groups.TheGroup("guests");
    // Named groups are numbered from 1, because 0 stands for the group of all users. That group is
    // also left out of GroupCount, which gives 2 here for staff and guests.
    EXPECT_EQ(staff.GetId(), 1u);
    EXPECT_EQ(again.GetId(), 1u);
    EXPECT_EQ(guests.GetId(), 2u);
    EXPECT_TRUE(staff == std::string_view("staff"));
    EXPECT_EQ(groups.GroupCount(), 2u);

    GroupBase source = groups.TheGroup("guests");
    const GroupBase target = std::move(source);
    EXPECT_EQ(target.GetId(), 2u);
    EXPECT_EQ(source.GetId(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    // An empty handle cannot be told from one for the group of all users: both have id 0.
    EXPECT_TRUE(source.IsAllUsers());
}

TEST(AuthGroups, LastReleaseDropsTheGroupAndIdIsReusedOnlyWithoutCreationInBetween) {
    const GroupManager groups;
    std::uint32_t first = 0;
    {
        // Both handles die with this block. The copy counts as a holder of the same record and not
        // as a second group, so the count stays at 1 until then.
        const GroupBase staff = groups.TheGroup("staff");
        first = staff.GetId();
        const GroupBase copy = staff;  // NOLINT: a second handle
        EXPECT_EQ(groups.GroupCount(), 1u);
    }
    EXPECT_EQ(groups.GroupCount(), 0u);
    // The temporary handle is released at the end of this statement, so staff is dropped again and
    // its id is free for the next group created.
    EXPECT_EQ(groups.TheGroup("staff").GetId(), first) << "nothing created in between: old id again";

    const GroupBase other = groups.TheGroup("other");  // takes the id while staff is gone
    EXPECT_EQ(other.GetId(), first);
    EXPECT_NE(groups.TheGroup("staff").GetId(), first);
}

TEST(AuthGroups, HandlesOutliveTheirManagerInEitherOrder) {
    GroupBase kept;
    Auth::User user;
    {
        Auth::UserManager manager;
        // The user and the group handle are assigned to variables outside the block, so they
        // survive the manager.
        user = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
        kept = manager.GetGroupManager().TheGroup("staff");
        user.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    }
    // The registry is gone with the manager's last reference only after these go.
    EXPECT_EQ(kept.GetName(), "staff");
    EXPECT_TRUE(user.IsInGroup("staff"));
    // Leaving a group changes the group records, so these must still work after the manager's
    // destructor has run.
    user.RemoveFromGroup("staff");
    // The last releases come from the handles themselves, first the group and then the user, with
    // no manager left to clean up.
    kept = GroupBase();
    user = Auth::User();
}

TEST(AuthGroups, ConcurrentTheGroupAndReleaseOnOneNameKeepOneLiveRecord) {
    const GroupManager groups;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    GroupBase anchor;  // sometimes holds the group across rounds
    std::mutex anchorLock;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // While a is held the group cannot be dropped, so b must name the same record.
                // Between rounds the last handle may go just as another thread asks for the name,
                // and that is the race under test.
                const GroupBase a = groups.TheGroup("shared");
                const GroupBase b = groups.TheGroup("shared");
                if (a.GetId() != b.GetId() || a.GetName() != "shared") mismatch = true;
                // Thread 0 gets here in rounds 0, 7, 14 and so on, and alternately clears and sets
                // the anchor. The group thus sometimes survives between rounds and sometimes has
                // to be created anew.
                if ((i + t) % 7 == 0) {
                    // The anchor is shared by the threads, and assigning to it also releases the
                    // handle it held before, so both happen under the lock.
                    const std::lock_guard guard(anchorLock);
                    anchor = (i % 2) ? a : GroupBase();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(mismatch.load());
    // The anchor may still hold the group after the threads end, and the count could not reach 0
    // without this.
    anchor = GroupBase();
    EXPECT_EQ(groups.GroupCount(), 0u);
    const GroupBase fresh = groups.TheGroup("shared");
    EXPECT_EQ(groups.GroupCount(), 1u);
    EXPECT_TRUE(fresh == std::string_view("shared"));
}

// The hook is declared before the manager that keeps a pointer to it, so it is destroyed after the
// manager.
class AuthUsers : public ::testing::Test {
protected:
    RecordingHook hook;
    std::unique_ptr<Auth::UserManager> manager = std::make_unique<Auth::UserManager>(&hook);

    Auth::User Add(const std::string& name) {
        return manager->AddUser(name, Auth::NamingScheme::AllUsersGroup);
    }
};

TEST_F(AuthUsers, PersonalAndAllUsersGroupRules) {
    const Auth::User anna = Add("anna");
    EXPECT_EQ(anna.GetGroups(Auth::NamingScheme::AllUsersGroup), (Strings{"", "//anna"}));
    EXPECT_TRUE(anna.IsInGroup("//anna"));
    // GetGroups lists the group of all users, but IsInGroup denies it for the empty name, so the
    // two must not be used interchangeably.
    EXPECT_FALSE(anna.IsInGroup(""));

    anna.RemoveFromGroup("//anna");  // the personal group cannot be left
    anna.RemoveFromGroup("");        // nor the group of all users
    EXPECT_EQ(anna.GetGroups(Auth::NamingScheme::AllUsersGroup), (Strings{"", "//anna"}));

    anna.AddToGroup("//bert", Auth::NamingScheme::AllUsersGroup);
    // Joining twice has no effect: the list shows //bert once, and a single removal is enough to
    // leave.
    anna.AddToGroup("//bert", Auth::NamingScheme::AllUsersGroup);
    EXPECT_EQ(anna.GetGroups(Auth::NamingScheme::AllUsersGroup), (Strings{"", "//anna", "//bert"}));
    anna.RemoveFromGroup("//bert");
    EXPECT_FALSE(anna.IsInGroup("//bert"));
    // A prefix of the own name is another user's personal group.
    anna.AddToGroup("//ann", Auth::NamingScheme::AllUsersGroup);
    // If the rule that protects the personal group compared just a prefix, //ann would be taken
    // for part of //anna and could not be left.
    anna.RemoveFromGroup("//ann");
    EXPECT_FALSE(anna.IsInGroup("//ann"));
    EXPECT_TRUE(hook.Changes().empty()) << "membership changes are not notified";
}

TEST_F(AuthUsers, GroupFilterRefusesMembershipAndHidesGroups) {
    const Auth::User anna = Add("anna");
    // The filter is asked at the moment of joining, and a refusal simply leaves the user out of
    // the group without an error.
    hook.acceptGroup = [](std::string_view name, Auth::NamingScheme) { return name != "secret"; };
    anna.AddToGroup("secret", Auth::NamingScheme::AllUsersGroup);
    EXPECT_FALSE(anna.IsInGroup("secret"));

    anna.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    // Hides staff under scheme 7 alone. The membership itself stays, as the listing under scheme 8
    // and IsInGroup show.
    hook.acceptGroup = [](std::string_view name, Auth::NamingScheme scheme) {
        return name != "staff" || scheme != Auth::NamingScheme{7};
    };
    EXPECT_EQ(anna.GetGroups(Auth::NamingScheme{7}), (Strings{"", "//anna"}));
    EXPECT_EQ(anna.GetGroups(Auth::NamingScheme{8}), (Strings{"", "//anna", "staff"}));
    EXPECT_TRUE(anna.IsInGroup("staff"));
}

TEST_F(AuthUsers, UsersSharingAGroupShareItsIdUntilBothLeave) {
    const Auth::User anna = Add("anna");
    const Auth::User bert = Add("bert");
    anna.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    bert.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    const GroupManager& groups = manager->GetGroupManager();
    // The handle is a temporary, so from here on the memberships of anna and bert are what keeps
    // staff alive.
    const std::uint32_t staffId = groups.TheGroup("staff").GetId();
    const std::size_t before = groups.GroupCount();  // two personal groups and staff

    anna.RemoveFromGroup("staff");
    EXPECT_EQ(groups.TheGroup("staff").GetId(), staffId) << "bert still names it";
    bert.RemoveFromGroup("staff");
    // The count was 3 with //anna, //bert and staff; when the second member leaves it falls to 2.
    EXPECT_EQ(groups.GroupCount(), before - 1);

    anna.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    EXPECT_EQ(groups.TheGroup("staff").GetId(), staffId) << "no group was created in between";
    anna.RemoveFromGroup("staff");
    const Auth::User carl = Add("carl");  // creates //carl, taking the free id
    bert.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    // //carl now has the old id, so staff comes back with a different one. An id kept after the
    // last member has left may therefore mean another group.
    EXPECT_NE(groups.TheGroup("staff").GetId(), staffId);
    EXPECT_TRUE(carl.IsInGroup("//carl"));
}

TEST_F(AuthUsers, PublicKeysNotifyOnlyRealChanges) {
    const Auth::User anna = Add("anna");
    // The key contains bytes that are not text; keys are compared as raw bytes over their whole
    // length.
    const Auth::PublicKey key(std::string("\x01\xff key", 6));
    anna.ForgetPublicKeys();
    EXPECT_TRUE(hook.Changes().empty()) << "no keys to forget";

    anna.AddPublicKey(key);
    anna.AddPublicKey(key);
    anna.AddPublicKey(Auth::PublicKey("other"));
    EXPECT_TRUE(anna.HasPublicKey(key));
    // This key is just the first byte of the stored one, so a match on a prefix would be wrong.
    EXPECT_FALSE(anna.HasPublicKey(Auth::PublicKey("\x01")));
    EXPECT_EQ(anna.GetPublicKeys().size(), 2u);
    // Three calls give two notifications, because adding the same key again changes nothing.
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 4}, {"anna", 4}}));

    hook.Clear();
    anna.ForgetPublicKeys();
    EXPECT_TRUE(anna.GetPublicKeys().empty());
    // Two keys are forgotten in one call, which gives one notification and not one per key.
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 4}}));
}

TEST_F(AuthUsers, BlockedUserIsInvalidButStillAnswers) {
    const Auth::User anna = Add("anna");
    anna.AddPublicKey(Auth::PublicKey("k"));
    anna.Block();
    // Blocking affects validity and leaves the rest of the record readable, so code that grants
    // access has to ask IsValid itself.
    EXPECT_FALSE(anna.IsValid());
    EXPECT_EQ(anna.GetName(), "anna");
    EXPECT_TRUE(anna.IsInGroup("//anna"));
    EXPECT_TRUE(anna.HasPublicKey(Auth::PublicKey("k")));
    anna.AddPublicKey(Auth::PublicKey("k2"));  // still changeable, still notified
    EXPECT_EQ(hook.Changes().back(), (Change{"anna", 4}));
}

TEST(AuthUserHandle, EmptyHandleDoesNothing) {
    const Auth::User none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetName(), "");
    none.Block();
    none.AddToGroup("staff", Auth::NamingScheme::AllUsersGroup);
    EXPECT_FALSE(none.IsInGroup("staff"));
    // This is how an empty handle differs from the unnamed user: both return "" as name, but the
    // unnamed user is valid and is in the group of all users.
    EXPECT_TRUE(none.GetGroups(Auth::NamingScheme::AllUsersGroup).empty());
    none.AddPublicKey(Auth::PublicKey("k"));
    EXPECT_FALSE(none.HasPublicKey(Auth::PublicKey("k")));
    EXPECT_TRUE(none.GetPublicKeys().empty());
}

TEST(AuthUserHandle, OrderedByNameWithEmptyHandleFirst) {
    Auth::UserManager manager;
    const Auth::User bert = manager.AddUser("bert", Auth::NamingScheme::AllUsersGroup);
    const Auth::User anna = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    const Auth::User unnamed = manager.GetUserByName("");
    const Auth::User none;

    EXPECT_TRUE(anna < bert);
    EXPECT_FALSE(bert < anna);
    // An empty handle sorts before the unnamed user although both give the name "", so a set can
    // hold the two side by side.
    EXPECT_TRUE(none < unnamed);
    EXPECT_FALSE(unnamed < none);
    // Nothing may be less than itself, or std::set could not recognise equal elements.
    EXPECT_FALSE(none < none);
    EXPECT_TRUE(none < std::string_view(""));
    EXPECT_FALSE(std::string_view("") < none);
    EXPECT_TRUE(std::string_view("anna") < bert);
    EXPECT_TRUE(anna == std::string_view("anna"));
    EXPECT_TRUE(unnamed == std::string_view(""));
    EXPECT_FALSE(none == std::string_view(""));

    const Auth::UserSet set{bert, none, anna};
    std::vector<std::string> order;
    for (const auto& u : set) order.push_back(u.IsEmpty() ? "<none>" : u.GetName());
    EXPECT_EQ(order, (Strings{"<none>", "anna", "bert"}));
    // Searching by plain name works because names and users compare in the same order as two users
    // do; if the two orders differed, the search could miss an element.
    EXPECT_TRUE(set.contains(std::string_view("anna")));
}

}  // namespace
