/*
 * Tests the life of users in the user manager: creation with the initial groups, lookup, filtered
 * listing, deletion and clearing. A recording hook supplies the accept filters and collects the
 * notifications, so the tests compare both the resulting state and the exact events. User handles
 * share a record with the manager, which is why a handle kept across a deletion still shows what
 * happened to that record. The last tests call the manager from inside its own notifications and
 * from several threads at once.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/AuthTestHook.h"
#include "Config/qelAuthUserManager.h"

namespace {

using Auth::NamingScheme;
using AuthTest::Change;
using AuthTest::RecordingHook;
using Strings = std::vector<std::string>;

// Keeps the order of the set, which is by name, so results can be compared with a sorted list. The
// unnamed user appears as "" and comes first.
Strings Names(const Auth::UserSet& users) {
    Strings names;
    for (const auto& u : users) names.push_back(u.GetName());
    return names;
}

TEST(AuthUserManager, StartsWithTheUnnamedUserOnly) {
    RecordingHook hook;
    std::vector<std::pair<std::string, NamingScheme>> asked;
    // Must be set before the manager is built, because the question recorded here is asked by its
    // constructor.
    hook.acceptGroup = [&](std::string_view name, NamingScheme scheme) {
        asked.emplace_back(name, scheme);
        return true;
    };
    Auth::UserManager manager(&hook);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, NamingScheme>>{{"", NamingScheme::AllUsersGroup}}));

    const Auth::UserSet users = manager.GetUsers(NamingScheme::AllUsersGroup);
    ASSERT_EQ(users.size(), 1u);
    const Auth::User unnamed = *users.begin();
    EXPECT_TRUE(unnamed.IsValid());
    EXPECT_EQ(unnamed.GetName(), "");
    EXPECT_EQ(unnamed.GetGroups(NamingScheme::AllUsersGroup), (Strings{""}));
    EXPECT_TRUE(manager.GetUserByName("").SameRecord(unnamed));

    // The name "" is already taken by the built-in user, so adding it is refused like any
    // duplicate, and that user was never announced as added.
    EXPECT_TRUE(manager.AddUser("", NamingScheme::AllUsersGroup).IsEmpty());
    EXPECT_TRUE(hook.Added().empty());
}

TEST(AuthUserManager, AddUserWithoutHookJoinsBothGroups) {
    Auth::UserManager manager;
    // Without a hook nothing filters, so an arbitrary scheme such as 42 is accepted.
    const Auth::User anna = manager.AddUser("anna", NamingScheme{42});
    ASSERT_TRUE(anna.IsValid());
    EXPECT_EQ(anna.GetGroups(NamingScheme::AllUsersGroup), (Strings{"", "//anna"}));
    // Reads the ids straight from the user's group list: the group of all users comes first with
    // id 0, followed by the personal group.
    const auto ids = anna.VisitGroups([](bool, const Auth::Internal::User::GroupList& groups) {
        std::vector<std::uint32_t> out;
        for (const auto& g : groups) out.push_back(g.GetId());
        return out;
    });
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.front(), 0u);
    EXPECT_TRUE(manager.AddUser("anna", NamingScheme::AllUsersGroup).IsEmpty());
    EXPECT_TRUE(manager.GetUserByName("anna").SameRecord(anna));
    // Lookup needs the whole name; a prefix finds nothing.
    EXPECT_TRUE(manager.GetUserByName("ann").IsEmpty());
}

TEST(AuthUserManager, HookFiltersAndNotifications) {
    RecordingHook hook;
    std::vector<std::pair<std::string, NamingScheme>> groupAsks;
    hook.acceptUser = [](std::string_view name, NamingScheme) { return name != "mallory"; };
    hook.acceptGroup = [&](std::string_view name, NamingScheme scheme) {
        groupAsks.emplace_back(name, scheme);
        return scheme != NamingScheme::PersonalGroup;
    };
    Auth::UserManager manager(&hook);
    // Drops the question asked by the constructor, so the list below holds just what the AddUser
    // calls ask.
    groupAsks.clear();

    EXPECT_TRUE(manager.AddUser("mallory", NamingScheme{3}).IsEmpty());
    EXPECT_TRUE(manager.GetUserByName("mallory").IsEmpty());

    const Auth::User anna = manager.AddUser("anna", NamingScheme{3});
    ASSERT_TRUE(anna.IsValid());
    // The groups are asked about under their own schemes, not under the 3 given to AddUser.
    // mallory leaves no entry, because a refused user never gets as far as the groups.
    EXPECT_EQ(groupAsks, (std::vector<std::pair<std::string, NamingScheme>>{
                             {"", NamingScheme::AllUsersGroup}, {"//anna", NamingScheme::PersonalGroup}}));
    // GetGroups asks the filter too, but with AllUsersGroup, which this filter accepts. So the
    // missing //anna was never joined, rather than hidden from the listing.
    EXPECT_EQ(anna.GetGroups(NamingScheme::AllUsersGroup), (Strings{""})) << "personal group refused";
    EXPECT_TRUE(manager.AddUser("anna", NamingScheme{3}).IsEmpty());
    EXPECT_EQ(hook.Added(), (Strings{"anna"}));
}

TEST(AuthUserManager, GetUsersFiltersByTheHook) {
    RecordingHook hook;
    Auth::UserManager manager(&hook);
    manager.AddUser("bert", NamingScheme::AllUsersGroup);
    manager.AddUser("anna", NamingScheme::AllUsersGroup);
    EXPECT_EQ(Names(manager.GetUsers(NamingScheme::AllUsersGroup)), (Strings{"", "anna", "bert"}));

    // Installed after both users exist, so it affects the listing alone. The scheme given to
    // GetUsers is passed on: under AnyUser bert is left out, and under AllUsersGroup even the
    // unnamed user is.
    hook.acceptUser = [](std::string_view name, NamingScheme scheme) {
        return scheme == NamingScheme::AnyUser && name != "bert";
    };
    EXPECT_EQ(Names(manager.GetUsers(NamingScheme::AnyUser)), (Strings{"", "anna"}));
    EXPECT_TRUE(manager.GetUsers(NamingScheme::AllUsersGroup).empty());
}

TEST(AuthUserManager, DelUserRules) {
    RecordingHook hook;
    Auth::UserManager manager(&hook);
    const Auth::User anna = manager.AddUser("anna", NamingScheme::AllUsersGroup);
    const Auth::User bert = manager.AddUser("bert", NamingScheme::AllUsersGroup);
    anna.SetPassword("pw", Auth::AuthType{0}, false);
    anna.AddPublicKey(Auth::PublicKey("key"));
    bert.Block();
    // Drops the notifications caused by the password and the key, so that later checks see those
    // of DelUser alone.
    hook.Clear();

    manager.DelUser(Auth::User());
    manager.DelUser(manager.GetUserByName(""));
    manager.DelUser(bert);  // blocked users cannot be deleted
    EXPECT_TRUE(hook.Changes().empty());
    EXPECT_TRUE(manager.GetUserByName("").IsValid());
    EXPECT_FALSE(manager.GetUserByName("bert").IsEmpty()) << "blocked but still listed";

    manager.DelUser(anna);
    // Deletion also wipes the password and the keys, but it is reported as one change with code 6
    // and not as separate ones.
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 6}}));
    EXPECT_TRUE(manager.GetUserByName("anna").IsEmpty());
    EXPECT_FALSE(anna.IsValid());
    EXPECT_EQ(anna.SavePassword(Auth::AuthType{0}), "");
    EXPECT_TRUE(anna.GetPublicKeys().empty());
    // The handle still refers to the deleted record, which is blocked by now, so a second deletion
    // does nothing and sends no second notification.
    manager.DelUser(anna);
    EXPECT_EQ(hook.Changes().size(), 1u);

    // A new anna is another record.
    const Auth::User anna2 = manager.AddUser("anna", NamingScheme::AllUsersGroup);
    // The old handle keeps the deleted record alive, so two handles can have equal names and still
    // mean different records. SameRecord tells them apart.
    EXPECT_FALSE(anna2.SameRecord(anna));
    EXPECT_TRUE(anna2.IsValid());
}

TEST(AuthUserManager, DelUserIgnoresAnotherManagersNamesake) {
    RecordingHook hook;
    Auth::UserManager mine(&hook);
    Auth::UserManager other;
    const Auth::User anna = mine.AddUser("anna", NamingScheme::AllUsersGroup);
    const Auth::User stranger = other.AddUser("anna", NamingScheme::AllUsersGroup);
    stranger.SetPassword("pw", Auth::AuthType{0}, false);
    hook.Clear();

    // DelUser goes by record and not by name: neither the caller's own anna nor the stranger may
    // be touched.
    mine.DelUser(stranger);
    EXPECT_TRUE(anna.IsValid());
    EXPECT_TRUE(mine.GetUserByName("anna").SameRecord(anna));
    EXPECT_TRUE(stranger.IsValid());
    EXPECT_TRUE(stranger.CheckPassword("pw", Auth::AuthType{0}));
    EXPECT_TRUE(hook.Changes().empty());
}

TEST(AuthUserManager, ClearUsersKeepsOnlyTheUnnamedUser) {
    RecordingHook hook;
    Auth::UserManager manager(&hook);
    const Auth::User anna = manager.AddUser("anna", NamingScheme::AllUsersGroup);
    anna.SetPassword("pw", Auth::AuthType{0}, false);
    manager.AddUser("bert", NamingScheme::AllUsersGroup);
    hook.Clear();

    manager.ClearUsers();
    EXPECT_EQ(Names(manager.GetUsers(NamingScheme::AllUsersGroup)), (Strings{""}));
    // Unlike DelUser, ClearUsers sends no notification and keeps the password, but the records it
    // removes become invalid as well.
    EXPECT_FALSE(anna.IsValid());
    EXPECT_TRUE(anna.CheckPassword("pw", Auth::AuthType{0})) << "passwords are not cleared";
    EXPECT_TRUE(hook.Changes().empty());
    EXPECT_TRUE(manager.GetUserByName("").IsValid());
    // The handle keeps anna's record and with it the group //anna. Nobody holds bert, so //bert is
    // gone, and the group of all users is not counted.
    EXPECT_EQ(manager.GetGroupManager().GroupCount(), 1u) << "only anna's handle still names //anna";
}

TEST(AuthUserManager, NotificationHooksMayReenterTheManager) {
    RecordingHook hook;
    Auth::UserManager manager(&hook);
    std::vector<std::string> seen;
    // Runs inside AddUser, when the new user can already be found. A non-recursive lock held by
    // the manager or the user during this call would hang the test here.
    hook.onAdded = [&](const Auth::User& user) {
        const Auth::User found = manager.GetUserByName(user.GetName());
        seen.push_back(found.SameRecord(user) ? "found " + user.GetName() : "missing");
        user.SetPassword("initial", Auth::AuthType{0}, true);  // notifies from inside the hook
        seen.push_back(fmt::format("{} users", manager.GetUsers(NamingScheme::AllUsersGroup).size()));
    };
    hook.onChanged = [&](const Auth::User& user, std::uint32_t code) {
        // Setting the password reports code 0, and the key added here reports code 4 from inside
        // that call. Code 4 matches neither branch, so the nesting ends there.
        if (code == 0) {
            user.IsInGroup("//" + user.GetName());
            user.AddPublicKey(Auth::PublicKey("k"));
        }
        // By the time code 6 arrives the name must no longer be found, so a hook can treat the
        // user as gone.
        if (code == 6) seen.push_back(manager.GetUserByName(user.GetName()).IsEmpty() ? "gone" : "still there");
    };
    const Auth::User anna = manager.AddUser("anna", NamingScheme::AllUsersGroup);
    EXPECT_TRUE(anna.CheckPassword("initial", Auth::AuthType{0}));
    manager.DelUser(anna);
    EXPECT_EQ(seen, (Strings{"found anna", "2 users", "gone"}));
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 0}, {"anna", 4}, {"anna", 6}}));
}

TEST(AuthUserManager, ConcurrentAddDeleteAndLookup) {
    RecordingHook hook;
    Auth::UserManager manager(&hook);
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> added{0};
    std::atomic<int> deleted{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Round 5 of thread 0 and round 4 of thread 1 both use user5, so adds, lookups and
                // deletions of one name collide.
                const std::string name = fmt::format("user{}", (i + t) % 10);  // names shared between threads
                if (const Auth::User u = manager.AddUser(name, NamingScheme::AllUsersGroup); !u.IsEmpty()) {
                    ++added;
                    u.AddToGroup("staff", NamingScheme::AllUsersGroup);
                }
                const Auth::User found = manager.GetUserByName(name);
                if (!found.IsEmpty() && found.GetName() != name) broken = true;
                // IsValid is read last on purpose: if another thread deletes the user between the
                // two checks, the missing group is not counted as an error.
                if (!found.IsEmpty() && !found.IsInGroup("//" + name) && found.IsValid()) broken = true;
                if ((i + t) % 3 == 0 && found.IsValid()) {
                    const auto before = hook.Changes().size();
                    manager.DelUser(found);
                    // Another thread's deletion can make the list grow too, so this count is
                    // rough. It is used below merely to show that some deletion took place.
                    if (hook.Changes().size() > before) ++deleted;
                }
                for (const auto& u : manager.GetUsers(NamingScheme::AllUsersGroup))
                    if (!u.IsEmpty() && !u.GetName().empty() && !u.GetName().starts_with("user")) broken = true;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(broken.load());
    // Leaves out the unnamed user, which was not added by a thread.
    const auto remaining = manager.GetUsers(NamingScheme::AllUsersGroup).size() - 1;
    // A user deleted before AddUser's notification is not announced as added.
    EXPECT_LE(hook.Added().size(), static_cast<std::size_t>(added.load()));
    std::size_t deletions = 0;
    for (const auto& c : hook.Changes()) deletions += c.code == 6;
    // Uses the number of code 6 events, which is exact, instead of the rough counter. For
    // instance, 50 adds with 43 deletions must leave 7 users.
    EXPECT_EQ(static_cast<std::size_t>(added.load()), deletions + remaining) << "every add either stays or is deleted once";
    EXPECT_GE(deleted.load(), 1);
}

}  // namespace
