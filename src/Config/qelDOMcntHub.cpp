// The container's way to its hub, object 1.
#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"

// Gives null also when the object under that id is not a QelDOM.
std::shared_ptr<QelDOM> QelDomContainer::GetDOM_ptr() const {
    return std::dynamic_pointer_cast<QelDOM>(GetObject_ptr(QelDOM::ObjectId));
}

// The returned pointer shares ownership of the hub, so its rights outlive the call.
std::shared_ptr<const Auth::ObjectRights> QelObject::GetParentObjectRights() const {
    std::shared_ptr<const QelDOM> hub = m_container.GetDOM_ptr();
    if (!hub) return {};
    return std::shared_ptr<const Auth::ObjectRights>(hub, static_cast<const Auth::ObjectRights*>(hub.get()));
}
