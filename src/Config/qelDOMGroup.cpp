/*
 * Adds groups to the group collection: the container creates a managed group under the caller's
 * name and id, then enters it into the collection. Each step that fails logs its own error, and
 * the caller gets an empty pointer.
 */
#include "Config/qelDOMGroup.h"

#include "PAL/qelLog.h"

QelGroup::QelGroup(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelGroup::~QelGroup() = default;

QelGroups::QelGroups(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelGroups::~QelGroups() = default;

std::shared_ptr<QelGroup> QelGroups::AddGroup_ptr(unsigned int id, std::string name) {
    std::shared_ptr<QelGroup> group = GetContainer().CreateObject_ptr<QelGroup>(Managed, std::move(name), id);
    if (!group) {
        QEL_LOG(Error, "QelGroups::AddGroup create failed!");
        return {};
    }
    if (GetContainer().AddCreatedTo(*this, *group)) return group;
    QEL_LOG(Error, "QelGroups::AddGroup failed!");
    return {};
}
