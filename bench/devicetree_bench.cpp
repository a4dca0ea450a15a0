// The device tree against baselines in the same binary:
//  - QelDP::GetFieldHandler of a datapoint that names none, answered by its
//    channel, by the top of a three-level component chain, by the channel's
//    device, and by the device of that chain's top; against looking the same
//    indices up in a std::vector<std::string>, one per object asked;
//  - QelChannel::GetDefaultDPRead over 16 datapoints of which only the last
//    qualifies, cached and searched every time; against an atomic load and
//    against the same 16 lookups in a std::unordered_map under a
//    std::shared_mutex with the same tests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "InterleavedMain.h"

namespace {

constexpr unsigned int kNewId = 0xFFFFFFFF;

// Who names the handler.
enum Path : int { Channel = 0, TopComponent = 1, Device = 2, DeviceOfTopComponent = 3 };

// Objects asked on each path, the datapoint first.
constexpr int kAsked[] = {2, 5, 3, 6};

// A datapoint on a channel on K3 under K2 under K on device D; a second
// channel without component on D.
struct Tree {
    Tree() {
        DestroyGlobalContainer();
        QelDomContainer& c = *GetGlobalContainer();
        D = c.CreateObject_ptr<QelDevice>(QelObjectHandler::Managed, "D", kNewId);
        for (auto* k : {&K, &K2, &K3}) *k = c.CreateObject_ptr<QelComponent>(QelObjectHandler::Managed, "K", kNewId);
        K->SetDevice_ptr(D);
        K2->SetParent_ptr(K);
        K3->SetParent_ptr(K2);
        onComponent = c.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "C", kNewId);
        onComponent->SetDevice_ptr(D);
        onComponent->SetComponent_ptr(K3);
        onDevice = c.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "C", kNewId);
        onDevice->SetDevice_ptr(D);
        for (auto* dp : {&dpOnComponent, &dpOnDevice})
            *dp = c.CreateObject_ptr<QelDP>(QelObjectHandler::Managed, "DP", kNewId);
        dpOnComponent->SetChannel_ptr(onComponent);
        dpOnDevice->SetChannel_ptr(onDevice);
        // Other names before the one found, as in a loaded project.
        for (const char* name : {"knx/line-1", "tov/service", "heating"}) c.GetFieldHandlerTable_ptr()->IndexOf(name);
    }
    ~Tree() {
        dpOnComponent.reset();
        dpOnDevice.reset();
        onComponent.reset();
        onDevice.reset();
        K3.reset();
        K2.reset();
        K.reset();
        D.reset();
        DestroyGlobalContainer();
    }

    // The datapoint whose handler comes from the object of the path.
    const QelDP& DataPointFor(Path path) {
        switch (path) {
            case Channel:
                onComponent->SetFieldHandler("heating");
                return *dpOnComponent;
            case TopComponent:
                K->SetFieldHandler("heating");
                return *dpOnComponent;
            case Device:
                D->SetFieldHandler("heating");
                return *dpOnDevice;
            case DeviceOfTopComponent:
                D->SetFieldHandler("heating");
                return *dpOnComponent;
        }
        return *dpOnComponent;
    }

    std::shared_ptr<QelDevice> D;
    std::shared_ptr<QelComponent> K, K2, K3;
    std::shared_ptr<QelChannel> onComponent, onDevice;
    std::shared_ptr<QelDP> dpOnComponent, dpOnDevice;
};

void BM_FieldHandler(benchmark::State& state) {
    Tree tree;
    const QelDP& dp = tree.DataPointFor(static_cast<Path>(state.range(0)));
    if (dp.GetFieldHandler(false) != "heating") state.SkipWithError("the chain does not find the handler");
    for (auto _ : state) {
        std::string_view name = dp.GetFieldHandler(false);
        benchmark::DoNotOptimize(name);
    }
}

// The same names as plain indices into a vector: -1 for each object that
// names none, the found index for the last one asked.
void BM_BaselineFieldHandler(benchmark::State& state) {
    const std::vector<std::string> names{"knx/line-1", "tov/service", "heating"};
    std::vector<int> indices(static_cast<std::size_t>(kAsked[state.range(0)]), -1);
    indices.back() = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(indices.data());
        std::string_view found;
        for (const int index : indices)
            if (index >= 0 && static_cast<std::size_t>(index) < names.size() && !names[index].empty()) {
                found = names[static_cast<std::size_t>(index)];
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}

constexpr int kDataPoints = 16;

// 16 datapoints on one channel; only the last one can be read.
struct Channel16 {
    Channel16() {
        DestroyGlobalContainer();
        QelDomContainer& c = *GetGlobalContainer();
        channel = c.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "C", kNewId);
        for (int i = 0; i < kDataPoints; ++i) {
            dps.push_back(c.CreateObject_ptr<QelDP>(QelObjectHandler::Managed, "DP", kNewId));
            dps.back()->SetOperations(i + 1 < kDataPoints ? QelDP::WRITE : QelDP::READ);
            channel->GetDataPointIds().Add(*dps.back());
        }
    }
    ~Channel16() {
        dps.clear();
        channel.reset();
        DestroyGlobalContainer();
    }
    std::shared_ptr<QelChannel> channel;
    std::vector<std::shared_ptr<QelDP>> dps;
};

void BM_DefaultDPRead(benchmark::State& state) {
    Channel16 fixture;
    const bool cached = state.range(0) != 0;
    QelChannel& channel = *fixture.channel;
    if (channel.GetDefaultDPRead() != fixture.dps.back()->GetID()) state.SkipWithError("wrong default datapoint");
    for (auto _ : state) {
        if (!cached) channel.SetDefaultDPRead(kNewId);
        benchmark::DoNotOptimize(channel.GetDefaultDPRead());
    }
}

void BM_BaselineDefaultDPRead(benchmark::State& state) {
    Channel16 fixture;
    const bool cached = state.range(0) != 0;
    std::shared_mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<QelObject>> map;
    std::vector<DWORD> ids;
    for (const auto& dp : fixture.dps) {
        map.emplace(dp->GetID(), dp);
        ids.push_back(dp->GetID());
    }
    std::atomic<DWORD> cache{kNewId};
    for (auto _ : state) {
        if (!cached) cache.store(kNewId);
        DWORD found = cache.load();
        if (found == kNewId) {
            for (const DWORD id : ids) {
                std::shared_ptr<QelObject> object;
                {
                    std::shared_lock guard(lock);
                    const auto it = map.find(id);
                    if (it != map.end()) object = it->second;
                }
                const auto* dp = dynamic_cast<const QelDP*>(object.get());
                if (dp && (dp->GetUIFlags() & 3) == 1 && dp->IsEnabled() && (dp->GetOperations() & QelDP::READ)) {
                    found = id;
                    cache.store(id);
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_FieldHandler)->DenseRange(Channel, DeviceOfTopComponent);
BENCHMARK(BM_BaselineFieldHandler)->DenseRange(Channel, DeviceOfTopComponent);
BENCHMARK(BM_DefaultDPRead)->ArgName("cached")->Arg(1)->Arg(0);
BENCHMARK(BM_BaselineDefaultDPRead)->ArgName("cached")->Arg(1)->Arg(0);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
