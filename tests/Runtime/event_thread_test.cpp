/*
 * Drives a value change along its whole way: into the shared event buffer, out to one buffer for
 * each client that watches the datapoint, and into the text a long poll returns. The fixture
 * starts the notify handler and then the event thread against a hub; tests register clients
 * through the DOM, push changes and poll inline or on a second thread. Two kinds of time are in
 * play. Poll time-outs and collection windows run on real time, while last-poll stamps, idle
 * removal and the server time in an answer follow a fake clock that moves only when a test
 * advances it.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelDOMdp.h"
#include "Config/qelDOMmisc.h"
#include "Runtime/LongPollAnswer.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTEvent.h"
#include "support/FakeClock.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::WaitUntil;

constexpr std::int64_t Start = 1700000000;  // 2023-11-14 22:13:20 UTC

using LongPoll::Answer;
using LongPoll::Object;
using LongPoll::Parse;

QELVALUE Binary(bool b) {
    QELVALUE v(QelValueType::Binary);
    v = b;
    return v;
}

QELVALUE Text(std::string_view text) {
    QELVALUE v(QelValueType::String);
    v = text;
    v.Text = std::string(text);  // the bytes as given, valid or not
    return v;
}

TEST(EventValueTextTest, EscapesMarkupAndReplacesBadUTF8) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // In the fifth row 0xC3 announces a two-byte sequence, but 0x28 is a plain "(", so only the
    // first byte becomes U+FFFD (EF BF BD) and the bracket survives. The "&amp;" row shows that
    // input counts as raw text: its ampersand is escaped again.
    const Case cases[] = {
        {"plain 21.5", "plain 21.5"},
        {"x<y&z", "x&lt;y&amp;z"},
        {"a>b", "a&gt;b"},
        {"&amp;", "&amp;amp;"},
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"ok \xE2\x82\xAC \xFF<", "ok \xE2\x82\xAC \xEF\xBF\xBD&lt;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The string starts non-empty to prove that the function appends and leaves earlier output
        // alone.
        std::string out = "<value>";
        EventThread::AppendValueText(out, c.text);
        EXPECT_EQ(out, "<value>" + c.expected);
    }
}

class EventThreadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(notify.Started());
        // Client numbers run from 1 to 3. The first time is how long a poll waits for a signal,
        // the second how long it goes on collecting after a wake; short values keep the time-out
        // tests quick.
        for (DWORD c = 1; c <= 3; ++c) events.GetHandler().SetPollTimes(c, 300ms, 100ms);
        ASSERT_TRUE(events.Start());
        // Start returns before the handler is known to the DOM, and until then registering a
        // client yields 0. The log line marks the moment from which tests may register.
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("RegisterOnRTUpdateEventHandler: dwCookie = 1"); }));
    }
    void TearDown() override {
        events.Stop();
        notify.Stop();
    }

    // A change as the value-change callback hands it over.
    void Change(DWORD id, const QELVALUE& value) {
        // The entry goes in before the event is set, so the woken thread finds it.
        events.GetEventBuffer().Insert(id, value);
        events.GetDataEvent().Set();
    }
    // Returns 0 after a non-fatal failure if registration is refused, so the calling test carries
    // on with an unusable client number.
    DWORD Register(std::initializer_list<DWORD> watched) {
        const DWORD client = hub.dom->RegisterClientForEvent();
        EXPECT_NE(client, 0u);
        for (const DWORD id : watched) hub.dom->ClientEventRequestAddObjectID(client, id);
        return client;
    }
    // Polls on a thread of its own. The text passed as initial lets a test tell an untouched
    // output from an empty one. A future from std::async blocks in its destructor until the poll
    // returns, so a test that leaves early still sits out the poll's remaining time.
    std::future<std::pair<DWORD, std::string>> PollAsync(DWORD client, std::string initial = "untouched") {
        return std::async(std::launch::async, [this, client, initial] {
            std::string out = initial;
            const DWORD count = hub.dom->ClientEventPollData(client, out);
            return std::pair{count, out};
        });
    }
    // Gives a reference to the live record, which lets tests rewrite the last-poll stamp as if the
    // client had just polled.
    QelRtUpdateEventHandler::CLIENT& Record(DWORD client) { return events.GetHandler().m_Clients[client]; }
    static LONG LocalSeconds() { return qel_time::GetLocalTime().Seconds; }

    // Members are built in this order and destroyed in reverse: time zone and clock are fixed
    // before the hub exists, and the log capture is in place before the event thread can write to
    // it.
    TestSupport::ScopedTimeZone zone{"UTC"};
    TestSupport::FakeClock clock{std::chrono::sys_seconds{std::chrono::seconds{Start}}};
    HubTest::Hub hub;
    TestSupport::RunningNotifyHandler notify;
    TestSupport::LogCapture capture;
    EventThread events;
};

TEST_F(EventThreadTest, ValuesComeBackAsWellFormedTextOldestFirst) {
    const std::string large(4096, 'k');
    struct Case {
        const char* what;
        QELVALUE value;
        std::string expected;  // the parsed value text
    };
    QELVALUE decimal(QelValueType::Float);
    decimal = 21.5;
    // Expected texts for the non-string types come from ToString on the same value, so these rows
    // check the transport and not the number format. In the row that is not UTF-8, 0xC3 is read as
    // the ISO-8859-1 character U+00C3, whose UTF-8 form is C3 83; no replacement character appears
    // here, unlike in AppendValueText on the raw bytes.
    const Case cases[] = {
        {"Binary", Binary(true), Binary(true).ToString()},
        {"Float", decimal, decimal.ToString()},
        {"ampersand and less", Text("x<y&z"), "x<y&z"},
        {"greater", Text("a>b"), "a>b"},
        {"not UTF-8: the display text reads it as ISO-8859-1", Text("\xC3\x28"), "\xC3\x83("},
        {"4 KB", Text(large), large},
        {"Empty", QELVALUE(QelValueType::Empty), QELVALUE(QelValueType::Empty).ToString()},
    };
    std::vector<DWORD> ids;
    for (DWORD i = 0; i < std::size(cases); ++i) ids.push_back(5000 + i);
    const DWORD client = Register({});
    for (const DWORD id : ids) hub.dom->ClientEventRequestAddObjectID(client, id);
    for (DWORD i = 0; i < std::size(cases); ++i) Change(ids[i], cases[i].value);
    // All changes must be queued before the poll, or it could return with just the first few.
    ASSERT_TRUE(WaitUntil([&] { return events.GetClientBuffer(client).Size() == std::size(cases); }));

    std::string out;
    ASSERT_EQ(hub.dom->ClientEventPollData(client, out), std::size(cases));
    const Answer answer = Parse(out);
    ASSERT_TRUE(answer.parsed) << out;
    EXPECT_EQ(answer.srvTime, "2023-11-14 22:13:20");
    EXPECT_EQ(answer.count, std::to_string(std::size(cases)));
    ASSERT_EQ(answer.objects.size(), std::size(cases));
    for (DWORD i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Comparing by index also checks the order: the entry at position i must be the change
        // made as number i.
        EXPECT_EQ(answer.objects[i], (Object{ids[i], static_cast<int>(cases[i].value.Type), cases[i].expected}));
    }

    TestSupport::TempDir dir;
    const std::string path = dir.File("answer.xml");
    // The answer has two top-level elements, srv-time and polldata, so it needs a root element to
    // be a document. The temporary stream closes at the end of the statement, which puts the file
    // on disk before xmllint opens it.
    std::ofstream(path) << "<answer>" << out << "</answer>";
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
}

// Changes the same datapoint twice: both values must arrive as separate objects, not merged into
// the latest. The literal pins element order, the absence of white space and the type numbers, 2
// for Binary and 10 for String.
TEST_F(EventThreadTest, AnswerWithoutSpecialCharactersIsTheFixedText) {
    const DWORD client = Register({1234});
    Change(1234, Binary(true));
    Change(1234, Text("plain"));
    ASSERT_TRUE(WaitUntil([&] { return events.GetClientBuffer(client).Size() == 2; }));
    std::string out;
    ASSERT_EQ(hub.dom->ClientEventPollData(client, out), 2u);
    EXPECT_EQ(out, "<srv-time>2023-11-14 22:13:20</srv-time><polldata><count>2</count><obj><dpid>1234</dpid>"
                   "<valtype>2</valtype><value>" + Binary(true).ToString() + "</value></obj><obj><dpid>1234</dpid>"
                   "<valtype>10</valtype><value>plain</value></obj></polldata>");
}

// Goes through SetValue on a real datapoint instead of the Change helper, so the value-change
// callback is covered too.
TEST_F(EventThreadTest, AChangedDatapointWakesAPollThatWaitsOutItsWindowInTheSameSecond) {
    auto dp = DOM::AddVarDP(*hub.dom, 0xFFFFFFFF);
    ASSERT_TRUE(dp);
    dp->SetValueType(QelValueType::Binary);
    const DWORD client = Register({dp->GetID()});
    events.GetHandler().SetPollTimes(client, 5000ms, 300ms);
    auto poll = PollAsync(client);
    // Gives the poll time to enter its first wait before the value changes.
    std::this_thread::sleep_for(20ms);
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(dp->SetValue(Binary(true), false, false, "test"));
    ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
    // The fake clock has not moved since registration, so the wake falls in the same second and
    // the 300 ms window applies. The bound of 280 ms leaves some room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, 280ms) << "the window after a wake in the first second";
    const auto [count, out] = poll.get();
    EXPECT_EQ(count, 1u);
    const Answer answer = Parse(out);
    ASSERT_EQ(answer.objects.size(), 1u);
    EXPECT_EQ(answer.objects[0].id, dp->GetID());
    EXPECT_EQ(answer.objects[0].type, 2);
}

TEST_F(EventThreadTest, AWakeInALaterSecondCollectsAtOnce) {
    const DWORD client = Register({77});
    events.GetHandler().SetPollTimes(client, 20000ms, 5000ms);
    // Moves away from the registration second, so that the stamp awaited below can only come from
    // the poll that has begun and not from the registration.
    clock.Advance(5s);
    auto poll = PollAsync(client);
    ASSERT_TRUE(WaitUntil([&] { return Record(client).LastPoll.Load().Seconds == LocalSeconds(); }));
    // Puts the wake 5 s after the poll's stamp. With a window of 5000 ms, an answer within 3 s
    // means the window was skipped.
    clock.Advance(5s);
    Change(77, Binary(false));
    ASSERT_EQ(poll.wait_for(3s), std::future_status::ready) << "no window wait";
    EXPECT_EQ(poll.get().first, 1u);
}

TEST_F(EventThreadTest, PollsThatAnswerNothing) {
    const DWORD client = Register({1});
    const LONG registered = LocalSeconds();

    // Refused: out unchanged.
    for (const DWORD other : {0u, 4u, client + 1}) {
        std::string out = "untouched";
        EXPECT_EQ(hub.dom->ClientEventPollData(other, out), 0u) << other;
        EXPECT_EQ(out, "untouched");
    }

    // Timed out: out unchanged, the last poll stamped at its end.
    clock.Advance(3s);
    std::string out = "untouched";
    EXPECT_EQ(hub.dom->ClientEventPollData(client, out), 0u);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(Record(client).LastPoll.Load().Seconds, registered + 3);

    // Signalled with nothing left: an answer with count 0.
    clock.Advance(1s);
    // Setting the signal by hand wakes the poll with an empty buffer. A time-out and this case
    // both return 0; only the output tells them apart. The time shown is the start at 22:13:20
    // plus the 3 s and 1 s advanced.
    events.GetHandler().GetClientEvent(client).Set();
    EXPECT_EQ(hub.dom->ClientEventPollData(client, out), 0u);
    EXPECT_EQ(out, "<srv-time>2023-11-14 22:13:24</srv-time><polldata><count>0</count></polldata>");
    EXPECT_EQ(Record(client).LastPoll.Load().Seconds, registered + 4);
}

TEST_F(EventThreadTest, OnlyWatchingClientsGetAChangeAndAFourthClientIsRefused) {
    const DWORD a = Register({10, 11});
    const DWORD b = Register({11});
    const DWORD c = Register({12});
    EXPECT_EQ((std::vector<DWORD>{a, b, c}), (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(hub.dom->RegisterClientForEvent(), 0u);

    Change(99, Binary(true));  // nobody watches it
    Change(10, Binary(true));
    Change(11, Binary(false));
    ASSERT_TRUE(WaitUntil([&] { return events.GetClientBuffer(b).Size() == 1 && events.GetEventBuffer().IsEmpty(); }));
    EXPECT_EQ(events.GetClientBuffer(a).Size(), 2u);
    EXPECT_EQ(events.GetClientBuffer(c).Size(), 0u);
    const QelEvents& set = events.GetHandler().m_Events;
    // A zero time-out probes without waiting; the result 0 means that the third client was never
    // signalled.
    EXPECT_EQ(const_cast<QelEvents&>(set).Wait(events.GetHandler().GetClientEvent(c).Mask(), 0ms, false, false), 0u);
    std::string out;
    ASSERT_EQ(hub.dom->ClientEventPollData(a, out), 2u);
    const Answer answer = Parse(out);
    ASSERT_EQ(answer.objects.size(), 2u);
    EXPECT_EQ(answer.objects[0].id, 10u);
    EXPECT_EQ(answer.objects[1].id, 11u);
}

TEST_F(EventThreadTest, AClientNotPolledForTwiceItsTimeOutIsRemovedAtTheNextChange) {
    struct Case {
        std::chrono::seconds idle;
        bool kept;
    };
    // The limit is 600 ms, so a client idle for 0 s stays and one idle for 1 s goes.
    for (const Case& c : {Case{0s, true}, Case{1s, false}}) {  // twice 300 ms
        SCOPED_TRACE(c.idle.count());
        const DWORD client = Register({5});
        const DWORD probe = Register({6});
        clock.Advance(c.idle);
        // The probe gets a fresh stamp so that it outlives the advance and can still receive the
        // change.
        Record(probe).LastPoll.Store(qel_time::GetLocalTime());
        Change(6, Binary(true));
        ASSERT_TRUE(WaitUntil([&] { return events.GetClientBuffer(probe).Size() == 1; }));
        EXPECT_EQ(events.GetHandler().IsClientInUse(client), c.kept);
        hub.dom->UnregisterClientForEvent(client);
        hub.dom->UnregisterClientForEvent(probe);
        // Nobody polls the probe, so its entry is taken out by hand; a leftover could upset the
        // wait for exactly one entry in the next case.
        for (DWORD i = 1; i <= 3; ++i) {
            EventThread::ENTRY e;
            while (events.GetClientBuffer(i).Remove(e)) {
            }
        }
    }
}

TEST_F(EventThreadTest, AClientPollingAQuietDatapointStaysRegistered) {
    const DWORD client = Register({5});
    events.GetHandler().SetPollTimes(client, 600ms, 100ms);  // removed after more than 1200 ms
    // A probe client, fresh at each change, shows the change was handled.
    const DWORD probe = Register({6});
    // The clock moves 10 s in total, well past the 1200 ms limit, but each poll that times out
    // renews the stamp, so the client is never idle for more than 1 s when a change is handled.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::string out = "untouched";
        EXPECT_EQ(hub.dom->ClientEventPollData(client, out), 0u);
        EXPECT_EQ(out, "untouched");
        clock.Advance(1s);
        Record(probe).LastPoll.Store(qel_time::GetLocalTime());
        Change(6, Binary(round % 2 == 0));
        ASSERT_TRUE(WaitUntil([&] { return events.GetClientBuffer(probe).Size() == 1; }));
        ASSERT_TRUE(events.GetHandler().IsClientInUse(client));
        EventThread::ENTRY e;
        events.GetClientBuffer(probe).Remove(e);
    }
}

TEST_F(EventThreadTest, StopDuringTheWindowStillAnswers) {
    const DWORD client = Register({8});
    events.GetHandler().SetPollTimes(client, 5000ms, 5000ms);
    auto poll = PollAsync(client);
    Change(8, Binary(true));
    const QelEvent& signal = events.GetHandler().GetClientEvent(client);
    // Past its first wait: the signal is taken, the change still queued.
    ASSERT_TRUE(WaitUntil([&] {
        return events.GetClientBuffer(client).Size() == 1 && !signal.Wait(0ms, false);
    }));
    // Lets the poll get from taking the signal into its window wait.
    std::this_thread::sleep_for(20ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.Stop());
    ASSERT_EQ(poll.wait_for(2s), std::future_status::ready);
    // Well below the 5000 ms window, so the answer can only come this early because Stop cut the
    // window short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    const auto [count, out] = poll.get();
    EXPECT_EQ(count, 0u);
    // The change is still queued, yet the count is 0: a window ended by Stop answers without
    // collecting.
    EXPECT_EQ(out, "<srv-time>2023-11-14 22:13:20</srv-time><polldata><count>0</count></polldata>");
    std::string after = "untouched";
    // Asks the handler directly, because the DOM no longer forwards to it after Stop and would
    // hide the handler's own refusal.
    EXPECT_EQ(events.GetHandler().PollData(client, after), 0u) << "refused while stopped";
    EXPECT_EQ(after, "untouched");
}

TEST_F(EventThreadTest, StopEndsAWaitingPollAtOnce) {
    const DWORD client = Register({9});
    // With a wait of two minutes, nothing but Stop can end the poll within the limits below.
    events.GetHandler().SetPollTimes(client, 120000ms, 1000ms);
    auto poll = PollAsync(client);
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    ASSERT_EQ(poll.wait_for(1500ms), std::future_status::ready);
    const auto [count, out] = poll.get();
    EXPECT_EQ(count, 0u);
    // Ended in its first wait, the poll leaves the output alone, whereas one stopped in its window
    // writes an answer with count 0.
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(hub.dom->RegisterClientForEvent()) << "handler unregistered";

    // A new Start lets polls wait again.
    ASSERT_TRUE(events.Start());
    // The restarted thread registers its handler at some point after Start returns, so the request
    // is repeated until it is accepted. The client keeps its old number across the restart.
    ASSERT_TRUE(WaitUntil([&] { return hub.dom->ClientEventRequestAddObjectID(client, 9) != 0; }));
    auto next = PollAsync(client);
    Change(9, Binary(true));
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(next.get().first, 1u);
}

}  // namespace
