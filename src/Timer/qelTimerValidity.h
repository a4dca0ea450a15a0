#pragma once
// Validities: on which days, in which span and how many times a timer may be
// on. For a candidate moment a validity answers the moment itself when it is
// admissible, else a later moment to go on from (the local midnight of a later
// candidate day in the moment's zone, or the span's first moment), or nothing
// when nothing can follow. For a Range it answers the Range (its transformed
// times possibly changed) or the empty Range; raw times are never changed.
// Validities neither log, throw nor allocate when asked; a day of month past
// the end of its month counts on into the next month.
#include <cstdint>
#include <optional>

#include <date/date.h>

#include "Time/qelTime.h"
#include "Time/qelWeekdays.h"
#include "Timer/qelTimerClone.h"
#include "Timer/qelTimerRange.h"

namespace QEL::Timer {

class IValidity : public Utils::cloneable<Utils::abstract_method<IValidity>> {
public:
    // Whether anything can still be admitted.
    virtual explicit operator bool() const { return true; }
    virtual Time operator()(Time t) const = 0;
    // Default: each non-empty transformed time replaced by the answer for it.
    virtual Range operator()(Range range);
};

namespace Validity {

// Calendar rules. Repetition value: every how many days, weeks or months;
// 0 counts as 1 where a step is taken. Period: the k of "k-th weekday".
class CalendarBase : public IValidity {
public:
    explicit CalendarBase(std::uint32_t repetition) : CalendarBase(repetition, Weekdays(0u), 0) {}
    CalendarBase(std::uint32_t repetition, Weekdays weekdays) : CalendarBase(repetition, weekdays, 0) {}
    CalendarBase(std::uint32_t repetition, Weekdays weekdays, std::uint32_t period);

    using IValidity::operator();
    // A Range is admitted whole when its transformed begin is admissible; an
    // empty begin passes unchanged.
    Range operator()(Range range) override;

    std::uint32_t GetRepetition() const { return m_repetition; }
    Weekdays GetWeekdays() const { return m_weekdays; }
    std::uint32_t GetPeriod() const { return m_period; }

protected:
    std::uint32_t Step() const { return m_repetition == 0 ? 1 : m_repetition; }
    bool Selected(date::weekday wd) const { return (m_selected >> wd.c_encoding() & 1u) != 0; }
    // Day number of the earliest k-th (the period's) selected weekday of a
    // month [first, next) not before `notBefore`.
    std::optional<long long> EarliestKth(long long first, long long next, long long notBefore) const;

private:
    std::uint32_t m_repetition;
    Weekdays m_weekdays;
    std::uint32_t m_period;
    std::uint8_t m_selected = 0;  // the weekdays' test of each day (bit 0 Sunday), worked out once
};

// Repetition 0: the selected weekdays (every day without any); n >= 1: every
// day whose day number since 1970-01-01 is a multiple of n (weekdays unused).
class CalendarDaily : public Utils::clone_inherit<CalendarDaily, CalendarBase> {
public:
    explicit CalendarDaily(std::uint32_t repetition) : clone_inherit(repetition) {}
    CalendarDaily(std::uint32_t repetition, Weekdays weekdays) : clone_inherit(repetition, weekdays) {}
    using CalendarBase::operator();
    Time operator()(Time t) const override;
};

// Selected weekdays in every n-th week, the weeks counted from the Monday of
// the start date's week. Without a start date, every week.
class CalendarWeekly : public Utils::clone_inherit<CalendarWeekly, CalendarBase> {
public:
    CalendarWeekly(std::optional<date::year_month_day> start, std::uint32_t repetition, Weekdays weekdays)
        : clone_inherit(repetition, weekdays), m_start(start) {}
    using CalendarBase::operator();
    Time operator()(Time t) const override;

    std::optional<date::year_month_day> GetStart() const { return m_start; }

private:
    std::optional<date::year_month_day> m_start;
};

// A day of the month, or the k-th of the selected weekdays, every n-th month.
class CalendarMonthly : public Utils::clone_inherit<CalendarMonthly, CalendarBase> {
public:
    CalendarMonthly(std::uint32_t repetition, date::day dayOfMonth)
        : clone_inherit(repetition, Weekdays(0u), 0), m_day(dayOfMonth), m_byDay(true) {}
    CalendarMonthly(std::uint32_t repetition, Weekdays weekdays, std::uint32_t period)
        : clone_inherit(repetition, weekdays, period) {}
    using CalendarBase::operator();
    Time operator()(Time t) const override;

    bool IsByDay() const { return m_byDay; }
    date::day GetDayOfMonth() const { return m_day; }

private:
    Time ByDay(const Time& t, date::year_month_day date) const;
    Time ByWeekday(const Time& t, date::year_month_day date) const;

    date::day m_day{0};
    bool m_byDay = false;
};

// A date of the year, or the k-th of the selected weekdays of a month.
class CalendarYearly : public Utils::clone_inherit<CalendarYearly, CalendarBase> {
public:
    CalendarYearly(date::month month, date::day dayOfMonth)
        : clone_inherit(1, Weekdays(0u), 0), m_month(month), m_day(dayOfMonth), m_byDate(true) {}
    CalendarYearly(date::month month, Weekdays::Days weekday, std::uint32_t period)
        : clone_inherit(1, Weekdays(weekday), period), m_month(month) {}
    using CalendarBase::operator();
    Time operator()(Time t) const override;

    bool IsByDate() const { return m_byDate; }
    date::month GetMonth() const { return m_month; }
    date::day GetDayOfMonth() const { return m_day; }

private:
    Time ByDate(const Time& t, date::year_month_day date) const;
    Time ByWeekday(const Time& t, date::year_month_day date) const;

    date::month m_month{0};
    date::day m_day{0};
    bool m_byDate = false;
};

// One date.
class CalendarOnce : public Utils::clone_inherit<CalendarOnce, CalendarBase> {
public:
    explicit CalendarOnce(date::year_month_day date) : clone_inherit(1, Weekdays(0u), 0), m_date(date) {}
    using CalendarBase::operator();
    Time operator()(Time t) const override;

    date::year_month_day GetDate() const { return m_date; }

private:
    date::year_month_day m_date;
};

// At most `maximum` switch-on triggers, read from a counter owned elsewhere
// (the timer state's), which must outlive every use of this validity. A copy
// refers to the same counter until its owner rebinds it.
class Count : public Utils::clone_inherit<Count, IValidity> {
public:
    Count(const std::uint32_t& counter, std::uint32_t maximum) : m_counter(&counter), m_maximum(maximum) {}
    using IValidity::operator();
    Time operator()(Time t) const override;

    void Rebind(const std::uint32_t& counter) { m_counter = &counter; }
    std::uint32_t GetMaximum() const { return m_maximum; }

private:
    const std::uint32_t* m_counter;
    std::uint32_t m_maximum;
};

// Only from a first to a last moment, both included; either may be empty (no
// bound). Spent for good once a Range reaches past the last moment or the
// bounds are inverted.
class Span : public Utils::clone_inherit<Span, IValidity> {
public:
    Span(Time from, Time to) : m_from(from), m_to(to) {}
    explicit operator bool() const override { return m_active; }
    Time operator()(Time t) const override;
    Range operator()(Range range) override;

    const Time& GetFrom() const { return m_from; }
    const Time& GetTo() const { return m_to; }

private:
    bool Inverted() const { return m_from && m_to && m_to < m_from; }

    Time m_from;
    Time m_to;
    mutable bool m_active = true;  // also cleared when a moment meets inverted bounds
};

}  // namespace Validity
}  // namespace QEL::Timer
