/*
 * Checks how a variable datapoint reaches a host through the installed default hooks, and how it
 * behaves when no hook applies. A write goes to the host first and is stored only if the host
 * accepts it. A read asks the host and stores an answer that differs from the stored value, except
 * under one family of field-handler names. The fixture's host records the calls and holds the
 * answers that the tests prepare. Notifications arrive asynchronously, so Drain has to run before
 * a recorder is counted.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
using Policy = QelDP::DEFAULT_VALUE_INIT;

namespace {

class VariableDataPoint : public DataPointTest::DefaultHookFixture {
protected:
    TestSupport::FakeClock clock;
};

}  // namespace

TEST_F(VariableDataPoint, TypeCode) {
    auto dp = MakeDP<QelVarDP>();
    // The accepted codes 0x41 and 0x1 have all their bits inside 0x20041, while 0x30041 also needs
    // bit 0x10000, which is not set here.
    EXPECT_EQ(dp->GetType(), 0x20041u);
    EXPECT_TRUE(dp->IsTypeOf(0x20041));
    EXPECT_TRUE(dp->IsTypeOf(0x41));
    EXPECT_TRUE(dp->IsTypeOf(0x1));
    EXPECT_FALSE(dp->IsTypeOf(0x30041));
}

TEST_F(VariableDataPoint, WithoutHookOrHandlerItIsAPlainVariable) {
    // A hook needs both an installed handler and a field-handler name, and each pass leaves one of
    // them out. The pass without hooks must come first, because InstallHooks stays in effect for
    // the next one.
    for (bool hooks : {false, true}) {
        SCOPED_TRACE(hooks ? "hooks but no field handler" : "no hooks");
        if (hooks) InstallHooks();
        auto dp = MakeDP<QelVarDP>("Var");
        if (!hooks) dp->SetFieldHandler("named but unhooked");
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        EXPECT_TRUE(dp->SetState(Make(VT::Integer, 3), 1));
        Drain();
        EXPECT_EQ(static_cast<int>(dp->GetValue()), 3);
        EXPECT_EQ(recorder.Count(), 1u);
        QELVALUE value;
        EXPECT_TRUE(dp->ReadValue(value));
        EXPECT_EQ(static_cast<int>(value), 3);
        EXPECT_TRUE(host.reads.empty());
        EXPECT_TRUE(host.writes.empty());
    }
}

TEST_F(VariableDataPoint, HooksAreAddressedByTheFieldHandlerName) {
    InstallHooks();
    auto own = MakeDP<QelVarDP>("Own");
    own->SetFieldHandler("heating");
    auto inherited = MakeDP<QelVarDP>("Inherited");
    auto channel = MakeChannel();
    channel->SetFieldHandler("lights");
    // The datapoint has no field handler of its own, so once joined its writes are addressed with
    // the channel's name "lights".
    Join(*channel, inherited);

    // The user text is split before the hook sees it: only the part after "h:" arrives there, here
    // "zone=2".
    EXPECT_TRUE(own->SetState(Make(VT::Integer, 21), 77, "s:host;h:zone=2"));
    EXPECT_TRUE(inherited->SetState(Make(VT::Integer, 1), 78));
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0].instance, &host);
    EXPECT_EQ(host.writes[0].fieldHandler, "heating");
    EXPECT_EQ(host.writes[0].dataPoint, own->GetID());
    EXPECT_EQ(static_cast<int>(host.writes[0].value), 21);
    EXPECT_EQ(host.writes[0].triggerId, 77u);
    EXPECT_EQ(host.writes[0].user, "zone=2");
    EXPECT_EQ(host.writes[1].fieldHandler, "lights");
    EXPECT_EQ(host.writes[1].user, "");
    EXPECT_EQ(static_cast<int>(own->GetValue()), 21);

    // The hook is asked before the store, so a refusal leaves 21 in place while the log names the
    // refused 22.
    host.writeResult = false;
    LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(own->SetState(Make(VT::Integer, 22), 79));
    EXPECT_EQ(static_cast<int>(own->GetValue()), 21) << "a refused write stores nothing";
    EXPECT_TRUE(capture.Contains(
        fmt::format("Write handler failed on data point 'Own' (ID = {}, Value = 22).", own->GetID())));
}

TEST_F(VariableDataPoint, ReadThroughTheHook) {
    InstallHooks();
    auto dp = MakeDP<QelVarDP>("Var");
    dp->SetFieldHandler("heating");
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));

    host.readResult = Make(VT::Integer, 5);
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value, "fresh"));
    EXPECT_EQ(static_cast<int>(value), 5);
    ASSERT_EQ(host.reads.size(), 1u);
    EXPECT_EQ(host.reads[0].fieldHandler, "heating");
    EXPECT_EQ(host.reads[0].user, "fresh");
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 5) << "a new value is stored";
    const long stored = dp->GetTimestamp();
    EXPECT_EQ(stored, clock.NowSeconds());

    // Time has to move before the second read, otherwise a repeated store would leave the same
    // timestamp and go unnoticed.
    clock.Advance(5s);
    ASSERT_TRUE(dp->ReadValue(value));
    EXPECT_EQ(dp->GetTimestamp(), stored) << "the same value is not stored again";
    Drain();
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(VariableDataPoint, DeviceServiceHandlerReadsWithoutStoring) {
    InstallHooks();
    // The bare prefix "urn:tov:dp:" already counts as a device service name, with or without text
    // behind it.
    for (const std::string handler : {"urn:tov:dp:", "urn:tov:dp:heating/setpoint"}) {
        SCOPED_TRACE(handler);
        auto dp = MakeDP<QelVarDP>("Var");
        dp->SetFieldHandler(handler);
        // This store is drained before the recorder is registered, so its notification cannot be
        // counted below.
        dp->SetValue(Make(VT::Integer, 1), "");
        Drain();
        const long stored = dp->GetTimestamp();
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        clock.Advance(1s);
        host.readResult = Make(VT::Integer, 9);
        QELVALUE value;
        ASSERT_TRUE(dp->ReadValue(value));
        EXPECT_EQ(static_cast<int>(value), 9);
        EXPECT_EQ(static_cast<int>(dp->GetValue()), 1);
        EXPECT_EQ(dp->GetTimestamp(), stored);
        Drain();
        EXPECT_EQ(recorder.Count(), 0u);
    }
    // The host still answers 9 from the loop above. This name lacks the end of the prefix, so the
    // 9 is stored as usual.
    auto near = MakeDP<QelVarDP>("Near");
    near->SetFieldHandler("urn:tov:d");
    QELVALUE value;
    ASSERT_TRUE(near->ReadValue(value));
    EXPECT_EQ(static_cast<int>(near->GetValue()), 9) << "a shorter text is an ordinary handler";
}

TEST_F(VariableDataPoint, AFailedReadGivesTheStoredValue) {
    InstallHooks();
    struct Case {
        const char* name;
        Policy policy;
        bool stored;
        int expected;
    };
    // ReadValue returns false yet still fills the value. With 4 stored and 8 as default, None
    // gives 4 and Always gives 8; Value gives 8 because nothing is stored.
    for (const Case& c : std::vector<Case>{{"stored", Policy::None, true, 4},
                                           {"default always", Policy::Always, true, 8},
                                           {"default while empty", Policy::Value, false, 8}}) {
        SCOPED_TRACE(c.name);
        auto dp = MakeDP<QelVarDP>("Var");
        dp->SetFieldHandler("heating");
        dp->SetDefaultValue(Make(VT::Integer, 8));
        if (c.stored) dp->SetValue(Make(VT::Integer, 4), "");
        dp->SetDefaultValueInitType(c.policy);
        LogCapture capture(QelLogLevel::Error);
        QELVALUE value;
        EXPECT_FALSE(dp->ReadValue(value));
        EXPECT_EQ(static_cast<int>(value), c.expected);
        EXPECT_TRUE(capture.Contains(
            fmt::format("Read handler failed on data point 'Var' (ID = {}, Value = -7).", dp->GetID())))
            << "the value as the hook left it";
    }
}
