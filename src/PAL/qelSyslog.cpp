#include "PAL/qelSyslog.h"

#include <fmt/format.h>

#include "PAL/qelLog.h"

std::string QelSysLogText(bool rfc5424, QelLogLevel level, std::string_view message, std::string_view function,
                          std::string_view file, int line) {
    std::string text;
    if (rfc5424) {
        text.assign(message);
    } else {
        text = fmt::format("{}: {}", QelLogLevelName(level), message);
        if (!function.empty()) fmt::format_to(std::back_inserter(text), " {{{}}}", function);
    }
    if (!file.empty()) fmt::format_to(std::back_inserter(text), " [{} ({})]", file, line);
    return text;
}

// The senders arrive with the syslog outputs; until then both flags pass the
// gate and write nothing.
bool QelSysLog(std::string_view, QelLogLevel, std::string_view) { return false; }

bool QelLocalSysLog(std::string_view, QelLogLevel) { return false; }
