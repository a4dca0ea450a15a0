/*
 * Creates project parts and typed elements through their container and derives the path text that
 * goes into a typed element's URN. A child is first created with its parent's id and then sorted
 * into that parent's list, so the link upwards and the listing downwards agree. The path is found
 * by following the stored parent ids through the container, not by pointers between elements.
 */
#include "Config/qelDOMtypedElement.h"

#include <algorithm>
#include <vector>

#include "PAL/qelLog.h"

QelProjectPart::QelProjectPart(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelProjectPart::~QelProjectPart() = default;

QelProjectParts::QelProjectParts(ContainerManaged mode, QelDomContainer& container, std::string name,
                                 unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelProjectParts::~QelProjectParts() = default;

std::shared_ptr<QelProjectPart> QelProjectParts::AddProjectPart_ptr(std::string name, unsigned int id) {
    return GetContainer().CreateObjectAndAdd_ptr<QelProjectPart>(*this, std::move(name), id);
}

QelTypedElement::QelTypedElement(ContainerManaged mode, QelDomContainer& container, std::string name,
                                 std::string elementType, std::string secondText, int number, std::string thirdText,
                                 unsigned int id, unsigned int parentId)
    : Typed(mode, container, std::move(name), id),
      m_elementType(std::move(elementType)),
      m_secondText(std::move(secondText)),
      m_number(number),
      m_thirdText(std::move(thirdText)),
      m_parentId(parentId) {}

QelTypedElement::~QelTypedElement() = default;

std::shared_ptr<QelTypedElement> QelTypedElement::AddTypedElement_ptr(std::string name, std::string elementType,
                                                                      std::string secondText, int number,
                                                                      std::string thirdText,
                                                                      const std::string& sortIndex,
                                                                      unsigned int id) {
    // The name is copied, not moved, because the error message below still needs it. The last
    // argument makes this element the parent.
    std::shared_ptr<QelTypedElement> child = GetContainer().CreateObject_ptr<QelTypedElement>(
        Managed, std::string(name), std::move(elementType), std::move(secondText), number, std::move(thirdText), id,
        GetID());
    // Creation and sorting in are separate steps; the second is tried only when the first gave an
    // object.
    if (!child || !GetContainer().AddSortedCreatedTo(*this, *child, sortIndex)) {
        QEL_LOG(Error, "Failed to create typed element '{}'", name);
        return {};
    }
    return child;
}

std::string QelTypedElement::GetParentUrnPart() const {
    // Holds the own id from the start, so a cycle that leads back here ends before the own name is
    // added.
    std::vector<DWORD> visited{GetID()};
    std::vector<std::string> names;  // innermost first
    for (DWORD parentId = m_parentId; parentId != RootElementId && parentId != InvalidId;) {
        if (std::find(visited.begin(), visited.end(), parentId) != visited.end()) break;
        visited.push_back(parentId);
        // The shared pointer keeps the parent alive while its name and its parent id are read.
        const auto parent = GetContainer().GetObjectFromID_ptr<QelTypedElement>(parentId);
        if (!parent) break;
        names.push_back(parent->GetName());
        parentId = parent->m_parentId;
    }
    std::string part;
    // With parent "Floor", whose parent "House" has parent id 47, the names were gathered as
    // Floor, House and come out as "House:Floor:".
    for (auto name = names.rbegin(); name != names.rend(); ++name) part.append(*name).append(":");
    return part;
}
