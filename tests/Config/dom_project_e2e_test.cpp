// A host's road through the hub: load a project, log in, clear it, load it
// again under the same ids, and drop the hub.
#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelAuthentification.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMmisc.h"
#include "support/TestSupport.h"

namespace {

// Every add call below gets this as its id, and the id really given is read back with GetID. No
// number is assumed, so the reload can be compared with what the first load received.
constexpr unsigned kNew = 0xFFFFFFFF;
constexpr QelAuthentification::PasswordKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr const char* kPassword = "correct horse";

// The ids handed out during one load. Data points lie flat, two per channel: dataPoint[0] and [1]
// belong to channel[0], dataPoint[2] and [3] to channel[1].
struct Loaded {
    DWORD user, application, device, component, channel[2], dataPoint[4], view, element, objectRef;
};

// The project as a host loads it: construction functions, the collections'
// add operations, names and links.
Loaded LoadProject(QelDOM& dom, const QelAuthentification& auth) {
    QelRoot& root = dom.m_Root;
    Loaded ids{};
    const auto user = DOM::AddUser(dom, kNew);
    user->SetName("anna");
    user->SetPasswordHash(auth.EncodePwd(kPassword, QelAuthentification::KeyedMD5Hex));
    ids.user = user->GetID();

    const auto application = DOM::AddApplication(dom, kNew);
    application->ExtendedTypeUrn = "urn:tov:app:heating";
    ids.application = application->GetID();

    const auto device = root.m_Devices.AddDevice_ptr(kNew);
    device->SetName("Heating controller");
    device->SetFieldHandler("heating/room-1");
    const auto component = DOM::AddComponent(dom, kNew);
    // Links are written from both ends: the component is given its device, and the device's list
    // is given the component. Channels and data points below follow the same pattern.
    component->SetDevice_ptr(device);
    device->GetComponentIds().Add(*component);
    ids.device = device->GetID();
    ids.component = component->GetID();

    for (int c = 0; c < 2; ++c) {
        const auto channel = root.m_Channels.AddChannel_ptr(kNew);
        channel->SetName("Heating:" + std::to_string(c));
        channel->SetDevice_ptr(device);
        device->GetChannelIds().Add(*channel);
        channel->SetComponent_ptr(component);
        component->GetChannelIds().Add(*channel);
        ids.channel[c] = channel->GetID();
        for (int d = 0; d < 2; ++d) {
            const auto dp = DOM::AddVarDP(dom, kNew);
            dp->SetName(c == 0 && d == 0 ? "Setpoint" : "Value");
            dp->SetValueType(QelValueType::Temperature);
            channel->GetDataPointIds().Add(*dp);
            dp->SetChannel_ptr(channel);
            ids.dataPoint[2 * c + d] = dp->GetID();
        }
    }
    // The view refers to channel[0] by id, so it comes after the loop that fills in that id.
    ids.view = root.m_ChannelViews.AddChannelView_ptr("Room view", ids.channel[0], "", "Heating", 1, "Room", "1", kNew)
                   ->GetID();
    // Each element is added through its parent, which gives the path House, Ground floor, Kitchen.
    // Only the innermost id is kept.
    const auto house = root.m_TypedElements.AddTypedElement_ptr("House", "Location", "", 0, "", "1", kNew);
    const auto floor = house->AddTypedElement_ptr("Ground floor", "Location", "", 0, "", "1", kNew);
    ids.element = floor->AddTypedElement_ptr("Kitchen", "Location", "", 0, "", "2", kNew)->GetID();
    ids.objectRef = root.m_ObjectRefs.AddObjectRef_ptr("dev:Heating controller", kNew)->GetID();
    return ids;
}

// What the registry holds: id, type and name of every object.
std::vector<std::tuple<DWORD, DWORD, std::string>> Registered(const QelDomContainer& container) {
    std::vector<std::tuple<DWORD, DWORD, std::string>> objects;
    container.ForEachOnAll(
        [&objects](QelObject& o) { objects.emplace_back(o.GetID(), o.GetType(), o.GetName()); });
    // Sorting by id, then type, then name makes two snapshots comparable with == whatever order
    // the container walks its objects in.
    std::sort(objects.begin(), objects.end());
    return objects;
}

void ExpectLoaded(const HubTest::Hub& h, const Loaded& ids) {
    const QelRoot& root = h.dom->m_Root;
    const auto device = h.container.GetObjectFromID_ptr<QelDevice>(ids.device);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetChannelIds().GetIds(), (std::vector<DWORD>{ids.channel[0], ids.channel[1]}));
    EXPECT_EQ(device->GetComponentIds().GetIds(), (std::vector<DWORD>{ids.component}));
    const auto channel = h.container.GetObjectFromID_ptr<QelChannel>(ids.channel[1]);
    EXPECT_EQ(channel->GetDevice_ptr(), device);
    EXPECT_EQ(channel->GetComponent_ptr()->GetID(), ids.component);
    // LoadProject sets no default explicitly; the expected one is the first data point added to
    // the second channel.
    EXPECT_EQ(channel->GetDefaultDPWrite(), ids.dataPoint[2]);
    EXPECT_EQ(root.m_Applications.GetApplicationByExtendedTypeUrn_ptr("urn:tov:app:heating")->GetID(),
              ids.application);
    const auto kitchen = h.container.GetObjectFromID_ptr<QelTypedElement>(ids.element);
    EXPECT_EQ(kitchen->GetParentUrnPart(), "House:Ground floor:");
    EXPECT_EQ(root.m_ObjectRefs.GetObjectIds(), (std::vector<DWORD>{ids.objectRef}));
    EXPECT_EQ(root.m_ChannelViews.GetObjectIds(), (std::vector<DWORD>{ids.view}));
    EXPECT_EQ(root.m_DataPoints.GetSize(), 5u) << "the gateway's and four";
    const auto setpoint = h.container.GetObjectFromID_ptr<QelDP>(ids.dataPoint[0]);
    // LoadProject sets this handler on the device alone. The data point is linked to the device
    // only by way of its channel, so the text has to be found along that path.
    EXPECT_EQ(setpoint->GetFieldHandler(false), "heating/room-1");
}

TEST(ProjectEndToEnd, LoadLogInClearReloadAndDrop) {
    HubTest::Hub h;
    const QelAuthentification auth(kKey);
    // Watches the hub without owning it, so the end of the test can tell whether resetting h.dom
    // released the last owner.
    const std::weak_ptr<QelDOM> host = h.dom;
    // Objects registered before any project is loaded; clearing must return to exactly this count.
    const DWORD embedded = h.container.GetCount();

    const Loaded first = LoadProject(*h.dom, auth);
    ExpectLoaded(h, first);
    EXPECT_EQ(auth.UserAuthenification("anna", kPassword), first.user);
    const auto loaded = Registered(h.container);

    h.dom->ClearDOM();
    EXPECT_EQ(h.container.GetCount(), embedded);
    EXPECT_EQ(auth.UserAuthenification("anna", kPassword), 0xFFFFFFFFu) << "the user went with the project";
    // Comparing addresses proves that the ids still lead to the very same fixed objects, not to
    // replacements.
    for (const auto& [id, object] : HubTest::FixedObjects(*h.dom)) EXPECT_EQ(h.container.GetObject_ptr(id).get(), object);
    const QelRoot& root = h.dom->m_Root;
    EXPECT_EQ(root.m_GatewayChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
    EXPECT_EQ(root.m_StateVariablesChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
    EXPECT_EQ(root.m_GatewayDP.GetChannel_ptr().get(), &root.m_GatewayChannel);
    EXPECT_EQ(root.m_Structure.GetObjectIds(), (std::vector<DWORD>{301, 401}));
    EXPECT_EQ(h.container.GetObject_ptr(301)->GetName(), "Links");
    EXPECT_EQ(h.container.GetObject_ptr(401)->GetName(), "Scenes");

    const Loaded again = LoadProject(*h.dom, auth);
    // Channel ids are left out of this comparison, but the snapshots below cover them, since they
    // hold each registered id with its name.
    EXPECT_EQ(std::tie(again.user, again.application, again.device, again.component, again.view, again.element,
                       again.objectRef),
              std::tie(first.user, first.application, first.device, first.component, first.view, first.element,
                       first.objectRef));
    EXPECT_TRUE(std::equal(std::begin(again.dataPoint), std::end(again.dataPoint), std::begin(first.dataPoint)));
    EXPECT_EQ(Registered(h.container), loaded) << "the same objects under the same ids";
    ExpectLoaded(h, again);
    EXPECT_EQ(auth.UserAuthenification("anna", kPassword), first.user);

    // Capturing starts just before the drop, so an error logged while the hub is torn down would
    // show up in Lines.
    TestSupport::LogCapture capture(QelLogLevel::Error);
    h.dom.reset();
    EXPECT_TRUE(host.expired());
    // The container belongs to h, not to the hub, and so can still be asked after the hub is gone.
    EXPECT_EQ(h.container.GetCount(), 0u);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
