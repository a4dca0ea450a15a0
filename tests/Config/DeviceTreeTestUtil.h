#pragma once
// The device tree a host loads, built by hand in a fresh global container
// (id lists resolve through it) with the root collections of its classes:
//
//   device D:    channels C0, C1; component K
//   channel C0:  datapoints P0 "Feedback" (READ|EVENT), P1 "Command" (WRITE),
//                P2 "Spare" (all operations), all variable datapoints
//   component K: sub-component K2, which carries C1
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Config/qelChannelConnector.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpVar.h"

namespace DeviceTreeTest {

constexpr DWORD kNone = 0xFFFFFFFF;

// A fresh global container with the root collections, emptied again after.
class RootCollections {
public:
    RootCollections() : container((DestroyGlobalContainer(), *GetGlobalContainer())) {}
    ~RootCollections() {
        Reset();
        devices.reset();
        channels.reset();
        dataPoints.reset();
        components.reset();
        views.reset();
        refs.reset();
        connectors.reset();
        mappings.reset();
        DestroyGlobalContainer();
    }

    QelDomContainer& container;
    std::unique_ptr<QelDevices> devices = Make<QelDevices>("Root-Devices", 3);
    std::unique_ptr<QelChannels> channels = Make<QelChannels>("Root-Channels", 4);
    std::unique_ptr<QelDPs> dataPoints = Make<QelDPs>("Root-DPs", 5);
    std::unique_ptr<QelComponents> components = Make<QelComponents>("Root-Components", 11);
    std::unique_ptr<QelChannelViews> views = Make<QelChannelViews>("Root-Channel-Views", 46);
    std::unique_ptr<QelChannelRefs> refs = Make<QelChannelRefs>("Root-Channel-Refs", 49);
    std::unique_ptr<QelChannelConnectors> connectors = Make<QelChannelConnectors>("Root-Connectors", 50);
    std::unique_ptr<QelChannelMappings> mappings = Make<QelChannelMappings>("Root-Channel-Mappings", 51);

    // Unregisters the object and drops the caller's pointer: it dies.
    template <class T>
    void Destroy(std::shared_ptr<T>& object) {
        container.Remove(object->GetID());
        object.reset();
    }

protected:
    // Unregisters every managed object while the collections still exist.
    void Reset() { container.DeleteAll(); }

private:
    template <class T>
    std::unique_ptr<T> Make(std::string name, unsigned int id) {
        return std::make_unique<T>(QelObjectHandler::Unmanaged, container, std::move(name), id);
    }
};

inline QELVALUE Integer(int x) {
    QELVALUE value(QelValueType::Integer);
    value = x;
    return value;
}

// The links as the management code makes them: a weak link up, an id down.
inline void Attach(const std::shared_ptr<QelChannel>& channel, const std::shared_ptr<QelDevice>& device) {
    channel->SetDevice_ptr(device);
    device->GetChannelIds().Add(*channel);
}
inline void Attach(const std::shared_ptr<QelChannel>& channel, const std::shared_ptr<QelComponent>& component) {
    channel->SetComponent_ptr(component);
    component->GetChannelIds().Add(*channel);
}
inline void Mount(const std::shared_ptr<QelComponent>& component, const std::shared_ptr<QelDevice>& device) {
    component->SetDevice_ptr(device);
    device->GetComponentIds().Add(*component);
}
inline void Nest(const std::shared_ptr<QelComponent>& child, const std::shared_ptr<QelComponent>& parent) {
    child->SetParent_ptr(parent);
    parent->GetSubComponentIds().Add(*child);
}
inline void Join(const std::shared_ptr<QelChannel>& channel, const std::shared_ptr<QelDP>& dp) {
    channel->GetDataPointIds().Add(*dp);
    dp->SetChannel_ptr(channel);
}

class Tree : public RootCollections {
public:
    Tree() {
        D = devices->AddDevice_ptr(0xFFFFFFFF);
        D->SetName("D");
        C0 = Channel("C0");
        C1 = Channel("C1");
        Attach(C0, D);
        Attach(C1, D);
        P0 = DataPoint("Feedback", QelDP::READ | QelDP::EVENT);
        P1 = DataPoint("Command", QelDP::WRITE);
        P2 = DataPoint("Spare", QelDP::ALL);
        for (const auto& dp : {P0, P1, P2}) Join(C0, dp);
        K = Component("K");
        K2 = Component("K2");
        Mount(K, D);
        Nest(K2, K);
        Attach(C1, K2);
    }
    ~Tree() { Reset(); }

    std::shared_ptr<QelChannel> Channel(std::string name) {
        auto channel = channels->AddChannel_ptr(0xFFFFFFFF);
        channel->SetName(std::move(name));
        return channel;
    }
    std::shared_ptr<QelComponent> Component(std::string name) {
        auto component = components->AddComponent_ptr(0xFFFFFFFF);
        component->SetName(std::move(name));
        return component;
    }
    std::shared_ptr<QelVarDP> DataPoint(std::string name, unsigned char operations) {
        auto dp = container.CreateObject_ptr<QelVarDP>(QelObjectHandler::Managed, std::move(name), 0xFFFFFFFFu);
        dp->SetValueType(QelValueType::Integer);
        dp->SetOperations(operations);
        dataPoints->Add(dp.get(), 0);
        return dp;
    }

    std::shared_ptr<QelDevice> D;
    std::shared_ptr<QelChannel> C0, C1;
    std::shared_ptr<QelVarDP> P0, P1, P2;
    std::shared_ptr<QelComponent> K, K2;
};

}  // namespace DeviceTreeTest
