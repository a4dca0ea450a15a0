#pragma once
// Time points: when, relative to a day, a timer is on (a range) or fires (a
// range whose begin equals its end), and the periodic repetition that some
// of them carry. Every day's times are built from the local date and the
// configured wall-clock time, resolved in the zone of the moment asked about
// (a gap gives the transition instant, an overlap the later instant).
// Time points neither log nor throw; an empty Range means "no range".
#include <chrono>
#include <memory>
#include <optional>

#include "Time/qelTime.h"
#include "Timer/qelTimerClone.h"
#include "Timer/qelTimerRange.h"

namespace QEL::Timer {

namespace TimePoint {

// A repetition inside the range of its time point: every recurrence from the
// range's begin until (exclusive) its end. Each GetRange delivers the next
// occurrence of the walk in progress.
class Periodic : public Utils::cloneable<Periodic> {
    struct Key {
        explicit Key() = default;
    };

public:
    // Empty when the recurrence is below one second (it would never advance).
    static std::unique_ptr<Periodic> Create(UnitDuration recurrence,
                                            std::optional<std::chrono::seconds> occurrenceDuration = std::nullopt);
    Periodic(Key, UnitDuration recurrence, std::optional<std::chrono::seconds> occurrenceDuration)
        : m_occurrenceDuration(occurrenceDuration), m_recurrence(recurrence) {}

    // The next occurrence inside [begin, end); a walk in progress ignores the arguments.
    Range GetRange(const Time& begin, const std::optional<Time>& end, const Time& from);
    // A walk is in progress that still has occurrences to deliver.
    explicit operator bool() const;

    UnitDuration GetRecurrence() const { return m_recurrence; }
    std::optional<std::chrono::seconds> GetOccurrenceDuration() const { return m_occurrenceDuration; }

private:
    std::optional<std::chrono::seconds> m_occurrenceDuration;
    UnitDuration m_recurrence;
    std::optional<PeriodicRange> m_range;
    std::optional<PeriodicRange::const_iterator> m_position;
};

}  // namespace TimePoint

class ITimePoint : public Utils::cloneable<Utils::abstract_method<ITimePoint>> {
public:
    // Default: the time point has no use for a repetition; it is destroyed.
    virtual void SetPeriodic(std::unique_ptr<TimePoint::Periodic> periodic);
    virtual const TimePoint::Periodic* GetPeriodic() const { return nullptr; }
    // Whether the time point can still deliver ranges.
    virtual explicit operator bool() const { return true; }
    // The range current or next at `now`.
    virtual Range GetRange(Time now) = 0;
};

namespace TimePoint {

// Gives a time point of Base its owned periodic repetition.
template <class Derived, class Base>
class PeriodicMixin : public Base {
public:
    using Base::Base;
    PeriodicMixin() = default;
    ~PeriodicMixin() override = default;
    PeriodicMixin(const PeriodicMixin& other) : Base(other), m_periodic(Utils::Clone(other.m_periodic)) {}
    PeriodicMixin(PeriodicMixin&&) noexcept = default;
    PeriodicMixin& operator=(const PeriodicMixin& other) {
        if (this != &other) {
            Base::operator=(other);
            m_periodic = Utils::Clone(other.m_periodic);
        }
        return *this;
    }
    PeriodicMixin& operator=(PeriodicMixin&&) noexcept = default;

    void SetPeriodic(std::unique_ptr<Periodic> periodic) override { m_periodic = std::move(periodic); }
    const Periodic* GetPeriodic() const override { return m_periodic.get(); }
    explicit operator bool() const override { return !m_periodic || static_cast<bool>(*m_periodic); }

protected:
    // The range [begin, end] itself, or the repetition's next occurrence inside
    // it. A range without a begin (a day without a sunrise) is not walked.
    Range Deliver(const Time& begin, const Time& end, const Time& now) {
        if (!m_periodic || !begin) return Range(begin, end);
        return m_periodic->GetRange(begin, end ? std::optional<Time>(end) : std::nullopt, now);
    }

private:
    std::unique_ptr<Periodic> m_periodic;
};

// One wall-clock time of day.
class PointInTime : public Utils::clone_inherit<PointInTime, ITimePoint> {
public:
    explicit PointInTime(const Time::TimeOfDay& time) : m_time(time) {}
    // The point of now's date when it is not before now, else the next date's.
    Range GetRange(Time now) override;

private:
    Time::TimeOfDay m_time;
};

// A window of a day: a start time of day and a duration on the wall clock.
class TimeRange : public PeriodicMixin<TimeRange, Utils::clone_inherit<TimeRange, ITimePoint>> {
public:
    TimeRange(const Time::TimeOfDay& start, std::chrono::seconds duration) : m_start(start), m_duration(duration) {}
    // The window that starts on now's date, or the next date's once it has ended.
    Range GetRange(Time now) override;

private:
    Time::TimeOfDay m_start;
    std::chrono::seconds m_duration;
};

// 00:00:00 to 23:59:59 of now's date.
class AllDay : public PeriodicMixin<AllDay, Utils::clone_inherit<AllDay, ITimePoint>> {
public:
    AllDay() = default;
    Range GetRange(Time now) override;
};

}  // namespace TimePoint
}  // namespace QEL::Timer
