/*
 * Exercises QEL::Weekdays, a set of day bits running from Monday as 1 to Sunday as 64, with a
 * separate None flag. The tests cover comparison, mapping to and from the date library's weekdays,
 * stepping from day to day, and the text and number forms. Comparison tests containment, not
 * equality, so checks of an exact set cast to unsigned first. Invalid input does not throw in
 * these cases but yields a fallback such as None, 0 or an unchanged value.
 */
#include <gtest/gtest.h>

#include "Time/qelWeekdays.h"

using QEL::Weekdays;

namespace {

TEST(Weekdays, TruthAndNone) {
    EXPECT_FALSE(static_cast<bool>(Weekdays(0u)));
    const Weekdays none(Weekdays::None);
    // None is a nonzero flag, so a set holding it is true although it matches no day. Only the raw
    // value 0 is false, and truth therefore does not mean that a day is set.
    EXPECT_TRUE(static_cast<bool>(none));
    for (unsigned wd = 0; wd < 7; ++wd) EXPECT_FALSE(none == date::weekday{wd}) << wd;
    // A day bit together with None still counts as no weekday.
    EXPECT_FALSE(Weekdays(Weekdays::Monday | Weekdays::None) == date::Monday);
}

TEST(Weekdays, ContainsAllBitsOfTheArgument) {
    const Weekdays monday(Weekdays::Monday);
    // The operator asks whether all bits of the argument are in the set, so it is not symmetric:
    // Monday (1) does not contain Monday|Tuesday (3).
    EXPECT_TRUE(monday == Weekdays::Monday);
    EXPECT_FALSE(monday == (Weekdays::Monday | Weekdays::Tuesday));
    EXPECT_TRUE(monday != (Weekdays::Monday | Weekdays::Tuesday));
    EXPECT_TRUE(Weekdays(Weekdays::Monday | Weekdays::Friday) == (Weekdays::Monday | Weekdays::Friday));
    // An argument with no bits is contained in any set, so comparing with 0 does not test for an
    // empty set.
    EXPECT_TRUE(monday == static_cast<Weekdays::Days>(0));
}

TEST(Weekdays, DateWeekdayMapping) {
    // Sunday is 0 for the date library and bit 64 here.
    const Weekdays sunday(Weekdays::Sunday);
    EXPECT_TRUE(sunday == date::Sunday);
    EXPECT_FALSE(sunday == date::Saturday);
    // An out-of-range weekday matches nothing, even with all seven day bits set.
    EXPECT_FALSE(Weekdays(127u) == date::weekday{8u});

    Weekdays w(Weekdays::Friday);
    // Assignment replaces the set, so Friday is gone and only Sunday's 64 remains. Wednesday is 3
    // in the date library and becomes 1 << 2 = 4.
    w = date::weekday{0u};
    EXPECT_EQ(static_cast<unsigned>(w), 64u);
    w = date::weekday{3u};
    EXPECT_EQ(static_cast<unsigned>(w), 4u);
    w = date::weekday{8u};  // not a weekday: unchanged
    EXPECT_EQ(static_cast<unsigned>(w), 4u);

    EXPECT_EQ(QEL::fromWeekday(date::Sunday), Weekdays::Sunday);
    EXPECT_EQ(QEL::fromWeekday(date::Saturday), Weekdays::Saturday);
    // date::weekday{7} is Sunday by the library's own rule; 8 is out of range.
    EXPECT_EQ(QEL::fromWeekday(date::weekday{8u}), Weekdays::None);
    EXPECT_EQ(QEL::toWeekday(Weekdays::Monday), date::Monday);
    EXPECT_EQ(QEL::toWeekday(Weekdays::Saturday), date::Saturday);
    EXPECT_EQ(QEL::toWeekday(Weekdays::Sunday), date::Sunday);
    // Anything that is not a single day bit maps to Sunday, here None and the pair Monday|Tuesday
    // (3). Callers cannot tell this fallback from a real Sunday.
    EXPECT_EQ(QEL::toWeekday(Weekdays::None), date::Sunday);
    EXPECT_EQ(QEL::toWeekday(static_cast<Weekdays::Days>(3)), date::Sunday);
}

TEST(Weekdays, SetAndCombine) {
    Weekdays w;
    w.Set(Weekdays::Tuesday, true);
    w |= Weekdays::Thursday;
    EXPECT_EQ(static_cast<unsigned>(w), 10u);
    // The binary form returns a new value: 10 | 1 = 11. The 8 expected after Tuesday is removed
    // shows that w itself never gained Monday.
    EXPECT_EQ(static_cast<unsigned>(w | Weekdays::Monday), 11u);
    w.Set(Weekdays::Tuesday, false);
    EXPECT_EQ(static_cast<unsigned>(w), 8u);
    // Flags beyond the days are kept as given.
    const Weekdays flags(0x180u | Weekdays::Monday);
    EXPECT_EQ(static_cast<unsigned short>(flags), 0x181);
    EXPECT_EQ(static_cast<unsigned>(Weekdays(0x10042u)), 0x10042u);
    // The unsigned short conversion keeps the low 16 bits only, so 0x10042 loses its top bit while
    // the unsigned conversion keeps it.
    EXPECT_EQ(static_cast<unsigned short>(Weekdays(0x10042u)), 0x42);
}

TEST(Weekdays, GetFirst) {
    const Weekdays monFri(Weekdays::Monday | Weekdays::Friday);
    // The search includes the given day and runs up to Sunday without wrapping, so a set with only
    // Monday gives nothing when asked from Wednesday.
    EXPECT_EQ(monFri.GetFirst(Weekdays::Wednesday), Weekdays::Friday);
    EXPECT_EQ(monFri.GetFirst(Weekdays::Monday), Weekdays::Monday);
    EXPECT_EQ(Weekdays(Weekdays::Monday).GetFirst(Weekdays::Wednesday), std::nullopt);
    EXPECT_EQ(Weekdays(Weekdays::Sunday).GetFirst(Weekdays::Sunday), Weekdays::Sunday);
}

TEST(Weekdays, GetNext) {
    struct Case {
        unsigned set;
        Weekdays::Days from;
        Weekdays::Days next;
    };
    // Unlike GetFirst, the search starts after the given day and wraps past Sunday: from Friday,
    // the set Monday|Friday gives Monday. The starting day itself is not returned, so Monday alone
    // gives None. A start that is not exactly one day also gives None, even for a full set.
    const Case cases[] = {
        {Weekdays::Monday | Weekdays::Friday, Weekdays::Friday, Weekdays::Monday},
        {Weekdays::Monday, Weekdays::Monday, Weekdays::None},
        {Weekdays::Monday | Weekdays::Tuesday, Weekdays::Monday, Weekdays::Tuesday},
        {Weekdays::Sunday, Weekdays::Saturday, Weekdays::Sunday},
        {Weekdays::Saturday, Weekdays::Sunday, Weekdays::Saturday},
        {127, Weekdays::Sunday, Weekdays::Monday},
        {127, static_cast<Weekdays::Days>(0), Weekdays::None},
        {127, static_cast<Weekdays::Days>(3), Weekdays::None},
        {127, Weekdays::None, Weekdays::None},
        {0, Weekdays::Monday, Weekdays::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Weekdays(c.set).GetNext(c.from), c.next) << "set " << c.set << " from " << c.from;
}

TEST(Weekdays, Increment) {
    auto d = Weekdays::Saturday;
    EXPECT_EQ(++d, Weekdays::Sunday);
    EXPECT_EQ(++d, Weekdays::Monday);
    EXPECT_EQ(++d, Weekdays::Tuesday);
    // Only a single day bit can advance. Other values stay as they are, so a loop that increments
    // one of them would not move on.
    for (auto v : {0u, 3u, 1024u}) {
        auto e = static_cast<Weekdays::Days>(v);
        EXPECT_EQ(static_cast<unsigned>(++e), v);
    }
}

TEST(Weekdays, FormatExamples) {
    const Weekdays mws(Weekdays::Monday | Weekdays::Wednesday | Weekdays::Sunday);
    EXPECT_EQ(mws.Format(Weekdays::LETTERS), "M-W---S");
    EXPECT_EQ(mws.Format(Weekdays::ONES), "1-1---1");
    // A format value outside the enum is treated like ONES.
    EXPECT_EQ(mws.Format(static_cast<Weekdays::FORMAT>(5)), "1-1---1");
    EXPECT_EQ(Weekdays(127u).Format(Weekdays::LETTERS), "MTWTFSS");
    EXPECT_EQ(Weekdays(0u).Format(Weekdays::LETTERS), "-------");
    // Bits above Sunday have no position in the text, so a set made only of such flags looks
    // empty.
    EXPECT_EQ(Weekdays(1024u).Format(Weekdays::LETTERS), "-------");
    EXPECT_EQ(Weekdays(128u).Format(Weekdays::ONES), "-------");
}

TEST(Weekdays, ParseExamples) {
    struct Case {
        const char* text;
        unsigned mask;
    };
    // Position decides the day and any character except a dash sets it, so "0000000" means all
    // seven days. Characters after the seventh are ignored, missing ones count as unset, and text
    // that sets no day gives None, not 0. For "x-x-x-x" the bits add up to 1 + 4 + 16 + 64 = 85.
    const Case cases[] = {
        {"-------", Weekdays::None}, {"", Weekdays::None},    {"--", Weekdays::None},
        {"MT", 3},                   {"0000000", 127},        {"-------S", Weekdays::None},
        {"------SXYZ", 64},          {"x-x-x-x", 1 | 4 | 16 | 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<unsigned>(Weekdays::GetWeekdayFromString(c.text)), c.mask) << '"' << c.text << '"';
}

TEST(Weekdays, FormatParseRoundTripOfEveryDaySet) {
    // Starts at 1 because the empty set does not survive the trip: 0 is written as seven dashes,
    // which read back as None.
    for (unsigned mask = 1; mask < 128; ++mask) {
        const Weekdays w(mask);
        for (auto form : {Weekdays::LETTERS, Weekdays::ONES}) {
            const auto text = w.Format(form);
            ASSERT_EQ(text.size(), 7u);
            EXPECT_EQ(static_cast<unsigned>(Weekdays::GetWeekdayFromString(text)), mask) << text;
        }
    }
    EXPECT_EQ(static_cast<unsigned>(Weekdays::GetWeekdayFromString(Weekdays(0u).Format(Weekdays::LETTERS))),
              static_cast<unsigned>(Weekdays::None));
}

TEST(Weekdays, NumberConversions) {
    for (unsigned n = 1; n <= 7; ++n) {
        const auto d = Weekdays::GetWeekdayFromMonday1ToSunday7(static_cast<unsigned char>(n));
        // Day number n is bit n - 1, so 1 gives 1 and 7 gives 64.
        EXPECT_EQ(static_cast<unsigned>(d), 1u << (n - 1));
        EXPECT_EQ(Weekdays::GetMonday1ToSunday7FromWeekday(d), n);
        EXPECT_EQ(Weekdays::GetMonday1ToSunday7FromWeekday(static_cast<unsigned>(d)), n);
    }
    // The number 0 stands for anything that is not exactly one day bit, including a combination
    // such as 3.
    for (unsigned v : {0u, 3u, 128u, 1024u}) EXPECT_EQ(Weekdays::GetMonday1ToSunday7FromWeekday(v), 0u) << v;
    // Numbers outside 1 to 7 give the raw value 0, not the None flag that the text parser returns.
    for (unsigned n : {0u, 8u, 255u})
        EXPECT_EQ(static_cast<unsigned>(Weekdays::GetWeekdayFromMonday1ToSunday7(static_cast<unsigned char>(n))), 0u);
}

}  // namespace
