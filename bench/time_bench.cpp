// QEL::Time against calling the date library directly for the same work.
// g++ 12 for 32-bit ARM reports a false maybe-uninitialized warning inside
// date::from_stream; it must be off before the headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Time/qelTime.h"

namespace {

using namespace std::chrono_literals;

// Compares zone conversion, parsing and formatting in pairs, where the function ending in _Time
// uses the wrapper and the one ending in _DateLibrary does the same work directly. Both halves of
// a pair share the constants below and this zone pointer, which is located once and kept, so the
// search by name stays out of later iterations.
const date::time_zone* Berlin() {
    static const auto* zone = date::locate_zone("Europe/Berlin");
    return zone;
}

// This wall time does not exist in Berlin: clocks jump from 02:00 to 03:00 that night. Converting
// it without a choose argument would throw; with one it becomes the moment of the jump, 01:00 UTC.
const date::local_seconds kWall = date::local_days{date::year{2024} / 3 / 31} + 2h + 30min;
const date::sys_seconds kInstant = date::sys_days{date::year{2024} / 7 / 1} + 10h + 4min + 5s;
constexpr const char* kText = "2024-03-10 12:30:00";

void ToZoneTime_Time(benchmark::State& state) {
    const QEL::Time local(kWall);
    for (auto _ : state) benchmark::DoNotOptimize(local.ToZoneTime(Berlin()));
}
BENCHMARK(ToZoneTime_Time);

void ToZoneTime_DateLibrary(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            date::zoned_time<std::chrono::seconds, const date::time_zone*>(Berlin(), kWall, date::choose::latest));
}
BENCHMARK(ToZoneTime_DateLibrary);

void Parse_Time(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(QEL::Time::Parse(Berlin(), kText));
}
BENCHMARK(Parse_Time);

// The same parse with its checks, written against the library.
void Parse_DateLibrary(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing consumes the stream, so each iteration needs a new one and its construction
        // counts towards the cost.
        std::istringstream is{std::string(kText)};
        date::fields<std::chrono::seconds> f;
        date::from_stream(is, "%Y-%m-%d %H:%M:%S", f);
        if (!is.fail() && f.ymd.ok() && f.tod.hours() < 24h && f.tod.minutes() < 60min && f.tod.seconds() < 60s) {
            const auto wall = date::local_days{f.ymd} + f.tod.to_duration();
            benchmark::DoNotOptimize(
                date::zoned_time<std::chrono::seconds, const date::time_zone*>(Berlin(), wall, date::choose::latest));
        }
    }
}
BENCHMARK(Parse_DateLibrary);

void Format_Time(benchmark::State& state) {
    // The zone is applied before the loop, so only the formatting is timed; 10:04:05 UTC reads
    // 12:04:05 in Berlin's summer time.
    const auto t = QEL::Time(kInstant).ToZoneTime(Berlin());
    for (auto _ : state) benchmark::DoNotOptimize(t.Format());
}
BENCHMARK(Format_Time);

void Format_DateLibrary(benchmark::State& state) {
    const date::zoned_time<std::chrono::seconds, const date::time_zone*> zt(Berlin(), kInstant);
    for (auto _ : state) benchmark::DoNotOptimize(date::format("%Y-%m-%d %H:%M:%S", zt));
}
BENCHMARK(Format_DateLibrary);

}  // namespace
