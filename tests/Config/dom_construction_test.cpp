/*
 * Runs a table of construction functions through shared checks: each row pairs a function with the
 * name, collection, type code and log text its objects must show. One test adds objects under
 * three kinds of requested id and finds them again through the container and the collection.
 * Another asks for an id that is taken and expects a null result with everything else unchanged.
 * The last covers the flag of the timer and calendar functions, which the table fixes at true.
 * Each pass over a row builds its own Hub, so ids and collections start afresh.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMmisc.h"
#include "support/TestSupport.h"

namespace {

using HubTest::Hub;
using QEL::Timer::TimerType;

struct Function {
    const char* name;
    std::function<std::shared_ptr<QelObject>(QelDOM&, unsigned)> add;
    const char* objectName;
    DWORD collection;
    DWORD type;
    // The class name in the Itanium ABI form, length first: QelUser has seven letters, hence
    // 7QelUser. The expected log lines are built from it.
    const char* mangled;
};

const std::vector<Function>& Functions() {
    static const std::vector<Function> functions{
        {"AddUser", [](QelDOM& d, unsigned id) { return DOM::AddUser(d, id); }, "User", 7, 0x81, "7QelUser"},
        {"AddVarDP", [](QelDOM& d, unsigned id) { return DOM::AddVarDP(d, id); }, "VarDP", 5, 0x20041, "8QelVarDP"},
        {"AddKnxDP", [](QelDOM& d, unsigned id) { return DOM::AddKnxDP(d, id); }, "KNXDP", 5, 0x30041, "8QelKnxDP"},
        {"AddTimerDP", [](QelDOM& d, unsigned id) { return DOM::AddTimerDP(d, id, true); }, "TimerDP", 5, 0x141,
         "10QelTimerDP"},
        {"AddCalendarDP", [](QelDOM& d, unsigned id) { return DOM::AddCalendarDP(d, id, true); }, "CalendarDP", 34,
         0x40141, "13QelCalendarDP"},
        {"AddMapDP", [](QelDOM& d, unsigned id) { return DOM::AddMapDP(d, id, false); }, "MapDP", 5, 0x10041,
         "8QelMapDP"},
        {"AddProgram", [](QelDOM& d, unsigned id) { return DOM::AddProgram(d, id); }, "ProgramDP", 15, 0x50041,
         "9QelDOMPrg"},
        {"AddApplication", [](QelDOM& d, unsigned id) { return DOM::AddApplication(d, id); }, "Application", 43,
         0x201, "14QelApplication"},
        {"AddComponent", [](QelDOM& d, unsigned id) { return DOM::AddComponent(d, id); }, "Component", 11, 0x401,
         "12QelComponent"},
    };
    return functions;
}

// The id must be registered, since the result is dereferenced at once; an object that is no
// QelEnum makes the reference cast throw std::bad_cast.
const QelEnum& CollectionOf(const Hub& h, DWORD id) { return dynamic_cast<const QelEnum&>(*h.container.GetObject_ptr(id)); }

TEST(ConstructionFunctions, CreateRegisterAndListByTheIdRules) {
    for (const Function& f : Functions()) {
        SCOPED_TRACE(f.name);
        Hub h;
        // Requesting 0 draws an id from 1000000 upwards, 0xFFFFFFFF draws one from 1000 to 999999,
        // and a number such as 5000 is taken as it is, so its two limits coincide.
        const struct {
            unsigned requested;
            DWORD low, high;
        } ids[] = {{0, 1000000, 0xFFFFFFFE}, {0xFFFFFFFF, 1000, 999999}, {5000, 5000, 5000}};
        std::vector<DWORD> listed;
        for (const auto& id : ids) {
            // Holds no ownership: once the inner block has released its shared pointer, only the
            // container's reference can keep this from expiring.
            std::weak_ptr<QelObject> made;
            DWORD assigned = 0;
            {
                const std::shared_ptr<QelObject> object = f.add(*h.dom, id.requested);
                ASSERT_TRUE(object);
                assigned = object->GetID();
                made = object;
                EXPECT_EQ(object->GetName(), f.objectName);
                EXPECT_EQ(object->GetType(), f.type);
            }
            EXPECT_GE(assigned, id.low);
            EXPECT_LE(assigned, id.high);
            EXPECT_FALSE(made.expired()) << "owned by the container";
            EXPECT_EQ(h.container.GetObject_ptr(assigned), made.lock());
            listed.push_back(assigned);
        }
        const QelEnum& collection = CollectionOf(h, f.collection);
        // A fresh hub already lists 14 in collection 5, so AddVarDP must leave 14 followed by the
        // three new ids in the order they were added.
        std::vector<DWORD> expected = f.collection == 5 ? std::vector<DWORD>{14} : std::vector<DWORD>{};
        expected.insert(expected.end(), listed.begin(), listed.end());
        EXPECT_EQ(collection.GetObjectIds(), expected);
        EXPECT_FALSE(h.dom->m_bModified.load()) << "loading is no change";
    }
}

TEST(ConstructionFunctions, ATakenIdLeavesTheHolderAndTheCollectionAlone) {
    for (const Function& f : Functions()) {
        SCOPED_TRACE(f.name);
        Hub h;
        const std::shared_ptr<QelObject> first = f.add(*h.dom, 5000);
        ASSERT_TRUE(first);
        first->SetName("first");
        const DWORD registered = h.container.GetCount();

        TestSupport::LogCapture capture(QelLogLevel::Error);
        EXPECT_EQ(f.add(*h.dom, 5000), nullptr);
        const std::string adding = std::string("Adding ") + f.mangled + " failed!";
        // One refusal is logged at three levels, from the factory outwards. The whole list is
        // compared, so an additional error line fails the test too.
        EXPECT_EQ(ModelTest::Records(capture),
                  (std::vector<std::string>{"Error | Create Object failed. [CreateObject_ptr] (qelDOMcntFactory.h)",
                                            "Error | " + adding + " [CreateObjectAndAdd_ptr] (qelDOMcntFactory.h)",
                                            "Error | " + adding + " [AddDomObject] (qelDOMmisc.cpp)"}));
        EXPECT_EQ(h.container.GetObject_ptr(5000), first);
        EXPECT_EQ(first->GetName(), "first");
        EXPECT_EQ(h.container.GetCount(), registered);
        const std::vector<DWORD> ids = CollectionOf(h, f.collection).GetObjectIds();
        // Exactly one entry means that the refused call neither listed the id again nor took the
        // first object's entry away.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 5000u), 1);
    }
}

TEST(ConstructionFunctions, TimerFlagGivesTheDefaultSettingsOnly) {
    Hub h;
    const std::shared_ptr<QelTimerDP> bare = DOM::AddTimerDP(*h.dom, 0, false);
    const std::shared_ptr<QelTimerDP> timer = DOM::AddTimerDP(*h.dom, 0, true);
    const std::shared_ptr<QelCalendarDP> calendar = DOM::AddCalendarDP(*h.dom, 0, true);
    ASSERT_TRUE(bare && timer && calendar);
    EXPECT_EQ(bare->GetTimerSettingsCount(), 0u);
    for (const QelTimerDP* dp : {static_cast<const QelTimerDP*>(timer.get()), static_cast<const QelTimerDP*>(calendar.get())}) {
        ASSERT_EQ(dp->GetTimerSettingsCount(), 1u);
        EXPECT_EQ(dp->GetTimerType(0), TimerType::CalOnce);
        EXPECT_TRUE(dp->GetIsActive(0));
        EXPECT_EQ(dp->GetTriggerValue(0), -1);
    }
    const std::vector<DWORD> points = CollectionOf(h, 5).GetObjectIds();
    EXPECT_EQ(points, (std::vector<DWORD>{14, bare->GetID(), timer->GetID()})) << "no calendar among the datapoints";
    EXPECT_EQ(CollectionOf(h, 34).GetObjectIds(), std::vector<DWORD>{calendar->GetID()});

    // Moves the trigger value off its default of -1. If the refused call below applied the
    // defaults to the object that holds the id, the value would fall back from 5 to -1.
    ASSERT_TRUE(calendar->SetTriggerValue(5, 0));
    TestSupport::LogCapture capture(QelLogLevel::Error);
    EXPECT_EQ(DOM::AddCalendarDP(*h.dom, calendar->GetID(), true), nullptr);
    EXPECT_EQ(calendar->GetTriggerValue(0), 5) << "the holder is not given defaults again";
}

}  // namespace
