/*
 * Holds the actions of a rule and turns them into scheduler jobs. For each enabled action a run
 * works out the remaining delay, resolves the value from its source, converts it to the target
 * datapoint's type and files the job. All delays of a run are measured from one start time.
 * Actions are owned by their destination and are not registered in the container, so copying a
 * destination creates new ones. Filed jobs are found again by the id they were filed under, which
 * is how stopping a run and destroying a destination cancel them.
 */
#include "Config/qelDestination.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelIdArray.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntl.h"

namespace {

using VT = QelValueType;
constexpr unsigned int NoId = QelObject::InvalidId;

// Types whose value an action takes at run time.
bool ResolvedAtRun(VT type) { return type == VT::SceneNumber || type == VT::CurrentValue || type == VT::ObjectId; }

// Uses the value's own numeric conversion; callers must know from the type whether the number is
// an object id or a condition index.
unsigned int NumberOf(const QELVALUE& value) { return static_cast<unsigned int>(value); }

// The type is checked first, because a plain number may happen to equal an object id.
bool NamesObject(const QELVALUE& value, unsigned int id) {
    return value.Type == VT::ObjectId && NumberOf(value) == id;
}

// The seconds until an action's write; `timed` for the kinds Delay and Time.
// Below 0: the time of day has passed.
struct ActionDelay {
    // False for an action without a delay; then the seconds are 0, the job is due at once and no
    // delay is logged.
    bool timed = false;
    long long seconds = 0;
};

ActionDelay DelayOf(const QELVALUE& delay, long long start) {
    const QELTIME& t = delay.Data.Time;
    switch (delay.Type) {
    case VT::Delay: {
        // 1 hour, 2 minutes and 5 seconds give 3600 + 120 + 5 = 3725.
        const long long wanted = t.Hour * 3600LL + t.Minute * 60LL + t.Second;
        const long long elapsed = qel_time::GetLocalTime().Seconds - start;
        // Time already spent on earlier actions is taken off: a delay of 10 s reached 3 s into the
        // run leaves 7. It never drops below 0, so a duration, unlike a time of day, cannot be
        // missed.
        return {true, std::max(0LL, wanted - elapsed)};
    }
    case VT::Time: {
        // Today's local date: near midnight the UTC date is another day.
        QELTIME due;
        // The current date must be set first; the next call then replaces the time of day.
        due.SetLocalTime();
        due.SetTime(t.Hour, t.Minute, t.Second, true);
        qel_time at;
        at.SetFrom(due);
        // A run started at 14:00:00 with a due time of 13:59:00 gives -60, which callers treat as
        // passed; it is not moved to the next day.
        return {true, static_cast<long long>(at.Seconds) - start};
    }
    default:
        return {};
    }
}

void LogDelay(std::size_t index, long long delay) {
    QEL_LOG_AS(Verbose, "ExecuteDestination", "ExecuteDestination: index = {} delay = {}", index, delay);
}

}  // namespace

// --- single destination ------------------------------------------------------

QelSingleDestination::QelSingleDestination(ContainerManaged mode, QelDomContainer& container, std::string name,
                                           unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelSingleDestination::QelSingleDestination(QelDomContainer& container, std::string name, unsigned int id)
    : Typed(Unregistered, container, std::move(name), id) {}

QelSingleDestination::~QelSingleDestination() = default;

void QelSingleDestination::CopyContents(const QelObject& source) {
    // The equal type makes the cast below valid. Copying onto itself must stop here, because the
    // fields are cleared before they are read.
    if (&source == this || source.GetType() != GetType()) return;
    const auto& other = static_cast<const QelSingleDestination&>(source);
    m_TargetId = NoId;
    m_Value.Clear();
    m_Delay.Clear();
    QelObject::CopyContents(source);
    m_bEnabled = other.m_bEnabled;
    m_TargetId = other.m_TargetId;
    m_Value = other.m_Value;
    m_Delay = other.m_Delay;
    m_Kind = other.m_Kind;
}

void QelSingleDestination::SetDependecyTypes() {
    // For these types the value's type tells where to fetch the value, so changing it would lose
    // the source.
    if (ResolvedAtRun(m_Value.Type) || m_TargetId == NoId) return;
    const auto dp = std::dynamic_pointer_cast<QelDP>(GetContainer().GetObject_ptr(m_TargetId));
    if (!dp) return;
    const VT type = dp->GetValueType();
    if (m_Value.Type == type) return;
    // The old value is kept as a copy, since its text is needed after the member has been cleared.
    const QELVALUE old = m_Value;
    m_Value.Clear();
    m_Value.Type = type;
    // With an empty type on either side there is nothing to parse, and the value just keeps the
    // new type.
    if (old.Type != VT::Empty && type != VT::Empty) m_Value.FromString(old.ToString());
}

// --- destination -------------------------------------------------------------

QelDestination::QelDestination(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelDestination::QelDestination(QelDomContainer& container, std::string name, unsigned int id)
    : Typed(Unregistered, container, std::move(name), id) {}

QelDestination::~QelDestination() {
    // While the container is being destroyed the model is not asked for any more. A destination
    // without actions skips the cancelling as well.
    if (m_SingleDestinations.empty() || GetContainer().State == QelDomContainer::BeingDestroyed) return;
    if (const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr(); dom && dom->ExistSchedulerEntry(GetID()))
        dom->RemoveSchedulerEntry(GetID(), NoId);
}

void QelDestination::Clear() {
    m_SingleDestinations.clear();
    m_bEnabled = true;
    m_TriggerId = NoId;
}

void QelDestination::CopyContents(const QelObject& source) {
    if (&source == this || source.GetType() != GetType()) return;
    const auto& other = static_cast<const QelDestination&>(source);
    // Clearing before the copy drops the old actions and resets the trigger id, which is not taken
    // over from the source.
    Clear();
    QelObject::CopyContents(source);
    m_bEnabled = other.m_bEnabled;
    m_SingleDestinations.reserve(other.m_SingleDestinations.size());
    for (const auto& entry : other.m_SingleDestinations) {
        // Empty slots are left out, so positions in the copy can be lower than in the source.
        if (!entry) continue;
        // The name "SD" is provisional; CopyContents replaces it with the source's.
        auto copy = std::make_unique<QelSingleDestination>(GetContainer(), "SD", NoId);
        copy->CopyContents(*entry);
        m_SingleDestinations.push_back(std::move(copy));
    }
}

QelSingleDestination* QelDestination::AddSingleDestination() {
    auto entry = std::make_unique<QelSingleDestination>(GetContainer(), fmt::format("SD{:d}", m_SingleDestinations.size()),
                                                        NoId);
    // The pointer stays valid while the list grows, since the list moves only the owning pointers.
    // It ends with the action's removal.
    return m_SingleDestinations.emplace_back(std::move(entry)).get();
}

unsigned int QelDestination::AddDestinationDP(unsigned int dpId, bool adaptType) {
    QelSingleDestination* entry = AddSingleDestination();
    if (entry == nullptr) return NoId;
    const unsigned int before = entry->m_TargetId;
    entry->m_TargetId = dpId;
    // A new action starts with the invalid id, so passing that id changes nothing and no type is
    // looked up.
    if (adaptType && dpId != before) entry->SetDependecyTypes();
    return GetSingleDestinationCount() - 1;
}

// An index past the end gives null. The action remains owned by this destination.
QelSingleDestination* QelDestination::GetSingleDestinationAt(unsigned int index) const {
    return index < m_SingleDestinations.size() ? m_SingleDestinations[index].get() : nullptr;
}

bool QelDestination::RemoveDestinationAt(unsigned int index) {
    if (index >= m_SingleDestinations.size()) return false;
    // Later actions move down by one, so positions obtained earlier, such as from
    // AddDestinationDP, may no longer fit.
    m_SingleDestinations.erase(m_SingleDestinations.begin() + index);
    return true;
}

void QelDestination::RemoveDPFromAllSingleDestinations(unsigned int dpId) {
    std::erase_if(m_SingleDestinations, [dpId](const std::unique_ptr<QelSingleDestination>& entry) {
        // Both uses count: an action that writes elsewhere but reads its value from this datapoint
        // goes too.
        return entry && (entry->m_TargetId == dpId || NamesObject(entry->m_Value, dpId));
    });
}

unsigned int QelDestination::GetAllSingleDestinationDPs(QelIdArray& ids) const {
    ids.Reserve(GetSingleDestinationCount(), true);
    unsigned int added = 0;
    for (const auto& entry : m_SingleDestinations) {
        if (!entry) continue;
        // The count rises only when Add reports success, so the result can be lower than the
        // number of ids met.
        if (entry->m_TargetId != NoId && ids.Add(entry->m_TargetId)) ++added;
        if (entry->m_Value.Type != VT::ObjectId) continue;
        const unsigned int source = NumberOf(entry->m_Value);
        // Neither 0 nor the invalid id names a source, so both are left out.
        if (source != 0 && source != NoId && ids.Add(source)) ++added;
    }
    return added;
}

// The type of the stored value decides where the value comes from. A source that cannot be found
// gives a default-constructed value, not a failure.
QELVALUE QelDestination::ResolveValue(const QelSingleDestination& entry, const QELVALUE& trigger,
                                      const QelCondition* condition, const QelDomContainer& container,
                                      std::string& binaryName) {
    switch (entry.m_Value.Type) {
    case VT::CurrentValue:
        return trigger;
    case VT::SceneNumber: {
        // Here the stored number is the index of a single condition, and that condition's left
        // value is what gets written.
        const QelSingleCondition* single =
            condition != nullptr ? condition->GetSingleCondition(NumberOf(entry.m_Value)) : nullptr;
        if (single == nullptr || single->m_ConditionType == QelSingleCondition::DP_NONE) return {};
        return single->m_valLeft;
    }
    case VT::ObjectId: {
        const std::shared_ptr<QelObject> source = container.GetObject_ptr(NumberOf(entry.m_Value));
        if (const auto dp = std::dynamic_pointer_cast<QelDP>(source)) {
            // The name is fetched along with the value because AdaptToTarget may need it for a
            // String target.
            if (dp->GetValueType() == VT::Binary) binaryName = dp->GetCurrentBinValueName();
            return dp->GetValue();
        }
        QELVALUE value;
        if (const auto reference = std::dynamic_pointer_cast<QelObjectRef>(source)) reference->GetState(value);
        return value;
    }
    default:
        return entry.m_Value;
    }
}

void QelDestination::AdaptToTarget(QELVALUE& value, const std::string& binaryName, const QelObject* target) {
    const auto* dp = dynamic_cast<const QelDP*>(target);
    // A target that is missing or no datapoint, or one that already has this type, leaves the
    // value untouched.
    if (dp == nullptr || dp->GetValueType() == value.Type) return;
    // A String target gets the readable name of a binary state rather than the converted value.
    if (dp->GetValueType() == VT::String && !binaryName.empty()) {
        value.Clear();
        value.Type = VT::String;
        value.Text = binaryName;
        return;
    }
    // Converts a copy, so a failed conversion leaves the original value to be written as it is.
    QELVALUE converted = value;
    if (converted.ConvertTo(dp->GetValueType())) value = std::move(converted);
}

bool QelDestination::ExecuteDestination(unsigned int programId, const QELVALUE& value, QelCondition* condition) const {
    // Taken once so that all actions are timed from the same moment, however long the loop takes.
    const long long start = qel_time::GetLocalTime().Seconds;
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    if (!dom) {
        QEL_LOG(Error, "DOM null pointer!!!");
        return false;
    }
    if (m_SingleDestinations.empty()) return false;
    const unsigned int id = GetID();
    bool result = false;
    for (std::size_t i = 0; i < m_SingleDestinations.size(); ++i) {
        const QelSingleDestination* entry = m_SingleDestinations[i].get();
        if (entry == nullptr || !entry->m_bEnabled) {
            QEL_LOG(Verbose, "QelSingleDestination is NULL or disabled at position = {}; Destination ID = {}", i, id);
            continue;
        }
        const ActionDelay delay = DelayOf(entry->m_Delay, start);
        if (entry->m_TargetId == NoId) {
            if (entry->m_Kind != QelSingleDestination::ScriptAction) {
                QEL_LOG(Verbose, "QelSingleDestination at position = {} in Destination ID = {} has no object or script.",
                        i, id);
                continue;
            }
            // A script action files nothing; its outcome is whether it is due.
            result = delay.seconds >= 0;
            if (delay.timed && result) LogDelay(i, delay.seconds);
            continue;
        }
        std::string binaryName;
        QELVALUE out = ResolveValue(*entry, value, condition, GetContainer(), binaryName);
        // A missed time of day files nothing and leaves the result of the earlier actions as it
        // was.
        if (delay.seconds < 0) {
            QEL_LOG(Verbose, "QelSingleDestination at position = {} in Destination ID = {} write was false.", i, id);
            continue;
        }
        if (delay.timed) LogDelay(i, delay.seconds);
        // The temporary shared pointer lives until the end of this statement, so the target cannot
        // vanish during the call.
        AdaptToTarget(out, binaryName, GetContainer().GetObject_ptr(entry->m_TargetId).get());
        // Each filing overwrites the result: failure followed by success returns true, success
        // followed by failure returns false. A failure does not stop the remaining actions.
        result = dom->AddSchedulerEntry(programId, entry->m_TargetId, out, static_cast<unsigned int>(delay.seconds),
                                        m_TriggerId, std::string());
        if (!result)
            QEL_LOG(Error, "QelSingleDestination at position = {} in Destination ID = {} add to scheduler failed.", i,
                    id);
    }
    return result;
}

void QelDestination::StopExecuteDestination(unsigned int programId) const {
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    // Must get the same id that was passed to ExecuteDestination. Without a model or without jobs
    // under that id, nothing happens.
    if (dom && dom->ExistSchedulerEntry(programId)) dom->RemoveSchedulerEntry(programId, NoId);
}
