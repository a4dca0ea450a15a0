/*
 * Records channels and mappings in a connector by id only, so neither list keeps an object alive,
 * and lets the collection create connectors through its container.
 */
#include "Config/qelChannelConnector.h"

#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"

QelChannelConnector::QelChannelConnector(ContainerManaged mode, QelDomContainer& container, std::string name,
                                         unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannelConnector::~QelChannelConnector() = default;

bool QelChannelConnector::AddChannel(const QelChannel& channel) { return m_channels.Add(channel.GetID()); }

// Uses GetObjectID where AddChannel uses GetID; the separate lists let a channel and a mapping
// with equal ids stand side by side.
bool QelChannelConnector::AddChannelMapping(const QelChannelMapping& mapping) {
    return m_channelMappings.Add(mapping.GetObjectID());
}

QelChannelConnectors::QelChannelConnectors(ContainerManaged mode, QelDomContainer& container, std::string name,
                                           unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelChannelConnectors::~QelChannelConnectors() = default;

std::shared_ptr<QelChannelConnector> QelChannelConnectors::AddChannelConnector_ptr(std::string name,
                                                                                   unsigned int id) {
    // One container call both creates the connector and adds it to this collection.
    return GetContainer().CreateObjectAndAdd_ptr<QelChannelConnector>(*this, std::move(name), id);
}
