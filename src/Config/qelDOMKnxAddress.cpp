// The hub's datapoint-to-KNX address map.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "Config/qelDOM.h"

using Handler = QelDOM::DataPointKnxAddressHandler;

Handler::DataPointKnxAddressHandler() : m_map(1) { m_map.max_load_factor(1.0f); }

// The map is taken by value, so after the swap the parameter holds the old entries and outlives
// the inner block. Readers wait for the swap alone.
void Handler::SetDataPointKnxAddressMap(KnxAddressMap map) {
    {
        std::unique_lock lock(m_lock);
        m_map.swap(map);
    }
    // The old entries go here, after the lock is dropped.
}

// The copy is made under the shared lock, so later changes to the map do not show in it.
QelDOM::KnxAddressMap Handler::GetDataPointKnxAddressMap() const {
    std::shared_lock lock(m_lock);
    return m_map;
}

// Entries already held win, and their rivals stay in the caller's map. Holding ids 1 and 2 and
// given 2 and 3, it takes 3, leaves 2 and returns false; true means everything moved over.
bool Handler::MergeDataPointKnxAddressMap(KnxAddressMap& map) {
    std::unique_lock lock(m_lock);
    // Room first, so no node is lost to a failed rehash on the way.
    m_map.reserve(m_map.size() + map.size());
    for (auto it = map.begin(); it != map.end();) {
        // The iterator steps on before its node is extracted, because it could not be advanced
        // from a node that has left the map.
        if (m_map.contains(it->first))
            ++it;
        else
            m_map.insert(map.extract(it++));
    }
    return map.empty();
}

void Handler::SetDataPointKnxAddress(DWORD dataPointId, KNXADR address) {
    std::unique_lock lock(m_lock);
    m_map.insert_or_assign(dataPointId, std::move(address));
}

bool Handler::RemoveDataPointKnxAddress(DWORD dataPointId) {
    std::unique_lock lock(m_lock);
    return m_map.erase(dataPointId) != 0;
}

bool Handler::HasKnxAddressInformation(DWORD dataPointId) const {
    std::shared_lock lock(m_lock);
    return m_map.contains(dataPointId);
}

std::optional<QelDOM::KNXADR> Handler::GetKnxAddressInformation(DWORD dataPointId) const {
    std::shared_lock lock(m_lock);
    const auto it = m_map.find(dataPointId);
    if (it == m_map.end()) return std::nullopt;
    return it->second;
}

void Handler::ClearDataPointKnxAddressMap() { SetDataPointKnxAddressMap({}); }
