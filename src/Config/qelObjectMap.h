#pragma once
// QelObjectMap: the registry from object id to object, in three id ranges
// (system 0-999, ordinary 1000-999999, internal 1000000 and above).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PAL/qelSharedMutex.h"
#include "PAL/qelTypes.h"

class QelObject;
enum _QelEnumType : DWORD;

class QelObjectMap {
public:
    static constexpr DWORD InvalidId = 0xFFFFFFFF;

    using ObjectFunction = std::function<void(QelObject&)>;

    QelObjectMap();
    QelObjectMap(const QelObjectMap&) = delete;
    QelObjectMap& operator=(const QelObjectMap&) = delete;
    virtual ~QelObjectMap();

    // The total capacity of the three ranges.
    DWORD GetSize() const;
    DWORD GetCount() const;

    // Registers an object it then shares; id 0 gets a new internal id,
    // 0xFFFFFFFF a new ordinary id. Fails for an id that another object holds.
    DWORD Add_ptr(const std::shared_ptr<QelObject>& object);
    // Registers a raw object under the id, by its registration state: with
    // EntrySharesOwner the entry never owns the object nor links its
    // shared-from-this reference, and hands out the pointer of whatever
    // shared pointer owns the object at the time of the lookup. Otherwise an
    // object owned by a shared pointer shares that owner, and the entry owns
    // the object when its state is EntryOwns. An id that another object holds
    // gives the next free id of the same range.
    DWORD Add(DWORD id, QelObject* object);
    DWORD Add(QelObject* object);
    std::shared_ptr<QelObject> Add_ptr(DWORD id, QelObject* object);

    std::shared_ptr<QelObject> GetObject_ptr(DWORD id) const;
    std::shared_ptr<QelObject> GetObject_ptr(std::string_view name) const;
    std::shared_ptr<QelObject> GetObject_ptr(DWORD type, std::string_view name) const;
    // A collection of the given collection type and name.
    std::shared_ptr<QelObject> GetObject_ptr(_QelEnumType enumType, std::string_view name) const;
    std::shared_ptr<QelObject> GetObject_ptr(const std::vector<DWORD>& ids, std::string_view name) const;
    // One element per id, empty where the id is not registered.
    std::vector<std::shared_ptr<QelObject>> GetObjects_ptr(const std::vector<DWORD>& ids) const;
    // The registered objects of the type (0: any), in list order.
    std::vector<std::shared_ptr<QelObject>> GetObjects_ptr(const std::vector<DWORD>& ids, DWORD type) const;

    // Walks run under the shared lock: the function must neither add, remove
    // nor release the last owner of a registered object.
    void ForEach(const ObjectFunction& function) const;
    void ForEachSystem(const ObjectFunction& function) const;
    void ForEachInternal(const ObjectFunction& function) const;
    void ForEachOnAll(const ObjectFunction& function) const;

    // Appends the ids (or names) of the matching objects, tab-separated.
    DWORD Enum(DWORD type, bool namedOnly, bool enabledOnly, bool names, std::string& text) const;

    // Each returns the removed id, 0xFFFFFFFF when nothing was removed. The
    // entry is released after the lock is dropped. The object forms remove
    // the entry of the object's id only when it holds that very object.
    DWORD Remove(DWORD id);
    DWORD Remove(const QelObject& object);
    DWORD Remove(const QelObject* object);
    DWORD Remove(const std::shared_ptr<QelObject>& object);

    // Empties all ranges and resets their counters; the entries are released
    // after the lock is dropped.
    void DeleteAll();
    // With true, deletes the working copies: collections with an id above 100
    // whose contents were copied from another object. The scan runs under
    // the lock; the deletions (through the hub of this registry's container,
    // none without one) run after it is released.
    void RemoveUnreferencedObjects(bool remove);

private:
    struct Impl;

    DWORD RemoveEntry(DWORD id, const QelObject* expected);
    // First object of ranges 0, 1, 2 with the name that also passes `matches`.
    template <class Match>
    std::shared_ptr<QelObject> FindNamed(std::string_view name, Match matches) const;

    // Two lock orders meet here: collection then registry (lookups through a
    // collection) and registry then collection (deletion walks the registry
    // shared and locks the collections inside). Both hold this lock shared
    // only, so it must admit new readers while a writer waits: QelSharedMutex
    // prefers readers by construction.
    mutable QelSharedMutex m_lock;
    std::unique_ptr<Impl> m_pImpl;
};
