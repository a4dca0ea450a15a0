// Allocations made by ranges, periodic ranges, time points and transforms,
// counted per thread by replacing the global allocation functions of this
// test program.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerAstroTimePoint.h"
#include "Timer/qelTimerTimePoint.h"
#include "Timer/qelTimerTransform.h"
#include "Timer/qelTimerValidity.h"

namespace {

// Counted per thread, so allocations made by other threads do not disturb a test. The start value
// is a constant, so the counter is usable even when operator new runs before main. It is never
// reset; readers take differences.
thread_local long t_allocations = 0;

// The memory has to come from malloc, since a new in here would call itself. A size of 0 asks for
// one byte, because malloc(0) may return null, which would be taken for a failure and thrown as
// bad_alloc.
void* Allocate(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms count in the same way but hand the null of a failed malloc to the caller. They
// cannot go through Allocate, whose throw would end the program in a noexcept function.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
// Each form of delete has to release with free what the forms above took with malloc. Releases are
// not counted, so memory taken and given back within one measurement still shows.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace QEL::Timer;
using namespace QEL::Timer::TimePoint;
using namespace QEL::Timer::Validity;
using namespace TimerTest;

namespace {

// Allocations of this thread while `f` runs.
template <class F>
long Allocations(F&& f) {
    // Assertions inside `f` are counted too. An expected 0 therefore relies on a passing assertion
    // allocating nothing, and a failing one may raise the count as well.
    const long before = t_allocations;
    f();
    return t_allocations - before;
}

// Without this check the zeros expected below would also hold if the counter saw nothing.
TEST(TimerAllocation, CounterSeesAllocations) {
    EXPECT_EQ(Allocations([] { auto p = std::make_unique<int>(1); }), 1);
    EXPECT_EQ(Allocations([] { auto p = std::make_unique<int[]>(3); }), 1);
}

TEST(TimerAllocation, RangesPeriodicRangesAndIteratorsAllocateNothing) {
    // The times are built before the measurement, so the first lookup of the zone behind Berlin()
    // is not counted.
    const Time begin = At(2024, 6, 10, 10), end = At(2024, 6, 10, 11);
    const Time from = At(2024, 6, 10, 10, 20);
    EXPECT_EQ(Allocations([&] {
                  Range r(begin, end);
                  Range copy = r;
                  copy.Begin().AddSeconds(std::chrono::seconds{60});
                  EXPECT_TRUE(copy);
                  EXPECT_EQ(copy.Back().GetLatestTriggerTime(), end);
                  const auto range = PeriodicRange::Create(begin, end, Unit::Minutes{15});
                  int n = 0;
                  // The walk stops at 11:00, which lies on the lattice but is the exclusive end.
                  for (auto it = range->begin(from); it != range->end(); ++it) ++n;
                  EXPECT_EQ(n, 2);  // 10:30 and 10:45
                  EXPECT_TRUE(range->IsTheEnd(range->begin(end)));
              }),
              0);
}

TEST(TimerAllocation, TimePointsAndTransformsAllocateNothingWhenAsked) {
    PointInTime point(Tod(2, 30));
    TimeRange window(Tod(10), std::chrono::seconds{3600});
    window.SetPeriodic(Periodic::Create(Unit::Seconds{900}));
    AllDay day;
    Transform::Offset offset(std::chrono::seconds{-600}, std::chrono::seconds{600});
    Transform::Random random(Unit::Minutes{15}, 5u);
    Transform::TimeOfDay clamp(Tod(7), Tod(22));
    // On this night the clocks go back from 03:00 to 02:00, so the 02:30 of `point` occurs twice.
    const Time now = At(2024, 10, 27, 1, 45);
    EXPECT_EQ(Allocations([&] {
                  // The window of 3600 s holds four steps of 900 s, so ten rounds ask for more
                  // than one window has.
                  for (int i = 0; i < 10; ++i) {
                      Range r = point.GetRange(now);
                      r = window.GetRange(now);
                      r = day.GetRange(now);
                      // The innermost runs first: offset, then random, and the clamp last, on the
                      // times the other two have moved.
                      r = clamp(random(offset(r)));
                      EXPECT_TRUE(r);
                  }
              }),
              0);
}

TEST(TimerAllocation, SunTimePointsAndValiditiesAllocateNothingWhenAsked) {
    DawnTillDusk day(13.405, 52.52);
    day.SetPeriodic(Periodic::Create(Unit::Hours{1}));
    DuskTillDawn night(13.405, 52.52);
    PointInTimeDawn dawn(13.405, 52.52);
    PointInTimeDusk dusk(13.405, 52.52);
    std::uint32_t triggers = 1;
    // A braced list would have to copy the unique_ptrs, so a lambda called on the spot fills the
    // vector, which can then be const. Its allocations are over before the count starts.
    const std::vector<std::unique_ptr<IValidity>> validities = [&] {
        std::vector<std::unique_ptr<IValidity>> v;
        v.push_back(std::make_unique<CalendarDaily>(0, QEL::Weekdays::Sunday));
        v.push_back(std::make_unique<CalendarDaily>(3));
        v.push_back(std::make_unique<CalendarWeekly>(Ymd(2024, 1, 1), 2, QEL::Weekdays::Monday));
        v.push_back(std::make_unique<CalendarMonthly>(2, date::day{31}));
        v.push_back(std::make_unique<CalendarMonthly>(1, QEL::Weekdays::Tuesday, 5));
        v.push_back(std::make_unique<CalendarYearly>(date::February, date::day{29}));
        v.push_back(std::make_unique<CalendarYearly>(date::November, QEL::Weekdays::Thursday, 4));
        v.push_back(std::make_unique<CalendarOnce>(Ymd(2024, 12, 24)));
        v.push_back(std::make_unique<Count>(triggers, 3));
        v.push_back(std::make_unique<Span>(At(2024, 1, 1), At(2024, 12, 31)));
        return v;
    }();
    const Time now = At(2024, 10, 26, 23, 30);
    int admitted = 0;
    EXPECT_EQ(Allocations([&] {
                  for (int i = 0; i < 10; ++i) {
                      Range r = day.GetRange(now);
                      r = night.GetRange(now);
                      EXPECT_TRUE(r);
                      r = dawn.GetRange(now);
                      r = dusk.GetRange(now);
                      for (const auto& v : validities) {
                          // A validity that admits `now` gives it back unchanged. The range in the
                          // next line passes through one validity after another, and only its
                          // allocations matter.
                          if ((*v)(now) == now) ++admitted;
                          r = (*v)(r);
                      }
                  }
              }),
              0);
    // Ten rounds with three admitting validities each. The 26th of October 2024 is a Saturday, so
    // the rules for other weekdays, for day 31 or for other dates do not admit it.
    EXPECT_EQ(admitted, 30);  // every third day, Count and Span
}

TEST(TimerAllocation, CloningAllocatesOneObjectPerRuleObject) {
    const std::unique_ptr<ITimePoint> point = std::make_unique<PointInTime>(Tod(7));
    std::unique_ptr<ITimePoint> window = std::make_unique<TimeRange>(Tod(10), std::chrono::seconds{3600});
    std::unique_ptr<ITimePoint> repeating = std::make_unique<AllDay>();
    repeating->SetPeriodic(Periodic::Create(Unit::Seconds{900}));
    repeating->GetRange(At(2024, 6, 10, 9));  // a walk in progress is copied too
    const std::unique_ptr<ITransform> random = std::make_unique<Transform::Random>(Unit::Minutes{15}, 5u);

    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(point)); }), 1);
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(window)); }), 1);
    // One allocation for the AllDay and one for its Periodic.
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(repeating)); }), 2);
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(random)); }), 1);
    // Cloning from an rvalue takes the Periodic over instead of copying it, hence one allocation
    // and not two. It has to come after the clone above, which needs the Periodic still in place.
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(std::move(*repeating).clone_impl()); }), 1);

    std::unique_ptr<ITimePoint> night = std::make_unique<DuskTillDawn>(13.405, 52.52);
    night->SetPeriodic(Periodic::Create(Unit::Hours{1}));
    night->GetRange(At(2024, 6, 10, 23));
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(night)); }), 2);
    const std::unique_ptr<ITimePoint> dawn = std::make_unique<PointInTimeDawn>(13.405, 52.52);
    EXPECT_EQ(Allocations([&] { EXPECT_TRUE(Utils::Clone(dawn)); }), 1);
    std::vector<std::unique_ptr<IValidity>> validities;
    validities.push_back(std::make_unique<CalendarWeekly>(Ymd(2024, 1, 1), 2, QEL::Weekdays::Monday));
    validities.push_back(std::make_unique<Span>(At(2024, 1, 1), Time()));
    validities.push_back(nullptr);
    // The null entry is kept, so the size is 3, but costs no allocation. A single allocation for
    // the vector also means that it does not grow while being filled.
    EXPECT_EQ(Allocations([&] { EXPECT_EQ(Utils::Clone(validities).size(), 3u); }), 3);  // the vector and two
}

}  // namespace
