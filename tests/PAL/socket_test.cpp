#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "PAL/qelSocket.h"
#include "PAL/qelSysUtils.h"
#include "support/TestSupport.h"

using TestSupport::UdpReceiver;

TEST(SocketAddress, TextAssignmentTable) {
    struct Case {
        const char* text;
        std::uint8_t bytes[4];
        bool changes;
    } cases[] = {
        {"192.168.1.10", {192, 168, 1, 10}, true},
        {"  10.0.0.1 trailing", {10, 0, 0, 1}, true},
        {"256.1.2.3", {0, 1, 2, 3}, true},
        {"300.-1.2.3", {44, 255, 2, 3}, true},
        {"192.168.1", {}, false},
        {"a.b.c.d", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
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
    to.port = htons(receiver.Port());
    to.address = IpAddress2DWORD("127.0.0.1");
    const std::string message = "<134> Mar 05 07:08:09 x";
    ASSERT_TRUE(socket.SendTo(message.data(), static_cast<unsigned>(message.size()), to));
    EXPECT_EQ(receiver.Receive(), message);

    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.GetLastError(), static_cast<std::uint32_t>(ENOTCONN)) << "from the internal shutdown";
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.SendTo(message.data(), 1, to));
}

TEST(Socket, ClosedSocketRefusesWithoutLogging) {
    TestSupport::LogCapture capture;
    QelSocket socket;
    QELSOCKADDR to;
    EXPECT_FALSE(socket.SendTo("x", 1, to));
    EXPECT_FALSE(socket.Shutdown(SHUT_RDWR));
    EXPECT_FALSE(socket.Close());
    EXPECT_EQ(socket.GetLastError(), 0u);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(Socket, OpenFailureSetsErrnoAndLogs) {
    TestSupport::LogCapture capture;
    QelSocket socket;
    EXPECT_FALSE(socket.Open(false, 9999));  // no such protocol for a datagram socket
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_NE(socket.GetLastError(), 0u);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Open socket failed (errno=" + std::to_string(socket.GetLastError()) + ")!");
}

TEST(ErrorCodes, MessageTable) {
    EXPECT_EQ(QelError::MessageOf(0x10002), "Object already open.");
    EXPECT_EQ(QelError::MessageOf(0x10003), "Object not open.");
    EXPECT_EQ(QelError::MessageOf(0x1000B), "Invalid parameter #1.");
    EXPECT_EQ(QelError::MessageOf(0x10011), "Invalid parameter #7.");
    EXPECT_EQ(QelError::MessageOf(0x10013), "Invalid parameter #9.");
    EXPECT_EQ(QelError::MessageOf(0x11001), "<unknown error>");
    EXPECT_EQ(QelError::MessageOf(22), std::strerror(22));
    QelSocket holder;
    holder.SetLastError(0x10002);
    EXPECT_EQ(holder.ErrorSuffix(), " {Object already open. (65538)}");
}
