// The TLS provider and its connections on OpenSSL: opening from PEM and
// PKCS#12 credentials and their failures, trust and verification settings,
// and the connection's handshakes, transfers, close and error texts, with
// both ends in this process over a socket pair.
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include "PAL/qelOpenSsl.h"
#include "TlsPeers.h"

using namespace std::chrono_literals;
using SocketPeers::FileDescriptor;
using SocketPeers::Loopback;
using TlsPeers::Creds;

namespace {

// Stored as the last error before a call, so a test can tell a code the call wrote from one it
// left alone. In decimal it is 16962, the number some expected log lines end with.
constexpr std::uint32_t kUntouched = 0x4242;
// Expected last-error codes, written out as numbers so that a changed value in the code under test
// fails here.
constexpr std::uint32_t kWriteFailed = 0x11001;
constexpr std::uint32_t kReadFailed = 0x11002;
constexpr std::uint32_t kHandshakeFailed = 0x11004;
constexpr std::uint32_t kNotAccepted = 0x11007;
constexpr std::uint32_t kCredentials = 0x1100A;
// Compared as a whole string with the log, so its spelling has to follow the logged text exactly.
constexpr const char* kNotAdded = "Server certificate & private key could no be added to SSL context!";
// Opens server.p12 and chain.p12, and legacy.p12 where the legacy algorithms are available.
constexpr const char* kSecret = "bundle-secret";

std::string ReadBinary(const std::string& path) { return TestSupport::ReadFile(path); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// open the test is marked failed but still gets the provider. The shared pointer lets a test
// destroy the provider early with reset.
std::shared_ptr<QelOpenSsl> Server(const std::string& name = "server") {
    auto provider = std::make_shared<QelOpenSsl>();
    EXPECT_TRUE(provider->Open(std::filesystem::path(Creds().Pem(name)), Creds().Key(name)));
    return provider;
}

// The order matters: an authority added before Open is not loaded, and the client would then
// refuse the test server's certificate.
std::shared_ptr<QelOpenSsl> TrustingClient() {
    auto provider = std::make_shared<QelOpenSsl>();
    EXPECT_TRUE(provider->Open());
    EXPECT_TRUE(provider->AddCARootCertificate(Creds().Pem("ca").c_str(), nullptr));
    return provider;
}

// Splits the time into whole seconds and microseconds, which must stay below one million: 50 ms
// becomes 0 s and 50000 us, 10 s becomes 10 s and 0 us. A zero time would switch the limit off.
void SetTimeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<decltype(value.tv_sec)>(timeout.count() / 1000);
    value.tv_usec = static_cast<decltype(value.tv_usec)>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

// Two connected stream sockets that give up on a silent peer.
struct SocketPair {
    FileDescriptor client;
    FileDescriptor server;
    SocketPair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        client = FileDescriptor(fds[0]);
        server = FileDescriptor(fds[1]);
        // Both ends get both limits, because each side of a handshake reads and writes. Tests that
        // provoke a time-out shorten one limit afterwards.
        for (const int fd : {fds[0], fds[1]}) {
            SetTimeout(fd, SO_RCVTIMEO, 10s);
            SetTimeout(fd, SO_SNDTIMEO, 10s);
        }
    }
    unsigned int ClientFd() const { return static_cast<unsigned int>(client.Get()); }
    unsigned int ServerFd() const { return static_cast<unsigned int>(server.Get()); }
};

// A client and a server connection over one socket pair, both handshakes at once.
struct Linked {
    // Declared first so that it is destroyed last: the connections go away while their sockets
    // still exist.
    SocketPair pair;
    std::unique_ptr<QelSslConnection> client;
    std::unique_ptr<QelSslConnection> server;

    Linked(const QelOpenSsl& clientProvider, const QelOpenSsl& serverProvider) {
        // The accept needs its own thread, since each handshake waits for messages of the other.
        // Without std::launch::async it could be deferred until get(), and the client would wait
        // for a server that has not started.
        auto accepted =
            std::async(std::launch::async, [&] { return serverProvider.AcceptConnection(pair.ServerFd()); });
        client = clientProvider.CreateConnection(pair.ClientFd(), 443, Loopback(), true);
        if (!client) pair.client.Close();  // ends a server handshake that waits for more
        // Waits for the other thread, so no task still uses this object once the constructor
        // returns. A refused handshake leaves a null pointer here.
        server = accepted.get();
    }
    // Both ends have to be checked: in TLS 1.3 a client can finish its handshake before the server
    // has judged the client's certificate.
    bool Ready() const { return client && server; }
};

// Collects until at least count bytes have come, because one call may deliver fewer. A failed
// receive ends the loop and the partial data is returned, so the caller's comparison shows what
// was missing. The result can be longer than count if the peer sent more.
std::string Receive(QelSslConnection& connection, std::size_t count) {
    std::string data;
    char buffer[16384];
    while (data.size() < count) {
        // Set again on each turn, because Receive takes the capacity in this variable and puts the
        // received size into it.
        unsigned int length = sizeof buffer;
        if (!connection.Receive(buffer, length)) break;
        data.append(buffer, length);
    }
    return data;
}

// An error of an earlier call, left in this thread's OpenSSL error queue.
void LeaveAStaleError() { ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH); }

// SSL_CTX_free drops one reference, so a context that an SSL object still uses lives on after the
// pointer is gone.
struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

using OpenSslProvider = TlsPeers::TlsTest;
using OpenSslConnectionTest = TlsPeers::TlsTest;

}  // namespace

// --- opening ------------------------------------------------------------------

TEST_F(OpenSslProvider, SecondOpenOfAnyKindIsRefusedAndLeavesTheFirstContext) {
    const std::string bundle = ReadBinary(Creds().File("server.p12"));
    // The overload is chosen by argument type: a path goes to the PEM form, whose second argument
    // is a key file, and a C string to the PKCS#12 form, whose second argument is a password.
    const std::vector<std::pair<const char*, std::function<bool(QelOpenSsl&)>>> opens = {
        {"client", [](QelOpenSsl& p) { return p.Open(); }},
        {"pem",
         [](QelOpenSsl& p) { return p.Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")); }},
        {"pkcs12 file", [](QelOpenSsl& p) { return p.Open(Creds().File("server.p12").c_str(), kSecret); }},
        {"pkcs12 memory",
         [&](QelOpenSsl& p) {
             return p.Open(reinterpret_cast<const unsigned char*>(bundle.data()),
                           static_cast<unsigned int>(bundle.size()), kSecret);
         }},
    };
    const auto client = TrustingClient();
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        // Created anew for each case, as is the server, so the whole message list can be compared
        // and an extra error line fails the test.
        TestSupport::LogCapture capture(QelLogLevel::Error);
        QelOpenSsl server;
        ASSERT_TRUE(server.Open(std::filesystem::path(Creds().Pem("server")), Creds().Key("server")));
        EXPECT_FALSE(open(server));
        EXPECT_EQ(server.GetLastError(), QelError::AlreadyOpen);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"QelOpenSsl already opened"});
        EXPECT_TRUE(server.IsOpen());
        // The handshake tells the contexts apart: had the "client" case replaced the first one,
        // the accepting end would have no certificate to present.
        const Linked linked(*client, server);
        EXPECT_TRUE(linked.Ready()) << "still the first server context";
    }
}

// Runs each way an open can fail and checks four things: the result, the code, that the provider
// stays closed, and the exact error lines in order. Bundle failures log from the inside out, first
// the cause, then the source of the bundle, then the general line.
TEST_F(OpenSslProvider, FailedOpensLeaveNoContext) {
    const std::string bundle = ReadBinary(Creds().File("server.p12"));
    const auto* data = reinterpret_cast<const unsigned char*>(bundle.data());
    const auto size = static_cast<unsigned int>(bundle.size());
    // These strings, like data and size above, are captured by reference in the cases and so must
    // outlive the loop.
    const std::string missing = Creds().File("missing.p12");
    const std::string notABundle = Creds().Pem("server");
    const std::string p12 = Creds().File("server.p12");
    // The inner lambda copies both paths, because the parameters are gone by the time the case
    // runs.
    auto pem = [](const std::string& certificate, const std::string& key) {
        return [=](QelOpenSsl& p) { return p.Open(std::filesystem::path(certificate), key); };
    };
    struct Case {
        const char* name;
        std::function<bool(QelOpenSsl&)> open;
        std::uint32_t code;
        // Lines ending in "for " are complete: the description that follows is empty when Open
        // loads the bundle. LoadPkcs12RefusesCallbacksThatFailOrOverfill passes one and finds it
        // there.
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"missing key file",
         pem(Creds().Pem("server"), Creds().Key("missing")),
         kCredentials,
         {"Server certificate or private key file not found!"}},
        {"missing certificate file",
         pem(Creds().Pem("missing"), Creds().Key("server")),
         kCredentials,
         {"Server certificate or private key file not found!"}},
        {"certificate file not PEM",
         pem(p12, Creds().Key("server")),
         kCredentials,
         {"Server certificate could no be added to SSL context!"}},
        {"key of another certificate",
         pem(Creds().Pem("server"), Creds().Key("nosan")),
         kCredentials,
         {"private key could no be added to SSL context!"}},
        {"key of another kind",
         pem(Creds().Pem("server"), Creds().Key("other")),
         kCredentials,
         {"Private key does not match the certificate public key"}},
        {"null bundle file",
         [](QelOpenSsl& p) { return p.Open(static_cast<const char*>(nullptr), kSecret); },
         QelError::InvalidParameter(1),
         {"pszServerPkcs12FilePath == nullptr"}},
        {"missing bundle file",
         [&](QelOpenSsl& p) { return p.Open(missing.c_str(), kSecret); },
         kCredentials,
         {"Error opening " + missing, kNotAdded}},
        {"file not a bundle",
         [&](QelOpenSsl& p) { return p.Open(notABundle.c_str(), kSecret); },
         kCredentials,
         {"Error loading PKCS12 file for ", "Error loading PKCS#12 file(" + notABundle + ")", kNotAdded}},
        {"wrong password",
         [&](QelOpenSsl& p) { return p.Open(p12.c_str(), "wrong"); },
         kCredentials,
         {"Mac verify error (wrong password?) in PKCS12 file for ", "Error loading PKCS#12 file(" + p12 + ")",
          kNotAdded}},
        {"null password on a protected bundle",
         [&](QelOpenSsl& p) { return p.Open(p12.c_str(), nullptr); },
         kCredentials,
         {"Passpharse callback error for ", "Error loading PKCS#12 file(" + p12 + ")", kNotAdded}},
        {"null bundle data",
         [](QelOpenSsl& p) { return p.Open(static_cast<const unsigned char*>(nullptr), 10, kSecret); },
         QelError::InvalidParameter(1),
         {"pServerPkcs12Data == nullptr"}},
        {"bundle data longer than OpenSSL takes",
         [](QelOpenSsl& p) {
             static const unsigned char text[] = "abc";  // never read
             // 0x80000000 is 2147483648, one more than the largest int, the type OpenSSL uses for
             // the length of a memory buffer. The size has to be refused before the data is
             // touched, as only four bytes exist.
             return p.Open(text, 0x80000000u, kSecret);
         },
         QelError::InvalidParameter(2),
         {"PKCS#12 data of 2147483648 bytes is too long"}},
        {"empty bundle data",
         [&](QelOpenSsl& p) { return p.Open(data, 0, kSecret); },
         kCredentials,
         {"Error loading PKCS12 file for ", "Error loading PKCS#12 from memory", kNotAdded}},
        {"wrong password in memory",
         [&](QelOpenSsl& p) { return p.Open(data, size, "wrong"); },
         kCredentials,
         {"Mac verify error (wrong password?) in PKCS12 file for ", "Error loading PKCS#12 from memory", kNotAdded}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        QelOpenSsl provider;
        // A failed open that reported no code would leave this value and miss the expected one.
        provider.SetLastError(kUntouched);
        EXPECT_FALSE(c.open(provider));
        EXPECT_EQ(provider.GetLastError(), c.code);
        EXPECT_FALSE(provider.IsOpen());
        EXPECT_EQ(capture.Messages(), c.lines);
    }
}

TEST_F(OpenSslProvider, PemPathWhoseStatusCannotBeReadThrows) {
    TestSupport::TempDir dir;
    const std::filesystem::path loop = dir.File("loop");
    // The link points to itself, so following it never reaches a file.
    std::filesystem::create_symlink(loop, loop);  // stat fails with ELOOP, not as absent
    const std::filesystem::path certificate = Creds().Pem("server");
    const std::filesystem::path key = Creds().Key("server");
    // The loop takes the certificate's place and then the key's, with the other path valid, so
    // each status check is reached by itself.
    for (const auto& [chain, privateKey] : {std::pair{loop, key}, std::pair{certificate, loop}}) {
        QelOpenSsl provider;
        // Open can leave by an exception as well as by returning false, and callers passing PEM
        // paths have to expect both.
        EXPECT_THROW(provider.Open(chain, privateKey), std::filesystem::filesystem_error);
        EXPECT_FALSE(provider.IsOpen());
    }
}

// Passwords are cut to 1023 bytes before use. The 1100-byte one therefore opens long.p12 just as
// the exact one does, while 1022 bytes fail, which shows that the last byte counts. open.p12 opens
// with any of the passwords tried, null included, so a null password is not refused as a
// parameter.
TEST_F(OpenSslProvider, BundlePasswordsThatOpen) {
    const std::string longPass = TestSupport::ReadFile(Creds().File("long.pass"));
    // The cases below rely on this length; with another file they would test a different boundary.
    ASSERT_EQ(longPass.size(), 1023u);
    const std::string tooLong = longPass + std::string(77, 'x');  // 1100 bytes, cut to the first 1023
    const std::string oneShort = longPass.substr(0, 1022);
    struct Case {
        const char* bundle;
        const char* password;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"server.p12", kSecret, true},
        {"open.p12", "whatever is given", true},
        {"open.p12", "", true},
        {"open.p12", nullptr, true},
        {"long.p12", tooLong.c_str(), true},
        {"long.p12", longPass.c_str(), true},
        {"long.p12", oneShort.c_str(), false},
    };
    const auto client = TrustingClient();
    for (const auto& c : cases) {
        // Only the length is traced, to keep a password of 1100 characters out of the output. Null
        // is handled apart because strlen must not be given it.
        SCOPED_TRACE(std::string(c.bundle) + " / " + (c.password ? std::to_string(std::strlen(c.password)) : "null"));
        const std::string bundle = ReadBinary(Creds().File(c.bundle));
        QelOpenSsl fromFile;
        EXPECT_EQ(fromFile.Open(Creds().File(c.bundle).c_str(), c.password), c.opens);
        QelOpenSsl fromMemory;
        EXPECT_EQ(fromMemory.Open(reinterpret_cast<const unsigned char*>(bundle.data()),
                                  static_cast<unsigned int>(bundle.size()), c.password),
                  c.opens);
        // A refused bundle leaves no server context to shake hands with.
        if (!c.opens) continue;
        const Linked linked(*client, fromMemory);
        ASSERT_TRUE(linked.Ready()) << "the bundle's certificate and key serve a handshake";
    }
}

TEST_F(OpenSslProvider, LegacyBundleNeedsTheLegacyProvider) {
    // The null argument names the default library context. The answer decides which of the two
    // outcomes below is expected.
    const bool legacy = OSSL_PROVIDER_available(nullptr, "legacy") == 1;
    // Puts the branch that ran into the test report, since the test passes either way.
    RecordProperty("legacy_provider", legacy ? "present" : "absent");
    const std::string file = Creds().File("legacy.p12");
    TestSupport::LogCapture capture(QelLogLevel::Error);
    QelOpenSsl provider;
    const bool opened = provider.Open(file.c_str(), kSecret);
    EXPECT_EQ(opened, legacy);
    if (legacy) return;
    EXPECT_EQ(provider.GetLastError(), kCredentials);
    // Unlike a wrong password, this failure logs no line about its cause before these two.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Error loading PKCS#12 file(" + file + ")", kNotAdded}));
}

TEST_F(OpenSslProvider, PassphraseNeverReachesTheLog) {
    const std::string passphrases[] = {kSecret, "Not-The-Passphrase-42",
                                       TestSupport::ReadFile(Creds().File("long.pass"))};
    // The most detailed level, so that messages normally hidden are searched as well.
    TestSupport::LogCapture capture(QelLogLevel::Verbose);
    // Each passphrase is tried on every bundle, from file and from memory, so both successes and
    // failures write to the log. The results are ignored because only the log matters here.
    for (const std::string& passphrase : passphrases) {
        for (const char* bundle : {"server.p12", "open.p12", "long.p12", "legacy.p12", "chain.p12"}) {
            QelOpenSsl fromFile;
            fromFile.Open(Creds().File(bundle).c_str(), passphrase.c_str());
            const std::string data = ReadBinary(Creds().File(bundle));
            QelOpenSsl fromMemory;
            fromMemory.Open(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned int>(data.size()),
                            passphrase.c_str());
        }
    }
    const std::string log = capture.Text();
    // Guards the search below: an empty log would contain no passphrase either.
    EXPECT_NE(log.find("Mac verify error"), std::string::npos) << "the failures were logged";
    // Searching for the first 12 characters also finds a passphrase that was logged cut short. For
    // the 13-character kSecret that is all but the last letter.
    for (const std::string& passphrase : passphrases)
        EXPECT_EQ(log.find(passphrase.substr(0, 12)), std::string::npos) << passphrase.substr(0, 12);
}

// The callback returns the number of bytes copied and adds a NUL, so size 4 turns "abcdef" into
// "abc" with result 3, and size 1 leaves room for the NUL alone with result 0. A size of zero or
// less, missing data or a null password gives -1, whereas an empty password is valid and gives 0.
TEST_F(OpenSslProvider, PasswordCallbackCopiesAtMostSizeMinusOne) {
    struct Case {
        bool withData;
        const char* password;
        int size;
        int result;
        std::string copied;
    };
    const std::vector<Case> cases = {
        {false, nullptr, 16, -1, ""},  {true, nullptr, 16, -1, ""}, {true, "abc", 0, -1, ""},
        {true, "abc", -5, -1, ""},     {true, "abc", 1, 0, ""},     {true, "abc", 16, 3, "abc"},
        {true, "abcdef", 4, 3, "abc"}, {true, "", 16, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + (c.password ? c.password : "null"));
        char buffer[32];
        // The fill makes a missing NUL visible after the copied text and shows that a refused call
        // wrote nothing at the start.
        std::memset(buffer, '#', sizeof buffer);
        QelOpenSsl::pw_cb_data data{c.password, "prompt"};
        EXPECT_EQ(QelOpenSsl::password_callback(buffer, c.size, 0, c.withData ? &data : nullptr), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buffer), c.copied) << "ends with a NUL";
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
}

TEST_F(OpenSslProvider, LoadPkcs12RefusesCallbacksThatFailOrOverfill) {
    // A lambda without captures converts to the plain function pointer OpenSSL uses, so the wanted
    // result and the call counter travel through the user data pointer.
    struct Script {
        int result;
        int calls = 0;
    };
    const std::string p12 = Creds().File("server.p12");
    // -1 reports a failure. 1024 is one more than the longest password that
    // BundlePasswordsThatOpen gets through, so the limit is met exactly; 5000 lies far beyond it.
    for (const int result : {-1, 1024, 5000}) {
        SCOPED_TRACE(result);
        // Opened again for each round, so every load starts at the beginning of the file.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(p12.c_str(), "rb"), BIO_free);
        ASSERT_TRUE(bio);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        Script script{result};
        auto callback = [](char* buffer, int size, int, void* data) {
            auto* s = static_cast<Script*>(data);
            ++s->calls;
            // Writes only the size offered; the excess lies solely in the returned length.
            std::memset(buffer, 'x', static_cast<std::size_t>(size));
            return s->result;
        };
        EXPECT_FALSE(QelOpenSsl::load_pkcs12(nullptr, bio.get(), "the test bundle", callback, &script, nullptr));
        // The password is asked for once, and a refusal leads to no second attempt.
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Passpharse callback error for the test bundle"});
    }
}

TEST_F(OpenSslProvider, BundleIntermediatesCanBeAskedFor) {
    const std::string p12 = Creds().File("chain.p12");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(p12.c_str(), "rb"), BIO_free);
    QelOpenSsl::pw_cb_data data{kSecret, nullptr};
    // Passing the address of this pointer asks for the certificates that come besides the server's
    // own. The caller owns the returned stack.
    STACK_OF(X509)* further = nullptr;
    const auto credentials =
        QelOpenSsl::load_pkcs12(nullptr, bio.get(), "", QelOpenSsl::password_callback, &data, &further);
    ASSERT_TRUE(credentials);
    ASSERT_NE(further, nullptr);
    EXPECT_EQ(sk_X509_num(further), 1);
    // Frees the certificates together with the stack; sk_X509_free would release the stack alone
    // and leak them.
    sk_X509_pop_free(further, X509_free);
}

// --- trust and verification -------------------------------------------------------

TEST_F(OpenSslProvider, AuthoritiesLoadOnlyIntoAnOpenContext) {
    const auto server = Server();
    const std::string ca = Creds().Pem("ca");

    // Goes through the calls in the wrong order first: an authority is added while no context
    // exists, and only then is the provider opened.
    QelOpenSsl early;
    early.SetLastError(kUntouched);
    EXPECT_TRUE(early.AddCARootCertificate(ca.c_str(), nullptr)) << "nothing to load into";
    // Success also clears the earlier code, even though nothing was loaded.
    EXPECT_EQ(early.GetLastError(), 0u);
    ASSERT_TRUE(early.Open());
    const Linked untrusted(early, *server);
    EXPECT_FALSE(untrusted.client) << "the early call loaded nothing";
    EXPECT_EQ(early.GetLastError(), kNotAccepted);

    TestSupport::LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(early.AddCARootCertificate(Creds().Pem("missing").c_str(), nullptr));
    EXPECT_EQ(early.GetLastError(), kNotAccepted);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Adding CA certificate failed"});

    // A failed load does not spoil the context: the same provider takes a good file afterwards and
    // then trusts the server.
    EXPECT_TRUE(early.AddCARootCertificate(ca.c_str(), nullptr));
    const Linked trusted(early, *server);
    EXPECT_TRUE(trusted.Ready());
}

TEST_F(OpenSslProvider, VerifyCallbackIsStoredOnlyWithAContext) {
    int calls = 0;
    // Refuses everything, so a true verdict can only come from somewhere else.
    auto refuse = [&](ssl_st*, int, x509_st*) {
        ++calls;
        return false;
    };
    QelOpenSsl closed;
    // Without a context the callback is dropped, so SetVerifyMode has to come after Open.
    // VerifyCallback then returns the verdict it was given, 1 as true and 0 as false.
    closed.SetVerifyMode(QelSsl::VerifyPeerWithCallback, refuse);
    EXPECT_TRUE(closed.VerifyCallback(nullptr, 1, nullptr)) << "dropped: OpenSSL's verdict stands";
    EXPECT_FALSE(closed.VerifyCallback(nullptr, 0, nullptr));
    EXPECT_EQ(calls, 0);

    QelOpenSsl open;
    ASSERT_TRUE(open.Open());
    // Mode 0 still stores the callback: whether it is kept depends on the open context, not on the
    // mode.
    open.SetVerifyMode(static_cast<QelSsl::VerificationMode>(0), refuse);
    EXPECT_FALSE(open.VerifyCallback(nullptr, 1, nullptr));
    EXPECT_EQ(calls, 1);
    open.Close();
    EXPECT_FALSE(open.VerifyCallback(nullptr, 1, nullptr)) << "the callback survives Close";
    EXPECT_EQ(calls, 2);
}

TEST_F(OpenSslProvider, ModesZeroAndOneOnAServer) {
    // Mode 0 changes no flag: a client without certificate is admitted. Mode 1
    // asks for one but still admits a client without.
    const auto client = TrustingClient();
    for (const int mode : {0, 1, 7}) {
        SCOPED_TRACE(mode);
        // A new server for each mode, so that flags set by one mode cannot carry over to the next.
        const auto server = Server();
        int calls = 0;
        // This callback refuses everyone, so the handshake would fail if it were consulted.
        server->SetVerifyMode(static_cast<QelSsl::VerificationMode>(mode), [&](ssl_st*, int, x509_st*) {
            ++calls;
            return false;
        });
        const Linked linked(*client, *server);
        EXPECT_TRUE(linked.Ready());
        EXPECT_EQ(calls, 0) << "only mode 2 hands the decision to the callback";
    }
}

TEST_F(OpenSslProvider, GetFormatKnowsTwoFormats) {
    const QelOpenSsl provider;
    // Format 0 gives 3 and format 1 gives 5. Every other number tried, negative ones included,
    // gives 0 instead of an error.
    const std::vector<std::pair<int, int>> cases = {{0, 3}, {1, 5}, {2, 0}, {-1, 0}, {100, 0}};
    for (const auto& [format, code] : cases)
        EXPECT_EQ(provider.GetFormat(static_cast<QelOpenSsl::CertFormat>(format)), code) << format;
}

// --- connections through the provider ---------------------------------------------

TEST_F(OpenSslProvider, ClosedProviderCreatesNoConnection) {
    TestSupport::LogCapture capture(QelLogLevel::Error);
    QelOpenSsl provider;
    provider.SetLastError(kUntouched);
    const SocketPair pair;
    EXPECT_FALSE(provider.CreateConnection(pair.ClientFd(), 443, Loopback(), true));
    EXPECT_FALSE(provider.AcceptConnection(pair.ServerFd()));
    // A closed provider sets no code of its own. The log lines print the value left by an earlier
    // call, here 0x4242 as 16962.
    EXPECT_EQ(provider.GetLastError(), kUntouched);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"SSL connection could not be created 16962",
                                                            "SSL connection could not be accepted 16962"}));
}

TEST_F(OpenSslProvider, ConnectionsOutliveTheProvidersClose) {
    const auto client = TrustingClient();
    const auto server = Server();
    Linked linked(*client, *server);
    ASSERT_TRUE(linked.Ready());
    // Each connection's SSL object holds its own reference to the context, so closing the provider
    // only gives up the provider's.
    client->Close();
    server->Close();
    EXPECT_FALSE(server->IsOpen());
    ASSERT_TRUE(linked.client->Send("after close", 11));
    EXPECT_EQ(Receive(*linked.server, 11), "after close");
}

// A server that renegotiates after its provider is gone asks no callback of
// the destroyed provider: the context it keeps no longer names one.
TEST_F(OpenSslProvider, RenegotiationAfterTheProviderIsGoneUsesOpenSslsVerdict) {
    // Built by hand and not through a provider, because the test has to cap the protocol version
    // and load a client certificate.
    ContextPtr clientContext(SSL_CTX_new(TLS_client_method()));
    // TLS 1.3 has no renegotiation, so the connection must stay at 1.2.
    SSL_CTX_set_max_proto_version(clientContext.get(), TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate_file(clientContext.get(), Creds().Pem("client").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(clientContext.get(), Creds().Key("client").c_str(), SSL_FILETYPE_PEM), 1);

    auto server = Server();
    ASSERT_TRUE(server->AddCARootCertificate(Creds().Pem("ca").c_str(), nullptr));
    // Both are atomic because the callback runs on the accepting thread while this thread reads
    // them.
    std::atomic<int> calls{0};
    // The callback is where the test gets hold of the server's SSL object, which it needs to start
    // the renegotiation itself.
    std::atomic<ssl_st*> serverSsl{nullptr};
    server->SetVerifyMode(QelSsl::VerifyPeerWithCallback, [&](ssl_st* ssl, int preverify, x509_st*) {
        ++calls;
        serverSsl = ssl;
        return preverify != 0;
    });

    const SocketPair pair;
    OpenSslConnection clientConnection;
    auto accepted = std::async(std::launch::async, [&] { return server->AcceptConnection(pair.ServerFd()); });
    ASSERT_TRUE(clientConnection.Connect(*clientContext, pair.ClientFd(), 0, 0, false));
    // Waiting here also ensures that the handshake's callbacks are over before the count is read.
    auto serverConnection = accepted.get();
    ASSERT_TRUE(serverConnection);
    const int before = calls.load();
    // Shows that the first handshake did ask the callback; without that, an unchanged count at the
    // end would prove nothing.
    EXPECT_GT(before, 0);

    server.reset();  // the provider is destroyed, its context lives on in the connection
    // A full handshake: a resumed session would skip the client's certificate.
    SSL_set_options(serverSsl.load(), SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    // This only schedules the new handshake; no message is sent yet.
    ASSERT_EQ(SSL_renegotiate(serverSsl.load()), 1);
    // The server asks for the renegotiation with its next write and runs it
    // while it reads; the client joins in as it reads and writes.
    auto serverSide = std::async(std::launch::async, [&] {
        char byte = 0;
        unsigned int length = 1;
        // The operands run from left to right: the write carries the request to the client, and
        // the read completes the handshake before it delivers the client's 'y'.
        return serverConnection->Send("x", 1) && serverConnection->Receive(&byte, length) && byte == 'y';
    });
    char byte = 0;
    unsigned int length = 1;
    // The order mirrors the other thread: the client first takes the 'x' and then answers. Sending
    // first would change when it meets the request.
    EXPECT_TRUE(clientConnection.Receive(&byte, length));
    EXPECT_TRUE(clientConnection.Send("y", 1));
    EXPECT_TRUE(serverSide.get()) << "renegotiated with OpenSSL's verdict";
    // Zero means that the handshake has run and is not merely queued. Together with the unchanged
    // count below, it shows that the second check of the certificate went without the callback.
    EXPECT_EQ(SSL_renegotiate_pending(serverSsl.load()), 0);
    EXPECT_EQ(calls.load(), before);
}

// --- the connection ------------------------------------------------------------------

TEST_F(OpenSslConnectionTest, SendsAndReceivesBothWays) {
    const auto client = TrustingClient();
    const auto server = Server();
    Linked linked(*client, *server);
    ASSERT_TRUE(linked.Ready());
    EXPECT_TRUE(linked.client->IsConnected());

    // A TLS record carries at most 16384 bytes, so this takes at least seven. The pattern runs
    // through all 256 byte values, so zero bytes are covered.
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // Sent from another thread, because the data may exceed what the socket buffers and Send would
    // then wait for a reader.
    auto sent = std::async(std::launch::async,
                           [&] { return linked.client->Send(big.data(), static_cast<unsigned int>(big.size())); });
    EXPECT_EQ(Receive(*linked.server, big.size()), big);
    EXPECT_TRUE(sent.get());

    ASSERT_TRUE(linked.server->Send("0123456789", 10));
    // Smaller than the message on purpose: the first call takes four bytes, and the other six must
    // stay available for the next one.
    char small[4];
    unsigned int length = sizeof small;
    ASSERT_TRUE(linked.client->Receive(small, length));
    EXPECT_EQ(std::string(small, length), "0123") << "at most the capacity";
    EXPECT_EQ(Receive(*linked.client, 6), "456789");
}

TEST_F(OpenSslConnectionTest, ClosedObjectRefusesTransfers) {
    const auto client = TrustingClient();
    const auto server = Server();
    Linked linked(*client, *server);
    ASSERT_TRUE(linked.Ready());
    OpenSslConnection never;
    linked.client->Close();
    // An object that never had a handshake and one that was closed must behave alike. The cast
    // gives both list elements the same type.
    for (QelSslConnection* connection : {static_cast<QelSslConnection*>(&never), linked.client.get()}) {
        TestSupport::LogCapture capture(QelLogLevel::Error);
        EXPECT_FALSE(connection->IsConnected());
        EXPECT_FALSE(connection->Send("x", 1));
        EXPECT_EQ(connection->GetLastError(), QelError::NotOpen);
        char buffer[8];
        unsigned int length = sizeof buffer;
        // Replaces the code left by Send, so that the next check sees what Receive itself reports.
        connection->SetLastError(kUntouched);
        EXPECT_FALSE(connection->Receive(buffer, length));
        EXPECT_EQ(connection->GetLastError(), QelError::NotOpen);
        // A failed receive leaves the length as it was, so a caller must look at the result and
        // not take the length for received bytes.
        EXPECT_EQ(length, sizeof buffer);
        EXPECT_EQ(capture.Messages(),
                  (std::vector<std::string>{"OpenSslConnection not opened", "OpenSslConnection not opened"}));
    }
}

TEST_F(OpenSslConnectionTest, CloseSendsTheNotificationOnceAndTwiceIsHarmless) {
    const auto client = TrustingClient();
    const auto server = Server();
    Linked linked(*client, *server);
    ASSERT_TRUE(linked.Ready());
    linked.client->Close();
    linked.client->Close();
    EXPECT_FALSE(linked.client->IsConnected());

    TestSupport::LogCapture capture(QelLogLevel::Error);
    char buffer[8];
    unsigned int length = sizeof buffer;
    // The peer's orderly close is reported as a failed receive, not as a success with no bytes.
    EXPECT_FALSE(linked.server->Receive(buffer, length));
    EXPECT_EQ(linked.server->GetLastError(), kReadFailed);
    EXPECT_EQ(length, sizeof buffer);
    // The two spaces belong to the text. They follow SSL_read, SSL_write and SSL_connect, while
    // the line for SSL_accept has one.
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"SSL_read  failed (SSL_ERROR_ZERO_RETURN)"});
    EXPECT_TRUE(linked.server->IsConnected()) << "a failed receive does not close";
}

TEST_F(OpenSslConnectionTest, SecondHandshakeOnOneObjectIsRefused) {
    ContextPtr context(SSL_CTX_new(TLS_client_method()));
    const auto server = Server();
    const SocketPair pair;
    auto accepted = std::async(std::launch::async, [&] { return server->AcceptConnection(pair.ServerFd()); });
    OpenSslConnection connection;
    ASSERT_TRUE(connection.Connect(*context, pair.ClientFd(), 0, 0, false));
    const auto serverConnection = accepted.get();
    ASSERT_TRUE(serverConnection);

    TestSupport::LogCapture capture(QelLogLevel::Error);
    EXPECT_FALSE(connection.Connect(*context, pair.ClientFd(), 0, 0, false));
    EXPECT_EQ(connection.GetLastError(), QelError::AlreadyOpen);
    EXPECT_FALSE(connection.Accept(*context, pair.ClientFd()));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"OpenSslConnection already open 65538",
                                                            "OpenSslConnection already open 65538"}));
    EXPECT_TRUE(connection.IsConnected());
    // The refused calls must not disturb the session: data still gets through to the server.
    ASSERT_TRUE(connection.Send("still", 5));
    EXPECT_EQ(Receive(*serverConnection, 5), "still");
}

TEST_F(OpenSslConnectionTest, FailedHandshakeLeavesItsCodeWithTheProvider) {
    const auto client = TrustingClient();
    const SocketPair pair;
    const std::string reply = "HTTP/1.0 400 Bad Request\r\n\r\n";
    // The reply is placed in the socket before the client starts, so no second thread is needed.
    // The client reads it as a record header, where "TT" stands in the place of the version.
    ASSERT_EQ(::send(pair.server.Get(), reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    TestSupport::LogCapture capture(QelLogLevel::Error);
    // If the queue were not emptied before the handshake, the log could name this error in place
    // of the wrong version number.
    LeaveAStaleError();
    EXPECT_FALSE(client->CreateConnection(pair.ClientFd(), 443, Loopback(), true));
    // No connection is returned that could be asked, so the provider has to carry the code.
    EXPECT_EQ(client->GetLastError(), kHandshakeFailed);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"SSL_connect  failed (SSL_ERROR_SSL: wrong version number)"});
}

// Each way a transfer or handshake fails, with the text OpenSSL's category gives.
TEST_F(OpenSslConnectionTest, ErrorTextsOfTheCategories) {
    const auto client = TrustingClient();
    const auto server = Server();
    struct Case {
        const char* name;
        // Returns nothing, which allows ASSERT inside; such a failure leaves only this function,
        // and the loop goes on with the log check.
        std::function<void()> provoke;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"receive time-out",
         [&] {
             Linked linked(*client, *server);
             ASSERT_TRUE(linked.Ready());
             ASSERT_TRUE(linked.server->Send("x", 1));
             ASSERT_EQ(Receive(*linked.client, 1), "x");  // past the handshake's last messages
             // Shortened only after the handshake, which keeps its ten seconds on a slow machine.
             SetTimeout(linked.pair.client.Get(), SO_RCVTIMEO, 50ms);
             char buffer[8];
             unsigned int length = sizeof buffer;
             LeaveAStaleError();  // must not turn the time-out into SSL_ERROR_SSL
             EXPECT_FALSE(linked.client->Receive(buffer, length));
             EXPECT_EQ(linked.client->GetLastError(), kReadFailed);
             EXPECT_TRUE(linked.client->IsConnected());
         },
         "SSL_read  failed (SSL_ERROR_WANT_READ)"},
        {"send time-out",
         [&] {
             Linked linked(*client, *server);
             ASSERT_TRUE(linked.Ready());
             // Nobody reads at the other end, so the 4 MiB below (4 << 20 is 4194304 bytes) fill
             // the socket, and the blocked write gives up after 50 ms.
             SetTimeout(linked.pair.client.Get(), SO_SNDTIMEO, 50ms);
             const std::string block(4 << 20, 'b');
             EXPECT_FALSE(linked.client->Send(block.data(), static_cast<unsigned int>(block.size())));
             EXPECT_EQ(linked.client->GetLastError(), kWriteFailed);
         },
         "SSL_write  failed (SSL_ERROR_WANT_WRITE)"},
        {"peer gone",
         [&] {
             Linked linked(*client, *server);
             ASSERT_TRUE(linked.Ready());
             // The connection goes before its descriptor, so its closing still has a valid socket.
             linked.server.reset();
             linked.pair.server.Close();
             EXPECT_FALSE(linked.client->Send("x", 1)) << "and no SIGPIPE ends the process";
             EXPECT_EQ(linked.client->GetLastError(), kWriteFailed);
         },
         "SSL_write  failed (SSL_ERROR_SYSCALL: " + std::string(QelError::MessageOf(EPIPE)) + ")"},
        {"close notification",
         [&] {
             Linked linked(*client, *server);
             ASSERT_TRUE(linked.Ready());
             ASSERT_TRUE(linked.server->Send("x", 1));
             ASSERT_EQ(Receive(*linked.client, 1), "x");
             linked.server->Close();
             char buffer[8];
             unsigned int length = sizeof buffer;
             // SSL_get_error looks at the error queue first, so a leftover entry would hide the
             // close notification behind SSL_ERROR_SSL.
             LeaveAStaleError();
             EXPECT_FALSE(linked.client->Receive(buffer, length));
             EXPECT_EQ(linked.client->GetLastError(), kReadFailed);
             EXPECT_EQ(length, sizeof buffer);
         },
         "SSL_read  failed (SSL_ERROR_ZERO_RETURN)"},
        {"client certificate withheld",
         [&] {
             ContextPtr context(SSL_CTX_new(TLS_client_method()));
             // A negative result suspends the handshake and makes SSL_connect return. OpenSSL
             // calls this only when the server requests a certificate, which is why the server is
             // set to VerifyPeer.
             SSL_CTX_set_client_cert_cb(context.get(), [](SSL*, X509**, EVP_PKEY**) { return -1; });
             const auto asking = Server();
             asking->SetVerifyMode(QelSsl::VerifyPeer, {});
             SocketPair pair;
             auto accepted = std::async(std::launch::async, [&] { return asking->AcceptConnection(pair.ServerFd()); });
             OpenSslConnection connection;
             EXPECT_FALSE(connection.Connect(*context, pair.ClientFd(), 0, 0, false));
             EXPECT_EQ(connection.GetLastError(), kHandshakeFailed);
             EXPECT_FALSE(connection.IsConnected());
             // The server still waits for the certificate; closing this end lets its accept finish
             // at once and not after the ten-second limit.
             pair.client.Close();
             accepted.get();
         },
         "SSL_connect  failed (SSL_ERROR_WANT_X509_LOOKUP)"},
        {"client hello held back (a category above 8)",
         [&] {
             // Needs no certificate, because the handshake stops at the client's first message.
             ContextPtr context(SSL_CTX_new(TLS_server_method()));
             SSL_CTX_set_client_hello_cb(
                 context.get(), [](SSL*, int*, void*) { return SSL_CLIENT_HELLO_RETRY; }, nullptr);
             SocketPair pair;
             auto connected = std::async(std::launch::async, [&] {
                 return client->CreateConnection(pair.ClientFd(), 443, Loopback(), true) != nullptr;
             });
             OpenSslConnection connection;
             EXPECT_FALSE(connection.Accept(*context, pair.ServerFd()));
             EXPECT_EQ(connection.GetLastError(), kHandshakeFailed);
             // Ends the client's wait for an answer, so the thread can be joined on the next line.
             pair.server.Close();
             EXPECT_FALSE(connected.get());
         },
         "SSL_accept failed (Unknown SSL error. nError = " + std::to_string(SSL_ERROR_WANT_CLIENT_HELLO_CB) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture capture(QelLogLevel::Error);
        c.provoke();
        // Looks for one line and not the whole list, because the other end may log a failure of
        // its own.
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
    }

    Linked linked(*client, *server);
    ASSERT_TRUE(linked.Ready());
    // GetSslErrorMessage is reached through the concrete type. A cast to a reference throws on a
    // mismatch, so no null pointer can slip through.
    auto& connection = dynamic_cast<OpenSslConnection&>(*linked.client);
    std::string text = "replaced";
    // A result above zero means success to OpenSSL, and the old content of the text is replaced,
    // not extended.
    EXPECT_EQ(connection.GetSslErrorMessage(1, text), SSL_ERROR_NONE);
    EXPECT_EQ(text, "SSL_ERROR_NONE");
    OpenSslConnection never;
    // Without an SSL object there is nothing to ask, so the category is -1 and the text is the one
    // for unknown categories.
    EXPECT_EQ(never.GetSslErrorMessage(0, text), -1);
    EXPECT_EQ(text, "Unknown SSL error. nError = -1");
}
