// Creation by type code: the one dispatch from a code to the class that has
// it. A class joins by adding its row to kRows (and its header above).
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "Config/qelChannelConnector.h"
#include "Config/qelCondition.h"
#include "Config/qelDestination.h"
#include "Config/qelDOMApplication.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpTov.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelRule.h"

namespace {

using Mode = QelObjectHandler::ContainerManaged;
using Create = std::shared_ptr<QelObject> (*)(QelDomContainer&, Mode, std::string&&, unsigned int&);

struct Row {
    DWORD code;
    Create create;
};

// The factory instance of T with (name, id) and the further arguments its
// row names; the row's code is T's own, so GetType of the result equals it.
template <class T, auto... Further>
constexpr Row RowOf() {
    return {DOM::TypeCodeOf<T>::value,
            [](QelDomContainer& container, Mode mode, std::string&& name, unsigned int& id) {
                return std::shared_ptr<QelObject>(
                    container.CreateObject_ptr<T>(mode, std::move(name), id, Further...));
            }};
}

constexpr std::array kRows{
    RowOf<QelObject>(),
    RowOf<QelEnum>(),
    RowOf<QelDevice>(),
    RowOf<QelDevices>(),
    RowOf<QelChannel>(),
    RowOf<QelChannels>(),
    RowOf<QelDP>(),
    RowOf<QelDPs>(),
    RowOf<QelVarDP>(),
    RowOf<QelComponent, -1>(),
    RowOf<QelComponents>(),
    RowOf<QelChannelRef>(),
    RowOf<QelChannelRefs>(),
    RowOf<QelChannelConnector>(),
    RowOf<QelUser>(),
    RowOf<QelUsers>(),
    RowOf<QelApplication>(),
    RowOf<QelApplications>(),
    RowOf<QelObjectRef>(),
    RowOf<QelObjectRefs>(),
    RowOf<QelKnxDP>(),
    RowOf<QelTovDP>(),
    RowOf<QelTimerDP>(),
    RowOf<QelCalendarDP>(),
    // The map condition gets a new internal id.
    RowOf<QelMapDP, 0u>(),
    RowOf<QelDestination>(),
    RowOf<QelSingleDestination>(),
    RowOf<QelRule>(),
    RowOf<QelDOMPrg>(),
    RowOf<QelCondition>(),
    RowOf<QelSingleCondition>(),
};

constexpr bool CodesAreUnique() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        for (std::size_t j = i + 1; j < kRows.size(); ++j)
            if (kRows[i].code == kRows[j].code) return false;
    return true;
}
static_assert(CodesAreUnique());

}  // namespace

std::shared_ptr<QelObject> QelDomContainer::CreateObjectByType_ptr(QelObjectHandler::ContainerManaged mode,
                                                                   unsigned int type, std::string name,
                                                                   unsigned int id) {
    const auto row = std::find_if(kRows.begin(), kRows.end(), [type](const Row& r) { return r.code == type; });
    if (row == kRows.end()) return {};
    return row->create(*this, mode, std::move(name), id);
}
