// Sun times for every day of a year against the same formula written out
// here, and a monthly weekday validity asked for ten years of days against a
// plain loop that tests the rule's condition on the same days.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Timer/qelTimerAstro.h"
#include "Timer/qelTimerValidity.h"

namespace {

// Not constants, so that neither side folds the latitude's sine at compile time.
struct Place {
    double longitude = 13.405, latitude = 52.52;
};

void CalculateSunset_366Days(benchmark::State& state) {
    Place p;
    benchmark::DoNotOptimize(p);
    for (auto _ : state)
        for (int day = 1; day <= 366; ++day)
            benchmark::DoNotOptimize(QEL::Astro::CalculateSunset(date::days{day}, p.longitude, p.latitude));
    state.SetItemsProcessed(state.iterations() * 366);
}
BENCHMARK(CalculateSunset_366Days);

// The formula inline: whole minutes of the UTC sunset, or none.
std::optional<std::int64_t> InlineSunset(int day, double longitude, double latitude) {
    const double n = day;
    const double e = -0.170869921174742 * std::sin(0.0336997028793971 * n + 0.465419984181394) -
                     0.129890681040717 * std::sin(0.0178674832556871 * n - 0.167936777524864);
    const double declination = 0.409526325277017 * std::sin((n - 80.0856919827619) * 0.0169060504029192);
    const double phi = latitude * 0.017453292519943295;
    const double x = (-0.014543897651582576 - std::sin(phi) * std::sin(declination)) /
                     (std::cos(phi) * std::cos(declination));
    if (x < -1.0 || x > 1.0) return std::nullopt;
    const double h = std::acos(x) * 12.0 / 3.141592653589793;
    const auto s = static_cast<std::int64_t>((h + 12.0 - e - longitude / 15.0) * 3600.0);
    const std::int64_t rest = s % 60;
    return rest < 0 ? s - rest - 60 : s - rest;
}

void CalculateSunset_366Days_Inline(benchmark::State& state) {
    Place p;
    benchmark::DoNotOptimize(p);
    for (auto _ : state)
        for (int day = 1; day <= 366; ++day) benchmark::DoNotOptimize(InlineSunset(day, p.longitude, p.latitude));
    state.SetItemsProcessed(state.iterations() * 366);
}
BENCHMARK(CalculateSunset_366Days_Inline);

// Noon of every day from 2024-01-01 on for ten years, in Europe/Berlin.
std::vector<QEL::Time> TenYearsOfNoons() {
    const auto* zone = date::locate_zone("Europe/Berlin");
    std::vector<QEL::Time> days;
    const date::sys_days first{date::year{2024} / 1 / 1};
    for (int i = 0; i < 3653; ++i)
        days.push_back(QEL::Time::CreateLocal(date::year_month_day{first + date::days{i}},
                                              QEL::Time::TimeOfDay{std::chrono::hours{12}}, zone));
    return days;
}

// The second Tuesday of every month.
void MonthlyWeekday_TenYears(benchmark::State& state) {
    const auto days = TenYearsOfNoons();
    const QEL::Timer::Validity::CalendarMonthly rule(1, QEL::Weekdays::Tuesday, 2);
    for (auto _ : state) {
        int admitted = 0;
        for (const auto& t : days) admitted += rule(t) == t;
        benchmark::DoNotOptimize(admitted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(days.size()));
}
BENCHMARK(MonthlyWeekday_TenYears);

void MonthlyWeekday_TenYears_PlainLoop(benchmark::State& state) {
    const auto times = TenYearsOfNoons();
    std::vector<date::year_month_day> days;
    for (const auto& t : times) days.push_back(*t.GetDate());
    for (auto _ : state) {
        int admitted = 0;
        for (const auto& d : days)
            admitted += date::weekday{date::sys_days{d}} == date::Tuesday &&
                        (static_cast<unsigned>(d.day()) - 1) / 7 + 1 == 2;
        benchmark::DoNotOptimize(admitted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(days.size()));
}
BENCHMARK(MonthlyWeekday_TenYears_PlainLoop);

}  // namespace
