// Deleting 100 devices of 4 channels with 3 datapoints each, in a project
// whose root channel collection holds 10^3 and 10^4 channels in all (time
// per device, items per second): QelManageDevice::DeleteDevice, which walks
// the whole collection once per device, against deleting each device's
// listed channels directly and then the device, without the walk. The
// project is built again outside the timing for every run.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageChannel.h"
#include "Config/qelManageDevice.h"
#include "InterleavedMain.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr int kDevices = 100;
constexpr int kChannelsPerDevice = 4;
constexpr int kDataPointsPerChannel = 3;

struct Project {
    explicit Project(std::size_t channelsInAll) {
        QelChannels& all = dom->m_Root.m_Channels;
        for (int d = 0; d < kDevices; ++d) {
            auto device = dom->m_Root.m_Devices.AddDevice_ptr(kNone);
            for (int c = 0; c < kChannelsPerDevice; ++c) {
                auto channel = all.AddChannel_ptr(kNone);
                channel->SetDevice_ptr(device);
                device->GetChannelIds().Add(*channel);
                for (int p = 0; p < kDataPointsPerChannel; ++p) {
                    auto dp = DOM::AddVarDP(*dom, kNone);
                    channel->GetDataPointIds().Add(*dp);
                    dp->SetChannel_ptr(channel);
                }
            }
            devices.push_back(std::move(device));
        }
        while (all.GetSize() < channelsInAll) all.AddChannel_ptr(kNone);
    }

    ~Project() {
        devices.clear();
        dom.reset();
        DestroyGlobalContainer();
    }

    // The global container: id lists resolve through it.
    QelDomContainer& container{(DestroyGlobalContainer(), *GetGlobalContainer())};
    std::shared_ptr<QelDOM> dom = std::make_shared<QelDOM>(container);
    std::vector<std::shared_ptr<QelDevice>> devices;
};

template <class Delete>
void Run(benchmark::State& state, Delete deleteDevice) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto project = std::make_unique<Project>(channels);
        state.ResumeTiming();
        for (const auto& device : project->devices) benchmark::DoNotOptimize(deleteDevice(*project->dom, *device));
        state.PauseTiming();
        project.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDevices));
}

void BM_DeleteDevice(benchmark::State& state) {
    Run(state, [](QelDOM& dom, QelDevice& device) { return QelManageDevice::DeleteDevice(dom, &device); });
}

void BM_DeleteListedChannelsDirectly(benchmark::State& state) {
    Run(state, [](QelDOM& dom, QelDevice& device) {
        bool ok = true;
        for (const auto& channel : device.GetChannelIds().GetObjects_ptr<QelChannel>()) {
            QelManageChannel::Remove context(dom);
            ok = context.DeleteChannel(*channel) && ok;
        }
        return QelManageDevice::RemoveDeviceFromCollections(dom, device.GetID()) && ok;
    });
}

BENCHMARK(BM_DeleteDevice)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteListedChannelsDirectly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
