#include "Timer/qelTimerValidity.h"

#include <numeric>

#include "PAL/qel_ntlDetail.h"

namespace QEL::Timer {

using QelTimeDetail::FloorDiv;
using QelTimeDetail::FloorMod;

Range IValidity::operator()(Range range) {
    if (range.Begin()) range.Begin() = (*this)(range.Begin());
    if (range.End()) range.End() = (*this)(range.End());
    return range;
}

namespace Validity {

namespace {

using std::chrono::seconds;

// Day numbers the date library can hold (years -32767 to 32767).
constexpr long long kFirstDay = -12687428;  // -32767-01-01
constexpr long long kLastDay = 11248737;    // 32767-12-31

long long DayNumber(date::year_month_day d) { return date::sys_days{d}.time_since_epoch().count(); }

date::year_month_day DateOf(long long dayNumber) {
    return date::year_month_day{date::sys_days{date::days{static_cast<int>(dayNumber)}}};
}

// The local midnight of a day in the zone of t; nothing beyond the calendar's years.
Time Midnight(const Time& t, long long dayNumber) {
    if (dayNumber < kFirstDay || dayNumber > kLastDay) return {};
    return Time::CreateLocal(DateOf(dayNumber), Time::TimeOfDay{seconds{0}}, t.GetTimeZone());
}

date::weekday WeekdayOf(long long dayNumber) { return date::weekday{date::sys_days{date::days{dayNumber}}}; }

// A year and month counted as months since year 0.
struct Month {
    long long index;

    static Month Of(date::year_month_day d) {
        return {static_cast<long long>(static_cast<int>(d.year())) * 12 + static_cast<unsigned>(d.month()) - 1};
    }
    Month Plus(long long n) const { return {index + n}; }
    long long Year() const { return FloorDiv(index, 12); }
    bool Valid() const { return Year() >= -32767 && Year() <= 32767; }
    // Day number of a day of this month, counted on past its end (day 0: the day before the 1st).
    long long Day(unsigned day) const {
        const date::year_month_day first{date::year{static_cast<int>(Year())},
                                         date::month{static_cast<unsigned>(FloorMod(index, 12)) + 1}, date::day{1}};
        return DayNumber(first) + static_cast<long long>(day) - 1;
    }
};

// Day number of the k-th weekday w of the month that begins on `first`; k = 0
// and k of 5 or more leave the month.
long long KthWeekday(long long first, date::weekday w, unsigned k) {
    return first + (w - WeekdayOf(first)).count() + 7 * (static_cast<long long>(k % 16) - 1);
}

unsigned Occurrence(date::year_month_day d) { return (static_cast<unsigned>(d.day()) - 1) / 7 + 1; }

long long MondayOf(long long dayNumber) { return dayNumber - (WeekdayOf(dayNumber) - date::Monday).count(); }

}  // namespace

CalendarBase::CalendarBase(std::uint32_t repetition, Weekdays weekdays, std::uint32_t period)
    : m_repetition(repetition), m_weekdays(weekdays), m_period(period) {
    for (unsigned wd = 0; wd < 7; ++wd)
        if (m_weekdays == date::weekday{wd}) m_selected |= static_cast<std::uint8_t>(1u << wd);
}

Range CalendarBase::operator()(Range range) {
    const Time begin = range.Begin();
    if (!begin) return range;
    const Time answer = (*this)(begin);
    if (!answer || answer != begin) return {};
    range.Begin() = answer;
    return range;
}

Time CalendarDaily::operator()(Time t) const {
    const auto date = t.GetDate();
    if (!date) return {};
    const std::uint32_t p = GetRepetition();
    if (p == 0) {
        const Weekdays days = GetWeekdays();
        if (!days || Selected(date::weekday{date::sys_days{*date}})) return t;
        return t / days;
    }
    const long long n = DayNumber(*date);
    const long long r = FloorMod(n, p);  // also for days before 1970
    if (r == 0) return t;
    return Midnight(t, n + (p - r));
}

Time CalendarWeekly::operator()(Time t) const {
    const auto date = t.GetDate();
    if (!date) return {};
    const long long day = DayNumber(*date);
    const long long r = m_start ? Step() : 1;
    const long long start = m_start ? DayNumber(*m_start) : 0;
    // Weeks whose index, counted from the start date's Monday, is a multiple of r.
    const long long origin = MondayOf(start);
    const auto weekIndex = [origin](long long d) { return FloorDiv(d - origin, 7); };

    if (Selected(WeekdayOf(day)) && FloorMod(weekIndex(day), r) == 0) return t;

    // The day from whose weekday on its week is searched.
    long long from = day;
    if (m_start && day <= start - 7) {
        from = start;
    } else if (const long long behind = FloorMod(weekIndex(day), r); behind != 0) {
        from = origin + 7 * (weekIndex(day) + r - behind);
    }
    const long long monday = MondayOf(from);
    for (long long d = from; d < monday + 7; ++d)
        if (Selected(WeekdayOf(d))) return Midnight(t, d);
    const long long next = monday + 7 * r;
    for (long long d = next; d < next + 7; ++d)
        if (Selected(WeekdayOf(d))) return Midnight(t, d);
    return {};
}

Time CalendarMonthly::operator()(Time t) const {
    const auto date = t.GetDate();
    if (!date) return {};
    return m_byDay ? ByDay(t, *date) : ByWeekday(t, *date);
}

Time CalendarMonthly::ByDay(const Time& t, date::year_month_day date) const {
    const unsigned wanted = static_cast<unsigned>(m_day);
    const unsigned d = static_cast<unsigned>(date.day());
    if (d == wanted) return t;
    Month month = Month::Of(date);
    // A day the previous month lacks counts on into this one.
    if (month.Plus(-1).Day(wanted) == DayNumber(date)) return t;
    if (d > wanted) month = month.Plus(Step());
    if (!month.Valid()) return {};
    return Midnight(t, month.Day(wanted));
}

// The earliest k-th occurrence of a selected weekday in the month from day
// number `first` to `next` (exclusive) that is not before `notBefore`; each
// selected day counts its own occurrences. Periods outside 1-5 follow the
// arithmetic wherever it lands.
std::optional<long long> CalendarBase::EarliestKth(long long first, long long next, long long notBefore) const {
    const unsigned k = m_period;
    const bool inMonth = k >= 1 && k <= 5;
    std::optional<long long> best;
    for (unsigned w = 0; w < 7; ++w) {
        if (!Selected(date::weekday{w})) continue;
        const long long o = KthWeekday(first, date::weekday{w}, k);
        if (o < notBefore || (inMonth && o >= next)) continue;
        if (!best || o < *best) best = o;
    }
    return best;
}

// The k-th selected weekday of the asked month when it is not before the asked
// day, else of the next month of every n-th that has one.
Time CalendarMonthly::ByWeekday(const Time& t, date::year_month_day date) const {
    const Weekdays days = GetWeekdays();
    if (!days) return {};
    if (Selected(date::weekday{date::sys_days{date}}) && Occurrence(date) == GetPeriod()) return t;
    const long long day = DayNumber(date);
    Month month = Month::Of(date);
    // Every n-th month on; their layout repeats after 400 years (4800 months).
    const long long step = Step();
    const long long rounds = 4800 / std::gcd(step, 4800LL);
    for (long long i = 0; i < rounds && month.Valid(); ++i, month = month.Plus(step))
        if (const auto o = EarliestKth(month.Day(1), month.Plus(1).Day(1), day)) return Midnight(t, *o);
    return {};
}

Time CalendarYearly::operator()(Time t) const {
    const auto date = t.GetDate();
    if (!date) return {};
    return m_byDate ? ByDate(t, *date) : ByWeekday(t, *date);
}

Time CalendarYearly::ByDate(const Time& t, date::year_month_day date) const {
    const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
    const unsigned wantedMonth = static_cast<unsigned>(m_month), wantedDay = static_cast<unsigned>(m_day);
    if (m == wantedMonth && d == wantedDay) return t;
    const bool passed = wantedMonth < m || (wantedMonth == m && wantedDay < d);
    const Month month = Month::Of(date).Plus(static_cast<long long>(wantedMonth) - m + (passed ? 12 : 0));
    if (!month.Valid()) return {};
    return Midnight(t, month.Day(wantedDay));
}

// The k-th selected weekday of the month in the asked year when it is not
// before the asked day, else of the next year that has one.
Time CalendarYearly::ByWeekday(const Time& t, date::year_month_day date) const {
    const Weekdays days = GetWeekdays();
    if (!days) return {};
    const unsigned wantedMonth = static_cast<unsigned>(m_month);
    if (static_cast<unsigned>(date.month()) == wantedMonth && Selected(date::weekday{date::sys_days{date}}) &&
        Occurrence(date) == GetPeriod())
        return t;
    const long long day = DayNumber(date);
    Month month = Month::Of(date).Plus(static_cast<long long>(wantedMonth) - static_cast<unsigned>(date.month()));
    // The month's layout repeats after 400 years.
    for (int year = 0; year <= 400 && month.Valid(); ++year, month = month.Plus(12))
        if (const auto o = EarliestKth(month.Day(1), month.Plus(1).Day(1), day)) return Midnight(t, *o);
    return {};
}

Time CalendarOnce::operator()(Time t) const {
    const auto date = t.GetDate();
    if (!date || *date > m_date) return {};
    if (*date == m_date) return t;
    return Midnight(t, DayNumber(m_date));
}

Time Count::operator()(Time t) const { return *m_counter < m_maximum ? t : Time(); }

Time Span::operator()(Time t) const {
    if (Inverted()) {
        m_active = false;
        return {};
    }
    if (m_from && m_to && m_from < t && t < m_to) return t;
    if (m_from && t < m_from) return m_from;
    if (m_to && m_to < t) return {};
    return t;
}

Range Span::operator()(Range range) {
    if (Inverted()) {
        m_active = false;
        return {};
    }
    const Time& b = range.Begin();
    const Time& e = range.End();
    if (m_to && ((b && m_to < b) || (e && m_to < e))) {
        m_active = false;
        return {};
    }
    if (m_from && ((b && b < m_from) || (e && e < m_from))) return {};
    return range;
}

}  // namespace Validity
}  // namespace QEL::Timer
