/*
 * Switches a Binary value at the due times of numbered timer settings and lets those settings be
 * edited while a runtime schedules them. A due id enters at TriggerOnTime, which gets the new
 * on/off state from m_timer; SetBinaryTimer stores it and then hands it to the channel. A settings
 * edit goes into m_timer first and its outcome then goes to Changed, which notifies the runtime.
 * That order matters, because the runtime has to find the new settings when it reacts. TimerConfig
 * feeds the gateway position to the same m_timer.
 */
#include "Config/qelDOMdpTmr.h"

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "PAL/qelLog.h"

using QEL::Time;
using QEL::Timer::ConfigurationType;
using QEL::Timer::Settings;
using QEL::Timer::SunOffsetType;
using QEL::Timer::TimerType;

// The shared_ptr in the condition keeps the hub alive until both coordinates are copied out.
// Without a hub control falls through to the default, so callers get a position either way.
QelGeoPosition TimerConfig::Position() const {
    if (const std::shared_ptr<const QelDOM> hub = m_container.GetDOM_ptr())
        return {hub->m_GatewayConfig.m_dLongitude, hub->m_GatewayConfig.m_dLatitude};
    return QelDefaultGatewayPosition;
}

double TimerConfig::GetLongitude() const { return Position().Longitude; }

double TimerConfig::GetLatitude() const { return Position().Latitude; }

// m_config is declared before m_timer in the class and is therefore constructed first, which
// m_timer needs because it is handed m_config. Swapping the two declarations would pass on an
// object that is not constructed yet.
QelTimerDP::QelTimerDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id), m_config(container), m_timer(m_config) {
    // Triggers write through SetBinary, so the value type is fixed here, before one can arrive.
    SetValueType(QelValueType::Binary);
}

QelTimerDP::~QelTimerDP() = default;

// The zone is looked up on each call, so a change of the process's zone shows in the next states
// that are built.
Time QelTimerDP::LocalNow() { return Time::Now().ToZoneTime(Time::CurrentZone()); }

// Takes the outcome of a store, so a setter can store, notify and return in one expression. False
// returns at once without a request; true stays true even when there is no hub or handler to ask.
bool QelTimerDP::Changed(bool changed) const {
    if (!changed) return false;
    if (const std::shared_ptr<QelDOM> hub = GetContainer().GetDOM_ptr(); hub && hub->HasRTUpdateHandler())
        hub->RTUpdate(QelDOM::QelRTThread::SchedulerAndTimer, true, std::chrono::milliseconds{0});
    return true;
}

// --- datapoint operations ----------------------------------------------------------

void QelTimerDP::CopyContents(const QelObject& object) {
    // A self-copy or an object with another type code is ignored silently. Both this test and the
    // cast come before the base copy, so a rejected object leaves this one untouched.
    if (&object == this || object.GetType() != GetType()) return;
    const auto* other = dynamic_cast<const QelTimerDP*>(&object);
    if (other == nullptr) return;
    QelDP::CopyContents(object);
    m_timer = other->m_timer;
    // std::atomic has no copy assignment, so the flag is loaded and stored as a plain bool.
    m_stateCheckTimeOnly = other->m_stateCheckTimeOnly.load();
    // Comes last, so that the runtime is asked only once the settings and the flag are both in
    // place.
    Changed(true);
}

// The trigger id is unused and no channel logic is started here; a switch that should reach the
// channel goes through SetBinaryTimer.
bool QelTimerDP::WriteValue(const QELVALUE& value, unsigned int) {
    ReplaceValue(value);
    return true;
}

bool QelTimerDP::WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view) {
    return WriteValue(value, triggerId);
}

bool QelTimerDP::ReadValue(QELVALUE& value) {
    value = GetValue();
    return true;
}

bool QelTimerDP::ReadValue(QELVALUE& value, std::string_view) { return ReadValue(value); }

// --- triggering --------------------------------------------------------------------

bool QelTimerDP::TriggerOnTime(unsigned int id, const Time& time) {
    // Trigger alone decides between on and off. The `time` argument appears only in the log and
    // has no influence on the value.
    const bool on = m_timer.Trigger(id);
    const bool ok = SetBinaryTimer(on, id);
    if (ok)
        QEL_LOG(Verbose, "Trigger time = {} index = {} trigger = {} !", time.Format(), id, on ? 1 : 0);
    else
        QEL_LOG(Error, "Failed trigger time = {} index = {} trigger = {} !", time.Format(), id, on ? 1 : 0);
    return ok;
}

// Stores first and informs the channel second, so the channel logic finds the new value in place
// and does not run for a failed store.
bool QelTimerDP::SetBinaryTimer(bool value, unsigned int id) {
    const bool ok = SetBinary(value, "");
    if (!ok) {
        QEL_LOG(Error, "Set binary value failed for index = {}", id);
        return false;
    }
    // A datapoint without a channel still counts as switched. The channel is given the stored
    // QELVALUE, not the bool argument.
    if (const std::shared_ptr<QelChannel> channel = GetChannel_ptr())
        channel->HandleTimerChannelLogic(GetID(), id, GetValue());
    return true;
}

// With an id the answer concerns that record alone. Without one, a result of 0 from
// InitializeStates becomes false and anything else true.
bool QelTimerDP::InitializeState(const Time& now, std::optional<unsigned int> id) {
    if (id) return m_timer.InitializeState(*id, now);
    return m_timer.InitializeStates(now) != 0;
}

// The flag is not part of the settings records, so no runtime update is requested.
bool QelTimerDP::SetStateCheckTimeOnly(bool checkOnly) {
    m_stateCheckTimeOnly = checkOnly;
    return true;
}

// --- settings as a whole -------------------------------------------------------------

bool QelTimerDP::RemoveTimerSettingsAt(unsigned int id) { return Changed(m_timer.RemoveSettingsAt(id)); }

// Reports a change and asks the runtime even when there was nothing to clear.
bool QelTimerDP::ClearTimerSettings() {
    m_timer.ClearSettings();
    return Changed(true);
}

bool QelTimerDP::SetDefaultTimerSettings(unsigned int id) {
    m_timer.SetDefaultSettings(id);
    return Changed(true);
}

// A refused set returns early, with no states built and no request made. Otherwise the states are
// built before Changed, so the runtime meets states that already match the new records. The result
// of building them does not affect the answer, which tells only that the records were stored.
bool QelTimerDP::SetTimerSettings(Records all) {
    if (!m_timer.SetSettings(std::move(all))) return false;
    m_timer.InitializeStates(LocalNow());
    return Changed(true);
}

// Same order as for the whole set, but only the state of this id is rebuilt.
bool QelTimerDP::SetTimerSettings(unsigned int id, Settings settings) {
    if (!m_timer.SetSettings(id, std::move(settings))) return false;
    m_timer.InitializeState(id, LocalNow());
    return Changed(true);
}

// --- settings fields -----------------------------------------------------------------

bool QelTimerDP::SetTimerType(TimerType type, unsigned int id) { return SetField(&Settings::timerType, id, type); }

// Only converts the text; the store and the request happen in the enum overload, so both forms
// behave alike.
bool QelTimerDP::SetTimerType(std::string_view type, unsigned int id) {
    return SetTimerType(QEL::Timer::GetTimerType(type), id);
}

// Without settings the answer is the enumerator of value 0, which looks the same as a stored one;
// HasTimerSettings tells the two cases apart.
TimerType QelTimerDP::GetTimerType(unsigned int id) const { return GetField(&Settings::timerType, id, TimerType{}); }

bool QelTimerDP::SetTimeConfigurationType(ConfigurationType type, unsigned int id) {
    return SetField(&Settings::configurationType, id, type);
}

bool QelTimerDP::SetTimeConfigurationType(std::string_view type, unsigned int id) {
    return SetTimeConfigurationType(QEL::Timer::GetConfigurationType(type), id);
}

ConfigurationType QelTimerDP::GetTimeConfigurationType(unsigned int id) const {
    return GetField(&Settings::configurationType, id, ConfigurationType{});
}

bool QelTimerDP::SetTime(const Time& time, unsigned int id) { return SetField(&Settings::time, id, time); }

Time QelTimerDP::GetTime(unsigned int id) const { return GetField(&Settings::time, id, Time()); }

// Begin and end are separate edits, each with its own request to the runtime. SetTimerSettings
// with a whole record changes both with a single request.
bool QelTimerDP::SetBeginTime(const Time& time, unsigned int id) {
    return SetField(&Settings::validityBegin, id, time);
}

Time QelTimerDP::GetBeginTime(unsigned int id) const { return GetField(&Settings::validityBegin, id, Time()); }

bool QelTimerDP::SetEndTime(const Time& time, unsigned int id) { return SetField(&Settings::validityEnd, id, time); }

Time QelTimerDP::GetEndTime(unsigned int id) const { return GetField(&Settings::validityEnd, id, Time()); }

bool QelTimerDP::SetRepeatTime(const Time& time, unsigned int id) { return SetField(&Settings::repeat, id, time); }

Time QelTimerDP::GetRepeatTime(unsigned int id) const { return GetField(&Settings::repeat, id, Time()); }

// Replaces the whole word, so flags missing from the mask are lost: with 159 stored (31 plus
// holidays 128), a mask of 31 switches holidays off.
bool QelTimerDP::SetWeekdays(unsigned int mask, unsigned int id) {
    // The lambda limits the life of `days`, the direct access to the stored word: it is gone when
    // the lambda returns, before Changed calls into the runtime. Without the lambda that access
    // would still be open during the request.
    return Changed([&] {
        auto days = m_timer.GetRef(&Settings::weekdays, id);
        if (days) *days = mask;
        return static_cast<bool>(days);
    }());
}

unsigned int QelTimerDP::GetWeekdays(unsigned int id) const {
    return GetField(&Settings::weekdays, id, QEL::Weekdays());
}

// Goes through SetWeekdays, so flags set earlier are replaced along with the days; set them again
// afterwards if they should stay.
bool QelTimerDP::WeekdaysFromString(std::string_view days, unsigned int id) {
    return SetWeekdays(QEL::Weekdays::GetWeekdayFromString(days), id);
}

bool QelTimerDP::SetWeekdayFlag(unsigned int flag, bool enable, unsigned int id) {
    return Changed([&] {
        auto days = m_timer.GetRef(&Settings::weekdays, id);
        // Touches only the bits in `flag`: from 31, enabling 128 gives 159, enabling 256 then
        // gives 415, and disabling 128 leaves 287. Reading and writing through one `days` avoids
        // the gap that GetWeekdays followed by SetWeekdays would have.
        if (days) *days = enable ? (*days | flag) : (*days & ~flag);
        return static_cast<bool>(days);
    }());
}

bool QelTimerDP::SetHolidaysEnable(bool enable, unsigned int id) { return SetWeekdayFlag(HolidaysFlag, enable, id); }

// Also false without settings, since GetWeekdays then yields a word with no flag set.
bool QelTimerDP::IsHolidaysEnabled(unsigned int id) const { return HasWeekdayFlag(HolidaysFlag, id); }

bool QelTimerDP::SetVacationCheckEnable(bool enable, unsigned int id) {
    return SetWeekdayFlag(VacationCheckFlag, enable, id);
}

bool QelTimerDP::IsVacationCheckEnabled(unsigned int id) const { return HasWeekdayFlag(VacationCheckFlag, id); }

bool QelTimerDP::SetVacationCheckTypeEnable(bool enable, unsigned int id) {
    return SetWeekdayFlag(VacationCheckTypeFlag, enable, id);
}

bool QelTimerDP::IsVacationCheckTypeEnabled(unsigned int id) const {
    return HasWeekdayFlag(VacationCheckTypeFlag, id);
}

bool QelTimerDP::SetPeriod(unsigned int period, unsigned int id) {
    // Brace initialisation makes the compiler reject a narrowing conversion, should the parameter
    // type ever become wider than the stored field.
    return SetField(&Settings::period, id, std::uint32_t{period});
}

unsigned int QelTimerDP::GetPeriod(unsigned int id) const { return GetField(&Settings::period, id, std::uint32_t{}); }

bool QelTimerDP::SetRepetitionValue(unsigned int value, unsigned int id) {
    return SetField(&Settings::repetitionValue, id, std::uint32_t{value});
}

unsigned int QelTimerDP::GetRepetitionValue(unsigned int id) const {
    return GetField(&Settings::repetitionValue, id, std::uint32_t{});
}

bool QelTimerDP::SetRepetitionCount(unsigned int count, unsigned int id) {
    return SetField(&Settings::repetitionCount, id, std::uint32_t{count});
}

unsigned int QelTimerDP::GetRepetitionCount(unsigned int id) const {
    return GetField(&Settings::repetitionCount, id, std::uint32_t{});
}

bool QelTimerDP::SetSunOffsetType(SunOffsetType type, unsigned int id) {
    return SetField(&Settings::sunOffsetType, id, type);
}

SunOffsetType QelTimerDP::GetSunOffsetType(unsigned int id) const {
    return GetField(&Settings::sunOffsetType, id, SunOffsetType{});
}

bool QelTimerDP::SetDuration(std::chrono::seconds duration, unsigned int id) {
    return SetField(&Settings::duration, id, duration);
}

std::chrono::seconds QelTimerDP::GetDuration(unsigned int id) const {
    return GetField(&Settings::duration, id, std::chrono::seconds{0});
}

bool QelTimerDP::SetOffsetBegin(std::chrono::seconds offset, unsigned int id) {
    return SetField(&Settings::offsetBegin, id, offset);
}

std::chrono::seconds QelTimerDP::GetOffsetBegin(unsigned int id) const {
    return GetField(&Settings::offsetBegin, id, std::chrono::seconds{0});
}

bool QelTimerDP::SetOffsetEnd(std::chrono::seconds offset, unsigned int id) {
    return SetField(&Settings::offsetEnd, id, offset);
}

std::chrono::seconds QelTimerDP::GetOffsetEnd(unsigned int id) const {
    return GetField(&Settings::offsetEnd, id, std::chrono::seconds{0});
}

bool QelTimerDP::SetIsActive(bool active, unsigned int id) { return SetField(&Settings::active, id, active); }

bool QelTimerDP::GetIsActive(unsigned int id) const { return GetField(&Settings::active, id, false); }

bool QelTimerDP::SetTriggerValue(int value, unsigned int id) {
    return SetField(&Settings::triggerValue, id, std::int32_t{value});
}

// A stored -1 and a missing value give the same answer here; GetTriggerValueOptional keeps them
// apart.
int QelTimerDP::GetTriggerValue(unsigned int id) const { return GetTriggerValueOptional(id).value_or(-1); }

std::optional<int> QelTimerDP::GetTriggerValueOptional(unsigned int id) const {
    return m_timer.Get(&Settings::triggerValue, id);
}

bool QelTimerDP::SetTimerSettingName(std::string_view name, unsigned int id) {
    // The view is copied into a string of its own, which the other overload then moves on into the
    // record.
    return SetTimerSettingName(std::string(name), id);
}

bool QelTimerDP::SetTimerSettingName(std::string name, unsigned int id) {
    return SetField(&Settings::name, id, std::move(name));
}

std::string QelTimerDP::GetTimerSettingsName(unsigned int id) const {
    return GetField(&Settings::name, id, std::string());
}
