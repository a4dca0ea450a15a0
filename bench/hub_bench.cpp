// The hub's registries against direct calls of the same callables under a
// std::shared_mutex: RTUpdate with three handlers and AddDPAsyncValueWriter.
// And ClearDOM of a project of 10^4 objects, and loading it again.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMmisc.h"
#include "InterleavedMain.h"

namespace {

using Thread = QelDOM::QelRTThread;
using namespace std::chrono_literals;

// Handlers that do as little as the baseline can see.
struct Counters {
    // The callables made by Handler and Writer keep references to these counters, so the object
    // has to outlive every call made through them.
    std::array<unsigned, 3> updates{};
    unsigned writes = 0;
};

// DoNotOptimize keeps the increment from being removed. Returning true means that no handler turns
// the baseline's combined result to false.
QelDOM::RTUpdateFunction Handler(unsigned& counter) {
    return [&counter](Thread, std::chrono::milliseconds) {
        benchmark::DoNotOptimize(++counter);
        return true;
    };
}

QelDOM::AsyncValueWriterFunction Writer(unsigned& counter) {
    return [&counter](unsigned int, const QELVALUE&, unsigned int) {
        benchmark::DoNotOptimize(++counter);
        return true;
    };
}

// A hub in a container of its own.
struct HubUnderTest {
    // Declared before dom because the hub is constructed with it; members are destroyed in reverse
    // order, so the container also outlives this pointer to the hub.
    QelDomContainer container;
    std::shared_ptr<QelDOM> dom = std::make_shared<QelDOM>(container);
};

void BM_RTUpdateThreeHandlers(benchmark::State& state) {
    HubUnderTest hub;
    Counters counters;
    // Registration happens once, ahead of the loop, so only the dispatch to the three handlers is
    // timed.
    for (unsigned& counter : counters.updates) hub.dom->RegisterOnRTUpdate(Handler(counter));
    for (auto _ : state) benchmark::DoNotOptimize(hub.dom->RTUpdate(Thread::Program, false, 0ms));
}
BENCHMARK(BM_RTUpdateThreeHandlers);

// The same three callables in ten slots, called under a std::shared_mutex.
void BM_Baseline_ThreeHandlersUnderSharedMutex(benchmark::State& state) {
    std::shared_mutex lock;
    // Three slots are filled and seven stay empty. The loop still visits all ten, so testing the
    // empty ones is part of the baseline's cost.
    std::array<QelDOM::RTUpdateFunction, 10> slots;
    Counters counters;
    for (std::size_t i = 0; i < counters.updates.size(); ++i) slots[i] = Handler(counters.updates[i]);
    for (auto _ : state) {
        bool result = true;
        {
            // Nothing else takes this lock, so the baseline pays for acquiring and releasing it
            // but not for contention.
            std::shared_lock guard(lock);
            for (const auto& slot : slots)
                if (slot && !slot(Thread::Program, 0ms)) result = false;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Baseline_ThreeHandlersUnderSharedMutex);

QELVALUE Temperature() {
    QELVALUE value(QelValueType::Temperature);
    value = 21.5;
    return value;
}

void BM_AddDPAsyncValueWriter(benchmark::State& state) {
    HubUnderTest hub;
    Counters counters;
    hub.dom->RegisterOnAddAsyncValueWriter(Writer(counters.writes));
    const QELVALUE value = Temperature();
    // The value is built before the loop and the baseline passes the same three arguments, so the
    // two figures differ by the way the writer is reached.
    for (auto _ : state) benchmark::DoNotOptimize(hub.dom->AddDPAsyncValueWriter(5000, value, 7));
}
BENCHMARK(BM_AddDPAsyncValueWriter);

void BM_Baseline_WriterUnderSharedMutex(benchmark::State& state) {
    std::shared_mutex lock;
    Counters counters;
    const QelDOM::AsyncValueWriterFunction writer = Writer(counters.writes);
    const QELVALUE value = Temperature();
    for (auto _ : state) {
        std::shared_lock guard(lock);
        // The test for an empty function belongs to the measured work; calling an empty
        // std::function would throw std::bad_function_call.
        benchmark::DoNotOptimize(writer ? writer(5000, value, 7) : false);
    }
}
BENCHMARK(BM_Baseline_WriterUnderSharedMutex);

// 10^4 objects: 1000 users, 500 applications, 500 components and 1600
// devices, each with one channel of three variable datapoints.
constexpr int kDevices = 1600;
constexpr int kUsers = 1000;
constexpr int kApplications = 500;
constexpr int kComponents = 500;

// Builds the same set of objects on each call and clears nothing itself, so callers that repeat it
// call ClearDOM in between. Formatting the user names is part of the load and is timed in
// BM_LoadProjectOf10kObjects.
void LoadProject(QelDOM& dom) {
    QelRoot& root = dom.m_Root;
    for (int u = 0; u < kUsers; ++u) DOM::AddUser(dom, 0xFFFFFFFF)->SetName("user " + std::to_string(u));
    for (int a = 0; a < kApplications; ++a) DOM::AddApplication(dom, 0xFFFFFFFF);
    for (int c = 0; c < kComponents; ++c) DOM::AddComponent(dom, 0xFFFFFFFF);
    for (int d = 0; d < kDevices; ++d) {
        const auto device = root.m_Devices.AddDevice_ptr(0xFFFFFFFF);
        const auto channel = root.m_Channels.AddChannel_ptr(0xFFFFFFFF);
        // The link is made from both sides: the channel points to its device, and the device lists
        // the channel's id. The datapoints below are tied to their channel in the same way.
        channel->SetDevice_ptr(device);
        device->GetChannelIds().Add(*channel);
        for (int p = 0; p < 3; ++p) {
            const auto dp = DOM::AddVarDP(dom, 0xFFFFFFFF);
            channel->GetDataPointIds().Add(*dp);
            dp->SetChannel_ptr(channel);
        }
    }
}

// One hub serves all iterations. Loading is kept outside the timing, and each ClearDOM leaves the
// hub ready for the next load.
void BM_ClearDOMOf10kObjects(benchmark::State& state) {
    HubUnderTest hub;
    for (auto _ : state) {
        state.PauseTiming();
        LoadProject(*hub.dom);
        state.ResumeTiming();
        hub.dom->ClearDOM();
    }
    // Each device counts five times, for itself, its channel and three datapoints: 1000 + 500 +
    // 500 + 1600 * 5 = 10000.
    state.counters["objects"] = kUsers + kApplications + kComponents + kDevices * 5;
}
BENCHMARK(BM_ClearDOMOf10kObjects)->Unit(benchmark::kMillisecond);

void BM_LoadProjectOf10kObjects(benchmark::State& state) {
    HubUnderTest hub;
    for (auto _ : state) {
        LoadProject(*hub.dom);
        // Clearing is needed so that the projects of successive iterations do not pile up in the
        // hub, but it is not part of loading, so the clock stops for it.
        state.PauseTiming();
        hub.dom->ClearDOM();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadProjectOf10kObjects)->Unit(benchmark::kMillisecond);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
