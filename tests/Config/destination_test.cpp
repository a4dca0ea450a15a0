/*
 * Runs destinations, which are lists of entries with a target, a value and a delay, and checks the
 * jobs they file with a fake scheduler, their log lines and their return values. A test first
 * fixes the clock, calls MakeDestination and then Entry, which appends to the destination made
 * last, and finally ExecuteDestination. The jobs are then read back from the scheduler shared
 * through the fixture. Further cases cover editing and copying the entry list, cancelling jobs,
 * and a due job that writes its target.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "Config/FakeScheduler.h"
#include "Config/HubTestUtil.h"
#include "Config/qelDestination.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelIdArray.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

using SchedulerTest::FakeScheduler;
using TestSupport::FakeClock;
using TestSupport::LogCapture;
using TestSupport::ScopedTimeZone;
using VT = QelValueType;
using namespace std::chrono_literals;

namespace {

// Given at creation it asks for no particular id, and as a target it means that the entry has
// none. Objects that are not registered report it as their own id.
constexpr unsigned int NoId = 0xFFFFFFFF;
constexpr unsigned int ProgramId = 500;
// Differs from ProgramId so that a job with the program and trigger ids swapped would be noticed.
constexpr unsigned int TriggerId = 77;

// The C++ type of x selects the assignment, so callers match it to the value type: 42 for Integer,
// 42.0 for Float, 9u for ObjectId.
template <class T>
QELVALUE Make(VT type, T x) {
    QELVALUE v(type);
    v = x;
    return v;
}

// The same three fields are read in two ways: with VT::Delay, 0:01:30 is a wait of 90 seconds,
// with VT::Time, 13:00:00 is a moment of the day.
QELVALUE TimeOfDay(VT type, int hour, int minute, int second) {
    QELTIME t;
    t.Clear(true);
    t.SetTime(static_cast<BYTE>(hour), static_cast<BYTE>(minute), static_cast<BYTE>(second), true);
    QELVALUE v(type);
    v.Data.Time = t;
    return v;
}

// Takes a copy and leaves the caller's value alone. Expected values go through the same ConvertTo,
// so the cases do not repeat its formatting rules.
QELVALUE Converted(QELVALUE v, VT type) {
    v.ConvertTo(type);
    return v;
}

// The first read gives the start, every later one `later` seconds on: a run
// that took that long.
class SteppingClock final : public QEL::ClockSource {
public:
    // Installs itself as clock source and remembers the previous one. m_previous is declared last,
    // so the other members are ready before the clock can be read through this object.
    SteppingClock(std::int64_t start, std::int64_t later)
        : m_start(start), m_later(later), m_previous(QEL::Clock::SetSource(this)) {}
    // Puts the previous source back, so nested clocks must end in the reverse order of their
    // creation.
    ~SteppingClock() override { QEL::Clock::SetSource(m_previous); }
    // With Noon and 30 the reads give Noon, Noon + 30, Noon + 30 and so on. One object therefore
    // serves one run only.
    std::int64_t NowSeconds() const override { return m_start + (m_reads++ == 0 ? 0 : m_later); }

private:
    std::int64_t m_start;
    std::int64_t m_later;
    // Mutable because NowSeconds is const, atomic so that reads from several threads are counted
    // properly.
    mutable std::atomic<int> m_reads{0};
    QEL::ClockSource* m_previous;
};

// 2026-07-15 12:00:00 UTC.
constexpr std::int64_t Noon = 1784116800;

class Destinations : public testing::Test {
protected:
    std::shared_ptr<QelVarDP> MakeDP(VT type) {
        auto dp = DOM::AddVarDP(*hub.dom, NoId);
        EXPECT_TRUE(dp);
        dp->SetValueType(type);
        return dp;
    }
    QelDestination& MakeDestination() {
        // The container registers the object and the fixture keeps a second reference. Both must
        // be dropped before the destination is destroyed, as StopAndDestructionCancelJobs does.
        destination = hub.container.CreateObject_ptr<QelDestination>(QelObjectHandler::Managed, "Dest", NoId);
        // Passed on to each filed job, and from there to the target when the job is due.
        destination->m_TriggerId = TriggerId;
        return *destination;
    }
    QelSingleDestination& Entry(unsigned int target, QELVALUE value, QELVALUE delay = {}) {
        // Needs a destination made by MakeDestination. Without a delay argument the value stays
        // empty and the entry is due at once.
        QelSingleDestination& entry = *destination->AddSingleDestination();
        entry.m_TargetId = target;
        entry.m_Value = std::move(value);
        entry.m_Delay = std::move(delay);
        return entry;
    }

    // The order of the members matters: the scheduler is built on hub.dom, so it has to be
    // declared after the hub and is destroyed before it.
    ScopedTimeZone zone{"UTC"};
    HubTest::Hub hub;
    FakeScheduler scheduler{*hub.dom};
    std::shared_ptr<QelDestination> destination;
};

struct JobCase {
    const char* name;
    QELVALUE value;
    QELVALUE delay;
    VT targetType;
    std::optional<QELVALUE> expected;  // empty: no job
    // In seconds, counted from the time of the run.
    unsigned int expectedDelay;
    bool result;
    const char* line;
};

TEST_F(Destinations, OneEntryFilesItsJob) {
    // The clock stands at 12:00:00, which decides the three time cases: 11:59 has passed and files
    // no job, 13:00 gives 3600 seconds, and 12:00 itself still counts and gives 0.
    FakeClock clock{std::chrono::sys_seconds{std::chrono::seconds{Noon}}};
    auto binary = MakeDP(VT::Binary);
    binary->SetValue(Make(VT::Binary, true), true, false, "");
    // A text target receives this name in place of the bare value; a float target receives 1.0
    // from the same datapoint. Without a name, the text is the ordinary conversion of true.
    binary->SetBinValueName1("On");
    auto blankNames = MakeDP(VT::Binary);
    blankNames->SetValue(Make(VT::Binary, true), true, false, "");
    const QELVALUE fromBinary = Make(VT::ObjectId, binary->GetID());
    const QELVALUE fromBlank = Make(VT::ObjectId, blankNames->GetID());
    // No datapoint has this id. The entry still files a job, with an empty value converted to the
    // target's type.
    const QELVALUE fromMissing = Make(VT::ObjectId, 987654u);
    QELVALUE on(VT::String);
    on.Clear();
    // The type is set again after Clear so that the value is a String whatever Clear leaves
    // behind.
    on.Type = VT::String;
    on.Text = "On";

    const std::vector<JobCase> cases{
        {"fixed value at once", Make(VT::Binary, true), {}, VT::Binary, Make(VT::Binary, true), 0, true, ""},
        {"delay 0:01:30", Make(VT::Binary, true), TimeOfDay(VT::Delay, 0, 1, 30), VT::Binary, Make(VT::Binary, true),
         90, true, "ExecuteDestination: index = 0 delay = 90"},
        {"time passed", Make(VT::Binary, true), TimeOfDay(VT::Time, 11, 59, 0), VT::Binary, std::nullopt, 0, false,
         "QelSingleDestination at position = 0 in Destination ID = "},
        {"time later today", Make(VT::Binary, true), TimeOfDay(VT::Time, 13, 0, 0), VT::Binary,
         Make(VT::Binary, true), 3600, true, "delay = 3600"},
        {"time now", Make(VT::Binary, true), TimeOfDay(VT::Time, 12, 0, 0), VT::Binary, Make(VT::Binary, true), 0,
         true, "delay = 0"},
        {"fixed value converted", Make(VT::Integer, 42), {}, VT::Float, Make(VT::Float, 42.0), 0, true, ""},
        {"current value converted", QELVALUE(VT::CurrentValue), {}, VT::Float, Make(VT::Float, 7.0), 0, true, ""},
        {"binary source named", fromBinary, {}, VT::String, on, 0, true, ""},
        {"binary source without names", fromBlank, {}, VT::String, Converted(Make(VT::Binary, true), VT::String), 0,
         true, ""},
        {"binary source to float", fromBinary, {}, VT::Float, Make(VT::Float, 1.0), 0, true, ""},
        {"missing source", fromMissing, {}, VT::Float, Converted(QELVALUE(), VT::Float), 0, true, ""},
        {"scene number without condition", QELVALUE(VT::SceneNumber), {}, VT::Float,
         Converted(QELVALUE(), VT::Float), 0, true, ""},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new target and destination for each case keep values and entries of earlier cases out.
        auto target = MakeDP(c.targetType);
        MakeDestination();
        Entry(target->GetID(), c.value, c.delay);
        // The scheduler lives through all cases and its list keeps growing, so each case compares
        // with the count before its own run.
        const std::size_t before = scheduler.Filed().size();
        LogCapture capture;
        // The Integer 7 is the value of the run; the case "current value converted" expects it as
        // 7.0. The null condition is why the scene number falls back to a converted empty value.
        EXPECT_EQ(destination->ExecuteDestination(ProgramId, Make(VT::Integer, 7), nullptr), c.result);
        const std::vector<SchedulerTest::Job> filed = scheduler.Filed();
        if (!c.expected) {
            EXPECT_EQ(filed.size(), before);
            EXPECT_TRUE(capture.Contains(" write was false.")) << capture.Text();
        } else {
            ASSERT_EQ(filed.size(), before + 1);
            const SchedulerTest::Job& job = filed.back();
            EXPECT_EQ(job.entryId, ProgramId);
            EXPECT_EQ(job.objectId, target->GetID());
            EXPECT_EQ(job.triggerId, TriggerId);
            EXPECT_EQ(job.source, "");
            EXPECT_EQ(job.delay, c.expectedDelay);
            EXPECT_EQ(job.value.Type, c.expected->Type);
            EXPECT_EQ(job.value.State, c.expected->State);
            EXPECT_TRUE(job.value.IsEqual(*c.expected, true)) << job.value.ToString();
        }
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
    }
}

TEST_F(Destinations, DelayLessTheSecondsTheRunTook) {
    auto target = MakeDP(VT::Binary);
    MakeDestination();
    Entry(target->GetID(), Make(VT::Binary, true), TimeOfDay(VT::Delay, 0, 1, 30));
    // From the 90 seconds of the entry the time already spent is taken off: 90 - 30 = 60 and 90 -
    // 90 = 0. After 200 seconds the delay must stop at 0, since an unsigned difference would wrap
    // to a huge wait.
    for (const auto& [took, expected] : {std::pair{30, 60u}, std::pair{90, 0u}, std::pair{200, 0u}}) {
        SteppingClock clock(Noon, took);
        ASSERT_TRUE(destination->ExecuteDestination(ProgramId, {}, nullptr));
        EXPECT_EQ(scheduler.Filed().back().delay, expected) << took;
    }
}

TEST_F(Destinations, TimeShortlyAfterLocalMidnightIsToday) {
    // Replaces the UTC zone of the fixture for this test.
    ScopedTimeZone berlin("Europe/Berlin");
    // 00:30 summer time on 15 July is 22:30 UTC on 14 July.
    FakeClock clock{date::sys_days{date::year{2026} / 7 / 14} + 22h + 30min};
    auto target = MakeDP(VT::Binary);
    MakeDestination();
    Entry(target->GetID(), Make(VT::Binary, true), TimeOfDay(VT::Time, 8, 0, 0));
    // The day has to be taken from local time. With the UTC date, 08:00 would fall on 14 July,
    // which has passed, and no job would be filed.
    ASSERT_TRUE(destination->ExecuteDestination(ProgramId, {}, nullptr));
    ASSERT_EQ(scheduler.Filed().size(), 1u);
    // From 00:30 to 08:00 are 7.5 hours, that is 27000 seconds.
    EXPECT_EQ(scheduler.Filed()[0].delay, 7u * 3600 + 1800) << "08:00 local on 15 July";
}

TEST_F(Destinations, ResultIsTheLastFiledEntry) {
    FakeClock clock;
    auto target = MakeDP(VT::Binary);
    MakeDestination();
    Entry(target->GetID(), Make(VT::Binary, true));
    Entry(target->GetID(), Make(VT::Binary, false));
    for (const auto& [answers, result] : {std::pair{std::vector{false, true}, true}, {std::vector{true, false}, false}}) {
        // The scheduler gives these answers to the two entries in turn. A refusal does not stop
        // the run, and the last answer alone becomes the result: false, true gives true, and true,
        // false gives false.
        scheduler.Script(answers);
        LogCapture capture;
        EXPECT_EQ(destination->ExecuteDestination(ProgramId, {}, nullptr), result);
        // One of the two entries is refused in either round, so one line is expected.
        EXPECT_EQ(capture.Lines().size(), 1u) << capture.Text();
        EXPECT_TRUE(capture.Contains(" add to scheduler failed.")) << capture.Text();
    }
}

TEST_F(Destinations, SkippedEntriesAndScriptActions) {
    FakeClock clock{std::chrono::sys_seconds{std::chrono::seconds{Noon}}};
    auto target = MakeDP(VT::Binary);
    struct Case {
        const char* name;
        bool enabled;
        unsigned int target;
        std::uint32_t kind;
        QELVALUE delay;
        bool result;
        const char* line;  // empty: no line at all
    };
    // Without a target, kind 10 is still a valid action while kind 0 is reported as having nothing
    // to do. A script action makes the run succeed without filing a job. Its delay is worked out
    // as for a datapoint, and 11:00 has passed at noon, so that action fails.
    const std::vector<Case> cases{
        {"disabled", false, target->GetID(), 0, {}, false, "QelSingleDestination is NULL or disabled at position = 0"},
        {"no target", true, NoId, 0, {}, false, " has no object or script."},
        {"script action", true, NoId, 10, {}, true, ""},
        {"script action delayed", true, NoId, 10, TimeOfDay(VT::Delay, 0, 0, 5), true, "delay = 5"},
        {"script action too late", true, NoId, 10, TimeOfDay(VT::Time, 11, 0, 0), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDestination();
        QelSingleDestination& entry = Entry(c.target, Make(VT::Binary, true), c.delay);
        entry.m_bEnabled = c.enabled;
        entry.m_Kind = c.kind;
        LogCapture capture;
        EXPECT_EQ(destination->ExecuteDestination(ProgramId, {}, nullptr), c.result);
        // Holds over the whole loop because none of the cases files a job, so no earlier count is
        // needed.
        EXPECT_TRUE(scheduler.Filed().empty());
        if (*c.line == '\0')
            EXPECT_EQ(capture.Text(), "");
        else
            EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
    }
}

TEST(DestinationWithoutHub, RefusesToRun) {
    QelDomContainer container;
    QelDestination destination(container, "D", NoId);
    EXPECT_EQ(destination.GetID(), NoId);
    // Gives the destination an entry, so that the refusal comes from the lacking DOM: an empty
    // destination would also return false, but without a log line.
    destination.AddDestinationDP(1234, false);
    LogCapture capture;
    EXPECT_FALSE(destination.ExecuteDestination(ProgramId, {}, nullptr));
    EXPECT_TRUE(capture.Contains("DOM null pointer!!!"));
}

TEST_F(Destinations, EmptyDestinationFilesNothing) {
    MakeDestination();
    LogCapture capture;
    // False here means that nothing was filed, not that something failed; hence the empty log.
    EXPECT_FALSE(destination->ExecuteDestination(ProgramId, Make(VT::Binary, true), nullptr));
    EXPECT_TRUE(scheduler.Filed().empty());
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(Destinations, AddingEntriesAdaptsTheirValues) {
    auto floatDP = MakeDP(VT::Float);
    MakeDestination();
    // Returns the position of the new entry. With true as second argument the value takes the type
    // of the target datapoint.
    EXPECT_EQ(destination->AddDestinationDP(floatDP->GetID(), true), 0u);
    QelSingleDestination& first = *destination->GetSingleDestinationAt(0);
    EXPECT_EQ(first.GetName(), "SD0");
    EXPECT_EQ(first.GetID(), NoId);
    EXPECT_EQ(first.m_TargetId, floatDP->GetID());
    EXPECT_EQ(first.m_Value.Type, VT::Float);
    EXPECT_EQ(destination->AddSingleDestination()->GetName(), "SD1");
    // The entry is added even without a target, but there is no type to take over, so its value
    // stays Empty.
    EXPECT_EQ(destination->AddDestinationDP(NoId, true), 2u);
    EXPECT_EQ(destination->GetSingleDestinationAt(2)->m_Value.Type, VT::Empty);
    EXPECT_EQ(destination->GetSingleDestinationAt(3), nullptr);

    QelSingleDestination& fixed = Entry(floatDP->GetID(), Make(VT::Integer, 42));
    // A fixed value is converted to the type of the target, here Integer 42 to Float 42.0. An
    // object reference keeps its type, because converting it would lose the id that is read when
    // the destination runs.
    fixed.SetDependecyTypes();
    EXPECT_EQ(fixed.m_Value.Type, VT::Float);
    EXPECT_DOUBLE_EQ(fixed.m_Value.Data.Double, 42.0);
    QelSingleDestination& fromObject = Entry(floatDP->GetID(), Make(VT::ObjectId, 9u));
    fromObject.SetDependecyTypes();
    EXPECT_EQ(fromObject.m_Value.Type, VT::ObjectId);
}

TEST_F(Destinations, RemovalAndReferencedIds) {
    MakeDestination();
    // The id 7 appears once as a target and once as the source of a value, in neighbouring
    // entries. Removal has to cover both uses and must not skip the second entry when it moves up.
    Entry(7, Make(VT::Binary, true)).SetName("targets 7");
    Entry(5, Make(VT::ObjectId, 7u)).SetName("reads 7");
    Entry(5, Make(VT::Binary, true)).SetName("keep A");
    Entry(6, Make(VT::ObjectId, 8u)).SetName("keep B");
    QelIdArray ids;
    // The six references are 7, then 5 and 7, then 5, then 6 and 8. The array keeps each id once,
    // in the order of first appearance.
    EXPECT_EQ(destination->GetAllSingleDestinationDPs(ids), 6u);
    EXPECT_EQ(ids.GetIds(), (std::vector<DWORD>{7, 5, 6, 8}));

    destination->RemoveDPFromAllSingleDestinations(7);
    ASSERT_EQ(destination->GetSingleDestinationCount(), 2u);
    EXPECT_EQ(destination->GetSingleDestinationAt(0)->GetName(), "keep A");
    EXPECT_EQ(destination->GetSingleDestinationAt(1)->GetName(), "keep B");
    EXPECT_TRUE(destination->RemoveDestinationAt(0));
    // One entry is left after the first removal, so position 1 is out of range and the list stays
    // unchanged.
    EXPECT_FALSE(destination->RemoveDestinationAt(1));
    EXPECT_EQ(destination->GetSingleDestinationAt(0)->GetName(), "keep B");
}

TEST_F(Destinations, CopyIsDeep) {
    MakeDestination();
    // The kinds give each entry its own target, value, delay and name, so entries copied in the
    // wrong order would show: kind 3 has target 103, value 3 and a delay of 3 seconds, and is the
    // only one disabled.
    for (std::uint32_t kind : {0u, 3u, 10u}) {
        QelSingleDestination& entry = Entry(100 + kind, Make(VT::Integer, static_cast<int>(kind)),
                                            TimeOfDay(VT::Delay, 0, 0, static_cast<int>(kind)));
        entry.m_Kind = kind;
        entry.m_bEnabled = kind != 3;
        entry.SetName("E" + std::to_string(kind));
    }
    destination->m_bEnabled = false;
    QelDestination copy(hub.container, "Copy", NoId);
    copy.CopyContents(*destination);
    EXPECT_EQ(copy.GetName(), "Dest");
    EXPECT_FALSE(copy.m_bEnabled);
    // The source has TriggerId, but the copy keeps its own setting.
    EXPECT_EQ(copy.m_TriggerId, NoId);
    ASSERT_EQ(copy.GetSingleDestinationCount(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        const QelSingleDestination& from = *destination->GetSingleDestinationAt(i);
        const QelSingleDestination& to = *copy.GetSingleDestinationAt(i);
        EXPECT_NE(&from, &to);
        EXPECT_EQ(to.GetID(), NoId);
        EXPECT_EQ(to.GetName(), from.GetName());
        EXPECT_EQ(to.m_TargetId, from.m_TargetId);
        EXPECT_EQ(to.m_Kind, from.m_Kind);
        EXPECT_EQ(to.m_bEnabled, from.m_bEnabled);
        EXPECT_EQ(to.m_Value, from.m_Value);
        EXPECT_EQ(to.m_Delay, from.m_Delay);
    }
    QelSingleDestination other(hub.container, "Other", NoId);
    copy.CopyContents(other);
    EXPECT_EQ(copy.GetSingleDestinationCount(), 3u) << "another type changes nothing";
}

TEST_F(Destinations, StopAndDestructionCancelJobs) {
    // The clock is not moved, so jobs with a delay of one minute stay pending throughout.
    FakeClock clock;
    auto target = MakeDP(VT::Binary);
    MakeDestination();
    Entry(target->GetID(), Make(VT::Binary, true), TimeOfDay(VT::Delay, 0, 1, 0));
    destination->StopExecuteDestination(ProgramId);
    EXPECT_EQ(scheduler.RemoveCalls(), 0u) << "nothing pending: no removal";

    ASSERT_TRUE(destination->ExecuteDestination(ProgramId, {}, nullptr));
    // The same destination now has two jobs, one filed for the program and one under its own id.
    // Stopping the program must remove the first only.
    ASSERT_TRUE(destination->ExecuteDestination(destination->GetID(), {}, nullptr));
    destination->StopExecuteDestination(ProgramId);
    ASSERT_EQ(scheduler.Pending().size(), 1u);
    EXPECT_EQ(scheduler.Pending()[0].entryId, destination->GetID());

    ASSERT_TRUE(destination->ExecuteDestination(ProgramId, {}, nullptr));
    // Dropping the container's entry and the fixture's pointer destroys the destination. That
    // cancels the jobs under its own id and leaves those of the program.
    hub.container.Remove(destination->GetID());
    destination.reset();
    ASSERT_EQ(scheduler.Pending().size(), 1u) << "the program's job stays";
    EXPECT_EQ(scheduler.Pending()[0].entryId, ProgramId);
}

TEST_F(Destinations, DueJobWritesTheTarget) {
    FakeClock clock;
    auto target = MakeDP(VT::Integer);
    MakeDestination();
    Entry(target->GetID(), QELVALUE(VT::CurrentValue), TimeOfDay(VT::Delay, 0, 0, 30));
    // The value 12 is fixed when the job is filed, not looked up when it is due.
    ASSERT_TRUE(destination->ExecuteDestination(ProgramId, Make(VT::Integer, 12), nullptr));
    clock.Advance(29s);
    // At 29 of 30 seconds nothing may run yet; the next second makes the job due exactly at its
    // limit.
    EXPECT_EQ(scheduler.RunDue(), 0u);
    EXPECT_NE(target->GetValue(), Make(VT::Integer, 12));
    clock.Advance(1s);
    EXPECT_EQ(scheduler.RunDue(), 1u);
    EXPECT_EQ(target->GetValue(), Make(VT::Integer, 12));
    EXPECT_EQ(target->GetLastTriggeredDpID(), TriggerId);
}

}  // namespace
