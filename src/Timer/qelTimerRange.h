#pragma once
// Range: what a time point yields for a moment (a begin and an end, each as
// the raw and the transformed time). PeriodicRange: an arithmetic sequence of
// times with forward iterators. Fixed-size values; nothing here allocates.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <variant>

#include "Time/qelTime.h"

namespace QEL::Timer {

class Range {
public:
    struct Value {
        Time raw;
        Time transformed;

        // The later of the two times; the transformed time on a tie.
        const Time& GetLatestTriggerTime() const { return transformed < raw ? raw : transformed; }
        bool operator==(const Value&) const = default;
    };

    Range() = default;
    Range(Time begin, Time end, bool isTheEnd = false)
        : m_values{Value{begin, begin}, Value{end, end}}, m_isTheEnd(isTheEnd) {}

    // Transformed times; transforms write through these.
    Time& Begin() { return m_values[0].transformed; }
    Time& End() { return m_values[1].transformed; }
    const Time& Begin() const { return m_values[0].transformed; }
    const Time& End() const { return m_values[1].transformed; }
    Time& RawBegin() { return m_values[0].raw; }
    Time& RawEnd() { return m_values[1].raw; }
    const Time& RawBegin() const { return m_values[0].raw; }
    const Time& RawEnd() const { return m_values[1].raw; }

    static constexpr unsigned int Size() { return 2; }
    static constexpr bool ValidIndex(unsigned int index) { return index < Size(); }
    // Index 0 the begin, 1 the end; callers test ValidIndex first.
    const Value& operator[](unsigned int index) const { return m_values[index]; }
    const Value& Back() const { return m_values[1]; }

    // Held when a raw time is set; the transformed times are not consulted.
    explicit operator bool() const { return static_cast<bool>(m_values[0].raw) || static_cast<bool>(m_values[1].raw); }
    // The closing range of a periodic sequence.
    bool IsTheEnd() const { return m_isTheEnd; }

    bool operator==(const Range&) const = default;

private:
    std::array<Value, 2> m_values{};
    bool m_isTheEnd = false;
};

// A count in one of eight units; the variant index is the unit index.
namespace Unit {
using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;
using Seconds = std::chrono::duration<std::int64_t>;
using Minutes = std::chrono::duration<std::int64_t, std::ratio<60>>;
using Hours = std::chrono::duration<std::int64_t, std::ratio<3600>>;
using Days = std::chrono::duration<std::int32_t, std::ratio<86400>>;
using Months = std::chrono::duration<std::int32_t, std::ratio<2629746>>;  // average month
using Years = std::chrono::duration<std::int32_t, std::ratio<31556952>>;  // average year
using Weeks = std::chrono::duration<std::int32_t, std::ratio<604800>>;
}  // namespace Unit

using UnitDuration = std::variant<Unit::Milliseconds, Unit::Seconds, Unit::Minutes, Unit::Hours, Unit::Days,
                                  Unit::Months, Unit::Years, Unit::Weeks>;

// Whole seconds of a count: milliseconds truncated toward zero, computed in 64 bits.
std::int64_t ToSeconds(const UnitDuration& d);
// The count as it is stored (64 bits for every unit).
std::int64_t CountOf(const UnitDuration& d);

class PeriodicRange {
public:
    class const_iterator {
    public:
        const_iterator(std::int64_t step, Time current) : m_step(step), m_current(current) {}
        const Time& operator*() const { return m_current; }
        const Time* operator->() const { return &m_current; }
        const_iterator& operator++() {
            m_current.AddSeconds(std::chrono::seconds{m_step});
            return *this;
        }
        std::int64_t Step() const { return m_step; }
        bool operator==(const const_iterator& other) const { return m_current == other.m_current; }

    private:
        std::int64_t m_step;
        Time m_current;
    };

    class const_enditerator {
    public:
        explicit const_enditerator(std::optional<Time> end) : m_end(end) {}
        // An iterator has reached the end when one is set and it stands at or after it.
        bool Reached(const const_iterator& it) const { return m_end && !(*it < *m_end); }
        friend bool operator==(const const_iterator& it, const const_enditerator& end) { return end.Reached(it); }

    private:
        std::optional<Time> m_end;
    };

    // A recurrence of less than one second (zero, negative, or below 1000 ms)
    // would never advance: refused with an empty result.
    static std::optional<PeriodicRange> Create(Time begin, std::optional<Time> end, UnitDuration recurrence);
    static bool IsValidRecurrence(const UnitDuration& recurrence) { return ToSeconds(recurrence) > 0; }

    const_iterator begin() const { return const_iterator(m_step, m_begin); }
    // The first occurrence at or after `from`; begin() when the difference has no value.
    const_iterator begin(const Time& from) const;
    const_enditerator end() const { return const_enditerator(m_end); }
    bool IsTheEnd(const const_iterator& it) const { return it == end(); }
    UnitDuration GetRecurrence() const { return m_recurrence; }

private:
    PeriodicRange(Time begin, std::optional<Time> end, UnitDuration recurrence);

    Time m_begin;
    std::optional<Time> m_end;
    UnitDuration m_recurrence;
    std::int64_t m_step;  // seconds
};

}  // namespace QEL::Timer
