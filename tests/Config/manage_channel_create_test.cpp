// Channel creation from the channel-type table, and the hub's channel
// generation.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Config/ChannelCreateTestUtil.h"
#include "Config/HubTestUtil.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelManageChannel.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace {

using namespace ChannelCreateTest;

// The channel-type table as the management interface documents it.
struct ExpectedDP {
    std::string name;
    // Added to the first datapoint id to give this datapoint's id. It is not the position in the
    // row: AESKey is the fourth entry but has offset 4, so with first id 5000 it gets 5004.
    unsigned int offset;
    VT valueType;
    SubType subType;
    // Compared as a whole mask, so an extra operation bit fails the test just as a missing one
    // does.
    unsigned int operations;
    bool shown = true;  // UI flag bit 0 kept
};

// Rows are told apart by type, not by name: the Key row also expects the channel name "Input",
// with different operations from the Input row.
struct ExpectedRow {
    CT type;
    std::string channelName;
    std::vector<ExpectedDP> dataPoints;
    // -1 means that no default is expected and the cached id must be None. The index counts
    // entries in the row; the id is then worked out from that entry's offset.
    int defaultRead = -1;  // index into dataPoints
    int defaultWrite = -1;
};

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid. The failure test walks the same rows, so a row added here is covered there too.
const std::vector<ExpectedRow>& TableRows() {
    static const std::vector<ExpectedRow> rows{
        {CT::BinaryTrigger, "BinaryTrigger", {{"Switch", 0, VT::Binary, SubType::Switch, E}}},
        {CT::BinarySensor, "BinarySensor", {{"Switch", 0, VT::Binary, SubType::Switch, R | E}}, 0},
        {CT::BinaryActuator, "BinaryActuator", {{"Switch", 0, VT::Binary, SubType::Switch, 7}}, 0, 0},
        {CT::DimmingSensor,
         "DimmingSensor",
         {{"BinarySwitch", 0, VT::Binary, SubType::Switch, E, false},
          {"DimmingValue", 1, VT::RelScaling, SubType::Generic, E}}},
        {CT::DimmingActuator,
         "DimmingActuator",
         {{"BinarySwitch", 0, VT::Binary, SubType::Switch, 7},
          {"DimmingValue", 1, VT::Scaling, SubType::Generic, 7},
          {"StepDimmingValue", 2, VT::RelScaling, SubType::Generic, W}},
         1,
         1},
        {CT::ShutterSensor,
         "ShutterSensor",
         {{"UpDown", 0, VT::Binary, SubType::UpDown, E}, {"UpDownValue", 1, VT::RelScaling, SubType::Generic, E}}},
        {CT::ShutterActuator,
         "ShutterActuator",
         {{"UpDown", 0, VT::Binary, SubType::UpDown, W | E},
          {"StepUpDown", 1, VT::Binary, SubType::Step, W},
          {"UpDownValue", 2, VT::Scaling, SubType::Generic, 7},
          {"StepUpDownValue", 3, VT::RelScaling, SubType::Generic, W},
          {"Safety", 4, VT::Binary, SubType::Enable, R | W}},
         2,
         0},
        {CT::Heating,
         "Heating",
         {{"CurTemp", 0, VT::Float, SubType::Temperature, R | E},
          {"TargetTemp", 1, VT::Float, SubType::Temperature, 7},
          {"ComfortMode", 2, VT::Binary, SubType::Enable, 7},
          {"NightMode", 3, VT::Binary, SubType::Enable, 7},
          {"StandByMode", 4, VT::Binary, SubType::Enable, 7},
          {"HeatFrostProtection", 5, VT::Binary, SubType::Enable, 7}}},
        {CT::TimeServer,
         "TimeServer",
         {{"Date", 0, VT::Date, SubType::Generic, R | E},
          {"Time", 1, VT::Time, SubType::Generic, R | E},
          {"DateTime", 2, VT::DateTime, SubType::Generic, R | E}},
         2},
        {CT::TimeClient,
         "TimeClient",
         {{"Date", 0, VT::Date, SubType::Generic, W},
          {"Time", 1, VT::Time, SubType::Generic, W},
          {"DateTime", 2, VT::DateTime, SubType::Generic, W}},
         -1,
         2},
        {CT::Message, "Message", {{"Message", 0, VT::String, SubType::Generic, R | W}}, 0, 0},
        {CT::ScalingSensor, "ScalingSensor", {{"Scaling", 0, VT::Scaling, SubType::Generic, R | E}}, 0},
        {CT::ScalingActuator, "ScalingActuator", {{"Scaling", 0, VT::Scaling, SubType::Generic, 7}}, 0, 0},
        {CT::FloatSensor, "FloatSensor", {{"Float", 0, VT::Float, SubType::Generic, R | E}}, 0},
        {CT::FloatActuator, "FloatActuator", {{"Float", 0, VT::Float, SubType::Generic, 7}}, 0, 0},
        {CT::StateVariables, "StateVariables", {}},
        {CT::Communication,
         "Communication",
         {{"SMS", 0, VT::String, SubType::SMS, W}, {"EMail", 1, VT::String, SubType::EMail, W}},
         -1,
         1},
        {CT::Input,
         "Input",
         {{"Press", 0, VT::Byte, SubType::Generic, R | E}, {"PressLong", 1, VT::Byte, SubType::Generic, R | E}},
         0},
        {CT::VirtualKey,
         "VirtualKey",
         {{"Level", 0, VT::Scaling, SubType::Generic, R | E},
          {"Switch", 1, VT::Binary, SubType::Switch, R | E},
          {"Condition", 2, VT::Byte, SubType::Generic, R | E}},
         0,
         0},
        {CT::Maintenance,
         "Maintenance",
         {{"ConfigPending", 0, VT::Binary, SubType::Bool, R | E, false},
          {"LowBat", 1, VT::Binary, SubType::Bool, R | E, false},
          {"StickyUnreach", 2, VT::Binary, SubType::Bool, R | E, false},
          {"AESKey", 4, VT::Byte, SubType::ByteUCounter, R | E, false}},
         1,
         2},
        {CT::CentralMaintenance, "CentralMaintenance", {{"InstallMode", 0, VT::Binary, SubType::Bool, R | E, false}}, 0},
        {CT::Key,
         "Input",
         {{"Press", 0, VT::Byte, SubType::Generic, E}, {"PressLong", 1, VT::Byte, SubType::Generic, E}}},
    };
    return rows;
}

// Gives the numeric code for trace messages, which also works for the values without a row that
// the failure test casts to CT.
std::string TypeName(CT type) { return std::to_string(static_cast<unsigned int>(type)); }

// Returns null both when the id is not registered and when the object there is not a datapoint, so
// callers assert the result before using it.
std::shared_ptr<QelDP> DataPointOf(const QelDomContainer& container, DWORD id) {
    return std::dynamic_pointer_cast<QelDP>(container.GetObjectFromID_ptr(id));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own hub and can
// reuse ids such as 4000 and 5000.
class ManageChannelCreate : public ::testing::Test {
protected:
    HubTest::Hub hub;
    // The references are bound in declaration order: dom needs hub, and root needs dom. Keep hub
    // first.
    QelDOM& dom = *hub.dom;
    QelDomContainer& container = hub.container;
    QelRoot& root = dom.m_Root;
};

// Every row: name, type, datapoints with ids, types, operations, shown
// flag, channel link and collection, the cached defaults; the queue stays.
TEST(ManageChannelCreateTable, EveryRowBuildsItsChannel) {
    for (const ExpectedRow& row : TableRows()) {
        SCOPED_TRACE(row.channelName + " type " + TypeName(row.type));
        // Each row gets its own hub because all rows use the same ids, 4000 for the channel and
        // 5000 upwards for its datapoints.
        HubTest::Hub fresh;
        QelDOM& d = *fresh.dom;
        // Two different codes show that the first one serves every datapoint of the row: all are
        // expected to be of type Knx, even the six of Heating, and the queue must still hold both
        // codes afterwards.
        std::deque<unsigned int> codes{Knx, Var};
        const auto channel = QelManageChannel::CreateChannel_ptr(d, row.type, codes, 4000, 5000);
        ASSERT_TRUE(channel);
        EXPECT_EQ(codes, (std::deque<unsigned int>{Knx, Var}));
        EXPECT_EQ(channel->GetID(), 4000u);
        EXPECT_EQ(channel->GetName(), row.channelName);
        EXPECT_EQ(channel->GetChannelType(), row.type);
        EXPECT_TRUE(d.m_Root.m_Channels.ExistsObject(4000));
        const QelIdArray& ids = channel->GetDataPointIds();
        // Stops the test on a mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(ids.GetCount(), row.dataPoints.size());
        for (std::size_t i = 0; i < row.dataPoints.size(); ++i) {
            const ExpectedDP& expected = row.dataPoints[i];
            SCOPED_TRACE(expected.name);
            const DWORD id = 5000 + expected.offset;
            // Checks order and id together: position 3 of Maintenance must hold 5004, not 5003.
            EXPECT_EQ(ids.GetObjectIDAt(static_cast<unsigned int>(i)), id);
            const auto dp = DataPointOf(fresh.container, id);
            ASSERT_TRUE(dp);
            EXPECT_EQ(dp->GetType(), Knx);
            EXPECT_EQ(dp->GetName(), expected.name);
            EXPECT_EQ(dp->GetValueType(), expected.valueType);
            EXPECT_EQ(dp->GetValueSubType(), expected.subType);
            EXPECT_EQ(dp->GetOperations(), expected.operations);
            // Only bit 0 is compared; other UI flags may have any value here.
            EXPECT_EQ(dp->GetUIFlags() & 1u, expected.shown ? 1u : 0u);
            EXPECT_EQ(dp->GetChannel_ptr(), channel);
            // CreationFlag is reached through QelKnxDP, hence the downcast of a datapoint expected
            // to be of type Knx. Channels built from the table leave it at 0.
            EXPECT_EQ(std::static_pointer_cast<QelKnxDP>(dp)->CreationFlag, 0);
            EXPECT_TRUE(d.m_Root.m_DataPoints.ExistsObject(id));
        }
        // Turns a row index into the expected id. For ShutterActuator, read index 2 gives 5002 and
        // write index 0 gives 5000; for TimeClient, read index -1 gives None.
        const auto idAt = [&row](int index) { return index < 0 ? None : 5000 + row.dataPoints[index].offset; };
        EXPECT_EQ(channel->CachedDefaultDPRead(), idAt(row.defaultRead));
        EXPECT_EQ(channel->CachedDefaultDPWrite(), idAt(row.defaultWrite));
    }
}

TEST_F(ManageChannelCreate, MaintenanceLeavesOffsetThreeUnused) {
    const auto channel = QelManageChannel::CreateChannel_ptr(dom, CT::Maintenance, Knx, 4000, 5000);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetDataPointIds().GetIds(), (std::vector<unsigned int>{5000, 5001, 5002, 5004}));
    // The gap is a free id, not a datapoint that was made and left out of the channel's list.
    EXPECT_FALSE(container.GetObjectFromID_ptr(5003));
}

// Codes without a row, an empty queue and a queue naming no datapoint
// class all fail; the channel and whatever was made for it are gone.
TEST_F(ManageChannelCreate, FailedSetUpLeavesNothingBehind) {
    struct Case {
        std::string what;
        CT type;
        std::deque<unsigned int> codes;
    };
    std::vector<Case> cases;
    // The queue holds a usable code in these cases, so the type alone makes the creation fail.
    for (const unsigned int code : {0u, 8u, 17u, 18u, 19u, 20u, 21u, 22u, 25u, 26u, 27u, 33u, 0xD000u, 0x10000u})
        cases.push_back({"no row", static_cast<CT>(code), {Knx}});
    for (const ExpectedRow& row : TableRows())
        if (!row.dataPoints.empty()) cases.push_back({"empty queue", row.type, {}});
    cases.push_back({"channel class", CT::ShutterActuator, {0x21}});
    cases.push_back({"collection class", CT::BinaryActuator, {0x3}});
    cases.push_back({"unknown code", CT::BinaryActuator, {0x1234}});

    // Taken once before all the cases and never refreshed, so anything one case leaves behind
    // shows up in its own checks and in those that follow. Reusing ids 4000 and 5000 in each case
    // depends on this clean-up as well.
    const std::set<DWORD> before = RegisteredIds(container);
    const DWORD channels = root.m_Channels.GetCount();
    const DWORD dataPoints = root.m_DataPoints.GetCount();
    for (Case& c : cases) {
        SCOPED_TRACE(c.what + " type " + TypeName(c.type));
        // The call gets the case's own queue, so a copy is kept to show that a failed creation
        // does not consume codes either.
        const std::deque<unsigned int> codes = c.codes;
        EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, c.type, c.codes, 4000, 5000));
        EXPECT_EQ(c.codes, codes);
        EXPECT_EQ(RegisteredIds(container), before);
        // The collections are counted besides the registered ids, so an entry left in a collection
        // without its object would also be noticed.
        EXPECT_EQ(root.m_Channels.GetCount(), channels);
        EXPECT_EQ(root.m_DataPoints.GetCount(), dataPoints);
    }
}

TEST_F(ManageChannelCreate, StateVariablesNeedNoDatapointCode) {
    std::deque<unsigned int> codes;
    const auto channel = QelManageChannel::CreateChannel_ptr(dom, CT::StateVariables, codes, 4000, 5000);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetName(), "StateVariables");
    EXPECT_EQ(channel->GetDataPointIds().GetCount(), 0u);
}

// Ids held by others: the datapoints there are missing, the set-up fails
// and the rest goes again; the other object stays.
TEST_F(ManageChannelCreate, OverlappingIdsFailTheChannel) {
    // ShutterActuator needs 5000 to 5004, so this object sits exactly where UpDownValue would go,
    // in the middle of the range.
    const auto other = container.CreateObjectByType_ptr(QelObjectHandler::Managed, Var, "Other", 5002);
    ASSERT_TRUE(other);
    // Taken after the other object exists, so equality below means both that it survived and that
    // nothing was added.
    const std::set<DWORD> before = RegisteredIds(container);
    EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, CT::ShutterActuator, Knx, 4000, 5000));
    EXPECT_EQ(RegisteredIds(container), before);
    EXPECT_EQ(container.GetObjectFromID_ptr(5002), other);
    EXPECT_EQ(other->GetName(), "Other");
    EXPECT_FALSE(root.m_DataPoints.ExistsObject(5000));
}

TEST_F(ManageChannelCreate, NoFirstIdTakesOrdinaryIds) {
    const auto channel = QelManageChannel::CreateChannel_ptr(dom, CT::Heating, Knx, None, None);
    ASSERT_TRUE(channel);
    // With None as first id, ids are expected from 1000 up to 999999, for the channel and for its
    // datapoints.
    EXPECT_GE(channel->GetID(), 1000u);
    EXPECT_LT(channel->GetID(), 1000000u);
    const std::vector<unsigned int> ids = channel->GetDataPointIds().GetIds();
    ASSERT_EQ(ids.size(), 6u);
    // A set drops duplicates, so a size of 6 proves that all six ids differ.
    EXPECT_EQ(std::set<unsigned int>(ids.begin(), ids.end()).size(), 6u);
    for (const unsigned int id : ids) {
        EXPECT_GE(id, 1000u);
        EXPECT_LT(id, 1000000u);
        ASSERT_TRUE(DataPointOf(container, id)) << id;
        EXPECT_TRUE(root.m_DataPoints.ExistsObject(id)) << id;
    }
    // The channel's list keeps the table order even when the ids are not derived from offsets.
    EXPECT_EQ(DataPointOf(container, ids[0])->GetName(), "CurTemp");
}

TEST_F(ManageChannelCreate, ChannelIdHeldElsewhereCreatesNothing) {
    // Here the clash is on the channel's own id while 5000 is free, so no datapoint may appear
    // either.
    ASSERT_TRUE(container.CreateObjectByType_ptr(QelObjectHandler::Managed, Var, "Other", 4000));
    const std::set<DWORD> before = RegisteredIds(container);
    EXPECT_FALSE(QelManageChannel::CreateChannel_ptr(dom, CT::BinaryActuator, Knx, 4000, 5000));
    EXPECT_EQ(RegisteredIds(container), before);
}

TEST_F(ManageChannelCreate, CreateDPAndSet) {
    // The channel is added directly, without a table type, so its datapoint list holds only what
    // the calls below attach.
    const auto channel = root.m_Channels.AddChannel_ptr(4000);
    ASSERT_TRUE(channel);

    const auto knx = QelManageChannel::CreateDPAndSet_ptr(dom, channel, "Knx", 5000, Knx, VT::Float,
                                                          SubType::Temperature, R | W, 9);
    ASSERT_TRUE(knx);
    // The last argument ends up in CreationFlag; 9 is used to tell it from the 0 of table-built
    // datapoints.
    EXPECT_EQ(std::static_pointer_cast<QelKnxDP>(knx)->CreationFlag, 9);
    EXPECT_EQ(knx->GetOperations(), R | W);
    EXPECT_EQ(knx->GetChannel_ptr(), channel);

    // Without a channel the datapoint is still created and enters the root collection, but it is
    // linked to no channel.
    const auto loose =
        QelManageChannel::CreateDPAndSet_ptr(dom, nullptr, "Loose", 5001, Var, VT::Binary, SubType::Bool, E, 9);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->GetType(), Var);
    EXPECT_FALSE(loose->GetChannel_ptr());
    EXPECT_TRUE(root.m_DataPoints.ExistsObject(5001));
    EXPECT_EQ(channel->GetDataPointIds().GetIds(), (std::vector<unsigned int>{5000}));

    const std::set<DWORD> before = RegisteredIds(container);
    // Id 5002 is free, so each of these failures comes from the code alone.
    for (const unsigned int code : {0x21u, 0x3u, 0x1234u, 0u}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(QelManageChannel::CreateDPAndSet_ptr(dom, channel, "Other", 5002, code, VT::Binary,
                                                          SubType::Bool, E, 0));
        EXPECT_EQ(RegisteredIds(container), before);
    }
    // The reverse case: the code is usable, but 5000 already belongs to the first datapoint.
    EXPECT_FALSE(QelManageChannel::CreateDPAndSet_ptr(dom, channel, "Taken", 5000, Var, VT::Binary, SubType::Bool,
                                                      E, 0));
    // Neither the failed attempts nor the loose datapoint changed the channel's list, and 5000 is
    // not entered twice.
    EXPECT_EQ(channel->GetDataPointIds().GetIds(), (std::vector<unsigned int>{5000}));
}

TEST_F(ManageChannelCreate, SetChannelOnNoChannel) {
    std::deque<unsigned int> codes{Knx};
    EXPECT_FALSE(QelManageChannel::SetChannel(dom, nullptr, CT::BinaryActuator, codes, 5000));
    EXPECT_FALSE(QelManageChannel::SetChannel(dom, nullptr, CT::BinaryActuator, Knx, 5000));
    // Unlike both SetChannel overloads, this call reports success for a null channel although it
    // creates nothing, so true does not prove that datapoints exist.
    EXPECT_TRUE(QelManageChannel::SetChannelAndCreateDPs(dom, nullptr, CT::BinaryActuator, codes, 5000));
    EXPECT_FALSE(container.GetObjectFromID_ptr(5000));
}

// A KNX GA channel without a definition URN is a success without datapoints.
TEST_F(ManageChannelCreate, DefinitionTypeWithoutUrnIsEmptySuccess) {
    // Has to exist before the channel is created, so that the message checked at the end is
    // captured.
    TestSupport::LogCapture log(QelLogLevel::Verbose);
    const auto channel = QelManageChannel::CreateChannel_ptr(dom, CT::KnxGaChannel, Knx, 4000, 4001);
    ASSERT_TRUE(channel);
    // The channel is named "Channel" here rather than after a table row, while its type is still
    // set.
    EXPECT_EQ(channel->GetName(), "Channel");
    EXPECT_EQ(channel->GetChannelType(), CT::KnxGaChannel);
    EXPECT_EQ(channel->GetDataPointIds().GetCount(), 0u);
    EXPECT_TRUE(log.Contains("channel with emtpy extendedTypeUrn"));
}

TEST_F(ManageChannelCreate, GenerateChannelMarksModifiedOnSuccessOnly) {
    TestSupport::FakeClock clock;
    // The flag must start clear, or the check after the failed calls would say nothing about them.
    ASSERT_FALSE(dom.m_bModified.load());
    ASSERT_TRUE(container.CreateObjectByType_ptr(QelObjectHandler::Managed, Var, "Other", 4000));
    // Read after the other object is created, so only the two failing calls lie between this value
    // and its comparison.
    const std::int64_t stamp = dom.m_LastModified.Seconds();
    EXPECT_FALSE(dom.GenerateChannel_ptr(CT::BinaryActuator, Knx, 4000));
    // This time the id is free and the type is what fails; 4001 must be free again afterwards.
    EXPECT_FALSE(dom.GenerateChannel_ptr(CT::Generic, Knx, 4001));
    EXPECT_FALSE(container.GetObjectFromID_ptr(4001));
    EXPECT_FALSE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), stamp);

    // Moves the time on so that a stamp left over from before cannot pass for the new one.
    clock.Advance(std::chrono::seconds(90));
    const auto channel = dom.GenerateChannel_ptr(CT::ShutterActuator, Knx, 4002);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), clock.NowSeconds());
    const std::vector<unsigned int> ids = channel->GetDataPointIds().GetIds();
    ASSERT_EQ(ids.size(), 5u);
    // GenerateChannel_ptr is given no first datapoint id, so the datapoints take ids from the
    // ordinary range instead of following 4002.
    for (const unsigned int id : ids) {
        EXPECT_GE(id, 1000u);
        EXPECT_LT(id, 1000000u);
        EXPECT_EQ(container.GetObjectFromID_ptr(id)->GetType(), Knx);
    }
}

}  // namespace
