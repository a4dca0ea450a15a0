#pragma once
// Transforms: shifts and clamps of the transformed times of a Range. The raw
// times stay as the time point produced them. A transform returns the empty
// Range when nothing of the given one remains; none logs or throws.
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

#include "Timer/qelTimerClone.h"
#include "Timer/qelTimerRange.h"

namespace QEL::Timer {

class ITransform : public Utils::cloneable<Utils::abstract_method<ITransform>> {
public:
    virtual Range operator()(Range range) = 0;
};

namespace Transform {

// Adds fixed seconds to the begin and the end; the end of a point follows its begin.
class Offset : public Utils::clone_inherit<Offset, ITransform> {
public:
    Offset(std::optional<std::chrono::seconds> begin, std::optional<std::chrono::seconds> end)
        : m_begin(begin), m_end(end) {}
    Range operator()(Range range) override;

private:
    std::optional<std::chrono::seconds> m_begin;
    std::optional<std::chrono::seconds> m_end;
};

// Moves begin and end by one random count of the range's unit, drawn anew for
// every Range uniformly from [-n, n]. A negative range counts as its absolute value.
class Random : public Utils::clone_inherit<Random, ITransform> {
public:
    using Engine = std::minstd_rand;  // 48271, 0, 2^31 - 1

    // Seeded from the operating system's random source.
    explicit Random(UnitDuration range);
    // Seeded with `seed` (reduced modulo the engine's modulus, 0 becoming 1).
    Random(UnitDuration range, std::uint32_t seed);

    Range operator()(Range range) override;
    // Moves the range by a shift drawn before, without a draw; it becomes the current shift.
    Range Apply(Range range, std::chrono::seconds shift);
    // The shift of the last application; empty before the first.
    std::optional<std::chrono::seconds> GetCurrentRandom() const { return m_current; }
    UnitDuration GetHalfWidth() const { return m_range; }

private:
    UnitDuration m_range;
    Engine m_engine;
    std::int32_t m_lower;
    std::int32_t m_upper;
    std::optional<std::chrono::seconds> m_current;
};

// Keeps a Range between an earliest time of day (on its raw begin's date) and
// a latest time of day (on its raw end's date), both resolved on the wall clock.
class TimeOfDay : public Utils::clone_inherit<TimeOfDay, ITransform> {
public:
    TimeOfDay(std::optional<Time::TimeOfDay> earliest, std::optional<Time::TimeOfDay> latest)
        : m_earliest(earliest), m_latest(latest) {}
    Range operator()(Range range) override;

private:
    std::optional<Time::TimeOfDay> m_earliest;
    std::optional<Time::TimeOfDay> m_latest;
};

}  // namespace Transform
}  // namespace QEL::Timer
