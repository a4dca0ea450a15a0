/*
 * Runs another program as a test peer: the constructor wires a socket to its input and a pipe to
 * its output, then spawns it. Both wait methods pull output through ReadSome into one growing
 * buffer, which is searched as a whole. An output descriptor of -1 marks the end of the output,
 * and WaitForExit moves on to reaping at that point. A program that reads its input to the end
 * needs CloseInput before WaitForExit.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, OutputMode kept) {
    // The input is a socket, so writing to a program that ended raises no
    // SIGPIPE (MSG_NOSIGNAL) and the test's signal handling stays as it is.
    int input[2];
    // If either pair cannot be created, the members keep their initial -1 and Started stays false.
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0, 1 and 2 survive the exec, while the close-on-exec originals do not.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (kept == OutputMode::Captured)
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Descriptor 1 was set by the step before, so when discarding, standard error follows it to
    // /dev/null.
    posix_spawn_file_actions_adddup2(&actions, kept == OutputMode::Captured ? output[1] : 1, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // On failure m_pid stays -1.
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent keeps only its own ends. With the write end of the pipe closed here, the read
    // side reports the end once no other process holds it.
    m_input = input[1];
    m_outputFd = output[0];
}

ChildProcess::~ChildProcess() {
    CloseInput();
    // A reaped pid may already belong to another process, so it must not be killed.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_outputFd >= 0) ::close(m_outputFd);
}

// Loops because send may take only part of the data. With the input closed, only empty data
// succeeds.
bool ChildProcess::Write(std::string_view data) {
    while (!data.empty() && m_input >= 0) {
        const ssize_t n = ::send(m_input, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return data.empty();
}

void ChildProcess::CloseInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
}

// A hang-up also wakes poll; read then returns the remaining data first and 0 afterwards.
bool ChildProcess::ReadSome(std::chrono::milliseconds timeout) {
    if (m_outputFd < 0) return false;
    pollfd entry{m_outputFd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
    char buffer[4096];
    const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(m_outputFd);
        m_outputFd = -1;
        return false;
    }
    m_output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

namespace {

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searching everything received finds text split over two reads, and also text from before the
    // call.
    while (m_output.find(text) == std::string::npos) {
        const auto left = Left(deadline);
        if (left.count() <= 0 || !ReadSome(left)) return m_output.find(text) != std::string::npos;
    }
    return true;
}

// Draining the output first keeps a program from blocking on a full pipe. The status is stored, so
// a later call returns the same result.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_outputFd >= 0 && Left(deadline).count() > 0) ReadSome(Left(deadline));
    // The output has ended, so the program is ending; reap it.
    while (!m_reaped) {
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_reaped = true;
        } else {
            // Checked after waitpid, so a program that has already ended is reaped even with no
            // time left.
            if (Left(deadline).count() <= 0) return std::nullopt;
            ::poll(nullptr, 0, 5);
        }
    }
    if (!WIFEXITED(m_status)) return std::nullopt;
    return WEXITSTATUS(m_status);
}

}  // namespace TestSupport
