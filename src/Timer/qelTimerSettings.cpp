/*
 * Converts the enumerations of a timer record to and from text, checks a record for consistency
 * and prints it for diagnostics. Each enumeration has one table that serves both directions, so a
 * single row makes an enumerator both parseable and printable. A further table maps sun offset
 * types by position to configuration types; a State falls back on it when a record gives neither a
 * configuration type nor a time. The tables are constant and the functions work on their
 * arguments, so there is no call order to keep.
 */
#include "Timer/qelTimerSettings.h"

#include <array>
#include <ostream>

#include "Include/qelTextTable.h"

namespace QEL::Timer {

namespace {

using Helper::TextRow;

// "None" is capitalised here but lower case in the two tables below; lookup is case-sensitive, so
// the spellings are not interchangeable.
constexpr TextRow<TimerType> kTimerTypes[] = {
    {"None", TimerType::None},           {"Periodic", TimerType::Periodic}, {"CalWeekly", TimerType::CalWeekly},
    {"CalMonthly", TimerType::CalMonthly}, {"CalYearly", TimerType::CalYearly}, {"CalOnce", TimerType::CalOnce},
    {"CalDaily", TimerType::CalDaily},
};

constexpr TextRow<ConfigurationType> kConfigurationTypes[] = {
    {"none", ConfigurationType::None},
    {"pointInTime", ConfigurationType::PointInTime},
    {"timeRange", ConfigurationType::TimeRange},
    {"allDay", ConfigurationType::AllDay},
    {"dawnTillDusk", ConfigurationType::DawnTillDusk},
    {"duskTillDawn", ConfigurationType::DuskTillDawn},
    {"pointInTimeDawn", ConfigurationType::PointInTimeDawn},
    {"pointInTimeDusk", ConfigurationType::PointInTimeDusk},
};

constexpr TextRow<SunOffsetType> kSunOffsetTypes[] = {
    {"none", SunOffsetType::None},          {"Sunrise", SunOffsetType::Sunrise},
    {"BeforeSunrise", SunOffsetType::BeforeSunrise}, {"AfterSunrise", SunOffsetType::AfterSunrise},
    {"Sunset", SunOffsetType::Sunset},      {"BeforeSunset", SunOffsetType::BeforeSunset},
    {"AfterSunset", SunOffsetType::AfterSunset},
};

// Configuration type of the sun offset types 1 to 6, indexed by the type minus 1.
constexpr std::array<std::uint8_t, 6> kSunConfiguration = {6, 3, 4, 7, 3, 5};

// Writes the bare count without a unit. A stored zero prints as 0 and so stays distinct from an
// unset value.
void WriteSeconds(std::ostream& os, const std::optional<std::chrono::seconds>& s) {
    if (s)
        os << s->count();
    else
        os << "not set";
}

void WriteTimeOfDay(std::ostream& os, const std::optional<Time::TimeOfDay>& t) {
    if (t)
        os << Time::Format(*t);
    else
        os << "not set";
}

}  // namespace

TimerType GetTimerType(std::string_view text) { return Helper::ValueOfText(kTimerTypes, text); }

ConfigurationType GetConfigurationType(std::string_view text) { return Helper::ValueOfText(kConfigurationTypes, text); }

SunOffsetType GetSunOffsetType(std::string_view text) { return Helper::ValueOfText(kSunOffsetTypes, text); }

std::string_view to_string(TimerType type) { return Helper::TextOfValue(kTimerTypes, type); }

std::string_view to_string(ConfigurationType type) { return Helper::TextOfValue(kConfigurationTypes, type); }

std::string_view to_string(SunOffsetType type) { return Helper::TextOfValue(kSunOffsetTypes, type); }

ConfigurationType ToConfigurationType(SunOffsetType type) {
    const auto index = static_cast<unsigned>(type);
    // Zero must be caught before the subtraction, because an unsigned 0 - 1 would wrap far past
    // the table.
    if (index < 1 || index > kSunConfiguration.size()) return ConfigurationType::None;
    // AfterSunset is 6, so slot 5 yields 5, DuskTillDawn; BeforeSunrise is 2, so slot 1 yields 3,
    // AllDay.
    return static_cast<ConfigurationType>(kSunConfiguration[index - 1]);
}

// The repeat date stays unset, and building a State from a CalOnce record without one throws, so a
// caller fills it in first.
Settings Settings::Default() {
    Settings s{};
    s.timerType = TimerType::CalOnce;
    s.active = true;
    s.triggerValue = -1;
    return s;
}

bool Validate(const Settings& s) {
    // A missing bound passes, and so do equal bounds. Earliest 22:00 with latest 06:00 passes for
    // DuskTillDawn but fails for TimeRange.
    const bool dayConsistent = s.configurationType == ConfigurationType::DuskTillDawn || !s.earliestTimePoint ||
                               !s.latestTimePoint ||
                               s.latestTimePoint->to_duration() >= s.earliestTimePoint->to_duration();
    const bool validityConsistent = !s.validityBegin || !s.validityEnd || !(s.validityEnd < s.validityBegin);
    return dayConsistent && validityConsistent;
}

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    os << "configurationType: " << to_string(s.configurationType) << '\n';
    os << "time: " << s.time << '\n';
    os << "duration: ";
    WriteSeconds(os, s.duration);
    os << '\n' << "sunOffsetType: " << to_string(s.sunOffsetType) << '\n';
    os << "offsetBegin: ";
    WriteSeconds(os, s.offsetBegin);
    os << '\n' << "offsetEnd: ";
    WriteSeconds(os, s.offsetEnd);
    os << '\n' << "earliestTimePoint: ";
    WriteTimeOfDay(os, s.earliestTimePoint);
    os << '\n' << "latestTimePoint: ";
    WriteTimeOfDay(os, s.latestTimePoint);
    os << '\n' << "timerType: " << to_string(s.timerType) << '\n';
    os << "repeat: " << s.repeat << '\n';
    os << "weekdays: " << s.weekdays.Format(Weekdays::LETTERS) << '\n';
    os << "period: " << s.period << '\n';
    os << "repetitionValue: " << s.repetitionValue << '\n';
    // Written out here because this field counts minutes: WriteSeconds would accept it through an
    // implicit conversion and print 5 minutes as 300.
    os << "randomOffset: ";
    if (s.randomOffset)
        os << s.randomOffset->count();
    else
        os << "not set";
    os << '\n' << "validityBegin: " << s.validityBegin << '\n';
    os << "validityEnd: " << s.validityEnd << '\n';
    os << "repetitionCount: " << s.repetitionCount << '\n';
    // boolalpha sticks to the stream, so it is switched off again before the caller writes more.
    os << "active: " << std::boolalpha << s.active << std::noboolalpha << '\n';
    os << "triggerValue: " << s.triggerValue << '\n';
    os << "name: " << s.name << '\n';
    return os;
}

}  // namespace QEL::Timer
