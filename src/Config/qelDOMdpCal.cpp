/*
 * Turns texts into timer settings in two separate ways. A legacy text is read completely into
 * optional fields, and the fields it names are then written over the stored settings of an id. A
 * time part is built on a fresh default record by one helper per configuration type and replaces
 * the caller's record only if that helper succeeds. The sun-related types share one routine, which
 * resets the record before parsing, because an empty or zero offset text leaves its field as it
 * finds it.
 */
#include "Config/qelDOMdpCal.h"

#include <cstdint>

#include "Common/qelScan.h"
#include "PAL/qelLog.h"

using QEL::Time;
using QEL::Timer::ConfigurationType;
using QEL::Timer::Settings;
using QEL::Timer::SunOffsetType;
using QEL::Timer::TimerType;

namespace {

using std::chrono::seconds;

constexpr seconds kDay{86400};

// The fields a legacy calendar text names; the others are kept.
struct LegacyFields {
    std::optional<TimerType> timerType;
    std::optional<Time> time;
    std::optional<SunOffsetType> sunOffsetType;
    std::optional<QEL::Weekdays> weekdays;
    // The day of the month for a yearly text, the interval for a periodic one. The month of a
    // yearly text goes into repetitionValue.
    std::optional<std::uint32_t> period;
    std::optional<std::uint32_t> repetitionValue;

    // An empty member leaves the stored value standing: "3600" replaces type, time, sun offset and
    // period but keeps the record's weekdays and repetition value.
    void ApplyTo(Settings& s) const {
        if (timerType) s.timerType = *timerType;
        if (time) s.time = *time;
        if (sunOffsetType) s.sunOffsetType = *sunOffsetType;
        if (weekdays) s.weekdays = *weekdays;
        if (period) s.period = *period;
        if (repetitionValue) s.repetitionValue = *repetitionValue;
    }
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A time of day from fields as read, not range-checked.
Time TimeOfDay(int h, int m, int s) { return Time(Time::TimeOfDay{seconds{(h * 60LL + m) * 60 + s}}); }

// The seven day characters after one separator (blank or '-') at the start of `rest`.
std::optional<QEL::Weekdays> DayText(std::string_view rest) {
    // Eight characters are the separator plus seven days; anything after them is ignored. For "
    // MTWTF--" the part handed on is "MTWTF--".
    if (rest.size() < 8 || (rest[0] != ' ' && rest[0] != '-')) return std::nullopt;
    return QEL::Weekdays::GetWeekdayFromString(rest.substr(1, 7));
}

// Weekly on the day text after `rest` when the text has a '-', else every day.
bool ReadDays(std::string_view text, std::string_view rest, LegacyFields& fields) {
    // The '-' is searched in the whole text, since it either marks an absent day or is the
    // separator. "07:00:00 MTWTFSS" has none and becomes daily, which means the same as all seven
    // days; "07:00:00-MTWTFSS" has one and becomes weekly.
    if (!Contains(text, "-")) {
        fields.timerType = TimerType::CalDaily;
        fields.weekdays = QEL::Weekdays(0u);
        return true;
    }
    fields.weekdays = DayText(rest);
    fields.timerType = TimerType::CalWeekly;
    return fields.weekdays.has_value();
}

// The order of the tests decides the form. A dated text contains ':' as well, so '.' must be
// looked for first; the keywords come next, and what is left has to be a plain number. A failure
// in any branch drops all fields read so far.
std::optional<LegacyFields> ReadLegacyText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    LegacyFields fields;
    int a = 0, b = 0, c = 0, h = 0, m = 0, s = 0;
    if (Contains(text, ".")) {
        if (!Helper::ScanAll(text, "{:2}.{:2}.{:4} {:2}:{:2}:{:2}", a, b, c, h, m, s)) return std::nullopt;
        fields.timerType = TimerType::CalYearly;
        fields.time = TimeOfDay(h, m, s);
        // "24.12.2025 18:30:00" gives period 24, repetition value 12 and a time of (18 * 60 + 30)
        // * 60 = 66600 seconds.
        fields.period = static_cast<std::uint32_t>(a);
        fields.repetitionValue = static_cast<std::uint32_t>(b);
        return fields;
    }
    if (Contains(text, ":")) {
        std::string_view rest;
        if (Helper::ScanPrefix(text, "{:2}:{:2}:{:2}", rest, h, m, s) != 3) return std::nullopt;
        fields.time = TimeOfDay(h, m, s);
        if (!ReadDays(text, rest, fields)) return std::nullopt;
        return fields;
    }
    // The keyword may stand anywhere, and only what follows it is taken as day text. In "sunrise
    // MTWTF--" it is found at 0 and is 7 long, so the tail starts at the blank.
    for (const auto& [keyword, sun] : {std::pair{std::string_view("sunrise"), SunOffsetType::AfterSunrise},
                                       std::pair{std::string_view("sunset"), SunOffsetType::AfterSunset}}) {
        const std::size_t at = text.find(keyword);
        if (at == std::string_view::npos) continue;
        fields.time = Time();
        fields.sunOffsetType = sun;
        if (!ReadDays(text, text.substr(at + keyword.size()), fields)) return std::nullopt;
        return fields;
    }
    int number = 0;
    if (!Helper::ScanAll(text, "{}", number)) return std::nullopt;
    fields.time = Time();
    fields.sunOffsetType = SunOffsetType::None;
    fields.timerType = TimerType::Periodic;
    fields.period = static_cast<std::uint32_t>(number);
    return fields;
}

std::optional<Time::TimeOfDay> ParseTimeOfDay(std::string_view text) {
    return Time::Parse(Time::ParseTimeOnlyTag{}, text).GetTimeOfDay();
}

// An offset text "%H:%M:%S": nothing for an empty or zero offset, false
// (offset untouched) for a text that does not read.
bool ParseOffsetTime(std::string_view text, bool negative, std::optional<seconds>& offset) {
    if (text.empty()) return true;
    const auto tod = ParseTimeOfDay(text);
    if (!tod) return false;
    // The direction comes from the flag, not the text: "00:30:00" with negative set is stored as
    // -1800 seconds.
    const seconds length = tod->to_duration();
    // Zero counts as no offset whatever the flag says. The field is not cleared here, so callers
    // clear it beforehand through ResetTimePart.
    if (length == seconds{0}) return true;
    offset = negative ? -length : length;
    return true;
}

// The settings fields a time part starts from.
void ResetTimePart(Settings& s, ConfigurationType type, SunOffsetType sun, bool clearTime) {
    // The earliest and latest bounds are not reset here, so on a record passed in directly they
    // survive unless a bound text replaces them.
    s.configurationType = type;
    s.sunOffsetType = sun;
    if (clearTime) s.time = Time();
    s.duration.reset();
    s.offsetBegin.reset();
    s.offsetEnd.reset();
}

// One time of day for `time`; an empty text is refused or left to the default.
bool ConfigureTimeOfDay(Settings& s, std::string_view text, bool emptyIsDefault, const char* function) {
    // The caller passes its own name in function, so the log names the public method instead of
    // this helper.
    if (text.empty()) {
        if (emptyIsDefault) {
            QEL_LOG_AS(Verbose, function, "No time exists, so use default.");
            return true;
        }
        QEL_LOG_AS(Error, function, "Time empty.");
        return false;
    }
    const auto tod = ParseTimeOfDay(text);
    if (!tod) {
        QEL_LOG_AS(Error, function, "Invalid time format: {}", text);
        return false;
    }
    s.time = Time(*tod);
    return true;
}

// Holds views only, so the texts must outlive the call that receives it.
struct SunOffsets {
    std::string_view beginText;
    bool beginNegative;
    std::optional<std::pair<std::string_view, bool>> end;  // only the two range kinds
};

// A bad offset does not end the work: the remaining texts are still parsed, so one call logs each
// text that fails. The record is then left partly configured, which ConfigureTimePart hides from
// its caller by working on a copy.
bool ConfigureSun(Settings& s, ConfigurationType type, SunOffsetType sun, const SunOffsets& offsets,
                  std::string_view earliestText, std::string_view latestText, const char* function) {
    // Must run before the offsets are parsed; otherwise an empty or zero text would let an old
    // offset stay in force.
    ResetTimePart(s, type, sun, true);
    bool result = true;
    if (!ParseOffsetTime(offsets.beginText, offsets.beginNegative, s.offsetBegin)) {
        if (offsets.end)
            QEL_LOG_AS(Error, function, "Invalid offset begin time: {}", offsets.beginText);
        else
            QEL_LOG_AS(Error, function, "Invalid offset time: {}", offsets.beginText);
        result = false;
    }
    if (offsets.end && !ParseOffsetTime(offsets.end->first, offsets.end->second, s.offsetEnd)) {
        QEL_LOG_AS(Error, function, "Invalid offset end time: {}", offsets.end->first);
        result = false;
    }
    if (!QelCalendarDP::ConfigureTimePartEarlistLatestTimePoint(s, earliestText, latestText)) {
        QEL_LOG_AS(Error, function, "Set earliest or latest time failed.");
        return false;
    }
    return result;
}

// One bound: untouched for an empty text, absent for 00:00:00; false for a text that does not read.
bool ConfigureBound(std::optional<Time::TimeOfDay>& bound, std::string_view text, std::string_view name) {
    if (text.empty()) {
        QEL_LOG_AS(Verbose, "ConfigureTimePartEarlistLatestTimePoint", "No {} time point exists, so use default.",
                   name);
        return true;
    }
    const auto tod = ParseTimeOfDay(text);
    if (!tod) {
        QEL_LOG_AS(Error, "ConfigureTimePartEarlistLatestTimePoint", "Invalid {} time point format: {}", name, text);
        return false;
    }
    // Midnight therefore cannot serve as a bound: it removes a stored one, whereas an empty text
    // keeps it.
    if (tod->to_duration() == seconds{0})
        bound.reset();
    else
        bound = *tod;
    return true;
}

}  // namespace

QelCalendarDP::QelCalendarDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {
    SetValueType(QelValueType::Binary);
}

QelCalendarDP::~QelCalendarDP() = default;

bool QelCalendarDP::InitFromString(const std::string& text, unsigned int id) {
    // The text is read in full before the settings are touched, so an error in its last part
    // cannot leave half a change behind.
    const auto fields = ReadLegacyText(text);
    if (!fields) return false;
    ChangeTimerSettings(id, [&fields](Settings& s) { fields->ApplyTo(s); });
    return true;
}

// Each type gets only the texts it uses; the others are ignored without a check, such as the stop
// time for an all-day entry.
bool QelCalendarDP::ConfigureTimePart(Settings& settings, ConfigurationType type, std::string_view timeText,
                                      std::string_view stopTimeText, std::string_view offsetBeginText,
                                      bool offsetBeginNegative, std::string_view offsetEndText,
                                      bool offsetEndNegative, std::string_view earliestText,
                                      std::string_view latestText) {
    Settings fresh = Settings::Default();
    // Empty for a type without a case, false for a failed helper, true for success. Only false
    // stops the replacement. The helpers write fields before they detect errors, which is why they
    // are given the fresh record and not the caller's.
    std::optional<bool> configured;
    switch (type) {
        case ConfigurationType::PointInTime: configured = ConfigureTimePartPointInTime(fresh, timeText); break;
        case ConfigurationType::TimeRange: configured = ConfigureTimePartRange(fresh, timeText, stopTimeText); break;
        case ConfigurationType::AllDay: configured = ConfigureTimePartAllDay(fresh, timeText); break;
        case ConfigurationType::DawnTillDusk:
            configured = ConfigureTimePartDawnTillDusk(fresh, offsetBeginText, offsetBeginNegative, offsetEndText,
                                                       offsetEndNegative, earliestText, latestText);
            break;
        case ConfigurationType::DuskTillDawn:
            configured = ConfigureTimePartDuskTillDawn(fresh, offsetBeginText, offsetBeginNegative, offsetEndText,
                                                       offsetEndNegative, earliestText, latestText);
            break;
        case ConfigurationType::PointInTimeDawn:
            configured = ConfigureTimePartPointInTimeDawn(fresh, offsetBeginText, offsetBeginNegative, earliestText,
                                                          latestText);
            break;
        case ConfigurationType::PointInTimeDusk:
            configured = ConfigureTimePartPointInTimeDusk(fresh, offsetBeginText, offsetBeginNegative, earliestText,
                                                          latestText);
            break;
        default: break;
    }
    if (configured && !*configured) {
        QEL_LOG(Error, "Settings are not configured.");
        return false;
    }
    if (!configured) QEL_LOG(Verbose, "Time part Settings are only set to default.");
    settings = std::move(fresh);
    return true;
}

bool QelCalendarDP::ConfigureTimePartPointInTime(Settings& settings, std::string_view timeText) {
    // The time is not cleared, so after an empty or unreadable text a record passed in directly
    // still has its old time, although the other time part fields are already reset.
    ResetTimePart(settings, ConfigurationType::PointInTime, SunOffsetType::None, false);
    return ConfigureTimeOfDay(settings, timeText, false, __func__);
}

bool QelCalendarDP::ConfigureTimePartRange(Settings& settings, std::string_view startText, std::string_view stopText) {
    // Written before the checks, so a missing text fails with type and sun offset changed but
    // time, duration and offsets as they were.
    settings.configurationType = ConfigurationType::TimeRange;
    settings.sunOffsetType = SunOffsetType::None;
    if (startText.empty()) {
        QEL_LOG(Error, "Start time empty.");
        return false;
    }
    if (stopText.empty()) {
        QEL_LOG(Error, "Stop time empty.");
        return false;
    }
    ResetTimePart(settings, ConfigurationType::TimeRange, SunOffsetType::None, true);
    // Both texts are parsed before either is judged, so two bad texts are both logged.
    const auto start = ParseTimeOfDay(startText);
    const auto stop = ParseTimeOfDay(stopText);
    if (!start) QEL_LOG(Error, "Invalid start time format: {}", startText);
    if (!stop) QEL_LOG(Error, "Invalid stop time format: {}", stopText);
    if (!start || !stop) return false;
    settings.time = Time(*start);
    // 22:00:00 to 06:00:00 gives 21600 - 79200 = -57600, and adding 86400 makes 28800 seconds.
    // Equal times give a duration of 0, not a full day.
    seconds duration = stop->to_duration() - start->to_duration();
    if (duration < seconds{0}) duration += kDay;  // over midnight
    settings.duration = duration;
    return true;
}

bool QelCalendarDP::ConfigureTimePartAllDay(Settings& settings, std::string_view timeText) {
    // Clearing the time first makes an empty text mean the default time instead of whatever the
    // record held.
    ResetTimePart(settings, ConfigurationType::AllDay, SunOffsetType::None, true);
    return ConfigureTimeOfDay(settings, timeText, true, __func__);
}

bool QelCalendarDP::ConfigureTimePartDawnTillDusk(Settings& settings, std::string_view offsetBeginText,
                                                  bool offsetBeginNegative, std::string_view offsetEndText,
                                                  bool offsetEndNegative, std::string_view earliestText,
                                                  std::string_view latestText) {
    return ConfigureSun(settings, ConfigurationType::DawnTillDusk, SunOffsetType::AfterSunrise,
                        {offsetBeginText, offsetBeginNegative, std::pair{offsetEndText, offsetEndNegative}},
                        earliestText, latestText, __func__);
}

bool QelCalendarDP::ConfigureTimePartDuskTillDawn(Settings& settings, std::string_view offsetBeginText,
                                                  bool offsetBeginNegative, std::string_view offsetEndText,
                                                  bool offsetEndNegative, std::string_view earliestText,
                                                  std::string_view latestText) {
    // Differs from the dawn till dusk form in type and sun event alone, so both accept and refuse
    // the same texts.
    return ConfigureSun(settings, ConfigurationType::DuskTillDawn, SunOffsetType::AfterSunset,
                        {offsetBeginText, offsetBeginNegative, std::pair{offsetEndText, offsetEndNegative}},
                        earliestText, latestText, __func__);
}

bool QelCalendarDP::ConfigureTimePartPointInTimeDawn(Settings& settings, std::string_view offsetText,
                                                     bool offsetNegative, std::string_view earliestText,
                                                     std::string_view latestText) {
    // Without an end, offsetEnd stays absent as the reset left it. "00:15:00" with the negative
    // flag stores a begin offset of -900 seconds.
    return ConfigureSun(settings, ConfigurationType::PointInTimeDawn, SunOffsetType::Sunrise,
                        {offsetText, offsetNegative, std::nullopt}, earliestText, latestText, __func__);
}

bool QelCalendarDP::ConfigureTimePartPointInTimeDusk(Settings& settings, std::string_view offsetText,
                                                     bool offsetNegative, std::string_view earliestText,
                                                     std::string_view latestText) {
    return ConfigureSun(settings, ConfigurationType::PointInTimeDusk, SunOffsetType::Sunset,
                        {offsetText, offsetNegative, std::nullopt}, earliestText, latestText, __func__);
}

bool QelCalendarDP::ConfigureTimePartEarlistLatestTimePoint(Settings& settings, std::string_view earliestText,
                                                            std::string_view latestText) {
    // Two variables are used because joining the calls with && would skip the latest bound after a
    // bad earliest one. A readable bound is stored even when the other fails.
    const bool earliest = ConfigureBound(settings.earliestTimePoint, earliestText, "earliest");
    const bool latest = ConfigureBound(settings.latestTimePoint, latestText, "latest");
    return earliest && latest;
}
