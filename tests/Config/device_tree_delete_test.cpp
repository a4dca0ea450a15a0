// Deleting members of the device tree through a collection: the objects that
// list the deleted id lose it, unless the deletion only unregisters.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTreeTestUtil.h"

using namespace DeviceTreeTest;

namespace {

// The tree, a channel view V and a mapping M that both list the datapoint
// view W, and a collection beside the root collections.
struct DeleteTree : Tree {
    DeleteTree() {
        W = V->DPViews().AddDPView_ptr("W", P0->GetID(), 1, "", 0, "", kNone);
        M->DPViews().Add(W.get(), W->GetType());
        // So that only the views' own rules reach their embedded collections.
        container.Remove(V->DPViews().GetID());
        container.Remove(M->DPViews().GetID());
    }
    ~DeleteTree() { Reset(); }

    std::shared_ptr<QelChannelView> V = views->AddChannelView_ptr("V", kNone, "", "", 0, "", "", kNone);
    std::shared_ptr<QelChannelMapping> M = mappings->AddChannelMapping_ptr("M", kNone, "", "", "", "", kNone);
    std::shared_ptr<QelDPView> W;
    std::shared_ptr<QelEnum> extra = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "extra", kNone);
    std::shared_ptr<QelEnum> doomed = container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "doomed", kNone);
};

struct Holder {
    const char* name;
    std::function<bool(DeleteTree&, DWORD)> holds;
};

struct UnlinkCase {
    const char* what;
    std::function<std::shared_ptr<QelObject>(DeleteTree&)> deleted;
    std::vector<Holder> holders;
};

enum class Way { DeleteAllUnlinking, DeleteAllUnregisteringOnly, DeleteOne };

const std::vector<UnlinkCase>& Cases() {
    static const std::vector<UnlinkCase> cases{
        {"channel",
         [](DeleteTree& t) { return t.C1; },
         {{"its device", [](DeleteTree& t, DWORD id) { return t.D->GetChannelIds().Contains(id); }},
          {"its component", [](DeleteTree& t, DWORD id) { return t.K2->GetChannelIds().Contains(id); }},
          {"the root channels", [](DeleteTree& t, DWORD id) { return t.channels->ExistsObject(id); }},
          {"another collection", [](DeleteTree& t, DWORD id) { return t.extra->ExistsObject(id); }}}},
        {"component",
         [](DeleteTree& t) { return t.K; },
         {{"its device", [](DeleteTree& t, DWORD id) { return t.D->GetComponentIds().Contains(id); }},
          {"the root components", [](DeleteTree& t, DWORD id) { return t.components->ExistsObject(id); }}}},
        {"datapoint",
         [](DeleteTree& t) { return t.P1; },
         {{"its channel", [](DeleteTree& t, DWORD id) { return t.C0->GetDataPointIds().Contains(id); }},
          {"the root datapoints", [](DeleteTree& t, DWORD id) { return t.dataPoints->ExistsObject(id); }}}},
        {"datapoint view",
         [](DeleteTree& t) { return t.W; },
         {{"the channel view", [](DeleteTree& t, DWORD id) { return t.V->DPViews().ExistsObject(id); }},
          {"the mapping", [](DeleteTree& t, DWORD id) { return t.M->DPViews().ExistsObject(id); }}}},
    };
    return cases;
}

TEST(DeviceTreeDelete, DeletedMembersLeaveEveryListThatHoldsThem) {
    for (const UnlinkCase& c : Cases()) {
        for (const Way way : {Way::DeleteAllUnlinking, Way::DeleteAllUnregisteringOnly, Way::DeleteOne}) {
            SCOPED_TRACE(testing::Message() << c.what << ", way " << static_cast<int>(way));
            DeleteTree t;
            const std::shared_ptr<QelObject> deleted = c.deleted(t);  // kept alive: no destructor unlinks it
            ASSERT_TRUE(deleted);
            const DWORD id = deleted->GetID();
            t.doomed->Add(deleted.get(), deleted->GetType());
            t.extra->Add(deleted.get(), deleted->GetType());
            for (const Holder& holder : c.holders) ASSERT_TRUE(holder.holds(t, id)) << holder.name;

            if (way == Way::DeleteOne)
                EXPECT_TRUE(t.doomed->Delete(deleted));
            else
                t.doomed->DeleteAll(way == Way::DeleteAllUnlinking ? QelEnum::Unlink : QelEnum::UnregisterOnly);

            EXPECT_EQ(t.doomed->GetSize(), 0u);
            EXPECT_FALSE(t.container.GetObject_ptr(id));
            const bool kept = way == Way::DeleteAllUnregisteringOnly;
            EXPECT_EQ(t.extra->ExistsObject(id), kept);
            for (const Holder& holder : c.holders) EXPECT_EQ(holder.holds(t, id), kept) << holder.name;
        }
    }
}

// Lists of other kinds keep the id: a device's channel list is not a
// datapoint's place, nor is a channel's datapoint list a channel's.
TEST(DeviceTreeDelete, OnlyTheMatchingListLosesTheId) {
    DeleteTree t;
    // Ids of one kind placed in lists of another: only the rule of the
    // deleted kind may take them out.
    t.D->GetChannelIds().Add(*t.P1);
    t.D->GetChannelIds().Add(*t.K2);
    t.C0->GetDataPointIds().Add(*t.C1);
    t.K->GetChannelIds().Add(*t.P2);
    t.V->DPViews().Add(t.C0.get(), 0);
    t.doomed->Add(t.P1.get(), 0);
    t.doomed->Add(t.P2.get(), 0);
    t.doomed->Add(t.K2.get(), 0);
    t.doomed->DeleteAll(QelEnum::Unlink);
    EXPECT_FALSE(t.C0->GetDataPointIds().Contains(t.P1->GetID())) << "a datapoint leaves its channel";
    EXPECT_TRUE(t.D->GetChannelIds().Contains(t.P1->GetID())) << "but not a device's channel list";
    EXPECT_TRUE(t.D->GetChannelIds().Contains(t.K2->GetID())) << "a component leaves only the component list";
    EXPECT_TRUE(t.K->GetChannelIds().Contains(t.P2->GetID())) << "a component's channel list is for channels";
    EXPECT_TRUE(t.C0->GetDataPointIds().Contains(t.C1->GetID()));

    t.doomed->Add(t.C0.get(), 0);
    t.doomed->DeleteAll(QelEnum::Unlink);
    EXPECT_TRUE(t.V->DPViews().ExistsObject(t.C0->GetID())) << "a view's collection loses only datapoint views";
    EXPECT_FALSE(t.D->GetChannelIds().Contains(t.C0->GetID()));
}

}  // namespace
