/*
 * Forwards state reads and writes to the handler the host installed, once that handler has turned
 * the reference's URN into a text and an id. ResolvedHandler is the gate: it loads the handler,
 * resolves if needed and gives null when either fails, which the operations report as false. The
 * two cached values lie outside this path and are reached only through their own getters and
 * setters.
 */
#include "Config/qelDOMobjRef.h"

#include "PAL/qelLog.h"

std::atomic<IQelObjectRefHandler*> QelObjectRef::sm_pHandler{nullptr};

namespace {

bool IsValidResolution(const std::string& text, unsigned int id) {
    return !text.empty() && id != 0 && id != QelObject::InvalidId;
}

}  // namespace

QelObjectRef::QelObjectRef(ContainerManaged mode, QelDomContainer& container, std::string urn, unsigned int id)
    : Typed(mode, container, std::move(urn), id) {
    IQelObjectRefHandler* handler = sm_pHandler.load(std::memory_order_acquire);
    // One loaded pointer serves both calls, so the handler that resolved the reference is also the
    // one told of it.
    if (handler != nullptr && TryResolve(handler)) handler->OnReferenceCreated(*this);
}

QelObjectRef::~QelObjectRef() = default;

// The caller must hold m_lock. IsResolved takes that mutex itself and so cannot be used by code
// that already holds it, as std::mutex is not recursive.
bool QelObjectRef::IsResolvedLocked() const { return IsValidResolution(m_resolvedText, m_resolvedId); }

bool QelObjectRef::IsResolved() const {
    std::lock_guard guard(m_lock);
    return IsResolvedLocked();
}

bool QelObjectRef::TryResolve() const { return TryResolve(sm_pHandler.load(std::memory_order_acquire)); }

bool QelObjectRef::TryResolve(IQelObjectRefHandler* handler) const {
    std::string text;
    {
        std::lock_guard guard(m_lock);
        // Tested before the handler, so a resolved reference answers true even when none is
        // installed.
        if (IsResolvedLocked()) return true;
        if (handler == nullptr) return false;
        m_resolvedId = InvalidId;
        text = m_resolvedText;
    }
    unsigned int id = InvalidId;
    // Runs without the lock, so two threads may resolve at once, and the last to store its result
    // wins. The returned bool is not used: text and id decide, so a text with id 0 counts as
    // unresolved and the next call asks again.
    handler->Resolve(GetName(), text, id);
    const bool resolved = IsValidResolution(text, id);
    std::lock_guard guard(m_lock);
    m_resolvedText = std::move(text);
    m_resolvedId = id;
    return resolved;
}

IQelObjectRefHandler* QelObjectRef::ResolvedHandler() const {
    IQelObjectRefHandler* handler = sm_pHandler.load(std::memory_order_acquire);
    return handler != nullptr && TryResolve(handler) ? handler : nullptr;
}

void QelObjectRef::ClearResolvedState() const {
    std::lock_guard guard(m_lock);
    // Resetting the id is enough to make the reference unresolved; the kept text is handed to the
    // next Resolve.
    m_resolvedId = InvalidId;
}

void QelObjectRef::SetResolved(unsigned int id) const {
    std::lock_guard guard(m_lock);
    m_resolvedId = id;
}

std::string QelObjectRef::GetResolvedText() const {
    std::lock_guard guard(m_lock);
    return m_resolvedText;
}

unsigned int QelObjectRef::GetResolvedId() const {
    std::lock_guard guard(m_lock);
    return m_resolvedId;
}

bool QelObjectRef::SetOperations(unsigned char operations) {
    if (operations > 7) return false;
    // Relaxed order suffices because no other data is published through this value.
    m_operations.store(operations, std::memory_order_relaxed);
    return true;
}

bool QelObjectRef::GetObjectConfiguration(std::string& configuration) const {
    IQelObjectRefHandler* handler = ResolvedHandler();
    return handler != nullptr && handler->GetObjectConfiguration(*this, configuration);
}

QELVALUE QelObjectRef::GetValue() const {
    std::lock_guard guard(m_lock);
    return m_value;
}

void QelObjectRef::SetValue(const QELVALUE& value) {
    QELVALUE copy = value;
    copy.SetStateFromType();
    // The copy is made before locking and declared before the guard, so after the swap the old
    // value is destroyed once the mutex is free.
    std::lock_guard guard(m_lock);
    std::swap(m_value, copy);
}

QELVALUE QelObjectRef::GetSecondValue() const {
    std::lock_guard guard(m_lock);
    return m_secondValue;
}

void QelObjectRef::SetSecondValue(const QELVALUE& value) {
    // Unlike in SetValue, the state is taken as passed and not derived from the type.
    QELVALUE copy = value;
    std::lock_guard guard(m_lock);
    std::swap(m_secondValue, copy);
}

bool QelObjectRef::GetState(std::string& text) {
    IQelObjectRefHandler* handler = ResolvedHandler();
    return handler != nullptr && handler->GetState(*this, text);
}

bool QelObjectRef::GetState(QELVALUE& value) {
    IQelObjectRefHandler* handler = ResolvedHandler();
    return handler != nullptr && handler->GetState(*this, value);
}

bool QelObjectRef::SetState(std::string text) { return SetState(std::move(text), std::string_view()); }

bool QelObjectRef::SetState(std::string text, std::string_view user) {
    IQelObjectRefHandler* handler = ResolvedHandler();
    if (handler == nullptr) return false;
    // A string_view need not end in a null character, but the handler takes C strings. An empty
    // user arrives as "", not as null.
    const std::string terminatedUser(user);
    return handler->SetState(*this, text.c_str(), terminatedUser.c_str());
}

bool QelObjectRef::SetState(const QELVALUE& value, unsigned int triggerId) {
    IQelObjectRefHandler* handler = ResolvedHandler();
    return handler != nullptr && handler->SetState(*this, value, triggerId);
}

QelObjectRefs::QelObjectRefs(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelObjectRefs::~QelObjectRefs() = default;

std::shared_ptr<QelObjectRef> QelObjectRefs::AddObjectRef_ptr(std::string urn, unsigned int id) {
    std::shared_ptr<QelObjectRef> reference =
        GetContainer().CreateObjectAndAdd_ptr<QelObjectRef>(*this, std::move(urn), id);
    // The URN has been moved from by now, so the line can name only the id.
    if (!reference) QEL_LOG(Error, "QelObjectRefs::AddObjectRef failed - invalid ID = {}", id);
    return reference;
}
