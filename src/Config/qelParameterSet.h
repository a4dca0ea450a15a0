/*
 * Each property is a VALUE, a variant of its own text and a heap-held ReferencedElement. Calls
 * without a depth start with DefaultLookupDepth, and the overloads with one carry the remaining
 * hops from set to value to reference and on to the next set. Owners are held through weak_ptr, so
 * a set can be a target only while a shared_ptr manages it. Returned views and references point
 * into the maps and do not outlive a change to the entry.
 */
#pragma once
// QelParameterSet: named groups of text properties; a value owns its text or
// refers to a property of another object's parameter set.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QelParameterSet {
public:
    // Reference hops an operation may still follow.
    using LookupDepth = std::uint32_t;
    // Five references in a row can be followed to an owned text, which is still readable at depth
    // 0; a sixth reference gives nothing.
    static constexpr LookupDepth DefaultLookupDepth = 5;

    // Decides what CreateReferencedParameter does when the property already exists; an absent one
    // receives the reference in every mode.
    enum ReferenceCreationMode : std::uint32_t {
        Overwrite = 0,
        // Owned text is passed on to the target through the new reference.
        MigrateValue = 1,
        // Owned text stays and the creation returns false.
        KeepValue = 2,
    };

    class ReferencedElement {
    public:
        ReferencedElement(unsigned int objectId, std::weak_ptr<QelParameterSet> owner, std::string&& setId,
                          std::string&& property);

        unsigned int GetObjectId() const { return m_objectId; }
        const std::string& GetParamSetID() const { return m_setId; }
        const std::string& GetPropertyName() const { return m_property; }
        const std::weak_ptr<QelParameterSet>& GetOwner() const { return m_owner; }
        // The owner is gone or holds no parameter set of that id.
        bool Expired() const;

        std::optional<std::string_view> Get(LookupDepth depth) const;
        bool Set(LookupDepth depth, std::string&& value);
        void Remove(LookupDepth depth);

    private:
        // Kept only for callers to read; lookups go through m_owner and never use this id.
        unsigned int m_objectId;
        // Weak, so two sets that refer to each other do not keep each other alive.
        std::weak_ptr<QelParameterSet> m_owner;
        std::string m_setId;
        std::string m_property;
    };

    class VALUE {
    public:
        explicit VALUE(std::string text);
        VALUE(unsigned int objectId, std::weak_ptr<QelParameterSet> owner, std::string setId, std::string property);
        VALUE(const VALUE& other);
        VALUE& operator=(const VALUE& other);
        // Moving from a reference leaves a null pointer at index 1, so the source still reports
        // IsReferencing but may only be assigned to or destroyed.
        VALUE(VALUE&&) noexcept = default;
        VALUE& operator=(VALUE&&) noexcept = default;

        bool IsOwning() const { return m_value.index() == 0; }
        bool IsReferencing() const { return m_value.index() == 1; }
        // Both throw std::bad_variant_access for the other alternative.
        const std::string& GetOwningValue() const { return std::get<0>(m_value); }
        const ReferencedElement& GetReference() const { return *std::get<1>(m_value); }

        std::optional<std::string_view> Get(LookupDepth depth) const;
        std::optional<std::string_view> Get() const { return Get(DefaultLookupDepth); }
        bool Set(LookupDepth depth, std::string value);
        bool Set(std::string value) { return Set(DefaultLookupDepth, std::move(value)); }
        void Remove(LookupDepth depth);
        void Remove() { Remove(DefaultLookupDepth); }

    private:
        // IsOwning, IsReferencing and the std::get calls depend on this order of the alternatives.
        std::variant<std::string, std::unique_ptr<ReferencedElement>> m_value;
    };

    using Properties = std::map<std::string, VALUE, std::less<>>;
    using Sets = std::map<std::string, Properties, std::less<>>;

    QelParameterSet() = default;
    // Owned text is duplicated, but copied references keep their owners: one that pointed into the
    // source set still points there and not into the copy.
    QelParameterSet(const QelParameterSet&) = default;
    QelParameterSet& operator=(const QelParameterSet&) = default;
    virtual ~QelParameterSet() = default;

    std::optional<std::string_view> GetParameter(LookupDepth depth, std::string_view setId,
                                                 std::string_view property) const;
    std::optional<std::string_view> GetParameter(std::string_view setId, std::string_view property) const {
        return GetParameter(DefaultLookupDepth, setId, property);
    }
    // Text that is not valid UTF-8 is taken as ISO-8859-1 and converted.
    bool SetParameter(LookupDepth depth, std::string_view setId, std::string_view property, std::string value);
    bool SetParameter(std::string_view setId, std::string_view property, std::string value) {
        return SetParameter(DefaultLookupDepth, setId, property, std::move(value));
    }
    void RemoveParameter(LookupDepth depth, std::string_view setId, std::string_view property);
    void RemoveParameter(std::string_view setId, std::string_view property) {
        RemoveParameter(DefaultLookupDepth, setId, property);
    }
    // Drops references along with the texts and leaves their targets alone. References elsewhere
    // that aim at this set then report Expired.
    void RemoveParameterSet(std::string_view setId);
    void RemoveAll() { m_sets.clear(); }

    std::optional<std::reference_wrapper<const ReferencedElement>> GetReference(std::string_view setId,
                                                                                std::string_view property) const;
    bool RemoveReference(std::string_view setId, std::string_view property);
    bool CreateReferencedParameter(std::string_view setId, std::string_view property, unsigned int objectId,
                                   std::weak_ptr<QelParameterSet> owner, std::string refSetId, std::string refProperty,
                                   ReferenceCreationMode mode);

    // Also true for a set whose properties have all been removed.
    bool HasParameterSet(std::string_view setId) const { return m_sets.find(setId) != m_sets.end(); }

private:
    const VALUE* Find(std::string_view setId, std::string_view property) const;
    VALUE* Find(std::string_view setId, std::string_view property);

    // The maps compare with std::less<>, so a string_view can be looked up without building a
    // string.
    Sets m_sets;
};

// Mix-in of the model classes that carry a parameter set.
class HasParameterSet {
public:
    QelParameterSet m_ParameterSet;
};
