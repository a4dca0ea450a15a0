/*
 * Keeps timer rules as records by id and, beside them, the running states built from them.
 * Changing a record only marks its id in m_uninitialized; InitializeStates or InitializeState then
 * builds the state, resuming the old one when the rule is the same. GetNextTimer picks the
 * earliest pending state, and Trigger fires it and starts its next search. m_settingsLock guards
 * the records and marks, m_statesLock the states and the last fired id; methods that need both
 * take them in one scoped_lock.
 */
#include "Timer/qelTimer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "PAL/qelLog.h"

namespace QEL::Timer {

namespace {

// Kind and zone count too, so the same point in another frame is a changed rule.
bool SameTime(const Time& a, const Time& b) {
    return a.GetKind() == b.GetKind() && a == b && a.GetTimeZone() == b.GetTimeZone();
}

bool SameTimeOfDay(const std::optional<Time::TimeOfDay>& a, const std::optional<Time::TimeOfDay>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->to_duration() == b->to_duration();
}

// Whether two records build the same state: every field but the name and
// the trigger value, which no rule object reads.
bool SameRule(const Settings& a, const Settings& b) {
    // The weekdays are compared as plain numbers because operator== of Weekdays tests for a
    // subset: Monday and Friday (17) == Monday (1) would be true and hide the change.
    return a.configurationType == b.configurationType && SameTime(a.time, b.time) && a.duration == b.duration &&
           a.sunOffsetType == b.sunOffsetType && a.offsetBegin == b.offsetBegin && a.offsetEnd == b.offsetEnd &&
           SameTimeOfDay(a.earliestTimePoint, b.earliestTimePoint) &&
           SameTimeOfDay(a.latestTimePoint, b.latestTimePoint) && a.timerType == b.timerType &&
           SameTime(a.repeat, b.repeat) && static_cast<unsigned>(a.weekdays) == static_cast<unsigned>(b.weekdays) &&
           a.period == b.period && a.repetitionValue == b.repetitionValue && a.randomOffset == b.randomOffset &&
           SameTime(a.validityBegin, b.validityBegin) && SameTime(a.validityEnd, b.validityEnd) &&
           a.repetitionCount == b.repetitionCount && a.active == b.active;
}

std::string MinutesText(const std::optional<Minutes>& m) {
    return m ? std::to_string(m->count()) + " min" : std::string("none");
}

// The clock's now in the frame of `sample` (its zone, local or UTC).
Time NowLike(const Time& sample) {
    // SearchAgainIfDead compares calendar dates, so now must be in the frame of the search start;
    // around midnight another frame could show a different day.
    switch (sample.GetKind()) {
        case Time::Kind::Zoned: return Time::Now(sample.GetTimeZone());
        case Time::Kind::Local: return Time::Now().ToLocalTime();
        default: return Time::Now();
    }
}

bool HasDuplicateIds(const Timer::Records& all) {
    std::vector<unsigned int> ids;
    ids.reserve(all.size());
    for (const auto& record : all) ids.push_back(record.first);
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

}  // namespace

Timer::Timer(const ITimerConfig& config) : m_config(config) {}

Timer::Timer(const ITimerConfig& config, SeedSource seeds) : m_config(config), m_seeds(std::move(seeds)) {}

Timer::~Timer() {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    m_states.clear();
    m_settings.clear();
}

Timer& Timer::operator=(const Timer& other) {
    // Without this test, self-assignment would ask for the same two locks twice.
    if (this == &other) return *this;
    // Taking all four locks in one step avoids a deadlock when two threads assign a = b and b = a.
    // m_config and m_seeds are not copied, so states built here later use this object's own.
    std::scoped_lock lock(m_settingsLock, m_statesLock, other.m_settingsLock, other.m_statesLock);
    m_lastTriggerIndex = other.m_lastTriggerIndex;
    m_settings = other.m_settings;
    m_uninitialized = other.m_uninitialized;
    m_states.clear();
    m_states.reserve(other.m_states.size());
    for (const auto& entry : other.m_states) m_states.push_back(entry);
    return *this;
}

// --- records -----------------------------------------------------------------------

void Timer::addToUninitializedSettingsList(unsigned int id) {
    // One mark per id: InitializeStates erases a single mark after a rebuild, so a second one
    // would cause a needless rebuild next time. The caller holds m_settingsLock.
    if (std::find(m_uninitialized.begin(), m_uninitialized.end(), id) == m_uninitialized.end())
        m_uninitialized.push_back(id);
}

// Takes no lock itself. The pointer leads into m_settings and is good only while the caller holds
// m_settingsLock and adds or removes no record.
Settings* Timer::FindRecord(unsigned int id) {
    const auto it = std::find_if(m_settings.begin(), m_settings.end(), [id](const Record& r) { return r.first == id; });
    return it == m_settings.end() ? nullptr : &it->second;
}

const Settings* Timer::FindRecord(unsigned int id) const { return const_cast<Timer*>(this)->FindRecord(id); }

// All or nothing: one invalid record or a repeated id leaves everything as it was. Repeated ids
// are refused because FindRecord would reach only the first of them.
bool Timer::SetSettings(Records all) {
    for (const auto& record : all)
        if (!Validate(record.second)) return false;
    if (HasDuplicateIds(all)) return false;
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    m_settings = std::move(all);
    m_uninitialized.clear();
    for (const auto& record : m_settings) m_uninitialized.push_back(record.first);
    // Replacing ids 1 and 2 by 2 and 3 drops state 1 at once. State 2 runs on under its old rule
    // until the next initialisation, where Rebuild can resume it; 3 has no state until then.
    std::erase_if(m_states, [this](const Entry& e) { return FindRecord(e.state.GetID()) == nullptr; });
    return true;
}

// Replaces the record of id or appends a new one. The running state is not touched, which is why
// m_statesLock is not needed; the change takes effect with the next initialisation.
bool Timer::SetSettings(unsigned int id, Settings settings) {
    if (!Validate(settings)) return false;
    std::scoped_lock lock(m_settingsLock);
    if (Settings* record = FindRecord(id))
        *record = std::move(settings);
    else
        m_settings.emplace_back(id, std::move(settings));
    addToUninitializedSettingsList(id);
    return true;
}

void Timer::SetDefaultSettings(unsigned int id) { SetSettings(id, Settings::Default()); }

Timer::Records Timer::GetSettings() const {
    std::scoped_lock lock(m_settingsLock);
    return m_settings;
}

unsigned int Timer::GetSettingsCount() const {
    std::scoped_lock lock(m_settingsLock);
    return static_cast<unsigned int>(m_settings.size());
}

std::optional<Settings> Timer::GetTimerSetting(unsigned int id) const {
    std::scoped_lock lock(m_settingsLock);
    const Settings* record = FindRecord(id);
    if (record == nullptr) return std::nullopt;
    // Returned as a copy, since the pointer would be unprotected once the lock is released.
    return *record;
}

bool Timer::HasTimerSettings(unsigned int id) const {
    std::scoped_lock lock(m_settingsLock);
    return FindRecord(id) != nullptr;
}

// The state goes even when there is no record; the result tells only whether a record was removed.
bool Timer::RemoveSettingsAt(unsigned int id) {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    if (const auto it = FindState(id); it != m_states.end()) m_states.erase(it);
    const auto it = std::find_if(m_settings.begin(), m_settings.end(), [id](const Record& r) { return r.first == id; });
    if (it == m_settings.end()) return false;
    m_settings.erase(it);
    return true;
}

// Marks in m_uninitialized stay behind. InitializeStates walks the records, so a mark without a
// record does nothing until its id is set again.
void Timer::ClearSettings() {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    m_states.clear();
    m_settings.clear();
}

// --- states ------------------------------------------------------------------------

std::vector<Timer::Entry>::iterator Timer::FindState(unsigned int id) const {
    // The iterator is mutable although the method is const, which lets the const GetNextTimer
    // renew states in place. The caller holds m_statesLock.
    return std::find_if(m_states.begin(), m_states.end(), [id](const Entry& e) { return e.state == id; });
}

std::optional<std::uint32_t> Timer::NextSeed() const {
    if (!m_seeds) return std::nullopt;
    return m_seeds();
}

// Draws one seed per call, whether it resumes or starts afresh. An incomplete "CalOnce" rule makes
// it throw std::bad_optional_access, which Rebuild catches.
State Timer::Build(unsigned int id, const Settings& record, const State* previous, const Time& now) const {
    State state(m_config, id, record, NextSeed());
    if (previous != nullptr)
        state.Resume(*previous, now);
    else
        state.Init(now);
    return state;
}

// Replaces the state of id by one built from record. True means the record is dealt with, which
// includes an inactive one that now has no state; false means the build failed and the old state
// is gone as well. The caller holds both locks.
bool Timer::Rebuild(unsigned int id, const Settings& record, const Time& now) {
    static_assert(std::is_nothrow_move_constructible_v<Entry> && std::is_nothrow_move_assignable_v<Entry>,
                  "states must keep their init state when the vector moves them");
    std::optional<Entry> previous;
    if (const auto it = FindState(id); it != m_states.end()) {
        // Moved out before the erase, because Build may still resume from it below.
        previous.emplace(std::move(*it));
        m_states.erase(it);
    }
    if (!record.active) return true;
    // An edit of only the name or the trigger value keeps the rule the same, so the state resumes
    // instead of starting over.
    const bool sameRule = previous && SameRule(previous->built, record);
    if (previous && !sameRule && previous->state.HasRandomShift() &&
        previous->built.randomOffset != record.randomOffset)
        QEL_LOG(Verbose, "Random offset of timer settings {} drawn anew: its range changed from {} to {}.", id,
                MinutesText(previous->built.randomOffset), MinutesText(record.randomOffset));
    try {
        // The record is stored with the state as its built copy, which later calls compare with
        // and search again from, even if m_settings has changed since.
        m_states.push_back(Entry{Build(id, record, sameRule ? &previous->state : nullptr, now), record});
        return true;
    } catch (const std::bad_optional_access& e) {
        QEL_LOG(Warning, "No timer state for settings {}: {} (a \"CalOnce\" rule needs a dated repeat).", id,
                e.what());
        return false;
    }
}

// Renews a state whose search began on an earlier date; callers use it when no trigger time is
// pending. True means only that it was rebuilt, so the caller must read the trigger time again. A
// null now stands for the clock.
bool Timer::SearchAgainIfDead(Entry& entry, const Time* now) const {
    const Time& start = entry.state.GetSearchStart();
    const auto startDate = start.GetDate();
    if (!startDate) return false;
    const Time today = now != nullptr ? *now : NowLike(start);
    const auto todayDate = today.GetDate();
    // A search begun on 3 May is repeated on 4 May but not later on 3 May, so polling a dead state
    // does not rebuild it on each call. A start without a date is not repeated at all.
    if (!todayDate || !(*startDate < *todayDate)) return false;
    // Built anew, so no walk of an earlier day is carried along.
    entry.state = Build(entry.state.GetID(), entry.built, &entry.state, today);
    return true;
}

// Builds the states of the marked records and returns how many were dealt with, inactive ones
// included.
unsigned int Timer::InitializeStates(const Time& now) {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    unsigned int count = 0;
    for (const auto& [id, record] : m_settings) {
        const auto marked = std::find(m_uninitialized.begin(), m_uninitialized.end(), id);
        if (marked == m_uninitialized.end()) continue;
        if (!Rebuild(id, record, now)) continue;  // stays marked
        // Unmarked only after success, so a failed rule is tried again on the next call. The
        // iterator is still good here because Rebuild does not touch m_uninitialized.
        m_uninitialized.erase(marked);
        ++count;
    }
    // Also covers states that were not marked: a rule that found nothing on an earlier day gets
    // another search. These are not counted.
    for (auto& entry : m_states)
        if (!entry.state.GetCurrentTriggerTime()) SearchAgainIfDead(entry, &now);
    return count;
}

// Marks all records and rebuilds them. The inner block releases m_settingsLock before
// InitializeStates takes it again; a record changed in between is marked as well and so is picked
// up. Unchanged rules still resume.
unsigned int Timer::ReinitializeStates(const Time& now) {
    {
        std::scoped_lock lock(m_settingsLock);
        m_uninitialized.clear();
        for (const auto& record : m_settings) m_uninitialized.push_back(record.first);
    }
    return InitializeStates(now);
}

// Works on one id whether it is marked or not, and leaves the mark in place on failure.
bool Timer::InitializeState(unsigned int id, const Time& now) {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    const Settings* record = FindRecord(id);
    if (record == nullptr) return false;
    if (!Rebuild(id, *record, now)) return false;
    std::erase(m_uninitialized, id);
    return true;
}

bool Timer::Trigger(unsigned int id) {
    std::scoped_lock lock(m_statesLock);
    const auto fired = FindState(id);
    // Runs before the check for an unknown id, so even then the other states are told that they
    // did not fire.
    for (auto it = m_states.begin(); it != m_states.end(); ++it)
        if (it != fired) it->state.NotTriggered();
    if (fired == m_states.end()) return false;
    State& state = fired->state;
    const bool on = state.Trigger();
    // Holds the id, not a position in m_states.
    m_lastTriggerIndex = id;
    // Restarts the search from the latest point of the trigger time just fired. An empty time
    // skips this and leaves the state as Trigger left it.
    if (const Time next = state.GetLatestTimePointOfCurrentTriggerTime()) state.Init(next);
    return on;
}

// An empty time in the result means that nothing is pending; the id 0 beside it is no proof, as a
// record may use 0. Dead states are searched again on the way, so the call can change m_states
// despite being const.
std::pair<unsigned int, Time> Timer::GetNextTimer() const {
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    std::pair<unsigned int, Time> best{0, Time()};
    for (auto& entry : m_states) {
        Time t = entry.state.GetCurrentTriggerTime();
        if (!t && SearchAgainIfDead(entry, nullptr)) t = entry.state.GetCurrentTriggerTime();
        // The strict comparison lets the earlier entry win a tie: with 08:00, 07:30 and 07:30 the
        // second one is returned.
        if (t && (!best.second || t < best.second)) best = {entry.state.GetID(), t};
    }
    return best;
}

bool Timer::IsTriggered() const {
    std::scoped_lock lock(m_statesLock);
    return std::any_of(m_states.begin(), m_states.end(), [](const Entry& e) { return e.state.IsTriggered(); });
}

Timer::operator bool() const {
    std::scoped_lock lock(m_statesLock);
    return std::any_of(m_states.begin(), m_states.end(), [](const Entry& e) { return static_cast<bool>(e.state); });
}

namespace {

// Enough firings to follow a day of a walk every minute.
constexpr int kMaxFollowSteps = 4096;

// Follows `state` as the timer thread would, up to `now`: whether `now` lies
// in the range whose end is then pending; empty when nothing is pending
// before `now` or the walk is too long to follow.
std::optional<bool> InsideWhenFollowed(State& state, const Time& now) {
    // A rule firing once a minute needs about 1440 steps for the day that IsInsideRange goes back,
    // well below the limit of 4096.
    for (int step = 0; step < kMaxFollowSteps; ++step) {
        const Time due = state.GetCurrentTriggerTime();
        if (!due) return std::nullopt;
        if (now < due) {
            const auto index = state.GetIndex();
            // For a range from 22:00 to 06:00 and now at 23:00, the 22:00 firing is passed and
            // 06:00 is pending with index 1, so the answer is true. At 06:00 sharp the end is
            // passed too, so the end does not belong to the range. A state without an index
            // answers false.
            return index && *index == 1 && !(now < state.GetRange().Begin());
        }
        // The same order as in Timer::Trigger: fire, read the latest point, search on from there.
        // It advances the state, so callers pass a throwaway one.
        state.Trigger();
        const Time next = state.GetLatestTimePointOfCurrentTriggerTime();
        if (!next) return std::nullopt;
        state.Init(next);
    }
    return std::nullopt;
}

}  // namespace

// Judges by the records, not by m_states, so a record counts before it is initialised and the
// running states keep their place. A time without a date is in no range.
bool Timer::IsInsideRange(const Time& now) const {
    if (!now.GetDate()) return false;
    Time dayBefore = now;
    // Going back 24 hours lets the walk pass a begin at 22:00 yesterday and find the 06:00 end
    // pending when now is 02:00.
    dayBefore.AddSeconds(std::chrono::seconds{-86400});
    std::scoped_lock lock(m_settingsLock, m_statesLock);
    for (const auto& [id, record] : m_settings) {
        if (!record.active) continue;
        // Caught per record, so one incomplete rule does not keep the others from being checked.
        try {
            // From the day before; a state dead there (a span begun today) is followed from now.
            for (const Time* start : {static_cast<const Time*>(&dayBefore), &now}) {
                // A fresh state for each start, because following the first one has moved it on.
                State state(m_config, id, record, NextSeed());
                state.Init(*start);
                // Tests whether there is an answer, not what it is: a definite false ends this
                // record, and only an empty result leads to the second start.
                if (const auto inside = InsideWhenFollowed(state, now)) {
                    if (*inside) return true;
                    break;
                }
            }
        } catch (const std::bad_optional_access&) {
            // a "CalOnce" rule without a dated repeat has no range
        }
    }
    return false;
}

// The lock moves into the handle, so the pointer stays good while the handle lives, and other
// threads that need m_statesLock wait until it is gone. An unknown id gives an empty handle that
// holds no lock.
Locked<State> Timer::GetRefState(unsigned int id) {
    std::unique_lock lock(m_statesLock);
    const auto it = FindState(id);
    if (it == m_states.end()) return {};
    return Locked<State>(std::move(lock), &it->state);
}

Locked<const State> Timer::GetRefState(unsigned int id) const {
    std::unique_lock lock(m_statesLock);
    const auto it = FindState(id);
    if (it == m_states.end()) return {};
    return Locked<const State>(std::move(lock), &it->state);
}

// An empty time comes back both for an unknown id and for a state with nothing pending.
Time Timer::GetTriggerTime(unsigned int id) const {
    const auto state = GetRefState(id);
    return state ? state->GetCurrentTriggerTime() : Time();
}

// Zero can also mean that id has no state; HasTimerSettings does not settle this, as a record may
// have no state yet.
unsigned int Timer::GetTriggerCount(unsigned int id) const {
    const auto state = GetRefState(id);
    return state ? state->GetTriggerCount() : 0;
}

bool Timer::SetTriggerCount(unsigned int id, unsigned int count) {
    const auto state = GetRefState(id);
    if (state) state->SetTriggerCount(count);
    return static_cast<bool>(state);
}

// The handle holds the lock during the whole increment, so two threads cannot lose a count. False
// when id has no state.
bool Timer::IncrementTriggerCount(unsigned int id) {
    const auto state = GetRefState(id);
    if (state) state->IncrementTriggerCount();
    return static_cast<bool>(state);
}

// Removing a record does not reset this, so the id may no longer exist.
std::optional<unsigned int> Timer::GetLastTriggerIndex() const {
    std::scoped_lock lock(m_statesLock);
    return m_lastTriggerIndex;
}

}  // namespace QEL::Timer
