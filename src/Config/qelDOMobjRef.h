#pragma once
// QelObjectRef: stands for an object the host knows by its URN, which is the
// reference's name. Once resolved by the host's handler, every state
// operation goes to that handler. Beside this the reference caches a value
// that the host pushes in (SetValue) and that rules read (GetValue).
// QelObjectRefs: their collection (root collection 48).
//
// The resolution state and both values are guarded by the reference's own
// mutex, which is never held while the handler runs: a handler may call
// back into the same reference.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelValue.h"
#include "PAL/qelTypes.h"

// Implemented by the host; installed by storing its address in
// QelObjectRef::sm_pHandler. Called on the caller's thread, so it must be
// safe to call from any thread. The library never deletes it.
class IQelObjectRefHandler {
public:
    // Fills the resolved text (non-empty) and id (neither 0 nor 0xFFFFFFFF)
    // of the URN; the id comes in as 0xFFFFFFFF, the text as last resolved.
    virtual bool Resolve(const std::string& urn, std::string& resolvedText, unsigned int& resolvedId) = 0;
    virtual bool GetState(QelObjectRef& reference, QELVALUE& value) = 0;
    virtual bool GetState(QelObjectRef& reference, std::string& text) = 0;
    virtual bool SetState(QelObjectRef& reference, const QELVALUE& value, unsigned int triggerId) = 0;
    virtual bool SetState(QelObjectRef& reference, const char* text, const char* user) = 0;
    virtual bool GetObjectConfiguration(const QelObjectRef& reference, std::string& configuration) = 0;
    // Called from the reference's constructor when it resolved at once: the
    // reference is still under construction, not yet registered under its
    // final id, not in a collection and not owned by a shared pointer. Its
    // name and resolution may be read; no shared pointer may be taken.
    virtual bool OnReferenceCreated(QelObjectRef& reference) = 0;

protected:
    ~IQelObjectRefHandler() = default;
};

class QelObjectRef : public DOM::Typed<QelObjectRef, QelObject>,
                     public QelDomContainer::InContainer<QelObjectRef, 48> {
public:
    // Installed by the host before the runtime starts; null means none.
    static std::atomic<IQelObjectRefHandler*> sm_pHandler;

    // Resolves at once when a handler is installed.
    QelObjectRef(ContainerManaged mode, QelDomContainer& container, std::string urn, unsigned int id);
    ~QelObjectRef() override;

    // True when resolved afterwards; asks the handler only while unresolved.
    bool TryResolve() const;
    // Unresolved until the next state operation resolves again; the resolved
    // text stays.
    void ClearResolvedState() const;
    // Resolved by this only when the resolved text is not empty.
    void SetResolved(unsigned int id) const;
    bool IsResolved() const;
    std::string GetResolvedText() const;
    unsigned int GetResolvedId() const;

    // Stored for the host, 0 to 7; a larger value is refused.
    bool SetOperations(unsigned char operations);
    unsigned char GetOperations() const { return m_operations.load(std::memory_order_relaxed); }

    bool GetObjectConfiguration(std::string& configuration) const;

    // A copy of the cached value.
    QELVALUE GetValue() const;
    // Takes type, payload and text; the state follows from the type.
    void SetValue(const QELVALUE& value);
    // Not used by the reference itself; value-change conditions read it as
    // the previous value.
    QELVALUE GetSecondValue() const;
    void SetSecondValue(const QELVALUE& value);

    // The state operations go to the handler once resolved; false without a
    // handler or a resolution.
    bool GetState(std::string& text) override;
    bool GetState(QELVALUE& value) override;
    // Goes to the handler's text write with an empty user text.
    bool SetState(std::string text) override;
    bool SetState(std::string text, std::string_view user) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId) override;
    using QelObject::GetState;
    using QelObject::SetState;

private:
    // The handler to forward to once resolved; null when there is none or
    // the reference does not resolve.
    IQelObjectRefHandler* ResolvedHandler() const;
    bool TryResolve(IQelObjectRefHandler* handler) const;
    bool IsResolvedLocked() const;

    mutable std::mutex m_lock;
    mutable std::string m_resolvedText;
    mutable unsigned int m_resolvedId = InvalidId;
    std::atomic<unsigned char> m_operations{7};
    QELVALUE m_value;
    QELVALUE m_secondValue;
};

class QelObjectRefs : public DOM::Typed<QelObjectRefs, QelEnum> {
public:
    QelObjectRefs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelObjectRefs() override;

    // A managed reference to the URN, appended here; empty when creating or
    // adding fails.
    std::shared_ptr<QelObjectRef> AddObjectRef_ptr(std::string urn, unsigned int id);

    // Stored for the host.
    DWORD Number = InvalidId;
};
