#pragma once
// QelObject: the base of every object of the model.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Config/qelAuthRights.h"
#include "Include/qelDOMtypes.h"
#include "PAL/qelError.h"
#include "PAL/qelTypes.h"

class QelDomContainer;
class QelObjectMap;
struct QELVALUE;

// The registration of an object with its container, decided by the mode that
// every model constructor takes first.
class QelObjectHandler {
public:
    enum ContainerManaged : DWORD {
        Managed = 0,       // created, owned and registered by the container's factory
        Unmanaged = 1,     // registers itself under its own id; the entry does not own it
        Unregistered = 2,  // never registered
        NotRegistered = Unregistered,
    };

    // What a registry entry made from a raw pointer is to the object.
    enum RegistrationState : DWORD {
        EntryOwns = 0,         // the entry owns it
        EntryDoesNotOwn = 1,   // registered at construction (mode Unmanaged); a non-owning entry
        EntrySharesOwner = 2,  // owned by a shared pointer elsewhere: the entry hands out that owner
    };

    DWORD GetRegistrationState() const { return m_registrationState; }

protected:
    QelObjectHandler() = default;
    ~QelObjectHandler() = default;

    // The registration step of the constructor; the id the object is to keep.
    // In mode Unmanaged the state becomes EntryDoesNotOwn unless it is
    // EntrySharesOwner already.
    DWORD AddObjectToContainer(ContainerManaged mode, DWORD id, QelObject* object);
    void SetSharesOwner() { m_registrationState = EntrySharesOwner; }

private:
    DWORD m_registrationState = 0;
};

class QelObject : public DOM::Typed<QelObject, DOM::TypedWithoutParent>,
                  public QelError,
                  public Auth::ObjectRights,
                  protected QelObjectHandler,
                  public std::enable_shared_from_this<QelObject> {
public:
    static constexpr DWORD InvalidId = 0xFFFFFFFF;

    using QelUIFlags = DWORD;
    using MetaData = std::map<std::string, std::string, std::less<>>;

    // Deleter of the registry's non-owning entries; it knows the id from the
    // moment the entry is made and never reads the object.
    struct NoObjectDeleter;

    QelObject(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id);
    QelObject(ContainerManaged mode, QelDomContainer& container);
    QelObject(const QelObject&) = delete;
    QelObject& operator=(const QelObject&) = delete;
    ~QelObject() override;

    // Copies name, enabled flag, UI flags and metadata from an object of the
    // same type code; never the id, the rights or the registration.
    virtual void CopyContents(const QelObject& other);

    virtual bool GetState(std::string& text);
    virtual bool GetState(std::string& text, std::string_view user);
    virtual bool GetState(QELVALUE& value);
    virtual bool GetState(QELVALUE& value, std::string_view user);
    virtual bool SetState(std::string text);
    virtual bool SetState(std::string text, std::string_view user);
    virtual bool SetState(const QELVALUE& value, unsigned int triggerId);
    virtual bool SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user);

    // The rights of the container's hub; none without a hub.
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override;

    DWORD GetID() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    QelUIFlags GetUIFlags() const { return m_uiFlags; }
    void SetUIFlags(QelUIFlags flags) { m_uiFlags = flags; }
    QelDomContainer& GetContainer() const { return m_container; }

    void SetMetaData(std::string_view key, std::string value);
    void SetMetaData(std::string&& key, std::string value);
    bool AddMetaData(std::string_view key, std::string value);
    bool AddMetaData(std::string&& key, std::string value);
    std::optional<std::string> GetMetaData(std::string_view key) const;
    bool RemoveMetaData(std::string_view key);
    void ClearMetaData() { m_metaData.clear(); }
    const MetaData& GetAllMetaData() const { return m_metaData; }

    // The text by which a host names the object: the prefix, a kind tag, the
    // names of the objects above it and its own name. A non-empty device
    // qualifier and "." stand before every device name. An object reference
    // answers its name alone. Reads linked objects while it holds them; an
    // upward walk stops at an object it has met before.
    std::string GetQualifiedUrn(std::string prefix, const std::string& deviceQualifier) const;
    std::string GetQualifiedUrn(std::string prefix) const { return GetQualifiedUrn(std::move(prefix), {}); }
    // The prefix, "oid:" and the id; an object reference answers its name.
    std::string GetQualifiedUrnByObjectId(const std::string& prefix) const;

    // The name shown to people: a datapoint on a channel is shown under the
    // channel's name, with " | " and its own name when qualifyDatapoint is
    // true and the channel shows at least two enabled, visible datapoints.
    void GetFullName(std::string& text, bool qualifyDatapoint) const;
    void GetFullName(std::string& text) const { GetFullName(text, true); }
    std::string GetFullName() const {
        std::string text;
        GetFullName(text, true);
        return text;
    }

    // Queues the change notification on the notify-handler thread.
    void OnChange();
    // Body of that notification: the container's OnChange with this id.
    void HandleOnObjectChange();

    // A typed shared pointer to this object; throws std::bad_weak_ptr when no
    // shared pointer owns it, empty (and logged) when it is not a T.
    template <class T>
    std::shared_ptr<T> GetThis_ptr();
    template <class T>
    std::shared_ptr<const T> GetThis_ptr() const;

    static DWORD GetTypeFromName(std::string_view name) { return DOM::TypeOfName(name); }
    static std::string_view GetNameFromType(DWORD type) { return DOM::NameOfType(type); }

    using QelObjectHandler::GetRegistrationState;

protected:
    // For an object that a shared pointer owns outside the registry, such as
    // a hub made with std::make_shared: in mode Unmanaged its entry never
    // owns it and never links its shared-from-this reference, so that the
    // owner links it and every lookup hands out the owner's pointer. Until a
    // shared pointer owns the object, lookups give a pointer that owns nothing.
    struct OwnedElsewhere {};
    QelObject(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id, OwnedElsewhere);

private:
    friend class QelObjectMap;
    friend class QelDomContainer;  // the factory unsets the id of a refused object

    DWORD m_id = InvalidId;
    std::string m_name;
    bool m_enabled = true;
    QelUIFlags m_uiFlags = 1;
    MetaData m_metaData;
    QelDomContainer& m_container;
};

#include "Include/qelDOMobj.h"
