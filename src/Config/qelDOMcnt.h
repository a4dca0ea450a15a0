#pragma once
// QelDomContainer: the object container of the model and its global instance.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Config/qelDOMobj.h"
#include "Config/qelObjectMap.h"
#include "Config/qelValue.h"
#include "Include/qelDOMcnt.h"
#include "PAL/qelTypes.h"

class QelDOM;
class QelEnum;
class QelFieldHandlerTable;

class QelDomContainer : public QelObjectMap {
public:
    enum ContainerState : DWORD {
        Normal = 0,
        BeingDestroyed = 2,
    };

    using ValueChangeAll = void(unsigned int, const QELVALUE&, const QELVALUE&, bool, const std::string&);
    using ValueChangeAll4 = void(unsigned int, const QELVALUE&, const QELVALUE&, bool);
    using ObjectChange = void(unsigned int);

    QelDomContainer() = default;
    // Sets State to 2, empties the callback lists and then the registry.
    ~QelDomContainer() override;

    std::shared_ptr<QelObject> GetObjectFromID_ptr(DWORD id) const { return GetObject_ptr(id); }
    // With a type other than 0 the object must answer IsTypeOf(type).
    std::shared_ptr<QelObject> GetObjectFromID_ptr(DWORD id, DWORD type) const;
    std::shared_ptr<QelObject> GetObjectByName_ptr(std::string_view name) const { return GetObject_ptr(name); }
    std::shared_ptr<QelObject> GetObjectByName_ptr(std::string_view name) { return GetObject_ptr(name); }

    template <class T>
    std::shared_ptr<T> GetObjectFromID_ptr(DWORD id) const;

    // The typed factory: builds T(mode, *this, args...) as a shared object and
    // registers it (mode 0) or checks its own registration (other modes).
    template <class T, class... Args>
    std::shared_ptr<T> CreateObject_ptr(QelObjectHandler::ContainerManaged mode, Args&&... args);
    // CreateObject_ptr in mode 0, then a member of the collection.
    template <class T, class... Args>
    std::shared_ptr<T> CreateObjectAndAdd_ptr(QelEnum& collection, Args&&... args);
    // Makes an object the factory created (mode 0) a member of the
    // collection; without an id, or refused, it leaves the registry: false.
    bool AddCreatedTo(QelEnum& collection, const QelObject& object);
    // Sorts an object the factory created (mode 0) into the collection by the
    // index; when the collection refuses it, or the index cannot be compared
    // with the others', it leaves collection and registry again: false.
    bool AddSortedCreatedTo(QelEnum& collection, const QelObject& object, const std::string& sortIndex);
    // Registers an embedded object again under its fixed id, once the
    // registry was emptied. False, with an Error line, when the registry gave
    // it another id (the fixed one was taken) or none.
    bool RegisterAgain(QelObject& object, DWORD fixedId);

    // Last base of a class whose objects leave root collection N on destruction.
    template <class T, DWORD N>
    class InContainer;

    // An object of the class with that type code, made by the factory; empty
    // for a code no class of the dispatch has.
    std::shared_ptr<QelObject> CreateObjectByType_ptr(QelObjectHandler::ContainerManaged mode, unsigned int type,
                                                      std::string name, unsigned int id);

    // The table of field-handler names that the container's objects share,
    // made on first request; every object keeps the pointer it took.
    std::shared_ptr<QelFieldHandlerTable> GetFieldHandlerTable_ptr() const;

    // Object 1 when it is a QelDOM: the pointer of the hub's owner (the
    // registry's entry never owns a hub made with std::make_shared).
    std::shared_ptr<QelDOM> GetDOM_ptr() const;
    std::shared_ptr<QelDOM> GetDOM_ptr() { return std::as_const(*this).GetDOM_ptr(); }

    // The register operations return a cookie, 0 for an empty callback.
    DWORD RegisterOnValueChangeAll(std::function<ValueChangeAll> callback);
    DWORD RegisterOnValueChangeAll(std::function<ValueChangeAll4> callback);
    bool UnregisterOnValueChangeAll(DWORD cookie) { return ValueChangeAllCallbacks.Unregister(cookie); }
    DWORD RegisterOnChange(std::function<ObjectChange> callback);
    bool UnregisterOnChange(DWORD cookie) { return ObjectChangeCallbacks.Unregister(cookie); }
    DWORD RegisterOnObjectConfigChange(std::function<ObjectChange> callback);
    bool UnregisterOnObjectConfigChange(DWORD cookie) { return ObjectConfigChangeCallbacks.Unregister(cookie); }

    void OnValueChangeForRegisteredOnAll(unsigned int id, const QELVALUE& newValue, const QELVALUE& oldValue, bool flag,
                                         const std::string& source) const {
        ValueChangeAllCallbacks.CallAll(id, newValue, oldValue, flag, source);
    }
    void OnChange(unsigned int id) const { ObjectChangeCallbacks.CallAll(id); }
    void OnObjectConfigChange(unsigned int id) const { ObjectConfigChangeCallbacks.CallAll(id); }

    // Read by other threads to skip work while the container is destroyed.
    std::atomic<DWORD> State{Normal};
    FunctionList<ValueChangeAll> ValueChangeAllCallbacks;
    FunctionList<ObjectChange> ObjectChangeCallbacks;
    FunctionList<ObjectChange> ObjectConfigChangeCallbacks;

private:
    mutable std::once_flag m_fieldHandlerTableOnce;
    mutable std::shared_ptr<QelFieldHandlerTable> m_fieldHandlerTable;
};

// The process-wide instance. Creating, adopting and emptying it are
// serialised by one lock.
extern std::unique_ptr<QelDomContainer> g_GlobalDomContainer_ptr;

QelDomContainer* GetGlobalContainer();
bool CreateGlobalContainer();
// Adopts a heap-allocated container when none exists; otherwise the caller keeps it.
void SetGlobalContainer(QelDomContainer* container);
void DestroyGlobalContainer();

#include "Include/qelDOMcntFactory.h"
