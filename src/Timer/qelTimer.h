#pragma once
// A timer: numbered switching rules (settings records) and one timer state
// per active record. It answers the timer thread's three questions: which
// rule fires next and when (GetNextTimer), fire this rule (Trigger), and
// build the states again after changes (InitializeStates, InitializeState,
// ReinitializeStates). Every change of a record marks its id; marked ids get
// new states at the next initialisation.
//
// Locks: the settings lock guards the records and the marked ids, the states
// lock the states and the last trigger index. Operations that need both take
// them together (std::scoped_lock). Neither is recursive: a guard returned by
// GetRef or GetRefState holds its lock and must be released before any other
// operation of the same timer that takes that lock.
//
// A state rebuilt for an unchanged rule keeps what it decided (see
// State::Resume): a runtime update neither fires a range twice nor misses one.
//
// A state whose search found no pending time (a span not yet begun, a
// monthly rule without an occurrence this month) is searched again once the
// local date of its last search has passed, by GetNextTimer (at the clock's
// now) and by InitializeStates (at the given now). The timer thread must
// therefore call GetNextTimer at least once after each local midnight.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Time/qelTime.h"
#include "Timer/qelTimerSettings.h"
#include "Timer/qelTimerState.h"

namespace QEL::Timer {

class Timer;

// Access to one item of a timer while holding the lock that guards it. An
// empty guard (no item) holds no lock.
template <class T>
class Locked {
public:
    Locked(Locked&& other) noexcept : m_lock(std::move(other.m_lock)), m_item(std::exchange(other.m_item, nullptr)) {}
    Locked& operator=(Locked&& other) noexcept {
        if (this != &other) {
            Release();
            m_lock = std::move(other.m_lock);
            m_item = std::exchange(other.m_item, nullptr);
        }
        return *this;
    }

    explicit operator bool() const { return m_item != nullptr; }
    T* get() const { return m_item; }
    T& operator*() const { return *m_item; }
    T* operator->() const { return m_item; }
    // Releases the lock before the guard goes; the guard is empty afterwards.
    void Release() {
        m_item = nullptr;
        if (m_lock.owns_lock()) m_lock.unlock();
    }

private:
    friend class Timer;
    Locked() = default;
    Locked(std::unique_lock<std::mutex> lock, T* item) : m_lock(std::move(lock)), m_item(item) {}

    std::unique_lock<std::mutex> m_lock;
    T* m_item = nullptr;
};

class Timer {
public:
    using Record = std::pair<unsigned int, Settings>;
    using Records = std::vector<Record>;
    // Seeds of the random shifts; called under the states lock.
    using SeedSource = std::function<std::uint32_t()>;

    // The configuration is kept by reference and must outlive the timer.
    explicit Timer(const ITimerConfig& config);
    // Random shifts seeded from `seeds` instead of the operating system (simulations, tests).
    Timer(const ITimerConfig& config, SeedSource seeds);
    ~Timer();
    Timer(const Timer&) = delete;
    // Copies the other timer's records, marked ids, states and last trigger
    // index; the configuration and the seed source stay. Copied states start as new.
    Timer& operator=(const Timer& other);

    // --- records ---------------------------------------------------------------
    // Replaces all records and marks every id; states of ids no longer given
    // are dropped. False, with nothing changed, when a record fails Validate
    // or an id is given twice.
    bool SetSettings(Records all);
    // Replaces the record of id in place or appends it, and marks id. False for an invalid record.
    bool SetSettings(unsigned int id, Settings settings);
    void SetDefaultSettings(unsigned int id);
    Records GetSettings() const;
    unsigned int GetSettingsCount() const;
    std::optional<Settings> GetTimerSetting(unsigned int id) const;
    bool HasTimerSettings(unsigned int id) const;
    // Removes the record and the state of id; true when a record was removed.
    bool RemoveSettingsAt(unsigned int id);
    // Removes every record and state; marked ids and the last trigger index stay.
    void ClearSettings();

    // --- one field of one record -------------------------------------------------
    template <class T>
    struct FieldValue {
        using type = std::optional<T>;
    };
    template <class T>
    struct FieldValue<std::optional<T>> {
        using type = std::optional<T>;  // an optional field as it is
    };

    // Assigns the field of id's record and marks id; false when id has no record.
    template <class T, class U>
    bool Set(T Settings::*field, unsigned int id, U&& value);
    // A copy of the field; empty when id has no record.
    template <class T>
    typename FieldValue<T>::type Get(T Settings::*field, unsigned int id) const;
    // The field with the settings lock held, id marked; empty when id has no record.
    template <class T>
    Locked<T> GetRef(T Settings::*field, unsigned int id);
    // Applies `change` to a copy of id's record and stores the copy in its
    // place in one step, id marked, so no reader sees half a change. False
    // when id has no record or the result fails Validate (nothing stored).
    // `change` runs under the settings lock and must not call the timer.
    template <class F>
    bool Update(unsigned int id, F&& change);

    // --- states --------------------------------------------------------------------
    // Builds the states of all marked records; the number of records processed.
    unsigned int InitializeStates(const Time& now);
    // Marks every record, then InitializeStates.
    unsigned int ReinitializeStates(const Time& now);
    // Builds the state of one record; false without a record or when it cannot be built.
    bool InitializeState(unsigned int id, const Time& now);
    // Fires the state of id and moves it on; true for a switch-on. Every other
    // state is switched off.
    bool Trigger(unsigned int id);
    // The earliest pending time: (settings id, time), or (0, empty time) for none.
    std::pair<unsigned int, Time> GetNextTimer() const;
    bool IsTriggered() const;
    // Whether some state can still trigger.
    explicit operator bool() const;
    // Whether `now` lies in [begin, end) of a range of an active record, as
    // the record's state has it when followed from a day before `now`, so a
    // range begun the evening before counts. Worked out on states of its
    // own under both locks; the timer's states are not moved.
    bool IsInsideRange(const Time& now) const;

    Time GetTriggerTime(unsigned int id) const;
    unsigned int GetTriggerCount(unsigned int id) const;
    bool SetTriggerCount(unsigned int id, unsigned int count);
    bool IncrementTriggerCount(unsigned int id);
    // The state of id with the states lock held; empty when id has no state.
    Locked<State> GetRefState(unsigned int id);
    Locked<const State> GetRefState(unsigned int id) const;
    std::optional<unsigned int> GetLastTriggerIndex() const;

private:
    // A state and the record it was built from.
    struct Entry {
        State state;
        Settings built;
    };

    // Callers hold the settings lock.
    void addToUninitializedSettingsList(unsigned int id);
    Settings* FindRecord(unsigned int id);
    const Settings* FindRecord(unsigned int id) const;
    // Callers hold the states lock.
    std::vector<Entry>::iterator FindState(unsigned int id) const;
    // Both locks held: replaces the state of id by one built from `record`;
    // false when the record cannot be turned into a state.
    bool Rebuild(unsigned int id, const Settings& record, const Time& now);
    // A state of `record`, resuming `previous` (of the same rule) when given.
    State Build(unsigned int id, const Settings& record, const State* previous, const Time& now) const;
    // States lock held: a state without a pending time whose last search
    // began on an earlier day is built anew and searches from `now` (or the
    // clock's now); true when it was.
    bool SearchAgainIfDead(Entry& entry, const Time* now) const;
    std::optional<std::uint32_t> NextSeed() const;

    const ITimerConfig& m_config;
    SeedSource m_seeds;
    std::optional<unsigned int> m_lastTriggerIndex{0};
    mutable std::mutex m_settingsLock;
    Records m_settings;
    std::vector<unsigned int> m_uninitialized;
    mutable std::mutex m_statesLock;
    mutable std::vector<Entry> m_states;  // GetNextTimer searches dead states again
};

template <class T, class U>
bool Timer::Set(T Settings::*field, unsigned int id, U&& value) {
    std::scoped_lock lock(m_settingsLock);
    Settings* record = FindRecord(id);
    if (record == nullptr) return false;
    record->*field = std::forward<U>(value);
    addToUninitializedSettingsList(id);
    return true;
}

template <class T>
typename Timer::FieldValue<T>::type Timer::Get(T Settings::*field, unsigned int id) const {
    std::scoped_lock lock(m_settingsLock);
    const Settings* record = FindRecord(id);
    if (record == nullptr) return {};
    return record->*field;
}

template <class F>
bool Timer::Update(unsigned int id, F&& change) {
    std::scoped_lock lock(m_settingsLock);
    Settings* record = FindRecord(id);
    if (record == nullptr) return false;
    Settings changed = *record;
    std::forward<F>(change)(changed);
    if (!Validate(changed)) return false;
    *record = std::move(changed);
    addToUninitializedSettingsList(id);
    return true;
}

template <class T>
Locked<T> Timer::GetRef(T Settings::*field, unsigned int id) {
    std::unique_lock lock(m_settingsLock);
    Settings* record = FindRecord(id);
    if (record == nullptr) return {};
    addToUninitializedSettingsList(id);
    return Locked<T>(std::move(lock), &(record->*field));
}

}  // namespace QEL::Timer
