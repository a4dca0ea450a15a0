// The container's way to its hub, object 1.
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"

// The hub class comes with the project model; until its header exists no
// object can be one.
#if __has_include("Config/qelDOM.h")
#include "Config/qelDOM.h"
#define QEL_HAS_DOM_HUB 1
#endif

std::shared_ptr<QelDOM> QelDomContainer::GetDOM_ptr() const {
#ifdef QEL_HAS_DOM_HUB
    return std::dynamic_pointer_cast<QelDOM>(GetObject_ptr(1));
#else
    return {};
#endif
}

std::shared_ptr<const Auth::ObjectRights> QelObject::GetParentObjectRights() const {
#ifdef QEL_HAS_DOM_HUB
    std::shared_ptr<const QelDOM> hub = m_container.GetDOM_ptr();
    if (!hub) return {};
    return std::shared_ptr<const Auth::ObjectRights>(hub, static_cast<const Auth::ObjectRights*>(hub.get()));
#else
    return {};
#endif
}
