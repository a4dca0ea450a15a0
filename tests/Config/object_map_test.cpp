/*
 * Drives the object registry behind QelDomContainer: ids are claimed or handed out when an object
 * is added, looked up by id, name or id list, walked range by range, and given back by Remove or
 * DeleteAll. Ids fall into three ranges, system below 1000, ordinary from 1000 to 999999 and
 * internal from 1000000 up, and each range has its own counter for automatic ids. The registration
 * state of an object decides whether its entry deletes it, shares its owner or leaves it alone.
 * Tracked objects report their own destruction, which is how the tests see who owned them. The
 * last tests use one registry from several threads to check its locking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using ObjectTest::Probe;
using ObjectTest::Tracked;

namespace {

// Has two roles: as a requested id it asks for the next ordinary id, as a result it says that
// nothing was added or removed. It can therefore not be used as an object's id, and the internal
// range ends one below it.
constexpr DWORD kNone = 0xFFFFFFFF;

// Only builds the object, with `id` as the id it will ask for. A Managed object enters the
// registry when a test passes it to Add_ptr or Add, so two objects with the same id can exist side
// by side before one is refused.
std::shared_ptr<QelObject> Managed(QelDomContainer& c, DWORD id, std::string name = "Object") {
    return std::make_shared<QelObject>(QelObjectHandler::Managed, c, std::move(name), id);
}

// Runs `work` on another thread; false when it has not finished within the limit.
bool FinishesWithin(std::function<void()> work, std::chrono::milliseconds limit = 3s) {
    // The explicit policy forces a real second thread. With the default policy the work could be
    // deferred, and wait_for would then return at once without having run it.
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(limit) == std::future_status::ready) return true;
    // A deadlocked helper cannot be joined; end the process as failed.
    ADD_FAILURE() << "deadlock";
    // Returning instead would destroy `done`, and the destructor of such a future waits for its
    // task, so the test would hang here. _Exit runs no destructors.
    std::_Exit(1);
}

}  // namespace

TEST(ObjectMap, AllocationAndCounters) {
    QelDomContainer map;
    struct Step {
        DWORD requested;
        DWORD expected;
    };
    // Each step registers a new object in order; explicit ids raise their range's counter.
    const std::vector<Step> steps{
        {kNone, 1000}, {kNone, 1001}, {0, 1000000}, {0, 1000001}, {5, 5},          {2000, 2000}, {kNone, 2001},
        {1500, 1500},  {kNone, 2002}, {999, 999},   {7, 7},        {2000000, 2000000}, {0, 2000001},
    };
    std::vector<std::shared_ptr<QelObject>> held;
    // Ordinary range traced: 1000 and 1001 come from the counter, the explicit 2000 moves it to
    // 2001, which the next request gets, and 1500 lies below it and changes nothing, so 2002
    // follows. A request of 0 draws from the internal counter in the same way, from 1000000 on.
    for (const Step& step : steps) {
        auto object = Managed(map, step.requested);
        EXPECT_EQ(map.Add_ptr(object), step.expected) << step.requested;
        EXPECT_EQ(object->GetID(), step.expected);
        EXPECT_EQ(map.GetObject_ptr(step.expected), object);
        held.push_back(object);
    }
    EXPECT_EQ(map.GetCount(), steps.size());
    // GetSize is not the number of entries; only 13 objects are registered here.
    EXPECT_EQ(map.GetSize(), 1501000u);
    // A raw clash in the system range takes that range's counter, which 999 moved to 1000: full.
    QelObject clash(QelObjectHandler::Managed, map, "clash", 5);
    EXPECT_EQ(map.Add(5, &clash), kNone);
}

TEST(ObjectMap, AFullRangeIsRefusedAndNeverSpillsIntoTheNext) {
    TestSupport::LogCapture log;
    QelDomContainer map;
    // Registering the highest id of a range moves its counter past the end, which fills the range
    // for automatic ids although nearly all of its ids are unused.
    auto lastOrdinary = Managed(map, 999999);
    auto lastInternal = Managed(map, 0xFFFFFFFE);
    auto lastSystem = Managed(map, 999);
    ASSERT_EQ(map.Add_ptr(lastOrdinary), 999999u);
    ASSERT_EQ(map.Add_ptr(lastInternal), 0xFFFFFFFEu);
    ASSERT_EQ(map.Add_ptr(lastSystem), 999u);

    auto ordinary = Managed(map, kNone);
    EXPECT_EQ(map.Add_ptr(ordinary), kNone);
    EXPECT_EQ(ordinary->GetID(), kNone);
    // 1000000 is the first internal id, where an ordinary object would turn up if the full range
    // ran over into the next.
    EXPECT_FALSE(map.GetObject_ptr(1000000));
    // The array index in the message tells the range: 0 is system, 1 ordinary and 2 internal.
    EXPECT_TRUE(log.Contains("Add failed! No free ID exists in array index = 1"));

    auto internal = Managed(map, 0);
    EXPECT_EQ(map.Add_ptr(internal), kNone);
    EXPECT_TRUE(log.Contains("Add failed! No free ID exists in array index = 2"));

    // A raw clash falls back to the range's counter, which is exhausted too.
    QelObject clash(QelObjectHandler::Managed, map, "clash", 5);
    // An explicit id that is free is accepted even in an exhausted range, because it does not need
    // the counter.
    ASSERT_EQ(map.Add_ptr(Managed(map, 5)), 5u);
    EXPECT_EQ(map.Add(5, &clash), kNone);
    EXPECT_TRUE(log.Contains("Add failed! No free ID exists in array index = 0"));
    EXPECT_EQ(map.GetCount(), 4u);
}

TEST(ObjectMap, ClashLeavesTheHolderIntact) {
    QelDomContainer map;
    auto holder = Managed(map, 3000, "holder");
    ASSERT_EQ(map.Add_ptr(holder), 3000u);

    // Shared form: refused.
    auto other = Managed(map, 3000, "other");
    EXPECT_EQ(map.Add_ptr(other), kNone);
    // A refused object keeps the id it asked for, so its id alone does not prove that it is
    // registered.
    EXPECT_EQ(other->GetID(), 3000u);
    EXPECT_EQ(map.GetObject_ptr(3000), holder);

    // Raw form: the next id of the same range.
    auto raw = Managed(map, 3000, "raw");
    EXPECT_EQ(map.Add(3000, raw.get()), 3001u);
    EXPECT_EQ(raw->GetID(), 3001u);
    EXPECT_EQ(map.GetObject_ptr(3000), holder);
    EXPECT_EQ(map.GetObject_ptr(3001), raw);

    // The refused object dies carrying id 3000: the holder stays.
    other.reset();
    EXPECT_EQ(map.GetObject_ptr(3000), holder);
    EXPECT_EQ(holder->GetID(), 3000u);

    // The same object again changes nothing.
    EXPECT_EQ(map.Add_ptr(holder), 3000u);
    EXPECT_EQ(map.Add(3000, holder.get()), 3000u);
    EXPECT_EQ(map.GetCount(), 2u);
    // The raw add used up 3001, so 3002 is next. Adding the holder again took nothing from the
    // counter.
    EXPECT_EQ(map.Add_ptr(Managed(map, kNone)), 3002u);
}

TEST(ObjectMap, NullAndInvalidArguments) {
    QelDomContainer map;
    EXPECT_EQ(map.Add_ptr(std::shared_ptr<QelObject>()), kNone);
    EXPECT_EQ(map.Add(nullptr), kNone);
    EXPECT_EQ(map.Add(5, nullptr), kNone);
    EXPECT_FALSE(map.Add_ptr(5, nullptr));
    // The cast names the pointer overload; Remove also takes an id, a reference and a shared
    // pointer.
    EXPECT_EQ(map.Remove(static_cast<const QelObject*>(nullptr)), kNone);
    EXPECT_EQ(map.Remove(std::shared_ptr<QelObject>()), kNone);
    EXPECT_FALSE(map.GetObject_ptr(kNone));
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(ObjectMap, RawObjectsAreOwnedByRegistrationState) {
    TestSupport::LogCapture log;
    QelDomContainer map;
    bool ownedDied = false;
    // No delete is needed: adding a raw Managed object that has no shared owner hands it over to
    // the registry, and removing its entry destroys it.
    auto* owned = new Tracked<0x1>(QelObjectHandler::Managed, map, [&] { ownedDied = true; }, "owned", 4000);
    ASSERT_EQ(map.Add(owned), 4000u);
    EXPECT_EQ(map.Remove(4000), 4000u);
    EXPECT_TRUE(ownedDied);

    bool embeddedDied = false;
    {
        // An Unmanaged object registers itself while it is constructed, so it can be removed by id
        // below without any call to Add.
        Tracked<0x1> embedded(QelObjectHandler::Unmanaged, map, [&] { embeddedDied = true; }, "embedded", 4001);
        ASSERT_EQ(embedded.GetID(), 4001u);
        log.Clear();
        EXPECT_EQ(map.Remove(4001), 4001u);
        // Dropping the entry must not delete an object that lives on the stack; it dies at the end
        // of its scope instead.
        EXPECT_FALSE(embeddedDied);
        EXPECT_TRUE(log.Contains("Deleter ignores object with ID 4001"));
    }
    EXPECT_TRUE(embeddedDied);
}

TEST(ObjectMap, RawAddOfASharedObjectSharesItsOwner) {
    QelDomContainer map;
    bool died = false;
    auto object = std::make_shared<Tracked<0x1>>(QelObjectHandler::Managed, map, [&] { died = true; }, "shared", 4100);
    EXPECT_EQ(map.Add(object.get()), 4100u);
    // One reference is the test's, the other the entry's. A second, independent owner would leave
    // this count at 1 and delete the object twice.
    EXPECT_EQ(object.use_count(), 2);
    auto entry = map.GetObject_ptr(4100);
    // If neither pointer orders before the other, both use the same control block. Comparing the
    // addresses would not show this, as two separate owners of one object hold equal addresses.
    EXPECT_FALSE(entry.owner_before(object) || object.owner_before(entry));
    entry.reset();
    EXPECT_EQ(map.Remove(4100), 4100u);
    EXPECT_FALSE(died);
    object.reset();
    EXPECT_TRUE(died);
}

// An object that registers itself but is owned by a shared pointer made
// outside the registry, as hosts make the hub.
class OwnedElsewhere : public QelObject {
public:
    // Registration happens inside this constructor, before make_shared has linked the object to
    // its owner, so the entry has to find the owner later. The tag must be written with
    // QelObject:: because the plain name means this class here.
    OwnedElsewhere(QelDomContainer& map, DWORD id)
        : QelObject(Unmanaged, map, "elsewhere", id, QelObject::OwnedElsewhere{}) {}
};

TEST(ObjectMap, AnEntryForAnObjectOwnedElsewhereHandsOutItsOwner) {
    QelDomContainer map;
    auto owner = std::make_shared<OwnedElsewhere>(map, 4300);
    EXPECT_EQ(owner->GetRegistrationState(), QelObjectHandler::EntrySharesOwner);
    EXPECT_EQ(owner.use_count(), 1) << "the entry does not own it";
    // The first round checks the entry made by the constructor, the second the one made by the Add
    // call that ends the first round. Both must behave alike.
    for (int registration = 1; registration <= 2; ++registration) {
        SCOPED_TRACE(registration);
        auto entry = map.GetObject_ptr(4300);
        EXPECT_FALSE(entry.owner_before(owner) || owner.owner_before(entry));
        // The lookup hands out a share of the real owner, so the caller keeps the object alive for
        // as long as it holds `entry`, although the registry itself does not.
        EXPECT_EQ(owner.use_count(), 2);
        EXPECT_FALSE(owner->GetThis_ptr<QelObject>().owner_before(owner));
        entry.reset();
        ASSERT_EQ(map.Remove(4300), 4300u);
        EXPECT_EQ(owner.use_count(), 1);
        EXPECT_FALSE(owner->shared_from_this().owner_before(owner)) << "still linked to its owner";
        ASSERT_EQ(map.Add(4300, owner.get()), 4300u);  // again, as after the registry was emptied
        EXPECT_EQ(owner.use_count(), 1);
    }
    // A weak pointer observes the object without adding to the count, so resetting `owner` really
    // is the end of it.
    const std::weak_ptr<OwnedElsewhere> alive = owner;
    owner.reset();
    EXPECT_TRUE(alive.expired());
    EXPECT_FALSE(map.GetObject_ptr(4300)) << "its destructor removed the entry";
}

TEST(ObjectMap, AnObjectOwnedElsewhereBeforeItsOwnerExists) {
    QelDomContainer map;
    // No shared pointer ever owns this object, so the entry can only hand out a pointer that does
    // not keep it alive, and asking the object for a shared pointer to itself throws.
    OwnedElsewhere onTheStack(map, 4301);
    const auto entry = map.GetObject_ptr(4301);
    EXPECT_EQ(entry.get(), &onTheStack);
    EXPECT_EQ(entry.use_count(), 2) << "the entry and this copy, neither of them owning the object";
    EXPECT_THROW(onTheStack.GetThis_ptr<QelObject>(), std::bad_weak_ptr);
}

TEST(ObjectMap, NonOwningDeleterOutlivingItsObjectKnowsTheId) {
    TestSupport::LogCapture log;
    QelDomContainer map;
    auto embedded = std::make_unique<QelObject>(QelObjectHandler::Unmanaged, map, "embedded", 4200);
    auto copy = map.GetObject_ptr(4200);
    ASSERT_EQ(copy.get(), embedded.get());
    embedded.reset();  // its destructor removes the entry; `copy` keeps the control block
    EXPECT_FALSE(map.GetObject_ptr(4200));
    log.Clear();
    copy.reset();  // the deleter runs after the object died
    // The id in the message has to come from the deleter's own state, since the object it points
    // to is already destroyed.
    EXPECT_TRUE(log.Contains("Deleter ignores object with ID 4200"));
}

TEST(ObjectMap, DestructorRemovesOnlyItsOwnEntry) {
    QelDomContainer map;
    auto holder = Managed(map, 4300, "holder");
    ASSERT_EQ(map.Add_ptr(holder), 4300u);
    {
        // Refused: another object holds the id; it still carries the id when it dies.
        auto refused = Managed(map, 4300, "refused");
        ASSERT_EQ(map.Add_ptr(refused), kNone);
    }
    EXPECT_EQ(map.GetObject_ptr(4300), holder);
    // Remove by reference compares the object and not just the id: this temporary carries 4300 but
    // was never added, so the holder's entry stays.
    EXPECT_EQ(map.Remove(*Managed(map, 4300)), kNone);
    EXPECT_EQ(map.GetObject_ptr(4300), holder);
}

TEST(ObjectMap, LookupsByName) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer map;
    auto system = Managed(map, 10, "same");
    auto ordinary = Managed(map, 2000, "same");
    auto other = std::make_shared<Probe<0x21>>(QelObjectHandler::Managed, map, "Channel", 2001);
    auto dp = std::make_shared<Probe<0x41>>(QelObjectHandler::Managed, map, "same", 1000005);
    // The probes are converted explicitly because all elements of the braced list must have one
    // type for it to be deduced.
    for (const auto& o : {system, ordinary, std::shared_ptr<QelObject>(other), std::shared_ptr<QelObject>(dp)})
        ASSERT_NE(map.Add_ptr(o), kNone);

    EXPECT_EQ(map.GetObject_ptr("same"), system);  // the system range first
    EXPECT_EQ(map.GetObject_ptr("Channel"), other);
    // Names are compared exactly: case and trailing blanks count.
    EXPECT_FALSE(map.GetObject_ptr("channel"));
    EXPECT_FALSE(map.GetObject_ptr("Channel "));
    // The number restricts the search to objects of that class, here the template argument of
    // Probe. That skips `system` and `ordinary`, which have the same name and lower ids.
    EXPECT_EQ(map.GetObject_ptr(0x41, "same"), dp);
    EXPECT_FALSE(map.GetObject_ptr(0x21, "same"));

    log.Clear();
    // A default string_view has a null data pointer, which is reported as a null name. The error
    // appears three times, as many as there are ranges.
    EXPECT_FALSE(map.GetObject_ptr(std::string_view()));
    EXPECT_EQ(log.Messages(), std::vector<std::string>(3, "Find object failed! Name is null."));

    // The order of the list decides: kNone and 77 match nothing and are passed over, then 1000005
    // is reached before 2000, although both objects are called "same".
    EXPECT_EQ(map.GetObject_ptr(std::vector<DWORD>{kNone, 77, 1000005, 2000}, "same"), dp);
    EXPECT_FALSE(map.GetObject_ptr(std::vector<DWORD>{2001}, "same"));
}

TEST(ObjectMap, LookupsByIdList) {
    QelDomContainer map;
    auto five = std::make_shared<Probe<0x41>>(QelObjectHandler::Managed, map, "five", 5);
    auto channel = std::make_shared<Probe<0x21>>(QelObjectHandler::Managed, map, "chn", 6);
    map.Add_ptr(five);
    map.Add_ptr(channel);
    // Without a class the result runs parallel to the list, with a null pointer for each id that
    // is not found.
    const auto all = map.GetObjects_ptr({5, kNone, 77});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], five);
    EXPECT_FALSE(all[1]);
    EXPECT_FALSE(all[2]);
    // With a class argument, even 0, ids without a match are left out, so positions no longer
    // correspond to the list.
    EXPECT_EQ(map.GetObjects_ptr({5, kNone, 77}, 0).size(), 1u);
    const auto dps = map.GetObjects_ptr({6, 5, 6}, 0x41);
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0], five);
    // 0x1 accepts both probe classes, and an id listed twice is returned twice.
    EXPECT_EQ(map.GetObjects_ptr({6, 5, 6}, 0x1).size(), 3u);
}

TEST(ObjectMap, EnumListsIdsOrNames) {
    QelDomContainer map;
    std::vector<std::shared_ptr<QelObject>> held;
    for (DWORD id : {3001u, 3002u, 3003u}) held.push_back(std::make_shared<Probe<0x41>>(QelObjectHandler::Managed, map, "dp", id));
    held.push_back(std::make_shared<Probe<0x21>>(QelObjectHandler::Managed, map, "chn", 3004));
    for (const auto& o : held) map.Add_ptr(o);
    held[1]->SetEnabled(false);
    held[2]->SetName("");

    std::string text;
    // With all flags off the disabled 3002 and the unnamed 3003 are listed too; only 3004 is left
    // out, by its class.
    EXPECT_EQ(map.Enum(0x41, false, false, false, text), 3u);
    std::vector<std::string> ids;
    // Splits the text at tabs. When no tab is left, `tab` becomes the text's length, so the last
    // piece is still taken and `start` then lies one past the length, which ends the loop.
    for (std::size_t start = 0, tab; start <= text.size(); start = tab + 1) {
        tab = text.find('\t', start);
        if (tab == std::string::npos) tab = text.size();
        ids.push_back(text.substr(start, tab - start));
    }
    // Sorted so that the test does not depend on the order in which Enum lists the entries.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"3001", "3002", "3003"}));

    std::string names = "head";
    // With all flags on, the disabled and the unnamed object drop out, leaving one name. It is
    // appended behind a tab; the text already in the string is kept.
    EXPECT_EQ(map.Enum(0x41, true, true, true, names), 1u);
    EXPECT_EQ(names, "head\tdp");
}

TEST(ObjectMap, WalksVisitTheirRangesAndSurviveThrowingFunctions) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer map;
    std::vector<std::shared_ptr<QelObject>> held{Managed(map, 10), Managed(map, 11), Managed(map, 2000),
                                                 Managed(map, 1000000)};
    for (const auto& o : held) map.Add_ptr(o);
    // Takes the walk as a pointer to a member function, so the same counting function can be run
    // over each range.
    auto count = [&](auto walk) {
        int visited = 0;
        (map.*walk)([&](QelObject&) { ++visited; });
        return visited;
    };
    EXPECT_EQ(count(&QelObjectMap::ForEachSystem), 2);
    EXPECT_EQ(count(&QelObjectMap::ForEach), 1);
    EXPECT_EQ(count(&QelObjectMap::ForEachInternal), 1);
    EXPECT_EQ(count(&QelObjectMap::ForEachOnAll), 4);

    int visited = 0;
    // The exception for id 11 ends only that one call. It is caught and logged, and the walk goes
    // on, so all four objects are still visited.
    map.ForEachOnAll([&](QelObject& o) {
        ++visited;
        if (o.GetID() == 11) throw std::runtime_error("walk failure");
    });
    EXPECT_EQ(visited, 4);
    EXPECT_TRUE(log.Contains("STL exception has occurred: walk failure"));
    map.ForEachOnAll({});
}

TEST(ObjectMap, RemoveResultsAndIdsAreNotReused) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelDomContainer map;
    // On an empty registry removing kNone is not reported. The same call below, with one entry
    // present, logs an error, while an unknown but valid id such as 1234 stays silent.
    EXPECT_EQ(map.Remove(kNone), kNone);
    EXPECT_FALSE(log.Contains("Remove failed"));
    auto object = Managed(map, kNone);
    ASSERT_EQ(map.Add_ptr(object), 1000u);
    EXPECT_EQ(map.Remove(1234), kNone);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(map.Remove(kNone), kNone);
    EXPECT_TRUE(log.Contains("Remove failed! Invalid object ID = 4294967295"));
    EXPECT_EQ(map.Remove(*object), 1000u);
    EXPECT_EQ(map.Remove(1000), kNone);
    // Removing 1000 does not move the counter back, so a stale id cannot suddenly refer to a new
    // object.
    EXPECT_EQ(map.Add_ptr(Managed(map, kNone)), 1001u);
}

TEST(ObjectMap, OwnedObjectsDieAfterTheLockIsReleased) {
    QelDomContainer map;
    int destroyed = 0;
    // The destructor uses the registry exclusively from another thread: it
    // finishes only when the registry's lock is free.
    auto probe = [&] {
        // Counting first gives each destructor its own id: 1000001 for the Remove, then 1000002
        // and 1000003 during DeleteAll. A repeated id would be refused and spoil the count at the
        // end.
        ++destroyed;
        FinishesWithin([&] { map.Add_ptr(Managed(map, 1000000 + destroyed)); });
    };
    map.Add(new Tracked<0x1>(QelObjectHandler::Managed, map, probe, "a", 5000));
    map.Add(new Tracked<0x1>(QelObjectHandler::Managed, map, probe, "b", 5001));
    map.Add(new Tracked<0x1>(QelObjectHandler::Managed, map, probe, "c", 5002));
    EXPECT_EQ(map.Remove(5000), 5000u);
    EXPECT_EQ(destroyed, 1);
    map.DeleteAll();
    EXPECT_EQ(destroyed, 3);
    // What the destructors added after DeleteAll dropped the lock stays.
    EXPECT_EQ(map.GetCount(), 2u);
}

TEST(ObjectMap, DeleteAllResetsTheCountersAndKeepsSharedObjects) {
    QelDomContainer map;
    auto kept = Managed(map, kNone);
    map.Add_ptr(kept);
    map.Add_ptr(Managed(map, 0));
    map.Add_ptr(Managed(map, 42));
    map.DeleteAll();
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(kept->GetName(), "Object");
    // 1000 is handed out again although `kept` still carries it. That does no harm when `kept`
    // dies, as a destructor removes an entry only if it belongs to that object.
    EXPECT_EQ(map.Add_ptr(Managed(map, kNone)), 1000u);
    EXPECT_EQ(map.Add_ptr(Managed(map, 0)), 1000000u);
}

TEST(ObjectMap, DestructorReleasesOwnedObjects) {
    bool died = false;
    {
        QelDomContainer container;
        // A registry separate from the container the object is built with. It is declared last and
        // so destroyed first, which makes its destructor the one that has to delete the object.
        QelObjectMap map;
        map.Add(new Tracked<0x1>(QelObjectHandler::Managed, container, [&] { died = true; }, "x", 77));
        EXPECT_FALSE(died);
    }
    EXPECT_TRUE(died);
}

// A reader that holds the lock takes it again while a writer waits (the two
// lock orders of collections and registry rely on it).
TEST(ObjectMap, NewReadersEnterWhileAWriterWaits) {
    QelDomContainer map;
    map.Add_ptr(Managed(map, 10));
    std::thread writer;
    FinishesWithin([&] {
        map.ForEachSystem([&](QelObject&) {
            // The writer needs the lock exclusively and has to wait until the walk, which holds it
            // shared, has ended.
            writer = std::thread([&] { map.Add_ptr(Managed(map, 11)); });
            std::this_thread::sleep_for(100ms);  // the writer is now waiting
            // A lock that lets waiting writers go first would deadlock here: this lookup would
            // wait for the writer, and the writer for the walk around the lookup.
            EXPECT_TRUE(map.GetObject_ptr(10));
        });
    });
    // Joined only after the walk, because the writer cannot finish while the walk holds the lock.
    writer.join();
    EXPECT_TRUE(map.GetObject_ptr(11));
}

TEST(ObjectMap, ConcurrentReadersAndWriters) {
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
    constexpr int kRounds = 2000;
#else
    constexpr int kRounds = 20000;
#endif
    QelDomContainer map;
    std::vector<std::shared_ptr<QelObject>> stable;
    for (DWORD id = 2000; id < 2100; ++id) {
        stable.push_back(Managed(map, id, "stable"));
        map.Add_ptr(stable.back());
    }
    // The threads only set this flag; it is checked once, after all of them have been joined.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                // One writer takes ordinary ids, from 2100 on as the stable objects raised the
                // counter, the other internal ids for raw objects that the registry deletes.
                // Neither touches 2000 to 2099, so the readers can insist on finding those.
                const DWORD id = w == 0 ? map.Add_ptr(Managed(map, kNone)) : map.Add(new QelObject(QelObjectHandler::Managed, map, "raw", 0));
                if (id == kNone || map.Remove(id) != id) failed = true;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&, r] {
            std::minstd_rand random(r);
            for (int i = 0; i < kRounds; ++i) {
                const DWORD id = 2000 + random() % 100;
                auto found = map.GetObject_ptr(id);
                if (!found || found->GetID() != id) failed = true;
                if (i % 64 == 0) {
                    int seen = 0;
                    map.ForEachOnAll([&](QelObject&) { ++seen; });
                    // More than 100 is fine, since a walk may also meet objects the writers have
                    // not removed yet; fewer would mean a stable one was missed.
                    if (seen < 100) failed = true;
                    if (map.GetObjects_ptr({id, 1000}, 0x1).empty()) failed = true;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(map.GetCount(), 100u);
}
