// Sockets over TLS with the OpenSSL provider, against `openssl s_server` and
// `openssl s_client` peers and plain sockets on 127.0.0.1.
#include <algorithm>
#include <fstream>
#include <tuple>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PAL/qelOpenSsl.h"
#include "PAL/qelSocket.h"
#include "TlsPeers.h"

using namespace std::chrono_literals;
using namespace SocketPeers;
using TlsPeers::Creds;
using TlsPeers::kPeerTimeout;
using TlsPeers::OpensslServer;
using TlsPeers::ServerOptions;
using TlsPeers::StartClient;

namespace {

// The log prints these codes in decimal, so 0x11004 appears in the expected messages as
// errno=69636 and 0x11007 as errno=69639. A change here has to be carried into those strings by
// hand.
constexpr std::uint32_t kHandshakeFailed = 0x11004;
constexpr std::uint32_t kNotAccepted = 0x11007;

// Builds a client-side provider: opened without a certificate of its own, trusting the test
// authority unless told otherwise. The checks are EXPECT because gtest's ASSERT macros return
// without a value and so cannot be used in a function that returns one.
std::shared_ptr<QelOpenSsl> Client(bool trusting = true, int mode = 0) {
    auto provider = std::make_shared<QelOpenSsl>();
    EXPECT_TRUE(provider->Open());
    if (trusting) {
        EXPECT_TRUE(provider->AddCARootCertificate(Creds().Pem("ca").c_str(), nullptr));
    }
    // Mode 0 leaves the provider as Open set it up, so those tests cover the default verification.
    // Another value is a QelSsl::VerificationMode passed as int, set here with an empty callback.
    if (mode != 0) provider->SetVerifyMode(static_cast<QelSsl::VerificationMode>(mode), {});
    return provider;
}

// A listening socket on a free port of 127.0.0.1 that speaks TLS through the provider.
struct TlsListener {
    QelSocket socket;
    std::uint16_t port = 0;
    explicit TlsListener(std::shared_ptr<QelSsl> provider) : socket(std::move(provider)) {
        EXPECT_TRUE(socket.Open(true, 0));
        // Port 0 makes the system pick a free port, so the number is known only after this call
        // and is read back from the descriptor below. Fixed ports could collide between parallel
        // test runs.
        EXPECT_TRUE(socket.Bind(static_cast<unsigned short>(0), Loopback()));
        EXPECT_TRUE(socket.Listen(8));
        EXPECT_TRUE(socket.Timeout(kPeerTimeout));  // an accept that waits in vain gives up
        port = LocalPort(socket.Descriptor());
    }
};

std::vector<std::string> VerifyingClientOptions() {
    return {"-CAfile", Creds().Pem("ca"), "-verify_return_error", "-verify_ip", "127.0.0.1"};
}

// Takes the base list by value, so the caller's list stays as it was, and puts the extra options
// after it.
std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

using SocketOpenSsl = TlsPeers::TlsTest;

}  // namespace

// --- the library as client ------------------------------------------------------------

TEST_F(SocketOpenSsl, ClientExchangesBytesWithAServer) {
    OpensslServer server(ServerOptions("server"));
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    // Captures from Info upwards, because the line about the received certificate is expected even
    // when the connection succeeds. The whole list is compared below, so one extra message fails
    // the test.
    TestSupport::LogCapture capture(QelLogLevel::Info);
    QelSocket socket(Client());
    ASSERT_TRUE(socket.Open(true, 0));
    ASSERT_TRUE(socket.Timeout(kPeerTimeout));
    // Connect covers the TCP connection and the TLS handshake together, which is why the
    // certificate message can be checked as soon as it returns.
    ASSERT_TRUE(socket.Connect(server.Port(), Loopback())) << capture.Text();
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"SSL connect: X509 server certificate received (CN=tarnwick-server)"});

    ASSERT_TRUE(socket.Send("from the library\n"));
    EXPECT_TRUE(server.Process().WaitForOutput("from the library\n", kPeerTimeout));
    ASSERT_TRUE(server.Process().Write("from the server\n"));
    // The 16 is the length of the expected text, 15 characters and the newline.
    EXPECT_EQ(ReceiveAll(socket, 16), "from the server\n");
}

// Servers the client must refuse, each by the step that catches it; the
// socket is closed afterwards and nothing reaches the server in clear.
TEST_F(SocketOpenSsl, ClientRefusesServers) {
    // One refused server: how it is started, how the client is set up, and the error code and
    // complete log that must result. The pair of code and lines shows which step refused.
    struct Case {
        const char* name;
        std::vector<std::string> server;
        bool trusting;
        int mode;
        std::uint32_t code;
        std::vector<std::string> lines;
    };
    // These two prefixes end inside the parenthesis; each case adds the common name and the
    // closing bracket, as in "(CN=tarnwick-nosan)".
    const std::string received = "SSL connect: X509 server certificate received (CN=";
    const std::string refused = "SSL connect: X509 server certificate verification failed (CN=";
    const std::string connectFailed = "SSL connect: Server certificate verification failed";
    const std::string notAccepted = "QelOpenSsl::CreateConnection failed (errno=69639)!";
    const std::string handshakeFailed = "QelOpenSsl::CreateConnection failed (errno=69636)!";
    // With mode 0 the handshake completes, the certificate is logged as received, and the check
    // afterwards fails with kNotAccepted. With VerifyPeer, OpenSSL stops inside the handshake, so
    // no "received" line appears and the code is kHandshakeFailed. The TLS 1.1 server needs
    // security level 0 to be able to speak that version; the client then learns of the mismatch
    // from the server's alert.
    const std::vector<Case> cases = {
        {"without the address among its names",
         ServerOptions("nosan"),
         true,
         0,
         kNotAccepted,
         {received + "tarnwick-nosan)", refused + "tarnwick-nosan)", connectFailed, notAccepted}},
        {"issued by an untrusted authority",
         ServerOptions("rogue"),
         true,
         0,
         kNotAccepted,
         {received + "tarnwick-rogue)", refused + "tarnwick-rogue)", connectFailed, notAccepted}},
        {"on a client that trusts nobody",
         ServerOptions("server"),
         false,
         0,
         kNotAccepted,
         {received + "tarnwick-server)", refused + "tarnwick-server)", connectFailed, notAccepted}},
        {"without the address, verifying in the handshake",
         ServerOptions("nosan"),
         true,
         QelSsl::VerifyPeer,
         kHandshakeFailed,
         {"SSL_connect  failed (SSL_ERROR_SSL: certificate verify failed)", handshakeFailed}},
        {"speaking TLS 1.1 only",
         With(ServerOptions("server"), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}),
         true,
         0,
         kHandshakeFailed,
         {"SSL_connect  failed (SSL_ERROR_SSL: tlsv1 alert protocol version)", handshakeFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With -naccept 1 the server process exits after a single connection, so each case needs
        // its own server.
        OpensslServer server(With(c.server, {"-naccept", "1"}));
        ASSERT_TRUE(server.Ready()) << server.Process().Output();
        TestSupport::LogCapture capture(QelLogLevel::Info);
        QelSocket socket(Client(c.trusting, c.mode));
        ASSERT_TRUE(socket.Open(true, 0));
        ASSERT_TRUE(socket.Timeout(kPeerTimeout));
        EXPECT_FALSE(socket.Connect(server.Port(), Loopback()));
        EXPECT_EQ(socket.GetLastError(), c.code);
        EXPECT_FALSE(socket.IsOpen());
        // Compared before the Send below, so that nothing the failing Send may log can enter the
        // comparison.
        EXPECT_EQ(capture.Messages(), c.lines);
        EXPECT_FALSE(socket.Send("clear text after the failure\n"));
        // Waiting for the exit comes before the search of the output: once the process has ended,
        // no late text can arrive and slip past the check.
        EXPECT_TRUE(server.Process().WaitForExit(kPeerTimeout)) << "the server ends after one connection";
        EXPECT_EQ(server.Process().Output().find("clear text"), std::string::npos);
    }
}

// A certificate without a common name is no reason to refuse: the log shows an empty name,
// "(CN=)", and the connection still succeeds.
TEST_F(SocketOpenSsl, ServerWithoutCommonNameIsJudgedByItsVerification) {
    OpensslServer server(ServerOptions("nocn"));
    ASSERT_TRUE(server.Ready()) << server.Process().Output();
    TestSupport::LogCapture capture(QelLogLevel::Info);
    QelSocket socket(Client());
    ASSERT_TRUE(socket.Open(true, 0));
    ASSERT_TRUE(socket.Timeout(kPeerTimeout));
    EXPECT_TRUE(socket.Connect(server.Port(), Loopback()));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"SSL connect: X509 server certificate received (CN=)"});
}

// A peer that answers the ClientHello in clear: it sees the ClientHello, at
// most an alert after it, and then the end of the stream.
TEST_F(SocketOpenSsl, NoClearTextReachesAPlainPeer) {
    const FileDescriptor listener = Listener();
    // The peer runs on its own thread because Connect blocks until the handshake ends, and the
    // handshake needs the peer's answer.
    auto recorded = std::async(std::launch::async, [&] {
        const FileDescriptor peer = AcceptOne(listener.Get());
        // A TLS record starts with five bytes: the type, two for the version and two for the
        // length.
        std::string data = ReceiveUpTo(peer.Get(), 5);
        if (data.size() == 5) {
            // The length is big-endian: bytes 0x02 and 0x00 give 2 << 8 | 0 = 512. The casts to
            // unsigned char keep a byte above 0x7F from being sign-extended where char is signed.
            const auto length = static_cast<std::size_t>(static_cast<unsigned char>(data[3]) << 8 |
                                                         static_cast<unsigned char>(data[4]));
            data += ReceiveUpTo(peer.Get(), length);
        }
        // The answer is sent only after the whole ClientHello has been read. Its first byte, 'H'
        // (0x48), is not a TLS record type, so the handshake must fail.
        SendAll(peer.Get(), "HTTP/1.0 400 Bad Request\r\n\r\n");
        return data + ReceiveUpTo(peer.Get(), 1 << 20);  // until the stream ends
    });

    QelSocket socket(Client());
    ASSERT_TRUE(socket.Open(true, 0));
    ASSERT_TRUE(socket.Timeout(kPeerTimeout));
    EXPECT_FALSE(socket.Connect(LocalPort(listener.Get()), Loopback()));
    EXPECT_EQ(socket.GetLastError(), kHandshakeFailed);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.Send("a secret in clear"));

    const std::string data = recorded.get();
    // Six bytes are the five of the record header and the handshake type at index 5. ASSERT stops
    // the test here, before the lines below index into shorter data.
    ASSERT_GE(data.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x16) << "a handshake record";
    EXPECT_EQ(static_cast<unsigned char>(data[5]), 0x01) << "holding a ClientHello";
    // Every byte belongs to a TLS record: the ClientHello, then alerts only.
    std::size_t at = 0;
    // Walks from header to header; the condition makes sure that a full header is there before its
    // length is read. A ClientHello of 512 bytes moves at from 0 to 517, and an alert of 2 bytes
    // then moves it to 524.
    for (int record = 0; at + 5 <= data.size(); ++record) {
        const auto type = static_cast<unsigned char>(data[at]);
        EXPECT_EQ(type, record == 0 ? 0x16 : 0x15) << "record " << record;
        at += 5 + (static_cast<std::size_t>(static_cast<unsigned char>(data[at + 3])) << 8 |
                   static_cast<unsigned char>(data[at + 4]));
    }
    // Equality shows that the records cover the data exactly. Stray bytes after the last record
    // would leave at short of the size, and a record cut off in the middle would carry it beyond.
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(data.find("secret"), std::string::npos);
}

// --- the library as server --------------------------------------------------------------

TEST_F(SocketOpenSsl, ServerFromEachCredentialServesAVerifyingClient) {
    // Has to outlive the list below, since the "pkcs12 memory" entry captures it by reference and
    // passes a pointer into it.
    const std::string bundle = TestSupport::ReadFile(Creds().File("server.p12"));
    // Three ways to load the same server credentials; each must give a provider that passes the
    // identical exchange below.
    const std::vector<std::pair<const char*, std::function<bool(QelOpenSsl&)>>> opens = {
        {"pem",
         [](QelOpenSsl& p) { return p.Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")); }},
        {"pkcs12 file", [](QelOpenSsl& p) { return p.Open(Creds().File("server.p12").c_str(), "bundle-secret"); }},
        {"pkcs12 memory",
         [&](QelOpenSsl& p) {
             return p.Open(reinterpret_cast<const unsigned char*>(bundle.data()),
                           static_cast<unsigned int>(bundle.size()), "bundle-secret");
         }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        auto provider = std::make_shared<QelOpenSsl>();
        ASSERT_TRUE(open(*provider));
        TlsListener listener(provider);
        // The client can start before Accept is called because the socket is already listening:
        // its connection waits in the backlog. Accept then runs the server's half of the handshake
        // on this thread.
        const auto client = StartClient(listener.port, VerifyingClientOptions());
        QelSocket accepted;
        QELSOCKADDR peer;
        ASSERT_TRUE(listener.socket.Accept(accepted, peer));
        EXPECT_EQ(peer.address, Loopback());
        // s_client prints this line once it has judged the certificate, so code 0 confirms the
        // credentials from the client's side as well.
        ASSERT_TRUE(client->WaitForOutput("Verify return code: 0 (ok)", kPeerTimeout)) << client->Output();

        ASSERT_TRUE(accepted.Send("from the library\n"));
        EXPECT_TRUE(client->WaitForOutput("from the library\n", kPeerTimeout));
        ASSERT_TRUE(client->Write("from the client\n"));
        EXPECT_EQ(ReceiveAll(accepted, 16), "from the client\n");

        // The client's end of input makes it send its close notification.
        TestSupport::LogCapture capture(QelLogLevel::Error);
        client->CloseInput();
        char buffer[16];
        unsigned int length = sizeof buffer;
        // The peer's orderly close is reported as a failed Receive, not as a success with zero
        // bytes, and length keeps the 16 it was given. The code 69634 in the log is 0x11002.
        EXPECT_FALSE(accepted.Receive(buffer, length, false));
        EXPECT_EQ(length, sizeof buffer);
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"SSL_read  failed (SSL_ERROR_ZERO_RETURN)",
                                                                "QelSslConnection receive failed (69634)"}));
    }
}

TEST_F(SocketOpenSsl, ServerRefusesTls11) {
    auto provider = std::make_shared<QelOpenSsl>();
    ASSERT_TRUE(provider->Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")));
    TlsListener listener(provider);
    // The lowered security level lets the client offer TLS 1.1 at all; without it the client could
    // fail by itself and the server's refusal would go untested.
    const auto client = StartClient(listener.port, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    TestSupport::LogCapture capture(QelLogLevel::Error);
    QelSocket accepted;
    QELSOCKADDR peer;
    EXPECT_FALSE(listener.socket.Accept(accepted, peer));
    // A failed handshake leaves its code on the listening socket, while the socket meant for the
    // connection stays closed.
    EXPECT_EQ(listener.socket.GetLastError(), kHandshakeFailed);
    EXPECT_FALSE(accepted.IsOpen());
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"SSL_accept failed (SSL_ERROR_SSL: unsupported protocol)",
                                                            "QelOpenSsl::AcceptConnection failed (errno=69636)!"}));
}

// Mode 2 requires a client certificate and lets the callback decide on it.
TEST_F(SocketOpenSsl, ServerVerifyingClientsWithTheCallback) {
    // What the callback observed during one case. Both flags start true and are only ever and-ed,
    // so one null pointer turns them false for good, and a case in which the callback never runs
    // still passes.
    struct Seen {
        std::vector<int> verdicts;
        bool sawConnection = true;
        bool sawPeer = true;
    };
    using Decision = std::function<bool(int)>;
    struct Case {
        const char* name;
        const char* clientCredentials;  // null: none
        bool withCallback;
        Decision decide;
        bool admitted;
        std::vector<int> verdicts;  // what OpenSSL told the callback, per certificate
    };
    const auto yes = [](int) { return true; };
    const auto no = [](int) { return false; };
    const auto openssl = [](int verdict) { return verdict != 0; };
    // OpenSSL calls the callback from the authority down to the client's own certificate, so a
    // trusted chain of two gives {1, 1}, and a refusal at the first call leaves {1}. The
    // self-signed certificate is first reported as an error, 0, and once that is overridden is
    // reported again with 1. Without a client certificate there is nothing to call back about, so
    // even a callback that admits all cannot let the client in.
    const std::vector<Case> cases = {
        {"no client certificate, no callback", nullptr, false, {}, false, {}},
        {"no client certificate, a callback that admits all", nullptr, true, yes, false, {}},
        {"trusted client certificate, no callback", "client", false, {}, true, {}},
        {"trusted client certificate, OpenSSL's verdict", "client", true, openssl, true, {1, 1}},
        {"trusted client certificate refused by the callback", "client", true, no, false, {1}},
        {"self-signed client certificate, no callback", "selfsigned", false, {}, false, {}},
        {"self-signed client certificate pinned by the callback", "selfsigned", true, yes, true, {0, 1}},
        {"trusted client certificate, a callback that throws",
         "client",
         true,
         [](int) -> bool { throw std::runtime_error("no answer"); },
         false,
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<QelOpenSsl>();
        ASSERT_TRUE(provider->Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")));
        ASSERT_TRUE(provider->AddCARootCertificate(Creds().Pem("ca").c_str(), nullptr));
        Seen seen;
        // Stays empty for the cases without a callback, which leaves the decision to OpenSSL's own
        // verdict.
        QelSsl::VerifyFunction callback;
        if (c.withCallback)
            callback = [&seen, decide = c.decide](ssl_st* ssl, int verdict, x509_st* certificate) {
                // Recorded before decide runs, so that the call that throws is still counted; that
                // case expects {1}.
                seen.verdicts.push_back(verdict);
                seen.sawConnection = seen.sawConnection && ssl != nullptr;
                seen.sawPeer = seen.sawPeer && certificate != nullptr;
                return decide(verdict);
            };
        // The callback refers to seen, so seen must live for as long as handshakes can run. It is
        // declared ahead of the listener in the same pass of the loop and therefore outlives it.
        provider->SetVerifyMode(QelSsl::VerifyPeerWithCallback, callback);
        TlsListener listener(provider);

        auto options = VerifyingClientOptions();
        if (c.clientCredentials != nullptr)
            options =
                With(options, {"-cert", Creds().Pem(c.clientCredentials), "-key", Creds().Key(c.clientCredentials)});
        const auto client = StartClient(listener.port, options);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        QelSocket accepted;
        QELSOCKADDR peer;
        const bool admitted = listener.socket.Accept(accepted, peer);
        // An exception from the callback must be caught and logged, and counts as a refusal. The
        // case is recognised by the word "throws" in its name, so renaming it changes what is
        // expected here.
        EXPECT_EQ(capture.Contains("STL exception has occurred: no answer"),
                  std::string(c.name).find("throws") != std::string::npos);
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(accepted.IsOpen(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(listener.socket.GetLastError(), kHandshakeFailed);
        }
        EXPECT_EQ(seen.verdicts, c.verdicts);
        EXPECT_TRUE(seen.sawConnection && seen.sawPeer);
        if (!admitted) continue;
        // Under TLS 1.3 a client can finish its handshake before the server has judged its
        // certificate. Data that reaches the client is therefore the proof that it was admitted.
        ASSERT_TRUE(accepted.Send("admitted\n"));
        EXPECT_TRUE(client->WaitForOutput("admitted\n", kPeerTimeout)) << client->Output();
    }
}

// Only the bundle's own certificate is presented; a PEM chain presents its
// intermediates, which shows the client would see them.
TEST_F(SocketOpenSsl, BundleIntermediatesAreNotPresented) {
    TestSupport::TempDir dir;
    const std::string chain = dir.File("chain.pem");
    {
        // The inner block closes the stream, which writes the buffered text to disk before a
        // provider opens the file.
        std::ofstream out(chain);
        // The server's own certificate comes first and its issuer second, the order in which a TLS
        // chain is presented.
        out << TestSupport::ReadFile(Creds().Pem("server")) << TestSupport::ReadFile(Creds().Pem("ca"));
    }
    // The last element is the number of certificates the client must receive: 1 from the bundle,
    // although the authority is inside it, and 2 from the PEM chain.
    const std::vector<std::tuple<const char*, std::function<bool(QelOpenSsl&)>, std::size_t>> cases = {
        {"pkcs12 with the authority inside",
         [](QelOpenSsl& p) { return p.Open(Creds().File("chain.p12").c_str(), "bundle-secret"); }, 1},
        {"pem chain", [&](QelOpenSsl& p) { return p.Open(std::filesystem::path(chain), Creds().Key("server")); }, 2},
    };
    for (const auto& [name, open, presented] : cases) {
        SCOPED_TRACE(name);
        auto provider = std::make_shared<QelOpenSsl>();
        ASSERT_TRUE(open(*provider));
        TlsListener listener(provider);
        // With -showcerts the client prints each certificate the server sent, so counting the PEM
        // headers in its output counts the certificates presented.
        const auto client = StartClient(listener.port, With(VerifyingClientOptions(), {"-showcerts"}));
        QelSocket accepted;
        QELSOCKADDR peer;
        ASSERT_TRUE(listener.socket.Accept(accepted, peer));
        // The verification result is printed after the certificates, so the output is complete
        // enough to count once this line has arrived.
        ASSERT_TRUE(client->WaitForOutput("Verify return code: 0 (ok)", kPeerTimeout)) << client->Output();
        const std::string& output = client->Output();
        std::size_t count = 0;
        // Searching on from at + 1 moves past the header just found; starting at the same position
        // again would never end.
        for (auto at = output.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
             at = output.find("-----BEGIN CERTIFICATE-----", at + 1))
            ++count;
        EXPECT_EQ(count, presented);
    }
}

// --- many threads through one provider ------------------------------------------------------

// Eight clients share one provider and eight acceptors share another, half of
// them against a server the clients refuse, so that both providers record
// codes from several threads at once.
TEST_F(SocketOpenSsl, EightThreadsConnectThroughOneProvider) {
    constexpr int kThreads = 8;
    const auto client = Client();
    auto good = std::make_shared<QelOpenSsl>();
    ASSERT_TRUE(good->Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")));
    auto refused = std::make_shared<QelOpenSsl>();
    ASSERT_TRUE(refused->Open(std::filesystem::path(Creds().Pem("nosan")), Creds().Key("nosan")));
    TlsListener goodListener(good);
    TlsListener refusedListener(refused);

    std::vector<std::thread> threads;
    std::atomic<int> echoed{0};
    std::atomic<int> rejected{0};
    for (int i = 0; i < kThreads; ++i) {
        // Even numbers use the good server and odd ones the refused server, four each. Capturing
        // this reference in the thread below binds to the listener itself, which lives until after
        // the joins.
        TlsListener& listener = i % 2 == 0 ? goodListener : refusedListener;
        threads.emplace_back([&listener] {
            QelSocket accepted;
            QELSOCKADDR peer;
            // Four threads wait in Accept on the same listener, and which of them gets which
            // client is left open. That does no harm, because an acceptor echoes whatever it
            // receives.
            if (!listener.socket.Accept(accepted, peer)) return;
            char buffer[64];
            unsigned int length = sizeof buffer;
            // Receive sets length to the number of bytes that arrived, and just those are sent
            // back. A client that refuses the certificate sends nothing, so Receive fails and
            // there is no echo.
            if (accepted.Receive(buffer, length, false)) accepted.Send(buffer, length);
        });
        // The number is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] {
            QelSocket socket(client);
            if (!socket.Open(true, 0) || !socket.Timeout(kPeerTimeout)) return;
            const std::uint16_t port = i % 2 == 0 ? goodListener.port : refusedListener.port;
            if (!socket.Connect(port, Loopback())) {
                // Only the expected code is counted, read from this thread's own socket. A refusal
                // for another reason, such as a timeout, leaves the total short and fails the
                // test.
                if (socket.GetLastError() == kNotAccepted) ++rejected;
                return;
            }
            const std::string message = "client " + std::to_string(i);
            if (socket.Send(message.c_str()) && ReceiveAll(socket, message.size()) == message) ++echoed;
        });
    }
    // The joins come before the counters are read, and they also keep the listeners and counters
    // alive for as long as a thread uses them.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(echoed.load(), kThreads / 2);
    EXPECT_EQ(rejected.load(), kThreads / 2);
    // The four refusals record the same code, so their order does not matter. The check does
    // require that a successful connection finishing last leaves the code in place, and that this
    // thread can see a code recorded by another.
    EXPECT_EQ(client->GetLastError(), kNotAccepted);
}
