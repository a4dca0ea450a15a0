/*
 * Constructs the three configuration objects under their fixed names and ids and resets their
 * settings. Each class inherits its settings struct, so Clear assigns a fresh struct to that base
 * part alone and leaves the QelObject part untouched.
 */
#include "Config/qelDOMconfig.h"

#include <utility>

#include "Config/qelDOMcnt.h"

QelGatewayConfig::QelGatewayConfig(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "Gateway configuration", ObjectId) {}

QelGatewayConfig::QelGatewayConfig(QelDomContainer& container) : QelGatewayConfig(Unmanaged, container) {}

QelGatewayConfig::~QelGatewayConfig() = default;

void QelGatewayConfig::Clear() { static_cast<QelGatewaySettings&>(*this) = QelGatewaySettings{}; }

QelRuntimeConfig::QelRuntimeConfig(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "Runtime configuration", ObjectId) {}

QelRuntimeConfig::QelRuntimeConfig(QelDomContainer& container) : QelRuntimeConfig(Unmanaged, container) {}

QelRuntimeConfig::~QelRuntimeConfig() = default;

void QelRuntimeConfig::Clear() {
    // The four kept settings are copied into the fresh defaults first, because the assignment at
    // the end overwrites the whole struct. Another setting that must survive Clear needs its own
    // line here.
    QelRuntimeSettings defaults;
    defaults.m_llSetting1 = m_llSetting1;
    defaults.m_dwSetting8 = m_dwSetting8;
    defaults.m_dwSetting9 = m_dwSetting9;
    defaults.m_dwSetting10 = m_dwSetting10;
    static_cast<QelRuntimeSettings&>(*this) = std::move(defaults);
}

QelWebConfig::QelWebConfig(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "WEB configuration", ObjectId) {}

QelWebConfig::QelWebConfig(QelDomContainer& container) : QelWebConfig(Unmanaged, container) {}

QelWebConfig::~QelWebConfig() = default;

void QelWebConfig::Clear() { static_cast<QelWebSettings&>(*this) = QelWebSettings{}; }
