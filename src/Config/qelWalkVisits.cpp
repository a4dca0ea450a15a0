/*
 * One set insertion both tests an id and records it as entered.
 */
#include "Config/qelWalkVisits.h"

#include "PAL/qelLog.h"

bool QelWalkVisits::Enter(DWORD id) {
    if (m_entered.insert(id).second) return true;
    QEL_LOG_AS(Error, m_walk, "{}: id= {} met again; skipped", m_walk, id);
    return false;
}
