// Conditions as a program evaluates them, against baselines:
//  - QelCondition::Evaluate of three single conditions on datapoints
//    ("Temp < 19" with the update check, "and Window = 0", "and Level >= 10"),
//    logging off, against the three comparisons written directly: once on
//    the datapoints' values as GetValue hands them out, once on plain locals;
//  - InitTriggerConditionFromString of "Temp [] 18.5, 22" per call.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "InterleavedMain.h"

namespace {

QELVALUE Typed(QelValueType type, double value) {
    QELVALUE v(type);
    v = value;
    return v;
}

// A hub with the three datapoints and the condition over them.
class Model {
public:
    // The container is declared before m_dom and so is fresh when the hub is built on it. The
    // datapoints get their names before the condition texts are read, because the texts refer to
    // them by name.
    Model() : m_container((DestroyGlobalContainer(), *GetGlobalContainer())), m_dom(std::make_shared<QelDOM>(m_container)) {
        temp = Add("Temp", QelValueType::Float, Typed(QelValueType::Float, 18.5));
        window = Add("Window", QelValueType::Binary, Typed(QelValueType::Binary, 0));
        level = Add("Level", QelValueType::Integer, Typed(QelValueType::Integer, 12));
        condition = std::make_unique<QelCondition>(m_container, "PrgCnd", 0);
        QelSingleCondition* cold = condition->AddSingleCondition();
        cold->InitTriggerConditionFromString("Temp < 19");
        cold->SetConditionType2(QelSingleCondition::DP_VALUE_CHECK_UPDATE);
        // These two are joined to the first by AND. With 18.5 < 19, 0 = 0 and 12 >= 10 all three
        // hold, so no false part can cut the evaluation short.
        for (const char* text : {"Window = 0", "Level >= 10"}) {
            QelSingleCondition* single = condition->AddSingleCondition();
            single->InitTriggerConditionFromString(text);
            single->m_Operator = QelSingleCondition::OP_AND;
        }
        // Names Temp as the trigger, matching the trigger value that BM_ConditionEvaluate passes
        // in.
        condition->m_TriggerId = temp->GetID();
    }
    // Everything built on the container is released by hand before the container is destroyed; the
    // members' own destruction would come after this body, too late.
    ~Model() {
        condition.reset();
        temp.reset();
        window.reset();
        level.reset();
        m_dom.reset();
        DestroyGlobalContainer();
    }

    std::shared_ptr<QelVarDP> temp, window, level;
    std::unique_ptr<QelCondition> condition;

private:
    // The type is set before the value, so the value arrives at a datapoint that already has its
    // type.
    std::shared_ptr<QelVarDP> Add(const std::string& name, QelValueType type, const QELVALUE& value) {
        auto dp = DOM::AddVarDP(*m_dom, 0xFFFFFFFFu);
        dp->SetName(name);
        dp->SetValueType(type);
        dp->SetValue(value, true, false, "");
        return dp;
    }

    QelDomContainer& m_container;
    std::shared_ptr<QelDOM> m_dom;
};

void BM_ConditionEvaluate(benchmark::State& state) {
    Model model;
    // The trigger value and the time are fetched once, so the loop times Evaluate alone.
    const QELVALUE trigger = model.temp->GetValue();
    qel_time at(1718013600, true, false);
    for (auto _ : state) benchmark::DoNotOptimize(model.condition->Evaluate(trigger, at));
    // Checked after the timed loop: a false result could mean that fewer than three comparisons
    // were measured.
    if (!model.condition->Evaluate(trigger, at)) state.SkipWithError("the condition must hold");
}
BENCHMARK(BM_ConditionEvaluate);

void BM_Baseline_DirectOnDatapointValues(benchmark::State& state) {
    Model model;
    for (auto _ : state) {
        // The GetValue calls are part of the timed work. && would stop at the first false, but the
        // model's values let all three run.
        const bool holds = static_cast<double>(model.temp->GetValue()) < 19.0 &&
                           !static_cast<bool>(model.window->GetValue()) &&
                           static_cast<int>(model.level->GetValue()) >= 10;
        benchmark::DoNotOptimize(holds);
    }
}
BENCHMARK(BM_Baseline_DirectOnDatapointValues);

void BM_Baseline_DirectOnLocals(benchmark::State& state) {
    double temp = 18.5;
    bool window = false;
    int level = 12;
    for (auto _ : state) {
        // Makes the compiler assume the locals may have changed, so that it cannot compute the
        // comparison once or fold it to a constant.
        benchmark::DoNotOptimize(temp);
        benchmark::DoNotOptimize(window);
        benchmark::DoNotOptimize(level);
        const bool holds = temp < 19.0 && !window && level >= 10;
        benchmark::DoNotOptimize(holds);
    }
}
BENCHMARK(BM_Baseline_DirectOnLocals);

void BM_InitTriggerConditionFromString(benchmark::State& state) {
    // Provides the global container and the datapoint called Temp that the text names. Declared
    // first, it outlives single.
    Model model;
    QelSingleCondition single(*GetGlobalContainer(), "SC", 0);
    const std::string text = "Temp [] 18.5, 22";
    // The same object is filled again on each pass, so its construction is not in the figure.
    for (auto _ : state) benchmark::DoNotOptimize(single.InitTriggerConditionFromString(text));
    if (!single.InitTriggerConditionFromString(text)) state.SkipWithError("the text must be read");
}
BENCHMARK(BM_InitTriggerConditionFromString);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
