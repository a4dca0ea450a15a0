#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "PAL/qelLog.h"
#include "support/ChildProcess.h"

namespace TestSupport {

// A fresh directory below the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }
    std::string File(std::string_view name) const { return (m_path / std::string(name)).string(); }

private:
    boost::filesystem::path m_path;
};

// Routes every log record into a file of its own for the life of the object
// and restores the previous configuration afterwards.
class LogCapture {
public:
    explicit LogCapture(QelLogLevel minimum = QelLogLevel::Verbose);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const;
    std::vector<std::string> Lines() const;
    // The message parts ("<message> [<function>] (<file>:<line>)" stripped to the message).
    std::vector<std::string> Messages() const;
    bool Contains(std::string_view fragment) const;
    // How many messages contain the fragment.
    long Count(std::string_view fragment) const;
    void Clear();

private:
    TempDir m_dir;
    std::string m_file;
    std::int32_t m_level;
    std::uint32_t m_flags;
    std::string m_path;
    std::uint32_t m_maxSize;
};

// A UDP socket bound to an ephemeral loopback port, receiving with a 2 s time-out.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    std::uint16_t Port() const { return m_port; }
    // One datagram; empty after the time-out.
    std::string Receive() const { return ReceiveFrom().first; }
    // One datagram and the sender's port.
    std::pair<std::string, std::uint16_t> ReceiveFrom() const;

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// Sets TZ (and tzset) for the life of the object and restores the process's
// previous TZ afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void Use(const std::string& zone);

private:
    std::optional<std::string> m_saved;
};

// The threads of this process that carry the name.
int ThreadsNamed(const std::string& name);

// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);

// Runs a command through the shell and returns its standard output.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);

}  // namespace TestSupport
