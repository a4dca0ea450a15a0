#pragma once
// A runtime thread's registration with the hub: the cookie a Register call
// gave and the call that takes it back, made when the object goes, also when
// a cancellation unwinds the thread function.
#include <functional>
#include <utility>

#include "PAL/qelTypes.h"

class QelRTRegistration {
public:
    QelRTRegistration(DWORD cookie, std::function<void(DWORD)> unregister)
        : m_cookie(cookie), m_unregister(std::move(unregister)) {}
    ~QelRTRegistration() {
        if (m_cookie != 0) m_unregister(m_cookie);
    }
    QelRTRegistration(const QelRTRegistration&) = delete;
    QelRTRegistration& operator=(const QelRTRegistration&) = delete;

    bool Registered() const { return m_cookie != 0; }

private:
    DWORD m_cookie;
    std::function<void(DWORD)> m_unregister;
};
