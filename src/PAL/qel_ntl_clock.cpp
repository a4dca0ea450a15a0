// Time zone of the process and setting of the system and hardware clocks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "PAL/qelLog.h"
#include "PAL/qel_ntl.h"
#include "PAL/qel_ntlDetail.h"

// Handed to execve, so the started programs see the TZ value that was set with setenv.
extern char** environ;

std::string qel_time::sm_sTimeZone;
// Held while the hardware-clock program runs, so copies started by successive SetSystemTime calls
// do not overlap.
std::mutex qel_time::sm_hwClockMutex;

std::mutex& QelTimeDetail::TimeZoneMutex() {
    // Built on first use, so it is ready even for callers that run during static initialisation.
    static std::mutex mutex;
    return mutex;
}

namespace {

struct ClockPrograms {
    // Guards both names. Readers copy a name under the lock and release it before running the
    // program.
    std::mutex mutex;
    std::string date = "date";
    std::string hwclock = "hwclock";
};

ClockPrograms& Programs() {
    static ClockPrograms programs;
    return programs;
}

// Hardware-clock copies started and not yet finished.
struct PendingCopies {
    std::mutex mutex;
    std::condition_variable idle;
    // Raised by SetSystemTime before the thread starts and lowered when the copy ends or the
    // thread could not start; WaitForHardwareClock waits for 0.
    int count = 0;
};

PendingCopies& Pending() {
    static PendingCopies pending;
    return pending;
}

// For log lines only: arguments are not quoted, and programs are started from the vector, not from
// this text.
std::string Join(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Path of a program: as given when it holds a '/', else the first executable of PATH.
std::optional<std::string> ResolveProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t end = dirs.find(':');
        const std::string_view dir = dirs.substr(0, end);
        std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
        // An empty PATH entry means the current directory, so "/a::/b" tries /a, then ".", then
        // /b.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(end + 1);
    }
}

// Runs a program with an argument vector, no shell, in the process's
// environment, and returns its wait status. The program is started by an
// intermediate child that restores the default SIGCHLD handling, so the
// status is known even when the host ignores SIGCHLD (which would make the
// kernel reap our direct children before we could wait for them).
std::optional<int> RunProgram(const std::vector<std::string>& args) {
    // Resolved before the fork, because getenv and string allocation are not async-signal-safe and
    // so may not be used in the child.
    const auto path = ResolveProgram(args.front());
    if (!path) return std::nullopt;
    // The pointers refer to the strings in args, which must stay unchanged until execve; the null
    // pointer marks the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both ends out of the started program, while the helper, which never
    // calls execve itself, can still write the status.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t helper = ::fork();
    if (helper < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (helper == 0) {
        // Only async-signal-safe calls from here on.
        ::close(fds[0]);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &dfl, nullptr);
        // The signal mask survives execve, so signals blocked in the calling thread would
        // otherwise stay blocked in the program.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Stays -1 when the second fork fails; ExitCode does not take that for a normal exit and
        // returns -1.
        int status = -1;
        const pid_t child = ::fork();
        // If execve fails, the child ends with 127, which reaches the caller as an ordinary exit
        // code.
        if (child == 0) {
            ::execve(path->c_str(), argv.data(), environ);
            ::_exit(127);
        }
        if (child > 0)
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        [[maybe_unused]] const ssize_t n = ::write(fds[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = -1;
    ssize_t got;
    // The parent has closed its own write end, so a helper that dies without writing leads to end
    // of file here and to an empty result below.
    while ((got = ::read(fds[0], &status, sizeof status)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    // ECHILD when SIGCHLD is ignored: the helper was reaped already.
    while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof status)) return std::nullopt;
    return status;
}

// -1 covers a program that was not found or was killed by a signal; otherwise the program's own
// code from 0 to 255 is returned.
int ExitCode(const std::optional<int>& status) {
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
}

}  // namespace

bool qel_time::SetTimeZone(std::string_view zone) {
    if (zone.empty()) return false;
    std::lock_guard lock(QelTimeDetail::TimeZoneMutex());
    // Setting the same zone again is a success without touching the environment.
    if (zone == sm_sTimeZone) return true;
    sm_sTimeZone = zone;
    ::setenv("TZ", sm_sTimeZone.c_str(), 1);
    ::tzset();
    return true;
}

std::string qel_time::GetTimeZone() {
    std::lock_guard lock(QelTimeDetail::TimeZoneMutex());
    return sm_sTimeZone;
}

void qel_time::SetClockPrograms(std::string dateProgram, std::string hwclockProgram) {
    auto& programs = Programs();
    std::lock_guard lock(programs.mutex);
    programs.date = std::move(dateProgram);
    programs.hwclock = std::move(hwclockProgram);
}

bool qel_time::WaitForHardwareClock(std::chrono::milliseconds timeout) {
    auto& pending = Pending();
    std::unique_lock lock(pending.mutex);
    // The count is tested first, so with nothing pending this returns true at once; it is tested
    // again on each wake-up, which covers spurious ones.
    return pending.idle.wait_for(lock, timeout, [&] { return pending.count == 0; });
}

bool qel_time::SetSystemTime(QELTIME record) {
    // An installed mock takes over completely: it gets the record before any validation, and no
    // program is run.
    if (qel_timeMock* mock = sm_pTimeMock.load(std::memory_order_acquire)) return mock->SetSystemTime(record);

    if (!record.ValidDateTime()) {
        QEL_LOG(Error, "Failed to set system time. Invalid date or time [{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}].",
                record.Year, record.Month, record.Day, record.Hour, record.Minute, record.Second);
        return false;
    }
    {
        std::lock_guard lock(QelTimeDetail::TimeZoneMutex());
        // The date program inherits TZ and reads local fields in that zone, so the configured zone
        // is put back in case TZ has been changed since SetTimeZone.
        if (!sm_sTimeZone.empty()) {
            ::setenv("TZ", sm_sTimeZone.c_str(), 1);
            ::tzset();
        }
    }

    std::vector<std::string> args;
    {
        auto& programs = Programs();
        std::lock_guard lock(programs.mutex);
        args.push_back(programs.date);
    }
    // Makes date read the text as UTC instead of local time.
    if (!record.Local) args.emplace_back("-u");
    args.emplace_back("-s");
    // Date and time form one argument; the space needs no quoting since no shell splits it.
    args.push_back(fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", record.Year, record.Month, record.Day,
                               record.Hour, record.Minute, record.Second));
    QEL_LOG(Info, "Setting system date by executing following command: [{}]", Join(args));

    const int result = ExitCode(RunProgram(args));
    if (result != 0) {
        QEL_LOG(Error, "Failed to set system time. SetDateCall = {}.", result);
        return false;
    }

    auto& pending = Pending();
    {
        std::lock_guard lock(pending.mutex);
        // Counted before the thread exists, so a WaitForHardwareClock call right after this
        // function cannot miss the copy, and the thread cannot lower the count first.
        ++pending.count;
    }
    try {
        // Detached, so the caller does not wait for the hardware clock; a failure there is only
        // logged and does not change the result.
        std::thread(&qel_time::CopyToHardwareClock).detach();
    } catch (const std::system_error& e) {
        QEL_LOG(Error, "Failed to start the hardware clock copy: {}", e.what());
        std::lock_guard lock(pending.mutex);
        // No thread will lower the count, so it is taken back here. The function still returns
        // true, as the system time itself has been set.
        if (--pending.count == 0) pending.idle.notify_all();
    }
    return true;
}

void qel_time::CopyToHardwareClock() {
    {
        std::vector<std::string> args;
        {
            auto& programs = Programs();
            std::lock_guard lock(programs.mutex);
            // The names are copied and their lock released before the program runs, so
            // SetClockPrograms is not held up by a slow copy.
            args = {programs.hwclock, "--systohc", "--utc"};
        }
        std::lock_guard lock(sm_hwClockMutex);
        QEL_LOG(Info, "Setting hardware clock (RTC) time to system time by executing following command: [{}]",
                Join(args));
        const int result = ExitCode(RunProgram(args));
        if (result != 0) QEL_LOG(Error, "Failed to set hwclock. Result = {}.", result);
    }
    auto& pending = Pending();
    std::lock_guard lock(pending.mutex);
    // Lowered only after the program has ended and sm_hwClockMutex is released, on success and
    // failure alike, so that a failed copy does not leave waiters hanging.
    if (--pending.count == 0) pending.idle.notify_all();
}
