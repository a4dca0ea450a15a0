#pragma once
// QelDOMPrg: a program. A datapoint whose written value triggers its rule;
// its own value is its running state. It keeps three hidden auxiliary
// datapoints in the registry (in no collection): "<name>-ActiveState"
// (Binary, whether the program is active), "PrgTimerDp" (its value changes
// trigger the program) and "PrgMapDp" (a Binary scene).
//
// The rule lock guards the rule pointer; a thread holding it exclusively
// that asks again is refused at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelRuleLock.h"
#include "PAL/qel_ntl.h"

class QelCondition;
class QelDestination;
class QelIdArray;
class QelRule;

class QelDOMPrg : public DOM::Typed<QelDOMPrg, QelDP>, public QelDomContainer::InContainer<QelDOMPrg, 15> {
public:
    static constexpr std::string_view ActiveStateSuffix = "-ActiveState";

    QelDOMPrg(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Removes the auxiliary datapoints from the registry.
    ~QelDOMPrg() override;

    // Rule, main condition, validity, restart flag and trigger delay of
    // another program; the reference id becomes the source's id.
    void CopyContents(const QelObject& source) override;
    // The value, else the default, else "0" in the value type; always true.
    bool ReadValue(QELVALUE& value) override;
    // storeOnly: stored without notifying; otherwise a trigger.
    virtual bool SetValue(const QELVALUE& value, bool storeOnly);
    using QelDP::SetValue;

    // Within the validity days, switches on the timer and calendar
    // datapoints the conditions watch; with updateRuntime asks the runtime to
    // recompute its timers (waiting up to 30 s for the timer thread), with
    // execute then triggers the program with an Empty value.
    void CheckAndActivateProgram(bool execute, bool updateRuntime);
    // Stops and switches off the own timer datapoint and the condition timers.
    void DeactivateProgram();
    // Stores the active state; false without an active-state datapoint.
    // A non-forced activation may wait up to 30 s for the timer thread.
    bool SetActive(bool active, bool force);
    // With update: deletes the copied programs and has the runtime
    // reinitialise every thread; false without update or hub.
    bool UpdateDependencies(bool update) const;

    // --- execution ---
    // The entry of every trigger: through the asynchronous writer when the
    // program uses it, else WriteValue at once.
    bool SetState(const QELVALUE& value, unsigned int triggerId) override;
    using QelDP::SetState;
    // The gate, the stop request, the main condition, then the rule under
    // the rule lock, the trigger delay and the trigger flags.
    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    using QelDP::WriteValue;
    // Runs a destination under the restart rule.
    bool Execute(QelDestination* destination, const QELVALUE& value, unsigned int triggerId);
    // Runs the top rule's destination with Binary true, without any check.
    bool ExecuteProgram();
    // Stores the running state (notifying) and hands it to the write hook.
    bool SetRunningState(bool running);
    void StopExecute(unsigned int programId) const;
    bool ExistRunningActions(unsigned int programId) const;

    // Takes the ids out of every condition and action of the rule chain,
    // under the rule lock held exclusively.
    void RemoveDPsFromRule(const std::vector<unsigned int>& ids);

    // --- accessors ---
    // A copy of the rule pointer, taken under the rule lock held
    // exclusively; null when the calling thread holds the lock.
    std::shared_ptr<QelRule> GetRule();
    QelCondition& GetMainCondition() { return *m_MainCondition; }
    bool IsMainConditionEnabled() const;
    void SetMainConditionEnabled(bool enabled);
    unsigned int GetActiveStateDPId() const { return m_ActiveStateId; }
    unsigned int GetMapDPId() const { return m_MapId; }
    unsigned int GetTimerDPId() const { return m_TimerId; }
    unsigned int GetReferenceId() const { return m_ReferenceId; }
    bool IsCopy() const { return m_ReferenceId != InvalidId; }
    const qel_time& GetValidFrom() const { return m_ValidFrom; }
    const qel_time& GetValidTo() const { return m_ValidTo; }
    // Seconds 0: no limit on that side.
    void SetValidity(const qel_time& from, const qel_time& to);
    bool GetRestart() const { return m_Restart; }
    void SetRestart(bool restart) { m_Restart = restart; }
    std::int64_t GetTriggerDelay() const { return m_TriggerDelay; }
    void SetTriggerDelay(std::int64_t seconds) { m_TriggerDelay = seconds; }
    std::int32_t GetLastExecutionTime() const { return m_LastExecution; }

    // Stored and copied; nothing reads it.
    std::uint32_t m_FirstWord = 7;

protected:
    QelRuleLock m_RuleLock;

private:
    // The timer and calendar datapoints among the rule's condition
    // datapoints, collected under the rule lock held shared.
    std::vector<std::shared_ptr<QelObject>> ConditionTimers(std::string_view caller);
    bool WithinValidity() const;
    // Steps of WriteValue.
    bool PassesGate() const;
    bool StopRequest(const QELVALUE& value);
    bool RunRule(const QELVALUE& value, unsigned int triggerId, std::int64_t now);
    void RequestTimerUpdate(std::chrono::milliseconds wait) const;
    template <class T>
    std::shared_ptr<T> CreateAuxiliary(const std::string& name);
    void CreateTimerDP();

    qel_time m_ValidFrom{0, true, false};
    qel_time m_ValidTo{0, true, false};
    std::shared_ptr<QelRule> m_Rule;
    std::unique_ptr<QelCondition> m_MainCondition;
    unsigned int m_ActiveStateId = InvalidId;
    unsigned int m_MapId = InvalidId;
    unsigned int m_TimerId = InvalidId;
    bool m_Restart = true;
    std::int64_t m_TriggerDelay = 0;
    unsigned int m_ReferenceId = InvalidId;
    std::int32_t m_LastExecution = 0;
    DWORD m_TimerCookie = 0;
};
