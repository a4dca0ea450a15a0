/*
 * Checks QelTimer in three settings: in real time on the process-wide scheduler, on that scheduler
 * with its clock advanced by the test, and on a local _TimerSchedulerThread whose CheckTimeoutsAt
 * is called with chosen times. RecordingTimer's OnTimer appends the time, thread name and timer
 * name to a CallLog, on which tests wait for expected callbacks. The process-wide scheduler is
 * shared by the tests in a process, and some of them compare its whole schedule, so a timer must
 * leave it before its test ends; RecordingTimer's destructor sees to that.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PAL/qelTimer.h"
#include "PAL/qelTimerDetail.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TestSupport::LogCapture;
using TestSupport::ThreadsNamed;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__arm__)
constexpr auto kLate = 400ms;  // how late a callback may start under TSan or qemu
#else
constexpr auto kLate = 150ms;
#endif

struct Call {
    // Steady-clock time, so a test can subtract its own Clock::now() from it.
    Clock::time_point at;
    std::string thread;
    std::string timer;
};

// Callbacks of any number of timers, in the order they ran.
struct CallLog {
    // Guards calls, which callback threads append to while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;

    // The count is a total since the log was made, not a number of new calls: with two calls
    // recorded, WaitFor(2) returns at once. Returns false when the limit passes first.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return calls.size() >= count; });
    }
    // Returns a copy, so a test can walk it without the lock while further callbacks are recorded.
    std::vector<Call> Snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::size_t Count() { return Snapshot().size(); }
};

std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The log is held by shared_ptr, so several timers can write into one and their common order can
// be checked. The result is what OnTimer returns.
class RecordingTimer : public QelTimer {
public:
    explicit RecordingTimer(std::string name, std::shared_ptr<CallLog> log = std::make_shared<CallLog>(),
                            DWORD result = 0)
        : QelTimer(std::move(name)), m_log(std::move(log)), m_result(result) {}

    // Closes first so that no new expiry comes. The pause covers a callback thread that has
    // started but has not yet counted itself in m_inFlight; the loop then waits for the counted
    // ones, giving up after 10 s. This has to happen here, while OnTimer still dispatches to this
    // class and its members exist.
    ~RecordingTimer() override {
        if (IsOpen()) Close();
        // Let callbacks that had already started return before the object goes.
        std::this_thread::sleep_for(50ms);
        const auto end = Clock::now() + 10s;
        while (m_inFlight.load() != 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
    }

    DWORD OnTimer() override {
        ++m_inFlight;
        // The local copy keeps the log alive until notify_all has returned.
        const auto log = m_log;
        {
            std::lock_guard lock(log->mutex);
            // The clock is read under the lock, so the recorded times never run backwards within a
            // log.
            log->calls.push_back({Clock::now(), CurrentThreadName(), GetTimerName()});
        }
        log->changed.notify_all();
        --m_inFlight;
        return m_result;
    }

    using QelTimer::ResetTiming;
    using QelTimer::wrapperProc;

    CallLog& Log() { return *m_log; }

private:
    std::shared_ptr<CallLog> m_log;
    DWORD m_result;
    // OnTimer runs that have been entered and not yet left; atomic, since the destructor reads it
    // from another thread.
    std::atomic<int> m_inFlight{0};
};

// Adds in nanoseconds and splits again, which keeps tv_nsec below 10^9 for sums that are not
// negative: {100 s, 950000000 ns} plus 100 ms gives {101 s, 50000000 ns}.
timespec Plus(const timespec& point, std::chrono::milliseconds offset) {
    const auto total = std::chrono::seconds(point.tv_sec) + std::chrono::nanoseconds(point.tv_nsec) + offset;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec = static_cast<long>((total - seconds).count());
    return result;
}

// Compares field by field, so both points must be normalised, as Plus leaves them.
bool Equal(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A snapshot of the process-wide schedule, earliest expiry first; a timer that is open but not
// waiting for an expiry is missing from it.
std::vector<const QelTimer*> Scheduled() { return QelTimer::s_timerSchedulerThread.ScheduledTimers(); }

// Clock ticks of CPU time used by the threads of that name.
long CpuTicksOfThreads(const std::string& name) {
    // A sum, because several threads may carry the same name.
    long ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The thread name stands in parentheses and may itself contain spaces or a ")", so parsing
        // starts two characters after the last one. The first field read is then number 3, the
        // state, and the loop reaches 14 and 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);  // utime, stime
    }
    return ticks;
}

// ---- Real-time behaviour on the process's scheduler ----

constexpr auto kDue = 200ms;

// The timer's first callback ran kDue after `from`, late by less than kLate.
void ExpectFirstCallDueAfter(RecordingTimer& timer, Clock::time_point from) {
    // The ASSERT returns from this helper on failure, which keeps front() away from an empty log.
    ASSERT_TRUE(timer.Log().WaitFor(1));
    const auto delay = timer.Log().Snapshot().front().at - from;
    // `from` is taken before the call that arms the timer, so a correct timer cannot appear early.
    // With kLate at 150 ms, a delay from 200 ms up to just under 350 ms passes.
    EXPECT_GE(delay, kDue);
    EXPECT_LT(delay, kDue + kLate);
}

TEST(QelTimerTest, OneShotRunsOnceOnItsOwnNamedThreadAfterItsDueTime) {
    RecordingTimer timer("OneShot");
    const auto created = Clock::now();
    ASSERT_TRUE(timer.Create(kDue, 0ms, true));
    EXPECT_EQ(timer.GetLastError(), 0u);
    EXPECT_TRUE(QelTimer::s_timerSchedulerThread.IsRunning());

    ExpectFirstCallDueAfter(timer, created);
    EXPECT_EQ(timer.Log().Snapshot().front().thread, "TimerTrigger");

    // One more due time: a one-shot wrongly armed again would record its second call in here.
    std::this_thread::sleep_for(kDue);
    EXPECT_EQ(timer.Log().Count(), 1u);
    // An expired one-shot leaves the schedule but stays open and enabled, so the Activate below
    // finds nothing to change and does not arm it again.
    EXPECT_TRUE(timer.IsOpen());
    EXPECT_TRUE(timer.IsEnabled());
    EXPECT_THAT(Scheduled(), Not(Contains(&timer)));

    // Enabled already: no re-arming.
    EXPECT_TRUE(timer.Activate());
    EXPECT_EQ(timer.GetLastError(), 0u);
    EXPECT_THAT(Scheduled(), Not(Contains(&timer)));
}

TEST(QelTimerTest, DisabledOneShotRunsItsDueTimeAfterActivate) {
    RecordingTimer timer("Later");
    // Created disabled, a one-shot does not enter the schedule at all; its due time starts to
    // count with Activate.
    ASSERT_TRUE(timer.Create(kDue, 0ms, false));
    EXPECT_THAT(Scheduled(), Not(Contains(&timer)));
    std::this_thread::sleep_for(kDue + 100ms);  // past the due time counted from Create
    EXPECT_EQ(timer.Log().Count(), 0u);

    const auto activated = Clock::now();
    ASSERT_TRUE(timer.Activate());
    ExpectFirstCallDueAfter(timer, activated);
}

TEST(QelTimerTest, ResetRetimesFromNowAndDropsADisabledOneShotAtItsExpiry) {
    RecordingTimer soon("Soon");
    ASSERT_TRUE(soon.Create(5000ms, 0ms, true));
    const auto reset = Clock::now();
    ASSERT_TRUE(soon.Reset(100ms, 0ms));
    EXPECT_EQ(soon.GetLastError(), 0u);
    // The 3 s limit lies below the original 5000 ms, so a Reset that did not take effect cannot
    // pass by waiting long enough.
    ASSERT_TRUE(soon.Log().WaitFor(1, 3s));
    EXPECT_LT(soon.Log().Snapshot().front().at - reset, 100ms + kLate);

    RecordingTimer silent("Silent");
    ASSERT_TRUE(silent.Create(100ms, 0ms, false));
    // Reset schedules even a disabled one-shot. Its expiry then takes it out of the schedule
    // without a callback, so the count stays 0.
    ASSERT_TRUE(silent.Reset(100ms, 0ms));
    EXPECT_THAT(Scheduled(), Contains(&silent));
    std::this_thread::sleep_for(100ms + kLate);
    EXPECT_THAT(Scheduled(), Not(Contains(&silent)));
    EXPECT_EQ(silent.Log().Count(), 0u);
}

TEST(QelTimerTest, DueTimesBeyondTheClockRangeWaitInsteadOfFiringAtOnce) {
    // 2^31 s and more do not fit a 32-bit time_t: they must not wrap into the past.
    RecordingTimer never("Never");
    RecordingTimer farAway("FarAway");
    RecordingTimer soon("Soon");
    // 2147483647 s plus 5 s already exceeds a signed 32-bit time by itself. The maximum
    // millisecond count, used here as period and below as due time, would overflow 64 bits if
    // converted to nanoseconds.
    ASSERT_TRUE(farAway.Create(milliseconds(std::int64_t{std::numeric_limits<std::int32_t>::max()} * 1000 + 5000),
                               milliseconds::max(), true));
    ASSERT_TRUE(never.Create(milliseconds::max(), 0ms, true));
    ASSERT_TRUE(soon.Create(50ms, 0ms, true));
    // The short timer shows that the scheduler still serves near deadlines; after it, just the two
    // far ones are left to wait for.
    ASSERT_TRUE(soon.Log().WaitFor(1, 5s));
    // Waiting for such a deadline must be a sleep, not a spin.
    const long ticksBefore = CpuTicksOfThreads("TimerScheduler");
    std::this_thread::sleep_for(500ms);
    // At the usual 100 ticks per second a spinning thread would use about 50 ticks in these 500
    // ms, a sleeping one next to none.
    EXPECT_LT(CpuTicksOfThreads("TimerScheduler") - ticksBefore, 10);
    EXPECT_EQ(never.Log().Count(), 0u);
    EXPECT_EQ(farAway.Log().Count(), 0u);
    EXPECT_THAT(Scheduled(), ElementsAre(&farAway, &never));
}

TEST(QelTimerTest, ConcurrentFirstCreatesStartExactlyOneScheduler) {
    // An earlier Create in the same process would already have started the scheduler, leaving
    // nothing to race for.
    if (QelTimer::s_timerSchedulerThread.IsOpen()) GTEST_SKIP() << "needs a process of its own";
    std::vector<std::unique_ptr<RecordingTimer>> timers;
    for (int i = 0; i < 8; ++i) timers.push_back(std::make_unique<RecordingTimer>(fmt::format("C{}", i)));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // The threads spin on `go`, so their Create calls begin as close together as possible.
    for (auto& timer : timers)
        threads.emplace_back([&go, &timer] {
            while (!go.load()) std::this_thread::yield();
            EXPECT_TRUE(timer->Create(10s, 0ms, true));
        });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ThreadsNamed("TimerScheduler"), 1);
    // The due time of 10 s keeps the timers from expiring before this check, so a smaller number
    // would mean that a Create was lost in the race.
    EXPECT_EQ(Scheduled().size(), 8u);
}

// One timer driven from several threads at once: each operation is one step
// under the scheduler's lock (ThreadSanitizer watches the fields), and the
// timer ends consistent: scheduled at most once, and it fires once more after
// the drivers stopped.
TEST(QelTimerTest, OperationsFromSeveralThreadsKeepTheTimerConsistent) {
    using Driver = std::function<void(RecordingTimer&)>;
    // The first case never closes the timer, so each of its operations must succeed. In the second
    // a Close can come between any two steps, so the drivers ignore the results and the checks on
    // the state afterwards decide.
    const struct {
        const char* name;
        milliseconds duration;
        std::vector<Driver> drivers;
    } cases[] = {
        {"activate and deactivate against reset",
         300ms,
         {[](RecordingTimer& t) {
              EXPECT_TRUE(t.Deactivate());
              EXPECT_TRUE(t.Activate());
          },
          [](RecordingTimer& t) { EXPECT_TRUE(t.Reset(2ms, 0ms)); }}},
        {"close and create against reset and activate",
         150ms,
         {[](RecordingTimer& t) {
              t.Close();
              t.Create(2ms, 0ms, true);
          },
          [](RecordingTimer& t) { t.Reset(2ms, 0ms); },
          [](RecordingTimer& t) {
              t.Deactivate();
              t.Activate();
          }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture quiet(QelLogLevel::Crash);  // operations on a closed timer log their failures
        RecordingTimer timer("Shared");
        ASSERT_TRUE(timer.Create(2ms, 0ms, true));
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // Each thread gets its own copy of the driver; the timer and the stop flag are shared by
        // reference and outlive the threads, which are joined below.
        for (const auto& drive : c.drivers)
            threads.emplace_back([&, drive] {
                while (!stop.load()) drive(timer);
            });
        threads.emplace_back([&] {  // a reader
            while (!stop.load()) {
                timer.IsOpen();
                timer.IsEnabled();
                EXPECT_FALSE(timer.IsPeriodic());
                // What must hold at any moment: a tv_nsec of 10^9 or more would be a half-written
                // or unnormalised expiry. The bound on the last error admits 0, 65538 and 65539
                // but not the invalid-parameter codes, which start at 65547.
                EXPECT_LT(timer.GetExpiry().tv_nsec, 1000000000L);
                EXPECT_LE(timer.GetLastError(), QelError::NotOpen);
            }
        });
        std::this_thread::sleep_for(c.duration);
        stop = true;
        for (auto& thread : threads) thread.join();

        const auto scheduled = Scheduled();
        EXPECT_LE(std::count(scheduled.begin(), scheduled.end(), &timer), 1);
        // Opens a timer left closed, so both cases go on from the same state.
        if (!timer.IsOpen()) {
            ASSERT_TRUE(timer.Create(2ms, 0ms, true));
        }
        // Counted after the drivers have stopped, so WaitFor(before + 1) asks for a call recorded
        // later than this point.
        const std::size_t before = timer.Log().Count();
        // Reset puts the timer into the schedule whether or not it is enabled, and Activate makes
        // sure that its expiry starts a callback.
        ASSERT_TRUE(timer.Reset(2ms, 0ms));
        ASSERT_TRUE(timer.Activate());
        EXPECT_TRUE(timer.Log().WaitFor(before + 1, 5s));
        timer.Close();
        EXPECT_THAT(Scheduled(), Not(Contains(&timer)));
    }
}

// ---- Rhythm and order on the scheduler's clock, moved by the test ----

// A step of the moved clock: nothing comes due on the real clock during a test.
constexpr auto kStep = 60s;

// Waits until the scheduler has moved the timer's expiry to `expected`; a
// pass over a disabled timer starts no callback to wait for.
bool ExpiryBecomes(const QelTimer& timer, const timespec& expected) {
    // Polls for exact equality, so an expiry that jumps past the expected point fails after 10 s.
    const auto end = Clock::now() + 10s;
    while (!Equal(timer.GetExpiry(), expected)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// With the scheduler's clock a minute ahead, a new timer must still take kDue of real time: a wait
// that ignored the shift would come out wrong by that minute.
TEST(QelTimerTest, MovedClockLeavesDueTimesOnTheRealClock) {
    QelPalDetail::TimerClock::Advance(kStep);
    RecordingTimer timer("Real");
    const auto created = Clock::now();
    ASSERT_TRUE(timer.Create(kDue, 0ms, true));
    ExpectFirstCallDueAfter(timer, created);
}

TEST(QelTimerTest, PeriodicTimerKeepsItsCountAndPhase) {
    RecordingTimer timer("Periodic");
    // A due time of 0 makes the first callback run at once; the period of 60 s then leaves the
    // rest to the jumps.
    ASSERT_TRUE(timer.Create(0ms, kStep, true));
    ASSERT_TRUE(timer.Log().WaitFor(1));
    // Read after the pass that started the callback: the first expiry after it.
    const timespec rhythm = timer.GetExpiry();

    // Each jump lands just past the next expiry, handled a little late: the
    // next one stays a whole period on from the last.
    for (int k = 1; k < 10; ++k) {
        SCOPED_TRACE(k);
        QelPalDetail::TimerClock::Advance(kStep);
        ASSERT_TRUE(timer.Log().WaitFor(k + 1));
        // Waiting for the new expiry before the next jump keeps two jumps from falling into one
        // pass, which would be a whole period late and restart the rhythm.
        ASSERT_TRUE(ExpiryBecomes(timer, Plus(rhythm, k * kStep)));
    }
    timer.Close();
    EXPECT_THAT(Scheduled(), Not(Contains(&timer)));
    // Three more periods after Close: a timer still in the schedule would fire here.
    QelPalDetail::TimerClock::Advance(3 * kStep);
    std::this_thread::sleep_for(kLate);  // room for a wrong callback to record

    const auto calls = timer.Log().Snapshot();
    // One call at creation and one for each of the nine jumps.
    EXPECT_EQ(calls.size(), 10u);
    for (const auto& call : calls) EXPECT_EQ(call.thread, "TimerTrigger");
}

TEST(QelTimerTest, DeactivatedPeriodicTimerStaysScheduledAndResumesItsRhythm) {
    RecordingTimer timer("Rhythm");
    ASSERT_TRUE(timer.Create(0ms, kStep, true));
    ASSERT_TRUE(timer.Log().WaitFor(1));
    const timespec rhythm = timer.GetExpiry();
    // Unlike a one-shot, a deactivated periodic timer keeps its place in the schedule and its
    // expiry moves on, so the rhythm is not lost.
    ASSERT_TRUE(timer.Deactivate());
    EXPECT_FALSE(timer.IsEnabled());
    EXPECT_THAT(Scheduled(), Contains(&timer));

    // Expiries pass without callbacks, on the rhythm.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        QelPalDetail::TimerClock::Advance(kStep);
        ASSERT_TRUE(ExpiryBecomes(timer, Plus(rhythm, k * kStep)));
    }
    // Half a period off the rhythm: re-timing would fire at once (due time 0).
    QelPalDetail::TimerClock::Advance(kStep / 2);
    ASSERT_TRUE(timer.Activate());
    EXPECT_THAT(Scheduled(), Contains(&timer));
    // Activate must leave the expiry alone: three silent periods have passed, so it still stands
    // at rhythm + 180 s.
    EXPECT_TRUE(Equal(timer.GetExpiry(), Plus(rhythm, 3 * kStep)));
    std::this_thread::sleep_for(kLate);
    // Still just the call from the creation; neither the silent expiries nor Activate added one.
    EXPECT_EQ(timer.Log().Count(), 1u);

    // The second half step reaches rhythm + 180 s, so the second call comes now and the next
    // expiry is rhythm + 240 s.
    QelPalDetail::TimerClock::Advance(kStep / 2);
    ASSERT_TRUE(timer.Log().WaitFor(2));
    EXPECT_TRUE(ExpiryBecomes(timer, Plus(rhythm, 4 * kStep)));
}

TEST(QelTimerTest, TimersCreatedInRandomOrderFireInExpiryOrder) {
    auto log = std::make_shared<CallLog>();
    std::vector<std::unique_ptr<RecordingTimer>> timers;
    // One log for the eight timers, so the order of calls across them is recorded.
    for (int i = 0; i < 8; ++i) timers.push_back(std::make_unique<RecordingTimer>(fmt::format("T{}", i), log));
    std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7};
    // The seed is fixed, but the outcome of std::shuffle depends on the library, so the next line
    // rejects a shuffle that changed nothing.
    std::shuffle(order.begin(), order.end(), std::mt19937(13));
    ASSERT_NE(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Timer i falls due after (i + 1) * 60 s: T0 after 60 s, T7 after 480 s. The moments between
    // the Create calls are tiny against a step, so the index decides the order.
    for (const int i : order) ASSERT_TRUE(timers[i]->Create((i + 1) * kStep, 0ms, true));
    std::vector<const QelTimer*> expected;
    for (const auto& timer : timers) expected.push_back(timer.get());
    EXPECT_EQ(Scheduled(), expected);

    // One expiry per jump: a wrong earliest entry fires late, together with a later one.
    for (std::size_t k = 0; k < timers.size(); ++k) {
        QelPalDetail::TimerClock::Advance(kStep);
        // Waiting after each jump also fixes the log's order, since callbacks run on threads of
        // their own and could otherwise overtake one another.
        ASSERT_TRUE(log->WaitFor(k + 1)) << "jump " << k;
    }
    std::vector<std::string> fired;
    for (const auto& call : log->Snapshot()) fired.push_back(call.timer);
    EXPECT_THAT(fired, ElementsAre("T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"));
    EXPECT_TRUE(Scheduled().empty());
}

// ---- Errors and log lines ----

TEST(QelTimerTest, OperationsInTheWrongStateFailWithTheirCodesAndLines) {
    LogCapture capture;
    RecordingTimer timer("Idle");
    // The timer has not been created yet, so each operation up to Create must fail with NotOpen
    // and leave its own line.
    EXPECT_FALSE(timer.Activate());
    EXPECT_EQ(timer.GetLastError(), QelError::NotOpen);
    EXPECT_FALSE(timer.Deactivate());
    EXPECT_EQ(timer.GetLastError(), QelError::NotOpen);
    EXPECT_FALSE(timer.Reset(10ms, 20ms));
    EXPECT_EQ(timer.GetLastError(), QelError::NotOpen);
    timer.Close();
    EXPECT_EQ(timer.GetLastError(), QelError::NotOpen);

    ASSERT_TRUE(timer.Create(1000ms, 0ms, true));
    EXPECT_FALSE(timer.Create(1000ms, 0ms, true));
    EXPECT_EQ(timer.GetLastError(), QelError::AlreadyOpen);
    // The refused second Create leaves the running timer open.
    EXPECT_TRUE(timer.IsOpen());

    const auto messages = capture.Messages();
    // The numbers in the lines are the arguments in milliseconds: due time and period for Reset,
    // as in (10:20), and the enabled flag as a third one for Create, as in (1000:0:1).
    for (const char* line : {"Failed to activate timer 'Idle'! {Object not open. (65539)}",
                             "Failed to deactivate timer 'Idle'! {Object not open. (65539)}",
                             "Failed to reset timer 'Idle'(10:20)! {Object not open. (65539)}",
                             "Failed to close timer 'Idle'! {Object not open. (65539)}",
                             "Failed to create timer 'Idle'(1000:0:1)! {Object already open. (65538)}"})
        EXPECT_THAT(messages, Contains(line));
    // Closing a timer that is not open is logged at Info, while a failed Create is an Error.
    EXPECT_TRUE(capture.Contains("| Info    | Failed to close timer"));
    EXPECT_TRUE(capture.Contains("| Error   | Failed to create timer"));
}

TEST(QelTimerTest, NegativeDueTimeOrPeriodIsRefused) {
    struct Case {
        milliseconds due;
        milliseconds period;
        std::uint32_t code;
        const char* createLine;
        const char* resetLine;
    };
    // The code is 65546 plus the parameter's number. The last case has both values negative and
    // expects number 1, so the due time is checked before the period.
    const Case cases[] = {
        {-1ms, 0ms, QelError::InvalidParameter(1), "Failed to create timer 'N'(-1:0:1)! {Invalid parameter #1. (65547)}",
         "Failed to reset timer 'N'(-1:0)! {Invalid parameter #1. (65547)}"},
        {0ms, -200ms, QelError::InvalidParameter(2),
         "Failed to create timer 'N'(0:-200:1)! {Invalid parameter #2. (65548)}",
         "Failed to reset timer 'N'(0:-200)! {Invalid parameter #2. (65548)}"},
        {-5ms, -5ms, QelError::InvalidParameter(1),
         "Failed to create timer 'N'(-5:-5:1)! {Invalid parameter #1. (65547)}",
         "Failed to reset timer 'N'(-5:-5)! {Invalid parameter #1. (65547)}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createLine);
        LogCapture capture;
        RecordingTimer timer("N");
        EXPECT_FALSE(timer.Create(c.due, c.period, true));
        EXPECT_EQ(timer.GetLastError(), c.code);
        // The refused Create leaves the timer closed, which lets the same object be created
        // properly below.
        EXPECT_FALSE(timer.IsOpen());
        EXPECT_THAT(capture.Messages(), Contains(c.createLine));

        ASSERT_TRUE(timer.Create(10s, 0ms, true));
        // Kept to show that a refused Reset changes neither the expiry nor the timer's place in
        // the schedule.
        const timespec expiry = timer.GetExpiry();
        EXPECT_FALSE(timer.Reset(c.due, c.period));
        EXPECT_EQ(timer.GetLastError(), c.code);
        EXPECT_THAT(capture.Messages(), Contains(c.resetLine));
        EXPECT_TRUE(Equal(timer.GetExpiry(), expiry));
        EXPECT_THAT(Scheduled(), ElementsAre(&timer));
    }
}

TEST(QelTimerTest, TimerCanBeCreatedAgainAfterCloseAndAfterAFailedClose) {
    RecordingTimer timer("Again");
    // This Close fails, as nothing is open yet, and must not keep the following Create from
    // working.
    timer.Close();
    ASSERT_TRUE(timer.Create(50ms, 0ms, true));
    ASSERT_TRUE(timer.Log().WaitFor(1));
    timer.Close();
    EXPECT_FALSE(timer.IsOpen());
    EXPECT_EQ(timer.GetLastError(), 0u);
    ASSERT_TRUE(timer.Create(50ms, 0ms, true));
    // The log spans both runs, so the second call belongs to the second Create.
    EXPECT_TRUE(timer.Log().WaitFor(2));
}

TEST(QelTimerTest, EntryPointsRunOnTimerAndLogItsResult) {
    LogCapture capture;
    RecordingTimer timer("Direct", std::make_shared<CallLog>(), 4000000000u);
    // Runs OnTimer directly on the test's thread, without Create. The result lies above 2^31 - 1,
    // so a signed conversion on the way to the log would print -294967296 instead.
    EXPECT_EQ(QelTimerImpl::TimerFunction(&timer), 4000000000u);
    QelTimerImpl::TimerAPCProc(&timer, 1, 2);
    QelTimerImpl::TimerCallback(&timer, 1);
    EXPECT_EQ(timer.Log().Count(), 3u);
    const auto messages = capture.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Timer 'Direct' returned 4000000000."), 3);

    capture.Clear();
    // A null pointer is logged and answered with 0 or null, and no timer is called.
    EXPECT_EQ(QelTimerImpl::TimerFunction(nullptr), 0u);
    EXPECT_EQ(RecordingTimer::wrapperProc(nullptr), nullptr);
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"Invalid parameter ptrQelTimer == NULL", "Invalid parameter ptrQelTimer == NULL"}));
}

// ---- The schedule's algorithms on a scheduler of its own (no thread runs) ----

TEST(TimerScheduleTest, PeriodicExpiryKeepsItsPhaseUnlessAWholePeriodLate) {
    _TimerSchedulerThread scheduler;
    RecordingTimer timer("Phase");  // disabled: expiries start no callbacks
    // Due time 50 ms, period 100 ms: the first expiry, e0, counts from now, and a restart uses the
    // due time again.
    timer.ResetTiming(50ms, 100ms);
    scheduler.addTimer(&timer);
    const timespec e0 = timer.GetExpiry();

    scheduler.CheckTimeoutsAt(e0);  // due only strictly after its expiry
    EXPECT_TRUE(Equal(timer.GetExpiry(), e0));

    // Traced through: at 30 ms the expiry moves from 0 to 100, at 199 ms from 100 to 200. At 300
    // ms it is exactly 100 ms late, so it restarts at 350. At 360 ms it moves to 450, and at 2000
    // ms it is 1550 ms late and restarts at 2050. The check times must keep growing, because a
    // second check at the same instant re-times the timers.
    struct Step {
        milliseconds checkAt;   // after e0
        milliseconds expected;  // next expiry after e0, or after the check when restarted
        bool restarted;
    };
    const Step steps[] = {
        {30ms, 100ms, false},   // within a period: expiry + period
        {199ms, 200ms, false},  // 99 ms late, still on the rhythm
        {300ms, 50ms, true},    // exactly a whole period late: restart with the due time
        {360ms, 450ms, false},  // the new rhythm
        {2000ms, 50ms, true},   // far late: fires once, missed expiries dropped
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.checkAt.count());
        const timespec now = Plus(e0, step.checkAt);
        scheduler.CheckTimeoutsAt(now);
        const timespec expected = step.restarted ? Plus(now, step.expected) : Plus(e0, step.expected);
        EXPECT_TRUE(Equal(timer.GetExpiry(), expected));
        EXPECT_THAT(scheduler.ScheduledTimers(), ElementsAre(&timer));
    }
    EXPECT_EQ(timer.Log().Count(), 0u);
}

TEST(TimerScheduleTest, DueEntriesFireAndOneShotsLeaveTheSchedule) {
    _TimerSchedulerThread scheduler;
    RecordingTimer enabled("Enabled");
    RecordingTimer disabled("Disabled");
    RecordingTimer later("Later");
    // These timers are not created, so they start out disabled; this one is switched on directly
    // so that its expiry starts a callback.
    scheduler.enableTimer(&enabled, true);
    enabled.ResetTiming(10ms, 0ms);
    disabled.ResetTiming(20ms, 0ms);
    later.ResetTiming(10s, 0ms);
    // Added latest first, so the order checked below has to come from the expiries.
    scheduler.addTimer(&later);
    scheduler.addTimer(&disabled);
    scheduler.addTimer(&enabled);
    scheduler.addTimer(&enabled);  // a second add moves, never duplicates
    EXPECT_THAT(scheduler.ScheduledTimers(), ElementsAre(&enabled, &disabled, &later));

    // A check must lie strictly after an expiry to count, hence the extra millisecond. It covers
    // the two near timers and leaves the one at 10 s.
    scheduler.CheckTimeoutsAt(Plus(disabled.GetExpiry(), 1ms));
    EXPECT_THAT(scheduler.ScheduledTimers(), ElementsAre(&later));
    ASSERT_TRUE(enabled.Log().WaitFor(1, 5s));
    EXPECT_EQ(enabled.Log().Snapshot().front().thread, "TimerTrigger");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(disabled.Log().Count(), 0u);
    EXPECT_EQ(later.Log().Count(), 0u);

    // The second removal finds no entry and must do nothing.
    scheduler.removeTimer(&later);
    scheduler.removeTimer(&later);
    EXPECT_TRUE(scheduler.ScheduledTimers().empty());
}

// Random schedules, cancels and checks (equal expiries among them) against
// a sorted list of (expiry, order of scheduling).
TEST(TimerScheduleTest, ScheduleMatchesASortedModelUnderRandomOperations) {
    LogCapture capture(QelLogLevel::Warning);  // checks at the same instant re-time
    // Never created, so disabled: expiries start no callbacks.
    class ModelTimer : public QelTimer {
    public:
        ModelTimer() : QelTimer("Model") {}
        DWORD OnTimer() override {
            ++calls;
            return 0;
        }
        using QelTimer::ResetTimingAt;
        std::atomic<int> calls{0};
    };
    _TimerSchedulerThread scheduler;
    std::vector<std::unique_ptr<ModelTimer>> timers(40);
    for (auto& timer : timers) timer = std::make_unique<ModelTimer>();

    // The order number breaks ties: of two entries with the same expiry, the one scheduled first
    // stays in front.
    struct Entry {
        milliseconds expiry;
        int order;
        const QelTimer* timer;
    };
    std::vector<Entry> model;
    int order = 0;
    const auto forget = [&](const QelTimer* timer) {
        model.erase(std::remove_if(model.begin(), model.end(), [&](const Entry& e) { return e.timer == timer; }),
                    model.end());
    };
    // A fixed start far above zero, so the points shortly before it, used below, stay positive.
    const timespec base{100000, 0};
    milliseconds now{0};
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(5);
    for (int step = 0; step < 4000; ++step) {
        auto& timer = *timers[random() % timers.size()];
        // Of ten values, 0 to 4 schedule a timer, 5 and 6 cancel one, 7 and 8 move the time on and
        // check, and 9 checks again without moving it.
        const unsigned op = random() % 10;
        if (op < 5) {
            // Timed from a point around now: new entries land anywhere in the order.
            const milliseconds from = now + milliseconds(static_cast<int>(random() % 9) * 5 - 20);
            // The start lies between now - 20 and now + 20 ms and the due time between 0 and 35
            // ms, both in steps of 5, so equal expiries and ones already past come up often.
            const milliseconds due{static_cast<int>(random() % 8) * 5};
            timer.ResetTimingAt(Plus(base, from), due, 0ms);
            scheduler.addTimer(&timer);
            // Scheduling a timer again replaces its entry and puts it behind others with the same
            // expiry, hence the new order number.
            forget(&timer);
            model.push_back({from + due, order++, &timer});
        } else if (op < 7) {
            scheduler.removeTimer(&timer);
            forget(&timer);
        } else {
            if (op < 9) now += milliseconds(random() % 15);  // else a check at the same instant
            scheduler.CheckTimeoutsAt(Plus(base, now));
            // Strictly less, as in the scheduler: an entry that expires exactly now stays. A
            // repeated check at the same instant needs no other change, since one-shots keep their
            // expiry when timers are re-timed.
            model.erase(std::remove_if(model.begin(), model.end(), [&](const Entry& e) { return e.expiry < now; }),
                        model.end());
        }
        std::sort(model.begin(), model.end(), [](const Entry& a, const Entry& b) {
            return a.expiry != b.expiry ? a.expiry < b.expiry : a.order < b.order;
        });
        std::vector<const QelTimer*> expected;
        for (const auto& entry : model) expected.push_back(entry.timer);
        // Compares the full order after each step and stops at the first difference, so the step
        // printed is the one that caused it.
        ASSERT_EQ(scheduler.ScheduledTimers(), expected) << "step " << step;
    }
    for (const auto& timer : timers) EXPECT_EQ(timer->calls, 0);
}

TEST(TimerScheduleTest, ReTimingKeepsTheScheduleSorted) {
    LogCapture capture;
    _TimerSchedulerThread scheduler;
    RecordingTimer marker("Marker");  // its expiry sets the last check time
    RecordingTimer periodic("Periodic");
    RecordingTimer oneShot("OneShot");
    // Due at once and timed first, so the marker has the earliest expiry; the others fall due
    // about 200 and 250 ms after it.
    marker.ResetTiming(0ms, 0ms);
    periodic.ResetTiming(200ms, 1000ms);
    oneShot.ResetTiming(250ms, 0ms);
    for (auto* timer : {&oneShot, &periodic, &marker}) scheduler.addTimer(timer);
    const timespec start = marker.GetExpiry();

    // Past the marker's expiry but before the other two, so this check drops the marker and leaves
    // the rest in order.
    const timespec now = Plus(start, 100ms);
    scheduler.CheckTimeoutsAt(now);
    EXPECT_THAT(scheduler.ScheduledTimers(), ElementsAre(&periodic, &oneShot));
    EXPECT_FALSE(capture.Contains("ZKT - Reinit Timer"));

    // The clock has not moved on since the last check: every timer is re-timed,
    // which moves the periodic one (restart: now + 200 ms) behind the one-shot.
    scheduler.CheckTimeoutsAt(now);
    EXPECT_TRUE(capture.Contains("ZKT - Reinit Timer"));
    EXPECT_TRUE(Equal(periodic.GetExpiry(), Plus(now, 200ms)));
    // The one-shot keeps its expiry, about start + 250 ms, and the periodic timer restarts at
    // start + 300 ms. Changing an expiry without sorting again would leave the old order.
    EXPECT_THAT(scheduler.ScheduledTimers(), ElementsAre(&oneShot, &periodic));
}

}  // namespace
