// Validities: the answer for a moment and for a Range of every kind.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerValidity.h"

using namespace QEL::Timer;
using namespace QEL::Timer::Validity;
using namespace TimerTest;
using QEL::Weekdays;

namespace {

// "=" when the moment itself is admitted, "-" for no answer, else the answer's wall clock.
std::string Answer(const IValidity& v, const Time& t) {
    // The same object answers for each case, so a rule that changes state while answering, as Span
    // does, carries that state into later calls.
    const Time a = v(t);
    if (!a) return "-";
    // Both tests must hold for "=". An answer equal to the moment but showing another wall clock
    // is returned as text, so a changed offset appears in the failure.
    if (a == t && Wall(a) == Wall(t)) return "=";
    return Wall(a);
}

// One question to a rule, with the reply written in Answer's notation: "=", "-" or a wall clock.
struct Case {
    Time asked;
    std::string expected;
};

// EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The cases run in the
// order given against one object, which matters for rules that can be spent.
void ExpectAnswers(const IValidity& v, const std::vector<Case>& cases, const std::string& what) {
    for (const auto& c : cases) EXPECT_EQ(Answer(v, c.asked), c.expected) << what << " asked at " << Wall(c.asked);
}

constexpr auto Mon = Weekdays::Monday, Tue = Weekdays::Tuesday, Wed = Weekdays::Wednesday,
               Thu = Weekdays::Thursday, Fri = Weekdays::Friday, Sun = Weekdays::Sunday;

// The first argument picks the form: 0 tests the weekday set, 1 admits every day, and a larger n
// admits days whose number since 1970-01-01 is a multiple of n.
TEST(Validity, Daily) {
    ExpectAnswers(CalendarDaily(0), {{At(2024, 1, 2, 14), "="}, {At(2024, 6, 10), "="}}, "every day");
    // 2024-01-02 is a Tuesday and 2024-01-06 a Saturday; neither is in the set, yet both are
    // admitted.
    ExpectAnswers(CalendarDaily(1, Mon | Wed), {{At(2024, 1, 2, 14), "="}, {At(2024, 1, 6), "="}},
                  "repetition 1 ignores the weekdays");
    // A rejected moment gets the local midnight that begins the next selected day, not its own
    // time of day on that day. Thursday the 4th skips to Monday the 8th, and one second before
    // midnight on Sunday still yields that Monday.
    ExpectAnswers(CalendarDaily(0, Mon | Wed),
                  {{At(2024, 1, 2, 14), "2024-01-03 00:00:00 +0100"},
                   {At(2024, 1, 3, 14), "="},
                   {At(2024, 1, 4, 9), "2024-01-08 00:00:00 +0100"},
                   {At(2024, 1, 7, 23, 59, 59), "2024-01-08 00:00:00 +0100"}},
                  "Monday and Wednesday");
    // The set is not empty, so the search runs, but no weekday matches in seven steps and it stops
    // at 2 + 7 = 9 January.
    ExpectAnswers(CalendarDaily(0, Weekdays(128u)), {{At(2024, 1, 2, 14), "2024-01-09 00:00:00 +0100"}},
                  "a word of flags without a day: a week later");
    // 2024-01-01 is a Monday, so the Monday flag alone would admit it; the None flag beside it
    // makes the whole set unusable.
    ExpectAnswers(CalendarDaily(0, Weekdays(Weekdays::None | Mon)), {{At(2024, 1, 1, 14), "-"}}, "invalid set");
    // 19723 = 3 * 6574 + 1, so two more days are needed to reach 19725, which is 3 January. 6
    // January is 19728, the next multiple.
    ExpectAnswers(CalendarDaily(3),
                  {{At(2024, 1, 1, 10), "2024-01-03 00:00:00 +0100"},  // day 19723, remainder 1
                   {At(2024, 1, 2), "2024-01-03 00:00:00 +0100"},
                   {At(2024, 1, 3, 10), "="},
                   {At(2024, 1, 6, 10), "="}},
                  "every third day");
    // Day numbers -2 and -3: floor modulo, so -3 is a multiple of 3 and -2 moves on to day 0.
    ExpectAnswers(CalendarDaily(3),
                  {{Time(Sys(1969, 12, 30, 12)), "1970-01-01 00:00:00"},
                   {Time(Sys(1969, 12, 29, 12)), "="},
                   {Time(Ymd(1969, 12, 31)), "1970-01-01 00:00:00"}},
                  "every third day before 1970");
    // A time of day or an empty Time carries no date to test. Even the rule that admits every day
    // therefore gives no answer, instead of passing the value through.
    for (const auto& v : {CalendarDaily(0), CalendarDaily(3), CalendarDaily(0, Mon)}) {
        EXPECT_EQ(Answer(v, Time(Tod(12))), "-");
        EXPECT_EQ(Answer(v, Time()), "-");
    }
}

// The interval counts whole weeks from the Monday of the start's week; the weekday set then
// selects days inside the weeks that qualify.
TEST(Validity, Weekly) {
    const auto start = Ymd(2024, 1, 1);  // a Monday
    ExpectAnswers(CalendarWeekly(start, 1, Mon),
                  {{At(2024, 1, 2), "2024-01-08 00:00:00 +0100"},
                   {At(2024, 1, 8, 10), "="},
                   {At(2024, 12, 29, 12), "2024-12-30 00:00:00 +0100"}},  // the last ISO week of 2024 counts on
                  "every Monday");
    // Weeks 0, 2 and 4 begin on 1, 15 and 29 January. The 8th is a Monday but lies in week 1, so
    // it is passed over.
    ExpectAnswers(CalendarWeekly(start, 2, Mon),
                  {{At(2024, 1, 2), "2024-01-15 00:00:00 +0100"},
                   {At(2024, 1, 8, 10), "2024-01-15 00:00:00 +0100"},
                   {At(2024, 1, 15, 10), "="},
                   {At(2024, 1, 22, 10), "2024-01-29 00:00:00 +0100"},
                   {At(2024, 1, 1, 0), "="}},
                  "every second Monday");
    // Both weekdays share one phase. Week 0 holds the 1st and 5th, week 2 the 15th and 19th; from
    // Saturday the 6th the search must skip the 8th and 12th of week 1.
    ExpectAnswers(CalendarWeekly(start, 2, Mon | Fri),
                  {{At(2024, 1, 2), "2024-01-05 00:00:00 +0100"},
                   {At(2024, 1, 6), "2024-01-15 00:00:00 +0100"},
                   {At(2024, 1, 10), "2024-01-15 00:00:00 +0100"},
                   {At(2024, 1, 16), "2024-01-19 00:00:00 +0100"},
                   {At(2024, 1, 19, 8), "="}},
                  "Monday and Friday every second week");
    // 2020 has 53 ISO weeks: counting whole weeks from the start, 2021-01-04
    // is two weeks on, although its week number 1 is odd.
    ExpectAnswers(CalendarWeekly(Ymd(2020, 12, 21), 2, Mon),
                  {{At(2020, 12, 22), "2021-01-04 00:00:00 +0100"},
                   {At(2020, 12, 28, 10), "2021-01-04 00:00:00 +0100"},
                   {At(2021, 1, 4, 10), "="},
                   {At(2021, 1, 11, 10), "2021-01-18 00:00:00 +0100"}},
                  "every second Monday across week 53");
    // A start in the middle of a week: the phase counts from that week's Monday.
    ExpectAnswers(CalendarWeekly(Ymd(2024, 1, 10), 3, Mon | Fri),
                  {{At(2024, 1, 12, 10), "="},
                   {At(2024, 1, 13), "2024-01-29 00:00:00 +0100"},
                   {At(2024, 1, 19, 10), "2024-01-29 00:00:00 +0100"},
                   {At(2024, 1, 29, 10), "="},
                   {At(2024, 1, 30), "2024-02-02 00:00:00 +0100"}},
                  "every third week from a Wednesday");
    // The start is no strict lower bound. From 26 December, 15 days early, the first selected day
    // from Wednesday the 10th is Friday the 12th; from 6 January, only four days early, the answer
    // is Monday the 8th, which precedes the start but lies in its week.
    ExpectAnswers(CalendarWeekly(Ymd(2024, 1, 10), 1, Mon | Fri),
                  {{At(2023, 12, 26), "2024-01-12 00:00:00 +0100"},  // a week or more before: from the start's weekday
                   {At(2024, 1, 6), "2024-01-08 00:00:00 +0100"}},
                  "before the start");
    // Without a start there is no week to count from, so the interval 3 has no effect: the 4th,
    // 8th and 11th lie in consecutive weeks.
    ExpectAnswers(CalendarWeekly(std::nullopt, 3, Mon | Thu),
                  {{At(2024, 1, 2), "2024-01-04 00:00:00 +0100"},
                   {At(2024, 1, 5), "2024-01-08 00:00:00 +0100"},
                   {At(2024, 1, 8, 10), "="},
                   {At(2024, 1, 11, 10), "="}},
                  "no start: every selected day");
    ExpectAnswers(CalendarWeekly(start, 1, Weekdays(0u)), {{At(2024, 1, 2), "-"}}, "no weekday");
    // Asked on a Monday of week 0, which the rule would otherwise admit, so only the invalid set
    // can explain the missing answer.
    ExpectAnswers(CalendarWeekly(start, 1, Weekdays(Weekdays::None | Mon)), {{At(2024, 1, 1), "-"}}, "invalid set");
    EXPECT_EQ(Answer(CalendarWeekly(start, 1, Mon), Time(Tod(1))), "-");
}

TEST(Validity, MonthlyByDay) {
    // A day the month lacks runs over into the next month: 31 April becomes 1 May and 31 June
    // becomes 1 July. May thus has two admitted days, the 1st for April and its own 31st.
    ExpectAnswers(CalendarMonthly(1, date::day{31}),
                  {{At(2024, 4, 15), "2024-05-01 00:00:00 +0200"},
                   {At(2024, 4, 30, 10), "2024-05-01 00:00:00 +0200"},
                   {At(2024, 5, 1, 10), "="},  // April has no 31st
                   {At(2024, 5, 31, 10), "="},
                   {At(2024, 6, 1, 10), "2024-07-01 00:00:00 +0200"}},
                  "the 31st");
    // The interval applies once the month's own day has passed. From 10 January the 15th is still
    // ahead; from the 20th, January plus two gives March, and November plus two carries into the
    // next year.
    ExpectAnswers(CalendarMonthly(2, date::day{15}),
                  {{At(2024, 1, 20), "2024-03-15 00:00:00 +0100"},
                   {At(2024, 1, 10), "2024-01-15 00:00:00 +0100"},
                   {At(2024, 1, 15, 23), "="},
                   {At(2024, 11, 20), "2025-01-15 00:00:00 +0100"}},
                  "the 15th every second month");
    // The overrun depends on February's length: the 30th is 1 March in 2024 (29 days) and 2 March
    // in 2023 (28 days). Asked on 1 March 2023, the rule answers with March's own 30th.
    ExpectAnswers(CalendarMonthly(1, date::day{30}),
                  {{At(2024, 2, 20), "2024-03-01 00:00:00 +0100"},
                   {At(2024, 3, 1, 10), "="},
                   {At(2023, 3, 2, 10), "="},
                   {At(2023, 3, 1, 10), "2023-03-30 00:00:00 +0200"}},
                  "the 30th after a February");
    // The day number is taken as an offset from the start of the month, not checked against a
    // calendar: 32 in January is 32 - 31 = 1 February.
    ExpectAnswers(CalendarMonthly(1, date::day{32}),
                  {{At(2024, 1, 15), "2024-02-01 00:00:00 +0100"}, {At(2024, 2, 1, 10), "="}},
                  "day 32 is the day after the 31st");
}

TEST(Validity, MonthlyByWeekday) {
    // January 2024 has Tuesdays on the 2nd, 9th, 16th, 23rd and 30th. The first and third are
    // Tuesdays too but are rejected, so the weekday alone does not decide.
    ExpectAnswers(CalendarMonthly(1, Tue, 2),
                  {{At(2024, 1, 3), "2024-01-09 00:00:00 +0100"},
                   {At(2024, 1, 2, 10), "2024-01-09 00:00:00 +0100"},  // the first Tuesday
                   {At(2024, 1, 9, 10), "="},
                   {At(2024, 1, 10), "2024-02-13 00:00:00 +0100"},
                   {At(2024, 1, 16, 10), "2024-02-13 00:00:00 +0100"}},
                  "second Tuesday");
    // February and March 2024 have four Tuesdays.
    ExpectAnswers(CalendarMonthly(1, Tue, 5),
                  {{At(2024, 2, 10), "2024-04-30 00:00:00 +0200"},
                   {At(2024, 1, 31), "2024-04-30 00:00:00 +0200"},
                   {At(2024, 1, 30, 10), "="},
                   {At(2024, 4, 30, 10), "="}},
                  "fifth Tuesday");
    // A step of two from February lands on April, whose Tuesdays are the 2nd, 9th, 16th, 23rd and
    // 30th.
    ExpectAnswers(CalendarMonthly(2, Tue, 5), {{At(2024, 2, 10), "2024-04-30 00:00:00 +0200"}},
                  "fifth Tuesday every second month");
    // A month without a fifth Tuesday is passed over in whole steps, never replaced by a
    // neighbour. August 2027 is 42 months, or 14 steps, after February 2024, so the search must
    // not give up after a year or two.
    ExpectAnswers(CalendarMonthly(3, Tue, 5),
                  {{At(2024, 2, 10), "2027-08-31 00:00:00 +0200"}},  // none in February, May, August, November before
                  "fifth Tuesday every third month");
    // Each weekday has its own first occurrence: the 2nd and 4th in January, 6 and 1 February.
    // That is why both 1 February and 6 February count.
    ExpectAnswers(CalendarMonthly(1, Tue | Thu, 1),
                  {{At(2024, 1, 3), "2024-01-04 00:00:00 +0100"},
                   {At(2024, 1, 5), "2024-02-01 00:00:00 +0100"},
                   {At(2024, 2, 6, 10), "="}},
                  "first Tuesday and first Thursday");
    ExpectAnswers(CalendarMonthly(1, Weekdays(0u), 2), {{At(2024, 1, 3), "-"}}, "no weekday");
    // Period 0: the arithmetic's day a week before the first occurrence.
    ExpectAnswers(CalendarMonthly(1, Tue, 0), {{At(2024, 1, 15), "2024-01-30 00:00:00 +0100"}}, "period 0");
}

TEST(Validity, Yearly) {
    // In a common year the 29th runs over to 1 March. 2024 has a real 29 February, so 1 March 2024
    // is already past the occurrence and the answer moves to 2025.
    ExpectAnswers(CalendarYearly(date::February, date::day{29}),
                  {{At(2025, 1, 10), "2025-03-01 00:00:00 +0100"},
                   {At(2024, 1, 10), "2024-02-29 00:00:00 +0100"},
                   {At(2024, 2, 29, 10), "="},
                   {At(2024, 3, 1, 10), "2025-03-01 00:00:00 +0100"},
                   {At(2025, 3, 1, 10), "2026-03-01 00:00:00 +0100"}},
                  "29 February");
    ExpectAnswers(CalendarYearly(date::December, date::day{24}),
                  {{At(2024, 12, 25), "2025-12-24 00:00:00 +0100"}, {At(2024, 6, 1), "2024-12-24 00:00:00 +0100"}},
                  "24 December");
    // The date moves with the year: the Thursdays of November 2024 are the 7th, 14th, 21st and
    // 28th, those of 2025 the 6th, 13th, 20th and 27th.
    ExpectAnswers(CalendarYearly(date::November, Thu, 4),
                  {{At(2024, 11, 1), "2024-11-28 00:00:00 +0100"},
                   {At(2024, 11, 28, 18), "="},
                   {At(2024, 11, 29), "2025-11-27 00:00:00 +0100"},
                   {At(2024, 3, 1), "2024-11-28 00:00:00 +0100"}},
                  "fourth Thursday of November");
    // Two days: each counts its own occurrences; the earlier one answers.
    const auto monThu = static_cast<Weekdays::Days>(static_cast<unsigned int>(Mon | Thu));
    // The fourth Monday is the 25th and the fourth Thursday the 28th. Counting both days in one
    // sequence (4, 7, 11, 14) would wrongly give the 14th.
    ExpectAnswers(CalendarYearly(date::November, monThu, 4),
                  {{At(2024, 11, 1), "2024-11-25 00:00:00 +0100"},
                   {At(2024, 11, 25, 9), "="},
                   {At(2024, 11, 26), "2024-11-28 00:00:00 +0100"},
                   {At(2024, 11, 28), "="}},
                  "several days");
    // A fifth occurrence lies in the month: the next year that has one.
    ExpectAnswers(CalendarYearly(date::November, Thu, 5),
                  {{At(2024, 11, 1), "2028-11-30 00:00:00 +0100"},
                   {At(2024, 12, 5), "2028-11-30 00:00:00 +0100"},
                   {At(2028, 11, 30, 10), "="},
                   {At(2028, 12, 1), "2029-11-29 00:00:00 +0100"}},
                  "fifth Thursday of November");
    // November has 30 days, so a fifth occurrence can only fall on the 29th or 30th. Monday
    // reaches it in 2026, two years before Thursday does, and the earlier one wins.
    ExpectAnswers(CalendarYearly(date::November, monThu, 5), {{At(2024, 11, 1), "2026-11-30 00:00:00 +0100"}},
                  "fifth Monday or Thursday of November");
    EXPECT_EQ(Answer(CalendarYearly(date::November, static_cast<Weekdays::Days>(0), 4), At(2024, 11, 1)), "-");
    // Unlike the daily form, which answers a week later for the same flag, the yearly form gives
    // no answer.
    EXPECT_EQ(Answer(CalendarYearly(date::November, static_cast<Weekdays::Days>(128), 4), At(2024, 11, 1)), "-")
        << "a flag without a day selects nothing";
}

// Every answer of the k-th weekday forms is such a day: a selected weekday,
// its k-th in the month (and the rule's month for the yearly form), not
// before the day asked.
TEST(Validity, WeekdayFormsAnswerAdmittedDays) {
    // Pairs a rule with the facts its answers must satisfy, held separately so that the loop can
    // check them without asking the rule itself. The interface pointer lets yearly and monthly
    // forms share that loop.
    struct Rule {
        std::unique_ptr<IValidity> validity;
        unsigned month;  // 0: any
        Weekdays days;
        unsigned k;
    };
    const Weekdays monThu(Mon | Thu);
    std::vector<Rule> rules;
    // k = 5 is the demanding case. After 29 February 2024, a Thursday, the next fifth Monday or
    // Thursday of a February is 29 February 2044, so the yearly search has to span twenty years.
    for (unsigned k = 1; k <= 5; ++k) {
        rules.push_back({std::make_unique<CalendarYearly>(date::November, Thu, k), 11, Weekdays(Thu), k});
        rules.push_back({std::make_unique<CalendarYearly>(
                             date::February, static_cast<Weekdays::Days>(static_cast<unsigned int>(monThu)), k),
                         2, monThu, k});
        rules.push_back({std::make_unique<CalendarMonthly>(2, monThu, k), 0, monThu, k});
    }
    for (const auto& rule : rules)
        for (int d = 0; d < 3 * 366; d += 3) {
            // The addition is done on a day count and converted back, so it carries across months
            // and years. Steps of three days share no factor with seven, so the questions fall on
            // every weekday.
            const auto askedDate = date::year_month_day{date::sys_days{Ymd(2024, 1, 1)} + date::days{d}};
            const Time answer = (*rule.validity)(Time::CreateLocal(askedDate, Tod(12), Berlin()));
            // ASSERT, because the date of the answer is dereferenced next.
            ASSERT_TRUE(answer) << Time::Format(askedDate);
            const auto day = *answer.GetDate();
            const std::string what = "k " + std::to_string(rule.k) + " asked " + Time::Format(askedDate) +
                                     ", answered " + Time::Format(day);
            // This comparison asks whether the set contains the weekday: with Monday and Thursday
            // selected it must hold for either one.
            EXPECT_TRUE(rule.days == date::weekday{date::sys_days{day}}) << what;
            // Days 1 to 7 give 1, days 8 to 14 give 2, and 29 to 31 give 5; for the 28th, 27 / 7 +
            // 1 = 4.
            EXPECT_EQ((static_cast<unsigned>(day.day()) - 1) / 7 + 1, rule.k) << what;
            EXPECT_TRUE(rule.month == 0 || static_cast<unsigned>(day.month()) == rule.month) << what;
            // Dates are compared, not moments, because an admitted day is answered with the noon
            // asked while a later one begins at midnight.
            EXPECT_GE(day, askedDate) << what;
        }
}

TEST(Validity, Once) {
    // The whole local day is admitted, whatever the hour. Once it has passed there is no next
    // occurrence, so the answer is empty.
    ExpectAnswers(CalendarOnce(Ymd(2024, 6, 1)),
                  {{At(2024, 5, 20), "2024-06-01 00:00:00 +0200"},
                   {At(2024, 6, 1, 15), "="},
                   {At(2024, 6, 2), "-"},
                   {Time(Tod(10)), "-"}},
                  "2024-06-01");
}

// The local midnight of the candidate day on the daylight-saving days: where
// midnight does not exist, the transition instant; where it occurs twice, the later.
TEST(Validity, MidnightsOnDaylightSavingDays) {
    // Havana changes its clocks at midnight, which Berlin does not, so only its rows meet a
    // missing and a repeated midnight.
    const auto* havana = Zone("America/Havana");
    const struct {
        const date::time_zone* zone;
        const char* name;
        date::year_month_day day;
        std::string expected;
    } days[] = {
        {Berlin(), "Europe/Berlin", Ymd(2024, 3, 31), "2024-03-31 00:00:00 +0100"},
        {Berlin(), "Europe/Berlin", Ymd(2024, 10, 27), "2024-10-27 00:00:00 +0200"},
        {havana, "America/Havana", Ymd(2024, 3, 10), "2024-03-10 01:00:00 -0400"},
        {havana, "America/Havana", Ymd(2024, 11, 3), "2024-11-03 00:00:00 -0500"},
    };
    for (const auto& d : days) {
        const date::sys_days day{d.day};
        // Three days is less than a week, so the day under test is the next candidate for every
        // rule below. It also puts the question before the clock change, so the answer cannot
        // simply reuse the asked offset.
        const Time before = Time::CreateLocal(date::year_month_day{day - date::days{3}}, Tod(12), d.zone);
        const date::weekday wd{day};
        // Six rules of different kinds that all lead to the same day, so they must agree on its
        // midnight. The index in a failure message follows the order of insertion here.
        const std::vector<std::unique_ptr<IValidity>> rules = [&] {
            std::vector<std::unique_ptr<IValidity>> v;
            v.push_back(std::make_unique<CalendarDaily>(0, Weekdays(QEL::fromWeekday(wd))));
            v.push_back(std::make_unique<CalendarWeekly>(d.day, 1, Weekdays(QEL::fromWeekday(wd))));
            v.push_back(std::make_unique<CalendarMonthly>(1, d.day.day()));
            // The occurrence number is derived from the date: 31 March gives 30 / 7 + 1 = 5, 27
            // October 4, 10 March 2 and 3 November 1.
            v.push_back(std::make_unique<CalendarMonthly>(1, Weekdays(QEL::fromWeekday(wd)),
                                                          (static_cast<unsigned>(d.day.day()) - 1) / 7 + 1));
            v.push_back(std::make_unique<CalendarYearly>(d.day.month(), d.day.day()));
            v.push_back(std::make_unique<CalendarOnce>(d.day));
            return v;
        }();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const Time answer = (*rules[i])(before);
            EXPECT_EQ(Wall(answer), d.expected) << d.name << " rule " << i;
            // Formats the answer's numeric instant by a second route, so an error shared by the
            // rule and Wall cannot hide.
            EXPECT_EQ(SystemWallClocks(d.name, {static_cast<long long>(static_cast<unsigned long long>(answer))}),
                      std::vector<std::string>{d.expected})
                << d.name << ": date(1) disagrees";
            // The answer is admitted by its own rule.
            EXPECT_EQ(Answer(*rules[i], answer), "=") << d.name << " rule " << i;
        }
    }
}

TEST(Validity, CalendarRanges) {
    CalendarDaily weekdays(0, Mon | Tue | Wed | Thu | Fri);
    // A range that begins on Friday is admitted whole, although it ends on Saturday.
    const Range friday(At(2024, 1, 5, 22), At(2024, 1, 6, 6));
    // Only the begin is tested against the calendar; the range comes back uncut.
    EXPECT_EQ(weekdays(friday), friday);
    // One that begins on Saturday is rejected.
    const Range saturday(At(2024, 1, 6, 22), At(2024, 1, 7, 6));
    const Range rejected = weekdays(saturday);
    EXPECT_FALSE(rejected);
    EXPECT_EQ(rejected, Range());
    // An empty transformed begin passes unchanged.
    Range noBegin = saturday;
    // Only the transformed begin is cleared. With no begin to test the range passes, whereas an
    // empty moment gets no answer.
    noBegin.Begin() = Time();
    EXPECT_EQ(weekdays(noBegin), noBegin);
    // The transformed begin is what is tested, not the raw one.
    Range moved = saturday;
    // The raw begin is still Saturday 22:00, which was rejected above; the transformed one now
    // falls on Friday.
    moved.Begin() = At(2024, 1, 5, 23);
    EXPECT_EQ(weekdays(moved), moved);
    // Through the interface.
    IValidity& v = weekdays;
    EXPECT_EQ(v(saturday), Range());
    // Rejecting a range does not spend a calendar rule.
    EXPECT_TRUE(v);
}

TEST(Validity, Count) {
    std::uint32_t triggers = 0;
    // Count keeps a reference to the counter, so later changes to it take effect without telling
    // the rule.
    Count count(triggers, 3);
    const Time t = At(2024, 6, 1, 10);
    const Range r(At(2024, 6, 1, 10), At(2024, 6, 1, 11));
    // The loop variable is the counter the rule reads. Both calls in a pass succeed, also at 2,
    // which shows that asking does not use up a trigger.
    for (triggers = 0; triggers < 3; ++triggers) {
        EXPECT_EQ(Answer(count, t), "=") << triggers;
        EXPECT_EQ(count(r), r) << triggers;
    }
    // The loop leaves the counter at 3; a trigger is admitted only while the counter is below the
    // limit.
    EXPECT_EQ(Answer(count, t), "-");
    const Range spent = count(r);
    EXPECT_TRUE(spent) << "the raw times stay";
    EXPECT_EQ(spent.RawBegin(), r.RawBegin());
    EXPECT_EQ(spent.RawEnd(), r.RawEnd());
    // An exhausted count clears just the transformed times, while a calendar returns an empty
    // Range. Callers must therefore look at Begin and End, not at the truth of the range.
    EXPECT_FALSE(spent.Begin());
    EXPECT_FALSE(spent.End());
    EXPECT_TRUE(count) << "a count never reports itself spent";

    // A copy reads the same counter until it is rebound to its own.
    auto copy = Utils::Clone(std::unique_ptr<IValidity>(std::make_unique<Count>(count)));
    EXPECT_EQ(Answer(*copy, t), "-");
    // Must outlive the copy's use of it. At 1 it is below the limit of 3 taken over from the
    // original.
    std::uint32_t own = 1;
    static_cast<Count&>(*copy).Rebind(own);
    EXPECT_EQ(Answer(*copy, t), "=");
    // Rebinding the copy leaves the original on the shared counter, which still stands at 3.
    EXPECT_EQ(Answer(count, t), "-");
}

TEST(Validity, SpanMoments) {
    const Time from = At(2024, 6, 1, 8), to = At(2024, 6, 30, 20);
    Span span(from, to);
    // Both bounds are included. An early moment is answered with the first moment itself, and one
    // second past the last gives nothing.
    ExpectAnswers(span,
                  {{At(2024, 6, 10), "="},
                   {from, "="},
                   {to, "="},
                   {At(2024, 5, 1), Wall(from)},
                   {At(2024, 6, 30, 20, 0, 1), "-"}},
                  "June");
    EXPECT_TRUE(span) << "moments do not spend a span";
    // An empty bound leaves that side open, so 2020 is admitted here.
    ExpectAnswers(Span(Time(), to), {{At(2020, 1, 1), "="}, {At(2024, 7, 1), "-"}}, "only a last moment");
    ExpectAnswers(Span(from, Time()), {{At(2030, 1, 1), "="}, {At(2024, 5, 1), Wall(from)}}, "only a first moment");

    Span inverted(to, from);
    // The order of the bounds is not judged at construction; the span reports itself active until
    // it is first asked.
    EXPECT_TRUE(inverted);
    EXPECT_EQ(Answer(inverted, At(2024, 6, 10)), "-");
    EXPECT_FALSE(inverted) << "spent from the first answer on";
    // A fresh object, because the one above is already spent and would not show that a range call
    // can spend a span too.
    Span invertedRange(to, from);
    EXPECT_EQ(invertedRange(Range(At(2024, 6, 10), At(2024, 6, 11))), Range());
    EXPECT_FALSE(invertedRange);
}

TEST(Validity, SpanRanges) {
    const Time to = At(2024, 6, 30, 20);
    Span last(Time(), to);
    const Range endsAt(At(2024, 6, 30, 19), to);
    // A range may end exactly on the last moment.
    EXPECT_EQ(last(endsAt), endsAt);
    EXPECT_TRUE(last);
    EXPECT_EQ(last(Range(At(2024, 6, 30, 19), Plus(to, 1))), Range());
    EXPECT_FALSE(last) << "a range past the last moment spends the span";

    const Time from = At(2024, 6, 1, 8);
    Span first(from, to);
    EXPECT_EQ(first(Range(from, At(2024, 6, 1, 9))), Range(from, At(2024, 6, 1, 9)));
    // Too early is temporary, since a later range may still fit, so only this range is rejected.
    EXPECT_EQ(first(Range(Plus(from, -1), At(2024, 6, 1, 9))), Range()) << "early";
    EXPECT_TRUE(first) << "an early range leaves the span active";
    // Only the transformed times count; an empty one is not compared.
    Range late(At(2024, 6, 30, 19), At(2024, 7, 1, 1));
    // The raw end of 1 July lies past the last moment but is not consulted, so the range passes.
    late.End() = Time();
    EXPECT_EQ(first(late), late);
    EXPECT_TRUE(first);
    // With the end still empty, a begin past the last moment is enough to spend the span.
    late.Begin() = At(2024, 7, 1, 0);
    EXPECT_EQ(first(late), Range());
    EXPECT_FALSE(first);
}

TEST(Validity, ClonesKeepTheirState) {
    std::vector<std::unique_ptr<IValidity>> list;
    list.push_back(std::make_unique<CalendarWeekly>(Ymd(2024, 1, 1), 2, Mon));
    // The bounds are inverted so that a single question spends it.
    list.push_back(std::make_unique<Span>(At(2024, 6, 30), At(2024, 6, 1)));
    // Clone must keep an empty entry in its place, or the positions of the copies would shift.
    list.push_back(nullptr);
    (*list[1])(At(2024, 6, 10));  // spent
    const auto copy = Utils::Clone(list);
    // ASSERT, because the entries are indexed next.
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(Answer(*copy[0], At(2024, 1, 2)), "2024-01-15 00:00:00 +0100");
    // The spent state is copied along with the bounds; a clone does not start afresh.
    EXPECT_FALSE(*copy[1]);
    EXPECT_EQ(copy[2], nullptr);
    // Cloning from an rvalue must carry start, interval and weekdays as well. The source is not
    // used again after this.
    auto moved = std::move(static_cast<CalendarWeekly&>(*list[0])).clone_impl();
    EXPECT_EQ(Answer(*moved, At(2024, 1, 2)), "2024-01-15 00:00:00 +0100");
}

}  // namespace
