#include "Config/qelRtUpdateEventHandler.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A slot's id while one thread claims or frees it: no other thread can claim,
// remove or evict it meanwhile, and it counts as not in use.
constexpr DWORD Busy = 0x80000000;

bool IsClientId(DWORD client) { return client >= 1 && client <= QelRtUpdateEventHandler::MaxClients; }

}  // namespace

DWORD QelRtUpdateEventHandler::CLIENT::GetClientID() const {
    const DWORD id = m_clientId.load(std::memory_order_acquire);
    return id == Busy ? 0 : id;
}

QelRtUpdateEventHandler::QelRtUpdateEventHandler()
    : m_ClientEvents{QelEvent(m_Events, 4), QelEvent(m_Events, 1), QelEvent(m_Events, 2), QelEvent(m_Events, 3)} {
    m_Events.Create("RtUpdateEvents");
}

bool QelRtUpdateEventHandler::TryClaim(DWORD client) {
    CLIENT& record = m_Clients[client];
    DWORD expected = 0;
    if (!record.m_clientId.compare_exchange_strong(expected, Busy, std::memory_order_acq_rel)) return false;
    // The poll time is fresh before the slot shows as in use, so no other
    // thread can find the new client idle.
    record.LastPoll.Store(qel_time::GetLocalTime());
    record.m_clientId.store(client, std::memory_order_release);
    return true;
}

void QelRtUpdateEventHandler::Release(DWORD client) {
    CLIENT& record = m_Clients[client];
    record.WatchList.RemoveAll();
    GetClientEvent(client).Reset();
    record.m_clientId.store(0, std::memory_order_release);
}

bool QelRtUpdateEventHandler::IsIdle(const CLIENT& record) const {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::int64_t idleMs =
        (std::int64_t{qel_time::GetLocalTime().Seconds} - std::int64_t{record.LastPoll.Load().Seconds}) * 1000;
    const std::int64_t timeout =
        std::clamp<std::int64_t>(record.PollTimeout.count(), Limits::min() / 2, Limits::max() / 2);
    return idleMs > 2 * timeout;
}

DWORD QelRtUpdateEventHandler::AddClient() {
    for (DWORD client = 1; client <= MaxClients; ++client) {
        if (TryClaim(client)) return client;
        if (RemoveIdleClient(client) && TryClaim(client)) return client;
    }
    return 0;
}

bool QelRtUpdateEventHandler::RemoveClient(DWORD client) {
    if (!IsClientId(client)) return false;
    DWORD expected = client;
    if (!m_Clients[client].m_clientId.compare_exchange_strong(expected, Busy, std::memory_order_acq_rel)) return false;
    Release(client);
    return true;
}

bool QelRtUpdateEventHandler::RemoveIdleClient(DWORD client) {
    if (!IsClientInUse(client) || !IsIdle(m_Clients[client])) return false;
    CLIENT& record = m_Clients[client];
    DWORD expected = client;
    if (!record.m_clientId.compare_exchange_strong(expected, Busy, std::memory_order_acq_rel)) return false;
    // The slot may have been freed and taken by a new client since the test.
    if (!IsIdle(record)) {
        record.m_clientId.store(client, std::memory_order_release);
        return false;
    }
    Release(client);
    return true;
}

bool QelRtUpdateEventHandler::IsClientInUse(DWORD client) const {
    return IsClientId(client) && m_Clients[client].m_clientId.load(std::memory_order_acquire) == client;
}

QelEvent& QelRtUpdateEventHandler::GetClientEvent(DWORD client) {
    return m_ClientEvents[IsClientId(client) ? client : 0];
}

const QelEvent& QelRtUpdateEventHandler::GetClientEvent(DWORD client) const {
    return m_ClientEvents[IsClientId(client) ? client : 0];
}
