#pragma once
// Project parts (QelProjectPart in QelProjectParts, root collection 52):
// named objects with no data of their own.
//
// Typed elements: a tree of named elements below the root element 47. Each
// QelTypedElement is a collection of its children in sort-index order and
// knows its parent's id; its element type chooses the prefix of its URN and
// its ancestors' names form the middle part. The members are fixed at
// construction and read without a lock.
#include <memory>
#include <string>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelParameterSet.h"
#include "PAL/qelTypes.h"

class QelProjectPart : public DOM::Typed<QelProjectPart, QelObject>,
                       public QelDomContainer::InContainer<QelProjectPart, 52> {
public:
    QelProjectPart(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelProjectPart() override;
};

class QelProjectParts : public DOM::Typed<QelProjectParts, QelEnum> {
public:
    QelProjectParts(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelProjectParts() override;

    // A managed part appended here; empty when creating or adding fails.
    std::shared_ptr<QelProjectPart> AddProjectPart_ptr(std::string name, unsigned int id);
};

class QelTypedElement : public DOM::Typed<QelTypedElement, QelEnum>,
                        public HasParameterSet,
                        public QelDomContainer::InContainer<QelTypedElement, 47> {
public:
    // Parent id 47 (the root element) or 0xFFFFFFFF: a top-level element.
    static constexpr DWORD RootElementId = 47;

    QelTypedElement(ContainerManaged mode, QelDomContainer& container, std::string name, std::string elementType,
                    std::string secondText, int number, std::string thirdText, unsigned int id,
                    unsigned int parentId);
    ~QelTypedElement() override;

    // A managed child of this element, listed here by the sort index (a
    // dotted number such as "1.2.10"). Empty when it cannot be created or its
    // index cannot be compared with its siblings'; nothing of it then stays
    // registered or listed.
    std::shared_ptr<QelTypedElement> AddTypedElement_ptr(std::string name, std::string elementType,
                                                         std::string secondText, int number, std::string thirdText,
                                                         const std::string& sortIndex, unsigned int id);

    // The names of the typed-element ancestors below the top level,
    // outermost first, each followed by ":". The walk ends at a parent that
    // is missing, of another class, or already met (a parent cycle).
    std::string GetParentUrnPart() const;

    // "Location", "Zone", "Trade", "Favorite", "Profile" or any other text.
    const std::string& GetElementType() const { return m_elementType; }
    const std::string& GetSecondText() const { return m_secondText; }
    int GetNumber() const { return m_number; }
    const std::string& GetThirdText() const { return m_thirdText; }
    unsigned int GetParentId() const { return m_parentId; }

private:
    std::string m_elementType;
    std::string m_secondText;
    int m_number;
    std::string m_thirdText;
    unsigned int m_parentId;
};
