/*
 * Gives tests scoped control over process-wide state, such as the log configuration and the TZ
 * variable, plus small helpers for files, commands, sockets and threads. The scoped classes save
 * the old state in the constructor and put it back in the destructor, so nested objects must end
 * in reverse order. Log queries all read the captured file afresh through Text, so they see what
 * was written up to that moment. The log settings and TZ are shared by all threads of the process.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace TestSupport {

// Each % becomes a random hexadecimal digit, so parallel test runs get different directories.
TempDir::TempDir() : m_path(fs::temp_directory_path() / fs::unique_path("tarnwick-%%%%-%%%%-%%%%")) {
    fs::create_directories(m_path);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ec;
    fs::remove_all(m_path, ec);
}

// The initialisers copy the old settings before the body overwrites them. The directory is
// declared first because the file path is built from it.
LogCapture::LogCapture(QelLogLevel minimum)
    : m_file(m_dir.File("log.txt")),
      m_level(g_sc->MinimumLevel.load()),
      m_flags(g_sc->OutputFlags.load()),
      m_path(g_sc->GetLogFilePath()),
      m_maxSize(g_sc->MaximumFileSize) {
    g_sc->MaximumFileSize = 0xFFFFFFFF;
    g_sc->SetLogFilePath(m_file);
    g_sc->MinimumLevel.store(static_cast<std::int32_t>(minimum));
    g_sc->OutputFlags.store(QelLogFile);
}

// The log path is switched back before m_dir, destroyed after this body, removes the directory.
LogCapture::~LogCapture() {
    g_sc->OutputFlags.store(m_flags);
    g_sc->MinimumLevel.store(m_level);
    g_sc->SetLogFilePath(m_path);
    g_sc->MaximumFileSize = m_maxSize;
}

std::string LogCapture::Text() const {
    // Holds the log's file mutex for the read only; Clear takes the same mutex.
    std::lock_guard lock(g_sc->FileMutex);
    return ReadFile(m_file);
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines()) {
        // "<time> | <tid> | <level> | <message> [<function>] (<file>:<line>)"
        std::size_t start = 0;
        // Skips three separators to reach the message. "10:00 | 7 | Info | queue [3] full [Run]
        // (a.cpp:5)" gives "queue [3] full", because the search for the closing " [" runs from the
        // right.
        for (int i = 0; i < 3 && start != std::string::npos; ++i) {
            start = line.find(" | ", start);
            if (start != std::string::npos) start += 3;
        }
        // Lines with fewer than three separators are left out, such as the later lines of a
        // multi-line message.
        if (start == std::string::npos) continue;
        const std::size_t end = line.rfind(" [");
        messages.push_back(line.substr(start, end == std::string::npos || end < start ? std::string::npos : end - start));
    }
    return messages;
}

// Searches the raw text, including times, levels and function names, whereas Count looks at
// messages only.
bool LogCapture::Contains(std::string_view fragment) const { return Text().find(fragment) != std::string::npos; }

long LogCapture::Count(std::string_view fragment) const {
    const std::vector<std::string> messages = Messages();
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& message) { return message.find(fragment) != std::string::npos; });
}

void LogCapture::Clear() {
    std::lock_guard lock(g_sc->FileMutex);
    std::ofstream(m_file, std::ios::trunc);
}

UdpReceiver::UdpReceiver() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    // The port stays 0, so bind lets the system choose a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    timeval timeout{2, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

UdpReceiver::~UdpReceiver() { ::close(m_fd); }

std::pair<std::string, std::uint16_t> UdpReceiver::ReceiveFrom() const {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // A time-out, an error and an empty datagram all give an empty string and port 0. Datagrams
    // over 2048 bytes are cut to that length.
    if (n <= 0) return {};
    return {std::string(buffer, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    // Copied, because setenv may invalidate the pointer. An unset TZ leaves m_saved empty, which
    // the destructor tells apart from a TZ set to an empty text.
    if (const char* tz = std::getenv("TZ")) m_saved = tz;
    Use(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_saved)
        ::setenv("TZ", m_saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Can be called again inside a ScopedTimeZone to change zones; the destructor still restores the
// first saved value. tzset makes the C library take over the new TZ.
void ScopedTimeZone::Use(const std::string& zone) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string RunCommand(const std::string& command, int* exitCode) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (exitCode) *exitCode = -1;
        return output;
    }
    std::array<char, 4096> chunk{};
    // Reads to the end before pclose, so the command cannot block on a full pipe.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // -1 stands for a command that could not be started or was ended by a signal.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

int ThreadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        // The kernel keeps at most 15 characters of a thread name, so a longer name never matches.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) ++count;
    }
    return count;
}

}  // namespace TestSupport
