#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include <date/date.h>

#include "PAL/qelClock.h"

namespace TestSupport {

// A wall clock that only moves when the test moves it, installed as the
// library's clock for the life of the object.
class FakeClock final : public QEL::ClockSource {
public:
    explicit FakeClock(std::chrono::sys_seconds start = std::chrono::sys_seconds{std::chrono::seconds{1700000000}})
        : m_seconds(start.time_since_epoch().count()), m_previous(QEL::Clock::SetSource(this)) {}
    ~FakeClock() override { QEL::Clock::SetSource(m_previous); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t NowSeconds() const override { return m_seconds.load(std::memory_order_acquire); }

    void Set(std::chrono::sys_seconds t) { m_seconds.store(t.time_since_epoch().count(), std::memory_order_release); }
    void Set(std::int64_t seconds) { m_seconds.store(seconds, std::memory_order_release); }
    // A UTC date and time.
    void Set(date::year_month_day day, std::chrono::seconds timeOfDay = {}) {
        Set(date::sys_days{day} + timeOfDay);
    }
    void Advance(std::chrono::seconds by) { m_seconds.fetch_add(by.count(), std::memory_order_acq_rel); }

private:
    std::atomic<std::int64_t> m_seconds;
    QEL::ClockSource* m_previous;
};

}  // namespace TestSupport
