/*
 * Exercises the datagram side of QelSocket against plain kernel sockets on loopback: sending,
 * peeking and reading, timed waits, broadcast, multicast, binding to an interface and a descriptor
 * above 1024. BoundUdp supplies an open library socket with a port chosen by the kernel, a
 * FileDescriptor usually plays the other end, and WaitFor packs a timed receive into a value that
 * can be compared. Where a test cares about the last error, it plants kUntouched first, so that
 * reading it afterwards tells whether the call wrote to it.
 */
#include <fcntl.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PAL/qelSocket.h"
#include "PAL/qelSysUtils.h"
#include "SocketPeers.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace SocketPeers;

namespace {

// Lies far above the errno numbers of Linux, so it cannot be mistaken for a real error, nor for
// the 0 that some calls store.
constexpr std::uint32_t kUntouched = 0x4242;

// A datagram socket of the library bound to an ephemeral port.
class BoundUdp {
public:
    // The checks are EXPECT because the ASSERT forms return from the function, which a constructor
    // does not allow; after a failure the test runs on with an unusable socket. The address is in
    // network order.
    explicit BoundUdp(std::uint32_t address = Loopback()) {
        EXPECT_TRUE(m_socket.Open(false, 0));
        EXPECT_TRUE(m_socket.Bind(static_cast<unsigned short>(0), address));
    }
    QelSocket& operator*() { return m_socket; }
    QelSocket* operator->() { return &m_socket; }
    // Host order, so it can go straight into To() or be compared with ntohs of a sender's port.
    std::uint16_t Port() const { return LocalPort(m_socket.Descriptor()); }

private:
    QelSocket m_socket;
};

// The address is stored as given, already in network order, while the port arrives in host order
// and is swapped here: 8080 (0x1F90) becomes 0x901F on a little-endian machine.
QELSOCKADDR To(std::uint32_t address, std::uint16_t port) {
    QELSOCKADDR to;
    to.address = address;
    to.port = htons(port);
    return to;
}

// Since data is empty both after a failed wait and after an empty datagram, ok has to be checked
// to tell them apart.
struct Received {
    bool ok = false;
    std::string data;
    QELSOCKADDR from;
};

// The length goes in as the room in the buffer and comes back as the bytes received, so the text
// is built from it and not from a terminating zero. A time-out of 0ms waits without limit, and a
// negative one fails.
Received WaitFor(QelSocket& socket, std::chrono::milliseconds timeout) {
    Received result;
    char buffer[2048];
    unsigned int length = sizeof buffer;
    result.ok = socket.WaitReceiveFrom(buffer, length, result.from, timeout);
    if (result.ok) result.data.assign(buffer, length);
    return result;
}

}  // namespace

TEST(SocketUdp, SendToAndReceiveFromAPeer) {
    const FileDescriptor peer = BoundSocket(SOCK_DGRAM);
    BoundUdp socket;
    QELSOCKADDR to = To(Loopback(), LocalPort(peer.Get()));
    ASSERT_TRUE(socket->SendTo("request", 7, to));
    const Datagram request = ReceiveDatagram(peer.Get());
    ASSERT_TRUE(request.received);
    EXPECT_EQ(request.data, "request");
    EXPECT_EQ(ntohs(request.from.sin_port), socket.Port());

    ASSERT_TRUE(SendDatagram(peer.Get(), "answer", Loopback(), socket.Port()));
    char buffer[64];
    QELSOCKADDR from;
    unsigned int length = sizeof buffer;
    ASSERT_TRUE(socket->ReceiveFrom(buffer, length, from, true));
    EXPECT_EQ(std::string(buffer, length), "answer");
    // The peek has set length to 6, the size of "answer"; without the reset the next read would be
    // offered 6 bytes of room instead of 64.
    length = sizeof buffer;
    ASSERT_TRUE(socket->ReceiveFrom(buffer, length, from, false)) << "the peek left the datagram";
    EXPECT_EQ(std::string(buffer, length), "answer");
    EXPECT_EQ(from.address, Loopback());
    EXPECT_EQ(ntohs(from.port), LocalPort(peer.Get()));

    // An empty datagram: true, length 0, last error 0 and the Verbose line.
    TestSupport::LogCapture capture;
    ASSERT_TRUE(SendDatagram(peer.Get(), "", Loopback(), socket.Port()));
    // Planted so that the 0 expected below must have been stored by the receive itself.
    socket->SetLastError(kUntouched);
    length = sizeof buffer;
    EXPECT_TRUE(socket->ReceiveFrom(buffer, length, from, false));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(socket->GetLastError(), 0u);
    EXPECT_TRUE(capture.Contains("| Verbose | Receive from: connection has been gracefully closed!")) << capture.Text();

    // The library's own empty datagram arrives, and counts as sent.
    EXPECT_TRUE(socket->SendTo("", 0, to));
    const Datagram empty = ReceiveDatagram(peer.Get());
    EXPECT_TRUE(empty.received);
    EXPECT_EQ(empty.data, "");
}

TEST(SocketUdp, WaitsOnSilenceEndAfterTheirTimeOut) {
    BoundUdp socket;
    TestSupport::LogCapture capture;
    socket->SetLastError(kUntouched);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitFor(*socket, 100ms).ok);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound 10 ms below the time-out tolerates clock rounding and still catches a wait that
    // returns at once; the 5 s leave room for a busy machine.
    EXPECT_GE(elapsed, 90ms);
    EXPECT_LT(elapsed, 5s);

    // Starts as true, so the false below must come from the call. Silence counts as success here,
    // with the answer in the argument, whereas WaitReceiveFrom reports it as a failure.
    bool readable = true;
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(socket->IsReadable(readable, 100ms));
    elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(readable);
    EXPECT_GE(elapsed, 90ms);
    EXPECT_LT(elapsed, 5s);

    EXPECT_FALSE(socket->IsPendingReceive());
    EXPECT_TRUE(socket->IsPendingSend());
    EXPECT_FALSE(socket->IsPendingError());
    // Covers the waits and queries above together: running out of time is not an error, so nothing
    // is stored and nothing is logged.
    EXPECT_EQ(socket->GetLastError(), kUntouched);
    EXPECT_TRUE(capture.Lines().empty()) << capture.Text();
}

TEST(SocketUdp, WaitWithTimeOutZeroWaitsForTheDatagram) {
    BoundUdp socket;
    // Read before the thread starts, which then captures a plain number and stays away from the
    // socket this thread waits on.
    const std::uint16_t port = socket.Port();
    std::thread peer([port] {
        const FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM, 0));
        std::this_thread::sleep_for(200ms);
        SendDatagram(fd.Get(), "late", Loopback(), port);
    });
    // The clock starts after the thread does, so part of its 200 ms may already be over; the check
    // below therefore asks for 150 ms.
    const auto start = std::chrono::steady_clock::now();
    const Received received = WaitFor(*socket, 0ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    peer.join();
    EXPECT_TRUE(received.ok);
    EXPECT_EQ(received.data, "late");
    EXPECT_EQ(received.from.address, Loopback());
    EXPECT_GE(elapsed, 150ms) << "a time-out of 0 is no limit, not a test";

    // With a datagram waiting, a negative time-out still fails the wait.
    const FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(SendDatagram(fd.Get(), "waiting", Loopback(), port));
    // Shows that the datagram is queued, so the two failures that follow come from the negative
    // time-out and not from silence. Neither may consume it, as the last wait still has to find
    // it.
    ASSERT_TRUE(socket->IsPendingReceive());
    bool readable = false;
    EXPECT_FALSE(socket->IsReadable(readable, -1ms));
    EXPECT_FALSE(WaitFor(*socket, -1ms).ok);
    EXPECT_EQ(WaitFor(*socket, 0ms).data, "waiting");
}

TEST(SocketUdp, BroadcastNeedsTheOption) {
    const FileDescriptor peer = BoundSocket(SOCK_DGRAM, htonl(INADDR_ANY));
    BoundUdp socket;
    QELSOCKADDR to = To(IpAddress2DWORD("127.255.255.255"), LocalPort(peer.Get()));
    socket->SetLastError(kUntouched);
    // Without SO_BROADCAST the kernel refuses the send with EACCES, which must reach the caller as
    // the last error.
    EXPECT_FALSE(socket->SendTo("no", 2, to));
    EXPECT_EQ(socket->GetLastError(), static_cast<std::uint32_t>(EACCES));

    ASSERT_TRUE(socket->Broadcast());
    ASSERT_TRUE(socket->SendTo("all", 3, to));
    const Datagram received = ReceiveDatagram(peer.Get());
    EXPECT_TRUE(received.received);
    EXPECT_EQ(received.data, "all");
}

TEST(SocketUdp, MulticastOnLoopback) {
    if (!MulticastInterfaceOptionAvailable()) GTEST_SKIP() << "the emulator refuses IP_MULTICAST_IF";
    const std::uint32_t group = IpAddress2DWORD("239.255.42.99");
    BoundUdp member(htonl(INADDR_ANY));
    ASSERT_TRUE(member->Multicast(group, 0, Loopback()));
    ASSERT_TRUE(member->LocalLoop());
    // Joining must also have selected loopback for outgoing multicast. The address read back here
    // then serves to set up the plain sender.
    in_addr outgoing{};
    socklen_t length = sizeof outgoing;
    ASSERT_EQ(::getsockopt(member->Descriptor(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, &length), 0);
    EXPECT_EQ(outgoing.s_addr, Loopback());

    // From a plain peer, and from the member itself through the local loop.
    const FileDescriptor sender(::socket(AF_INET, SOCK_DGRAM, 0));
    ::setsockopt(sender.Get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
    ASSERT_TRUE(SendDatagram(sender.Get(), "from peer", group, member.Port()));
    EXPECT_EQ(WaitFor(*member, 5000ms).data, "from peer");
    QELSOCKADDR to = To(group, member.Port());
    ASSERT_TRUE(member->SendTo("looped", 6, to));
    EXPECT_EQ(WaitFor(*member, 5000ms).data, "looped");

    TestSupport::LogCapture capture;
    member->SetLastError(kUntouched);
    // The kernel answers a repeated join of the same group and interface with EADDRINUSE; the
    // caller must see success instead.
    EXPECT_TRUE(member->Multicast(group, 0, Loopback())) << "a second join";
    EXPECT_EQ(member->GetLastError(), kUntouched);
    EXPECT_TRUE(capture.Contains("| Info    | No need to add multicast membership, already added.")) << capture.Text();
}

TEST(SocketUdp, BindToInterface) {
    BoundUdp socket;
    EXPECT_TRUE(socket->Bind(std::string_view("lo"), 0));
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof name;
    if (!kUnderEmulator) {
        ASSERT_EQ(::getsockopt(socket->Descriptor(), SOL_SOCKET, SO_BINDTODEVICE, name, &length), 0);
        EXPECT_STREQ(name, "lo");
    }

    if (!MulticastInterfaceOptionAvailable()) GTEST_SKIP() << "the emulator refuses IP_MULTICAST_IF";
    // With an address given as well as a name, Bind must also choose that interface for outgoing
    // multicast.
    EXPECT_TRUE(socket->Bind(std::string_view("lo"), Loopback()));
    in_addr outgoing{};
    length = sizeof outgoing;
    ASSERT_EQ(::getsockopt(socket->Descriptor(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, &length), 0);
    EXPECT_EQ(outgoing.s_addr, Loopback());
}

// poll serves descriptors beyond the 1024 of a select set.
TEST(SocketUdp, HighDescriptorWorksInTheWaits) {
    constexpr int kHigh = 1500;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit is one more than the highest descriptor, so 1500 needs a limit of 1501; with 1500
    // the highest would be 1499.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= kHigh)
        GTEST_SKIP() << "the descriptor limit " << saved.rlim_max << " does not allow " << kHigh;
    rlimit raised = saved;
    // A soft limit of 1024 becomes 1501, while one of 65536 stays as it is.
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur <= kHigh) raised.rlim_cur = kHigh + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    // A destructor restores the limit even when an ASSERT below returns early.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    std::uint16_t port = 0;
    {
        BoundUdp socket;
        // Has to come before Detach, which takes away the descriptor that Port() asks.
        port = socket.Port();
        const int low = socket->Detach();
        ASSERT_EQ(::dup2(low, kHigh), kHigh);
        ::close(low);
        QelSocket high;
        // The result is false although the descriptor has been taken over, as the next check
        // shows, so it must not be read as a success flag.
        EXPECT_FALSE(high.Attach(kHigh));
        ASSERT_EQ(high.Descriptor(), kHigh);

        const FileDescriptor peer(::socket(AF_INET, SOCK_DGRAM, 0));
        bool readable = true;
        EXPECT_TRUE(high.IsReadable(readable, 100ms));
        EXPECT_FALSE(readable);
        ASSERT_TRUE(SendDatagram(peer.Get(), "one", Loopback(), port));
        EXPECT_TRUE(high.IsReadable(readable, 5000ms));
        EXPECT_TRUE(readable);
        EXPECT_TRUE(high.IsPendingReceive());
        EXPECT_EQ(WaitFor(high, 5000ms).data, "one");
        ASSERT_TRUE(SendDatagram(peer.Get(), "two", Loopback(), port));
        EXPECT_EQ(WaitFor(high, 0ms).data, "two");
    }
    EXPECT_EQ(::fcntl(kHigh, F_GETFD), -1) << "closed with the socket";
}
