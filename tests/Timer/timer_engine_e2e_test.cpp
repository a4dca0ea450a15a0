// "Dusk + 30 min, off at 23:00" in Berlin across the spring daylight-saving
// change, run by a small loop in place of the timer thread: take the next
// trigger, move the library's clock to it, fire it, initialise again. The
// rule is two switching times of one timer, whose trigger values say on (1)
// or off (0), as the timer channel passes them on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/SunTestUtil.h"
#include "Timer/TimerEngineUtil.h"
#include "support/TestSupport.h"

using namespace QEL::Timer;
using namespace TimerTest;

namespace {

Timer::Records DuskToEleven() {
    Settings dusk = Settings::Default();
    dusk.timerType = TimerType::CalDaily;
    dusk.sunOffsetType = SunOffsetType::Sunset;
    dusk.offsetBegin = std::chrono::minutes{30};
    dusk.triggerValue = 1;
    dusk.name = "dusk + 30 min";
    Settings eleven = Settings::Default();
    eleven.timerType = TimerType::CalDaily;
    eleven.time = Time::Parse(Time::ParseTimeOnlyTag{}, "23:00:00");
    eleven.triggerValue = 0;
    eleven.name = "off at 23:00";
    return {{1, dusk}, {2, eleven}};
}

struct Switch {
    bool on;
    Time at;
};

// The loop from the clock's now until `until`; `between` runs after each firing.
template <class Between>
std::vector<Switch> Follow(Timer& timer, TestSupport::FakeClock& clock, const Time& until, Between between) {
    std::vector<Switch> out;
    const auto* zone = Time::CurrentZone();
    for (int guard = 0; guard < 100; ++guard) {
        const auto [id, due] = timer.GetNextTimer();
        if (!due || until < due) break;
        SetClock(clock, due);
        EXPECT_TRUE(timer.Trigger(id)) << "switching times are points";
        out.push_back({timer.Get(&Settings::triggerValue, id) == 1, due});
        timer.InitializeStates(Time::Now(zone));
        between();
    }
    return out;
}

std::vector<std::string> Walls(const std::vector<Switch>& switches) {
    std::vector<std::string> out;
    for (const auto& s : switches) out.push_back((s.on ? "on " : "off ") + Wall(s.at));
    return out;
}

long long SecondsOfDay(const Time& t) { return t.GetTimeOfDay()->to_duration().count(); }

TEST(TimerEngineEndToEnd, DuskPlusHalfAnHourOffAtEleven) {
    TestSupport::ScopedTimeZone berlin("Europe/Berlin");
    const auto* zone = Time::CurrentZone();
    ASSERT_NE(zone, nullptr);
    const Time start = At(2024, 3, 29, 12), until = At(2024, 4, 2, 23, 59, 59);
    TestSupport::FakeClock clock;

    const auto follow = [&](bool reinitialise) {
        SetClock(clock, start);
        Timer timer(BerlinPosition());
        EXPECT_TRUE(timer.SetSettings(DuskToEleven()));
        EXPECT_EQ(timer.InitializeStates(Time::Now(zone)), 2u);
        return Follow(timer, clock, until, [&] {
            if (!reinitialise) return;
            const auto before = timer.GetNextTimer();
            EXPECT_EQ(timer.ReinitializeStates(Time::Now(zone)), 2u);
            const auto after = timer.GetNextTimer();
            EXPECT_EQ(after.first, before.first);
            EXPECT_EQ(Wall(after.second), Wall(before.second));
        });
    };
    const auto switches = follow(false);

    std::vector<std::string> expected;
    std::vector<long long> instants;
    for (unsigned day = 29; day <= 33; ++day) {
        const auto date = date::year_month_day{date::sys_days{Ymd(2024, 3, 29)} + date::days{day - 29}};
        const auto on = SunTest::SunUtc(false, date, BerlinPosition().GetLongitude(), BerlinPosition().GetLatitude()) +
                        std::chrono::seconds{1800};
        expected.push_back("on " + Wall(Time(on).ToZoneTime(zone)));
        expected.push_back("off " + Wall(Time::CreateLocal(date, Tod(23), zone)));
        instants.push_back(on.time_since_epoch().count());
        instants.push_back(static_cast<long long>(static_cast<unsigned long long>(Time::CreateLocal(date, Tod(23), zone))));
    }
    EXPECT_EQ(Walls(switches), expected);
    ASSERT_EQ(switches.size(), 10u);

    // The wall clock agrees with the system's date program.
    const auto system = SystemWallClocks("Europe/Berlin", instants);
    for (std::size_t i = 0; i < switches.size(); ++i) EXPECT_EQ(Wall(switches[i].at), system[i]) << i;

    // Every off at 23:00; the evening moves on by a few minutes a day, and by
    // an hour more across the change of the 31st.
    for (std::size_t i = 1; i < switches.size(); i += 2) EXPECT_EQ(SecondsOfDay(switches[i].at), 23 * 3600);
    for (std::size_t i = 2; i < switches.size(); i += 2) {
        const long long utc = (*(switches[i].at - switches[i - 2].at)).count() - 86400;
        const long long wall = SecondsOfDay(switches[i].at) - SecondsOfDay(switches[i - 2].at);
        EXPECT_GE(utc, 60) << i;
        EXPECT_LE(utc, 180) << i;
        EXPECT_EQ(wall, i == 4 ? utc + 3600 : utc) << i;
    }

    // Initialising everything again between each pair changes nothing.
    EXPECT_EQ(Walls(follow(true)), Walls(switches));
}

}  // namespace
