/*
 * Checks the way of a value through a datapoint: SetState converts text, applies the write
 * policies, writes to the field and then stores, while SetValue stores directly. A store shifts
 * the current value and timestamp into the last ones and may queue a notification, which the
 * handler thread delivers to the datapoint's own callbacks and then to the container's. Tests
 * therefore call Drain before they look at recorded calls. The last test runs writers and readers
 * in parallel and rebuilds the order of the stores from the notifications.
 */
#include <atomic>
#include <cstdio>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpVar.h"
#include "DataPointTestUtil.h"
#include "support/FakeClock.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using DataPointTest::FieldDP;
using DataPointTest::Make;
using DataPointTest::Recorder;
using TestSupport::FakeClock;
using TestSupport::LogCapture;
using VT = QelValueType;
using ST = QelValueState;
using Policy = QelDP::DEFAULT_VALUE_INIT;

namespace {

// Stores and writes are notified on the handler thread; Drain waits for them.
class DataPointWrite : public DataPointTest::NotifyingFixture {
protected:
    FakeClock clock;
};

}  // namespace

TEST_F(DataPointWrite, UserTextCarriesSourceAndHandlerData) {
    struct Case {
        std::string user;
        std::string source;     // what the callbacks receive
        bool withUser;          // which WriteValue is called
        std::string handlerData;
    };
    // The text is split only if it starts with a lower-case "s:", and then at the first ";h:", so
    // "s:A;h:B;h:C" gives source "A" and handler data "B;h:C". Any other text, such as "x;h:D",
    // goes to the handler whole and leaves the source empty. When no handler data remains, as with
    // "s:;h:", the WriteValue without user text is called.
    const std::vector<Case> cases = {
        {"s:S;h:D", "S", true, "D"},     {"s:S", "S", false, ""},          {"x;h:D", "", true, "x;h:D"},
        {"s:;h:", "", false, ""},        {"", "", false, ""},              {"s", "", true, "s"},
        {"s:A;h:B;h:C", "A", true, "B;h:C"}, {"S:A", "", true, "S:A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto dp = MakeDP();
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        ASSERT_TRUE(dp->SetState(Make(VT::Integer, 7), 1234, c.user));
        Drain();
        ASSERT_EQ(dp->writes.size(), 1u);
        EXPECT_EQ(dp->writes[0].withUser, c.withUser);
        EXPECT_EQ(dp->writes[0].user, c.handlerData);
        EXPECT_EQ(dp->writes[0].triggerId, 1234u);
        const auto calls = recorder.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].source, c.source);
        EXPECT_EQ(static_cast<int>(calls[0].newValue), 7);
    }
}

TEST_F(DataPointWrite, WritePathPolicies) {
    auto dp = MakeDP("Lamp");
    ASSERT_TRUE(dp->SetState(Make(VT::Integer, 1), 10));
    EXPECT_EQ(dp->GetLastTriggeredDpID(), 10u);
    EXPECT_EQ(dp->GetLastTriggeredDpTime(), clock.NowSeconds());

    // Only changed values: an equal value is neither written nor recorded.
    dp->SetWriteChangedValueOnly(true);
    clock.Advance(10s);
    {
        LogCapture capture;
        // A skipped write still reports success, so callers cannot tell from the result whether
        // the field was written.
        EXPECT_TRUE(dp->SetState(Make(VT::Integer, 1), 11));
        EXPECT_TRUE(capture.Contains(
            fmt::format("Data point 'Lamp' (ID = {}) does write changed values only (Value = 1).", dp->GetID())));
    }
    EXPECT_EQ(dp->writes.size(), 1u);
    EXPECT_EQ(dp->GetLastTriggeredDpID(), 10u);
    EXPECT_TRUE(dp->SetState(Make(VT::Integer, 2), 12));
    EXPECT_EQ(dp->writes.size(), 2u);

    // A refused field write stores nothing but keeps the trigger record.
    dp->writeResult = false;
    EXPECT_FALSE(dp->SetState(Make(VT::Integer, 3), 13));
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 2);
    // The trigger is recorded whatever the field answers: the id is now 13 although the value
    // stayed at 2.
    EXPECT_EQ(dp->GetLastTriggeredDpID(), 13u);
    EXPECT_EQ(dp->GetLastTriggeredDpTime(), clock.NowSeconds());

    // Without a hub the write scheduler falls back to the direct write.
    dp->writeResult = true;
    dp->SetUseWriteScheduler(true);
    LogCapture capture(QelLogLevel::Warning);
    // Writing changed values only is still switched on. The 4 gets through because it differs from
    // the stored 2, the refused 3 never having been stored.
    EXPECT_TRUE(dp->SetState(Make(VT::Integer, 4), 14));
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 4);
    EXPECT_TRUE(capture.Contains(fmt::format("Failed to add data point 'Lamp' (ID = {}) to asynchronous scheduler. "
                                             "Trying to write value instead.",
                                             dp->GetID())));
}

TEST_F(DataPointWrite, HandleValueParameterSkipsTheStore) {
    struct Case {
        QelFieldHandlerParams params;
        bool onChannel;
        bool stored;
    };
    // Key and value must match "HandleValue" and "true" exactly, including case. Other parameters
    // may come before it, but of two entries with this key the first decides, so "no" followed by
    // "true" still stores. The third case sets the parameters on the channel, from which a
    // datapoint without its own handler takes them.
    const std::vector<Case> cases = {
        {{{"HandleValue", "true"}}, false, false},
        {{{"port", "1"}, {"HandleValue", "true"}}, false, false},
        {{{"HandleValue", "true"}}, true, false},
        {{{"HandleValue", "True"}}, false, true},
        {{{"HandleValue", "1"}}, false, true},
        {{{"HandleValue", "no"}, {"HandleValue", "true"}}, false, true},
        {{{"handlevalue", "true"}}, false, true},
        {{}, false, true},
    };
    for (const Case& c : cases) {
        auto dp = MakeDP("Fan");
        auto channel = MakeChannel();
        Join(*channel, dp);
        // The cases are const, and the datapoint branch moves its parameters away, so each pass
        // works on a copy.
        QelFieldHandlerParams params = c.params;
        if (c.onChannel) {
            channel->SetFieldHandler("bus");
            ASSERT_TRUE(channel->SetFieldHandlerParams(params));
        } else {
            dp->SetFieldHandler("bus");
            ASSERT_TRUE(dp->SetFieldHandlerParams(std::move(params)));
        }
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        LogCapture capture;
        EXPECT_TRUE(dp->SetState(Make(VT::Integer, 5), 1));
        Drain();
        EXPECT_EQ(dp->writes.size(), 1u) << "the field is written either way";
        EXPECT_EQ(dp->GetValue().Type, c.stored ? VT::Integer : VT::Empty);
        EXPECT_EQ(recorder.Count(), c.stored ? 1u : 0u);
        EXPECT_EQ(capture.Contains(fmt::format("Skip updating value in tarnwick for DP 'Fan' (ID {})", dp->GetID())),
                  !c.stored);
    }
}

TEST_F(DataPointWrite, TextWritesConvertIntoTheValueType) {
    auto dp = MakeDP("Count", VT::Integer);
    LogCapture capture(QelLogLevel::Warning);
    // The whole text must be an integer: "1.5" is refused rather than cut to 1. Conversion comes
    // before the field write, so a refused text leaves the list of writes empty.
    EXPECT_FALSE(dp->SetState(std::string("abc")));
    EXPECT_FALSE(dp->SetState(std::string("1.5"), "s:x"));
    EXPECT_TRUE(capture.Contains("Cannot convert value 'abc' to Integer"));
    EXPECT_TRUE(dp->writes.empty());

    EXPECT_TRUE(dp->SetState(std::string("12"), "s:host"));
    ASSERT_EQ(dp->writes.size(), 1u);
    EXPECT_EQ(dp->writes[0].triggerId, 0xFFFFFFFFu) << "no object triggered it";
    EXPECT_EQ(dp->writes[0].value.Type, VT::Integer);
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 12);
    EXPECT_TRUE(dp->SetState(std::string("13")));
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 13);
}

TEST_F(DataPointWrite, StoreConvertsAndKeepsTheLastValue) {
    auto dp = MakeDP("Temp", VT::Float);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 21), ""));
    QELVALUE stored = dp->GetValue();
    EXPECT_EQ(stored.Type, VT::Float);
    EXPECT_DOUBLE_EQ(stored.Data.Double, 21.0);
    const long first = dp->GetTimestamp();

    // The two stores need different times so that the shift from current to last timestamp can be
    // seen.
    clock.Advance(3s);
    QELVALUE odd = Make(VT::Float, 22.5);
    odd.State = ST::Error;
    ASSERT_TRUE(dp->SetValue(odd, ""));
    EXPECT_EQ(dp->GetValue().State, ST::Value) << "a value of the type is stored as a value";
    EXPECT_DOUBLE_EQ(dp->GetLastValue().Data.Double, 21.0);
    EXPECT_EQ(dp->GetLastTimestamp(), first);
    EXPECT_EQ(dp->GetTimestamp(), first + 3);

    // Null is accepted by a Float datapoint without conversion: the stored type becomes Null and
    // the state Error.
    ASSERT_TRUE(dp->SetValue(QELVALUE(VT::Null), ""));
    EXPECT_EQ(dp->GetValue().Type, VT::Null);
    EXPECT_EQ(dp->GetValue().State, ST::Error);

    // A value the type cannot take: false, nobody notified, the value stays.
    auto odd2 = MakeDP("Odd", VT::CurrentValue);
    Recorder recorder;
    odd2->RegisterOnValueChange(recorder.Callback("own"));
    odd2->SetDefaultValue(QELVALUE());
    EXPECT_FALSE(odd2->SetValue(Make(VT::Integer, 1), ""));
    Drain();
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(odd2->GetValue().Type, VT::Empty);
    // A timestamp of 0 marks a datapoint that has never stored a value.
    EXPECT_EQ(odd2->GetTimestamp(), 0);

    ASSERT_TRUE(dp->SetBinary(true, "b"));
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 1.0) << "Binary true as a Float";
    ASSERT_TRUE(dp->SetScaling(50.0, "s"));
    EXPECT_DOUBLE_EQ(dp->GetValue().Data.Double, 50.0);
}

TEST_F(DataPointWrite, ChangeDetectionAndFirstChange) {
    struct Case {
        const char* name;
        bool always;
        Policy policy;
        std::vector<int> stores;
        std::size_t notified;
    };
    // The first store counts as a change from the empty value. Changes only: 1, 1, 2, 2 notifies
    // for the first 1 and the first 2. FirstChangeEvent lets one equal store through as well, so
    // 1, 1, 1 gives two notifications, and the change to 2 adds a third.
    const std::vector<Case> cases = {
        {"every store", true, Policy::None, {1, 1, 1}, 3},
        {"changes only", false, Policy::None, {1, 1, 2, 2}, 2},
        {"first change", false, Policy::FirstChangeEvent, {1, 1, 1}, 2},
        {"first change, then changes", false, Policy::FirstChangeEvent, {1, 1, 1, 2, 2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dp = MakeDP();
        dp->SetValueEventAlways(c.always);
        dp->SetDefaultValueInitType(c.policy);
        Recorder recorder;
        dp->RegisterOnValueChange(recorder.Callback("own"));
        long previous = 0;
        for (int v : c.stores) {
            clock.Advance(1s);
            ASSERT_TRUE(dp->SetValue(Make(VT::Integer, v), ""));
            // On the first pass this is 0, as nothing was stored before. Later an equal value must
            // still move the timestamps, even when no notification follows.
            EXPECT_EQ(dp->GetLastTimestamp(), previous) << "stored even when not notified";
            previous = dp->GetTimestamp();
            EXPECT_EQ(previous, clock.NowSeconds());
        }
        Drain();
        EXPECT_EQ(recorder.Count(), c.notified);
    }

    auto quiet = MakeDP();
    Recorder recorder;
    quiet->RegisterOnValueChange(recorder.Callback("own"));
    // The second argument suppresses the notification; the third is handed to the callbacks as
    // their flag.
    ASSERT_TRUE(quiet->SetValue(Make(VT::Integer, 4), true, false, ""));
    Drain();
    EXPECT_EQ(recorder.Count(), 0u) << "noNotify";
    EXPECT_EQ(static_cast<int>(quiet->GetValue()), 4);
    EXPECT_EQ(quiet->GetTimestamp(), clock.NowSeconds());
}

TEST_F(DataPointWrite, NotificationRunsOwnCallbacksThenTheContainers) {
    auto dp = MakeDP("Lamp");
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own 1"));
    // This callback form has no source parameter, so the lambda passes a text of its own to the
    // recorder, which calls[1] shows below.
    dp->RegisterOnValueChange(std::function<QelDP::ValueChangeFunction4>(
        [&](unsigned int id, const QELVALUE& n, const QELVALUE& o, bool f) {
            recorder.Callback("own 2")(id, n, o, f, "dropped by the adapter");
        }));
    container->RegisterOnValueChangeAll(recorder.Callback("all"));

    dp->SetValue(Make(VT::Integer, 1), false, true, "first");
    dp->SetValue(Make(VT::Integer, 2), false, false, "second");
    Drain();
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 6u);
    // The order is by store first and then by callback: all three callbacks finish with value 1
    // before any of them sees 2.
    const std::vector<std::string> order = {"own 1", "own 2", "all", "own 1", "own 2", "all"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].who, order[i]);
        EXPECT_EQ(calls[i].thread, "QelEvNtfyHndlr");
        EXPECT_EQ(calls[i].id, dp->GetID());
        const bool first = i < 3;
        EXPECT_EQ(static_cast<int>(calls[i].newValue), first ? 1 : 2);
        EXPECT_EQ(calls[i].oldValue.Type, first ? VT::Empty : VT::Integer);
        EXPECT_EQ(calls[i].flag, first);
    }
    EXPECT_EQ(calls[0].source, "first");
    EXPECT_EQ(calls[1].source, "dropped by the adapter");
    EXPECT_EQ(calls[5].source, "second");
}

TEST_F(DataPointWrite, QueuedJobOutlivesItsDataPoint) {
    auto dp = MakeDP();
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));
    container->RegisterOnValueChangeAll(recorder.Callback("all"));
    TestSupport::JobBlocker blocker;
    // The blocker occupies the handler thread, so the notification queued below has to wait until
    // Release. WaitStarted makes sure that the thread is held before the value is stored.
    ASSERT_TRUE(notify.Handler().InsertEventEntry(blocker.Job()));
    blocker.WaitStarted();

    LogCapture capture(QelLogLevel::Error);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 1), ""));
    // Both the container's reference and the local one must go while the job is queued. The job
    // then finds no object, and it calls neither the datapoint's callback nor the container's.
    container->Remove(dp->GetID());
    dp.reset();
    blocker.Release();
    Drain();
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_TRUE(capture.Contains("Object pointer is NULL. [operator()]"));
}

TEST_F(DataPointWrite, NotifyWithoutARunningHandlerOrAnOwner) {
    // Not owned by a shared pointer: the job is queued and finds nothing.
    QelDP loose(QelObjectHandler::Unregistered, *container, "Loose", 0);
    loose.SetValueType(VT::Integer);
    {
        LogCapture capture(QelLogLevel::Error);
        ASSERT_TRUE(loose.SetValue(Make(VT::Integer, 1), ""));
        // The second message comes from the queued job, so the handler has to run it before the
        // log is checked, and before the handler is stopped further down.
        Drain();
        // 4294967295 is 0xFFFFFFFF, the id this unregistered datapoint carries.
        EXPECT_TRUE(capture.Contains("Get this pointer failed for ID 4294967295 (Loose)"));
        EXPECT_TRUE(capture.Contains("Object pointer is NULL."));
    }

    auto dp = MakeDP();
    Recorder recorder;
    dp->RegisterOnValueChange(recorder.Callback("own"));
    // With the handler stopped, notifications are dropped at once and not queued for later, so the
    // checks below need no Drain.
    TestSupport::NotifyHandlerOwner(notify.Handler()).Stop();
    LogCapture capture(QelLogLevel::Info);
    ASSERT_TRUE(dp->SetValue(Make(VT::Integer, 2), ""));
    dp->OnObjectConfigChange();
    EXPECT_EQ(static_cast<int>(dp->GetValue()), 2) << "stored all the same";
    EXPECT_TRUE(capture.Contains(
        fmt::format("Notify value change handler not running so ignore notify. DP ID = {}", dp->GetID())));
    EXPECT_TRUE(capture.Contains(fmt::format(
        "Notify object configuration change handler not running so ignore notify. DP ID = {}", dp->GetID())));
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(DataPointWrite, CallbackCookies) {
    auto dp = MakeDP();
    // An empty function is not registered, and both overloads return cookie 0. Real cookies start
    // at 1, so 0 can stand for failure.
    EXPECT_EQ(dp->RegisterOnValueChange(std::function<QelDP::ValueChangeFunction>()), 0u);
    EXPECT_EQ(dp->RegisterOnValueChange(std::function<QelDP::ValueChangeFunction4>()), 0u);
    Recorder recorder;
    const DWORD first = dp->RegisterOnValueChange(recorder.Callback("first"));
    const DWORD second = dp->RegisterOnValueChange(recorder.Callback("second"));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(dp->UnregisterOnValueChange(0));
    EXPECT_FALSE(dp->UnregisterOnValueChange(3));
    EXPECT_TRUE(dp->UnregisterOnValueChange(first));
    // Unregistering empties the slot but keeps it, so a second call for the same cookie still
    // succeeds. Cookie 3 fails because no such slot was ever made.
    EXPECT_TRUE(dp->UnregisterOnValueChange(first));
    EXPECT_EQ(dp->RegisterOnValueChange(recorder.Callback("third")), 1u) << "the emptied slot is reused";

    dp->SetValue(Make(VT::Integer, 1), "");
    Drain();
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Callbacks run in slot order, not in order of registration: "third" took over slot 1 and runs
    // before "second".
    EXPECT_EQ(calls[0].who, "third");
    EXPECT_EQ(calls[1].who, "second");
}

TEST_F(DataPointWrite, ConfigurationChangeReachesTheContainer) {
    auto dp = MakeDP();
    std::vector<unsigned int> ids;
    std::string thread;
    container->RegisterOnObjectConfigChange([&](unsigned int id) {
        ids.push_back(id);
        thread = DataPointTest::ThreadName();
    });
    dp->OnObjectConfigChange();
    // The callback fills the local variables on the handler thread, so they may be read only after
    // this.
    Drain();
    EXPECT_EQ(ids, std::vector<unsigned int>{dp->GetID()});
    EXPECT_EQ(thread, "QelEvNtfyHndlr");
}

// Four writers and four readers on one datapoint: every read is a value
// some writer stored, and the notifications form one chain of stores.
TEST_F(DataPointWrite, ConcurrentWritersAndReaders) {
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
    // Four writers make 2000 stores here and 16000 otherwise; the checks at the end are computed
    // from this constant.
    constexpr int kPerWriter = 500;
#else
    constexpr int kPerWriter = 4000;
#endif
    constexpr int kWriters = 4;
    // There is no field handler, so SetState comes down to a plain store, and both ways of writing
    // compete for the same value.
    auto dp = MakeDP<QelVarDP>("Shared", VT::String);
    std::mutex chainLock;
    std::map<std::string, std::string> chain;  // old value -> new value
    dp->RegisterOnValueChange(
        [&](unsigned int, const QELVALUE& newValue, const QELVALUE& oldValue, bool, const std::string&) {
            std::lock_guard lock(chainLock);
            // The empty value before the first store becomes the key "", where the walk below
            // starts. emplace keeps the first entry for a key, so two stores that report the same
            // old value leave the map one entry short.
            chain.emplace(oldValue.Type == VT::Empty ? "" : oldValue.Text, newValue.Text);
        });
    // The text is unique for each writer and index, which the chain relies on for its keys. For
    // example, writer 2 at index 17 gives "w2-00017-" followed by 24 times "x".
    auto written = [](int writer, int i) { return fmt::format("w{}-{:05}-{}", writer, i, std::string(24, 'x')); };

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&, r] {
            while (!done.load()) {
                QELVALUE value;
                // Readers 0 and 2 use GetValue and readers 1 and 3 use GetState, so both ways of
                // reading run against the writers.
                if (r % 2 == 0)
                    value = dp->GetValue();
                else if (!dp->GetState(value))
                    continue;
                if (value.Type == VT::Empty) continue;
                const std::string text = value.Text;
                int writer = -1;
                int index = -1;
                // Writer and index are parsed from the text and the full text is built again from
                // them. A read that mixed two stores would differ from it.
                if (value.Type != VT::String || std::sscanf(text.c_str(), "w%d-%d-", &writer, &index) != 2 ||
                    text != written(writer, index))
                    ++badReads;
                ++reads;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                QELVALUE value(VT::String);
                value = written(w, i);
                if (i % 2 == 0)
                    dp->SetValue(value, "");
                else
                    dp->SetState(value, static_cast<unsigned int>(w));
            }
        });
    // The order matters: the readers loop until done is set, so they overlap with all the stores,
    // and Drain comes after the last store so that the chain is complete.
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : threads) t.join();
    Drain();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GT(reads.load(), 0);
    std::lock_guard lock(chainLock);
    ASSERT_EQ(chain.size(), static_cast<std::size_t>(kWriters * kPerWriter)) << "two stores saw the same old value";
    std::set<std::string> seen;
    std::string at;
    // The walk goes from each new value to the store that replaced it and ends at the value with
    // no successor. The insert check stops it if a value comes up twice, since a loop in the chain
    // would never end.
    for (auto it = chain.find(at); it != chain.end(); it = chain.find(at)) {
        ASSERT_TRUE(seen.insert(it->second).second);
        at = it->second;
    }
    EXPECT_EQ(seen.size(), chain.size()) << "every store follows the one before it";
    EXPECT_EQ(dp->GetValue().Text, at) << "the chain ends at the current value";
}
