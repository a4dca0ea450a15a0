/*
 * Works out the current time from the first provider present: installed source, time mock, system
 * clock.
 */
#include "PAL/qelClock.h"

#include <atomic>

#include "PAL/qel_ntl.h"

namespace QEL::Clock {
namespace {

std::atomic<ClockSource*>& Source() {
    static std::atomic<ClockSource*> source{nullptr};
    return source;
}

}  // namespace

std::int64_t NowSeconds() {
    // The pointer is loaded once and tested and used from that copy, so a concurrent
    // SetSource(nullptr) cannot turn it null in between.
    if (const ClockSource* source = Source().load(std::memory_order_acquire)) return source->NowSeconds();
    if (qel_time::HasTimeMocking()) return qel_time::GetCurrentTime().Seconds;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ClockSource* SetSource(ClockSource* source) { return Source().exchange(source, std::memory_order_acq_rel); }

bool HasSource() { return Source().load(std::memory_order_acquire) != nullptr; }

}  // namespace QEL::Clock
