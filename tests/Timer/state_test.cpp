// Timer states: the rule objects built from a record, copies and moves, and
// the trigger times found and fired.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerEngineUtil.h"
#include "Timer/qelTimerAstroTimePoint.h"

using namespace QEL::Timer;
using namespace QEL::Timer::TimePoint;
using namespace QEL::Timer::Validity;
using namespace TimerTest;
using QEL::Weekdays;
using std::chrono::seconds;

namespace {

// The fixed seed 7 makes random shifts repeat from run to run. Tests that depend on the seed build
// their State directly.
State Make(const Settings& s, unsigned int id = 1) { return State(BerlinPosition(), id, s, 7u); }

// Names the concrete class behind the interface by trying one cast after another. A dynamic_cast
// also matches derived classes, so a class derived from a listed one has to be tried before its
// base. "?" marks a class that the chain does not know.
std::string KindOf(const ITimePoint* tp) {
    if (tp == nullptr) return "none";
    if (dynamic_cast<const PointInTime*>(tp)) return "PointInTime";
    if (dynamic_cast<const TimeRange*>(tp)) return "TimeRange";
    if (dynamic_cast<const AllDay*>(tp)) return "AllDay";
    if (dynamic_cast<const DawnTillDusk*>(tp)) return "DawnTillDusk";
    if (dynamic_cast<const DuskTillDawn*>(tp)) return "DuskTillDawn";
    if (dynamic_cast<const PointInTimeDawn*>(tp)) return "PointInTimeDawn";
    if (dynamic_cast<const PointInTimeDusk*>(tp)) return "PointInTimeDusk";
    return "?";
}

// Joins the kinds in list order, so a comparison checks the order of the rules as well as their
// presence. A null entry shows as "-", which is how a state of timer type None appears.
std::string Kinds(const std::vector<std::unique_ptr<IValidity>>& list) {
    std::string out;
    for (const auto& v : list) {
        const IValidity* p = v.get();
        std::string kind = p == nullptr                              ? "-"
                           : dynamic_cast<const CalendarDaily*>(p)   ? "CalendarDaily"
                           : dynamic_cast<const CalendarWeekly*>(p)  ? "CalendarWeekly"
                           : dynamic_cast<const CalendarMonthly*>(p) ? "CalendarMonthly"
                           : dynamic_cast<const CalendarYearly*>(p)  ? "CalendarYearly"
                           : dynamic_cast<const CalendarOnce*>(p)    ? "CalendarOnce"
                           : dynamic_cast<const Span*>(p)            ? "Span"
                           : dynamic_cast<const Count*>(p)           ? "Count"
                                                                     : "?";
        out += (out.empty() ? "" : " ") + kind;
    }
    return out;
}

// The same for transforms, but without a sign for null: a null entry fails every cast and shows as
// "?".
std::string Kinds(const std::vector<std::unique_ptr<ITransform>>& list) {
    std::string out;
    for (const auto& t : list) {
        const ITransform* p = t.get();
        std::string kind = dynamic_cast<const Transform::Random*>(p)      ? "Random"
                           : dynamic_cast<const Transform::Offset*>(p)    ? "Offset"
                           : dynamic_cast<const Transform::TimeOfDay*>(p) ? "TimeOfDay"
                                                                          : "?";
        out += (out.empty() ? "" : " ") + kind;
    }
    return out;
}

// What a copy of the state's time point answers at `now`.
std::string RangeAt(const State& state, const Time& now) {
    // The question goes to a clone, so the state's own time point is left as it was.
    auto tp = state.GetTimePoint()->clone_impl();
    return Show(tp->GetRange(now));
}

// Returns the first validity of the wanted class, or null. Null entries in the list do no harm,
// because a dynamic_cast of null is null. The pointer still belongs to the state and must not
// outlive it or a change of its list.
template <class T>
const T* Find(const State& state) {
    for (const auto& v : state.GetValidities())
        if (const auto* p = dynamic_cast<const T*>(v.get())) return p;
    return nullptr;
}

const Transform::Random* RandomOf(const State& state) {
    for (const auto& t : state.GetTransforms())
        if (const auto* p = dynamic_cast<const Transform::Random*>(t.get())) return p;
    return nullptr;
}

using Edit = std::function<void(Settings&)>;

// The default record is CalOnce, which cannot be built without a dated repeat, so the type becomes
// CalDaily first. The edit runs last and may set another type.
Settings With(Edit edit) {
    Settings s = Settings::Default();
    s.timerType = TimerType::CalDaily;
    edit(s);
    return s;
}

TEST(TimerStateBuild, TimePointOfEachConfiguration) {
    using C = ConfigurationType;
    using S = SunOffsetType;
    struct Case {
        const char* name;
        Edit edit;
        std::string kind;
        std::string range;  // at 2024-06-10 06:00 in Berlin; empty: not checked
    };
    const Time dated20 = Time(Local(2025, 3, 10, 20));
    // A configuration of none is resolved by what else is set: a time wins, then the sun offset
    // type, and with neither the whole day is used. A time becomes a point, or a range once a
    // duration is given. In the row with only a date, the date counts as midnight; at 06:00 on 10
    // June that has passed, so the point is 00:00 on 11 June.
    const std::vector<Case> cases = {
        {"none, 07:30", [](Settings& s) { s.time = Time(Tod(7, 30)); }, "PointInTime",
         "2024-06-10 07:30:00 +0200 .. 2024-06-10 07:30:00 +0200"},
        {"none, 07:30 for an hour",
         [](Settings& s) {
             s.time = Time(Tod(7, 30));
             s.duration = seconds{3600};
         },
         "TimeRange", "2024-06-10 07:30:00 +0200 .. 2024-06-10 08:30:00 +0200"},
        {"none, a date without a time", [](Settings& s) { s.time = Time(Ymd(2024, 6, 1)); }, "PointInTime",
         "2024-06-11 00:00:00 +0200 .. 2024-06-11 00:00:00 +0200"},
        {"timeRange without duration",
         [](Settings& s) {
             // Asking for a range explicitly gives a TimeRange even without a duration; it then
             // ends in the second it begins.
             s.configurationType = C::TimeRange;
             s.time = Time(Tod(7, 30));
         },
         "TimeRange", "2024-06-10 07:30:00 +0200 .. 2024-06-10 07:30:00 +0200"},
        {"allDay, dated 20:00 without duration",
         [&](Settings& s) {
             // Only the time of day is taken from the dated value: the range lies on the probe's
             // date with its summer offset. Without a duration it ends at 23:59:59 of that day.
             s.configurationType = C::AllDay;
             s.time = dated20;
         },
         "TimeRange", "2024-06-10 20:00:00 +0200 .. 2024-06-10 23:59:59 +0200"},
        {"allDay, dated 20:00 for an hour",
         [&](Settings& s) {
             s.configurationType = C::AllDay;
             s.time = dated20;
             // A duration replaces the end of the day, so one hour from 20:00 ends at 21:00.
             s.duration = seconds{3600};
         },
         "TimeRange", "2024-06-10 20:00:00 +0200 .. 2024-06-10 21:00:00 +0200"},
        {"allDay, 20:00 without a date",
         [](Settings& s) {
             // Without a date the same 20:00 runs a full day, to 20:00 on the next, instead of
             // stopping at the end of the day. The date decides the length although it is not used
             // otherwise.
             s.configurationType = C::AllDay;
             s.time = Time(Tod(20));
         },
         "TimeRange", "2024-06-10 20:00:00 +0200 .. 2024-06-11 20:00:00 +0200"},
        {"allDay without time", [](Settings& s) { s.configurationType = C::AllDay; }, "AllDay",
         "2024-06-10 00:00:00 +0200 .. 2024-06-10 23:59:59 +0200"},
        {"none, nothing set", [](Settings&) {}, "AllDay", ""},
        {"none, Sunrise", [](Settings& s) { s.sunOffsetType = S::Sunrise; }, "PointInTimeDawn", ""},
        {"none, BeforeSunrise", [](Settings& s) { s.sunOffsetType = S::BeforeSunrise; }, "AllDay", ""},
        {"none, AfterSunrise", [](Settings& s) { s.sunOffsetType = S::AfterSunrise; }, "DawnTillDusk", ""},
        {"none, Sunset", [](Settings& s) { s.sunOffsetType = S::Sunset; }, "PointInTimeDusk", ""},
        {"none, BeforeSunset", [](Settings& s) { s.sunOffsetType = S::BeforeSunset; }, "AllDay", ""},
        {"none, AfterSunset", [](Settings& s) { s.sunOffsetType = S::AfterSunset; }, "DuskTillDawn", ""},
        {"none, a time wins over the sun",
         [](Settings& s) {
             s.sunOffsetType = S::Sunset;
             s.time = Time(Tod(7, 30));
         },
         "PointInTime", ""},
        {"dawnTillDusk ignores a time",
         [](Settings& s) {
             // With an explicit sun configuration the time is not consulted, whereas under none it
             // would win over the sun.
             s.configurationType = C::DawnTillDusk;
             s.time = Time(Tod(7, 30));
         },
         "DawnTillDusk", ""},
        {"an unknown configuration type", [](Settings& s) { s.configurationType = static_cast<C>(9); }, "none", ""},
    };
    const Time probe = At(2024, 6, 10, 6);
    for (const auto& c : cases) {
        const State state = Make(With(c.edit));
        // KindOf accepts null, which is what an unknown configuration type leaves as the state's
        // time point.
        ASSERT_EQ(KindOf(state.GetTimePoint()), c.kind) << c.name;
        if (!c.range.empty()) {
            EXPECT_EQ(RangeAt(state, probe), c.range) << c.name;
        }
        // The cast yields null for kinds that do not use the sun and for a missing time point, so
        // those cases skip the check. The two coordinates differ, so swapping them would show.
        if (const auto* sun = dynamic_cast<const AstroTimeBase*>(state.GetTimePoint())) {
            EXPECT_EQ(sun->GetLongitude(), 13.405) << c.name;
            EXPECT_EQ(sun->GetLatitude(), 52.52) << c.name;
        }
    }
}

TEST(TimerStateBuild, ReadsLongitudeBeforeLatitude) {
    // Notes each getter call in order. The two results differ in size but are not checked; only
    // the sequence matters.
    class Recording final : public ITimerConfig {
    public:
        double GetLongitude() const override {
            calls += "longitude ";
            return 10;
        }
        double GetLatitude() const override {
            calls += "latitude ";
            return 50;
        }
        // The getters are const by interface, so the record of calls has to be mutable.
        mutable std::string calls;
    } config;
    State point(config, 1, With([](Settings& s) { s.time = Time(Tod(7)); }));
    EXPECT_EQ(config.calls, "") << "a time point without the sun reads no position";
    State sun(config, 1, With([](Settings& s) { s.configurationType = ConfigurationType::DuskTillDawn; }));
    // The string was still empty before this build, so the whole text proves exactly one call of
    // each getter, longitude first.
    EXPECT_EQ(config.calls, "longitude latitude ");
}

TEST(TimerStateBuild, RuleObjectsOfEachTimerType) {
    struct Case {
        const char* name;
        Edit edit;
        std::string validities;
        std::string transforms;
    };
    const auto at7 = [](Settings& s) { s.time = Time(Tod(7)); };
    // The calendar rule comes first, then Span, then Count, with absent ones left out. Type None
    // still puts a null entry at the front, while Periodic and unknown numbers add no entry at
    // all. That difference matters to whoever walks the list: a null entry has to be expected, and
    // an empty list does not mean None.
    const std::vector<Case> cases = {
        {"None",
         [](Settings& s) { s.timerType = TimerType::None; }, "-", ""},
        {"None with a span and a count",
         [](Settings& s) {
             s.timerType = TimerType::None;
             // One bound is enough for a Span; the other stays open.
             s.validityBegin = At(2024, 6, 1);
             s.repetitionCount = 2;
         },
         "- Span Count", ""},
        {"Periodic", [](Settings& s) { s.timerType = TimerType::Periodic; s.period = 900; }, "", ""},
        {"CalWeekly", [](Settings& s) { s.timerType = TimerType::CalWeekly; s.weekdays = Weekdays::Monday; },
         "CalendarWeekly", ""},
        {"CalMonthly", [](Settings& s) { s.timerType = TimerType::CalMonthly; s.period = 3; }, "CalendarMonthly", ""},
        {"CalYearly", [](Settings& s) { s.timerType = TimerType::CalYearly; }, "CalendarYearly", ""},
        {"CalOnce", [](Settings& s) { s.timerType = TimerType::CalOnce; s.repeat = At(2024, 7, 1, 9); },
         "CalendarOnce", ""},
        {"timer type 2", [](Settings& s) { s.timerType = static_cast<TimerType>(2); }, "", ""},
        {"timer type 12", [](Settings& s) { s.timerType = static_cast<TimerType>(12); }, "", ""},
        {"CalDaily with everything",
         [&](Settings& s) {
             at7(s);
             s.validityEnd = At(2024, 12, 31);
             s.repetitionCount = 3;
             // Setting either offset creates the Offset transform, and either time-of-day limit
             // creates TimeOfDay.
             s.offsetEnd = seconds{-600};
             s.latestTimePoint = Tod(22);
         },
         "CalendarDaily Span Count", "Offset TimeOfDay"},
        {"all three transforms",
         [&](Settings& s) {
             at7(s);
             // Set together, the three transforms stand in the order random shift, fixed offset,
             // time-of-day limit. With the limit last, no shift can push a time past it.
             s.randomOffset = Minutes{5};
             s.offsetBegin = seconds{60};
             s.earliestTimePoint = Tod(6);
         },
         "CalendarDaily", "Random Offset TimeOfDay"},
    };
    for (const auto& c : cases) {
        const State state = Make(With(c.edit));
        EXPECT_EQ(Kinds(state.GetValidities()), c.validities) << c.name;
        EXPECT_EQ(Kinds(state.GetTransforms()), c.transforms) << c.name;
    }
}

// The same record fields mean different things for each calendar type. For a yearly rule
// repetitionValue is the month; for a monthly or weekly one it is the repetition. The period is a
// day of the month while no weekday is set, and a count of weekdays once one is.
TEST(TimerStateBuild, CalendarArguments) {
    const State yearly = Make(With([](Settings& s) {
        s.timerType = TimerType::CalYearly;
        // Without weekdays this reads as a date: month 12, day 24.
        s.repetitionValue = 12;
        s.period = 24;
    }));
    ASSERT_NE(Find<CalendarYearly>(yearly), nullptr);
    EXPECT_TRUE(Find<CalendarYearly>(yearly)->IsByDate());
    EXPECT_EQ(Find<CalendarYearly>(yearly)->GetMonth(), date::December);
    EXPECT_EQ(Find<CalendarYearly>(yearly)->GetDayOfMonth(), date::day{24});

    const State thanksgiving = Make(With([](Settings& s) {
        s.timerType = TimerType::CalYearly;
        s.repetitionValue = 11;
        s.weekdays = Weekdays::Thursday;
        s.period = 4;
    }));
    ASSERT_NE(Find<CalendarYearly>(thanksgiving), nullptr);
    EXPECT_FALSE(Find<CalendarYearly>(thanksgiving)->IsByDate());
    EXPECT_EQ(Find<CalendarYearly>(thanksgiving)->GetPeriod(), 4u);
    // With weekdays set, period 4 means the fourth Thursday. In November 2024 the Thursdays fall
    // on 7, 14, 21 and 28, so asking from 1 November gives the 28th.
    EXPECT_EQ((*Find<CalendarYearly>(thanksgiving))(At(2024, 11, 1)), At(2024, 11, 28));

    // A word holding only the holidays flag selects the weekday form.
    const State flagsOnly = Make(With([](Settings& s) {
        s.timerType = TimerType::CalMonthly;
        // 128 is the bit above the seven days, so no actual weekday is set here. The choice
        // between the two forms depends on the whole word being nonzero and not on its day bits.
        s.weekdays = Weekdays(128u);
        s.period = 2;
    }));
    ASSERT_NE(Find<CalendarMonthly>(flagsOnly), nullptr);
    EXPECT_FALSE(Find<CalendarMonthly>(flagsOnly)->IsByDay());
    const State byDay = Make(With([](Settings& s) {
        s.timerType = TimerType::CalMonthly;
        s.repetitionValue = 2;
        s.period = 15;
    }));
    EXPECT_TRUE(Find<CalendarMonthly>(byDay)->IsByDay());
    EXPECT_EQ(Find<CalendarMonthly>(byDay)->GetDayOfMonth(), date::day{15});
    EXPECT_EQ(Find<CalendarMonthly>(byDay)->GetRepetition(), 2u);

    const State weekly = Make(With([](Settings& s) {
        s.timerType = TimerType::CalWeekly;
        // The weekly rule takes its start from the begin of validity and keeps only the date, so
        // 12:00 is dropped. Without a begin, as in the next state, the start stays empty.
        s.validityBegin = At(2024, 6, 5, 12);
        s.repetitionValue = 2;
        s.weekdays = Weekdays::Friday;
    }));
    EXPECT_EQ(Find<CalendarWeekly>(weekly)->GetStart(), Ymd(2024, 6, 5));
    EXPECT_EQ(Find<CalendarWeekly>(weekly)->GetRepetition(), 2u);
    const State weeklyOpen = Make(With([](Settings& s) { s.timerType = TimerType::CalWeekly; }));
    EXPECT_FALSE(Find<CalendarWeekly>(weeklyOpen)->GetStart());

    const State daily = Make(With([](Settings& s) { s.weekdays = Weekdays::Saturday | Weekdays::Sunday; }));
    // Saturday and Sunday are the bits 32 and 64, together 96.
    EXPECT_EQ(static_cast<unsigned>(Find<CalendarDaily>(daily)->GetWeekdays()), 96u);
    const State once = Make(With([](Settings& s) {
        s.timerType = TimerType::CalOnce;
        s.repeat = Time(Ymd(2024, 7, 1));
    }));
    EXPECT_EQ(Find<CalendarOnce>(once)->GetDate(), Ymd(2024, 7, 1));

    const State spanned = Make(With([](Settings& s) { s.validityEnd = At(2024, 12, 31); }));
    // A bound that was not set stays an empty Time in the Span instead of turning into some
    // extreme date.
    EXPECT_FALSE(Find<Span>(spanned)->GetFrom());
    EXPECT_EQ(Find<Span>(spanned)->GetTo(), At(2024, 12, 31));
}

TEST(TimerStateBuild, CalOnceWithoutADatedRepeatThrows) {
    // Neither value holds a date: one is empty, the other is a time of day only. The default
    // record is already CalOnce, so only repeat needs setting. The exception leaves the
    // constructor, so no half-built state remains.
    for (const Time& repeat : {Time(), Time(Tod(9))}) {
        Settings s = Settings::Default();
        s.repeat = repeat;
        EXPECT_THROW(Make(s), std::bad_optional_access) << Wall(repeat);
    }
}

TEST(TimerStateBuild, PeriodicRepetitionAndRandomWidth) {
    struct Case {
        const char* name;
        ConfigurationType type;
        std::uint32_t period;
        std::optional<long long> random;  // minutes
        std::optional<long long> recurrence;  // seconds of the repetition, none without one
        std::optional<long long> width;       // minutes of the random shift, none without one
    };
    using C = ConfigurationType;
    // A repetition limits the random width to one minute less than its whole minutes: 900 s are 15
    // minutes, so 30 becomes 14, and 120 s leave 1. At 119 s only one whole minute counts, nothing
    // is left and the shift is dropped. 3600 s would allow 59, so 30 stays. A point has no
    // repetition, so its 30 is not limited, and a width of 0 without a repetition still creates
    // the transform.
    const std::vector<Case> cases = {
        {"every 900 s", C::TimeRange, 900, std::nullopt, 900, std::nullopt},
        {"period 0", C::TimeRange, 0, std::nullopt, std::nullopt, std::nullopt},
        {"a point discards it", C::PointInTime, 900, 30, std::nullopt, 30},
        {"random capped below the recurrence", C::TimeRange, 900, 30, 900, 14},
        {"a negative width counts as its size", C::TimeRange, 900, -30, 900, 14},
        {"width below the recurrence stays", C::AllDay, 3600, 30, 3600, 30},
        {"two minutes leave one", C::TimeRange, 120, 30, 120, 1},
        {"under two minutes, no shift", C::TimeRange, 119, 30, 119, std::nullopt},
        {"under one minute, no shift", C::TimeRange, 30, 30, 30, std::nullopt},
        {"no repetition, width 0 kept", C::TimeRange, 0, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        Settings s = Settings::Default();
        s.timerType = TimerType::Periodic;
        s.configurationType = c.type;
        s.time = Time(Tod(9));
        s.duration = seconds{3600};
        s.period = c.period;
        // An empty entry leaves randomOffset unset, which differs from 0: the last row expects a
        // Random of width 0.
        if (c.random) s.randomOffset = Minutes{*c.random};
        const State state = Make(s);
        const auto* periodic = state.GetTimePoint()->GetPeriodic();
        EXPECT_EQ(periodic != nullptr, c.recurrence.has_value()) << c.name;
        // EXPECT_EQ above does not stop the test, so both sides are checked again before they are
        // dereferenced.
        if (periodic && c.recurrence) {
            EXPECT_EQ(ToSeconds(periodic->GetRecurrence()), *c.recurrence) << c.name;
        }
        const auto* random = RandomOf(state);
        // Must be an ASSERT: if a Random turned up where none is expected, the block below would
        // read an empty width.
        ASSERT_EQ(random != nullptr, c.width.has_value()) << c.name;
        if (random) {
            // The width is a variant of units, and CountOf gives only the number. Without this
            // check, 14 of another unit would pass as 14 minutes.
            EXPECT_EQ(random->GetHalfWidth().index(), 2u) << c.name;  // minutes
            EXPECT_EQ(CountOf(random->GetHalfWidth()), *c.width) << c.name;
        }
    }
}

TEST(TimerStateBuild, TransformsShiftAndClampAsConfigured) {
    // offsetEnd -600 s and latest 22:00 on a range 21:00 for two hours.
    State state = Make(With([](Settings& s) {
        s.time = Time(Tod(21));
        s.duration = seconds{7200};
        s.offsetBegin = seconds{-600};
        s.offsetEnd = seconds{-600};
        s.latestTimePoint = Tod(22);
    }));
    // GetRange has a range to show only once Init has looked for one.
    state.Init(At(2024, 6, 10, 12));
    // The begin moves from 21:00 to 20:50. The end moves from 23:00 to 22:50 and is then cut to
    // 22:00. If the limit came before the offset, the end would be 21:50.
    EXPECT_EQ(Show(state.GetRange()), "2024-06-10 20:50:00 +0200 .. 2024-06-10 22:00:00 +0200");
    // The raw end keeps the value from before the transforms.
    EXPECT_EQ(Wall(state.GetRange().RawEnd()), "2024-06-10 23:00:00 +0200");
}

// --- copies and moves ----------------------------------------------------------------

// Whether the state's Count still admits a moment.
bool CountAdmits(const State& state) {
    const Count* count = Find<Count>(state);
    EXPECT_NE(count, nullptr);
    // The moment is arbitrary, since Count judges by the number of triggers so far. With a limit
    // of 2 it admits at 0 and 1 and refuses at 2. A missing Count is reported above and returns
    // false instead of dereferencing null.
    return count != nullptr && static_cast<bool>((*count)(At(2024, 6, 10, 12)));
}

Settings CountedTwice() {
    return With([](Settings& s) {
        s.time = Time(Tod(7));
        s.repetitionCount = 2;
    });
}

// Count reads the trigger count of a state. A copied rule therefore has to be tied to the counter
// of the copy; left tied to the source, it would judge by the wrong number and dangle once the
// source is gone.
TEST(TimerStateCopy, EachCopyCountsItsOwnTriggers) {
    const std::vector<std::pair<const char*, std::function<State(State&)>>> operations = {
        {"copy construction", [](State& source) { return State(source); }},
        {"copy assignment",
         [](State& source) {
             // The target starts with ID 9, so finding ID 1 later proves that the assignment
             // replaced it.
             State target = Make(CountedTwice(), 9);
             target = source;
             return target;
         }},
    };
    for (const auto& [name, copy] : operations) {
        State source = Make(CountedTwice());
        State target = copy(source);
        EXPECT_EQ(target.GetID(), 1u) << name;
        target.SetTriggerCount(2);
        EXPECT_FALSE(CountAdmits(target)) << name;
        EXPECT_TRUE(CountAdmits(source)) << name << ": the source sees the copy's count";
        // The copy goes back to 0 before the source is used up. Otherwise it would refuse because
        // of its own count, and the check in this direction would prove nothing.
        target.SetTriggerCount(0);
        source.SetTriggerCount(2);
        EXPECT_TRUE(CountAdmits(target)) << name << ": the copy sees the source's count";
    }
}

TEST(TimerStateCopy, MovedStatesCountTheirOwnTriggers) {
    State source = Make(CountedTwice());
    source.SetTriggerCount(1);
    State moved(std::move(source));
    EXPECT_EQ(moved.GetTriggerCount(), 1u);
    // The daily rule and the Count move over, and the source is left with an empty list.
    EXPECT_TRUE(moved.GetValidities().size() == 2 && source.GetValidities().empty());
    // This takes the moved count of 1 to the limit of 2. The refusal shows that the rule follows
    // the counter at its new place.
    moved.IncrementTriggerCount();
    EXPECT_FALSE(CountAdmits(moved));

    State assigned = Make(CountedTwice(), 5);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetID(), 1u);
    // Admitting at 0 and refusing at 2 on the same object shows that the rule reads this state's
    // counter after move assignment too.
    assigned.SetTriggerCount(0);
    EXPECT_TRUE(CountAdmits(assigned));
    assigned.SetTriggerCount(2);
    EXPECT_FALSE(CountAdmits(assigned));

    // Growing a vector moves every state; each keeps reading its own count.
    std::vector<State> states;
    // Forty insertions without a reserve force several reallocations, and the counts run through
    // 0, 1 and 2 so that neighbours differ.
    for (unsigned int i = 0; i < 40; ++i) {
        states.push_back(Make(CountedTwice(), i));
        states.back().SetTriggerCount(i % 3);
    }
    // Erasing shifts each later state down by assignment, which covers a different path from the
    // growth above.
    states.erase(states.begin() + 3);
    // The ID was set to the loop index, so it still tells the count after the shift. ID 5 was
    // given 5 % 3 = 2 and must refuse; ID 6 was given 0 and must admit.
    for (const auto& state : states) EXPECT_EQ(CountAdmits(state), state.GetID() % 3 < 2) << state.GetID();
}

TEST(TimerStateCopy, CopiesKeepThePendingTime) {
    State source = Make(Daily(8, 0, 3600));
    source.Init(At(2024, 6, 10, 7));
    ASSERT_TRUE(source.Trigger());
    // Asks one second after the switch-on, because a search at exactly 08:00:00 still finds 08:00.
    // What is pending now is the switch-off at 09:00, with index 1, and the copy has to carry it
    // without an Init of its own.
    source.Init(At(2024, 6, 10, 8, 0, 1));
    const State copy(source);
    EXPECT_EQ(Wall(copy.GetCurrentTriggerTime()), "2024-06-10 09:00:00 +0200");
    EXPECT_TRUE(copy.IsTriggered());
    EXPECT_EQ(copy.GetTriggerCount(), 1u);
    EXPECT_EQ(copy.GetIndex(), 1u);
}

TEST(TimerStateCopy, InitStateOfCopies) {
    // The span ended before the first range: the state is finished at once.
    State finished = Make(With([](Settings& s) {
        s.time = Time(Tod(7));
        s.validityEnd = At(2024, 6, 1);
    }));
    // The first range is on 10 June or later, past the span's end on 1 June. No later day can fit
    // either, so Init finishes the state instead of searching on.
    finished.Init(At(2024, 6, 10));
    ASSERT_EQ(finished.GetInitState(), State::InitState::Finished);
    EXPECT_FALSE(static_cast<bool>(finished));

    const State constructed(finished);
    // Copy construction starts the life cycle again at New, while copy assignment and move
    // construction below keep Finished. Replacing one form by the other therefore changes whether
    // a finished state counts as usable.
    EXPECT_EQ(constructed.GetInitState(), State::InitState::New);
    EXPECT_TRUE(static_cast<bool>(constructed));
    State assigned = Make(Daily(7));
    assigned = finished;
    EXPECT_EQ(assigned.GetInitState(), State::InitState::Finished);
    State moved(std::move(assigned));
    EXPECT_EQ(moved.GetInitState(), State::InitState::Finished);
}

// --- trigger times ---------------------------------------------------------------------

TEST(TimerStateTrigger, Sequences) {
    struct Case {
        const char* name;
        Settings settings;
        Time from;
        std::vector<std::string> expected;
    };
    Settings none = Daily(8, 0, 3600);
    none.timerType = TimerType::None;
    Settings early = Daily(8, 0, 3600);
    early.offsetBegin = seconds{-600};
    Settings allDay = Daily(0);
    // The time has to be cleared, because AllDay with a time builds a TimeRange instead of the
    // whole day.
    allDay.time = Time();
    allDay.configurationType = ConfigurationType::AllDay;
    Settings evening = allDay;
    // The date matters here: with it the range ends at 23:59:59, without it the range would run
    // for 24 hours.
    evening.time = At(2024, 6, 10, 20);
    Settings twice = Daily(6);
    twice.repetitionCount = 2;
    Settings workdays = Daily(7);
    workdays.weekdays = Weekdays::GetWeekdayFromString("MTWTF--");
    Settings spent = Daily(8, 0, 3600);
    // The end lies inside the range of 11 June. That range begins at 08:00, within the span, but
    // ends at 09:00, after it, and the expected list has no switch-on for it.
    spent.validityEnd = At(2024, 6, 11, 8, 30);
    Settings periodic = Daily(9, 0, 3600);
    periodic.timerType = TimerType::Periodic;
    periodic.period = 900;
    Settings night = Daily(0);
    night.time = Time();
    night.configurationType = ConfigurationType::DuskTillDawn;

    // Each entry is one step: "on" or "off" with its time, or "none" when nothing follows. Asked
    // inside a range, the first step is its switch-off; asked at the very second of a begin, that
    // begin still counts. A point gives only "on". A repetition gives "on" at each step, here
    // every 15 minutes from 09:00, and a single "off" at the end of the hour. 14 June 2024 is a
    // Friday and 07:00 has passed, so working days go on with Monday the 17th.
    const std::vector<Case> cases = {
        {"08:00 for an hour from 07:00", Daily(8, 0, 3600), At(2024, 6, 10, 7),
         {"on 2024-06-10 08:00:00 +0200", "off 2024-06-10 09:00:00 +0200", "on 2024-06-11 08:00:00 +0200"}},
        {"08:00 for an hour from 08:30", Daily(8, 0, 3600), At(2024, 6, 10, 8, 30),
         {"off 2024-06-10 09:00:00 +0200", "on 2024-06-11 08:00:00 +0200"}},
        {"06:00 asked at 06:00:00", Daily(6), At(2024, 6, 10, 6),
         {"on 2024-06-10 06:00:00 +0200", "on 2024-06-11 06:00:00 +0200"}},
        {"22:00 to 06:00 over a month end", Daily(22, 0, 8 * 3600), At(2024, 1, 31, 21),
         {"on 2024-01-31 22:00:00 +0100", "off 2024-02-01 06:00:00 +0100", "on 2024-02-01 22:00:00 +0100"}},
        {"all day goes on with the next day", allDay, At(2024, 6, 10, 10),
         {"off 2024-06-10 23:59:59 +0200", "on 2024-06-11 00:00:00 +0200", "off 2024-06-11 23:59:59 +0200",
          "on 2024-06-12 00:00:00 +0200"}},
        {"20:00 to the end of every day", evening, At(2024, 6, 10, 10),
         {"on 2024-06-10 20:00:00 +0200", "off 2024-06-10 23:59:59 +0200", "on 2024-06-11 20:00:00 +0200"}},
        {"None", none, At(2024, 6, 10, 7), {"none"}},
        {"begin 600 s early", early, At(2024, 6, 10, 7), {"on 2024-06-10 07:50:00 +0200"}},
        {"twice only", twice, At(2024, 6, 10, 5),
         {"on 2024-06-10 06:00:00 +0200", "on 2024-06-11 06:00:00 +0200", "none"}},
        {"working days from Friday", workdays, At(2024, 6, 14, 8),
         {"on 2024-06-17 07:00:00 +0200", "on 2024-06-18 07:00:00 +0200"}},
        {"a span that runs out", spent, At(2024, 6, 10, 7),
         {"on 2024-06-10 08:00:00 +0200", "off 2024-06-10 09:00:00 +0200", "none"}},
        {"every 900 s within an hour", periodic, At(2024, 6, 10, 8),
         {"on 2024-06-10 09:00:00 +0200", "on 2024-06-10 09:15:00 +0200", "on 2024-06-10 09:30:00 +0200",
          "on 2024-06-10 09:45:00 +0200", "off 2024-06-10 10:00:00 +0200", "on 2024-06-11 09:00:00 +0200"}},
    };
    for (const auto& c : cases) {
        State state = Make(c.settings);
        // Follow is asked for exactly as many steps as are listed. A list ending in "none" thus
        // proves an end, while the others only show a beginning.
        EXPECT_EQ(Follow(state, c.from, static_cast<int>(c.expected.size())), c.expected) << c.name;
    }
}

TEST(TimerStateTrigger, SwitchOnCountsAndFlags) {
    State state = Make(Daily(8, 0, 3600));
    EXPECT_TRUE(static_cast<bool>(state)) << "new";
    state.Init(At(2024, 6, 10, 7));
    EXPECT_EQ(state.GetInitState(), State::InitState::Active);
    EXPECT_EQ(state.GetIndex(), 0u);
    EXPECT_TRUE(state.Trigger());
    EXPECT_TRUE(state.IsTriggered());
    EXPECT_EQ(state.GetTriggerCount(), 1u);
    // Clears the flag alone; the count of 1 is still there when it is checked again below.
    state.NotTriggered();
    EXPECT_FALSE(state.IsTriggered());
    state.Init(At(2024, 6, 10, 8, 0, 1));
    EXPECT_EQ(state.GetIndex(), 1u);
    // Trigger returns true for a switch-on only. A switch-off returns false and leaves the count,
    // so a range uses up one repetition and not two.
    EXPECT_FALSE(state.Trigger());
    EXPECT_EQ(state.GetTriggerCount(), 1u);

    // Asked within the range: only the switch-off is pending.
    State late = Make(Daily(8, 0, 3600));
    late.Init(At(2024, 6, 10, 8, 30));
    // The begin at 08:00 is not made up for: index 1 is the end of the range, so this range is
    // never counted.
    EXPECT_EQ(late.GetIndex(), 1u);
    EXPECT_FALSE(late.Trigger());
    EXPECT_EQ(late.GetTriggerCount(), 0u);
    EXPECT_FALSE(late.IsTriggered());
}

// The result is one second after the later of the shifted and the unshifted time. Shifted early,
// 07:50 loses to 08:00 and gives 08:00:01; shifted late, 08:10 wins and gives 08:10:01. A search
// resumed right after 07:50 would still have the unshifted 08:00 ahead and could find the same
// range again.
TEST(TimerStateTrigger, LatestPointIsAfterTheLaterTime) {
    Settings early = Daily(8, 0, 3600);
    early.offsetBegin = seconds{-600};
    State state = Make(early);
    state.Init(At(2024, 6, 10, 7));
    EXPECT_EQ(Wall(state.GetCurrentTriggerTime()), "2024-06-10 07:50:00 +0200");
    EXPECT_EQ(Wall(state.GetLatestTimePointOfCurrentTriggerTime()), "2024-06-10 08:00:01 +0200");
    Settings late = Daily(8);
    late.offsetBegin = seconds{600};
    State point = Make(late);
    point.Init(At(2024, 6, 10, 7));
    EXPECT_EQ(Wall(point.GetLatestTimePointOfCurrentTriggerTime()), "2024-06-10 08:10:01 +0200");
    // This state never ran Init, so no time is pending and the answer is an empty Time, not one
    // second after some default.
    EXPECT_FALSE(Make(late).GetLatestTimePointOfCurrentTriggerTime()) << "nothing pending";
}

TEST(TimerStateTrigger, NoneAndMissingTimePointNeverTrigger) {
    Settings none = Daily(8);
    none.timerType = TimerType::None;
    Settings unknown = Daily(8);
    unknown.configurationType = static_cast<ConfigurationType>(12);
    // The two records fail at different places: one has a null validity, the other no time point
    // at all. Both must end in Nothing, without a pending time and without an exception.
    for (const Settings& s : {none, unknown}) {
        State state = Make(s);
        EXPECT_EQ(state.CalculateNextTriggerTime(At(2024, 6, 10)).first, State::Outcome::Nothing);
        state.Init(At(2024, 6, 10));
        EXPECT_FALSE(state.GetCurrentTriggerTime());
        EXPECT_FALSE(state.Trigger());
        EXPECT_EQ(state.GetTriggerCount(), 0u);
    }
}

TEST(TimerStateTrigger, SpentSpanFinishesTheState) {
    Settings s = Daily(8, 0, 3600);
    s.validityEnd = At(2024, 6, 10, 8, 30);
    State state = Make(s);
    // The range ends at 09:00, after the span's end at 08:30, so it is refused. The step still
    // answers Continue with 09:00:01, one second after the refused range, but the state is already
    // Finished. A caller that loops on Continue has to look at the state as well.
    const auto step = state.CalculateNextTriggerTime(At(2024, 6, 10, 7));
    EXPECT_EQ(step.first, State::Outcome::Continue);
    EXPECT_EQ(Wall(step.second), "2024-06-10 09:00:01 +0200");
    EXPECT_EQ(state.GetInitState(), State::InitState::Finished);
    EXPECT_FALSE(static_cast<bool>(state));
}

// A random shift is decided once per range: a point computed again after it
// fired (the sun's points give the day's point also once it has passed)
// keeps its shift, so it fires once a day.
TEST(TimerStateTrigger, RandomShiftOncePerRange) {
    Settings s = Settings::Default();
    s.timerType = TimerType::CalDaily;
    s.configurationType = ConfigurationType::PointInTimeDusk;
    s.randomOffset = Minutes{30};
    // Shifts of either sign should turn up among twenty seeds, so the result does not hang on one
    // lucky draw.
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        State state(BerlinPosition(), 1, s, seed);
        const auto fires = Follow(state, At(2024, 6, 10, 12), 5);
        // Stops here on a short list, because the loop below compares entries by their index.
        ASSERT_EQ(fires.size(), 5u);
        // The first 13 characters are "on ", the date and nothing of the time. The entries must
        // fall on 10 to 14 June, one per day; a point fired twice would repeat a date and put the
        // rest out of step.
        for (std::size_t i = 0; i < fires.size(); ++i)
            EXPECT_EQ(fires[i].substr(0, 13), "on 2024-06-1" + std::to_string(i)) << "seed " << seed;
    }
}

TEST(TimerStateTrigger, ClosingRangeOfAWalkSwitchesOff) {
    Settings s = Daily(9, 0, 1800);
    s.timerType = TimerType::Periodic;
    s.period = 900;
    State state = Make(s);
    // From 09:00 for 1800 s the steps are 09:00 and 09:15, and the range ends at 09:30. Asked at
    // 09:20, only that end is left.
    state.Init(At(2024, 6, 10, 9, 20));
    EXPECT_EQ(Wall(state.GetCurrentTriggerTime()), "2024-06-10 09:30:00 +0200");
    // Index 0 stands for a begin and 1 for an end elsewhere. The closing range has neither, so
    // code that needs to know the direction must handle an empty index and ask IsTheEnd.
    EXPECT_FALSE(state.GetIndex()) << "the closing range has no index";
    EXPECT_TRUE(state.GetRange().IsTheEnd());
    // The end of the walk counts as a switch-off, so it returns false like the end of a plain
    // range.
    EXPECT_FALSE(state.Trigger());
}

}  // namespace
