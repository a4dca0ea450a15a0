#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "PAL/qelSocket.h"

enum class QelLogLevel : std::int32_t {
    Verbose = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
    Crash = 4,
};

// Output flags of the logging configuration.
enum QelLogOutput : std::uint32_t {
    QelLogConsole = 1,
    QelLogRemoteSyslog = 4,
    QelLogLocalSyslog = 8,
    QelLogFile = 16,
};

// The process-wide logging configuration. The host sets it during start-up;
// the level and the flags are atomic because every log call on every thread
// reads them while a host or plug-in may still change them.
class QELSYSCONFIG {
public:
    QELSYSCONFIG() = default;
    ~QELSYSCONFIG();
    QELSYSCONFIG(const QELSYSCONFIG&) = delete;
    QELSYSCONFIG& operator=(const QELSYSCONFIG&) = delete;

    std::atomic<std::int32_t> MinimumLevel{static_cast<std::int32_t>(QelLogLevel::Error)};
    std::atomic<std::uint32_t> OutputFlags{0};
    std::uint32_t SyslogServer = 0xFFFFFFFF;  // IPv4, network byte order
    std::uint16_t SyslogPort = 514;           // host byte order
    bool Rfc5424 = false;

    // The path is read while the file mutex is held; set it through these.
    void SetLogFilePath(std::string path);
    std::string GetLogFilePath() const;

    std::uint32_t MaximumFileSize = 0x40000;
    std::uint16_t RotatedFiles = 2;

    QelSocket SyslogSocket;  // remote syslog output, opened on first use
    mutable std::mutex FileMutex;

    // For the writer of the log file, which holds FileMutex.
    const std::string& LogFilePathLocked() const { return m_logFilePath; }

private:
    std::string m_logFilePath;  // guarded by FileMutex
};

// Handle to the process-wide configuration record.
class QelSysConfig {
public:
    QelSysConfig();
    QelSysConfig(const QelSysConfig&) = default;
    // Copies the eight settings, never the socket or the mutex.
    QelSysConfig& operator=(const QelSysConfig& other);

    QELSYSCONFIG* operator->() const { return m_pConfig; }
    QELSYSCONFIG& operator*() const { return *m_pConfig; }

    QELSYSCONFIG* m_pConfig;
};

// The one configuration record; hosts reach it through g_sc.
extern QELSYSCONFIG g_qelSysConfig;
extern QelSysConfig g_sc;

std::string_view QelLogLevelName(QelLogLevel level);

// The gate every call site tests before it builds its message. With logging
// off it costs one relaxed load.
inline bool QelLoggingStateIsActive(QelLogLevel level) {
    if (g_qelSysConfig.OutputFlags.load(std::memory_order_relaxed) == 0) return false;
    return static_cast<std::int32_t>(level) >= g_qelSysConfig.MinimumLevel.load(std::memory_order_relaxed);
}

bool QelLog(QelLogLevel level, std::string_view message, std::string_view function, std::string_view file, int line);

// Builds and writes the message only when the level is active:
//   QEL_LOG(Error, "Open socket failed (errno={})!", errno);
// QEL_LOG_AS names another function in the line (helpers of an operation).
#define QEL_LOG_AS(level, function, ...)                                                        \
    do {                                                                                        \
        if (QelLoggingStateIsActive(QelLogLevel::level))                                        \
            QelLog(QelLogLevel::level, fmt::format(__VA_ARGS__), function, __FILE_NAME__, __LINE__); \
    } while (false)
#define QEL_LOG(level, ...) QEL_LOG_AS(level, __func__, __VA_ARGS__)
