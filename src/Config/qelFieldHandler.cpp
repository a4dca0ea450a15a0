#include "Config/qelFieldHandler.h"

#include <algorithm>
#include <mutex>

int QelFieldHandlerTable::IndexOf(std::string_view name) {
    if (name.empty()) return None;
    std::unique_lock lock(m_lock);
    const auto it = std::find(m_names.begin(), m_names.end(), name);
    if (it != m_names.end()) return static_cast<int>(it - m_names.begin());
    m_names.emplace_back(name);
    return static_cast<int>(m_names.size() - 1);
}

std::string_view QelFieldHandlerTable::NameAt(int index) const {
    if (index < 0) return {};
    std::shared_lock lock(m_lock);
    if (static_cast<std::size_t>(index) >= m_names.size()) return {};
    return m_names[static_cast<std::size_t>(index)];
}

std::size_t QelFieldHandlerTable::Size() const {
    std::shared_lock lock(m_lock);
    return m_names.size();
}

void QelOwnFieldHandler::Set(const std::string& name) {
    m_index = m_table ? m_table->IndexOf(name) : QelFieldHandlerTable::None;
}

std::string_view QelOwnFieldHandler::Name() const { return m_table ? m_table->NameAt(m_index) : std::string_view{}; }

bool QelOwnFieldHandler::SetParams(QelFieldHandlerParams& params) {
    if (!IsSet()) return false;
    m_params.swap(params);
    return true;
}
