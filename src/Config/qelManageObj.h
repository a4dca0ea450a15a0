#pragma once
// QelManageObj: deletion of any object by its kind and removal of an object
// from a tree of collections. Static operations without state; the hub's
// container is the one used. They look objects up and unregister them
// through the registry, so no caller may hold the registry's lock.
#include <memory>
#include <string>

#include "Config/qelDOMobj.h"
#include "PAL/qelTypes.h"

class QelEnum;

class QelDOM;

class QelManageObj {
public:
    static constexpr unsigned int InvalidId = 0xFFFFFFFF;
    // Collections with ids below this one are the system's and are never deleted.
    static constexpr unsigned int FirstDeletableCollectionId = 1000;

    // By kind: a collection with an ordinary or internal id leaves every
    // collection that lists it and the registry (its members stay
    // registered), a system collection is refused; a device goes with its
    // channels; a channel and a datapoint go through an immediate deletion
    // context; a component leaves every collection, its parent's and its
    // device's lists and the registry, and its channels, channel references
    // and sub-components stay; any other kind is unregistered.
    static bool DeleteObject(QelDOM& dom, const std::shared_ptr<QelObject>& object);
    // False for 0xFFFFFFFF and an id the container does not hold, without a
    // log line; otherwise the deletion of that object.
    static bool DeleteObject(QelDOM& dom, unsigned int id);

    // Takes the id out of every collection of the global container (no other
    // list); true when none holds it afterwards, false for 0xFFFFFFFF.
    static bool RemoveObjFromCollections(unsigned int id);
    // Removes the object id from the collection and from every collection
    // nested in it, depth first. A collection met again (a cycle) is skipped
    // with an Error line and the walk goes on.
    static bool RemoveObjFromCollection(QelDOM& dom, unsigned int objectId, unsigned int collectionId);

    // A new Binary program in "Root Programs" under an ordinary id, named,
    // enabled and set active or inactive, then a runtime update of the
    // scheduler and the timer thread (no wait); 0xFFFFFFFF when it could not
    // be created. Switching a program from inactive to active makes the
    // runtime recompute its timers, which can make the caller wait up to
    // 30 s for the timer thread.
    static unsigned int CreateProgram(QelDOM& dom, std::string name, bool active);
    // Deletes every program in "Root Programs" that is a copy (reference id
    // set), after walking a snapshot of the collection.
    static void ClearUnusedDOMObjects(QelDOM& dom);

    // The names of the collections from below `collection` down to the one
    // that holds the object, outermost first, each followed by the
    // separator; empty when the object is a direct member. False when no
    // collection of the tree holds it. A collection met again is skipped
    // with an Error line.
    static bool GetEnumNamePath(QelDOM& dom, const std::shared_ptr<QelEnum>& collection, unsigned int objectId,
                                const std::string& separator, std::string& path);

    // Whether a listing for the user interface filtered by these bits shows
    // the object: 0x1 wants UI flag bit 0, 0x2 admits hidden objects, 0x4
    // wants ready devices and channels, 0x10 admits virtual keys, 0x20, 0x40
    // and 0x80 want one of read, write or event offered. Filter 0 passes
    // everything; otherwise the gateway's channels 13 and 23 never pass.
    // May fill a channel's default-datapoint caches: takes the channel's
    // datapoint list lock, then the registry's.
    static bool CheckObjectsFlags(const std::shared_ptr<QelObject>& object, QelObject::QelUIFlags filter);
};
