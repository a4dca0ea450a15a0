// KNX datapoint against baselines in the same binary:
//  - GetState through a group read hook that answers the stored value (no
//    cache, so every call reads), against calling the same hook directly on
//    a value of the datapoint's type;
//  - AddressFromString over group-address texts of both forms and plain
//    numbers, against sscanf("%zu/%zu/%zu") of the same texts.
#include <array>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpKnx.h"
#include "InterleavedMain.h"

namespace {

bool AnswerStoredValue(void*, QelKnxDP&, QELVALUE& value) {
    value.Data.Double = 21.5;
    value.State = QelValueState::Value;
    return true;
}

void BM_GetStateThroughReadHook(benchmark::State& state) {
    QelDomContainer container;
    auto dp = container.CreateObject_ptr<QelKnxDP>(QelObjectHandler::Managed, std::string("Temperature"), 0xFFFFFFFFu);
    dp->SetValueType(QelValueType::Temperature);
    dp->SetReadAddress(0x0A04);
    QELVALUE stored(QelValueType::Temperature);
    stored = 21.5;
    dp->SetValue(stored, true, false, "");
    QelKnxDP::sm_readHandler = &AnswerStoredValue;
    QELVALUE value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dp->GetState(value));
        benchmark::DoNotOptimize(value);
    }
    QelKnxDP::sm_readHandler = nullptr;
}

void BM_ReadHookDirectly(benchmark::State& state) {
    QelDomContainer container;
    auto dp = container.CreateObject_ptr<QelKnxDP>(QelObjectHandler::Managed, std::string("Temperature"), 0xFFFFFFFFu);
    dp->SetValueType(QelValueType::Temperature);
    QelKnxDP::GroupReadHandler hook = &AnswerStoredValue;
    benchmark::DoNotOptimize(hook);
    QELVALUE value;
    for (auto _ : state) {
        QELVALUE read(dp->GetValueType());
        benchmark::DoNotOptimize(hook(nullptr, *dp, read));
        value = std::move(read);
        benchmark::DoNotOptimize(value);
    }
}

const std::array<std::string, 6> kTexts{"1/2/3", "31/7/255", "1/1024", "65535", " 12/3/45", "0/0/1"};

void BM_AddressFromString(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& text : kTexts) benchmark::DoNotOptimize(QelKnxDP::AddressFromString(text));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTexts.size()));
}

void BM_Sscanf(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& text : kTexts) {
            std::size_t a = 0, b = 0, c = 0;
            benchmark::DoNotOptimize(std::sscanf(text.c_str(), "%zu/%zu/%zu", &a, &b, &c));
            benchmark::DoNotOptimize(a + b + c);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTexts.size()));
}

}  // namespace

BENCHMARK(BM_GetStateThroughReadHook);
BENCHMARK(BM_ReadHookDirectly);
BENCHMARK(BM_AddressFromString);
BENCHMARK(BM_Sscanf);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
