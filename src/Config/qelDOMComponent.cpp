/*
 * Resolves the field handler of a component by walking up its parent chain, with devices as the
 * fallback, and adds components to their collection. Name and parameter lookups share NextOnPath,
 * which decides whether the walk may go on, and each recursive call links a Path entry to the one
 * below it.
 */
#include "Config/qelDOMComponent.h"

#include "Config/qelDOMdev.h"
#include "PAL/qelLog.h"

QelComponent::QelComponent(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
                           int hostNumber)
    : Typed(mode, container, std::move(name), id),
      m_fieldHandler(container.GetFieldHandlerTable_ptr()),
      HostNumber(hostNumber) {}

QelComponent::~QelComponent() = default;

// The entries live in the stack frames of the calls still running, so a path is valid only during
// the walk.
bool QelComponent::Path::Contains(const QelComponent* other) const {
    for (const Path* at = this; at != nullptr; at = at->below)
        if (at->component == other) return true;
    return false;
}

// Ends the walk at a missing parent, at the length limit or at a loop. With A under B and B under
// A, a walk from A reaches B and stops there, so B counts as the top.
std::shared_ptr<QelComponent> QelComponent::NextOnPath(const Path& path) const {
    if (path.length >= MaxChainLength) return {};
    std::shared_ptr<QelComponent> parent = m_parent.lock();
    if (parent && path.Contains(parent.get())) return {};
    return parent;
}

std::string_view QelComponent::GetFieldHandler() const { return FieldHandlerOnPath({this, nullptr, 1}); }

std::string_view QelComponent::FieldHandlerOnPath(const Path& path) const {
    if (const std::string_view own = m_fieldHandler.Name(); !own.empty()) return own;
    // The parent's whole answer, its devices included, comes before the own device. For nameless C
    // under B under A, the devices are asked in the order A, B, C.
    if (const std::shared_ptr<QelComponent> parent = NextOnPath(path)) {
        const std::string_view inherited = parent->FieldHandlerOnPath({parent.get(), &path, path.length + 1});
        if (!inherited.empty()) return inherited;
    }
    if (const std::shared_ptr<QelDevice> device = m_device.lock()) return device->GetFieldHandler();
    return {};
}

QelFieldHandlerParams QelComponent::GetFieldHandlerParams() const {
    return FieldHandlerParamsOnPath({this, nullptr, 1});
}

QelFieldHandlerParams QelComponent::FieldHandlerParamsOnPath(const Path& path) const {
    if (m_fieldHandler.IsSet()) return m_fieldHandler.Params();
    // Unlike the name lookup, the parent's answer is final even when it is empty, so only the
    // component where the walk ends asks its device.
    if (const std::shared_ptr<QelComponent> parent = NextOnPath(path))
        return parent->FieldHandlerParamsOnPath({parent.get(), &path, path.length + 1});
    if (const std::shared_ptr<QelDevice> device = m_device.lock()) return device->GetFieldHandlerParams();
    return m_fieldHandler.Params();
}

QelComponents::QelComponents(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelComponents::~QelComponents() = default;

std::shared_ptr<QelComponent> QelComponents::AddComponent_ptr(unsigned int id) {
    auto component = GetContainer().CreateObjectAndAdd_ptr<QelComponent>(*this, "Component", id);
    if (!component) QEL_LOG(Error, "QelComponents::AddComponent failed!");
    return component;
}
