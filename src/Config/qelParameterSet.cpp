/*
 * Stores text in a map of sets, each a map from property name to value, and follows values that
 * refer to another set. Reads, writes and removals that meet a reference lock its owner and call
 * the owner's matching method with a depth one lower, which also brings circular references to an
 * end. Changing a reference itself goes through CreateReferencedParameter and RemoveReference,
 * while SetParameter and RemoveParameter act on its target. No call takes a lock on the sets.
 */
#include "Config/qelParameterSet.h"

#include <utf8.h>

#include <utility>

#include "PAL/qelEncoding.h"

QelParameterSet::ReferencedElement::ReferencedElement(unsigned int objectId, std::weak_ptr<QelParameterSet> owner,
                                                      std::string&& setId, std::string&& property)
    : m_objectId(objectId), m_owner(std::move(owner)), m_setId(std::move(setId)), m_property(std::move(property)) {}

// A missing property does not count as expired as long as its set exists, because a write through
// the reference can still create it.
bool QelParameterSet::ReferencedElement::Expired() const {
    const std::shared_ptr<QelParameterSet> owner = m_owner.lock();
    return !owner || !owner->HasParameterSet(m_setId);
}

// Gives nothing when the owner is gone, the hops are used up or the target is missing. The view
// points at text inside the owner's map, so it holds only until that text is changed or removed or
// the owner is destroyed.
std::optional<std::string_view> QelParameterSet::ReferencedElement::Get(LookupDepth depth) const {
    const std::shared_ptr<QelParameterSet> owner = m_owner.lock();
    if (!owner || depth == 0) return std::nullopt;
    return owner->GetParameter(depth - 1, m_setId, m_property);
}

// The owner creates the target set and property if they are missing, so true means the text was
// stored at the end of the chain.
bool QelParameterSet::ReferencedElement::Set(LookupDepth depth, std::string&& value) {
    const std::shared_ptr<QelParameterSet> owner = m_owner.lock();
    if (!owner || depth == 0) return false;
    return owner->SetParameter(depth - 1, m_setId, m_property, std::move(value));
}

void QelParameterSet::ReferencedElement::Remove(LookupDepth depth) {
    const std::shared_ptr<QelParameterSet> owner = m_owner.lock();
    if (!owner || depth == 0) return;
    owner->RemoveParameter(depth - 1, m_setId, m_property);
}

QelParameterSet::VALUE::VALUE(std::string text) : m_value(std::move(text)) {}

QelParameterSet::VALUE::VALUE(unsigned int objectId, std::weak_ptr<QelParameterSet> owner, std::string setId,
                              std::string property)
    : m_value(std::make_unique<ReferencedElement>(objectId, std::move(owner), std::move(setId), std::move(property))) {}

// The unique_ptr cannot be copied, so a reference is cloned into a new element that aims at the
// same owner, set and property.
QelParameterSet::VALUE::VALUE(const VALUE& other) {
    if (other.IsOwning())
        m_value = other.GetOwningValue();
    else
        m_value = std::make_unique<ReferencedElement>(other.GetReference());
}

QelParameterSet::VALUE& QelParameterSet::VALUE::operator=(const VALUE& other) {
    // The copy is complete before the old value is replaced, so a copy that throws leaves this
    // value as it was.
    if (&other != this) *this = VALUE(other);
    return *this;
}

std::optional<std::string_view> QelParameterSet::VALUE::Get(LookupDepth depth) const {
    if (IsOwning()) return std::string_view(GetOwningValue());
    return GetReference().Get(depth);
}

bool QelParameterSet::VALUE::Set(LookupDepth depth, std::string value) {
    if (IsOwning()) {
        std::get<0>(m_value) = std::move(value);
        return true;
    }
    return std::get<1>(m_value)->Set(depth, std::move(value));
}

void QelParameterSet::VALUE::Remove(LookupDepth depth) {
    // An owning value does nothing here because it cannot erase itself from the map;
    // QelParameterSet::RemoveParameter does that.
    if (IsReferencing()) std::get<1>(m_value)->Remove(depth);
}

const QelParameterSet::VALUE* QelParameterSet::Find(std::string_view setId, std::string_view property) const {
    auto set = m_sets.find(setId);
    if (set == m_sets.end()) return nullptr;
    auto value = set->second.find(property);
    return value == set->second.end() ? nullptr : &value->second;
}

QelParameterSet::VALUE* QelParameterSet::Find(std::string_view setId, std::string_view property) {
    // as_const selects the const overload; without it this function would call itself. Casting the
    // const away is valid because this set is not const here.
    return const_cast<VALUE*>(std::as_const(*this).Find(setId, property));
}

std::optional<std::string_view> QelParameterSet::GetParameter(LookupDepth depth, std::string_view setId,
                                                              std::string_view property) const {
    const VALUE* value = Find(setId, property);
    if (value == nullptr) return std::nullopt;
    return value->Get(depth);
}

bool QelParameterSet::SetParameter(LookupDepth depth, std::string_view setId, std::string_view property,
                                   std::string value) {
    // A lone byte E9, for example, is not valid UTF-8 and becomes C3 A9. Converted text passes the
    // test at each further hop and is not converted twice.
    if (!utf8::is_valid(value.begin(), value.end())) value = qel::Iso88591ToUtf8(value);
    // An existing reference is written through, not replaced, and the call returns false if its
    // target cannot be reached.
    if (VALUE* stored = Find(setId, property)) return stored->Set(depth, std::move(value));
    auto set = m_sets.find(setId);
    if (set == m_sets.end()) set = m_sets.emplace(std::string(setId), Properties{}).first;
    set->second.emplace(std::string(property), VALUE(std::move(value)));
    return true;
}

void QelParameterSet::RemoveParameter(LookupDepth depth, std::string_view setId, std::string_view property) {
    auto set = m_sets.find(setId);
    if (set == m_sets.end()) return;
    auto value = set->second.find(property);
    if (value == set->second.end()) return;
    // Owned text goes together with its property, but the set stays even when empty. A reference
    // stays in place and only its target is removed.
    if (value->second.IsOwning())
        set->second.erase(value);
    else
        value->second.Remove(depth);
}

void QelParameterSet::RemoveParameterSet(std::string_view setId) {
    auto set = m_sets.find(setId);
    if (set != m_sets.end()) m_sets.erase(set);
}

// The result refers to the stored element itself and becomes invalid once that value is replaced
// or erased.
std::optional<std::reference_wrapper<const QelParameterSet::ReferencedElement>> QelParameterSet::GetReference(
    std::string_view setId, std::string_view property) const {
    const VALUE* value = Find(setId, property);
    if (value == nullptr || !value->IsReferencing()) return std::nullopt;
    return std::cref(value->GetReference());
}

// True means that no reference is left under the name, also when there was none to begin with;
// false means the property owns its text, which is kept.
bool QelParameterSet::RemoveReference(std::string_view setId, std::string_view property) {
    auto set = m_sets.find(setId);
    if (set == m_sets.end()) return true;
    auto value = set->second.find(property);
    if (value == set->second.end()) return true;
    if (value->second.IsOwning()) return false;
    set->second.erase(value);
    return true;
}

bool QelParameterSet::CreateReferencedParameter(std::string_view setId, std::string_view property,
                                                unsigned int objectId, std::weak_ptr<QelParameterSet> owner,
                                                std::string refSetId, std::string refProperty,
                                                ReferenceCreationMode mode) {
    auto set = m_sets.find(setId);
    if (set == m_sets.end()) set = m_sets.emplace(std::string(setId), Properties{}).first;
    VALUE reference(objectId, std::move(owner), std::move(refSetId), std::move(refProperty));
    auto stored = set->second.find(property);
    if (stored == set->second.end()) {
        set->second.emplace(std::string(property), std::move(reference));
        return true;
    }
    VALUE& value = stored->second;
    if (value.IsOwning()) {
        if (mode == Overwrite) {
            value = std::move(reference);
            return true;
        }
        if (mode != MigrateValue) return false;
        // Copied first because the assignment destroys the owned text. The Set that follows goes
        // through the new reference and so writes to the target property.
        std::string text = value.GetOwningValue();
        value = std::move(reference);
        value.Set(std::move(text));
        return true;
    }
    // Outside Overwrite, a reference whose target set still exists is kept and the call fails; an
    // expired one may be replaced in each mode.
    if (mode != Overwrite && !value.GetReference().Expired()) return false;
    value = std::move(reference);
    return true;
}
