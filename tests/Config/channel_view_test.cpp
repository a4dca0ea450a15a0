// Channel views, mappings and references, and channel connectors.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DeviceTreeTestUtil.h"
#include "support/TestSupport.h"

using namespace DeviceTreeTest;
using TestSupport::LogCapture;

namespace {

// Only C0 receives a URN here. The channel-type tests rely on C1 having none until they set one.
struct Views : Tree {
    Views() { C0->SetExtendedTypeUrn("urn:tov:channel:dimmer"); }

    // With the default empty type the view has to take its channel type from the channel's URN.
    // The 7 becomes Number, and kNone leaves the choice of the id to the container.
    std::shared_ptr<QelChannelView> View(DWORD channelId, std::string type = "", std::string index = "1") {
        return views->AddChannelView_ptr("View", channelId, std::move(type), "function", 7, "Shown", index, kNone);
    }
    std::shared_ptr<QelChannelMapping> Mapping(DWORD channelId, std::string type = "") {
        return mappings->AddChannelMapping_ptr("Mapping", channelId, std::move(type), "function", "Shown", "1",
                                               kNone);
    }
};

}  // namespace

TEST(ChannelView, MembersAndTheirDataPointViews) {
    Views t;
    auto view = t.View(t.C0->GetID(), "type");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetType(), 0x600001u);
    EXPECT_EQ(view->ChannelID(), t.C0->GetID());
    EXPECT_EQ(view->FunctionType(), "function");
    EXPECT_EQ(view->DisplayName(), "Shown");
    // The non-const accessor returns a reference, so assigning to the result changes the view. The
    // const overload, reached through std::as_const, must show the same text.
    view->DisplayName() = "Renamed";
    EXPECT_EQ(std::as_const(*view).DisplayName(), "Renamed");
    EXPECT_EQ(view->Number, 7);
    EXPECT_EQ(view->SecondNumber, -1);
    EXPECT_FALSE(view->Flag);
    EXPECT_EQ(view->Channel_ptr(), t.C0);

    // Its own datapoint views: registered with an internal id under its name.
    const QelDPViews& dpViews = view->DPViews();
    const DWORD dpViewsId = dpViews.GetID();
    EXPECT_GE(dpViewsId, 1000000u);
    EXPECT_EQ(dpViews.GetName(), "View");
    // Looking up the id yields the very member embedded in the view and not a copy, which is why
    // the addresses are compared.
    EXPECT_EQ(t.container.GetObject_ptr(dpViewsId).get(), &dpViews);

    // The interface reaches the same parts of a view and of a mapping.
    auto mapping = t.Mapping(t.C0->GetID());
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->GetType(), 0xA00001u);
    // Views and mappings share this interface, and code that holds only the interface must still
    // reach the registered object and its datapoint views.
    for (IQelChannelViewBase* base : {static_cast<IQelChannelViewBase*>(view.get()),
                                      static_cast<IQelChannelViewBase*>(mapping.get())}) {
        EXPECT_NE(base->GetObjectID(), kNone);
        // The comparison is made on the QelObject part, reached by dynamic_cast, because the
        // interface part of the same object may have a different address.
        EXPECT_EQ(t.container.GetObject_ptr(base->GetObjectID()).get(), dynamic_cast<QelObject*>(base));
        EXPECT_EQ(&base->DPViews(), &std::as_const(*base).DPViews());
    }
    // The view was created with the text "type" and keeps it, while the mapping was created with
    // an empty text and therefore reports the URN of C0.
    EXPECT_EQ(static_cast<IQelChannelViewBase&>(*view).ChannelType(), "type");
    EXPECT_EQ(static_cast<IQelChannelViewBase&>(*mapping).ChannelType(), "urn:tov:channel:dimmer");

    // The ids are noted before the objects are destroyed, since the checks afterwards have nothing
    // else to look them up with.
    const DWORD viewId = view->GetID();
    ASSERT_TRUE(t.views->ExistsObject(viewId));
    // Destroying a view removes it from its collection and takes the embedded datapoint views out
    // of the container. The channel stays registered, because the view refers to it merely by id.
    t.Destroy(view);
    EXPECT_FALSE(t.views->ExistsObject(viewId));
    EXPECT_FALSE(t.container.GetObject_ptr(dpViewsId)) << "the embedded collection leaves with it";
    EXPECT_TRUE(t.container.GetObject_ptr(t.C0->GetID())) << "the channel is never touched";
    const DWORD mappingId = mapping->GetID();
    t.Destroy(mapping);
    EXPECT_FALSE(t.mappings->ExistsObject(mappingId));
}

TEST(ChannelView, ChannelTypeTextIsFilledOnce) {
    struct Case {
        const char* what;
        // Each function reads the channel type twice, with a change to the channel in between
        // where the case has one, and returns both readings joined by a bar.
        std::function<std::string(Views&)> channelType;  // before and after the URN changes
        std::string first;
        std::string later;
    };
    // The rule behind the table is that an empty text is filled from the channel's URN on reading,
    // and a text that is not empty is left alone. An empty URN does not end the search: C1 first
    // gives "", and after its URN is set the next read gives "urn:later".
    const std::vector<Case> cases = {
        {"a view's own text stays",
         [](Views& t) {
             auto view = t.View(t.C0->GetID(), "own");
             std::string seen = view->ChannelType();
             t.C0->SetExtendedTypeUrn("urn:changed");
             return seen + "|" + view->ChannelType();
         },
         "own", "own"},
        {"a view takes the URN on first use and keeps it",
         [](Views& t) {
             auto view = t.View(t.C0->GetID());
             std::string seen = view->ChannelType();
             t.C0->SetExtendedTypeUrn("urn:changed");
             return seen + "|" + view->ChannelType();
         },
         "urn:tov:channel:dimmer", "urn:tov:channel:dimmer"},
        {"an empty URN leaves the text empty until there is one",
         [](Views& t) {
             auto view = t.View(t.C1->GetID());
             std::string seen = view->ChannelType();
             t.C1->SetExtendedTypeUrn("urn:later");
             return seen + "|" + view->ChannelType();
         },
         "", "urn:later"},
        {"a reference takes the URN like a view",
         [](Views& t) {
             auto ref = t.refs->AddChannelRef_ptr("Ref", t.C0->GetID(), "", "text", "1", kNone);
             std::string seen = ref->ChannelType();
             t.C0->SetExtendedTypeUrn("urn:changed");
             return seen + "|" + ref->ChannelType();
         },
         "urn:tov:channel:dimmer", "urn:tov:channel:dimmer"},
        {"the text outlives its channel",
         [](Views& t) {
             auto view = t.View(t.C0->GetID());
             // This read has to happen before the channel is destroyed. It stores the URN in the
             // view, so the second read no longer needs the channel.
             std::string seen = view->ChannelType();
             t.Destroy(t.C0);
             return seen + "|" + view->ChannelType();
         },
         "urn:tov:channel:dimmer", "urn:tov:channel:dimmer"},
        {"no channel id",
         [](Views& t) {
             // This overload takes no channel id, so there is no URN to copy and both reads stay
             // empty.
             auto ref = t.refs->AddChannelRef_ptr("Ref", "text", "1", kNone);
             return ref->ChannelType() + "|" + ref->ChannelType();
         },
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Views t;
        EXPECT_EQ(c.channelType(t), c.first + "|" + c.later);
    }
}

TEST(ChannelView, DataPointsOfTheChannel) {
    Views t;
    auto view = t.View(t.C0->GetID());
    LogCapture capture(QelLogLevel::Error);
    // The u suffix selects the overload by position, as a plain 0 could also be taken for a null
    // pointer. Positions count from 0 in the order of the channel's list.
    EXPECT_EQ(view->GetDP_ptr(0u), t.P0);
    EXPECT_EQ(view->GetDP_ptr(2u), t.P2);
    EXPECT_FALSE(view->GetDP_ptr(3u)) << "past the end";
    EXPECT_EQ(view->GetDP_ptr("Command"), t.P1);
    EXPECT_FALSE(view->GetDP_ptr("Missing"));
    EXPECT_EQ(capture.Text(), "") << "found or not, no line";

    auto notADataPoint = t.Channel("No datapoint");
    // The entry lands at position 3, which was past the end before. It exists and has the right
    // name, yet both lookups reject it because it is no datapoint.
    t.C0->GetDataPointIds().Add(*notADataPoint);
    EXPECT_FALSE(view->GetDP_ptr(3u));
    EXPECT_FALSE(view->GetDP_ptr("No datapoint"));

    // An empty name is treated as a caller's mistake and logged as an error, unlike a name that is
    // merely not found.
    EXPECT_FALSE(view->GetDP_ptr(""));
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{fmt::format("Data point name must not be NULL at channel view {}.",
                                                   view->GetID())});
    // The next check compares the complete list of messages, so the line just logged has to be
    // removed first.
    capture.Clear();

    const DWORD channelId = t.C0->GetID();
    // The view still holds the channel's id, but it no longer resolves. Both lookups then fail
    // with one error line each and do not turn to the view's own datapoint views.
    t.Destroy(t.C0);
    EXPECT_FALSE(view->GetDP_ptr(0u));
    EXPECT_FALSE(view->GetDP_ptr("Command"));
    const std::string missing = fmt::format("Failed to get channel for object ID {}.", channelId);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{missing, missing}));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The formatted line carries more than the message: a level column padded to fixed width, then
    // the method and source file that logged it.
    EXPECT_NE(lines[0].find("| Error   |"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[GetDP_ptr] (qelDOMchnView.cpp:"), std::string::npos) << lines[0];
}

TEST(ChannelView, WithoutAChannelItsOwnDataPointViews) {
    Views t;
    // With kNone as the channel id there is no channel to ask, and the lookups use the mapping's
    // own collection instead. That is not an error, so the log must stay empty throughout.
    auto mapping = t.Mapping(kNone);
    QelDPViews& own = mapping->DPViews();
    auto dpView = own.AddDPView_ptr("A view", t.P0->GetID(), 1, "", 0, "", kNone);
    ASSERT_TRUE(dpView);
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(mapping->GetDP_ptr(0u)) << "a datapoint view is no datapoint";
    EXPECT_FALSE(mapping->GetDP_ptr("A view"));
    // The datapoint is added directly to the collection, behind the datapoint view. It is found at
    // position 1, so the view at position 0 still counts as a position although it cannot be
    // returned.
    own.Add(t.P2.get(), 0);
    EXPECT_EQ(mapping->GetDP_ptr(1u), t.P2);
    EXPECT_EQ(mapping->GetDP_ptr("Spare"), t.P2);
    EXPECT_FALSE(mapping->GetDP_ptr("Feedback")) << "only members count";
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(mapping->Channel_ptr());
}

TEST(ChannelView, ChannelLookupWantsAChannel) {
    Views t;
    // The id belongs to an existing object of the wrong class. The lookup checks the class as
    // well, so the reference has neither a channel nor a channel type.
    auto ref = t.refs->AddChannelRef_ptr("Ref", t.D->GetID(), "", "text", "1", kNone);
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->Channel_ptr()) << "the id names a device";
    EXPECT_EQ(ref->ChannelType(), "");
    EXPECT_EQ(ref->Text, "text");
    EXPECT_EQ(ref->ComponentId, kNone);
    EXPECT_EQ(ref->GetName(), "Ref");

    // The shorter overload stores the text alone and leaves the channel id at kNone.
    auto plain = t.refs->AddChannelRef_ptr("Plain", "only text", "2", kNone);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ChannelID(), kNone);
    EXPECT_EQ(plain->Text, "only text");
    const DWORD plainId = plain->GetID();
    t.Destroy(plain);
    EXPECT_FALSE(t.refs->ExistsObject(plainId));
}

TEST(ChannelView, CreationSortsAndFailsCleanly) {
    // The four ways of creating an entry take different arguments. The create function hides that,
    // so the same steps for sorting and failing can run for each. The two lines are the messages
    // for a failed creation and a failed insertion.
    struct Kind {
        const char* what;
        std::function<std::shared_ptr<QelObject>(Views&, const std::string& index, DWORD id)> create;
        std::function<const QelEnum&(Views&)> collection;
        const char* createdLine;
        const char* addedLine;
    };
    const std::vector<Kind> kinds = {
        {"views",
         [](Views& t, const std::string& index, DWORD id) {
             return t.views->AddChannelView_ptr("V", t.C0->GetID(), "", "", 0, "", index, id);
         },
         [](Views& t) -> const QelEnum& { return *t.views; }, "Create new channel view instance failed.",
         "Add channel view to channel view collection failed."},
        {"mappings",
         [](Views& t, const std::string& index, DWORD id) {
             return t.mappings->AddChannelMapping_ptr("M", t.C0->GetID(), "", "", "", index, id);
         },
         [](Views& t) -> const QelEnum& { return *t.mappings; }, "Create new channel mapping instance failed.",
         "Add channel mapping to channel mapping collection failed."},
        {"references with a channel",
         [](Views& t, const std::string& index, DWORD id) {
             return t.refs->AddChannelRef_ptr("R", t.C0->GetID(), "", "", index, id);
         },
         [](Views& t) -> const QelEnum& { return *t.refs; }, "Create new channel reference instance failed.",
         "Add channel reference to collection failed."},
        {"references with a text",
         [](Views& t, const std::string& index, DWORD id) { return t.refs->AddChannelRef_ptr("R", "", index, id); },
         [](Views& t) -> const QelEnum& { return *t.refs; }, "Create new channel reference instance failed.",
         "Add channel reference to collection failed."},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        Views t;
        // The entries are created out of order to show that the index decides the position. The
        // order 2, 2.5, 10 is numeric; compared as text, "10" would come before "2".
        const auto third = kind.create(t, "10", 5003);
        const auto first = kind.create(t, "2", 5001);
        const auto second = kind.create(t, "2.5", 5002);
        ASSERT_TRUE(first && second && third);
        EXPECT_EQ(kind.collection(t).GetObjectIds(), (std::vector<DWORD>{5001, 5002, 5003}));

        const DWORD registered = t.container.GetCount();
        // The two rows fail at different stages. With the taken id 5001 no object comes into
        // being. With index "x" the object is created first and then refused by the collection, so
        // it has to be taken out of the container again.
        for (const auto& [index, id, line] : std::vector<std::tuple<std::string, DWORD, const char*>>{
                 {"3", 5001, kind.createdLine},    // the id is taken
                 {"x", kNone, kind.addedLine}}) {  // an index the order cannot compare
            SCOPED_TRACE(index);
            LogCapture capture(QelLogLevel::Error);
            EXPECT_FALSE(kind.create(t, index, id));
            EXPECT_TRUE(capture.Contains(line)) << capture.Text();
            // The count is compared with the one taken before the failures, so an object left
            // behind by either row would show up here.
            EXPECT_EQ(t.container.GetCount(), registered) << "nothing of it stays registered";
            EXPECT_EQ(kind.collection(t).GetObjectIds(), (std::vector<DWORD>{5001, 5002, 5003}));
        }
        // The failed attempt to reuse id 5001 must not have replaced the object that already holds
        // it.
        EXPECT_EQ(t.container.GetObject_ptr(5001), first);
    }
}

TEST(ChannelConnector, ListsKeepWhatTheyWereGiven) {
    Views t;
    auto connector = t.connectors->AddChannelConnector_ptr("Link", kNone);
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->GetName(), "Link");
    EXPECT_TRUE(t.connectors->ExistsObject(connector->GetID()));

    EXPECT_TRUE(connector->AddChannel(*t.C0));
    EXPECT_TRUE(connector->AddChannel(*t.C1));
    // Adding a channel twice reports success but does not list it twice, as the two ids expected
    // below show.
    EXPECT_TRUE(connector->AddChannel(*t.C0)) << "already there counts as added";
    // A channel outside the container is refused. The list stores ids, and an id that is not
    // registered could not be resolved later.
    QelChannel loose(QelObjectHandler::Unregistered, t.container, "Loose", 0);
    EXPECT_FALSE(connector->AddChannel(loose));
    EXPECT_EQ(connector->GetChannelIds().GetIds(), (std::vector<DWORD>{t.C0->GetID(), t.C1->GetID()}));

    auto mapping = t.Mapping(t.C0->GetID());
    EXPECT_TRUE(connector->AddChannelMapping(*mapping));
    EXPECT_TRUE(connector->AddChannelMapping(*mapping));
    QelChannelMapping looseMapping(QelObjectHandler::Unregistered, t.container, "Loose", 0, "", "", "", 0);
    EXPECT_FALSE(connector->AddChannelMapping(looseMapping));
    EXPECT_EQ(connector->GetChannelMappingIds().GetIds(), (std::vector<DWORD>{mapping->GetID()}));

    const DWORD c1 = t.C1->GetID(), mappingId = mapping->GetID();
    t.Destroy(t.C1);
    t.Destroy(mapping);
    // The lists keep the ids of destroyed objects and are not cleaned up. Code that walks them
    // must expect an id that no longer resolves.
    EXPECT_EQ(connector->GetChannelIds().GetIds(), (std::vector<DWORD>{t.C0->GetID(), c1}));
    EXPECT_EQ(connector->GetChannelMappingIds().GetIds(), (std::vector<DWORD>{mappingId}));

    const DWORD id = connector->GetID();
    // Destroying the connector removes it from its collection and leaves the channels it lists in
    // place.
    t.Destroy(connector);
    EXPECT_FALSE(t.connectors->ExistsObject(id));
    EXPECT_TRUE(t.container.GetObject_ptr(t.C0->GetID()));
}

TEST(ChannelConnector, TakenIdLeavesNothingBehind) {
    Views t;
    ASSERT_TRUE(t.connectors->AddChannelConnector_ptr("First", 6000));
    const DWORD registered = t.container.GetCount();
    LogCapture capture(QelLogLevel::Error);
    // The second request fails on the id, which is already registered. Neither the container nor
    // the collection grows, and the id still leads to the first connector.
    EXPECT_FALSE(t.connectors->AddChannelConnector_ptr("Second", 6000));
    EXPECT_TRUE(capture.Contains("Create Object failed."));
    EXPECT_EQ(t.container.GetCount(), registered);
    EXPECT_EQ(t.connectors->GetSize(), 1u);
    EXPECT_EQ(t.container.GetObject_ptr(6000)->GetName(), "First");
}
