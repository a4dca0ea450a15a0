/*
 * Ties a rule to the hidden datapoints that drive it and keeps its timers in step with the active
 * state. The constructor creates the rule, the main condition and the auxiliary datapoints,
 * keeping only the ids of the latter, so later calls look them up in the container. Timer changes
 * and writes that are not store-only both end in SetState, while SetActive records the state and
 * switches the condition timers. The methods that read the rule do so under the rule lock, and
 * leave it alone when the lock is refused.
 */
#include "Config/qelDOMPrg.h"

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelIdArray.h"
#include "Config/qelManageObj.h"
#include "Config/qelRule.h"
#include "PAL/qelLog.h"
#include "Timer/qelTimerSettings.h"

namespace {

using VT = QelValueType;
using Mode = QelObjectHandler::ContainerManaged;
constexpr QelObject::QelUIFlags Hidden = 0x2;
constexpr DWORD TimerOrCalendar = 0x141;
constexpr long SecondsPerDay = 86400;

// The flag is added to those already set, so the object's other UI flags survive.
void Hide(QelObject& object) { object.SetUIFlags(object.GetUIFlags() | Hidden); }

}  // namespace

// The name goes to the base as a copy, not a move, because the body still needs it to build the
// name of the active-state datapoint.
QelDOMPrg::QelDOMPrg(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, name, id),
      m_Rule(std::make_shared<QelRule>(container, "PgrRule", InvalidId)),
      m_MainCondition(std::make_unique<QelCondition>(container, "PrgCnd", InvalidId)) {
    if (QelRuleLock::Exclusive hold{m_RuleLock, "QelDOMPrg"}) {
        m_Rule->SetEnabled(true);
        Hide(*m_Rule);
    }
    // Creation may fail for each auxiliary datapoint. Its id then stays InvalidId, which the other
    // methods test before they use it.
    if (auto active = CreateAuxiliary<QelVarDP>(name + std::string(ActiveStateSuffix))) {
        m_ActiveStateId = active->GetID();
        Hide(*active);
        active->SetEnabled(true);
        active->SetValueType(VT::Binary);
        // A new program starts out active: SetActive later compares the requested state with this
        // byte.
        QELVALUE on(VT::Binary);
        on.Data.Byte = 1;
        on.State = QelValueState::Value;
        active->SetValue(on, true, true, "");
    }
    CreateTimerDP();
    if (auto map = CreateAuxiliary<QelMapDP>("PrgMapDp")) {
        m_MapId = map->GetID();
        map->SetMappingType(QelMapDP::Type::Scene);
        Hide(*map);
        map->SetEnabled(true);
        map->SetValueType(VT::Binary);
    }
    m_MainCondition->SetEnabled(false);
    Hide(*m_MainCondition);
}

// The map datapoint's constructor takes one argument more than the others, hence the compile-time
// branch. Callers read the resulting id back from the object.
template <class T>
std::shared_ptr<T> QelDOMPrg::CreateAuxiliary(const std::string& name) {
    if constexpr (std::is_same_v<T, QelMapDP>)
        return GetContainer().CreateObject_ptr<T>(Mode::Managed, name, 0u, 0u);
    else
        return GetContainer().CreateObject_ptr<T>(Mode::Managed, name, 0u);
}

void QelDOMPrg::CreateTimerDP() {
    auto timer = CreateAuxiliary<QelTimerDP>("PrgTimerDp");
    if (!timer) return;
    m_TimerId = timer->GetID();
    // A new timer datapoint has no settings: whoever configures it gives them.
    timer->SetTimerType(QEL::Timer::TimerType::CalDaily, 0);
    Hide(*timer);
    timer->SetEnabled(false);
    // The callback captures this, so the cookie must be kept for the destructor to unregister it.
    // The timer's id is passed on as the trigger id.
    m_TimerCookie = timer->RegisterOnValueChange(
        std::function<QelDP::ValueChangeFunction4>([this](unsigned int dpId, const QELVALUE& value,
                                                          const QELVALUE&, bool) { SetState(value, dpId); }));
}

QelDOMPrg::~QelDOMPrg() {
    QelDomContainer& container = GetContainer();
    if (m_ActiveStateId != InvalidId) container.Remove(m_ActiveStateId);
    if (m_MapId != InvalidId) container.Remove(m_MapId);
    if (m_TimerCookie != 0 && m_TimerId != InvalidId) {
        if (auto timer = container.GetObjectFromID_ptr<QelTimerDP>(m_TimerId)) {
            // Unregistered before the rule and the main condition are released below, so that a
            // timer change does not call into a program being torn down.
            timer->UnregisterOnValueChange(m_TimerCookie);
            m_TimerCookie = 0;
            container.Remove(m_TimerId);
        }
    }
    m_MainCondition.reset();
    m_Rule.reset();
}

// Copying from itself or from an object of another type does nothing. The ids of the auxiliary
// datapoints are not copied: each program keeps its own, and its destructor removes them.
void QelDOMPrg::CopyContents(const QelObject& source) {
    if (&source == this || source.GetType() != GetType()) return;
    auto& other = const_cast<QelDOMPrg&>(static_cast<const QelDOMPrg&>(source));
    QelDP::CopyContents(other);
    m_FirstWord = other.m_FirstWord;
    m_ValidFrom = other.m_ValidFrom;
    m_ValidTo = other.m_ValidTo;
    m_Restart = other.m_Restart;
    m_TriggerDelay = other.m_TriggerDelay;
    {
        QelRuleLock::Exclusive own{m_RuleLock, "CopyContents"};
        QelRuleLock::Shared theirs{other.m_RuleLock, "CopyContents"};
        // Needs both locks and both rules; otherwise the own rule stays as it was, although the
        // fields above are already taken over.
        if (own && theirs && m_Rule && other.m_Rule) m_Rule->CopyContents(*other.m_Rule);
    }
    if (m_MainCondition && other.m_MainCondition) m_MainCondition->CopyContents(*other.m_MainCondition);
    // Setting this id is what makes IsCopy return true.
    m_ReferenceId = other.GetID();
}

bool QelDOMPrg::ReadValue(QELVALUE& value) {
    value = GetValue();
    // Only the type Empty counts as having no value; the state is not looked at.
    if (value.Type == VT::Empty) value = GetDefaultValue();
    if (value.Type == VT::Empty) {
        value.Type = GetValueType();
        value.FromString("0");
    }
    return true;
}

bool QelDOMPrg::SetValue(const QELVALUE& value, bool storeOnly) {
    if (storeOnly) return QelDP::SetValue(value, true, false, "");
    // InvalidId stands for a trigger that no datapoint caused.
    return SetState(value, InvalidId);
}

// Compares whole days, so both end days count in full. A limit of 867600 s is day 10: at 940000 s,
// also day 10, the program is still valid, and at 950400 s, day 11, it is not.
bool QelDOMPrg::WithinValidity() const {
    const long today = static_cast<long>(qel_time::GetCurrentTime().Seconds) / SecondsPerDay;
    if (m_ValidFrom.Seconds != 0 && m_ValidFrom.Seconds / SecondsPerDay > today) return false;
    if (m_ValidTo.Seconds != 0 && m_ValidTo.Seconds / SecondsPerDay < today) return false;
    return true;
}

// Returns owning pointers, so callers can switch the timers after the lock is released. The list
// is empty when the lock is refused.
std::vector<std::shared_ptr<QelObject>> QelDOMPrg::ConditionTimers(std::string_view caller) {
    std::vector<std::shared_ptr<QelObject>> timers;
    QelRuleLock::Shared hold{m_RuleLock, caller};
    if (!hold || !m_Rule) return timers;
    QelIdArray ids;
    m_Rule->GetAllConditionDPs(ids, true);
    for (unsigned int i = 0; i < ids.GetCount(); ++i)
        if (auto timer = ids.GetObjectAt_ptr(i, TimerOrCalendar)) timers.push_back(std::move(timer));
    return timers;
}

void QelDOMPrg::RequestTimerUpdate(std::chrono::milliseconds wait) const {
    if (auto dom = GetContainer().GetDOM_ptr()) dom->RTUpdate(QelDOM::QelRTThread::SchedulerAndTimer, true, wait);
}

void QelDOMPrg::CheckAndActivateProgram(bool execute, bool updateRuntime) {
    if (!WithinValidity()) return;
    // The lock is released before the update: the runtime's wait for the
    // timer thread must not hold off triggers of this program.
    const auto timers = ConditionTimers("CheckAndActivateProgram");
    for (const auto& timer : timers) timer->SetEnabled(true);
    // Without condition timers there is nothing to recompute, so the wait is skipped. The trigger
    // below does not depend on this.
    if (!timers.empty() && updateRuntime) RequestTimerUpdate(std::chrono::milliseconds(30000));
    if (execute) {
        QELVALUE empty;
        empty.State = QelValueState::Missing;
        SetState(empty, InvalidId);
    }
}

// Does not check the validity days, so a program past its end can still be switched off. The
// runtime is asked only if the own timer was on or the conditions have timers, and with a wait of
// 0.
void QelDOMPrg::DeactivateProgram() {
    bool changed = false;
    if (m_TimerId != InvalidId) {
        auto timer = GetContainer().GetObjectFromID_ptr<QelTimerDP>(m_TimerId);
        if (timer && timer->IsEnabled()) {
            timer->SetTime(QEL::Time(), 0);
            timer->SetEnabled(false);
            changed = true;
        }
    }
    const auto timers = ConditionTimers("DeactivateProgram");
    for (const auto& timer : timers) timer->SetEnabled(false);
    if (changed || !timers.empty()) RequestTimerUpdate(std::chrono::milliseconds(0));
}

bool QelDOMPrg::SetActive(bool active, bool force) {
    if (m_ActiveStateId == InvalidId) return false;
    auto state = GetContainer().GetObjectFromID_ptr<QelVarDP>(m_ActiveStateId);
    if (!state) return false;
    QELVALUE value;
    state->GetState(value);
    // Any nonzero byte counts as active. An unchanged state does nothing unless forced, yet the
    // call still returns true.
    if (force || static_cast<bool>(value.Data.Byte) != active) {
        value.Data.Byte = active ? 1 : 0;
        state->SetValue(value, false, false, "");
        // A forced activation passes false twice: it switches the condition timers on but neither
        // triggers the program nor asks for a timer update. Outside the validity days the state is
        // still stored, but no timer is switched on.
        if (active)
            CheckAndActivateProgram(!force, !force);
        else
            DeactivateProgram();
    }
    return true;
}

// The lock covers only the copying of the pointer. The caller's copy keeps the rule alive, but its
// use afterwards is not under this lock.
std::shared_ptr<QelRule> QelDOMPrg::GetRule() {
    QelRuleLock::Exclusive hold{m_RuleLock, "GetRule"};
    if (!hold) return {};
    return m_Rule;
}

bool QelDOMPrg::IsMainConditionEnabled() const { return m_MainCondition->IsEnabled(); }

void QelDOMPrg::SetMainConditionEnabled(bool enabled) { m_MainCondition->SetEnabled(enabled); }

void QelDOMPrg::SetValidity(const qel_time& from, const qel_time& to) {
    m_ValidFrom = from;
    m_ValidTo = to;
}

bool QelDOMPrg::UpdateDependencies(bool update) const {
    if (!update) return false;
    const auto dom = GetContainer().GetDOM_ptr();
    if (!dom) return false;
    // Clearing comes first, so that the runtime reinitialises without the deleted copies.
    QelManageObj::ClearUnusedDOMObjects(*dom);
    QEL_LOG(Verbose, "QelDOMPrg::UpdateDependencies: call RTUpdate from Program ID = {}", GetID());
    dom->RTUpdate(QelDOM::QelRTThread::All, true, std::chrono::milliseconds(0));
    return true;
}

// When the lock is refused, the ids stay in the rule and the caller is not told.
void QelDOMPrg::RemoveDPsFromRule(const std::vector<unsigned int>& ids) {
    QelRuleLock::Exclusive hold{m_RuleLock, "RemoveDPsFromRule"};
    if (hold && m_Rule) m_Rule->RemoveDPsFromAll(ids);
}
