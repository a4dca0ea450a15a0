/*
 * Provides TLS connections over sockets the caller has already connected, using OpenSSL. A
 * provider opens one client or server context, optionally loads credentials and verification
 * settings into it, and then creates or accepts connections that each wrap one SSL object. Results
 * travel through a last-error value on each object, where 0 means success; a failed connection's
 * code is copied to the provider before the connection is dropped. Custom verification finds its
 * way from OpenSSL's C callback back to the provider through an owner cell attached to the
 * context, which is emptied when the provider closes.
 */
#include "PAL/qelOpenSsl.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "PAL/qelLog.h"

namespace {

// Last-error values for the failing step. They must stay nonzero, because several methods derive
// their return value from the last error being 0.
constexpr std::uint32_t kWriteFailed = 0x11001;
constexpr std::uint32_t kReadFailed = 0x11002;
constexpr std::uint32_t kHandshakeFailed = 0x11004;
constexpr std::uint32_t kNotCreated = 0x11006;
constexpr std::uint32_t kNotAccepted = 0x11007;
constexpr std::uint32_t kCredentials = 0x1100A;

constexpr std::string_view kNotOpened = "OpenSslConnection not opened";
constexpr std::string_view kAlreadyOpened = "QelOpenSsl already opened";
constexpr std::string_view kNotAdded = "Server certificate & private key could no be added to SSL context!";
constexpr std::string_view kKeyMismatch = "Private key does not match the certificate public key";

// Includes the terminator, so at most 1023 characters of a password are usable.
constexpr int kPassphraseSize = 1024;

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE on a stream
// the peer has reset. This one is the socket BIO with send(MSG_NOSIGNAL).
int SendWithoutSignal(BIO* bio, const char* data, int length) {
    int descriptor = -1;
    BIO_get_fd(bio, &descriptor);
    // The retry test below reads errno, so a value left by an earlier call must not be mistaken
    // for the outcome of this send.
    errno = 0;
    const auto sent = static_cast<int>(::send(descriptor, data, static_cast<std::size_t>(length), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    // Without the retry flag OpenSSL would report a full send buffer on a non-blocking socket as a
    // fatal error instead of SSL_ERROR_WANT_WRITE.
    if (sent <= 0 && BIO_sock_should_retry(sent)) BIO_set_retry_write(bio);
    return sent;
}

// Borrows every operation except write from the stock socket BIO. Keeping its type and ctrl
// function is what lets BIO_set_fd and BIO_get_fd work on the result.
BIO_METHOD* MakeSocketMethod() {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    if (method == nullptr) return nullptr;
    BIO_meth_set_write(method, SendWithoutSignal);
    BIO_meth_set_read(method, BIO_meth_get_read(socket));
    BIO_meth_set_puts(method, BIO_meth_get_puts(socket));
    BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(method, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(method, BIO_meth_get_destroy(socket));
    return method;
}

// A socket BIO that leaves the descriptor open when it is freed.
BIO* NewSocketBio(unsigned int socket) {
    // The static is initialised once even when threads race here. If that one attempt fails, every
    // later call returns null as well.
    static BIO_METHOD* const method = MakeSocketMethod();  // lives as long as the process
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio != nullptr) BIO_set_fd(bio, static_cast<int>(socket), BIO_NOCLOSE);
    return bio;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct Pkcs12Free {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};

// The password buffer of a bundle, cleared whatever way it is left.
struct PassphraseBuffer {
    char text[kPassphraseSize] = {};
    ~PassphraseBuffer() { OPENSSL_cleanse(text, sizeof text); }
};

// PKCS#12 derives different MAC keys from a zero-length password and an absent one, and bundles of
// both kinds exist, so both forms are tried before a password is asked for.
bool MacVerifiesWithoutPassword(PKCS12* bundle) {
    return PKCS12_verify_mac(bundle, "", 0) == 1 || PKCS12_verify_mac(bundle, nullptr, 0) == 1;
}

// OpenSSL fills a certificate's extension cache on first use, under a lock that does not cover every
// reader; filling it once here keeps concurrent handshakes over one context from racing on it.
void CacheExtensions(X509_STORE* store) {
    if (store == nullptr) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // Purpose -1 checks nothing in particular; the call is made for its side effect of parsing
        // the extensions. Store entries that are CRLs give a null certificate and are skipped.
        if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
    }
}

}  // namespace

// --- connection ---------------------------------------------------------------

void OpenSslConnection::SslDeleter::operator()(ssl_st* ssl) const { SSL_free(ssl); }

// Closing here means that a connection dropped after a failed verification still sends its
// shutdown message. The socket itself remains the caller's to close.
OpenSslConnection::~OpenSslConnection() { Close(); }

// Builds the SSL object and binds it to the socket without starting a handshake. The function
// argument only names the public operation in log lines.
bool OpenSslConnection::Open(ssl_ctx_st& context, unsigned int socket, const char* function) {
    if (m_ssl) {
        SetLastError(QelError::AlreadyOpen);
        QEL_LOG_AS(Error, function, "OpenSslConnection already open {}", GetLastError());
        return false;
    }
    BioPtr bio(NewSocketBio(socket));
    m_ssl.reset(SSL_new(&context));
    // Either allocation may have failed alone: the BIO is freed by its holder and the SSL object
    // by Close, so no half-built connection remains.
    if (!bio || !m_ssl) {
        QEL_LOG_AS(Error, function, "BIO_new_socket / SSL_new failed");
        Close();
        SetLastError(kNotCreated);
        return false;
    }
    // Ownership passes to the SSL object. When the same BIO serves reading and writing,
    // SSL_set_bio consumes a single reference, so no extra one is taken.
    BIO* shared = bio.release();
    SSL_set_bio(m_ssl.get(), shared, shared);
    return true;
}

// Runs the client handshake and, if verify is set, requires a valid certificate issued for the
// peer's IP address. A failed handshake closes the connection; a failed verification leaves it
// open but returns false.
bool OpenSslConnection::Connect(ssl_ctx_st& context, unsigned int socket, unsigned short, unsigned int address,
                                bool verify) {
    SetLastError(0);
    if (!Open(context, socket, __func__)) return false;
    // Must precede the handshake, during which the chain is checked. The four bytes are passed as
    // they lie in memory, so address has to be in network byte order.
    if (verify)
        X509_VERIFY_PARAM_set1_ip(SSL_get0_param(m_ssl.get()), reinterpret_cast<const unsigned char*>(&address),
                                  sizeof address);
    ERR_clear_error();
    const int result = SSL_connect(m_ssl.get());
    if (result <= 0) {
        // The error text is taken from the SSL object, so this has to come before Close.
        Fail(result, "SSL_connect ", kHandshakeFailed, __func__);
        Close();
        return false;
    }
    if (verify && !VerifyCertificate()) {
        SetLastError(kNotAccepted);
        QEL_LOG(Error, "SSL connect: Server certificate verification failed");
    }
    return GetLastError() == 0;
}

// Server side of the handshake. Close does not touch the last error, so the code set by Fail still
// decides the return value.
bool OpenSslConnection::Accept(ssl_ctx_st& context, unsigned int socket) {
    SetLastError(0);
    if (!Open(context, socket, __func__)) return false;
    ERR_clear_error();
    const int result = SSL_accept(m_ssl.get());
    if (result <= 0) {
        Fail(result, "SSL_accept", kHandshakeFailed, __func__);
        Close();
    }
    return GetLastError() == 0;
}

// Judges the outcome OpenSSL recorded during the handshake and does not check the chain again. The
// common name is fetched for the log lines only and plays no part in the decision.
bool OpenSslConnection::VerifyCertificate() const {
    SetLastError(0);
    X509* peer = m_ssl ? SSL_get1_peer_certificate(m_ssl.get()) : nullptr;
    char name[256] = {};
    if (peer != nullptr &&
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name) < 0)
        name[0] = '\0';
    QEL_LOG(Info, "SSL connect: X509 server certificate received (CN={})", name);
    // The null test is essential: OpenSSL reports X509_V_OK when the peer presented no certificate
    // at all.
    if (peer == nullptr || SSL_get_verify_result(m_ssl.get()) != X509_V_OK) {
        SetLastError(kNotAccepted);
        QEL_LOG(Info, "SSL connect: X509 server certificate verification failed (CN={})", name);
    }
    // SSL_get1_peer_certificate handed out a reference of its own, which is given back here; null
    // is accepted.
    X509_free(peer);
    return GetLastError() == 0;
}

// Common start of Send and Receive: resets the last error and refuses when there is no SSL object.
bool OpenSslConnection::BeginTransfer(const char* function) {
    SetLastError(0);
    if (!m_ssl) {
        SetLastError(QelError::NotOpen);
        QEL_LOG_AS(Error, function, "{}", kNotOpened);
        return false;
    }
    // SSL_get_error consults the thread's error queue, so an entry left by an unrelated call would
    // make a later failure look like SSL_ERROR_SSL.
    ERR_clear_error();
    return true;
}

// Fetches the text first, while the SSL object, the error queue and errno still describe the
// failed call, and records the code last.
void OpenSslConnection::Fail(int result, std::string_view call, std::uint32_t code, const char* function) {
    std::string text;
    GetSslErrorMessage(result, text);
    QEL_LOG_AS(Error, function, "{} failed ({})", call, text);
    SetLastError(code);
}

// Partial writes are not enabled on the contexts made here, so success means that the whole buffer
// was accepted. A would-block condition counts as a failure like any other.
bool OpenSslConnection::Send(const void* data, unsigned int length) {
    if (!BeginTransfer(__func__)) return false;
    std::size_t written = 0;
    const int result = SSL_write_ex(m_ssl.get(), data, length, &written);
    if (result < 1) Fail(result, "SSL_write ", kWriteFailed, __func__);
    return GetLastError() == 0;
}

// On entry length is the capacity of the buffer, on success the number of bytes stored: with room
// for 4096 and 100 available it becomes 100. On failure it keeps its value. An orderly close by
// the peer also arrives here as a failure.
bool OpenSslConnection::Receive(void* buffer, unsigned int& length) {
    if (!BeginTransfer(__func__)) return false;
    std::size_t received = 0;
    const int result = SSL_read_ex(m_ssl.get(), buffer, length, &received);
    if (result < 1) {
        Fail(result, "SSL_read ", kReadFailed, __func__);
        return false;
    }
    length = static_cast<unsigned int>(received);
    return GetLastError() == 0;
}

// Can be called repeatedly; without an SSL object it does nothing.
void OpenSslConnection::Close() {
    if (!m_ssl) return;
    // Marking the peer's close notification as already received lets SSL_shutdown finish after
    // sending ours, instead of waiting for an answer that may not come.
    SSL_set_shutdown(m_ssl.get(), SSL_RECEIVED_SHUTDOWN);
    // A return of 0 means the shutdown is not complete yet; the limit of four keeps an
    // unresponsive connection from holding up the caller.
    for (int attempt = 0; attempt < 4 && SSL_shutdown(m_ssl.get()) == 0; ++attempt) {
    }
    m_ssl.reset();
}

// Must be called right after the failed SSL call, on the same thread. Returns the SSL_get_error
// category, or -1 when there is no SSL object.
int OpenSslConnection::GetSslErrorMessage(int result, std::string& text) const {
    const int category = m_ssl ? SSL_get_error(m_ssl.get(), result) : -1;
    // Saved at once, because building the text below may change errno.
    const int err = errno;
    switch (category) {
        case SSL_ERROR_NONE: text = "SSL_ERROR_NONE"; break;
        case SSL_ERROR_SSL: {
            text = "SSL_ERROR_SSL: ";
            // Takes the oldest entry off the error queue. The reason can be null for codes without
            // a registered string, and then only the prefix remains.
            if (const char* reason = ERR_reason_error_string(ERR_get_error())) text += reason;
            break;
        }
        case SSL_ERROR_WANT_READ: text = "SSL_ERROR_WANT_READ"; break;
        case SSL_ERROR_WANT_WRITE: text = "SSL_ERROR_WANT_WRITE"; break;
        case SSL_ERROR_WANT_X509_LOOKUP: text = "SSL_ERROR_WANT_X509_LOOKUP"; break;
        case SSL_ERROR_SYSCALL: text = fmt::format("SSL_ERROR_SYSCALL: {}", QelError::MessageOf(err)); break;
        case SSL_ERROR_ZERO_RETURN: text = "SSL_ERROR_ZERO_RETURN"; break;
        case SSL_ERROR_WANT_CONNECT: text = "SSL_ERROR_WANT_CONNECT"; break;
        case SSL_ERROR_WANT_ACCEPT: text = "SSL_ERROR_WANT_ACCEPT"; break;
        default: text = fmt::format("Unknown SSL error. nError = {}", category); break;
    }
    return category;
}

// --- the owner slot of contexts -------------------------------------------------

namespace qel::OpenSsl {

namespace {

using Cell = Config::OwnerCell;

// While the constructor is still waiting for its index, the stored value differs from the one
// OpenSSL passes, so the callbacks do nothing.
bool IsOurSlot(int index, void* config) {
    return index == static_cast<const Config*>(config)->Index();
}

// OpenSSL calls this for every SSL_CTX created in the process after registration, not only for
// those of this provider. Each gets a cell with no owner yet.
void CtxSlotNew(void*, void*, CRYPTO_EX_DATA* data, int index, long, void* config) {
    if (!IsOurSlot(index, config)) return;
    auto cell = std::make_unique<Cell>();
    // Ownership moves to the context only if the pointer was stored; otherwise the cell is freed
    // on return.
    if (CRYPTO_set_ex_data(data, index, cell.get()) == 1) cell.release();
}

// The copy gets a cell of its own with the same owner. Sharing the pointer would make CtxSlotFree
// delete it twice.
int CtxSlotDup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** from, int index, long, void* config) {
    if (!IsOurSlot(index, config)) return 0;
    const auto* source = static_cast<const Cell*>(*from);
    auto copy = std::make_unique<Cell>();
    if (source != nullptr) copy->owner = source->owner.load();
    *from = copy.release();
    return 1;
}

// Runs when the last reference to the context goes, which can be after the provider was closed,
// since connections hold references too.
void CtxSlotFree(void*, void* cell, CRYPTO_EX_DATA*, int index, long, void* config) {
    if (IsOurSlot(index, config)) std::unique_ptr<Cell>(static_cast<Cell*>(cell)).reset();
}

}  // namespace

Config::Config() {
    // The callbacks may run on other threads while the index is being stored;
    // until it is, they see -1 and leave the new context alone.
    m_index.store(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, this, CtxSlotNew, CtxSlotDup, CtxSlotFree),
                  std::memory_order_release);
}

const Config& Config::GetInstance() {
    static const Config instance;  // never destroyed before the contexts: trivially destructible
    return instance;
}

// Returns null when there is no context, when the index could not be registered, or when the
// context never received a cell. Callers have to handle all three.
Config::OwnerCell* Config::GetSslCtxData(ssl_ctx_st* context) const {
    const int index = Index();
    if (context == nullptr || index < 0) return nullptr;
    return static_cast<OwnerCell*>(SSL_CTX_get_ex_data(context, index));
}

}  // namespace qel::OpenSsl

// --- provider -----------------------------------------------------------------

void QelOpenSsl::x509Deleter::operator()(x509_st* certificate) const { X509_free(certificate); }
void QelOpenSsl::x509Deleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }
void QelOpenSsl::ContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

// Registers the slot before this provider creates a context, because the cell is attached while
// SSL_CTX_new runs.
QelOpenSsl::QelOpenSsl() { qel::OpenSsl::Config::GetInstance(); }

QelOpenSsl::~QelOpenSsl() { Close(); }

// Returns true when the caller must stop. The existing context is left untouched.
bool QelOpenSsl::RefuseWhenOpen() {
    if (!m_context) return false;
    SetLastError(QelError::AlreadyOpen);
    QEL_LOG_AS(Error, "Open", "{}", kAlreadyOpened);
    return true;
}

// Requires that no context is open. The initialisation calls are repeated on each opening, which
// OpenSSL permits.
bool QelOpenSsl::CreateContext(Role role) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    m_context.reset(SSL_CTX_new(role == Role::Server ? TLS_server_method() : TLS_client_method()));
    if (!m_context) {
        SetLastError(QelError::NotOpen);
        QEL_LOG_AS(Error, "Open", "SSL_CTX_new() failed");
        return false;
    }
    // The generic TLS methods negotiate the version, so excluding these leaves TLS 1.2 as the
    // lowest one.
    SSL_CTX_set_options(m_context.get(), SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
    return true;
}

bool QelOpenSsl::Open() {
    SetLastError(0);
    if (!RefuseWhenOpen()) CreateContext(Role::Client);
    return GetLastError() == 0;
}

// Opens a server context from PEM files. The certificate is loaded before the key so that the two
// can be compared, and the first step to fail decides the log message.
bool QelOpenSsl::Open(const std::filesystem::path& certificateChainFile, const std::filesystem::path& privateKeyFile) {
    SetLastError(0);
    if (RefuseWhenOpen()) return false;
    if (!std::filesystem::exists(certificateChainFile) || !std::filesystem::exists(privateKeyFile)) {
        SetLastError(kCredentials);
        QEL_LOG(Error, "Server certificate or private key file not found!");
        return false;
    }
    if (!CreateContext(Role::Server)) return false;
    SSL_CTX* context = m_context.get();
    if (SSL_CTX_use_certificate_chain_file(context, certificateChainFile.c_str()) != 1)
        QEL_LOG(Error, "Server certificate could no be added to SSL context!");
    else if (SSL_CTX_use_PrivateKey_file(context, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        QEL_LOG(Error, "private key could no be added to SSL context!");
    else if (SSL_CTX_check_private_key(context) != 1)
        QEL_LOG(Error, "{}", kKeyMismatch);
    else
        return true;
    // Dropping the context lets a later Open start afresh instead of being refused as already
    // open.
    m_context.reset();
    SetLastError(kCredentials);
    return false;
}

bool QelOpenSsl::Open(const char* pkcs12File, const char* password) {
    SetLastError(0);
    if (RefuseWhenOpen()) return false;
    if (pkcs12File == nullptr) {
        SetLastError(QelError::InvalidParameter(1));
        QEL_LOG(Error, "pszServerPkcs12FilePath == nullptr");
        return false;
    }
    // The bundle is read only if the context could be made, so a context failure keeps its own
    // error code. A load failure reaches UsePkcs12 as an empty value and is cleaned up there.
    return CreateContext(Role::Server) && UsePkcs12(LoadPkcs12(pkcs12File, password));
}

bool QelOpenSsl::Open(const unsigned char* data, unsigned int length, const char* password) {
    SetLastError(0);
    if (RefuseWhenOpen()) return false;
    if (data == nullptr) {
        SetLastError(QelError::InvalidParameter(1));
        QEL_LOG(Error, "pServerPkcs12Data == nullptr");
        return false;
    }
    // The memory BIO takes a signed length, and a negative one makes it measure the data as a C
    // string: 0xFFFFFFFF would turn into -1.
    if (length > static_cast<unsigned int>(INT_MAX)) {
        SetLastError(QelError::InvalidParameter(2));
        QEL_LOG(Error, "PKCS#12 data of {} bytes is too long", length);
        return false;
    }
    return CreateContext(Role::Server) && UsePkcs12(LoadPkcs12(data, length, password));
}

// Shared end of both PKCS#12 openings. The provider keeps its own references to certificate and
// key beside those the context takes.
bool QelOpenSsl::UsePkcs12(Credentials credentials) {
    if (credentials) {
        m_certificate = std::move(credentials->first);
        m_privateKey = std::move(credentials->second);
        if (set_cert_key_stuff(m_context.get(), m_certificate.get(), m_privateKey.get())) return true;
    }
    // Removes the context together with any credentials already stored, so that failure leaves the
    // provider closed.
    Close();
    SetLastError(kCredentials);
    QEL_LOG_AS(Error, "Open", "{}", kNotAdded);
    return false;
}

void QelOpenSsl::Close() {
    if (m_context) {
        // Connections made earlier keep the context alive; none of them may
        // reach this provider again.
        if (auto* cell = qel::OpenSsl::Config::GetInstance().GetSslCtxData(m_context.get()))
            cell->owner.store(nullptr);
    }
    m_context.reset();
    m_privateKey.reset();
    m_certificate.reset();
}

// Without an open context this does nothing and still returns true, so Open has to come first.
bool QelOpenSsl::AddCARootCertificate(const char* caFile, const char* caPath) {
    SetLastError(0);
    if (!m_context) return true;
    if (SSL_CTX_load_verify_locations(m_context.get(), caFile, caPath) == 1) {
        // Depth 1 allows one intermediate CA between the peer's certificate and the trusted root.
        SSL_CTX_set_verify_depth(m_context.get(), 1);
        // Done during configuration, before connections start handshakes that read these
        // certificates.
        CacheExtensions(SSL_CTX_get_cert_store(m_context.get()));
    } else {
        SetLastError(kNotAccepted);
        QEL_LOG(Error, "Adding CA certificate failed");
    }
    return GetLastError() == 0;
}

// Call after Open and before creating connections: without a context the callback is discarded,
// and an SSL object copies the verification mode from its context when it is created. Modes other
// than the two handled here leave the context's setting as it was.
void QelOpenSsl::SetVerifyMode(VerificationMode mode, VerifyFunction callback) {
    if (!m_context) return;
    m_verifyCallback = std::move(callback);
    if (mode == VerifyPeer) {
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
    } else if (mode == VerifyPeerWithCallback) {
        auto* cell = qel::OpenSsl::Config::GetInstance().GetSslCtxData(m_context.get());
        // The owner is published before the trampoline is installed, so that a handshake which
        // reaches the trampoline can find it.
        if (cell != nullptr) cell->owner.store(this);
        // Without a cell there is no way back to the provider, so no callback is set and OpenSSL's
        // own verdict stands.
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           cell != nullptr ? VerifyTrampoline : nullptr);
    }
}

// OpenSSL's callback carries no user pointer, so the provider is looked up by way of store, SSL
// object, context and owner cell. It is called during chain verification, possibly several times
// for one handshake.
int QelOpenSsl::VerifyTrampoline(int preverify, x509_store_ctx_st* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* cell = ssl != nullptr ? qel::OpenSsl::Config::GetInstance().GetSslCtxData(SSL_get_SSL_CTX(ssl))
                                      : nullptr;
    const QelOpenSsl* owner = cell != nullptr ? cell->owner.load() : nullptr;
    // No owner means that the provider was closed or never installed itself; OpenSSL's result is
    // passed on unchanged.
    if (owner == nullptr) return preverify;
    try {
        // X509_STORE_CTX_get0_cert yields the peer's own certificate at every depth, not the chain
        // member currently being examined.
        return owner->VerifyCallback(ssl, preverify, X509_STORE_CTX_get0_cert(store)) ? 1 : 0;
    } catch (const std::exception& e) {
        QEL_LOG_AS(Error, "VerifyCallback", "STL exception has occurred: {}", e.what());
    } catch (...) {
        QEL_LOG_AS(Error, "VerifyCallback", "STL exception has occurred: {}", "unknown exception");
    }
    // An exception must not unwind through OpenSSL's C frames, so it ends here and counts as a
    // rejection.
    return 0;
}

// An empty callback keeps OpenSSL's decision; otherwise the callback's answer replaces it, in
// either direction.
bool QelOpenSsl::VerifyCallback(ssl_st* ssl, int preverify, x509_st* certificate) const {
    if (!m_verifyCallback) return preverify != 0;
    return m_verifyCallback(ssl, preverify, certificate);
}

int QelOpenSsl::GetFormat(CertFormat format) const {
    switch (static_cast<int>(format)) {
        case 0: return 3;
        case 1: return 5;
        default: return 0;
    }
}

// Returns a connection only after a successful handshake and, when requested, verification. A
// missing context yields null without changing the last error.
std::unique_ptr<QelSslConnection> QelOpenSsl::CreateConnection(unsigned int socket, unsigned short port,
                                                               unsigned int address, bool verify) const {
    if (!m_context) {
        QEL_LOG(Error, "SSL connection could not be created {}", GetLastError());
        return nullptr;
    }
    auto connection = std::make_unique<OpenSslConnection>();
    if (connection->Connect(*m_context, socket, port, address, verify)) return connection;
    // The connection is destroyed on return, so its error code is saved on the provider first.
    SetLastError(connection->GetLastError());
    return nullptr;
}

std::unique_ptr<QelSslConnection> QelOpenSsl::AcceptConnection(unsigned int socket) const {
    if (!m_context) {
        QEL_LOG(Error, "SSL connection could not be accepted {}", GetLastError());
        return nullptr;
    }
    auto connection = std::make_unique<OpenSslConnection>();
    if (connection->Accept(*m_context, socket)) return connection;
    SetLastError(connection->GetLastError());
    return nullptr;
}

// --- PKCS#12 ------------------------------------------------------------------

QelOpenSsl::Credentials QelOpenSsl::LoadPkcs12(const char* file, const char* password) const {
    BioPtr bio(BIO_new(BIO_s_file()));
    if (!bio) {
        QEL_LOG(Error, "BIO_new failed");
        return std::nullopt;
    }
    if (BIO_read_filename(bio.get(), file) != 1) {
        QEL_LOG(Error, "Error opening {}", file);
        return std::nullopt;
    }
    // Lives on the stack, which suffices because the password callback runs before load_pkcs12
    // returns.
    pw_cb_data data{password, file};
    auto credentials = load_pkcs12(nullptr, bio.get(), "", password_callback, &data, nullptr);
    if (!credentials) QEL_LOG(Error, "Error loading PKCS#12 file({})", file);
    return credentials;
}

QelOpenSsl::Credentials QelOpenSsl::LoadPkcs12(const unsigned char* data, unsigned int length,
                                               const char* password) const {
    // The BIO reads the caller's bytes in place without copying them, so they must stay valid
    // until the bundle has been decoded.
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    if (!bio) {
        QEL_LOG(Error, "BIO_new failed");
        return std::nullopt;
    }
    pw_cb_data callbackData{password, nullptr};
    auto credentials = load_pkcs12(nullptr, bio.get(), "", password_callback, &callbackData, nullptr);
    if (!credentials) QEL_LOG(Error, "Error loading PKCS#12 from memory");
    return credentials;
}

// Decodes the bundle, establishes the password and extracts certificate and key. Both callers pass
// null for further, so additional certificates in the bundle are not handed back.
QelOpenSsl::Credentials QelOpenSsl::load_pkcs12(bio_st*, bio_st* input, const char* description,
                                                PasswordCallback* callback, void* callbackData,
                                                stack_st_X509** further) {
    const std::unique_ptr<PKCS12, Pkcs12Free> bundle(d2i_PKCS12_bio(input, nullptr));
    if (!bundle) {
        QEL_LOG(Error, "Error loading PKCS12 file for {}", description);
        return std::nullopt;
    }
    PassphraseBuffer passphrase;
    // If the MAC verifies without a password, the callback is skipped and the zero-filled buffer
    // serves as the passphrase for parsing.
    if (!MacVerifiesWithoutPassword(bundle.get())) {
        const int length = (callback ? callback : password_callback)(passphrase.text, kPassphraseSize, 0,
                                                                     callbackData);
        // Keeps the terminator inside the buffer: the highest length accepted is 1023, which is
        // also its last index.
        if (length < 0 || length >= kPassphraseSize) {
            QEL_LOG(Error, "Passpharse callback error for {}", description);
            return std::nullopt;
        }
        passphrase.text[length] = '\0';
        if (PKCS12_verify_mac(bundle.get(), passphrase.text, length) != 1) {
            QEL_LOG(Error, "Mac verify error (wrong password?) in PKCS12 file for {}", description);
            return std::nullopt;
        }
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    const int parsed = PKCS12_parse(bundle.get(), passphrase.text, &key, &certificate, further);
    // Both pointers are wrapped before any check, so whichever object was produced is freed on the
    // failing path.
    Certificate ownedCertificate(certificate);
    PrivateKey ownedKey(key);
    // Parsing can succeed on a bundle that lacks a key or a certificate, and a server needs both.
    if (parsed != 1 || !ownedCertificate || !ownedKey) return std::nullopt;
    return std::make_pair(std::move(ownedCertificate), std::move(ownedKey));
}

// Copies the password with its terminator and returns its length, or -1 when none was supplied. At
// most size - 1 characters are taken, so a 1500-character password is cut to 1023 for a buffer of
// 1024.
int QelOpenSsl::password_callback(char* buffer, int size, int, void* data) {
    const auto* callbackData = static_cast<const pw_cb_data*>(data);
    if (callbackData == nullptr || callbackData->password == nullptr || size <= 0) return -1;
    const auto* password = static_cast<const char*>(callbackData->password);
    const auto length = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size - 1),
                                                               std::strlen(password)));
    std::memcpy(buffer, password, static_cast<std::size_t>(length));
    buffer[length] = '\0';
    return length;
}

// The context takes its own references, so the caller remains owner of certificate and key. The
// certificate goes first, giving the key something to be matched against.
bool QelOpenSsl::set_cert_key_stuff(ssl_ctx_st* context, x509_st* certificate, evp_pkey_st* key) {
    if (certificate == nullptr) {
        QEL_LOG(Error, "certificate is nullptr");
        return false;
    }
    if (SSL_CTX_use_certificate(context, certificate) < 1) {
        QEL_LOG(Error, "error setting certificate");
        return false;
    }
    if (SSL_CTX_use_PrivateKey(context, key) < 1) {
        QEL_LOG(Error, "error setting private key");
        return false;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        QEL_LOG(Error, "{}", kKeyMismatch);
        return false;
    }
    return true;
}
