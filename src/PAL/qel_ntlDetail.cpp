/*
 * Converts between seconds and calendar fields for both frames. UTC is computed with the date
 * library's calendar and needs no time_t, while local time goes through mktime and localtime_r and
 * so follows TZ. A record passes through FieldsOf into FieldSeconds, which picks LocalSeconds or
 * GmSeconds and folds their empty result into -1.
 */
#include "PAL/qel_ntlDetail.h"

#include <limits>

#include <date/date.h>

namespace QelTimeDetail {

namespace {

template <class T>
T Narrow(long long v) {
    return v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max() ? T(-1) : static_cast<T>(v);
}

// tm_isdst is left out on purpose: the two readings of a repeated hour differ in it.
bool SameWallClock(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// mktime with its failure told apart from the valid result -1.
std::optional<long long> MakeTime(std::tm& t) {
    // A successful mktime sets tm_wday to 0-6, so a -1 still standing afterwards proves failure.
    t.tm_wday = -1;
    const std::time_t r = std::mktime(&t);
    if (r == static_cast<std::time_t>(-1) && t.tm_wday == -1) return std::nullopt;
    return static_cast<long long>(r);
}

}  // namespace

QELTIME UnconvertedRecord() {
    QELTIME r{};
    r.Clear(false);
    r.Year = 1970;
    r.Month = r.Day = 1;
    // Bit 3, Thursday.
    r.WeekdayMask = 8;
    r.YearDay = 1;
    return r;
}

long ToLong(long long v) { return Narrow<long>(v); }
LONG ToLONG(long long v) { return Narrow<LONG>(v); }

std::optional<long long> GmSeconds(const std::tm& t) {
    // Month 12 becomes January of the next year, month -1 December of the year before.
    const long long year = t.tm_year + 1900LL + FloorDiv(t.tm_mon, 12);
    const auto month = static_cast<unsigned>(FloorMod(t.tm_mon, 12) + 1);
    // The range date::year can represent.
    if (year < -32767 || year > 32767) return std::nullopt;
    const date::sys_days first = date::year{static_cast<int>(year)} / date::month{month} / date::day{1};
    const long long days = first.time_since_epoch().count() + (t.tm_mday - 1LL);
    return t.tm_sec + 60 * (t.tm_min + 60 * (t.tm_hour + 24 * days));
}

std::optional<long long> LocalSeconds(const std::tm& fields, int dstHint) {
    std::tm normal = fields;
    normal.tm_isdst = -1;
    const auto first = MakeTime(normal);
    // The library's own choice stands unless a hint contradicts it.
    if (!first || dstHint < 0 || normal.tm_isdst < 0 || normal.tm_isdst == dstHint) return first;
    // The other reading counts only when it shows the same wall clock.
    std::tm other = fields;
    other.tm_isdst = dstHint;
    const auto second = MakeTime(other);
    std::tm check{};
    // Forcing the wrong flag makes mktime shift the time: noon in summer with hint 0 comes back as
    // 13:00, which differs from the normalised fields and is refused.
    if (second && BreakDown(*second, true, check) && check.tm_isdst == dstHint && SameWallClock(check, normal))
        return second;
    return first;
}

std::optional<std::tm> CalendarDay(const std::tm& fields) {
    std::tm day{};
    const auto seconds = GmSeconds(fields);
    if (!seconds) return std::nullopt;
    // Flooring puts second -1 on 31 December 1969, not on day 0.
    const date::sys_days days{date::days{FloorDiv(*seconds, 86400)}};
    const date::year_month_day ymd{days};
    day.tm_year = static_cast<int>(ymd.year()) - 1900;
    day.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    day.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    day.tm_wday = static_cast<int>(date::weekday{days}.c_encoding());
    day.tm_yday = (days - date::sys_days{ymd.year() / date::January / 1}).count();
    return day;
}

long long FieldSeconds(const std::tm& fields, bool local, int dstHint) {
    const auto seconds = local ? LocalSeconds(fields, dstHint) : GmSeconds(fields);
    return seconds.value_or(-1);
}

bool BreakDown(long long t, bool local, std::tm& out) {
    const auto tt = static_cast<std::time_t>(t);
    // Catches seconds that a 32-bit time_t would cut off.
    if (static_cast<long long>(tt) != t) return false;
    return (local ? localtime_r(&tt, &out) : gmtime_r(&tt, &out)) != nullptr;
}

std::tm FieldsOf(const QELTIME& r) {
    std::tm t{};
    t.tm_year = r.Year != 0 ? r.Year - 1900 : 0;
    t.tm_mon = r.Month != 0 ? r.Month - 1 : 0;
    t.tm_mday = r.Day;
    t.tm_hour = r.Hour;
    t.tm_min = r.Minute;
    t.tm_sec = r.Second;
    t.tm_isdst = -1;
    return t;
}

}  // namespace QelTimeDetail
