#pragma once
// QelChannelConnector: a named set of channels and of channel mappings whose
// meaning is the host's. QelChannelConnectors: its collection (root
// collection 50 is one).
#include <memory>
#include <string>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"

class QelChannel;
class QelChannelMapping;

// The lists keep the ids of channels and mappings that are gone; each list
// has its own lock.
class QelChannelConnector : public DOM::Typed<QelChannelConnector, QelObject>,
                            public HasParameterSet,
                            public QelDomContainer::InContainer<QelChannelConnector, 50> {
public:
    QelChannelConnector(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelConnector() override;

    // True when the id is listed afterwards; false for an object without id.
    bool AddChannel(const QelChannel& channel);
    bool AddChannelMapping(const QelChannelMapping& mapping);

    const QelIdArray& GetChannelIds() const { return m_channels; }
    const QelIdArray& GetChannelMappingIds() const { return m_channelMappings; }

private:
    QelIdArray m_channels;
    QelIdArray m_channelMappings;
};

class QelChannelConnectors : public DOM::Typed<QelChannelConnectors, QelEnum> {
public:
    QelChannelConnectors(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannelConnectors() override;

    // A managed connector added here; empty (and nothing registered) when
    // either step fails.
    std::shared_ptr<QelChannelConnector> AddChannelConnector_ptr(std::string name, unsigned int id);
};
