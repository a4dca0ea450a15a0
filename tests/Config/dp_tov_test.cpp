#include <chrono>
#include <optional>
#include <string>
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

// A device service behind the default hooks.
struct Service {
    struct Call {
        std::string fieldHandler;
        unsigned int dataPoint;
        QELVALUE value;
        unsigned int triggerId;
        std::string user;
    };
    std::vector<Call> reads;
    std::vector<Call> writes;
    bool writeResult = true;
    std::optional<QELVALUE> readResult;                 // empty: the read fails
    QELVALUE failedReadLeaves = Make(VT::Integer, -7);  // what a failing read writes into the value

    static bool Read(void* instance, std::string_view handler, const QelDP& dp, QELVALUE& value,
                     std::string_view user) {
        auto& service = *static_cast<Service*>(instance);
        service.reads.push_back({std::string(handler), dp.GetID(), value, 0, std::string(user)});
        value = service.readResult ? *service.readResult : service.failedReadLeaves;
        return service.readResult.has_value();
    }
    static bool Write(void* instance, std::string_view handler, const QelDP& dp, const QELVALUE& value,
                      unsigned int triggerId, std::string_view user) {
        auto& service = *static_cast<Service*>(instance);
        service.writes.push_back({std::string(handler), dp.GetID(), value, triggerId, std::string(user)});
        return service.writeResult;
    }
};

class TovDataPoint : public DataPointTest::Fixture {
protected:
    void SetUp() override {
        DataPointTest::Fixture::SetUp();
        ASSERT_TRUE(notify.Started());
    }
    void TearDown() override {
        QelDP::SetDefaultReadHandler(nullptr, nullptr);
        QelDP::SetDefaultWriteHandler(nullptr, nullptr);
        EXPECT_TRUE(notify.Drain());  // queued notifications may hold the last datapoint
        DataPointTest::Fixture::TearDown();
    }
    void InstallHooks() {
        QelDP::SetDefaultReadHandler(&Service::Read, &service);
        QelDP::SetDefaultWriteHandler(&Service::Write, &service);
    }
    std::shared_ptr<QelTovDP> MakeTov(std::string handler = "urn:tov:dp:heating/setpoint") {
        auto dp = MakeDP<QelTovDP>("Setpoint");
        dp->SetFieldHandler(handler);
        return dp;
    }
    void Drain() { ASSERT_TRUE(notify.Drain()); }

    TestSupport::FakeClock clock;
    TestSupport::RunningNotifyHandler notify;
    Service service;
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
        EXPECT_EQ(recorder.Count(), 1u);
        EXPECT_TRUE(service.reads.empty());
        EXPECT_TRUE(service.writes.empty());
    }
}

TEST_F(TovDataPoint, AFreshCacheAnswersWithoutTheHook) {
    InstallHooks();
    auto dp = MakeTov();
    dp->SetCacheTimeout(30s);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 4), ""));
    service.readResult = Make(VT::Integer, 5);
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(static_cast<int>(value), 4);
    EXPECT_TRUE(service.reads.empty());
    clock.Advance(31s);
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(static_cast<int>(value), 5);
    EXPECT_EQ(service.reads.size(), 1u);
}

// A handler that names a device-service datapoint URN makes a variable
// datapoint read without storing; the device-service datapoint stores.
TEST_F(TovDataPoint, ANewValueIsStoredAndNotifiedOnce) {
    InstallHooks();
    auto dp = MakeTov("urn:tov:dp:heating/setpoint");
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));
    service.readResult = Make(VT::Integer, 9);
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value, "user-1"));
    EXPECT_EQ(static_cast<int>(value), 9);
    ASSERT_EQ(service.reads.size(), 1u);
    EXPECT_EQ(service.reads[0].fieldHandler, "urn:tov:dp:heating/setpoint");
    EXPECT_EQ(service.reads[0].dataPoint, dp->GetID());
    EXPECT_EQ(service.reads[0].user, "user-1");
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 9);
    const long stored = dp->GetTimestamp();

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
    auto dp = MakeDP<QelTovDP>("Odd", VT::CurrentValue);
    dp->SetFieldHandler("svc");
    auto variable = MakeDP<QelVarDP>("OddVariable", VT::CurrentValue);
    variable->SetFieldHandler("svc");
    service.readResult = Make(VT::Integer, 1);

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
    EXPECT_FALSE(dp->ReadValue(value));
    EXPECT_EQ(static_cast<int>(value), -7);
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
    auto own = MakeTov("svc/own");
    auto inherited = MakeDP<QelTovDP>("Inherited");
    auto channel = MakeChannel();
    channel->SetFieldHandler("svc/channel");
    Join(*channel, inherited);

    EXPECT_TRUE(own->SetState(Make(VT::Integer, 21), 77, "s:host;h:mode=eco"));
    EXPECT_TRUE(inherited->SetState(Make(VT::Integer, 1), 78));
    ASSERT_EQ(service.writes.size(), 2u);
    EXPECT_EQ(service.writes[0].fieldHandler, "svc/own");
    EXPECT_EQ(service.writes[0].dataPoint, own->GetID());
    EXPECT_EQ(service.writes[0].triggerId, 77u);
    EXPECT_EQ(service.writes[0].user, "mode=eco");
    EXPECT_EQ(service.writes[1].fieldHandler, "svc/channel");
    EXPECT_EQ(service.writes[1].user, "");
    EXPECT_EQ(static_cast<int>(own->GetValue()), 21);

    service.writeResult = false;
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(own->SetState(Make(VT::Integer, 22), 79));
    EXPECT_EQ(static_cast<int>(own->GetValue()), 21) << "a refused write stores nothing";
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{fmt::format(
                                      "Write handler failed on data point 'Setpoint' (ID = {}, Value = 22).",
                                      own->GetID())});
}
