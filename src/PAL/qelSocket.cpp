#include "PAL/qelSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Common/qelScan.h"
#include "PAL/qelLog.h"

QELSOCKADDR& QELSOCKADDR::operator=(const char* text) {
    int octets[4] = {};
    if (text != nullptr && Helper::ScanAll(text, "{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3])) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&address);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(octets[i] & 0xFF);
    }
    return *this;
}

QelSocket::~QelSocket() {
    if (m_socket != -1) QelSocket::Close();
}

bool QelSocket::Open(bool stream, int protocol) {
    if (IsOpen()) return false;
    m_socket = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, protocol);
    if (m_socket >= 0) return true;
    m_socket = -1;
    const int err = errno;
    m_lastError = static_cast<std::uint32_t>(err);
    QEL_LOG(Error, "Open socket failed (errno={})!", err);
    return false;
}

bool QelSocket::Shutdown(int how) {
    if (!IsOpen()) return false;
    if (::shutdown(m_socket, how) == 0) return true;
    const int err = errno;
    m_lastError = static_cast<std::uint32_t>(err);
    if (err != ENOTCONN) QEL_LOG(Error, "Shutdown socket failed (errno={}, how={})!", err, how);
    return false;
}

bool QelSocket::Close() {
    if (!IsOpen()) return false;
    Shutdown(SHUT_RDWR);
    if (::close(m_socket) != 0) {
        const int err = errno;
        m_lastError = static_cast<std::uint32_t>(err);
        if (err != ENOTCONN) QEL_LOG(Error, "Close socket failed (errno={})!", err);
    }
    m_socket = -1;
    return true;
}

bool QelSocket::SendTo(const void* data, unsigned int length, QELSOCKADDR& to) {
    if (!IsOpen()) return false;
    const ssize_t sent = ::sendto(m_socket, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (sent > 0) return true;
    m_lastError = static_cast<std::uint32_t>(errno);
    return false;
}
