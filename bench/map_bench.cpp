// Map datapoints against baselines in the same binary. The destinations are
// variable datapoints without a field hook, no notify handler runs, and each
// iteration writes the other of two value sets, so every store changes the
// value:
//  - ExecuteLink to 10 destinations with a record each (value map on even
//    iterations, opposite value map on odd ones) against 10 direct SetState
//    calls of the same values;
//  - a scene of 20 members run (two scenes over the same members, taken in
//    turn) against 20 direct SetState calls with the scene's source text;
//  - the same scene learnt against 20 member GetState reads.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "InterleavedMain.h"

namespace {

constexpr unsigned int kNewId = 0xFFFFFFFFu;
constexpr unsigned int kTrigger = 33;

QELVALUE Level(int percent) {
    QELVALUE value(QelValueType::Integer);
    value = percent;
    return value;
}

// A hub with `members` destinations and the value each gets in either set.
class Model {
public:
    explicit Model(int members)
        : m_container((DestroyGlobalContainer(), *GetGlobalContainer())), m_dom(std::make_shared<QelDOM>(m_container)) {
        for (int i = 0; i < members; ++i) {
            auto dp = DOM::AddVarDP(*m_dom, kNewId);
            dp->SetValueType(QelValueType::Integer);
            destinations.push_back(dp);
            values[0].push_back(Level(i));
            values[1].push_back(Level(100 - i));
        }
    }
    ~Model() {
        maps.clear();
        destinations.clear();
        m_dom.reset();
        DestroyGlobalContainer();
    }

    std::shared_ptr<QelMapDP> AddMap(QelMapDP::Type type) {
        auto map = DOM::AddMapDP(*m_dom, kNewId, false);
        map->SetMappingType(type);
        for (const auto& dp : destinations) map->AddDestinationDP(dp->GetID());
        maps.push_back(map);
        return map;
    }

    std::vector<std::shared_ptr<QelVarDP>> destinations;
    std::array<std::vector<QELVALUE>, 2> values;
    std::vector<std::shared_ptr<QelMapDP>> maps;

private:
    QelDomContainer& m_container;
    std::shared_ptr<QelDOM> m_dom;
};

// The destinations hold the values of set `which`.
bool Holds(const Model& model, int which) {
    for (std::size_t i = 0; i < model.destinations.size(); ++i)
        if (!(model.destinations[i]->GetValue() == model.values[which][i])) return false;
    return true;
}

void BM_ExecuteLink10(benchmark::State& state) {
    Model model(10);
    auto link = model.AddMap(QelMapDP::Type::Link);
    for (std::size_t i = 0; i < model.destinations.size(); ++i) {
        const unsigned int id = model.destinations[i]->GetID();
        link->SetDestinationValue(id, model.values[0][i]);
        link->SetDestinationOppositeValue(id, model.values[1][i]);
    }
    const QELVALUE written = Level(1);
    bool holds = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(link->ExecuteLink(holds, kTrigger, written));
        holds = !holds;
    }
    if (!link->ExecuteLink(true, kTrigger, written) || !Holds(model, 0))
        state.SkipWithError("the link must write the mapped values");
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_ExecuteLink10);

void BM_Baseline_SetState10(benchmark::State& state) {
    Model model(10);
    int which = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < model.destinations.size(); ++i)
            benchmark::DoNotOptimize(model.destinations[i]->SetState(model.values[which][i], kTrigger));
        which ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_Baseline_SetState10);

// Two scenes over the same 20 members, scene n storing value set n - 1.
class Scenes {
public:
    Scenes() : model(20) {
        for (unsigned int number : {1u, 2u}) {
            auto scene = model.AddMap(QelMapDP::Type::Scene);
            scene->SetValueType(QelValueType::Byte);
            scene->SetSceneNumber(number);
            for (std::size_t i = 0; i < model.destinations.size(); ++i)
                scene->SetDestinationValue(model.destinations[i]->GetID(), model.values[number - 1][i]);
            scenes.push_back(scene);
        }
    }
    Model model;
    std::vector<std::shared_ptr<QelMapDP>> scenes;
};

void BM_SceneRun20(benchmark::State& state) {
    Scenes s;
    int which = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.scenes[which]->ExecuteScene(true, true));
        which ^= 1;
    }
    if (!s.scenes[1]->ExecuteScene(true, true) || !Holds(s.model, 1))
        state.SkipWithError("the scene must write its stored values");
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_SceneRun20);

void BM_Baseline_SetState20WithSource(benchmark::State& state) {
    Scenes s;
    const std::string user = "s:" + s.scenes[0]->GetSceneSource();
    int which = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < s.model.destinations.size(); ++i)
            benchmark::DoNotOptimize(s.model.destinations[i]->SetState(s.model.values[which][i], kTrigger, user));
        which ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Baseline_SetState20WithSource);

void BM_SceneLearn20(benchmark::State& state) {
    Scenes s;
    QelMapDP& scene = *s.scenes[0];
    s.scenes[1]->ExecuteScene(true, true);
    for (auto _ : state) benchmark::DoNotOptimize(scene.ExecuteScene(true, false));
    for (std::size_t i = 0; i < s.model.destinations.size(); ++i)
        if (!(scene.GetDestinationValue(s.model.destinations[i]->GetID()) == s.model.values[1][i]))
            state.SkipWithError("the scene must learn the members' values");
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_SceneLearn20);

void BM_Baseline_GetState20(benchmark::State& state) {
    Scenes s;
    QELVALUE value;
    for (auto _ : state)
        for (const auto& dp : s.model.destinations) {
            benchmark::DoNotOptimize(dp->GetState(value));
            benchmark::DoNotOptimize(value.Data.Long);
        }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Baseline_GetState20);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
