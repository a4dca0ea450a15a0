// Deletion of datapoints and other objects through the management classes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageDP.h"
#include "Config/qelManageObj.h"
#include "Include/qelDOMcntFactory.h"
#include "support/TestSupport.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// All bits set, 4294967295 in decimal, the form in which the log lines print it. The tests pass it
// where an object is created without a chosen id, and they expect the same value back from a
// channel's default cache once the cached datapoint is deleted.
constexpr DWORD kNone = 0xFFFFFFFF;

// A variable datapoint that also answers the calendar datapoint's type code,
// so the calendar step of a deletion can be seen before that class exists.
class CalendarLikeDP : public QelVarDP {
public:
    using QelVarDP::QelVarDP;
    // The base class's answers are kept, so the object still passes as a variable datapoint; the
    // calendar code is only added.
    bool IsTypeOf(DWORD type) const override { return type == 0x40141 || QelVarDP::IsTypeOf(type); }
};

// A component that also answers the channel's type code.
class ChannelLike : public QelComponent {
public:
    using QelComponent::QelComponent;
    // The type code says channel, but the object is no QelChannel.
    // DeleteObjectOfTheDeviceTreeByKind uses this to separate what the type code selects from what
    // the object really is.
    bool IsTypeOf(DWORD type) const override { return type == 0x21 || QelComponent::IsTypeOf(type); }
};

// A hub with one channel and datapoints in it; two member collections of
// "Root Calendars" hold the calendar-like datapoint.
class DeletionTest : public ::testing::Test {
protected:
    // Links both directions, the channel's id list and the datapoint's channel pointer, because
    // the tests check either side after a deletion. The same pointer is handed back so that
    // creation and linking fit in one expression.
    std::shared_ptr<QelDP> AddToChannel(std::shared_ptr<QelDP> dp, const std::shared_ptr<QelChannel>& target) {
        target->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(target);
        return dp;
    }
    std::shared_ptr<QelDP> AddVar(const std::shared_ptr<QelChannel>& target) {
        return AddToChannel(DOM::AddVarDP(*h.dom, kNone), target);
    }
    // Creates the object directly in the container and lists it in three places: the two member
    // collections and the calendar root itself. A calendar cleanup therefore has to cover the root
    // as well as its members.
    std::shared_ptr<QelDP> AddCalendarLike() {
        auto dp = h.container.CreateObject_ptr<CalendarLikeDP>(QelObjectHandler::Managed, std::string("Holidays"), kNone);
        for (const auto& calendar : calendars) calendar->Add(dp, dp->GetType());
        root().m_Calendars.Add(dp, dp->GetType());
        return AddToChannel(dp, channel);
    }
    QelRoot& root() { return h.dom->m_Root; }
    // True as soon as one of the three collections lists the id. EXPECT_FALSE on it therefore
    // proves all three are free of it, while EXPECT_TRUE proves only that at least one entry is
    // left.
    bool InAnyCalendar(DWORD id) {
        return calendars[0]->ExistsObject(id) || calendars[1]->ExistsObject(id) || root().m_Calendars.ExistsObject(id);
    }

    // Must stay the first member: the initializers of channel and calendars go through root(),
    // which reads h, and members are initialized in declaration order. Destruction runs in
    // reverse, so the pointers below are released before the hub.
    HubTest::Hub h;
    std::shared_ptr<QelChannel> channel = root().m_Channels.AddChannel_ptr(kNone);
    std::vector<std::shared_ptr<QelEnum>> calendars{root().m_Calendars.AddEnum_ptr(kNone),
                                                    root().m_Calendars.AddEnum_ptr(kNone)};
};

// Runs the same deletion twice on one hub, once per mode, with new datapoints each time. The modes
// may differ only in when the calendar entries vanish; container entry, channel list and default
// caches must be handled at once in both.
TEST_F(DeletionTest, DeleteDPInBothModes) {
    struct Case {
        const char* name;
        bool deferred;
        bool calendarsAfterDelete;  // the calendar-like datapoint still listed
    };
    for (const Case& c : {Case{"immediate", false, false}, Case{"deferred", true, true}}) {
        SCOPED_TRACE(c.name);
        auto target = AddVar(channel);
        auto other = AddVar(channel);
        auto calendar = AddCalendarLike();
        const DWORD id = target->GetID();
        // Two of the three defaults point at the datapoint to be deleted and the third at another
        // one. This shows that DeleteDP resets just the caches that hold the deleted id and leaves
        // the write default alone.
        channel->SetDefaultDPRead(id);
        channel->SetDefaultDPEvent(id);
        channel->SetDefaultDPWrite(other->GetID());

        QelManageDP::Remove context(*h.dom, h.container);
        context.DeferredMode = c.deferred;
        EXPECT_TRUE(context.DeleteDP(*target));
        EXPECT_EQ(channel->CachedDefaultDPRead(), kNone);
        EXPECT_EQ(channel->CachedDefaultDPEvent(), kNone);
        EXPECT_EQ(channel->CachedDefaultDPWrite(), other->GetID());
        EXPECT_TRUE(context.DeleteDP(*calendar));

        // The local pointers still hold both objects here, so their ids can be read although the
        // container no longer knows them.
        EXPECT_FALSE(h.container.GetObject_ptr(id));
        EXPECT_FALSE(channel->GetDataPointIds().Contains(id));
        EXPECT_FALSE(channel->GetDataPointIds().Contains(calendar->GetID()));
        EXPECT_TRUE(root().m_DataPoints.ExistsObject(id)) << "left to the datapoint's destructor";
        EXPECT_EQ(InAnyCalendar(calendar->GetID()), c.calendarsAfterDelete);

        // The run is called on an rvalue, hence the std::move. In immediate mode the calendar
        // entries are already gone, so the check that follows holds for both cases.
        std::move(context).RunPendingDataPointDeletions();
        EXPECT_FALSE(InAnyCalendar(calendar->GetID()));
        // Gives up the last reference. Only now does the datapoint's destructor run and take the
        // id out of m_DataPoints, which is why the id was still expected there above.
        target.reset();
        EXPECT_FALSE(root().m_DataPoints.ExistsObject(id));
    }
}

// Covers the life of the pending list: it is dropped with a context that never runs, travels along
// when a context is moved, and is used up by one run.
TEST_F(DeletionTest, DeferredContextKeepsReferencesUntilItsRun) {
    auto calendar = AddCalendarLike();
    const DWORD id = calendar->GetID();
    {
        QelManageDP::Remove context(*h.dom, h.container);
        context.DeferredMode = true;
        // The context leaves its scope without a run, and its destructor does not make up for it,
        // so the three calendar entries must survive the block.
        context.DeleteDP(*calendar);
    }
    // Asks the three collections one by one, since InAnyCalendar would be satisfied with a single
    // remaining entry.
    EXPECT_TRUE(calendars[0]->ExistsObject(id) && calendars[1]->ExistsObject(id) && root().m_Calendars.ExistsObject(id));

    QelManageDP::Remove context(*h.dom, h.container);
    context.DeferredMode = true;
    // The first context has already deleted this datapoint, yet deleting it again still queues its
    // id; otherwise the run below would leave the calendar entries in place.
    context.DeleteDP(*calendar);
    QelManageDP::Remove moved(std::move(context));
    std::move(moved).RunPendingDataPointDeletions();
    EXPECT_FALSE(InAnyCalendar(id));

    // The run empties the list: a second run removes nothing.
    calendars[0]->Add(calendar, calendar->GetType());
    // The datapoint was put back into one calendar just before. Had the id stayed queued after the
    // first run, this second run would take it out again.
    std::move(moved).RunPendingDataPointDeletions();
    EXPECT_TRUE(calendars[0]->ExistsObject(id));
}

// Works with a bare id that belongs to no registered object, so the removal must go by id alone
// and cannot rely on looking the datapoint up.
TEST_F(DeletionTest, RemoveDPFromCalendarsLogsEachMemberCollection) {
    const DWORD id = 4711;
    calendars[0]->Add(id, 0);
    calendars[1]->Add(id, 0);
    root().m_Calendars.Add(id, 0);
    root().m_Calendars.Add(AddVar(channel), 0);  // a member that is no collection
    QelManageDP::Remove context(*h.dom, h.container);
    TestSupport::LogCapture log;

    EXPECT_TRUE(context.RemoveDPFromCalendars(id));
    // Three collections held the id but only two lines are expected: one per member collection,
    // none in this form for the calendar root.
    EXPECT_EQ(log.Count("QelManageDP::RemoveDPFromCollection: removed dp id= 4711"), 2);
    EXPECT_FALSE(InAnyCalendar(id));
    // With no calendar listing the id any more, the result turns to false.
    // RemoveObjFromCollections differs here and returns true for an id that is in no collection.
    EXPECT_FALSE(context.RemoveDPFromCalendars(id));
}

// Covers a datapoint that is not the registered owner of its id, one without an id, and a deletion
// while the container is being torn down. DeleteDP returns true in all three cases, so the log and
// the remaining state tell them apart.
TEST_F(DeletionTest, DeleteDPEdgeCases) {
    auto listed = AddVar(channel);
    const DWORD listedId = listed->GetID();
    // Never registered, carrying the id of a registered datapoint.
    QelVarDP stray(QelObjectHandler::Unregistered, h.container, "stray", listedId);
    QelVarDP noId(QelObjectHandler::Unregistered, h.container, "no id", kNone);
    QelManageDP::Remove context(*h.dom, h.container);
    TestSupport::LogCapture log;

    // The container entry under this id belongs to another object. The deletion has to compare the
    // object and not just the id, or it would unregister the wrong datapoint.
    EXPECT_TRUE(context.DeleteDP(stray));
    EXPECT_EQ(h.container.GetObject_ptr(listedId), listed) << "another object's entry stays";

    // A failed collection step is only logged and does not change the result. The id printed in
    // the second line is kNone in decimal.
    EXPECT_TRUE(context.DeleteDP(noId));
    EXPECT_THAT(log.Messages(), Contains(HasSubstr("QelManageDP::RemoveDPFromCollections: invalid DP ID")));
    EXPECT_THAT(log.Messages(),
                Contains(HasSubstr("QelManageDP::DeleteDP: RemoveDPFromCollections failed; dp id= 4294967295")));

    // While the container is being destroyed only the entry goes.
    channel->SetDefaultDPRead(listedId);
    // In this state DeleteDP leaves out the channel cleanup, so the id remains in the channel's
    // list and in its read default, as checked below. The list entry also shows that deleting the
    // stray object did not touch it.
    h.container.State = QelDomContainer::BeingDestroyed;
    EXPECT_TRUE(context.DeleteDP(*listed));
    // Set back before the checks and before the fixture tears the hub down, so that both start
    // from the normal state.
    h.container.State = QelDomContainer::Normal;
    EXPECT_FALSE(h.container.GetObject_ptr(listedId));
    EXPECT_TRUE(channel->GetDataPointIds().Contains(listedId));
    EXPECT_EQ(channel->CachedDefaultDPRead(), listedId);
}

// Unlike DeleteDP, ClearFromAllChannels takes the id out of the channel lists and drops the
// datapoint's channel pointer, but leaves the default caches and the registration as they are.
TEST_F(DeletionTest, ClearFromAllChannelsLeavesTheCaches) {
    std::vector<std::shared_ptr<QelChannel>> channels{channel, root().m_Channels.AddChannel_ptr(kNone),
                                                      root().m_Channels.AddChannel_ptr(kNone)};
    auto dp = AddVar(channel);
    auto kept = AddVar(channel);
    for (const auto& c : channels) {
        // The datapoint's own pointer names only the first channel, so the other two entries can
        // be found only by going through the channels. The first channel gets the id a second time
        // here, and no entry may be left there either.
        c->GetDataPointIds().Add(*dp);
        c->SetDefaultDPRead(dp->GetID());
    }
    QelManageDP::ClearFromAllChannels(*h.dom, *dp);
    for (const auto& c : channels) {
        EXPECT_FALSE(c->GetDataPointIds().Contains(dp->GetID()));
        // The cache still names the cleared datapoint; after DeleteDP the same read default would
        // be kNone.
        EXPECT_EQ(c->CachedDefaultDPRead(), dp->GetID());
    }
    EXPECT_TRUE(channel->GetDataPointIds().Contains(kept->GetID()));
    EXPECT_FALSE(dp->GetChannel_ptr());
    EXPECT_TRUE(h.container.GetObject_ptr(dp->GetID())) << "stays registered";
}

// Deletes by id, so an id that cannot be found simply gives false without an Error line. The rows
// share one hub and run in order: "the same id again" relies on the row before it having deleted
// that datapoint.
TEST_F(DeletionTest, DeleteObjectByKind) {
    auto dp = AddVar(channel);
    const DWORD dpId = dp->GetID();
    // Keeps just the id, so the test holds no reference that would prolong the object's life.
    const DWORD calendarId = AddCalendarLike()->GetID();
    const DWORD userId = DOM::AddUser(*h.dom, kNone)->GetID();
    const auto collection = root().m_Structure.AddEnum_ptr(kNone);
    const auto member = DOM::AddVarDP(*h.dom, kNone);
    collection->Add(member, member->GetType());
    // Lists the collection in a second place outside its parent, to show that deleting it clears
    // entries elsewhere and not only the one in m_Structure.
    calendars[0]->Add(collection, collection->GetType());
    const DWORD collectionId = collection->GetID();
    QelDOM& dom = *h.dom;

    struct Case {
        const char* name;
        DWORD id;
        bool result;
        const char* line;  // empty: no Error line
    };
    const Case cases[] = {
        {"none", kNone, false, ""},
        {"unknown", 777777, false, ""},
        {"variable datapoint", dpId, true, ""},
        {"the same id again", dpId, false, ""},
        {"calendar datapoint", calendarId, true, ""},
        {"user", userId, true, ""},
        {"ordinary collection", collectionId, true, ""},
        {"root collection", 4, false, "QelManageObj::DeleteObject: failed delete enum object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per row, so that an Error line from an earlier row cannot satisfy or spoil
        // the check of this one.
        TestSupport::LogCapture log(QelLogLevel::Error);
        EXPECT_EQ(QelManageObj::DeleteObject(dom, c.id), c.result);
        if (*c.line == '\0')
            EXPECT_THAT(log.Messages(), IsEmpty());
        else
            EXPECT_THAT(log.Messages(), Contains(HasSubstr(c.line)));
    }
    EXPECT_FALSE(h.container.GetObject_ptr(dpId));
    EXPECT_FALSE(channel->GetDataPointIds().Contains(dpId));
    // As long as this pointer lives, the id stays in m_DataPoints, because the entry is removed by
    // the datapoint's destructor.
    dp.reset();
    EXPECT_FALSE(root().m_DataPoints.ExistsObject(dpId));
    EXPECT_FALSE(InAnyCalendar(calendarId)) << "immediate mode";
    EXPECT_FALSE(h.container.GetObject_ptr(userId));
    EXPECT_FALSE(h.container.GetObject_ptr(collectionId));
    EXPECT_FALSE(root().m_Structure.ExistsObject(collectionId));
    EXPECT_FALSE(calendars[0]->ExistsObject(collectionId));
    EXPECT_EQ(h.container.GetObject_ptr(member->GetID()), member) << "members stay registered";
    // Id 4 is the channels collection itself, a member of the root. Its deletion was refused
    // above, and it must still be registered under that id.
    EXPECT_EQ(h.container.GetObject_ptr(4).get(), &root().m_Channels);
}

// Deletes by pointer and compares three things for each kind: the result, the Error line and
// whether the object is still registered. These are independent; a row can return true and still
// log an error, or return true and leave the object registered.
TEST_F(DeletionTest, DeleteObjectOfTheDeviceTreeByKind) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    auto ownChannel = root().m_Channels.AddChannel_ptr(kNone);
    // The link is made on both sides, pointer and id list, so that deleting the device can take
    // this channel with it.
    ownChannel->SetDevice_ptr(device);
    device->GetChannelIds().Add(*ownChannel);
    // Registered in the container but not put into m_Devices. The deletion then fails and the
    // object stays registered; looseChannel does the same for the channels.
    auto looseDevice = h.container.CreateObject_ptr<QelDevice>(QelObjectHandler::Managed, std::string("Loose"), kNone);
    const DWORD channelDp = AddVar(channel)->GetID();
    auto looseChannel = h.container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Loose"), kNone);
    auto channelLike = h.container.CreateObject_ptr<ChannelLike>(QelObjectHandler::Managed, std::string("Like"), kNone);
    auto program = DOM::AddProgram(*h.dom, kNone);
    auto group = root().m_Structure.AddEnum_ptr(kNone);
    group->Add(program, program->GetType());
    auto component = root().m_Components.AddComponent_ptr(kNone);
    group->Add(component, component->GetType());
    auto user = DOM::AddUser(*h.dom, kNone);
    QelDOM& dom = *h.dom;

    struct Case {
        const char* name;
        // Holds a reference, so the id can still be read and the pointer compared after the object
        // has left the container.
        std::shared_ptr<QelObject> object;
        bool result;
        const char* line;       // empty: no Error line
        bool stillRegistered;
    };
    // Order matters: "user again" needs the row before it. By pointer the second deletion returns
    // true and logs an error, whereas a second deletion by id returns false and logs nothing.
    const Case cases[] = {
        {"device", device, true, "", false},
        {"device outside collection 3", looseDevice, false, "QelManageObj::DeleteObject: failed delete device object.",
         true},
        {"channel", channel, true, "", false},
        {"channel outside collection 4", looseChannel, false,
         "QelManageObj::DeleteObject: failed delete channel object.", true},
        {"answers 0x21 without being a channel", channelLike, true, "", true},
        {"program", program, true, "", false},
        {"component", component, true, "", false},
        {"user", user, true, "", false},
        {"user again", user, true, "QelManageObj::DeleteObject: failed delete object in container.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log(QelLogLevel::Error);
        EXPECT_EQ(QelManageObj::DeleteObject(dom, c.object), c.result);
        // An expected line has to equal a whole message here, not just be part of one as in
        // DeleteObjectByKind.
        if (*c.line == '\0')
            EXPECT_THAT(log.Messages(), IsEmpty());
        else
            EXPECT_THAT(log.Messages(), Contains(c.line));
        // True only if this very object is found under its id; a null result from the container
        // compares unequal and counts as not registered.
        EXPECT_EQ(h.container.GetObject_ptr(c.object->GetID()) == c.object, c.stillRegistered);
    }
    EXPECT_FALSE(h.container.GetObject_ptr(ownChannel->GetID())) << "with its device";
    EXPECT_FALSE(root().m_Devices.ExistsObject(device->GetID()));
    EXPECT_FALSE(h.container.GetObject_ptr(channelDp)) << "with its channel";
    EXPECT_FALSE(root().m_Channels.ExistsObject(channel->GetID()));
    EXPECT_FALSE(root().m_Programs.ExistsObject(program->GetID()));
    EXPECT_FALSE(group->ExistsObject(program->GetID())) << "a program leaves every collection";
    EXPECT_FALSE(root().m_Components.ExistsObject(component->GetID()));
    EXPECT_FALSE(group->ExistsObject(component->GetID()));
}

// The held pointer keeps the user alive, so the second call gets a valid object that is merely no
// longer registered. The final comparison fixes both lines, their order and the absence of others.
TEST_F(DeletionTest, DeleteObjectByPointer) {
    const std::shared_ptr<QelObject> user = DOM::AddUser(*h.dom, kNone);
    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_FALSE(QelManageObj::DeleteObject(*h.dom, std::shared_ptr<QelObject>()));
    EXPECT_TRUE(QelManageObj::DeleteObject(*h.dom, user));
    EXPECT_EQ(log.Count("failed delete object in container."), 0);
    EXPECT_TRUE(QelManageObj::DeleteObject(*h.dom, user));
    EXPECT_THAT(log.Messages(), (std::vector<std::string>{"QelManageObj::DeleteObject: pointer is null",
                                                          "QelManageObj::DeleteObject: failed delete object in container."}));
}

// Runs the walk on a thread of its own, so that a walk without end fails the
// test instead of hanging it.
bool FinishesSoon(std::function<bool()> walk) {
    // Shared with the thread, because the thread may outlive this call after a timeout and still
    // needs a valid promise to write to.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    // Detached, since a join would wait for an endless walk. The future comes from a promise and
    // not from std::async, so its destructor does not block either.
    std::thread([result, walk = std::move(walk)] { result->set_value(walk()); }).detach();
    if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return false;
    return done.get();
}

// The tree is top with left and right, and deep below left. The walk must reach both branches and
// the second level, but nothing outside the starting collection.
TEST_F(DeletionTest, RemoveObjFromCollectionWalksTheTree) {
    const DWORD id = 5555;
    auto top = root().m_Structure.AddEnum_ptr(kNone);
    auto left = top->AddEnum_ptr(kNone);
    auto right = top->AddEnum_ptr(kNone);
    auto deep = left->AddEnum_ptr(kNone);
    for (const auto& c : {top, left, right, deep, calendars[0]}) c->Add(id, 0);
    TestSupport::LogCapture log(QelLogLevel::Error);

    EXPECT_TRUE(QelManageObj::RemoveObjFromCollection(*h.dom, id, top->GetID()));
    for (const auto& c : {top, left, right, deep}) EXPECT_FALSE(c->ExistsObject(id));
    EXPECT_TRUE(calendars[0]->ExistsObject(id)) << "outside the tree";
    EXPECT_THAT(log.Messages(), IsEmpty());

    // Three rejected calls followed by one that succeeds: no id to remove, a start id that belongs
    // to a channel instead of a collection, and again no id. The log must hold exactly these three
    // lines, so the last call adds none.
    EXPECT_FALSE(QelManageObj::RemoveObjFromCollection(*h.dom, kNone, top->GetID()));
    EXPECT_FALSE(QelManageObj::RemoveObjFromCollection(*h.dom, id, channel->GetID()));
    EXPECT_FALSE(QelManageObj::RemoveObjFromCollections(kNone));
    EXPECT_TRUE(QelManageObj::RemoveObjFromCollections(id));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QelManageObj::RemoveObjFromCollection: invalid ID",
                                                        "QelManageObj::RemoveObjFromCollection: null pointer",
                                                        "QelManageObj::RemoveObjFromCollections: invalid ID"}));
}

// Two kinds of cycle, a loop over three collections and a collection that contains itself. The
// walk must end and still clear every collection on its way.
TEST_F(DeletionTest, RemoveObjFromCollectionSkipsACycle) {
    const DWORD id = 5555;
    auto a = root().m_Structure.AddEnum_ptr(kNone);
    auto b = a->AddEnum_ptr(kNone);
    auto c = b->AddEnum_ptr(kNone);
    c->Add(a, a->GetType());  // a -> b -> c -> a
    b->Add(b, b->GetType());  // b -> b
    for (const auto& e : {a, b, c}) e->Add(id, 0);
    TestSupport::LogCapture log(QelLogLevel::Error);

    EXPECT_TRUE(FinishesSoon([&] { return QelManageObj::RemoveObjFromCollection(*h.dom, id, a->GetID()); }));
    for (const auto& e : {a, b, c}) EXPECT_FALSE(e->ExistsObject(id));
    // One line for a, met again below c, and one for b, met again in itself.
    EXPECT_EQ(log.Count("met again; skipped"), 2);
}

// The component sits in collections at different depths, in two root collections and in a device's
// id list. Only the collections lose it; the device's list and the registration are not touched.
TEST_F(DeletionTest, RemoveObjFromCollectionsTakesTheIdOutOfEveryCollection) {
    auto component = root().m_Components.AddComponent_ptr(kNone);
    const DWORD id = component->GetID();
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    device->GetComponentIds().Add(*component);
    auto top = root().m_Structure.AddEnum_ptr(kNone);
    auto deep = top->AddEnum_ptr(kNone);
    for (const auto& c : {top, deep, calendars[1]}) c->Add(component, component->GetType());
    root().m_Structure.Add(component, component->GetType());
    const DWORD otherId = DOM::AddUser(*h.dom, kNone)->GetID();
    deep->Add(otherId, 0);
    TestSupport::LogCapture log(QelLogLevel::Error);

    EXPECT_TRUE(QelManageObj::RemoveObjFromCollections(id));
    // Plain pointers are used because the root collections are members of the root object and have
    // no shared pointer here to put beside the others.
    for (const QelEnum* c : std::initializer_list<const QelEnum*>{top.get(), deep.get(), calendars[1].get(),
                                                                  &root().m_Structure, &root().m_Components})
        EXPECT_FALSE(c->ExistsObject(id)) << c->GetName();
    EXPECT_TRUE(deep->ExistsObject(otherId));
    EXPECT_TRUE(device->GetComponentIds().Contains(id)) << "collections only";
    EXPECT_EQ(h.container.GetObject_ptr(id), component) << "still registered";
    // Finding nothing to remove still counts as success and logs no error.
    EXPECT_TRUE(QelManageObj::RemoveObjFromCollections(id)) << "in no collection";
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// Puts the component in the middle: parent above, sub below, a device, a channel and a group
// beside it. The deletion must cut the links that point to it without deleting what it refers to.
TEST_F(DeletionTest, DeleteObjectOfAComponentUnlinksAndUnregistersIt) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    auto parent = root().m_Components.AddComponent_ptr(kNone);
    auto component = root().m_Components.AddComponent_ptr(kNone);
    auto sub = root().m_Components.AddComponent_ptr(kNone);
    parent->SetDevice_ptr(device);
    device->GetComponentIds().Add(*parent);
    component->SetParent_ptr(parent);
    parent->GetSubComponentIds().Add(*component);
    component->SetDevice_ptr(device);
    device->GetComponentIds().Add(*component);
    sub->SetParent_ptr(component);
    component->GetSubComponentIds().Add(*sub);
    auto own = root().m_Channels.AddChannel_ptr(kNone);
    component->GetChannelIds().Add(*own);
    auto group = root().m_Structure.AddEnum_ptr(kNone);
    group->Add(component, component->GetType());
    const DWORD id = component->GetID();
    TestSupport::LogCapture log(QelLogLevel::Error);

    EXPECT_TRUE(QelManageObj::DeleteObject(*h.dom, id));
    EXPECT_FALSE(h.container.GetObject_ptr(id));
    EXPECT_FALSE(root().m_Components.ExistsObject(id));
    EXPECT_FALSE(group->ExistsObject(id));
    EXPECT_FALSE(parent->GetSubComponentIds().Contains(id));
    // Compares the complete list, so the parent's entry must have survived the removal of the
    // component's.
    EXPECT_EQ(device->GetComponentIds().GetIds(), std::vector<DWORD>{parent->GetID()});
    EXPECT_EQ(h.container.GetObject_ptr(sub->GetID()), sub) << "sub-components stay";
    // Differs from deleting a device, which takes its channels with it.
    EXPECT_EQ(h.container.GetObject_ptr(own->GetID()), own) << "channels stay";
    EXPECT_TRUE(root().m_Channels.ExistsObject(own->GetID()));
    EXPECT_THAT(log.Messages(), IsEmpty());
    EXPECT_FALSE(QelManageObj::DeleteObject(*h.dom, id)) << "gone";
}

// The path names the collections below the starting one down to the one that holds the id, each
// followed by the separator. The start itself is left out: from a to c this gives "B/C/", from b
// only "C/".
TEST_F(DeletionTest, GetEnumNamePath) {
    const DWORD id = 5555;
    auto a = root().m_Structure.AddEnum_ptr(kNone);
    auto b = a->AddEnum_ptr(kNone);
    auto c = b->AddEnum_ptr(kNone);
    auto side = a->AddEnum_ptr(kNone);
    a->SetName("A");
    b->SetName("B");
    c->SetName("C");
    side->SetName("Side");
    c->Add(id, 0);
    side->Add(4711, 0);
    a->Add(4712, 0);

    struct Case {
        const char* name;
        std::shared_ptr<QelEnum> from;
        DWORD id;
        bool result;
        const char* path;
    };
    // An empty path occurs with both results. A direct member of the start gives true and "", an
    // id that is not found gives false and "", so a caller has to look at the result.
    const Case cases[] = {
        {"two levels down", a, id, true, "B/C/"},
        {"one level down", b, id, true, "C/"},
        {"direct member", c, id, true, ""},
        {"second member collection", a, 4711, true, "Side/"},
        {"direct member of the top", a, 4712, true, ""},
        {"in no collection of the tree", b, 4711, false, ""},
        {"none", a, kNone, false, ""},
        {"no collection", nullptr, id, false, ""},
    };
    TestSupport::LogCapture log(QelLogLevel::Error);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A leftover value that the call must overwrite in every row, including those that fail.
        std::string path = "stale";
        EXPECT_EQ(QelManageObj::GetEnumNamePath(*h.dom, k.from, k.id, "/", path), k.result);
        EXPECT_EQ(path, k.path);
    }
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// The member a comes before c in b, so the walk meets the cycle first and must go on to c
// afterwards instead of giving up.
TEST_F(DeletionTest, GetEnumNamePathEndsOnACycle) {
    auto a = root().m_Structure.AddEnum_ptr(kNone);
    auto b = a->AddEnum_ptr(kNone);
    b->Add(a, a->GetType());  // a -> b -> a, before c
    auto c = b->AddEnum_ptr(kNone);
    a->SetName("A");
    b->SetName("B");
    c->SetName("C");
    TestSupport::LogCapture log(QelLogLevel::Error);
    std::string path;
    // The walk is expected to return false, so it is negated here; FinishesSoon would otherwise
    // report a timeout and a correct answer alike.
    EXPECT_TRUE(FinishesSoon([&] { return !QelManageObj::GetEnumNamePath(*h.dom, a, 5555, " > ", path); }));
    EXPECT_EQ(path, "");
    EXPECT_EQ(log.Count("met again; skipped"), 1);

    c->Add(5555, 0);
    // Drops the line from the first walk, so that the count below covers the second one alone.
    log.Clear();
    EXPECT_TRUE(FinishesSoon([&] { return QelManageObj::GetEnumNamePath(*h.dom, a, 5555, " > ", path); }));
    // The skipped collection leaves no trace in the path, and the separator also follows the last
    // name.
    EXPECT_EQ(path, "B > C > ");
    EXPECT_EQ(log.Count("met again; skipped"), 1);
}

// Two objects become copies through CopyContents: a managed collection with id 5000 and the root's
// own channel connectors. Only the first may be deleted, and only when the argument is true.
TEST_F(DeletionTest, RemoveUnreferencedObjectsDeletesWorkingCopies) {
    auto original = root().m_Structure.AddEnum_ptr(kNone);
    original->Add(4711, 0);
    auto copy = h.container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, std::string("copy"), 5000u);
    copy->CopyContents(*original);
    root().m_Structure.Add(copy, copy->GetType());
    QelChannelConnectors source(QelObjectHandler::Unregistered, h.container, "source", kNone);
    root().m_ChannelConnectors.CopyContents(source);  // a copy with id 50
    // Gives up the test's own reference, leaving the copy to the container and its entry in
    // m_Structure.
    copy.reset();

    h.container.RemoveUnreferencedObjects(false);
    EXPECT_TRUE(h.container.GetObject_ptr(5000));

    h.container.RemoveUnreferencedObjects(true);
    EXPECT_FALSE(h.container.GetObject_ptr(5000));
    EXPECT_FALSE(root().m_Structure.ExistsObject(5000));
    // It was the target of a copy too, but it is a member of the root and has to stay registered.
    EXPECT_EQ(h.container.GetObject_ptr(50).get(), &root().m_ChannelConnectors);
    EXPECT_EQ(h.container.GetObject_ptr(original->GetID()), original) << "never copied";
}

// Uses a bare container without the fixture's hub. The same call that deletes a copy in the test
// above must leave this one registered.
TEST(RemoveUnreferencedObjects, WithoutHubDeletesNothing) {
    QelDomContainer container;
    QelEnum original(QelObjectHandler::Unregistered, container, "original", kNone);
    auto copy = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, std::string("copy"), 5000u);
    copy->CopyContents(original);
    container.RemoveUnreferencedObjects(true);
    EXPECT_EQ(container.GetObject_ptr(5000), copy);
}

// Deletes 200 datapoints while a second thread keeps reading the collections they are being taken
// from.
TEST_F(DeletionTest, DeletesWhileAnotherThreadListsTheirCollections) {
    constexpr int kCount = 200;
    std::vector<DWORD> ids;
    for (int i = 0; i < kCount; ++i) {
        auto dp = AddVar(channel);
        // These are plain variable datapoints, to which the calendar step of a deletion does not
        // apply. The entry made here is therefore removed by the test itself after each deletion.
        calendars[0]->Add(dp, dp->GetType());
        ids.push_back(dp->GetID());
    }
    std::atomic<bool> done{false};
    std::thread lister([&] {
        while (!done.load()) {
            std::string text;
            channel->GetDataPointIds().GetObjects_ptr();
            root().m_DataPoints.EnumIDs(text, 0, 0);
            calendars[0]->EnumNames(text, 0, 0);
            // An entry may come back null when its object is deleted in the meantime, so null is
            // accepted; an object that is returned must still have a proper id.
            for (const auto& dp : calendars[0]->GetObjects_ptr<QelDP>()) EXPECT_TRUE(!dp || dp->GetID() != kNone);
        }
    });
    for (DWORD id : ids) {
        EXPECT_TRUE(QelManageObj::DeleteObject(*h.dom, id));
        calendars[0]->Remove(id);
    }
    // Must come before the join, as the lister loops until it sees the flag.
    done = true;
    // The lister's shared pointers can delay a datapoint's destructor, and with it the removal
    // from m_DataPoints. The final checks are reliable only after the thread has ended and
    // released them.
    lister.join();
    EXPECT_EQ(channel->GetDataPointIds().GetSize(), 0u);
    for (DWORD id : ids) EXPECT_FALSE(root().m_DataPoints.ExistsObject(id));
}

}  // namespace
