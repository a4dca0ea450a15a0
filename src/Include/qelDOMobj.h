/*
 * Gives an object a typed shared pointer to itself, and supplies a deleter that only logs.
 */
#pragma once
// Templates of the object base and the registry's non-owning deleter.
// Included at the end of Config/qelDOMobj.h.
#include <memory>
#include <typeinfo>

#include "PAL/qelLog.h"

// Destroys nothing, so a shared pointer with this deleter does not keep the object alive.
struct QelObject::NoObjectDeleter {
    DWORD id = QelObject::InvalidId;

    void operator()(QelObject* object) const {
        if (object != nullptr) QEL_LOG(Verbose, "Deleter ignores object with ID {}", id);
    }
};

// A wrong type gives an empty pointer and an Error line, but shared_from_this throws
// std::bad_weak_ptr when no shared pointer manages the object.
template <class T>
std::shared_ptr<T> QelObject::GetThis_ptr() {
    std::shared_ptr<QelObject> self = shared_from_this();
    if (auto typed = std::dynamic_pointer_cast<T>(self)) return typed;
    QEL_LOG(Error, "Get this pointer failed for ID {} ({}), requested type '{}", m_id, m_name, typeid(T).name());
    return {};
}

template <class T>
std::shared_ptr<const T> QelObject::GetThis_ptr() const {
    std::shared_ptr<const QelObject> self = shared_from_this();
    if (auto typed = std::dynamic_pointer_cast<const T>(self)) return typed;
    QEL_LOG(Error, "Get const this pointer failed for ID {} ({}), requested type '{}", m_id, m_name,
            typeid(T).name());
    return {};
}
