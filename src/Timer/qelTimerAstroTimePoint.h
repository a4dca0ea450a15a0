#pragma once
// Time points that follow the sun at one place: the sunrise or the sunset of
// a day as a point, and the day (sunrise to sunset) or the night (sunset to
// the next sunrise) as a range. A day's events are those of its local date in
// the zone of the moment asked about; on a day without them the times are empty.
#include "Timer/qelTimerAstro.h"
#include "Timer/qelTimerTimePoint.h"

namespace QEL::Timer::TimePoint {

class AstroTimeBase : public ITimePoint {
public:
    AstroTimeBase(double longitude, double latitude) : m_longitude(longitude), m_latitude(latitude) {}

    // The event of day's date as an instant in day's zone; empty without a date or an event.
    Time CalculateSunrise(const Time& day) const { return Calculate(Astro::Event::Sunrise, day); }
    Time CalculateSunset(const Time& day) const { return Calculate(Astro::Event::Sunset, day); }

    double GetLongitude() const { return m_longitude; }
    double GetLatitude() const { return m_latitude; }

private:
    Time Calculate(Astro::Event event, const Time& day) const;

    double m_longitude;
    double m_latitude;
};

// From the day's sunrise to its sunset; once the sunset has passed, the next day's.
class DawnTillDusk : public PeriodicMixin<DawnTillDusk, Utils::clone_inherit<DawnTillDusk, AstroTimeBase>> {
public:
    DawnTillDusk(double longitude, double latitude) : PeriodicMixin(longitude, latitude) {}
    Range GetRange(Time now) override;
};

// From a sunset to the following sunrise: the night that now is in, or once
// the morning's sunrise has passed, the coming night.
class DuskTillDawn : public PeriodicMixin<DuskTillDawn, Utils::clone_inherit<DuskTillDawn, AstroTimeBase>> {
public:
    DuskTillDawn(double longitude, double latitude) : PeriodicMixin(longitude, latitude) {}
    Range GetRange(Time now) override;
};

// The sunrise of now's date, also once it has passed.
class PointInTimeDawn : public Utils::clone_inherit<PointInTimeDawn, AstroTimeBase> {
public:
    PointInTimeDawn(double longitude, double latitude) : clone_inherit(longitude, latitude) {}
    Range GetRange(Time now) override;
};

// The sunset of now's date, also once it has passed.
class PointInTimeDusk : public Utils::clone_inherit<PointInTimeDusk, AstroTimeBase> {
public:
    PointInTimeDusk(double longitude, double latitude) : clone_inherit(longitude, latitude) {}
    Range GetRange(Time now) override;
};

}  // namespace QEL::Timer::TimePoint
