#pragma once
// Per-group access rights of an object. Each entry holds four granted bits
// (low nibble) and four denied bits (high nibble) for one group. A check
// walks from the object to its parents: at each level a requested bit denied
// to any of the user's groups fails, the bits granted there are settled, and
// the rest goes one level up; what no level grants fails.
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/container/flat_set.hpp>

#include "Config/qelAuthUser.h"

namespace Auth {

class Token;
class UserManager;

namespace Internal {

struct RightRec {
    Group group;  // the empty handle is the group of all users (id 0)
    mutable std::uint8_t rights = 0;  // not part of the ordering

    friend bool operator<(const RightRec& a, const RightRec& b) { return a.group.GetId() < b.group.GetId(); }
};

// Only the low four bits of each argument count.
constexpr std::uint8_t MakeRights(unsigned granted, unsigned denied) {
    return static_cast<std::uint8_t>(((denied << 4) & 0xF0u) | (granted & 0x0Fu));
}

}  // namespace Internal

class ObjectRights {
public:
    ObjectRights() = default;
    ObjectRights(const ObjectRights&) = default;
    ObjectRights& operator=(const ObjectRights&) = default;
    virtual ~ObjectRights();

    // The rights of the parent object, or none. The result keeps the parent
    // alive while the check looks at it.
    virtual std::shared_ptr<const ObjectRights> GetParentObjectRights() const;

    // Replaces the group's entry; granted and denied both 0 remove it.
    void SetRights(Internal::Group group, unsigned granted, unsigned denied);
    // The group of all users.
    void SetRights(unsigned granted, unsigned denied);
    // The group of that name in the manager's registry, created if missing;
    // the empty name is the group of all users.
    void SetRights(const UserManager& users, std::string_view group, unsigned granted, unsigned denied);

    // True when every requested bit is granted along the chain of parents and
    // none is denied first. A request of 0 always passes. The walk stops with
    // false at a parent that has been visited already.
    bool CheckRights(User user, unsigned requested) const;
    bool CheckRights(const Token& token, unsigned requested) const;

    const Internal::RightSet& GetRights() const { return m_rights; }

private:
    Internal::RightSet m_rights;
};

}  // namespace Auth
