#include "PAL/qelLog.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

#include <boost/filesystem.hpp>
#include <fmt/compile.h>

#include "Common/qelHelper.h"
#include "PAL/qelSyslog.h"

namespace fs = boost::filesystem;

namespace {


constexpr std::array<std::string_view, 5> kLevelNames{"Verbose", "Info", "Warning", "Error", "Crash"};

long CachedThreadId() {
    thread_local const long tid = static_cast<long>(::syscall(SYS_gettid));
    return tid;
}

// Rotates the log file, which has reached its maximum size. False when a
// file-system operation failed.
bool Rotate(const std::string& path, std::uint16_t count) {
    boost::system::error_code ec;
    if (count == 0) return fs::remove(path, ec) || !ec;
    const auto numbered = [&](unsigned n) { return fs::path(fmt::format("{}.{}", path, n)); };
    for (unsigned i = count; i >= 1; --i) {
        const fs::path rotated = numbered(i);
        if (!fs::exists(fs::status(rotated, ec))) continue;
        if (i == count)
            fs::remove(rotated, ec);
        else
            fs::rename(rotated, numbered(i + 1), ec);
        if (ec) return false;
    }
    fs::rename(path, numbered(1), ec);
    return !ec;
}

// Opens the log file for appending, rotating it first when it is due: the
// size is taken from the open descriptor, so a line costs no extra path look-up.
Helper::File::FileDescriptor OpenRotated(const std::string& path, std::uint32_t maxSize, std::uint16_t count) {
    using Helper::File::WriteFileMode;
    auto file = Helper::File::open_for_write(path, WriteFileMode::Append);
    struct stat status {};
    if (!file || ::fstat(file.Get(), &status) != 0) return file;
    if (static_cast<std::uint64_t>(status.st_size) < maxSize) return file;
    file.Close();
    if (!Rotate(path, count)) return Helper::File::FileDescriptor();
    return Helper::File::open_for_write(path, WriteFileMode::Append);
}

bool WriteToFile(QELSYSCONFIG& config, std::string_view line) {
    std::lock_guard lock(config.FileMutex);
    // The record may have been destroyed while this thread waited for the lock.
    if ((config.OutputFlags.load() & QelLogFile) == 0) return false;
    const std::string& path = config.LogFilePathLocked();
    if (path.empty()) return false;
    try {
        auto file = OpenRotated(path, config.MaximumFileSize, config.RotatedFiles);
        if (!file) return false;
        const bool written = Helper::File::write_all(file.Get(), line);
        return file.Close() && written;
    } catch (const std::exception&) {
        return false;  // the file output of this record is lost; the caller goes on
    }
}

void FormatLine(fmt::memory_buffer& out, QelLogLevel level, std::string_view message, std::string_view function,
                std::string_view file, int line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    const time_t seconds = now.tv_sec;
    ::gmtime_r(&seconds, &utc);
    fmt::format_to(std::back_inserter(out),
                   FMT_COMPILE("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}+0000 | {:7} | {:7.7} | {} [{}] ({}:{})\n"),
                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                   now.tv_nsec / 1000000, CachedThreadId(), QelLogLevelName(level), message, function, file, line);
}

}  // namespace

// Built before g_sc in this translation unit; zero-initialised storage reads
// as "logging off" before it is built, and its destructor turns logging off.
QELSYSCONFIG g_qelSysConfig;
QelSysConfig g_sc;

QELSYSCONFIG::~QELSYSCONFIG() {
    // Late log calls (other static destructors) see logging off from here on.
    OutputFlags.store(0);
    std::lock_guard lock(FileMutex);
}

void QELSYSCONFIG::SetLogFilePath(std::string path) {
    std::lock_guard lock(FileMutex);
    m_logFilePath = std::move(path);
}

std::string QELSYSCONFIG::GetLogFilePath() const {
    std::lock_guard lock(FileMutex);
    return m_logFilePath;
}

QelSysConfig::QelSysConfig() : m_pConfig(&g_qelSysConfig) {}

QelSysConfig& QelSysConfig::operator=(const QelSysConfig& other) {
    if (other.m_pConfig == m_pConfig) return *this;
    QELSYSCONFIG& to = *m_pConfig;
    const QELSYSCONFIG& from = *other.m_pConfig;
    to.MinimumLevel.store(from.MinimumLevel.load());
    to.OutputFlags.store(from.OutputFlags.load());
    to.SyslogServer = from.SyslogServer;
    to.SyslogPort = from.SyslogPort;
    to.Rfc5424 = from.Rfc5424;
    to.SetLogFilePath(from.GetLogFilePath());
    to.MaximumFileSize = from.MaximumFileSize;
    to.RotatedFiles = from.RotatedFiles;
    return *this;
}

std::string_view QelLogLevelName(QelLogLevel level) {
    const auto index = static_cast<std::int32_t>(level);
    if (index < 0 || index >= static_cast<std::int32_t>(kLevelNames.size())) return "<unknown>";
    return kLevelNames[static_cast<std::size_t>(index)];
}

bool QelLog(QelLogLevel level, std::string_view message, std::string_view function, std::string_view file, int line) {
    const std::uint32_t flags = g_qelSysConfig.OutputFlags.load(std::memory_order_relaxed);
    if (flags == 0 || static_cast<std::int32_t>(level) < g_qelSysConfig.MinimumLevel.load(std::memory_order_relaxed))
        return false;

    fmt::memory_buffer buffer;
    FormatLine(buffer, level, message, function, file, line);
    const std::string_view text(buffer.data(), buffer.size());

    bool taken = false;
    if (flags & QelLogConsole) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        taken = true;
    }
    if (flags & QelLogFile) taken = WriteToFile(g_qelSysConfig, text) || taken;
    if (flags & (QelLogRemoteSyslog | QelLogLocalSyslog)) {
        const std::string syslogText = QelSysLogText(g_qelSysConfig.Rfc5424, level, message, function, file, line);
        if ((flags & QelLogRemoteSyslog) && QelSysLog(syslogText, level, function)) taken = true;
        if ((flags & QelLogLocalSyslog) && QelLocalSysLog(syslogText, level)) taken = true;
    }
    return taken;
}
