#pragma once
// TLS provider and connections on OpenSSL 3.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "PAL/qelSsl.h"

struct bio_st;
struct evp_pkey_st;
struct ssl_ctx_st;
struct stack_st_X509;
struct x509_st;
struct x509_store_ctx_st;

class QelOpenSsl;

// One TLS connection on a socket descriptor that the caller owns and closes;
// the connection never closes it. Used by one thread at a time. Every
// operation starts by clearing the last error and succeeds exactly when it
// is still 0 at its end. Own codes: 0x11001 write failed, 0x11002 read
// failed, 0x11004 handshake failed, 0x11006 connection objects not created,
// 0x11007 server certificate not accepted; 0x10002 already connected,
// 0x10003 not connected.
class OpenSslConnection : public QelSslConnection {
public:
    OpenSslConnection() = default;
    ~OpenSslConnection() override;
    OpenSslConnection(const OpenSslConnection&) = delete;
    OpenSslConnection& operator=(const OpenSslConnection&) = delete;

    // One write of the whole buffer; there is no retry, so a send time-out
    // fails the call.
    bool Send(const void* data, unsigned int length) override;
    // One read of up to `length` bytes. The peer's close notification fails
    // with "SSL_ERROR_ZERO_RETURN", a receive time-out with
    // "SSL_ERROR_WANT_READ"; the connection stays open in both cases.
    bool Receive(void* buffer, unsigned int& length) override;
    // Sends this side's close notification without waiting for the peer's.
    void Close() override;
    bool IsConnected() const override { return m_ssl != nullptr; }

    // Client handshake. With `verify` the server must present a certificate
    // that OpenSSL accepted and that names `address` (network byte order)
    // among its IP subject alternative names; a rejected server leaves the
    // connection open (0x11007) for its owner to destroy. The port is unused.
    bool Connect(ssl_ctx_st& context, unsigned int socket, unsigned short port, unsigned int address, bool verify);
    // Server handshake; the context's verification mode judges the client.
    bool Accept(ssl_ctx_st& context, unsigned int socket);
    // Logs the server's common name and whether its certificate was accepted.
    bool VerifyCertificate() const;
    // Replaces `text` with the name of OpenSSL's error category for `result`
    // of the last call on this connection and returns the category (-1
    // without a connection object).
    int GetSslErrorMessage(int result, std::string& text) const;

private:
    struct SslDeleter {
        void operator()(ssl_st* ssl) const;
    };

    // Creates the connection object over a socket BIO (steps shared by both
    // handshakes); `function` names the operation in the failure lines.
    bool Open(ssl_ctx_st& context, unsigned int socket, const char* function);
    // Clears the last error and OpenSSL's error queue; false with 0x10003
    // without a connection object.
    bool BeginTransfer(const char* function);
    // Logs "<call> failed (<text>)" and stores the code.
    void Fail(int result, std::string_view call, std::uint32_t code, const char* function);

    std::unique_ptr<ssl_st, SslDeleter> m_ssl;
};

namespace qel::OpenSsl {

// Registers, once per process, an application-data slot that OpenSSL gives
// every context created afterwards: a cell naming the provider whose verify
// callback judges that context's peers.
class Config {
public:
    struct OwnerCell {
        std::atomic<const QelOpenSsl*> owner{nullptr};
    };

    static const Config& GetInstance();

    // The cell of a context; null when the context has none.
    OwnerCell* GetSslCtxData(ssl_ctx_st* context) const;
    int Index() const { return m_index.load(std::memory_order_acquire); }

private:
    Config();

    std::atomic<int> m_index{-1};
};

}  // namespace qel::OpenSsl

// The TLS provider on OpenSSL 3: one context, as client or as server with its
// credentials, shared by every socket that speaks TLS through it.
//
// Configure the provider completely (Open, AddCARootCertificate,
// SetVerifyMode) before handing it to sockets; after that, any number of
// threads may create connections through it at once. Close only when no
// handshake runs; connections made earlier keep working after it.
//
// Open and AddCARootCertificate clear the last error first and succeed
// exactly when it is still 0 at their end. Codes: 0x10002 already open,
// 0x10003 no context, 0x1000B/0x1000C invalid parameter, 0x11007 authorities
// not loaded, 0x1100A credentials missing, unreadable or not matching; a
// failed connection leaves its code here.
class QelOpenSsl : public QelSsl {
public:
    struct x509Deleter {
        void operator()(x509_st* certificate) const;
        void operator()(evp_pkey_st* key) const;
    };
    using Certificate = std::unique_ptr<x509_st, x509Deleter>;
    using PrivateKey = std::unique_ptr<evp_pkey_st, x509Deleter>;
    using Credentials = std::optional<std::pair<Certificate, PrivateKey>>;

    // Certificate formats as a host numbers them; GetFormat knows 0 and 1.
    enum class CertFormat : int {};

    // OpenSSL's password callback data; only the password is read.
    struct pw_cb_data {
        const void* password;
        const char* prompt_info;
    };
    // OpenSSL's pem_password_cb.
    using PasswordCallback = int(char* buffer, int size, int rwflag, void* data);

    QelOpenSsl();
    ~QelOpenSsl() override;
    QelOpenSsl(const QelOpenSsl&) = delete;
    QelOpenSsl& operator=(const QelOpenSsl&) = delete;

    // Client context: no credentials, and no trusted authority until
    // AddCARootCertificate.
    bool Open() override;
    // Server context from a PKCS#12 file or bundle. A bundle protected by the
    // empty password (or none) opens whatever password is given; a password
    // is used cut to 1023 bytes. Only the bundle's own certificate and key
    // are used: its further certificates are not presented to clients.
    bool Open(const char* pkcs12File, const char* password) override;
    bool Open(const unsigned char* data, unsigned int length, const char* password) override;
    // Server context from PEM files: the certificate followed by its
    // intermediate authorities, and the private key. A path whose status
    // cannot be read for another reason than its absence (a parent directory
    // without search permission, for example) throws the standard
    // std::filesystem::filesystem_error and leaves the provider closed.
    bool Open(const std::filesystem::path& certificateChainFile,
              const std::filesystem::path& privateKeyFile) override;
    // Frees the context and the credentials; the verify callback stays
    // stored but judges no peer until the next SetVerifyMode.
    void Close() override;
    // Trusts the authorities of a PEM file and/or a directory of hashed
    // certificates (either may be null) with a verification depth of 1; the
    // system's store is never used. True and nothing loaded without a context.
    bool AddCARootCertificate(const char* caFile, const char* caPath) override;
    // Nothing happens without a context. See QelSsl::VerificationMode.
    void SetVerifyMode(VerificationMode mode, VerifyFunction callback) override;
    // The socket is the descriptor, the address the connected IPv4 address
    // in network byte order. Empty on failure, with the connection's code.
    std::unique_ptr<QelSslConnection> CreateConnection(unsigned int socket, unsigned short port, unsigned int address,
                                                       bool verify) const override;
    std::unique_ptr<QelSslConnection> AcceptConnection(unsigned int socket) const override;
    bool IsOpen() const override { return m_context != nullptr; }

    // The stored callback's answer, or OpenSSL's verdict without one.
    bool VerifyCallback(ssl_st* ssl, int preverify, x509_st* certificate) const;
    // 3 for 0, 5 for 1, otherwise 0.
    int GetFormat(CertFormat format) const;
    Credentials LoadPkcs12(const char* file, const char* password) const;
    Credentials LoadPkcs12(const unsigned char* data, unsigned int length, const char* password) const;

    // Parses a bundle from `input`. A bundle whose MAC verifies with the
    // empty password (or none) is opened without asking `callback`;
    // otherwise `callback` (password_callback when null) writes the password
    // into a buffer of 1024 bytes that is cleared on every path; a result of
    // more than 1023 counts as a callback error. `errors` is not used. The
    // bundle's further certificates go to `further` when it is given and are
    // discarded otherwise.
    static Credentials load_pkcs12(bio_st* errors, bio_st* input, const char* description,
                                   PasswordCallback* callback, void* callbackData, stack_st_X509** further);
    // Copies the password of a pw_cb_data, cut to size - 1 bytes, and ends it
    // with a NUL; -1 without data, password or room.
    static int password_callback(char* buffer, int size, int rwflag, void* data);
    // Installs the certificate and the key and checks that they match.
    static bool set_cert_key_stuff(ssl_ctx_st* context, x509_st* certificate, evp_pkey_st* key);

private:
    struct ContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    enum class Role { Client, Server };

    static int VerifyTrampoline(int preverify, x509_store_ctx_st* store);

    // False with 0x10002 when a context exists.
    bool RefuseWhenOpen();
    // False with 0x10003 when the context cannot be created.
    bool CreateContext(Role role);
    // Installs the credentials of a bundle in the new server context.
    bool UsePkcs12(Credentials credentials);

    std::unique_ptr<ssl_ctx_st, ContextDeleter> m_context;
    PrivateKey m_privateKey;
    Certificate m_certificate;
    VerifyFunction m_verifyCallback;
};
