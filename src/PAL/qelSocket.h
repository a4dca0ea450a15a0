#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "PAL/qelError.h"

enum class QelLogLevel : std::int32_t;
class QelSsl;
class QelSslConnection;
class QelSocket;

// IPv4 socket address with the layout of sockaddr_in.
struct QELSOCKADDR {
    std::uint16_t family = 2;  // AF_INET, host order
    std::uint16_t port = 0;    // network order
    std::uint32_t address = 0; // network order
    std::uint8_t zero[8] = {};

    // Reads "a.b.c.d" (blanks before each number skipped, text after the
    // fourth ignored). Leaves the record unchanged unless all four numbers are
    // read and each lies in 0-255.
    QELSOCKADDR& operator=(const char* text);
};
static_assert(sizeof(QELSOCKADDR) == 16);

// Interface of the socket and the state its TLS side needs. Addresses are
// 32-bit values in network byte order, ports are in host byte order.
class QelSocketImpl {
public:
    virtual ~QelSocketImpl();

    virtual bool Open(bool stream, int protocol) = 0;
    virtual int Detach() = 0;
    virtual bool Attach(int descriptor) = 0;
    virtual bool Timeout(std::chrono::milliseconds timeout) = 0;
    virtual bool Reuse() = 0;
    virtual bool LocalLoop() = 0;
    virtual bool Multicast(unsigned int group, int unused, unsigned int interfaceAddress) = 0;
    virtual bool Broadcast() = 0;
    virtual bool Connect(unsigned short port, unsigned int address) = 0;
    virtual bool Bind(unsigned short port, unsigned int address) = 0;
    virtual bool Bind(std::string_view interfaceName, unsigned int address) = 0;
    virtual bool Shutdown(int how) = 0;
    virtual bool Close() = 0;
    virtual bool Listen(int backlog) = 0;
    virtual bool Accept(QelSocket& client, QELSOCKADDR& peer) = 0;
    virtual bool Receive(void* buffer, unsigned int& length, bool peek) = 0;
    virtual bool ReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from, bool peek) = 0;
    virtual bool WaitReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from,
                                 std::chrono::milliseconds timeout) = 0;
    virtual bool Send(const void* data, unsigned int length) = 0;
    virtual bool Send(const char* text) = 0;
    virtual bool SendTo(const void* data, unsigned int length, QELSOCKADDR& to) = 0;
    virtual unsigned int GetSockName() const = 0;
    virtual unsigned int GetPeerName() const = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsReadable(bool& readable, std::chrono::milliseconds timeout) const = 0;
    virtual bool IsPendingReceive() const = 0;
    virtual bool IsPendingSend() const = 0;
    virtual bool IsPendingError() const = 0;

protected:
    explicit QelSocketImpl(std::shared_ptr<QelSsl> provider);

    std::shared_mutex m_lock;  // taken shared around connection creation only
    std::shared_ptr<QelSsl> m_provider;
    std::unique_ptr<QelSslConnection> m_connection;
};

// IPv4 socket over the BSD socket interface, for UDP datagrams and TCP
// streams, optionally speaking TLS through the provider given at
// construction.
//
// One thread uses a socket at a time: the lock serialises nothing, so Close,
// Detach, Attach, Connect and Accept must never run while another thread
// sends or receives on the same socket.
//
// With a provider the socket never sends or receives in clear: after a TCP
// connect or accept it speaks through the TLS connection the provider makes;
// a failed handshake closes the socket (for Accept, the client socket), and
// without a connection Send and Receive fail with 0x10003 and the datagram
// operations are refused. A connection belongs to the descriptor it was made
// on: it survives Detach only until the socket adopts another descriptor
// (Open, Attach, Accept into it) or is destroyed.
//
// Failures return false and keep errno (or the TLS code) as the last error.
// WaitReceiveFrom and IsReadable wait at most their time-out; 0 waits without
// limit and a negative one fails. The waits and readiness tests serve any
// descriptor number and answer false on a closed socket.
class QelSocket : public QelSocketImpl, public QelError {
public:
    explicit QelSocket(std::shared_ptr<QelSsl> provider = {});
    ~QelSocket() override;
    QelSocket(const QelSocket&) = delete;
    QelSocket& operator=(const QelSocket&) = delete;

    bool Open(bool stream, int protocol) override;
    // Gives up the descriptor without closing it; a TLS connection stays here.
    int Detach() override;
    // Closes what is open and drops a connection that survived Detach, then
    // adopts the descriptor; the result is Close's.
    bool Attach(int descriptor) override;
    bool Timeout(std::chrono::milliseconds timeout) override;
    bool Reuse() override;
    bool LocalLoop() override;
    bool Multicast(unsigned int group, int unused, unsigned int interfaceAddress) override;
    bool Broadcast() override;
    bool Connect(unsigned short port, unsigned int address) override;
    bool Bind(unsigned short port, unsigned int address) override;
    // Binds to a device and, when the address is not 0, sets it as the
    // multicast interface. Logs a failure but stores no error.
    bool Bind(std::string_view interfaceName, unsigned int address) override;
    bool Shutdown(int how) override;
    bool Close() override;
    bool Listen(int backlog) override;
    // Closes the client first when it is still open.
    bool Accept(QelSocket& client, QELSOCKADDR& peer) override;
    // A length of 0 after success: the peer closed the stream.
    bool Receive(void* buffer, unsigned int& length, bool peek) override;
    bool ReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from, bool peek) override;
    // False without storing anything when nothing arrives in time.
    bool WaitReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from,
                         std::chrono::milliseconds timeout) override;
    // Sends every byte or fails; a length of 0 succeeds at once.
    bool Send(const void* data, unsigned int length) override;
    bool Send(const char* text) override;
    bool SendTo(const void* data, unsigned int length, QELSOCKADDR& to) override;
    unsigned int GetSockName() const override;
    unsigned int GetPeerName() const override;
    bool IsOpen() const override { return m_socket != -1; }
    // True when the wait worked; readable tells whether data is waiting.
    bool IsReadable(bool& readable, std::chrono::milliseconds timeout) const override;
    bool IsPendingReceive() const override;
    bool IsPendingSend() const override;
    bool IsPendingError() const override;

    int Descriptor() const { return m_socket; }

protected:
    int m_socket = -1;

private:
    struct OrderlyCloseLine {
        QelLogLevel level;
        std::string_view text;
    };
    using ConnectionMaker = std::function<std::unique_ptr<QelSslConnection>(const QelSsl&)>;

    // With a provider, gives `owner` the connection it makes; when it makes
    // none, closes `owner` and keeps the provider's code.
    bool HandOverConnection(QelSocket& owner, const ConnectionMaker& make, std::string_view step,
                            const char* function);
    // Closes and destroys the connection, if any.
    void DropConnection();
    bool SpeaksTls() const { return m_provider || m_connection; }
    // Send or Receive without the connection a provider requires.
    bool RefuseClearText(std::string_view direction, const char* function);
    bool EnableOption(int level, int option, std::string_view failure, const char* function);
    // recvfrom; a result of 0 (the peer's orderly close, an empty datagram)
    // is a success with length 0 and the given line.
    bool ReceiveInto(void* buffer, unsigned int& length, QELSOCKADDR* from, int flags,
                     const OrderlyCloseLine& closeLine, std::string_view failure, const char* function);
    // Stores errno as the last error and returns it.
    int StoreErrno();
};
