/*
 * Checks how the hub passes calls on to registered callbacks: update handlers, an asynchronous
 * value writer, a scheduler and an event handler. Each test has its own Hub, registers lambdas or
 * a FakeEventThread, calls the hub and compares answers, recorded calls and log records.
 * Registration returns a cookie, or 0 when refused. Update handlers share ten slots and are called
 * together; the other registries hold one entry under cookie 1, where a new writer or scheduler
 * replaces the old one but an event handler must be removed first. Two tests use threads to check
 * the locking around registration and calls.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelDOM.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Thread = QelDOM::QelRTThread;
using HubTest::Hub;

// Builds the log record expected for a registry step: InfoLine("RegisterOnRTUpdate", 4) gives
// "Info | RegisterOnRTUpdate: dwCookie = 4 [RegisterOnRTUpdate] (qelDOM.cpp)". The operation
// appears twice, once in the message and once in brackets.
std::string InfoLine(const std::string& operation, DWORD cookie) {
    return "Info | " + operation + ": dwCookie = " + std::to_string(cookie) + " [" + operation + "] (qelDOM.cpp)";
}

QelDOM::RTUpdateFunction Answering(bool answer) {
    return [answer](Thread, std::chrono::milliseconds) { return answer; };
}

TEST(HubRTUpdate, CookiesAreSlotsOneToTen) {
    Hub h;
    QelDOM& dom = *h.dom;
    TestSupport::LogCapture capture(QelLogLevel::Info);
    for (DWORD expected = 1; expected <= 10; ++expected) EXPECT_EQ(dom.RegisterOnRTUpdate(Answering(true)), expected);
    EXPECT_EQ(dom.RegisterOnRTUpdate(Answering(true)), 0u) << "all ten taken";
    EXPECT_EQ(dom.RegisterOnRTUpdate(nullptr), 0u);
    EXPECT_TRUE(dom.UnregisterOnRTUpdate(4));
    EXPECT_EQ(dom.RegisterOnRTUpdate(Answering(true)), 4u) << "the freed slot, the others unmoved";

    EXPECT_FALSE(dom.UnregisterOnRTUpdate(0));
    EXPECT_FALSE(dom.UnregisterOnRTUpdate(11));
    EXPECT_TRUE(dom.UnregisterOnRTUpdate(5));
    EXPECT_TRUE(dom.UnregisterOnRTUpdate(5)) << "an empty slot";

    // Only accepted steps are logged: ten registrations, the release and reuse of 4, then 5 twice,
    // since freeing an empty slot also counts as success. The refused registrations and the
    // cookies 0 and 11 add no line.
    std::vector<std::string> expected;
    for (DWORD cookie = 1; cookie <= 10; ++cookie) expected.push_back(InfoLine("RegisterOnRTUpdate", cookie));
    expected.push_back(InfoLine("UnregisterOnRTUpdate", 4));
    expected.push_back(InfoLine("RegisterOnRTUpdate", 4));
    expected.push_back(InfoLine("UnregisterOnRTUpdate", 5));
    expected.push_back(InfoLine("UnregisterOnRTUpdate", 5));
    EXPECT_EQ(ModelTest::Records(capture), expected);
}

TEST(HubRTUpdate, CallsEveryHandlerAndAndsTheirResults) {
    Hub h;
    QelDOM& dom = *h.dom;
    struct Call {
        int handler;
        Thread thread;
        std::chrono::milliseconds wait;
    };
    std::vector<Call> calls;
    // Makes handlers that note their number and arguments in calls, then give a fixed answer. The
    // vector is captured by reference, so it has to live as long as the handlers are called.
    const auto recording = [&calls](int handler, bool answer) -> QelDOM::RTUpdateFunction {
        return [&calls, handler, answer](Thread thread, std::chrono::milliseconds wait) {
            calls.push_back({handler, thread, wait});
            return answer;
        };
    };
    EXPECT_TRUE(dom.RTUpdate(Thread::All, false, 0ms)) << "no handler";

    dom.RegisterOnRTUpdate(recording(1, false));
    const DWORD second = dom.RegisterOnRTUpdate(recording(2, true));
    dom.RegisterOnRTUpdate([&calls](Thread, std::chrono::milliseconds) -> bool {
        calls.push_back({3, Thread::None, 0ms});
        throw std::runtime_error("reinit failed");
    });
    dom.RegisterOnRTUpdate(recording(4, true));
    dom.UnregisterOnRTUpdate(second);

    TestSupport::LogCapture capture(QelLogLevel::Error);
    // Handler 1 answers false, yet handlers 3 and 4 must still run. Number 2 was taken out, which
    // leaves three calls in slot order.
    EXPECT_FALSE(dom.RTUpdate(Thread::SchedulerAndTimer, false, 30000ms));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].handler, 1);
    EXPECT_EQ(calls[0].thread, Thread::SchedulerAndTimer);
    EXPECT_EQ(calls[0].wait, 30000ms);
    EXPECT_EQ(calls[1].handler, 3);
    EXPECT_EQ(calls[2].handler, 4) << "called after one refused and one threw";
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{"Crash | STL exception has occurred: reinit failed [RTUpdate] (qelDOM.cpp)"}));
}

TEST(HubRTUpdate, MarksTheProjectModifiedWhenAsked) {
    Hub h;
    TestSupport::FakeClock clock;
    QelDOM& dom = *h.dom;
    EXPECT_TRUE(dom.RTUpdate(Thread::All, false, 0ms));
    EXPECT_FALSE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), 0);

    clock.Advance(90s);
    // The handler refuses, and the project is marked modified all the same: the mark depends on
    // the second argument, not on the handlers' result.
    dom.RegisterOnRTUpdate(Answering(false));
    EXPECT_FALSE(dom.RTUpdate(Thread::Program, true, 0ms));
    EXPECT_TRUE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), clock.NowSeconds());
    EXPECT_EQ(dom.m_LastModified.Load().Seconds, clock.NowSeconds());
}

// A handler still running holds the registry: its unregistration returns
// only once the call has ended.
TEST(HubRTUpdate, UnregisterWaitsForARunningCall) {
    Hub h;
    QelDOM& dom = *h.dom;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const DWORD cookie = dom.RegisterOnRTUpdate([&entered, released](Thread, std::chrono::milliseconds) {
        entered.set_value();
        released.wait();
        return true;
    });
    // launch::async forces a thread of its own; a deferred call would not start until its result
    // was asked for, and the wait for entered would never end.
    std::future<bool> update = std::async(std::launch::async, [&dom] { return dom.RTUpdate(Thread::All, false, 0ms); });
    // Unregistering may start only once the handler is inside its call, or it could win the race
    // and find nothing to wait for.
    entered.get_future().wait();
    std::future<bool> unregister =
        std::async(std::launch::async, [&dom, cookie] { return dom.UnregisterOnRTUpdate(cookie); });
    EXPECT_EQ(unregister.wait_for(100ms), std::future_status::timeout) << "returned while the call ran";
    release.set_value();
    ASSERT_EQ(update.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(unregister.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(update.get());
    EXPECT_TRUE(unregister.get());
}

// Runtime threads call the hub while the runtime registers and
// unregisters: every call sees a whole registry, and the modified flag and
// time written by all of them are read without a race.
TEST(HubRTUpdate, ConcurrentCallsRegistrationsAndModifiedMarks) {
    Hub h;
    // The clock is not advanced here, so every stamp written by the callers equals NowSeconds and
    // the reader can compare without knowing which caller wrote it.
    TestSupport::FakeClock clock;
    QelDOM& dom = *h.dom;
    std::atomic<bool> stop{false};
    const auto handler = [](Thread, std::chrono::milliseconds) { return true; };
    QELVALUE value(QelValueType::Integer);
    value = 1;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // True at any moment, since the one handler that comes and goes answers true and
                // an empty registry does as well.
                EXPECT_TRUE(dom.RTUpdate(Thread::All, true, 0ms));
                // The result is ignored because a writer may or may not be registered at this
                // instant.
                dom.AddDPAsyncValueWriter(5000, value, 1);
            }
        });
    std::thread registrar([&] {
        for (int i = 0; i < 500; ++i) {
            const DWORD cookie = dom.RegisterOnRTUpdate(handler);
            EXPECT_NE(cookie, 0u);
            dom.RegisterOnAddAsyncValueWriter([](unsigned int, const QELVALUE&, unsigned int) { return true; });
            EXPECT_TRUE(dom.UnregisterOnRTUpdate(cookie));
            dom.UnregisterOnAddAsyncValueWriter(1);
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            if (dom.m_bModified.load()) {
                // A thread that sees the flag must also see the time, so the time has to be stored
                // first.
                EXPECT_EQ(dom.m_LastModified.Seconds(), clock.NowSeconds()) << "the flag set before the time";
            }
        }
    });
    // The reader loops until stop is set. Stopping it only after the callers and the registrar
    // have finished lets it read while they are still writing.
    for (auto& caller : callers) caller.join();
    registrar.join();
    stop = true;
    reader.join();
    EXPECT_TRUE(dom.m_bModified.load());
    EXPECT_TRUE(dom.RTUpdate(Thread::All, false, 0ms));
}

TEST(HubAsyncWriterRegistry, OneWriterReplacedAndRemovedByCookieOne) {
    Hub h;
    QelDOM& dom = *h.dom;
    QELVALUE value(QelValueType::Integer);
    value = 3;
    EXPECT_FALSE(dom.AddDPAsyncValueWriter(5000, value, 1)) << "no writer";
    EXPECT_EQ(dom.RegisterOnAddAsyncValueWriter(nullptr), 0u);

    std::vector<std::string> calls;
    const auto writer = [&calls](const char* name, bool answer) -> QelDOM::AsyncValueWriterFunction {
        return [&calls, name, answer](unsigned int id, const QELVALUE& v, unsigned int trigger) {
            calls.push_back(std::string(name) + " " + std::to_string(id) + " " + v.ToString() + " " +
                            std::to_string(trigger));
            return answer;
        };
    };
    TestSupport::LogCapture capture(QelLogLevel::Info);
    EXPECT_EQ(dom.RegisterOnAddAsyncValueWriter(writer("first", false)), 1u);
    EXPECT_FALSE(dom.AddDPAsyncValueWriter(5000, value, 7));
    // A second registration takes the first one's place under the same cookie; the call for 5001
    // reaches only the new writer.
    EXPECT_EQ(dom.RegisterOnAddAsyncValueWriter(writer("second", true)), 1u);
    EXPECT_TRUE(dom.AddDPAsyncValueWriter(5001, value, 8));
    EXPECT_EQ(calls, (std::vector<std::string>{"first 5000 " + value.ToString() + " 7",
                                               "second 5001 " + value.ToString() + " 8"}));
    EXPECT_FALSE(dom.UnregisterOnAddAsyncValueWriter(2));
    EXPECT_TRUE(dom.UnregisterOnAddAsyncValueWriter(1));
    EXPECT_FALSE(dom.AddDPAsyncValueWriter(5000, value, 9));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{InfoLine("RegisterOnAddAsyncValueWriter", 1),
                                        InfoLine("RegisterOnAddAsyncValueWriter", 1),
                                        InfoLine("UnregisterOnAddAsyncValueWriter", 1)}));

    // An int is no std::exception, so the hub logs it as unknown instead of quoting a message as
    // RTUpdate did for runtime_error, and the caller gets false.
    dom.RegisterOnAddAsyncValueWriter([](unsigned int, const QELVALUE&, unsigned int) -> bool { throw 42; });
    capture.Clear();
    EXPECT_FALSE(dom.AddDPAsyncValueWriter(5000, value, 9));
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{
                  "Error | UnknownException. Ignore it while closing application. [AddDPAsyncValueWriter] (qelDOM.cpp)"}));
}

TEST(HubSchedulerRegistry, AddWithoutRemoveOrExist) {
    Hub h;
    QelDOM& dom = *h.dom;
    QELVALUE value(QelValueType::Integer);
    value = 1;
    // The callbacks are given in the order add, remove, exist. Add is the one that may not be
    // null; remove alone is not enough.
    EXPECT_EQ(dom.RegisterOnScheduler(nullptr, [](unsigned int, unsigned int) { return true; }, nullptr), 0u);
    EXPECT_FALSE(dom.AddSchedulerEntry(1, 2, value, 0, 0, "src")) << "nothing registered";
    EXPECT_FALSE(dom.UnregisterOnScheduler(1));

    std::string added;
    EXPECT_EQ(dom.RegisterOnScheduler(
                  [&added](unsigned int entry, unsigned int target, const QELVALUE&, unsigned int delay,
                           unsigned int parameter, const std::string& source) {
                      added = std::to_string(entry) + "/" + std::to_string(target) + "/" + std::to_string(delay) +
                              "/" + std::to_string(parameter) + "/" + source;
                      return true;
                  },
                  nullptr, nullptr),
              1u);
    EXPECT_TRUE(dom.AddSchedulerEntry(4000, 5000, value, 30, 6, "program"));
    EXPECT_EQ(added, "4000/5000/30/6/program");
    EXPECT_FALSE(dom.RemoveSchedulerEntry(4000, 0xFFFFFFFF));
    EXPECT_FALSE(dom.ExistSchedulerEntry(4000));

    // Registering again replaces all three callbacks and gives cookie 1 again. Remove accepts only
    // target 0xFFFFFFFF and exist only entry 4000, so the answers show that these arguments arrive
    // unchanged.
    EXPECT_EQ(dom.RegisterOnScheduler([](auto...) { return false; }, [](unsigned int, unsigned int target) {
        return target == 0xFFFFFFFF;
    }, [](unsigned int entry) { return entry == 4000; }),
              1u);
    EXPECT_FALSE(dom.AddSchedulerEntry(4000, 5000, value, 0, 0, ""));
    EXPECT_TRUE(dom.RemoveSchedulerEntry(4000, 0xFFFFFFFF));
    EXPECT_TRUE(dom.ExistSchedulerEntry(4000));
    EXPECT_FALSE(dom.ExistSchedulerEntry(4001));

    EXPECT_FALSE(dom.UnregisterOnScheduler(2));
    EXPECT_TRUE(dom.UnregisterOnScheduler(1));
    // Unlike an empty update slot, an already empty scheduler registry answers false.
    EXPECT_FALSE(dom.UnregisterOnScheduler(1)) << "nothing left to take out";
    EXPECT_FALSE(dom.ExistSchedulerEntry(4000));
}

// The runtime's event thread as far as the hub sees it.
class FakeEventThread : public QelRtUpdateEventHandler {
public:
    // Notes the client before checking it, so a test can tell a poll that reached the handler from
    // one the hub stopped. For a client in use the result is the length of its watch list;
    // otherwise it is 0 and out is untouched.
    DWORD PollData(unsigned int client, std::string& out) override {
        polled.push_back(client);
        if (!IsClientInUse(client)) return 0;
        out = "<polldata/>";
        return m_Clients[client].WatchList.GetCount();
    }
    std::vector<unsigned int> polled;
};

TEST(HubEventHandler, OneHandlerAtATime) {
    Hub h;
    QelDOM& dom = *h.dom;
    FakeEventThread first, second;
    std::string out;
    EXPECT_EQ(dom.RegisterClientForEvent(), 0u) << "no handler";
    EXPECT_FALSE(dom.UnregisterClientForEvent(1));
    EXPECT_EQ(dom.ClientEventRequestAddObjectID(1, 5), 0u);
    EXPECT_FALSE(dom.ClientEventRequestRemoveObjectID(1, 5));
    EXPECT_EQ(dom.ClientEventRequestAddObjectIDs(1, "5"), 0u);
    // Without a handler the other client calls report 0 or false, but removing ids from text
    // reports true: no id failed to be removed.
    EXPECT_TRUE(dom.ClientEventRequestRemoveObjectIDs(1, "5"));
    EXPECT_EQ(dom.ClientEventPollData(1, out), 0u);
    EXPECT_FALSE(dom.UnregisterOnRTUpdateEventHandler(1));

    TestSupport::LogCapture capture(QelLogLevel::Info);
    EXPECT_EQ(dom.RegisterOnRTUpdateEventHandler(first), 1u);
    EXPECT_EQ(dom.RegisterOnRTUpdateEventHandler(second), 0u);
    EXPECT_EQ(dom.RegisterClientForEvent(), 1u);
    EXPECT_EQ(first.m_Clients[1].GetClientID(), 1u) << "the first handler kept";
    EXPECT_FALSE(dom.UnregisterOnRTUpdateEventHandler(0));
    // The cookie need not match the one handed out: 7 removes the handler registered under 1 and
    // is what the log shows. Only then is there room for the second handler.
    EXPECT_TRUE(dom.UnregisterOnRTUpdateEventHandler(7));
    EXPECT_EQ(dom.RegisterOnRTUpdateEventHandler(second), 1u);
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{InfoLine("RegisterOnRTUpdateEventHandler", 1),
                                        InfoLine("UnregisterOnRTUpdateEventHandler", 7),
                                        InfoLine("RegisterOnRTUpdateEventHandler", 1)}));
}

// Gives each test a registered event handler and client 1 in use.
class HubClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dom.RegisterOnRTUpdateEventHandler(events), 1u);
        ASSERT_EQ(dom.RegisterClientForEvent(), 1u);
    }
    std::vector<DWORD> Watched(DWORD client = 1) const { return events.m_Clients[client].WatchList.GetIds(); }

    FakeEventThread events;  // outlives the hub that points to it
    Hub h;
    QelDOM& dom = *h.dom;
};

TEST_F(HubClients, SingleIdsOnlyForClientsInUse) {
    // The result is the length of the watch list after the call, so adding 5000 again gives 2 and
    // not 3.
    EXPECT_EQ(dom.ClientEventRequestAddObjectID(1, 5000), 1u);
    EXPECT_EQ(dom.ClientEventRequestAddObjectID(1, 5001), 2u);
    EXPECT_EQ(dom.ClientEventRequestAddObjectID(1, 5000), 2u) << "watched already";
    for (const DWORD client : {0u, 2u, 4u}) {
        EXPECT_EQ(dom.ClientEventRequestAddObjectID(client, 6000), 0u) << client;
        EXPECT_FALSE(dom.ClientEventRequestRemoveObjectID(client, 5000)) << client;
    }
    EXPECT_TRUE(dom.ClientEventRequestRemoveObjectID(1, 5000));
    EXPECT_FALSE(dom.ClientEventRequestRemoveObjectID(1, 5000));
    EXPECT_EQ(Watched(), (std::vector<DWORD>{5001}));

    EXPECT_EQ(dom.RegisterClientForEvent(), 2u);
    EXPECT_TRUE(dom.UnregisterClientForEvent(1));
    EXPECT_FALSE(dom.UnregisterClientForEvent(1));
    EXPECT_TRUE(Watched().empty()) << "a freed client's list is emptied";
}

TEST_F(HubClients, AddingIdsFromText) {
    // In the first case 0 and 4294967295 are skipped and the trailing comma is ignored, leaving 3.
    // Leading blanks, a plus sign and text after the digits are tolerated. The count is of ids
    // accepted, not of growth: "7,7" gives 2 though the list holds one 7.
    const struct {
        const char* text;
        DWORD added;
        std::vector<DWORD> watched;
    } cases[] = {
        {"12, 13,0,4294967295,14,", 3, {12, 13, 14}},
        {"", 0, {}},
        {"7", 1, {7}},
        {"+8,\t9x", 2, {8, 9}},
        {"7,7", 2, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        events.m_Clients[1].WatchList.Free();
        EXPECT_EQ(dom.ClientEventRequestAddObjectIDs(1, c.text), c.added);
        EXPECT_EQ(Watched(), c.watched);
    }
    EXPECT_EQ(dom.ClientEventRequestAddObjectIDs(1, nullptr), 0u);
    EXPECT_EQ(dom.ClientEventRequestAddObjectIDs(2, "5"), 0u) << "client not in use";
}

TEST_F(HubClients, PiecesThatAreNoIdThrowAfterTheEarlierPieces) {
    // Ids are handled one by one, so those ahead of the bad piece stay in effect. An empty or
    // blank piece is invalid, unlike the bare trailing comma accepted above. 4294967296 is one
    // past the 32-bit range, and "-1" is out of range rather than wrapping to the skipped
    // 4294967295.
    const struct {
        const char* text;
        bool outOfRange;  // else invalid argument
        std::vector<DWORD> watched;
    } cases[] = {
        {",5", false, {}},
        {"5,,6", false, {5}},
        {"5, ", false, {5}},
        {"x", false, {}},
        {"5,4294967296", true, {5}},
        {"-1", true, {}},
        {"99999999999999999999", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        events.m_Clients[1].WatchList.Free();
        if (c.outOfRange)
            EXPECT_THROW(dom.ClientEventRequestAddObjectIDs(1, c.text), std::out_of_range);
        else
            EXPECT_THROW(dom.ClientEventRequestAddObjectIDs(1, c.text), std::invalid_argument);
        EXPECT_EQ(Watched(), c.watched);
        events.m_Clients[1].WatchList.Free();
        // Puts in just the ids ahead of the bad piece, so an empty list afterwards proves that
        // each was removed before the exception.
        for (const DWORD id : c.watched) events.m_Clients[1].WatchList.Add(id);
        EXPECT_ANY_THROW(dom.ClientEventRequestRemoveObjectIDs(1, c.text));
        EXPECT_TRUE(Watched().empty()) << "removed before the throw";
    }
    // The lock is released: the registry still takes an exclusive step.
    EXPECT_TRUE(dom.UnregisterOnRTUpdateEventHandler(1));
}

TEST_F(HubClients, RemovingIdsFromText) {
    for (const DWORD id : {12u, 13u, 14u}) dom.ClientEventRequestAddObjectID(1, id);
    // 99 is not watched, which makes the result false, but 14 behind it is still removed.
    EXPECT_FALSE(dom.ClientEventRequestRemoveObjectIDs(1, "12,99,14"));
    EXPECT_EQ(Watched(), (std::vector<DWORD>{13})) << "the others removed";
    EXPECT_TRUE(dom.ClientEventRequestRemoveObjectIDs(1, "13,0,"));
    EXPECT_TRUE(Watched().empty());
    // Nothing to do counts as success here, for client 4 as for null text, whereas the single-id
    // removal answers false for that client.
    EXPECT_TRUE(dom.ClientEventRequestRemoveObjectIDs(4, "13"));
    EXPECT_TRUE(dom.ClientEventRequestRemoveObjectIDs(1, nullptr));
}

TEST_F(HubClients, PollDataReachesTheHandlerForIdsOneToThree) {
    dom.ClientEventRequestAddObjectID(1, 5000);
    std::string out;
    // The hub answers these itself: polled stays empty, so neither 0 nor 4 reaches the handler.
    EXPECT_EQ(dom.ClientEventPollData(0, out), 0u);
    EXPECT_EQ(dom.ClientEventPollData(4, out), 0u);
    EXPECT_TRUE(events.polled.empty());
    EXPECT_EQ(dom.ClientEventPollData(1, out), 1u);
    EXPECT_EQ(out, "<polldata/>");
    EXPECT_EQ(dom.ClientEventPollData(3, out), 0u) << "a free slot answers for itself";
    EXPECT_EQ(events.polled, (std::vector<unsigned int>{1, 3}));
}

}  // namespace
