// The socket's side of TLS, driven through a scripted provider: where the
// connection object is made, that sends and receives go through it, the
// order of Close, and the refusal of the datagram operations.
#include <fcntl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PAL/qelSocket.h"
#include "PAL/qelSsl.h"
#include "SocketPeers.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace SocketPeers;

namespace {

constexpr std::uint32_t kUntouched = 0x4242;
// These three codes differ so that a test can tell which step an error came from. Log lines show
// them in decimal: 0x11004 is 69636, 0x11001 is 69633 and 0x11002 is 69634.
constexpr std::uint32_t kHandshakeFailed = 0x11004;
constexpr std::uint32_t kWriteFailed = 0x11001;
constexpr std::uint32_t kReadFailed = 0x11002;

// What the scripted connections did, shared with the test.
struct Journal {
    // Kept in call order, because several tests compare the whole list to prove that closing comes
    // before destruction.
    std::vector<std::string> events;
    std::string sent;
    // Used up by Receive, so a second read of the default text would return length 0.
    std::string toReceive = "secret";
    // Both failure flags are read on every call, so a test can set them after the connection has
    // been made.
    bool failSend = false;
    bool failReceive = false;
};

// Shares ownership of the journal with the test, so the entries can still be read after the socket
// has destroyed the connection.
class ScriptedConnection : public QelSslConnection {
public:
    ScriptedConnection(std::shared_ptr<Journal> journal, int descriptor)
        : m_journal(std::move(journal)), m_descriptor(descriptor) {}
    ~ScriptedConnection() override { m_journal->events.push_back("destroyed"); }

    bool Send(const void* data, unsigned int length) override {
        if (m_journal->failSend) {
            // The code is stored on this connection, not on the socket. Whether the socket takes
            // it over is what the failure test looks at.
            SetLastError(kWriteFailed);
            return false;
        }
        m_journal->sent.append(static_cast<const char*>(data), length);
        return true;
    }
    bool Receive(void* buffer, unsigned int& length) override {
        if (m_journal->failReceive) {
            SetLastError(kReadFailed);
            return false;
        }
        // On entry length is the room in the buffer, on return the bytes delivered. With room for
        // 16 and "secret" waiting, min(16, 6) gives 6, and those bytes leave the journal.
        length = std::min<unsigned int>(length, static_cast<unsigned int>(m_journal->toReceive.size()));
        m_journal->toReceive.copy(static_cast<char*>(buffer), length);
        m_journal->toReceive.erase(0, length);
        return true;
    }
    void Close() override {
        // fcntl gives -1 for a number that is not open, so the recorded text shows whether the
        // socket closed its descriptor before or after the connection.
        const bool open = ::fcntl(m_descriptor, F_GETFD) != -1;
        m_journal->events.push_back(open ? "closed while the descriptor is open" : "closed after the descriptor");
    }
    bool IsConnected() const override { return true; }

private:
    std::shared_ptr<Journal> m_journal;
    int m_descriptor;
};

// The setup functions just report success; what the tests rely on is the pair of factory
// functions, which record the call and the descriptor they were given.
class ScriptedProvider : public QelSsl {
public:
    explicit ScriptedProvider(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}

    bool Open() override { return true; }
    bool Open(const char*, const char*) override { return true; }
    bool Open(const unsigned char*, unsigned int, const char*) override { return true; }
    bool Open(const std::filesystem::path&, const std::filesystem::path&) override { return true; }
    void Close() override {}
    bool AddCARootCertificate(const char*, const char*) override { return true; }
    void SetVerifyMode(VerificationMode, VerifyFunction) override {}
    bool IsOpen() const override { return true; }

    std::unique_ptr<QelSslConnection> CreateConnection(unsigned int socket, unsigned short port, unsigned int address,
                                                       bool verify) const override {
        // Recorded before the outcome is decided, so a failed handshake leaves an entry too. The
        // port is in host order and the address in network order, as passed to Connect.
        m_journal->events.push_back("create " + std::to_string(port) + " " + std::to_string(address) +
                                    (verify ? " verify" : ""));
        return Make(socket);
    }
    std::unique_ptr<QelSslConnection> AcceptConnection(unsigned int socket) const override {
        m_journal->events.push_back("accept");
        return Make(socket);
    }

    bool failHandshake = false;
    // Mutable because the factory functions that write it are const.
    mutable int lastDescriptor = -1;

private:
    std::unique_ptr<QelSslConnection> Make(unsigned int socket) const {
        lastDescriptor = static_cast<int>(socket);
        if (failHandshake) {
            SetLastError(kHandshakeFailed);
            // A null pointer is how a failed handshake is reported; the reason stays in the
            // provider's last error.
            return nullptr;
        }
        return std::make_unique<ScriptedConnection>(m_journal, static_cast<int>(socket));
    }

    std::shared_ptr<Journal> m_journal;
};

// The order of the members matters, as they are initialised from top to bottom: the provider needs
// the journal, and the port is read from the listener.
struct TlsFixture {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>(journal);
    FileDescriptor listener = Listener();
    std::uint16_t port = LocalPort(listener.Get());
};

}  // namespace

TEST(SocketTls, ConnectSendsAndReceivesThroughTheConnection) {
    TlsFixture f;
    QelSocket socket(f.provider);
    ASSERT_TRUE(socket.Open(true, 0));
    ASSERT_TRUE(socket.Connect(f.port, Loopback()));
    EXPECT_EQ(f.journal->events, std::vector<std::string>{"create " + std::to_string(f.port) + " " +
                                                          std::to_string(Loopback()) + " verify"});
    EXPECT_EQ(f.provider->lastDescriptor, socket.Descriptor());

    const FileDescriptor server = AcceptOne(f.listener.Get());
    ASSERT_TRUE(socket.Send("hello"));
    EXPECT_EQ(f.journal->sent, "hello");
    // Waits 100 ms for a single byte on the raw side. Had the socket also written to its
    // descriptor, "hello" would show up here.
    EXPECT_EQ(ReceiveUpTo(server.Get(), 1, 100ms), "") << "nothing went out in plain text";

    char buffer[16];
    unsigned int length = sizeof buffer;
    ASSERT_TRUE(socket.Receive(buffer, length, false));
    EXPECT_EQ(std::string(buffer, length), "secret");

    // The datagram operations refuse a socket with a connection.
    socket.SetLastError(kUntouched);
    QELSOCKADDR address;
    // Receive has reduced length to 6, so the full buffer size has to be set again.
    length = sizeof buffer;
    EXPECT_FALSE(socket.SendTo("x", 1, address));
    EXPECT_FALSE(socket.ReceiveFrom(buffer, length, address, false));
    EXPECT_FALSE(socket.WaitReceiveFrom(buffer, length, address, 10ms));
    // The refusals store no error, so a caller can recognise them by the return value alone.
    EXPECT_EQ(socket.GetLastError(), kUntouched);

    // The connection is closed and destroyed before the descriptor.
    EXPECT_TRUE(socket.Close());
    // The first entry is compared with itself since it was checked above; the two that follow
    // carry the meaning.
    EXPECT_EQ(f.journal->events,
              (std::vector<std::string>{f.journal->events[0], "closed while the descriptor is open", "destroyed"}));
}

TEST(SocketTls, FailedHandshakesCloseTheSocket) {
    TlsFixture f;
    f.provider->failHandshake = true;
    TestSupport::LogCapture capture(QelLogLevel::Error);

    QelSocket client(f.provider);
    ASSERT_TRUE(client.Open(true, 0));
    // TCP itself connects here; the handshake after it fails. Unlike a refused TCP connect, which
    // leaves the socket open, this closes it, so no later send can use the bare stream.
    EXPECT_FALSE(client.Connect(f.port, Loopback()));
    EXPECT_EQ(client.GetLastError(), kHandshakeFailed);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_TRUE(capture.Contains("QelOpenSsl::CreateConnection failed (errno=69636)!")) << capture.Text();
    const FileDescriptor server = AcceptOne(f.listener.Get());
    EXPECT_FALSE(client.Send("plain"));
    EXPECT_EQ(ReceiveUpTo(server.Get(), 5), "") << "the stream ends without a byte";

    QelSocket listening(f.provider);
    ASSERT_TRUE(listening.Open(true, 0));
    ASSERT_TRUE(listening.Bind(static_cast<unsigned short>(0), Loopback()));
    ASSERT_TRUE(listening.Listen(1));
    const FileDescriptor raw = ConnectTo(LocalPort(listening.Descriptor()));
    QelSocket accepted;
    QELSOCKADDR peer;
    EXPECT_FALSE(listening.Accept(accepted, peer));
    // The error is stored on the listening socket, whose provider ran the handshake, while the
    // client socket is left closed.
    EXPECT_EQ(listening.GetLastError(), kHandshakeFailed);
    EXPECT_FALSE(accepted.IsOpen());
    EXPECT_TRUE(capture.Contains("QelOpenSsl::AcceptConnection failed (errno=69636)!"));
    EXPECT_EQ(ReceiveUpTo(raw.Get(), 5), "");
}

// A socket that holds a provider but no connection: whatever it was given, it
// refuses to speak in clear.
TEST(SocketTls, ProviderWithoutConnectionNeverSpeaksInClear) {
    TlsFixture f;
    TestSupport::LogCapture capture(QelLogLevel::Error);
    const FileDescriptor outside = ConnectTo(f.port);
    const FileDescriptor inside = AcceptOne(f.listener.Get());
    ASSERT_TRUE(SendAll(inside.Get(), "waiting"));

    QelSocket socket(f.provider);
    // The socket owns and closes the duplicate, while outside keeps the same connection readable
    // for the checks at the end.
    socket.Attach(::dup(outside.Get()));
    EXPECT_FALSE(socket.Send("in clear"));
    EXPECT_EQ(socket.GetLastError(), QelError::NotOpen);
    // Reset because the send has just stored NotOpen; otherwise the next check could not show that
    // Receive stores it as well.
    socket.SetLastError(kUntouched);
    char buffer[16];
    unsigned int length = sizeof buffer;
    EXPECT_FALSE(socket.Receive(buffer, length, false));
    EXPECT_EQ(socket.GetLastError(), QelError::NotOpen);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"QelSslConnection send failed (65539)",
                                                            "QelSslConnection receive failed (65539)"}));

    socket.SetLastError(kUntouched);
    QELSOCKADDR address;
    address.port = ::htons(f.port);
    // A complete, valid destination, so the refusals below can't be put down to a bad address.
    address.address = Loopback();
    EXPECT_FALSE(socket.SendTo("x", 1, address));
    EXPECT_FALSE(socket.ReceiveFrom(buffer, length, address, false));
    EXPECT_FALSE(socket.WaitReceiveFrom(buffer, length, address, 10ms));
    EXPECT_EQ(socket.GetLastError(), kUntouched);

    socket.Close();
    EXPECT_EQ(ReceiveUpTo(inside.Get(), 8, 100ms), "");
    // The duplicate and outside share one receive queue. Had the refused Receive taken any bytes
    // from it, part of "waiting" would be gone.
    EXPECT_EQ(ReceiveUpTo(outside.Get(), 8, 100ms), "waiting") << "the data is still where it was";
}

TEST(SocketTls, AcceptHandsTheConnectionToTheClient) {
    TlsFixture f;
    QelSocket listening(f.provider);
    ASSERT_TRUE(listening.Open(true, 0));
    ASSERT_TRUE(listening.Bind(static_cast<unsigned short>(0), Loopback()));
    ASSERT_TRUE(listening.Listen(1));
    const FileDescriptor raw = ConnectTo(LocalPort(listening.Descriptor()));

    // The connection comes from the listening socket's provider, so the sends of this socket go
    // through TLS although it was built without one.
    QelSocket accepted;  // without a provider of its own
    QELSOCKADDR peer;
    ASSERT_TRUE(listening.Accept(accepted, peer));
    EXPECT_EQ(f.journal->events, std::vector<std::string>{"accept"});
    EXPECT_EQ(f.provider->lastDescriptor, accepted.Descriptor());
    ASSERT_TRUE(accepted.Send("over tls"));
    EXPECT_EQ(f.journal->sent, "over tls");
}

// A connection that survived Detach belongs to the descriptor given away:
// whatever descriptor the socket adopts next, it is dropped first.
TEST(SocketTls, AdoptingAnotherDescriptorDropsASurvivingConnection) {
    enum class Adopt { Attach, Open, PlainAccept };
    for (const Adopt adopt : {Adopt::Attach, Adopt::Open, Adopt::PlainAccept}) {
        SCOPED_TRACE(static_cast<int>(adopt));
        TlsFixture f;
        QelSocket socket(f.provider);
        ASSERT_TRUE(socket.Open(true, 0));
        ASSERT_TRUE(socket.Connect(f.port, Loopback()));
        // Holding the descriptor keeps its number open and not reused, so the scripted Close can
        // still find it open when the old connection is dropped.
        const FileDescriptor detached(socket.Detach());
        EXPECT_EQ(f.journal->events.size(), 1u) << "Detach leaves the connection alone";

        // Has no provider, so its Accept hands over a descriptor without a connection, and the old
        // one must not be left in place for it.
        QelSocket plainListener;
        // Declared outside the switch so that the raw client stays connected until the send below
        // has been tried.
        FileDescriptor peer;
        switch (adopt) {
            case Adopt::Attach:
                EXPECT_FALSE(socket.Attach(::dup(detached.Get())));
                break;
            case Adopt::Open:
                ASSERT_TRUE(socket.Open(true, 0));
                break;
            case Adopt::PlainAccept: {
                ASSERT_TRUE(plainListener.Open(true, 0));
                ASSERT_TRUE(plainListener.Bind(static_cast<unsigned short>(0), Loopback()));
                ASSERT_TRUE(plainListener.Listen(1));
                peer = ConnectTo(LocalPort(plainListener.Descriptor()));
                QELSOCKADDR address;
                ASSERT_TRUE(plainListener.Accept(socket, address));
                break;
            }
        }
        EXPECT_EQ(f.journal->events,
                  (std::vector<std::string>{f.journal->events[0], "closed while the descriptor is open", "destroyed"}));
        // Open leaves a fresh stream that is not connected yet, so the send is tried just for the
        // two descriptors that came with a connected stream.
        if (adopt != Adopt::Open) {
            EXPECT_FALSE(socket.Send("stale"));
            EXPECT_EQ(socket.GetLastError(), QelError::NotOpen);
        }
        EXPECT_EQ(f.journal->sent, "") << "nothing went through the old connection";
    }
}

TEST(SocketTls, FailuresOfTheConnection) {
    TlsFixture f;
    QelSocket socket(f.provider);
    ASSERT_TRUE(socket.Open(true, 0));
    ASSERT_TRUE(socket.Connect(f.port, Loopback()));
    TestSupport::LogCapture capture(QelLogLevel::Error);

    f.journal->failSend = true;
    EXPECT_FALSE(socket.Send("x"));
    // A failed send copies the connection's code into the socket, unlike the failed receive below.
    EXPECT_EQ(socket.GetLastError(), kWriteFailed);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"QelSslConnection send failed (69633)"});

    capture.Clear();
    f.journal->failReceive = true;
    // Replaces the code left by the send, so the later check can tell that Receive stored nothing.
    socket.SetLastError(kUntouched);
    char buffer[8];
    unsigned int length = sizeof buffer;
    EXPECT_FALSE(socket.Receive(buffer, length, false));
    EXPECT_EQ(socket.GetLastError(), kUntouched) << "a failed receive only logs the connection's code";
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"QelSslConnection receive failed (69634)"});
}

TEST(SocketTls, DestructorDestroysAConnectionThatSurvivedDetach) {
    TlsFixture f;
    int fd = -1;
    {
        QelSocket socket(f.provider);
        ASSERT_TRUE(socket.Open(true, 0));
        ASSERT_TRUE(socket.Connect(f.port, Loopback()));
        // Leaves the socket without a descriptor but still holding the connection, so its
        // destructor can't depend on an open descriptor to release it.
        fd = socket.Detach();
    }
    EXPECT_EQ(f.journal->events.back(), "destroyed");
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the detached descriptor belongs to the caller";
    ::close(fd);
}
