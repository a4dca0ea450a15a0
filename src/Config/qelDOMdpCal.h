#pragma once
// QelCalendarDP: a timer datapoint whose settings can be filled from a
// legacy calendar text (InitFromString) and whose time part can be built
// from the texts and flags of one configuration (ConfigureTimePart).
//
// Legacy calendar texts, told apart by what they contain:
//   "24.12.2025 18:30:00"   yearly on day 24 of month 12 at 18:30 (the year is not used)
//   "07:15:00"              daily at 07:15
//   "07:00:00 MTWTF--"      weekly at 07:00 on the days given
//   "sunrise", "sunset"     daily from sunrise to sunset (from sunset to sunrise)
//   "sunrise MTWTF--"       the same on the days given
//   "3600"                  periodic, every 3600 seconds
// The seven day characters follow the time of day or the keyword after one
// separator, a blank or '-': position 1 is Monday, 7 Sunday, '-' an absent
// day ("07:00:00 MTWTF--" selects Monday to Friday).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Config/qelDOMdpTmr.h"
#include "Timer/qelTimerSettings.h"

class QelCalendarDP : public DOM::Typed<QelCalendarDP, QelTimerDP> {
public:
    QelCalendarDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelCalendarDP() override;

    // Writes the fields the text names into the existing settings of id as
    // one change. False, nothing written, for an empty or unreadable text;
    // true for a readable text also when id has no settings (nothing stored).
    bool InitFromString(const std::string& text, unsigned int id);

    // Replaces `settings` by the default record with its time part
    // configured for `type` (only the default record for a type outside 1
    // to 7); false, `settings` unchanged, when the configuration fails.
    static bool ConfigureTimePart(Settings& settings, QEL::Timer::ConfigurationType type, std::string_view timeText,
                                  std::string_view stopTimeText, std::string_view offsetBeginText,
                                  bool offsetBeginNegative, std::string_view offsetEndText, bool offsetEndNegative,
                                  std::string_view earliestText, std::string_view latestText);

    // Time parts on a record in place; texts of times of day read "%H:%M:%S".
    static bool ConfigureTimePartPointInTime(Settings& settings, std::string_view timeText);
    // A stop earlier than the start runs over midnight (22:00:00 to 06:00:00 is 8 hours).
    static bool ConfigureTimePartRange(Settings& settings, std::string_view startText, std::string_view stopText);
    static bool ConfigureTimePartAllDay(Settings& settings, std::string_view timeText);
    static bool ConfigureTimePartDawnTillDusk(Settings& settings, std::string_view offsetBeginText,
                                              bool offsetBeginNegative, std::string_view offsetEndText,
                                              bool offsetEndNegative, std::string_view earliestText,
                                              std::string_view latestText);
    static bool ConfigureTimePartDuskTillDawn(Settings& settings, std::string_view offsetBeginText,
                                              bool offsetBeginNegative, std::string_view offsetEndText,
                                              bool offsetEndNegative, std::string_view earliestText,
                                              std::string_view latestText);
    static bool ConfigureTimePartPointInTimeDawn(Settings& settings, std::string_view offsetText, bool offsetNegative,
                                                 std::string_view earliestText, std::string_view latestText);
    static bool ConfigureTimePartPointInTimeDusk(Settings& settings, std::string_view offsetText, bool offsetNegative,
                                                 std::string_view earliestText, std::string_view latestText);
    // Earliest and latest times of day; 00:00:00 makes a bound absent.
    static bool ConfigureTimePartEarlistLatestTimePoint(Settings& settings, std::string_view earliestText,
                                                        std::string_view latestText);
};
