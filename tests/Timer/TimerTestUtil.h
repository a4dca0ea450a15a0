#pragma once
#include <string>
#include <vector>

#include "Time/TimeTestUtil.h"
#include "Time/qelTime.h"
#include "Timer/qelTimerRange.h"
#include "Timer/qelTimerSettings.h"

namespace TimerTest {

using namespace TimeTest;
using QEL::Time;
using QEL::Timer::Range;

inline const date::time_zone* Berlin() {
    static const auto* zone = Zone("Europe/Berlin");
    return zone;
}

// A wall-clock time in `zone` (default Europe/Berlin), resolved by the non-throwing rule.
inline Time At(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0,
               const date::time_zone* zone = Berlin()) {
    return Time::CreateLocal(Ymd(y, m, d), Tod(h, mi, s), zone);
}

// "2024-03-31 03:00:00 +0200" for a zoned time, "2024-03-31 03:00:00" for a local one, "-" for none.
inline std::string Wall(const Time& t) {
    if (!t) return "-";
    return t.GetTimeZone() ? t.Format(Time::ZONED_FORMAT) : t.Format();
}

// Transformed begin and end as "<begin> .. <end>", "empty" for an empty Range.
inline std::string Show(const Range& r) {
    if (!r && !r.Begin() && !r.End()) return "empty";
    return Wall(r.Begin()) + " .. " + Wall(r.End()) + (r.IsTheEnd() ? " (end)" : "");
}

// Each range's transformed begin and end as the system's date program writes
// them in `zone`, in the form of Show.
inline std::vector<std::string> SystemShow(const std::string& zone, const std::vector<Range>& ranges) {
    std::vector<long long> instants;
    for (const auto& r : ranges)
        for (const Time* t : {&r.Begin(), &r.End()})
            instants.push_back(static_cast<long long>(static_cast<unsigned long long>(*t)));
    const auto walls = SystemWallClocks(zone, instants);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < walls.size(); i += 2) out.push_back(walls[i] + " .. " + walls[i + 1]);
    return out;
}

inline Time Plus(Time t, long long s) { return t.AddSeconds(std::chrono::seconds{s}); }

// A fixed position of the installation.
class Position final : public QEL::Timer::ITimerConfig {
public:
    Position(double longitude, double latitude) : m_longitude(longitude), m_latitude(latitude) {}
    double GetLongitude() const override { return m_longitude; }
    double GetLatitude() const override { return m_latitude; }

private:
    double m_longitude, m_latitude;
};

inline const Position& BerlinPosition() {
    static const Position berlin(13.405, 52.52);
    return berlin;
}

}  // namespace TimerTest
