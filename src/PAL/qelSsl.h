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
    // Other values leave the verification setting unchanged.
    enum VerificationMode : int {
        VerifyPeer = 1,
        VerifyPeerWithCallback = 2,  // also fails when the peer presents no certificate
    };
    using VerifyCallback = std::function<bool(ssl_st*, int, x509_st*)>;

    ~QelSsl() override = default;

    virtual bool Open() = 0;  // client
    virtual bool Open(const char* pkcs12File, const char* password) = 0;
    virtual bool Open(const unsigned char* data, unsigned int length, const char* password) = 0;
    virtual bool Open(const std::filesystem::path& certificateChainFile,
                      const std::filesystem::path& privateKeyFile) = 0;
    virtual void Close() = 0;
    virtual bool AddCARootCertificate(const char* caFile, const char* caPath) = 0;
    virtual void SetVerifyMode(VerificationMode mode, VerifyCallback callback) = 0;
    // The address is in network byte order, the port in host byte order.
    virtual std::unique_ptr<QelSslConnection> CreateConnection(unsigned int socket, unsigned short port,
                                                               unsigned int address, bool verify) const = 0;
    virtual std::unique_ptr<QelSslConnection> AcceptConnection(unsigned int socket) const = 0;
    virtual bool IsOpen() const = 0;
};
