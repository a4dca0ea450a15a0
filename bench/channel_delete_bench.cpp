// Deleting a channel of 100 and of 1000 datapoints in a project where 100
// links and 100 programs name some of them (figures per datapoint, items per
// second), against deleting the same datapoints one by one through a bare
// datapoint deletion context; and the usage count of a 10-datapoint channel
// in that project, against summing the datapoints' counts directly. The
// project is built again outside the timing for every deletion.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageChannel.h"
#include "Config/qelManageDP.h"
#include "Config/qelRule.h"
#include "InterleavedMain.h"
#include "ObjectRef.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr int kUsers = 100;

// A channel of `count` datapoints in a fresh global container; link i reads datapoint i mod count and
// program i names datapoint (i + 1) mod count in a condition.
struct Project {
    explicit Project(std::size_t count) {
        auto links = std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(QelRoot::LinksId));
        for (std::size_t i = 0; i < count; ++i) {
            auto dp = DOM::AddVarDP(*dom, kNone);
            channel->GetDataPointIds().Add(*dp);
            dp->SetChannel_ptr(channel);
            dataPoints.push_back(std::move(dp));
        }
        for (int i = 0; i < kUsers; ++i) {
            auto link = DOM::AddMapDP(*dom, kNone, false);
            link->SetMappingType(QelMapDP::Type::Link);
            link->AddSourceDP(dataPoints[i % count]->GetID());
            links->Add(link, link->GetType());
            auto program = DOM::AddProgram(*dom, kNone);
            program->GetRule()->AddCondition()->AddSingleCondition()->m_valLeft =
                ObjectRef(dataPoints[(i + 1) % count]->GetID());
        }
    }

    ~Project() {
        dataPoints.clear();
        channel.reset();
        dom.reset();
        DestroyGlobalContainer();
    }

    // The global container: channels resolve their datapoint ids there.
    QelDomContainer& container{(DestroyGlobalContainer(), *GetGlobalContainer())};
    std::shared_ptr<QelDOM> dom = std::make_shared<QelDOM>(container);
    std::shared_ptr<QelChannel> channel = dom->m_Root.m_Channels.AddChannel_ptr(kNone);
    std::vector<std::shared_ptr<QelDP>> dataPoints;
};

void BM_DeleteChannel(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto project = std::make_unique<Project>(count);
        project->dataPoints.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(QelManageChannel::DeleteChannel(*project->dom, *project->channel));
        state.PauseTiming();
        project.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_DeleteDatapointsDirectly(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto project = std::make_unique<Project>(count);
        state.ResumeTiming();
        {
            // The context holds collections: it goes before the container.
            QelManageDP::Remove context(*project->dom, project->container);
            for (auto& dp : project->dataPoints) {
                context.DeleteDP(*dp);
                dp.reset();
            }
        }
        state.PauseTiming();
        project.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_ChannelUsageCount(benchmark::State& state) {
    Project project(10);
    const DWORD id = project.channel->GetID();
    for (auto _ : state) benchmark::DoNotOptimize(QelManageChannel::GetDPUsageCount(*project.dom, id));
}

void BM_SumOfDatapointUsageCounts(benchmark::State& state) {
    Project project(10);
    for (auto _ : state) {
        unsigned int sum = 0;
        for (const auto& dp : project.dataPoints) {
            unsigned int count = 0;
            QelManageDP::GetDPUsageCountCollections(*project.dom, dp->GetID(), count);
            sum += count;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_DeleteChannel)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteDatapointsDirectly)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelUsageCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumOfDatapointUsageCounts)->Unit(benchmark::kMicrosecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
