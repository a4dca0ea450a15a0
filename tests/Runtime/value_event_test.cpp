/*
 * Checks how a change of one datapoint reaches others: a notification handler passes the change
 * into the thread's ring, and the thread takes it out, looks up the source in a table of source
 * and target pairs and calls SetState on the targets. Recording targets note those calls in a
 * shared log, and the tests wait on its count. The first fixture puts pairs into the table by
 * hand, the second lets the thread build them from the hub's links, scenes and programs. A start
 * or re-initialise rebuilds the table, so pairs added by hand have to go in afterwards.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelCondition.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMenum.h"
#include "Config/qelRoot.h"
#include "Config/qelRule.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTValueEvent.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Call;
using RuntimeTest::Int;
using RuntimeTest::NoThreadNamed;
using RuntimeTest::RecordingDP;
using RuntimeTest::WaitUntil;

// A change of the datapoint as a field handler makes it.
void Change(RecordingDP& dp, int value) { ASSERT_TRUE(dp.SetValue(Int(value), false, false, "field")); }

class ValueEventTest : public RuntimeTest::HubFixture {
protected:
    void TearDown() override { thread.Stop(); }

    QelValueEventing& Table() { return hub.dom->m_ValueEventing; }

    // Starts the thread and waits until its own build has emptied the table;
    // then the pairs go in.
    void StartWithPairs(const std::vector<std::pair<DWORD, DWORD>>& pairs) {
        // The hub has no links here, so the thread's build leaves the table empty. Without this
        // placeholder pair the count would be 0 from the beginning, the wait would pass at once,
        // and a late build could wipe out the pairs added after it.
        Table().Add(999999, 999998, true);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));
        for (const auto& [source, target] : pairs) Table().Add(source, target, true);
    }

    std::vector<Call> CallsOf(DWORD id) const {
        std::vector<Call> calls;
        for (const Call& c : log.Calls())
            if (c.id == id) calls.push_back(c);
        return calls;
    }

    ValueEventThread thread;
};

TEST_F(ValueEventTest, WritesEveryTargetOfTheSourceInTableOrderWithTheSourceAsTrigger) {
    auto source = MakeDP("source");
    auto other = MakeDP("other");
    auto first = MakeDP("first");
    auto second = MakeDP("second");
    auto gone = MakeDP("gone");
    const DWORD goneId = gone->GetID();
    StartWithPairs({{source->GetID(), first->GetID()},
                    {source->GetID(), goneId},
                    {source->GetID(), 15},  // a collection, not a datapoint
                    {source->GetID(), second->GetID()},
                    {other->GetID() + 1000, first->GetID()}});
    // Removed only after its pair is in the table, so the thread meets a target id that leads to
    // no object. It skips that one and the collection with id 15 and goes on to second.
    hub.dom->m_Root.m_DataPoints.Remove(goneId);
    hub.container.Remove(goneId);
    gone.reset();

    Change(*other, 1);  // no source: nothing happens
    // Changes are handled in the order they were made, so the calls for source also show that the
    // change of other has been passed over.
    Change(*source, 42);
    ASSERT_TRUE(log.WaitForCount(2));
    Change(*source, 43);
    ASSERT_TRUE(log.WaitForCount(4));

    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 4u);
    const DWORD order[] = {first->GetID(), second->GetID(), first->GetID(), second->GetID()};
    const int values[] = {42, 42, 43, 43};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].what, "SetState");
        EXPECT_EQ(calls[i].id, order[i]);
        EXPECT_EQ(static_cast<int>(calls[i].value), values[i]);
        EXPECT_EQ(calls[i].triggerId, source->GetID());
        EXPECT_EQ(calls[i].thread, "ValEventThread");
    }
}

TEST_F(ValueEventTest, ReinitializeRebuildsTheTableAndComesBeforeDataOfTheSameWakeUp) {
    auto source = MakeDP("source");
    auto target = MakeDP("target");
    auto marker = MakeDP("marker");
    TestSupport::LogCapture capture;
    StartWithPairs({{source->GetID(), target->GetID()}});

    ASSERT_TRUE(thread.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("ValueEventThread::ThreadFunction: called Reinizialize"); }));

    // The change and the request wake the thread together: the table is
    // rebuilt (emptied) first, so the change finds no target.
    Table().Add(source->GetID(), target->GetID(), true);
    // Inserting directly and then setting both bits in one call makes the thread wake with both.
    // Change would let the notification handler raise the data bit on its own, and the order under
    // test would be left to chance.
    ASSERT_TRUE(thread.GetEventBuffer().Insert(source->GetID(), Int(5)));
    ASSERT_TRUE(thread.GetEvents().Set(thread.GetReinitializeEvent().Mask() | thread.GetDataEvent().Mask()));
    ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));

    // The marker's change is queued behind the source's. When its call is the only one in the log,
    // the earlier change has been taken out without a target and is not merely late.
    Table().Add(marker->GetID(), target->GetID(), true);
    Change(*marker, 6);
    ASSERT_TRUE(log.WaitForCount(1));
    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].triggerId, marker->GetID());
}

TEST_F(ValueEventTest, StopEndsTheDrainAfterTheCurrentTargetAndTheRestIsHandledAfterStart) {
    auto source = MakeDP("source");
    auto first = MakeDP("first");
    auto second = MakeDP("second");
    StartWithPairs({{source->GetID(), first->GetID()}, {source->GetID(), second->GetID()}});
    // The closed gate holds the thread inside SetState of the first target, so the change with
    // value 1 has left the ring and the four values 2 to 5 stay in it.
    first->gate.Close();
    Change(*source, 1);
    ASSERT_TRUE(first->gate.WaitForCaller());
    for (int v = 2; v <= 5; ++v) Change(*source, v);
    ASSERT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 4; }));

    // Stop waits for the thread, which waits at the gate, so it has to run beside the test. The
    // gate opens only after the stop bit is seen; otherwise the thread could go on to the second
    // target before the request arrived.
    std::thread stopper([&] { thread.Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return thread.GetStopEvent().Wait(0ms, false); }));
    first->gate.Open();
    stopper.join();

    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 1u);  // the second target of that change is not reached
    EXPECT_EQ(calls[0].id, first->GetID());
    EXPECT_EQ(thread.GetEventBuffer().Size(), 4u);
    EXPECT_TRUE(NoThreadNamed("ValEventThread"));
    EXPECT_TRUE(NoThreadNamed("QelEvNtfyHndlr"));

    // No new change: the restart alone hands the queued ones out.
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 0; }));
}

// A callback registered twice would put each change into the ring twice, and the values would
// begin 1, 1 instead of 1, 2. The list covers both a second Start while running and a Start after
// Stop.
TEST_F(ValueEventTest, StartingTwiceOrAgainRegistersOneCallback) {
    auto source = MakeDP("source");
    auto target = MakeDP("target");
    auto marker = MakeDP("marker");
    const std::vector<std::pair<DWORD, DWORD>> pairs = {{source->GetID(), target->GetID()},
                                                        {marker->GetID(), target->GetID()}};
    StartWithPairs(pairs);
    EXPECT_TRUE(thread.Start());  // running: nothing changes
    Change(*source, 1);
    Change(*marker, 2);
    ASSERT_TRUE(log.WaitForCount(2));

    ASSERT_TRUE(thread.Stop());
    StartWithPairs(pairs);
    Change(*source, 3);
    Change(*marker, 4);
    ASSERT_TRUE(log.WaitForCount(4));

    std::vector<int> values;
    for (const Call& c : log.Calls()) values.push_back(static_cast<int>(c.value));
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ValueEventTest, StopDiscardsTheNotificationsQueuedBehindABlockingOne) {
    ASSERT_TRUE(thread.Start());
    QelEventNotifyHandler& handler = thread.GetNotifyHandler();
    EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), &handler);
    TestSupport::JobBlocker blocker;
    ASSERT_TRUE(handler.InsertEventEntry(blocker.Job()));
    // The handler must already be busy with the blocking job, so that the ten jobs after it are
    // sure to be waiting when the stop comes.
    blocker.WaitStarted();
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(handler.InsertEventEntry([&ran] { ++ran; }));

    std::thread stopper([&] { thread.Stop(); });
    // If the blocker were released before the stop bit is set, the handler could run some of the
    // ten jobs, and ran would not stay 0.
    ASSERT_TRUE(WaitUntil([&] { return handler.GetStopEvent().Wait(0ms, false); }));
    blocker.Release();
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_FALSE(handler.InsertEventEntry([&ran] { ++ran; }));  // "Thread not running. Ignore Notify."
}

// A map datapoint or program that records the runtime's SetState calls.
template <class Base>
class RecordingTarget : public Base {
public:
    // Extra carries constructor arguments that only one of the bases takes: the map datapoint gets
    // 0u, the program none. It stands last so that the pack can be deduced.
    template <class... Extra>
    RecordingTarget(QelObjectHandler::ContainerManaged mode, QelDomContainer& container, std::string name,
                    unsigned int id, RuntimeTest::CallLog& log, Extra... extra)
        : Base(mode, container, std::move(name), id, extra...), m_log(log) {}

    // Records the call and reports success without running the base class, so a program's rule is
    // not evaluated here. The override would hide other SetState overloads of the base, hence the
    // using declaration below.
    bool SetState(const QELVALUE& value, unsigned int triggerId) override {
        m_log.Add({"SetState", this->GetID(), value, triggerId, RuntimeTest::ThreadName(), QEL::Clock::NowSeconds(), {}});
        return true;
    }
    using Base::SetState;

private:
    RuntimeTest::CallLog& m_log;
};

using RecordingMap = RecordingTarget<QelMapDP>;
using RecordingPrg = RecordingTarget<QelDOMPrg>;

// The table built by the thread from the links (301), scenes (401) and
// programs (15) of the hub.
class ValueEventTableTest : public RuntimeTest::HubFixture {
protected:
    void TearDown() override { thread.Stop(); }

    QelEnum& Collection(DWORD id) {
        auto collection = std::dynamic_pointer_cast<QelEnum>(hub.container.GetObject_ptr(id));
        EXPECT_TRUE(collection) << id;
        return *collection;
    }
    std::shared_ptr<RecordingMap> AddMap(DWORD collection, const std::string& name, std::vector<DWORD> sources,
                                         bool enabled = true) {
        auto map = hub.container.CreateObject_ptr<RecordingMap>(QelObjectHandler::Managed, name, 0xFFFFFFFFu, log, 0u);
        EXPECT_TRUE(map);
        map->SetName(name);  // the registry names an unnamed object
        for (DWORD id : sources) map->AddSourceDP(id);
        map->SetEnabled(enabled);
        Collection(collection).Add(map.get(), 0);
        return map;
    }
    // One condition per entry: a single condition on the datapoint with that trigger type.
    std::shared_ptr<RecordingPrg> AddProgram(const std::string& name,
                                             std::vector<std::pair<DWORD, QelSingleCondition::CONDITION>> refs,
                                             bool enabled = true) {
        auto program = hub.container.CreateObject_ptr<RecordingPrg>(QelObjectHandler::Managed, name, 0xFFFFFFFFu, log);
        EXPECT_TRUE(program);
        program->SetName(name);
        const std::shared_ptr<QelRule> rule = program->GetRule();
        EXPECT_TRUE(rule);
        // Each reference gets a condition of its own, with the id of the datapoint in valLeft. The
        // trigger type decides whether a change of that datapoint leads to the program: with
        // DP_VALUE_CHECK_ONLY no pair is made.
        for (const auto& [id, trigger] : refs) {
            QelSingleCondition* single = rule->AddCondition()->AddSingleCondition();
            single->m_ConditionType = QelSingleCondition::DP_EXACTVALUE;
            single->m_TriggerType = trigger;
            single->m_valLeft = QELVALUE(QelValueType::ObjectId);
            single->m_valLeft.Data.DWord = id;
            single->m_valRight1 = Int(1);
        }
        program->SetEnabled(enabled);
        Collection(15).Add(program.get(), 0);
        return program;
    }
    std::vector<QelValueEventing::VALUE_EVENT> Pairs() const {
        std::vector<QelValueEventing::VALUE_EVENT> pairs;
        for (DWORD i = 0; i < hub.dom->m_ValueEventing.GetCount(); ++i)
            pairs.push_back(hub.dom->m_ValueEventing.GetValueEventAt(i));
        return pairs;
    }
    // Leaves out the calls an earlier check has covered: with 15 calls logged, 9 returns those at
    // index 9 to 14.
    std::vector<std::pair<DWORD, DWORD>> CallsAfter(std::size_t first) const {
        std::vector<std::pair<DWORD, DWORD>> calls;  // {target, trigger}
        const std::vector<Call> all = log.Calls();
        for (std::size_t i = first; i < all.size(); ++i) {
            EXPECT_EQ(all[i].thread, "ValEventThread");
            calls.emplace_back(all[i].id, all[i].triggerId);
        }
        return calls;
    }

    ValueEventThread thread;
};

TEST_F(ValueEventTableTest, SourcesOfActiveLinksScenesAndProgramsReachTheirTargetsInThatOrder) {
    using Single = QelSingleCondition;
    auto source = MakeDP("source");
    auto other = MakeDP("other");
    const DWORD s = source->GetID();
    const DWORD o = other->GetID();
    // Made before the links: the order is that of the collections, not of the ids.
    auto program = AddProgram("Prg", {{s, Single::DP_VALUE_UPDATE}, {o, Single::DP_VALUE_CHECK_ONLY},
                                      {s, Single::DP_VALUE_CHANGE}});
    auto offProgram = AddProgram("Off", {{s, Single::DP_VALUE_UPDATE}}, false);
    auto unnamedProgram = AddProgram("", {{s, Single::DP_VALUE_UPDATE}});
    auto scene = AddMap(QelRoot::ScenesId, "Scene", {s});
    auto link = AddMap(QelRoot::LinksId, "Link", {o, s});
    auto offLink = AddMap(QelRoot::LinksId, "Off", {s}, false);
    auto unnamedLink = AddMap(QelRoot::LinksId, "", {s});
    auto lastLink = AddMap(QelRoot::LinksId, "Last", {s});
    Collection(QelRoot::LinksId).Add(source.get(), 0);  // no map datapoint: skipped
    TestSupport::LogCapture capture;
    ASSERT_TRUE(thread.Start());
    // The thread builds its table before it hands out any change.
    Change(*source, 1);
    ASSERT_TRUE(log.WaitForCount(4));

    using VE = QelValueEventing::VALUE_EVENT;
    // Two of the program's conditions name s, yet it gets one pair and so one call per change. The
    // disabled and unnamed maps and programs have none. Links come before scenes and scenes before
    // programs, although the program was made first.
    const std::vector<VE> expected = {{s, link->GetID()}, {s, lastLink->GetID()}, {s, scene->GetID()},
                                      {s, program->GetID()}, {o, link->GetID()}};
    EXPECT_EQ(Pairs(), expected);  // by source id, then as added
    std::vector<std::string> added;
    for (const std::string& m : capture.Messages())
        if (m.find("GenerateValueEventEntries") != std::string::npos) added.push_back(m);
    EXPECT_EQ(added, std::vector<std::string>{
                         "ValueEventThread::GenerateValueEventEntries: GetValueEventing add dp id = " +
                         std::to_string(s)});

    Change(*other, 2);  // the program only checks it
    ASSERT_TRUE(log.WaitForCount(5));
    EXPECT_EQ(CallsAfter(0), (std::vector<std::pair<DWORD, DWORD>>{{link->GetID(), s},
                                                                  {lastLink->GetID(), s},
                                                                  {scene->GetID(), s},
                                                                  {program->GetID(), s},
                                                                  {link->GetID(), o}}));

    // Enabled or named later: reached only once the table is rebuilt.
    offLink->SetEnabled(true);
    unnamedProgram->SetName("Named");
    // The table still has the four pairs for s, so this change raises the count from 5 to 9, with
    // no call to offLink or the newly named program.
    Change(*source, 3);
    ASSERT_TRUE(log.WaitForCount(9));
    ASSERT_TRUE(thread.Reinitialize());
    // Five pairs plus one for the enabled link and one for the named program. The change must come
    // after the rebuild is seen, or the old table could handle it. It then makes six calls, from 9
    // to 15, as the seventh pair starts at o.
    ASSERT_TRUE(WaitUntil([&] { return Pairs().size() == 7; }));
    Change(*source, 4);
    ASSERT_TRUE(log.WaitForCount(15));
    EXPECT_EQ(CallsAfter(9), (std::vector<std::pair<DWORD, DWORD>>{{link->GetID(), s},
                                                                  {offLink->GetID(), s},
                                                                  {lastLink->GetID(), s},
                                                                  {scene->GetID(), s},
                                                                  {program->GetID(), s},
                                                                  {unnamedProgram->GetID(), s}}));
}

TEST_F(ValueEventTableTest, LinksAndScenesAreReadOnlyFromCollectionsOfTheirType) {
    auto source = MakeDP("source");
    const DWORD s = source->GetID();
    auto link = AddMap(QelRoot::LinksId, "Link", {s});
    auto scene = AddMap(QelRoot::ScenesId, "Scene", {s});
    auto program = AddProgram("Prg", {{s, QelSingleCondition::DP_VALUE_UPDATE}});
    // The links collection is marked as one for scenes and the scenes collection as a generic one,
    // so both are passed over although they hold enabled, named maps. The program still gets its
    // pair.
    Collection(QelRoot::LinksId).EnumType = QelEnum::Scenes;
    Collection(QelRoot::ScenesId).EnumType = QelEnum::Generic;
    Collection(15).EnumType = QelEnum::Generic;  // programs: any collection type
    ASSERT_TRUE(thread.Start());
    Change(*source, 1);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(Pairs(), (std::vector<QelValueEventing::VALUE_EVENT>{{s, program->GetID()}}));

    Collection(QelRoot::LinksId).EnumType = QelEnum::Links;
    Collection(QelRoot::ScenesId).EnumType = QelEnum::Scenes;
    ASSERT_TRUE(thread.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return Pairs().size() == 3; }));
    EXPECT_EQ(Pairs(), (std::vector<QelValueEventing::VALUE_EVENT>{
                           {s, link->GetID()}, {s, scene->GetID()}, {s, program->GetID()}}));
}

// Without a hub the thread ends at once (the object may still count as open
// until Stop), but its callback stays registered until Stop and the changes
// collect in the ring.
TEST(ValueEventWithoutHubTest, ChangesCollectInTheRingUntilStop) {
    DestroyGlobalContainer();
    // Gives a container without a hub in it, so a datapoint can be made and changed while the
    // thread finds nothing to work with.
    QelDomContainer& container = *GetGlobalContainer();
    // Declared outside the block because the datapoint refers to it. The block ends the life of
    // the thread object and the test's datapoint pointer before the container is destroyed.
    RuntimeTest::CallLog log;
    {
        ValueEventThread thread;
        auto dp = container.CreateObject_ptr<RecordingDP>(QelObjectHandler::Managed, std::string("DP"), 0xFFFFFFFFu,
                                                          log);
        ASSERT_TRUE(dp);
        dp->SetValueType(QelValueType::Integer);
        TestSupport::LogCapture capture;
        ASSERT_TRUE(thread.Start());
        EXPECT_TRUE(WaitUntil([&] { return capture.Contains("Thread 'ValEventThread' exited with return code 0."); }));
        // The thread has ended by now, but the notification handler and the callback still work
        // and put the change into the ring, where it stays until the test takes it out.
        ASSERT_TRUE(dp->SetValue(Int(3), false, false, ""));
        EXPECT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 1; }));
        ValueEventThread::ENTRY entry;
        ASSERT_TRUE(thread.GetEventBuffer().Remove(entry));
        EXPECT_EQ(entry.id, dp->GetID());
        EXPECT_EQ(static_cast<int>(entry.value), 3);
        thread.Stop();
        EXPECT_TRUE(NoThreadNamed("QelEvNtfyHndlr"));
    }
    DestroyGlobalContainer();
}

}  // namespace
