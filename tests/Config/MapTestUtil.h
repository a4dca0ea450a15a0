#pragma once
// Helpers of the map-datapoint tests: a hub with a fake scheduler on a fake
// clock, datapoints made by the construction functions, and a condition that
// does not hold.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Config/FakeScheduler.h"
#include "Config/HubTestUtil.h"
#include "Config/qelCondition.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "support/FakeClock.h"

namespace MapTest {

using VT = QelValueType;
constexpr unsigned int NoId = 0xFFFFFFFF;

// The collection lists the id.
inline bool Lists(const QelEnum& collection, DWORD id) { return collection.GetPositionByID(id) != NoId; }

template <class T>
QELVALUE Make(VT type, T x) {
    QELVALUE v(type);
    v = x;
    return v;
}

class Fixture : public testing::Test {
protected:
    std::shared_ptr<QelVarDP> MakeDP(VT type, std::string name = "VarDP") {
        auto dp = DOM::AddVarDP(*hub.dom, NoId);
        EXPECT_TRUE(dp);
        dp->SetValueType(type);
        dp->SetName(std::move(name));
        return dp;
    }
    std::shared_ptr<QelMapDP> MakeMap(QelMapDP::Type type) {
        auto map = DOM::AddMapDP(*hub.dom, NoId, false);
        EXPECT_TRUE(map);
        map->SetMappingType(type);
        return map;
    }
    // Enables the map's condition with one entry "<dp> = 1" on a datapoint
    // holding 0.
    void MakeConditionFalse(QelMapDP& map) {
        zero = MakeDP(VT::Integer, "Zero");
        zero->SetValue(Make(VT::Integer, 0), true, false, "");
        QelSingleCondition* single = map.GetMapCondition().AddSingleCondition();
        single->m_Operator = QelSingleCondition::OP_AND;
        single->m_ConditionType = QelSingleCondition::DP_EXACTVALUE;
        single->m_TriggerType = QelSingleCondition::DP_VALUE_CHECK_ONLY;
        single->m_valLeft = Make(VT::ObjectId, zero->GetID());
        single->m_valRight1 = Make(VT::Integer, 1);
        single->m_bRight1Converted = true;
        map.GetMapCondition().SetEnabled(true);
    }

    TestSupport::FakeClock clock;
    HubTest::Hub hub;
    SchedulerTest::FakeScheduler scheduler{*hub.dom};
    std::shared_ptr<QelVarDP> zero;
};

}  // namespace MapTest
