#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "InterleavedMain.h"
#include "PAL/qelLog.h"

namespace {

// A log file in a fresh directory, large enough never to rotate during a run.
class BenchLogFile {
public:
    BenchLogFile()
        : m_dir(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tarnwick-bench-%%%%%%")) {
        boost::filesystem::create_directories(m_dir);
        m_path = (m_dir / "bench.log").string();
    }
    ~BenchLogFile() { boost::filesystem::remove_all(m_dir); }
    const std::string& Path() const { return m_path; }

private:
    boost::filesystem::path m_dir;
    std::string m_path;
};

// The bytes one record appends: the line of a typical call.
const std::string kLine =
    "2024-03-05 07:08:09.042+0000 |    1234 | Error   | Open socket failed (errno=24)! [Open] (qelSocket.cpp:31)\n";

// Gate cost per call: 16 calls an iteration keep the harness's own loop out
// of the figure (see items_per_second).
constexpr int kCallsPerIteration = 16;

// Calls the gate the way every call site does, with the record set as given.
void RunGate(benchmark::State& state, std::uint32_t flags, QelLogLevel level) {
    g_sc->OutputFlags = flags;
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Error);
    int value = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            if (QelLoggingStateIsActive(level)) QelLog(level, fmt::format("value {}", value), __func__, __FILE_NAME__, __LINE__);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    g_sc->OutputFlags = 0;
}

void BM_LogLevelOff(benchmark::State& state) { RunGate(state, QelLogFile, QelLogLevel::Verbose); }
BENCHMARK(BM_LogLevelOff);

void BM_LogOutputsOff(benchmark::State& state) { RunGate(state, 0, QelLogLevel::Error); }
BENCHMARK(BM_LogOutputsOff);

void BM_LogFileLine(benchmark::State& state) {
    BenchLogFile file;
    g_sc->SetLogFilePath(file.Path());
    g_sc->MaximumFileSize = 0xFFFFFFFF;
    g_sc->MinimumLevel = static_cast<std::int32_t>(QelLogLevel::Verbose);
    g_sc->OutputFlags = QelLogFile;
    for (auto _ : state) QelLog(QelLogLevel::Error, "Open socket failed (errno=24)!", "Open", "qelSocket.cpp", 31);
    g_sc->OutputFlags = 0;
}
BENCHMARK(BM_LogFileLine);

// Baselines of a per-line file output that keeps no descriptor and checks the
// size before every line: open + append + close of the same bytes, and the
// floors with the size check, open + fstat + append + close and open + lseek
// to the end + append + close (the library's way of taking the size).
template <class SizeCheck>
void RunBaseline(benchmark::State& state, SizeCheck check) {
    BenchLogFile file;
    for (auto _ : state) {
        const int fd = ::open(file.Path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        check(fd);
        benchmark::DoNotOptimize(::write(fd, kLine.data(), kLine.size()));
        ::close(fd);
    }
}

void BM_BaselineOpenAppendClose(benchmark::State& state) {
    RunBaseline(state, [](int) {});
}
BENCHMARK(BM_BaselineOpenAppendClose);

void BM_BaselineOpenFstatAppendClose(benchmark::State& state) {
    RunBaseline(state, [](int fd) {
        struct stat status;
        benchmark::DoNotOptimize(::fstat(fd, &status));
    });
}
BENCHMARK(BM_BaselineOpenFstatAppendClose);

void BM_BaselineOpenSeekAppendClose(benchmark::State& state) {
    RunBaseline(state, [](int fd) { benchmark::DoNotOptimize(::lseek64(fd, 0, SEEK_END)); });
}
BENCHMARK(BM_BaselineOpenSeekAppendClose);

}  // namespace

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
