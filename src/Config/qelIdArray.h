#pragma once
// QelIdArray: an ordered, duplicate-free list of object ids resolved through
// the global container. BSearchArray: {data, id} pairs in ascending data order.
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "PAL/qelTypes.h"

class QelObject;
class QelDomContainer;

class QelIdArray {
public:
    static constexpr DWORD InvalidId = 0xFFFFFFFF;
    static constexpr DWORD MaxIds = 0x1FFFFFFF;

    explicit QelIdArray(unsigned int n = 0);
    QelIdArray(const QelIdArray& other);
    QelIdArray(QelIdArray&& other) noexcept;
    // Each takes the other's lock, releases it and only then its own, so two
    // lists assigned to each other on two threads never wait on each other.
    QelIdArray& operator=(const QelIdArray& other);
    QelIdArray& operator=(QelIdArray&& other) noexcept;
    QelIdArray& operator+=(const QelIdArray& other);
    ~QelIdArray();

    DWORD GetSize() const;
    DWORD GetCount() const { return GetSize(); }
    DWORD GetObjectIDAt(unsigned int pos) const;
    DWORD GetPositionForObject(unsigned int id) const;
    bool Contains(unsigned int id) const;

    std::shared_ptr<QelObject> GetObjectAt_ptr(unsigned int pos, unsigned int type) const;
    // One entry per list entry, empty where nothing has the id.
    std::vector<std::shared_ptr<QelObject>> GetObjects_ptr() const;
    template <class T>
    std::vector<std::shared_ptr<T>> GetObjects_ptr() const;
    std::shared_ptr<QelObject> GetObjectByID_ptr(unsigned int id, unsigned int type) const;
    std::shared_ptr<QelObject> Get_ptr(std::string_view name) const;

    bool RemoveAt(unsigned int pos);
    bool Remove(unsigned int id);
    void Remove(std::vector<unsigned int> ids);

    DWORD CountEnabledVisibleIDs(const QelDomContainer& container) const;
    // named: the object's name is not empty; enabled: the object is enabled.
    DWORD CountIDs(bool named, bool enabled) const;

    void Free();
    void RemoveAll() { Free(); }
    void Shrink();
    // Throws std::length_error beyond MaxIds.
    void Reserve(unsigned int n, bool relative);

    bool Add(unsigned int id);
    bool Add(const QelObject& object);
    bool Add(const std::shared_ptr<const QelObject>& object);
    bool AddReserve(unsigned int id, unsigned int n);

    // The target position, 0xFFFFFFFF when nothing moved.
    DWORD MoveObject(unsigned int id, int offset);
    void Resize(unsigned int n);

    // A copy of the ids, in list order.
    std::vector<DWORD> GetIds() const;

private:
    // Counts the listed objects that pass `matches`. They are looked up under
    // the lock and released after it: a last owner's destructor may want it.
    template <class Match>
    DWORD CountMatching(const QelDomContainer& container, Match matches) const;

    bool AddLocked(DWORD id);

    // Taken after a collection's lock and before the registry's, never the
    // other way round.
    mutable std::shared_mutex m_lock;
    std::vector<DWORD> m_ids;
};

class BSearchArray {
public:
    static constexpr DWORD MaxPairs = 0x0FFFFFFF;

    struct DATAIDARRAY {
        DWORD data = 0;
        DWORD id = 0xFFFFFFFF;
    };

    BSearchArray() = default;
    BSearchArray(const BSearchArray&) = delete;
    BSearchArray& operator=(const BSearchArray&) = delete;
    ~BSearchArray();

    DWORD GetSize() const;
    DWORD GetCapacity() const;
    // The first pair with this data (a linear scan).
    bool BSearch(unsigned int data, unsigned int& position) const;
    // Inserts after every pair of equal or lower data; -1 for data 0.
    int Add(unsigned int data, unsigned int id);
    bool Remove(unsigned int pos);
    DWORD GetDataAt(unsigned int pos) const;
    DWORD GetIDAt(unsigned int pos) const;
    void Free();
    // Throws std::length_error beyond MaxPairs.
    void Reserve(unsigned int n, bool relative);
    void Resize(unsigned int n);

private:
    mutable std::shared_mutex m_lock;
    std::vector<DATAIDARRAY> m_pairs;
};

template <class T>
std::vector<std::shared_ptr<T>> QelIdArray::GetObjects_ptr() const {
    std::vector<std::shared_ptr<QelObject>> objects = GetObjects_ptr();
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(objects.size());
    for (auto& object : objects) typed.push_back(std::dynamic_pointer_cast<T>(std::move(object)));
    return typed;
}
