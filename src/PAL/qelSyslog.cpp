#include "PAL/qelSyslog.h"

#include <netinet/in.h>
#include <syslog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qel_ntl.h"

namespace {

constexpr std::array<const char*, 12> s_rgSyslogMonth{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<int, 4> kPriorities{135, 134, 132, 131};  // LOCAL0 + severity of Verbose..Error
constexpr int kEmergencyPriority = 128;
constexpr std::size_t kMaxAppName = 48;
constexpr auto kRetryInterval = std::chrono::seconds(60);

// Retry state of the remote sender, shared by all threads for the life of the process.
class SyslogOpener {
public:
    // Opens the socket when it is closed and a try is due. False when it stays closed.
    bool EnsureOpen(QelSocket& socket) {
        std::lock_guard lock(m_mutex);
        if (socket.IsOpen()) return true;
        const std::uint32_t attempt = m_attempts++;
        if (attempt <= 2 || QelTickDiff(QelTickCount(), m_lastAttempt) > kRetryInterval) {
            socket.Open(false, 0);
            m_lastAttempt = QelTickCount();
        }
        return socket.IsOpen();
    }

private:
    std::mutex m_mutex;
    std::uint32_t m_attempts = 0;
    std::chrono::steady_clock::time_point m_lastAttempt = QelTickCount();
};

// Built on the first call, which stores the time of the "last attempt", and
// never destroyed: whatever logs while the process exits (static destructors,
// the timer scheduler closing its thread) still finds it.
SyslogOpener& Opener() {
    union NeverDestroyed {
        NeverDestroyed() : opener() {}
        ~NeverDestroyed() {}
        SyslogOpener opener;
    };
    static NeverDestroyed holder;
    return holder.opener;
}

// Keeps the socket's own failure line from re-entering the remote output.
thread_local bool t_inRemoteSyslog = false;

class ReentryGuard {
public:
    ReentryGuard() { t_inRemoteSyslog = true; }
    ~ReentryGuard() { t_inRemoteSyslog = false; }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
};

// RFC 5424 APP-NAME: printable US-ASCII, at most 48 characters, "-" when empty.
std::string AppName(std::string_view name) {
    std::string result;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) continue;
        result.push_back(c);
        if (result.size() == kMaxAppName) break;
    }
    return result.empty() ? std::string("-") : result;
}

std::string RemoteMessage(int priority, std::string_view text, std::string_view appName, bool rfc5424) {
    const qel_time now = qel_time::GetCurrentTime();
    if (rfc5424)
        return fmt::format("<{:d}>1 {:s} - {:s} - - - {:s}", priority, now.format("%Y-%m-%dT%H:%M:%SZ", false),
                           AppName(appName), text);
    QELTIME fields;
    fields.Set(now);
    const int month = std::clamp<int>(fields.Month, 1, 12);
    return fmt::format("<{:d}> {:s} {:02d} {:02d}:{:02d}:{:02d} {:s}", priority,
                       s_rgSyslogMonth[static_cast<std::size_t>(month - 1)], fields.Day, fields.Hour, fields.Minute,
                       fields.Second, text);
}

}  // namespace

int QelSysLogPriority(QelLogLevel level) {
    const auto value = static_cast<std::uint32_t>(level);  // negative levels compare as large
    return value <= 3 ? kPriorities[value] : kEmergencyPriority;
}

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

bool QelSysLog(std::string_view text, QelLogLevel level, std::string_view appName) {
    SyslogOpener& opener = Opener();
    if (text.empty() || t_inRemoteSyslog) return false;
    ReentryGuard guard;
    QELSYSCONFIG& config = *g_sc;
    if (!opener.EnsureOpen(config.SyslogSocket)) return false;
    const std::string message = RemoteMessage(QelSysLogPriority(level), text, appName, config.Rfc5424);
    QELSOCKADDR to;
    to.family = AF_INET;
    to.port = htons(config.SyslogPort);
    to.address = config.SyslogServer;
    return config.SyslogSocket.SendTo(message.data(), static_cast<unsigned>(message.size()), to);
}

bool QelLocalSysLog(std::string_view text, QelLogLevel level) {
    // The text goes through "%.*s" unchanged: percent signs are not special there.
    ::syslog(QelSysLogPriority(level), "%.*s", static_cast<int>(text.size()), text.data());
    return true;
}
