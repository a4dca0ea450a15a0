/*
 * Checks the text side of Time: formatting with default and custom patterns, parsing by tag, by
 * raw fields and by the length of the text, and the round trip between the two. A failed parse
 * gives an empty value, which is false as a bool. Formatting stops at a conversion the value
 * cannot supply, and the caller's stream stays usable. ParseIntern is the level below the tagged
 * forms in these checks: it hands back the stream, whose fail state tells the outcome, and the
 * parsed fields.
 */
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

#include "Time/TimeTestUtil.h"
#include "Time/qelTime.h"

using QEL::Time;
using namespace TimeTest;

namespace {

TEST(TimeFormat, Defaults) {
    const auto* berlin = Zone("Europe/Berlin");
    const Time utc(Sys(2024, 3, 10, 15, 4, 5));
    EXPECT_EQ(utc.Format(), "2024-03-10 15:04:05");
    EXPECT_EQ(utc.Format(""), "2024-03-10 15:04:05");
    EXPECT_EQ(utc.Format("%Y-%m-%d %H:%M:%S %Z"), "2024-03-10 15:04:05 UTC");
    EXPECT_EQ(utc.Format("%z"), "+0000");
    const Time zoned = Time(Sys(2024, 7, 1, 10)).ToZoneTime(berlin);
    std::ostringstream os;
    // An empty pattern and no pattern differ for a zoned value: the first appends the offset,
    // +0200 in July, the second ends with the seconds.
    zoned.format(os, "");
    EXPECT_EQ(os.str(), "2024-07-01 12:00:00 +0200");
    EXPECT_EQ(zoned.Format(), "2024-07-01 12:00:00");
    EXPECT_EQ(zoned.Format("%Z %z"), "CEST +0200");
    // The abbreviation follows the instant: CET in January, CEST in July.
    EXPECT_EQ(Time(Sys(2024, 1, 1)).ToZoneTime(berlin).Format("%Z"), "CET");
    EXPECT_EQ(Time(Local(2024, 3, 10, 1, 2, 3)).Format(""), "2024-03-10 01:02:03");
    EXPECT_EQ(Time(Ymd(2024, 1, 5)).Format(""), "2024-01-05");
    EXPECT_EQ(Time(Ymd(2024, 1, 5)).Format("%A %j"), "Friday 005");
    EXPECT_EQ(Time(Tod(7, 8, 9)).Format(""), "07:08:09");
    EXPECT_EQ(Time::Format(Ymd(2024, 1, 5)), "2024-01-05");
    EXPECT_EQ(Time::Format(Tod(7, 8, 9)), "07:08:09");
}

// Hours do not wrap into days, so 90000 s gives 25:00:00, and a negative duration has one sign in
// front of the whole text.
TEST(TimeFormat, Durations) {
    EXPECT_EQ(Time::Format(3723s), "01:02:03");
    EXPECT_EQ(Time::Format(90000s), "25:00:00");
    EXPECT_EQ(Time::Format(-1800s), "-00:30:00");
    EXPECT_EQ(Time::Format(0s), "00:00:00");
}

TEST(TimeFormat, EmptyWritesNothing) {
    // Even a pattern of plain text prints nothing for an empty value.
    for (const char* fmt : {"", "%Y", "%H:%M:%S", "literal"}) {
        EXPECT_EQ(Time().Format(fmt), "") << fmt;
        std::ostringstream os;
        os << "x";
        Time().format(os, fmt);
        EXPECT_EQ(os.str(), "x");
    }
    EXPECT_EQ(Time().Format(), "");
}

// A conversion the value cannot supply stops the text but leaves the caller's stream usable.
TEST(TimeFormat, FailedConversionKeepsCallerStreamGood) {
    const Time values[] = {Time(Ymd(2024, 1, 5)), Time(Tod(10)), Time(Local(2024, 1, 5, 10))};
    const char* formats[] = {"%H:%M", "%Y", "%z", "%Z"};
    // Some of the twelve pairs can be formatted, such as %Y for the date, and others cannot, such
    // as %Y for the time of day. The caller's stream has to stay good either way.
    for (const auto& v : values) {
        for (const char* fmt : formats) {
            std::ostringstream os;
            v.format(os, fmt);
            EXPECT_TRUE(os.good()) << v.Format("") << " with " << fmt;
            os << "|after";
            EXPECT_NE(os.str().find("|after"), std::string::npos);
            (void)v.Format(fmt);  // returns normally
        }
    }
    // The text up to the failing conversion is kept.
    EXPECT_EQ(Time(Ymd(2024, 1, 5)).Format().rfind("2024-01-05", 0), 0u);
    std::ostringstream os;
    os << Time(Tod(10)) << ' ' << Time(Ymd(2024, 1, 5));
    EXPECT_EQ(os.str(), "10:00:00 2024-01-05");
}

TEST(TimeFormat, StreamOperatorHonoursWidth) {
    std::ostringstream os;
    // The width covers the text as a whole: 01:00:00 has eight characters and gets two blanks.
    // Streaming the parts one by one would pad the first part and reset the width.
    os << std::setw(10) << std::left << Time(Tod(1)) << '|';
    EXPECT_EQ(os.str(), "01:00:00  |");
}

TEST(TimeParse, DateAndTime) {
    using Tag = Time::ParseDateAndTimeTag;
    EXPECT_EQ(Time::Parse(Tag{}, "2024-02-29 10:00:00").GetLocalTime(), Local(2024, 2, 29, 10));
    EXPECT_EQ(Time::Parse(Tag{}, "%d.%m.%Y %H:%M", "29.02.2024 10:05").GetLocalTime(), Local(2024, 2, 29, 10, 5));
    // An empty pattern means the default one, as if it had been left out.
    EXPECT_EQ(Time::Parse(Tag{}, "", "2024-02-29 10:00:00").GetLocalTime(), Local(2024, 2, 29, 10));
    // Nothing is rolled over into the next unit: 30 February, hour 24 and second 60 fail, and so
    // does a date without a time.
    for (const char* bad : {"2024-02-30 10:00:00", "2023-02-29 10:00:00", "2024-02-29 24:00:00",
                            "2024-02-29 12:60:00", "2024-02-29 12:00:60", "2024-13-01 10:00:00",
                            "2024-00-10 10:00:00", "2024-01-00 10:00:00", "2024-01-01", "", "garbage"})
        EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, bad))) << bad;
    // A format without a year cannot give a date-time.
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, "%m-%d %H:%M", "02-29 10:00")));
}

TEST(TimeParse, DateAndTimeUtc) {
    using Tag = Time::ParseDateAndTimeUtcTag;
    // The offset is subtracted to reach UTC: 12:00 at +0100 is 11:00. A minus sign covers the
    // minutes too, so 00:30 at -0130 is 02:00.
    EXPECT_EQ(Time::Parse(Tag{}, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 12:00:00 +0100").GetUtcTime(),
              Sys(2024, 1, 1, 11));
    EXPECT_EQ(Time::Parse(Tag{}, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 00:30:00 -0130").GetUtcTime(),
              Sys(2024, 1, 1, 2));
    // Text without an offset is taken as UTC.
    EXPECT_EQ(Time::Parse(Tag{}, "2024-01-01 12:00:00").GetUtcTime(), Sys(2024, 1, 1, 12));
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, "2024-01-01 25:00:00")));
}

TEST(TimeParse, DateOnlyAndTimeOnly) {
    using DateTag = Time::ParseDateOnlyTag;
    EXPECT_EQ(Time::Parse(DateTag{}, "2024-03-05").GetDate(), Ymd(2024, 3, 5));
    EXPECT_EQ(Time::Parse(DateTag{}, "2024-3-5").GetKind(), Time::Kind::Date);
    EXPECT_EQ(Time::Parse(DateTag{}, "2024-02-29").GetDate(), Ymd(2024, 2, 29));
    // 2000 is a leap year and 1900, in the list below, is not, so a test for division by four
    // alone would not do.
    EXPECT_EQ(Time::Parse(DateTag{}, "", "2000-02-29").GetDate(), Ymd(2000, 2, 29));
    // A date with a year must be a calendar date, with any format.
    for (const char* bad : {"2024-13-05", "2024-03-32", "20x4-03-05", "2024-02-30", "2023-02-29", "1900-02-29",
                            "2024-04-31", "2023-2-29"})
        EXPECT_FALSE(static_cast<bool>(Time::Parse(DateTag{}, bad))) << bad;
    EXPECT_FALSE(static_cast<bool>(Time::Parse(DateTag{}, "", "2024-02-30")));
    EXPECT_FALSE(static_cast<bool>(Time::Parse(DateTag{}, "%d.%m.%Y", "30.02.2024")));
    EXPECT_EQ(Time::Parse(DateTag{}, "%d.%m.%Y", "29.02.2024").GetDate(), Ymd(2024, 2, 29));
    // Without a year only the ranges of month and day count.
    const Time feb30 = Time::Parse(DateTag{}, "%m-%d", "02-30");
    ASSERT_EQ(feb30.GetKind(), Time::Kind::Date);
    EXPECT_EQ(feb30.GetDate()->month(), date::February);
    EXPECT_EQ(feb30.GetDate()->day(), date::day{30});

    using TimeTag = Time::ParseTimeOnlyTag;
    EXPECT_EQ(Time::Parse(TimeTag{}, "23:59:59").GetOnlyTimeSeconds(), 23h + 59min + 59s);
    EXPECT_EQ(Time::Parse(TimeTag{}, "00:00:00").GetOnlyTimeSeconds(), 0s);
    // Text left over after the pattern is ignored.
    EXPECT_EQ(Time::Parse(TimeTag{}, "12:30:00 tomorrow").GetOnlyTimeSeconds(), 12h + 30min);
    EXPECT_EQ(Time::Parse(TimeTag{}, "%H.%M", "7.05").GetOnlyTimeSeconds(), 7h + 5min);
    // The default pattern needs the seconds, which is why 12:30 fails here.
    for (const char* bad : {"24:00:00", "12:60:00", "12:00:60", "-1:00:00", "12:30", "", "ab:cd:ef"})
        EXPECT_FALSE(static_cast<bool>(Time::Parse(TimeTag{}, bad))) << bad;
}

// Inputs on which the date library's parser has undefined behaviour (an
// uninitialised seconds field, a negated not-a-value offset, an unbounded
// width). Each answer is nothing, and the parser never sees them: the
// sanitizer build aborts on any that reaches it.
TEST(TimeParse, InputsTheLibraryParserCannotTakeGiveNothing) {
    // Names the parse entry point a row goes through.
    enum Form { DateAndTime, Utc, DateOnly, TimeOnly, ByLength };
    struct Case {
        Form form;
        const char* fmt;
        // A std::string, because the last row has a NUL inside: length 7 covers the six characters
        // of 12:30: and the NUL.
        std::string text;
    };
    // The rows cover times whose seconds or minutes are missing or not digits, offsets with a sign
    // but too few digits, and field widths that are zero or huge. The width 2147483648 is one more
    // than a 32-bit signed int can hold.
    const Case cases[] = {
        {TimeOnly, "", "12:30:xx"},
        {ByLength, "", "12:30:xx"},
        {DateAndTime, "", "2024-05-17 08:30:xx"},
        {ByLength, "", "2024-05-17 08:30:xx"},
        {Utc, "", "2024-05-17 08:30:"},
        {Utc, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 12:00:00 -"},
        {Utc, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 12:00:00 -1"},
        {Utc, "%Y-%m-%d %H:%M:%S %Ez", "2024-01-01 12:00:00 -x"},
        {TimeOnly, "%3021200960S", "12"},
        {TimeOnly, "%0S", "123456789012345678901"},
        {TimeOnly, "%99999999999999999999H", "12"},
        {DateOnly, "%2147483648Y-%m-%d", "2024-01-01"},
        {TimeOnly, "%T", "12:30"},
        {TimeOnly, "%X", "12:xx:00"},
        {TimeOnly, "%r", "xx:30:00 PM"},
        {DateAndTime, "%c", "Fri May 17 08:30"},
        {DateAndTime, "%a %c", "Fri Sat May 18 08:30:00 2024"},
        {TimeOnly, "%H:%M%tS", "12:30"},
        {TimeOnly, "%H:%M:%S", std::string("12:30:\0", 7)},
    };
    const auto* berlin = Zone("Europe/Berlin");
    for (const Case& c : cases) {
        Time t;
        // An empty pattern selects the default of the entry point; ByLength takes a zone and no
        // pattern.
        switch (c.form) {
            case DateAndTime: t = Time::Parse(Time::ParseDateAndTimeTag{}, c.fmt, c.text); break;
            case Utc: t = Time::Parse(Time::ParseDateAndTimeUtcTag{}, c.fmt, c.text); break;
            case DateOnly: t = Time::Parse(Time::ParseDateOnlyTag{}, c.fmt, c.text); break;
            case TimeOnly: t = Time::Parse(Time::ParseTimeOnlyTag{}, c.fmt, c.text); break;
            case ByLength: t = Time::Parse(berlin, c.text); break;
        }
        EXPECT_FALSE(static_cast<bool>(t)) << c.fmt << " / " << c.text;
        // The same text is tried one level down, where failure shows in the returned stream. Rows
        // without a pattern use %T here.
        EXPECT_TRUE(Time::ParseIntern(c.fmt[0] ? c.fmt : "%T", c.text).first.fail()) << c.fmt << " / " << c.text;
    }
}

// What the parser reads in full still parses: the check before it follows
// its conversions, modifiers, widths and blanks.
TEST(TimeParse, CallerFormatsStillParse) {
    using DT = Time::ParseDateAndTimeTag;
    const auto local = [](const char* fmt, const char* text) { return Time::Parse(DT{}, fmt, text).GetLocalTime(); };
    // One expected value serves the patterns below, which spell the same Friday in different ways.
    const auto at = Local(2024, 5, 17, 8, 30, 15);
    EXPECT_EQ(local("%a %d %b %Y %H:%M:%S", "Fri 17 May 2024 08:30:15"), at);
    // Day and month names match in any mix of upper and lower case.
    EXPECT_EQ(local("%A, %B %e %Y %T", "friday, MAY 17 2024 08:30:15"), at);
    EXPECT_EQ(local("%c", "Fri May 17 08:30:15 2024"), at);
    EXPECT_EQ(local("%x %X", "05/17/24 08:30:15"), at);
    EXPECT_EQ(local("%D %R:%S", "05/17/24 08:30:15"), at);
    EXPECT_EQ(local("%F %r", "2024-05-17 08:30:15 AM"), at);
    // With no separators the digit limits split the text: four digits for %Y and two for each of
    // the others.
    EXPECT_EQ(local("%Y%m%d%H%M%S", "20240517083015"), at);
    // Day 138 of a leap year is 31 + 29 + 31 + 30 + 17, that is 17 May.
    EXPECT_EQ(local("%Y-%j %T", "2024-138 08:30:15"), at);
    // A width limits the digits read: %5Y takes 02024 and %1m takes the single 5.
    EXPECT_EQ(local("%5Y-%1m-%d %T", "02024-5-17 08:30:15"), at);
    EXPECT_EQ(local("%EY-%Om-%Od %OH:%OM:%OS", "2024-05-17 08:30:15"), at);
    EXPECT_EQ(local("%F%t%T", "2024-05-17\t08:30:15"), at);
    // %t also accepts no blank at all; %d stops after two digits, which separates 17 from 08.
    EXPECT_EQ(local("%F%t%T", "2024-05-1708:30:15"), at);
    EXPECT_EQ(local("%F%n%T", "2024-05-17 08:30:15"), at);
    // %% matches a percent sign, and a blank in the pattern matches a whole run of white space,
    // the line break included.
    EXPECT_EQ(local("%%%F  %T", "%2024-05-17 \n 08:30:15"), at);
    // The century 20 and the short year 24 combine to 2024.
    EXPECT_EQ(local("%C%y-%m-%d %T", "2024-05-17 08:30:15"), at);
    // The zone name is read but does not shift the local time.
    EXPECT_EQ(local("%F %T %Z", "2024-05-17 08:30:15 Europe/Berlin"), at);
    EXPECT_EQ(local("%F %T%Q", "2024-05-17 08:30:15%Q"), at);  // an unknown conversion is literal text
    EXPECT_EQ(local("%F %T.", "2024-05-17 08:30:15."), at);

    using UTC = Time::ParseDateAndTimeUtcTag;
    // With the E modifier the offset may have a one-digit hour and a colon: 12:00 less 1:30 is
    // 10:30 UTC.
    EXPECT_EQ(Time::Parse(UTC{}, "%F %T %Ez", "2024-01-01 12:00:00 +1:30").GetUtcTime(), Sys(2024, 1, 1, 10, 30));
    EXPECT_EQ(Time::Parse(UTC{}, "%F %T %Oz", "2024-01-01 12:00:00 -01").GetUtcTime(), Sys(2024, 1, 1, 13));
    EXPECT_EQ(Time::Parse(UTC{}, "%F %T %z", "2024-01-01 12:00:00 -0130").GetUtcTime(), Sys(2024, 1, 1, 13, 30));
    // Missing offset minutes count as zero, so 12:00 at +05 is 07:00 UTC.
    EXPECT_EQ(Time::Parse(UTC{}, "%F %T %z", "2024-01-01 12:00:00 +05").GetUtcTime(), Sys(2024, 1, 1, 7));

    using TO = Time::ParseTimeOnlyTag;
    // %p moves the 12-hour value into the afternoon: 8 becomes 20.
    EXPECT_EQ(Time::Parse(TO{}, "%I:%M %p", "08:30 pm").GetOnlyTimeSeconds(), 20h + 30min);
    EXPECT_EQ(Time::Parse(TO{}, "%H%M", "0830").GetOnlyTimeSeconds(), 8h + 30min);
    EXPECT_EQ(Time::Parse(TO{}, "%H:%M%t", "08:30").GetOnlyTimeSeconds(), 8h + 30min);
    // The width is an upper limit, so single digits are accepted.
    EXPECT_EQ(Time::Parse(TO{}, "%2H:%2M:%2S", "8:3:1").GetOnlyTimeSeconds(), 8h + 3min + 1s);
}

TEST(TimeParse, InternReportsThroughTheStream) {
    auto [good, fields] = Time::ParseIntern("%d %H:%M:%S", "15 10:20:30");
    EXPECT_FALSE(good.fail());
    EXPECT_EQ(fields.ymd.day(), date::day{15});
    EXPECT_EQ(fields.tod.to_duration(), 10h + 20min + 30s);
    // The hyphen stands where the pattern has a blank, so the parse fails after the day.
    auto [bad, unused] = Time::ParseIntern("%d %H:%M:%S", "15-10:20:30");
    EXPECT_TRUE(bad.fail());
    // The time of day is present even when the format has none.
    EXPECT_TRUE(Time::ParseIntern("%d", "15").second.has_tod);
}

// Every length from 0 to 20 through the length dispatch.
TEST(TimeParse, LengthDispatch) {
    const auto* berlin = Zone("Europe/Berlin");
    // The short forms leave out the year or the month, so their expected values take them from the
    // current date.
    const auto today = *Time::Now().GetDate();
    const auto y = today.year();
    const auto m = today.month();
    const auto wallInZone = [berlin](date::local_seconds wall) { return Time(wall).ToZoneTime(berlin); };
    // Counts on from the first of the month instead of naming the day, so day 31 in a month of 30
    // days lands on the first of the next month, as the zoned rows with day 31 expect.
    const auto thisMonth = [&](unsigned day, int h, int mi, int s) {
        return date::local_days{y / m / date::day{1}} + date::days{day - 1} + std::chrono::hours{h} +
               std::chrono::minutes{mi} + std::chrono::seconds{s};
    };
    struct Case {
        std::string text;
        Time expected;
        Time::Kind kind;
    };
    // The length picks the forms to try, and five characters can be a time (12:30) or a month and
    // day (12-24). Two characters are a day, where 1x still reads as 1. A bare date keeps 02-30 as
    // it stands, but with a time it is counted on from 1 February, 29 days further. In Berlin
    // 02:30 on 31 March gives the jump at 01:00 UTC, and on 27 October the later instant, 01:30
    // UTC. A trailing Z makes 20 characters, which match no form.
    const Case cases[] = {
        {"", Time(), Time::Kind::Empty},
        {"7", Time(), Time::Kind::Empty},
        {"15", Time(y / m / date::day{15}), Time::Kind::Date},
        {"1x", Time(y / m / date::day{1}), Time::Kind::Date},
        {"xx", Time(), Time::Kind::Empty},
        {"123", Time(), Time::Kind::Empty},
        {"1234", Time(), Time::Kind::Empty},
        {"12:30", Time(Tod(12, 30)), Time::Kind::TimeOfDay},
        {"12-24", Time(y / date::December / date::day{24}), Time::Kind::Date},
        {"13-01", Time(), Time::Kind::Empty},
        {"24:00", Time(), Time::Kind::Empty},
        {"123456", Time(), Time::Kind::Empty},
        {"1234567", Time(), Time::Kind::Empty},
        {"12:30:00", Time(Tod(12, 30)), Time::Kind::TimeOfDay},
        {"2024-3-5", Time(Ymd(2024, 3, 5)), Time::Kind::Date},
        {"24:00:00", Time(), Time::Kind::Empty},
        {"2024-03-5", Time(Ymd(2024, 3, 5)), Time::Kind::Date},
        {"2024-03-05", Time(Ymd(2024, 3, 5)), Time::Kind::Date},
        {"2024-13-05", Time(), Time::Kind::Empty},
        {"2024-02-30", Time(), Time::Kind::Empty},
        {"2023-02-29", Time(), Time::Kind::Empty},
        {"2023-2-29", Time(), Time::Kind::Empty},
        {"2024-2-29", Time(Ymd(2024, 2, 29)), Time::Kind::Date},
        {"02-30", Time(y / date::February / date::day{30}), Time::Kind::Date},
        {"31", Time(y / m / date::day{31}), Time::Kind::Date},
        {"15 10:20:30", wallInZone(thisMonth(15, 10, 20, 30)), Time::Kind::Zoned},
        {"15 24:20:30", Time(), Time::Kind::Empty},
        {"123456789012", Time(), Time::Kind::Empty},
        {"1234567890123", Time(), Time::Kind::Empty},
        {"12-24 10:20:30", wallInZone(Local(int(y), 12, 24, 10, 20, 30)), Time::Kind::Zoned},
        {"13-24 10:20:30", Time(), Time::Kind::Empty},
        {"02-30 10:20:30", wallInZone(date::local_days{y / date::February / 1} + date::days{29} + 10h + 20min + 30s),
         Time::Kind::Zoned},
        {"31 10:20:30", wallInZone(thisMonth(31, 10, 20, 30)), Time::Kind::Zoned},
        {"123456789012345", Time(), Time::Kind::Empty},
        {"2024-03-10 12:30", wallInZone(Local(2024, 3, 10, 12, 30)), Time::Kind::Zoned},
        {"2024/03/10 12:30", Time(), Time::Kind::Empty},
        {"2024-03-31 02:30", Time(Sys(2024, 3, 31, 1)), Time::Kind::Zoned},
        {"12345678901234567", Time(), Time::Kind::Empty},
        {"2024-3-10 12:30:00", wallInZone(Local(2024, 3, 10, 12, 30)), Time::Kind::Zoned},
        {"2024-03-10 12:30:00", wallInZone(Local(2024, 3, 10, 12, 30)), Time::Kind::Zoned},
        {"2024-10-27 02:30:00", Time(Sys(2024, 10, 27, 1, 30)), Time::Kind::Zoned},
        {"2024-02-30 12:30:00", Time(), Time::Kind::Empty},
        {"2024-03-10 12:30:00Z", Time(), Time::Kind::Empty},
    };
    for (const auto& c : cases) {
        const Time t = Time::Parse(berlin, c.text);
        // The kind is checked on its own because an empty value compares equal to a time of day;
        // == alone would let one pass for the other.
        EXPECT_EQ(t.GetKind(), c.kind) << '"' << c.text << "\" (" << c.text.size() << ")";
        EXPECT_EQ(t, c.expected) << '"' << c.text << '"';
        if (c.kind == Time::Kind::Zoned) {
            // Equality goes by instant, so the zone needs a check of its own.
            EXPECT_EQ(t.GetTimeZone(), berlin) << c.text;
        }
    }
    // Without a zone the dated forms stay local date-times.
    EXPECT_EQ(Time::Parse(nullptr, "2024-03-10 12:30:00").GetLocalTime(), Local(2024, 3, 10, 12, 30));
    EXPECT_EQ(Time::Parse(nullptr, "2024-03-10 12:30").GetLocalTime(), Local(2024, 3, 10, 12, 30));
    // The year is the current one, so the kind is compared and not a fixed date.
    EXPECT_EQ(Time::Parse(nullptr, "12-24 10:20:30").GetKind(), Time::Kind::Local);
}

TEST(TimeParse, RoundTripOfDefaultForms) {
    const auto* berlin = Zone("Europe/Berlin");
    // 23:59:59 UTC on 31 December 1999 is 00:59:59 on 1 January 2000 in Berlin, so the zoned value
    // is written with the next year.
    const Time values[] = {Time(Local(2024, 3, 10, 12, 30, 5)), Time(Sys(1999, 12, 31, 23, 59, 59)).ToZoneTime(berlin),
                           Time(Ymd(2024, 2, 29)), Time(Tod(23, 59, 59))};
    for (const auto& v : values) {
        // The default form of a zoned value ends with the offset, which would make the text longer
        // than the 19 characters of a full date and time.
        const auto fmt = v.GetKind() == Time::Kind::Zoned ? Time::DATE_TIME_FORMAT : std::string_view();
        const Time back = Time::Parse(berlin, v.Format(fmt));
        // The parser is given a zone, so a local value comes back zoned, and the expected value is
        // converted the same way. The dates avoid the clock changes, so a wall clock without its
        // offset still names one instant.
        EXPECT_EQ(back, v.GetKind() == Time::Kind::Local ? v.ToZoneTime(berlin) : v) << v;
    }
}

}  // namespace
