#pragma once
// Users and groups of the gateway. Users and groups are counted handles to
// shared records; the empty user handle means "no user", the empty group
// handle is the group of all users (id 0, the empty name).
//
// Lock order: the user manager's lock, then a user's lock or the group
// registry's lock; a user's lock and the registry's lock are never held while
// another lock is taken. Notifications run with no lock held; the filters
// (AcceptUserName, AcceptGroupName) may run under a lock and must not call
// back into the manager or the user.
#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

namespace Auth {

class User;

// Selects one of the four password slots; values outside 0 to 3 are refused.
enum class AuthType : std::uint32_t {};
constexpr std::uint32_t AuthTypeCount = 4;

// Passed through to the hook unchanged; the library uses the values below.
enum class NamingScheme : std::uint32_t {
    AllUsersGroup = 0,
    PersonalGroup = 1,
    AnyUser = 0xFFFFFFFF,
};

// Change codes of IUserHook::OnUserChanged; 0 to 3 name the password slot.
constexpr std::uint32_t UserChangePublicKeys = 4;
constexpr std::uint32_t UserChangeNeedsChange = 5;
constexpr std::uint32_t UserChangeDeleted = 6;

// Opaque bytes of a public key, compared bytewise.
class PublicKey {
public:
    PublicKey() = default;
    explicit PublicKey(std::string bytes) : m_bytes(std::move(bytes)) {}
    const std::string& Bytes() const { return m_bytes; }
    friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
    friend bool operator==(const PublicKey&, const PublicKey&) = default;

private:
    std::string m_bytes;
};

// Implemented by the host; the library never destroys it.
class IUserHook {
public:
    virtual ~IUserHook() = default;
    virtual bool AcceptUserName(std::string_view name, NamingScheme scheme) = 0;
    virtual bool AcceptGroupName(std::string_view name, NamingScheme scheme) = 0;
    virtual void OnUserAdded(User user) = 0;
    virtual void OnUserChanged(User user, std::uint32_t change) = 0;
};

namespace Internal {

class GroupManager;
struct GroupManagerBase;
struct RightRec;  // qelAuthRights.h
using RightSet = boost::container::flat_set<RightRec>;

// Counted handle of a group; handles compare by id.
class GroupBase {
public:
    struct Impl;

    GroupBase() noexcept = default;  // the group of all users
    explicit GroupBase(Impl* record) noexcept;
    GroupBase(const GroupBase&) = default;
    GroupBase& operator=(const GroupBase&) = default;
    // A moved-from handle is the group of all users again.
    GroupBase(GroupBase&& other) noexcept;
    GroupBase& operator=(GroupBase&& other) noexcept;
    ~GroupBase() = default;

    std::uint32_t GetId() const { return m_id; }
    std::string GetName() const;
    bool IsAllUsers() const { return !m_pImpl; }

    // Never true for the empty handle, not even against the empty name.
    bool operator==(std::string_view name) const;
    friend bool operator==(const GroupBase& a, const GroupBase& b) { return a.m_id == b.m_id; }
    friend auto operator<=>(const GroupBase& a, const GroupBase& b) { return a.m_id <=> b.m_id; }

private:
    std::uint32_t m_id = 0;
    boost::intrusive_ptr<Impl> m_pImpl;
};

using Group = GroupBase;

struct GroupBase::Impl {
    Impl(std::shared_ptr<GroupManagerBase> owner, std::uint32_t groupId, std::string groupName);

    std::atomic<std::uint32_t> count{0};
    // Shared so that a handle released after the user manager is gone still
    // finds its registry.
    const std::shared_ptr<GroupManagerBase> registry;
    const std::uint32_t id;
    const std::string name;
};

void intrusive_ptr_add_ref(GroupBase::Impl* record) noexcept;
void intrusive_ptr_release(GroupBase::Impl* record) noexcept;

// State of the group registry, shared by its handle and every group record.
struct GroupManagerBase {
    GroupManagerBase();

    // Both with `lock` held. Disown unmaps the name only if it maps to this record.
    void OwnLocked(GroupBase::Impl* record);
    void DisownLocked(const GroupBase::Impl* record);

    std::mutex lock;
    std::uint32_t nextId = 1;
    std::set<std::uint32_t> idsInUse;                            // holds 0
    std::map<std::string, GroupBase::Impl*, std::less<>> names;  // not counted; "" maps to none
};

// The registry handle embedded in the user manager. Copies share the state.
class GroupManager {
public:
    GroupManager();

    // Finds or creates the group of that name; the empty name is the group of all users.
    GroupBase TheGroup(std::string_view name) const;

    // Number of registered groups, the group of all users not counted.
    std::size_t GroupCount() const;

private:
    std::shared_ptr<GroupManagerBase> m_state;
};

struct UserRecord;

// The user handle with its operations. All operations are const on the handle
// and act on the shared record; on the empty handle they do nothing and answer
// false, the empty string or an empty collection.
class User {
public:
    using GroupList = boost::container::flat_set<GroupBase>;

    User() noexcept = default;
    User(const GroupManager& groups, IUserHook* hook, std::string name);

    bool IsValid() const;
    bool IsEmpty() const { return !m_pRecord; }
    std::string GetName() const;
    void Block() const;

    bool IsInGroup(std::string_view group) const;
    std::vector<std::string> GetGroups(NamingScheme scheme) const;
    void AddToGroup(std::string_view group, NamingScheme scheme) const;
    void RemoveFromGroup(std::string_view group) const;

    bool HasPublicKey(const PublicKey& key) const;
    std::set<PublicKey> GetPublicKeys() const;
    void AddPublicKey(const Auth::User& self, PublicKey key) const;
    void ForgetPublicKeys(const Auth::User& self) const;

    // Passwords (qelAuthPassword.cpp).
    bool ChangePasswordHash(const Auth::User& self, std::string text, AuthType type, bool keepExisting) const;
    bool CheckPassword(std::string_view password, AuthType type) const;
    bool CheckPasswordAsHash(std::string_view text, AuthType type) const;
    void LoadPassword(std::string text, AuthType type) const;
    std::string SavePassword(AuthType type) const;
    bool GetPasswordNeedsChangeByUser() const;
    void SetPasswordNeedsChangeByUser(bool value) const;
    void WritePasswordNeedsChangeByUser(const Auth::User& self, bool value) const;
    void ClearAllPasswords() const;

    // Runs visit(blocked, groups) under the user's lock, for the rights check.
    template <typename Visit>
    auto VisitGroups(Visit&& visit) const;

    // One level of a rights check (qelAuthRights.cpp): false when the user is
    // empty or blocked or a requested bit is denied to one of its groups;
    // otherwise clears the granted bits from `requested`.
    bool CheckAccess(const RightSet& rights, unsigned& requested) const;

    // True when both handles share one record.
    bool SameRecord(const User& other) const { return m_pRecord == other.m_pRecord; }

    friend bool operator<(const User& a, const User& b);
    friend bool operator<(const User& a, std::string_view b);
    friend bool operator<(std::string_view a, const User& b);
    // The empty handle equals no name, not even the empty one.
    friend bool operator==(const User& a, std::string_view b);

protected:
    UserRecord* Record() const { return m_pRecord.get(); }
    void Notify(const Auth::User& self, std::uint32_t change) const;

private:
    boost::intrusive_ptr<UserRecord> m_pRecord;
};

struct UserRecord {
    UserRecord(const GroupManager& groupManager, IUserHook* userHook, std::string userName);

    std::atomic<std::uint32_t> count{0};
    const GroupManager groups;
    IUserHook* const hook;
    const std::string name;

    mutable std::mutex lock;  // guards every field below
    bool blocked = false;
    std::array<std::string, AuthTypeCount> slots;
    bool needsChange = false;
    User::GroupList memberOf;
    std::set<PublicKey> keys;
};

void intrusive_ptr_add_ref(UserRecord* record) noexcept;
void intrusive_ptr_release(UserRecord* record) noexcept;

template <typename Visit>
auto User::VisitGroups(Visit&& visit) const {
    if (!m_pRecord) return visit(true, GroupList{});  // no user: as if blocked, in no group
    const std::lock_guard guard(m_pRecord->lock);
    return visit(m_pRecord->blocked, static_cast<const GroupList&>(m_pRecord->memberOf));
}

}  // namespace Internal

// The public user handle.
class User : public Internal::User {
public:
    using Internal::User::User;
    User() noexcept = default;
    User(const Internal::User& base) : Internal::User(base) {}  // NOLINT: handles convert freely

    bool SetPassword(std::string_view password, AuthType type, bool keepExisting) const;
    bool SetPasswordAsHash(std::string text, AuthType type, bool keepExisting) const;
    bool ResetPassword(AuthType type, bool keepExisting) const;
    void SetPasswordNeedsChangeByUser(bool value) const { Internal::User::SetPasswordNeedsChangeByUser(value); }
    void WritePasswordNeedsChangeByUser(bool value) const;

    void AddPublicKey(PublicKey key) const { Internal::User::AddPublicKey(*this, std::move(key)); }
    void ForgetPublicKeys() const { Internal::User::ForgetPublicKeys(*this); }
};

// Ordered by name; lookups by string view need no temporary handle.
using UserSet = std::set<User, std::less<>>;

}  // namespace Auth
