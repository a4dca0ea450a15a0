// Tab-separated listings of a collection's members for the host.
#include <mutex>
#include <string>

#include "Config/qelDOMenumImpl.h"
#include "Config/qelManageObj.h"

namespace {

void AppendSeparator(std::string& text) {
    // Text the caller already has in the string counts too, so a listing appended to "A" goes on
    // with a tab.
    if (!text.empty()) text += '\t';
}

void AppendItem(std::string& text, const QelObject& object, bool names) {
    AppendSeparator(text);
    if (names)
        text += object.GetName();
    else
        text += std::to_string(object.GetID());
}

}  // namespace

// Up to count + 1 entries with a type code, by name or by id; count 0 is all.
DWORD QelEnum::Impl::ListMembers(std::string& text, DWORD start, DWORD count, bool names) const {
    // Declared before the guard and so destroyed after it: the last reference to a resolved object
    // is dropped only once the lock is free.
    Held held;
    std::shared_lock guard(lock);
    const auto& sequence = Sequence();
    if (count == 0) count = static_cast<DWORD>(sequence.size());
    DWORD listed = 0;
    // The bound is inclusive: with count 2 and five typed entries from start 0, the loop ends when
    // listed reaches 3. A start at or past the size lists nothing.
    for (DWORD position = start; position < sequence.size() && listed <= count; ++position) {
        const Entry& entry = sequence[position];
        if (entry.Type() == 0 || entry.id == InvalidId) continue;
        // The tab is written before the lookup, so a member whose object is not found still gets a
        // field and is counted: "A", a missing one and "C" give "A", two tabs, "C".
        AppendSeparator(text);
        if (!names)
            text += std::to_string(entry.id);
        else if (const auto object = Resolve(entry.id, entry.Type(), held))
            text += object->GetName();
        ++listed;
    }
    return listed;
}

DWORD QelEnum::CountIDs(bool named, bool enabled) const {
    Impl::Held held;
    std::shared_lock guard(m_pImpl->lock);
    DWORD count = 0;
    for (const Impl::Entry& entry : m_pImpl->Sequence()) {
        if (entry.Type() == 0) continue;
        // Objects are resolved only when a filter needs them; with both flags false an entry
        // counts even if its object no longer exists.
        if (named || enabled) {
            const std::shared_ptr<QelObject> object = m_pImpl->Resolve(entry.id, 0, held);
            if (!object || (named && object->GetName().empty()) || (enabled && !object->IsEnabled())) continue;
        }
        ++count;
    }
    return count;
}

DWORD QelEnum::EnumNames(std::string& text, DWORD start, DWORD count) const {
    if (start == NoPosition) return CountIDs(false, false);
    if (count == 0) count = GetSize();  // read under a lock of its own, before the walk
    return m_pImpl->ListMembers(text, start, count, true);
}

DWORD QelEnum::EnumIDs(std::string& text, DWORD start, DWORD count) const {
    if (start == NoPosition) return CountIDs(false, false);
    return m_pImpl->ListMembers(text, start, count, false);
}

template <class Accept>
DWORD QelEnum::Impl::ListAccepted(std::string& text, DWORD start, DWORD count, bool names, bool untyped,
                                  Accept accept) const {
    Held held;
    std::shared_lock guard(lock);
    const auto& sequence = Sequence();
    if (count == 0) count = static_cast<DWORD>(sequence.size());
    DWORD listed = 0;
    // Unlike in ListMembers the bound is strict, and rejected entries don't use up count: it
    // limits the accepted members, not the positions visited.
    for (DWORD position = start; position < sequence.size() && listed < count; ++position) {
        const Entry& entry = sequence[position];
        if (entry.id == InvalidId || (!untyped && entry.Type() == 0)) continue;
        // A type code of 0 passes the type filter with any object, which is how untyped entries
        // get through.
        const auto object = Resolve(entry.id, entry.Type(), held);
        if (!object || !accept(object)) continue;
        AppendItem(text, *object, names);
        ++listed;
    }
    return listed;
}

DWORD QelEnum::Enum(std::string& text, DWORD start, DWORD count, bool named, bool enabled, bool names, bool visible,
                    bool notHidden) const {
    if (start == NoPosition) return CountIDs(named, enabled);
    return m_pImpl->ListAccepted(text, start, count, names, true, [=](const std::shared_ptr<QelObject>& object) {
        if ((named && object->GetName().empty()) || (enabled && !object->IsEnabled())) return false;
        const QelUIFlags flags = object->GetUIFlags();
        // The second bit must be the opposite of notHidden. With visible set, flags 1 pass only
        // when notHidden is true, flags 3 only when it is false, and flags 2 never.
        return !((visible && (flags & 1) == 0) || ((flags & 2) != 0) == notHidden);
    });
}

DWORD QelEnum::EnumUI(std::string& text, DWORD start, DWORD count, QelUIFlags flags, bool names) const {
    // Start 0xFFFFFFFF is an ordinary position here, past the end, so it yields 0. The flag check
    // comes last, after the cheaper name and enabled tests.
    return m_pImpl->ListAccepted(text, start, count, names, false, [flags](const std::shared_ptr<QelObject>& object) {
        return !object->GetName().empty() && object->IsEnabled() &&
               (flags == 0 || QelManageObj::CheckObjectsFlags(object, flags));
    });
}
