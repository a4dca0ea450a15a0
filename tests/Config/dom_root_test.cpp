/*
 * Checks what constructing, clearing and destroying a QelRoot does to the object container it is
 * built on. Each test gets a new global container from the fixture and builds its root as a local,
 * so the root goes before the container does. The members of the root are registered under fixed
 * ids, and the tests compare what the container finds there with the members themselves. The
 * collections 301 and 401 are owned by their registry entries instead, which matters for the tests
 * on clearing and destruction.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelRoot.h"
#include "support/TestSupport.h"

namespace {

using Ids = std::vector<DWORD>;

// A root of its own in a fresh global container, without a hub.
class RootTest : public ::testing::Test {
protected:
    // The comma operator fixes the order: the old container goes first, then GetGlobalContainer
    // hands out the one that the reference binds to. The other way round the reference would name
    // a destroyed container.
    RootTest() : container((DestroyGlobalContainer(), *GetGlobalContainer())) {}
    ~RootTest() override { DestroyGlobalContainer(); }

    // The cast is to a reference, so an object of another class throws std::bad_cast and fails the
    // test. The id has to be registered, since the pointer is dereferenced at once. The result
    // does not keep the object alive; the root or the registry does.
    QelEnum& Collection(DWORD id) const { return dynamic_cast<QelEnum&>(*container.GetObject_ptr(id)); }

    QelDomContainer& container;
};

TEST_F(RootTest, BuildsTheRootCollectionsUnderTheirIds) {
    const QelRoot root(container);
    EXPECT_EQ(root.GetID(), 2u);
    EXPECT_EQ(root.GetName(), "Root");
    EXPECT_EQ(root.GetType(), 0x5u);
    // Rows of type 0x3 share one class and are told apart by their kind, for example 36 for the
    // rules and 37 for the calendars.
    const struct {
        DWORD id;
        const char* name;
        DWORD type;
        DWORD kind;
    } members[] = {
        {7, "Root users", 0x83, 0},
        {19, "Root groups", 0x2003, 0},
        {3, "Root devices", 0x13, 0},
        {4, "Root channels", 0x23, 0},
        {5, "Root data points", 0x43, 0},
        {6, "Root structure", 0x3, 7},
        {15, "Root Programs", 0x3, 251},
        {33, "Root Rules", 0x3, 36},
        {34, "Root Calendars", 0x3, 37},
        {35, "Root Conditions", 0x3, 38},
        {36, "Root Single Conditions", 0x3, 39},
        {37, "Root Destinations", 0x3, 40},
        {38, "Root Single Destinations", 0x3, 41},
        {43, "Root Applications", 0x203, 43},
        {11, "Root Components", 0x403, 44},
        {46, "Root-Channel-Views", 0x600003, 46},
        {49, "Root-Channel-Refs", 0x1003, 49},
        {47, "Root-Typed-Element", 0x800003, 47},
        {48, "Root-Object-References", 0x803, 48},
        {50, "Root-Channel-Connectors", 0x900003, 50},
        {51, "Root-Channel-Mappings", 0xA00003, 51},
        {52, "Root-Project-Parts", 0xB00003, 52},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.id);
        const auto object = container.GetObject_ptr(m.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetName(), m.name);
        EXPECT_EQ(object->GetType(), m.type);
        EXPECT_EQ(Collection(m.id).EnumType, _QelEnumType{m.kind});
        // A new root is not empty: the gateway device 12, the channels 13 and 23 and the datapoint
        // 14 are already listed, and the structure holds 301 and 401. The other collections start
        // without entries.
        const Ids expected = m.id == 3 ? Ids{12} : m.id == 4 ? Ids{13, 23} : m.id == 5 ? Ids{14}
                           : m.id == 6 ? Ids{301, 401} : Ids{};
        EXPECT_EQ(Collection(m.id).GetObjectIds(), expected);
    }
    const QelTypedElement& typedRoot = root.m_TypedElements;
    EXPECT_EQ(typedRoot.GetElementType(), "Root");
    EXPECT_EQ(typedRoot.GetSecondText(), "Root");
    EXPECT_EQ(typedRoot.GetNumber(), -1);
    EXPECT_EQ(typedRoot.GetThirdText(), "Root");
    EXPECT_EQ(typedRoot.GetParentId(), 0xFFFFFFFFu);
    EXPECT_EQ(root.m_FieldHandlerNames, container.GetFieldHandlerTable_ptr());
    EXPECT_EQ(root.m_sText, "");
}

TEST_F(RootTest, StructureHoldsLinksAndScenesOfTheContainer) {
    const QelRoot root(container);
    for (const auto& [id, name, kind] : {std::tuple{301u, "Links", QelEnum::Links}, {401u, "Scenes", QelEnum::Scenes}}) {
        const QelEnum& collection = Collection(id);
        EXPECT_EQ(collection.GetName(), name);
        EXPECT_EQ(collection.EnumType, kind);
        EXPECT_EQ(collection.GetRegistrationState(), QelObjectHandler::EntryOwns) << "made by the factory";
    }
}

TEST_F(RootTest, GatewayObjectsAreListedAndLinked) {
    const QelRoot root(container);
    EXPECT_EQ(root.m_GatewayDevice.GetName(), "Gateway");
    EXPECT_EQ(root.m_GatewayChannel.GetName(), "Gateway");
    EXPECT_EQ(root.m_GatewayDP.GetName(), "Gateway-DP");
    EXPECT_EQ(root.m_StateVariablesChannel.GetName(), "StateVariables");
    // The links have to agree in both directions: the device lists both channels and each channel
    // points back to it. Comparing addresses shows that the pointers lead to the members of the
    // root, not to copies.
    EXPECT_EQ(root.m_GatewayDevice.GetChannelIds().GetIds(), (Ids{13, 23}));
    EXPECT_EQ(root.m_GatewayChannel.GetDataPointIds().GetIds(), (Ids{14}));
    EXPECT_EQ(root.m_GatewayChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
    EXPECT_EQ(root.m_StateVariablesChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
    EXPECT_EQ(root.m_GatewayDP.GetChannel_ptr().get(), &root.m_GatewayChannel);
    EXPECT_EQ(root.m_GatewayDP.GetValueType(), QelValueType::Integer);
    EXPECT_EQ(root.m_StateVariablesChannel.GetChannelType(), QelChannelType::StateVariables);
    EXPECT_TRUE(root.m_GatewayDevice.GetReadyConfig());
    // Bit 0 of the UI flags is clear on the three gateway objects and set on the state variables
    // channel.
    for (const QelObject* object :
         std::vector<const QelObject*>{&root.m_GatewayDevice, &root.m_GatewayChannel, &root.m_GatewayDP})
        EXPECT_EQ(object->GetUIFlags() & 1u, 0u) << object->GetID();
    EXPECT_EQ(root.m_StateVariablesChannel.GetUIFlags() & 1u, 1u);
}

TEST_F(RootTest, AnExistingLinksCollectionIsKept) {
    // Taking id 301 before the root exists makes the root meet a finished collection. The odd name
    // and kind 99 are markers: a root that set the collection up again would overwrite them.
    const auto mine = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, std::string("Mine"), 301u);
    mine->EnumType = _QelEnumType{99};
    const QelRoot root(container);
    EXPECT_EQ(container.GetObject_ptr(301), mine);
    EXPECT_EQ(mine->GetName(), "Mine");
    EXPECT_EQ(mine->EnumType, _QelEnumType{99});
    EXPECT_EQ(root.m_Structure.GetObjectIds(), (Ids{301, 401}));
}

TEST_F(RootTest, AnIdHeldByAnotherKindLeavesTheStructureWithoutIt) {
    // Id 401 is taken by an object that is no collection. The root then logs an error and lists
    // 301 alone, and the holder of the id stays registered.
    const auto plain = container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, std::string("plain"), 401u);
    TestSupport::LogCapture capture(QelLogLevel::Error);
    const QelRoot root(container);
    EXPECT_EQ(root.m_Structure.GetObjectIds(), (Ids{301}));
    EXPECT_EQ(container.GetObject_ptr(401), plain);
    EXPECT_TRUE(capture.Contains("QelEnum::AddEnum failed"));
}

TEST_F(RootTest, ClearAllEmptiesTheCollectionsExceptConditionsAndDestinations) {
    QelRoot root(container);
    root.m_sText = "host";
    const auto user = root.m_Users.AddUser_ptr(0xFFFFFFFF, "anna");
    const auto device = root.m_Devices.AddDevice_ptr(0xFFFFFFFF);
    const auto channel = root.m_Channels.AddChannel_ptr(0xFFFFFFFF);
    const auto part = root.m_ProjectParts.AddProjectPart_ptr("part", 0xFFFFFFFF);
    const auto child = root.m_TypedElements.AddTypedElement_ptr("Floor", "Location", "", 0, "", "1", 0xFFFFFFFF);
    const auto grandChild = child->AddTypedElement_ptr("Room", "Location", "", 0, "", "1", 0xFFFFFFFF);
    // Links gets an entry so that the clear has something to remove there; a new Links collection
    // would pass the size check anyway.
    Collection(301).Add(channel.get(), 0);
    std::vector<QelEnum*> conditions{&root.m_Conditions, &root.m_SingleConditions, &root.m_Destinations,
                                     &root.m_SingleDestinations};
    for (QelEnum* collection : conditions) collection->Add(user.get(), 0);
    const int handlerIndex = root.m_FieldHandlerNames->IndexOf("heating/room-1");
    // Counted after the last creation, so an equal count later shows that the clear drops list
    // entries but leaves the objects registered.
    const DWORD registered = container.GetCount();

    root.ClearAll(false);
    EXPECT_EQ(root.m_sText, "");
    for (const QelEnum* collection : {static_cast<QelEnum*>(&root.m_Users), static_cast<QelEnum*>(&root.m_ProjectParts),
                                      static_cast<QelEnum*>(&root.m_TypedElements), &Collection(301)})
        EXPECT_EQ(collection->GetSize(), 0u) << collection->GetID();
    EXPECT_EQ(child->GetSize(), 0u) << "member collections emptied as well";
    // The added device and channel are gone from the lists, while the built-in ids are there in
    // their usual order.
    EXPECT_EQ(root.m_Devices.GetObjectIds(), (Ids{12}));
    EXPECT_EQ(root.m_Channels.GetObjectIds(), (Ids{13, 23}));
    EXPECT_EQ(root.m_DataPoints.GetObjectIds(), (Ids{14}));
    EXPECT_EQ(root.m_Structure.GetObjectIds(), (Ids{301, 401}));
    for (const QelEnum* collection : conditions)
        EXPECT_EQ(collection->GetObjectIds(), (Ids{user->GetID()})) << collection->GetID();
    EXPECT_EQ(container.GetCount(), registered) << "nothing unregistered";
    EXPECT_EQ(root.m_FieldHandlerNames->IndexOf("heating/room-1"), handlerIndex);
    EXPECT_EQ(root.m_FieldHandlerNames->Size(), 1u);
    EXPECT_TRUE(grandChild);
}

TEST_F(RootTest, ClearAllTextOnlyOrWhileDestroyed) {
    QelRoot root(container);
    const auto user = root.m_Users.AddUser_ptr(0xFFFFFFFF, "anna");
    // The first round passes true in the normal state, the second passes false while the container
    // is being destroyed. Either one alone limits ClearAll to the text, so the user stays listed
    // both times.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed);
        root.m_sText = "host";
        container.State = destroyed ? QelDomContainer::BeingDestroyed : QelDomContainer::Normal;
        root.ClearAll(!destroyed);
        EXPECT_EQ(root.m_sText, "");
        EXPECT_EQ(root.m_Users.GetObjectIds(), (Ids{user->GetID()}));
    }
    // Put back before the root is destroyed, so that its destructor meets a container in the
    // normal state.
    container.State = QelDomContainer::Normal;
}

TEST_F(RootTest, DestructionUnregistersEveryMember) {
    const DWORD before = container.GetCount();
    {
        TestSupport::LogCapture capture(QelLogLevel::Error);
        const QelRoot root(container);
        // The 26 members are the 22 collections of the table in the first test and the four
        // gateway objects 12, 13, 14 and 23. With the root itself and the two factory collections
        // that makes 29.
        EXPECT_EQ(container.GetCount(), before + 29) << "the root, 26 members, Links and Scenes";
        // The root's destructor does not take these two out, as their registry entries own them.
        // Without the removal the last count would be two too high.
        container.Remove(301);
        container.Remove(401);
        EXPECT_TRUE(capture.Lines().empty());
    }
    EXPECT_EQ(container.GetCount(), before);
}

}  // namespace
