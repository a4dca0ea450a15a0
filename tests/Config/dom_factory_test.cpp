/*
 * Creates small probe objects through the DOM container and checks their IDs, their lifetime and
 * their membership in root collections. The registry owns a managed object until it is removed,
 * while an unmanaged one belongs to its creator and can still be looked up by ID. A type with an
 * InContainer base names the collection its objects leave when they die, and the tests set up that
 * collection as a local object under the same ID. The container is declared before the collections
 * and so outlives them. The last test runs lookups against dying members to show that no lock is
 * held across a release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <typeinfo>

#include "ObjectTestUtil.h"
#include "support/TestSupport.h"

using ObjectTest::Probe;

namespace {

using Channel = Probe<0x21>;

using RootedDevice = ObjectTest::Rooted<0x11, 3>;

// A datapoint (collection 5) that is also a program (collection 15).
class RootedDP : public Probe<0x41>, public QelDomContainer::InContainer<RootedDP, 5> {
public:
    using Probe<0x41>::Probe;
};
// Inherits the entry for collection 5 from RootedDP and adds 15, so a dying program has two
// collections to leave.
class RootedProgram : public RootedDP, public QelDomContainer::InContainer<RootedProgram, 15> {
public:
    using RootedDP::RootedDP;
};

// Declared early because the type code below must be specialised before the class names
// DOM::Typed<RootedElements, QelEnum> as its base.
class RootedElements;

}  // namespace

// Stands outside the unnamed namespace, since a template can be specialised only in a namespace
// that encloses it.
template <>
struct DOM::TypeCodeOf<RootedElements> {
    static constexpr DWORD value = 0x800003;
};

namespace {

// A collection class that is a member of its own root collection 47.
class RootedElements : public DOM::Typed<RootedElements, QelEnum>,
                       public QelDomContainer::InContainer<RootedElements, 47> {
public:
    using DOM::Typed<RootedElements, QelEnum>::Typed;
};

}  // namespace

TEST(DomFactory, IdAssignmentByMode) {
    struct Case {
        QelObjectHandler::ContainerManaged mode;
        DWORD requested;
        DWORD low, high;  // accepted id range; low > high means no object
    };
    // A request of 0xFFFFFFFF draws from 1000 to 999999, a request of 0 draws from 1000000
    // upwards, and another number is used as given, so 5000 stays 5000. NotRegistered yields no
    // object, whatever ID is asked for; its range of 1 to 0 is empty on purpose.
    const Case cases[] = {
        {QelObjectHandler::Managed, 0xFFFFFFFF, 1000, 999999},
        {QelObjectHandler::Managed, 0, 1000000, 0xFFFFFFFE},
        {QelObjectHandler::Managed, 5000, 5000, 5000},
        {QelObjectHandler::Unmanaged, 6000, 6000, 6000},
        {QelObjectHandler::Unmanaged, 0, 1000000, 0xFFFFFFFE},
        {QelObjectHandler::NotRegistered, 7000, 1, 0},
        {QelObjectHandler::NotRegistered, 0xFFFFFFFF, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " id " << c.requested);
        // A new container for each case keeps IDs and the object count from carrying over.
        QelDomContainer container;
        TestSupport::LogCapture log;
        auto channel = container.CreateObject_ptr<Channel>(c.mode, "Channel", c.requested);
        if (c.low > c.high) {
            EXPECT_FALSE(channel);
            EXPECT_TRUE(log.Contains("Create Object failed."));
            EXPECT_EQ(container.GetCount(), 0u);
            continue;
        }
        ASSERT_TRUE(channel);
        EXPECT_GE(channel->GetID(), c.low);
        EXPECT_LE(channel->GetID(), c.high);
        EXPECT_EQ(container.GetObject_ptr(channel->GetID()), channel);
        EXPECT_EQ(channel->GetThis_ptr<Channel>(), channel);
        // The log entry is checked for managed objects alone; the test says nothing about it for
        // unmanaged ones.
        if (c.mode == QelObjectHandler::Managed) {
            EXPECT_TRUE(log.Contains("Add Object: " + std::to_string(channel->GetID())));
        }
        EXPECT_FALSE(log.Contains("Create Object failed."));
    }
}

TEST(DomFactory, ManagedObjectLivesInTheRegistryUntilRemoved) {
    QelDomContainer container;
    QelEnum devices(QelObjectHandler::Unmanaged, container, "Root devices", 3);
    std::weak_ptr<RootedDevice> weak;
    DWORD id = 0;
    {
        auto device = container.CreateObjectAndAdd_ptr<RootedDevice>(devices, "Device", 0xFFFFFFFF);
        ASSERT_TRUE(device);
        id = device->GetID();
        weak = device;
        EXPECT_TRUE(devices.ExistsObject(id));
        EXPECT_EQ(devices.GetTypeAt(0), 0x11u);
    }
    // The test's own pointer ended with the block above, so the registry's is what keeps the
    // device alive.
    EXPECT_FALSE(weak.expired());
    // Remove returns the ID and drops the last owner. The destructor then takes the device out of
    // collection 3, which the next checks observe.
    EXPECT_EQ(container.Remove(id), id);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(devices.ExistsObject(id));
    EXPECT_EQ(devices.GetSize(), 0u);
}

TEST(DomFactory, ClashKeepsTheOtherObjectRegisteredAndInItsRootCollection) {
    QelDomContainer container;
    QelEnum devices(QelObjectHandler::Unmanaged, container, "Root devices", 3);
    auto first = container.CreateObjectAndAdd_ptr<RootedDevice>(devices, "first", 5000);
    ASSERT_TRUE(first);
    TestSupport::LogCapture log;
    // The rejected object is of a type that leaves collection 3 when it dies. Its end must not
    // take entry 5000 with it, because that entry belongs to first.
    EXPECT_FALSE(container.CreateObject_ptr<RootedDevice>(QelObjectHandler::Managed, "second", 5000));
    EXPECT_TRUE(log.Contains("Create Object failed."));
    EXPECT_FALSE(container.CreateObjectAndAdd_ptr<RootedDevice>(devices, "third", 5000));
    EXPECT_TRUE(log.Contains(std::string("Adding ") + typeid(RootedDevice).name() + " failed!"));
    EXPECT_EQ(container.GetObject_ptr(5000), first);
    EXPECT_EQ(devices.GetObjectIds(), std::vector<DWORD>{5000});
    EXPECT_EQ(first->GetName(), "first");
}

TEST(DomFactory, CollectionAddSucceedsForAnExistingMember) {
    QelDomContainer container;
    QelEnum devices(QelObjectHandler::Unmanaged, container, "Root devices", 3);
    auto device = container.CreateObjectAndAdd_ptr<RootedDevice>(devices, "Device", 0);
    ASSERT_TRUE(device);
    // The collection files the device under the ID it was assigned, not under the 0 that was
    // requested.
    EXPECT_GE(device->GetID(), 1000000u);
    EXPECT_EQ(devices.GetPositionByID(device->GetID()), 0u);
}

TEST(DomFactory, DyingObjectsLeaveTheirRootCollections) {
    QelDomContainer container;
    QelEnum datapoints(QelObjectHandler::Unmanaged, container, "Root data points", 5);
    QelEnum programs(QelObjectHandler::Unmanaged, container, "Root Programs", 15);
    QelEnum devices(QelObjectHandler::Unmanaged, container, "Root devices", 3);
    auto other = container.CreateObjectAndAdd_ptr<RootedDP>(datapoints, "dp", 0xFFFFFFFF);
    auto program = container.CreateObjectAndAdd_ptr<RootedProgram>(datapoints, "prg", 0xFFFFFFFF);
    ASSERT_TRUE(other && program);
    // Creation put the program in the data points alone; its second root collection needs this
    // explicit Add. Type code 0 is accepted for a member.
    ASSERT_NE(programs.Add(program.get(), 0), QelEnum::NoPosition);
    const DWORD id = program->GetID();
    // Listed in a collection it has no base for: stays there.
    ASSERT_NE(devices.Add(program.get(), 0), QelEnum::NoPosition);
    // The test lets go first, so that Remove drops the last owner and the destructor runs inside
    // that call.
    program.reset();
    container.Remove(id);
    EXPECT_FALSE(datapoints.ExistsObject(id));
    EXPECT_FALSE(programs.ExistsObject(id));
    // The entry remains although its object is gone: a collection without a matching InContainer
    // base has to be cleaned up by whoever added the object.
    EXPECT_TRUE(devices.ExistsObject(id));
    EXPECT_EQ(datapoints.GetObjectIds(), std::vector<DWORD>{other->GetID()});

    // Unmanaged objects leave too, not-registered ones touch nothing.
    {
        // Lives on the stack and is registered without being owned. The end of the block therefore
        // runs the destructor, which must clear both the collection and the registry.
        RootedDP embedded(QelObjectHandler::Unmanaged, container, "embedded", 7000);
        datapoints.Add(&embedded, 0);
        ASSERT_TRUE(datapoints.ExistsObject(7000));
    }
    EXPECT_FALSE(datapoints.ExistsObject(7000));
    EXPECT_FALSE(container.GetObject_ptr(7000));
}

TEST(DomFactory, NoRootCollectionMeansNothingToLeave) {
    QelDomContainer container;
    // Takes ID 3, where a dying RootedDevice expects its collection, but is no QelEnum. The device
    // must notice this and go without touching it.
    QelObject notACollection(QelObjectHandler::Unmanaged, container, "three", 3);
    DWORD id = 0;
    {
        auto device = container.CreateObject_ptr<RootedDevice>(QelObjectHandler::Managed, "Device", 0xFFFFFFFF);
        ASSERT_TRUE(device);
        id = device->GetID();
    }
    EXPECT_EQ(container.Remove(id), id);
    EXPECT_FALSE(container.GetObject_ptr(id));
    EXPECT_EQ(container.GetObject_ptr(3).get(), &notACollection);
}

TEST(DomFactory, CollectionThatIsItsOwnRootCollection) {
    QelDomContainer container;
    // Held by a unique_ptr so that the test picks the moment of its death. ID 47 matches the
    // InContainer base, which makes it the collection it would itself have to leave.
    auto root = std::make_unique<RootedElements>(QelObjectHandler::Unmanaged, container, "Root-Typed-Element", 47);
    auto element = container.CreateObjectAndAdd_ptr<RootedElements>(*root, "element", 5000);
    ASSERT_TRUE(element);
    // The collection becomes its own member, so after element is removed the list holds just 47.
    ASSERT_NE(root->Add(root.get(), 0), QelEnum::NoPosition);
    element.reset();
    container.Remove(5000);
    EXPECT_EQ(root->GetObjectIds(), std::vector<DWORD>{47});
    root.reset();  // must not look itself up or block on its own lock
    EXPECT_FALSE(container.GetObject_ptr(47));
}

TEST(DomFactory, TypedLookup) {
    QelDomContainer container;
    auto channel = container.CreateObject_ptr<Channel>(QelObjectHandler::Managed, "Channel", 5000);
    ASSERT_TRUE(channel);
    EXPECT_EQ(container.GetObjectFromID_ptr<Channel>(5000), channel);
    EXPECT_EQ(container.GetObjectFromID_ptr<QelObject>(5000), channel);
    // The ID exists, but the object is of another type, so the typed lookup gives null and does
    // not cast blindly.
    EXPECT_FALSE(container.GetObjectFromID_ptr<Probe<0x41>>(5000));
    EXPECT_FALSE(container.GetObjectFromID_ptr<QelObject>(0xFFFFFFFF));
}

// The last owner of a member may be a lookup's or a listing's result; its
// destructor takes the collection's lock, so both must release it after
// dropping theirs.
TEST(DomFactory, LookupsReleaseResolvedObjectsOutsideTheCollectionLock) {
    QelDomContainer container;
    QelEnum devices(QelObjectHandler::Unmanaged, container, "Root devices", 3);
    std::atomic<bool> stop{false};
    auto readers = std::async(std::launch::async, [&] {
        std::string text;
        while (!stop) {
            // Four positions cover both occupied and empty places, as the writer keeps few members
            // alive at a time.
            for (DWORD pos = 0; pos < 4; ++pos) {
                // The device's type is 0x11, so filter 0x21 turns it away after it was resolved.
                // The temporary owner is then dropped inside the call, perhaps as the last one.
                devices.GetObjectAt_ptr(pos, 0x21);  // refused by the filter
                devices.GetObjectByID_ptr(devices.GetObjectIDAt(pos), 0x21);
                devices.GetEnumAt_ptr(pos);
                devices.GetTypeAt(pos);
            }
            text.clear();
            devices.EnumNames(text, 0, 0);
            devices.Enum(text, 0, 0, true, true, true, true, true);
            devices.CountIDs(true, true);
        }
    });
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3000; ++i) {
            auto device = container.CreateObjectAndAdd_ptr<RootedDevice>(devices, "Device", 0xFFFFFFFF);
            if (!device) continue;
            const DWORD id = device->GetID();
            // From here the registry and possibly a reader own the device. If a reader still holds
            // it after Remove, the destructor runs on the reader's thread.
            device.reset();
            container.Remove(id);
        }
    });
    const bool finished = writer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Set before the assertion, because leaving the test destroys the readers' future, which waits
    // for a loop that ends only on this flag.
    stop = true;
    ASSERT_TRUE(finished) << "deadlock between a lookup and a dying member";
    // A reader may be the last owner of a member, so the collection is certain to be empty only
    // after the readers have finished.
    readers.get();
    EXPECT_EQ(devices.GetSize(), 0u);
}
