#pragma once
// A hub as hosts make it, in a fresh global container (id lists and the
// login check resolve through that one), both gone after the test.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"

namespace HubTest {

class Hub {
public:
    Hub() : container((DestroyGlobalContainer(), *GetGlobalContainer())), dom(std::make_shared<QelDOM>(container)) {}
    ~Hub() {
        dom.reset();
        DestroyGlobalContainer();
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    QelDomContainer& container;
    std::shared_ptr<QelDOM> dom;
};

// The ids of every object registered in the container, in all three ranges.
inline std::set<DWORD> RegisteredIds(const QelDomContainer& container) {
    std::set<DWORD> ids;
    const auto collect = [&ids](QelObject& object) { ids.insert(object.GetID()); };
    container.ForEachSystem(collect);
    container.ForEach(collect);
    container.ForEachInternal(collect);
    return ids;
}

// Every object the hub embeds, with the id it is registered under.
inline std::vector<std::pair<DWORD, const QelObject*>> FixedObjects(const QelDOM& dom) {
    const QelRoot& r = dom.m_Root;
    return {{1, &dom},
            {2, &r},
            {3, &r.m_Devices},
            {4, &r.m_Channels},
            {5, &r.m_DataPoints},
            {6, &r.m_Structure},
            {7, &r.m_Users},
            {10, &dom.m_ValueEventing},
            {11, &r.m_Components},
            {12, &r.m_GatewayDevice},
            {13, &r.m_GatewayChannel},
            {14, &r.m_GatewayDP},
            {15, &r.m_Programs},
            {19, &r.m_Groups},
            {20, &dom.m_GatewayConfig},
            {21, &dom.m_RuntimeConfig},
            {22, &dom.m_WebConfig},
            {23, &r.m_StateVariablesChannel},
            {33, &r.m_Rules},
            {34, &r.m_Calendars},
            {35, &r.m_Conditions},
            {36, &r.m_SingleConditions},
            {37, &r.m_Destinations},
            {38, &r.m_SingleDestinations},
            {43, &r.m_Applications},
            {46, &r.m_ChannelViews},
            {47, &r.m_TypedElements},
            {48, &r.m_ObjectRefs},
            {49, &r.m_ChannelRefs},
            {50, &r.m_ChannelConnectors},
            {51, &r.m_ChannelMappings},
            {52, &r.m_ProjectParts}};
}

// Both point into one control block (and neither is empty).
template <class A, class B>
bool SameOwner(const std::shared_ptr<A>& a, const std::shared_ptr<B>& b) {
    return a && b && !a.owner_before(b) && !b.owner_before(a);
}

// A collection that runs a function when it dies: made by the factory and
// left to the registry, it runs inside ClearDOM's emptying of the registry.
class DeathProbe : public QelEnum {
public:
    DeathProbe(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
               std::function<void()> onDeath)
        : QelEnum(mode, container, std::move(name), id), m_onDeath(std::move(onDeath)) {}
    ~DeathProbe() override { m_onDeath(); }

    // Leaves a probe that only the registry owns.
    static void Plant(QelDomContainer& container, std::function<void()> onDeath) {
        container.CreateObject_ptr<DeathProbe>(QelObjectHandler::Managed, std::string("probe"), 0xFFFFFFFFu,
                                               std::move(onDeath));
    }

private:
    std::function<void()> m_onDeath;
};

}  // namespace HubTest
