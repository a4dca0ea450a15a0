/*
 * Keeps the shared records behind user and group handles: their counting, group membership, public
 * keys and ordering by name. A user's changeable fields are guarded by a lock in its record, while
 * the group registry has a lock of its own for mapping names to records. AddToGroup gets a handle
 * from TheGroup and stores it in the user's record, which keeps the group registered until its
 * last handle goes. Change notifications are sent after the user's lock is dropped.
 */
#include "Config/qelAuthUser.h"

#include <algorithm>
#include <utility>

namespace Auth::Internal {

namespace {

constexpr std::string_view kPersonalPrefix = "//";

}  // namespace

// ---- groups -------------------------------------------------------------

GroupBase::Impl::Impl(std::shared_ptr<GroupManagerBase> owner, std::uint32_t groupId, std::string groupName)
    : registry(std::move(owner)), id(groupId), name(std::move(groupName)) {}

// A null record gives id 0, which is how TheGroup answers for the empty name.
GroupBase::GroupBase(Impl* record) noexcept : m_id(record ? record->id : 0), m_pImpl(record) {}

// The source id is reset along with its pointer; a plain copy of the id would leave a handle that
// compares equal to the group but has no record.
GroupBase::GroupBase(GroupBase&& other) noexcept
    : m_id(std::exchange(other.m_id, 0)), m_pImpl(std::move(other.m_pImpl)) {}

// The id waits in a local until the pointer has moved, so moving a handle onto itself keeps both.
GroupBase& GroupBase::operator=(GroupBase&& other) noexcept {
    const std::uint32_t id = std::exchange(other.m_id, 0);
    m_pImpl = std::move(other.m_pImpl);
    m_id = id;
    return *this;
}

// The name is const in the record, so it is read without a lock.
std::string GroupBase::GetName() const { return m_pImpl ? m_pImpl->name : std::string(); }

bool GroupBase::operator==(std::string_view name) const { return m_pImpl && m_pImpl->name == name; }

void intrusive_ptr_add_ref(GroupBase::Impl* record) noexcept {
    record->count.fetch_add(1, std::memory_order_relaxed);
}

// Only a release under the registry's lock may bring the count to zero, and it
// unmaps the record before the lock is dropped: TheGroup, which counts a mapped
// record up under the same lock, never sees a dying one.
void intrusive_ptr_release(GroupBase::Impl* record) noexcept {
    std::uint32_t count = record->count.load(std::memory_order_relaxed);
    while (count > 1) {
        if (record->count.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                                std::memory_order_relaxed))
            return;
    }
    // The registry may die with the record, so it is kept until the lock is dropped.
    const std::shared_ptr<GroupManagerBase> registry = record->registry;
    {
        const std::lock_guard guard(registry->lock);
        // Between reading a count of 1 and taking the lock, TheGroup may have handed out another
        // handle. The old count is then 2 or more, and the record stays mapped.
        if (record->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        registry->DisownLocked(record);
    }
    delete record;
}

// Reserving 0 keeps the id search in TheGroup from giving it to a named group, even after nextId
// wraps around.
GroupManagerBase::GroupManagerBase() : idsInUse{0}, names{{std::string(), nullptr}} {}

void GroupManagerBase::OwnLocked(GroupBase::Impl* record) {
    idsInUse.insert(record->id);
    names.emplace(record->name, record);  // keeps an existing mapping
}

void GroupManagerBase::DisownLocked(const GroupBase::Impl* record) {
    idsInUse.erase(record->id);
    const auto mapped = names.find(record->name);
    if (mapped != names.end() && mapped->second == record) names.erase(mapped);
}

GroupManager::GroupManager() : m_state(std::make_shared<GroupManagerBase>()) {}

GroupBase GroupManager::TheGroup(std::string_view name) const {
    GroupManagerBase& state = *m_state;
    const std::lock_guard guard(state.lock);
    if (const auto found = state.names.find(name); found != state.names.end()) return GroupBase(found->second);
    while (!state.idsInUse.insert(state.nextId).second) ++state.nextId;
    // nextId stays at the id just taken and moves on only when that id is found in use. The first
    // group gets 1; the next gets 2 while the first lives, or 1 again once it is gone.
    auto* record = new GroupBase::Impl(m_state, state.nextId, std::string(name));
    GroupBase handle(record);  // counts the record before anyone can see it
    state.OwnLocked(record);
    return handle;
}

std::size_t GroupManager::GroupCount() const {
    const std::lock_guard guard(m_state->lock);
    // The entry for the empty name is in the map from construction and is subtracted here.
    return m_state->names.size() - 1;
}

// ---- users --------------------------------------------------------------

UserRecord::UserRecord(const GroupManager& groupManager, IUserHook* userHook, std::string userName)
    : groups(groupManager), hook(userHook), name(std::move(userName)) {}

void intrusive_ptr_add_ref(UserRecord* record) noexcept { record->count.fetch_add(1, std::memory_order_relaxed); }

// The last release deletes the record and with it the group handles in memberOf, which may take
// the registry's lock. Callers should therefore not drop a last handle while holding a lock.
void intrusive_ptr_release(UserRecord* record) noexcept {
    if (record->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

User::User(const GroupManager& groups, IUserHook* hook, std::string name)
    : m_pRecord(new UserRecord(groups, hook, std::move(name))) {}

bool User::IsValid() const {
    if (!m_pRecord) return false;
    const std::lock_guard guard(m_pRecord->lock);
    return !m_pRecord->blocked;
}

std::string User::GetName() const { return m_pRecord ? m_pRecord->name : std::string(); }

void User::Block() const {
    if (!m_pRecord) return;
    const std::lock_guard guard(m_pRecord->lock);
    m_pRecord->blocked = true;
}

bool User::IsInGroup(std::string_view group) const {
    if (!m_pRecord) return false;
    const std::lock_guard guard(m_pRecord->lock);
    const auto& list = m_pRecord->memberOf;
    // The list is sorted by group id, not by name, so a lookup by name has to scan it.
    return std::any_of(list.begin(), list.end(), [group](const GroupBase& g) { return g == group; });
}

std::vector<std::string> User::GetGroups(NamingScheme scheme) const {
    std::vector<std::string> names;
    if (!m_pRecord) return names;
    {
        const std::lock_guard guard(m_pRecord->lock);
        for (const GroupBase& group : m_pRecord->memberOf) {
            std::string name = group.GetName();
            // Without a hook no name is filtered out. The hook runs under the user's lock here.
            if (!m_pRecord->hook || m_pRecord->hook->AcceptGroupName(name, scheme)) names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void User::AddToGroup(std::string_view group, NamingScheme scheme) const {
    if (!m_pRecord) return;
    if (m_pRecord->hook && !m_pRecord->hook->AcceptGroupName(group, scheme)) return;
    // The handle is fetched before the user's lock because TheGroup takes the registry's lock.
    // Being declared before the guard, it is also destroyed after the unlock if the user was
    // already a member.
    GroupBase handle = m_pRecord->groups.TheGroup(group);
    const std::lock_guard guard(m_pRecord->lock);
    m_pRecord->memberOf.insert(std::move(handle));
}

void User::RemoveFromGroup(std::string_view group) const {
    if (!m_pRecord || group.empty()) return;
    const std::string_view own = m_pRecord->name;
    // A user cannot leave the personal group: for the user "ann", removing "//ann" does nothing.
    // Comparing the length first avoids building the joined name.
    if (group.size() == kPersonalPrefix.size() + own.size() && group.starts_with(kPersonalPrefix) &&
        group.substr(kPersonalPrefix.size()) == own)
        return;
    GroupBase leaving;  // released after the user's lock, since its release may take the registry's
    const std::lock_guard guard(m_pRecord->lock);
    auto& list = m_pRecord->memberOf;
    const auto found = std::find_if(list.begin(), list.end(), [group](const GroupBase& g) { return g == group; });
    if (found == list.end()) return;
    // The moved-from element has id 0 and may be out of order, which does no harm because erase
    // goes by position and follows under the same lock.
    leaving = std::move(*found);
    list.erase(found);
}

bool User::HasPublicKey(const PublicKey& key) const {
    if (!m_pRecord) return false;
    const std::lock_guard guard(m_pRecord->lock);
    return m_pRecord->keys.contains(key);
}

std::set<PublicKey> User::GetPublicKeys() const {
    if (!m_pRecord) return {};
    const std::lock_guard guard(m_pRecord->lock);
    return m_pRecord->keys;
}

void User::AddPublicKey(const Auth::User& self, PublicKey key) const {
    if (!m_pRecord) return;
    bool added = false;
    {
        const std::lock_guard guard(m_pRecord->lock);
        // Adding a key the user already holds changes nothing, so no notification follows.
        added = m_pRecord->keys.insert(std::move(key)).second;
    }
    if (added) Notify(self, UserChangePublicKeys);
}

void User::ForgetPublicKeys(const Auth::User& self) const {
    if (!m_pRecord) return;
    std::set<PublicKey> forgotten;
    {
        const std::lock_guard guard(m_pRecord->lock);
        // Swapping takes the keys out in one step, so the emptiness test and the notification can
        // follow without the lock.
        forgotten.swap(m_pRecord->keys);
    }
    if (!forgotten.empty()) Notify(self, UserChangePublicKeys);
}

void User::Notify(const Auth::User& self, std::uint32_t change) const {
    if (m_pRecord && m_pRecord->hook) m_pRecord->hook->OnUserChanged(self, change);
}

// The empty handle sorts before every record, even one with the empty name, and two empty handles
// are equivalent. The string view overloads keep the same order, which lookups in a UserSet rely
// on.
bool operator<(const User& a, const User& b) {
    if (!b.m_pRecord) return false;
    if (!a.m_pRecord) return true;
    return a.m_pRecord->name < b.m_pRecord->name;
}

bool operator<(const User& a, std::string_view b) { return !a.m_pRecord || std::string_view(a.m_pRecord->name) < b; }

bool operator<(std::string_view a, const User& b) { return b.m_pRecord && a < std::string_view(b.m_pRecord->name); }

bool operator==(const User& a, std::string_view b) { return a.m_pRecord && a.m_pRecord->name == b; }

}  // namespace Auth::Internal
