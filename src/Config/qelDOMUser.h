#pragma once
// QelUser: a user of the installation project; the object name is the login
// name. QelUsers: their collection (root collection 7). A user does not leave
// the collection when it dies: its entry then resolves to nothing.
//
// The password hash, the display name, the needs-change flag and the profile
// id are guarded by the user's own mutex and read as copies, because the
// login check reads them on another thread. The object name is the object
// base's, unguarded: set it before the runtime starts.
#include <memory>
#include <mutex>
#include <string>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"
#include "PAL/qelTypes.h"

class QelUser : public DOM::Typed<QelUser, QelObject>, public HasParameterSet {
public:
    QelUser(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelUser() override;

    // The stored form made by QelAuthentification::EncodePwd(p, 1); empty
    // for a user without a password.
    std::string GetPasswordHash() const;
    void SetPasswordHash(std::string hash);
    std::string GetDisplayName() const;
    void SetDisplayName(std::string name);
    bool GetPasswordNeedsChangeByUser() const;
    void SetPasswordNeedsChangeByUser(bool needsChange);
    // Stored for the host; 0xFFFFFFFF for none.
    unsigned int GetProfileID() const;
    void SetProfileID(unsigned int id);

    // The ids of the user's groups, in insertion order. Nothing keeps them
    // consistent with the groups' own user lists.
    bool AddGroup(unsigned int groupId) { return m_groupIds.Add(groupId); }
    bool DelGroup(unsigned int groupId) { return m_groupIds.Remove(groupId); }
    const QelIdArray& GetGroupIds() const { return m_groupIds; }

private:
    mutable std::mutex m_lock;
    std::string m_passwordHash;
    std::string m_displayName;
    bool m_passwordNeedsChange = false;
    unsigned int m_profileId = InvalidId;
    // Kept for the host's layout; no operation reads or writes them.
    [[maybe_unused]] bool m_furtherFlag = false;
    [[maybe_unused]] std::string m_furtherText;
    QelIdArray m_groupIds;
};

class QelUsers : public DOM::Typed<QelUsers, QelEnum> {
public:
    QelUsers(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelUsers() override;

    // A managed user, appended here; empty (and nothing left registered)
    // when either step fails.
    std::shared_ptr<QelUser> AddUser_ptr(unsigned int id, std::string name);
};
