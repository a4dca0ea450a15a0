// Time points against computing the same instants with the date library
// directly, and the cost of cloning a time point with a periodic repetition
// against its two bare allocations.
#include <array>
#include <memory>

#include <benchmark/benchmark.h>

#include "Timer/qelTimerTimePoint.h"

namespace {

using namespace std::chrono_literals;
using QEL::Time;
using Zoned = date::zoned_time<std::chrono::seconds, const date::time_zone*>;

const date::time_zone* Berlin() {
    static const auto* zone = date::locate_zone("Europe/Berlin");
    return zone;
}

// Noon, so a morning point has passed and the next day's is computed; the window is current.
const date::sys_seconds kNow = date::sys_days{date::year{2024} / 6 / 10} + 10h;

void GetRange_PointInTime(benchmark::State& state) {
    QEL::Timer::TimePoint::PointInTime tp(Time::TimeOfDay{2h + 30min});
    const Time now = Time(kNow).ToZoneTime(Berlin());
    for (auto _ : state) benchmark::DoNotOptimize(tp.GetRange(now));
}
BENCHMARK(GetRange_PointInTime);

// The wall clock of now's date at 02:30, or of the next date once passed.
void GetRange_PointInTime_DateLibrary(benchmark::State& state) {
    const Zoned now(Berlin(), kNow);
    for (auto _ : state) {
        const auto day = date::floor<date::days>(now.get_local_time());
        auto t = Berlin()->to_sys(day + 2h + 30min, date::choose::latest);
        if (t < now.get_sys_time()) t = Berlin()->to_sys(day + date::days{1} + 2h + 30min, date::choose::latest);
        const std::array<Zoned, 2> range{Zoned(Berlin(), t), Zoned(Berlin(), t)};
        benchmark::DoNotOptimize(range);
    }
}
BENCHMARK(GetRange_PointInTime_DateLibrary);

void GetRange_TimeRange(benchmark::State& state) {
    QEL::Timer::TimePoint::TimeRange tp(Time::TimeOfDay{11h}, 3h);
    const Time now = Time(kNow).ToZoneTime(Berlin());
    for (auto _ : state) benchmark::DoNotOptimize(tp.GetRange(now));
}
BENCHMARK(GetRange_TimeRange);

void GetRange_TimeRange_DateLibrary(benchmark::State& state) {
    const Zoned now(Berlin(), kNow);
    for (auto _ : state) {
        auto day = date::floor<date::days>(now.get_local_time());
        auto begin = Berlin()->to_sys(day + 11h, date::choose::latest);
        auto end = Berlin()->to_sys(day + 14h, date::choose::latest);
        if (!(now.get_sys_time() < end)) {
            day += date::days{1};
            begin = Berlin()->to_sys(day + 11h, date::choose::latest);
            end = Berlin()->to_sys(day + 14h, date::choose::latest);
        }
        const std::array<Zoned, 4> range{Zoned(Berlin(), begin), Zoned(Berlin(), begin), Zoned(Berlin(), end),
                                         Zoned(Berlin(), end)};
        benchmark::DoNotOptimize(range);
    }
}
BENCHMARK(GetRange_TimeRange_DateLibrary);

void Clone_TimeRangeWithPeriodic(benchmark::State& state) {
    std::unique_ptr<QEL::Timer::ITimePoint> tp =
        std::make_unique<QEL::Timer::TimePoint::TimeRange>(Time::TimeOfDay{10h}, 3600s);
    tp->SetPeriodic(QEL::Timer::TimePoint::Periodic::Create(QEL::Timer::Unit::Seconds{900}));
    tp->GetRange(Time(kNow).ToZoneTime(Berlin()));  // a walk in progress
    for (auto _ : state) benchmark::DoNotOptimize(QEL::Timer::Utils::Clone(tp));
}
BENCHMARK(Clone_TimeRangeWithPeriodic);

// The two allocations a clone cannot avoid, of the same sizes, filled by copy.
void Clone_TwoAllocationsBaseline(benchmark::State& state) {
    struct Point {
        std::array<unsigned char, sizeof(QEL::Timer::TimePoint::TimeRange)> bytes{};
    };
    struct Walk {
        std::array<unsigned char, sizeof(QEL::Timer::TimePoint::Periodic)> bytes{};
    };
    const Point point{};
    const Walk walk{};
    for (auto _ : state) {
        auto a = std::make_unique<Point>(point);
        auto b = std::make_unique<Walk>(walk);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(Clone_TwoAllocationsBaseline);

}  // namespace
