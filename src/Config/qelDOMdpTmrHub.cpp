#include "Config/qelDOMdpTmrHub.h"

#include "Config/qelDOMcnt.h"

// The hub comes with the project model; until its header exists no
// container has one.
#if __has_include("Config/qelDOM.h")
#include "Config/qelDOM.h"
#define QEL_HAS_DOM_HUB 1
#endif

namespace TimerHub {

QelGeoPosition GatewayPosition([[maybe_unused]] const QelDomContainer& container) {
#ifdef QEL_HAS_DOM_HUB
    if (const std::shared_ptr<const QelDOM> hub = container.GetDOM_ptr())
        return {hub->m_GatewayConfig.m_dLongitude, hub->m_GatewayConfig.m_dLatitude};
#endif
    return QelDefaultGatewayPosition;
}

void RequestTimerUpdate([[maybe_unused]] const QelDomContainer& container) {
#ifdef QEL_HAS_DOM_HUB
    if (const std::shared_ptr<QelDOM> hub = container.GetDOM_ptr())
        if (hub->HasRTUpdateHandler()) hub->RTUpdate(QelDOM::QelRTThread{2}, true, std::chrono::milliseconds{0});
#endif
}

}  // namespace TimerHub
