#pragma once
// QelGroup: a group of the installation project with the ids of its member
// users; QelGroups: their collection (root collection 19). A group does not
// leave the collection when it dies.
#include <memory>
#include <string>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelIdArray.h"

class QelGroup : public DOM::Typed<QelGroup, QelObject> {
public:
    QelGroup(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelGroup() override;

    // The member users' ids, in insertion order. Nothing keeps them
    // consistent with the users' own group lists.
    bool AddUser(unsigned int userId) { return m_userIds.Add(userId); }
    bool DelUser(unsigned int userId) { return m_userIds.Remove(userId); }
    const QelIdArray& GetUserIds() const { return m_userIds; }

private:
    QelIdArray m_userIds;
};

class QelGroups : public DOM::Typed<QelGroups, QelEnum> {
public:
    QelGroups(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelGroups() override;

    // A managed group, appended here; empty (and nothing left registered)
    // when either step fails.
    std::shared_ptr<QelGroup> AddGroup_ptr(unsigned int id, std::string name);
};
