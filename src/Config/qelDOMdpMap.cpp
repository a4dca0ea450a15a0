/*
 * Passes a value written to a mapping datapoint on to its destinations, as a link, a scene or a
 * scene manager that picks one scene by number. A write passes the trigger delay first and is then
 * dispatched by mapping type; the condition chooses between the normal and the opposite value map,
 * both keyed by destination id and guarded by m_mapLock. Links and scenes work on a snapshot of
 * destinations and records, so no map lock is held while targets are written. Records can be set
 * only for listed destinations, so these are added first.
 */
#include "Config/qelDOMdpMap.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "Common/qelScan.h"
#include "Config/qelCondition.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelManageDP.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"

namespace {

using VT = QelValueType;
using Type = QelMapDP::Type;
constexpr unsigned int NoId = QelObject::InvalidId;

bool HoldsNothing(const QELVALUE& value) { return value.Type == VT::Null || value.Type == VT::Empty; }

struct TypeName {
    Type type;
    std::string_view name;
};
// Serves both directions of the name conversion. Names must match exactly, blank and case
// included; an unlisted name reads as None.
constexpr std::array kTypeNames{
    TypeName{Type::None, "None"},
    TypeName{Type::Link, "Link"},
    TypeName{Type::Scene, "Scene"},
    TypeName{Type::SceneManager, "Scene Manager"},
};

void LogMissingRecord(const char* function, unsigned int id) {
    QEL_LOG_AS(Error, function, "{}(): no destination value exists for ID = {}", function, id);
}

// The copy in the type, unless it cannot be converted.
std::optional<QELVALUE> ConvertedTo(const QELVALUE& value, VT type) {
    QELVALUE copy = value;
    if (copy.Type != type && !copy.ConvertTo(type)) return std::nullopt;
    return copy;
}

// The leading decimal digits of a channel's fallback scene number.
std::optional<unsigned int> FallbackSceneNumber(const QelObject& channel) {
    const std::optional<std::string> text = channel.GetMetaData(QelMapDP::sm_metadataFallbackScene);
    // The first character must be a digit, which rules out signs and leading blanks. The cast is
    // needed because isdigit is undefined for negative char values.
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>(text->front()))) return std::nullopt;
    unsigned int number = 0;
    if (Helper::ScanNumber(*text, number) != std::errc{}) return std::nullopt;
    return number;
}

}  // namespace

QelMapDP::_VALUE_MAP_DATA::_VALUE_MAP_DATA() = default;

QelMapDP::_VALUE_MAP_DATA::_VALUE_MAP_DATA(const QELVALUE& value, const QELVALUE& parameter, bool active,
                                           bool secondFlag, int delay)
    : Value(value), Parameter(parameter), Active(active), SecondFlag(secondFlag), Delay(delay) {}

QelMapDP::QelMapDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
                   unsigned int conditionId)
    : Typed(mode, container, std::move(name), id),
      m_condition(std::make_unique<QelCondition>(Unmanaged, container, "MapCondition", conditionId)) {
    // The condition starts disabled, and ConditionHolds reports true for a disabled one, so a new
    // mapping uses its normal values until the condition is enabled.
    m_condition->SetEnabled(false);
    // The same flag bit that CreateSceneWithNumber_ptr sets for a hidden scene.
    m_condition->SetUIFlags(m_condition->GetUIFlags() | 0x2);
}

QelMapDP::~QelMapDP() {
    {
        std::lock_guard lock(m_mapLock);
        m_valueMap.clear();
        m_oppositeValueMap.clear();
    }
    // Routed only while in "Scenes" or "Links"; a dead one leaves both.
    if (GetID() != NoId && GetContainer().State != QelDomContainer::BeingDestroyed) {
        // An exception leaving a destructor would end the process, so a failure to leave the
        // collections is swallowed.
        try {
            for (const DWORD collectionId : {QelRoot::ScenesId, QelRoot::LinksId})
                if (const auto collection = std::dynamic_pointer_cast<QelEnum>(GetContainer().GetObject_ptr(collectionId)))
                    collection->Remove(GetID());
        } catch (...) {
        }
    }
    m_condition.reset();
}

bool QelMapDP::ReadValue(QELVALUE& value) {
    value = GetValue();
    return true;
}

QelMapDP::Type QelMapDP::GetMappingTypeFromName(std::string_view name) {
    for (const TypeName& entry : kTypeNames)
        if (entry.name == name) return entry.type;
    return Type::None;
}

std::string_view QelMapDP::GetNameFromMappingType(Type type) {
    for (const TypeName& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    return "<unknown>";
}

// --- writing -------------------------------------------------------------------

bool QelMapDP::PassTriggerDelay() {
    const std::int64_t now = QEL::Clock::NowSeconds();
    const std::int64_t delay = m_triggerDelay;
    std::int64_t last = m_lastTriggerTime.load(std::memory_order_acquire);
    do {
        // A refused write does not move the last time, so repeated attempts cannot extend the
        // delay. With delay 5 and last 100, a write at 103 is refused and one at 105 passes. A
        // write in the same second, or after the clock went back, also passes because last < now
        // is false. When another thread changes the time in between, the exchange reloads last and
        // the test runs again.
        if (delay >= 1 && last < now && now < last + delay) {
            QEL_LOG_AS(Info, "WriteValue", "QelMapDP::WriteValue(): within the trigger delay {}", delay);
            return false;
        }
    } while (!m_lastTriggerTime.compare_exchange_weak(last, now, std::memory_order_acq_rel));
    return true;
}

bool QelMapDP::ConditionHolds(const QELVALUE& value) const {
    // A missing or disabled condition counts as fulfilled. The lock is taken only for a real
    // evaluation, so that evaluations on this mapping run one at a time.
    if (!m_condition || !m_condition->IsEnabled()) return true;
    std::lock_guard lock(m_conditionLock);
    return m_condition->Evaluate(value);
}

// The delay is checked before the type, so a refused write has no effect for any mapping type. A
// link gets the condition's result from here, while scenes and scene managers ask for it
// themselves, because a learn command must work without it.
bool QelMapDP::WriteValue(const QELVALUE& value, unsigned int triggerId) {
    if (!PassTriggerDelay()) return false;
    switch (m_mappingType) {
    case Type::Link: return ExecuteLink(ConditionHolds(value), triggerId, value);
    case Type::Scene: return WriteValueScene(value);
    case Type::SceneManager: return WriteValueSceneManager(value, triggerId);
    default: return SetValue(value, false, false, std::string());
    }
}

// --- lists -----------------------------------------------------------------------

bool QelMapDP::RemoveSourceDP(unsigned int id) { return m_sources.Remove(id); }

void QelMapDP::RemoveSourceDPs(const std::vector<unsigned int>& ids) { m_sources.Remove(ids); }

bool QelMapDP::RemoveDestinationDP(unsigned int id) {
    // The id leaves the list before its records are erased. In the reverse order a setter could
    // recreate a record in between, since ChangeRecord accepts an id as long as it is listed.
    if (!m_destinations.Remove(id)) return false;
    ClearDestinationValue(id);
    ClearDestinationOppositeValue(id);
    return true;
}

void QelMapDP::RemoveDestinationDPs(const std::vector<unsigned int>& ids) {
    m_destinations.Remove(ids);
    // Runs for each given id, listed or not; an id without a record costs no more than a Verbose
    // line.
    for (const unsigned int id : ids) {
        ClearDestinationValue(id);
        ClearDestinationOppositeValue(id);
    }
}

// --- value maps ----------------------------------------------------------------

std::optional<QelMapDP::_VALUE_MAP_DATA> QelMapDP::FindRecord(Map map, unsigned int id) const {
    // Returns a copy, so the caller can use the record after the lock is released and while other
    // threads change the map.
    std::lock_guard lock(m_mapLock);
    const ValueMap& records = MapOf(map);
    const auto it = records.find(id);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

template <class Change>
bool QelMapDP::ChangeRecord(Map map, unsigned int id, Change change) {
    // Refusing unlisted ids keeps records from being created for objects that are not
    // destinations.
    if (!m_destinations.Contains(id)) return false;
    std::lock_guard lock(m_mapLock);
    // A missing record is created with default members first. Setting just a parameter therefore
    // yields a record whose other members are defaults, while an existing record keeps what change
    // does not touch.
    change(MapOf(map).try_emplace(id).first->second);
    return true;
}

bool QelMapDP::ReplaceRecord(Map map, unsigned int id, const _VALUE_MAP_DATA& record) {
    return ChangeRecord(map, id, [&record](_VALUE_MAP_DATA& stored) { stored = record; });
}

bool QelMapDP::EraseRecord(Map map, unsigned int id) {
    std::lock_guard lock(m_mapLock);
    return MapOf(map).erase(id) != 0;
}

QELVALUE QelMapDP::GetDestinationValue(unsigned int id) const {
    // An id that is not a destination gives an empty value silently; a destination without a
    // record gives the same but logs an error. The other getters make the same distinction. The
    // move is harmless because FindRecord returned a copy.
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Value, id)) return std::move(record->Value);
    LogMissingRecord(__func__, id);
    return {};
}

QELVALUE QelMapDP::GetDestinationValueParameter(unsigned int id) const {
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Value, id)) return std::move(record->Parameter);
    LogMissingRecord(__func__, id);
    return {};
}

QelMapDP::_VALUE_MAP_DATA QelMapDP::GetDestinationValueData(unsigned int id) const {
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Value, id)) return std::move(*record);
    LogMissingRecord(__func__, id);
    return {};
}

QELVALUE QelMapDP::GetDestinationOppositeValue(unsigned int id) const {
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Opposite, id)) return std::move(record->Value);
    // Logged as Info and not as Error: WriteValueSceneManager copes with a scene that has no
    // opposite value by sending true instead.
    QEL_LOG(Info, "GetDestinationOppositeValue(): no destination value exists");
    return {};
}

QELVALUE QelMapDP::GetDestinationOppositeValueParameter(unsigned int id) const {
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Opposite, id)) return std::move(record->Parameter);
    LogMissingRecord(__func__, id);
    return {};
}

QelMapDP::_VALUE_MAP_DATA QelMapDP::GetDestinationOppositeValueData(unsigned int id) const {
    if (!m_destinations.Contains(id)) return {};
    if (auto record = FindRecord(Map::Opposite, id)) return std::move(*record);
    LogMissingRecord(__func__, id);
    return {};
}

bool QelMapDP::SetDestinationValue(unsigned int id, const QELVALUE& value) {
    // Only the value changes; parameter, active flag and delay of an existing record stay.
    // LearnMember relies on this to learn a new state without losing the member's setup.
    return ChangeRecord(Map::Value, id, [&](_VALUE_MAP_DATA& r) { r.Value = value; });
}

bool QelMapDP::SetDestinationValue(unsigned int id, const QELVALUE& value, const QELVALUE& parameter) {
    return ChangeRecord(Map::Value, id, [&](_VALUE_MAP_DATA& r) {
        r.Value = value;
        r.Parameter = parameter;
    });
}

bool QelMapDP::SetDestinationValueParameter(unsigned int id, const QELVALUE& parameter) {
    return ChangeRecord(Map::Value, id, [&](_VALUE_MAP_DATA& r) { r.Parameter = parameter; });
}

bool QelMapDP::SetDestinationOppositeValue(unsigned int id, const QELVALUE& value) {
    return ChangeRecord(Map::Opposite, id, [&](_VALUE_MAP_DATA& r) { r.Value = value; });
}

bool QelMapDP::SetDestinationOppositeValue(unsigned int id, const QELVALUE& value, const QELVALUE& parameter) {
    return ChangeRecord(Map::Opposite, id, [&](_VALUE_MAP_DATA& r) {
        r.Value = value;
        r.Parameter = parameter;
    });
}

bool QelMapDP::SetDestinationOppositeValueParameter(unsigned int id, const QELVALUE& parameter) {
    return ChangeRecord(Map::Opposite, id, [&](_VALUE_MAP_DATA& r) { r.Parameter = parameter; });
}

bool QelMapDP::SetDestinationValueData(unsigned int id, const _VALUE_MAP_DATA& record) {
    // Replaces the complete record, including active flag and delay, unlike the setters for single
    // members.
    return ReplaceRecord(Map::Value, id, record);
}

bool QelMapDP::SetDestinationOppositeValueData(unsigned int id, const _VALUE_MAP_DATA& record) {
    return ReplaceRecord(Map::Opposite, id, record);
}

void QelMapDP::ClearDestinationValue(unsigned int id) {
    if (!EraseRecord(Map::Value, id))
        QEL_LOG(Verbose, "ClearDestinationValue(): no destination object exists, id = {}", id);
}

void QelMapDP::ClearDestinationOppositeValue(unsigned int id) {
    if (!EraseRecord(Map::Opposite, id))
        QEL_LOG(Verbose, "ClearDestinationOppositeValue(): no destination object exists, id = {}", id);
}

// --- links -----------------------------------------------------------------------

std::vector<QelMapDP::Member> QelMapDP::Members(Map map) const {
    const std::vector<DWORD> ids = m_destinations.GetIds();
    // The objects are looked up before m_mapLock is taken, so the lock covers nothing but the
    // copying of records. Index i of ids, objects and members refers to the same destination.
    std::vector<std::shared_ptr<QelObject>> objects = GetGlobalContainer()->GetObjects_ptr(ids);
    std::vector<Member> members(ids.size());
    std::lock_guard lock(m_mapLock);
    const ValueMap& records = MapOf(map);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        members[i].id = ids[i];
        members[i].object = std::move(objects[i]);
        // An unresolved id keeps its place with a null object, which lets ExecuteLink log it and
        // ExecuteScene skip it.
        if (!members[i].object) continue;
        if (const auto it = records.find(ids[i]); it != records.end()) members[i].record = it->second;
    }
    return members;
}

const QelMapDP::_VALUE_MAP_DATA& QelMapDP::RecordOf(const Member& member, Map map) {
    // Stands in for a missing record, so callers need no null check. The returned reference points
    // either to this object or into member, and must not outlive member.
    static const _VALUE_MAP_DATA none;
    if (member.record) return *member.record;
    LogMissingRecord(map == Map::Value ? "GetDestinationValueData" : "GetDestinationOppositeValueData", member.id);
    return none;
}

bool QelMapDP::ExecuteLink(bool conditionHolds, unsigned int triggerId, const QELVALUE& value) const {
    const Map map = conditionHolds ? Map::Value : Map::Opposite;
    // Holds the outcome of the last destination tried, not of all: success, failure, success
    // returns true. Skipped destinations leave it unchanged, and with none tried it stays false.
    bool result = false;
    for (const Member& member : Members(map)) {
        if (!member.object || !member.object->IsTypeOf(QelDP::TypeCode)) {
            QEL_LOG(Error, "ExecuteLink(): No destination DP found. QelMapDP ID = {} destination DP ID = {}", GetID(),
                    member.id);
            continue;
        }
        const _VALUE_MAP_DATA& record = RecordOf(member, map);
        // Without a recorded value the link hands the incoming one through; with one, the recorded
        // value is sent whatever came in. If both hold nothing, the destination is skipped.
        const QELVALUE& out = HoldsNothing(record.Value) ? value : record.Value;
        if (HoldsNothing(out)) continue;
        // A delayed value is filed with the scheduler instead of being written now, so result then
        // tells whether the job was accepted. The cast is harmless because the delay is positive
        // here.
        if (record.Delay > 0) {
            const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
            result = dom && dom->AddSchedulerEntry(GetID(), member.id, out, static_cast<unsigned int>(record.Delay),
                                                   triggerId, std::string());
            if (!result)
                QEL_LOG(Error, "ExecuteLink(): AddSchedulerEntry failed: QelMapDP ID = {} pdpDest ID = {}", GetID(),
                        member.id);
            continue;
        }
        // The type test at the top of the loop is what makes this static cast valid.
        result = static_cast<QelDP&>(*member.object).SetState(out, triggerId);
        if (!result)
            QEL_LOG(Error, "ExecuteLink(): pdpDest->SetState failed: QelMapDP ID = {} pdpDest ID = {}", GetID(),
                    member.id);
    }
    return result;
}

// --- scenes ----------------------------------------------------------------------

QELVALUE QelMapDP::LearnCommand() {
    QELVALUE command(VT::Byte);
    // The value has its top bit set, which WriteValueScene recognises as the command to learn.
    command = static_cast<unsigned char>(0x80);
    return command;
}

std::string QelMapDP::GetSceneSource() const {
    const std::shared_ptr<QelChannel> channel = GetChannel_ptr();
    // Channel 12 and scene number 5 give "s:12:5"; without a channel, NoId takes the channel's
    // place.
    return fmt::format("s:{:d}:{:d}", channel ? channel->GetID() : NoId, m_sceneNumber);
}

bool QelMapDP::WriteValueScene(const QELVALUE& value) {
    // Learning is possible only with m_learn set. A byte from 0x80 upwards is negative as a signed
    // char and means learn, so 0x81 learns and 0x01 runs the scene. A value that does not convert
    // to a byte is logged and then runs the scene like any other.
    if (m_learn) {
        const std::optional<QELVALUE> command = ConvertedTo(value, VT::Byte);
        if (!command)
            QEL_LOG_AS(Error, "WriteValue", "Invalid converts to uint8_t.");
        else if (static_cast<signed char>(command->Data.Byte) < 0)
            return ExecuteScene(true, false);
    }
    if (!ConditionHolds(value)) return ExecuteScene(false, true);
    // A value marked Internal runs the opposite records even though the condition holds.
    if (value.State == QelValueState::Internal) {
        QEL_LOG_AS(Verbose, "WriteValue", "WriteValue(): scene: QelMapDP ID = {} internal flag is active.", GetID());
        return ExecuteScene(false, true);
    }
    return ExecuteScene(true, true);
}

bool QelMapDP::LearnMember(unsigned int destinationId, QelObject& target) {
    QELVALUE state;
    if (!target.GetState(state)) {
        QEL_LOG_AS(Error, "ExecuteScene", "GetState failed: QelMapDP ID = {}, destination ID = {}", GetID(),
                   destinationId);
        return false;
    }
    // Stored under the destination's id, not the target's: the two differ when the destination is
    // a view. This fails if the destination has been removed since the snapshot was taken.
    if (!SetDestinationValue(destinationId, state)) {
        QEL_LOG_AS(Error, "ExecuteScene", "SetDestinationValue() failed: QelMapDP ID = {}, destination ID = {}",
                   GetID(), destinationId);
        return false;
    }
    return true;
}

bool QelMapDP::RunMember(unsigned int destinationId, QelObject& target, const _VALUE_MAP_DATA& record,
                         unsigned int trigger, const std::string& source, const std::string& user) const {
    if (record.Delay > 0) {
        const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
        // The job is filed for destinationId, so for a view it names the view, whereas an
        // immediate write goes to the datapoint behind it.
        const bool filed = dom && dom->AddSchedulerEntry(GetID(), destinationId, record.Value,
                                                         static_cast<unsigned int>(record.Delay), trigger, source);
        if (!filed)
            QEL_LOG_AS(Error, "ExecuteScene", "AddSchedulerEntry failed: QelMapDP ID = {}, destination ID = {}", GetID(),
                       destinationId);
        return filed;
    }
    // Stays false for a target that is neither a datapoint nor an object reference, so such a
    // target is reported as a failed write.
    bool written = false;
    if (target.IsTypeOf(QelDP::TypeCode))
        written = static_cast<QelDP&>(target).SetState(record.Value, trigger, user);
    else if (auto* reference = dynamic_cast<QelObjectRef*>(&target))
        written = reference->SetState(record.Value, trigger);
    if (!written)
        QEL_LOG_AS(Error, "ExecuteScene", "SetState failed: QelMapDP ID = {}, destination ID = {}", GetID(),
                   destinationId);
    return written;
}

// With execute false the current states of the members are learned, otherwise their recorded
// values are sent. Inactive members are left out in both cases, and one failing member does not
// stop the others.
bool QelMapDP::ExecuteScene(bool conditionHolds, bool execute) {
    const Map map = conditionHolds ? Map::Value : Map::Opposite;
    const unsigned int last = GetLastTriggeredDpID();
    // Without a last triggered datapoint the scene names itself as the trigger.
    const unsigned int trigger = last == NoId ? GetID() : last;
    const std::string source = execute ? GetSceneSource() : std::string();
    // The prefix is added to a source that already has one, so "s:12:5" becomes "s:s:12:5".
    const std::string user = execute ? "s:" + source : std::string();
    bool result = true;
    unsigned int learned = 0;
    for (const Member& member : Members(map)) {
        if (!member.object) continue;
        QelObject* target = member.object.get();
        // Owns the datapoint behind a view for the rest of this pass, since target is only a raw
        // pointer.
        std::shared_ptr<QelObject> viewed;
        if (target->IsTypeOf(QelDPView::TypeCode)) {
            viewed = static_cast<const QelDPView&>(*target).GetDataPoint();
            target = viewed.get();
            if (!target) {
                QEL_LOG(Error, "Data point view object has no or invalid referenced data point. ID = {}", member.id);
                result = false;
                continue;
            }
        }
        const _VALUE_MAP_DATA& record = RecordOf(member, map);
        if (!record.Active) {
            QEL_LOG(Verbose, "Skipping inactive data point {}", member.id);
            continue;
        }
        if (!execute) {
            if (LearnMember(member.id, *target))
                ++learned;
            else
                result = false;
            continue;
        }
        if (HoldsNothing(record.Value)) continue;
        // A job filed sets the result again; a failed write clears it.
        const bool done = RunMember(member.id, *target, record, trigger, source, user);
        // The order matters: a failed write followed by a filed job ends true, a filed job
        // followed by a failed write ends false. A successful write leaves an earlier failure
        // standing.
        if (record.Delay > 0)
            result = done;
        else if (!done)
            result = false;
    }
    // Learning changes stored configuration, so the change is announced once after the loop, and
    // only if at least one member was learned.
    if (learned > 0 && !execute) OnObjectConfigChange();
    return result;
}

// --- scene manager ---------------------------------------------------------------

bool QelMapDP::WriteValueSceneManager(const QELVALUE& value, unsigned int triggerId) {
    const std::shared_ptr<QelObject> trigger =
        triggerId != NoId ? GetContainer().GetObjectFromID_ptr(triggerId) : std::shared_ptr<QelObject>();
    const std::optional<std::string> learnText =
        trigger ? trigger->GetMetaData(sm_metadataLearnSceneName) : std::optional<std::string>();
    unsigned int number = 0;
    bool learn = false;
    if (learnText) {
        const std::optional<QELVALUE> converted = ConvertedTo(value, VT::DWord);
        if (!converted) {
            QEL_LOG(Error, "Invalid scene value: sceneMgr ID = {}; value = {}", GetID(), TextOf(value));
            return false;
        }
        // Only the exact text "TRUE" switches to learning; any other text runs the scene.
        learn = *learnText == "TRUE";
        number = converted->Data.DWord;
        if (number == NoId) {
            QEL_LOG(Error, "Invalid scene number: sceneMgr ID = {}; value = {}", GetID(), TextOf(value));
            return true;
        }
    } else {
        const std::optional<QELVALUE> converted = ConvertedTo(value, VT::Integer);
        if (!converted) {
            QEL_LOG(Error, "Invalid scene value: sceneMgr ID = {}; value = {}", GetID(), TextOf(value));
            return false;
        }
        const LONG signedNumber = converted->Data.Long;
        learn = signedNumber < 0;
        const auto magnitude = static_cast<unsigned int>(signedNumber);
        // -5 means learn scene 5. Negating as unsigned avoids the signed overflow that the
        // smallest number would cause. Zero has no negative form, so scene 0 can be run but not
        // learned this way.
        number = learn ? 0u - magnitude : magnitude;
    }

    std::shared_ptr<QelMapDP> scene = GetSceneByNumber_ptr(number);
    if (!scene) {
        const std::shared_ptr<QelChannel> channel = GetChannel_ptr();
        const std::optional<unsigned int> fallback = channel ? FallbackSceneNumber(*channel) : std::nullopt;
        // The channel may name a substitute for numbers without a scene. If it names none, or the
        // substitute is missing too, the write ends without effect.
        if (fallback) {
            QEL_LOG(Info, "Requested scene number {} in channel {} not found, using fallback scene number: {}", number,
                    channel->GetID(), *fallback);
            scene = GetSceneByNumber_ptr(*fallback);
        }
        if (!scene) return true;
    }
    if (scene->GetName().empty() || !scene->IsEnabled()) return true;

    if (learn) {
        // Sent before the manager's condition is evaluated, so learning works even while the
        // condition is false.
        scene->SetState(LearnCommand(), NoId);
        return scene->GetLastError() == 0;
    }
    QELVALUE x;
    if (!ConditionHolds(value)) {
        bool noOpposite = false;
        {
            // The inner block releases the lock before GetDestinationOppositeValue takes it again.
            std::lock_guard lock(m_mapLock);
            noOpposite = m_oppositeValueMap.empty();
        }
        if (noOpposite) {
            QEL_LOG(Verbose, "Condition is false, so ignore scenes: sceneMgr ID = {}", GetID());
            return false;
        }
        // A false condition sends the scene its opposite value, but only if the manager has
        // opposite values at all; otherwise the scene is left alone and the write returns false.
        x = GetDestinationOppositeValue(scene->GetID());
    } else {
        x = GetDestinationValue(scene->GetID());
    }
    // Passes the mark on to the scene, where WriteValueScene selects the opposite records because
    // of it.
    if (value.State == QelValueState::Internal) x.State = QelValueState::Internal;
    if (HoldsNothing(x)) {
        // The state is saved because x is replaced as a whole, and the Internal mark would
        // otherwise be lost.
        const QelValueState state = x.State;
        x = QELVALUE(VT::Binary);
        x = true;
        x.State = state;
    }
    if (scene->SetState(x, NoId)) return true;
    // A refused write counts as success when the scene reports no error.
    return scene->GetLastError() == 0;
}

std::shared_ptr<QelMapDP> QelMapDP::GetSceneByNumber_ptr(unsigned int sceneNumber) const {
    if (sceneNumber == NoId) {
        QEL_LOG(Error, "Invalid scene number: sceneMgr ID = {}", GetID());
        return {};
    }
    for (DWORD position = 0; position < m_destinations.GetCount(); ++position) {
        // Destinations that are not mappings fail the cast and are passed over. With duplicate
        // numbers the first in list order wins.
        auto scene = std::dynamic_pointer_cast<QelMapDP>(m_destinations.GetObjectAt_ptr(position, 0));
        if (scene && scene->m_sceneNumber == sceneNumber) return scene;
    }
    return {};
}

std::shared_ptr<QelMapDP> QelMapDP::CreateSceneWithNumber_ptr(unsigned int sceneNumber, unsigned int id, bool hidden) {
    // The lookup logs the invalid number and returns null, so nothing is created.
    if (sceneNumber == NoId) return GetSceneByNumber_ptr(sceneNumber);
    // An existing scene is returned as it is; hidden and id have no effect on it.
    if (auto existing = GetSceneByNumber_ptr(sceneNumber)) return existing;
    const std::shared_ptr<QelChannel> channel = GetChannel_ptr();
    if (!channel) return {};
    std::string name = fmt::format("Scene{:d}", sceneNumber);
    QelDomContainer& container = GetContainer();
    // A nonzero id that already belongs to a mapping reuses that object under the new name instead
    // of creating another.
    std::shared_ptr<QelMapDP> scene = id != 0 ? container.GetObjectFromID_ptr<QelMapDP>(id) : nullptr;
    if (scene)
        scene->SetName(std::move(name));
    else
        scene = container.CreateObject_ptr<QelMapDP>(Managed, std::move(name), id, 0u);
    if (!scene || scene->GetID() == NoId) return {};

    scene->SetValueType(VT::Byte);
    scene->SetValueSubType(QelValueSubType::Generic);
    scene->SetOperations(WRITE);
    scene->SetChannel_ptr(channel);
    channel->GetDataPointIds().Add(scene->GetID());
    if (const std::shared_ptr<QelDOM> dom = container.GetDOM_ptr()) dom->m_Root.m_DataPoints.Add(scene.get(), 0);
    // Both low bits are cleared first, so a reused object does not keep its earlier visibility
    // flags.
    const QelUIFlags flags = scene->GetUIFlags() & ~QelUIFlags{0x3};
    scene->SetUIFlags(hidden ? flags | 0x2 : flags);
    scene->SetMappingType(Type::Scene);
    scene->SetSceneNumber(sceneNumber);
    scene->SetEnabled(true);

    // Must come before SetDestinationValue, which refuses an id that is not yet a destination.
    m_destinations.Add(scene->GetID());
    QELVALUE run(VT::Byte);
    // The value 1 has the top bit clear, so the scene runs on it and does not learn.
    run = static_cast<unsigned char>(1);
    run.State = QelValueState::Missing;
    SetDestinationValue(scene->GetID(), run);
    return scene;
}

bool QelMapDP::RemoveSceneWithNumber(unsigned int sceneNumber) {
    const std::shared_ptr<QelMapDP> scene = GetSceneByNumber_ptr(sceneNumber);
    if (!scene) return true;
    // The scene leaves this manager's list and maps before it is deleted, so that happens even
    // when there is no DOM to delete it from.
    RemoveDestinationDP(scene->GetID());
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    if (!dom) return true;
    QelManageDP::Remove context(*dom, GetContainer());
    return context.DeleteDP(*scene);
}

bool QelMapDP::ClearSceneSet(bool deleteScenes, bool clearCondition) {
    bool result = true;
    if (deleteScenes) {
        if (const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr()) {
            QelManageDP::Remove context(*dom, GetContainer());
            // Runs from the end, so a deletion that shortens the list does not shift the positions
            // still to be visited.
            for (DWORD position = m_destinations.GetCount(); position-- > 0;)
                if (const auto scene = std::dynamic_pointer_cast<QelMapDP>(m_destinations.GetObjectAt_ptr(position, 0)))
                    result = context.DeleteDP(*scene) && result;
        }
        {
            std::lock_guard lock(m_mapLock);
            m_valueMap.clear();
            m_oppositeValueMap.clear();
        }
        // Done even without a DOM, in which case the scenes are unlinked but not deleted.
        m_destinations.RemoveAll();
    }
    if (clearCondition) m_condition->Clear();
    return result;
}
