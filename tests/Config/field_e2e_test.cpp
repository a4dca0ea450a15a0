// A host's view of its field: a fake KNX stack installed as the group hooks
// and a fake device service behind the default hooks, each holding what is
// "out there"; values go out through SetState, come in through the host's
// SetValue and are read back through GetState.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpTov.h"
#include "Config/qelKnxCodec.h"
#include "DataPointTestUtil.h"
#include "support/FakeClock.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using DataPointTest::Make;
using DataPointTest::Recorder;
using VT = QelValueType;

namespace {

using Bytes = std::vector<unsigned char>;

// The KNX side: the last payload seen on each group address, the telegrams
// sent and the group reads asked for. Payloads are those of the codec; the
// short types ride in the first byte.
class FakeKnxStack {
public:
    FakeKnxStack() {
        QelKnxDP::sm_preadParameter = this;
        QelKnxDP::sm_readHandler = &FakeKnxStack::Read;
        QelKnxDP::sm_pwriteParameter = this;
        QelKnxDP::sm_writeHandler = &FakeKnxStack::Write;
    }
    ~FakeKnxStack() {
        QelKnxDP::sm_readHandler = nullptr;
        QelKnxDP::sm_writeHandler = nullptr;
        QelKnxDP::sm_preadParameter = nullptr;
        QelKnxDP::sm_pwriteParameter = nullptr;
    }
    FakeKnxStack(const FakeKnxStack&) = delete;
    FakeKnxStack& operator=(const FakeKnxStack&) = delete;

    // A device on the bus answers reads of `address` with these bytes.
    void Hold(unsigned short address, Bytes payload) { m_bus[address] = std::move(payload); }
    // A telegram from the bus, as the host's stack hands it to the model.
    bool Deliver(unsigned short address, Bytes payload, QelKnxDP& dp) {
        Hold(address, payload);
        QELVALUE value(dp.GetValueType());
        if (!ByteArrayToQelValue(payload.data(), static_cast<unsigned int>(payload.size()), value,
                                 IsShort(value.Type)))
            return false;
        return dp.SetValue(value, "knx");
    }
    static Bytes Pack(const QELVALUE& value) {
        Bytes data(CapacityOf(value.Type), 0);
        auto length = static_cast<unsigned int>(data.size());
        EXPECT_TRUE(QelValueToByteArray(value, data.data(), length));
        data.resize(length);
        return data;
    }

    struct Telegram {
        unsigned short address;
        Bytes payload;
        QELVALUE storedWhenSent;
    };
    std::vector<Telegram> sent;
    std::vector<unsigned short> groupReads;

private:
    static bool IsShort(VT type) { return type == VT::Binary || type == VT::RelScaling || type == VT::Percentage; }
    static std::size_t CapacityOf(VT type) {
        switch (type) {
        case VT::Temperature: return 2;
        case VT::DateTime: return 8;
        default: return 1;
        }
    }
    static bool Read(void* parameter, QelKnxDP& dp, QELVALUE& value) {
        auto& stack = *static_cast<FakeKnxStack*>(parameter);
        stack.groupReads.push_back(dp.GetReadAddress());
        const auto it = stack.m_bus.find(dp.GetReadAddress());
        return it != stack.m_bus.end() &&
               ByteArrayToQelValue(it->second.data(), static_cast<unsigned int>(it->second.size()), value,
                                   IsShort(value.Type));
    }
    static bool Write(void* parameter, QelKnxDP& dp, const QELVALUE& value, unsigned int) {
        auto& stack = *static_cast<FakeKnxStack*>(parameter);
        const Bytes payload = Pack(value);
        stack.m_bus[dp.GetWriteAddress()] = payload;
        stack.sent.push_back({dp.GetWriteAddress(), payload, dp.GetValue()});
        return true;
    }

    std::map<unsigned short, Bytes> m_bus;
};

// A device service: values kept under the field-handler name.
class FakeDeviceService {
public:
    FakeDeviceService() {
        QelDP::SetDefaultReadHandler(&FakeDeviceService::Read, this);
        QelDP::SetDefaultWriteHandler(&FakeDeviceService::Write, this);
    }
    ~FakeDeviceService() {
        QelDP::SetDefaultReadHandler(nullptr, nullptr);
        QelDP::SetDefaultWriteHandler(nullptr, nullptr);
    }
    FakeDeviceService(const FakeDeviceService&) = delete;
    FakeDeviceService& operator=(const FakeDeviceService&) = delete;

    std::map<std::string, QELVALUE, std::less<>> values;
    struct Write {
        std::string name;
        QELVALUE value;
        QELVALUE storedWhenSent;
    };
    std::vector<Write> writes;
    std::vector<std::string> reads;

private:
    static bool Read(void* instance, std::string_view name, const QelDP&, QELVALUE& value, std::string_view) {
        auto& service = *static_cast<FakeDeviceService*>(instance);
        service.reads.emplace_back(name);
        const auto it = service.values.find(name);
        if (it == service.values.end()) return false;
        value = it->second;
        return true;
    }
    static bool Write(void* instance, std::string_view name, const QelDP& dp, const QELVALUE& value,
                      unsigned int, std::string_view) {
        auto& service = *static_cast<FakeDeviceService*>(instance);
        service.values[std::string(name)] = value;
        service.writes.push_back({std::string(name), value, dp.GetValue()});
        return true;
    }
};

QELVALUE Temperature(double degrees) { return Make(VT::Temperature, degrees); }

class Field : public DataPointTest::NotifyingFixture {
protected:
    // The callback's calls once the notify handler has run what is queued.
    std::vector<DataPointTest::Notification> Notified() {
        EXPECT_TRUE(notify.Drain());
        return recorder.Calls();
    }

    // With a 60 s cache: a value 60 s old answers from the model and asks
    // the field nothing; one second later the field is asked once.
    template <class Asked>
    void ExpectCachedThenAsked(QelDP& dp, double cached, double fetched, const Asked& asked, const Asked& once) {
        clock.Advance(60s);
        QELVALUE value;
        ASSERT_TRUE(dp.GetState(value));
        EXPECT_DOUBLE_EQ(value.Data.Double, cached);
        EXPECT_TRUE(asked.empty());
        clock.Advance(1s);
        ASSERT_TRUE(dp.GetState(value));
        EXPECT_DOUBLE_EQ(value.Data.Double, fetched);
        EXPECT_EQ(asked, once);
    }

    TestSupport::ScopedTimeZone zone{"UTC"};
    TestSupport::FakeClock clock{date::sys_days{date::year{2031} / date::March / date::day{5}} + 9h};
    Recorder recorder;
};

}  // namespace

TEST_F(Field, LivingRoomTemperatureOverKnx) {
    FakeKnxStack knx;
    auto dp = MakeDP<QelKnxDP>("Living room temperature", VT::Temperature);
    dp->SetWriteAddress(QelKnxDP::AddressFromString("1/2/3"));
    dp->SetReadAddress(QelKnxDP::AddressFromString("1/2/4"));
    dp->SetCacheTimeout(60s);
    dp->RegisterOnValueChange(recorder.Callback("app"));

    // Out to the bus, then stored.
    ASSERT_TRUE(dp->SetState(Temperature(21.5), 0xFFFFFFFF));
    ASSERT_EQ(knx.sent.size(), 1u);
    EXPECT_EQ(knx.sent[0].address, 0x0A03);
    EXPECT_EQ(knx.sent[0].payload, (Bytes{0x0C, 0x33}));
    EXPECT_EQ(knx.sent[0].storedWhenSent.Type, VT::Empty);
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 21.5);

    // A telegram from the room's sensor reaches the application.
    clock.Advance(10s);
    ASSERT_TRUE(knx.Deliver(0x0A04, FakeKnxStack::Pack(Temperature(22.5)), *dp));
    auto calls = Notified();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[1].newValue.Data.Double, 22.5);
    EXPECT_DOUBLE_EQ(calls[1].oldValue.Data.Double, 21.5);
    EXPECT_EQ(calls[1].source, "knx");
    for (const auto& call : calls) EXPECT_EQ(call.thread, "QelEvNtfyHndlr");

    // A fresh value answers without the bus; an expired one asks 1/2/4 once.
    knx.Hold(0x0A04, FakeKnxStack::Pack(Temperature(23.0)));
    ExpectCachedThenAsked(*dp, 22.5, 23.0, knx.groupReads, std::vector<unsigned short>{0x0A04});
    calls = Notified();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].source, "");
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 23.0);
}

// A date without its year takes the year of the library's clock.
TEST_F(Field, KnxDateWithoutYearFollowsTheClock) {
    FakeKnxStack knx;
    auto dp = MakeDP<QelKnxDP>("Gateway date", VT::DateTime);
    dp->SetReadAddress(QelKnxDP::AddressFromString("0/0/1"));
    constexpr unsigned char kNoYear = 0x10;
    knx.Hold(0x0001, Bytes{0, 6, 15, 8, 30, 0, kNoYear, 0});
    QELVALUE value;
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(value.Data.Time.Format("%Y-%m-%d %H:%M:%S"), "2031-06-15 08:30:00");
    clock.Set(date::year{2035} / date::January / date::day{2});
    ASSERT_TRUE(dp->GetState(value));
    EXPECT_EQ(value.Data.Time.Format("%Y-%m-%d"), "2035-06-15");
    EXPECT_EQ(dp->GetValue().Data.Time.Year, 2035);
}

TEST_F(Field, SetpointOnADeviceService) {
    FakeDeviceService service;
    const std::string name = "urn:tov:dp:living-room/setpoint";
    auto dp = MakeDP<QelTovDP>("Living room setpoint", VT::Temperature);
    dp->SetFieldHandler(name);
    dp->SetCacheTimeout(60s);
    dp->RegisterOnValueChange(recorder.Callback("app"));

    ASSERT_TRUE(dp->SetState(Temperature(21.5), 0xFFFFFFFF));
    ASSERT_EQ(service.writes.size(), 1u);
    EXPECT_EQ(service.writes[0].name, name);
    EXPECT_DOUBLE_EQ(service.writes[0].value.Data.Double, 21.5);
    EXPECT_EQ(service.writes[0].storedWhenSent.Type, VT::Empty);
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 21.5);

    // The service reports a change made at the device.
    clock.Advance(10s);
    service.values[name] = Temperature(20.0);
    ASSERT_TRUE(dp->SetValue(service.values[name], "device"));
    auto calls = Notified();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[1].newValue.Data.Double, 20.0);
    EXPECT_EQ(calls[1].source, "device");
    for (const auto& call : calls) EXPECT_EQ(call.thread, "QelEvNtfyHndlr");

    // A fresh value answers without the service; an expired one asks it once.
    service.values[name] = Temperature(19.0);
    ExpectCachedThenAsked(*dp, 20.0, 19.0, service.reads, std::vector<std::string>{name});
    calls = Notified();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 19.0);
}
