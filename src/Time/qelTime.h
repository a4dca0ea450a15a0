#pragma once
// QEL::Time: a time value holding exactly one of nothing, a UTC instant, an
// instant with its zone, a local date-time, a calendar date or a time of day.
//
// Zones come from the operating system's zoneinfo files through the date
// library. That library reads only the transition tables of those files, not
// their rule footer: an instant after 2037 gets the offset of the zone's last
// listed period, so daylight-saving changes after 2037 are not applied.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <date/date.h>
#include <date/tz.h>

#include "Time/qelWeekdays.h"

namespace QEL {

class Time {
public:
    using seconds = std::chrono::seconds;
    using ZonedTime = date::zoned_time<seconds, const date::time_zone*>;
    using TimeOfDay = date::hh_mm_ss<seconds>;
    using Fields = date::fields<seconds>;

    // Alternative held; the values are the variant's indices.
    enum class Kind : std::uint8_t { Empty = 0, Utc = 1, Zoned = 2, Local = 3, Date = 4, TimeOfDay = 5 };

    static constexpr std::string_view TIME_FORMAT = "%H:%M:%S";
    static constexpr std::string_view DATE_FORMAT = "%Y-%m-%d";
    static constexpr std::string_view DATE_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
    static constexpr std::string_view ZONED_FORMAT = "%Y-%m-%d %H:%M:%S %z";

    struct AsLocalEpochTag {};
    struct ParseDateAndTimeTag {};
    struct ParseDateAndTimeUtcTag {};
    struct ParseDateOnlyTag {};
    struct ParseTimeOnlyTag {};

    // --- construction --------------------------------------------------------
    Time() = default;
    Time(date::sys_seconds utc) : m_value(utc) {}
    Time(const ZonedTime& zoned) : m_value(zoned) {}
    Time(date::local_seconds local) : m_value(local) {}
    Time(date::year_month_day ymd) : m_value(ymd) {}  // not validated
    Time(const TimeOfDay& tod) : m_value(tod) {}
    explicit Time(unsigned int utcSeconds);        // 4294967295 is 2106-02-07 06:28:15 UTC
    explicit Time(unsigned long long utcSeconds);  // bits taken as a signed count
    Time(AsLocalEpochTag, unsigned int localSeconds);
    Time(AsLocalEpochTag, unsigned long long localSeconds);
    // Local date-time; fields are carried arithmetically, not validated.
    Time(date::year y, date::month m, date::day d, std::chrono::hours h, std::chrono::minutes min, seconds s);
    explicit Time(const Fields& fields);
    // Zoned instant of a wall clock in the named zone. Unknown zone: nothing.
    // Throws date::nonexistent_local_time / date::ambiguous_local_time when
    // the wall clock falls into a gap or an overlap of the zone.
    Time(std::string_view zoneName, seconds local);
    Time(std::string_view zoneName, date::year y, date::month m, date::day d, std::chrono::hours h,
         std::chrono::minutes min, seconds s);

    static Time Now();                            // system clock, floored to seconds, UTC
    static Time Now(const date::time_zone* zone);  // null zone: UTC instant
    static Time Now(std::string_view zoneName);    // unknown name: UTC instant

    // Zone by IANA name ("Europe/Berlin"); null when unknown. Never throws.
    static const date::time_zone* LocateZone(std::string_view name);
    // Zone of the host: the zone named by the TZ environment variable (a
    // leading ':' is ignored) when the database knows it, else the system's
    // configured zone; null (logged once) when neither is usable. The result
    // is cached per TZ text, so a setter of the zone takes effect by changing
    // TZ (setenv + tzset, as qel_time::SetTimeZone does); the next call
    // notices the new text. A change of /etc/localtime alone is picked up
    // after InvalidateCurrentZone(). Never throws.
    static const date::time_zone* CurrentZone();
    static void InvalidateCurrentZone();

    static Time Create(int year, unsigned month, unsigned day, int hour, int minute, int second);
    // Fields are wall-clock time in `zone` (gap: the transition, overlap: the later instant).
    static Time Create(int year, unsigned month, unsigned day, int hour, int minute, int second,
                       const date::time_zone* zone);
    // Fields are UTC; a zone is attached to the same instant.
    static Time Create(date::year_month_day date, const TimeOfDay& time, const date::time_zone* zone);
    // Fields are wall-clock time, resolved in `zone` when it is not null.
    static Time CreateLocal(date::year_month_day date, const TimeOfDay& time, const date::time_zone* zone);

    // --- conversions -----------------------------------------------------------
    Time ToUTC() const;
    Time ToLocalTime() const;
    // Local date-time: gap gives the transition instant, overlap the later
    // instant (never throws). Calendar date: its midnight; throws
    // date::nonexistent_local_time / date::ambiguous_local_time when that
    // midnight is not unique in `zone`. Null zone: unchanged.
    Time ToZoneTime(const date::time_zone* zone) const;
    Time ToZoneTime(std::string_view zoneName) const;  // unknown name: nothing

    // --- alternatives ----------------------------------------------------------
    Kind GetKind() const { return static_cast<Kind>(m_value.index()); }
    std::optional<date::sys_seconds> GetUtcTime() const;
    std::optional<ZonedTime> GetZonedTime() const;
    std::optional<date::local_seconds> GetLocalTime() const;
    const date::time_zone* GetTimeZone() const;
    std::optional<std::string> GetTimeZoneName() const;
    explicit operator bool() const { return m_value.index() != 0; }

    // --- calendar getters, read in the value's own frame ------------------------
    std::optional<date::year_month_day> GetDate() const;
    std::optional<TimeOfDay> GetTimeOfDay() const;
    std::optional<date::year> GetYear() const;
    std::optional<date::month> GetMonth() const;
    std::optional<date::day> GetDay() const;
    std::optional<date::weekday> GetWeekday() const;
    std::optional<date::year_month_weekday> GetWeekdayOfDate() const;
    std::optional<std::uint8_t> GetWeek() const;  // ISO 8601, 1..53
    std::optional<unsigned> GetYearday() const;   // 1 for 1 January
    std::optional<seconds> GetOnlyTimeSeconds() const;
    std::optional<seconds> GetOnlyDateSeconds() const;  // only of a UTC instant

    // --- comparison and arithmetic ---------------------------------------------
    bool operator==(const Time& other) const;
    bool operator!=(const Time& other) const { return !(*this == other); }
    // Ordered by ToUTC(); values without a UTC instant sort first, unordered among themselves.
    bool operator<(const Time& other) const;
    bool operator>(const Time& other) const { return other < *this; }
    bool operator<=(const Time& other) const { return !(other < *this); }
    bool operator>=(const Time& other) const { return !(*this < other); }
    // Against the time of day of this value's own frame; false without one.
    bool operator==(const TimeOfDay& tod) const;
    bool operator<(const TimeOfDay& tod) const;
    bool operator>(const TimeOfDay& tod) const;

    std::optional<seconds> operator-(const Time& other) const;
    // UTC instant of ToUTC() in seconds, 0 without one; the 32-bit form keeps the low bits.
    explicit operator unsigned int() const;
    explicit operator unsigned long long() const;

    Time& AddDays(date::days n);
    Time& AddSeconds(seconds n);

    // --- text forms ------------------------------------------------------------
    // Empty fmt: the alternative's default. Never sets failbit on `os`.
    void format(std::ostream& os, std::string_view fmt) const;
    std::string Format(std::string_view fmt) const;
    std::string Format() const;  // DATE_TIME_FORMAT for every alternative
    static std::string Format(date::year_month_day d);
    static std::string Format(const TimeOfDay& t);
    static std::string Format(seconds d);  // hours not reduced: 90000 s is "25:00:00"

    // Each gives nothing on failure; never throws. An empty fmt is the default named.
    static Time Parse(ParseDateAndTimeTag, std::string_view text);
    static Time Parse(ParseDateAndTimeTag, std::string_view fmt, std::string_view text);
    static Time Parse(ParseDateAndTimeUtcTag, std::string_view text);
    static Time Parse(ParseDateAndTimeUtcTag, std::string_view fmt, std::string_view text);
    static Time Parse(ParseDateOnlyTag, std::string_view text);
    static Time Parse(ParseDateOnlyTag, std::string_view fmt, std::string_view text);
    static Time Parse(ParseTimeOnlyTag, std::string_view text);
    static Time Parse(ParseTimeOnlyTag, std::string_view fmt, std::string_view text);
    // The stream after parsing (fail/bad bits tell success) and the fields read.
    static std::pair<std::istringstream, Fields> ParseIntern(std::string_view fmt, std::string_view text);
    // Form recognised by the length of `text`; dated results are put into `zone`.
    static Time Parse(const date::time_zone* zone, std::string_view text);

    using Value = std::variant<std::monostate, date::sys_seconds, ZonedTime, date::local_seconds,
                               date::year_month_day, TimeOfDay>;
    const Value& GetValue() const { return m_value; }

private:
    Value m_value;
};

std::ostream& operator<<(std::ostream& os, const Time& t);

// Local midnight of the first day from t's date on whose weekday is in `days`
// (resolved in t's zone when t is zoned); nothing without a day or a date.
Time operator/(Time t, const Weekdays& days);
// 00:00:00 of the day before / after t's date; nothing when t has no date.
Time GetPreviousMidnight(Time t);
Time GetNextMidnight(Time t);

}  // namespace QEL
