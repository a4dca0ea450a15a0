#include "PAL/qelLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <boost/filesystem.hpp>
#include <fmt/compile.h>

#include "Common/qelHelper.h"
#include "PAL/qelSyslog.h"

namespace fs = boost::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kLevelNames{"Verbose", "Info", "Warning", "Error", "Crash"};
constexpr std::string_view kUnknownLevel = "<unknown>";

// The level texts as the line shows them: left-aligned in 7 columns, cut
// after 7 characters; the last one is that of every unknown level.
constexpr std::size_t kLevelWidth = 7;
constexpr auto kLevelColumns = [] {
    std::array<std::array<char, kLevelWidth>, kLevelNames.size() + 1> columns{};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string_view name = i < kLevelNames.size() ? kLevelNames[i] : kUnknownLevel;
        for (std::size_t c = 0; c < kLevelWidth; ++c) columns[i][c] = c < name.size() ? name[c] : ' ';
    }
    return columns;
}();

// The calling thread's kernel id, right-aligned in 7 columns; taken once per thread.
std::string_view ThreadIdColumn() {
    struct Column {
        Column() {
            const auto end = fmt::format_to_n(text.data(), text.size(), "{:7}", static_cast<long>(::syscall(SYS_gettid)));
            size = end.size < text.size() ? end.size : text.size();
        }
        std::array<char, 24> text{};
        std::size_t size = 0;
    };
    thread_local const Column column;
    return {column.text.data(), column.size};
}

std::string_view LevelColumn(QelLogLevel level) {
    const auto index = static_cast<std::uint32_t>(level);  // negative levels compare as large
    const auto& column = kLevelColumns[std::min<std::size_t>(index, kLevelNames.size())];
    return {column.data(), column.size()};
}

// Writes `value` as `width` decimal digits with leading zeros.
char* PutDigits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    return at + width;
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

// The size of the open file: its end, which one lseek finds without the
// path look-up of a stat. 0 for what has no end (a pipe).
std::uint64_t SizeOf(int fd) {
    const off64_t end = ::lseek64(fd, 0, SEEK_END);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Opens the log file for appending, rotating it first when it is due.
Helper::File::FileDescriptor OpenRotated(const std::string& path, std::uint32_t maxSize, std::uint16_t count) {
    using Helper::File::WriteFileMode;
    auto file = Helper::File::open_for_write(path.c_str(), WriteFileMode::Append);
    if (!file || SizeOf(file.Get()) < maxSize) return file;
    file.Close();
    if (!Rotate(path, count)) return Helper::File::FileDescriptor();
    return Helper::File::open_for_write(path.c_str(), WriteFileMode::Append);
}

// Opens, checks the size and appends under the file mutex; the descriptor is
// closed after the mutex is released.
bool WriteToFile(QELSYSCONFIG& config, std::string_view line) {
    Helper::File::FileDescriptor file;
    bool written = false;
    {
        std::lock_guard lock(config.FileMutex);
        // The record may have been destroyed while this thread waited for the lock.
        if ((config.OutputFlags.load() & QelLogFile) == 0) return false;
        const std::string& path = config.LogFilePathLocked();
        if (path.empty()) return false;
        try {
            file = OpenRotated(path, config.MaximumFileSize, config.RotatedFiles);
        } catch (const std::exception&) {
            return false;  // the file output of this record is lost; the caller goes on
        }
        if (!file) return false;
        written = Helper::File::write_all(file.Get(), line);
    }
    return file.Close() && written;
}

void FormatLine(fmt::memory_buffer& out, QelLogLevel level, std::string_view message, std::string_view function,
                std::string_view file, int line) {
    using namespace std::chrono;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Calendar arithmetic of its own: gmtime_r takes the time-zone lock.
    const sys_seconds instant{seconds(now.tv_sec)};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{instant - day};
    // "YYYY-MM-DD HH:MM:SS.mmm"
    std::array<char, 23> stamp;
    char* at = PutDigits(stamp.data(), static_cast<unsigned>(static_cast<int>(date.year())), 4);
    *at++ = '-';
    at = PutDigits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = PutDigits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = ' ';
    at = PutDigits(at, static_cast<unsigned>(time.hours().count()), 2);
    *at++ = ':';
    at = PutDigits(at, static_cast<unsigned>(time.minutes().count()), 2);
    *at++ = ':';
    at = PutDigits(at, static_cast<unsigned>(time.seconds().count()), 2);
    *at++ = '.';
    PutDigits(at, static_cast<unsigned>(now.tv_nsec / 1000000), 3);
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}+0000 | {} | {} | {} [{}] ({}:{})\n"),
                   std::string_view(stamp.data(), stamp.size()), ThreadIdColumn(), LevelColumn(level), message,
                   function, file, line);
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
    if (index < 0 || index >= static_cast<std::int32_t>(kLevelNames.size())) return kUnknownLevel;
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
