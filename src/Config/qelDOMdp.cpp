/*
 * Holds a datapoint's value and configuration and moves values between callers, the overridable
 * read and write steps, and the listeners. GetState answers from the default, the cache or
 * ReadValue, with stored values as fallback. SetState calls WriteValue and then normally SetValue,
 * which stores the value, queues a notification and updates the channel; the queued job returns
 * through HandleOnValueChange to the registered functions. m_valueLock guards the values,
 * timestamps, trigger data and proxy list, and is not held during reads, writes or notifications.
 * The collection classes at the end create datapoints and views.
 */
#include "Config/qelDOMdp.h"

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Include/qelNotifyHandler.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntlDetail.h"


// The hooks are shared by all datapoints and read without a lock, hence the atomics. While a hook
// is null, its CallDefault method answers NoHook.
std::atomic<QelDP::ReadHandler> QelDP::sm_defaultReadHandler{nullptr};
std::atomic<void*> QelDP::sm_pDefaultReadInstance{nullptr};
std::atomic<QelDP::WriteHandler> QelDP::sm_defaultWriteHandler{nullptr};
std::atomic<void*> QelDP::sm_pDefaultWriteInstance{nullptr};

namespace {

using VT = QelValueType;

// The text forms of a read value; always true.
bool ToText(const QELVALUE& value, std::string& text, std::string* stateName) {
    text = value.ToString();
    if (stateName != nullptr) *stateName = QELVALUE::GetNameFromValueState(value.State);
    return true;
}

// Null and Empty both count as no value: the cache refuses them, GetValue can put the default in
// their place, and StoreLocked takes them for any configured type.
bool HoldsNothing(const QELVALUE& value) { return value.Type == VT::Null || value.Type == VT::Empty; }

long NowSeconds() { return QelTimeDetail::ToLong(QEL::Clock::NowSeconds()); }

// The parts of a write's user text: "s:<source>;h:<handler data>".
struct UserText {
    std::string source;
    std::string_view handlerData;
};

// "s:web;h:42" gives the source "web" and the handler data "42"; "s:web" gives only the source.
// Text that does not start with "s:" is handler data as a whole, with an empty source. The handler
// data is a view into `user`, so it must not outlive that text.
UserText SplitUserText(std::string_view user) {
    constexpr std::string_view sourceTag = "s:";
    constexpr std::string_view handlerTag = ";h:";
    if (!user.starts_with(sourceTag)) return {{}, user};
    const std::size_t handler = user.find(handlerTag);
    if (handler == std::string_view::npos) return {std::string(user.substr(sourceTag.size())), {}};
    return {std::string(user.substr(sourceTag.size(), handler - sourceTag.size())),
            user.substr(handler + handlerTag.size())};
}

// Notify jobs keep the datapoint only weakly.
struct DataPointJob {
    std::weak_ptr<QelObject> dataPoint;

    // The datapoint while it exists; null (logged) once it is gone.
    std::shared_ptr<QelDP> Lock() const {
        // The strong pointer taken here keeps the datapoint alive until the job's handler call has
        // returned.
        std::shared_ptr<QelObject> object = dataPoint.lock();
        if (!object) QEL_LOG_AS(Error, "operator()", "Object pointer is NULL.");
        // The static cast relies on the jobs being built with WeakSelf, whose object is a QelDP.
        return std::static_pointer_cast<QelDP>(std::move(object));
    }
};

// The job carries its own copies of both values and the source, so listeners see the change as it
// happened even when the datapoint has been written again before the job runs.
struct ValueChangeJob : DataPointJob {
    QELVALUE newValue;
    QELVALUE oldValue;
    bool flag;
    std::string source;

    void operator()() const {
        if (const std::shared_ptr<QelDP> dp = Lock()) dp->HandleOnValueChange(newValue, oldValue, flag, source);
    }
};

struct ObjectConfigChangeJob : DataPointJob {
    void operator()() const {
        if (const std::shared_ptr<QelDP> dp = Lock()) dp->HandleOnObjectConfigChange();
    }
};

// The running notify handler, or null (with the Info line when it is not running).
QelEventNotifyHandler* RunningNotifyHandler(std::string_view what, unsigned int id, std::string_view function) {
    // A missing handler is passed over silently, a stopped one is logged. In both cases the caller
    // drops its notification.
    QelEventNotifyHandler* handler = QelEventNotifyHandler::sm_pValueEventHandlerInstance.load();
    if (handler == nullptr) return nullptr;
    if (!handler->IsRunning()) {
        QEL_LOG_AS(Info, function, "Notify {} handler not running so ignore notify. DP ID = {}", what, id);
        return nullptr;
    }
    return handler;
}

}  // namespace

// --- construction and object operations --------------------------------------

QelDP::QelDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id), m_fieldHandler(container.GetFieldHandlerTable_ptr()) {
    // The default carries the state Default from the start, so a caller can recognise it even if
    // SetDefaultValue was not called.
    m_defaultValue.State = QelValueState::Default;
}

// The channel lists its datapoints by id, so a dying datapoint takes its own id out while the
// channel still exists. Exceptions are swallowed because one that leaves a destructor ends the
// program.
QelDP::~QelDP() {
    try {
        if (const std::shared_ptr<QelChannel> channel = m_channel.lock()) channel->GetDataPointIds().Remove(GetID());
    } catch (...) {
    }
}

void QelDP::SetDefaultReadHandler(ReadHandler hook, void* instance) {
    // The instance first: a reader that sees the new hook sees its instance.
    sm_pDefaultReadInstance.store(instance);
    sm_defaultReadHandler.store(hook);
}

void QelDP::SetDefaultWriteHandler(WriteHandler hook, void* instance) {
    // The instance goes first here too, matching the load order in CallDefaultWriteHook.
    sm_pDefaultWriteInstance.store(instance);
    sm_defaultWriteHandler.store(hook);
}

// Copies the configuration and the default value. The current and last values and their timestamps
// are not copied here. Only the source's own field handler is taken, so an inherited one stays
// inherited and does not become this datapoint's own.
void QelDP::CopyContents(const QelObject& object) {
    // Copying an object onto itself, or from one with another type code, changes nothing.
    if (&object == this || object.GetType() != GetType()) return;
    const auto* other = dynamic_cast<const QelDP*>(&object);
    if (other == nullptr) return;
    QelObject::CopyContents(object);
    m_channel = other->m_channel;
    m_valueType = other->m_valueType;
    m_valueSubType = other->m_valueSubType;
    m_extendedTypeUrn = other->m_extendedTypeUrn;
    m_valueEventAlways = other->m_valueEventAlways;
    m_cacheTimeout = other->m_cacheTimeout;
    m_defaultValueInit = other->m_defaultValueInit;
    m_operations = other->m_operations;
    QELVALUE defaultValue = other->GetDefaultValue();  // never both locks at once
    {
        std::lock_guard lock(m_valueLock);
        m_defaultValue = std::move(defaultValue);
    }
    m_pollingTime = other->m_pollingTime;
    m_writeChangedValueOnly = other->m_writeChangedValueOnly;
    // By name, so that a datapoint of another container finds its own entry.
    m_fieldHandler.Set(std::string(other->GetFieldHandler(true)));
}

std::shared_ptr<const Auth::ObjectRights> QelDP::GetParentObjectRights() const {
    // The result points at the rights inside the channel but shares ownership of the whole
    // channel, so it stays valid while the caller holds it. Without a channel, the base class
    // supplies the hub's rights.
    if (std::shared_ptr<const QelChannel> channel = m_channel.lock())
        return std::shared_ptr<const Auth::ObjectRights>(channel, static_cast<const Auth::ObjectRights*>(channel.get()));
    return QelObject::GetParentObjectRights();
}

// --- reading -------------------------------------------------------------------

QELVALUE QelDP::GetValue() const {
    std::lock_guard lock(m_valueLock);
    // Policy Always hides the current value completely. Policy Value puts the default in its place
    // only while the current value is Null or Empty. Under the other policies an empty value is
    // returned as it is.
    if (m_defaultValueInit == DEFAULT_VALUE_INIT::Always ||
        (m_defaultValueInit == DEFAULT_VALUE_INIT::Value && HoldsNothing(m_value))) {
        m_defaultValue.State = QelValueState::Default;
        return m_defaultValue;
    }
    return m_value;
}

// The caller must hold m_valueLock. A timeout below 1 switches the cache off, and timestamp 0
// marks a value without a usable time. With timestamp 100 and timeout 10 the value still counts at
// second 110 but not at 111. `value` is written only when the result is true.
bool QelDP::CopyCachedValueLocked(QELVALUE& value) const {
    if (m_cacheTimeout.count() < 1 || m_timestamp == 0 || HoldsNothing(m_value)) return false;
    // Fresh up to and including timestamp + timeout; the difference cannot overflow.
    if (QEL::Clock::NowSeconds() - std::int64_t{m_timestamp} > m_cacheTimeout.count()) return false;
    value = m_value;
    return true;
}

bool QelDP::UseCachedValue() const {
    // The copy is thrown away; going through the same helper keeps the freshness rule in one
    // place.
    QELVALUE unused;
    std::lock_guard lock(m_valueLock);
    return CopyCachedValueLocked(unused);
}

// Tries the default under policy Always, then a fresh cached value, then ReadValue, and after a
// failed read the stored values. `value` is assigned only when the result is true.
bool QelDP::GetState(QELVALUE& value, std::string_view user) {
    if (m_defaultValueInit == DEFAULT_VALUE_INIT::Always) {
        QELVALUE defaultValue = GetDefaultValue();
        QEL_LOG(Verbose, "Data point '{}' (ID = {}) does return default value always (Default Value = {}).",
                GetName(), GetID(), TextOf(defaultValue));
        value = std::move(defaultValue);
        return true;
    }
    if (m_cacheTimeout.count() >= 1) {  // configuration: no lock needed to see that there is no cache
        std::lock_guard lock(m_valueLock);
        if (CopyCachedValueLocked(value)) return true;
    }
    // The read fills a local value of the configured type, so a read that fails halfway cannot
    // disturb the caller's value. The lock is not held meanwhile, and this method does not store
    // the result as the current value.
    QELVALUE read(m_valueType);
    if (user.empty() ? ReadValue(read) : ReadValue(read, user)) {
        value = std::move(read);
        return true;
    }
    QEL_LOG(Verbose, "Read value on data point '{}' (ID = {}) failed.", GetName(), GetID());
    // The fallback is copied under the lock, and the two flags remember its origin so that the
    // messages can be written after the lock is released.
    QELVALUE fallback;
    bool fromCurrent = false;
    bool fromDefault = false;
    {
        std::lock_guard lock(m_valueLock);
        // The stored value is preferred to the default, but only with a state above Error. The
        // test depends on the numeric order of QelValueState, so reordering that enum changes
        // which values are returned here.
        if (static_cast<int>(m_value.State) > static_cast<int>(QelValueState::Error)) {
            fallback = m_value;
            fromCurrent = true;
        } else if (m_defaultValueInit == DEFAULT_VALUE_INIT::Value) {
            fallback = m_defaultValue;
            fromDefault = true;
        }
    }
    if (fromCurrent)
        QEL_LOG(Verbose,
                "Data point '{}' (ID = {}) does return current value from object model on read value failure "
                "(Current Value = {}).",
                GetName(), GetID(), TextOf(fallback));
    else if (fromDefault)
        QEL_LOG(Verbose,
                "Data point '{}' (ID = {}) does return default value on read value failure (Default Value = {}).",
                GetName(), GetID(), TextOf(fallback));
    else
        return false;
    value = std::move(fallback);
    return true;
}

bool QelDP::GetState(QELVALUE& value) { return GetState(value, std::string_view{}); }

bool QelDP::GetState(std::string& text, std::string_view user) {
    QELVALUE value;
    return GetState(value, user) && ToText(value, text, nullptr);
}

bool QelDP::GetState(std::string& text) {
    QELVALUE value;
    return GetState(value) && ToText(value, text, nullptr);
}

bool QelDP::GetState(std::string& valueText, std::string& stateName, std::string_view user) {
    QELVALUE value;
    return GetState(value, user) && ToText(value, valueText, &stateName);
}

bool QelDP::GetState(std::string& valueText, std::string& stateName) {
    QELVALUE value;
    return GetState(value) && ToText(value, valueText, &stateName);
}

// The base class has no source to read from. Unless a derived class overrides the overload that is
// called, GetState is left with the default, the cache and the fallbacks.
bool QelDP::ReadValue(QELVALUE&) { return false; }

bool QelDP::ReadValue(QELVALUE&, std::string_view) { return false; }

// --- writing -------------------------------------------------------------------

bool QelDP::EqualsCurrentValue(const QELVALUE& value) const {
    std::lock_guard lock(m_valueLock);
    return m_value == value;
}

// NoHook means that nobody tried, because no hook is set or no field handler applies; Failed means
// that the hook ran and returned false. The field handler may be the one inherited from the
// channel.
QelDP::DefaultHookCall QelDP::CallDefaultWriteHook(const QELVALUE& value, unsigned int triggerId,
                                                   std::string_view user) const {
    // The hook is loaded before the instance, the reverse of the order in which they are stored.
    // Swapping the loads could pair a newly set hook with the instance from before it.
    const WriteHandler hook = sm_defaultWriteHandler.load();
    void* const instance = sm_pDefaultWriteInstance.load();
    const std::string_view fieldHandler = GetFieldHandler(false);
    if (hook == nullptr || fieldHandler.empty()) return DefaultHookCall::NoHook;
    return hook(instance, fieldHandler, *this, value, triggerId, user) ? DefaultHookCall::Succeeded
                                                                        : DefaultHookCall::Failed;
}

QelDP::DefaultHookCall QelDP::CallDefaultReadHook(QELVALUE& value, std::string_view fieldHandler,
                                                  std::string_view user) const {
    // Same load order as for the write hook. Here the caller supplies the field handler name, and
    // an empty one gives NoHook.
    const ReadHandler hook = sm_defaultReadHandler.load();
    void* const instance = sm_pDefaultReadInstance.load();
    if (hook == nullptr || fieldHandler.empty()) return DefaultHookCall::NoHook;
    return hook(instance, fieldHandler, *this, value, user) ? DefaultHookCall::Succeeded : DefaultHookCall::Failed;
}

// Moves the current value to the last one and takes the new one as it is. Unlike SetValue, it
// neither converts nor notifies, and it leaves the timestamps alone.
void QelDP::ReplaceValue(const QELVALUE& value) {
    std::lock_guard lock(m_valueLock);
    m_lastValue = std::move(m_value);
    m_value = value;
}

bool QelDP::HandToAsyncWriter(const QELVALUE& value, unsigned int triggerId) const {
    // Without a hub the result is false, as when the hub refuses the job; SetState then writes
    // directly.
    const std::shared_ptr<QelDOM> hub = GetContainer().GetDOM_ptr();
    return hub && hub->AddDPAsyncValueWriter(GetID(), value, triggerId);
}

// Looks at the field handler in effect, own or inherited. Only the exact text "true" counts, so
// "True" or "1" gives false, and if the name occurs twice the first entry decides.
bool QelDP::FieldHandlerStoresValue() const {
    if (GetFieldHandler(false).empty()) return false;
    const QelFieldHandlerParams params = GetFieldHandlerParams();
    const auto it = std::find_if(params.begin(), params.end(), [](const auto& p) { return p.first == "HandleValue"; });
    return it != params.end() && it->second == "true";
}

bool QelDP::SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) {
    // An equal value counts as success without a write. This comes before the trigger is recorded,
    // so a skipped write leaves the previous trigger id and time in place.
    if (m_writeChangedValueOnly && EqualsCurrentValue(value)) {
        QEL_LOG(Verbose, "Data point '{}' (ID = {}) does write changed values only (Value = {}).", GetName(), GetID(),
                TextOf(value));
        return true;
    }
    // Recorded before the write is attempted, so the trigger id and time stay set even if the
    // write then fails.
    SetLastTriggerID(triggerId);
    if (UseScheduler()) {
        // True here means that the hub accepted the job, not that the value has been written; this
        // call ends without storing or announcing it.
        if (HandToAsyncWriter(value, triggerId)) return true;
        QEL_LOG(Warning,
                "Failed to add data point '{}' (ID = {}) to asynchronous scheduler. Trying to write value instead.",
                GetName(), GetID());
    }
    const UserText parts = SplitUserText(user);
    // Without handler data the two-argument overload is called, so a class that overrides only the
    // other one does not see such writes.
    const bool written =
        parts.handlerData.empty() ? WriteValue(value, triggerId) : WriteValue(value, triggerId, parts.handlerData);
    // After a failed write SetValue is not reached, so the stored value remains the one from
    // before.
    if (!written) return false;
    // With HandleValue set to "true" the write is complete at this point. Skipping SetValue means
    // that this call also raises no event and no channel update.
    if (FieldHandlerStoresValue()) {
        QEL_LOG(Verbose, "Skip updating value in tarnwick for DP '{}' (ID {})", GetName(), GetID());
        return true;
    }
    return SetValue(value, parts.source);
}

bool QelDP::SetState(const QELVALUE& value, unsigned int triggerId) {
    return SetState(value, triggerId, std::string_view{});
}

std::optional<QELVALUE> QelDP::ValueFromText(const std::string& text) const {
    // The text is checked against the configured type before anything is converted. On a mismatch
    // the empty optional makes the text forms of SetState return false before any write.
    if (!QELVALUE::IsValid(m_valueType, text)) {
        QEL_LOG_AS(Warning, "SetState", "Cannot convert value '{}' to {}", text,
                   QELVALUE::GetNameFromValueType(m_valueType));
        return std::nullopt;
    }
    QELVALUE value(m_valueType);
    value = std::string_view(text);
    return value;
}

bool QelDP::SetState(std::string text, std::string_view user) {
    const std::optional<QELVALUE> value = ValueFromText(text);
    // A text write has no triggering datapoint to name, so InvalidId is recorded as its trigger.
    return value && SetState(*value, InvalidId, user);
}

bool QelDP::SetState(std::string text) {
    const std::optional<QELVALUE> value = ValueFromText(text);
    return value && SetState(*value, InvalidId);
}

// The base class writes nowhere. SetState of a class without a matching override therefore
// succeeds only when the value is unchanged under the write-changed-only setting or when the
// scheduler takes it.
bool QelDP::WriteValue(const QELVALUE&, unsigned int) { return false; }

bool QelDP::WriteValue(const QELVALUE&, unsigned int, std::string_view) { return false; }

// The caller must hold m_valueLock. False means that the value could not be converted to the
// configured type.
bool QelDP::StoreLocked(const QELVALUE& value) {
    if (HoldsNothing(value)) {
        // Null and Empty are stored unconverted, and their state follows from their type.
        m_value = value;
        m_value.SetStateFromType();
    } else if (value.Type == m_valueType) {
        m_value = value;
        // A value of the matching type is marked as Value, whatever state it had when it came in.
        m_value.State = QelValueState::Value;
    } else {
        // Converted aside, so that a failed conversion leaves the value as it was.
        QELVALUE converted(m_valueType);
        if (!converted.Assign(value)) return false;
        m_value = std::move(converted);
    }
    return true;
}

// False only when the value cannot be converted; a stored value that causes no event still gives
// true. `noNotify` suppresses both the event and the channel update.
bool QelDP::SetValue(const QELVALUE& value, bool noNotify, bool flag, const std::string& source) {
    QELVALUE current;
    QELVALUE last;
    {
        std::lock_guard lock(m_valueLock);
        // Must be evaluated before m_lastValue is overwritten below. Under the policy
        // FirstChangeEvent an Empty last value forces the event, even if the new value equals the
        // current one.
        const bool firstChange =
            m_defaultValueInit == DEFAULT_VALUE_INIT::FirstChangeEvent && m_lastValue.Type == VT::Empty;
        m_lastValue = m_value;
        m_lastTimestamp = m_timestamp;
        if (!StoreLocked(value)) return false;
        m_timestamp = NowSeconds();
        if (noNotify) return true;
        // An unchanged value stops here, without event or channel update. Its timestamp has
        // already been renewed, so writing the same value again keeps the cache fresh.
        if (!m_valueEventAlways && !firstChange && m_value.IsEqual(m_lastValue, true)) return true;
        // The copies serve the two calls below, which run without the lock, so that code reached
        // from them can use the getters that take it.
        current = m_value;
        last = m_lastValue;
    }
    OnValueChange(current, last, flag, source);
    UpdateChannel(current);
    return true;
}

bool QelDP::SetValue(const QELVALUE& value, const std::string& source) { return SetValue(value, false, false, source); }

long QelDP::GetTimestamp() const {
    std::lock_guard lock(m_valueLock);
    return m_timestamp;
}

bool QelDP::SetBinary(bool value, const std::string& source) {
    // The value is built as Binary whatever type the datapoint has; StoreLocked converts it if the
    // types differ.
    QELVALUE binary(VT::Binary);
    binary = value;
    return SetValue(binary, source);
}

bool QelDP::SetScaling(double value, const std::string& source) {
    QELVALUE scaling(VT::Scaling);
    scaling = value;
    return SetValue(scaling, source);
}

// --- notification --------------------------------------------------------------

DWORD QelDP::RegisterOnValueChange(std::function<ValueChangeFunction> function) {
    // An empty function is not registered and gives the cookie 0.
    return function ? m_valueChangeCallbacks.Register(std::move(function)) : 0;
}

DWORD QelDP::RegisterOnValueChange(std::function<ValueChangeFunction4> function) {
    if (!function) return 0;
    // The adapter lets functions of the second signature live in the same list, so one
    // UnregisterOnValueChange serves both kinds.
    return m_valueChangeCallbacks.Register(OnValueChangeAdapter{std::move(function)});
}

bool QelDP::UnregisterOnValueChange(DWORD cookie) { return m_valueChangeCallbacks.Unregister(cookie); }

std::weak_ptr<QelObject> QelDP::WeakSelf() {
    // The pointer is empty when no shared_ptr owns the datapoint. The job is queued all the same,
    // and its Lock then finds nothing and calls nobody.
    std::weak_ptr<QelObject> self = weak_from_this();
    if (self.expired())
        QEL_LOG(Error, "Get this pointer failed for ID {} ({}), requested type '{}", GetID(), GetName(),
                typeid(QelDP).name());
    return self;
}

void QelDP::OnValueChange(const QELVALUE& newValue, const QELVALUE& oldValue, bool flag, const std::string& source) {
    QelEventNotifyHandler* handler = RunningNotifyHandler("value change", GetID(), __func__);
    // Without a running handler the change is not announced, but the value stays stored and
    // SetValue goes on to update the channel.
    if (handler == nullptr) return;
    QEL_LOG(Verbose, "Insert Entry. DP ID = {}", GetID());
    handler->InsertEventEntry(ValueChangeJob{{WeakSelf()}, newValue, oldValue, flag, source});
}

// Runs from the queued job. The functions registered on this datapoint are called first, then
// those registered in the container for all datapoints.
void QelDP::HandleOnValueChange(const QELVALUE& newValue, const QELVALUE& oldValue, bool flag,
                                const std::string& source) {
    QEL_LOG(Verbose, "OnValueChange Entry. DP ID = {}", GetID());
    m_valueChangeCallbacks.CallAll(GetID(), newValue, oldValue, flag, source);
    QEL_LOG(Verbose, "Call registered function on all. DP ID = {}", GetID());
    GetContainer().OnValueChangeForRegisteredOnAll(GetID(), newValue, oldValue, flag, source);
}

void QelDP::UpdateChannel(const QELVALUE& value) const {
    const std::shared_ptr<QelChannel> channel = m_channel.lock();
    // A datapoint without a channel has nothing to update. A failure of the channel logic is only
    // logged, so SetValue still returns true.
    if (!channel || QelChannel::HandleChannelLogic(GetID(), value)) return;
    QEL_LOG(Error, "UpdateChannel: HandleChannelLogic failed. Data point ID = {}; Value = {}", GetID(),
            TextOf(value));
}

void QelDP::OnObjectConfigChange() {
    QelEventNotifyHandler* handler = RunningNotifyHandler("object configuration change", GetID(), __func__);
    if (handler == nullptr) return;
    // The job carries no data besides the weak pointer; when it runs, the container is told the id
    // only.
    handler->InsertEventEntry(ObjectConfigChangeJob{{WeakSelf()}});
}

void QelDP::HandleOnObjectConfigChange() { GetContainer().OnObjectConfigChange(GetID()); }

// --- configuration and values --------------------------------------------------

void QelDP::SetValueType(QelValueType type) {
    std::lock_guard lock(m_valueLock);
    m_valueType = type;
    // A stored value of another type is cleared, and timestamp 0 keeps CopyCachedValueLocked from
    // using it. A value that already has the new type stays, with its timestamp. The last value
    // follows the same rule below.
    if (m_value.Type != VT::Empty && m_value.Type != type) {
        m_value.Clear();
        m_timestamp = 0;
    }
    if (m_lastValue.Type != VT::Empty && m_lastValue.Type != type) {
        m_lastValue.Clear();
        m_lastTimestamp = 0;
    }
}

bool QelDP::SetValueSubType(QelValueSubType subType) {
    m_valueSubType = subType;
    return true;
}

bool QelDP::SetExtendedTypeUrn(std::string urn) {
    m_extendedTypeUrn = std::move(urn);
    return true;
}

bool QelDP::SetOperations(unsigned char operations) {
    // Accepts 0 up to ALL; a larger number is refused and the old setting stays.
    if (operations > ALL) return false;
    m_operations = operations;
    return true;
}

bool QelDP::SetDefaultValueInitType(const DEFAULT_VALUE_INIT& policy) {
    // Compared as unsigned numbers with FirstChangeEvent as the upper limit. A policy added behind
    // it is refused until this limit is moved.
    if (static_cast<std::uint32_t>(policy) > static_cast<std::uint32_t>(DEFAULT_VALUE_INIT::FirstChangeEvent))
        return false;
    m_defaultValueInit = policy;
    return true;
}

QELVALUE QelDP::GetDefaultValue() const {
    std::lock_guard lock(m_valueLock);
    return m_defaultValue;
}

bool QelDP::SetDefaultValue(const QELVALUE& value) const {
    // An Empty value is accepted for any configured type, which leaves the datapoint with an empty
    // default. Other types must match exactly, as nothing is converted here.
    if (value.Type != VT::Empty && value.Type != m_valueType) return false;
    std::lock_guard lock(m_valueLock);
    m_defaultValue = value;
    m_defaultValue.State = QelValueState::Default;
    return true;
}

QELVALUE QelDP::GetLastValue() const {
    std::lock_guard lock(m_valueLock);
    return m_lastValue;
}

QelValueState QelDP::GetValueState() const {
    std::lock_guard lock(m_valueLock);
    return m_value.State;
}

void QelDP::SetTimestamp(long timestamp) {
    std::lock_guard lock(m_valueLock);
    m_timestamp = timestamp;
}

long QelDP::GetLastTimestamp() const {
    std::lock_guard lock(m_valueLock);
    return m_lastTimestamp;
}

unsigned int QelDP::GetLastTriggeredDpID() const {
    std::lock_guard lock(m_valueLock);
    return m_lastTriggeredId;
}

bool QelDP::SetLastTriggerID(unsigned int id) {
    // The clock is read before locking, so the lock covers just the two assignments; the id and
    // its time change together.
    const long now = qel_time::GetLocalTime().Seconds;
    std::lock_guard lock(m_valueLock);
    m_lastTriggerTime = now;
    m_lastTriggeredId = id;
    return true;
}

long QelDP::GetLastTriggeredDpTime() const {
    std::lock_guard lock(m_valueLock);
    return m_lastTriggerTime;
}

bool QelDP::SetChannel_ptr(const std::shared_ptr<QelChannel>& channel) {
    // Sets only this side of the link. The channel's own id list is not changed here, and the weak
    // pointer does not keep the channel alive.
    m_channel = channel;
    return true;
}

std::string_view QelDP::GetFieldHandler(bool ownOnly) const {
    // The datapoint's own name wins. Only without one, and only if `ownOnly` is false, is the
    // channel asked.
    if (const std::string_view own = m_fieldHandler.Name(); !own.empty()) return own;
    if (ownOnly) return {};
    if (const std::shared_ptr<QelChannel> channel = m_channel.lock()) return channel->GetFieldHandler();
    return {};
}

void QelDP::SetFieldHandler(const std::string& name) { m_fieldHandler.Set(name); }

QelFieldHandlerParams QelDP::GetFieldHandlerParams() const {
    // Follows the same choice as GetFieldHandler, so name and parameters come from the same place.
    // With neither an own handler nor a channel, the datapoint's own parameters are returned.
    if (!m_fieldHandler.IsSet())
        if (const std::shared_ptr<QelChannel> channel = m_channel.lock()) return channel->GetFieldHandlerParams();
    return m_fieldHandler.Params();
}

bool QelDP::SetFieldHandlerParams(QelFieldHandlerParams&& params) { return m_fieldHandler.SetParams(params); }

std::vector<unsigned int> QelDP::GetProxyDataPoints() const {
    std::lock_guard lock(m_valueLock);
    // Returns a copy, so the caller can walk the list without the lock while ids are added or
    // removed.
    return m_proxyDataPoints;
}

bool QelDP::AddProxyDataPoint(unsigned int id) {
    std::lock_guard lock(m_valueLock);
    // An id is listed once at most; adding it again changes nothing and still gives true.
    if (std::find(m_proxyDataPoints.begin(), m_proxyDataPoints.end(), id) == m_proxyDataPoints.end())
        m_proxyDataPoints.push_back(id);
    return true;
}

bool QelDP::RemoveProxyDataPoint(unsigned int id) {
    std::lock_guard lock(m_valueLock);
    const auto it = std::find(m_proxyDataPoints.begin(), m_proxyDataPoints.end(), id);
    // Removing an id that is not listed also counts as success.
    if (it != m_proxyDataPoints.end()) m_proxyDataPoints.erase(it);
    return true;
}

// --- metadata properties -------------------------------------------------------

std::string QelDP::Property(std::string_view key, const char* function, std::string_view absentLine,
                            std::string_view emptyText) const {
    // An absent key and an empty value are different cases. For "BV1", an absent key is logged and
    // gives an empty string, while a key with an empty value gives "1".
    const std::optional<std::string> value = GetMetaData(key);
    if (!value) {
        QEL_LOG_AS(Info, function, "{}: {}", function, absentLine);
        return {};
    }
    return value->empty() ? std::string(emptyText) : *value;
}

// Getter and setter of one property: its key, the getter's text for an
// absent key and its result for a present but empty one.
#define QEL_DP_PROPERTY(getter, setter, key, absentLine, emptyText)                                   \
    std::string QelDP::getter() const { return Property(key, #getter, absentLine, emptyText); } \
    void QelDP::setter(std::string value) { SetMetaData(std::string_view(key), std::move(value)); }

QEL_DP_PROPERTY(GetMinProperty, SetMinProperty, "MIN", "min value does not exist.", "")
QEL_DP_PROPERTY(GetMaxProperty, SetMaxProperty, "MAX", "max value does not exist.", "")
QEL_DP_PROPERTY(GetRangeProperty, SetRangeProperty, "RANGE", "range value does not exist.", "")
QEL_DP_PROPERTY(GetResolutionProperty, SetResolutionProperty, "RESOLUTION", "resolution value does not exist.", "")
QEL_DP_PROPERTY(GetUnitProperty, SetUnitProperty, "UNIT", "unit value not exists.", "")
QEL_DP_PROPERTY(GetValueListProperty, SetValueListProperty, "VALUE_LIST", "value list does not exist.", "")
QEL_DP_PROPERTY(GetBinValueName0, SetBinValueName0, "BV0", "value not exists.", "0")
QEL_DP_PROPERTY(GetBinValueName1, SetBinValueName1, "BV1", "value name does not exist.", "1")
#undef QEL_DP_PROPERTY

std::string QelDP::GetCurrentBinValueName() const {
    if (m_valueType != VT::Binary) return {};
    // GetValue applies the default policy, so the name can belong to the default value instead of
    // the stored one.
    return GetValue().Data.Byte != 0 ? GetBinValueName1() : GetBinValueName0();
}

// --- collections and views -----------------------------------------------------

QelDPs::QelDPs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelDPs::~QelDPs() = default;

std::shared_ptr<QelDP> QelDPs::AddDP_ptr(unsigned int id) {
    std::shared_ptr<QelDP> dp = GetContainer().CreateObject_ptr<QelDP>(Managed, std::string("DP"), id);
    // The datapoint is returned only if it was both created and added to this collection; either
    // failure ends in the one log line.
    if (dp && GetContainer().AddCreatedTo(*this, *dp)) return dp;
    QEL_LOG(Error, "QelDPs::AddDP failed!");
    return {};
}

QelDPView::QelDPView(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int dataPointId,
                     int index, std::string firstText, int number, std::string secondText, unsigned int id,
                     unsigned int collectionId)
    : Typed(mode, container, std::move(name), id),
      m_dataPointId(dataPointId),
      m_index(index),
      m_firstText(std::move(firstText)),
      m_number(number),
      m_secondText(std::move(secondText)),
      m_collectionId(collectionId) {}

QelDPView::~QelDPView() = default;

std::shared_ptr<QelObject> QelDPView::GetDataPoint() const {
    // 0 and InvalidId both mean that the view names no datapoint, so no lookup is made.
    if (m_dataPointId == 0 || m_dataPointId == InvalidId) return {};
    return GetContainer().GetObject_ptr(m_dataPointId);
}

QelDPViews::QelDPViews(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelDPViews::~QelDPViews() = default;

std::shared_ptr<QelDPView> QelDPViews::AddDPView_ptr(std::string name, unsigned int dataPointId, int index,
                                                     std::string firstText, int number, std::string secondText,
                                                     unsigned int id) {
    // The unsigned comparison covers both ends of the range: an index of -1 becomes 4294967295 and
    // is refused like one above MaxIndex.
    if (static_cast<unsigned int>(index) > static_cast<unsigned int>(MaxIndex)) {
        QEL_LOG(Error, "Data point index out of range ({}).", index);
        return {};
    }
    std::shared_ptr<QelDPView> view =
        GetContainer().CreateObject_ptr<QelDPView>(Managed, std::move(name), dataPointId, index, std::move(firstText),
                                                   number, std::move(secondText), id, GetID());
    if (!view) {
        QEL_LOG(Error, "Create new data point view instance failed.");
        return {};
    }
    // The view is already registered as a managed object at this point, so it is removed from the
    // container before the empty result is returned.
    if (view->GetID() == InvalidId) {
        QEL_LOG(Error, "Invalid data point view ID of new data point view instance.");
        GetContainer().Remove(static_cast<const QelObject*>(view.get()));
        return {};
    }
    // The index in decimal text is the sort key, so a view with index 7 is filed under "7".
    AddSorted(view.get(), std::to_string(index));
    return view;
}
