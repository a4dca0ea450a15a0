/*
 * Registers, removes and looks up users under one lock, with the host's hook consulted along the
 * way. Adding runs in three steps: the hook may refuse the name, DoAddUser inserts under the lock,
 * and the hook hears of the user once the lock is free. DoAddUser locks by itself, while
 * DoGetUserByName relies on its caller, because m_lock is not recursive.
 */
#include "Config/qelAuthUserManager.h"

#include <utility>
#include <vector>

namespace Auth {

namespace Internal {

UserManager::UserManager(IUserHook* hook) : m_pHook(hook) {
    const std::lock_guard guard(m_lock);
    Auth::User unnamed(m_groups, m_pHook, std::string());
    unnamed.AddToGroup({}, NamingScheme::AllUsersGroup);
    m_users.insert(std::move(unnamed));
}

UserManager::~UserManager() = default;

Auth::User UserManager::DoAddUser(const std::string& name) {
    const std::lock_guard guard(m_lock);
    // The unnamed user is in the set from construction on, so an empty name counts as taken here.
    if (m_users.contains(std::string_view(name))) return {};
    const Auth::User& user = *m_users.emplace(Auth::User(m_groups, m_pHook, name)).first;
    user.AddToGroup({}, NamingScheme::AllUsersGroup);
    // For the name "bob" the personal group is "//bob".
    user.AddToGroup("//" + name, NamingScheme::PersonalGroup);
    return user;
}

Auth::User UserManager::DoGetUserByName(std::string_view name) const {
    const auto found = m_users.find(name);
    return found != m_users.end() ? *found : Auth::User();
}

}  // namespace Internal

User UserManager::AddUser(const std::string& name, NamingScheme scheme) {
    if (m_pHook && !m_pHook->AcceptUserName(name, scheme)) return {};
    User user = DoAddUser(name);
    // An existing name gave an empty handle, which must not be announced.
    if (m_pHook && user.IsValid()) m_pHook->OnUserAdded(user);
    return user;
}

void UserManager::DelUser(User user) {
    if (!user.IsValid() || user.GetName().empty()) return;
    {
        const std::lock_guard guard(m_lock);
        const auto found = m_users.find(std::string_view(user.GetName()));
        // Only this manager's record: a handle from elsewhere must not delete a namesake.
        if (found == m_users.end() || !found->SameRecord(user)) return;
        user.ClearAllPasswords();
        user.Block();
        m_users.erase(found);
    }
    // Called after the lock is released, so the hook may call back into this manager; the by-value
    // handle still refers to the user erased above.
    if (m_pHook) m_pHook->OnUserChanged(user, UserChangeDeleted);
}

void UserManager::ClearUsers() {
    std::vector<User> removed;  // released after the lock
    const std::lock_guard guard(m_lock);
    for (auto it = m_users.begin(); it != m_users.end();) {
        if (it->GetName().empty()) {
            ++it;
            continue;
        }
        it->Block();
        removed.push_back(*it);
        it = m_users.erase(it);
    }
}

User UserManager::GetUserByName(std::string_view name) const {
    const std::lock_guard guard(m_lock);
    return DoGetUserByName(name);
}

UserSet UserManager::GetUsers(NamingScheme scheme) const {
    const std::lock_guard guard(m_lock);
    if (!m_pHook) return m_users;
    // The hook filters the names with m_lock held, so AcceptUserName must not call back into this
    // manager.
    UserSet accepted;
    for (const User& user : m_users)
        if (m_pHook->AcceptUserName(user.GetName(), scheme)) accepted.insert(accepted.end(), user);
    return accepted;
}

}  // namespace Auth
