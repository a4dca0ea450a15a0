/*
 * Checks QelSocket without a TLS provider, along with address parsing and the error texts it
 * reports. Much of the work is done by tables whose rows hold a callable, so one loop can run many
 * operations on a fresh socket and apply the same checks to each. The loops plant a marker as last
 * error before the call and compare it afterwards, which separates an error that was stored from
 * one that was only logged. Log output is captured and compared as exact text, so rewording a
 * message in the socket code means changing the expected strings here.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PAL/qelSocket.h"
#include "PAL/qelSysUtils.h"
#include "SocketPeers.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace SocketPeers;
using TestSupport::UdpReceiver;

namespace {

// A marker that differs from 0 and from the errno values expected below, so finding it again means
// that the call stored nothing.
constexpr std::uint32_t kUntouched = 0x4242;

}  // namespace

TEST(SocketAddress, TextAssignmentTable) {
    // The accepted form is four dotted numbers from 0 to 255, with leading blanks and trailing
    // text allowed. A part of 256, a negative one, one too large for 32 bits, or a missing part
    // rejects the whole text, as do an empty and a null text.
    struct Case {
        const char* text;
        std::uint8_t bytes[4];
        // When false, the assignment must keep the earlier address whole, with no bytes taken over
        // from a partly valid text such as "192.168.1".
        bool changes;
    } cases[] = {
        {"192.168.1.10", {192, 168, 1, 10}, true},
        {"  10.0.0.1 trailing", {10, 0, 0, 1}, true},
        {"0.0.0.0", {0, 0, 0, 0}, true},
        {"255.255.255.255", {255, 255, 255, 255}, true},
        {"256.1.2.3", {}, false},
        {"300.-1.2.3", {}, false},
        {"1.2.3.-1", {}, false},
        {"1.2.3.99999999999", {}, false},
        {"192.168.1", {}, false},
        {"a.b.c.d", {}, false},
        {"", {}, false},
        {nullptr, {}, false},
    };
    for (const auto& c : cases) {
        // Streaming a null char pointer into the trace is not allowed, so the null row gets a
        // printable name.
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        QELSOCKADDR address;
        address.address = 0x11223344;
        address.port = htons(99);
        address = c.text;
        EXPECT_EQ(address.family, AF_INET);
        EXPECT_EQ(address.port, htons(99));
        if (c.changes)
            EXPECT_EQ(std::memcmp(&address.address, c.bytes, 4), 0);
        else
            EXPECT_EQ(address.address, 0x11223344u);
    }
}

// Equal size and offsets let a QELSOCKADDR stand where the system calls expect a sockaddr_in.
// Adding or reordering a field would make them read the port or address from the wrong bytes.
TEST(Socket, LayoutMatchesSockaddrIn) {
    EXPECT_EQ(sizeof(QELSOCKADDR), sizeof(sockaddr_in));
    EXPECT_EQ(offsetof(QELSOCKADDR, port), offsetof(sockaddr_in, sin_port));
    EXPECT_EQ(offsetof(QELSOCKADDR, address), offsetof(sockaddr_in, sin_addr));
}

TEST(Socket, SendToLoopbackReceiver) {
    UdpReceiver receiver;
    QelSocket socket;
    EXPECT_FALSE(socket.IsOpen());
    ASSERT_TRUE(socket.Open(false, 0));
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_FALSE(socket.Open(false, 0)) << "already open";

    QELSOCKADDR to;
    // The port field is in network byte order, as in sockaddr_in, so the receiver's host-order
    // port has to be converted.
    to.port = htons(receiver.Port());
    to.address = IpAddress2DWORD("127.0.0.1");
    const std::string message = "<134> Mar 05 07:08:09 x";
    ASSERT_TRUE(socket.SendTo(message.data(), static_cast<unsigned>(message.size()), to));
    EXPECT_EQ(receiver.Receive(), message);

    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
    // Close shuts the socket down first, and for a datagram socket without a peer that gives
    // ENOTCONN. Close still returns true, so a last error after a successful Close does not mean
    // that it failed.
    EXPECT_EQ(socket.GetLastError(), static_cast<std::uint32_t>(ENOTCONN)) << "from the internal shutdown";
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.SendTo(message.data(), 1, to));
}

// Every operation on a closed socket: its result, the last error untouched
// and, except where the operation makes no open check, no log line.
TEST(Socket, ClosedSocketTable) {
    // Sending zero bytes or an empty text is expected to succeed even here, since there is nothing
    // to send. Results that are not bool are turned into one: an address of 0 or a descriptor of
    // -1 counts as false.
    struct Row {
        const char* name;
        std::function<bool(QelSocket&)> call;
        bool result;
        bool logs = false;
    };
    const std::uint32_t loopback = Loopback();
    char buffer[16];
    // The lambdas hold buffer and loopback by reference, so both must be declared before the table
    // and live as long as it does.
    const Row rows[] = {
        {"Timeout", [](QelSocket& s) { return s.Timeout(100ms); }, false},
        {"Reuse", [](QelSocket& s) { return s.Reuse(); }, false},
        {"LocalLoop", [](QelSocket& s) { return s.LocalLoop(); }, false},
        {"Multicast", [&](QelSocket& s) { return s.Multicast(IpAddress2DWORD("239.1.2.3"), 0, loopback); }, false},
        {"Broadcast", [](QelSocket& s) { return s.Broadcast(); }, false},
        {"Connect", [&](QelSocket& s) { return s.Connect(80, loopback); }, false},
        {"Bind port", [&](QelSocket& s) { return s.Bind(static_cast<unsigned short>(0), loopback); }, false},
        {"Shutdown", [](QelSocket& s) { return s.Shutdown(SHUT_RDWR); }, false},
        {"Close", [](QelSocket& s) { return s.Close(); }, false},
        {"Listen", [](QelSocket& s) { return s.Listen(4); }, false},
        {"Accept",
         [](QelSocket& s) {
             QelSocket client;
             QELSOCKADDR peer;
             return s.Accept(client, peer);
         },
         false},
        {"Receive",
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             return s.Receive(buffer, length, false);
         },
         false},
        {"ReceiveFrom",
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             QELSOCKADDR from;
             return s.ReceiveFrom(buffer, length, from, false);
         },
         false},
        {"WaitReceiveFrom",
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             QELSOCKADDR from;
             return s.WaitReceiveFrom(buffer, length, from, 0ms);
         },
         false},
        {"Send data", [](QelSocket& s) { return s.Send("x", 1u); }, false},
        {"Send text", [](QelSocket& s) { return s.Send("x"); }, false},
        {"Send length 0", [](QelSocket& s) { return s.Send("x", 0u); }, true},
        {"Send empty text", [](QelSocket& s) { return s.Send(""); }, true},
        {"SendTo",
         [](QelSocket& s) {
             QELSOCKADDR to;
             return s.SendTo("x", 1, to);
         },
         false},
        {"IsReadable",
         [](QelSocket& s) {
             // Starts as true so that the combined result is false in one case alone: the call
             // failed and also left the flag as it was.
             bool readable = true;
             return s.IsReadable(readable, 0ms) || !readable;
         },
         false},
        {"IsPendingReceive", [](QelSocket& s) { return s.IsPendingReceive(); }, false},
        {"IsPendingSend", [](QelSocket& s) { return s.IsPendingSend(); }, false},
        {"IsPendingError", [](QelSocket& s) { return s.IsPendingError(); }, false},
        {"GetSockName", [](QelSocket& s) { return s.GetSockName() != 0; }, false},
        {"GetPeerName", [](QelSocket& s) { return s.GetPeerName() != 0; }, false},
        {"Detach", [](QelSocket& s) { return s.Detach() != -1; }, false},
        {"Bind interface (no open check)", [](QelSocket& s) { return s.Bind(std::string_view("lo"), 0); }, false, true},
    };
    TestSupport::LogCapture capture;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture.Clear();
        QelSocket socket;
        // Each row gets a new socket and a new marker, so neither an error nor a state can leak
        // from one operation into the next.
        socket.SetLastError(kUntouched);
        EXPECT_EQ(row.call(socket), row.result);
        EXPECT_FALSE(socket.IsOpen());
        EXPECT_EQ(socket.GetLastError(), kUntouched);
        // An exact count is compared, so a second line from the interface bind would fail the row
        // just as a first line from any other would.
        EXPECT_EQ(capture.Lines().size(), row.logs ? 1u : 0u) << capture.Text();
    }

    // The opposite case: Open on a socket that is already open is refused as quietly as the
    // operations above, even when asked for another type.
    QelSocket open;
    ASSERT_TRUE(open.Open(false, 0));
    open.SetLastError(kUntouched);
    capture.Clear();
    EXPECT_FALSE(open.Open(true, 0)) << "Open refuses an open socket";
    EXPECT_EQ(open.GetLastError(), kUntouched);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(Socket, OpenFailureSetsErrnoAndLogs) {
    TestSupport::LogCapture capture;
    QelSocket socket;
    EXPECT_FALSE(socket.Open(false, 9999));  // no such protocol for a datagram socket
    EXPECT_FALSE(socket.IsOpen());
    // The exact errno is left open here; the message check below ties the logged number to
    // whatever was stored.
    EXPECT_NE(socket.GetLastError(), 0u);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Open socket failed (errno=" + std::to_string(socket.GetLastError()) + ")!");
}

// Failing system calls: the errno stored (or nothing) and the one Error line.
TEST(Socket, FailureLinesTable) {
    const std::uint32_t loopback = Loopback();
    const std::uint32_t foreign = IpAddress2DWORD("203.0.113.7");  // not on any interface here
    char buffer[16];
    struct Row {
        const char* name;
        // Passed to Open: true makes a TCP socket, false a UDP one. The type decides the error, as
        // Listen needs a datagram socket to fail with EOPNOTSUPP.
        bool stream;
        std::function<bool(QelSocket&)> call;
        std::uint32_t stored;  // kUntouched: nothing stored
        std::string message;
        // Marks rows that first have to set the multicast interface, so they can be skipped where
        // that option is not available.
        bool setsMulticastInterface = false;
    };
    // The numbers in the messages are Linux errno values, for instance 99 for EADDRNOTAVAIL and
    // 107 for ENOTCONN. Both rows that bind by interface name expect kUntouched: that overload
    // writes its errno to the log but does not store it, so a caller can't learn the cause from
    // GetLastError.
    const Row rows[] = {
        {"Bind to a foreign address", false, [&](QelSocket& s) { return s.Bind(4321, foreign); }, EADDRNOTAVAIL,
         "Bind socket failed (errno=99, port=4321, address=" + std::to_string(foreign) + ")!"},
        {"Listen on a datagram socket", false, [](QelSocket& s) { return s.Listen(5); }, EOPNOTSUPP,
         "Listen socket failed (errno=95, max. pending connections=5)!"},
        {"Accept without Listen", true,
         [](QelSocket& s) {
             QelSocket client;
             QELSOCKADDR peer;
             const bool accepted = s.Accept(client, peer);
             // False requires both that Accept refused and that the client socket was not left
             // open by the attempt.
             return accepted || client.IsOpen();
         },
         EINVAL, "Accept socket failed (errno=22)!"},
        {"Shutdown with an invalid how", false, [](QelSocket& s) { return s.Shutdown(7); }, EINVAL,
         "Shutdown socket failed (errno=22, how=7)!"},
        {"Receive unconnected", true,
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             return s.Receive(buffer, length, false);
         },
         ENOTCONN, "Receive from failed (errno=107)!"},
        {"ReceiveFrom unconnected", true,
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             QELSOCKADDR from;
             return s.ReceiveFrom(buffer, length, from, false);
         },
         ENOTCONN, "Receive from failed (errno=107)!"},
        {"WaitReceiveFrom unconnected", true,
         [&](QelSocket& s) {
             unsigned int length = sizeof buffer;
             QELSOCKADDR from;
             // The expected error is ENOTCONN and not a time-out, so the failure has to come from
             // the receive and not from 1000 ms passing.
             return s.WaitReceiveFrom(buffer, length, from, 1000ms);
         },
         ENOTCONN, "Wait receive from failed (errno=107)!"},
        {"Send unconnected", true, [](QelSocket& s) { return s.Send("x", 1u); }, EPIPE, "Send failed (errno=32)!"},
        {"Negative time-out", false, [](QelSocket& s) { return s.Timeout(-1ms); }, EDOM,
         "Set timeout on socket failed (errno = 33)!"},
        {"Multicast on a foreign interface", false,
         [&](QelSocket& s) { return s.Multicast(IpAddress2DWORD("239.1.2.3"), 0, foreign); }, EADDRNOTAVAIL,
         "Set multicast address on socket failed (errno=99)!", true},
        {"Multicast join of a unicast address", false,
         [&](QelSocket& s) { return s.Multicast(IpAddress2DWORD("10.0.0.1"), 0, loopback); }, EINVAL,
         "Add multicast membership on socket failed (errno=22)!", true},
        {"Bind to an unknown interface", false, [](QelSocket& s) { return s.Bind(std::string_view("nosuch0"), 0); },
         kUntouched, "bind socket to interface nosuch0 failed, errno = 19"},
        {"Bind to lo with a foreign address", false,
         [&](QelSocket& s) { return s.Bind(std::string_view("lo"), foreign); }, kUntouched,
         "bind socket to address failed, errno = 99", true},
    };
    const bool multicastInterface = MulticastInterfaceOptionAvailable();
    TestSupport::LogCapture capture(QelLogLevel::Error);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.setsMulticastInterface && !multicastInterface) continue;  // refused by the emulator
        QelSocket socket;
        ASSERT_TRUE(socket.Open(row.stream, 0));
        socket.SetLastError(kUntouched);
        // Cleared after Open so that the comparison below sees the messages of the tested call
        // alone.
        capture.Clear();
        EXPECT_FALSE(row.call(socket));
        EXPECT_EQ(socket.GetLastError(), row.stored);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{row.message});
        // A failed operation does not close the socket; the caller still owns it and may try again
        // or close it.
        EXPECT_TRUE(socket.IsOpen());
    }
}

TEST(Socket, OptionSettersSetTheirOption) {
    struct Row {
        const char* name;
        std::function<bool(QelSocket&)> call;
        int level;
        int option;
    } rows[] = {
        {"Reuse", [](QelSocket& s) { return s.Reuse(); }, SOL_SOCKET, SO_REUSEADDR},
        {"Broadcast", [](QelSocket& s) { return s.Broadcast(); }, SOL_SOCKET, SO_BROADCAST},
        {"LocalLoop", [](QelSocket& s) { return s.LocalLoop(); }, IPPROTO_IP, IP_MULTICAST_LOOP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QelSocket socket;
        ASSERT_TRUE(socket.Open(false, 0));
        // Linux turns multicast loopback on by default. Without switching it off first, the check
        // for 1 would pass even if LocalLoop did nothing.
        if (row.option == IP_MULTICAST_LOOP) {
            const int off = 0;
            ::setsockopt(socket.Descriptor(), row.level, row.option, &off, sizeof off);
        }
        EXPECT_TRUE(row.call(socket));
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(socket.Descriptor(), row.level, row.option, &value, &length), 0);
        EXPECT_EQ(value, 1);
    }

    QelSocket socket;
    ASSERT_TRUE(socket.Open(false, 0));
    TestSupport::LogCapture capture;
    // 1500 ms splits into 1500 / 1000 = 1 second and a rest of 500 ms, which is 500000
    // microseconds. One call has to set both the receive and the send direction.
    EXPECT_TRUE(socket.Timeout(1500ms));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Set receive and send timeout to 1s and 500000us."});
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval value{};
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(socket.Descriptor(), SOL_SOCKET, option, &value, &length), 0);
        EXPECT_EQ(value.tv_sec, 1);
        EXPECT_EQ(value.tv_usec, 500000);
    }
}

TEST(Socket, DetachAndAttach) {
    QelSocket socket;
    ASSERT_TRUE(socket.Open(false, 0));
    // From here the descriptor belongs to the test, and the socket counts as closed until another
    // one is attached.
    const int fd = socket.Detach();
    EXPECT_GE(fd, 0);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "Detach leaves the descriptor open";

    // The result tells whether an earlier descriptor was closed, not whether the new one was
    // adopted. It is false here although the socket now holds fd, so callers must not treat false
    // as a failed Attach.
    EXPECT_FALSE(socket.Attach(fd)) << "nothing was open to close";
    EXPECT_EQ(socket.Descriptor(), fd);

    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Now fd was still held, so it is closed and the result is true. The socket takes over other
    // and becomes responsible for closing it.
    EXPECT_TRUE(socket.Attach(other)) << "the old descriptor is closed first";
    if (fd != other) {
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(socket.Descriptor(), other);
}

TEST(Socket, LocalAndPeerNames) {
    const FileDescriptor listener = Listener();
    QelSocket socket;
    ASSERT_TRUE(socket.Open(true, 0));
    // An address of 0 is the answer for "no peer", as for a closed socket in the table above.
    EXPECT_EQ(socket.GetPeerName(), 0u) << "not connected";
    ASSERT_TRUE(socket.Connect(LocalPort(listener.Get()), Loopback()));
    EXPECT_EQ(socket.GetPeerName(), Loopback());
    EXPECT_EQ(socket.GetSockName(), Loopback());
}

TEST(ErrorCodes, MessageTable) {
    // For the parameter messages the number is the code minus 0x1000A: 0x1000B gives 1, 0x10011
    // gives 7 and 0x10013 gives 9.
    EXPECT_EQ(QelError::MessageOf(0x10002), "Object already open.");
    EXPECT_EQ(QelError::MessageOf(0x10003), "Object not open.");
    EXPECT_EQ(QelError::MessageOf(0x1000B), "Invalid parameter #1.");
    EXPECT_EQ(QelError::MessageOf(0x10011), "Invalid parameter #7.");
    EXPECT_EQ(QelError::MessageOf(0x10013), "Invalid parameter #9.");
    EXPECT_EQ(QelError::MessageOf(0x11001), "<unknown error>");
    // A small code is taken as a system errno and gets the text of strerror.
    EXPECT_EQ(QelError::MessageOf(22), std::strerror(22));
    QelSocket holder;
    holder.SetLastError(0x10002);
    // The suffix shows the code in decimal, so 0x10002 appears as 65538, with a leading blank that
    // lets it be appended directly to a message.
    EXPECT_EQ(holder.ErrorSuffix(), " {Object already open. (65538)}");
}
