#pragma once
// The store of users: holds every user by name, owns the group registry and
// tells the host of additions and deletions through its hook. It always holds
// the unnamed user (the empty name), a member of the group of all users only.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Config/qelAuthKeys.h"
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

    // Web tokens (qelAuthUserManagerJwt.cpp). DoSetJWT throws std::system_error
    // for an unusable key pair and leaves the manager without settings.
    void DoSetJWT(const JWT::KeyPair& keys, std::string issuer);
    void DoClearJWT();
    // Nothing without settings, and for a user that is not a valid user of this manager.
    std::optional<std::string> DoGetJWTForUser(const Auth::User& user) const;
    // The user the token names (possibly blocked), or the empty handle; never throws for a bad token.
    Auth::User DoGetUserByJWT(const JWT::Token& token) const;
    // Settings present and the user a valid user of this manager. The caller holds m_lock.
    bool MayIssueFor(const Auth::User& user) const;

    IUserHook* const m_pHook;
    const GroupManager m_groups;
    mutable std::mutex m_lock;  // guards m_users, m_jwt and m_jwtGeneration
    UserSet m_users;
    std::optional<JWT::Settings> m_jwt;
    // Counts every change of m_jwt: a token signed outside the lock is issued
    // only when the settings it was signed with are still in place.
    std::uint64_t m_jwtGeneration = 0;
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

    void SetJWT(const JWT::KeyPair& keys, std::string issuer) { DoSetJWT(keys, std::move(issuer)); }
    void ClearJWT() { DoClearJWT(); }
    std::optional<std::string> GetJWTForUser(const User& user) const { return DoGetJWTForUser(user); }
    User GetUserByJWT(const JWT::Token& token) const { return DoGetUserByJWT(token); }
};

}  // namespace Auth
