/*
 * Drives QelThread through creation, the owner's close, a thread ending by itself, cancellation
 * after the join time-out and an escaping exception, and checks return values, error codes and
 * captured log lines. Worker runs a given or default body and is steered through an event set,
 * SelfEnding waits on an atomic flag, and Returns9 does not wait, so a test can choose how the
 * thread's end falls against the owner's Close. Where log lines are checked, the LogCapture is
 * opened before the thread starts, since part of the lines come from the thread itself.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PAL/qelEvents.h"
#include "PAL/qelThread.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using TestSupport::LogCapture;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__arm__)
// Rounds of the race tests: lower under ThreadSanitizer, whose instrumentation slows each round,
// and on ARM.
constexpr int kSelfCloseRounds = 300;
#else
constexpr int kSelfCloseRounds = 1000;
#endif

// Separate bits of a worker's event set: Stop sets kStop, so a body that waits for kGo is not
// released by it.
constexpr DWORD kStop = 0x1;
constexpr DWORD kGo = 0x2;

// A worker of the usual pattern: its ThreadFunction runs `body`, which by
// default waits for the stop bit and for the owner's Close.
class Worker : public QelThread {
public:
    using Body = std::function<DWORD(Worker&)>;

    // The event set is created here, before a thread can exist, so the owner may set bits as soon
    // as Create returns. An empty body selects the default wait in ThreadFunction.
    explicit Worker(std::string name, LONGLONG joinTimeout = DefaultJoinTimeout, Body body = {})
        : QelThread(std::move(name), joinTimeout), m_body(std::move(body)) {
        m_events.Create("WorkerEvents");
    }
    // The close has to happen in this destructor, while m_events and m_body, which the running
    // thread uses, still exist.
    ~Worker() override {
        if (IsOpen()) Stop();
    }

    // The bit is set before Close, so the join finds the thread on its way out; in the other order
    // Close would wait out the join time-out and cancel. Returns Close's result, which is false if
    // the thread has already closed itself.
    bool Stop() {
        m_events.Set(kStop);
        return Close();
    }

    // The default body relies on Close clearing the open flag before it joins: that ends the
    // polling loop, and the 7 then shows up in the exit line.
    DWORD ThreadFunction() override {
        if (m_body) return m_body(*this);
        m_events.Wait(kStop, QelEvents::Infinite, false, false);
        // Leave the close to the owner, so that Stop always joins.
        while (IsOpen()) std::this_thread::sleep_for(1ms);
        return 7;
    }

    QelEvents m_events;

private:
    // Runs on the worker's thread, so whatever it captures by reference must outlive that thread.
    Body m_body;
};

// Asks the system, not the object, for the name. Linux keeps at most 15 bytes and a terminator, so
// 32 bytes are enough.
std::string ThreadName(pthread_t handle) {
    char name[32] = {};
    pthread_getname_np(handle, name, sizeof name);
    return name;
}

// Polls every millisecond. The condition is tested before the deadline, so one that already holds
// succeeds at once, and one that turns true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// regex_match needs the pattern to cover the whole message, so braces and dots in a line must be
// escaped and a partial pattern finds nothing.
bool AnyMatches(const std::vector<std::string>& messages, const std::string& pattern) {
    const std::regex re(pattern);
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return std::regex_match(m, re); });
}

}  // namespace

// The third name has 20 bytes and is cut to its first 15, "TwentyCharacter"; the second sits
// exactly on the limit and stays whole.
TEST(QelThreadTest, NamesUpToFifteenBytesAreKeptLongerOnesCutBeforeStart) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"QelEvNtfyHndlr", "QelEvNtfyHndlr"},
        {"ExactlyFifteen1", "ExactlyFifteen1"},
        {"TwentyCharacterName1", "TwentyCharacter"},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        Worker worker(c.name);
        ASSERT_TRUE(worker.Create()) << c.name;
        // The default body is still waiting here, so the handle belongs to a live thread; after
        // Stop it would be 0.
        EXPECT_EQ(ThreadName(worker.GetHandle()), c.expected);
        EXPECT_EQ(worker.GetThreadName(), c.expected);
        ASSERT_TRUE(worker.Stop());

        // Read after Stop, because the join gives the thread time to write its exit line.
        const auto messages = capture.Messages();
        const std::string warning = "Thread name '" + c.name + "' is too long, truncated to '" + c.expected + "'.";
        // Comparing a count also catches a warning that is logged twice, which Contains would let
        // pass.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), warning), c.name == c.expected ? 0 : 1) << c.name;
        EXPECT_TRUE(AnyMatches(messages, "Start thread '" + c.expected + R"(', ThreadID = \d+, PID = \d+)")) << c.name;
        EXPECT_TRUE(AnyMatches(messages, "Create thread '" + c.expected + R"(', ThreadID = \d+, Called-PID = \d+)"));
        EXPECT_TRUE(capture.Contains("Thread '" + c.expected + "' exited with return code 7."));
        if (c.name != c.expected) {
            EXPECT_FALSE(capture.Contains("'" + c.name + "' exited")) << "later lines use the cut name";
        }
    }
}

TEST(QelThreadTest, StateTableOfCreateAndClose) {
    LogCapture capture;

    Worker twice("Twice");
    ASSERT_TRUE(twice.Create());
    EXPECT_TRUE(twice.IsOpen());
    EXPECT_TRUE(twice.IsRunning());
    EXPECT_FALSE(twice.Create());
    EXPECT_EQ(twice.GetLastError(), 65538u);
    EXPECT_TRUE(capture.Contains("Failed to create thread 'Twice'! {Object already open. (65538)}"));
    EXPECT_TRUE(twice.IsRunning()) << "a failed Create leaves the running thread alone";
    ASSERT_TRUE(twice.Stop());
    // A successful close resets the last error, so the 65538 left by the refused Create is gone.
    EXPECT_EQ(twice.GetLastError(), 0u);
    EXPECT_FALSE(twice.IsOpen());
    EXPECT_FALSE(twice.IsRunning());
    // The handle is cleared on close, which is why a later failing Close reports ThreadID = 0.
    EXPECT_EQ(twice.GetHandle(), pthread_t{0});
    EXPECT_TRUE(AnyMatches(capture.Messages(),
                           R"(Thread 'Twice', ThreadID = \d+ successfully joined by the thread with ID = \d+)"));

    capture.Clear();
    Worker never("Never");
    EXPECT_FALSE(never.Close());
    EXPECT_EQ(never.GetLastError(), 65539u);
    EXPECT_TRUE(AnyMatches(capture.Messages(), R"(Failed to close thread 'Never', ThreadID = 0 by the thread with ID = \d+ )"
                                               R"(because it is not open\. \{Object not open\. \(65539\)\})"));
}

TEST(QelThreadTest, ThreadThatEndsByItselfDetachesAndLaterCloseFails) {
    LogCapture capture;
    Worker self("SelfEnd", QelThread::DefaultJoinTimeout, [](Worker& w) -> DWORD {
        w.m_events.Wait(kGo, QelEvents::Infinite, false, false);
        return 5;
    });
    ASSERT_TRUE(self.Create());
    // Read before kGo is set: once the thread has closed itself the handle is 0, and the line
    // checked below needs the real one.
    const pthread_t handle = self.GetHandle();
    self.m_events.Set(kGo);
    // The open flag can fall while the thread is still writing its exit lines, so this wait alone
    // is not enough for the log checks.
    ASSERT_TRUE(WaitFor([&] { return !self.IsOpen(); }));
    // The context's line is the thread's last.
    ASSERT_TRUE(WaitFor([&] { return capture.Contains("ThreadContext deleted."); }));
    EXPECT_TRUE(capture.Contains("Thread 'SelfEnd' exited with return code 5."));
    EXPECT_TRUE(capture.Contains("Thread 'SelfEnd', ThreadID = " + std::to_string(handle) + " closed properly by itself."));
    EXPECT_FALSE(capture.Contains("canceled"));

    capture.Clear();
    EXPECT_FALSE(self.Close());
    EXPECT_EQ(self.GetLastError(), 65539u);
    EXPECT_TRUE(AnyMatches(capture.Messages(), R"(Failed to close thread 'SelfEnd', ThreadID = 0 by the thread with ID = \d+ )"
                                               R"(because it is not open\. \{Object not open\. \(65539\)\})"));

    // A closed object can be created again.
    self.m_events.Reset(kGo);
    // With kGo cleared the second body blocks again, so IsRunning can be checked before the thread
    // ends.
    ASSERT_TRUE(self.Create());
    EXPECT_TRUE(self.IsRunning());
    self.m_events.Set(kGo);
    EXPECT_TRUE(WaitFor([&] { return !self.IsOpen(); }));
}

// The 42 shows which calls touch the last error: Suspend, Resume and Terminate on an open thread
// leave it, while Terminate on a closed one replaces it with 65539.
TEST(QelThreadTest, UnsupportedOperationsFailWithTheirLines) {
    LogCapture capture;
    Worker worker("Unsupported");
    worker.SetLastError(42);
    EXPECT_FALSE(worker.Suspend());
    EXPECT_FALSE(worker.Resume());
    EXPECT_EQ(worker.GetLastError(), 42u);
    EXPECT_FALSE(worker.Terminate());
    EXPECT_EQ(worker.GetLastError(), 65539u);
    ASSERT_TRUE(worker.Create());
    worker.SetLastError(42);
    EXPECT_FALSE(worker.Terminate());
    EXPECT_EQ(worker.GetLastError(), 42u);
    ASSERT_TRUE(worker.Stop());

    const auto messages = capture.Messages();
    // Terminate is called twice, yet each of its lines appears once: one belongs to the closed
    // state, the other to the open one.
    for (const char* line : {"QelThread::Suspend not implemented on Linux", "QelThread::Resume not implemented on Linux",
                             "Failed to terminate thread 'Unsupported' ! {Object not open. (65539)}",
                             "QelThread::Terminate not implemented on Linux"})
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
}

namespace {

// Its destructor is the evidence that the cancelled stack was unwound. It holds a reference, so
// the flag must outlive the thread.
struct Guard {
    std::atomic<bool>& ran;
    ~Guard() { ran = true; }
};

}  // namespace

// A thread that ignores its stop is cancelled after the join time-out; its
// stack unwinds (RAII guards run) from the call it is blocked in.
TEST(QelThreadTest, StubbornThreadIsCancelledAfterTheJoinTimeout) {
    // A sleep holds no lock, whereas a cancelled event wait must also give back the event set's
    // mutex, which the end of the loop checks.
    enum class Stuck { Sleeping, InEventWait };
    for (const Stuck where : {Stuck::Sleeping, Stuck::InEventWait}) {
        SCOPED_TRACE(static_cast<int>(where));
        LogCapture capture(QelLogLevel::Info);
        // The flags are declared before the worker, so they are destroyed after its destructor has
        // closed the thread that uses them.
        std::atomic<bool> guardRan{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> never{false};
        Worker stubborn("Stubborn", 200, [&](Worker& w) -> DWORD {
            Guard guard{guardRan};
            entered = true;
            switch (where) {
                case Stuck::Sleeping:
                    while (!never.load()) std::this_thread::sleep_for(1s);
                    return 1;
                case Stuck::InEventWait:
                    // Stop sets kStop, not 0x80, so this wait can end only by cancellation.
                    w.m_events.Wait(0x80, QelEvents::Infinite, false, false);
                    return 1;
            }
            return 1;
        });
        ASSERT_TRUE(stubborn.Create());
        // Without this wait the cancel could arrive before the guard is constructed, and guardRan
        // would stay false.
        ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
        const pthread_t handle = stubborn.GetHandle();

        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(stubborn.Stop());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // At least 190 of the 200 ms must pass, which shows that the join was waited out before
        // the cancel; the upper bound shows that the cancelled thread ended promptly.
        EXPECT_GE(elapsed, 190ms);
        EXPECT_LT(elapsed, 3s);
        EXPECT_TRUE(guardRan);
        EXPECT_FALSE(stubborn.IsOpen());

        const std::string id = std::to_string(handle);
        const auto messages = capture.Messages();
        EXPECT_TRUE(AnyMatches(messages, "Joining thread 'Stubborn', ThreadID = " + id + R"( from the thread with ID = \d+\.\.\.)"));
        EXPECT_TRUE(AnyMatches(messages, "Thread 'Stubborn', ThreadID = " + id + R"( canceled by the thread with ID = \d+)"));
        // Whole-line equality keeps this line, which has no ThreadID, apart from the owner's
        // longer "canceled by" line.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Thread 'Stubborn' canceled."), 1);
        EXPECT_TRUE(AnyMatches(messages, "Thread 'Stubborn', ThreadID = " + id + R"( successfully joined by the thread with ID = \d+)"));
        EXPECT_FALSE(capture.Contains("exited with return code"));

        // The cancelled waiter released the event set's mutex.
        std::promise<bool> setDone;
        // Set would block for good on a mutex left locked, so it runs on a helper thread and the
        // test waits at most 2 s for its result.
        auto setResult = setDone.get_future();
        std::thread setter([&] { setDone.set_value(stubborn.m_events.Set(0x80)); });
        if (setResult.wait_for(2s) != std::future_status::ready) {
            // Detach before FAIL returns: joining would hang, and destroying a joinable
            // std::thread terminates the process.
            setter.detach();
            FAIL() << "event set left locked by the cancelled thread";
        }
        setter.join();
        EXPECT_TRUE(setResult.get());
        EXPECT_EQ(stubborn.m_events.Wait(0x80, 0ms, false, true), 0x80u);
    }
}

TEST(QelThreadTest, StopWithinTheJoinTimeoutIsJoinedWithoutCancel) {
    LogCapture capture(QelLogLevel::Info);
    // The body needs 300 ms after the stop bit, well inside its 2000 ms join time-out, so the
    // close has to wait for it and not cancel.
    Worker slow("SlowStop", 2000, [](Worker& w) -> DWORD {
        w.m_events.Wait(kStop, QelEvents::Infinite, false, false);
        std::this_thread::sleep_for(300ms);
        return 0;
    });
    ASSERT_TRUE(slow.Create());
    EXPECT_TRUE(slow.Stop());
    // The capture has the same level as in the cancel test, where both of these lines do appear,
    // so their absence means something here.
    EXPECT_FALSE(capture.Contains("canceled"));
    EXPECT_FALSE(capture.Contains("Joining thread"));
}

namespace {

class SelfEnding : public QelThread {
public:
    SelfEnding() : QelThread("SelfEnding") {}
    ~SelfEnding() override {
        if (IsOpen()) Close();
    }
    DWORD ThreadFunction() override {
        // Blocks only while the flag is false, so a Go that comes before the thread gets here is
        // not lost.
        m_go.wait(false);
        return 3;
    }
    // The store comes first: a waiter notified while the flag is still false would go back to
    // sleep.
    void Go() {
        m_go = true;
        m_go.notify_one();
    }

private:
    std::atomic<bool> m_go{false};
};

}  // namespace

// The owner deletes the object the moment the thread has closed itself; the
// exit path must not touch the object any more (ASan/TSan watch this).
TEST(QelThreadTest, OwnerMayDeleteAsSoonAsTheThreadClosedItself) {
    LogCapture capture;
    for (int round = 0; round < kSelfCloseRounds; ++round) {
        auto thread = std::make_unique<SelfEnding>();
        ASSERT_TRUE(thread->Create());
        thread->Go();
        while (thread->IsOpen()) std::this_thread::yield();
        // The open flag is already down, so the destructor skips Close and frees the object while
        // the detached thread may still be writing its exit lines.
        thread.reset();
    }
    // Let the detached threads finish their exit lines before the capture ends.
    const auto exited = [&] {
        const auto messages = capture.Messages();
        return std::count(messages.begin(), messages.end(), "Thread 'SelfEnding' exited with return code 3.") ==
               kSelfCloseRounds;
    };
    EXPECT_TRUE(WaitFor(exited, 10s));
    EXPECT_FALSE(capture.Contains("Failed"));
}

// The owner's Close and the thread's own close race: exactly one of them
// wins, and an owner that wins joins the real thread.
TEST(QelThreadTest, OwnerCloseRacingTheThreadsOwnClose) {
    LogCapture capture(QelLogLevel::Info);
    // Rounds in which the owner's Close won and joined; in the others the thread had closed itself
    // first.
    int joined = 0;
    for (int round = 0; round < kSelfCloseRounds; ++round) {
        SelfEnding thread;
        ASSERT_TRUE(thread.Create());
        thread.Go();
        // Every second round gives up the processor before Close, which lets the thread get ahead
        // more often.
        if (round % 2 == 1) std::this_thread::yield();
        if (thread.Close()) ++joined;
        ASSERT_FALSE(thread.IsOpen());
    }
    const auto messages = capture.Messages();
    const auto count = [&](const std::string& pattern) {
        // regex_search accepts a match anywhere in the line, so the patterns below are fragments.
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return std::regex_search(m, std::regex(pattern)); });
    };
    const std::string byOwner = "by the thread with ID = " + std::to_string(pthread_self());
    // The two counts must split the rounds exactly: with 1000 rounds and 600 joins there have to
    // be 600 joined lines and 400 "not open" lines.
    EXPECT_EQ(count("successfully joined " + byOwner), joined);
    EXPECT_EQ(count(byOwner + " because it is not open"), kSelfCloseRounds - joined);
    EXPECT_EQ(count("Failed to (join|cancel)"), 0);
}

namespace {

// Has no closing destructor like the other two classes, so a test that calls Create must close the
// object itself if it is still open.
class Returns9 : public QelThread {
public:
    Returns9() : QelThread("Returns9") {}
    DWORD ThreadFunction() override { return 9; }
};

}  // namespace

// The entry of a thread whose function returns before Create has set the
// open flag: it must not close itself, so the thread stays joinable for the
// owner's Close. The entry runs here on a thread of the test's own, with the
// flag not set.
TEST(QelThreadTest, ThreadReturningBeforeItIsOpenStaysJoinable) {
    LogCapture capture;
    Returns9 thread;
    pthread_t handle = 0;
    // Starts the entry directly with the object as its argument, so no Create ever sets the open
    // flag.
    ASSERT_EQ(::pthread_create(&handle, nullptr, &QelThread::ThreadProc, &thread), 0);
    // Starts as a non-null pointer, so the null found below must have been written by the join.
    void* exitValue = &thread;
    EXPECT_EQ(::pthread_join(handle, &exitValue), 0) << "the thread detached itself";
    EXPECT_EQ(exitValue, nullptr);

    EXPECT_FALSE(thread.IsOpen());
    EXPECT_EQ(thread.GetHandle(), pthread_t{0});
    EXPECT_TRUE(capture.Contains("Thread 'Returns9' exited with return code 9."));
    EXPECT_FALSE(capture.Contains("closed properly by itself"));
    EXPECT_FALSE(capture.Contains("Failed to close thread"));
    EXPECT_FALSE(capture.Contains("canceled"));
}

// A function that returns at once may end before Create has set the open
// flag; the thread must not look running for ever after.
TEST(QelThreadTest, ThreadEndingAtOnceIsNotRunningAnyMore) {
    for (int round = 0; round < kSelfCloseRounds; ++round) {
        Returns9 thread;
        ASSERT_TRUE(thread.Create());
        ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }, 1s)) << "round " << round;
        // If the thread ended before the open flag was set, it did not close itself and is still
        // waiting to be joined here.
        if (thread.IsOpen()) thread.Close();
    }
}

// Waiting for kGo holds the throw back until Create has returned, so the object is open and the
// exit path closes it. The throwing body returns no value; the logged code is 2^32 - 1.
TEST(QelThreadTest, ExceptionEscapingThreadFunctionIsLoggedAndTheThreadEnds) {
    LogCapture capture;
    Worker thrower("Thrower", QelThread::DefaultJoinTimeout, [](Worker& w) -> DWORD {
        w.m_events.Wait(kGo, QelEvents::Infinite, false, false);
        throw std::runtime_error("bad state");
    });
    ASSERT_TRUE(thrower.Create());
    thrower.m_events.Set(kGo);
    ASSERT_TRUE(WaitFor([&] { return !thrower.IsOpen(); }));
    ASSERT_TRUE(WaitFor([&] { return capture.Contains("Thread 'Thrower' exited with return code 4294967295."); }));
    // Checked without a wait of its own: the exception line has to be written before the exit line
    // awaited above.
    EXPECT_TRUE(capture.Contains("STL exception has occurred: bad state"));
}
