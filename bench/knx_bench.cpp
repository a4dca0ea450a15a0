// KNX payload codec: pack plus unpack round trips of the float layouts and of
// a time of day.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "Config/qelKnxCodec.h"

namespace {

using VT = QelValueType;

void RoundTrip(benchmark::State& state, QELVALUE value, unsigned int capacity) {
    unsigned char data[8] = {};
    QELVALUE back(value.Type);
    for (auto _ : state) {
        unsigned int length = capacity;
        benchmark::DoNotOptimize(QelValueToByteArray(value, data, length));
        benchmark::DoNotOptimize(ByteArrayToQelValue(data, length, back, false));
        benchmark::ClobberMemory();
    }
}

QELVALUE Temperature(double d) {
    QELVALUE v(VT::Temperature);
    v.Data.Double = d;
    return v;
}

void BM_Float16RoundTrip(benchmark::State& state) { RoundTrip(state, Temperature(21.5), 2); }
void BM_Float16RoundTripNegativeLarge(benchmark::State& state) { RoundTrip(state, Temperature(-30000.25), 2); }
void BM_Float32RoundTrip(benchmark::State& state) { RoundTrip(state, Temperature(21.5), 4); }

// Day 0 (no weekday): the unpacking does not read the clock.
void BM_TimeOfDayRoundTrip(benchmark::State& state) {
    QELVALUE v(VT::Time);
    v.Data.Time.Clear(true);
    v.Data.Time.SetTime(8, 30, 15, true);
    RoundTrip(state, v, 3);
}

// With a date: the packed weekday makes the unpacking read the local clock.
void BM_TimeOnWeekdayRoundTrip(benchmark::State& state) {
    ::setenv("TZ", "Europe/Berlin", 1);
    QELVALUE v(VT::Time);
    v.Data.Time.Clear(true);
    v.Data.Time.SetDateTime(2024, 5, 15, 8, 30, 15, true);
    RoundTrip(state, v, 3);
}

}  // namespace

BENCHMARK(BM_Float16RoundTrip);
BENCHMARK(BM_Float16RoundTripNegativeLarge);
BENCHMARK(BM_Float32RoundTrip);
BENCHMARK(BM_TimeOfDayRoundTrip);
BENCHMARK(BM_TimeOnWeekdayRoundTrip);
