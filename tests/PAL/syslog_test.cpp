/*
 * Checks syslog output from the text tables to the bytes on the wire, using a real rsyslogd, a
 * plain UDP receiver and a socket bound to /dev/log. The remote tests steer the library through
 * the shared settings in g_sc, so a SyslogSettings object has to exist before they are changed,
 * and ClockGuard fixes the time where whole lines are compared. Two test bodies depend on the
 * remote socket never having been opened; RunInFreshProcess gives them such a process by starting
 * the test program again with a filter for that one test.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PAL/qelLog.h"
#include "PAL/qelSyslog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qel_ntl.h"
#include "support/TestSupport.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// 2024-03-05 07:08:09 UTC from the replaceable time source.
class FixedClock : public qel_timeMock {
public:
    qel_time GetCurrentTime() override { return qel_time(1709622489, false); }
    qel_time GetLocalTime() override { return qel_time(1709622489, true); }
    bool SetSystemTime(QELTIME) override { return false; }
};

// The time source is registered by address, so the destructor has to withdraw it before m_clock
// goes away.
class ClockGuard {
public:
    ClockGuard() { qel_time::SetTimeMocking(&m_clock); }
    ~ClockGuard() { qel_time::SetTimeMocking(nullptr); }

private:
    FixedClock m_clock;
};

// Saves and restores the remote syslog settings.
class SyslogSettings {
public:
    SyslogSettings()
        : m_flags(g_sc->OutputFlags.load()), m_level(g_sc->MinimumLevel.load()), m_server(g_sc->SyslogServer),
          m_port(g_sc->SyslogPort), m_rfc(g_sc->Rfc5424) {}
    // Also runs when a failed ASSERT leaves the test early, so later tests in the process do not
    // inherit its port, format or output flags.
    ~SyslogSettings() {
        g_sc->OutputFlags = m_flags;
        g_sc->MinimumLevel = m_level;
        g_sc->SyslogServer = m_server;
        g_sc->SyslogPort = m_port;
        g_sc->Rfc5424 = m_rfc;
    }
    // The server address is stored in network order, the port in host order. The output flags stay
    // as they are: a direct QelSysLog call sends without them, while the route through QelLog
    // needs QelLogRemoteSyslog set.
    void Remote(std::uint16_t port, bool rfc5424) {
        g_sc->SyslogServer = IpAddress2DWORD("127.0.0.1");
        g_sc->SyslogPort = port;
        g_sc->Rfc5424 = rfc5424;
    }

private:
    std::uint32_t m_flags;
    std::int32_t m_level;
    std::uint32_t m_server;
    std::uint16_t m_port;
    bool m_rfc;
};

// A real syslog daemon on 127.0.0.1 that writes every raw message to a file.
class RsyslogServer {
public:
    RsyslogServer() {
        {
            // The inner block ends the probe before the daemon starts, because the port must be
            // free again when rsyslogd binds it.
            TestSupport::UdpReceiver probe;  // a free port
            m_port = probe.Port();
        }
        m_out = m_dir.File("out.log");
        // The stream is a temporary, so the file is complete and closed at the end of this
        // statement, before the daemon reads it. The rawmsg template writes a message as received,
        // priority and header included, which lets the test compare whole lines.
        std::ofstream(m_dir.File("rsyslog.conf"))
            << "global(workDirectory=\"" << m_dir.Path().string() << "\")\n"
            << "module(load=\"imudp\")\n"
            << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << m_port << "\")\n"
            << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << m_out << "\" template=\"raw\")\n";
        const std::string conf = m_dir.File("rsyslog.conf");
        const std::string pid = m_dir.File("rsyslog.pid");
        std::vector<std::string> args{"/usr/sbin/rsyslogd", "-n", "-f", conf, "-i", pid};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change until the spawn is
        // done. The list ends with a null pointer, as posix_spawn requires.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        m_started = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn skips the wait, which could otherwise take about ten seconds.
        m_started = m_started && WaitReady();
    }
    ~RsyslogServer() {
        // The check matters: m_pid starts as -1, and kill with -1 would signal every process this
        // user may reach. Waiting for the exit makes sure the daemon is gone before m_dir, which
        // holds its files, is destroyed.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_started; }
    std::uint16_t Port() const { return m_port; }
    // Waits until the file holds `lines` lines.
    std::vector<std::string> Lines(std::size_t lines) const {
        std::vector<std::string> result;
        // Each pass reads the file anew from the start, as the daemon may have appended to it.
        // After 10 s the lines found so far are returned, so the caller has to check the count.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            result.clear();
            std::ifstream in(m_out);
            // Leaves out the probes of WaitReady, of which several may have reached the file.
            for (std::string line; std::getline(in, line);)
                if (line != "ready") result.push_back(line);
            if (result.size() >= lines) break;
            std::this_thread::sleep_for(20ms);
        }
        return result;
    }

private:
    // An unconnected UDP sender is not told that nobody listens yet, so the probe is repeated
    // until one appears in the output file. With 200 rounds of 50 ms it gives up after about 10 s.
    bool WaitReady() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ready = false;
        for (int i = 0; i < 200 && !ready; ++i) {
            ::sendto(fd, "ready", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(50ms);
            ready = TestSupport::ReadFile(m_out).find("ready") != std::string::npos;
        }
        ::close(fd);
        return ready;
    }

    TestSupport::TempDir m_dir;
    std::string m_out;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_started = false;
};

// Runs a test that needs the remote output as a fresh process has it (socket
// never opened, no attempt made): here when this process runs no other test,
// otherwise alone in a new copy of the test program.
void RunInFreshProcess(void (*body)()) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // This also stops the recursion: the filter leaves the child one test to run, so it takes this
    // branch and calls body directly.
    if (unit.test_to_run_count() == 1) return body();
    char exe[4096];
    // readlink does not terminate the text, so one byte is kept back for the zero added below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) GTEST_SKIP() << "cannot find the test program to run this test alone";
    exe[n] = '\0';
    const ::testing::TestInfo& test = *unit.current_test_info();
    // Gives, for example, --gtest_filter=RemoteSyslog.RetriesThreeTimesThenWaits.
    std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    TestSupport::TempDir dir;
    const std::string output = dir.File("output");
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the open: descriptor 1 already leads to the file when 2 becomes its copy, so
    // both streams end up there.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, exe, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Under a user-mode emulator the program may not be able to start itself:
    // the spawn fails, or its child ends with 127 before writing anything.
    if (spawned != 0) GTEST_SKIP() << "cannot start the test program to run this test alone: " << std::strerror(spawned);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string text = TestSupport::ReadFile(output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && text.empty())
        GTEST_SKIP() << "cannot start the test program to run this test alone";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // A child that skipped its test would also exit with 0, so the summary must name one passed
    // test.
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
}

// The source port of a datagram identifies the socket it left from. If two threads each opened a
// socket in the race, two ephemeral ports would turn up in the set.
void EightThreadsAtFirstUseShareOneSocket() {
    TestSupport::UdpReceiver listener;
    SyslogSettings settings;
    settings.Remote(listener.Port(), false);
    ASSERT_FALSE(g_sc->SyslogSocket.IsOpen()) << "this test needs a fresh process";
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { QelSysLog("t", QelLogLevel::Info, "f"); });
    for (auto& t : threads) t.join();
    std::set<std::uint16_t> sources;
    for (int i = 0; i < 8; ++i) {
        const auto [datagram, port] = listener.ReceiveFrom();
        // Eight non-empty datagrams are required, so a message lost in the race fails the test
        // too.
        ASSERT_FALSE(datagram.empty());
        sources.insert(port);
    }
    EXPECT_EQ(sources.size(), 1u) << "datagrams came from more than one socket";
}

// Five calls all return false, yet the open error is printed three times: three calls try to open
// the socket, and the other two are turned down without a try. The captured console output is what
// tells these cases apart.
void RetriesThreeTimesThenWaits() {
    SyslogSettings settings;
    TestSupport::UdpReceiver listener;
    settings.Remote(listener.Port(), false);
    ASSERT_FALSE(g_sc->SyslogSocket.IsOpen()) << "this test needs a fresh process";
    g_sc->MinimumLevel = 0;
    g_sc->OutputFlags = QelLogConsole | QelLogRemoteSyslog;

    // No descriptor is free below the limit: socket() fails with EMFILE.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free number, so the numbers below it are in use. If it is 7, a limit
    // of 7 allows 0 to 6 and leaves nothing for a new socket.
    const int lowest = ::dup(0);
    ::close(lowest);
    ::testing::internal::CaptureStdout();
    // The limit drops after the capture has started, since the capture needs descriptors of its
    // own; those already open keep working.
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    std::vector<bool> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(QelSysLog("r", QelLogLevel::Info, "f"));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Descriptors can be had again here, so this failure comes from the pause between tries and
    // not from EMFILE.
    const bool afterLimitRaised = QelSysLog("r", QelLogLevel::Info, "f");
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(sent, std::vector<bool>(4, false));
    EXPECT_FALSE(afterLimitRaised) << "the next try is due only a minute after the last";
    std::size_t failures = 0;
    for (std::size_t pos = 0; (pos = out.find("Open socket failed (errno=24)!", pos)) != std::string::npos; ++pos)
        ++failures;
    EXPECT_EQ(failures, 3u) << out;
}

}  // namespace

TEST(SyslogText, PriorityAndTextTables) {
    // A priority is facility times 8 plus severity. With facility 16 the base is 128, so 134 is
    // severity 6, 132 is 4 and 131 is 3. Levels 4, 9 and -1 give severity 0.
    struct Pri {
        int level;
        int priority;
    } priorities[] = {{0, 135}, {1, 134}, {2, 132}, {3, 131}, {4, 128}, {9, 128}, {-1, 128}};
    for (const auto& p : priorities)
        EXPECT_EQ(QelSysLogPriority(static_cast<QelLogLevel>(p.level)), p.priority) << p.level;

    // With false the text carries the level name and the function in braces; with true both are
    // left out, as the RFC 5424 header has its own fields for them. An empty unit drops the number
    // as well, even though 12 is passed.
    EXPECT_EQ(QelSysLogText(false, QelLogLevel::Warning, "m", "f", "u", 12), "Warning: m {f} [u (12)]");
    EXPECT_EQ(QelSysLogText(false, QelLogLevel::Warning, "m", "", "u", 12), "Warning: m [u (12)]");
    EXPECT_EQ(QelSysLogText(false, QelLogLevel::Info, "m", "f", "", 12), "Info: m {f}");
    EXPECT_EQ(QelSysLogText(true, QelLogLevel::Warning, "m", "f", "u", 12), "m [u (12)]");
    EXPECT_EQ(QelSysLogText(true, QelLogLevel::Warning, "m", "f", "", 12), "m");
}

TEST(RemoteSyslog, RealDaemonReceivesBothFormsByteExact) {
    RsyslogServer server;
    ASSERT_TRUE(server.Started()) << "rsyslogd did not come up";
    SyslogSettings settings;
    ClockGuard clock;

    settings.Remote(server.Port(), false);
    ASSERT_TRUE(QelSysLog("x", QelLogLevel::Info, "func"));
    g_sc->Rfc5424 = true;
    ASSERT_TRUE(QelSysLog("x", QelLogLevel::Error, ""));
    // The space and the 0x01 byte are removed and the rest is cut to 48 characters, the limit for
    // APP-NAME, so the expected name ends in "beyond-". The percent sign must arrive as it is and
    // not be taken for a format.
    ASSERT_TRUE(QelSysLog("y 50% done", QelLogLevel::Warning, "bad name\x01with-a-very-long-application-name-beyond-48-chars"));
    // Empty text is refused and nothing is sent, which is why five lines are expected and not six.
    ASSERT_FALSE(QelSysLog("", QelLogLevel::Warning, "f"));
    // End to end through QelLog: the record's function travels as APP-NAME.
    g_sc->MinimumLevel = 0;
    g_sc->OutputFlags = QelLogRemoteSyslog;
    EXPECT_TRUE(QelLog(QelLogLevel::Warning, "m", "f", "u", 12));
    g_sc->Rfc5424 = false;
    EXPECT_TRUE(QelLog(QelLogLevel::Warning, "m", "f", "u", 12));

    const auto lines = server.Lines(5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "<134> Mar 05 07:08:09 x");
    // A dash marks a field without a value; the function passed was empty, so APP-NAME is a dash
    // here too.
    EXPECT_EQ(lines[1], "<131>1 2024-03-05T07:08:09Z - - - - - x");
    EXPECT_EQ(lines[2], "<132>1 2024-03-05T07:08:09Z - badnamewith-a-very-long-application-name-beyond- - - - y 50% done");
    EXPECT_EQ(lines[3], "<132>1 2024-03-05T07:08:09Z - f - - - m [u (12)]");
    EXPECT_EQ(lines[4], "<132> Mar 05 07:08:09 Warning: m {f} [u (12)]");
}

TEST(RemoteSyslog, EightThreadsAtFirstUseShareOneSocket) { RunInFreshProcess(EightThreadsAtFirstUseShareOneSocket); }

TEST(RemoteSyslog, RetriesThreeTimesThenWaits) {
#ifdef TARNWICK_UBSAN
    GTEST_SKIP() << "the type checks of the undefined-behaviour sanitizer need free descriptors";
#endif
    RunInFreshProcess(RetriesThreeTimesThenWaits);
}

TEST(LocalSyslog, PassesTheTextUnchanged) {
    if (::access("/dev/log", F_OK) == 0) GTEST_SKIP() << "/dev/log belongs to a running system logger";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    // Binding creates the file /dev/log. It is removed below, as a file left behind would make the
    // next run skip this test.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With this limit recv fails after 2 s of silence, which ends the loop with an empty datagram
    // and fails the test instead of hanging it.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    const std::string text = "a message 50% done";
    EXPECT_TRUE(QelLocalSysLog(text, QelLogLevel::Warning));
    // Other programs of the test run (a syslog daemon's own start line) may log here too.
    std::string datagram;
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        datagram.assign(buffer, static_cast<std::size_t>(n));
        // The text is compared with the end of the datagram, because the priority and header stand
        // in front of it. The size check keeps the subtraction from wrapping round for shorter
        // datagrams.
        if (datagram.size() >= text.size() && datagram.compare(datagram.size() - text.size(), text.size(), text) == 0)
            break;
        datagram.clear();
    }
    ::close(fd);
    ::unlink("/dev/log");
    ASSERT_FALSE(datagram.empty()) << "the text did not arrive unchanged";
    EXPECT_EQ(datagram.rfind("<132>", 0), 0u) << datagram;
}
