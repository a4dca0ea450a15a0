/*
 * Runs the range transforms on their own, without a timer. The fixed rules of Offset and TimeOfDay
 * are tables of cases, which one function applies and compares as printed text, checking as well
 * that the raw times and the end flag come through unchanged. The raw times matter when transforms
 * are chained, because TimeOfDay takes its dates from them and not from the moved times. Random is
 * tested by its draws: a range has to be passed through it before the drawn shift can be read, and
 * a fixed seed makes the sequence repeatable. At the end a cloned list is applied in order, each
 * result feeding the next transform.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerTransform.h"

using namespace QEL::Timer;
using namespace QEL::Timer::Transform;
using namespace TimerTest;

namespace {

// A range on 2024-06-10 in Berlin given as times of day; equal times make a point.
Range Day(int bh, int bm, int eh, int em) { return Range(At(2024, 6, 10, bh, bm), At(2024, 6, 10, eh, em)); }
Range Point(int h, int m) { return Day(h, m, h, m); }

// Holds a factory and not the transform itself, since the elements of a braced list are copied
// into the vector and a unique_ptr cannot be. `expected` is the text made by Show, which is
// "empty" for an empty range.
struct Case {
    const char* what;
    std::function<std::unique_ptr<ITransform>()> make;
    Range in;
    const char* expected;
};

const auto secs = [](long long s) { return std::optional<std::chrono::seconds>(std::chrono::seconds{s}); };
const auto tod = [](int h, int m = 0) { return std::optional<Time::TimeOfDay>(Tod(h, m)); };
// Stands for a side without an offset, as noTime does for a side without a bound; a range with a
// length keeps its time there.
const std::optional<std::chrono::seconds> unset;
const std::optional<Time::TimeOfDay> noTime;

template <class T, class... A>
std::function<std::unique_ptr<ITransform>()> Make(A... args) {
    // Captures by copy, because the function is called long after the arguments of Make are gone.
    return [=] { return std::make_unique<T>(args...); };
}

void ExpectTransforms(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto transform = c.make();
        const Range out = (*transform)(c.in);
        EXPECT_EQ(Show(out), c.expected) << c.what;
        // Raw times are compared only where a range is left. A range that was emptied must not
        // claim to be the closing one.
        if (out) {
            EXPECT_EQ(out.RawBegin(), c.in.RawBegin()) << c.what;
            EXPECT_EQ(out.RawEnd(), c.in.RawEnd()) << c.what;
            EXPECT_EQ(out.IsTheEnd(), c.in.IsTheEnd()) << c.what;
        } else {
            EXPECT_FALSE(out.IsTheEnd()) << c.what;
        }
    }
}

TEST(TimerTransform, Offset) {
    // A point uses the begin offset for both ends, so the -3600 of the first case has no effect. A
    // begin moved past the end empties the range: 08:00 and 2 h give 10:00, after 09:00. Ends that
    // meet, as at 08:30, leave a point. Offsets are elapsed time: 01:30 +0100 on the spring day
    // plus 3600 s is 03:30 +0200.
    ExpectTransforms({
        {"point: the end follows the begin", Make<Offset>(secs(600), secs(-3600)), Point(8, 0),
         "2024-06-10 08:10:00 +0200 .. 2024-06-10 08:10:00 +0200"},
        {"point without begin offset keeps its end", Make<Offset>(unset, secs(600)), Point(8, 0),
         "2024-06-10 08:00:00 +0200 .. 2024-06-10 08:00:00 +0200"},
        {"widened", Make<Offset>(secs(-3600), secs(3600)), Day(8, 0, 10, 0),
         "2024-06-10 07:00:00 +0200 .. 2024-06-10 11:00:00 +0200"},
        {"only the end", Make<Offset>(unset, secs(-1800)), Day(8, 0, 10, 0),
         "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:30:00 +0200"},
        {"turned inside out", Make<Offset>(secs(7200), unset), Day(8, 0, 9, 0), "empty"},
        {"shrunk to a point", Make<Offset>(secs(1800), secs(-1800)), Day(8, 0, 9, 0),
         "2024-06-10 08:30:00 +0200 .. 2024-06-10 08:30:00 +0200"},
        {"across midnight", Make<Offset>(secs(4 * 3600), secs(4 * 3600)), Day(21, 0, 23, 0),
         "2024-06-11 01:00:00 +0200 .. 2024-06-11 03:00:00 +0200"},
        {"elapsed seconds over the spring change", Make<Offset>(secs(3600), unset),
         Range(At(2024, 3, 31, 1, 30), At(2024, 3, 31, 5)),
         "2024-03-31 03:30:00 +0200 .. 2024-03-31 05:00:00 +0200"},
        {"closing range keeps its flag", Make<Offset>(secs(60), unset),
         Range(At(2024, 6, 10, 11), At(2024, 6, 10, 11), true),
         "2024-06-10 11:01:00 +0200 .. 2024-06-10 11:01:00 +0200 (end)"},
        {"empty stays empty", Make<Offset>(secs(60), secs(60)), Range(), "empty"},
    });
}

TEST(TimerTransform, TimeOfDay) {
    // Points outside the window are moved to the bound, while ranges are cut and become empty if
    // no instant is left. The earliest is applied before the latest: 05:00 is raised to 20:00 and
    // then lowered to 06:00. On changes of the clock, 02:30 in the spring gap becomes 03:00, the
    // doubled 02:30 in autumn is the later one at +0100, and the missing midnight in Havana
    // becomes 01:00.
    ExpectTransforms({
        {"point before earliest", Make<TimeOfDay>(tod(7), noTime), Point(6, 30),
         "2024-06-10 07:00:00 +0200 .. 2024-06-10 07:00:00 +0200"},
        {"range wholly before earliest", Make<TimeOfDay>(tod(7), noTime), Day(6, 0, 6, 45), "empty"},
        {"range ending at earliest", Make<TimeOfDay>(tod(7), noTime), Day(6, 0, 7, 0),
         "2024-06-10 07:00:00 +0200 .. 2024-06-10 07:00:00 +0200"},
        {"range cut at earliest", Make<TimeOfDay>(tod(7), noTime), Day(6, 30, 8, 0),
         "2024-06-10 07:00:00 +0200 .. 2024-06-10 08:00:00 +0200"},
        {"point after latest", Make<TimeOfDay>(noTime, tod(22)), Point(22, 30),
         "2024-06-10 22:00:00 +0200 .. 2024-06-10 22:00:00 +0200"},
        {"range wholly after latest", Make<TimeOfDay>(noTime, tod(22)), Day(22, 15, 23, 0), "empty"},
        {"range cut at latest", Make<TimeOfDay>(noTime, tod(22)), Day(21, 0, 23, 0),
         "2024-06-10 21:00:00 +0200 .. 2024-06-10 22:00:00 +0200"},
        {"inside the window", Make<TimeOfDay>(tod(7), tod(22)), Day(8, 0, 9, 0),
         "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:00:00 +0200"},
        {"earliest after latest: a point ends at the latest", Make<TimeOfDay>(tod(20), tod(6)), Point(5, 0),
         "2024-06-10 06:00:00 +0200 .. 2024-06-10 06:00:00 +0200"},
        {"over midnight: earliest of the first day, latest of the last", Make<TimeOfDay>(tod(21), tod(5)),
         Range(At(2024, 6, 10, 20), At(2024, 6, 11, 6)),
         "2024-06-10 21:00:00 +0200 .. 2024-06-11 05:00:00 +0200"},
        {"latest on the raw end's date", Make<TimeOfDay>(noTime, tod(1)),
         Range(At(2024, 6, 10, 23), At(2024, 6, 11, 2)),
         "2024-06-10 23:00:00 +0200 .. 2024-06-11 01:00:00 +0200"},
        // Bounds on the wall clock of the DST day, by the non-throwing rule.
        {"earliest 02:30 on the spring day", Make<TimeOfDay>(tod(2, 30), noTime),
         Range(At(2024, 3, 31, 1), At(2024, 3, 31, 1)), "2024-03-31 03:00:00 +0200 .. 2024-03-31 03:00:00 +0200"},
        {"latest 02:30 on the autumn day", Make<TimeOfDay>(noTime, tod(2, 30)),
         Range(At(2024, 10, 27, 1), At(2024, 10, 27, 5)),
         "2024-10-27 01:00:00 +0200 .. 2024-10-27 02:30:00 +0100"},
        {"latest midnight in the Havana gap", Make<TimeOfDay>(noTime, tod(0)),
         Range(Time(Sys(2024, 3, 10, 4)).ToZoneTime(Zone("America/Havana")),
               Time(Sys(2024, 3, 10, 6)).ToZoneTime(Zone("America/Havana"))),
         "2024-03-09 23:00:00 -0500 .. 2024-03-10 01:00:00 -0400"},
        {"local times without a zone", Make<TimeOfDay>(tod(7), noTime),
         Range(Time(Local(2024, 6, 10, 6)), Time(Local(2024, 6, 10, 9))), "2024-06-10 07:00:00 .. 2024-06-10 09:00:00"},
    });
}

// The bounds are read on the raw dates even after an earlier transform moved the range.
TEST(TimerTransform, TimeOfDayReadsRawDates) {
    Range r = Day(23, 0, 23, 30);
    r = Offset(std::chrono::seconds{2 * 3600}, std::chrono::seconds{2 * 3600})(r);
    ASSERT_EQ(Show(r), "2024-06-11 01:00:00 +0200 .. 2024-06-11 01:30:00 +0200");
    // On the raw date the bound is 22:00 on the 10th, which the moved range has already passed, so
    // nothing is cut. Read on the moved date it would be 22:00 on the 11th and would empty the
    // range.
    const Range out = TimeOfDay(Tod(22), std::nullopt)(r);
    EXPECT_EQ(Show(out), "2024-06-11 01:00:00 +0200 .. 2024-06-11 01:30:00 +0200");
    EXPECT_EQ(Wall(out.RawBegin()), "2024-06-10 23:00:00 +0200");
}

TEST(TimerTransformRandom, ZeroRangeAddsNothing) {
    Random zero(Unit::Minutes{0}, 12345u);
    // Empty means that nothing was drawn yet; after the first call a zero range reports a shift of
    // 0 s instead.
    EXPECT_FALSE(zero.GetCurrentRandom());
    for (int i = 0; i < 20; ++i) {
        const Range out = zero(Day(8, 0, 9, 0));
        EXPECT_EQ(Show(out), "2024-06-10 08:00:00 +0200 .. 2024-06-10 09:00:00 +0200");
        EXPECT_EQ(zero.GetCurrentRandom(), std::chrono::seconds{0});
    }
}

TEST(TimerTransformRandom, SameWholeMinutesOnBothEnds) {
    // The sign of the width makes no difference: 15 and -15 both span -15 to +15 minutes.
    for (const long long n : {15LL, -15LL}) {
        Random random(Unit::Minutes{n}, 2024u);
        std::map<long long, int> seen;
        for (int i = 0; i < 2000; ++i) {
            const Range in = Day(8, 0, 9, 0);
            const Range out = random(in);
            const auto shift = random.GetCurrentRandom();
            ASSERT_TRUE(shift);
            ASSERT_EQ(shift->count() % 60, 0);
            ASSERT_GE(shift->count(), -900);
            ASSERT_LE(shift->count(), 900);
            // One draw serves both ends, so the length of the range is kept and it cannot turn
            // inside out.
            ASSERT_EQ(out.Begin() - in.Begin(), shift);
            ASSERT_EQ(out.End() - in.End(), shift);
            ASSERT_EQ(out.RawBegin(), in.RawBegin());
            ASSERT_EQ(out.RawEnd(), in.RawEnd());
            ++seen[shift->count()];
        }
        EXPECT_EQ(seen.size(), 31u) << "every whole minute of [-15, 15] is drawn, n = " << n;
    }
}

TEST(TimerTransformRandom, FixedSeedRepeatsAndCopiesContinueTheSequence) {
    Random a(Unit::Minutes{30}, 77u), b(Unit::Minutes{30}, 77u);
    std::vector<long long> first;
    for (int i = 0; i < 50; ++i) {
        a(Point(8, 0));
        b(Point(8, 0));
        ASSERT_EQ(a.GetCurrentRandom(), b.GetCurrentRandom());
        first.push_back(a.GetCurrentRandom()->count());
    }
    EXPECT_GT(std::set<long long>(first.begin(), first.end()).size(), 10u);

    // The clone takes over the state of the generator after 50 draws, not just the seed. If it
    // began again from 77, its next shifts would be those at the start of the list.
    const std::unique_ptr<ITransform> copy = a.clone_impl();
    // A cast to a reference throws if the clone is of another kind, so no separate check is
    // needed.
    auto& twin = dynamic_cast<Random&>(*copy);
    EXPECT_EQ(twin.GetCurrentRandom(), a.GetCurrentRandom());
    for (int i = 0; i < 20; ++i) {
        a(Point(8, 0));
        twin(Point(8, 0));
        ASSERT_EQ(a.GetCurrentRandom(), twin.GetCurrentRandom());
    }
    // A seed of 0 is taken as 1, as the engine's modulus is.
    Random zero(Unit::Minutes{30}, 0u), one(Unit::Minutes{30}, 1u), modulus(Unit::Minutes{30}, 2147483647u);
    zero(Point(8, 0));
    one(Point(8, 0));
    modulus(Point(8, 0));
    EXPECT_EQ(zero.GetCurrentRandom(), one.GetCurrentRandom());
    EXPECT_EQ(modulus.GetCurrentRandom(), one.GetCurrentRandom());
}

// Pearson's chi-square over 10^5 draws of [-15, 15]: 30 degrees of freedom,
// rejected above 59.70 (p = 0.001). The seed is fixed, so the figure is too.
TEST(TimerTransformRandom, DrawsAreUniform) {
    constexpr int kDraws = 100000;
    constexpr int kCells = 31;
    Random random(Unit::Minutes{15}, 4242u);
    std::vector<int> counts(kCells, 0);
    for (int i = 0; i < kDraws; ++i) {
        random(Point(8, 0));
        // Turns the shift into a cell: -900 s gives -15 + 15 = 0, no shift gives 15, and 900 s
        // gives 30, the last of the 31.
        ++counts[static_cast<std::size_t>(random.GetCurrentRandom()->count() / 60 + 15)];
    }
    // About 3225.8 draws per cell. The division has to be in floating point, or the fraction would
    // be lost and distort the sum.
    const double expected = static_cast<double>(kDraws) / kCells;
    double chi2 = 0;
    for (const int c : counts) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 59.70);
    // A generator stuck on a few values fails by far; so would a bias toward zero.
    EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 0);
}

TEST(TimerTransformRandom, UnitsOfTheRange) {
    // The unit sets the step as well as the limit. Two hours can give -7200, -3600, 0, 3600 or
    // 7200 s and nothing between. Milliseconds are counted in whole seconds, so 5000 of them allow
    // at most 5 s either way.
    const struct {
        UnitDuration range;
        long long multiple;
        long long bound;
    } rows[] = {
        {Unit::Seconds{40}, 1, 40},
        {Unit::Hours{2}, 3600, 7200},
        {Unit::Days{1}, 86400, 86400},
        {Unit::Milliseconds{5000}, 1, 5},
    };
    for (const auto& row : rows) {
        Random random(row.range, 99u);
        for (int i = 0; i < 500; ++i) {
            random(Point(12, 0));
            const long long s = random.GetCurrentRandom()->count();
            ASSERT_EQ(s % row.multiple, 0) << row.range.index();
            ASSERT_LE(std::llabs(s), row.bound) << row.range.index();
        }
    }
}

TEST(TimerTransformRandom, SeededFromTheSystemSource) {
    // Two instances seeded by the system draw differently (a chance of 61^-40 to fail).
    Random a(Unit::Minutes{30}), b(Unit::Minutes{30});
    bool differ = false;
    // One difference is enough; a single pair may well agree by chance, hence up to 40 tries.
    for (int i = 0; i < 40 && !differ; ++i) {
        a(Point(8, 0));
        b(Point(8, 0));
        differ = a.GetCurrentRandom() != b.GetCurrentRandom();
    }
    EXPECT_TRUE(differ);
}

TEST(TimerTransform, CloneListKeepsOrderAndKinds) {
    std::vector<std::unique_ptr<ITransform>> list;
    list.push_back(std::make_unique<Random>(Unit::Minutes{0}, 1u));
    list.push_back(std::make_unique<Offset>(std::chrono::seconds{600}, std::nullopt));
    // An empty entry must come through as an empty entry at the same place, so the list keeps its
    // length and the caller has to test before calling.
    list.push_back(nullptr);
    list.push_back(std::make_unique<TimeOfDay>(std::nullopt, Tod(8, 5)));
    const auto copy = QEL::Timer::Utils::Clone(list);
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_FALSE(copy[2]);
    Range r = Point(8, 0);
    for (const auto& t : copy)
        if (t) r = (*t)(r);
    // Shows the order: 08:00 stays with the zero shift, goes to 08:10 by the offset and is brought
    // back to 08:05 by the latest time. With the last two exchanged the result would be 08:10.
    EXPECT_EQ(Show(r), "2024-06-10 08:05:00 +0200 .. 2024-06-10 08:05:00 +0200");
}

}  // namespace
