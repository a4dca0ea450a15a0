#pragma once
#include <cstdint>

#include "PAL/qelError.h"

// IPv4 socket address with the layout of sockaddr_in.
struct QELSOCKADDR {
    std::uint16_t family = 2;  // AF_INET, host order
    std::uint16_t port = 0;    // network order
    std::uint32_t address = 0; // network order
    std::uint8_t zero[8] = {};

    // Reads "a.b.c.d"; each number contributes its low 8 bits. Leaves the
    // record unchanged unless all four numbers are read.
    QELSOCKADDR& operator=(const char* text);
};
static_assert(sizeof(QELSOCKADDR) == 16);

class QelSocketImpl {
public:
    virtual ~QelSocketImpl() = default;
    virtual bool Open(bool stream, int protocol) = 0;
    virtual bool Shutdown(int how) = 0;
    virtual bool Close() = 0;
    virtual bool SendTo(const void* data, unsigned int length, QELSOCKADDR& to) = 0;
    virtual bool IsOpen() const = 0;
};

// IPv4 socket over the BSD socket interface.
class QelSocket : public QelSocketImpl, public QelError {
public:
    QelSocket() = default;
    ~QelSocket() override;
    QelSocket(const QelSocket&) = delete;
    QelSocket& operator=(const QelSocket&) = delete;

    bool Open(bool stream, int protocol) override;
    bool Shutdown(int how) override;
    bool Close() override;
    bool SendTo(const void* data, unsigned int length, QELSOCKADDR& to) override;
    bool IsOpen() const override { return m_socket != -1; }

    int Descriptor() const { return m_socket; }

protected:
    int m_socket = -1;
};
