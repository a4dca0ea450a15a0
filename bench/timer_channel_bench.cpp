// The timer logic of a switching-time-set channel against a baseline in the
// same binary: one HandleTimerChannelLogic dispatch (URN search, timer and
// settings look-ups, three writes) against the three SetState calls it makes,
// made directly. Both hand their writes to the same registered asynchronous
// writer, which keeps the last value and counts.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "InterleavedMain.h"

namespace {

// Times one timer dispatch through a channel against the three datapoint writes it leads to. Model
// builds a fresh DOM with the channel and its datapoints and registers a writer that counts what
// it receives; each benchmark builds its own Model before the timed loop, so the count starts at
// zero. Check then compares that count with three per iteration, so neither side can look fast by
// dropping writes. The constant here is passed as the id for every added object, and the timer's
// actual id is read back with GetID.
constexpr unsigned int kNewId = 0xFFFFFFFFu;
constexpr unsigned int kSettingsId = 4;

// The state is assigned last, so the value ends up Missing whatever the earlier assignments did to
// it.
template <class T>
QELVALUE Make(QelValueType type, T number) {
    QELVALUE value;
    value.Type = type;
    value = number;
    value.State = QelValueState::Missing;
    return value;
}

// Timer 0, TimeIndex 1, TriggerValue 2, two spares, scene manager 5.
class Model {
public:
    // The comma expression discards any global container left by a previous Model before fetching
    // a new one. m_container is declared ahead of m_dom and is therefore bound by the time the DOM
    // is built on it.
    Model()
        : m_container((DestroyGlobalContainer(), *GetGlobalContainer())), m_dom(std::make_shared<QelDOM>(m_container)) {
        channel = m_dom->m_Root.m_Channels.AddChannel_ptr(kNewId);
        channel->SetExtendedTypeUrn("urn:tarnwick:channel:SwitchTimeSet:1");
        timer = DOM::AddTimerDP(*m_dom, kNewId, true);
        timer->SetDefaultTimerSettings(kSettingsId);
        // This 7 is the value the trigger and scene manager writes carry, and the one Check looks
        // for.
        timer->SetTriggerValue(7, kSettingsId);
        // The order of the Join calls decides the positions listed above the class, so the timer
        // must come first and the two spares before the scene manager.
        Join(*timer);
        timeIndex = Var(QelValueType::Word);
        triggerValue = Var(QelValueType::Integer);
        Var(QelValueType::Integer);
        Var(QelValueType::Integer);
        sceneManager = DOM::AddMapDP(*m_dom, kNewId, false);
        sceneManager->SetMappingType(QelMapDP::Type::SceneManager);
        Join(*sceneManager);
        // The casts give the list a single element type, which a braced range needs for pointers
        // to different classes.
        for (QelDP* dp : {static_cast<QelDP*>(timeIndex.get()), static_cast<QelDP*>(triggerValue.get()),
                          static_cast<QelDP*>(sceneManager.get())})
            dp->SetUseWriteScheduler(true);
        // The lambda captures this, so it must be unregistered before the Model goes away.
        m_dom->RegisterOnAddAsyncValueWriter([this](unsigned int, const QELVALUE& value, unsigned int) {
            last = value;
            ++handed;
            return true;
        });
    }
    ~Model() {
        // Teardown runs from user to owner: the writer first, then the datapoints and the channel,
        // then the DOM, and last the global container that m_container refers to.
        m_dom->UnregisterOnAddAsyncValueWriter(1);
        m_vars.clear();
        timeIndex.reset();
        triggerValue.reset();
        sceneManager.reset();
        timer.reset();
        channel.reset();
        m_dom.reset();
        DestroyGlobalContainer();
    }

    std::shared_ptr<QelChannel> channel;
    std::shared_ptr<QelTimerDP> timer;
    std::shared_ptr<QelVarDP> timeIndex, triggerValue;
    std::shared_ptr<QelMapDP> sceneManager;
    QELVALUE last;
    long handed = 0;

private:
    void Join(QelDP& dp) { channel->GetDataPointIds().Add(dp); }
    std::shared_ptr<QelVarDP> Var(QelValueType type) {
        auto dp = DOM::AddVarDP(*m_dom, kNewId);
        dp->SetValueType(type);
        Join(*dp);
        m_vars.push_back(dp);
        return dp;
    }

    QelDomContainer& m_container;
    std::shared_ptr<QelDOM> m_dom;
    std::vector<std::shared_ptr<QelVarDP>> m_vars;
};

// The last value must be 7 because the time index, written as 5, comes before the other two writes
// in the direct version.
void Check(benchmark::State& state, const Model& model, long expected) {
    if (model.handed != expected || static_cast<int>(model.last) != 7) state.SkipWithError("writes were not handed on");
}

void BM_TimerChannelLogic(benchmark::State& state) {
    Model model;
    QELVALUE on(QelValueType::Binary);
    on = true;
    const unsigned int timerId = model.timer->GetID();
    for (auto _ : state) benchmark::DoNotOptimize(model.channel->HandleTimerChannelLogic(timerId, kSettingsId, on));
    Check(state, model, 3 * static_cast<long>(state.iterations()));
}
BENCHMARK(BM_TimerChannelLogic);

void BM_ThreeDirectSetStates(benchmark::State& state) {
    Model model;
    const unsigned int timerId = model.timer->GetID();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            model.timeIndex->SetState(Make(QelValueType::Word, kSettingsId + 1), timerId));
        // Both remaining writes share this value, yet it is built inside the loop so that its cost
        // is counted.
        const QELVALUE trigger = Make(QelValueType::Integer, 7);
        benchmark::DoNotOptimize(model.triggerValue->SetState(trigger, timerId));
        benchmark::DoNotOptimize(model.sceneManager->SetState(trigger, timerId));
    }
    Check(state, model, 3 * static_cast<long>(state.iterations()));
}
BENCHMARK(BM_ThreeDirectSetStates);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN();
