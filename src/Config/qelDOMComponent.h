#pragma once
// QelComponent: a part of a device, or of another component, that carries
// channels of its own; components form a tree under their device.
// QelComponents: the component collection (root collection 11 is one).
#include <memory>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"

class QelDevice;

// Links to the device and the parent are weak and set while the project is
// built; the lists carry their own locks. A dying component unlinks
// nothing: the management deletion does that first.
class QelComponent : public DOM::Typed<QelComponent, QelObject>,
                     public HasParameterSet,
                     public QelDomContainer::InContainer<QelComponent, 11> {
public:
    // Parent chains are followed up to this many components, and never
    // through a component met before on the way.
    static constexpr int MaxChainLength = 64;

    QelComponent(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
                 int hostNumber = -1);
    ~QelComponent() override;

    std::shared_ptr<QelDevice> GetDevice_ptr() const { return m_device.lock(); }
    void SetDevice_ptr(const std::shared_ptr<QelDevice>& device) { m_device = device; }
    std::shared_ptr<QelComponent> GetParent_ptr() const { return m_parent.lock(); }
    void SetParent_ptr(const std::shared_ptr<QelComponent>& parent) { m_parent = parent; }

    QelIdArray& GetChannelIds() { return m_channels; }
    const QelIdArray& GetChannelIds() const { return m_channels; }
    QelIdArray& GetChannelRefIds() { return m_channelRefs; }
    const QelIdArray& GetChannelRefIds() const { return m_channelRefs; }
    QelIdArray& GetSubComponentIds() { return m_subComponents; }
    const QelIdArray& GetSubComponentIds() const { return m_subComponents; }

    // The first own name up the parent chain, else the first device name
    // from the top of the chain down to this component's device.
    std::string_view GetFieldHandler() const;
    // The own list of the first component up the chain that names a handler,
    // else the top component's device list, else the top component's own.
    QelFieldHandlerParams GetFieldHandlerParams() const;
    // The empty name clears the own handler (the chain applies again).
    void SetFieldHandler(const std::string& name) { m_fieldHandler.Set(name); }
    // Refused (false, `params` untouched) while it names no handler itself.
    bool SetFieldHandlerParams(QelFieldHandlerParams&& params) { return m_fieldHandler.SetParams(params); }

private:
    // The components from this one down to the start of a walk up the chain.
    struct Path {
        const QelComponent* component;
        const Path* below;
        int length;
        bool Contains(const QelComponent* other) const;
    };
    // The parent, when the walk may go on to it; held for the call into it.
    std::shared_ptr<QelComponent> NextOnPath(const Path& path) const;
    std::string_view FieldHandlerOnPath(const Path& path) const;
    QelFieldHandlerParams FieldHandlerParamsOnPath(const Path& path) const;

    std::weak_ptr<QelDevice> m_device;
    QelIdArray m_channels;
    QelIdArray m_channelRefs;
    QelOwnFieldHandler m_fieldHandler;
    std::weak_ptr<QelComponent> m_parent;
    QelIdArray m_subComponents;

public:
    // Stored for the host; the library never reads them. Declared last, so
    // the host object is the first member released.
    std::string FirstText;
    int HostNumber;
    std::string SecondText;
    std::shared_ptr<void> HostObject;
};

class QelComponents : public DOM::Typed<QelComponents, QelEnum> {
public:
    QelComponents(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelComponents() override;

    // A managed component named "Component" with the id, added here; empty
    // (and nothing registered) when either step fails.
    std::shared_ptr<QelComponent> AddComponent_ptr(unsigned int id);
};
