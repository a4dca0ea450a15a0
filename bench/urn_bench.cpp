// Naming and listing against baselines in the same binary:
//  - QelObject::GetQualifiedUrn of a datapoint on a channel under a
//    three-level component path of a device, with a device qualifier;
//    against fmt::format of the same text from names already at hand;
//  - QelEnum::EnumUI of 10^4 channels (ready and not, half of them offering
//    a read datapoint) with filter 0x25, names; against EnumUI without a
//    filter (the lookups alone) and against the same tests and names applied
//    to a std::vector of the channels.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenum.h"
#include "InterleavedMain.h"

namespace {

constexpr unsigned int kNewId = 0xFFFFFFFF;
constexpr int kChannels = 10000;

template <class T>
std::shared_ptr<T> Make(QelDomContainer& c, std::string name) {
    return c.CreateObject_ptr<T>(QelObjectHandler::Managed, std::move(name), kNewId);
}

// Datapoint "Switch" on channel "Light 1" of component K3 under K2 under K1
// of device "Dimmer".
struct Path {
    Path() {
        DestroyGlobalContainer();
        QelDomContainer& c = *GetGlobalContainer();
        device = Make<QelDevice>(c, "Dimmer");
        k1 = Make<QelComponent>(c, "Cabinet");
        k2 = Make<QelComponent>(c, "Rail");
        k3 = Make<QelComponent>(c, "Actuator");
        k1->SetDevice_ptr(device);
        k2->SetParent_ptr(k1);
        k3->SetParent_ptr(k2);
        channel = Make<QelChannel>(c, "Light 1");
        channel->SetComponent_ptr(k3);
        dp = Make<QelDP>(c, "Switch");
        dp->SetChannel_ptr(channel);
    }
    ~Path() {
        dp.reset();
        channel.reset();
        k3.reset();
        k2.reset();
        k1.reset();
        device.reset();
        DestroyGlobalContainer();
    }

    std::shared_ptr<QelDevice> device;
    std::shared_ptr<QelComponent> k1, k2, k3;
    std::shared_ptr<QelChannel> channel;
    std::shared_ptr<QelDP> dp;
};

void BM_GetQualifiedUrn(benchmark::State& state) {
    Path p;
    const std::string qualifier = "gw1";
    for (auto _ : state) benchmark::DoNotOptimize(p.dp->GetQualifiedUrn("urn:", qualifier));
}
BENCHMARK(BM_GetQualifiedUrn);

void BM_Baseline_FormatKnownNames(benchmark::State& state) {
    const std::string prefix = "urn:", qualifier = "gw1", device = "Dimmer", k1 = "Cabinet", k2 = "Rail",
                      k3 = "Actuator", channel = "Light 1", dp = "Switch";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            fmt::format("{}dp:{}.{}:{}.{}.{}.{}:{}", prefix, qualifier, device, k1, k2, k3, channel, dp));
}
BENCHMARK(BM_Baseline_FormatKnownNames);

// Every other channel on a ready device and ready; every other one has a
// datapoint that offers READ.
struct Listing {
    Listing() {
        DestroyGlobalContainer();
        QelDomContainer& c = *GetGlobalContainer();
        collection = std::make_unique<QelChannels>(QelObjectHandler::Unmanaged, c, "Channels", 4);
        readyDevice = Make<QelDevice>(c, "ready");
        readyDevice->SetReadyConfig(true);
        otherDevice = Make<QelDevice>(c, "other");
        for (int i = 0; i < kChannels; ++i) {
            auto channel = collection->AddChannel_ptr(kNewId);
            channel->SetName("Channel " + std::to_string(i));
            const bool ready = i % 2 == 0;
            channel->SetDevice_ptr(ready ? readyDevice : otherDevice);
            channel->SetReadyConfig(ready);
            if (i % 4 < 2) {
                auto dp = Make<QelDP>(c, "Value");
                dp->SetOperations(QelDP::READ);
                channel->GetDataPointIds().Add(*dp);
                dataPoints.push_back(dp);
            }
            channels.push_back(channel);
        }
    }
    ~Listing() {
        dataPoints.clear();
        channels.clear();
        readyDevice.reset();
        otherDevice.reset();
        collection.reset();
        DestroyGlobalContainer();
    }

    std::unique_ptr<QelChannels> collection;
    std::shared_ptr<QelDevice> readyDevice, otherDevice;
    std::vector<std::shared_ptr<QelChannel>> channels;
    std::vector<std::shared_ptr<QelDP>> dataPoints;
};

void EnumUI(benchmark::State& state, QelObject::QelUIFlags flags) {
    Listing l;
    std::string text;
    for (auto _ : state) {
        text.clear();
        benchmark::DoNotOptimize(l.collection->EnumUI(text, 0, 0, flags, true));
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
}
void BM_EnumUI_0x25(benchmark::State& state) { EnumUI(state, 0x25); }
BENCHMARK(BM_EnumUI_0x25)->Unit(benchmark::kMicrosecond);
void BM_Baseline_EnumUI_NoFilter(benchmark::State& state) { EnumUI(state, 0); }
BENCHMARK(BM_Baseline_EnumUI_NoFilter)->Unit(benchmark::kMicrosecond);

void BM_Baseline_VectorWalk(benchmark::State& state) {
    Listing l;
    std::string text;
    for (auto _ : state) {
        text.clear();
        unsigned int listed = 0;
        for (const auto& channel : l.channels) {
            if (channel->GetName().empty() || !channel->IsEnabled() || (channel->GetUIFlags() & 3) != 1) continue;
            const auto device = channel->GetDevice_ptr();
            if (!channel->GetReadyConfig() || (device && !device->GetReadyConfig())) continue;
            if (channel->GetDefaultDPRead() == QelObject::InvalidId) continue;
            if (!text.empty()) text += '\t';
            text += channel->GetName();
            ++listed;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_Baseline_VectorWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
