/*
 * Checks that CreateObjectByType_ptr turns each accepted type code into an object of the matching
 * class and makes nothing from others. A table pairs codes with a predicate on the created object,
 * and one test sends each row through the managed, unmanaged and unregistered modes with different
 * id requests. The remaining tests cover unknown codes, which fail silently, and a taken id, which
 * fails with a log line. All of them work on the global container, which the fixture replaces
 * before each test and destroys after it.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelChannelConnector.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpTov.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDestination.h"
#include "Config/qelCondition.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelRule.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

QelDomContainer& FreshGlobalContainer() {
    // Drops whatever an earlier test left in the holder; without this the lookup would return that
    // container. The reference is valid until the next DestroyGlobalContainer.
    DestroyGlobalContainer();
    return *GetGlobalContainer();
}

// Some classes resolve through the global container: a fresh one per test.
struct CreateByType : testing::Test {
    ~CreateByType() override { DestroyGlobalContainer(); }
    QelDomContainer& container = FreshGlobalContainer();
};

// The classes the dispatch knows, each checked by a cast to its own class.
struct Accepted {
    DWORD code;
    std::function<bool(const std::shared_ptr<QelObject>&)> isClass;
};

// A dynamic cast also accepts derived classes, so some rows exclude those as well: 0x41 rejects
// QelVarDP and QelTimerDP, and 0x141 rejects QelCalendarDP.
template <class T>
bool Is(const std::shared_ptr<QelObject>& object) {
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

const std::vector<Accepted>& AcceptedCodes() {
    static const std::vector<Accepted> codes = {
        {0x1, [](const auto& o) { return o->GetType() == 0x1; }},
        {0x3, &Is<QelEnum>},
        {0x11, &Is<QelDevice>},
        {0x13, &Is<QelDevices>},
        {0x21, &Is<QelChannel>},
        {0x23, &Is<QelChannels>},
        {0x41, [](const auto& o) { return Is<QelDP>(o) && !Is<QelVarDP>(o) && !Is<QelTimerDP>(o); }},
        {0x43, &Is<QelDPs>},
        {0x20041, &Is<QelVarDP>},
        {0x401,
         [](const auto& o) {
             // Besides the class, the row checks the starting state: a component made from its
             // code alone has no host number but -1.
             const auto component = std::dynamic_pointer_cast<QelComponent>(o);
             return component && component->HostNumber == -1;
         }},
        {0x403, &Is<QelComponents>},
        {0x1001,
         [](const auto& o) {
             const auto ref = std::dynamic_pointer_cast<QelChannelRef>(o);
             return ref && ref->ChannelID() == 0xFFFFFFFF && ref->Text.empty();
         }},
        {0x1003, &Is<QelChannelRefs>},
        {0x900001, &Is<QelChannelConnector>},
        {0x81, &Is<QelUser>},
        {0x83, &Is<QelUsers>},
        {0x201, &Is<QelApplication>},
        {0x203, &Is<QelApplications>},
        {0x801, &Is<QelObjectRef>},
        {0x803, &Is<QelObjectRefs>},
        {0x30041,
         [](const auto& o) {
             const auto knx = std::dynamic_pointer_cast<QelKnxDP>(o);
             return knx && knx->GetReadAddress() == 0 && knx->GetWriteAddress() == 0;
         }},
        {0x500041, &Is<QelTovDP>},
        {0x141, [](const auto& o) { return Is<QelTimerDP>(o) && !Is<QelCalendarDP>(o) && o->IsTypeOf(0x141); }},
        {0x40141, [](const auto& o) { return Is<QelCalendarDP>(o) && o->IsTypeOf(0x141); }},
        {0x10041,
         [](const auto& o) {
             // The map's condition gets an id from the internal range, from 1000000 up, even when
             // the map itself was asked for with 0xFFFFFFFF and lies below that.
             const auto map = std::dynamic_pointer_cast<QelMapDP>(o);
             return map && map->GetMapCondition().GetID() >= 1000000 && map->GetMapCondition().GetID() != 0xFFFFFFFF;
         }},
        {0x90001, &Is<QelDestination>},
        {0xA0001, &Is<QelSingleDestination>},
        {0x50041, &Is<QelDOMPrg>},
        {0x60001, &Is<QelRule>},
        {0x70001, &Is<QelCondition>},
        {0x80001, &Is<QelSingleCondition>},
    };
    return codes;
}

}  // namespace

TEST_F(CreateByType, EveryAcceptedCodeMakesItsClass) {
    for (const Accepted& row : AcceptedCodes()) {
        SCOPED_TRACE(fmt::format("{:#x}", row.code));
        // Taken anew for each row, because managed objects of earlier rows stay registered and the
        // count keeps growing.
        const DWORD before = container.GetCount();
        auto object = container.CreateObjectByType_ptr(QelObjectHandler::Managed, row.code, "Made", 0xFFFFFFFF);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetType(), row.code);
        EXPECT_TRUE(row.isClass(object));
        EXPECT_EQ(object->GetName(), "Made");
        EXPECT_GE(object->GetID(), 1000u);
        EXPECT_LT(object->GetID(), 1000000u) << "0xFFFFFFFF asks for an ordinary id";
        EXPECT_EQ(container.GetObject_ptr(object->GetID()), object);
        // A map datapoint's condition registers beside it; a program's three
        // auxiliary datapoints and its scene's condition too.
        const DWORD beside = row.code == 0x10041 ? 1 : row.code == 0x50041 ? 4 : 0;
        // For a plain code the count grows by 1, for a map by 2 and for a program by 5.
        EXPECT_EQ(container.GetCount(), before + 1 + beside);

        auto internal = container.CreateObjectByType_ptr(QelObjectHandler::Managed, row.code, "Internal", 0);
        ASSERT_TRUE(internal);
        EXPECT_GE(internal->GetID(), 1000000u);

        // Registered under its own id, owned by the caller alone.
        auto embedded = container.CreateObjectByType_ptr(QelObjectHandler::Unmanaged, row.code, "Embedded", 4242);
        ASSERT_TRUE(embedded) << "the mode is passed on";
        EXPECT_EQ(embedded->GetID(), 4242u);
        EXPECT_EQ(container.GetObject_ptr(4242), embedded);
        // The caller held the last reference, so the object leaves the registry here; 4242 is then
        // free for the next row.
        embedded.reset();
        EXPECT_FALSE(container.GetObject_ptr(4242));

        EXPECT_FALSE(container.CreateObjectByType_ptr(QelObjectHandler::NotRegistered, row.code, "Loose", 0))
            << "the factory refuses an object without an id";
    }
}

TEST_F(CreateByType, OtherCodesMakeNothing) {
    LogCapture capture;
    const DWORD before = container.GetCount();
    // The codes 0x2 and 0x40 are contained in accepted codes, and 0x41 with one more bit contains
    // one; none is accepted, so a code has to match as a whole.
    for (DWORD code : {0x5u, 0x700001u, 0xB00001u, 0x41u | 0x100000u, 0u, 0xFFFFFFFFu, 0x2u, 0x40u, 0x700003u,
                      0x600001u, 0x600003u, 0xA00001u, 0xA00003u, 0x900003u,
                      0x2001u, 0x2003u, 0x800003u, 0xB00003u}) {
        EXPECT_FALSE(container.CreateObjectByType_ptr(QelObjectHandler::Managed, code, "X", 0xFFFFFFFF))
            << fmt::format("{:#x}", code);
    }
    EXPECT_EQ(container.GetCount(), before);
    EXPECT_EQ(capture.Text(), "") << "no line of its own";
}

TEST_F(CreateByType, FactoryFailureGivesNothing) {
    ASSERT_TRUE(container.CreateObjectByType_ptr(QelObjectHandler::Managed, 0x41, "First", 2000));
    LogCapture capture(QelLogLevel::Error);
    // The code itself is an accepted one, so the failure comes from id 2000 being taken.
    EXPECT_FALSE(container.CreateObjectByType_ptr(QelObjectHandler::Managed, 0x20041, "Second", 2000));
    EXPECT_TRUE(capture.Contains("Create Object failed."));
    EXPECT_EQ(container.GetObject_ptr(2000)->GetName(), "First");
}
