#pragma once
// Test peers that are programs of their own. Needs nothing of the library, so
// benchmarks can use it too.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// A program started with a socket to its standard input and a pipe from its
// standard output and error (merged, or discarded); killed and reaped with
// the object. Started by the calling thread, it inherits that thread's CPU
// affinity.
class ChildProcess {
public:
    enum class OutputMode { Captured, Discarded };

    // argv[0] is searched in PATH.
    explicit ChildProcess(const std::vector<std::string>& argv, OutputMode mode = OutputMode::Captured);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Write(std::string_view data);
    void CloseInput();
    // Reads until the output holds `text`, the output ends or the time-out
    // passes; true when the text was seen.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // Reads until the output ends, then reaps the program: its exit code, or
    // empty when it did not end in time (or died by a signal).
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // What the program wrote so far.
    const std::string& Output() const { return m_output; }

private:
    // Reads what is there, waiting at most the time-out; false at the end of
    // the output or after the time-out without data.
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_outputFd = -1;
    std::string m_output;
    bool m_reaped = false;
    int m_status = 0;
};

}  // namespace TestSupport
