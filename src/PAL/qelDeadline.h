#pragma once
// Deadlines for the timed waits of the platform classes.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "PAL/qelTypes.h"

namespace QelPalDetail {

// now + timeoutMs (negative counts as 0); empty when the deadline does not
// fit into a timespec.
inline std::optional<timespec> DeadlineAfter(const timespec& now, LONGLONG timeoutMs) {
    if (timeoutMs < 0) timeoutMs = 0;
    constexpr auto maxSeconds = std::numeric_limits<time_t>::max();
    const LONGLONG seconds = timeoutMs / 1000;
    if (seconds > static_cast<LONGLONG>(maxSeconds) - now.tv_sec - 1) return std::nullopt;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(now.tv_sec + seconds);
    long nanoseconds = now.tv_nsec + static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (nanoseconds >= 1000000000L) {
        nanoseconds -= 1000000000L;
        ++deadline.tv_sec;
    }
    deadline.tv_nsec = nanoseconds;
    return deadline;
}

// The next piece of a sleep of remainingMs (> 0): all of it when a timespec
// holds it, else the most whole seconds time_t holds (32 bits on the target).
struct SleepStep {
    timespec span;
    std::int64_t ms;  // the part of remainingMs that span covers
};

inline SleepStep NextSleepStep(std::int64_t remainingMs) {
    constexpr std::int64_t maxSeconds =
        std::min<std::int64_t>(std::numeric_limits<time_t>::max(), std::numeric_limits<std::int64_t>::max() / 1000);
    if (remainingMs / 1000 >= maxSeconds) return {{static_cast<time_t>(maxSeconds), 0}, maxSeconds * 1000};
    return {{static_cast<time_t>(remainingMs / 1000), static_cast<long>(remainingMs % 1000) * 1000000L}, remainingMs};
}

}  // namespace QelPalDetail
