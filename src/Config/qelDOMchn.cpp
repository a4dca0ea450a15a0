/*
 * Connects a channel to its datapoints, its device and its component. State calls go to a default
 * datapoint, which is found by scanning the datapoint list in order and then remembered in an
 * atomic cache. Field-handler queries that the channel cannot answer itself move on to the
 * component and the device, whose weak links are locked for each call. Timer events become writes
 * to datapoints at fixed list positions, so the order of that list matters. The hidden link
 * datapoint stands apart from this and has its own mutex.
 */
#include "Config/qelDOMchn.h"

#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelManageDP.h"
#include "Config/qelValue.h"
#include "Include/qelTextTable.h"
#include "PAL/qelLog.h"

namespace {

// The header repeats these bits as its own constants because it only forward-declares QelDP. The
// build stops here if QelDP's values ever change.
static_assert(QelDP::READ == 1 && QelDP::WRITE == 2 && QelDP::EVENT == 4);

// Two independent bits, of which hidden wins: flags 1 are shown, while 0, 2 and 3 are not.
constexpr QelObject::QelUIFlags kVisible = 1;
constexpr QelObject::QelUIFlags kHidden = 2;

using Type = QelChannelType;

// Searched in this order.
constexpr Helper::TextRow<Type> kChannelTypes[] = {
    {"Generic", Type::Generic},
    {"Binary Trigger", Type::BinaryTrigger},
    {"Binary Sensor", Type::BinarySensor},
    {"Binary Actuator", Type::BinaryActuator},
    {"Dimming Sensor", Type::DimmingSensor},
    {"Dimming Actuator", Type::DimmingActuator},
    {"Shutter Sensor", Type::ShutterSensor},
    {"Shutter Actuator", Type::ShutterActuator},
    {"Heating", Type::Heating},
    {"Time Server", Type::TimeServer},
    {"Time Client", Type::TimeClient},
    {"Message", Type::Message},
    {"Scaling Sensor", Type::ScalingSensor},
    {"Scaling Actuator", Type::ScalingActuator},
    {"Float Sensor", Type::FloatSensor},
    {"Float Actuator", Type::FloatActuator},
    {"State Variables", Type::StateVariables},
    {"Communication", Type::Communication},
    {"Room Temperature", Type::RoomTemperature},
    {"Input", Type::Input},
    {"Virtual Key", Type::VirtualKey},
    {"Maintenance", Type::Maintenance},
    {"Central Maintenance", Type::CentralMaintenance},
    {"Key", Type::Key},
    {"KNX GA Channel", Type::KnxGaChannel},
    {"General TOV Channel", Type::GeneralTovChannel},
};
// Makes a row that is added or lost by accident a build error.
static_assert(std::size(kChannelTypes) == 26);

// Shown and offering one of the operations.
bool Qualifies(const QelObject* object, unsigned char operations) {
    // The cast relies on IsShownDP having proved the type, so the order of the two tests matters.
    // One matching bit is enough: for the mask 5 (READ and EVENT), a datapoint offering only EVENT
    // qualifies.
    return QelChannel::IsShownDP(object) && (static_cast<const QelDP*>(object)->GetOperations() & operations) != 0;
}

}  // namespace

// A null pointer or an object of another kind fails the cast and counts as not shown, so callers
// may pass a list entry that no longer resolves.
bool QelChannel::IsShownDP(const QelObject* object) {
    const auto* dp = dynamic_cast<const QelDP*>(object);
    if (dp == nullptr || (dp->GetUIFlags() & kHidden) != 0 || !dp->IsEnabled()) return false;
    return (dp->GetUIFlags() & kVisible) != 0;
}

QelChannel::QelChannel(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id), m_fieldHandler(container.GetFieldHandlerTable_ptr()) {}

// The weak links give null when the device or component is already gone, and that list is then
// skipped. Exceptions are swallowed because one that left a destructor would end the process.
QelChannel::~QelChannel() {
    try {
        ReleaseLinkDp();
        const DWORD id = GetID();
        if (const std::shared_ptr<QelDevice> device = m_device.lock()) device->GetChannelIds().Remove(id);
        if (const std::shared_ptr<QelComponent> component = m_component.lock())
            component->GetChannelIds().Remove(id);
    } catch (...) {
    }
}

// --- link datapoint ------------------------------------------------------------

std::shared_ptr<QelDP> QelChannel::ReleaseLinkDp() {
    // The pointer is moved out to the caller, so the datapoint is deleted or destroyed only after
    // the mutex is free.
    const std::lock_guard lock(m_linkDpMutex);
    return std::exchange(m_linkDp, nullptr);
}

std::shared_ptr<QelDP> QelChannel::GetLinkDp_ptr() const {
    const std::lock_guard lock(m_linkDpMutex);
    return m_linkDp;
}

// The lock is held over the whole creation, so two threads calling at once get the same datapoint
// and not one each. A failed creation leaves the pointer empty, and the next call tries again.
std::shared_ptr<QelDP> QelChannel::CreateLinkDp_ptr(unsigned int typeCode, unsigned int mapType) {
    const std::lock_guard lock(m_linkDpMutex);
    if (m_linkDp) return m_linkDp;
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    if (!dom) return nullptr;
    m_linkDp = QelManageDP::CreateDP_ptr(*dom, Unmanaged, "LinkDp", typeCode, static_cast<QelMapDP::Type>(mapType), 0,
                                         false, true);
    // Adds the hidden bit and keeps the other flags. IsShownDP then rejects the link datapoint, so
    // it cannot be picked as a default datapoint.
    if (m_linkDp) m_linkDp->SetUIFlags(m_linkDp->GetUIFlags() | kHidden);
    return m_linkDp;
}

// The hub is looked up before the pointer is released, so without a hub the channel keeps its
// link. The local pointer keeps the datapoint alive while the context deletes it, and of two
// concurrent calls only one gets it.
void QelChannel::DeleteLinkDp() {
    const std::shared_ptr<QelDOM> dom = GetContainer().GetDOM_ptr();
    if (!dom) return;
    if (const std::shared_ptr<QelDP> link = ReleaseLinkDp()) {
        QelManageDP::Remove context(*dom, GetContainer());
        context.DeleteDP(*link);
    }
}

// --- state -----------------------------------------------------------------------

std::shared_ptr<QelObject> QelChannel::StateTarget(unsigned int defaultId) const {
    // InvalidId means that no datapoint qualified. The entry at position 0 then stands in without
    // having passed the shown or operation test, and the callers still check that it is a QelDP.
    if (defaultId != InvalidId) return m_dataPoints.GetObjectByID_ptr(defaultId, 0);
    return m_dataPoints.GetObjectAt_ptr(0, 0);
}

// The text is left untouched when the read fails.
bool QelChannel::GetState(std::string& text) {
    QELVALUE value;
    if (!GetState(value)) return false;
    text = value.ToString();
    return true;
}

bool QelChannel::GetState(QELVALUE& value) {
    const auto dp = std::dynamic_pointer_cast<QelDP>(StateTarget(GetDefaultDPRead()));
    return dp && dp->GetState(value);
}

bool QelChannel::SetState(std::string text) { return SetState(std::move(text), std::string_view{}); }

bool QelChannel::SetState(std::string text, std::string_view user) {
    const auto dp = std::dynamic_pointer_cast<QelDP>(StateTarget(GetDefaultDPWrite()));
    return dp && dp->SetState(std::move(text), user);
}

bool QelChannel::SetState(const QELVALUE& value, unsigned int triggerId) {
    return SetState(value, triggerId, std::string_view{});
}

bool QelChannel::SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) {
    const auto dp = std::dynamic_pointer_cast<QelDP>(StateTarget(GetDefaultDPWrite()));
    return dp && dp->SetState(value, triggerId, user);
}

std::shared_ptr<const Auth::ObjectRights> QelChannel::GetParentObjectRights() const {
    // The result points at the rights part of the device but shares ownership of the whole device,
    // so the rights stay valid for as long as the caller holds the pointer.
    if (std::shared_ptr<const QelDevice> device = m_device.lock())
        return std::shared_ptr<const Auth::ObjectRights>(device, static_cast<const Auth::ObjectRights*>(device.get()));
    return QelObject::GetParentObjectRights();
}

// --- default datapoints ------------------------------------------------------------

unsigned int QelChannel::FindDefaultDP(unsigned char operations) const {
    for (DWORD position = 0; position < m_dataPoints.GetSize(); ++position) {
        const std::shared_ptr<QelObject> object = m_dataPoints.GetObjectAt_ptr(position, 0);
        if (Qualifies(object.get(), operations)) return object->GetID();
    }
    return InvalidId;
}

// A miss is not cached, so a datapoint that is added or shown later is found by the next call. A
// hit stays until a setter replaces it, even if an earlier list entry starts to qualify. Threads
// that miss together may each scan and store.
unsigned int QelChannel::FindAndCacheDefaultDP(std::atomic<unsigned int>& cache, unsigned char operations) const {
    const unsigned int found = FindDefaultDP(operations);
    if (found != InvalidId) cache.store(found);
    return found;
}

// The cache is chosen in the order read, event, write, while a scan after a miss accepts every bit
// of the mask. The mask 6 (WRITE and EVENT) therefore answers from the event cache, but if that is
// empty it may return a datapoint that only offers WRITE. A mask with none of the three bits gives
// InvalidId without a scan.
unsigned int QelChannel::GetDefaultDP(unsigned char operations) const {
    const std::atomic<unsigned int>* cache = nullptr;
    if ((operations & kRead) != 0)
        cache = &m_defaultRead;
    else if ((operations & kEvent) != 0)
        cache = &m_defaultEvent;
    else if ((operations & kWrite) != 0)
        cache = &m_defaultWrite;
    if (cache == nullptr) return InvalidId;
    if (const unsigned int cached = cache->load(); cached != InvalidId) return cached;
    return FindDefaultDP(operations);
}

// --- field handler -----------------------------------------------------------------

std::string_view QelChannel::GetFieldHandler() const {
    // An empty name from the component does not end the search; the device is asked next.
    if (const std::string_view own = m_fieldHandler.Name(); !own.empty()) return own;
    if (const std::shared_ptr<QelComponent> component = m_component.lock())
        if (const std::string_view inherited = component->GetFieldHandler(); !inherited.empty()) return inherited;
    if (const std::shared_ptr<QelDevice> device = m_device.lock()) return device->GetFieldHandler();
    return {};
}

QelFieldHandlerParams QelChannel::GetFieldHandlerParams() const {
    // Unlike the name lookup, this one stops at the component if there is one, whatever it
    // answers. The device is asked only by a channel without a component, and a channel with
    // neither link returns its own parameters although it names no handler.
    if (m_fieldHandler.IsSet()) return m_fieldHandler.Params();
    if (const std::shared_ptr<QelComponent> component = m_component.lock()) return component->GetFieldHandlerParams();
    if (const std::shared_ptr<QelDevice> device = m_device.lock()) return device->GetFieldHandlerParams();
    return m_fieldHandler.Params();
}

void QelChannel::SetFieldHandler(const std::string& name) { m_fieldHandler.Set(name); }

bool QelChannel::SetFieldHandlerParams(QelFieldHandlerParams params) { return m_fieldHandler.SetParams(params); }

// --- names and logic ------------------------------------------------------------------

QelChannelType QelChannel::GetChannelTypeFromName(std::string_view name) {
    return Helper::ValueOfText(kChannelTypes, name);
}

std::string_view QelChannel::GetNameFromChannelType(QelChannelType type) {
    return Helper::TextOfValue(kChannelTypes, type);
}

bool QelChannel::HandleChannelLogic(unsigned int, const QELVALUE&) { return true; }

// --- timer logic ------------------------------------------------------------------------

namespace {

// Zero-based positions in the channel's datapoint list. Inserting or reordering entries ahead of
// them would send the timer writes to other datapoints.
constexpr unsigned int kTimeIndexPosition = 1, kTriggerValuePosition = 2, kSceneManagerPosition = 5;

// Built from an empty value: type and number set, the state left Missing.
template <class T>
QELVALUE LogicValue(QelValueType type, T number, QelValueState state) {
    QELVALUE value;
    value.Type = type;
    value = number;
    // Written last, so the requested state stands whatever assigning the number does to it.
    value.State = state;
    return value;
}

// The object as a T when its type code says it is one.
template <class T>
std::shared_ptr<T> As(std::shared_ptr<QelObject> object) {
    // The static cast is valid only because the type code was checked first. A null object gives
    // null.
    if (!object || !object->IsTypeOf(T::TypeCode)) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

void LogNoSettings(unsigned int timerId, unsigned int settingsId) {
    QEL_LOG(Error, "No data point (ID={}) settings found at position = {}", timerId, settingsId);
}

}  // namespace

bool QelChannel::HandleTimerChannelLogic(unsigned int timerId, unsigned int settingsId, const QELVALUE& value) const {
    const std::string urn = m_extendedTypeUrn;
    const auto has = [&urn](std::string_view part) { return urn.find(part) != std::string::npos; };
    // The longer name must be tested first: a URN with "SwitchTimeSet" also contains "SwitchTime"
    // and would otherwise get only its time index written. The handlers' results are dropped here;
    // their failures reach only the log.
    if (has("SwitchTimeSet") || has("FunctionTimer"))
        HandleLogicSwitchTimeSet(timerId, settingsId, value);
    else if (has("SwitchTime"))
        HandleLogicSwitchTime(timerId, settingsId, value);
    return true;
}

// There are three outcomes: false for an invalid timer id, true when there is nothing to do (the
// id names no timer, or no settings fired), and empty when the caller should go on with the timer
// that was set.
std::optional<bool> QelChannel::TimerLogicEnds(unsigned int timerId, unsigned int settingsId,
                                               std::shared_ptr<QelTimerDP>& timer) const {
    if (timerId == InvalidId) return false;
    timer = As<QelTimerDP>(GetContainer().GetObject_ptr(timerId));
    if (!timer) {
        QEL_LOG(Verbose, "No timer data point object found with ID = {}", timerId);
        return true;
    }
    if (settingsId == InvalidId) return true;
    return std::nullopt;
}

bool QelChannel::HandleLogicSwitchTime(unsigned int timerId, unsigned int settingsId, const QELVALUE&) const {
    std::shared_ptr<QelTimerDP> timer;
    if (const std::optional<bool> ends = TimerLogicEnds(timerId, settingsId, timer)) return *ends;
    if (!timer->HasTimerSettings(settingsId)) {
        LogNoSettings(timerId, settingsId);
        return false;
    }
    // The index is the settings id plus one, so settings 0 are written as 1. The sum cannot wrap
    // to 0, because TimerLogicEnds has already ended the logic for 0xFFFFFFFF.
    if (HandleTimeIndexDp(LogicValue(QelValueType::Word, settingsId + 1, QelValueState::Missing), timerId))
        return true;
    QEL_LOG(Error, "Set time index failed (Channel ID={}).", GetID());
    return false;
}

// After the settings are found, each write is tried even if an earlier one failed. One failure is
// enough to make the result false.
bool QelChannel::HandleLogicSwitchTimeSet(unsigned int timerId, unsigned int settingsId,
                                          const QELVALUE& value) const {
    std::shared_ptr<QelTimerDP> timer;
    if (const std::optional<bool> ends = TimerLogicEnds(timerId, settingsId, timer)) return *ends;
    // An empty optional means that the timer has no such settings, which is an error. A negative
    // number is a valid answer that limits the work to the time index.
    const std::optional<int> triggerValue = timer->GetTriggerValueOptional(settingsId);
    if (!triggerValue) {
        LogNoSettings(timerId, settingsId);
        return false;
    }
    bool result = true;
    if (!HandleTimeIndexDp(LogicValue(QelValueType::Word, settingsId + 1, QelValueState::Missing), timerId)) {
        QEL_LOG(Error, "Set time index failed (Channel ID={}).", GetID());
        result = false;
    }
    if (*triggerValue < 0) return result;
    // Only a Binary false counts as off. With a trigger value of 3, off sends Integer 3 in state
    // Internal, while a Binary true or a value of another type sends the same 3 in state Missing.
    const bool off = value.Type == QelValueType::Binary && !static_cast<bool>(value);
    const QELVALUE trigger =
        LogicValue(QelValueType::Integer, *triggerValue, off ? QelValueState::Internal : QelValueState::Missing);
    if (!HandleTriggerValueDp(trigger, timerId)) {
        QEL_LOG(Error, "Set time trigger value failed (Channel ID={}).", GetID());
        result = false;
    }
    if (!HandleSceneMangerDp(trigger, timerId)) {
        QEL_LOG(Error, "Set time scene manager failed (Channel ID={}).", GetID());
        result = false;
    }
    return result;
}

// Writes one list position on behalf of the timer, whose id the callers pass on as the trigger. A
// missing datapoint is an error, but one that is not a QelVarDP is left alone and reported as
// success.
bool QelChannel::WriteVarRole(unsigned int position, std::string_view role, const QELVALUE& value,
                              unsigned int triggerId, bool logSuccess) const {
    const std::shared_ptr<QelDP> dp = As<QelDP>(m_dataPoints.GetObjectAt_ptr(position, 0));
    if (!dp) {
        QEL_LOG(Error, "No {} data point object found inside channel with ID = {}", role, GetID());
        return false;
    }
    if (!dp->IsTypeOf(QelVarDP::TypeCode)) return true;
    // Has to come before SetState to apply to this write. It is not reset, so later writes to the
    // datapoint find it on as well.
    dp->SetUseWriteScheduler(true);
    if (!dp->SetState(value, triggerId)) {
        QEL_LOG(Error, "Failed set value at {} data point with ID = {}", role, dp->GetID());
        return false;
    }
    if (logSuccess)
        QEL_LOG(Verbose, "Successfully set value (val = {} at {} data point with ID = {}", value.ToString(), role,
                dp->GetID());
    return true;
}

bool QelChannel::HandleTimeIndexDp(const QELVALUE& value, unsigned int triggerId) const {
    return WriteVarRole(kTimeIndexPosition, "TimeIndex", value, triggerId, true);
}

bool QelChannel::HandleTriggerValueDp(const QELVALUE& value, unsigned int triggerId) const {
    return WriteVarRole(kTriggerValuePosition, "TriggerValue", value, triggerId, false);
}

// Stricter than WriteVarRole: an object at this position that is not a QelMapDP is an error and is
// not passed over.
bool QelChannel::HandleSceneMangerDp(const QELVALUE& value, unsigned int triggerId) const {
    const auto map = As<QelMapDP>(m_dataPoints.GetObjectAt_ptr(kSceneManagerPosition, 0));
    if (!map) {
        QEL_LOG(Error, "No Scene manager object found inside channel with ID = {}", GetID());
        return false;
    }
    map->SetUseWriteScheduler(true);
    if (!map->SetState(value, triggerId)) {
        QEL_LOG(Error, "Failed set value at scene manager with ID = {}", map->GetID());
        return false;
    }
    return true;
}

// --- collection -------------------------------------------------------------------------

QelChannels::QelChannels(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannels::~QelChannels() = default;

// Each channel gets the same name here, so only the id tells new channels apart. On failure the
// error is logged and the empty pointer is returned, which callers must check.
std::shared_ptr<QelChannel> QelChannels::AddChannel_ptr(unsigned int id) {
    auto channel = GetContainer().CreateObjectAndAdd_ptr<QelChannel>(*this, "Channel", id);
    if (!channel) QEL_LOG(Error, "QelChannels::AddChannel failed - invalid ID = {}", id);
    return channel;
}
