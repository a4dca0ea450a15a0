/*
 * Runs the timer thread in two ways: started, against a fake clock, or not started, with its wait,
 * build, trigger and callback methods called straight from the test. When started, it builds a
 * list of next trigger times from the hub's timers, logs its wait and sleeps until it is due or an
 * event bit wakes it. Tests follow it through the captured log, so the expected line must have
 * appeared before the clock is moved or the zone is changed. The stop and re-initialise bits stay
 * set after a direct call, so a test that goes on has to reset them first.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMmisc.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTTimer.h"
#include "Timer/TimerEngineUtil.h"
#include "support/FakeClock.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using QEL::Time;
using RuntimeTest::WaitUntil;
using TimerTest::At;
using TimerTest::Daily;
using TimerTest::SetClock;
using TimerTest::Tod;

// The result runs to the next :00 or :30 and is a full 1800 s, not 0, when the time is exactly on
// one. From 10:45:10 to 11:00 it is 14 min 50 s, so 890. A time of day without a date works too:
// 7:10 to 7:30 is 1200. An empty time gives 900.
TEST(TimerWakeupTest, SecondsToTheNextFullOrHalfHour) {
    struct Case {
        Time now;
        long long expected;
    };
    const Case cases[] = {
        {At(2024, 3, 4, 10, 29, 59), 1},   {At(2024, 3, 4, 10, 30, 0), 1800}, {At(2024, 3, 4, 10, 0, 0), 1800},
        {At(2024, 3, 4, 10, 45, 10), 890}, {At(2024, 3, 4, 23, 59, 59), 1},   {Time(Tod(7, 10)), 1200},
        {Time(), 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.Format());
        EXPECT_EQ(TimerThread::GetSecondsToNextWakeup(c.now).count(), c.expected);
    }
}

// The wait is the smallest of three spans: until the first entry is due, until the next full or
// half hour, and 900 s. For 10:29:50 with an entry at 10:30:40 these are 50, 10 and 900, so 10 s.
// The flag is true for an entry that is due now or overdue, and the wait is then 0 s. If the first
// entry has no date, the result is empty.
TEST(TimerWakeupTest, WaitOfOneCycle) {
    using W = TimerThread::CycleWait;
    const Time tenTen = At(2024, 3, 4, 10, 10);
    struct Case {
        const char* what;
        Time now;
        Time first;
        std::optional<W> expected;
    };
    const Case cases[] = {
        {"due below the limit", tenTen, At(2024, 3, 4, 10, 10, 40), W{40s, false}},
        {"due in one second", tenTen, At(2024, 3, 4, 10, 10, 1), W{1s, false}},
        {"due now", tenTen, tenTen, W{0s, true}},
        {"overdue", tenTen, At(2024, 3, 4, 9, 0), W{0s, true}},
        {"limit below due", At(2024, 3, 4, 10, 29, 50), At(2024, 3, 4, 10, 30, 40), W{10s, false}},
        {"capped at 900", At(2024, 3, 4, 10, 30), At(2024, 3, 4, 12, 0), W{900s, false}},
        {"due at the half hour", At(2024, 3, 4, 10, 29, 59), At(2024, 3, 4, 10, 30), W{1s, false}},
        {"first without UTC", tenTen, Time(Tod(11)), std::nullopt},
        {"first empty", tenTen, Time(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TimerThread::ComputeWait(c.now, c.first), c.expected);
    }
}

bool On(const QelDP& dp) { return static_cast<bool>(dp.GetValue()); }

// A timer datapoint that sets a bit of the thread when the build asks it
// whether it is a calendar.
class InterruptingTimerDP : public QelTimerDP {
public:
    InterruptingTimerDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
                        std::function<void()> onAsked)
        : QelTimerDP(mode, container, std::move(name), id), m_onAsked(std::move(onAsked)) {}
    // The callback runs before the base class answers and the answer itself is unchanged, so the
    // build finishes this datapoint normally and notices the bit only when it turns to the next
    // one.
    bool IsTypeOf(DWORD type) const override {
        if (type == QelCalendarDP::TypeCode) m_onAsked();
        return QelTimerDP::IsTypeOf(type);
    }

private:
    std::function<void()> m_onAsked;
};

// The thread waits on the real clock for times on the fake clock; a test
// moves the clock and then wakes it with the timer bit.
class TimerThreadTest : public testing::Test {
protected:
    void SetUp() override { SetClock(clock, At(2024, 3, 4, 10, 5)); }
    void TearDown() override { timer.Stop(); }

    std::shared_ptr<QelTimerDP> MakeTimer(const QEL::Timer::Settings& settings, unsigned id = 1) {
        auto dp = DOM::AddTimerDP(*hub.dom, 0xFFFFFFFF, false);
        EXPECT_TRUE(dp);
        EXPECT_TRUE(dp->SetTimerSettings(id, settings));
        return dp;
    }
    // rfind with position 0 can match only at the start of the message, so this is a prefix test
    // that does not search the rest.
    std::size_t Count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& m : capture.Messages())
            if (m.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& m : capture.Messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }
    std::vector<std::string> Waits() const { return Starting("Wait for event ("); }
    // Waits for the thread's next wait line, then moves the clock and wakes it.
    void AdvanceAndWake(std::chrono::seconds by) {
        // The thread must have worked out its wait from the old time first. If the clock moved
        // earlier, the logged seconds would depend on which side was faster.
        ASSERT_TRUE(WaitUntil([&] { return Waits().size() > waitsSeen; }));
        waitsSeen = Waits().size();
        clock.Advance(by);
        timer.TimerEvent();
    }
    // The oids of a list in list order.
    static std::vector<DWORD> Oids(const TimerThread::TimerList& list) {
        std::vector<DWORD> out;
        for (const auto& entry : list) out.push_back(entry.second.objectId);
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse, so the zone, clock and hub
    // exist before the timer thread object and outlast it.
    TestSupport::ScopedTimeZone zone{"Europe/Berlin"};
    TestSupport::FakeClock clock;
    HubTest::Hub hub;
    TestSupport::RunningNotifyHandler notify;  // triggered values notify
    TestSupport::LogCapture capture;
    TimerThread timer;
    std::size_t waitsSeen = 0;
};

// The timer is due at 12:05, two hours away, so the other two limits decide. At 10:05 the half
// hour is 1500 s off and the cap gives 900; at 10:20 it is 600 s off and wins; at 10:30 it is 1800
// s off and the cap applies again.
TEST_F(TimerThreadTest, WaitsUntilTheHalfHourAndNeverLongerThan900Seconds) {
    MakeTimer(Daily(12, 5));
    ASSERT_TRUE(timer.Start());
    AdvanceAndWake(900s);  // 10:20
    AdvanceAndWake(600s);  // 10:30
    ASSERT_TRUE(WaitUntil([&] { return Waits().size() == 3; }));
    EXPECT_EQ(Waits(), (std::vector<std::string>{"Wait for event (900 s) !", "Wait for event (600 s) !",
                                                 "Wait for event (900 s) !"}));
    EXPECT_EQ(Count("Timer occurred"), 0u);
}

TEST_F(TimerThreadTest, DueTriggersFireInTheOrderTheyWereAdded) {
    // Collection order, not id order, is the order of adding.
    auto first = hub.container.CreateObject_ptr<QelTimerDP>(QelObjectHandler::Managed, std::string("B"), 0xFFFFFFFFu);
    auto second = hub.container.CreateObject_ptr<QelTimerDP>(QelObjectHandler::Managed, std::string("A"), 0xFFFFFFFFu);
    ASSERT_TRUE(first && second);
    // second goes into the collection ahead of first although it was created after it, so the log
    // order expected below follows the collection and not the creation.
    hub.dom->m_Root.m_DataPoints.Add(second.get(), 0);
    hub.dom->m_Root.m_DataPoints.Add(first.get(), 0);
    // One second before the trigger. From the 10:05 of SetUp, today's 10:00 would already be past
    // when the thread builds its list.
    SetClock(clock, At(2024, 3, 4, 9, 59, 59));
    for (const auto& dp : {first, second}) ASSERT_TRUE(dp->SetTimerSettings(2, Daily(10, 0, 60)));
    ASSERT_TRUE(timer.Start());
    AdvanceAndWake(1s);
    ASSERT_TRUE(WaitUntil([&] { return Count("Timer trigger count = 2") == 1; }));
    EXPECT_EQ(Starting("Timer occurred"),
              (std::vector<std::string>{"Timer occurred ( TmrDP: " + std::to_string(second->GetID()) + ") !",
                                        "Timer occurred ( TmrDP: " + std::to_string(first->GetID()) + ") !"}));
    EXPECT_TRUE(On(*first));
    EXPECT_TRUE(On(*second));
    // Both ends are the next entries: one wait of 60 s follows.
    ASSERT_TRUE(WaitUntil([&] { return Waits().size() == 2; }));
    EXPECT_EQ(Waits().back(), "Wait for event (60 s) !");
}

// Two seconds after 23:59:58 on 31 January the day of the month goes from 31 to 01, which the
// thread takes as the sign to rebuild. All triggers of 31 January have passed at the start, so the
// builds before and after midnight arrive at the same three times on 1 February.
TEST_F(TimerThreadTest, ANewDayRebuildsTheListAndAsksEveryTimerAgain) {
    SetClock(clock, At(2024, 1, 31, 23, 59, 58));
    const std::vector<std::shared_ptr<QelTimerDP>> timers{MakeTimer(Daily(7)), MakeTimer(Daily(8, 30)),
                                                          MakeTimer(Daily(23, 0))};
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(WaitUntil([&] { return Count("TimerEvents: 3") == 1; }));
    AdvanceAndWake(2s);
    ASSERT_TRUE(WaitUntil([&] { return Count("Day is changed (curr = 01; last = 31) !") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Count("TimerEvents: 3") == 2; }));
    const char* const nextDays[] = {"2024-02-01 07:00:00", "2024-02-01 08:30:00", "2024-02-01 23:00:00"};
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const std::string added = "Add next time oid = " + std::to_string(timers[i]->GetID()) + " idx = 1 time = ";
        EXPECT_EQ(Count(added), 2u) << "built once before and once after midnight";
        EXPECT_EQ(Count(added + nextDays[i]), 2u);
    }
    // This prefix covers both lines the thread writes on a request, with Reinitialize and with
    // Reinizialize, so the rebuild came from the date alone.
    EXPECT_EQ(Count("Manually Rein"), 0u);
}

TEST_F(TimerThreadTest, TriggerPassCountsSuccessesAndKeepsTheNextEntryOfAFailure) {
    SetClock(clock, At(2024, 3, 4, 7, 0));
    auto good = MakeTimer(Daily(8));
    auto failing = MakeTimer(Daily(8));
    failing->SetValueType(QelValueType::CurrentValue);  // a type no Binary converts into
    auto disabled = MakeTimer(Daily(8));
    auto gone = MakeTimer(Daily(8));
    TimerThread::TimerList list = timer.FillTimerEventList(*hub.dom, true);
    ASSERT_EQ(Oids(list), (std::vector<DWORD>{good->GetID(), failing->GetID(), disabled->GetID(), gone->GetID()}));
    disabled->SetEnabled(false);
    const DWORD goneId = gone->GetID();
    // The list refers to a datapoint by id only. Once it is out of the collection and the
    // container, the pass can no longer find it by that id.
    hub.dom->m_Root.m_DataPoints.Remove(goneId);
    hub.container.Remove(goneId);
    gone.reset();

    EXPECT_EQ(timer.TriggerTimerUntilNow(*hub.dom, list, At(2024, 3, 4, 7, 59, 59)), 0u) << "nothing due yet";
    EXPECT_EQ(list.size(), 4u);
    const Time eight = At(2024, 3, 4, 8, 0);
    // Of four due entries one is counted. good and failing both get an entry for their next
    // trigger, though the value of failing could not be set; disabled and the removed timer are
    // dropped without one, so four entries become two.
    EXPECT_EQ(timer.TriggerTimerUntilNow(*hub.dom, list, eight), 1u);
    EXPECT_TRUE(On(*good));
    EXPECT_EQ(Oids(list), (std::vector<DWORD>{good->GetID(), failing->GetID()}));
    for (const auto& entry : list) EXPECT_LT(eight, entry.first) << "the next trigger, not the one fired";
    for (const DWORD id : {disabled->GetID(), goneId})
        EXPECT_EQ(Count("Error getting timer object, so work with next! (oid = " + std::to_string(id) + ")"), 1u);
}

TEST_F(TimerThreadTest, AStopOrReinitialiseRequestLeavesTheTriggerPassAndItsList) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "re-initialise");
        auto dp = MakeTimer(Daily(8));
        SetClock(clock, At(2024, 3, 4, 7, 0));
        TimerThread::TimerList list = timer.FillTimerEventList(*hub.dom, true);
        ASSERT_EQ(list.size(), 1u);
        const Time before = list.begin()->first;
        stop ? timer.GetStopEvent().Set() : timer.Reinitialize();
        EXPECT_EQ(timer.TriggerTimerUntilNow(*hub.dom, list, At(2024, 3, 4, 9, 0)), 0u);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.begin()->first, before);
        EXPECT_FALSE(On(*dp));
        // No thread is running that would reset the bit. Left set, it would make the next turn's
        // build return an empty list.
        timer.GetEvents().Reset(timer.GetStopEvent().Mask() | timer.GetReinitializeEvent().Mask());
        hub.dom->m_Root.m_DataPoints.Remove(dp->GetID());
    }
}

// The two active objects each sit in both collections but are scheduled once: plain as a timer,
// calendar as a calendar. Disabled objects and those that only check the time for their state get
// no entry.
TEST_F(TimerThreadTest, CalendarsAreScheduledFromTheirOwnCollectionOnly) {
    auto plain = MakeTimer(Daily(11));
    auto calendar = DOM::AddCalendarDP(*hub.dom, 0xFFFFFFFF, false);
    ASSERT_TRUE(calendar && calendar->SetTimerSettings(1, Daily(12)));
    hub.dom->m_Root.m_DataPoints.Add(calendar.get(), 0);  // listed in 5 as well
    hub.dom->m_Root.m_Calendars.Add(plain.get(), 0);      // a timer in 34
    auto checkOnly = DOM::AddCalendarDP(*hub.dom, 0xFFFFFFFF, false);
    ASSERT_TRUE(checkOnly && checkOnly->SetTimerSettings(1, Daily(12)));
    checkOnly->SetStateCheckTimeOnly(true);
    auto disabled = MakeTimer(Daily(11));
    disabled->SetEnabled(false);
    auto checkOnlyTimer = MakeTimer(Daily(11));
    checkOnlyTimer->SetStateCheckTimeOnly(true);

    const TimerThread::TimerList list = timer.FillTimerEventList(*hub.dom, false);
    EXPECT_EQ(Oids(list), (std::vector<DWORD>{plain->GetID(), calendar->GetID()}));
    EXPECT_EQ(Count("Add next time oid = " + std::to_string(calendar->GetID()) +
                    " idx = 1 time = 2024-03-04 12:00:00"), 1u);
}

TEST_F(TimerThreadTest, AStopOrReinitialiseRequestDuringABuildYieldsAnEmptyList) {
    constexpr int Timers = 500;
    constexpr int AskedAt = 250;
    // Shared with the datapoint, which may outlive the test body.
    const auto request = std::make_shared<std::function<void()>>([] {});
    for (int i = 0; i < Timers; ++i) {
        std::shared_ptr<QelTimerDP> dp;
        if (i == AskedAt)
            dp = hub.container.CreateObject_ptr<InterruptingTimerDP>(QelObjectHandler::Managed, std::string("T"),
                                                                     0xFFFFFFFFu, [request] { (*request)(); });
        else
            dp = hub.container.CreateObject_ptr<QelTimerDP>(QelObjectHandler::Managed, std::string("T"), 0xFFFFFFFFu);
        ASSERT_TRUE(dp && dp->SetTimerSettings(1, Daily(11)));
        hub.dom->m_Root.m_DataPoints.Add(dp.get(), 0);
    }
    EXPECT_EQ(timer.FillTimerEventList(*hub.dom, true).size(), static_cast<std::size_t>(Timers));

    struct Case {
        const char* what;
        std::function<void()> request;
    };
    // Both functions refer to this fixture, which is why the shared request is set back to one
    // that does nothing at the end.
    const Case cases[] = {{"stop", [&] { timer.GetStopEvent().Set(); }}, {"re-initialise", [&] { timer.Reinitialize(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.Clear();
        *request = c.request;
        // Entries already collected are thrown away rather than returned as a partial list. The
        // timers at index 0 to 250 were added before the bit was looked at again, which makes 251
        // lines.
        EXPECT_TRUE(timer.FillTimerEventList(*hub.dom, false).empty());
        EXPECT_EQ(Count("Add next time oid = "), static_cast<std::size_t>(AskedAt + 1)) << "given up at the next one";
        timer.GetEvents().Reset(timer.GetStopEvent().Mask() | timer.GetReinitializeEvent().Mask());
    }
    *request = [] {};
}

TEST_F(TimerThreadTest, ReinitializeReadsTheZoneAgainAndRebuildsEveryState) {
    MakeTimer(Daily(12, 5));
    ASSERT_TRUE(timer.Start());
    // The first cycle must have read the zone before it is changed, or it could start with New
    // York already.
    ASSERT_TRUE(WaitUntil([&] { return Count("TimerEvents: 1") == 1; }));
    EXPECT_EQ(timer.GetTimeZone()->name(), "Europe/Berlin");
    TestSupport::ScopedTimeZone::Use("America/New_York");
    ASSERT_TRUE(timer.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return Count("TimerEvents: 1") == 2; }));
    EXPECT_EQ(Count("Manually Reinitialize was called."), 1u);
    EXPECT_EQ(timer.GetTimeZone()->name(), "America/New_York");
    EXPECT_EQ(timer.GetEvents().Wait(timer.GetReinitializeEvent().Mask(), 0ms, false, false), 0u) << "reset";
}

TEST_F(TimerThreadTest, WithoutTimersItWaitsAMinuteAndAReinitializeEndsTheWait) {
    auto checkOnly = MakeTimer(Daily(12));
    checkOnly->SetStateCheckTimeOnly(true);
    TestSupport::ScopedTimeZone::Use("Asia/Tokyo");  // taken by the first cycle, not by the constructor
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(WaitUntil([&] { return Count("No timer exists, so Wait (60 s) !") == 1; }));
    EXPECT_EQ(timer.GetTimeZone()->name(), "Asia/Tokyo");
    MakeTimer(Daily(12));
    ASSERT_TRUE(timer.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return Count("TimerEvents: 1") == 1; }));
    EXPECT_EQ(Count("Manually Reinizialize was called."), 1u);
    // The clock still says 10:05 and the timer is due at 12:00, so the thread is heading into a
    // wait of 900 s. Stop has to end that wait instead of sitting it out.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(timer.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

class FinishedInitTest : public testing::Test {
protected:
    TestSupport::LogCapture capture;
    TimerThread timer;
};

// Cookies are slot numbers counted from 1, and 0 means refused. Before the first registration
// there is no table, so unregistering fails while calling reports success.
TEST_F(FinishedInitTest, RegistrationTakesTheFirstFreeOfFiveSlots) {
    EXPECT_FALSE(timer.UnregisterOnFinishedDPInit(1)) << "no table yet";
    EXPECT_TRUE(timer.FinishedDPInit()) << "no table: nothing to call";
    EXPECT_EQ(timer.RegisterOnFinishedDPInit(nullptr), 0u);
    for (unsigned int cookie = 1; cookie <= 5; ++cookie)
        EXPECT_EQ(timer.RegisterOnFinishedDPInit([] { return true; }), cookie);
    EXPECT_EQ(timer.RegisterOnFinishedDPInit([] { return true; }), 0u) << "all five in use";
    EXPECT_TRUE(capture.Contains("Register on DP init: Cookie = 5"));
    for (const unsigned int cookie : {0u, 6u}) EXPECT_FALSE(timer.UnregisterOnFinishedDPInit(cookie)) << cookie;
    EXPECT_TRUE(timer.UnregisterOnFinishedDPInit(2));
    EXPECT_TRUE(timer.UnregisterOnFinishedDPInit(2)) << "an empty slot stays empty";
    EXPECT_TRUE(capture.Contains("Unregister from finished DP init: Cookie = 2"));
    EXPECT_EQ(timer.RegisterOnFinishedDPInit([] { return true; }), 2u);

    struct Case {
        const char* what;
        DWORD mask;
    };
    for (const Case& c : {Case{"stop", timer.GetStopEvent().Mask()}, Case{"re-initialise",
                                                                         timer.GetReinitializeEvent().Mask()}}) {
        SCOPED_TRACE(c.what);
        // All five slots are taken here, so one is freed first. The 0 that follows is then due to
        // the set bit and not to a full table, and slot 4 is still free once the bit is gone.
        EXPECT_TRUE(timer.UnregisterOnFinishedDPInit(4));
        timer.GetEvents().Set(c.mask);
        EXPECT_EQ(timer.RegisterOnFinishedDPInit([] { return true; }), 0u);
        timer.GetEvents().Reset(c.mask);
        EXPECT_EQ(timer.RegisterOnFinishedDPInit([] { return true; }), 4u);
    }
}

TEST_F(FinishedInitTest, FinishedDPInitCallsEveryCallbackAndAndsTheirResults) {
    std::vector<int> called;
    const auto cb = [&called](int n, bool result) {
        return [&called, n, result] {
            called.push_back(n);
            return result;
        };
    };
    // With the failing callback in the first slot, a loop that stopped at the first false would
    // never reach the second. The list {1, 2} shows that the calling goes on.
    ASSERT_EQ(timer.RegisterOnFinishedDPInit(cb(1, false)), 1u);
    ASSERT_EQ(timer.RegisterOnFinishedDPInit(cb(2, true)), 2u);
    EXPECT_FALSE(timer.FinishedDPInit());
    EXPECT_EQ(called, (std::vector<int>{1, 2}));
    ASSERT_TRUE(timer.UnregisterOnFinishedDPInit(1));
    called.clear();
    EXPECT_TRUE(timer.FinishedDPInit());
    EXPECT_EQ(called, (std::vector<int>{2}));

    // A set stop or re-initialise bit ends the calling.
    called.clear();
    timer.Reinitialize();
    EXPECT_TRUE(timer.FinishedDPInit());
    EXPECT_TRUE(called.empty());
}

TEST_F(FinishedInitTest, CallbacksRunOutsideTheTableLock) {
    unsigned int cookie = 0;
    int runs = 0;
    // The lambda takes cookie by reference because its value is known only once the registration
    // has returned; the callback first runs after that.
    cookie = timer.RegisterOnFinishedDPInit([&] {
        ++runs;
        return timer.UnregisterOnFinishedDPInit(cookie);  // would deadlock under the lock
    });
    ASSERT_EQ(cookie, 1u);
    EXPECT_TRUE(timer.FinishedDPInit());
    EXPECT_TRUE(timer.FinishedDPInit()) << "unregistered by itself";
    EXPECT_EQ(runs, 1);
}

// One thread calls the table without pause while another fills and empties a slot 2000 times. A
// callback may or may not be met in its short life, so the loop checks the results and not the
// number of calls.
TEST_F(FinishedInitTest, HostCallsWhileAnotherThreadRegistersAndUnregisters) {
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread host([&] {
        while (!done.load()) EXPECT_TRUE(timer.FinishedDPInit());
    });
    for (int i = 0; i < 2000; ++i) {
        const unsigned int cookie = timer.RegisterOnFinishedDPInit([&calls] {
            ++calls;
            return true;
        });
        ASSERT_NE(cookie, 0u);
        EXPECT_TRUE(timer.UnregisterOnFinishedDPInit(cookie));
    }
    // A callback that stays is called by the host's loop.
    ASSERT_EQ(timer.RegisterOnFinishedDPInit([&calls] {
        ++calls;
        return true;
    }), 1u);
    const int before = calls.load();
    EXPECT_TRUE(WaitUntil([&] { return calls.load() > before; }));
    done = true;
    host.join();
}

// Without a hub the thread has nothing to schedule: it logs the error and returns by itself before
// Stop is called. Waiting for the exit line first means that the error line can then be checked
// without another wait.
TEST(TimerThreadWithoutHubTest, EndsWithAnErrorLine) {
    DestroyGlobalContainer();
    TestSupport::LogCapture capture;
    TimerThread timer;
    ASSERT_TRUE(timer.Start());
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("Thread 'TimerThread' exited with return code 0."); }));
    EXPECT_TRUE(capture.Contains("Error getting DOM !"));
    timer.Stop();
    DestroyGlobalContainer();
}

}  // namespace
