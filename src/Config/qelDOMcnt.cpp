/*
 * Puts freshly created objects into collections, registers callbacks, tears the container down and
 * manages the one process-wide container. Objects are registered before they are listed, so a
 * refused one has to be removed from the registry again. The global container is owned by a
 * unique_ptr that the functions here change under a lock, while an atomic copy of the pointer lets
 * readers skip that lock. Callers get a raw pointer that does not keep the container alive past
 * DestroyGlobalContainer.
 */
#include "Config/qelDOMcnt.h"

#include <exception>
#include <mutex>

#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "PAL/qelLog.h"

namespace {

std::mutex s_globalLock;
// The holder's container for readers that do not take the lock. Every
// container takes itself out of it when it is destroyed, so a host that
// assigns or resets the holder directly never leaves a destroyed one here.
std::atomic<QelDomContainer*> s_globalInstance{nullptr};

}  // namespace

QelDomContainer::~QelDomContainer() {
    State = BeingDestroyed;
    QelDomContainer* self = this;
    // On a mismatch the exchange overwrites its expected value, hence the local copy of this.
    // Another container's entry stays untouched.
    s_globalInstance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // The lists are emptied before DeleteAll, so objects dying there reach no registered callback.
    ObjectConfigChangeCallbacks.Clear();
    ObjectChangeCallbacks.Clear();
    ValueChangeAllCallbacks.Clear();
    // Objects that only the registry owned die here and find it empty.
    DeleteAll();
}

std::shared_ptr<QelObject> QelDomContainer::GetObjectFromID_ptr(DWORD id, DWORD type) const {
    std::shared_ptr<QelObject> object = GetObject_ptr(id);
    if (object && type != 0 && !object->IsTypeOf(type)) return {};
    return object;
}

bool QelDomContainer::AddCreatedTo(QelEnum& collection, const QelObject& object) {
    if (object.GetID() != QelObject::InvalidId && collection.Add(&object, 0) != QelEnum::NoPosition) return true;
    Remove(&object);
    return false;
}

bool QelDomContainer::AddSortedCreatedTo(QelEnum& collection, const QelObject& object, const std::string& sortIndex) {
    if (object.GetID() == QelObject::InvalidId) return false;
    // Starts as NoPosition, so a throwing sort ends in the same removal as a refusal.
    DWORD position = QelEnum::NoPosition;
    try {
        position = collection.AddSorted(&object, sortIndex);
    } catch (const std::exception&) {
        collection.Remove(object.GetID());  // listed before the sort threw
    }
    if (position != QelEnum::NoPosition) return true;
    Remove(&object);
    return false;
}

bool QelDomContainer::RegisterAgain(QelObject& object, DWORD fixedId) {
    // Add returns the id it really gave: with fixedId 5 and a result of 9, the Error line names
    // both and the caller gets false.
    const DWORD id = Add(fixedId, &object);
    if (id == fixedId) return true;
    QEL_LOG(Error, "Object '{}' registered again under ID {} instead of its fixed ID {}.", object.GetName(), id,
            fixedId);
    return false;
}

std::shared_ptr<QelFieldHandlerTable> QelDomContainer::GetFieldHandlerTable_ptr() const {
    // Concurrent first calls make one table. If making it throws, the flag stays unset and the
    // next call tries again.
    std::call_once(m_fieldHandlerTableOnce, [this] { m_fieldHandlerTable = std::make_shared<QelFieldHandlerTable>(); });
    return m_fieldHandlerTable;
}

DWORD QelDomContainer::RegisterOnValueChangeAll(std::function<ValueChangeAll> callback) {
    return callback ? ValueChangeAllCallbacks.Register(std::move(callback)) : 0;
}

DWORD QelDomContainer::RegisterOnValueChangeAll(std::function<ValueChangeAll4> callback) {
    // Tested before wrapping, because the lambda around an empty callback would itself count as
    // non-empty and throw when called.
    if (!callback) return 0;
    return ValueChangeAllCallbacks.Register(
        [callback = std::move(callback)](unsigned int id, const QELVALUE& newValue, const QELVALUE& oldValue,
                                         bool flag, const std::string&) { callback(id, newValue, oldValue, flag); });
}

DWORD QelDomContainer::RegisterOnChange(std::function<ObjectChange> callback) {
    return callback ? ObjectChangeCallbacks.Register(std::move(callback)) : 0;
}

DWORD QelDomContainer::RegisterOnObjectConfigChange(std::function<ObjectChange> callback) {
    return callback ? ObjectConfigChangeCallbacks.Register(std::move(callback)) : 0;
}

// Defined after the atomic, so at exit it is destroyed first and the container's destructor can
// still clear its entry.
std::unique_ptr<QelDomContainer> g_GlobalDomContainer_ptr;

namespace {

// The holder's container, created when it holds none. A container that is
// being destroyed (the holder's own destruction at exit) is returned but not
// remembered.
QelDomContainer* CreateLocked() {
    // The caller must hold s_globalLock.
    if (!g_GlobalDomContainer_ptr) g_GlobalDomContainer_ptr = std::make_unique<QelDomContainer>();
    QelDomContainer* const instance = g_GlobalDomContainer_ptr.get();
    if (instance->State.load() != QelDomContainer::BeingDestroyed)
        s_globalInstance.store(instance, std::memory_order_release);
    return instance;
}

}  // namespace

QelDomContainer* GetGlobalContainer() {
    // Acquire pairs with the release stores, so a reader that sees the pointer also sees the
    // finished container.
    if (QelDomContainer* instance = s_globalInstance.load(std::memory_order_acquire)) return instance;
    std::lock_guard lock(s_globalLock);
    return CreateLocked();
}

bool CreateGlobalContainer() {
    if (s_globalInstance.load(std::memory_order_acquire) != nullptr) return true;
    std::lock_guard lock(s_globalLock);
    // Failed allocation throws, so the result here is true or an exception.
    return CreateLocked() != nullptr;
}

void SetGlobalContainer(QelDomContainer* container) {
    if (container == nullptr) return;
    std::lock_guard lock(s_globalLock);
    // The caller is not told of this refusal and still owns its container.
    if (g_GlobalDomContainer_ptr) return;
    g_GlobalDomContainer_ptr.reset(container);
    s_globalInstance.store(container, std::memory_order_release);
}

void DestroyGlobalContainer() {
    // Declared outside the locked block so the container dies after the lock is released; a
    // destructor calling GetGlobalContainer would otherwise lock the same mutex twice.
    std::unique_ptr<QelDomContainer> old;
    {
        std::lock_guard lock(s_globalLock);
        old = std::move(g_GlobalDomContainer_ptr);
        s_globalInstance.store(nullptr, std::memory_order_release);
    }
}
