// UDP loopback round trip (one datagram there and one back between two
// sockets of one thread) through QelSocket's SendTo and WaitReceiveFrom,
// against raw sendto/poll/recvfrom in the same binary; and the cost of one
// default-interface look-up against reading the route file alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "Common/qelHelper.h"
#include "PAL/qelDeviceInfoLx.h"
#include "PAL/qelSocket.h"

namespace {

using namespace std::chrono_literals;

// Times a UDP echo between two loopback sockets, once through the wrapper class and once on bare
// system calls, and a default-interface look-up beside a plain read of the route table. Both echo
// benchmarks bind their sockets, learn the ports through LocalPort and then send the payload from
// a to b and back, one trip per iteration. A reply that is missing or not 32 bytes long ends the
// run with an error, so a broken path does not yield a timing.
constexpr char kPayload[] = "0123456789abcdef0123456789abcdef";  // 32 bytes and the terminator
constexpr unsigned int kLength = sizeof kPayload - 1;

// The sockets are bound to port 0, which lets the kernel pick a free port; getsockname is how that
// choice becomes known. The result is in host order, so callers apply htons again.
std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void BM_UdpRoundTripQelSocket(benchmark::State& state) {
    QelSocket a;
    QelSocket b;
    a.Open(false, 0);
    b.Open(false, 0);
    a.Bind(static_cast<unsigned short>(0), htonl(INADDR_LOOPBACK));
    b.Bind(static_cast<unsigned short>(0), htonl(INADDR_LOOPBACK));
    QELSOCKADDR toA;
    QELSOCKADDR toB;
    toA.address = toB.address = htonl(INADDR_LOOPBACK);
    toA.port = htons(LocalPort(a.Descriptor()));
    toB.port = htons(LocalPort(b.Descriptor()));
    char buffer[64];
    QELSOCKADDR from;
    for (auto _ : state) {
        // length carries the buffer's capacity, 64, into the receive and the datagram's size out
        // of it; b then echoes that many bytes.
        unsigned int length = sizeof buffer;
        a.SendTo(kPayload, kLength, toB);
        b.WaitReceiveFrom(buffer, length, from, 1000ms);
        b.SendTo(buffer, length, toA);
        length = sizeof buffer;
        if (!a.WaitReceiveFrom(buffer, length, from, 1000ms) || length != kLength) {
            state.SkipWithError("round trip lost");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same round trip on bare descriptors.
bool RawWaitReceive(int fd, char* buffer, std::size_t& length, sockaddr_in& from) {
    pollfd entry{fd, POLLIN, 0};
    // poll returns 0 after one second of silence and -1 on an error, so anything but 1 means there
    // is nothing to read.
    if (::poll(&entry, 1, 1000) != 1) return false;
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;
    length = static_cast<std::size_t>(n);
    return true;
}

void BM_UdpRoundTripRaw(benchmark::State& state) {
    const Helper::File::FileDescriptor a(::socket(AF_INET, SOCK_DGRAM, 0));
    const Helper::File::FileDescriptor b(::socket(AF_INET, SOCK_DGRAM, 0));
    // The port stays zero, so the same structure can be bound twice and still give two different
    // ports.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(a.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::bind(b.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in toA = local;
    sockaddr_in toB = local;
    toA.sin_port = htons(LocalPort(a.Get()));
    toB.sin_port = htons(LocalPort(b.Get()));
    char buffer[64];
    sockaddr_in from{};
    for (auto _ : state) {
        std::size_t length = sizeof buffer;
        ::sendto(a.Get(), kPayload, kLength, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB);
        // A timeout here leaves length at 64, so b sends 64 bytes back and the size check on a's
        // side reports the lost datagram.
        RawWaitReceive(b.Get(), buffer, length, from);
        ::sendto(b.Get(), buffer, length, 0, reinterpret_cast<sockaddr*>(&toA), sizeof toA);
        // Restores the full capacity; with 32 left over, recvfrom would cut a longer datagram to
        // 32 bytes and the check would accept it.
        length = sizeof buffer;
        if (!RawWaitReceive(a.Get(), buffer, length, from) || length != kLength) {
            state.SkipWithError("round trip lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetDefaultInterface(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetDefaultInterface());
}

// The floor of a look-up: reading the route file without parsing it.
void BM_ReadRouteFileOnly(benchmark::State& state) {
    std::string table;
    for (auto _ : state) {
        Helper::File::read_file("/proc/net/route", table);
        benchmark::DoNotOptimize(table);
    }
}

}  // namespace

BENCHMARK(BM_UdpRoundTripQelSocket);
BENCHMARK(BM_UdpRoundTripRaw);
BENCHMARK(BM_GetDefaultInterface);
BENCHMARK(BM_ReadRouteFileOnly);
