/*
 * Checks that the different ways of reading the current time agree, whether it comes from an
 * installed fake source, a host mock or the system clock. The tests install their source as a
 * stack object, read the time through several interfaces and let the end of the scope take the
 * source away. The source is state shared beyond the test body, so one left behind would change
 * what later reads see.
 */
#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "Config/qelKnxCodec.h"
#include "Config/qelValue.h"
#include "PAL/qelClock.h"
#include "PAL/qel_ntl.h"
#include "Time/qelTime.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

using namespace std::chrono;
using TestSupport::FakeClock;

namespace {

constexpr std::int64_t kMay17 = 1715940000;  // 2024-05-17 10:00:00 UTC

// Both reads give the same count and differ only in the Local flag, so the flag alone tells which
// of the two was called. Setting the time is refused.
class HostMock final : public qel_timeMock {
public:
    explicit HostMock(LONG seconds) : m_seconds(seconds) {}
    qel_time GetCurrentTime() override { return qel_time(m_seconds, false); }
    qel_time GetLocalTime() override { return qel_time(m_seconds, true); }
    bool SetSystemTime(QELTIME) override { return false; }

private:
    LONG m_seconds;
};

// Declare it after the mock it installs: locals are destroyed in reverse order, so the pointer is
// cleared while the mock still exists.
struct ScopedMock {
    explicit ScopedMock(qel_timeMock* mock) { qel_time::SetTimeMocking(mock); }
    ~ScopedMock() { qel_time::SetTimeMocking(nullptr); }
};

}  // namespace

TEST(Clock, FakeSourceReachesEveryReadOfNow) {
    TestSupport::ScopedTimeZone utc("UTC");
    FakeClock clock(sys_seconds{seconds{kMay17}});

    EXPECT_EQ(QEL::Clock::NowSeconds(), kMay17);
    const qel_time current = qel_time::GetCurrentTime();
    EXPECT_EQ(current.Seconds, kMay17);
    EXPECT_FALSE(current.Local);
    EXPECT_TRUE(qel_time::GetLocalTime().Local);
    EXPECT_EQ(qel_time::GetLocalTime().Seconds, kMay17);

    QELTIME record{};
    record.SetCurrentTime();
    EXPECT_EQ(record.Format("%Y-%m-%d %H:%M:%S"), "2024-05-17 10:00:00");
    record.SetLocalTime();
    EXPECT_TRUE(record.Local);
    EXPECT_EQ(record.Hour, 10);

    EXPECT_EQ(QEL::Time::Now(), QEL::Time(sys_seconds{seconds{kMay17}}));
    // A day-only text takes year and month from the clock.
    const auto day = QEL::Time::Parse(QEL::Time::LocateZone("UTC"), "03").GetDate();
    ASSERT_TRUE(day);
    EXPECT_EQ(*day, date::year{2024} / date::May / date::day{3});

    clock.Advance(hours{24});
    EXPECT_EQ(qel_time::GetCurrentTime().Seconds, kMay17 + 86400);
}

TEST(Clock, KeepsSixtyFourBitSecondsAndCutsTheThirtyTwoBitView) {
    const std::int64_t beyond = std::int64_t{1} << 32;  // 2106
    FakeClock clock(sys_seconds{seconds{beyond}});
    EXPECT_EQ(QEL::Clock::NowSeconds(), beyond);
    EXPECT_EQ(QEL::Time::Now(), QEL::Time(sys_seconds{seconds{beyond}}));
    // The low 32 bits of this count are all zero, so plain truncation would give 0; the expected
    // -1 tells the two apart.
    EXPECT_EQ(qel_time::GetCurrentTime().Seconds, -1);
}

TEST(Clock, HostMockIsTheClockUnlessASourceIsInstalled) {
    HostMock mock(1000000000);
    ScopedMock scoped(&mock);
    EXPECT_EQ(QEL::Clock::NowSeconds(), 1000000000);
    EXPECT_EQ(QEL::Time::Now(), QEL::Time(sys_seconds{seconds{1000000000}}));
    {
        // A source outranks the mock for as long as this block lasts; the mock stays installed
        // underneath and answers again afterwards.
        FakeClock clock(sys_seconds{seconds{kMay17}});
        EXPECT_EQ(qel_time::GetCurrentTime().Seconds, kMay17);
        EXPECT_EQ(qel_time::GetLocalTime().Seconds, kMay17);
        EXPECT_EQ(QEL::Clock::NowSeconds(), kMay17);
    }
    EXPECT_EQ(qel_time::GetCurrentTime().Seconds, 1000000000);
}

TEST(Clock, RemovingTheSourceRestoresTheSystemClock) {
    { FakeClock clock(sys_seconds{seconds{5}}); }
    EXPECT_FALSE(QEL::Clock::HasSource());
    const auto system = static_cast<std::int64_t>(std::time(nullptr));
    // A fake source still in place would answer 5. The tolerance covers a second passing between
    // the two reads.
    EXPECT_NEAR(static_cast<double>(QEL::Clock::NowSeconds()), static_cast<double>(system), 5.0);
}

TEST(Clock, KnxTimeWithAWeekdayLandsInTheClocksWeek) {
    TestSupport::ScopedTimeZone utc("UTC");
    FakeClock clock(sys_seconds{seconds{kMay17}});  // a Friday
    // Weekday 1 sits in the top three bits and hour 8 in the low five, giving 0x28; minute and
    // second follow. From Friday the 17th, the Monday of the same week is the 13th.
    const unsigned char monday[] = {(1 << 5) | 8, 30, 15};
    QELVALUE value(QelValueType::Time);
    ASSERT_TRUE(ByteArrayToQelValue(monday, sizeof monday, value, false));
    EXPECT_EQ(value.Data.Time.Format("%Y-%m-%d %H:%M:%S"), "2024-05-13 08:30:15");

    clock.Set(date::year{2031} / date::March / date::day{5});  // a Wednesday
    ASSERT_TRUE(ByteArrayToQelValue(monday, sizeof monday, value, false));
    EXPECT_EQ(value.Data.Time.Format("%Y-%m-%d"), "2031-03-03");
}
