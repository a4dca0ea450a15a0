/*
 * Tests the conversion of 16-bit KNX group addresses to and from slash text, and the KNX
 * datapoint's field reads and writes against a fake bus stack. KnxHost supplies the static hooks,
 * which record what they are given and answer from members the test sets. The fixture puts these
 * hooks into static members of QelKnxDP, so they have to be removed after each test. ReadValue
 * stores a changed value itself, while WriteValue leaves storing to SetState, which does it after
 * the hook has succeeded.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMdpKnx.h"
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

// --- group addresses ---------------------------------------------------------

TEST(KnxGroupAddress, TextForms) {
    struct Case {
        unsigned short address;
        bool twoLevel;
        const char* text;
    };
    // Three-level text splits the address into 5, 3 and 8 bits, two-level text into 5 and 11. So
    // 0x0A03 = 1*2048 + 2*256 + 3 gives 1/2/3, and 0x0C00 = 1*2048 + 1024 gives 1/1024. Address 0
    // gives empty text in both forms, not 0/0/0 or 0/0.
    for (const Case& c : std::vector<Case>{{0x0A03, false, "1/2/3"},
                                           {0xFFFF, false, "31/7/255"},
                                           {0x0C00, true, "1/1024"},
                                           {0xFFFF, true, "31/2047"},
                                           {0x0801, false, "1/0/1"},
                                           {0x0001, true, "0/1"},
                                           {0, false, ""},
                                           {0, true, ""}}) {
        EXPECT_EQ(QelKnxDP::StringFromAddress(c.address, c.twoLevel), c.text)
            << fmt::format("{:#x} two-level {}", c.address, c.twoLevel);
    }
}

// Every text, its address and the one line it logs ("" for none).
TEST(KnxGroupAddress, FromText) {
    const std::string invalid = "GroupAddress input is invalid: ";
    const std::string unparsed = "GroupAddress input could not be parsed: ";
    const std::string range = "GroupAddress input out of range: ";
    const std::string first = "First part of GroupAddress input out of range: ";
    const std::string second = "Second part of GroupAddress input out of range: ";
    const std::string third = "Third part of GroupAddress input out of range: ";
    struct Case {
        std::string text;
        unsigned short address;
        std::string line;  // the text follows it
    };
    // The number of slashes picks the form: none is the raw address, one is 5+11 bits, two is
    // 5+3+8. Blanks and one sign may precede a number, but a slash has to follow its number
    // directly, so "1 /2" fails. Text after the last number is ignored, as in "1/2/3x". Limits
    // depend on the form: 1/1024 passes with two parts, while 1/8/0 fails because the middle of
    // three parts ends at 7.
    const std::vector<Case> cases = {
        // accepted
        {"1/2/3", 0x0A03, ""},
        {"1/1024", 0x0C00, ""},
        {"31/2047", 0xFFFF, ""},
        {"31/7/255", 0xFFFF, ""},
        {"65535", 0xFFFF, ""},
        {"2563", 0x0A03, ""},
        {"1/2/3x", 0x0A03, ""},
        {"1/1024 and more", 0x0C00, ""},
        {" 1/ 2/\t3", 0x0A03, ""},
        {"+1/+2/+3", 0x0A03, ""},
        {"-0/0", 0, ""},
        {"0", 0, ""},
        {"0/0", 0, ""},
        {"0/0/0", 0, ""},
        {"", 0, ""},
        // too many parts: counted before anything is read
        {"1/2/3/4", 0, invalid},
        {"x/y/z/", 0, invalid},
        // not read as the parts the slashes promise
        {"a/b", 0, unparsed},
        {"1/", 0, unparsed},
        {"1 /2", 0, unparsed},
        {"1//2", 0, unparsed},
        {"/2", 0, unparsed},
        {"1/2/", 0, unparsed},
        {"1x/2", 0, unparsed},
        {"   ", 0, unparsed},
        {"+-1", 0, unparsed},
        {"- 1", 0, unparsed},
        {"x", 0, unparsed},
        // one number
        {"65536", 0, range},
        {"-1", 0, range},
        {"4294967296", 0, range},
        {"18446744073709551615", 0, range},
        {"99999999999999999999", 0, range},
        {"-99999999999999999999", 0, range},
        // the first failing part is the one reported
        {"32/0", 0, first},
        {"32/0/0", 0, first},
        {"-1/0", 0, first},
        {"4294967297/0", 0, first},
        {"99999999999999999999/0/0", 0, first},
        {"32/9999/9999", 0, first},
        {"1/2048", 0, second},
        {"1/-1", 0, second},
        {"1/4294967296", 0, second},
        {"1/8/0", 0, second},
        {"1/8/256", 0, second},
        {"1/99999999999999999999/0", 0, second},
        {"1/0/256", 0, third},
        {"1/0/-1", 0, third},
        {"1/0/4294967296", 0, third},
        {"1/0/99999999999999999999", 0, third},
    };
    // A rejected text gives 0, just as "0" and empty text do, so the log line is what tells them
    // apart. Oversized numbers must not wrap: 4294967297 is 2^32 + 1 and would pass as 1 if cut to
    // 32 bits.
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        LogCapture capture(QelLogLevel::Error);
        EXPECT_EQ(QelKnxDP::AddressFromString(c.text), c.address);
        const std::vector<std::string> expected =
            c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line + c.text};
        EXPECT_EQ(capture.Messages(), expected);
        for (const std::string& line : capture.Lines())
            EXPECT_NE(line.find("[AddressFromString] (qelDOMdpKnx.cpp:"), std::string::npos) << line;
    }
}

TEST(KnxGroupAddress, EveryAddressSurvivesBothTextForms) {
    // The counter is wider than the address because an unsigned short would wrap from 0xFFFF to 0
    // and the loop would never end. Address 0 makes the trip through the empty text.
    for (unsigned int a = 0; a <= 0xFFFF; ++a) {
        const auto address = static_cast<unsigned short>(a);
        const std::string three = QelKnxDP::StringFromAddress(address, false);
        const std::string two = QelKnxDP::StringFromAddress(address, true);
        ASSERT_EQ(QelKnxDP::AddressFromString(three), address) << three;
        ASSERT_EQ(QelKnxDP::AddressFromString(two), address) << two;
    }
}

// --- the datapoint -----------------------------------------------------------

// The host's KNX stack: what its hooks were called with and what they answer.
struct KnxHost {
    // A snapshot taken on entry to a hook, before the hook can change the value.
    struct Call {
        void* parameter;
        unsigned int dataPoint;
        unsigned short address;
        QELVALUE value;  // as the hook received it
        unsigned int triggerId;
        // The datapoint's own value at that moment, which shows whether it stored before or after
        // the field call.
        QELVALUE storedDuringCall;
    };
    std::vector<Call> reads;
    std::vector<Call> writes;
    bool writeResult = true;
    std::optional<QELVALUE> readResult;  // empty: the read fails

    // The hook is a static function, so the host comes back through the registered parameter. The
    // call is recorded before the outcome is decided, so failed reads are counted too, and a
    // failed read leaves the value as it came in.
    static bool Read(void* parameter, QelKnxDP& dp, QELVALUE& value) {
        auto& host = *static_cast<KnxHost*>(parameter);
        host.reads.push_back({parameter, dp.GetID(), dp.GetReadAddress(), value, 0, dp.GetValue()});
        if (!host.readResult) return false;
        value = *host.readResult;
        return true;
    }
    static bool Write(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int triggerId) {
        auto& host = *static_cast<KnxHost*>(parameter);
        host.writes.push_back({parameter, dp.GetID(), dp.GetWriteAddress(), value, triggerId, dp.GetValue()});
        return host.writeResult;
    }
};

class KnxDataPoint : public DataPointTest::NotifyingFixture {
protected:
    // The static hooks point into this fixture's host. They are cleared before the host is
    // destroyed, or a later datapoint would call through a dangling pointer.
    void TearDown() override {
        InstallHooks(false, false);
        DataPointTest::NotifyingFixture::TearDown();
    }
    // Sets each handler together with its parameter, because the hooks cast and use the parameter
    // without a null check. Passing false uninstalls that direction.
    void InstallHooks(bool read = true, bool write = true) {
        QelKnxDP::sm_preadParameter = read ? &host : nullptr;
        QelKnxDP::sm_readHandler = read ? &KnxHost::Read : nullptr;
        QelKnxDP::sm_pwriteParameter = write ? &host : nullptr;
        QelKnxDP::sm_writeHandler = write ? &KnxHost::Write : nullptr;
    }
    // The default addresses differ (2564 for reading, 2563 for writing), so a call that used the
    // wrong one shows up in the recorded address.
    std::shared_ptr<QelKnxDP> MakeKnx(std::string name = "Temperature", unsigned short read = 0x0A04,
                                      unsigned short write = 0x0A03) {
        auto dp = MakeDP<QelKnxDP>(std::move(name), VT::Temperature);
        dp->SetReadAddress(read);
        dp->SetWriteAddress(write);
        return dp;
    }
    TestSupport::FakeClock clock;
    KnxHost host;
};

TEST_F(KnxDataPoint, NewDataPoint) {
    auto dp = MakeDP<QelKnxDP>("KNX");
    auto plain = MakeDP<QelDP>("Plain");
    EXPECT_EQ(dp->GetType(), 0x30041u);
    for (DWORD code : {0x30041u, 0x41u, 0x1u}) EXPECT_TRUE(dp->IsTypeOf(code)) << code;
    // Matching has to compare known codes, not bits: 0x20041, 0x10041 and 0 are all contained in
    // the bits of 0x30041, so a test like (type & code) == code would accept them.
    for (DWORD code : {0x20041u, 0x500041u, 0x10041u, 0x141u, 0x3u, 0x21u, 0u}) EXPECT_FALSE(dp->IsTypeOf(code)) << code;
    EXPECT_EQ(dp->GetReadAddress(), 0);
    EXPECT_EQ(dp->GetWriteAddress(), 0);
    EXPECT_EQ(dp->GetListenerAddressCount(), 0u);
    EXPECT_EQ(dp->CreationFlag, 0);
    EXPECT_EQ(dp->HostWord1, 0);
    EXPECT_EQ(dp->HostWord2, 0);
    EXPECT_EQ(dp->GetOperations(), plain->GetOperations());
    EXPECT_EQ(dp->GetValueEventAlways(), plain->GetValueEventAlways());
    EXPECT_EQ(dp->GetCacheTimeout(), plain->GetCacheTimeout());
    EXPECT_EQ(dp->GetDefaultValueInitType(), plain->GetDefaultValueInitType());
    EXPECT_EQ(dp->GetLastError(), 0u);
}

TEST_F(KnxDataPoint, ListenerAddresses) {
    auto dp = MakeKnx();
    EXPECT_TRUE(dp->AddListenerAddress(5));
    EXPECT_FALSE(dp->AddListenerAddress(5));
    EXPECT_EQ(dp->GetListenerAddressCount(), 1u);
    EXPECT_EQ(dp->GetListenerAddress(0), 5);
    // An index past the end gives 0, which is also a valid entry, so callers need the count to
    // tell the two apart.
    EXPECT_EQ(dp->GetListenerAddress(1), 0);
    EXPECT_TRUE(dp->AddListenerAddress(0)) << "any value is taken, 0 included";
    EXPECT_TRUE(dp->AddListenerAddress(0xFFFF));
    EXPECT_FALSE(dp->AddListenerAddress(0));
    EXPECT_EQ(dp->GetListenerAddresses(), (std::vector<unsigned short>{5, 0, 0xFFFF}));
    EXPECT_TRUE(dp->IsListenerAddress(0xFFFF));
    EXPECT_FALSE(dp->IsListenerAddress(6));
    dp->RemoveAllListener();
    EXPECT_EQ(dp->GetListenerAddressCount(), 0u);
    EXPECT_FALSE(dp->IsListenerAddress(5));
}

// Each failure of the field paths: its answer, its error code, its line and
// whether the hook was asked.
TEST_F(KnxDataPoint, FieldFailures) {
    // None of the failures sets this code, so finding it afterwards proves that the path left the
    // last error untouched.
    constexpr std::uint32_t kBefore = 0x4242;
    struct Case {
        const char* name;
        bool read;
        unsigned short address;
        bool hook;
        std::uint32_t code;
        std::string line;  // "{}" stands for the id
        std::size_t hookCalls;
    };
    // A zero address ends a read silently but makes a write fail with a code and a line. A failed
    // hook likewise sets a code for writes and none for reads. Addresses are logged in decimal, so
    // 0x0A04 appears as 2564.
    const std::vector<Case> cases = {
        {"read without address", true, 0, true, kBefore, "", 0},
        {"read without hook", true, 0x0A04, false, 0x10004, "QelKnxDP::ReadValue : No field handler exists. dpid = {}",
         0},
        {"read hook fails", true, 0x0A04, true, kBefore, "QelKnxDP::ReadValue : ReadGroup() failed. ivt=1039 readAdr=2564",
         1},
        {"write without address", false, 0, true, 0x1000B, "QelKnxDP::WriteValue : WriteGroup() missing. dpid = {}", 0},
        {"write without hook", false, 0x0A03, false, 0x10004,
         "QelKnxDP::WriteValue : No field handler exists. dpid = {}", 0},
        {"write hook fails", false, 0x0A03, true, 0x10000,
         "QelKnxDP::WriteValue : WriteGroup() failed. ivt=1039 writeAdr=2563", 1},
    };
    // Reads need no such switch: readResult stays empty in this test, which makes the read hook
    // fail.
    host.writeResult = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallHooks(c.hook, c.hook);
        host.reads.clear();
        host.writes.clear();
        auto dp = c.read ? MakeKnx("T", c.address, 0x0A03) : MakeKnx("T", 0x0A04, c.address);
        dp->SetLastError(kBefore);
        LogCapture capture(QelLogLevel::Error);
        QELVALUE value = Make(VT::Temperature, 21.5);
        EXPECT_FALSE(c.read ? dp->ReadValue(value) : dp->WriteValue(value, 7));
        EXPECT_EQ(dp->GetLastError(), c.code);
        // The format text comes from the table and is no compile-time constant, hence
        // fmt::runtime. Lines without {} ignore the surplus id.
        const std::vector<std::string> expected = c.line.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{fmt::format(
                                                                       fmt::runtime(c.line), dp->GetID())};
        EXPECT_EQ(capture.Messages(), expected);
        for (const std::string& line : capture.Lines())
            EXPECT_NE(line.find(fmt::format("[{}] (qelDOMdpKnx.cpp:", c.read ? "ReadValue" : "WriteValue")),
                      std::string::npos)
                << line;
        EXPECT_EQ((c.read ? host.reads : host.writes).size(), c.hookCalls);
        EXPECT_EQ(dp->GetValue().Type, VT::Empty) << "nothing is stored";
    }
}

TEST_F(KnxDataPoint, CodesAreSetWithLoggingOff) {
    auto dp = MakeKnx("T", 0x0A04, 0);
    QELVALUE value = Make(VT::Temperature, 1.0);
    // Both the write address and the write hook are missing here, and 0x1000B shows that the
    // address is checked first.
    EXPECT_FALSE(dp->WriteValue(value, 1));
    EXPECT_EQ(dp->GetLastError(), 0x1000Bu);
    EXPECT_EQ(dp->GetLastErrorMessage(), "Invalid parameter #1.");
    EXPECT_FALSE(dp->ReadValue(value));
    EXPECT_EQ(dp->GetLastError(), 0x10004u);
    EXPECT_EQ(dp->GetLastErrorMessage(), "<unknown error>");
    InstallHooks();
    dp->SetWriteAddress(0x0A03);
    host.writeResult = false;
    EXPECT_FALSE(dp->WriteValue(value, 1));
    EXPECT_EQ(dp->GetLastError(), 0x10000u);
    EXPECT_EQ(dp->GetLastErrorMessage(), "<unknown error>");
}

// Success does not reset the last error, so an old 0x10000 survives a good read and a good write.
// The return value, not the code, tells whether the latest call worked.
TEST_F(KnxDataPoint, SuccessfulFieldCallsKeepTheCode) {
    InstallHooks();
    auto dp = MakeKnx();
    dp->SetLastError(0x10000);
    host.readResult = Make(VT::Temperature, 20.0);
    QELVALUE value;
    EXPECT_TRUE(dp->ReadValue(value));
    EXPECT_TRUE(dp->WriteValue(Make(VT::Temperature, 22.0), 9));
    EXPECT_EQ(dp->GetLastError(), 0x10000u);
}

TEST_F(KnxDataPoint, ReadAsksTheReadAddressInTheValueType) {
    InstallHooks();
    auto dp = MakeKnx();
    host.readResult = Make(VT::Temperature, 19.5);
    // ReadValue sets the type to the datapoint's own before it calls the hook, so the hook can see
    // which type is wanted. The data is not cleared: the old 3 is still in Data.Long.
    QELVALUE value = Make(VT::Integer, 3);  // the caller's type is replaced
    ASSERT_TRUE(dp->ReadValue(value));
    ASSERT_EQ(host.reads.size(), 1u);
    EXPECT_EQ(host.reads[0].parameter, &host);
    EXPECT_EQ(host.reads[0].dataPoint, dp->GetID());
    EXPECT_EQ(host.reads[0].address, 0x0A04);
    EXPECT_EQ(host.reads[0].value.Type, VT::Temperature);
    EXPECT_EQ(host.reads[0].value.Data.Long, 3) << "the rest of the value as the caller passed it";
    EXPECT_DOUBLE_EQ(value.Data.Double, 19.5);
}

TEST_F(KnxDataPoint, ReadStoresOnlyAChangedValue) {
    InstallHooks();
    auto dp = MakeKnx();
    ASSERT_TRUE(dp->SetValue(Make(VT::Temperature, 20.0), "bus"));
    // Delivers the notification of the first store before the recorder is registered, so the
    // recorder starts from zero.
    Drain();
    const long stored = dp->GetTimestamp();
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));
    // Makes a repeated store visible: storing 20.0 again would move the timestamp by 10 seconds
    // although the value looks the same.
    clock.Advance(10s);

    host.readResult = Make(VT::Temperature, 20.0);
    QELVALUE value;
    ASSERT_TRUE(dp->ReadValue(value));
    Drain();
    EXPECT_EQ(dp->GetTimestamp(), stored) << "the stored value is not stored again";
    EXPECT_EQ(recorder.Count(), 0u);

    host.readResult = Make(VT::Temperature, 23.0);
    ASSERT_TRUE(dp->ReadValue(value));
    Drain();
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 23.0);
    EXPECT_EQ(dp->GetTimestamp(), clock.NowSeconds());
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, "");
    EXPECT_DOUBLE_EQ(calls[0].oldValue.Data.Double, 20.0);
    EXPECT_DOUBLE_EQ(calls[0].newValue.Data.Double, 23.0);
}

TEST_F(KnxDataPoint, WriteLeavesTheStoreToTheCaller) {
    InstallHooks();
    auto dp = MakeKnx();
    ASSERT_TRUE(dp->WriteValue(Make(VT::Temperature, 21.5), 77));
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].parameter, &host);
    EXPECT_EQ(host.writes[0].address, 0x0A03);
    EXPECT_EQ(host.writes[0].triggerId, 77u);
    EXPECT_EQ(dp->GetValue().Type, VT::Empty) << "WriteValue stores nothing";

    // SetState calls the hook first and stores once it has succeeded. A store ahead of the write
    // would show up as 22.5 in the hook's snapshot instead of Empty.
    ASSERT_TRUE(dp->SetState(Make(VT::Temperature, 22.5), 78, "s:panel"));
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[1].storedDuringCall.Type, VT::Empty) << "stored after the write";
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 22.5);
    EXPECT_EQ(dp->GetLastTriggeredDpID(), 78u);
}

TEST_F(KnxDataPoint, UserTextsFailAtTheField) {
    InstallHooks();
    auto dp = MakeKnx();
    ASSERT_TRUE(dp->SetValue(Make(VT::Temperature, 20.0), ""));
    // The h: part is a user text for the field. The KNX datapoint fails such a write before it
    // reaches the hook, so 20.0 stays stored. A text with s: alone, as in the test above, goes
    // through.
    EXPECT_FALSE(dp->SetState(Make(VT::Temperature, 25.0), 1, "s:src;h:x"));
    EXPECT_TRUE(host.writes.empty());
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 20.0);

    host.readResult = Make(VT::Temperature, 30.0);
    QELVALUE value;
    // On reading, the same refusal ends in a fallback: GetState returns true with the stored 20.0
    // although the hook would have answered 30.0. Callers that pass a user text cannot tell this
    // from a fresh reading by the result.
    EXPECT_TRUE(dp->GetState(value, "user")) << "answered from the stored value";
    EXPECT_DOUBLE_EQ(value.Data.Double, 20.0);
    EXPECT_TRUE(host.reads.empty());
    EXPECT_TRUE(dp->GetState(value));
    EXPECT_DOUBLE_EQ(value.Data.Double, 30.0);
    EXPECT_EQ(host.reads.size(), 1u);
}

}  // namespace
