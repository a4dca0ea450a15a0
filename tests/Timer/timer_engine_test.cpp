// The timer: its records, states, triggering, rebuilding and locks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerEngineUtil.h"
#include "support/TestSupport.h"

using namespace QEL::Timer;
using namespace TimerTest;
using QEL::Weekdays;
using std::chrono::seconds;

namespace {

// Names the vector type at the call, so that a braced list selects the SetSettings that replaces
// the whole set and not the one that takes an id and a single record.
Timer::Records Records(std::initializer_list<Timer::Record> list) { return Timer::Records(list); }

Settings Inactive(Settings s) {
    s.active = false;
    return s;
}

// The seed whose first draw of a +/- `width` minutes shift is `minutes`.
std::uint32_t SeedFor(int width, int minutes) {
    // Plain search: a new generator is built for each seed, so the value read is its first draw.
    // The call on a range must come before GetCurrentRandom, which is empty until something has
    // been drawn. SeedFor(15, 12) is the lowest seed whose first shift is 720 s. The count starts
    // at 1 because seed 0 draws the same as seed 1.
    for (std::uint32_t seed = 1; seed < 100000; ++seed) {
        Transform::Random random(Unit::Minutes{width}, seed);
        random(Range(At(2024, 1, 1, 8), At(2024, 1, 1, 8)));
        if (random.GetCurrentRandom() == seconds{minutes * 60}) return seed;
    }
    // ADD_FAILURE and not a fatal assertion, which would need a function returning void; the test
    // fails but goes on with seed 1.
    ADD_FAILURE() << "no seed draws " << minutes;
    return 1;
}

// Hands out the given seeds in order, then the last one again.
Timer::SeedSource Seeds(std::vector<std::uint32_t> seeds) {
    // The position lives behind a shared pointer, so copies of the returned function go on
    // counting together and the call can advance it although the captures are const. Two seeds are
    // read at index 0, 1, 1, 1 and so on. The list must hold at least one seed, since size() - 1
    // wraps round on an empty one.
    auto next = std::make_shared<std::size_t>(0);
    return [seeds, next] { return seeds[std::min(seeds.size() - 1, (*next)++)]; };
}

TEST(TimerEngine, NewTimer) {
    const Timer timer(BerlinPosition());
    // The id is 0 when nothing is due, and 0 is also a valid settings id; the empty time beside it
    // is what says that there is no next timer.
    EXPECT_EQ(timer.GetNextTimer().first, 0u);
    EXPECT_FALSE(timer.GetNextTimer().second);
    // A new timer answers 0 here and not an empty optional, so this value alone does not prove
    // that a record with id 0 has fired.
    EXPECT_EQ(timer.GetLastTriggerIndex(), std::optional<unsigned int>(0));
    EXPECT_FALSE(timer.IsTriggered());
    EXPECT_FALSE(static_cast<bool>(timer));
    EXPECT_EQ(timer.GetSettingsCount(), 0u);
    EXPECT_FALSE(timer.GetRefState(0));
}

TEST(TimerEngine, NextTimerIsTheEarliestAndFirstInStatesOnATie) {
    Timer timer(BerlinPosition());
    // Ids 5 and 3 both fall due at 08:00. 5 stands first in the list and must win, although 3 is
    // the smaller id.
    ASSERT_TRUE(timer.SetSettings(Records({{5, Daily(8)}, {3, Daily(8)}, {9, Daily(7, 30, 7200)}})));
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 7, 45)), 3u);
    // 9 began at 07:30; its end at 09:30 comes after the two points.
    EXPECT_EQ(timer.GetNextTimer().first, 5u);
    EXPECT_EQ(Wall(timer.GetNextTimer().second), "2024-06-10 08:00:00 +0200");
    // The same tie with the order turned round: now 3 wins, so it is the place in the list that
    // decides and not the id.
    ASSERT_TRUE(timer.SetSettings(Records({{3, Daily(8)}, {5, Daily(8)}})));
    timer.InitializeStates(At(2024, 6, 10, 7, 45));
    EXPECT_EQ(timer.GetNextTimer().first, 3u);
    // Settings id 0 is a real answer once it has a time.
    ASSERT_TRUE(timer.SetSettings(Records({{0, Daily(9)}})));
    timer.InitializeStates(At(2024, 6, 10, 7, 45));
    EXPECT_EQ(timer.GetNextTimer().first, 0u);
    EXPECT_EQ(Wall(timer.GetNextTimer().second), "2024-06-10 09:00:00 +0200");
}

TEST(TimerEngine, TriggerSwitchesTheOthersOff) {
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{3, Daily(8, 0, 3600)}, {5, Daily(8, 30, 3600)}}));
    timer.InitializeStates(At(2024, 6, 10, 7));
    // True means that the firing switched the timer on. A record with a duration fires twice per
    // occurrence, here at 08:00 for the begin and at 09:00 for the end.
    EXPECT_TRUE(timer.Trigger(3));
    EXPECT_TRUE(timer.IsTriggered());
    EXPECT_EQ(timer.GetLastTriggerIndex(), 3u);
    EXPECT_EQ(Wall(timer.GetTriggerTime(3)), "2024-06-10 09:00:00 +0200") << "moved on to its end";
    // 5 begins at 08:30, while 3 is still on until 09:00. Firing it leaves 5 as the one state that
    // is on, but the trigger time of 3 is not touched.
    EXPECT_TRUE(timer.Trigger(5));
    EXPECT_FALSE(timer.GetRefState(3)->IsTriggered());
    EXPECT_TRUE(timer.GetRefState(5)->IsTriggered());
    EXPECT_TRUE(timer.IsTriggered());
    EXPECT_EQ(timer.GetTriggerCount(5), 1u);

    // An unknown id is not without effect: the other states are switched off before the missing
    // one is noticed by the caller. The last trigger index stays at 5, because nothing fired.
    EXPECT_FALSE(timer.Trigger(7)) << "no state";
    EXPECT_FALSE(timer.IsTriggered()) << "every state switched off all the same";
    EXPECT_EQ(timer.GetLastTriggerIndex(), 5u);
    // 3 was switched off from outside but still stands at its end of 09:00. This firing therefore
    // counts as an end, returns false and moves the state on to the next day's begin.
    EXPECT_FALSE(timer.Trigger(3)) << "its end";
    EXPECT_EQ(Wall(timer.GetTriggerTime(3)), "2024-06-11 08:00:00 +0200");
}

TEST(TimerEngine, SetSettingsRefusesBadVectors) {
    Timer timer(BerlinPosition());
    ASSERT_TRUE(timer.SetSettings(Records({{1, Daily(8)}, {2, Daily(9)}})));
    // A validity that ends on the 1st but begins on the 10th cannot be met by any day, which makes
    // the record unacceptable.
    Settings inverted = Daily(10);
    inverted.validityBegin = At(2024, 6, 10);
    inverted.validityEnd = At(2024, 6, 1);
    // One bad record refuses the whole vector: the good record 4 must not get in either, or the
    // timer would be left with half of the new rules.
    EXPECT_FALSE(timer.SetSettings(Records({{4, Daily(8)}, {5, inverted}})));
    EXPECT_FALSE(timer.SetSettings(Records({{4, Daily(8)}, {6, Daily(9)}, {4, Daily(10)}}))) << "id 4 twice";
    EXPECT_FALSE(timer.SetSettings(7, inverted));
    const auto records = timer.GetSettings();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 1u);
    EXPECT_EQ(records[1].first, 2u);
    // The first vector was not yet built when the refused calls came. The answer 2 shows that they
    // neither cleared its marks nor added marks for 4, 5, 6 or 7.
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 2u) << "both still marked";
}

TEST(TimerEngine, SetSettingsDropsStatesOfIdsNoLongerGiven) {
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{1, Daily(8)}, {2, Daily(9)}}));
    timer.InitializeStates(At(2024, 6, 10, 6));
    // The new vector replaces the old one: 1 drops out, 2 moves from 09:00 to 10:00 and 3 is new.
    // States do not follow at once; 2 and 3 are marked, and the next InitializeStates works the
    // marks off.
    ASSERT_TRUE(timer.SetSettings(Records({{2, Daily(10)}, {3, Daily(11)}})));
    EXPECT_FALSE(timer.GetRefState(1)) << "its record is gone";
    EXPECT_TRUE(timer.GetRefState(2)) << "kept until it is built again";
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 6)), 2u);
    EXPECT_EQ(Wall(timer.GetTriggerTime(2)), "2024-06-10 10:00:00 +0200");
    EXPECT_EQ(timer.GetNextTimer().first, 2u);
}

TEST(TimerEngine, InactiveRecordsCountButGetNoState) {
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{1, Daily(8)}, {2, Inactive(Daily(9))}, {3, Daily(10)}}));
    // The result counts the marked records that were dealt with, not the states that exist
    // afterwards: three records, but two states.
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 6)), 3u);
    EXPECT_TRUE(timer.GetRefState(1));
    EXPECT_FALSE(timer.GetRefState(2));
    EXPECT_TRUE(timer.GetRefState(3));
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 6)), 0u) << "nothing marked";
    EXPECT_TRUE(timer.Set(&Settings::active, 1, false));
    // True although no state results. Taking away the state of an inactive record is a success, in
    // contrast to a record for which no state can be built.
    EXPECT_TRUE(timer.InitializeState(1, At(2024, 6, 10, 6)));
    EXPECT_FALSE(timer.GetRefState(1)) << "switched inactive, its state is gone";
}

TEST(TimerEngine, FieldAccess) {
    Timer timer(BerlinPosition());
    // With no record under the id, Set refuses and does not create one, and Get answers empty.
    EXPECT_FALSE(timer.Set(&Settings::duration, 4, seconds{60}));
    EXPECT_FALSE(timer.Get(&Settings::duration, 4));
    EXPECT_FALSE(timer.Get(&Settings::name, 4));
    timer.SetSettings(Records({{4, Daily(8)}, {5, Daily(9)}}));
    timer.InitializeStates(At(2024, 6, 10, 6));

    // An empty answer has two possible causes for an optional field: there is no such record, or
    // the field is not set. HasTimerSettings tells the two apart.
    EXPECT_FALSE(timer.Get(&Settings::duration, 4)) << "absent field, as it is";
    // Three changes of one field leave one mark. Together with the change of record 5 below,
    // InitializeStates later counts 2 and not 4.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(timer.Set(&Settings::duration, 4, seconds{600}));
    EXPECT_EQ(timer.Get(&Settings::duration, 4), seconds{600});
    EXPECT_TRUE(timer.Set(&Settings::name, 4, std::string_view("hall")));
    EXPECT_EQ(timer.Get(&Settings::name, 4), std::optional<std::string>("hall"));
    EXPECT_TRUE(timer.Set(&Settings::timerType, 5, TimerType::CalWeekly));
    EXPECT_EQ(timer.Get(&Settings::timerType, 5), TimerType::CalWeekly);
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 6)), 2u) << "each id marked once";
    EXPECT_EQ(Wall(timer.GetTriggerTime(4)), "2024-06-10 08:00:00 +0200");
    // The new duration reaches the state only through the rebuild: 08:00 and 600 s give an end of
    // 08:10.
    EXPECT_EQ(timer.GetRefState(4)->GetRange().End(), At(2024, 6, 10, 8, 10));

    // Unlike Set, this creates the record if the id is new, which brings the count from 2 to 3.
    timer.SetDefaultSettings(9);
    const auto record = timer.GetTimerSetting(9);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->timerType, TimerType::CalOnce);
    EXPECT_EQ(record->triggerValue, -1);
    EXPECT_TRUE(timer.HasTimerSettings(9));
    EXPECT_FALSE(timer.HasTimerSettings(10));
    EXPECT_EQ(timer.GetSettingsCount(), 3u);
}

TEST(TimerEngine, CalOnceWithoutADatedRepeatStaysMarked) {
    TestSupport::LogCapture log(QelLogLevel::Warning);
    Timer timer(BerlinPosition());
    // The default record is a CalOnce without a date in `repeat`, so there is no day on which it
    // could fire.
    timer.SetDefaultSettings(2);
    timer.SetSettings(1, Daily(8));
    // A failed build answers false and keeps the mark, so each later InitializeStates tries the
    // record again and leaves it out of its count until it succeeds.
    EXPECT_FALSE(timer.InitializeState(2, At(2024, 6, 10)));
    EXPECT_FALSE(timer.GetRefState(2));
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 1u) << "only record 1";
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 0u) << "record 2 is tried again and fails";
    EXPECT_TRUE(log.Contains("No timer state for settings 2"));
    // Gives the missing date. Of the value only the 12th shows in the result: the time of day
    // comes from the record, not from the 09:00 given here.
    ASSERT_TRUE(timer.Set(&Settings::repeat, 2, At(2024, 6, 12, 9)));
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 1u);
    EXPECT_EQ(Wall(timer.GetTriggerTime(2)), "2024-06-12 00:00:00 +0200");  // the default is all day
}

TEST(TimerEngine, OtherExceptionsPassThrough) {
    // A position that throws when the longitude is asked for. The exception is not one of the
    // timer's own, so it must reach the caller and not end as a log line as a missing date does.
    class Failing final : public ITimerConfig {
    public:
        double GetLongitude() const override { throw std::runtime_error("no position"); }
        double GetLatitude() const override { return 0; }
    } failing;
    Timer timer(failing);
    Settings sun = Daily(0);
    // Clears the time set by Daily(0), so that the sun rule alone gives the switching times.
    sun.time = Time();
    sun.configurationType = ConfigurationType::DuskTillDawn;
    timer.SetSettings(Records({{1, Daily(8)}, {2, sun}}));
    // Record 1 needs no position; it is the sun rule of record 2 that asks for one and throws.
    EXPECT_THROW(timer.InitializeStates(At(2024, 6, 10)), std::runtime_error);
    EXPECT_THROW(timer.InitializeState(2, At(2024, 6, 10)), std::runtime_error);
    // The locks were released; record 2 is still marked.
    EXPECT_EQ(timer.GetSettingsCount(), 2u);
    // As a point in time the record no longer asks for the longitude, so the same timer can be
    // initialised again after the exception.
    EXPECT_TRUE(timer.Set(&Settings::configurationType, 2, ConfigurationType::PointInTime));
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 1u);
}

TEST(TimerEngine, RemoveAndClear) {
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{1, Daily(8)}, {2, Daily(9)}, {3, Daily(10)}}));
    timer.InitializeStates(At(2024, 6, 10, 6));
    EXPECT_FALSE(timer.RemoveSettingsAt(7));
    // Record and state go together. The state of 3 must still be found by its id afterwards,
    // although its place in the list has changed.
    EXPECT_TRUE(timer.RemoveSettingsAt(2));
    EXPECT_FALSE(timer.GetRefState(2));
    EXPECT_FALSE(timer.HasTimerSettings(2));
    EXPECT_EQ(Wall(timer.GetTriggerTime(3)), "2024-06-10 10:00:00 +0200") << "later states moved up";
    // Fires once before the clearing, so that there is a last trigger index other than the initial
    // 0 to be kept.
    EXPECT_TRUE(timer.Trigger(1));
    timer.ClearSettings();
    EXPECT_EQ(timer.GetSettingsCount(), 0u);
    EXPECT_FALSE(timer.GetNextTimer().second);
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10)), 0u);
    EXPECT_EQ(timer.GetLastTriggerIndex(), 1u) << "kept";
}

TEST(TimerEngine, AssignmentCopiesRecordsAndStatesButNotThePosition) {
    // Dawn at latitude and longitude 0 falls at another instant than in Berlin, which makes it
    // visible whose position a state was worked out with.
    const Position equator(0, 0);
    Settings dawn = Daily(0);
    dawn.time = Time();
    dawn.configurationType = ConfigurationType::PointInTimeDawn;
    Timer source(BerlinPosition());
    source.SetSettings(Records({{1, Daily(8, 0, 3600)}, {2, dawn}}));
    source.InitializeStates(At(2024, 6, 10, 2));
    source.Trigger(2);
    // Changed after the states were built, so record 1 is marked again. This one open mark is what
    // the copy has to carry over.
    source.Set(&Settings::name, 1, std::string("hall"));

    Timer target(equator);
    target.SetSettings(Records({{7, Daily(6)}}));
    target = source;
    // Self-assignment must neither lose the data nor wait for a lock that the same call already
    // holds.
    target = target;
    EXPECT_EQ(target.GetSettingsCount(), 2u);
    EXPECT_EQ(target.GetTimerSetting(1)->name, "hall");
    EXPECT_FALSE(target.HasTimerSettings(7));
    EXPECT_EQ(target.GetLastTriggerIndex(), 2u);
    EXPECT_EQ(target.GetTriggerTime(1), source.GetTriggerTime(1));
    // Compared before anything is rebuilt: the copied dawn is still the one for Berlin, since
    // states are copied as they stand and not worked out again for the equator.
    EXPECT_EQ(target.GetTriggerTime(2), source.GetTriggerTime(2));
    EXPECT_EQ(target.GetTriggerCount(2), 1u);
    EXPECT_EQ(target.InitializeStates(At(2024, 6, 10, 2)), 1u) << "the marked id came along";

    // Built again, the dawn state takes the target's position.
    Settings moved = dawn;
    moved.name = "moved";
    // Both timers get the same new rule and build it at the same instant, so the position is the
    // one thing left that can make the times differ.
    source.SetSettings(3, moved);
    target.SetSettings(3, moved);
    source.InitializeState(3, At(2024, 6, 10, 2));
    target.InitializeState(3, At(2024, 6, 10, 2));
    EXPECT_NE(target.GetTriggerTime(3), source.GetTriggerTime(3));
}

TEST(TimerEngine, GuardsHoldTheirLock) {
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{1, Daily(8)}}));
    timer.InitializeStates(At(2024, 6, 10, 6));

    EXPECT_FALSE(timer.GetRef(&Settings::weekdays, 9)) << "no record";
    EXPECT_EQ(timer.GetSettingsCount(), 1u) << "an empty guard holds nothing";
    {
        auto days = timer.GetRef(&Settings::weekdays, 1);
        ASSERT_TRUE(days);
        days->Set(Weekdays::Saturday, true);
        // The call has to come from another thread: on this one it would wait for the lock that
        // its own guard holds. Still waiting after 50 ms is taken as proof that the lock is held.
        auto count = std::async(std::launch::async, [&timer] { return timer.GetSettingsCount(); });
        EXPECT_EQ(count.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        auto moved = std::move(days);
        EXPECT_FALSE(days) << "a moved-from guard gives no access";
        ASSERT_TRUE(moved);
        EXPECT_EQ(count.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout) << "the lock moved along";
        // Must come before count.get(), which would otherwise wait for ever on a thread that
        // itself waits for this guard.
        moved.Release();
        EXPECT_FALSE(moved);
        EXPECT_EQ(count.get(), 1u);
    }
    // 32 is 1 << 5, the bit of Saturday alone; no other day was set before.
    EXPECT_EQ(static_cast<unsigned>(*timer.Get(&Settings::weekdays, 1)), 32u);
    // What is written through the guard goes past Set, so handing out the guard is itself what
    // marks the record, whether or not anything is changed.
    EXPECT_EQ(timer.InitializeStates(At(2024, 6, 10, 6)), 1u) << "GetRef marked the id";
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-15 08:00:00 +0200") << "Saturdays only";

    {
        // States have a lock of their own. While this guard lives, IsTriggered has to wait, but
        // calls that need only the settings go through, even on this thread.
        auto state = timer.GetRefState(1);
        ASSERT_TRUE(state);
        auto triggered = std::async(std::launch::async, [&timer] { return timer.IsTriggered(); });
        EXPECT_EQ(triggered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(timer.GetSettingsCount(), 1u) << "the settings lock is free";
        state.Release();
        EXPECT_FALSE(triggered.get());
    }
    EXPECT_TRUE(timer.SetTriggerCount(1, 5));
    EXPECT_TRUE(timer.IncrementTriggerCount(1));
    EXPECT_EQ(timer.GetTriggerCount(1), 6u);
    EXPECT_FALSE(timer.SetTriggerCount(2, 5));
    EXPECT_FALSE(timer.IncrementTriggerCount(2));
    // A missing state counts as 0 firings, the same answer as for a state that has not fired yet;
    // SetTriggerCount and IncrementTriggerCount do report the difference.
    EXPECT_EQ(timer.GetTriggerCount(2), 0u);
    EXPECT_FALSE(timer.GetTriggerTime(2));
}

// --- rebuilding ---------------------------------------------------------------------

// Every ten minutes from 18:00 to 19:00, each an hour early, from the 17th at
// 18:00 on. A search from before the 17th meets the six occurrences of the
// 17th, all before the span, and rejects one per pass: it ends without a
// pending time. The 18th is the first day with an admitted occurrence.
Settings HourEarly() {
    Settings s = Daily(18, 0, 3600);
    s.timerType = TimerType::Periodic;
    s.period = 600;
    s.offsetBegin = seconds{-3600};
    // The occurrences of the 17th run from 17:00 to 17:50 once the hour is taken off, so all of
    // them lie before this begin at 18:00. Those of the 18th start at 17:00 and lie after it.
    s.validityBegin = At(2024, 6, 17, 18);
    return s;
}

TEST(TimerEngineRebuild, DeadStateIsSearchedAgainAfterMidnight) {
    TestSupport::FakeClock clock;
    SetClock(clock, At(2024, 6, 10, 13));
    Timer timer(BerlinPosition());
    timer.SetSettings(Records({{1, HourEarly()}}));
    timer.InitializeStates(Time::Now(Berlin()));
    ASSERT_FALSE(timer.GetTriggerTime(1)) << "dead";

    // The same day: not searched again.
    SetClock(clock, At(2024, 6, 10, 23, 59, 59));
    // GetNextTimer does more than read: once the date has changed it searches dead states again.
    // One second before midnight it must still leave them alone.
    EXPECT_FALSE(timer.GetNextTimer().second);
    // Every later day: searched again after midnight.
    std::vector<std::string> firstFound;
    // Stops at the first day with a result, so the value compared below also proves that the 11th
    // to the 17th gave none.
    for (unsigned day = 11; day <= 20 && firstFound.empty(); ++day) {
        SetClock(clock, At(2024, 6, day, 0, 0, 5));
        const auto [id, due] = timer.GetNextTimer();
        if (due) firstFound = {std::to_string(day), Wall(due)};
    }
    EXPECT_EQ(firstFound, (std::vector<std::string>{"18", "2024-06-18 17:00:00 +0200"}));
    const auto fires = RunTimer(timer, clock, At(2024, 6, 18, 23));
    ASSERT_FALSE(fires.empty());
    EXPECT_EQ(fires.front(), "1 on 2024-06-18 17:00:00 +0200");

    // InitializeStates searches dead states again at the time it is given.
    Timer other(BerlinPosition());
    other.SetSettings(Records({{1, HourEarly()}}));
    other.InitializeStates(At(2024, 6, 10, 13));
    // Nothing is marked, hence 0: dead states that are searched again do not enter the count,
    // whether they come to life or not.
    EXPECT_EQ(other.InitializeStates(At(2024, 6, 10, 20)), 0u);
    EXPECT_FALSE(other.GetTriggerTime(1));
    other.InitializeStates(At(2024, 6, 18, 9));
    EXPECT_EQ(Wall(other.GetTriggerTime(1)), "2024-06-18 17:00:00 +0200");
}

// A point at 08:00, moved by a whole number of minutes between -width and +width.
Settings RandomPoint(int width) {
    Settings s = Daily(8);
    s.randomOffset = Minutes{width};
    return s;
}

TEST(TimerEngineRebuild, ReinitialisingKeepsTheDrawnShift) {
    // The first state draws +12 min; a state built anew would draw -10.
    TestSupport::FakeClock clock;
    SetClock(clock, At(2024, 6, 10, 7));
    Timer timer(BerlinPosition(), Seeds({SeedFor(15, 12), SeedFor(15, -10)}));
    timer.SetSettings(Records({{1, RandomPoint(15)}}));
    timer.InitializeStates(Time::Now(Berlin()));
    ASSERT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:12:00 +0200");

    // 08:10 lies between the rule's own 08:00 and the drawn 08:12. A rebuild that looked at the
    // unshifted time would take the occurrence as past and skip to the next day.
    SetClock(clock, At(2024, 6, 10, 8, 10));
    timer.ReinitializeStates(Time::Now(Berlin()));
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:12:00 +0200");
    // Rebuilds after the firing as well: the occurrence of the 10th is used up then and must not
    // be offered a second time.
    const auto fires = RunTimer(timer, clock, At(2024, 6, 10, 23, 59, 59), [&] {
        timer.ReinitializeStates(Time::Now(Berlin()));
    });
    EXPECT_EQ(fires, std::vector<std::string>{"1 on 2024-06-10 08:12:00 +0200"});
    // The next day's shift is drawn anew.
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-11 07:50:00 +0200");
}

TEST(TimerEngineRebuild, AChangedRecordDrawsAnew) {
    TestSupport::LogCapture log(QelLogLevel::Verbose);
    // One seed for each time the state is built. The rename uses up the seed for 0 without showing
    // it, as 08:12 stays; the new time takes -10, so 08:01 becomes 07:51; the new width takes +5,
    // so 08:01 becomes 08:06.
    Timer timer(BerlinPosition(), Seeds({SeedFor(15, 12), SeedFor(15, 0), SeedFor(15, -10), SeedFor(20, 5)}));
    timer.SetSettings(Records({{1, RandomPoint(15)}}));
    timer.InitializeStates(At(2024, 6, 10, 7));
    // A new name changes no rule: the shift stays.
    timer.Set(&Settings::name, 1, std::string("porch"));
    timer.InitializeStates(At(2024, 6, 10, 7, 30));
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:12:00 +0200");
    EXPECT_FALSE(log.Contains("drawn anew"));
    // Another rule: drawn anew, silently.
    timer.Set(&Settings::time, 1, Time(Tod(8, 1)));
    timer.InitializeStates(At(2024, 6, 10, 7, 30));
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 07:51:00 +0200");
    EXPECT_FALSE(log.Contains("drawn anew"));
    // Another width: drawn anew, and said so.
    Settings wider = RandomPoint(20);
    // Keeps 08:01, so that the width is the one rule that changes and the message can have no
    // other cause.
    wider.time = Time(Tod(8, 1));
    timer.SetSettings(1, wider);
    timer.InitializeStates(At(2024, 6, 10, 7, 30));
    EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:06:00 +0200");
    EXPECT_TRUE(log.Contains("Random offset of timer settings 1 drawn anew: its range changed from 15 min to 20 min."));
}

TEST(TimerEngineRebuild, ReinitialisingNeitherRepeatsNorMisses) {
    TestSupport::FakeClock clock;
    const auto reinitialise = [&](Timer& timer) { timer.ReinitializeStates(Time::Now(Berlin())); };
    {
        // On at 08:12 for half an hour; rebuilt after the window's raw end, its off is still due.
        SetClock(clock, At(2024, 6, 10, 7));
        Timer timer(BerlinPosition(), Seeds({SeedFor(15, 12), SeedFor(15, -10)}));
        Settings s = RandomPoint(15);
        s.duration = seconds{1800};
        timer.SetSettings(Records({{1, s}}));
        timer.InitializeStates(Time::Now(Berlin()));
        // The limit is inclusive, so this fires the begin at 08:12 and leaves the end at 08:42
        // pending. The rule's own end would be 08:30.
        RunTimer(timer, clock, At(2024, 6, 10, 8, 12));
        SetClock(clock, At(2024, 6, 10, 8, 35));
        reinitialise(timer);
        EXPECT_TRUE(timer.IsTriggered());
        EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:42:00 +0200");
    }
    {
        // A walk resumes after its last firing, and the count of firings stays.
        SetClock(clock, At(2024, 6, 10, 8));
        Timer timer(BerlinPosition());
        Settings walk = Daily(9, 0, 3600);
        walk.timerType = TimerType::Periodic;
        walk.period = 900;
        // The hour has room for a fourth firing at 09:45, and the run goes on through the next
        // day. If a rebuild set the count back, both would show up in the list.
        walk.repetitionCount = 3;
        timer.SetSettings(Records({{1, walk}}));
        timer.InitializeStates(Time::Now(Berlin()));
        const auto fires = RunTimer(timer, clock, At(2024, 6, 11, 23), [&] { reinitialise(timer); });
        EXPECT_EQ(fires, (std::vector<std::string>{"1 on 2024-06-10 09:00:00 +0200", "1 on 2024-06-10 09:15:00 +0200",
                                                   "1 on 2024-06-10 09:30:00 +0200"}));
    }
    {
        // After the clock was set days ahead, nothing missed is fired.
        SetClock(clock, At(2024, 6, 10, 7));
        Timer timer(BerlinPosition());
        timer.SetSettings(Records({{1, Daily(8)}}));
        timer.InitializeStates(Time::Now(Berlin()));
        SetClock(clock, At(2024, 6, 13, 12));
        // 08:00 has passed on the 13th too, so the next one is on the 14th; the begins of the 10th
        // to the 13th are dropped.
        reinitialise(timer);
        EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-14 08:00:00 +0200");
        // And after it was set back, the state follows it.
        SetClock(clock, At(2024, 6, 9, 12));
        // The state stood at the 14th. With the clock back on the 9th that would leave out four
        // days, so it has to return to the 10th.
        reinitialise(timer);
        EXPECT_EQ(Wall(timer.GetTriggerTime(1)), "2024-06-10 08:00:00 +0200");
    }
}

// --- threads -------------------------------------------------------------------------

TEST(TimerEngineThreads, RecordChangesBesideTheTimerThread) {
    // A constant source has no state to share, so building from several threads at once does not
    // make the seeds race.
    Timer timer(BerlinPosition(), [] { return 17u; });
    Settings walk = Daily(0, 0, 86399);
    walk.timerType = TimerType::Periodic;
    walk.period = 60;
    walk.randomOffset = Minutes{1};
    timer.SetSettings(Records({{1, walk}, {2, Daily(12)}, {3, Daily(18)}}));
    const Time start = At(2024, 6, 10);
    timer.InitializeStates(start);

    constexpr int kRounds = 10000;
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    auto timerThread = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            const auto [id, due] = timer.GetNextTimer();
            if (due) {
                timer.Trigger(id);
                ++fired;
            }
            // The time just fired serves as the new now, so the loop runs through the days without
            // waiting. With nothing due it starts over from the beginning.
            timer.InitializeStates(due ? due : start);
        }
        stop = true;
    });
    const auto changer = [&](unsigned int id, int hour) {
        // `id` and `hour` are copied because they are parameters that end when `changer` returns,
        // while the thread is still running. The timer and `stop` belong to the test and outlive
        // both threads.
        return std::async(std::launch::async, [&, id, hour] {
            for (int i = 0; !stop; ++i) {
                timer.Set(&Settings::time, id, Time(Tod(hour, i % 60)));
                // The guard lives just as long as this if statement. Were it still held at the Get
                // below, the thread would block itself.
                if (auto days = timer.GetRef(&Settings::weekdays, id)) days->Set(Weekdays::Sunday, i % 2 == 0);
                timer.Get(&Settings::time, id);
                timer.IsTriggered();
                timer.GetTriggerCount(id);
                if (i % 50 == 0) timer.SetSettings(id, Daily(hour));
                // Touches the states of all records, including 1, while the timer thread may be
                // between GetNextTimer and Trigger.
                if (i % 70 == 0) timer.ReinitializeStates(start);
            }
        });
    };
    auto a = changer(2, 12);
    auto b = changer(3, 18);
    // A deadlock has to end the process: the destructor of a future from std::async waits for its
    // thread, so simply failing the test here would hang as well.
    if (timerThread.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
        std::fputs("the timer thread is stuck\n", stderr);
        std::abort();
    }
    // get() also passes on an exception thrown in the changer's thread.
    a.get();
    b.get();
    // Guards against a run that passes because hardly anything was due: more than 5000 of the
    // 10000 rounds must have fired.
    EXPECT_GT(fired.load(), kRounds / 2);
    EXPECT_EQ(timer.GetSettingsCount(), 3u);
}

}  // namespace
