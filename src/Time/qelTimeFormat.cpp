// Text forms of QEL::Time.
// g++ 12 for 32-bit ARM reports a false maybe-uninitialized warning inside
// date::from_stream (its seconds field); it must be off before the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <ostream>

#include "Time/qelTime.h"
#include "Time/qelTimeDetail.h"

namespace QEL {

using std::chrono::seconds;

namespace {

// floor keeps the time of day non-negative for wall clocks before 1970.
date::fields<seconds> WallFields(date::local_seconds wall) {
    const auto day = date::floor<date::days>(wall);
    return {date::year_month_day{day}, Time::TimeOfDay{wall - day}};
}

std::string_view DefaultFormat(Time::Kind kind) {
    switch (kind) {
        case Time::Kind::Zoned: return Time::ZONED_FORMAT;
        case Time::Kind::Date: return Time::DATE_FORMAT;
        case Time::Kind::TimeOfDay: return Time::TIME_FORMAT;
        default: return Time::DATE_TIME_FORMAT;
    }
}

// Writes `value` with `fmt` (null terminated) onto `os`; a conversion the
// value cannot supply sets failbit on `os` and ends the text there.
void WriteValue(std::ostream& os, const char* fmt, const Time::Value& value) {
    // Only the UTC and zoned branches hand to_stream an abbreviation and an offset, so %Z and %z
    // work for those two alone. A date is passed without a time of day and a time of day without a
    // date, which makes the conversions for the absent half fail.
    std::visit(
        Detail::Overloaded{
            [](std::monostate) {},
            [&](date::sys_seconds s) {
                static const std::string utc = "UTC";
                const seconds offset{0};
                date::to_stream(os, fmt, WallFields(date::local_seconds{s.time_since_epoch()}), &utc, &offset);
            },
            [&](const Time::ZonedTime& z) {
                // One lookup supplies the offset, the abbreviation and the wall clock, so the
                // printed time and %z agree. info must stay alive until to_stream returns, as it
                // is passed a pointer to abbrev.
                const auto info = z.get_info();
                const seconds offset = info.offset;
                const date::local_seconds wall{(z.get_sys_time() + offset).time_since_epoch()};
                date::to_stream(os, fmt, WallFields(wall), &info.abbrev, &offset);
            },
            [&](date::local_seconds l) { date::to_stream(os, fmt, WallFields(l)); },
            [&](date::year_month_day d) { date::to_stream(os, fmt, date::fields<seconds>{d}); },
            [&](const Time::TimeOfDay& t) { date::to_stream(os, fmt, date::fields<seconds>{t}); },
        },
        value);
}

std::string FormatToString(const Time::Value& value, std::string_view fmt) {
    std::ostringstream out;
    // The copy supplies the terminating null that a string_view need not have. A failbit stays on
    // the local stream, and the text written up to that point is returned.
    WriteValue(out, std::string(fmt).c_str(), value);
    return std::move(out).str();
}

}  // namespace

void Time::format(std::ostream& os, std::string_view fmt) const {
    if (m_value.index() == 0) return;
    // Formatting into a separate stream keeps a failbit away from os. It takes over the locale of
    // os, and the finished text goes out as one string, so a field width set on os applies to the
    // whole.
    std::ostringstream out;
    out.imbue(os.getloc());
    WriteValue(out, std::string(fmt.empty() ? DefaultFormat(GetKind()) : fmt).c_str(), m_value);
    os << std::move(out).str();
}

std::ostream& operator<<(std::ostream& os, const Time& t) {
    t.format(os, {});
    return os;
}

std::string Time::Format(std::string_view fmt) const {
    return FormatToString(m_value, fmt.empty() ? DefaultFormat(GetKind()) : fmt);
}

// The date-time format is used even where the value lacks a half: a plain date ends before its
// hours, and a time of day gives an empty text.
std::string Time::Format() const { return FormatToString(m_value, DATE_TIME_FORMAT); }

std::string Time::Format(date::year_month_day d) { return Time(d).Format(DATE_FORMAT); }

std::string Time::Format(const TimeOfDay& t) { return Time(t).Format(TIME_FORMAT); }

std::string Time::Format(seconds d) { return Format(TimeOfDay{d}); }

// --- parsing -------------------------------------------------------------------

namespace {

bool ValidTimeOfDay(const Time::TimeOfDay& t) {
    // The sign is tested separately because hours(), minutes() and seconds() hold magnitudes.
    // 24:00:00 and a leap second such as 23:59:60 are refused.
    return !t.is_negative() && t.hours() < std::chrono::hours{24} && t.minutes() < std::chrono::minutes{60} &&
           t.seconds() < seconds{60};
}

// A day that was not read is 0 and fails here. The length of the month is not considered.
bool ValidDayField(date::day d) { return d >= date::day{1} && d <= date::day{31}; }

bool ValidMonthField(date::month m) { return m.ok(); }

bool Failed(const std::istream& is) { return is.fail() || is.bad(); }

std::string_view OrDefault(std::string_view fmt, std::string_view fallback) { return fmt.empty() ? fallback : fmt; }

// Now() is a UTC instant and so has a date, which makes the dereference valid.
date::year_month_day CurrentUtcDate() { return *Time::Now().GetDate(); }

}  // namespace

std::pair<std::istringstream, Time::Fields> Time::ParseIntern(std::string_view fmt, std::string_view text) {
    std::pair<std::istringstream, Fields> result{std::istringstream{std::string(text)}, Fields{}};
    // With has_tod set and tod starting at zero, fields missing from the format count as zero:
    // "%H:%M" yields seconds of 0, and a format with a date alone yields midnight.
    result.second.has_tod = true;
    if (Detail::ParsesSafely(fmt, text))
        date::from_stream(result.first, std::string(fmt).c_str(), result.second);
    else
        result.first.setstate(std::ios::failbit);
    return result;
}

Time Time::Parse(ParseDateAndTimeTag tag, std::string_view text) { return Parse(tag, DATE_TIME_FORMAT, text); }

Time Time::Parse(ParseDateAndTimeTag, std::string_view fmt, std::string_view text) {
    const auto [is, f] = ParseIntern(OrDefault(fmt, DATE_TIME_FORMAT), text);
    // ymd.ok() must be tested before Time(f), which would carry 30 February into March.
    if (Failed(is) || !f.ymd.ok() || !ValidTimeOfDay(f.tod)) return Time();
    return Time(f);
}

Time Time::Parse(ParseDateAndTimeUtcTag tag, std::string_view text) { return Parse(tag, DATE_TIME_FORMAT, text); }

Time Time::Parse(ParseDateAndTimeUtcTag, std::string_view fmt, std::string_view text) {
    const std::string_view format = OrDefault(fmt, DATE_TIME_FORMAT);
    if (!Detail::ParsesSafely(format, text)) return Time();
    std::istringstream is{std::string(text)};
    Fields f;
    f.has_tod = true;
    std::chrono::minutes offset{0};
    // Called directly rather than through ParseIntern, which does not hand out the offset read by
    // %z. "12:00:00 +0200" gives 120 minutes, and subtracting them below yields 10:00 UTC; without
    // %z the offset stays 0.
    date::from_stream(is, std::string(format).c_str(), f, static_cast<std::string*>(nullptr), &offset);
    if (Failed(is) || !f.ymd.ok() || !ValidTimeOfDay(f.tod)) return Time();
    return Time(date::sys_seconds{date::sys_days{f.ymd}} + f.tod.to_duration() - offset);
}

Time Time::Parse(ParseDateOnlyTag tag, std::string_view text) { return Parse(tag, DATE_FORMAT, text); }

// A date with its year read must be a calendar date; without a year (as
// "%m-%d") only the field ranges count and a day past the month's end is kept.
Time Time::Parse(ParseDateOnlyTag, std::string_view fmt, std::string_view text) {
    const auto [is, f] = ParseIntern(OrDefault(fmt, DATE_FORMAT), text);
    if (Failed(is) || !ValidMonthField(f.ymd.month()) || !ValidDayField(f.ymd.day())) return Time();
    // A year that was not read is not ok(), so this test applies only when the text had one.
    if (f.ymd.year().ok() && !f.ymd.ok()) return Time();
    return Time(f.ymd);
}

Time Time::Parse(ParseTimeOnlyTag tag, std::string_view text) { return Parse(tag, TIME_FORMAT, text); }

Time Time::Parse(ParseTimeOnlyTag, std::string_view fmt, std::string_view text) {
    const auto [is, f] = ParseIntern(OrDefault(fmt, TIME_FORMAT), text);
    if (Failed(is) || !ValidTimeOfDay(f.tod)) return Time();
    return Time(f.tod);
}

namespace {

// "%d", "%d %H:%M:%S" and "%m-%d %H:%M:%S": the fields not in the text come
// from the current UTC date; the result is a local date-time put into `zone`.
Time ParseWithCurrentDate(const date::time_zone* zone, std::string_view fmt, std::string_view text,
                          bool withMonth) {
    const auto [is, f] = Time::ParseIntern(fmt, text);
    if (Failed(is) || !ValidDayField(f.ymd.day()) || !ValidTimeOfDay(f.tod)) return Time();
    // Without "%m" in the format the month is unread and would fail this test, hence the
    // condition.
    if (withMonth && !ValidMonthField(f.ymd.month())) return Time();
    const auto today = CurrentUtcDate();
    const auto month = withMonth ? f.ymd.month() : today.month();
    return Time(today.year(), month, f.ymd.day(), f.tod.hours(), f.tod.minutes(), f.tod.seconds()).ToZoneTime(zone);
}

}  // namespace

Time Time::Parse(const date::time_zone* zone, std::string_view text) {
    // The length alone selects the forms to try. Results that are only a date or only a time of
    // day ignore zone. A failed parse is an empty Time, which ToZoneTime passes through.
    switch (text.size()) {
        case 2: {
            const auto [is, f] = ParseIntern("%d", text);
            if (Failed(is) || !ValidDayField(f.ymd.day())) return Time();
            const auto today = CurrentUtcDate();
            return Time(today.year() / today.month() / f.ymd.day());
        }
        case 5: {
            // The separator decides between "12:30" and "12-30". The condition tests the kind
            // held, not the value, so "00:00" counts as a success.
            if (auto t = Parse(ParseTimeOnlyTag{}, "%H:%M", text)) return t;
            const auto d = Parse(ParseDateOnlyTag{}, "%m-%d", text).GetDate();
            if (!d) return Time();
            return Time(CurrentUtcDate().year() / d->month() / d->day());
        }
        case 8:
            // "12:30:45" and "2024-5-1" are both 8 characters long; the time format rejects the
            // latter at its first separator, and the date format is tried next.
            if (auto t = Parse(ParseTimeOnlyTag{}, text)) return t;
            return Parse(ParseDateOnlyTag{}, text);
        case 9:
        case 10: return Parse(ParseDateOnlyTag{}, text);
        case 11: return ParseWithCurrentDate(zone, "%d %H:%M:%S", text, false);
        case 14: return ParseWithCurrentDate(zone, "%m-%d %H:%M:%S", text, true);
        case 16:
            if (text[4] != '-') return Time();
            return Parse(ParseDateAndTimeTag{}, "%Y-%m-%d %H:%M", text).ToZoneTime(zone);
        case 18:
        case 19: return Parse(ParseDateAndTimeTag{}, text).ToZoneTime(zone);
        default: return Time();
    }
}

}  // namespace QEL
