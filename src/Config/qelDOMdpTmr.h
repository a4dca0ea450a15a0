#pragma once
// QelTimerDP: a Binary datapoint that a timer switches, with an accessor for
// every field of its numbered timer settings. TimerConfig: the timer's
// source of the gateway's position.
//
// The owner of the datapoint (the runtime's timer thread) asks GetNextTimer,
// sleeps until then and calls TriggerOnTime with the due settings id. It
// must call GetNextTimer again after each local midnight: rules without a
// pending time are searched again only on a new day (see QEL::Timer::Timer).
//
// Settings and states are guarded by the timer's two locks; no lock of the
// timer is held while the value is written, notified or passed to the
// channel. A switch that stored its value runs the channel's timer logic
// on the calling thread. Every successful change of settings (each setter, SetTimerSettings,
// removal, clearing, defaults, a copy) marks the changed ids and then, with
// every timer lock released, asks a running runtime once to reinitialise the
// timer thread (RTUpdate 2, no wait) when a runtime-update handler is
// registered with the hub; loading a project before the runtime runs asks
// nothing.
//
// The weekday word of a record also carries three flags that only these
// accessors read: holidays 128, vacation check 256, vacation check type 512.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Config/qelDOMconfig.h"
#include "Config/qelDOMdp.h"
#include "Time/qelTime.h"
#include "Timer/qelTimer.h"
#include "Timer/qelTimerSettings.h"

class TimerConfig : public QEL::Timer::ITimerConfig {
public:
    explicit TimerConfig(const QelDomContainer& container) : m_container(container) {}
    // The hub's gateway position, read on every call; QelDefaultGatewayPosition
    // without a hub. The timer calls them under its locks: they take only the
    // registry's shared lock, which no holder of a timer lock waits for.
    double GetLongitude() const override;
    double GetLatitude() const override;
    ~TimerConfig() override = default;

private:
    QelGeoPosition Position() const;

    const QelDomContainer& m_container;
};

class QelTimerDP : public DOM::Typed<QelTimerDP, QelDP> {
public:
    using Settings = QEL::Timer::Settings;
    using Records = QEL::Timer::Timer::Records;

    static constexpr unsigned int HolidaysFlag = 128;
    static constexpr unsigned int VacationCheckFlag = 256;
    static constexpr unsigned int VacationCheckTypeFlag = 512;

    QelTimerDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelTimerDP() override;

    // From a datapoint of the same type code only: the datapoint's
    // configuration, the timer (settings and states) and the check-only flag.
    void CopyContents(const QelObject& other) override;
    // Last value <- current value <- value; nothing else happens.
    bool WriteValue(const QELVALUE& value, unsigned int triggerId) override;
    bool WriteValue(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    // The datapoint's own value; never a field read. Always true.
    bool ReadValue(QELVALUE& value) override;
    bool ReadValue(QELVALUE& value, std::string_view user) override;

    // --- triggering (the timer thread) ---
    // Fires settings id: Binary true at the begin of its range, false at its end.
    bool TriggerOnTime(unsigned int id, const QEL::Time& time);
    bool SetBinaryTimer(bool value, unsigned int id);
    std::pair<unsigned int, QEL::Time> GetNextTimer() const { return m_timer.GetNextTimer(); }
    // Without an id every marked record, else that one.
    bool InitializeState(const QEL::Time& now, std::optional<unsigned int> id);
    bool ReinitializeStates(const QEL::Time& now) { return m_timer.ReinitializeStates(now) != 0; }
    bool IsTriggered() const { return m_timer.IsTriggered(); }
    bool GetStateCheckTimeOnly() const { return m_stateCheckTimeOnly.load(); }
    bool SetStateCheckTimeOnly(bool checkOnly);
    // For datapoints the timer thread does not schedule (check only): whether
    // now lies in [begin, end) of a range of an active record.
    bool IsInsideRange(const QEL::Time& now) const { return m_timer.IsInsideRange(now); }

    // --- settings as a whole ---
    unsigned int GetTimerSettingsCount() const { return m_timer.GetSettingsCount(); }
    Records GetTimerSettings() const { return m_timer.GetSettings(); }
    std::optional<Settings> GetTimerSettings(unsigned int id) const { return m_timer.GetTimerSetting(id); }
    bool HasTimerSettings(unsigned int id) const { return m_timer.HasTimerSettings(id); }
    bool RemoveTimerSettingsAt(unsigned int id);
    bool ClearTimerSettings();
    bool SetDefaultTimerSettings(unsigned int id);
    // Stored, then the states built at once at the current local time.
    bool SetTimerSettings(Records all);
    bool SetTimerSettings(unsigned int id, Settings settings);

    // --- trigger bookkeeping ---
    QEL::Time GetTriggerTime(unsigned int id) const { return m_timer.GetTriggerTime(id); }
    unsigned int GetTriggerCount(unsigned int id) const { return m_timer.GetTriggerCount(id); }
    bool IncrementTriggerCount(unsigned int id) { return m_timer.IncrementTriggerCount(id); }
    bool SetTriggerCount(unsigned int count, unsigned int id) { return m_timer.SetTriggerCount(id, count); }
    bool ResetTriggerCount(unsigned int id) { return m_timer.SetTriggerCount(id, 0); }
    // 0 when none has triggered.
    unsigned int GetLastTriggerTimeIndex() const { return m_timer.GetLastTriggerIndex().value_or(0); }

    // --- settings fields by id: setters false without settings, getters the default shown ---
    bool SetTimerType(QEL::Timer::TimerType type, unsigned int id);
    bool SetTimerType(std::string_view type, unsigned int id);
    QEL::Timer::TimerType GetTimerType(unsigned int id) const;
    bool SetTimeConfigurationType(QEL::Timer::ConfigurationType type, unsigned int id);
    bool SetTimeConfigurationType(std::string_view type, unsigned int id);
    QEL::Timer::ConfigurationType GetTimeConfigurationType(unsigned int id) const;
    bool SetTime(const QEL::Time& time, unsigned int id);
    QEL::Time GetTime(unsigned int id) const;  // empty
    bool SetBeginTime(const QEL::Time& time, unsigned int id);
    QEL::Time GetBeginTime(unsigned int id) const;  // empty
    bool SetEndTime(const QEL::Time& time, unsigned int id);
    QEL::Time GetEndTime(unsigned int id) const;  // empty
    bool SetRepeatTime(const QEL::Time& time, unsigned int id);
    QEL::Time GetRepeatTime(unsigned int id) const;  // empty

    // The whole word, flags included.
    bool SetWeekdays(unsigned int mask, unsigned int id);
    unsigned int GetWeekdays(unsigned int id) const;  // 0
    // The whole word from seven day characters, Monday first, '-' for an
    // absent day; 1024 when no day is selected.
    bool WeekdaysFromString(std::string_view days, unsigned int id);
    bool SetHolidaysEnable(bool enable, unsigned int id);
    bool IsHolidaysEnabled(unsigned int id) const;
    bool SetVacationCheckEnable(bool enable, unsigned int id);
    bool IsVacationCheckEnabled(unsigned int id) const;
    bool SetVacationCheckTypeEnable(bool enable, unsigned int id);
    bool IsVacationCheckTypeEnabled(unsigned int id) const;

    bool SetPeriod(unsigned int period, unsigned int id);
    unsigned int GetPeriod(unsigned int id) const;
    bool SetRepetitionValue(unsigned int value, unsigned int id);
    unsigned int GetRepetitionValue(unsigned int id) const;
    bool SetRepetitionCount(unsigned int count, unsigned int id);
    unsigned int GetRepetitionCount(unsigned int id) const;
    bool SetSunOffsetType(QEL::Timer::SunOffsetType type, unsigned int id);
    QEL::Timer::SunOffsetType GetSunOffsetType(unsigned int id) const;
    // Always stored as a value; the getters give 0 s for an absent value too.
    bool SetDuration(std::chrono::seconds duration, unsigned int id);
    std::chrono::seconds GetDuration(unsigned int id) const;
    bool SetOffsetBegin(std::chrono::seconds offset, unsigned int id);
    std::chrono::seconds GetOffsetBegin(unsigned int id) const;
    bool SetOffsetEnd(std::chrono::seconds offset, unsigned int id);
    std::chrono::seconds GetOffsetEnd(unsigned int id) const;
    bool SetIsActive(bool active, unsigned int id);
    bool GetIsActive(unsigned int id) const;
    bool SetTriggerValue(int value, unsigned int id);
    int GetTriggerValue(unsigned int id) const;  // -1
    std::optional<int> GetTriggerValueOptional(unsigned int id) const;
    bool SetTimerSettingName(std::string_view name, unsigned int id);
    bool SetTimerSettingName(std::string name, unsigned int id);
    bool SetTimerSettingName(const char* name, unsigned int id) { return SetTimerSettingName(std::string(name), id); }
    std::string GetTimerSettingsName(unsigned int id) const;

protected:
    // Applies `change` to a copy of id's record and stores it in one step;
    // false (nothing stored, nothing asked) without settings.
    template <class F>
    bool ChangeTimerSettings(unsigned int id, F&& change) {
        return Changed(m_timer.Update(id, std::forward<F>(change)));
    }

private:
    // Asks the runtime to take up a change when `changed`; passes it on.
    bool Changed(bool changed) const;
    template <class T, class U>
    bool SetField(T Settings::*field, unsigned int id, U&& value) {
        return Changed(m_timer.Set(field, id, std::forward<U>(value)));
    }
    template <class T>
    T GetField(T Settings::*field, unsigned int id, T fallback) const {
        return m_timer.Get(field, id).value_or(std::move(fallback));
    }
    template <class T>
    T GetField(std::optional<T> Settings::*field, unsigned int id, T fallback) const {
        return m_timer.Get(field, id).value_or(std::move(fallback));
    }
    bool SetWeekdayFlag(unsigned int flag, bool enable, unsigned int id);
    bool HasWeekdayFlag(unsigned int flag, unsigned int id) const { return (GetWeekdays(id) & flag) != 0; }
    // QEL::Time::Now in the process's current zone.
    static QEL::Time LocalNow();

    std::atomic<bool> m_stateCheckTimeOnly{false};
    TimerConfig m_config;
    QEL::Timer::Timer m_timer;
};
