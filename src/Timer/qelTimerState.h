#pragma once
// The executable form of one timer record: the rule objects built from it
// (one time point, transforms, validities) and the bookkeeping of its one
// pending trigger time (the current range and which of its ends is due).
// A state has no lock; its timer uses it under the timer's states lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Time/qelTime.h"
#include "Timer/qelTimerRange.h"
#include "Timer/qelTimerSettings.h"
#include "Timer/qelTimerTimePoint.h"
#include "Timer/qelTimerTransform.h"
#include "Timer/qelTimerValidity.h"

namespace QEL::Timer {

class State {
public:
    enum class InitState : std::int32_t { New = 0, Active = 1, Finished = 2 };

    // Outcome of one search step.
    enum class Outcome : std::int32_t {
        Nothing = 1,   // no trigger time can be found from this moment
        Continue = 2,  // search again from the returned moment (may be empty)
        NoRange = 3,   // the time point has no range here, or only its closing range
        Pending = 4,   // a trigger time is pending
    };
    using Step = std::pair<Outcome, Time>;

    // Builds the rule objects of `settings`; the configuration is read here
    // only. A "CalOnce" record without a dated repeat throws
    // std::bad_optional_access. `randomSeed` fixes the seed of a random
    // shift; without it the operating system's random source gives one.
    State(const ITimerConfig& config, unsigned int id, const Settings& settings,
          std::optional<std::uint32_t> randomSeed = std::nullopt);
    // Copies and moves bind every Count of the result to the result's own
    // trigger count. A copy-constructed state starts as new.
    State(const State& other);
    State(State&& other) noexcept;
    State& operator=(const State& other);
    State& operator=(State&& other) noexcept;
    ~State();

    unsigned int GetID() const { return m_id; }
    bool operator==(unsigned int id) const { return m_id == id; }

    // One search step from `now`.
    Step CalculateNextTriggerTime(Time now);
    // Searches from `now` until a trigger time is pending, the search ends or
    // five passes have run.
    void Init(Time now);
    // The state of the same, unchanged record that this one replaces hands
    // over what it decided: trigger count, switched-on flag and the random
    // shift of its range. The search is repeated from where `previous` last
    // started one, so it finds the same pending time, unless the clock was
    // set since (previous's pending time has passed, or now is before what
    // previous last saw as now); then it starts at `now`.
    void Resume(const State& previous, const Time& now);

    // The transformed time of the current end; empty when nothing is pending.
    Time GetCurrentTriggerTime() const;
    // One second after the later of the raw and the transformed current end.
    Time GetLatestTimePointOfCurrentTriggerTime() const;

    // Fires the pending end: true (and one more trigger counted) at a begin.
    bool Trigger();
    void NotTriggered() { m_triggered = false; }
    bool IsTriggered() const { return m_triggered; }
    // Whether the state can still trigger.
    explicit operator bool() const;

    std::uint32_t GetTriggerCount() const { return m_triggerCount; }
    void SetTriggerCount(std::uint32_t count) { m_triggerCount = count; }
    void IncrementTriggerCount() { ++m_triggerCount; }

    // Read-only views of the rule objects and the bookkeeping.
    const ITimePoint* GetTimePoint() const { return m_timePoint.get(); }
    const std::vector<std::unique_ptr<ITransform>>& GetTransforms() const { return m_transforms; }
    const std::vector<std::unique_ptr<IValidity>>& GetValidities() const { return m_validities; }
    const Range& GetRange() const { return m_range; }
    std::optional<std::uint32_t> GetIndex() const { return m_index; }
    InitState GetInitState() const { return m_initState; }
    // The moment the last Init started from; empty before the first.
    const Time& GetSearchStart() const { return m_searchStart; }
    // Whether a random shift was drawn for a range of this state.
    bool HasRandomShift() const { return m_drawn.has_value(); }

private:
    // A random shift and the wall clock of the raw begin of the range it moved.
    struct Shift {
        date::local_seconds rawBegin;
        std::chrono::seconds shift;
    };

    void BuildTimePoint(const ITimerConfig& config, const Settings& settings);
    void BuildCalendar(const Settings& settings);
    void BuildTransforms(const Settings& settings, std::optional<std::uint32_t> randomSeed);
    void CopyFields(const State& other);
    void RebindCounts();
    Range ApplyTransforms(Range range);
    // The end of the range that the index designates; none when nothing is pending.
    std::optional<std::uint32_t> CurrentEnd() const;
    void ClearRange();

    std::uint32_t m_id = 0;
    std::unique_ptr<ITimePoint> m_timePoint;
    std::vector<std::unique_ptr<ITransform>> m_transforms;
    std::vector<std::unique_ptr<IValidity>> m_validities;
    std::uint32_t m_triggerCount = 0;
    Range m_range;
    std::optional<std::uint32_t> m_index;
    bool m_triggered = false;
    InitState m_initState = InitState::New;
    Time m_searchStart;
    Time m_lastFired;  // the pending time the last Trigger fired
    std::optional<Shift> m_drawn;  // the shift of the last range computed, reused for that range
    // Positions of the Count validity and the Random transform, kept by copies.
    std::optional<std::size_t> m_countAt;
    std::optional<std::size_t> m_randomAt;
};

}  // namespace QEL::Timer
