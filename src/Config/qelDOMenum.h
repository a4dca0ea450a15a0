#pragma once
// QelEnum: a collection of object ids, resolved through its container.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMobj.h"
#include "PAL/qelTypes.h"

// Collection type of a QelEnum: a distinct type so that lookups by collection
// type and by type code do not collide; every DWORD value is allowed.
enum _QelEnumType : DWORD {};

class QelEnum : public DOM::Typed<QelEnum, QelObject> {
public:
    static constexpr DWORD NoPosition = 0xFFFFFFFF;

    static constexpr _QelEnumType Generic{0};
    static constexpr _QelEnumType Structure{7};
    static constexpr _QelEnumType Links{10};
    static constexpr _QelEnumType Scenes{11};
    static constexpr _QelEnumType Rules{36};
    static constexpr _QelEnumType CalendarDPs{37};
    static constexpr _QelEnumType Users{250};
    static constexpr _QelEnumType Programs{251};

    // Value 0 unlinks each deleted object from the whole model before it is
    // unregistered; any other value only unregisters it.
    enum DeleteMode : DWORD { Unlink = 0, UnregisterOnly = 1 };

    struct ENUMENTRY {
        DWORD type = 0;
        std::string sortIndex;

        // Dotted decimal indices, numeric per component ("1.10" after "1.9"),
        // a prefix first, empty indices last. Throws std::invalid_argument or
        // std::out_of_range for a component reached that is no int.
        bool operator<(const ENUMENTRY& other) const;
    };

    template <class T>
    class Iterator;

    QelEnum(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id);
    ~QelEnum() override;

    // Copies name, flags, kind, text and all entries of a collection of the
    // same type code; the id stays.
    void CopyContents(const QelObject& other) override;

    // Adding appends at the end; an id already held keeps its entry.
    DWORD Add(const QelObject* object, DWORD type);
    DWORD Add(const std::shared_ptr<const QelObject>& object, DWORD type) { return Add(object.get(), type); }
    std::shared_ptr<QelObject> Add(DWORD id, DWORD type);
    std::shared_ptr<QelEnum> AddEnum_ptr(DWORD id);

    bool Remove(DWORD id);
    void Remove(const std::vector<DWORD>& ids);
    bool RemoveAt(DWORD position);
    void Free();

    // Empties the collection, with `recursive` its member collections first;
    // a collection met again on the way is skipped. Nothing is unregistered.
    void RemoveAll(bool recursive);
    // Takes every member out of the model: member collections' members
    // first, then (mode Unlink) every reference to it, then its registration.
    void DeleteAll(DeleteMode mode);
    // Deletes one member from the model; false when it is no member.
    bool Delete(const std::shared_ptr<QelObject>& object);
    bool Delete(DWORD id);
    // The unlinking walk of the deletions: takes the id of a deleted object
    // out of every registered object of the container that refers to it.
    // The registry is walked only to collect them; nothing is unlinked or
    // released under its lock.
    static void DeleteFromDom(QelDomContainer& container, const QelObject& deleted);
    // The same walk for an id alone: it leaves every collection of the
    // container (no other list). True when none of them holds it afterwards.
    static bool RemoveFromAllCollections(QelDomContainer& container, DWORD id);

    // Sort indices. AddSorted adds a new member with the index and re-sorts
    // when the index is not empty; it returns the member's final position.
    DWORD AddSorted(const QelObject* object, const std::string& sortIndex);
    DWORD AddSorted(const std::shared_ptr<const QelObject>& object, const std::string& sortIndex) {
        return AddSorted(object.get(), sortIndex);
    }
    // Stable; an exception from the order leaves the sequence as it was.
    void SortBySortIndices();
    // Entries with a type code take the map's index for their id (empty when
    // absent), then the collection is sorted.
    void UpdateSortIndices(const std::map<DWORD, std::string>& indices);
    std::string GetSortIndexByID(DWORD id) const;
    // "5" for an empty collection; otherwise the last index's leading number
    // plus one, empty when it has none. Throws std::out_of_range when that
    // number or its successor is no int.
    std::string GetNextSortIndex() const;
    // Lower-cases A-Z and folds a few UTF-8 letters to their plain letter.
    static bool ReplaceSpecialCharsForSort(std::string& text);

    // Listings for the host: items appended to `text`, tab-separated. With
    // start 0xFFFFFFFF the first three give the count instead. EnumNames and
    // EnumIDs list up to count + 1 entries, Enum up to count; count 0 is all.
    DWORD CountIDs(bool named, bool enabled) const;
    DWORD EnumNames(std::string& text, DWORD start, DWORD count) const;
    DWORD EnumIDs(std::string& text, DWORD start, DWORD count) const;
    DWORD Enum(std::string& text, DWORD start, DWORD count, bool named, bool enabled, bool names, bool visible,
               bool notHidden) const;
    // Up to count named, enabled members with a type code that pass
    // QelManageObj::CheckObjectsFlags (flags 0: all); no special start.
    // Holds the collection's lock while the filter locks channels' datapoint
    // lists and the registry.
    DWORD EnumUI(std::string& text, DWORD start, DWORD count, QelUIFlags flags, bool names) const;

    DWORD GetSize() const;
    DWORD GetCount() const { return GetSize(); }
    std::vector<DWORD> GetObjectIds() const;
    bool ExistsObject(DWORD id) const;
    DWORD GetPositionByID(DWORD id) const;
    DWORD GetObjectIDAt(DWORD position) const;
    bool IsObjectAt(DWORD position) const;
    bool IsEnumAt(DWORD position) const;
    DWORD GetTypeAt(DWORD position) const;

    std::shared_ptr<QelObject> GetObjectAt_ptr(DWORD position, DWORD type) const;
    std::shared_ptr<QelEnum> GetEnumAt_ptr(DWORD position) const;
    std::shared_ptr<QelObject> GetObjectByID_ptr(DWORD id, DWORD type) const;
    std::shared_ptr<QelEnum> GetEnumByID_ptr(DWORD id) const;
    std::shared_ptr<QelObject> GetObjectByName_ptr(std::string_view name, DWORD type) const;
    std::vector<std::shared_ptr<QelObject>> GetObjects_ptr(DWORD type) const;
    // The members of T's type code that are a T, in collection order.
    template <class T>
    std::vector<std::shared_ptr<T>> GetObjects_ptr() const;

    template <class T>
    Iterator<T> Begin() const;
    template <class T>
    Iterator<T> End() const;

    static _QelEnumType GetEnumTypeFromName(std::string_view text);
    static std::string_view GetEnumNameFromType(_QelEnumType value);

    _QelEnumType EnumType = Generic;
    std::string EnumText;
    DWORD CopiedFromID = InvalidId;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Walks the members of a collection that are a T; no lock between steps.
template <class T>
class QelEnum::Iterator {
public:
    Iterator(const QelEnum* collection, DWORD position) : m_position(position), m_collection(collection) {
        SetObject();
    }

    void SetObject() {
        const DWORD size = m_collection->GetSize();
        while (m_position < size) {
            m_object = std::dynamic_pointer_cast<T>(m_collection->GetObjectAt_ptr(m_position, DOM::TypeCodeOf<T>::value));
            if (m_object) return;
            if (!m_advance) break;
            ++m_position;
        }
        if (m_position >= size) m_object.reset();
    }

    Iterator& operator++() {
        ++m_position;
        SetObject();
        return *this;
    }
    bool operator==(const Iterator& other) const {
        return m_collection == other.m_collection && m_position == other.m_position;
    }
    const std::shared_ptr<T>& operator*() const { return m_object; }
    DWORD GetPosition() const { return m_position; }

private:
    DWORD m_position;
    const QelEnum* m_collection;
    std::shared_ptr<T> m_object;
    bool m_advance = true;
};

template <class T>
QelEnum::Iterator<T> QelEnum::Begin() const {
    return Iterator<T>(this, 0);
}

template <class T>
QelEnum::Iterator<T> QelEnum::End() const {
    return Iterator<T>(this, GetSize());
}

template <class T>
std::vector<std::shared_ptr<T>> QelEnum::GetObjects_ptr() const {
    std::vector<std::shared_ptr<QelObject>> objects = GetObjects_ptr(DOM::TypeCodeOf<T>::value);
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(objects.size());
    for (const auto& object : objects) typed.push_back(std::dynamic_pointer_cast<T>(object));
    return typed;
}
