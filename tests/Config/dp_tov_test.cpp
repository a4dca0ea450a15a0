/*
 * Tests a datapoint that reads and writes through host hooks, addressed by its field handler text.
 * ReadValue asks the hook, then stores and notifies a changed answer; SetState calls the write
 * hook and stores after it succeeds. Without a hook or a handler the datapoint works on its stored
 * value alone. Some tests run a QelVarDP with the same handler alongside, to show how the two
 * differ in storing and in what a failed read gives back.
 */
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMdpTov.h"
#include "Config/qelDOMdpVar.h"
#include "DataPointTestUtil.h"
#include "support/FakeClock.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using DataPointTest::Make;
using DataPointTest::Recorder;
using TestSupport::LogCapture;
using VT = QelValueType;

namespace {

class TovDataPoint : public DataPointTest::DefaultHookFixture {
protected:
    // The handler text reaches the hooks unchanged, which lets tests identify the recorded calls
    // by it.
    std::shared_ptr<QelTovDP> MakeTov(std::string handler = "urn:tov:dp:heating/setpoint") {
        auto dp = MakeDP<QelTovDP>("Setpoint");
        dp->SetFieldHandler(handler);
        return dp;
    }
    TestSupport::FakeClock clock;
};

}  // namespace

TEST_F(TovDataPoint, TypeCode) {
    auto dp = MakeDP<QelTovDP>();
    EXPECT_EQ(dp->GetType(), 0x500041u);
    for (DWORD code : {0x500041u, 0x41u, 0x1u}) EXPECT_TRUE(dp->IsTypeOf(code));
    for (DWORD code : {0x20041u, 0x30041u, 0x3u}) EXPECT_FALSE(dp->IsTypeOf(code));
    EXPECT_EQ(dp->Text, "");
}

TEST_F(TovDataPoint, WithoutHookOrHandlerItKeepsItsStoredValue) {
    // Reaching the field takes both a hook and a handler, and each round lacks one. The round
    // without hooks has to come first, since the loop installs them and does not take them out
    // again.
    for (bool hooks : {false, true}) {
        SCOPED_TRACE(hooks ? "hooks but no field handler" : "a handler but no hooks");
        if (hooks) InstallHooks();
        auto dp = hooks ? MakeDP<QelTovDP>("Setpoint") : MakeTov();
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        EXPECT_TRUE(dp->SetState(Make(VT::Integer, 3), 1));
        QELVALUE value;
        EXPECT_TRUE(dp->ReadValue(value));
        EXPECT_EQ(static_cast<int>(value), 3);
        Drain();
        // The one notification comes from SetState; the read answered from the store adds none.
        EXPECT_EQ(recorder.Count(), 1u);
        EXPECT_TRUE(host.reads.empty());
        EXPECT_TRUE(host.writes.empty());
    }
}

TEST_F(TovDataPoint, AFreshCacheAnswersWithoutTheHook) {
    InstallHooks();
    auto dp = MakeTov();
    dp->SetCacheTimeout(30s);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 4), ""));
    host.readResult = Make(VT::Integer, 5);
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(static_cast<int>(value), 4);
    EXPECT_TRUE(host.reads.empty());
    // One second past the timeout, so the stored 4 has expired and the hook's 5 is fetched.
    clock.Advance(31s);
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(static_cast<int>(value), 5);
    EXPECT_EQ(host.reads.size(), 1u);
}

// A handler that names a device-service datapoint URN makes a variable
// datapoint read without storing; the device-service datapoint stores.
TEST_F(TovDataPoint, ANewValueIsStoredAndNotifiedOnce) {
    InstallHooks();
    auto dp = MakeTov("urn:tov:dp:heating/setpoint");
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));
    host.readResult = Make(VT::Integer, 9);
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value, "user-1"));
    EXPECT_EQ(static_cast<int>(value), 9);
    ASSERT_EQ(host.reads.size(), 1u);
    EXPECT_EQ(host.reads[0].fieldHandler, "urn:tov:dp:heating/setpoint");
    EXPECT_EQ(host.reads[0].dataPoint, dp->GetID());
    EXPECT_EQ(host.reads[0].user, "user-1");
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 9);
    const long stored = dp->GetTimestamp();

    // The clock moves so that storing the same 9 again would change the timestamp. The single
    // recorded call below covers both reads.
    clock.Advance(5s);
    ASSERT_TRUE(dp->ReadValue(value));
    EXPECT_EQ(dp->GetTimestamp(), stored) << "the same value again stores nothing";
    Drain();
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, "");

    auto variable = MakeDP<QelVarDP>("Variable");
    variable->SetFieldHandler("urn:tov:dp:heating/setpoint");
    ASSERT_TRUE(variable->ReadValue(value));
    EXPECT_EQ(variable->GetValue().Type, VT::Empty) << "the variable datapoint does not store it";
}

TEST_F(TovDataPoint, AReadThatCannotBeStoredStillSucceeds) {
    InstallHooks();
    // With VT::CurrentValue as its value type, the datapoint cannot store the hook's Integer,
    // which separates reading from storing. QelTovDP still returns true with the hook's 1, while
    // QelVarDP returns the outcome of the store, hence false.
    auto dp = MakeDP<QelTovDP>("Odd", VT::CurrentValue);
    dp->SetFieldHandler("svc");
    auto variable = MakeDP<QelVarDP>("OddVariable", VT::CurrentValue);
    variable->SetFieldHandler("svc");
    host.readResult = Make(VT::Integer, 1);

    QELVALUE value;
    EXPECT_TRUE(dp->ReadValue(value));
    EXPECT_EQ(dp->GetValue().Type, VT::Empty) << "not stored";
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(value.Type, VT::Integer) << "the hook's value";
    EXPECT_EQ(static_cast<int>(value), 1);
    EXPECT_FALSE(variable->ReadValue(value)) << "the variable datapoint answers the store";
}

TEST_F(TovDataPoint, AFailedReadLeavesTheHooksValue) {
    InstallHooks();
    auto dp = MakeTov("svc");
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 4), ""));
    auto variable = MakeDP<QelVarDP>("Variable");
    variable->SetFieldHandler("svc");
    ASSERT_TRUE(variable->SetValue(Make(VT::Integer, 4), ""));

    LogCapture capture(QelLogLevel::Error);
    QELVALUE value;
    // The -7 is what the failing hook left behind: neither the stored 4 nor the Empty value passed
    // in. QelTovDP hands it on, so after false the value must not be taken for a reading.
    EXPECT_FALSE(dp->ReadValue(value));
    EXPECT_EQ(static_cast<int>(value), -7);
    // The log is compared before the further reads below, which could add lines of their own.
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{fmt::format(
                                      "Read handler failed on data point 'Setpoint' (ID = {}, Value = -7).", dp->GetID())});
    EXPECT_NE(capture.Lines().at(0).find("[ReadValue] (qelDOMdpTov.cpp:"), std::string::npos);
    EXPECT_FALSE(variable->ReadValue(value));
    EXPECT_EQ(static_cast<int>(value), 4) << "the variable datapoint gives its stored value";

    ASSERT_TRUE(dp->GetState(value)) << "GetState answers from the stored value";
    EXPECT_EQ(static_cast<int>(value), 4);
}

TEST_F(TovDataPoint, WritesGoToTheServiceByName) {
    InstallHooks();
    auto dp = MakeTov("svc/own");
    // SetState splits its text: the hook receives the h: part as "mode=eco", without the prefix
    // and without the s: part.
    EXPECT_TRUE(dp->SetState(Make(VT::Integer, 21), 77, "s:host;h:mode=eco"));
    host.writeResult = false;
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(dp->SetState(Make(VT::Integer, 22), 79));
    ASSERT_EQ(host.writes.size(), 2u);
    const auto& first = host.writes[0];
    EXPECT_EQ(std::tie(first.fieldHandler, first.dataPoint, first.triggerId, first.user),
              std::make_tuple(std::string("svc/own"), dp->GetID(), 77u, std::string("mode=eco")));
    // The refused write did reach the hook and was recorded, but its failure ends SetState before
    // the store, so the 21 of the first write remains.
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 21) << "the refused write stored nothing";
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{fmt::format(
                                      "Write handler failed on data point 'Setpoint' (ID = {}, Value = 22).",
                                      dp->GetID())});
    EXPECT_NE(capture.Lines().at(0).find("[WriteValue] (qelDOMdpTov.cpp:"), std::string::npos);
}
