/*
 * Builds time points, dates and times of day from plain numbers so that the time tests can state
 * expected values briefly. It also looks up zones and asks the system for wall clocks to compare
 * with.
 */
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Time/qelTime.h"
#include "support/TestSupport.h"

namespace TimeTest {

using namespace std::chrono_literals;

inline date::sys_seconds Sys(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{h} +
           std::chrono::minutes{mi} + std::chrono::seconds{s};
}

inline date::local_seconds Local(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    // Retypes the seconds of Sys without applying an offset: Local(2024, 6, 1, 10) reads 10:00
    // whatever the zone.
    return date::local_seconds{Sys(y, m, d, h, mi, s).time_since_epoch()};
}

inline date::year_month_day Ymd(int y, unsigned m, unsigned d) {
    return date::year{y} / date::month{m} / date::day{d};
}

inline QEL::Time::TimeOfDay Tod(int h, int mi = 0, int s = 0) {
    return QEL::Time::TimeOfDay{std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s}};
}

inline const date::time_zone* Zone(const char* name) {
    const auto* zone = QEL::Time::LocateZone(name);
    // EXPECT records the failure but goes on, so the caller still receives the null pointer.
    EXPECT_NE(zone, nullptr) << name;
    return zone;
}

// The system's date program: wall clock and offset of each instant in `zone`.
inline std::vector<std::string> SystemWallClocks(const std::string& zone, const std::vector<long long>& instants) {
    std::string command;
    for (const auto s : instants)
        command += "TZ=" + zone + " date -d @" + std::to_string(s) + " '+%Y-%m-%d %H:%M:%S %z';";
    std::vector<std::string> lines;
    std::string line;
    // Each date call ends its output with a newline, which gives one entry per instant in the
    // given order.
    for (const char c : TestSupport::RunCommand(command)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

}  // namespace TimeTest
