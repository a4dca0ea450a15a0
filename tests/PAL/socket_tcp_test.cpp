/*
 * Drives QelSocket over loopback TCP with a plain system socket on the other side, so results are
 * checked against what the system itself sent, received or reported. The port is picked by the
 * system and read back with LocalPort before anyone connects to it. A peer that must echo or drain
 * while the test goes on runs in its own thread, and what it gathered is read after the join.
 * Elsewhere one thread plays both sides, because the kernel completes a connection in the listen
 * backlog before it is accepted.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PAL/qelSocket.h"
#include "SocketPeers.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace SocketPeers;

namespace {

constexpr std::uint32_t kUntouched = 0x4242;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void; after a failed step
// the test therefore carries on with an unconnected socket.
QelSocket& Connected(QelSocket& socket, std::uint16_t port) {
    EXPECT_TRUE(socket.Open(true, 0));
    EXPECT_TRUE(socket.Connect(port, Loopback()));
    return socket;
}

}  // namespace

TEST(SocketTcp, RefusedConnectNamesPortAndAddress) {
    const FileDescriptor bound = BoundSocket(SOCK_STREAM);  // bound but not listening
    const std::uint16_t port = LocalPort(bound.Get());
    TestSupport::LogCapture capture(QelLogLevel::Error);
    QelSocket socket;
    ASSERT_TRUE(socket.Open(true, 0));
    EXPECT_FALSE(socket.Connect(port, Loopback()));
    EXPECT_EQ(socket.GetLastError(), static_cast<std::uint32_t>(ECONNREFUSED));
    const std::string address = std::to_string(Loopback());
    // The address is kept in network byte order: bytes 127, 0, 0, 1 read as a little-endian number
    // give 0x0100007F, which is 16777343.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(address, "16777343");
    }
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Connect socket failed (errno=111, port=" +
                                                           std::to_string(port) + ", address=" + address + ")!"});
    EXPECT_TRUE(socket.IsOpen());
}

TEST(SocketTcp, EchoPeekAndThePeersOrderlyClose) {
    const FileDescriptor listener = Listener();
    const std::string request = "hello world";
    // The lambda borrows listener and request by reference, so the join must come before they go
    // out of scope. The thread ends by dropping its connection, which produces the end of stream
    // tested below.
    std::thread peer([&] {
        const FileDescriptor connection = AcceptOne(listener.Get());
        SendAll(connection.Get(), ReceiveUpTo(connection.Get(), request.size()));
    });
    QelSocket socket;
    Connected(socket, LocalPort(listener.Get()));
    ASSERT_TRUE(socket.Send(request.c_str()));

    char buffer[64];
    unsigned int peeked = sizeof buffer;
    ASSERT_TRUE(socket.Receive(buffer, peeked, true));
    // TCP may deliver the 11 bytes in pieces, so the peek guarantees at least one byte and is
    // later compared as a prefix.
    ASSERT_GT(peeked, 0u);
    const std::string head(buffer, peeked);
    const std::string echoed = ReceiveAll(socket, request.size());
    EXPECT_EQ(echoed, request);
    EXPECT_EQ(echoed.substr(0, head.size()), head) << "peeking leaves the data in place";
    peer.join();

    TestSupport::LogCapture capture;
    // Starting from a value other than 0 shows that the end of the stream stores 0 and does not
    // merely leave the last error alone.
    socket.SetLastError(kUntouched);
    unsigned int length = sizeof buffer;
    EXPECT_TRUE(socket.Receive(buffer, length, false));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(socket.GetLastError(), 0u);
    EXPECT_TRUE(capture.Contains("| Warning | Receive: connection has been gracefully closed!")) << capture.Text();

    // Sending into the closed connection fails with the system's error, not SIGPIPE.
    const std::string block(64 * 1024, 'x');
    bool failed = false;
    // The first sends can succeed because the kernel just buffers them; the failure shows once the
    // peer's reset has arrived. The limit is 100 blocks of 64 KiB, or 6.25 MiB.
    for (int i = 0; i < 100 && !failed; ++i) failed = !socket.Send(block.data(), static_cast<unsigned>(block.size()));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(socket.GetLastError() == EPIPE || socket.GetLastError() == ECONNRESET) << socket.GetLastError();
    EXPECT_TRUE(capture.Contains("Send failed (errno=" + std::to_string(socket.GetLastError()) + ")!"));
}

TEST(SocketTcp, AcceptServesAClientAndClosesAnOpenClientSocketFirst) {
    QelSocket server;
    ASSERT_TRUE(server.Open(true, 0));
    ASSERT_TRUE(server.Bind(static_cast<unsigned short>(0), Loopback()));
    ASSERT_TRUE(server.Listen(4));
    const FileDescriptor raw = ConnectTo(LocalPort(server.Descriptor()));
    ASSERT_TRUE(SendAll(raw.Get(), "ping"));

    QelSocket client;
    // Opened as a datagram socket on purpose: finding SOCK_STREAM after Accept proves that the
    // descriptor was replaced.
    ASSERT_TRUE(client.Open(false, 0));
    const int stale = client.Descriptor();
    QELSOCKADDR peer;
    ASSERT_TRUE(server.Accept(client, peer));
    // The system may give the freed number to the accepted connection. Then fcntl would find it
    // open, so the leak check makes sense for differing numbers alone.
    if (client.Descriptor() != stale) {
        EXPECT_EQ(::fcntl(stale, F_GETFD), -1) << "the client's old descriptor leaked";
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    ASSERT_EQ(::getsockopt(client.Descriptor(), SOL_SOCKET, SO_TYPE, &type, &typeLength), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    EXPECT_EQ(peer.family, AF_INET);
    EXPECT_EQ(peer.address, Loopback());
    EXPECT_EQ(ntohs(peer.port), LocalPort(raw.Get()));

    bool readable = false;
    // Waiting here first makes the pending checks below independent of how fast "ping" arrives.
    ASSERT_TRUE(client.IsReadable(readable, 5000ms));
    EXPECT_TRUE(readable);
    EXPECT_TRUE(client.IsPendingReceive());
    EXPECT_TRUE(client.IsPendingSend());
    EXPECT_FALSE(client.IsPendingError());
    EXPECT_EQ(ReceiveAll(client, 4), "ping");
    EXPECT_FALSE(client.IsPendingReceive());

    ASSERT_TRUE(client.Send("pong"));
    EXPECT_EQ(ReceiveUpTo(raw.Get(), 4), "pong");
    EXPECT_TRUE(client.Shutdown(SHUT_WR));
    EXPECT_EQ(ReceiveUpTo(raw.Get(), 1), "") << "the peer sees the end of the stream";
}

// A send that the system takes in parts (its time-out runs out while a slow
// reader drains a small buffer) still delivers every byte, in order.
TEST(SocketTcp, LargeSendToASlowReaderArrivesComplete) {
    constexpr std::size_t kSize = 16u << 20;
    std::string data(kSize, '\0');
    std::uint32_t seed = 12345;
    // The top byte of each generator step gives data without a short repeating pattern, so a lost,
    // doubled or swapped part changes the hash.
    for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    Fnv1a sent;
    sent.Add(data.data(), data.size());

    const FileDescriptor listener = BoundSocket(SOCK_STREAM);
    // Set on the listener before listen, since accepted connections inherit its receive buffer
    // size.
    const int small = 4096;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::listen(listener.Get(), 1);
    std::size_t total = 0;
    Fnv1a received;
    std::thread peer([&] {
        const FileDescriptor connection = AcceptOne(listener.Get());
        char buffer[4096];
        std::size_t sinceNap = 0;
        for (ssize_t n; (n = ::recv(connection.Get(), buffer, sizeof buffer, 0)) > 0;) {
            received.Add(buffer, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            // A 2 ms nap per 64 KiB makes about 256 naps for 16 MiB, roughly half a second, well
            // beyond the sender's 100 ms time-out.
            if ((sinceNap += static_cast<std::size_t>(n)) >= 64 * 1024) {
                sinceNap = 0;
                std::this_thread::sleep_for(2ms);
            }
        }
    });

    QelSocket socket;
    ASSERT_TRUE(socket.Open(true, 0));
    ::setsockopt(socket.Descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(socket.Connect(LocalPort(listener.Get()), Loopback()));
    ASSERT_TRUE(socket.Timeout(100ms));
    EXPECT_TRUE(socket.Send(data.data(), static_cast<unsigned>(data.size())));
    // Closing before the join ends the stream; without it the peer's recv loop would keep waiting
    // and the join would hang.
    EXPECT_TRUE(socket.Close());
    peer.join();
    EXPECT_EQ(total, kSize);
    EXPECT_EQ(received.Value(), sent.Value());
}

TEST(SocketTcp, ReceiveTimeOutFailsWithEagainAndTheSocketStaysUsable) {
    const FileDescriptor listener = Listener();
    QelSocket socket;
    Connected(socket, LocalPort(listener.Get()));
    const FileDescriptor connection = AcceptOne(listener.Get());
    ASSERT_TRUE(socket.Timeout(100ms));

    TestSupport::LogCapture capture(QelLogLevel::Error);
    char buffer[16];
    unsigned int length = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Receive(buffer, length, false));
    // The 10 ms of slack allows for timer rounding around the 100 ms time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    EXPECT_EQ(length, sizeof buffer) << "length unchanged on failure";
    EXPECT_EQ(socket.GetLastError(), static_cast<std::uint32_t>(EAGAIN));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Receive from failed (errno=11)!"});

    ASSERT_TRUE(SendAll(connection.Get(), "late"));
    EXPECT_EQ(ReceiveAll(socket, 4), "late");
}
