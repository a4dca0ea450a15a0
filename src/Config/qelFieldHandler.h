#pragma once
// Field handlers: the names of the host hooks that devices, components,
// channels and datapoints name. One table of names per container, shared by
// every object of it; each object keeps an index into that table and the
// parameters that go with its own handler.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PAL/qelTypes.h"

using QelFieldHandlerParams = std::vector<std::pair<std::string, std::string>>;

// Append-only: a name keeps its index, and views of it stay valid, for the
// life of the table. Safe to use from any thread: appends are serialised by
// a lock; reads take none (a name is written before the size that shows it).
class QelFieldHandlerTable {
public:
    static constexpr int None = -1;

    QelFieldHandlerTable() = default;
    QelFieldHandlerTable(const QelFieldHandlerTable&) = delete;
    QelFieldHandlerTable& operator=(const QelFieldHandlerTable&) = delete;

    // The index of the name (exact comparison), appended when it is new;
    // None for the empty name.
    int IndexOf(std::string_view name);
    // The name at the index; empty when the index is outside the table.
    std::string_view NameAt(int index) const;
    std::size_t Size() const;

private:
    // Chunk k holds kFirstChunk << k names; chunks are never moved or freed
    // before the table, and enough of them exist for every int index.
    static constexpr std::size_t kFirstChunk = 16;
    static constexpr std::size_t kChunks = 28;
    struct Slot {
        std::size_t chunk;
        std::size_t offset;
    };
    static Slot SlotOf(std::size_t index);
    const std::string& At(std::size_t index) const;
    // The first index in [from, to) that holds the name; None when none does.
    int Find(std::string_view name, std::size_t from, std::size_t to) const;

    std::mutex m_appendLock;
    std::atomic<std::size_t> m_size{0};
    std::array<std::unique_ptr<std::string[]>, kChunks> m_chunks;
};

// The field handler an object names itself: its index into the container's
// table and the parameters of that handler. The index is atomic (other
// threads resolve names while it may change); the parameters have no lock
// and are set while the project is built.
class QelOwnFieldHandler {
public:
    explicit QelOwnFieldHandler(std::shared_ptr<QelFieldHandlerTable> table) : m_table(std::move(table)) {}

    // The empty name sets no handler of its own (the object inherits again).
    void Set(const std::string& name);
    // The own name; empty when there is none.
    std::string_view Name() const;
    bool IsSet() const { return Index() >= 0; }
    int Index() const { return m_index.load(std::memory_order_acquire); }

    const QelFieldHandlerParams& Params() const { return m_params; }
    // Takes the list over (the previous one goes back into `params`); refused
    // without an own handler.
    bool SetParams(QelFieldHandlerParams& params);

private:
    std::shared_ptr<QelFieldHandlerTable> m_table;
    std::atomic<int> m_index{QelFieldHandlerTable::None};
    QelFieldHandlerParams m_params;
};
