#pragma once
// Abstract TLS provider and TLS connection. A socket that holds a provider
// asks it for a connection after its TCP connect or accept and then sends and
// receives through that connection.
#include <filesystem>
#include <functional>
#include <memory>

#include "PAL/qelError.h"

struct ssl_st;
struct x509_st;

// One TLS connection over a socket descriptor owned by somebody else.
class QelSslConnection : public QelError {
public:
    ~QelSslConnection() override = default;

    virtual bool Send(const void* data, unsigned int length) = 0;
    // On entry the buffer's capacity, on success the number of bytes received.
    virtual bool Receive(void* buffer, unsigned int& length) = 0;
    virtual void Close() = 0;
    virtual bool IsConnected() const = 0;
};

// What every TLS connection of one role (client or server) shares.
class QelSsl : public QelError {
public:
    // How the peer's certificate is checked. Without a mode OpenSSL only
    // records its verdict and the handshake goes on; a client rejects an
    // untrusted server after the handshake, a server admits any client.
    //  VerifyPeer: OpenSSL's verdict ends a handshake with an untrusted peer;
    //   a server asks for a client certificate but admits a client without.
    //  VerifyPeerWithCallback: as VerifyPeer, and a peer without certificate
    //   fails. The callback is asked for every certificate of the chain with
    //   OpenSSL's verdict (1 accepted, 0 not) and the peer's own certificate;
    //   its answer replaces that verdict, so answering true accepts the chain
    //   whatever OpenSSL found (a host may pin a self-signed certificate that
    //   way). Without a callback OpenSSL's verdict stands.
    // Other values leave the verification setting unchanged.
    enum VerificationMode : int {
        VerifyPeer = 1,
        VerifyPeerWithCallback = 2,
    };
    // (connection, OpenSSL's verdict, the peer's certificate) -> accept.
    using VerifyFunction = std::function<bool(ssl_st*, int, x509_st*)>;

    ~QelSsl() override = default;

    virtual bool Open() = 0;  // client
    virtual bool Open(const char* pkcs12File, const char* password) = 0;
    virtual bool Open(const unsigned char* data, unsigned int length, const char* password) = 0;
    virtual bool Open(const std::filesystem::path& certificateChainFile,
                      const std::filesystem::path& privateKeyFile) = 0;
    virtual void Close() = 0;
    virtual bool AddCARootCertificate(const char* caFile, const char* caPath) = 0;
    virtual void SetVerifyMode(VerificationMode mode, VerifyFunction callback) = 0;
    // The address is in network byte order, the port in host byte order.
    virtual std::unique_ptr<QelSslConnection> CreateConnection(unsigned int socket, unsigned short port,
                                                               unsigned int address, bool verify) const = 0;
    virtual std::unique_ptr<QelSslConnection> AcceptConnection(unsigned int socket) const = 0;
    virtual bool IsOpen() const = 0;
};
