// The trigger path of a program and the runs of its destination.
#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDestination.h"
#include "Config/qelRule.h"
#include "PAL/qelLog.h"

namespace {

using VT = QelValueType;
using Single = QelSingleCondition;

// Builds the two values this file produces itself: 1 to start a program directly or mark it
// running, 0 to mark it stopped. The state is set to Value explicitly.
QELVALUE BinaryValue(bool on) {
    QELVALUE value(VT::Binary);
    value.Data.Byte = on ? 1 : 0;
    value.State = QelValueState::Value;
    return value;
}

std::int64_t Now() { return static_cast<std::int64_t>(qel_time::GetCurrentTime().Seconds); }

}  // namespace

// The trigger id is recorded first, so it is set whether the write is queued or done here. With
// the scheduler on, true only means that the value was queued; the rule has not run yet. If the
// hub is gone or queuing fails, the value is written synchronously instead.
bool QelDOMPrg::SetState(const QELVALUE& value, unsigned int triggerId) {
    SetLastTriggerID(triggerId);
    if (UseScheduler()) {
        if (auto dom = GetContainer().GetDOM_ptr()) {
            if (dom->AddDPAsyncValueWriter(GetID(), value, triggerId)) return true;
            QEL_LOG(Error, "SetState: SchedulerAddDP failed to add id = {}", GetID());
        }
    }
    return WriteValue(value, triggerId);
}

// Open only for an enabled program without a reference id whose active-state variable resolves and
// holds a nonzero byte. A program with no active-state id is therefore closed.
bool QelDOMPrg::PassesGate() const {
    if (!IsEnabled() || m_ReferenceId != InvalidId || m_ActiveStateId == InvalidId) return false;
    const auto state = GetContainer().GetObjectFromID_ptr<QelVarDP>(m_ActiveStateId);
    return state && state->GetValue().Data.Byte != 0;
}

// True when the write ends here: a stop request or an Empty value without a
// triggering object.
bool QelDOMPrg::StopRequest(const QELVALUE& value) {
    // Reached only for writes without a triggering object. A Binary 0 that comes from a real
    // trigger goes to the rule as an ordinary value.
    if (value.Type == VT::Binary && value.Data.Byte == 0) {
        QEL_LOG_AS(Info, "WriteValue", "Stop execute!");
        // An idle program skips both calls, so a stop request that finds nothing running writes no
        // running state.
        if (ExistRunningActions(GetID())) {
            StopExecute(GetID());
            SetRunningState(false);
        }
        return true;
    }
    if (value.Type == VT::Empty) {
        QEL_LOG_AS(Verbose, "WriteValue", "Empty value, so nothing to do!");
        return true;
    }
    return false;
}

// True means the write was dealt with, which includes a closed gate, a stop request and a rule
// that evaluates false. False means the main condition did not hold, no rule could be used, the
// trigger delay was still on or Execute refused.
bool QelDOMPrg::WriteValue(const QELVALUE& value, unsigned int triggerId) {
    QEL_LOG(Verbose, "Called Program ID = {} with valNew = {} ; oidTrigger = {}", GetID(), value.ToString(),
            triggerId);
    if (!PassesGate()) {
        DeactivateProgram();
        return true;
    }
    if (triggerId == InvalidId && StopRequest(value)) return true;
    // Taken before the conditions and the rule lock, so time spent evaluating or waiting does not
    // shift the start of the trigger delay.
    const std::int64_t now = Now();
    if (m_MainCondition && m_MainCondition->IsEnabled()) {
        m_MainCondition->m_TriggerId = triggerId;
        if (!m_MainCondition->Evaluate(value)) {
            QEL_LOG(Info, "Main condition evaluates false; Program ID = {}", GetID());
            return false;
        }
    }
    return RunRule(value, triggerId, now);
}

bool QelDOMPrg::RunRule(const QELVALUE& value, unsigned int triggerId, std::int64_t now) {
    // The lock is held until Execute returns, because the trigger id, value and flags live in the
    // shared rule and a second write would overwrite them. ExecuteProgram takes the same lock, so
    // two starts cannot interleave. If it is not obtained, the write fails.
    QelRuleLock::Exclusive hold{m_RuleLock, "WriteValue"};
    if (!hold || !m_Rule) return false;
    m_Rule->m_TriggerId = triggerId;
    m_Rule->m_TriggerValue = value;
    QelDestination* destination =
        m_Rule->Evaluate(value, qel_time(static_cast<LONG>(GetLastTriggeredDpTime()), true, false));
    if (destination == nullptr) {
        QEL_LOG_AS(Info, "WriteValue", "Rule evaluated state is FALSE by Program ID = {}", GetID());
        return true;
    }
    QEL_LOG_AS(Verbose, "WriteValue", "Rule evaluated state is TRUE by Program ID = {}; Destination ID = {}", GetID(),
               destination->GetID());
    // With a delay of 5 and a last execution at 100, a trigger at 103 is dropped and one at 105
    // passes. A clock set back to 90 does not block the program. The sum is formed in 64 bits so
    // that it cannot overflow near the 32-bit limit.
    if (m_TriggerDelay >= 1 && m_LastExecution < now && now < std::int64_t{m_LastExecution} + m_TriggerDelay) {
        QEL_LOG_AS(Info, "WriteValue", "Within the trigger delay {}", m_TriggerDelay);
        return false;
    }
    // Stamped before the flags are checked and before Execute, so a true rule starts the delay
    // even when its destination is not run.
    m_LastExecution = static_cast<std::int32_t>(now);
    const std::uint32_t flags = m_Rule->m_TriggerFlags;
    if ((flags & (Single::CONDITION_TRIGGER_EXECUTE | Single::CONDITION_TRIGGER_TRUE)) == 0) {
        QEL_LOG_AS(Verbose, "WriteValue",
                   "Don't need execute destination for Program ID = {}, rule's trigger flags = {}", GetID(), flags);
        return true;
    }
    QEL_LOG_AS(Verbose, "WriteValue", "Program ID = {}, rule's trigger flags = {}", GetID(), flags);
    return Execute(destination, value, triggerId);
}

// Both callers hold the rule lock, which keeps the check for running actions and the start of new
// ones together.
bool QelDOMPrg::Execute(QelDestination* destination, const QELVALUE& value, unsigned int triggerId) {
    if (destination == nullptr) {
        QEL_LOG(Info, "Invalid destination in Program ID = {}", GetID());
        return false;
    }
    QEL_LOG(Verbose, "Execute Program ID = {}; Destination ID = {}", GetID(), destination->GetID());
    if (!destination->m_bEnabled) return false;
    // Without restart the earlier run wins and the new trigger is lost. With it, the old scheduler
    // entries must go first, or both runs would be pending together.
    if (ExistRunningActions(GetID())) {
        if (!m_Restart) {
            QEL_LOG(Info, "Restart is disabled and previous run is not finished, so we don't restart. ID = {}",
                    GetID());
            return false;
        }
        QEL_LOG(Verbose, "Restart is enabled, so we stop running actions. ID = {}", GetID());
        StopExecute(GetID());
    }
    // Tested after the restart step, so a trigger that leads to an empty destination still ends
    // the previous run.
    if (destination->GetSingleDestinationCount() == 0) {
        QEL_LOG(Verbose, "ExecuteDestination: no SD exists, so nothing to do for Program ID = {} with valNew = {}",
                GetID(), value.ToString());
        return false;
    }
    QEL_LOG(Verbose, "Start execute Destination within the trigger delay {}", m_TriggerDelay);
    destination->m_TriggerId = triggerId;
    if (destination->ExecuteDestination(GetID(), value, nullptr)) {
        SetRunningState(true);
        QEL_LOG(Verbose, "ExecuteDestination succeeded from Program ID = {} with valNew = {}", GetID(),
                value.ToString());
        return true;
    }
    QEL_LOG(Error, "ExecuteDestination failed from Program ID = {} with valNew = {}", GetID(), value.ToString());
    return false;
}

// Runs the rule's destination directly, without gate, main condition, rule evaluation or delay
// check. It still stamps the execution time, so a triggered run that follows soon after is held
// back by the delay.
bool QelDOMPrg::ExecuteProgram() {
    QEL_LOG(Verbose, "QelDOMPrg::ExecuteProgram: called Program ID = {}", GetID());
    QelRuleLock::Exclusive hold{m_RuleLock, "ExecuteProgram"};
    if (!hold || !m_Rule) return false;
    QelDestination* destination = m_Rule->GetDestinationObject();
    QEL_LOG(Verbose, "QelDOMPrg::ExecuteProgram: execute Program ID = {}", GetID());
    m_LastExecution = static_cast<std::int32_t>(Now());
    return Execute(destination, BinaryValue(true), InvalidId);
}

// The qualified call stores the flag through the datapoint base and not through this class's
// trigger path. The result is that of the store; a failing write handler is only logged.
bool QelDOMPrg::SetRunningState(bool running) {
    const QELVALUE value = BinaryValue(running);
    const bool stored = QelDP::SetValue(value, false, false, "");
    // Loaded once, so the null test and the call use the same pointer even if the handler is
    // replaced meanwhile.
    const WriteHandler hook = sm_defaultWriteHandler.load();
    const std::string_view fieldHandler = GetFieldHandler(false);
    if (hook != nullptr && !fieldHandler.empty() &&
        !hook(sm_pDefaultWriteInstance.load(), fieldHandler, *this, value, InvalidId, ""))
        QEL_LOG(Error, "Write handler failed on data point '{}' (ID = {}, Value = {}).", GetName(), GetID(),
                value.ToString());
    return stored;
}

void QelDOMPrg::StopExecute(unsigned int programId) const {
    if (auto dom = GetContainer().GetDOM_ptr()) dom->RemoveSchedulerEntry(programId, InvalidId);
}

// The scheduler's entries decide, not the stored running flag. Without a hub the program counts as
// idle.
bool QelDOMPrg::ExistRunningActions(unsigned int programId) const {
    const auto dom = GetContainer().GetDOM_ptr();
    return dom && dom->ExistSchedulerEntry(programId);
}
