#pragma once
// main() of a benchmark program whose figures are ratios to baselines in the
// same binary: the repetitions of all its benchmarks run in one random
// interleaved order, so that both sides of a ratio meet the same machine, and
// the aggregates (median among them) are reported. Flags given on the command
// line override these defaults.
#include <vector>

#include <benchmark/benchmark.h>

#define TARNWICK_INTERLEAVED_BENCHMARK_MAIN()                                        \
    int main(int argc, char** argv) {                                                \
        char interleave[] = "--benchmark_enable_random_interleaving=true";           \
        char repetitions[] = "--benchmark_repetitions=9";                            \
        char aggregates[] = "--benchmark_report_aggregates_only=true";               \
        std::vector<char*> args{argv[0], interleave, repetitions, aggregates};       \
        args.insert(args.end(), argv + 1, argv + argc);                              \
        int count = static_cast<int>(args.size());                                   \
        args.push_back(nullptr);                                                     \
        benchmark::Initialize(&count, args.data());                                  \
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;    \
        benchmark::RunSpecifiedBenchmarks();                                         \
        benchmark::Shutdown();                                                       \
        return 0;                                                                    \
    }
