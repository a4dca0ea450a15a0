// Deleting the datapoints of one channel one by one, 10^3 and 10^4 of them:
// an immediate deletion context against a deferred one finished by one run.
// The figures are per datapoint (items per second); the channel is built
// again outside the timing for every iteration. The second argument picks
// the order: 0 first-listed first, 1 last-listed first; the second shows
// the context's own cost without the shifting of the channel's list and of
// root collection 5 behind each removed entry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageDP.h"
#include "InterleavedMain.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;

struct ChannelOfDataPoints {
    QelDomContainer container;
    std::shared_ptr<QelDOM> dom = std::make_shared<QelDOM>(container);
    std::shared_ptr<QelChannel> channel = dom->m_Root.m_Channels.AddChannel_ptr(kNone);
    std::vector<std::shared_ptr<QelDP>> dataPoints;

    void Fill(std::size_t count) {
        dataPoints.clear();
        for (std::size_t i = 0; i < count; ++i) {
            auto dp = DOM::AddVarDP(*dom, kNone);
            channel->GetDataPointIds().Add(*dp);
            dp->SetChannel_ptr(channel);
            dataPoints.push_back(std::move(dp));
        }
    }
};

void DeleteAll(benchmark::State& state, bool deferred) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool lastFirst = state.range(1) != 0;
    ChannelOfDataPoints model;
    for (auto _ : state) {
        state.PauseTiming();
        model.Fill(count);
        if (lastFirst) std::reverse(model.dataPoints.begin(), model.dataPoints.end());
        state.ResumeTiming();
        QelManageDP::Remove context(*model.dom, model.container);
        context.DeferredMode = deferred;
        // Each datapoint is released with its deletion, as a host's last pointer would be.
        for (auto& dp : model.dataPoints) {
            context.DeleteDP(*dp);
            dp.reset();
        }
        if (deferred) std::move(context).RunPendingDataPointDeletions();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_DeleteImmediate(benchmark::State& state) { DeleteAll(state, false); }
void BM_DeleteDeferredOneRun(benchmark::State& state) { DeleteAll(state, true); }

BENCHMARK(BM_DeleteImmediate)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteDeferredOneRun)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
