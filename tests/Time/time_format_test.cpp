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
    zoned.format(os, "");
    EXPECT_EQ(os.str(), "2024-07-01 12:00:00 +0200");
    EXPECT_EQ(zoned.Format(), "2024-07-01 12:00:00");
    EXPECT_EQ(zoned.Format("%Z %z"), "CEST +0200");
    EXPECT_EQ(Time(Sys(2024, 1, 1)).ToZoneTime(berlin).Format("%Z"), "CET");
    EXPECT_EQ(Time(Local(2024, 3, 10, 1, 2, 3)).Format(""), "2024-03-10 01:02:03");
    EXPECT_EQ(Time(Ymd(2024, 1, 5)).Format(""), "2024-01-05");
    EXPECT_EQ(Time(Ymd(2024, 1, 5)).Format("%A %j"), "Friday 005");
    EXPECT_EQ(Time(Tod(7, 8, 9)).Format(""), "07:08:09");
    EXPECT_EQ(Time::Format(Ymd(2024, 1, 5)), "2024-01-05");
    EXPECT_EQ(Time::Format(Tod(7, 8, 9)), "07:08:09");
}

TEST(TimeFormat, Durations) {
    EXPECT_EQ(Time::Format(3723s), "01:02:03");
    EXPECT_EQ(Time::Format(90000s), "25:00:00");
    EXPECT_EQ(Time::Format(-1800s), "-00:30:00");
    EXPECT_EQ(Time::Format(0s), "00:00:00");
}

TEST(TimeFormat, EmptyWritesNothing) {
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
    os << std::setw(10) << std::left << Time(Tod(1)) << '|';
    EXPECT_EQ(os.str(), "01:00:00  |");
}

TEST(TimeParse, DateAndTime) {
    using Tag = Time::ParseDateAndTimeTag;
    EXPECT_EQ(Time::Parse(Tag{}, "2024-02-29 10:00:00").GetLocalTime(), Local(2024, 2, 29, 10));
    EXPECT_EQ(Time::Parse(Tag{}, "%d.%m.%Y %H:%M", "29.02.2024 10:05").GetLocalTime(), Local(2024, 2, 29, 10, 5));
    EXPECT_EQ(Time::Parse(Tag{}, "", "2024-02-29 10:00:00").GetLocalTime(), Local(2024, 2, 29, 10));
    for (const char* bad : {"2024-02-30 10:00:00", "2023-02-29 10:00:00", "2024-02-29 24:00:00",
                            "2024-02-29 12:60:00", "2024-02-29 12:00:60", "2024-13-01 10:00:00",
                            "2024-00-10 10:00:00", "2024-01-00 10:00:00", "2024-01-01", "", "garbage"})
        EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, bad))) << bad;
    // A format without a year cannot give a date-time.
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, "%m-%d %H:%M", "02-29 10:00")));
}

TEST(TimeParse, DateAndTimeUtc) {
    using Tag = Time::ParseDateAndTimeUtcTag;
    EXPECT_EQ(Time::Parse(Tag{}, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 12:00:00 +0100").GetUtcTime(),
              Sys(2024, 1, 1, 11));
    EXPECT_EQ(Time::Parse(Tag{}, "%Y-%m-%d %H:%M:%S %z", "2024-01-01 00:30:00 -0130").GetUtcTime(),
              Sys(2024, 1, 1, 2));
    EXPECT_EQ(Time::Parse(Tag{}, "2024-01-01 12:00:00").GetUtcTime(), Sys(2024, 1, 1, 12));
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Tag{}, "2024-01-01 25:00:00")));
}

TEST(TimeParse, DateOnlyAndTimeOnly) {
    EXPECT_EQ(Time::Parse(Time::ParseDateOnlyTag{}, "2024-03-05").GetDate(), Ymd(2024, 3, 5));
    EXPECT_EQ(Time::Parse(Time::ParseDateOnlyTag{}, "2024-3-5").GetKind(), Time::Kind::Date);
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Time::ParseDateOnlyTag{}, "2024-13-05")));
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Time::ParseDateOnlyTag{}, "2024-03-32")));
    EXPECT_FALSE(static_cast<bool>(Time::Parse(Time::ParseDateOnlyTag{}, "20x4-03-05")));

    using TimeTag = Time::ParseTimeOnlyTag;
    EXPECT_EQ(Time::Parse(TimeTag{}, "23:59:59").GetOnlyTimeSeconds(), 23h + 59min + 59s);
    EXPECT_EQ(Time::Parse(TimeTag{}, "00:00:00").GetOnlyTimeSeconds(), 0s);
    EXPECT_EQ(Time::Parse(TimeTag{}, "12:30:00 tomorrow").GetOnlyTimeSeconds(), 12h + 30min);
    EXPECT_EQ(Time::Parse(TimeTag{}, "%H.%M", "7.05").GetOnlyTimeSeconds(), 7h + 5min);
    for (const char* bad : {"24:00:00", "12:60:00", "12:00:60", "-1:00:00", "12:30", "", "ab:cd:ef"})
        EXPECT_FALSE(static_cast<bool>(Time::Parse(TimeTag{}, bad))) << bad;
}

TEST(TimeParse, InternReportsThroughTheStream) {
    auto [good, fields] = Time::ParseIntern("%d %H:%M:%S", "15 10:20:30");
    EXPECT_FALSE(good.fail());
    EXPECT_EQ(fields.ymd.day(), date::day{15});
    EXPECT_EQ(fields.tod.to_duration(), 10h + 20min + 30s);
    auto [bad, unused] = Time::ParseIntern("%d %H:%M:%S", "15-10:20:30");
    EXPECT_TRUE(bad.fail());
    // The time of day is present even when the format has none.
    EXPECT_TRUE(Time::ParseIntern("%d", "15").second.has_tod);
}

// Every length from 0 to 20 through the length dispatch.
TEST(TimeParse, LengthDispatch) {
    const auto* berlin = Zone("Europe/Berlin");
    const auto today = *Time::Now().GetDate();
    const auto y = today.year();
    const auto m = today.month();
    const auto wallInZone = [berlin](date::local_seconds wall) { return Time(wall).ToZoneTime(berlin); };
    const auto thisMonth = [&](unsigned day, int h, int mi, int s) {
        return date::local_days{y / m / date::day{1}} + date::days{day - 1} + std::chrono::hours{h} +
               std::chrono::minutes{mi} + std::chrono::seconds{s};
    };
    struct Case {
        std::string text;
        Time expected;
        Time::Kind kind;
    };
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
        {"15 10:20:30", wallInZone(thisMonth(15, 10, 20, 30)), Time::Kind::Zoned},
        {"15 24:20:30", Time(), Time::Kind::Empty},
        {"123456789012", Time(), Time::Kind::Empty},
        {"1234567890123", Time(), Time::Kind::Empty},
        {"12-24 10:20:30", wallInZone(Local(int(y), 12, 24, 10, 20, 30)), Time::Kind::Zoned},
        {"13-24 10:20:30", Time(), Time::Kind::Empty},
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
        EXPECT_EQ(t.GetKind(), c.kind) << '"' << c.text << "\" (" << c.text.size() << ")";
        EXPECT_EQ(t, c.expected) << '"' << c.text << '"';
        if (c.kind == Time::Kind::Zoned) {
            EXPECT_EQ(t.GetTimeZone(), berlin) << c.text;
        }
    }
    // Without a zone the dated forms stay local date-times.
    EXPECT_EQ(Time::Parse(nullptr, "2024-03-10 12:30:00").GetLocalTime(), Local(2024, 3, 10, 12, 30));
    EXPECT_EQ(Time::Parse(nullptr, "2024-03-10 12:30").GetLocalTime(), Local(2024, 3, 10, 12, 30));
    EXPECT_EQ(Time::Parse(nullptr, "12-24 10:20:30").GetKind(), Time::Kind::Local);
}

TEST(TimeParse, RoundTripOfDefaultForms) {
    const auto* berlin = Zone("Europe/Berlin");
    const Time values[] = {Time(Local(2024, 3, 10, 12, 30, 5)), Time(Sys(1999, 12, 31, 23, 59, 59)).ToZoneTime(berlin),
                           Time(Ymd(2024, 2, 29)), Time(Tod(23, 59, 59))};
    for (const auto& v : values) {
        const auto fmt = v.GetKind() == Time::Kind::Zoned ? Time::DATE_TIME_FORMAT : std::string_view();
        const Time back = Time::Parse(berlin, v.Format(fmt));
        EXPECT_EQ(back, v.GetKind() == Time::Kind::Local ? v.ToZoneTime(berlin) : v) << v;
    }
}

}  // namespace
