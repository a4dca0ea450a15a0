/*
 * Exercises users, groups and the two collections that create them, with a container and
 * collections built anew for each test. Behaviour that both kinds share is written once and run
 * over tables of lambdas, and the running fixture is handed to the lambdas so that they reach its
 * collections. Objects come from a collection's add call and are looked up by ID through the
 * container; to end one, a test removes it from the container and resets its own pointer. The last
 * test has two writer threads and two reader threads share one user, and the writers must be
 * joined before the readers are told to stop.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ModelTestUtil.h"
#include "Config/qelDOMGroup.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMcnt.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

// The container is declared before the collections because members are constructed in that order
// and both constructors receive it. Destruction runs the other way round, so the container also
// outlasts them.
struct UsersAndGroups : testing::Test {
    QelDomContainer container;
    QelUsers users{QelObjectHandler::Unmanaged, container, "Root users", 7};
    QelGroups groups{QelObjectHandler::Unmanaged, container, "Root groups", 19};
};

// The two collections side by side: their add operation and its lines.
struct Kind {
    const char* name;
    // Gives null when the collection refuses the ID, so callers check the result before using it.
    std::function<std::shared_ptr<QelObject>(UsersAndGroups&, unsigned int, std::string)> add;
    // The lambdas behind this spell out QelEnum& as their return type; a deduced type would return
    // the collection by value.
    std::function<QelEnum&(UsersAndGroups&)> collection;
    // Type code that the collection reports for its entries. It also serves as an offset that
    // keeps the fixed IDs of the two kinds apart.
    DWORD code;
    // The collection's own log line for a refused add, which follows the line from the object
    // factory.
    std::string createFailed;
};

// Built on the first call and kept until the program ends, so it outlives each fixture. The
// lambdas therefore take the fixture as an argument; capturing one would leave a dangling
// reference for the next test.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"user", [](UsersAndGroups& f, unsigned id, std::string name) { return f.users.AddUser_ptr(id, std::move(name)); },
         [](UsersAndGroups& f) -> QelEnum& { return f.users; }, 0x81,
         "Error | QelUsers::AddUser create failed! [AddUser_ptr] (qelDOMUser.cpp)"},
        {"group",
         [](UsersAndGroups& f, unsigned id, std::string name) { return f.groups.AddGroup_ptr(id, std::move(name)); },
         [](UsersAndGroups& f) -> QelEnum& { return f.groups; }, 0x2001,
         "Error | QelGroups::AddGroup create failed! [AddGroup_ptr] (qelDOMGroup.cpp)"},
    };
    return kinds;
}

// A user's group list and a group's user list behave alike.
struct IdList {
    const char* name;
    // Both operations take the base pointer and cast it inside the lambda, which lets one test
    // body drive either kind.
    std::function<bool(const std::shared_ptr<QelObject>&, unsigned)> add, del;
    std::function<std::vector<DWORD>(const std::shared_ptr<QelObject>&)> ids;
    std::function<std::shared_ptr<QelObject>(UsersAndGroups&)> make;
};

// Yields null for an object of another kind. The lambdas below dereference the result unchecked,
// so a table row must pair its operations with a make function that returns the matching kind.
std::shared_ptr<QelUser> AsUser(const std::shared_ptr<QelObject>& o) { return std::dynamic_pointer_cast<QelUser>(o); }
std::shared_ptr<QelGroup> AsGroup(const std::shared_ptr<QelObject>& o) {
    return std::dynamic_pointer_cast<QelGroup>(o);
}

const std::vector<IdList>& IdLists() {
    static const std::vector<IdList> lists = {
        {"user's groups", [](const auto& o, unsigned id) { return AsUser(o)->AddGroup(id); },
         [](const auto& o, unsigned id) { return AsUser(o)->DelGroup(id); },
         [](const auto& o) { return AsUser(o)->GetGroupIds().GetIds(); },
         [](UsersAndGroups& f) -> std::shared_ptr<QelObject> { return f.users.AddUser_ptr(0xFFFFFFFF, "anna"); }},
        {"group's users", [](const auto& o, unsigned id) { return AsGroup(o)->AddUser(id); },
         [](const auto& o, unsigned id) { return AsGroup(o)->DelUser(id); },
         [](const auto& o) { return AsGroup(o)->GetUserIds().GetIds(); },
         [](UsersAndGroups& f) -> std::shared_ptr<QelObject> { return f.groups.AddGroup_ptr(0xFFFFFFFF, "staff"); }},
    };
    return lists;
}

}  // namespace

TEST_F(UsersAndGroups, NewObjectsHaveTheirDefaults) {
    // 0xFFFFFFFF as the ID asks the collection to choose one itself.
    auto user = users.AddUser_ptr(0xFFFFFFFF, "anna");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetName(), "anna");
    EXPECT_EQ(user->GetPasswordHash(), "");
    EXPECT_EQ(user->GetDisplayName(), "");
    EXPECT_FALSE(user->GetPasswordNeedsChangeByUser());
    // An unset profile reads as 0xFFFFFFFF, so 0 cannot be used to test for "no profile".
    EXPECT_EQ(user->GetProfileID(), 0xFFFFFFFFu);
    EXPECT_EQ(user->GetGroupIds().GetSize(), 0u);
    // A user answers to its own code and to the base code 0x1, but not to the collection code 0x3.
    // The collection, 0x83, answers to both 0x3 and 0x1.
    EXPECT_TRUE(user->IsTypeOf(0x81) && user->IsTypeOf(0x1) && !user->IsTypeOf(0x3));
    EXPECT_TRUE(users.IsTypeOf(0x83) && users.IsTypeOf(0x3) && users.IsTypeOf(0x1));

    auto group = groups.AddGroup_ptr(0xFFFFFFFF, "staff");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetUserIds().GetSize(), 0u);
    EXPECT_TRUE(group->IsTypeOf(0x2001) && group->IsTypeOf(0x1) && !group->IsTypeOf(0x81));
    EXPECT_TRUE(groups.IsTypeOf(0x2003) && groups.IsTypeOf(0x3));
}

TEST_F(UsersAndGroups, SettersStoreAndGettersCopy) {
    auto user = users.AddUser_ptr(0xFFFFFFFF, "anna");
    user->SetPasswordHash("0123456789abcdef0123456789abcdef");
    user->SetDisplayName("Anna Berg");
    user->SetPasswordNeedsChangeByUser(true);
    user->SetProfileID(12);
    std::string hash = user->GetPasswordHash();
    // Changing the returned string must not reach the stored hash, which would happen if the
    // getter handed out a reference to it.
    hash[0] = 'x';
    EXPECT_EQ(user->GetPasswordHash(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(user->GetDisplayName(), "Anna Berg");
    EXPECT_TRUE(user->GetPasswordNeedsChangeByUser());
    EXPECT_EQ(user->GetProfileID(), 12u);
}

TEST_F(UsersAndGroups, AddAssignsIdsInTheirRangeAndAppends) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        QelEnum& collection = kind.collection(*this);
        // Gives the collection an earlier entry, so that finding the second object at the last
        // index shows appending.
        kind.add(*this, 0xFFFFFFFF, "first");
        auto ordinary = kind.add(*this, 0xFFFFFFFF, "second");
        ASSERT_TRUE(ordinary);
        EXPECT_EQ(ordinary->GetName(), "second");
        EXPECT_GE(ordinary->GetID(), 1000u);
        EXPECT_LT(ordinary->GetID(), 1000000u);
        EXPECT_EQ(collection.GetObjectIDAt(collection.GetSize() - 1), ordinary->GetID());
        EXPECT_EQ(collection.GetTypeAt(collection.GetSize() - 1), kind.code);
        EXPECT_EQ(container.GetObject_ptr(ordinary->GetID()), ordinary);

        // ID 0 also lets the collection choose, but from 1000000 upwards, whereas 0xFFFFFFFF gives
        // 1000 to 999999.
        auto internal = kind.add(*this, 0, "third");
        ASSERT_TRUE(internal);
        EXPECT_GE(internal->GetID(), 1000000u);
        // Users and groups share one container here, so the fixed IDs must differ: 4711 + 0x81 is
        // 4840 and 4711 + 0x2001 is 12904.
        auto fixed = kind.add(*this, 4711 + kind.code, "fourth");
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->GetID(), 4711 + kind.code);
        EXPECT_EQ(collection.GetSize(), 4u);
    }
}

TEST_F(UsersAndGroups, TakenIdCreatesNothing) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        QelEnum& collection = kind.collection(*this);
        auto holder = kind.add(*this, 3000, "holder");
        ASSERT_TRUE(holder);
        const std::vector<DWORD> before = collection.GetObjectIds();
        const DWORD count = container.GetCount();
        // Started after the holder exists, so that the capture holds just the lines of the refused
        // add.
        LogCapture capture(QelLogLevel::Error);
        EXPECT_FALSE(kind.add(*this, 3000, "second"));
        EXPECT_EQ(ModelTest::Records(capture),
                  (std::vector<std::string>{"Error | Create Object failed. [CreateObject_ptr] (qelDOMcntFactory.h)",
                                            kind.createFailed}));
        EXPECT_EQ(collection.GetObjectIds(), before);
        EXPECT_EQ(container.GetCount(), count);
        EXPECT_EQ(container.GetObject_ptr(3000), holder);
        // Frees 3000 for the next kind, which uses the same container and would otherwise fail to
        // create its holder.
        container.Remove(3000);
    }
}

TEST_F(UsersAndGroups, IdListsKeepOneEntryPerId) {
    for (const IdList& list : IdLists()) {
        SCOPED_TRACE(list.name);
        auto owner = list.make(*this);
        LogCapture capture;
        EXPECT_TRUE(list.add(owner, 5));
        EXPECT_TRUE(list.add(owner, 5)) << "true again: the id is in the list";
        EXPECT_TRUE(list.add(owner, 9));
        // 0xFFFFFFFF stands for "no ID" and is refused as a list entry.
        EXPECT_FALSE(list.add(owner, 0xFFFFFFFF));
        EXPECT_EQ(list.ids(owner), (std::vector<DWORD>{5, 9}));
        EXPECT_FALSE(list.del(owner, 7));
        EXPECT_TRUE(list.del(owner, 5));
        // Deleting reports whether an entry was really removed, so a second delete fails, while a
        // second add of the same ID succeeds.
        EXPECT_FALSE(list.del(owner, 5));
        EXPECT_EQ(list.ids(owner), std::vector<DWORD>{9});
        EXPECT_EQ(capture.Text(), "") << "refusals are not logged";
    }
}

TEST_F(UsersAndGroups, MembershipsAreIndependentAndOutliveTheUser) {
    auto user = users.AddUser_ptr(0xFFFFFFFF, "anna");
    auto group = groups.AddGroup_ptr(0xFFFFFFFF, "staff");
    const DWORD userId = user->GetID();
    // Membership is stored as a bare ID on each side, so a caller that wants both directions must
    // make both calls.
    ASSERT_TRUE(group->AddUser(userId));
    EXPECT_EQ(user->GetGroupIds().GetSize(), 0u) << "a group does not write the user's list";
    ASSERT_TRUE(user->AddGroup(group->GetID()));
    EXPECT_EQ(group->GetUserIds().GetIds(), std::vector<DWORD>{userId});

    container.Remove(userId);
    // Remove alone cannot destroy the user while this pointer still shares ownership of it.
    user.reset();
    EXPECT_EQ(group->GetUserIds().GetIds(), std::vector<DWORD>{userId});
    EXPECT_EQ(users.GetObjectIds(), std::vector<DWORD>{userId}) << "users have no collection base";
    // The stale ID still occupies index 0, but looking up its object gives null. Code that walks
    // these collections has to expect that.
    EXPECT_FALSE(users.GetObjectAt_ptr(0, 0x81));

    const DWORD groupId = group->GetID();
    container.Remove(groupId);
    group.reset();
    EXPECT_EQ(groups.GetObjectIds(), std::vector<DWORD>{groupId});
    EXPECT_FALSE(groups.GetObjectAt_ptr(0, 0x2001));
}

TEST_F(UsersAndGroups, CopyContentsCopiesNoneOfTheUsersOwnMembers) {
    auto source = users.AddUser_ptr(0xFFFFFFFF, "source");
    source->SetPasswordHash("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    source->SetDisplayName("Source");
    source->SetProfileID(3);
    source->AddGroup(5);
    source->SetEnabled(false);
    auto target = users.AddUser_ptr(0xFFFFFFFF, "target");
    // A hash of the target's own shows that the copy leaves the member alone; an empty one could
    // not be told from a member that was cleared.
    target->SetPasswordHash("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    target->CopyContents(*source);
    EXPECT_EQ(target->GetName(), "source");
    EXPECT_FALSE(target->IsEnabled());
    EXPECT_EQ(target->GetPasswordHash(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(target->GetDisplayName(), "");
    EXPECT_EQ(target->GetProfileID(), 0xFFFFFFFFu);
    EXPECT_EQ(target->GetGroupIds().GetSize(), 0u);
}

// The login check reads a user on another thread while the host changes it:
// every read is one whole value that a writer stored.
TEST_F(UsersAndGroups, ConcurrentReadsSeeWholeValues) {
    auto user = users.AddUser_ptr(0xFFFFFFFF, "anna");
    // Each string repeats one letter, so a mixture such as "aaabbb" matches no entry. The lengths
    // exceed the inline buffer of the common std::string implementations, so the text lives on the
    // heap, where an unsynchronised read does the most harm.
    const std::vector<std::string> hashes = {std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')};
    const std::vector<std::string> names = {std::string(40, 'x'), std::string(40, 'y')};
    // Stored before the threads start; a reader that ran ahead of the first write would otherwise
    // get an empty string and count it as torn.
    user->SetPasswordHash(hashes[0]);
    user->SetDisplayName(names[0]);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // The writer number is captured by value because the loop variable changes and then goes
        // out of scope. Everything else is captured by reference and stays alive until the joins.
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // The offset keeps the writers on different values: at i = 2, writer 0 stores
                // hashes[2] and writer 1 stores hashes[0].
                user->SetPasswordHash(hashes[static_cast<std::size_t>(i + w) % hashes.size()]);
                user->SetDisplayName(names[static_cast<std::size_t>(i + w) % names.size()]);
                user->SetPasswordNeedsChangeByUser(i % 2 == 0);
                user->SetProfileID(static_cast<unsigned>(i));
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const std::string hash = user->GetPasswordHash();
                const std::string name = user->GetDisplayName();
                if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) ++torn;
                if (std::find(names.begin(), names.end(), name) == names.end()) ++torn;
                (void)user->GetPasswordNeedsChangeByUser();
                const unsigned int profile = user->GetProfileID();
                // Writers store 0 to 1999, and 0xFFFFFFFF is the default seen before the first
                // write. Other numbers were stored by nobody.
                if (profile >= 2000u && profile != 0xFFFFFFFFu) ++torn;
            }
        });
    }
    // Threads 0 and 1 are the writers. The readers keep going until both have finished, so setting
    // the flag before these joins could end the reading early.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(torn.load(), 0);
}
