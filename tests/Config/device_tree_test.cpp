// The device tree as a host loads it: the field-handler chain through
// channel, component, parent components and device, the links and lists
// when parts of the tree die, and rights through the device.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelFieldHandler.h"
#include "DeviceTreeTestUtil.h"
#include "support/TestSupport.h"

using namespace DeviceTreeTest;

namespace {

using Params = QelFieldHandlerParams;

// The name has to be set first, since SetFieldHandlerParams refuses a list for an object without a
// handler of its own. With empty params the call is skipped, so parameters the object already has
// are not replaced.
template <class T>
void Name(T& object, const std::string& name, Params params = {}) {
    object.SetFieldHandler(name);
    if (!params.empty()) {
        ASSERT_TRUE(object.SetFieldHandlerParams(std::move(params)));
    }
}

// Parameters stay with an object whose name is cleared again.
template <class T>
void OnlyParams(T& object, Params params) {
    // The temporary name is needed only to get the list accepted. Clearing it leaves an object
    // that names no handler but can still pass its parameters down the tree.
    Name(object, "temporary", std::move(params));
    object.SetFieldHandler("");
}

struct ChainCase {
    const char* what;
    std::function<void(Tree&)> setUp;
    std::string name;  // as C1 and its datapoint see it
    Params params;
};

}  // namespace

// C1 sits on component K2, whose parent is K on device D. A lookup goes from the channel to its
// component, up through the parents and on to the device. Name and parameters are resolved
// separately, so several cases expect them from different objects.
TEST(DeviceTreeFieldHandler, ChainThroughComponentsAndDevice) {
    const std::vector<ChainCase> cases = {
        {"nothing named", [](Tree&) {}, "", {}},
        {"own handler wins",
         [](Tree& t) {
             Name(*t.C1, "c1", {{"own", "1"}});
             Name(*t.K2, "k2", {{"k2", "1"}});
             Name(*t.K, "k", {{"k", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
         },
         "c1",
         {{"own", "1"}}},
        {"component before its parent and the device",
         [](Tree& t) {
             Name(*t.K2, "k2", {{"k2", "1"}});
             Name(*t.K, "k", {{"k", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
         },
         "k2",
         {{"k2", "1"}}},
        {"parent component",
         [](Tree& t) {
             Name(*t.K, "k", {{"k", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
         },
         "k",
         {{"k", "1"}}},
        {"device of the top component",
         [](Tree& t) { Name(*t.D, "d", {{"d", "1"}}); },
         "d",
         {{"d", "1"}}},
        {"three levels, only the top component's device names one",
         [](Tree& t) {
             // K3 goes below K2, and C1 moves to it. The component link and the two channel lists
             // are separate data, so each is changed by hand. The name then has to travel past K3,
             // K2 and K before D answers.
             auto k3 = t.Component("K3");
             Nest(k3, t.K2);
             t.C1->SetComponent_ptr(k3);
             t.K2->GetChannelIds().Remove(t.C1->GetID());
             k3->GetChannelIds().Add(*t.C1);
             Name(*t.D, "d", {{"d", "1"}});
         },
         "d",
         {{"d", "1"}}},
        {"name from the component's own device, parameters from the parent chain's device",
         [](Tree& t) {
             // K2's own device d2 supplies the name, yet its parameters are not used. The
             // parameter lookup follows the parent instead: K names nothing, so the list of K's
             // device D applies, although D has no name.
             auto d2 = t.devices->AddDevice_ptr(0xFFFFFFFF);
             Mount(t.K2, d2);
             Name(*d2, "d2", {{"d2", "1"}});
             OnlyParams(*t.D, {{"d", "1"}});
         },
         "d2",
         {{"d", "1"}}},
        {"parameters from the top ancestor's own list",
         [](Tree& t) {
             auto d2 = t.devices->AddDevice_ptr(0xFFFFFFFF);
             Mount(t.K2, d2);
             Name(*d2, "d2", {{"d2", "1"}});
             // Without a device, K ends the parameter lookup with its own list. D is still named
             // and has parameters, but they are not reached, so the result is "k" and not "d".
             t.K->SetDevice_ptr({});
             OnlyParams(*t.K, {{"k", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
         },
         "d2",
         {{"k", "1"}}},
        {"parent gone: the channel's device names, the component's own list applies",
         [](Tree& t) {
             Name(*t.K, "k", {{"k", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
             // With K gone, K2 still exists but can offer no name, so C1 takes the name from its
             // device. The parameters still come through K2, whose list is empty. In the next case
             // the component itself is gone, and both come from the device.
             t.Destroy(t.K);
         },
         "d",
         {}},
        {"component gone: the channel asks its device",
         [](Tree& t) {
             Name(*t.K2, "k2", {{"k2", "1"}});
             Name(*t.D, "d", {{"d", "1"}});
             t.Destroy(t.K2);
         },
         "d",
         {{"d", "1"}}},
        {"own name cleared: the channel inherits again",
         [](Tree& t) {
             Name(*t.C1, "c1", {{"own", "1"}});
             Name(*t.K2, "k2", {{"k2", "1"}});
             // C1 still stores its "own" parameters after this, but without a name of its own they
             // do not count, and the list of K2 is returned.
             t.C1->SetFieldHandler("");
         },
         "k2",
         {{"k2", "1"}}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        auto dp = tree.DataPoint("Level", QelDP::ALL);
        Join(tree.C1, dp);
        c.setUp(tree);
        EXPECT_EQ(tree.C1->GetFieldHandler(), c.name);
        EXPECT_EQ(tree.C1->GetFieldHandlerParams(), c.params);
        // With false the datapoint reports the inherited name, with true only a name set on
        // itself, which is empty here in every case.
        EXPECT_EQ(dp->GetFieldHandler(false), c.name);
        EXPECT_EQ(dp->GetFieldHandler(true), "");
        EXPECT_EQ(dp->GetFieldHandlerParams(), c.params);
    }
}

TEST(DeviceTreeFieldHandler, ComponentAndDeviceOwnRules) {
    Tree tree;
    EXPECT_FALSE(tree.K2->SetFieldHandlerParams({{"a", "1"}})) << "no handler of its own";
    EXPECT_FALSE(tree.D->SetFieldHandlerParams({{"a", "1"}}));
    Name(*tree.K, "k", {{"k", "1"}});
    EXPECT_EQ(tree.K2->GetFieldHandler(), "k");
    EXPECT_EQ(tree.K2->GetFieldHandlerParams(), (Params{{"k", "1"}}));

    Name(*tree.D, "d", {{"d", "1"}});
    tree.D->SetFieldHandler("");
    EXPECT_EQ(tree.D->GetFieldHandler(), "");
    // An object without a name accepts no new parameters, but the ones it got earlier are kept and
    // handed down. C0 below shows that the lookup does not require the owner of the list to have a
    // name.
    EXPECT_FALSE(tree.D->SetFieldHandlerParams({{"x", "1"}})) << "refused until a name is set again";
    EXPECT_EQ(tree.D->GetFieldHandlerParams(), (Params{{"d", "1"}})) << "the parameters stay";
    EXPECT_EQ(tree.C0->GetFieldHandlerParams(), (Params{{"d", "1"}})) << "and are still inherited";

    Params refused{{"kept", "1"}};
    // std::move only permits the callee to take the list. The setter must decide on refusal before
    // it moves anything out, so that the caller can use the same list again; reading refused
    // afterwards is the point of the check.
    EXPECT_FALSE(tree.K2->SetFieldHandlerParams(std::move(refused)));
    EXPECT_EQ(refused, (Params{{"kept", "1"}})) << "a refused list is left as it was";
}

TEST(DeviceTreeFieldHandler, ObjectsShareOneTableEntry) {
    Tree tree;
    const auto table = tree.container.GetFieldHandlerTable_ptr();
    tree.D->SetFieldHandler("bus");
    tree.K->SetFieldHandler("bus");
    tree.C0->SetFieldHandler("bus");
    tree.P0->SetFieldHandler("bus");
    EXPECT_EQ(table->Size(), 1u);
    // The checks compare addresses, not text, to show that all four objects refer to the same
    // stored characters. Entries must also keep their place when the table grows, because names
    // already handed out point into it.
    const char* const entry = tree.D->GetFieldHandler().data();
    EXPECT_EQ(tree.K->GetFieldHandler().data(), entry);
    EXPECT_EQ(tree.C0->GetFieldHandler().data(), entry);
    EXPECT_EQ(tree.P0->GetFieldHandler(true).data(), entry);

    auto other = tree.devices->AddDevice_ptr(0xFFFFFFFF);
    other->SetFieldHandler("other");
    EXPECT_EQ(table->Size(), 2u);
    EXPECT_EQ(tree.D->GetFieldHandler().data(), entry) << "a later name moves no earlier one";
    EXPECT_EQ(table->NameAt(1), "other");
}

// A parent chain that a host made into a cycle, or longer than the bound,
// still answers.
TEST(DeviceTreeFieldHandler, ParentChainsAreBounded) {
    RootCollections roots;
    auto a = roots.components->AddComponent_ptr(0xFFFFFFFF);
    auto b = roots.components->AddComponent_ptr(0xFFFFFFFF);
    auto device = roots.devices->AddDevice_ptr(0xFFFFFFFF);
    Name(*device, "device of a", {{"d", "1"}});
    // a and b become each other's parent, and only a has a device. A walk that followed parents
    // without a stop would never end, so the lookup has to give up the parent chain and go on to
    // the device.
    a->SetParent_ptr(b);
    b->SetParent_ptr(a);
    a->SetDevice_ptr(device);
    EXPECT_EQ(a->GetFieldHandler(), "device of a") << "b is not walked back to a";
    EXPECT_EQ(b->GetFieldHandler(), "device of a") << "b's chain ends at a, whose device names one";
    EXPECT_EQ(b->GetFieldHandlerParams(), (Params{{"d", "1"}}));
    a->SetParent_ptr(a);
    EXPECT_EQ(a->GetFieldHandler(), "device of a");

    // A chain of 100 with a handler only on the top: found within 64.
    std::vector<std::shared_ptr<QelComponent>> chain{roots.components->AddComponent_ptr(0xFFFFFFFF)};
    Name(*chain.front(), "top", {{"top", "1"}});
    for (int i = 1; i < 100; ++i) {
        chain.push_back(roots.components->AddComponent_ptr(0xFFFFFFFF));
        // The new component is already at the back, so its parent is the one at size() - 2. With i
        // = 1 the size is 2 and the parent is chain[0]. The index in chain thus equals the number
        // of levels below the top.
        Nest(chain.back(), chain[chain.size() - 2]);
    }
    const int limit = QelComponent::MaxChainLength;
    // The bound counts the starting component too. From index limit - 1 the walk visits exactly
    // limit components and the last is the top; from index limit the top would be one too many, so
    // name and parameters stay empty.
    for (const auto& [below, found] : std::vector<std::pair<int, bool>>{
             {0, true}, {1, true}, {limit - 1, true}, {limit, false}, {99, false}}) {
        SCOPED_TRACE(fmt::format("{} below the top", below));
        EXPECT_EQ(chain[below]->GetFieldHandler(), found ? "top" : "");
        EXPECT_EQ(chain[below]->GetFieldHandlerParams(), (found ? Params{{"top", "1"}} : Params{}));
    }
}

TEST(DeviceTreeLifecycle, DyingChannelLeavesItsListsOnly) {
    Tree tree;
    // The id is saved up front because the lists are searched for it after the channel has been
    // destroyed.
    const DWORD c1 = tree.C1->GetID();
    ASSERT_TRUE(tree.D->GetChannelIds().Contains(c1));
    ASSERT_TRUE(tree.K2->GetChannelIds().Contains(c1));
    ASSERT_TRUE(tree.channels->ExistsObject(c1));
    auto dp = tree.DataPoint("On C1", QelDP::ALL);
    Join(tree.C1, dp);

    tree.Destroy(tree.C1);
    // Comparing the whole list shows that the dying channel took out its own id and left C0 in
    // place.
    EXPECT_EQ(tree.D->GetChannelIds().GetIds(), (std::vector<DWORD>{tree.C0->GetID()}));
    EXPECT_EQ(tree.K2->GetChannelIds().GetSize(), 0u);
    EXPECT_FALSE(tree.channels->ExistsObject(c1));
    EXPECT_TRUE(tree.container.GetObject_ptr(dp->GetID())) << "its datapoints stay";
    EXPECT_FALSE(dp->GetChannel_ptr());
}

TEST(DeviceTreeLifecycle, DyingDeviceAndComponentUnlinkNothing) {
    Tree tree;
    const DWORD d = tree.D->GetID();
    const DWORD k = tree.K->GetID();
    ASSERT_TRUE(tree.devices->ExistsObject(d));
    ASSERT_TRUE(tree.components->ExistsObject(k));

    tree.Destroy(tree.K);
    EXPECT_FALSE(tree.K2->GetParent_ptr());
    EXPECT_FALSE(tree.components->ExistsObject(k));
    // Unlike a channel, a dying component stays in its device's list, so an id found there may no
    // longer name a live object. Only the root collection drops it, and links such as K2's parent
    // simply turn null.
    EXPECT_TRUE(tree.D->GetComponentIds().Contains(k)) << "the management deletion unlinks";
    EXPECT_EQ(tree.K2->GetChannelIds().GetSize(), 1u);

    tree.Destroy(tree.D);
    EXPECT_FALSE(tree.C0->GetDevice_ptr());
    EXPECT_FALSE(tree.C1->GetDevice_ptr());
    EXPECT_FALSE(tree.devices->ExistsObject(d));
    EXPECT_EQ(tree.C0->GetDataPointIds().GetSize(), 3u);
    EXPECT_TRUE(tree.channels->ExistsObject(tree.C0->GetID()));
}

TEST(DeviceTreeLifecycle, ChannelRightsComeFromItsDevice) {
    Tree tree;
    auto parent = tree.C0->GetParentObjectRights();
    // Both sides are compared as pointers to the ObjectRights base, since the address of a base
    // part can differ from that of the whole object.
    EXPECT_EQ(parent.get(), static_cast<const Auth::ObjectRights*>(tree.D.get()));
    EXPECT_EQ(tree.P0->GetParentObjectRights().get(), static_cast<const Auth::ObjectRights*>(tree.C0.get()));

    const std::weak_ptr<QelDevice> watch = tree.D;
    tree.Destroy(tree.D);
    // The pointer in parent shares ownership, so destroying D in the tree does not free it yet.
    // The weak pointer expires only when parent is reset, which proves that nothing else still
    // holds the device.
    EXPECT_FALSE(watch.expired()) << "the rights handed out keep the device";
    parent.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(tree.C0->GetParentObjectRights(), nullptr) << "without a hub: none";
}

// The gateway's device and channels are registered without an owner: links
// to them share the registry entry and expire when the entry goes.
TEST(DeviceTreeLifecycle, LinksToUnownedObjectsFollowTheirEntry) {
    // Both objects are locals that the container does not own. They are declared after roots, so
    // they are destroyed before the container they are registered in.
    RootCollections roots;
    QelDevice gateway(QelObjectHandler::Unmanaged, roots.container, "Gateway", 12);
    QelChannel channel(QelObjectHandler::Unmanaged, roots.container, "Gateway channel", 13);
    channel.SetDevice_ptr(roots.container.GetObjectFromID_ptr<QelDevice>(12));
    gateway.GetChannelIds().Add(channel);
    EXPECT_EQ(channel.GetDevice_ptr().get(), &gateway);

    roots.container.Remove(12u);
    EXPECT_FALSE(channel.GetDevice_ptr()) << "expired although the device lives";
    // Registering the same object under the same id does not revive the old link. Whoever takes an
    // unowned object out and puts it back must set the links to it again, as the next step does.
    roots.container.Add(12, &gateway);
    EXPECT_FALSE(channel.GetDevice_ptr()) << "a new entry is a new owner: the link is made again";
    channel.SetDevice_ptr(roots.container.GetObjectFromID_ptr<QelDevice>(12));
    EXPECT_EQ(channel.GetDevice_ptr().get(), &gateway);
}

TEST(DeviceTreeCollections, AddOperationsNameAndListTheirObjects) {
    RootCollections roots;
    auto device = roots.devices->AddDevice_ptr(0xFFFFFFFF);
    // An id of 0 here, like 0xFFFFFFFF for the device, lets the collection choose one: from 1000
    // upwards for devices, from 1000000 for components. Other values, such as 4000, are used as
    // given.
    auto component = roots.components->AddComponent_ptr(0);
    auto channel = roots.channels->AddChannel_ptr(4000);
    ASSERT_TRUE(device && component && channel);
    EXPECT_EQ(device->GetName(), "Device");
    EXPECT_EQ(component->GetName(), "Component");
    EXPECT_EQ(component->HostNumber, -1);
    EXPECT_EQ(channel->GetName(), "Channel");
    EXPECT_GE(device->GetID(), 1000u);
    EXPECT_GE(component->GetID(), 1000000u);
    EXPECT_EQ(channel->GetID(), 4000u);
    EXPECT_TRUE(roots.devices->ExistsObject(device->GetID()));
    EXPECT_TRUE(roots.components->ExistsObject(component->GetID()));
    EXPECT_TRUE(roots.channels->ExistsObject(4000));
}

TEST(DeviceTreeCollections, TakenIdsLeaveNothingBehind) {
    RootCollections roots;
    // The returned pointer is dropped, yet the object stays registered and keeps id 4242 occupied
    // for all rows.
    ASSERT_TRUE(roots.container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, "Holder", 4242u));
    const DWORD registered = roots.container.GetCount();
    struct Row {
        const char* line;
        const char* function;
        std::function<bool()> add;
        // This is a reference to the live collection, so its size is read after the failed add and
        // not when the table is built.
        const QelEnum& collection;
    };
    const std::vector<Row> rows = {
        {"QelDevices::AddDevice failed - invalid ID = 4242", "[AddDevice_ptr] (qelDOMdev.cpp:",
         [&] { return !!roots.devices->AddDevice_ptr(4242); }, *roots.devices},
        {"QelComponents::AddComponent failed!", "[AddComponent_ptr] (qelDOMComponent.cpp:",
         [&] { return !!roots.components->AddComponent_ptr(4242); }, *roots.components},
        {"QelChannels::AddChannel failed - invalid ID = 4242", "[AddChannel_ptr] (qelDOMchn.cpp:",
         [&] { return !!roots.channels->AddChannel_ptr(4242); }, *roots.channels},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        EXPECT_FALSE(row.add());
        // An unchanged count shows that the object of the failed add is not left in the container;
        // the following checks show that it is not listed and did not replace the holder of the
        // id.
        EXPECT_EQ(roots.container.GetCount(), registered);
        EXPECT_EQ(row.collection.GetSize(), 0u);
        EXPECT_EQ(roots.container.GetObject_ptr(4242)->GetName(), "Holder");
        const auto lines = capture.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(row.line), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(row.function), std::string::npos) << lines.back();
    }
}

// Resolving names up the tree while a writer appends names to the table and
// switches a component's own handler.
TEST(DeviceTreeFieldHandler, ConcurrentResolutionWhileNamesAreAppended) {
    Tree tree;
    auto dp = tree.DataPoint("Level", QelDP::ALL);
    Join(tree.C1, dp);
    // D keeps its name for the whole run while K switches between "component" and none. A reader
    // starting at the datapoint or at K2 must therefore see one of these two names, and never an
    // empty or torn one.
    Name(*tree.D, "device");
    const std::set<std::string> allowed{"device", "component"};
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
    constexpr int kReads = 5000;
#else
    constexpr int kReads = 50000;
#endif
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    // Each pass adds a name not used before, so the table keeps growing under the readers. Even
    // passes name K, odd ones clear it, which moves the answer between K and D.
    std::thread writer([&] {
        const auto table = tree.container.GetFieldHandlerTable_ptr();
        for (int i = 0; !done.load(); ++i) {
            table->IndexOf(fmt::format("appended {}", i));
            tree.K->SetFieldHandler(i % 2 == 0 ? "component" : "");
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                const std::string name(i % 2 == 0 ? dp->GetFieldHandler(false) : tree.K2->GetFieldHandler());
                // The readers only count mismatches; the one check is made after all threads have
                // ended.
                if (allowed.count(name) == 0) ++unexpected;
                tree.C0->GetDefaultDPRead();
            }
        });
    // The order matters: the writer must stay active until the last reader is finished, and it
    // leaves its loop only once done is set, so joining it earlier would wait forever.
    for (auto& reader : readers) reader.join();
    done = true;
    writer.join();
    EXPECT_EQ(unexpected.load(), 0);
    // The readers called GetDefaultDPRead on C0 from four threads at once, and the cached result
    // must still be P0.
    EXPECT_EQ(tree.C0->CachedDefaultDPRead(), tree.P0->GetID());
}
