#pragma once
#include <cstdint>
#include <string>
#include <string_view>

enum class QelLogLevel : std::int32_t;

// Priority of facility LOCAL0 for a level (128 for Crash and unknown levels).
int QelSysLogPriority(QelLogLevel level);

// The short text both syslog outputs send for one record.
std::string QelSysLogText(bool rfc5424, QelLogLevel level, std::string_view message, std::string_view function,
                          std::string_view file, int line);

// Remote output: one UDP datagram to the configured server.
bool QelSysLog(std::string_view text, QelLogLevel level, std::string_view appName);

// Local output through syslog(3).
bool QelLocalSysLog(std::string_view text, QelLogLevel level);
