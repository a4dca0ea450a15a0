/*
 * Runs one IPv4 socket whose traffic goes either in clear or through a TLS connection obtained
 * from an optional provider. Open or Attach supplies the descriptor, and Connect or Accept then
 * passes it to HandOverConnection, which runs the handshake and stores the resulting connection.
 * Send and Receive look for that connection first, refuse to work when there is a provider but no
 * connection, and otherwise use the descriptor directly. A descriptor of -1 means closed. The TLS
 * connection borrows the descriptor, so it has to be dropped before the descriptor is closed or
 * replaced.
 */
#include "PAL/qelSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "Common/qelScan.h"
#include "PAL/qelLog.h"
#include "PAL/qelSsl.h"

namespace {

constexpr socklen_t kAddressLength = sizeof(QELSOCKADDR);

// The port arrives in host order and is swapped here, so 443 is stored as the bytes 01 BB. The
// address is already in network byte order and must not be swapped again.
sockaddr_in MakeAddress(unsigned short port, unsigned int address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

// The cast relies on QELSOCKADDR having the memory layout of an IPv4 socket address; the system
// calls read and write it through this pointer.
sockaddr* AsSockaddr(QELSOCKADDR& address) { return reinterpret_cast<sockaddr*>(&address); }

constexpr std::string_view kDatagramClose = "Receive from: connection has been gracefully closed!";

// What select would report for a descriptor in its read set.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

// The events of one poll on the descriptor; empty when the wait failed.
// Time-outs: 0 waits without limit, negative ones fail as a select would.
std::optional<short> WaitFor(int descriptor, short events, std::chrono::milliseconds timeout) {
    // poll skips an entry with a negative descriptor, so without this test a closed socket and an
    // unlimited wait would block forever.
    if (descriptor < 0 || timeout.count() < 0) return std::nullopt;
    const auto ms = timeout.count();
    // poll spells "no limit" as -1, so 0 becomes -1, 1500 stays 1500, and anything beyond INT_MAX
    // is cut to INT_MAX instead of wrapping into a negative number.
    const int limit = ms == 0 ? -1 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    pollfd entry{descriptor, events, 0};
    const int result = ::poll(&entry, 1, limit);
    // poll counts a descriptor that is not open as a ready entry, not as an error, so POLLNVAL has
    // to be tested separately. A wait interrupted by a signal also ends here.
    if (result < 0 || (entry.revents & POLLNVAL) != 0) return std::nullopt;
    // A time-out yields a value of 0, which callers can tell apart from the empty result of a
    // failed wait.
    return result == 0 ? short{0} : entry.revents;
}

// The wait is 1 ms because 0 would mean no limit. The two masks differ because poll also reports
// POLLERR and POLLHUP when they were not requested.
bool IsPending(int descriptor, short events, short reported) {
    const auto revents = WaitFor(descriptor, events, std::chrono::milliseconds(1));
    return revents && (*revents & reported) != 0;
}

}  // namespace

QELSOCKADDR& QELSOCKADDR::operator=(const char* text) {
    int octets[4] = {};
    if (text == nullptr || !Helper::ScanAll(text, "{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]))
        return *this;
    for (const int octet : octets)
        if (octet < 0 || octet > 255) return *this;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&address);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(octets[i]);
    return *this;
}

QelSocketImpl::QelSocketImpl(std::shared_ptr<QelSsl> provider) : m_provider(std::move(provider)) {}

QelSocketImpl::~QelSocketImpl() = default;

QelSocket::QelSocket(std::shared_ptr<QelSsl> provider) : QelSocketImpl(std::move(provider)) {}

QelSocket::~QelSocket() {
    if (m_socket != -1) QelSocket::Close();
}

int QelSocket::StoreErrno() {
    // errno is copied first because later calls may overwrite it; the copy is returned so that log
    // lines can print it.
    const int err = errno;
    SetLastError(static_cast<std::uint32_t>(err));
    return err;
}

bool QelSocket::Open(bool stream, int protocol) {
    if (IsOpen()) return false;
    // Detach leaves the TLS connection in place. It has to go before a new descriptor is stored,
    // or Send and Receive would still use the old connection.
    DropConnection();
    m_socket = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, protocol);
    if (m_socket >= 0) return true;
    m_socket = -1;
    QEL_LOG(Error, "Open socket failed (errno={})!", StoreErrno());
    return false;
}

// The caller becomes the owner of the descriptor, which is neither shut down nor closed; -1 comes
// back when there was none.
int QelSocket::Detach() { return std::exchange(m_socket, -1); }

// The result tells whether an earlier descriptor was closed, not whether attaching worked, so
// false is normal on an empty socket. No handshake runs here: with a provider, Send and Receive
// refuse until a connection exists.
bool QelSocket::Attach(int descriptor) {
    const bool closed = Close();
    DropConnection();
    m_socket = descriptor;
    return closed;
}

// The caller passes its own name in `function`, so the log line points to the public method and
// not to this helper.
bool QelSocket::EnableOption(int level, int option, std::string_view failure, const char* function) {
    if (!IsOpen()) return false;
    const int one = 1;
    if (::setsockopt(m_socket, level, option, &one, sizeof one) == 0) return true;
    QEL_LOG_AS(Error, function, "{} (errno={})!", failure, StoreErrno());
    return false;
}

bool QelSocket::Reuse() { return EnableOption(SOL_SOCKET, SO_REUSEADDR, "Reuse address on socket failed", __func__); }

bool QelSocket::LocalLoop() {
    return EnableOption(IPPROTO_IP, IP_MULTICAST_LOOP, "Set local loop on socket failed", __func__);
}

bool QelSocket::Broadcast() {
    return EnableOption(SOL_SOCKET, SO_BROADCAST, "Enable broadcast on socket failed", __func__);
}

bool QelSocket::Timeout(std::chrono::milliseconds timeout) {
    if (!IsOpen()) return false;
    timeval value{};
    // 1500 ms becomes 1 s and 500000 us. A time-out of 0 removes the limit, as the system defines
    // it for both options.
    value.tv_sec = static_cast<decltype(value.tv_sec)>(timeout.count() / 1000);
    value.tv_usec = static_cast<decltype(value.tv_usec)>(timeout.count() % 1000 * 1000);
    QEL_LOG(Verbose, "Set receive and send timeout to {}s and {}us.", value.tv_sec, value.tv_usec);
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        QEL_LOG(Error, "Set timeout on socket failed (errno = {})!", StoreErrno());
        return false;
    }
    return ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

// The second parameter is ignored. The interface is chosen twice, first for outgoing multicast and
// then for the membership that lets the group's datagrams in.
bool QelSocket::Multicast(unsigned int group, int, unsigned int interfaceAddress) {
    if (!IsOpen()) return false;
    in_addr outgoing{};
    outgoing.s_addr = interfaceAddress;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
        QEL_LOG(Error, "Set multicast address on socket failed (errno={})!", StoreErrno());
        return false;
    }
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = group;
    membership.imr_interface.s_addr = interfaceAddress;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0) return true;
    // The system answers a repeated join with EADDRINUSE; the membership exists, so the caller
    // gets success.
    if (errno == EADDRINUSE) {
        QEL_LOG(Info, "No need to add multicast membership, already added.");
        return true;
    }
    QEL_LOG(Error, "Add multicast membership on socket failed (errno={})!", StoreErrno());
    return false;
}

bool QelSocket::Bind(unsigned short port, unsigned int address) {
    if (!IsOpen()) return false;
    // Lets a restarted server take its port again while old connections linger in TIME_WAIT. The
    // result is not examined, since bind itself decides whether the call succeeds.
    const int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in local = MakeAddress(port, address);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return true;
    QEL_LOG(Error, "Bind socket failed (errno={}, port={}, address={})!", StoreErrno(), port, address);
    return false;
}

bool QelSocket::Bind(std::string_view interfaceName, unsigned int address) {
    if (::setsockopt(m_socket, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.data(),
                     static_cast<socklen_t>(interfaceName.size())) != 0) {
        QEL_LOG(Error, "bind socket to interface {} failed, errno = {}", interfaceName, errno);
        return false;
    }
    // Address 0 means that only the device binding is wanted, and the outgoing multicast interface
    // stays as it was.
    if (address == 0) return true;
    in_addr outgoing{};
    outgoing.s_addr = address;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
        QEL_LOG(Error, "bind socket to address failed, errno = {}", errno);
        return false;
    }
    return true;
}

bool QelSocket::Connect(unsigned short port, unsigned int address) {
    if (!IsOpen()) return false;
    const sockaddr_in remote = MakeAddress(port, address);
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        QEL_LOG(Error, "Connect socket failed (errno={}, port={}, address={})!", StoreErrno(), port, address);
        return false;
    }
    // A failed connect above leaves the descriptor open, whereas a failed handshake below closes
    // it. The `true` makes the provider verify the server's certificate against `address`.
    const auto descriptor = static_cast<unsigned int>(m_socket);
    return HandOverConnection(
        *this, [&](const QelSsl& provider) { return provider.CreateConnection(descriptor, port, address, true); },
        "CreateConnection", __func__);
}

bool QelSocket::Listen(int backlog) {
    if (!IsOpen()) return false;
    if (::listen(m_socket, backlog) == 0) return true;
    QEL_LOG(Error, "Listen socket failed (errno={}, max. pending connections={})!", StoreErrno(), backlog);
    return false;
}

// Whatever `client` held is closed first. The handshake runs inside this call, so a slow client
// delays the next accept. If it fails, only `client` is closed, the listening socket stays open,
// and the error code is stored on the listening socket.
bool QelSocket::Accept(QelSocket& client, QELSOCKADDR& peer) {
    if (!IsOpen()) return false;
    if (client.IsOpen()) client.Close();
    client.DropConnection();
    socklen_t length = kAddressLength;
    client.m_socket = ::accept(m_socket, AsSockaddr(peer), &length);
    if (client.m_socket < 0) {
        client.m_socket = -1;
        QEL_LOG(Error, "Accept socket failed (errno={})!", StoreErrno());
        return false;
    }
    const auto descriptor = static_cast<unsigned int>(client.m_socket);
    return HandOverConnection(
        client, [&](const QelSsl& provider) { return provider.AcceptConnection(descriptor); }, "AcceptConnection",
        __func__);
}

bool QelSocket::HandOverConnection(QelSocket& owner, const ConnectionMaker& make, std::string_view step,
                                   const char* function) {
    // The shared lock is held through the whole handshake, so the provider cannot be exchanged
    // under an exclusive lock meanwhile, while other handshakes may run in parallel.
    std::shared_lock lock(m_lock);
    // Without a provider the socket stays in clear, and that counts as success.
    if (!m_provider) return true;
    owner.m_connection = make(*m_provider);
    if (owner.m_connection) return true;
    // Never left open in clear after a failed handshake.
    const std::uint32_t code = m_provider->GetLastError();
    owner.Close();
    // Stored after Close, because on Connect `owner` is this same socket and Close may put the
    // errno of shutdown or close in its place.
    SetLastError(code);
    QEL_LOG_AS(Error, function, "QelOpenSsl::{} failed (errno={})!", step, code);
    return false;
}

void QelSocket::DropConnection() {
    if (!m_connection) return;
    // Sends the TLS close notification, which needs a descriptor that is still open.
    m_connection->Close();
    m_connection.reset();
}

bool QelSocket::RefuseClearText(std::string_view direction, const char* function) {
    SetLastError(NotOpen);
    QEL_LOG_AS(Error, function, "QelSslConnection {} failed ({})", direction, GetLastError());
    return false;
}

bool QelSocket::Shutdown(int how) {
    if (!IsOpen()) return false;
    if (::shutdown(m_socket, how) == 0) return true;
    const int err = StoreErrno();
    // ENOTCONN is stored but not logged: it is the ordinary answer for a socket without a peer,
    // and Close comes through here for those too.
    if (err != ENOTCONN) QEL_LOG(Error, "Shutdown socket failed (errno={}, how={})!", err, how);
    return false;
}

bool QelSocket::Close() {
    if (!IsOpen()) return false;
    DropConnection();
    Shutdown(SHUT_RDWR);
    if (::close(m_socket) != 0) {
        const int err = StoreErrno();
        if (err != ENOTCONN) QEL_LOG(Error, "Close socket failed (errno={})!", err);
    }
    // The descriptor is given up even if close reported an error. Linux has released the number by
    // then, and a second close could hit a descriptor opened by another thread.
    m_socket = -1;
    return true;
}

// `length` is the buffer size on entry and the byte count on return. `peek` applies to reads in
// clear only.
bool QelSocket::Receive(void* buffer, unsigned int& length, bool peek) {
    if (!IsOpen()) return false;
    if (m_connection) {
        if (!m_connection->Receive(buffer, length)) {
            QEL_LOG(Error, "QelSslConnection receive failed ({})", m_connection->GetLastError());
            return false;
        }
        if (length == 0) QEL_LOG(Verbose, "Receive: connection has been gracefully closed!");
        return true;
    }
    if (m_provider) return RefuseClearText("receive", __func__);
    return ReceiveInto(buffer, length, nullptr, peek ? MSG_PEEK : 0,
                       {QelLogLevel::Warning, "Receive: connection has been gracefully closed!"}, "Receive from failed",
                       __func__);
}

// True with a length of 0 stands for an orderly close and also for an empty datagram. On failure
// `length` keeps the buffer size, so callers must check the result first.
bool QelSocket::ReceiveInto(void* buffer, unsigned int& length, QELSOCKADDR* from, int flags,
                            const OrderlyCloseLine& closeLine, std::string_view failure, const char* function) {
    socklen_t addressLength = kAddressLength;
    const ssize_t received = ::recvfrom(m_socket, buffer, length, flags, from ? AsSockaddr(*from) : nullptr,
                                        from ? &addressLength : nullptr);
    if (received > 0) {
        length = static_cast<unsigned int>(received);
        return true;
    }
    if (received == 0) {
        length = 0;
        SetLastError(0);
        if (QelLoggingStateIsActive(closeLine.level))
            QelLog(closeLine.level, closeLine.text, function, __FILE_NAME__, __LINE__);
        return true;
    }
    QEL_LOG_AS(Error, function, "{} (errno={})!", failure, StoreErrno());
    return false;
}

bool QelSocket::ReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from, bool peek) {
    if (!IsOpen() || SpeaksTls()) return false;
    return ReceiveInto(buffer, length, &from, peek ? MSG_PEEK : 0, {QelLogLevel::Verbose, kDatagramClose},
                       "Receive from failed", __func__);
}

bool QelSocket::WaitReceiveFrom(void* buffer, unsigned int& length, QELSOCKADDR& from,
                                std::chrono::milliseconds timeout) {
    if (m_socket == -1 || SpeaksTls()) return false;
    const auto revents = WaitFor(m_socket, POLLIN, timeout);
    // A time-out and a failed wait both return false. Hang-up and error count as readable, so that
    // recvfrom fetches the end of stream or the pending error.
    if (!revents || (*revents & kReadable) == 0) return false;
    return ReceiveInto(buffer, length, &from, 0, {QelLogLevel::Verbose, kDatagramClose}, "Wait receive from failed",
                       __func__);
}

bool QelSocket::Send(const void* data, unsigned int length) {
    // Tested before the open check, so sending nothing succeeds even on a closed socket.
    if (length == 0) return true;
    if (!IsOpen()) return false;
    if (m_connection) {
        if (m_connection->Send(data, length)) return true;
        SetLastError(m_connection->GetLastError());
        QEL_LOG(Error, "QelSslConnection send failed ({})", GetLastError());
        return false;
    }
    if (m_provider) return RefuseClearText("send", __func__);
    const auto* next = static_cast<const char*>(data);
    // send may take only part of the data: if 4096 of 10000 bytes go out, `next` advances by 4096
    // and 5904 are left. After a failure, earlier parts may already have been sent.
    for (unsigned int left = length; left > 0;) {
        // Cleared so that a return of 0 is not judged by an errno left from an earlier call.
        errno = 0;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // end the process by default.
        const ssize_t sent = ::send(m_socket, next, left, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            left -= static_cast<unsigned int>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (errno == 0) errno = EIO;  // no progress without an error: never loop on it
        QEL_LOG(Error, "Send failed (errno={})!", StoreErrno());
        return false;
    }
    return true;
}

bool QelSocket::Send(const char* text) {
    // A null text has length 0 and therefore succeeds without sending. The terminating NUL is not
    // sent.
    return Send(text, text == nullptr ? 0u : static_cast<unsigned int>(std::strlen(text)));
}

bool QelSocket::SendTo(const void* data, unsigned int length, QELSOCKADDR& to) {
    if (!IsOpen() || SpeaksTls()) return false;
    const ssize_t sent = ::sendto(m_socket, data, length, 0, AsSockaddr(to), kAddressLength);
    // An empty datagram is valid, so 0 bytes sent is a success when 0 were requested.
    if (sent > 0 || (sent == 0 && length == 0)) return true;
    StoreErrno();
    return false;
}

// The address is in network byte order. 0 means failure, but also a socket bound to all
// interfaces.
unsigned int QelSocket::GetSockName() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return address.sin_addr.s_addr;
}

unsigned int QelSocket::GetPeerName() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return address.sin_addr.s_addr;
}

// `readable` is written only when the wait worked; a time-out returns true with `readable` false.
// A time-out argument of 0 waits without limit.
bool QelSocket::IsReadable(bool& readable, std::chrono::milliseconds timeout) const {
    const auto revents = WaitFor(m_socket, POLLIN, timeout);
    if (!revents) return false;
    readable = (*revents & kReadable) != 0;
    return true;
}

bool QelSocket::IsPendingReceive() const { return IsPending(m_socket, POLLIN, kReadable); }

bool QelSocket::IsPendingSend() const { return IsPending(m_socket, POLLOUT, POLLOUT | POLLERR); }

// POLLPRI signals exceptional conditions such as urgent TCP data, the events select reports in its
// exception set.
bool QelSocket::IsPendingError() const { return IsPending(m_socket, POLLPRI, POLLPRI); }
