// Creating a Shutter Actuator channel (five KNX datapoints) through the
// management interface, against making the same channel, datapoints, list
// and collection entries by hand with the container's factory; and a
// channel of 20 datapoints from a channel definition with one base, loaded
// from the test plug-in (figure only). Each channel is deleted again
// outside the timing.
#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <memory>
#include <string>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelManageChannel.h"
#include "InterleavedMain.h"

namespace {

using SubType = QelDP::QelValueSubType;
// The same type code goes to the management call and, in the hand-made version, to the container's
// factory, so both sides ask for the same datapoint type.
constexpr unsigned int kKnx = 0x30041;
constexpr unsigned int kTov = 0x500041;
constexpr unsigned int kChannel = 4000;
constexpr unsigned int kFirst = 5000;

// A hub in a fresh global container: channels resolve their datapoints there.
struct Hub {
    Hub() = default;
    // The hub goes before the container it was built on. Left to member destruction, dom would be
    // released only after this body, when the container is already gone.
    ~Hub() {
        dom.reset();
        DestroyGlobalContainer();
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // The comma expression first drops a global container left from before, then binds to the new
    // one. It must stay declared above dom, whose initializer uses it.
    QelDomContainer& container{(DestroyGlobalContainer(), *GetGlobalContainer())};
    std::shared_ptr<QelDOM> dom = std::make_shared<QelDOM>(container);
};

// The null test comes first because DeleteChannel needs an object to refer to. The caller's
// pointer is reset while the clock is still stopped, so that releasing it is not timed either.
void DeleteUntimed(benchmark::State& state, QelDOM& dom, std::shared_ptr<QelChannel>& channel) {
    state.PauseTiming();
    if (!channel || !QelManageChannel::DeleteChannel(dom, *channel)) state.SkipWithError("channel not made");
    channel.reset();
    state.ResumeTiming();
}

void BM_CreateShutterActuator(benchmark::State& state) {
    Hub hub;
    for (auto _ : state) {
        std::deque<unsigned int> codes{kKnx};
        auto channel =
            QelManageChannel::CreateChannel_ptr(*hub.dom, QelChannelType::ShutterActuator, codes, kChannel, kFirst);
        benchmark::DoNotOptimize(channel.get());
        DeleteUntimed(state, *hub.dom, channel);
    }
    // Five datapoints per iteration, so the rate reads as datapoints per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 5));
}

// One datapoint of the hand-made channel. Its id is kFirst plus offset: UpDownValue with offset 2
// becomes 5002.
struct Direct {
    const char* name;
    unsigned int offset;
    QelValueType valueType;
    SubType subType;
    unsigned char operations;
};
constexpr std::array<Direct, 5> kShutter{{
    {"UpDown", 0, QelValueType::Binary, SubType::UpDown, 6},
    {"StepUpDown", 1, QelValueType::Binary, SubType::Step, 2},
    {"UpDownValue", 2, QelValueType::Scaling, SubType::Generic, 7},
    {"StepUpDownValue", 3, QelValueType::RelScaling, SubType::Generic, 2},
    {"Safety", 4, QelValueType::Binary, SubType::Enable, 3},
}};

void BM_CreateShutterDirectly(benchmark::State& state) {
    Hub hub;
    QelDOM& dom = *hub.dom;
    for (auto _ : state) {
        auto channel = dom.m_Root.m_Channels.AddChannel_ptr(kChannel);
        channel->SetChannelType(QelChannelType::ShutterActuator);
        channel->SetName("ShutterActuator");
        for (const Direct& entry : kShutter) {
            // The cast is unchecked: it relies on the factory making a QelDP for kKnx.
            auto dp = std::static_pointer_cast<QelDP>(hub.container.CreateObjectByType_ptr(
                QelObjectHandler::Managed, kKnx, entry.name, kFirst + entry.offset));
            dp->SetValueType(entry.valueType);
            dp->SetValueSubType(entry.subType);
            dp->SetOperations(entry.operations);
            dp->SetChannel_ptr(channel);
            channel->GetDataPointIds().Add(dp->GetID());
            dom.m_Root.m_DataPoints.Add(dp, 0);
        }
        // Writes default to UpDown (5000) and reads to UpDownValue (5002). These offsets repeat
        // rows of kShutter and must follow any change there.
        channel->SetDefaultDPWrite(kFirst);
        channel->SetDefaultDPRead(kFirst + 2);
        benchmark::DoNotOptimize(channel.get());
        DeleteUntimed(state, dom, channel);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 5));
}

void BM_CreateTovChannelOf20WithBase(benchmark::State& state) {
    Hub hub;
    QelChannelDefLib& lib = hub.dom->m_ChannelDefLib;
    const std::string plugin = TARNWICK_BENCH_CHANNELDEF_PLUGIN;
    // Splits the path after its last slash: "/a/b/x.so" gives "/a/b/" and "x.so". Without a slash,
    // npos + 1 wraps to 0, so the directory is empty and the name is the whole text.
    lib.SetLibraryPath(plugin.substr(0, plugin.rfind('/') + 1).c_str());
    lib.SetLibraryName(plugin.substr(plugin.rfind('/') + 1).c_str());
    if (lib.Init("bench") == nullptr) {
        state.SkipWithError("plug-in not loaded");
        return;
    }
    for (auto _ : state) {
        std::deque<unsigned int> codes{kTov};
        auto channel = QelManageChannel::CreateChannel_ptr(*hub.dom, "urn:test:chn:wide", codes,
                                                           QelChannelType::GeneralTovChannel, kChannel, kFirst);
        benchmark::DoNotOptimize(channel.get());
        // The rate below counts 20 items per iteration, which holds only for a complete channel. A
        // null channel passes here and is reported by DeleteUntimed.
        if (channel && channel->GetDataPointIds().GetCount() != 20) state.SkipWithError("not 20 datapoints");
        DeleteUntimed(state, *hub.dom, channel);
    }
    // lib is a member of the hub's dom, so Exit has to come before hub leaves scope.
    lib.Exit();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20));
}

BENCHMARK(BM_CreateShutterActuator)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateShutterDirectly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateTovChannelOf20WithBase)->Unit(benchmark::kMicrosecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
