#pragma once
// Sunrise and sunset of a day for the host, as epoch times: the UTC time of
// day on the given date, or the true instant in local time.
#include "PAL/qel_ntl.h"

double GradToRad(double degrees);

// The half-day arc and the equation of time of a day of the year, in hours.
// The equation of time is stored in any case; false (the arc left alone) when
// the sun does not cross the horizon on that day.
bool GetValuesForCalculation(unsigned short dayOfYear, double latitude, double& halfDayHours,
                             double& equationOfTimeHours);

// The day is that of `date` in its own frame. With `local` false the result
// is the UTC time of day in whole minutes on that date, an hour of 24 or more
// or below 0 brought into the day; with `local` true it is the true instant
// of the event, local flag set, which may lie on the neighbouring UTC day.
// 0 seconds with the local flag set when there is no event that day.
qel_time GetSunriseTime(qel_time date, double longitude, double latitude, bool local);
qel_time GetSunsetTime(qel_time date, double longitude, double latitude, bool local);
