/*
 * Builds model objects through one shared template, with a thin function per class that picks the
 * root collection, the fixed name and, for the map datapoint, one more constructor argument. The
 * hub's container does the creating and listing, and the two timer kinds then pass through a step
 * that can apply default settings. A failed creation is logged and travels on as an empty pointer,
 * so callers must test the result. No state is kept here between calls.
 */
#include "Config/qelDOMmisc.h"

#include <string>
#include <typeinfo>
#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMPrg.h"
#include "PAL/qelLog.h"

namespace {

// The one step behind every construction function: T(mode 0, container,
// name, id, extra...) made by the hub's container and listed in the
// collection. A further class is one more function beside those below.
template <class T, class... Extra>
std::shared_ptr<T> AddDomObject(QelDOM& dom, QelEnum& collection, const char* name, unsigned id, Extra&&... extra) {
    std::shared_ptr<T> object =
        dom.GetContainer().CreateObjectAndAdd_ptr<T>(collection, std::string(name), id, std::forward<Extra>(extra)...);
    // Failure is only logged; the empty pointer is still returned. The text of typeid(T).name()
    // depends on the compiler, so it suits a log line but not a comparison.
    if (!object) QEL_LOG(Error, "Adding {} failed!", typeid(T).name());
    return object;
}

// The default settings under id 0 once the object is listed; their result
// does not count.
template <class T>
std::shared_ptr<T> WithDefaultSettings(std::shared_ptr<T> timer, bool defaults) {
    // The pointer is tested first because a failed creation arrives here empty.
    if (timer && defaults) timer->SetDefaultTimerSettings(0);
    return timer;
}

}  // namespace

namespace DOM {

std::shared_ptr<QelUser> AddUser(QelDOM& dom, unsigned id) {
    return AddDomObject<QelUser>(dom, dom.m_Root.m_Users, "User", id);
}

std::shared_ptr<QelTimerDP> AddTimerDP(QelDOM& dom, unsigned id, bool defaults) {
    return WithDefaultSettings(AddDomObject<QelTimerDP>(dom, dom.m_Root.m_DataPoints, "TimerDP", id), defaults);
}

std::shared_ptr<QelCalendarDP> AddCalendarDP(QelDOM& dom, unsigned id, bool defaults) {
    return WithDefaultSettings(AddDomObject<QelCalendarDP>(dom, dom.m_Root.m_Calendars, "CalendarDP", id), defaults);
}

std::shared_ptr<QelVarDP> AddVarDP(QelDOM& dom, unsigned id) {
    return AddDomObject<QelVarDP>(dom, dom.m_Root.m_DataPoints, "VarDP", id);
}

std::shared_ptr<QelKnxDP> AddKnxDP(QelDOM& dom, unsigned id) {
    return AddDomObject<QelKnxDP>(dom, dom.m_Root.m_DataPoints, "KNXDP", id);
}

std::shared_ptr<QelMapDP> AddMapDP(QelDOM& dom, unsigned id, bool ordinaryConditionId) {
    // Follows the same convention as `id`: InvalidId asks for a new ordinary id, 0 for a new
    // internal one.
    const unsigned conditionId = ordinaryConditionId ? QelObject::InvalidId : 0u;
    return AddDomObject<QelMapDP>(dom, dom.m_Root.m_DataPoints, "MapDP", id, conditionId);
}

std::shared_ptr<QelDOMPrg> AddProgram(QelDOM& dom, unsigned id) {
    return AddDomObject<QelDOMPrg>(dom, dom.m_Root.m_Programs, "ProgramDP", id);
}

std::shared_ptr<QelApplication> AddApplication(QelDOM& dom, unsigned id) {
    return AddDomObject<QelApplication>(dom, dom.m_Root.m_Applications, "Application", id);
}

std::shared_ptr<QelComponent> AddComponent(QelDOM& dom, unsigned id) {
    return AddDomObject<QelComponent>(dom, dom.m_Root.m_Components, "Component", id);
}

}  // namespace DOM
