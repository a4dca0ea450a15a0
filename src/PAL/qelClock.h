#pragma once
// The library's wall clock. Every read of the current time in the library goes
// through it: qel_time::GetCurrentTime/GetLocalTime, QELTIME::SetCurrentTime and
// SetLocalTime, QEL::Time::Now and what builds on them. By default it is the
// system clock. A host's qel_time mock (qel_time::SetTimeMocking) replaces it,
// and a ClockSource installed here replaces both. Seconds are kept in 64 bits;
// the 32-bit views (qel_time, QELTIME) are cut from them.
// Relative delays and time-outs use the monotonic clock (QelTickCount) instead.
#include <chrono>
#include <cstdint>

namespace QEL {

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Seconds since the epoch (UTC). Called from any thread.
    virtual std::int64_t NowSeconds() const = 0;
};

namespace Clock {

std::int64_t NowSeconds();
inline std::chrono::sys_seconds Now() { return std::chrono::sys_seconds{std::chrono::seconds{NowSeconds()}}; }

// Installs a source (nullptr: back to the mock or the system clock) and returns
// the previous one. The source must outlive its installation.
ClockSource* SetSource(ClockSource* source);
// True while a ClockSource is installed.
bool HasSource();

}  // namespace Clock
}  // namespace QEL
