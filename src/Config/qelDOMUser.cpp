/*
 * Keeps a user's login data behind one mutex per user and creates users inside their collection.
 * Each accessor locks for a single field, so two calls in a row may see the state before and after
 * another thread's change.
 */
#include "Config/qelDOMUser.h"

#include "PAL/qelLog.h"

QelUser::QelUser(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelUser::~QelUser() = default;

std::string QelUser::GetPasswordHash() const {
    std::lock_guard guard(m_lock);
    return m_passwordHash;
}

void QelUser::SetPasswordHash(std::string hash) {
    std::lock_guard guard(m_lock);
    // The swap leaves the old text in the parameter, which is destroyed after the guard, so no
    // memory is freed under the lock.
    m_passwordHash.swap(hash);
}

std::string QelUser::GetDisplayName() const {
    std::lock_guard guard(m_lock);
    return m_displayName;
}

void QelUser::SetDisplayName(std::string name) {
    std::lock_guard guard(m_lock);
    m_displayName.swap(name);
}

bool QelUser::GetPasswordNeedsChangeByUser() const {
    std::lock_guard guard(m_lock);
    return m_passwordNeedsChange;
}

void QelUser::SetPasswordNeedsChangeByUser(bool needsChange) {
    std::lock_guard guard(m_lock);
    m_passwordNeedsChange = needsChange;
}

unsigned int QelUser::GetProfileID() const {
    std::lock_guard guard(m_lock);
    return m_profileId;
}

void QelUser::SetProfileID(unsigned int id) {
    std::lock_guard guard(m_lock);
    m_profileId = id;
}

QelUsers::QelUsers(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelUsers::~QelUsers() = default;

// Creating and adding are separate steps, and the log text tells which one failed. A user that was
// created but could not be added is not returned.
std::shared_ptr<QelUser> QelUsers::AddUser_ptr(unsigned int id, std::string name) {
    std::shared_ptr<QelUser> user = GetContainer().CreateObject_ptr<QelUser>(Managed, std::move(name), id);
    if (!user) {
        QEL_LOG(Error, "QelUsers::AddUser create failed!");
        return {};
    }
    if (GetContainer().AddCreatedTo(*this, *user)) return user;
    QEL_LOG(Error, "QelUsers::AddUser failed!");
    return {};
}
