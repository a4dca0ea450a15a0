// Programs against baselines in the same binary, logging below Error off.
// The host's scheduler is a vector of filed jobs behind a mutex; the restart
// flag makes each trigger take the previous run's jobs out first.
//  - a trigger of a program with three conditions and two destinations to
//    its two filed jobs, against evaluating the same three conditions and
//    filing the same two jobs directly;
//  - 8 threads triggering one program against 8 threads counting under a
//    bare std::shared_mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelDestination.h"
#include "Config/qelRule.h"
#include "InterleavedMain.h"
#include "ObjectRef.h"
#include "PAL/qelLog.h"

namespace {

using VT = QelValueType;
using Single = QelSingleCondition;
// Passed as the id when the datapoints and the program are created; the code then reads the ids to
// work with back through GetID.
constexpr unsigned int kNewId = 0xFFFFFFFFu;

QELVALUE Make(VT type, int number) {
    QELVALUE value(type);
    value = number;
    return value;
}

// Every method takes the mutex, because BM_ProgramTriggeredBy8Threads reaches one instance from
// eight threads. Remove clears all entries whatever program they belong to, which is enough here
// because a Model files jobs for a single program.
class Scheduler {
public:
    bool Add(unsigned int entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        return true;
    }
    bool Remove() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        return true;
    }
    bool Exist() const {
        std::lock_guard lock(m_mutex);
        return !m_entries.empty();
    }
    std::size_t Size() const {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<unsigned int> m_entries;
};

// "Motion = 1" on update, "Presence = 1" and "Lock = 0" checked; Light := 1
// at once and Light := 0 after two minutes.
class Model {
public:
    // The comma expression destroys the global container left by an earlier run before it binds
    // the reference to the current one. m_container is declared ahead of m_dom, so it is bound by
    // the time QelDOM is built from it.
    Model() : m_container((DestroyGlobalContainer(), *GetGlobalContainer())), m_dom(std::make_shared<QelDOM>(m_container)) {
        g_sc->OutputFlags = 0;
        g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Error);
        // The callbacks capture this, so a Model must stay at one address while its DOM is in use;
        // it is therefore built in place, on the stack or behind g_shared, and not copied or
        // moved.
        m_dom->RegisterOnScheduler(
            [this](unsigned int entry, unsigned int, const QELVALUE&, unsigned int, unsigned int, const std::string&) {
                return scheduler.Add(entry);
            },
            [this](unsigned int, unsigned int) { return scheduler.Remove(); },
            [this](unsigned int) { return scheduler.Exist(); });
        motion = AddDP(1);
        auto presence = AddDP(1);
        auto lock = AddDP(0);
        light = AddDP(0);
        program = DOM::AddProgram(*m_dom, kNewId);
        program->SetEnabled(true);
        program->SetValueType(VT::Binary);
        program->SetActive(true, true);
        rule = program->GetRule();
        // Only the motion condition has the update trigger type, and Trigger passes motion's id to
        // match it. The other two are check-only and joined to it by AND.
        AddCondition(motion->GetID(), 1, Single::DP_VALUE_UPDATE, Single::OP_NONE);
        AddCondition(presence->GetID(), 1, Single::DP_VALUE_CHECK_ONLY, Single::OP_AND);
        AddCondition(lock->GetID(), 0, Single::DP_VALUE_CHECK_ONLY, Single::OP_AND);
        QelDestination& destination = *rule->GetDestinationObject();
        destination.AddDestinationDP(light->GetID(), true);
        // The same datapoint is added twice on purpose: index 0 carries the value 1 without a
        // delay, index 1 the value 0 with one.
        destination.AddDestinationDP(light->GetID(), true);
        destination.GetSingleDestinationAt(0)->m_Value = Make(VT::Binary, 1);
        destination.GetSingleDestinationAt(1)->m_Value = Make(VT::Binary, 0);
        QELVALUE delay(VT::Delay);
        // Two minutes, the same delay as the 120 that the baseline passes to AddSchedulerEntry;
        // change both together.
        delay.Data.Time.SetTime(0, 2, 0, false);
        destination.GetSingleDestinationAt(1)->m_Delay = delay;
    }
    // Members would otherwise be released only after this body, when the global container is
    // already destroyed. The resets let go of the rule, program, datapoints and DOM first.
    ~Model() {
        rule.reset();
        program.reset();
        motion.reset();
        light.reset();
        m_dom.reset();
        DestroyGlobalContainer();
    }

    bool Trigger() { return program->SetState(trigger, motion->GetID()); }

    Scheduler scheduler;
    std::shared_ptr<QelVarDP> motion, light;
    std::shared_ptr<QelDOMPrg> program;
    std::shared_ptr<QelRule> rule;
    const QELVALUE trigger = Make(VT::Integer, 1);
    QelDOM& Dom() { return *m_dom; }

private:
    std::shared_ptr<QelVarDP> AddDP(int value) {
        auto dp = DOM::AddVarDP(*m_dom, kNewId);
        dp->SetValueType(VT::Integer);
        dp->SetValue(Make(VT::Integer, value), true, false, "");
        return dp;
    }
    // The parameter named trigger is the condition's trigger type and hides the member value of
    // the same name. The right-hand value is built as Integer, the type AddDP gives the
    // datapoints, and is flagged as converted.
    void AddCondition(unsigned int id, int value, Single::CONDITION trigger, Single::OPERATOR op) {
        QelCondition* condition = rule->AddCondition();
        condition->m_Operator = op;
        Single* single = condition->AddSingleCondition();
        single->m_ConditionType = Single::DP_EXACTVALUE;
        single->m_TriggerType = trigger;
        single->m_valLeft = ObjectRef(id);
        single->m_valRight1 = Make(VT::Integer, value);
        single->m_bRight1Converted = true;
    }

    QelDomContainer& m_container;
    std::shared_ptr<QelDOM> m_dom;
};

void BM_ProgramTrigger3Conditions2Jobs(benchmark::State& state) {
    Model model;
    for (auto _ : state) benchmark::DoNotOptimize(model.Trigger());
    // Checked once after the loop. As each trigger replaces the jobs of the one before, 1000
    // iterations must leave 2 entries; if the old jobs stayed, there would be 2000.
    if (model.scheduler.Size() != 2 || !static_cast<bool>(model.program->GetValue()))
        state.SkipWithError("a trigger must file both jobs and set the running state");
}
BENCHMARK(BM_ProgramTrigger3Conditions2Jobs);

// Builds the same Model as the program benchmark, so that both sides use the same condition
// objects, DOM and scheduler callbacks; only the call to SetState is replaced by the steps written
// out here.
void BM_Baseline_Evaluate3Conditions2Jobs(benchmark::State& state) {
    Model model;
    QelDOM& dom = model.Dom();
    const unsigned int id = model.program->GetID();
    const unsigned int light = model.light->GetID();
    const QELVALUE on = Make(VT::Binary, 1);
    const QELVALUE off = Make(VT::Binary, 0);
    const unsigned int count = model.rule->GetConditionCount();
    const unsigned int trigger = model.motion->GetID();
    for (auto _ : state) {
        qel_time now = qel_time::GetLocalTime();
        bool holds = true;
        for (unsigned int c = 0; c < count; ++c) {
            QelCondition* condition = model.rule->GetConditionObjectAt(c);
            condition->m_TriggerId = trigger;
            // Evaluate stands left of the && so that it runs for all conditions, even after one
            // has failed. With the operands swapped, a false result would skip the remaining
            // evaluations and make the baseline cheaper.
            holds = condition->Evaluate(model.trigger, now) && holds;
        }
        if (holds && dom.ExistSchedulerEntry(id)) dom.RemoveSchedulerEntry(id, kNewId);
        // The second job is filed only if the conditions hold and the first call returned true.
        // Delays are 0 and 120, in the order of the program's two destinations.
        benchmark::DoNotOptimize(holds && dom.AddSchedulerEntry(id, light, on, 0, trigger, std::string()) &&
                                 dom.AddSchedulerEntry(id, light, off, 120, trigger, std::string()));
    }
    if (model.scheduler.Size() != 2) state.SkipWithError("the conditions must hold and both jobs be filed");
}
BENCHMARK(BM_Baseline_Evaluate3Conditions2Jobs);

// One model shared by the threads of a run, built by thread 0.
std::unique_ptr<Model> g_shared;

// The benchmark library holds all threads at the start of the loop until each has arrived, and
// again at its end. Thread 0 can therefore build the model before the loop and destroy it
// afterwards while the others use it only inside.
void BM_ProgramTriggeredBy8Threads(benchmark::State& state) {
    if (state.thread_index() == 0) g_shared = std::make_unique<Model>();
    for (auto _ : state) benchmark::DoNotOptimize(g_shared->Trigger());
    if (state.thread_index() == 0) {
        // Two is the count only if one trigger's removal and filing are not mixed with another's.
        // Two threads that both removed first and then both filed would leave 4 entries.
        if (g_shared->scheduler.Size() != 2) state.SkipWithError("the last trigger must leave its two jobs");
        g_shared.reset();
    }
}
BENCHMARK(BM_ProgramTriggeredBy8Threads)->Threads(8)->UseRealTime();

std::shared_mutex g_counterLock;
std::uint64_t g_counter = 0;

void BM_Baseline_SharedMutexCounter8Threads(benchmark::State& state) {
    for (auto _ : state) {
        // Taken exclusively, so the eight threads pass through one at a time; the shared mode of
        // the mutex is not used.
        std::unique_lock lock(g_counterLock);
        benchmark::DoNotOptimize(++g_counter);
    }
}
BENCHMARK(BM_Baseline_SharedMutexCounter8Threads)->Threads(8)->UseRealTime();

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
