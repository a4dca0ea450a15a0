/*
 * Decides whether a user holds the requested rights on an object. SetRights keeps one entry per
 * group, sorted by group id, and CheckAccess merges these entries with the user's group list,
 * which has the same order. CheckRights carries the bits still unsettled from level to level in
 * its own copy of the request, so a bit granted near the object can no longer be denied further
 * up.
 */
#include "Config/qelAuthRights.h"

#include <algorithm>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "Config/qelAuthToken.h"
#include "Config/qelAuthUserManager.h"
#include "PAL/qelLog.h"

namespace Auth {

namespace Internal {

bool User::CheckAccess(const RightSet& rights, unsigned& requested) const {
    unsigned collected = 0;
    const bool usable = VisitGroups([&](bool blocked, const GroupList& groups) {
        if (blocked) return false;
        // Both sorted by group id: one merge pass.
        auto entry = rights.begin();
        auto group = groups.begin();
        while (entry != rights.end() && group != groups.end()) {
            const std::uint32_t groupId = group->GetId();
            const std::uint32_t entryId = entry->group.GetId();
            if (groupId < entryId) {
                ++group;
            } else if (groupId > entryId) {
                ++entry;
            } else {
                collected |= entry->rights;
                ++group;
                ++entry;
            }
        }
        return true;
    });
    if (!usable) return false;
    // Denials are tested before grants are cleared, so a bit both granted and denied at one level
    // fails. With requested 0x3 and collected 0x41, the denied nibble 0x4 misses the request, 0x1
    // is cleared and 0x2 is left for the parent; with collected 0x21 the check fails here.
    if ((requested & (collected >> 4) & 0x0Fu) != 0) return false;
    requested &= ~(collected & 0x0Fu);
    return true;
}

}  // namespace Internal

ObjectRights::~ObjectRights() = default;

std::shared_ptr<const ObjectRights> ObjectRights::GetParentObjectRights() const { return nullptr; }

void ObjectRights::SetRights(Internal::Group group, unsigned granted, unsigned denied) {
    const bool keep = granted != 0 || denied != 0;
    Internal::RightRec entry{std::move(group), Internal::MakeRights(granted, denied)};
    const auto found = m_rights.find(entry);
    if (found == m_rights.end()) {
        if (keep) m_rights.insert(std::move(entry));
    } else if (keep) {
        found->rights = entry.rights;
    } else {
        m_rights.erase(found);
    }
}

void ObjectRights::SetRights(unsigned granted, unsigned denied) { SetRights(Internal::Group(), granted, denied); }

void ObjectRights::SetRights(const UserManager& users, std::string_view group, unsigned granted, unsigned denied) {
    SetRights(users.GetGroupManager().TheGroup(group), granted, denied);
}

// CheckAccess clears bits from the low nibble only, so a request with a higher bit set ends in
// false.
bool ObjectRights::CheckRights(User user, unsigned requested) const {
    if (requested == 0) return true;
    // Every level stays alive until the check ends, so no visited address can be reused.
    boost::container::small_vector<std::shared_ptr<const ObjectRights>, 8> visited;
    const ObjectRights* level = this;
    for (;;) {
        if (!user.CheckAccess(level->m_rights, requested)) return false;
        if (requested == 0) return true;
        std::shared_ptr<const ObjectRights> parent = level->GetParentObjectRights();
        if (!parent) return false;
        const auto seen = [&](const auto& held) { return held.get() == parent.get(); };
        // The starting object is compared separately because visited holds parents only.
        if (parent.get() == this || std::any_of(visited.begin(), visited.end(), seen)) {
            QEL_LOG(Error, "rights check stopped at a parent cycle");
            return false;
        }
        // The pointer is read before the move, which leaves parent null; visited then owns the
        // object level points to.
        level = parent.get();
        visited.push_back(std::move(parent));
    }
}

bool ObjectRights::CheckRights(const Token& token, unsigned requested) const {
    return CheckRights(token.GetUser(), requested);
}

}  // namespace Auth
