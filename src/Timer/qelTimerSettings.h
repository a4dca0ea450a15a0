#pragma once
// The configuration record of one switching rule of a timer, its
// enumerations with their text forms, its consistency check and debug text,
// and the interface that gives a timer the position of the installation.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "Time/qelTime.h"
#include "Time/qelWeekdays.h"

namespace QEL::Timer {

// Values 1 to 3 have no text and no meaning; they are stored if given.
enum class TimerType : std::uint8_t {
    None = 0,
    Periodic = 4,
    CalWeekly = 5,
    CalMonthly = 6,
    CalYearly = 7,
    CalOnce = 8,
    CalDaily = 9,
};

enum class ConfigurationType : std::uint8_t {
    None = 0,
    PointInTime = 1,
    TimeRange = 2,
    AllDay = 3,
    DawnTillDusk = 4,
    DuskTillDawn = 5,
    PointInTimeDawn = 6,
    PointInTimeDusk = 7,
};

enum class SunOffsetType : std::uint8_t {
    None = 0,
    Sunrise = 1,
    BeforeSunrise = 2,
    AfterSunrise = 3,
    Sunset = 4,
    BeforeSunset = 5,
    AfterSunset = 6,
};

// The exact (case-sensitive) text of a row; 0 for an empty or unknown text.
TimerType GetTimerType(std::string_view text);
ConfigurationType GetConfigurationType(std::string_view text);
SunOffsetType GetSunOffsetType(std::string_view text);
// The text of the row with that value; "<unknown>" for a value without one.
std::string_view to_string(TimerType type);
std::string_view to_string(ConfigurationType type);
std::string_view to_string(SunOffsetType type);
// The configuration type a sun offset type 1 to 6 selects; None for any other.
ConfigurationType ToConfigurationType(SunOffsetType type);

using Minutes = std::chrono::duration<std::int64_t, std::ratio<60>>;

struct Settings {
    ConfigurationType configurationType{};
    Time time;
    std::optional<std::chrono::seconds> duration;
    SunOffsetType sunOffsetType{};
    std::optional<std::chrono::seconds> offsetBegin;
    std::optional<std::chrono::seconds> offsetEnd;
    std::optional<Time::TimeOfDay> earliestTimePoint;
    std::optional<Time::TimeOfDay> latestTimePoint;
    TimerType timerType{};
    Time repeat;
    Weekdays weekdays;
    std::uint32_t period = 0;
    std::uint32_t repetitionValue = 0;
    std::optional<Minutes> randomOffset;
    Time validityBegin;
    Time validityEnd;
    std::uint32_t repetitionCount = 0;
    bool active = false;
    std::int32_t triggerValue = 0;
    std::string name;

    // The record a timer stores for a new rule: "CalOnce", active, trigger value -1.
    static Settings Default();
};

// True when the record may be stored: earliest not after latest (unless the
// ranges run over midnight, duskTillDawn), validity end not before its begin.
bool Validate(const Settings& settings);

// One "label: value" line per field, for diagnostics.
std::ostream& operator<<(std::ostream& os, const Settings& settings);

// The position of the installation for the sun times. Implementations answer
// calls from any thread and keep no state outside a lock.
class ITimerConfig {
public:
    virtual double GetLongitude() const = 0;  // degrees, east positive
    virtual double GetLatitude() const = 0;   // degrees, north positive
    virtual ~ITimerConfig() = default;

protected:
    ITimerConfig() = default;
    ITimerConfig(const ITimerConfig&) = default;
    ITimerConfig& operator=(const ITimerConfig&) = default;
};

}  // namespace QEL::Timer
