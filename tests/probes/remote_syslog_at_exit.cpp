// Remote syslog output while the process exits: the timer scheduler, a static
// of the library, closes its thread during static destruction and logs at
// Info through the remote output, whose retry state was built long after the
// library's statics. The lines must still go out and the exit stay clean.
//
// The scenario runs in a child; the parent receives its datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qelTimer.h"

using namespace std::chrono_literals;

namespace {

class OnceTimer : public QelTimer {
public:
    OnceTimer() : QelTimer("Once") {}
    DWORD OnTimer() override {
        m_fired = true;
        return 0;
    }
    std::atomic<bool> m_fired{false};
};

[[noreturn]] void Child(std::uint16_t port) {
    g_sc->SyslogServer = IpAddress2DWORD("127.0.0.1");
    g_sc->SyslogPort = port;
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Info);
    g_sc->OutputFlags = QelLogRemoteSyslog;
    OnceTimer timer;
    if (!timer.Create(5ms, 0ms, true)) std::_Exit(4);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!timer.m_fired && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    if (!timer.m_fired) std::_Exit(5);
    QelLog(QelLogLevel::Info, "exiting", "Child", "probe", 1);
    std::exit(0);  // the timer stays open: the scheduler still runs at exit
}

}  // namespace

int main() {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (receiver < 0 || ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 2;

    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) Child(ntohs(address.sin_port));
    int status = 0;
    ::waitpid(child, &status, 0);

    // Loopback delivers at once: everything the child sent is queued now.
    std::vector<std::string> lines;
    char buffer[2048];
    for (ssize_t n; (n = ::recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        lines.emplace_back(buffer, static_cast<std::size_t>(n));
    ::close(receiver);

    bool exiting = false;
    bool loggedAtExit = false;
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
        if (line.find("exiting") != std::string::npos) exiting = true;
        else if (exiting && line.find("TimerScheduler") != std::string::npos) loggedAtExit = true;
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && loggedAtExit;
    std::printf("child status %d, scheduler logged at exit %d: %s\n", status, loggedAtExit ? 1 : 0,
                ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
