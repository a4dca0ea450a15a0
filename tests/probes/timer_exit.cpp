// A process that calls exit with open timers exits within 1 s and cleanly:
// with timers due soon, far off and a callback still running, and with an idle
// scheduler that waits without a deadline.
//
// The scenario runs in a child; the parent times it from the moment the child
// is about to call exit.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "PAL/qelTimer.h"

using namespace std::chrono_literals;

namespace {

class CountingTimer : public QelTimer {
public:
    CountingTimer(std::string name, std::chrono::milliseconds work) : QelTimer(std::move(name)), m_work(work) {}
    ~CountingTimer() override {
        if (IsOpen()) Close();
    }

    DWORD OnTimer() override {
        ++m_calls;
        std::this_thread::sleep_for(m_work);
        return 0;
    }

    std::atomic<int> m_calls{0};

private:
    std::chrono::milliseconds m_work;
};

bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

[[noreturn]] void ReadyAndExit(int readyFd) {
    const char ready = 'r';
    if (::write(readyFd, &ready, 1) != 1) std::_Exit(6);
    std::exit(0);  // the timers stay open and alive: exit does not destroy them
}

// Busy: a 10 ms rhythm, a distant expiry and a callback still running at exit.
[[noreturn]] void Busy(int readyFd) {
    CountingTimer periodic("Periodic", 0ms);
    CountingTimer distant("Distant", 0ms);
    CountingTimer slow("Slow", 5s);
    if (!periodic.Create(10ms, 10ms, true) || !distant.Create(1h, 0ms, true) || !slow.Create(20ms, 0ms, true))
        std::_Exit(4);
    if (!WaitUntil([&] { return periodic.m_calls >= 5 && slow.m_calls >= 1; })) std::_Exit(5);
    ReadyAndExit(readyFd);
}

// Idle: the only timer has fired, so the scheduler waits without a deadline.
[[noreturn]] void Idle(int readyFd) {
    CountingTimer once("Once", 0ms);
    if (!once.Create(10ms, 0ms, true)) std::_Exit(4);
    if (!WaitUntil([&] { return once.m_calls >= 1; })) std::_Exit(5);
    std::this_thread::sleep_for(50ms);
    ReadyAndExit(readyFd);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sleeps 1 s at exit while other threads run; that is not the library's time.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

bool ExitsWithinASecond(const char* name, void (*scenario)(int)) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(stdout);  // the child must not repeat buffered output
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(fds[0]);
        scenario(fds[1]);
    }
    ::close(fds[1]);

    char ready = 0;
    pollfd waitReady{fds[0], POLLIN, 0};
    const bool gotReady = ::poll(&waitReady, 1, 60000) == 1 && ::read(fds[0], &ready, 1) == 1;
    ::close(fds[0]);
    const auto readyAt = std::chrono::steady_clock::now();

    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - readyAt < 10s)
        std::this_thread::sleep_for(1ms);
    const auto exitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - readyAt).count();
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        std::printf("%s: child still running %lld ms after exit: FAILED\n", name, static_cast<long long>(exitMs));
        return false;
    }
    const bool ok = gotReady && WIFEXITED(status) && WEXITSTATUS(status) == 0 && exitMs < 1000;
    std::printf("%s: ready %d, child status %d, exit took %lld ms: %s\n", name, gotReady ? 1 : 0, status,
                static_cast<long long>(exitMs), ok ? "passed" : "FAILED");
    return ok;
}

int main() {
    const bool busy = ExitsWithinASecond("busy", Busy);
    const bool idle = ExitsWithinASecond("idle", Idle);
    return busy && idle ? 0 : 1;
}
