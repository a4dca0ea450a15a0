/*
 * Keeps an append-only list of distinct names and hands out stable indexes into it. A lookup first
 * scans the names already published through the atomic size, without a lock. A miss takes the
 * append lock, checks what was added meanwhile, writes the new name and only then raises the size.
 * An owner object stores such an index and resolves it through the shared table.
 */
#include "Config/qelFieldHandler.h"

#include <bit>
#include <limits>

QelFieldHandlerTable::Slot QelFieldHandlerTable::SlotOf(std::size_t index) {
    // Chunk k starts at index 16 * (2^k - 1). Index 50 gives 50 / 16 + 1 = 4, bit width 3, so
    // chunk 2 and offset 50 - 48 = 2.
    const std::size_t chunk = std::bit_width(index / kFirstChunk + 1) - 1;
    return {chunk, index - kFirstChunk * ((std::size_t{1} << chunk) - 1)};
}

const std::string& QelFieldHandlerTable::At(std::size_t index) const {
    const Slot slot = SlotOf(index);
    return m_chunks[slot.chunk][slot.offset];
}

int QelFieldHandlerTable::Find(std::string_view name, std::size_t from, std::size_t to) const {
    for (std::size_t index = from; index < to; ++index)
        if (At(index) == name) return static_cast<int>(index);
    return None;
}

int QelFieldHandlerTable::IndexOf(std::string_view name) {
    if (name.empty()) return None;
    const std::size_t seen = m_size.load(std::memory_order_acquire);
    if (const int found = Find(name, 0, seen); found != None) return found;
    std::lock_guard lock(m_appendLock);
    const std::size_t size = m_size.load(std::memory_order_relaxed);
    // Another thread may have appended between the scan and the lock. Only [seen, size) is new;
    // without this second look a name could be stored twice.
    if (const int found = Find(name, seen, size); found != None) return found;
    if (size >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return None;
    const Slot slot = SlotOf(size);
    if (!m_chunks[slot.chunk]) m_chunks[slot.chunk] = std::make_unique<std::string[]>(kFirstChunk << slot.chunk);
    m_chunks[slot.chunk][slot.offset] = name;
    m_size.store(size + 1, std::memory_order_release);
    return static_cast<int>(size);
}

std::string_view QelFieldHandlerTable::NameAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_size.load(std::memory_order_acquire)) return {};
    return At(static_cast<std::size_t>(index));
}

std::size_t QelFieldHandlerTable::Size() const { return m_size.load(std::memory_order_acquire); }

void QelOwnFieldHandler::Set(const std::string& name) {
    m_index.store(m_table ? m_table->IndexOf(name) : QelFieldHandlerTable::None, std::memory_order_release);
}

std::string_view QelOwnFieldHandler::Name() const { return m_table ? m_table->NameAt(Index()) : std::string_view{}; }

bool QelOwnFieldHandler::SetParams(QelFieldHandlerParams& params) {
    if (!IsSet()) return false;
    m_params.swap(params);
    return true;
}
