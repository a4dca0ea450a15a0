#pragma once
// The store of users: holds every user by name, owns the group registry and
// tells the host of additions and deletions through its hook. It always holds
// the unnamed user (the empty name), a member of the group of all users only.
#include <mutex>
#include <string>
#include <string_view>

#include "Config/qelAuthUser.h"

namespace Auth {
namespace Internal {

class UserManager {
public:
    explicit UserManager(IUserHook* hook);
    virtual ~UserManager();
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    // The registry of this manager's groups; object rights name groups through it.
    const GroupManager& GetGroupManager() const { return m_groups; }

protected:
    // Inserts a new user and lets it join the group of all users and its
    // personal group; the empty handle when the name exists. Takes the lock.
    Auth::User DoAddUser(const std::string& name);
    // The caller holds m_lock.
    Auth::User DoGetUserByName(std::string_view name) const;

    IUserHook* const m_pHook;
    const GroupManager m_groups;
    mutable std::mutex m_lock;  // guards m_users
    UserSet m_users;
};

}  // namespace Internal

class UserManager : public Internal::UserManager {
public:
    explicit UserManager(IUserHook* hook = nullptr) : Internal::UserManager(hook) {}

    User AddUser(const std::string& name, NamingScheme scheme);
    // Deletes a valid named user of this manager: clears its passwords and
    // keys, blocks it, removes it and notifies code 6.
    void DelUser(User user);
    // Blocks and removes every user but the unnamed one, without notifying.
    void ClearUsers();
    User GetUserByName(std::string_view name) const;
    UserSet GetUsers(NamingScheme scheme) const;
};

}  // namespace Auth
