/*
 * Turns a timer record into rule objects and uses them to find, hold and fire one pending trigger
 * time. The constructor builds a time point, then validities, then transforms. A search asks the
 * time point for a range, moves it through the transforms and lets the validities accept or empty
 * it; an index then tells which end of the range is due. Init repeats such steps until something
 * is pending or the search gives up, Trigger fires the due end without advancing, and the next
 * search moves on. Copies, moves and Resume carry over the trigger count and the drawn random
 * shift.
 */
#include "Timer/qelTimerState.h"

#include <cstdlib>
#include <limits>

#include "Timer/qelTimerAstroTimePoint.h"

namespace QEL::Timer {

namespace {

using std::chrono::seconds;

// Upper bound on the search steps of one Init, which can therefore return with nothing pending.
constexpr int kPasses = 5;

// A time without a time of day counts as midnight.
Time::TimeOfDay TimeOfDayOf(const Time& t) { return t.GetTimeOfDay().value_or(Time::TimeOfDay{seconds{0}}); }

long long SignedSeconds(const Time::TimeOfDay& t) { return t.to_duration().count(); }

// Resolves what the record leaves open. An explicit type wins; otherwise a time decides, with a
// duration making it a range, and the sun offset type is consulted only without a time. A record
// with none of these covers the whole day.
ConfigurationType EffectiveType(const Settings& s) {
    if (s.configurationType != ConfigurationType::None) return s.configurationType;
    if (s.time) return s.duration ? ConfigurationType::TimeRange : ConfigurationType::PointInTime;
    if (const auto sun = ToConfigurationType(s.sunOffsetType); sun != ConfigurationType::None) return sun;
    return ConfigurationType::AllDay;
}

// A range of the rest of the day of `time`, or of its duration.
std::unique_ptr<ITimePoint> DayFrom(const Settings& s) {
    // Without a duration a full day is added, which carries a dated time into the next date and so
    // selects the end-of-day branch below.
    const seconds d = s.duration.value_or(seconds{86400});
    Time until = s.time;
    until.AddSeconds(d);
    const long long begin = SignedSeconds(TimeOfDayOf(s.time));
    const auto firstDate = s.time.GetDate(), lastDate = until.GetDate();
    // The range is cut at 23:59:59 once the end falls on a later date. From 08:00 without a
    // duration, begin is 28800 and end 86399, a length of 57599 seconds; with two hours, end is
    // 36000 and the length 7200.
    const long long end = firstDate && lastDate && *lastDate > *firstDate ? 86399 : SignedSeconds(TimeOfDayOf(until));
    return std::make_unique<TimePoint::TimeRange>(TimeOfDayOf(s.time), seconds{end - begin});
}

// Whole minutes of a recurrence, truncated toward zero.
std::int64_t RecurrenceMinutes(const UnitDuration& recurrence) {
    // The cases follow the order of the alternatives in UnitDuration, so reordering that variant
    // would silently change the factors.
    const std::int64_t n = CountOf(recurrence);
    switch (recurrence.index()) {
        case 0: return n / 60000;
        case 1: return n / 60;
        case 2: return n;
        case 3: return n * 60;
        case 4: return n * 1440;
        // Multiplying before dividing keeps the tenths of the factor: ten units give 438291,
        // whereas 10 * 43829 would give 438290. The next case does the same with fifths.
        case 5: return n * 438291 / 10;
        case 6: return n * 2629746 / 5;
        default: return n * 10080;
    }
}

// The wall clock of a moment in its own frame.
std::optional<date::local_seconds> WallClock(const Time& t) {
    // The first frame present is taken and nothing is converted between zones; a UTC time is
    // merely relabelled as local. The result serves as a key for recognising a range, not as a
    // moment to compare across zones.
    if (const auto zoned = t.GetZonedTime()) return zoned->get_local_time();
    if (const auto local = t.GetLocalTime()) return local;
    if (const auto utc = t.GetUtcTime()) return date::local_seconds{utc->time_since_epoch()};
    return std::nullopt;
}

}  // namespace

// The order matters: BuildCalendar attaches a recurrence to the time point, and BuildTransforms
// reads that recurrence to limit the random width. The validities end up as calendar, span, count,
// and searches apply them in that order.
State::State(const ITimerConfig& config, unsigned int id, const Settings& settings,
             std::optional<std::uint32_t> randomSeed)
    : m_id(id) {
    BuildTimePoint(config, settings);
    BuildCalendar(settings);
    if (settings.validityBegin || settings.validityEnd)
        m_validities.push_back(std::make_unique<Validity::Span>(settings.validityBegin, settings.validityEnd));
    // Zero means no limit. The position is noted before the push, so it is the index of the Count,
    // which later has to be rebound whenever this state is copied or moved.
    if (settings.repetitionCount != 0) {
        m_countAt = m_validities.size();
        m_validities.push_back(std::make_unique<Validity::Count>(m_triggerCount, settings.repetitionCount));
    }
    BuildTransforms(settings, randomSeed);
}

// Leaves the time point null for a type outside the enumeration; each search then answers
// Outcome::Nothing.
void State::BuildTimePoint(const ITimerConfig& config, const Settings& s) {
    using C = ConfigurationType;
    const C type = EffectiveType(s);
    switch (type) {
        case C::PointInTime:
            m_timePoint = std::make_unique<TimePoint::PointInTime>(TimeOfDayOf(s.time));
            return;
        case C::TimeRange:
            m_timePoint = std::make_unique<TimePoint::TimeRange>(TimeOfDayOf(s.time), s.duration.value_or(seconds{0}));
            return;
        case C::AllDay:
            if (s.time)
                m_timePoint = DayFrom(s);
            else
                m_timePoint = std::make_unique<TimePoint::AllDay>();
            return;
        case C::DawnTillDusk:
        case C::DuskTillDawn:
        case C::PointInTimeDawn:
        case C::PointInTimeDusk:
            // Sun-based types leave the switch here, so the installation's position is read for
            // them alone.
            break;
        default:
            return;
    }
    const double longitude = config.GetLongitude();
    const double latitude = config.GetLatitude();
    if (type == C::DawnTillDusk)
        m_timePoint = std::make_unique<TimePoint::DawnTillDusk>(longitude, latitude);
    else if (type == C::DuskTillDawn)
        m_timePoint = std::make_unique<TimePoint::DuskTillDawn>(longitude, latitude);
    else if (type == C::PointInTimeDawn)
        m_timePoint = std::make_unique<TimePoint::PointInTimeDawn>(longitude, latitude);
    else
        m_timePoint = std::make_unique<TimePoint::PointInTimeDusk>(longitude, latitude);
}

// Adds the calendar rule of the timer type. The same fields change meaning with it: in a monthly
// or yearly record, period is the day of the month unless weekdays are set, and a yearly record
// keeps its month in repetitionValue.
void State::BuildCalendar(const Settings& s) {
    using namespace Validity;
    // Any bit of the word counts, the datapoint's flags included.
    const bool byWeekday = static_cast<bool>(s.weekdays);
    const unsigned period = s.period;
    switch (s.timerType) {
        case TimerType::None:
            // This pushes a null validity. The search stops with Outcome::Nothing at a null entry,
            // so a record of type None does not trigger.
            m_validities.emplace_back();
            break;
        case TimerType::Periodic:
            // A recurrence belongs to the time point rather than to the validities. A period of
            // zero leaves the time point without one.
            if (period != 0 && m_timePoint) m_timePoint->SetPeriodic(TimePoint::Periodic::Create(Unit::Seconds{period}));
            break;
        case TimerType::CalWeekly:
            m_validities.push_back(
                std::make_unique<CalendarWeekly>(s.validityBegin.GetDate(), s.repetitionValue, s.weekdays));
            break;
        case TimerType::CalMonthly:
            if (byWeekday)
                m_validities.push_back(std::make_unique<CalendarMonthly>(s.repetitionValue, s.weekdays, period));
            else
                m_validities.push_back(std::make_unique<CalendarMonthly>(s.repetitionValue, date::day{period}));
            break;
        case TimerType::CalYearly:
            if (byWeekday)
                m_validities.push_back(std::make_unique<CalendarYearly>(
                    date::month{s.repetitionValue}, static_cast<Weekdays::Days>(static_cast<unsigned>(s.weekdays)),
                    period));
            else
                m_validities.push_back(std::make_unique<CalendarYearly>(date::month{s.repetitionValue}, date::day{period}));
            break;
        case TimerType::CalOnce:
            // value() throws std::bad_optional_access when repeat has no date, which aborts the
            // construction of the state.
            m_validities.push_back(std::make_unique<CalendarOnce>(s.repeat.GetDate().value()));
            break;
        case TimerType::CalDaily:
            if (byWeekday)
                m_validities.push_back(std::make_unique<CalendarDaily>(s.repetitionValue, s.weekdays));
            else
                m_validities.push_back(std::make_unique<CalendarDaily>(s.repetitionValue));
            break;
        // Values without an enumerator add no calendar rule, so the calendar does not restrict
        // them, unlike None.
        default:
            break;
    }
}

// The transforms run in the order they are pushed: random shift, offsets, then the earliest and
// latest limits, which therefore see the time already shifted.
void State::BuildTransforms(const Settings& s, std::optional<std::uint32_t> randomSeed) {
    if (s.randomOffset) {
        // The width counts as its absolute value; with a repetition it stays
        // below one recurrence, and under two minutes there is no shift.
        std::int64_t n = std::min<std::int64_t>(std::llabs(s.randomOffset->count()),
                                                std::numeric_limits<std::int32_t>::max());
        const TimePoint::Periodic* periodic = m_timePoint ? m_timePoint->GetPeriodic() : nullptr;
        // With a recurrence of 10 minutes, a width of 30 becomes 9. A recurrence of 90 seconds
        // truncates to 1 minute, leaving 0, and no random transform is added.
        if (periodic) n = std::min(n, RecurrenceMinutes(periodic->GetRecurrence()) - 1);
        if (!periodic || n > 0) {
            const Unit::Minutes width{n};
            // ApplyTransforms casts the transform at this position to Random, so the index must be
            // taken immediately before the push.
            m_randomAt = m_transforms.size();
            if (randomSeed)
                m_transforms.push_back(std::make_unique<Transform::Random>(width, *randomSeed));
            else
                m_transforms.push_back(std::make_unique<Transform::Random>(width));
        }
    }
    if (s.offsetBegin || s.offsetEnd)
        m_transforms.push_back(std::make_unique<Transform::Offset>(s.offsetBegin, s.offsetEnd));
    if (s.earliestTimePoint || s.latestTimePoint)
        m_transforms.push_back(std::make_unique<Transform::TimeOfDay>(s.earliestTimePoint, s.latestTimePoint));
}

State::State(const State& other)
    : m_timePoint(Utils::Clone(other.m_timePoint)),
      m_transforms(Utils::Clone(other.m_transforms)),
      m_validities(Utils::Clone(other.m_validities)) {
    // Has to run after the validities are in place, because it ends by rebinding the Count among
    // them to this object's trigger count.
    CopyFields(other);
    m_initState = InitState::New;  // a copy searches as a new state
}

State::State(State&& other) noexcept
    : m_timePoint(std::move(other.m_timePoint)),
      m_transforms(std::move(other.m_transforms)),
      m_validities(std::move(other.m_validities)) {
    other.m_transforms.clear();
    other.m_validities.clear();
    CopyFields(other);
}

// Unlike the copy constructor, assignment also takes over the init state, so a finished state
// stays finished.
State& State::operator=(const State& other) {
    if (this == &other) return *this;
    // All clones are made before any member changes, so an exception while cloning leaves this
    // state as it was.
    auto timePoint = Utils::Clone(other.m_timePoint);
    auto transforms = Utils::Clone(other.m_transforms);
    auto validities = Utils::Clone(other.m_validities);
    m_timePoint = std::move(timePoint);
    m_transforms = std::move(transforms);
    m_validities = std::move(validities);
    CopyFields(other);
    return *this;
}

State& State::operator=(State&& other) noexcept {
    if (this == &other) return *this;
    // The old rules are released in the same order as in destruction: validities, transforms, then
    // the time point.
    m_validities.clear();
    m_transforms.clear();
    m_timePoint = std::move(other.m_timePoint);
    m_transforms = std::move(other.m_transforms);
    m_validities = std::move(other.m_validities);
    other.m_transforms.clear();
    other.m_validities.clear();
    CopyFields(other);
    return *this;
}

// Everything but the rule objects, which the caller has copied or moved.
void State::CopyFields(const State& other) {
    m_id = other.m_id;
    m_triggerCount = other.m_triggerCount;
    m_range = other.m_range;
    m_index = other.m_index;
    m_triggered = other.m_triggered;
    m_initState = other.m_initState;
    m_searchStart = other.m_searchStart;
    m_lastFired = other.m_lastFired;
    m_drawn = other.m_drawn;
    m_countAt = other.m_countAt;
    m_randomAt = other.m_randomAt;
    // Until this call, a Count that came from the other state still refers to that state's trigger
    // count.
    RebindCounts();
}

// Members go in reverse order: validities, transforms, then the time point.
State::~State() = default;

void State::RebindCounts() {
    // The cast relies on m_countAt alone, so inserting or removing a validity ahead of the Count
    // would require adjusting the index.
    if (m_countAt && *m_countAt < m_validities.size())
        static_cast<Validity::Count&>(*m_validities[*m_countAt]).Rebind(m_triggerCount);
}

void State::ClearRange() { m_range = Range(); }

// A range that was moved by a shift before (the same raw begin, computed
// again or by a rebuilt state) is moved by the same shift.
Range State::ApplyTransforms(Range range) {
    for (std::size_t i = 0; i < m_transforms.size(); ++i) {
        if (!m_transforms[i]) continue;
        // An empty m_randomAt compares unequal to every index, so without a random transform each
        // one takes this plain path.
        if (i != m_randomAt) {
            range = (*m_transforms[i])(range);
            continue;
        }
        auto& random = static_cast<Transform::Random&>(*m_transforms[i]);
        const auto wall = WallClock(range.RawBegin());
        // Drawing anew for a range that was already shifted would move its pending time at each
        // recalculation, so the stored shift is applied again.
        if (wall && m_drawn && m_drawn->rawBegin == *wall)
            range = random.Apply(range, m_drawn->shift);
        else
            range = random(range);
        // The shift is remembered under the unshifted begin. Without a wall clock there is no key
        // to find it by, so the old one is dropped.
        if (wall)
            m_drawn = Shift{*wall, random.GetCurrentRandom().value_or(seconds{0})};
        else
            m_drawn.reset();
    }
    return range;
}

// Performs one step. If a range is held, its next end becomes due; otherwise a new range is sought
// from `now`. Outcome::Continue asks the caller to call again with the returned moment, and the
// held range has then been cleared.
State::Step State::CalculateNextTriggerTime(Time now) {
    if (m_initState == InitState::New) m_initState = InitState::Active;
    if (!m_timePoint) return {Outcome::Nothing, {}};

    if (m_range && !m_range.IsTheEnd() && m_index) {
        m_index = *m_index + 1;  // after a begin, the end is due
    } else {
        // Each validity may move `now` or empty it. If it ends up empty, the original moment is
        // restored and the range is still computed, since the validities also get to judge the
        // range itself.
        const Time start = now;
        for (const auto& validity : m_validities) {
            if (!validity) return {Outcome::Nothing, {}};
            if (now) now = (*validity)(now);
        }
        const bool admitted = static_cast<bool>(now);
        if (!admitted) now = start;

        m_range = m_timePoint->GetRange(now);
        // A closing range stays in m_range without an index; CurrentEnd then reports its first
        // end.
        if (!m_range || m_range.IsTheEnd()) {
            m_index.reset();
            return {Outcome::NoRange, {}};
        }
        m_range = ApplyTransforms(m_range);
        // Taken before the validities run, since they may empty the range and its end is needed to
        // step past it.
        const Time latest = m_range.Back().GetLatestTriggerTime();
        for (const auto& validity : m_validities) {
            if (!m_range) break;
            m_range = (*validity)(m_range);
            // A validity that reports itself exhausted finishes the state, yet a range it let
            // through stays and can still become pending.
            if (!static_cast<bool>(*validity)) m_initState = InitState::Finished;
        }
        if (!m_range) {
            if (!admitted) return {Outcome::Nothing, {}};
            m_index.reset();
            ClearRange();
            // Continues one second after the later of `now` and the rejected range: with a range
            // up to 10:00:00 and `now` at 09:00:00, the next search starts at 10:00:01.
            Time next = latest < now ? now : latest;
            next.AddSeconds(seconds{1});
            return {Outcome::Continue, next};
        }
        // Skips ends strictly before `now`; an end equal to `now` is still due. For 08:00 to
        // 10:00, a search at 09:00 selects index 1, the end, and one at 11:00 runs past both.
        m_index = 0;
        while (Range::ValidIndex(*m_index) && m_range[*m_index].transformed < now) m_index = *m_index + 1;
    }

    if (Range::ValidIndex(*m_index)) return {Outcome::Pending, {}};

    // Both ends have passed: on after a range that crosses midnight, else from
    // the midnight after the range's day (or now, when that is later). A range
    // that ends at 23:59:59 so goes on with the very next day.
    const auto firstDate = m_range.RawBegin().GetDate(), lastDate = m_range.RawEnd().GetDate();
    // A range from 22:00 to 06:00 continues at 06:00:01, one from 08:00 to 10:00 at the following
    // midnight. If either date is missing, the returned moment stays empty.
    Time next;
    if (firstDate && lastDate) {
        if (*lastDate > *firstDate) {
            next = m_range.RawEnd();
            next.AddSeconds(seconds{1});
        } else {
            next = GetNextMidnight(m_range.RawEnd());
            if (next < now) next = now;
        }
    }
    // Without this reset the next step would advance the old index instead of looking for a new
    // range.
    m_index.reset();
    ClearRange();
    return {Outcome::Continue, next};
}

void State::Init(Time now) {
    m_searchStart = now;
    bool oneSecond = false;
    for (int pass = 0; pass < kPasses; ++pass) {
        const Time before = GetCurrentTriggerTime();
        Step step = CalculateNextTriggerTime(now);
        const Time after = GetCurrentTriggerTime();
        // With begin and end both at 08:00, the first step moves from index 0 to 1 and reports
        // 08:00 again. One more step leaves that range and clears it, and the third searches
        // afresh from `now`.
        if (before && after && before == after) {
            // The end equals the begin that just fired: pass it.
            CalculateNextTriggerTime(now);
            step = CalculateNextTriggerTime(now);
        }
        if (step.first != Outcome::Continue) return;
        const Time& next = step.second;
        const auto d = next - now;
        // Advancing second by second through a rejected stretch would use up the few passes, hence
        // the jump to midnight after the first such step.
        if (d && *d == seconds{1}) {
            // A second one-second step in a row jumps to the next midnight.
            now = oneSecond ? GetNextMidnight(next) : next;
            oneSecond = true;
        } else {
            oneSecond = false;
            now = next;
        }
    }
}

void State::Resume(const State& previous, const Time& now) {
    // These must be taken over before Init: the count feeds a Count validity, and the drawn shift
    // lets the repeated search reproduce the same range.
    m_triggerCount = previous.m_triggerCount;
    m_triggered = previous.m_triggered;
    m_lastFired = previous.m_lastFired;
    m_drawn = previous.m_drawn;
    const Time& from = previous.m_searchStart;
    const Time pending = previous.GetCurrentTriggerTime();
    // A search after a firing starts a second after it: the firing is what it saw as now.
    const Time& seen = previous.m_lastFired ? previous.m_lastFired : from;
    // Suppose the earlier search began at 08:00 and found 12:00. A replacement at 09:00 searches
    // from 08:00 again, while one at 12:30 searches from 12:30, as the pending time has passed.
    const bool repeatable = from && pending && !(pending < now) && !(now < seen);
    Init(repeatable ? from : now);
}

// An index past both ends yields nothing; a closing range has no index and reports end 0.
std::optional<std::uint32_t> State::CurrentEnd() const {
    if (!m_range) return std::nullopt;
    if (m_index && Range::ValidIndex(*m_index)) return m_index;
    if (m_range.IsTheEnd()) return 0;
    return std::nullopt;
}

Time State::GetCurrentTriggerTime() const {
    const auto end = CurrentEnd();
    return end ? m_range[*end].transformed : Time();
}

Time State::GetLatestTimePointOfCurrentTriggerTime() const {
    const auto end = CurrentEnd();
    if (!end) return {};
    Time t = m_range[*end].GetLatestTriggerTime();
    // The extra second places the result beyond the end: one at 08:00 shifted to 08:05 gives
    // 08:05:01.
    t.AddSeconds(seconds{1});
    return t;
}

// Leaves the index alone, so the fired end remains current until the next search step. The due
// time is noted for Resume. A closing range has no index and therefore does not count as a begin.
bool State::Trigger() {
    if (const Time due = GetCurrentTriggerTime()) m_lastFired = due;
    if (m_index && *m_index == 0) {
        m_triggered = true;
        ++m_triggerCount;
        return true;
    }
    m_triggered = false;
    return false;
}

// A new state counts as able to trigger before any search has run. Once active, it asks its time
// point, and a finished state answers false even if an end is still pending.
State::operator bool() const {
    switch (m_initState) {
        case InitState::New: return true;
        case InitState::Active: return !m_timePoint || static_cast<bool>(*m_timePoint);
        default: return false;
    }
}

}  // namespace QEL::Timer
