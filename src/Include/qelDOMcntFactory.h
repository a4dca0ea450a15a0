#pragma once
// Templates of the container's typed factory and of container membership.
// Included at the end of Config/qelDOMcnt.h.
#include <memory>
#include <typeinfo>
#include <utility>

#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "PAL/qelLog.h"

template <class T>
std::shared_ptr<T> QelDomContainer::GetObjectFromID_ptr(DWORD id) const {
    return std::dynamic_pointer_cast<T>(GetObject_ptr(id));
}

template <class T, class... Args>
std::shared_ptr<T> QelDomContainer::CreateObject_ptr(QelObjectHandler::ContainerManaged mode, Args&&... args) {
    std::shared_ptr<T> object = std::make_shared<T>(mode, *this, std::forward<Args>(args)...);
    if (mode == QelObjectHandler::Managed) {
        const DWORD id = Add_ptr(object);
        if (id != QelObject::InvalidId) {
            QEL_LOG(Verbose, "Add Object: {}", id);
            return object;
        }
    } else if (object->GetID() != QelObject::InvalidId) {
        return object;
    }
    // A refused object may carry the id of another one: it dies as one that
    // was never registered, so the other keeps its entry and collection.
    static_cast<QelObject&>(*object).m_id = QelObject::InvalidId;
    object.reset();
    QEL_LOG(Error, "Create Object failed.");
    return {};
}

template <class T, class... Args>
std::shared_ptr<T> QelDomContainer::CreateObjectAndAdd_ptr(QelEnum& collection, Args&&... args) {
    std::shared_ptr<T> object = CreateObject_ptr<T>(QelObjectHandler::Managed, std::forward<Args>(args)...);
    if (object && AddCreatedTo(collection, *object)) return object;
    object.reset();
    QEL_LOG(Error, "Adding {} failed!", typeid(T).name());
    return {};
}

template <class T, DWORD N>
class QelDomContainer::InContainer {
public:
    InContainer() = default;
    InContainer(const InContainer&) = default;
    InContainer& operator=(const InContainer&) = default;

    // Runs after T's members are gone and before the object base: the id and
    // the container are still there. No virtual call on the dying object.
    ~InContainer() {
        const QelObject& self = static_cast<const T&>(*this);
        const DWORD id = self.GetID();
        if (id == QelObject::InvalidId || id == N) return;
        try {
            std::shared_ptr<QelEnum> collection =
                std::dynamic_pointer_cast<QelEnum>(self.GetContainer().GetObject_ptr(N));
            if (collection) collection->Remove(id);
        } catch (...) {
        }
    }
};
