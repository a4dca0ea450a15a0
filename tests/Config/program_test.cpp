// Programs: construction with the hidden auxiliary datapoints, destruction,
// copying, reading and storing, activation within the validity days and
// deactivation with the runtime updates they request; the rule lock.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDestination.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageDP.h"
#include "Config/qelManageObj.h"
#include "Config/qelRule.h"

using namespace ConditionTest;
using Thread = QelDOM::QelRTThread;
using std::chrono::milliseconds;

namespace {

// One runtime update that the program asked for. The defaulted comparison lets whole lists of
// requests be compared, so a request too many fails a test as well as a missing one.
struct Request {
    Thread thread;
    milliseconds wait;
    bool operator==(const Request&) const = default;
};

// Records each runtime update instead of carrying it out. Tests clear the list just before the
// call they check, so that requests made while setting up do not count.
class Program : public Fixture {
protected:
    void SetUp() override {
        // Registered before the program is created, so that an update is answered from the start.
        // The answer true reports it as done.
        cookie = hub.dom->RegisterOnRTUpdate([this](Thread thread, milliseconds wait) {
            requests.push_back({thread, wait});
            return true;
        });
        program = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Prg", 0xFFFFFFFFu);
        ASSERT_TRUE(program);
    }
    // The callback holds a pointer to this fixture, so it has to go before the fixture does.
    void TearDown() override { hub.dom->UnregisterOnRTUpdate(cookie); }

    // A condition of the rule that watches a calendar datapoint as a timer module.
    std::shared_ptr<QelCalendarDP> WatchCalendar(QelDOMPrg& prg) {
        auto calendar = AddCalendar("06:00:00", "22:00:00", false);
        // Starts switched off, so a calendar found on later was switched on by the program.
        calendar->SetEnabled(false);
        WatchAsTimerModule(*prg.GetRule()->AddCondition(), calendar->GetID());
        return calendar;
    }

    template <class T>
    std::shared_ptr<T> Get(DWORD id) const { return hub.container.GetObjectFromID_ptr<T>(id); }

    bool ActiveState() const {
        // Looks the datapoint up again through the program's id. A value that is not Binary counts
        // as inactive.
        QELVALUE value = Get<QelVarDP>(program->GetActiveStateDPId())->GetValue();
        return value.Type == VT::Binary && value.Data.Byte != 0;
    }

    // Whole days of 86400 seconds from now with the time of day kept: -1 is this time yesterday, 1
    // this time tomorrow.
    static qel_time DaysFromNow(int days) {
        return qel_time(qel_time::GetCurrentTime().Seconds + days * 86400L, true, false);
    }

    DWORD cookie = 0;
    std::vector<Request> requests;
    std::shared_ptr<QelDOMPrg> program;
};

}  // namespace

// The three datapoints are created with the program and can be found by the ids it holds, but they
// are in none of the root lists, so going through those lists does not show them.
TEST_F(Program, ConstructionMakesThreeHiddenAuxiliaryDatapoints) {
    EXPECT_EQ(program->GetType(), 0x50041u);
    // The results agree with a test of bits: 0x41 and 0x1 are contained in 0x50041, while 0x60001
    // needs the bit 0x20000, which is not set there.
    EXPECT_TRUE(program->IsTypeOf(0x41) && program->IsTypeOf(0x1));
    EXPECT_FALSE(program->IsTypeOf(0x60001));
    EXPECT_EQ(program->m_FirstWord, 7u);
    EXPECT_TRUE(program->GetRestart());
    EXPECT_EQ(program->GetTriggerDelay(), 0);
    EXPECT_FALSE(program->IsCopy());
    EXPECT_FALSE(program->IsMainConditionEnabled());
    EXPECT_EQ(program->GetMainCondition().GetName(), "PrgCnd");
    EXPECT_EQ(program->GetMainCondition().GetID(), 0xFFFFFFFFu);
    auto rule = program->GetRule();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->GetName(), "PgrRule");
    EXPECT_EQ(rule->GetID(), 0xFFFFFFFFu);
    EXPECT_TRUE(rule->IsEnabled());
    // The bit 0x2 of the UI flags stands for hidden. The usage counts leave out programs that have
    // it.
    EXPECT_EQ(rule->GetUIFlags() & 0x2, 0x2u);

    auto active = Get<QelVarDP>(program->GetActiveStateDPId());
    auto timer = Get<QelTimerDP>(program->GetTimerDPId());
    auto map = Get<QelMapDP>(program->GetMapDPId());
    // The lookups are typed, so this also checks the class of each datapoint before the pointers
    // are used below.
    ASSERT_TRUE(active && timer && map);
    EXPECT_EQ(active->GetName(), "Prg-ActiveState");
    EXPECT_EQ(active->GetValueType(), VT::Binary);
    EXPECT_TRUE(ActiveState()) << "every program starts active";
    EXPECT_TRUE(active->IsEnabled());
    EXPECT_EQ(timer->GetName(), "PrgTimerDp");
    EXPECT_FALSE(timer->IsEnabled());
    EXPECT_EQ(timer->GetTimerSettingsCount(), 0u) << "SetTimerType(9, 0) has no settings to change";
    // Returns false because the timer has no settings: index 0 does not exist yet.
    EXPECT_FALSE(timer->SetTimerType(QEL::Timer::TimerType::CalDaily, 0));
    EXPECT_EQ(map->GetName(), "PrgMapDp");
    EXPECT_EQ(map->GetMappingType(), QelMapDP::Type::Scene);
    EXPECT_EQ(map->GetValueType(), VT::Binary);
    EXPECT_TRUE(map->IsEnabled());
    for (const auto& dp : std::vector<std::shared_ptr<QelDP>>{active, timer, map}) {
        EXPECT_EQ(dp->GetUIFlags() & 0x2, 0x2u) << dp->GetName();
        EXPECT_FALSE(hub.dom->m_Root.m_DataPoints.ExistsObject(dp->GetID())) << dp->GetName();
        EXPECT_FALSE(hub.dom->m_Root.m_Calendars.ExistsObject(dp->GetID())) << dp->GetName();
        EXPECT_FALSE(hub.dom->m_Root.m_Programs.ExistsObject(dp->GetID())) << dp->GetName();
    }
    EXPECT_NE(active->GetID(), timer->GetID());
    // DOM::AddProgram also enters the program in the list of programs. The auxiliary datapoints
    // are not entered in any of the three lists checked above.
    auto added = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    ASSERT_TRUE(added);
    EXPECT_TRUE(hub.dom->m_Root.m_Programs.ExistsObject(added->GetID()));
    EXPECT_FALSE(hub.dom->m_Root.m_DataPoints.ExistsObject(added->GetID())) << "a datapoint, listed only with programs";
    // The name of the active state is put together from the program's name at construction and
    // does not follow a later change.
    program->SetName("Renamed");
    EXPECT_EQ(active->GetName(), "Prg-ActiveState") << "named once";
}

TEST_F(Program, DestructionRemovesTheAuxiliaryDatapoints) {
    // Read while the program still exists, since the ids cannot be asked for afterwards.
    const std::vector<DWORD> ids{program->GetActiveStateDPId(), program->GetTimerDPId(), program->GetMapDPId()};
    // Weak pointers do not keep the objects alive. If they expire, the objects were really
    // destroyed and not just taken out of the container.
    std::weak_ptr<QelTimerDP> timer = Get<QelTimerDP>(ids[1]);
    std::weak_ptr<QelRule> rule = program->GetRule();
    // The container and the fixture each hold a reference. Both have to go before the destructor
    // runs and removes the three datapoints.
    hub.container.Remove(program->GetID());
    program.reset();
    for (DWORD id : ids) EXPECT_FALSE(Registered(id)) << id;
    EXPECT_TRUE(timer.expired());
    EXPECT_TRUE(rule.expired());
}

// A stored value changes what ReadValue returns without telling the listeners.
TEST_F(Program, ReadingAndStoring) {
    QELVALUE value;
    EXPECT_TRUE(program->ReadValue(value));
    EXPECT_FALSE(static_cast<bool>(value)) << "\"0\" assigned to an Empty value";

    program->SetValueType(VT::Binary);
    EXPECT_TRUE(program->ReadValue(value));
    // The result now has the program's value type, where the first read gave no more than a false
    // value.
    EXPECT_EQ(value.Type, VT::Binary);
    EXPECT_FALSE(static_cast<bool>(value)) << "\"0\" in the value type";

    int notified = 0;
    // The std::function is spelled out to choose the overload with four parameters, which a bare
    // lambda would leave open.
    program->RegisterOnValueChange(std::function<QelDP::ValueChangeFunction4>(
        [&](unsigned int, const QELVALUE&, const QELVALUE&, bool) { ++notified; }));
    EXPECT_TRUE(program->SetValue(Make(VT::Binary, true), true));
    EXPECT_TRUE(program->ReadValue(value));
    EXPECT_TRUE(static_cast<bool>(value));
    EXPECT_EQ(notified, 0) << "stored only";
}

// The source is given values that differ from those of a new program, such as 9 against 7 and a
// delay of 10 against 0, so each check fails if its member is not copied.
TEST_F(Program, CopyContents) {
    auto source = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Source", 0xFFFFFFFFu);
    source->m_FirstWord = 9;
    source->SetRestart(false);
    source->SetTriggerDelay(10);
    source->SetValidity(DaysFromNow(-1), DaysFromNow(3));
    source->SetMainConditionEnabled(true);
    source->GetMainCondition().AddSingleCondition();
    source->GetRule()->AddCondition();
    auto light = AddDP("Light", VT::Binary);
    source->GetRule()->GetDestinationObject()->AddDestinationDP(light->GetID(), true);
    // Kept for comparison: the copy must go on using its own active state, or switching one
    // program would switch the other.
    const DWORD ownActive = program->GetActiveStateDPId();

    program->CopyContents(*source);
    EXPECT_EQ(program->GetName(), "Source");
    EXPECT_EQ(program->m_FirstWord, 9u);
    EXPECT_FALSE(program->GetRestart());
    EXPECT_EQ(program->GetTriggerDelay(), 10);
    EXPECT_EQ(program->GetValidFrom().Seconds, source->GetValidFrom().Seconds);
    EXPECT_EQ(program->GetValidTo().Seconds, source->GetValidTo().Seconds);
    EXPECT_TRUE(program->IsMainConditionEnabled());
    EXPECT_EQ(program->GetMainCondition().GetSingleConditionCount(), 1u);
    EXPECT_EQ(program->GetRule()->GetConditionCount(), 1u);
    // The rule is copied in depth. The counts agree, but it is another object, so a change to the
    // copy's rule does not reach the source.
    EXPECT_NE(program->GetRule(), source->GetRule());
    EXPECT_EQ(program->GetRule()->GetDestinationObject()->GetSingleDestinationCount(), 1u);
    // The link to the source is its id. Having one is what makes a program a copy, and copies do
    // not run and can be deleted by UpdateDependencies.
    EXPECT_EQ(program->GetReferenceId(), source->GetID());
    EXPECT_TRUE(program->IsCopy());
    EXPECT_EQ(program->GetActiveStateDPId(), ownActive) << "its own auxiliary datapoints";
    EXPECT_FALSE(source->IsCopy());

    QelDestination other(hub.container, "D", 0);
    auto fresh = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Fresh", 0xFFFFFFFFu);
    // Another kind of object is ignored as a whole, so not even the reference is set.
    fresh->CopyContents(other);
    EXPECT_FALSE(fresh->IsCopy()) << "not a program: nothing changes";
    // Copying onto itself must change nothing. Taking over its own id as the reference would turn
    // the program into a copy.
    fresh->CopyContents(*fresh);
    EXPECT_FALSE(fresh->IsCopy());
}

// SetActive stores the state in every row. Whether the watched calendar is switched on also
// depends on the validity days, and an update is requested only when the state changes and the
// call is not forced.
TEST_F(Program, ActivationWithinTheValidityDays) {
    enum Limit { None, Yesterday, Today, Tomorrow };
    struct Row {
        std::string name;
        Limit from, to;
        // State before the call. A program that is already in the wanted state is left as it is
        // unless the call is forced.
        bool activeBefore;
        bool active, force;
        bool calendarOn;
        std::vector<Request> requests;
    };
    const Request wait30{Thread::SchedulerAndTimer, milliseconds(30000)};
    // Activation allows the timer thread 30 seconds, deactivation asks for the update without
    // waiting.
    const Request noWait{Thread::SchedulerAndTimer, milliseconds(0)};
    // Both limits belong to the period: today is accepted as first and as last day. Deactivation
    // does not look at the period, as the row with tomorrow as start and yesterday as end shows.
    const std::vector<Row> rows = {
        {"no limits", None, None, false, true, false, true, {wait30}},
        {"from today", Today, None, false, true, false, true, {wait30}},
        {"to today", None, Today, false, true, false, true, {wait30}},
        {"from tomorrow", Tomorrow, None, false, true, false, false, {}},
        {"to yesterday", None, Yesterday, false, true, false, false, {}},
        {"already active", None, None, true, true, false, false, {}},
        {"forced: no update", None, None, true, true, true, true, {}},
        {"forced outside the period", Tomorrow, None, true, true, true, false, {}},
        {"deactivation", None, None, true, false, false, false, {noWait}},
        {"deactivation outside the period", Tomorrow, Yesterday, true, false, false, false, {noWait}},
        {"already inactive", None, None, false, false, false, false, {}},
    };
    // A time of 0 stands for no limit on that side.
    const auto at = [](Limit limit) {
        switch (limit) {
        case Yesterday: return DaysFromNow(-1);
        case Today: return DaysFromNow(0);
        case Tomorrow: return DaysFromNow(1);
        default: return qel_time(0, true, false);
        }
    };
    for (const Row& r : rows) {
        auto prg = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, r.name, 0xFFFFFFFFu);
        auto calendar = WatchCalendar(*prg);
        prg->SetValidity(at(r.from), at(r.to));
        // New programs start active, so only the other case needs a write. It goes to the
        // datapoint directly and does not run the deactivation.
        if (!r.activeBefore) {
            QELVALUE off = Make(VT::Binary, false);
            Get<QelVarDP>(prg->GetActiveStateDPId())->SetValue(off, true, false, "");
        }
        // Placed after the setup, so the row sees the requests of SetActive alone.
        requests.clear();
        EXPECT_TRUE(prg->SetActive(r.active, r.force)) << r.name;
        QELVALUE state = Get<QelVarDP>(prg->GetActiveStateDPId())->GetValue();
        EXPECT_EQ(state.Data.Byte != 0, r.active) << r.name << ": the state is stored in every case";
        // In the row "already active" the calendar stays off, as WatchCalendar left it: without
        // force nothing is activated a second time.
        EXPECT_EQ(calendar->IsEnabled(), r.calendarOn) << r.name;
        EXPECT_EQ(requests, r.requests) << r.name;
    }
}

// Deactivation switches off both the calendar watched by the rule and the program's own timer, and
// asks for one update for the two together.
TEST_F(Program, DeactivationSwitchesOffTheOwnTimer) {
    auto calendar = WatchCalendar(*program);
    // Forced, because the program is already active and would otherwise not switch the calendar
    // on.
    ASSERT_TRUE(program->SetActive(true, true));
    EXPECT_TRUE(calendar->IsEnabled());
    auto timer = Get<QelTimerDP>(program->GetTimerDPId());
    timer->SetEnabled(true);
    // Leaves the list empty for the deactivation, whose single request is compared below.
    requests.clear();
    EXPECT_TRUE(program->SetActive(false, false));
    EXPECT_FALSE(ActiveState());
    EXPECT_FALSE(calendar->IsEnabled());
    EXPECT_FALSE(timer->IsEnabled());
    EXPECT_EQ(requests, (std::vector<Request>{{Thread::SchedulerAndTimer, milliseconds(0)}}));

    // Nothing watched and the own timer off: no update.
    auto bare = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Bare", 0xFFFFFFFFu);
    requests.clear();
    // With no watched timer and the own one off there is nothing for the timer thread to learn, so
    // neither direction asks for an update.
    bare->DeactivateProgram();
    EXPECT_TRUE(requests.empty());
    bare->CheckAndActivateProgram(true, true);
    EXPECT_TRUE(requests.empty()) << "no timer watched: no update";
}

TEST_F(Program, WithoutActiveStateDatapointSetActiveFails) {
    // The state has nowhere to be stored now. SetActive reports that with false in both
    // directions, forced or not.
    hub.container.Remove(program->GetActiveStateDPId());
    EXPECT_FALSE(program->SetActive(true, true));
    EXPECT_FALSE(program->SetActive(false, false));
}

// The lock knows which thread holds it exclusively. A second request from that thread is refused
// at once, since the wait could not end. Other threads wait as usual.
TEST(RuleLock, ARequestFromTheExclusiveHolderIsRefusedAtOnce) {
    TestSupport::LogCapture capture;
    QelRuleLock lock;
    ASSERT_TRUE(lock.LockExclusive("Outer"));
    EXPECT_FALSE(lock.LockExclusive("Hook"));
    // A shared request is refused too: the exclusive hold that it would wait for belongs to this
    // same thread.
    EXPECT_FALSE(lock.LockShared("Hook"));
    EXPECT_TRUE(capture.Contains("Hook: the rule lock is held by this thread"));
    // Another thread is not refused: it waits for the holder.
    auto other = std::async(std::launch::async, [&] {
        // The hold is released at the end of the scope and converts to bool, so each user has to
        // check that the lock was obtained.
        QelRuleLock::Shared hold{lock, "Other"};
        return static_cast<bool>(hold);
    });
    // Still waiting after 50 milliseconds, so the other thread was neither refused nor let in.
    EXPECT_EQ(other.wait_for(milliseconds(50)), std::future_status::timeout);
    // Has to come before get(), which would otherwise wait for a thread that waits for this lock.
    lock.UnlockExclusive();
    EXPECT_TRUE(other.get());
    QelRuleLock::Shared reader{lock, "Reader"};
    EXPECT_TRUE(reader) << "a released lock is free again for this thread";
    // Taken while the first reader still holds the lock, on the same thread. Only an exclusive
    // hold leads to a refusal.
    QelRuleLock::Shared second{lock, "Reader"};
    EXPECT_TRUE(second) << "shared holds do not refuse each other";
}


// Creation asks for the same update in both cases, without waiting. This differs from
// SetActive(true, false), which allows 30 seconds.
TEST_F(Program, CreateProgramThroughTheManagement) {
    for (const bool active : {true, false}) {
        requests.clear();
        const unsigned int id = QelManageObj::CreateProgram(*hub.dom, "Hall light", active);
        // Ids given to new programs lie between 1000 and 999999, both included.
        EXPECT_GE(id, 1000u);
        EXPECT_LE(id, 999999u);
        auto created = Get<QelDOMPrg>(id);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->GetName(), "Hall light");
        EXPECT_TRUE(created->IsEnabled());
        EXPECT_EQ(created->GetValueType(), VT::Binary);
        EXPECT_EQ(created->m_FirstWord, 7u);
        EXPECT_TRUE(hub.dom->m_Root.m_Programs.ExistsObject(id));
        QELVALUE state = Get<QelVarDP>(created->GetActiveStateDPId())->GetValue();
        EXPECT_EQ(state.Data.Byte != 0, active);
        EXPECT_EQ(requests, (std::vector<Request>{{Thread::SchedulerAndTimer, milliseconds(0)}})) << active;
    }
}

// A program's copies are found by the reference to its id. Other programs are kept, whether they
// were copied or not.
TEST_F(Program, UpdateDependenciesDeletesOnlyCopies) {
    auto original = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    auto copy = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    auto other = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    copy->CopyContents(*original);
    // The ids are taken now because the pointer is given up below. As long as the test held it,
    // the copy would live on and its auxiliary datapoints with it.
    const DWORD copyId = copy->GetID();
    const DWORD copyActive = copy->GetActiveStateDPId();
    copy.reset();

    requests.clear();
    // With false nothing is deleted, no update is requested and the result is false.
    EXPECT_FALSE(original->UpdateDependencies(false));
    EXPECT_TRUE(Registered(copyId)) << "nothing without update";
    EXPECT_TRUE(requests.empty());

    TestSupport::LogCapture capture;
    EXPECT_TRUE(original->UpdateDependencies(true));
    EXPECT_FALSE(Registered(copyId));
    EXPECT_FALSE(hub.dom->m_Root.m_Programs.ExistsObject(copyId));
    EXPECT_FALSE(Registered(copyActive)) << "with its auxiliary datapoints";
    EXPECT_TRUE(Registered(original->GetID()));
    EXPECT_TRUE(Registered(other->GetID()));
    EXPECT_TRUE(hub.dom->m_Root.m_Programs.ExistsObject(other->GetID()));
    // Removing a program concerns all runtime threads, where activation and deactivation address
    // the scheduler and timer thread.
    EXPECT_EQ(requests, (std::vector<Request>{{Thread::All, milliseconds(0)}}));
    EXPECT_TRUE(capture.Contains("QelDOMPrg::UpdateDependencies: call RTUpdate from Program ID = " +
                                 std::to_string(original->GetID())));

    requests.clear();
    // The copy is already gone, so this must find nothing to delete and leave both listed programs
    // alone.
    QelManageObj::ClearUnusedDOMObjects(*hub.dom);
    EXPECT_TRUE(Registered(original->GetID()) && Registered(other->GetID())) << "no copies left: nothing deleted";
}

// Deleting a program removes the actions that name it. Deleting a KNX datapoint leaves actions and
// conditions in place. Both modes must end with the same rules and differ only in when the change
// is made.
TEST_F(Program, DeletingAProgramTakesItOutOfTheRules) {
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "immediate");
        auto target = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
        auto knx = DOM::AddKnxDP(*hub.dom, 0xFFFFFFFFu);
        auto caller = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
        auto rule = caller->GetRule();
        // Action 0 names the program and action 1 the KNX datapoint. Once the program is deleted,
        // the KNX action moves up to index 0.
        rule->GetDestinationObject()->AddDestinationDP(target->GetID(), false);
        rule->GetDestinationObject()->AddDestinationDP(knx->GetID(), false);
        Single* single = rule->AddCondition()->AddSingleCondition();
        single->m_valLeft = Ref(knx->GetID());
        {
            QelManageDP::Remove context(*hub.dom, hub.container);
            // In deferred mode DeleteDP leaves the rules as they are and the batch cleans them up
            // later, so the count is still 2 after both calls.
            context.DeferredMode = deferred;
            EXPECT_TRUE(context.DeleteDP(*knx));
            EXPECT_TRUE(context.DeleteDP(*target));
            if (deferred) {
                EXPECT_EQ(rule->GetDestinationObject()->GetSingleDestinationCount(), 2u) << "until the batch";
                // The batch uses up the context, hence the move. The context is not used again
                // afterwards.
                std::move(context).RunPendingDataPointDeletions();
            }
        }
        ASSERT_EQ(rule->GetDestinationObject()->GetSingleDestinationCount(), 1u) << "the program's action is gone";
        EXPECT_EQ(rule->GetDestinationObject()->GetSingleDestinationAt(0)->m_TargetId, knx->GetID())
            << "a KNX datapoint is not looked for in the rules";
        // The condition is still found by the id of a datapoint that no longer exists.
        EXPECT_EQ(rule->GetSingleConditionForDP(knx->GetID()), single);
    }
}

// Counts come from two places, links and programs. Disabled programs, hidden ones and copies are
// left out, so of the five programs made here two count.
TEST_F(Program, UsageCountsFindADatapointThatProgramsName) {
    auto knx = DOM::AddKnxDP(*hub.dom, 0xFFFFFFFFu);
    const DWORD id = knx->GetID();
    auto link = DOM::AddMapDP(*hub.dom, 0xFFFFFFFFu, false);
    link->AddSourceDP(id);
    auto links = Get<QelEnum>(QelRoot::LinksId);
    ASSERT_TRUE(links);
    // Entered by hand in the list of links, which is where the count over the collections looks
    // for the datapoint.
    links->Add(link, link->GetType());

    // Named by a condition, by an action, and three programs that are not counted.
    enum class Use { Condition, Action, Disabled, Hidden, Copy };
    std::vector<std::shared_ptr<QelDOMPrg>> programs;
    // The order matters: the copy is made from the first program, and the two that count are later
    // taken from the indexes 0 and 1.
    for (const Use kind : {Use::Condition, Use::Action, Use::Disabled, Use::Hidden, Use::Copy}) {
        auto prg = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
        prg->SetEnabled(kind != Use::Disabled);
        if (kind == Use::Hidden) prg->SetUIFlags(prg->GetUIFlags() | 0x2);
        // The copy gets its condition from the source. It names the datapoint as well and would be
        // counted if copies were not left out.
        if (kind == Use::Copy) prg->CopyContents(*programs.front());
        auto rule = prg->GetRule();
        if (kind == Use::Action)
            rule->GetDestinationObject()->AddDestinationDP(id, false);
        else if (kind != Use::Copy)
            rule->AddCondition()->AddSingleCondition()->m_valLeft = Ref(id);
        programs.push_back(prg);
    }
    const std::vector<DWORD> counted{programs[0]->GetID(), programs[1]->GetID()};

    // An arbitrary start value: the result is 3 and not 102, so this call sets the count anew.
    unsigned int count = 99;
    EXPECT_TRUE(QelManageDP::GetDPUsageCountCollections(*hub.dom, id, count));
    EXPECT_EQ(count, 3u) << "one link source and two programs";

    // This call adds to what it is given: 5 + 1 = 6 for the one source.
    count = 5;
    EXPECT_TRUE(QelManageDP::GetDPUsageCountMapDP(*hub.dom, id, link->GetID(), count));
    EXPECT_EQ(count, 6u) << "a source only, added to the count";
    // The link now names the datapoint twice. Each place counts, so the next call gives 6 + 2 = 8.
    link->AddDestinationDP(id);
    EXPECT_TRUE(QelManageDP::GetDPUsageCountMapDPs(*hub.dom, id, count));
    EXPECT_EQ(count, 8u) << "source and destination";

    QelIdArray found;
    // The ids already in the array are kept and included in the result: 2 given + 2 found = 4.
    found.Add(7);
    found.Add(8);
    EXPECT_EQ(QelManageDP::EnumDPUsagePrograms(*hub.dom, id, found), 4u) << "the two found plus two";
    EXPECT_TRUE(found.Contains(counted[0]) && found.Contains(counted[1]));

    // Deleting the KNX datapoint leaves the rules naming it, so the programs still count it.
    {
        QelManageDP::Remove context(*hub.dom, hub.container);
        EXPECT_TRUE(context.DeleteDP(*knx));
    }
    // Set to 0 because the count of the programs is also added to the given value.
    count = 0;
    QelIdArray users;
    EXPECT_TRUE(QelManageDP::GetDPUsageCountPrograms(*hub.dom, id, count, users));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(users.GetSize(), 2u);
    // Deletion took the datapoint out of the link but not out of the rules: 0 + 2 = 2.
    EXPECT_TRUE(QelManageDP::GetDPUsageCountCollections(*hub.dom, id, count));
    EXPECT_EQ(count, 2u) << "gone from the link";
}

// A refused call leaves the given count and ids as they were. The exception is the count over the
// collections, which sets its result to 0 before it refuses.
TEST_F(Program, UsageCountsRefuseInvalidIds) {
    constexpr unsigned int kNone = 0xFFFFFFFFu;
    auto knx = DOM::AddKnxDP(*hub.dom, kNone);
    TestSupport::LogCapture log(QelLogLevel::Error);
    unsigned int count = 4;
    QelIdArray ids;
    ids.Add(1);
    EXPECT_FALSE(QelManageDP::GetDPUsageCountMapDP(*hub.dom, kNone, 301, count));
    // The datapoint id is valid here, but the second id belongs to a KNX datapoint and not to a
    // link, so the call is refused as well.
    EXPECT_FALSE(QelManageDP::GetDPUsageCountMapDP(*hub.dom, knx->GetID(), knx->GetID(), count));
    EXPECT_FALSE(QelManageDP::GetDPUsageCountMapDPs(*hub.dom, kNone, count));
    EXPECT_FALSE(QelManageDP::GetDPUsageCountPrograms(*hub.dom, kNone, count, ids));
    EXPECT_EQ(count, 4u);
    // The result is the size of the array, not an error code: the one id put in above.
    EXPECT_EQ(QelManageDP::EnumDPUsagePrograms(*hub.dom, kNone, ids), 1u);
    EXPECT_FALSE(QelManageDP::GetDPUsageCountCollections(*hub.dom, kNone, count));
    EXPECT_EQ(count, 0u);
    // Each text must occur at least once among the refusals. Which call wrote it is not checked.
    for (const char* line : {"invalid ID", "null pointer", "invalid dp ID", "invalid DP ID"})
        EXPECT_TRUE(log.Contains(line)) << line;
}

// DeleteObject takes only an id, yet has the full effect for a program: out of the container, the
// list of programs and the rules of others, together with its three datapoints.
TEST_F(Program, DeleteObjectDeletesAProgramWithItsAuxiliaryDatapoints) {
    auto target = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    auto caller = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    const DWORD id = target->GetID();
    const std::vector<DWORD> auxiliary{target->GetActiveStateDPId(), target->GetTimerDPId(), target->GetMapDPId()};
    caller->GetRule()->GetDestinationObject()->AddDestinationDP(id, false);
    // The test must not keep the program alive, because its auxiliary datapoints are removed when
    // it is destroyed.
    target.reset();

    EXPECT_TRUE(QelManageObj::DeleteObject(*hub.dom, id));
    EXPECT_FALSE(Registered(id));
    for (const DWORD aux : auxiliary) EXPECT_FALSE(Registered(aux)) << aux;
    EXPECT_FALSE(hub.dom->m_Root.m_Programs.ExistsObject(id));
    EXPECT_EQ(caller->GetRule()->GetDestinationObject()->GetSingleDestinationCount(), 0u) << "and out of the rules";
}

// Copies are removed only when the flag is true. A program that is not a copy stays, although no
// rule names it.
TEST_F(Program, RemoveUnreferencedObjectsDeletesCopiedPrograms) {
    auto original = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    auto copy = DOM::AddProgram(*hub.dom, 0xFFFFFFFFu);
    copy->CopyContents(*original);
    const DWORD copyId = copy->GetID();
    // Gives up the test's own reference, so that the removal can destroy the copy.
    copy.reset();

    hub.container.RemoveUnreferencedObjects(false);
    EXPECT_TRUE(Registered(copyId));
    hub.container.RemoveUnreferencedObjects(true);
    EXPECT_FALSE(Registered(copyId));
    EXPECT_FALSE(hub.dom->m_Root.m_Programs.ExistsObject(copyId));
    EXPECT_TRUE(Registered(original->GetID())) << "never copied";
}
