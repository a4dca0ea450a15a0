// The scheduler of delayed writes: the sorted list, its limit, removal and
// the existence question, the write into each kind of target on
// "SchedulerThread", the executed-job reports, the waits and the time base.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelDOMdev.h"
#include "Config/qelDOMobjRef.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTScheduler.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Call;
using RuntimeTest::Int;
using RuntimeTest::WaitUntil;

// Used in three ways here: as the object id in a removal that matches jobs of any object, as
// DeleteItem's answer when nothing was removed, and as a job's target id that stands for no
// object.
constexpr unsigned int All = 0xFFFFFFFF;
// The wait reported for an empty list. It stays a plain maximum and is not scaled when the thread
// logs it in milliseconds.
constexpr std::int64_t Forever = std::numeric_limits<std::int64_t>::max();

// A monotonic time base that moves only when the test moves it.
class FakeTicks {
public:
    // The returned function keeps a pointer to this object, so a FakeTicks must outlive the list
    // or scheduler that was given its source.
    QelSchedulerList::Clock Source() {
        return [this] { return m_seconds.load(); };
    }
    void Advance(std::int64_t seconds) { m_seconds.fetch_add(seconds); }
    std::int64_t Now() const { return m_seconds.load(); }

private:
    // Atomic because the scheduler thread reads the base while the test moves it. Starting above 0
    // keeps ticks.Now() + n apart from 0, the due time that means at once.
    std::atomic<std::int64_t> m_seconds{50000};
};

// Takes every job out (the base far ahead), in list order.
std::vector<unsigned int> Drain(QelSchedulerList& list, FakeTicks& ticks) {
    // 2^40 seconds lies far beyond the largest offset used here, 0xFFFFFFFF (about 2^32), so no
    // job is left waiting and the loop below empties the list.
    ticks.Advance(std::int64_t{1} << 40);
    std::vector<unsigned int> order;
    QelSchedulerElement* element = nullptr;
    while (list.GetNextElementForImmediateExecution(element)) {
        order.push_back(element->id);
        // An element that was taken out belongs to the caller. Without this delete it would stay
        // in s_count and fail the check in TearDown.
        delete element;
    }
    return order;
}

class SchedulerListTest : public testing::Test {
protected:
    // Each test's list is a local of the test body, so it is already destroyed here. A count other
    // than 0 means an element was neither freed by the list nor deleted by the test.
    void TearDown() override { EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u); }
    FakeTicks ticks;
};

TEST_F(SchedulerListTest, JobsComeOutByDueTimeAndEqualOnesInAddOrder) {
    struct Add {
        unsigned int id;
        std::int64_t due;  // relative to the base; 0 is at once
    };
    struct Case {
        const char* name;
        std::vector<Add> adds;
        std::vector<unsigned int> order;
    };
    // As a signed 32-bit number this would be -1 and sort in front of the 10 s job, so the case
    // fails if due times are narrowed anywhere on the way.
    const std::int64_t huge = 0xFFFFFFFFll;
    // Jobs sort by due time, and a new job goes behind those with the same time. In the fourth
    // case the list is 1, 2 after two adds; job 3 (5 s) goes behind job 1, and job 4 (10 s) lands
    // between 3 and 2, giving 1, 3, 4, 2.
    const std::vector<Case> cases = {
        {"one second, three jobs", {{1, 3}, {2, 3}, {3, 3}}, {1, 2, 3}},
        {"at once behind earlier at-once jobs, before 10 s", {{1, 10}, {2, -1}, {3, -1}}, {2, 3, 1}},
        {"new head in front of the old one", {{1, 20}, {2, 10}, {3, 5}}, {3, 2, 1}},
        {"into the middle behind equals", {{1, 5}, {2, 20}, {3, 5}, {4, 10}}, {1, 3, 4, 2}},
        {"0xFFFFFFFF s behind 10 s", {{1, huge}, {2, 10}}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QelSchedulerList list(1000, ticks.Source());
        // The list takes absolute due times. A negative offset in the table is passed as 0, the
        // at-once value; the others are added to the base, so in the first case 3 becomes 50003.
        for (const Add& a : c.adds)
            ASSERT_TRUE(list.Add(a.id, 100, Int(1), a.due < 0 ? 0 : ticks.Now() + a.due, 0, ""));
        EXPECT_EQ(Drain(list, ticks), c.order);
    }
}

TEST_F(SchedulerListTest, WaitDueRemovalAndCount) {
    QelSchedulerList list(1000, ticks.Source());
    EXPECT_EQ(list.GetNextTimeToWait(), Forever);
    ASSERT_TRUE(list.Add(7, 100, Int(1), ticks.Now() + 0xFFFFFFFFll, 0, ""));
    EXPECT_EQ(list.GetNextTimeToWait(), 0xFFFFFFFFll) << "positive on every target";
    // Same id as the far job but another object and an earlier time, so it becomes the new head
    // and the wait drops to 5.
    ASSERT_TRUE(list.Add(7, 101, Int(1), ticks.Now() + 5, 0, ""));
    ASSERT_TRUE(list.Add(8, 100, Int(1), ticks.Now() + 5, 0, ""));
    EXPECT_EQ(list.GetNextTimeToWait(), 5);
    // A non-null start value shows that a failed call sets the pointer to null itself instead of
    // leaving it untouched.
    QelSchedulerElement* element = reinterpret_cast<QelSchedulerElement*>(1);
    EXPECT_FALSE(list.GetNextElementForImmediateExecution(element));
    EXPECT_EQ(element, nullptr);

    EXPECT_EQ(list.CountItems(7), 2u);
    EXPECT_EQ(list.CountItems(0), 0u);
    // Three ways to match nothing: id 0, an id that has no job, and a known id with an object it
    // has no job for. Each answers All and leaves the list as it was.
    EXPECT_EQ(list.DeleteItem(0, All), All);
    EXPECT_EQ(list.DeleteItem(9, All), All);
    EXPECT_EQ(list.DeleteItem(7, 999), All);
    // List: (7,101) (8,100) (7,100): the last removed stood at position 3.
    EXPECT_EQ(list.DeleteItem(7, All), 3u);
    EXPECT_EQ(list.CountItems(7), 0u);
    EXPECT_EQ(list.CountItems(8), 1u);
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 1u);

    // The base now equals the due time of job 8 exactly. That already counts as due: the wait is 0
    // and the job is handed out.
    ticks.Advance(5);
    EXPECT_EQ(list.GetNextTimeToWait(), 0);
    ASSERT_TRUE(list.GetNextElementForImmediateExecution(element));
    EXPECT_EQ(element->id, 8u);
    // The element comes out unlinked, so deleting it cannot disturb the list it stood in.
    EXPECT_EQ(element->next, nullptr);
    EXPECT_EQ(element->prev, nullptr);
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 1u) << "taken out, still alive";
    delete element;
    EXPECT_EQ(list.GetNextTimeToWait(), Forever);
}

TEST_F(SchedulerListTest, TheLimitCountsEveryLiveElementAndSetMaxClears) {
    TestSupport::LogCapture capture;
    QelSchedulerList list(2, ticks.Source());
    ASSERT_TRUE(list.Add(1, 100, Int(1), 0, 0, ""));
    ASSERT_TRUE(list.Add(2, 100, Int(1), 0, 0, ""));
    // Two elements are alive and the limit is 2, so the third add is refused with a log line and
    // leaves nothing behind.
    EXPECT_FALSE(list.Add(3, 100, Int(1), 0, 0, ""));
    EXPECT_TRUE(capture.Contains("max number of QelSchedulerElements reached -> can not add action to Scheduler list"));
    // Setting the limit also empties the list, even when the limit grows: both pending jobs are
    // gone afterwards, as the count of 0 shows.
    list.SetMaxElements(3);
    EXPECT_EQ(list.GetMaxElements(), 3u);
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
    EXPECT_FALSE(list.AddElement(nullptr, 0));
}

// A host's resolver that records the writes into references.
class ReferenceHandler final : public IQelObjectRefHandler {
public:
    // Answers each name with the same text and id, so the outcome does not depend on the name a
    // reference is created with.
    bool Resolve(const std::string&, std::string& text, unsigned int& id) override {
        text = "resolved";
        id = 4242;
        return true;
    }
    bool GetState(QelObjectRef&, QELVALUE&) override { return false; }
    bool GetState(QelObjectRef&, std::string&) override { return false; }
    // The one call that leaves a record. The other SetState overload returns false, so a job that
    // arrived through it would show up as a missing write.
    bool SetState(QelObjectRef& reference, const QELVALUE& value, unsigned int triggerId) override {
        // Runs on the thread that executes the job, while the test reads the list from its own.
        // The thread name is stored so that the test can check where the write happened.
        m_writes.Add({reference.GetID(), static_cast<int>(value), triggerId, RuntimeTest::ThreadName()});
        return true;
    }
    bool SetState(QelObjectRef&, const char*, const char*) override { return false; }
    bool GetObjectConfiguration(const QelObjectRef&, std::string&) override { return false; }
    bool OnReferenceCreated(QelObjectRef&) override { return true; }

    struct Write {
        DWORD id;
        int value;
        DWORD triggerId;
        std::string thread;
    };
    std::vector<Write> Writes() const { return m_writes.Items(); }

private:
    RuntimeTest::LockedList<Write> m_writes;
};

class SchedulerTest : public RuntimeTest::HubFixture {
protected:
    void SetUp() override {
        // The clock and the report callback are both in place before a test starts the thread, so
        // due times use the fake base from the first job and no report is missed.
        scheduler.SetClock(ticks.Source());
        cookie = scheduler.RegisterNotifyForSchedulerEntry([this](unsigned int id) {
            m_reports.Add(id);
            return true;
        });
        // The first registration gets cookie 1. NotificationTable relies on this when it expects
        // its own cookies to begin at 2.
        ASSERT_EQ(cookie, 1u);
    }
    void TearDown() override {
        // Stop must come before the members are destroyed: m_reports is declared after scheduler
        // and goes first, while a running scheduler could still report into it.
        scheduler.Stop();
        EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
    }

    // Started and registered with the hub.
    void Start() {
        ASSERT_TRUE(scheduler.Start());
        // Start can return before the hub has its handler, so tests that go through hub.dom would
        // race without this wait.
        ASSERT_TRUE(WaitUntil([&] { return Registered(); }));
    }
    bool Registered() const {
        // The handler is filled and cleared as the scheduler starts and stops, so it is read under
        // the hub's own lock.
        std::shared_lock lock(hub.dom->m_SchedulerLock);
        return static_cast<bool>(hub.dom->m_SchedulerHandler.Add);
    }
    std::vector<unsigned int> Reports() const { return m_reports.Items(); }
    // The number is a total since the fixture was set up, not since the last call, so tests with
    // several rounds must pass a growing count.
    bool WaitForReports(std::size_t n) {
        return WaitUntil([&] { return Reports().size() >= n; });
    }

    // Declared before scheduler and therefore destroyed after it, because the scheduler's clock
    // points into this object.
    FakeTicks ticks;
    SchedulerRT scheduler;
    DWORD cookie = 0;

private:
    RuntimeTest::LockedList<unsigned int> m_reports;
};

TEST_F(SchedulerTest, DueJobsRunInOrderOnTheSchedulerThread) {
    auto dp = MakeDP();
    Start();
    // The closed gate holds the thread inside the write of job 2, so job 3 is sure to be queued
    // while an earlier job is still running.
    dp->gate.Close();
    // Unlike the list, the scheduler takes a delay in seconds, so this job is due at 50010, and a
    // delay of 0 means at once.
    ASSERT_TRUE(scheduler.Add(1, dp->GetID(), Int(10), 10, 5, "ten"));
    ASSERT_TRUE(scheduler.Add(2, dp->GetID(), Int(0), 0, 6, "first"));
    ASSERT_TRUE(dp->gate.WaitForCaller());
    ASSERT_TRUE(scheduler.Add(3, dp->GetID(), Int(1), 0, 7, "second"));
    dp->gate.Open();
    ASSERT_TRUE(log.WaitForCount(2));
    ticks.Advance(10);
    // Moving the fake base does not end the thread's real wait. Reinitialize makes it look at the
    // list again, and job 1 is found due.
    scheduler.Reinitialize();
    ASSERT_TRUE(log.WaitForCount(3));
    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The datapoint sees the job's source text with "s:" in front, and the trigger id exactly as
    // it was passed to Add.
    const std::vector<std::string> users = {"s:first", "s:second", "s:ten"};
    const std::vector<DWORD> triggers = {6, 7, 5};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, "SetState");
        EXPECT_EQ(calls[i].user, users[i]);
        EXPECT_EQ(calls[i].triggerId, triggers[i]);
        EXPECT_EQ(calls[i].thread, "SchedulerThread");
    }
    // The third write can be logged before its report has arrived, so the reports are awaited
    // separately.
    EXPECT_TRUE(WaitForReports(3));
    EXPECT_EQ(Reports(), (std::vector<unsigned int>{2, 3, 1}));
}

TEST_F(SchedulerTest, WriteJobIntoEachKindOfTarget) {
    ReferenceHandler resolver;
    // The handler is static and shared by the whole process, so the previous one is kept and put
    // back at the end of the test.
    IQelObjectRefHandler* const previous = QelObjectRef::sm_pHandler.exchange(&resolver);
    auto dp = MakeDP();
    auto view = hub.container.CreateObject_ptr<QelDPView>(QelObjectHandler::Managed, "View", dp->GetID(), 1, "", 0,
                                                           "", All, All);
    auto emptyView =
        hub.container.CreateObject_ptr<QelDPView>(QelObjectHandler::Managed, "Empty view", 0u, 1, "", 0, "", All, All);
    auto reference = hub.container.CreateObject_ptr<QelObjectRef>(QelObjectHandler::Managed, "urn:x:y", All);
    auto device = hub.container.CreateObject_ptr<QelDevice>(QelObjectHandler::Managed, "Device", All);
    ASSERT_TRUE(view && emptyView && reference && device);
    DWORD deletedId = 0;
    {
        // Created and removed again to get an id that was once valid but is no longer found in the
        // container.
        auto gone = MakeDP("Gone");
        deletedId = gone->GetID();
        hub.container.Remove(deletedId);
    }

    struct Case {
        const char* name;
        DWORD oid;
        const char* source;
        const char* line;  // logged at Error; empty: none
        std::string user;  // the user text of the datapoint write; empty: no datapoint write
        // True when the write is expected at the resolver instead of at a datapoint.
        bool reference;
        bool reported;
    };
    // A job whose target cannot be written is still reported as executed after its error line. The
    // last case differs: a job without an object id is dropped as invalid data and gives no
    // report.
    const std::vector<Case> cases = {
        {"datapoint", dp->GetID(), "prg", "", "s:prg", false, true},
        {"view with a source", view->GetID(), "link", "", "s:link", false, true},
        {"view without a source", view->GetID(), "", "", "s:", false, true},
        {"object reference", reference->GetID(), "x", "", "", true, true},
        {"deleted target", deletedId, "x", "Object not found. ID = ", "", false, true},
        {"view without datapoint", emptyView->GetID(), "x",
         "Data point view object has no or invalid referenced data point. ID = ", "", false, true},
        {"device", device->GetID(), "x", "Object has invalid type. ID = ", "", false, true},
        {"no object", All, "x", "SchedulerRT::Execute -> invalid data. id = 900", "", false, false},
    };
    // A datapoint of its own, so that marker writes do not enter the counts taken for the
    // datapoint under test.
    auto marker = MakeDP("Marker");
    // Picks the writes of one datapoint from the shared log. A write through the view is logged
    // under the id of the datapoint behind it, so the view cases are counted the same way.
    const auto writesOf = [&](DWORD id) {
        std::vector<Call> calls;
        for (const Call& call : log.Calls())
            if (call.id == id) calls.push_back(call);
        return calls;
    };
    Start();
    std::size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        // The log and the resolver keep their entries across cases, so each case compares with the
        // counts taken before its own job.
        const std::size_t callsBefore = writesOf(dp->GetID()).size();
        const std::size_t referenceWritesBefore = resolver.Writes().size();
        ASSERT_TRUE(scheduler.Add(900, c.oid, Int(33), 0, 12, c.source));
        // A marker job behind it: once reported, the case's job has run.
        ASSERT_TRUE(scheduler.Add(901, marker->GetID(), Int(0), 0, 0, ""));
        // The marker always adds one report and the case's job adds one if it is reported, so the
        // total rises by 2, or by 1 for the invalid job.
        reports += c.reported ? 2 : 1;
        ASSERT_TRUE(WaitForReports(reports));
        if (*c.line != '\0') {
            EXPECT_TRUE(capture.Contains(c.line));
        } else {
            EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
        }
        if (c.oid == device->GetID()) {
            EXPECT_TRUE(capture.Contains(fmt::format("{}, type: DEVICE", device->GetID())));
        }
        if (c.oid == deletedId) {
            EXPECT_TRUE(capture.Contains(fmt::format("Object not found. ID = {}", deletedId)));
        }
        const std::vector<Call> calls = writesOf(dp->GetID());
        if (!c.user.empty()) {
            ASSERT_EQ(calls.size(), callsBefore + 1);
            const Call& call = calls.back();
            EXPECT_EQ(call.user, c.user);
            EXPECT_EQ(static_cast<int>(call.value), 33);
            EXPECT_EQ(call.triggerId, 12u);
            EXPECT_EQ(call.thread, "SchedulerThread");
        } else {
            EXPECT_EQ(calls.size(), callsBefore);
        }
        const auto writes = resolver.Writes();
        if (c.reference) {
            ASSERT_EQ(writes.size(), referenceWritesBefore + 1);
            EXPECT_EQ(writes.back().id, reference->GetID());
            EXPECT_EQ(writes.back().value, 33);
            EXPECT_EQ(writes.back().triggerId, 12u);
            EXPECT_EQ(writes.back().thread, "SchedulerThread");
        } else {
            EXPECT_EQ(writes.size(), referenceWritesBefore);
        }
    }
    const auto all = Reports();
    EXPECT_EQ(std::count(all.begin(), all.end(), 900u), 7) << "every job but the invalid one is reported";
    // The resolver is a local object. The thread has to be stopped before the handler is put back
    // and the resolver goes out of scope.
    scheduler.Stop();
    QelObjectRef::sm_pHandler.store(previous);
}

TEST_F(SchedulerTest, RemoveAndExist) {
    auto dp = MakeDP();
    auto other = MakeDP("Other");
    auto busy = MakeDP("Busy");
    struct Case {
        const char* name;
        unsigned int id, oid;
        bool result;
        // How many of the three jobs with id 5 remain after the removal. Removing by the object
        // "Other" takes one and leaves the two for dp.
        unsigned int leftOf5;
    };
    const std::vector<Case> cases = {
        {"every job of the id", 5, All, true, 0},
        {"only that object", 5, other->GetID(), true, 2},
        {"unknown id", 77, All, false, 3},
        {"id 0", 0, All, false, 3},
    };
    Start();
    const DWORD wake = scheduler.GetWakeEvent().Mask();
    std::size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The thread is held in a write, so the wake bit stays as the removal left it.
        busy->gate.Close();
        ASSERT_TRUE(scheduler.Add(99, busy->GetID(), Int(0), 0, 0, ""));
        ASSERT_TRUE(busy->gate.WaitForCaller());
        ASSERT_TRUE(scheduler.Add(5, dp->GetID(), Int(1), 100, 0, ""));
        ASSERT_TRUE(scheduler.Add(5, other->GetID(), Int(1), 100, 0, ""));
        ASSERT_TRUE(scheduler.Add(5, dp->GetID(), Int(2), 200, 0, ""));
        // A job with another id, which has to survive each removal in the table.
        ASSERT_TRUE(scheduler.Add(6, dp->GetID(), Int(1), 100, 0, ""));
        // The adds above have set the wake bit as well. It is cleared here so that the check below
        // sees the effect of the removal alone.
        scheduler.GetEvents().Reset(wake);

        EXPECT_EQ(hub.dom->RemoveSchedulerEntry(c.id, c.oid), c.result);
        EXPECT_EQ(scheduler.GetEvents().Wait(wake, 0ms, false, false) != 0, c.result) << "woken only by a removal";
        EXPECT_EQ(hub.dom->ExistSchedulerEntry(5), c.leftOf5 > 0);
        EXPECT_TRUE(scheduler.OnExistSchedulerEntry(6));
        EXPECT_FALSE(scheduler.OnExistSchedulerEntry(0));
        EXPECT_FALSE(scheduler.Remove(0, All));
        // The job held in the gate has left the list but is still alive, so it counts too. For the
        // second case that gives 1 + 2 + 1 = 4.
        EXPECT_EQ(QelSchedulerElement::s_count.load(), 1 + c.leftOf5 + 1) << "the busy one, id 5, id 6";

        // Clears what the case left behind, so the next one starts with an empty list. The result
        // is true just when jobs of id 5 were still there.
        EXPECT_EQ(scheduler.Remove(5, All), c.leftOf5 > 0);
        EXPECT_TRUE(scheduler.Remove(6, All));
        busy->gate.Open();
        ASSERT_TRUE(WaitForReports(++reports));
    }
    // The base does not move in this test, so the delayed jobs never fall due before they are
    // removed.
    for (const Call& call : log.Calls()) EXPECT_EQ(call.id, busy->GetID()) << "nothing else ran";
}

TEST_F(SchedulerTest, AJobInExecutionIsNotPendingButCountsAgainstTheLimit) {
    auto dp = MakeDP();
    Start();
    dp->gate.Close();
    ASSERT_TRUE(hub.dom->AddSchedulerEntry(40, dp->GetID(), Int(1), 0, 0, ""));
    ASSERT_TRUE(dp->gate.WaitForCaller());
    // The thread takes a job out of the list before it writes, so from here on the job can be
    // neither found nor removed.
    EXPECT_FALSE(hub.dom->ExistSchedulerEntry(40));
    EXPECT_FALSE(scheduler.Remove(40, All));

    // Starts at 1 because the running job already uses one place: MaxElements - 1 pending jobs
    // fill the limit. Their delay of 1000 s keeps them pending.
    for (unsigned int i = 1; i < SchedulerRT::MaxElements; ++i)
        ASSERT_TRUE(scheduler.Add(41, dp->GetID(), Int(2), 1000, 0, "")) << i;
    EXPECT_EQ(QelSchedulerElement::s_count.load(), SchedulerRT::MaxElements);
    {
        TestSupport::LogCapture capture;
        EXPECT_FALSE(hub.dom->AddSchedulerEntry(42, dp->GetID(), Int(3), 0, 0, ""));
        EXPECT_TRUE(capture.Contains("max number of QelSchedulerElements reached -> can not add action to Scheduler list"));
        EXPECT_TRUE(capture.Contains(fmt::format("SchedulerRT::Add(): failed added element - id= 42; oid= {}",
                                                 dp->GetID())));
    }
    dp->gate.Open();
    ASSERT_TRUE(WaitForReports(1));
    // A report does not prove that the element has been freed, so the count itself is awaited
    // before the next add is tried.
    ASSERT_TRUE(WaitUntil([] { return QelSchedulerElement::s_count.load() < SchedulerRT::MaxElements; }));
    EXPECT_TRUE(hub.dom->AddSchedulerEntry(42, dp->GetID(), Int(3), 1000, 0, ""));
}

TEST_F(SchedulerTest, TheHubReachesTheSchedulerOnlyWhileItsThreadRuns) {
    auto dp = MakeDP();
    // The list exists only between Start and Stop, so a direct Add fails as well, not just the way
    // through the hub.
    EXPECT_FALSE(scheduler.Add(1, dp->GetID(), Int(1), 0, 0, "")) << "no list before Start";
    EXPECT_FALSE(hub.dom->AddSchedulerEntry(1, dp->GetID(), Int(1), 10, 0, ""));
    Start();
    EXPECT_TRUE(hub.dom->AddSchedulerEntry(1, dp->GetID(), Int(1), 10, 0, ""));
    EXPECT_TRUE(hub.dom->ExistSchedulerEntry(1));
    TestSupport::LogCapture capture;
    EXPECT_TRUE(scheduler.Stop());
    EXPECT_TRUE(capture.Contains("SchedulerRT thread function stopped"));
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u) << "pending jobs go with the list";
    EXPECT_FALSE(hub.dom->AddSchedulerEntry(1, dp->GetID(), Int(1), 10, 0, ""));
    EXPECT_FALSE(hub.dom->ExistSchedulerEntry(1));
    EXPECT_FALSE(scheduler.Remove(1, All));
    EXPECT_FALSE(scheduler.OnExistSchedulerEntry(1));

    Start();
    EXPECT_FALSE(hub.dom->ExistSchedulerEntry(1)) << "a new, empty list";
    EXPECT_TRUE(hub.dom->AddSchedulerEntry(1, dp->GetID(), Int(1), 0, 0, ""));
    EXPECT_TRUE(log.WaitForCount(1));
}

TEST_F(SchedulerTest, NotificationTable) {
    std::vector<DWORD> cookies;
    for (int i = 0; i < 10; ++i) cookies.push_back(scheduler.RegisterNotifyForSchedulerEntry([](unsigned int) {
        return true;
    }));
    // The table has ten slots. With one held by the fixture, nine of the ten registrations get 2
    // to 10, and the last gets 0, which means no free slot.
    EXPECT_EQ(cookies, (std::vector<DWORD>{2, 3, 4, 5, 6, 7, 8, 9, 10, 0})) << "slot 1 is the fixture's";
    EXPECT_EQ(scheduler.RegisterNotifyForSchedulerEntry(nullptr), 0u);
    EXPECT_FALSE(scheduler.UnregisterNotifyForSchedulerEntry(0));
    EXPECT_FALSE(scheduler.UnregisterNotifyForSchedulerEntry(11));
    EXPECT_TRUE(scheduler.UnregisterNotifyForSchedulerEntry(4));
    // Clearing a slot that is already empty still succeeds; only cookies outside 1 to 10 are
    // refused. The freed slot 4 is then handed out again.
    EXPECT_TRUE(scheduler.UnregisterNotifyForSchedulerEntry(4));
    EXPECT_EQ(scheduler.RegisterNotifyForSchedulerEntry([](unsigned int) { return true; }), 4u);

    // Kept across Stop and Start; a report calls the slots in order.
    auto dp = MakeDP();
    Start();
    scheduler.Stop();
    Start();
    ASSERT_TRUE(scheduler.Add(3, dp->GetID(), Int(1), 0, 0, ""));
    EXPECT_TRUE(WaitForReports(1));
    SchedulerRT fresh;
    EXPECT_FALSE(fresh.UnregisterNotifyForSchedulerEntry(1)) << "no table yet";
}

TEST_F(SchedulerTest, WaitLinesAndTheAddLine) {
    auto dp = MakeDP();
    // The capture must exist before Start, since the first lines expected here are written as the
    // thread starts up.
    TestSupport::LogCapture capture;
    Start();
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("wait for event ms= 9223372036854775807"); }));
    EXPECT_TRUE(capture.Contains("SchedulerRT thread function started"));
    ASSERT_TRUE(scheduler.Add(8, dp->GetID(), Int(4), 5, 0, ""));
    // Seconds are turned into milliseconds for the wait, so 5 becomes 5000, whereas the endless
    // wait above is passed on unchanged.
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("wait for event ms= 5000"); }));
    // The line shows the absolute due time, not the delay: with the base at 50000 it reads 50005.
    EXPECT_TRUE(capture.Contains(fmt::format("SchedulerRT::Add: added element - id= 8; oid= {}; val= {}; time= {}",
                                             dp->GetID(), Int(4).ToString(), ticks.Now() + 5)));
}

// Due times are on the monotonic base: a wall clock set back one hour while a
// 3 s job is pending does not delay it.
TEST_F(SchedulerTest, AWallClockSetBackDoesNotMoveAPendingJob) {
    TestSupport::FakeClock wall;
    auto dp = MakeDP();
    Start();
    ASSERT_TRUE(scheduler.Add(9, dp->GetID(), Int(5), 3, 0, ""));
    wall.Advance(-1h);
    ticks.Advance(2);
    scheduler.Reinitialize();
    // Gives the thread real time to run the job wrongly. Without the pause, the count of 0 could
    // merely mean that the thread had not looked yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.Count(), 0u) << "not due after 2 s";
    ticks.Advance(1);
    scheduler.Reinitialize();
    EXPECT_TRUE(log.WaitForCount(1, 2s)) << "due after 3 s";
}

TEST(SchedulerClock, TheDefaultBaseIsTheMonotonicClock) {
    TestSupport::FakeClock wall;
    const auto steady = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t before = steady();
    // Built without a clock source, so the list uses its default. The value must lie between two
    // readings of the steady clock; equality is allowed because all are cut to whole seconds.
    const std::int64_t now = QelSchedulerList(1).Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, steady());
    wall.Advance(-1h);
    EXPECT_GE(QelSchedulerList(1).Now(), now);
}

TEST_F(SchedulerTest, StopDropsDueJobsNotYetTaken) {
    auto dp = MakeDP();
    Start();
    dp->gate.Close();
    // The thread takes job 1 and is held in its write, while jobs 2 and 3 are due but still in the
    // list.
    for (unsigned int id = 1; id <= 3; ++id) ASSERT_TRUE(scheduler.Add(id, dp->GetID(), Int(1), 0, 0, ""));
    ASSERT_TRUE(dp->gate.WaitForCaller());
    // Stop waits for the thread, which is stuck at the gate, so a second thread has to open it.
    // The pause lets Stop make its request first; otherwise jobs 2 and 3 could still run.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        dp->gate.Open();
    });
    EXPECT_TRUE(scheduler.Stop());
    opener.join();
    EXPECT_EQ(log.Count(), 1u);
    // The job already in execution is finished and reported. The two others are freed without a
    // write or a report.
    EXPECT_EQ(Reports(), (std::vector<unsigned int>{1}));
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
}

}  // namespace
