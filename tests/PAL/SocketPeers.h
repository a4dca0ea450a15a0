#pragma once
// Peers of the socket tests: plain POSIX sockets on loopback, so the tests
// depend on nothing of the class under test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Common/qelHelper.h"

namespace SocketPeers {

using Helper::File::FileDescriptor;

inline std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

inline sockaddr_in Address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

inline std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to an ephemeral port of the address.
inline FileDescriptor BoundSocket(int type, std::uint32_t address = Loopback()) {
    FileDescriptor fd(::socket(AF_INET, type, 0));
    const sockaddr_in local = Address(address, 0);
    ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    return fd;
}

inline FileDescriptor Listener() {
    FileDescriptor fd = BoundSocket(SOCK_STREAM);
    ::listen(fd.Get(), 4);
    return fd;
}

inline FileDescriptor ConnectTo(std::uint16_t port) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in remote = Address(Loopback(), port);
    ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    return fd;
}

// Accepts one connection, waiting at most the time-out.
inline FileDescriptor AcceptOne(int listener, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return FileDescriptor();
    return FileDescriptor(::accept(listener, nullptr, nullptr));
}

inline bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to `count` bytes, stopping early at the end of the stream or after
// the time-out without data.
inline std::string ReceiveUpTo(int fd, std::size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) break;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Receives through the socket under test until `count` bytes have arrived or
// a receive fails or ends.
template <typename Socket>
std::string ReceiveAll(Socket& socket, std::size_t count) {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
        unsigned int length = sizeof buffer;
        if (!socket.Receive(buffer, length, false) || length == 0) break;
        data.append(buffer, length);
    }
    return data;
}

inline bool SendDatagram(int fd, std::string_view data, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in to = Address(address, port);
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(data.size());
}

struct Datagram {
    bool received = false;
    std::string data;
    sockaddr_in from{};
};

inline Datagram ReceiveDatagram(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Datagram result;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return result;
    char buffer[2048];
    socklen_t length = sizeof result.from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&result.from), &length);
    if (n < 0) return result;
    result.received = true;
    result.data.assign(buffer, static_cast<std::size_t>(n));
    return result;
}

// qemu-user refuses some socket options instead of passing them on; what
// needs them is skipped there.
constexpr bool kUnderEmulator = sizeof(TARNWICK_TEST_EMULATOR) > 1;

inline bool MulticastInterfaceOptionAvailable() {
    const FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM, 0));
    const in_addr loopback{Loopback()};
    return ::setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) == 0 ||
           errno != ENOPROTOOPT;
}

// 64-bit FNV-1a, fed piece by piece.
class Fnv1a {
public:
    void Add(const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            m_hash ^= static_cast<unsigned char>(data[i]);
            m_hash *= 0x100000001B3ull;
        }
    }
    std::uint64_t Value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xCBF29CE484222325ull;
};

}  // namespace SocketPeers
