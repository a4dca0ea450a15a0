/*
 * Refuses any request from the thread that already holds the lock exclusively; LockExclusive
 * records that thread, and both lock calls check it before they can block.
 */
#include "Config/qelRuleLock.h"

#include "PAL/qelLog.h"

bool QelRuleLock::OwnedByCaller(std::string_view caller) const {
    if (m_owner.load() != std::this_thread::get_id()) return false;
    QEL_LOG_AS(Error, caller, "{}: the rule lock is held by this thread; request refused", caller);
    return true;
}

bool QelRuleLock::LockExclusive(std::string_view caller) {
    if (OwnedByCaller(caller)) return false;
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    return true;
}

bool QelRuleLock::LockShared(std::string_view caller) {
    if (OwnedByCaller(caller)) return false;
    m_mutex.lock_shared();
    return true;
}

void QelRuleLock::UnlockExclusive() {
    // Cleared before the unlock: afterwards it could wipe the id that the next exclusive holder
    // has already stored.
    m_owner.store(std::thread::id{});
    m_mutex.unlock();
}
