// QELVALUE text forms per storage type, with the formatting and parsing
// library calls alone as baselines.
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Config/qelValue.h"

namespace {

using VT = QelValueType;

// The same moment as the text of the "QelTime" sample below; the two have to be changed together.
QELTIME Friday() {
    QELTIME t;
    t.Clear(true);
    t.SetDateTime(2024, 5, 17, 8, 30, 0, true);
    return t;
}

// One value per storage type; the argument of each benchmark picks one.
struct Sample {
    const char* name;
    QELVALUE value;
    const char* text;  // what FromString parses into a value of that type
};

const std::vector<Sample>& Samples() {
    // Built once, on the first call. That call comes from ForEachSample while the benchmarks
    // register themselves, before main, which is why this is a function-local static. TZ is set
    // first, so that the time sample does not depend on the machine's zone.
    static const std::vector<Sample> samples = [] {
        ::setenv("TZ", "UTC", 1);
        // The storage type is given first, then the value is assigned. The casts and suffixes at
        // the calls pick the C++ type assigned: 4000000000 does not fit a signed 32-bit integer,
        // nor 18000000000000000000 a signed 64-bit one.
        auto make = [](VT type, auto x) {
            QELVALUE v(type);
            v = x;
            return v;
        };
        QELVALUE time(VT::DateTime);
        time.Data.Time = Friday();
        return std::vector<Sample>{
            {"bool", make(VT::Binary, true), "1"},
            {"BYTE", make(VT::Byte, static_cast<unsigned char>(200)), "200"},
            {"DWORD", make(VT::DWord, 4000000000u), "4000000000"},
            {"DWORDLONG", make(VT::QWord, 18000000000000000000ull), "18000000000000000000"},
            {"double", make(VT::Float, 21.53), "21.53"},
            {"QelTime", time, "2024-05-17 08:30:00"},
            {"LONG", make(VT::Integer, -123456), "-123456"},
            {"LONGLONG", make(VT::Int64, -1234567890123ll), "-1234567890123"},
            {"string", make(VT::String, "living room"), "living room"},
        };
    }();
    return samples;
}

// Registers one run per index, 0 to 8 for the nine samples, so a sample added to the list reaches
// every benchmark that applies this.
void ForEachSample(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(Samples().size()); ++i) b->Arg(i);
}

// The label puts the type's name beside the bare index in the output. The reference stays valid
// because the samples are static.
const Sample& Pick(benchmark::State& state) {
    const Sample& s = Samples()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(s.name);
    return s;
}

void ToString(benchmark::State& state) {
    const QELVALUE v = Pick(state).value;
    for (auto _ : state) benchmark::DoNotOptimize(v.ToString());
}
BENCHMARK(ToString)->Apply(ForEachSample);

void FromString(benchmark::State& state) {
    const Sample& s = Pick(state);
    const std::string text = s.text;
    // FromString parses into the type the value already has, so the type is set here, once,
    // outside the measured loop.
    QELVALUE v(s.value.Type);
    for (auto _ : state) benchmark::DoNotOptimize(v.FromString(text));
}
BENCHMARK(FromString)->Apply(ForEachSample);

void Serialize(benchmark::State& state) {
    const QELVALUE v = Pick(state).value;
    // One string serves all iterations, so its buffer can be reused instead of being allocated
    // each time.
    std::string out;
    for (auto _ : state) {
        v.Serialize(out, true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(Serialize)->Apply(ForEachSample);

void Deserialize(benchmark::State& state) {
    // The input is written once by Serialize, with the same flag as in the benchmark above. Unlike
    // in FromString, the target is given no type beforehand.
    std::string typed;
    Pick(state).value.Serialize(typed, true);
    QELVALUE v;
    for (auto _ : state) benchmark::DoNotOptimize(v.Deserialize(typed));
}
BENCHMARK(Deserialize)->Apply(ForEachSample);

// --- baselines ------------------------------------------------------------------

// Float display against the formatting call alone.
void FloatToString_Fmt(benchmark::State& state) {
    // Passing the variable through DoNotOptimize hides its value from the compiler, which could
    // otherwise format the constant in advance. The result is "21.530000".
    double d = 21.53;
    benchmark::DoNotOptimize(d);
    for (auto _ : state) benchmark::DoNotOptimize(fmt::format("{:.6f}", d));
}
BENCHMARK(FloatToString_Fmt);

// Parsing against std::from_chars alone, for a double and an integer.
void FloatParse_FromChars(benchmark::State& state) {
    const std::string text = "21.53";
    for (auto _ : state) {
        // Reset in each round, because from_chars leaves its output untouched when parsing fails.
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(FloatParse_FromChars);

void IntegerParse_FromChars(benchmark::State& state) {
    const std::string text = "-123456";
    for (auto _ : state) {
        int v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(IntegerParse_FromChars);

}  // namespace
