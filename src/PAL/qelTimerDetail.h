#pragma once
// The clock of the process's timer scheduler, as tests drive it.
#include <chrono>

namespace QelPalDetail {

class TimerClock {
public:
    // Moves the scheduler's monotonic now forward by `by` (a negative span
    // counts as 0) and wakes the scheduler: the expiries the jump crosses are
    // handled as if that much time had passed. The clock stays moved; the
    // scheduler's waits still end at the right moment of CLOCK_MONOTONIC, so
    // due times measured on the real clock keep their lengths.
    static void Advance(std::chrono::milliseconds by);
};

}  // namespace QelPalDetail
