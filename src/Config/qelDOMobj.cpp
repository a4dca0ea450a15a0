/*
 * Gives model objects their identity, default state operations, metadata and change notice.
 * Construction goes through AddObjectToContainer, which registers the object or leaves that to the
 * container's factory, depending on the mode; destruction takes the entry out again. A change
 * travels from OnChange through a job queued on the notify handler to HandleOnObjectChange, which
 * tells the container. The job holds only a weak pointer, so a notice needs an object owned by a
 * shared pointer.
 */
#include "Config/qelDOMobj.h"

#include "Config/qelDOMcnt.h"
#include "Config/qelValue.h"
#include "Include/qelNotifyHandler.h"
#include "PAL/qelLog.h"

DWORD QelObjectHandler::AddObjectToContainer(ContainerManaged mode, DWORD id, QelObject* object) {
    if (object == nullptr) return QelObject::InvalidId;
    // The id goes back unregistered and is provisional: the container's factory makes the entry
    // and settles the id after construction.
    if (mode == Managed) {
        QEL_LOG(Verbose, "Create managed object '{}' and ID was assigned later by contaiener.", object->GetName());
        return id;
    }
    // Set before the registry sees the object, so that its entry does not own it.
    if (m_registrationState != EntrySharesOwner) m_registrationState = EntryDoesNotOwn;
    const DWORD registered = object->GetContainer().Add(id, object);
    if (registered == QelObject::InvalidId) {
        QEL_LOG(Error, "Failed add unmanaged object with ID: {}", id);
        return QelObject::InvalidId;
    }
    QEL_LOG(Verbose, "Create unmanaged object: {}", registered);
    return registered;
}

QelObject::QelObject(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id)
    : m_name(name.empty() ? std::string("Object") : std::move(name)), m_container(container) {
    // The id argument is dropped in this mode: m_id stays InvalidId, so the destructor leaves the
    // registry alone.
    if (mode == Unregistered) return;
    // The registry may already have written the id; the result is the one to keep.
    const DWORD assigned = AddObjectToContainer(mode, id, this);
    m_id = assigned;
}

QelObject::QelObject(ContainerManaged mode, QelDomContainer& container)
    : QelObject(mode, container, "Object", InvalidId) {}

// Delegates as Unregistered so that the base constructor does not register yet. The state must be
// EntrySharesOwner before the registry sees the object, and AddObjectToContainer then leaves that
// state as it is.
QelObject::QelObject(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id, OwnedElsewhere)
    : QelObject(Unregistered, container, std::move(name), id) {
    if (mode == Unregistered) return;
    if (mode == Unmanaged) SetSharesOwner();
    m_id = AddObjectToContainer(mode, id, this);
}

QelObject::~QelObject() {
    if (m_id == InvalidId) return;
    // Only the entry that holds this very object: a refused object may carry
    // the id of another one.
    m_container.Remove(this);
    QEL_LOG(Verbose, "Delete Object:{}", m_id);
}

void QelObject::CopyContents(const QelObject& other) {
    // Self-copy and a source of another type code are ignored without an error.
    if (&other == this || other.GetType() != GetType()) return;
    m_name = other.m_name;
    m_enabled = other.m_enabled;
    m_uiFlags = other.m_uiFlags;
    m_metaData = other.m_metaData;
}

bool QelObject::GetState(std::string& text) {
    text.clear();
    return true;
}

// The overloads with a user drop it and call the virtual form without one, so a class that
// overrides only the shorter form serves both.
bool QelObject::GetState(std::string& text, std::string_view) { return GetState(text); }

bool QelObject::GetState(QELVALUE&) { return true; }

bool QelObject::GetState(QELVALUE& value, std::string_view) { return GetState(value); }

bool QelObject::SetState(std::string) { return true; }

bool QelObject::SetState(std::string text, std::string_view) { return SetState(std::move(text)); }

bool QelObject::SetState(const QELVALUE&, unsigned int) { return true; }

bool QelObject::SetState(const QELVALUE& value, unsigned int triggerId, std::string_view) {
    return SetState(value, triggerId);
}

void QelObject::SetMetaData(std::string_view key, std::string value) {
    // The map's std::less<> allows a lookup by string_view, so a key string is built only for a
    // new key.
    const auto it = m_metaData.find(key);
    if (it != m_metaData.end())
        it->second = std::move(value);
    else
        m_metaData.emplace(std::string(key), std::move(value));
}

void QelObject::SetMetaData(std::string&& key, std::string value) { m_metaData.insert_or_assign(std::move(key), std::move(value)); }

bool QelObject::AddMetaData(std::string_view key, std::string value) {
    // An existing value is replaced, and the result is true in that case too.
    SetMetaData(key, std::move(value));
    return true;
}

bool QelObject::AddMetaData(std::string&& key, std::string value) {
    SetMetaData(std::move(key), std::move(value));
    return true;
}

std::optional<std::string> QelObject::GetMetaData(std::string_view key) const {
    const auto it = m_metaData.find(key);
    if (it == m_metaData.end()) return std::nullopt;
    return it->second;
}

bool QelObject::RemoveMetaData(std::string_view key) {
    const auto it = m_metaData.find(key);
    if (it == m_metaData.end()) return false;
    m_metaData.erase(it);
    return true;
}

void QelObject::OnChange() {
    QelEventNotifyHandler* handler = QelEventNotifyHandler::sm_pValueEventHandlerInstance.load();
    if (handler == nullptr) return;
    if (!handler->IsRunning()) {
        QEL_LOG(Info, "Notify object configuration change handler not running so ignore notify. Object ID = {}", m_id);
        return;
    }
    // weak_from_this gives an expired pointer where shared_from_this would throw, which is also
    // the case while the constructor still runs. Being weak, the queued job does not prolong the
    // object's life.
    std::weak_ptr<QelObject> self = weak_from_this();
    if (self.expired()) {
        // Nothing owns the object by shared pointer, so no job could reach it.
        QEL_LOG(Error, "Object ID = {} is not owned by a shared pointer, so ignore notify.", m_id);
        return;
    }
    handler->InsertEventEntry([self = std::move(self)] {
        // The lock keeps the object alive until the notice is done; it is empty when the last
        // owner let go while the job waited.
        const std::shared_ptr<QelObject> object = self.lock();
        if (!object) {
            QEL_LOG(Error, "Object pointer is NULL.");
            return;
        }
        object->HandleOnObjectChange();
    });
}

void QelObject::HandleOnObjectChange() { m_container.OnChange(m_id); }
