/*
 * Checks the collection of datapoint views and the creation of datapoints in the root collection.
 * A view is added with a datapoint id, an index from 0 to 100, two texts and a number; the
 * collection keeps it sorted by index while the container registers it by id. A view finds its
 * datapoint through the container and does not keep it alive. Failed additions must leave both the
 * collection and the container as they were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelDOMdp.h"
#include "DataPointTestUtil.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

class DataPointViews : public DataPointTest::Fixture {
protected:
    void SetUp() override {
        DataPointTest::Fixture::SetUp();
        // The unique_ptr is the owner of this collection, unlike the views added to it, which the
        // container owns.
        viewsOwner = std::make_unique<QelDPViews>(QelObjectHandler::Unmanaged, *container, "Views", 0xFFFFFFFF);
    }
    void TearDown() override {
        // The collection was built on the container, so it is destroyed before the base fixture is
        // torn down.
        viewsOwner.reset();
        DataPointTest::Fixture::TearDown();
    }

    std::unique_ptr<QelDPViews> viewsOwner;
    QelDPViews& views() { return *viewsOwner; }
};

std::vector<int> Indexes(const QelDPViews& views) {
    std::vector<int> indexes;
    for (const auto& view : views.GetObjects_ptr<QelDPView>()) indexes.push_back(view->GetIndex());
    return indexes;
}

}  // namespace

TEST_F(DataPointViews, TypeCodes) {
    EXPECT_EQ(views().GetType(), 0x700003u);
    EXPECT_TRUE(views().IsTypeOf(0x3));
    EXPECT_EQ(root->GetType(), 0x43u);
    EXPECT_TRUE(root->IsTypeOf(0x3));
    EXPECT_TRUE(root->IsTypeOf(0x1));
    // The last argument is the wanted id. With 0xFFFFFFFF many views can be added side by side,
    // whereas a fixed id works once.
    auto view = views().AddDPView_ptr("V", 0, 0, "", 0, "", 0xFFFFFFFF);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetType(), 0x700001u);
    EXPECT_FALSE(view->IsTypeOf(0x41));
    EXPECT_FALSE(view->m_ParameterSet.GetParameter("any", "x")) << "an empty parameter set";
}

TEST_F(DataPointViews, IndexRangeAndOrder) {
    LogCapture capture(QelLogLevel::Error);
    // These are the values just outside the accepted range; 100 and 0 are added further down as
    // its two ends.
    for (int index : {101, -1}) {
        EXPECT_FALSE(views().AddDPView_ptr("V", 7, index, "", 0, "", 0xFFFFFFFF)) << index;
        EXPECT_TRUE(capture.Contains("Data point index out of range (" + std::to_string(index) + ")."));
    }
    EXPECT_EQ(views().GetSize(), 0u);
    EXPECT_EQ(container->GetCount(), 2u) << "nothing was created";

    auto last = views().AddDPView_ptr("Last", 7, 100, "first", 3, "second", 0xFFFFFFFF);
    ASSERT_TRUE(last);
    EXPECT_EQ(views().GetSortIndexByID(last->GetID()), "100");
    // The views are added as 100, 10, 2, 0. Compared as texts, "10" and "100" would come before
    // "2".
    for (int index : {10, 2, 0}) ASSERT_TRUE(views().AddDPView_ptr("V", 7, index, "", 0, "", 0xFFFFFFFF));
    EXPECT_EQ(Indexes(views()), (std::vector<int>{0, 2, 10, 100})) << "sorted as numbers, not as texts";

    EXPECT_EQ(last->GetDataPointId(), 7u);
    EXPECT_EQ(last->GetFirstText(), "first");
    EXPECT_EQ(last->GetNumber(), 3);
    EXPECT_EQ(last->GetSecondText(), "second");
    EXPECT_EQ(last->GetCollectionId(), views().GetID());
    EXPECT_TRUE(container->GetObject_ptr(last->GetID())) << "the container owns the view";
}

TEST_F(DataPointViews, ViewFailsWhenItsIdIsTaken) {
    auto first = views().AddDPView_ptr("A", 7, 1, "", 0, "", 5000);
    ASSERT_TRUE(first);
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(views().AddDPView_ptr("B", 7, 2, "", 0, "", 5000));
    EXPECT_TRUE(capture.Contains("Create new data point view instance failed."));
    EXPECT_EQ(views().GetSize(), 1u);
    EXPECT_EQ(container->GetObject_ptr(5000), first);
}

TEST_F(DataPointViews, ViewReachesItsDataPoint) {
    auto dp = MakeDP();
    auto view = views().AddDPView_ptr("V", dp->GetID(), 1, "", 0, "", 0xFFFFFFFF);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetDataPoint(), dp);
    auto none = views().AddDPView_ptr("None", 0, 2, "", 0, "", 0xFFFFFFFF);
    EXPECT_FALSE(none->GetDataPoint());

    const DWORD id = dp->GetID();
    // The local reference goes first, so that after Remove only a reference held by the view could
    // keep the datapoint alive. The id is saved beforehand because Remove still needs it.
    dp.reset();
    container->Remove(id);
    EXPECT_FALSE(view->GetDataPoint()) << "the datapoint was deleted";
}

TEST_F(DataPointViews, AddDataPoint) {
    auto dp = root->AddDP_ptr(0xFFFFFFFF);
    ASSERT_TRUE(dp);
    EXPECT_EQ(dp->GetName(), "DP");
    EXPECT_EQ(dp->GetType(), 0x41u);
    EXPECT_TRUE(root->ExistsObject(dp->GetID()));
    EXPECT_EQ(container->GetObject_ptr(dp->GetID()), dp);

    // The count is taken after the successful addition, so an object left behind by the failed one
    // would raise it.
    const DWORD count = container->GetCount();
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(root->AddDP_ptr(dp->GetID())) << "the id is taken";
    EXPECT_TRUE(capture.Contains("QelDPs::AddDP failed!"));
    EXPECT_EQ(container->GetCount(), count) << "nothing stays registered";
    EXPECT_EQ(root->GetSize(), 1u);
    EXPECT_EQ(container->GetObject_ptr(dp->GetID()), dp);
}
