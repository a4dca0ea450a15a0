/*
 * Checks the ways a QELVALUE becomes text and is read back. ToString gives the display text, and
 * FromString parses into the type the value already has, or detects one when the value is Empty.
 * Serialize writes a typed form, "type.storage:payload", or a short prefix form, "letter:text",
 * and Deserialize accepts both. The typed form brings its own type and replaces the receiver's,
 * while the prefix form mostly relies on the type the receiver has. Payloads are compared through
 * Raw, next to separate checks of type and state, because a failed parse may change one without
 * the others.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ValueTestUtil.h"
#include "support/TestSupport.h"

using namespace ValueTest;

namespace {

// The flag goes to both calls, so the record stays in one frame throughout. Delays are built with
// false and a mask of 0.
QELTIME DayTime(WORD mask, int h, int mi, int s, bool local = true) {
    QELTIME t;
    t.Clear(local);
    t.SetDayTime(mask, static_cast<BYTE>(h), static_cast<BYTE>(mi), static_cast<BYTE>(s), local);
    return t;
}

// --- display text -------------------------------------------------------------

class ValueDisplay : public ZoneTest {};

// Six decimals are the normal limit, with trailing zeros cut: 1234567.1234567 rounds to
// 1234567.123457 and 0.1 + 0.2 shows as 0.3. Smaller numbers get more decimals so that they do not
// shrink to zero: 0.0000123456 keeps three digits as 0.0000123. An exponent is not used even for
// 1e20, and negative zero loses its sign.
TEST_F(ValueDisplay, FloatPrecisionAndTrailingZeros) {
    struct Case {
        double d;
        const char* text;
    } cases[] = {
        {21.5, "21.5"},
        {2.0, "2"},
        {0.0, "0"},
        {-0.0, "0"},
        {-0.25, "-0.25"},
        {100.0, "100"},
        {0.00005, "0.00005"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-7, "0.0000001"},
        {-1e-7, "-0.0000001"},
        {0.000123456, "0.000123"},
        {0.0000123456, "0.0000123"},
        {1234567.1234567, "1234567.123457"},
        {0.1 + 0.2, "0.3"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        // These three types share the double storage and must give the same text, with no unit or
        // scaling added.
        for (const VT type : {VT::Float, VT::Temperature, VT::RelScaling}) {
            // The value is const and its Text still changes, so asking for the display text writes
            // to the object.
            const QELVALUE v = Holding(type, c.d);
            EXPECT_EQ(v.ToString(), c.text) << Name(type) << " " << c.d;
            EXPECT_EQ(v.Text, c.text);  // the display text is cached
        }
    }
}

TEST_F(ValueDisplay, TextOfEveryType) {
    const QELTIME when = DateTimeRecord(2024, 5, 17, 8, 30, 0, true);
    // CurrentValue and unknown codes are not rendered from their payload. ToString hands back the
    // Text they hold, so both get a recognisable one.
    QELVALUE current(VT::CurrentValue);
    current.Text = "as it stands";
    QELVALUE unknown(static_cast<VT>(77));
    unknown.Text = "kept";
    // The extremes guard signedness: 0xFFFFFFFF must show as 4294967295 and not as -1, and byte
    // 200 as a number and not as a character. One record serves the date and time rows, and the
    // type decides which part is shown. The day mask 1 | 16 is Monday and Friday, written in seven
    // places from Monday as "M---F--".
    struct Case {
        const char* what;
        QELVALUE v;
        const char* text;
    } cases[] = {
        {"null", QELVALUE(VT::Null), ""},
        {"empty", QELVALUE(), ""},
        {"binary", Holding(VT::Binary, true), "1"},
        {"binary false", Holding(VT::Binary, false), "0"},
        {"integer", Holding(VT::Integer, -5), "-5"},
        {"timespan", Holding(VT::TimeSpan, 90), "90"},
        {"int64", Holding(VT::Int64, std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {"byte", Holding(VT::Byte, static_cast<unsigned char>(200)), "200"},
        {"scene", Holding(VT::SceneNumber, static_cast<unsigned char>(3)), "3"},
        {"word", Holding(VT::Word, 65535u), "65535"},
        {"dword", Holding(VT::DWord, 0xFFFFFFFFu), "4294967295"},
        {"objectid", Holding(VT::ObjectId, 1000u), "1000"},
        {"qword", Holding(VT::QWord, ~0ull), "18446744073709551615"},
        {"date", WithTime(VT::Date, when), "2024-05-17"},
        {"current date", WithTime(VT::CurrentDate, when), "2024-05-17"},
        {"time", WithTime(VT::Time, when), "08:30:00"},
        {"current time", WithTime(VT::CurrentTime, when), "08:30:00"},
        {"delay", WithTime(VT::Delay, DayTime(0, 1, 2, 3, false)), "01:02:03"},
        {"datetime", WithTime(VT::DateTime, when), "2024-05-17 08:30:00"},
        {"current datetime", WithTime(VT::CurrentDateTime, when), "2024-05-17 08:30:00"},
        {"daytime", WithTime(VT::DayTime, DayTime(1 | 16, 7, 0, 0)), "07:00:00 M---F--"},
        {"string", Holding(VT::String, "abc"), "abc"},
        {"current value", current, "as it stands"},
        {"unknown code", unknown, "kept"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToString(), c.text) << c.what;
}

TEST_F(ValueDisplay, NullAndEmptyEmptyTheCache) {
    // A leftover text must not leak out of a Null value: the string conversion overwrites it with
    // an empty one instead of returning it.
    QELVALUE v(VT::Null);
    v.Text = "old";
    EXPECT_EQ(static_cast<std::string>(v), "");
    EXPECT_TRUE(v.Text.empty());
}

TEST_F(ValueDisplay, TimesAreShownInTheirRecordsFrame) {
    // With a zone that has an offset, a hidden conversion would show. Both values print 08:30
    // because the fields are shown as they stand, yet they are different instants: Berlin is two
    // hours ahead in May, so the local one is second 1715927400.
    UseZone("Europe/Berlin");
    const QELVALUE utc = WithTime(VT::DateTime, Utc(1715934600));  // 2024-05-17 08:30:00 UTC
    EXPECT_EQ(utc.ToString(), "2024-05-17 08:30:00");
    const QELVALUE local = WithTime(VT::DateTime, DateTimeRecord(2024, 5, 17, 8, 30, 0, true));
    EXPECT_EQ(local.ToString(), "2024-05-17 08:30:00");
    EXPECT_EQ(static_cast<long>(local.Data.Time), 1715934600 - 7200);
}

TEST_F(ValueDisplay, LatinOneStringIsReturnedAsUtf8) {
    // For a String, Text is the value itself and not a cache, so the conversion happens only on
    // the returned copy. FC becomes C3 BC and DF becomes C3 9F.
    QELVALUE v(VT::String);
    v = "Gr\xFC\xDF";
    EXPECT_EQ(v.ToString(), "Gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(v.Text, "Gr\xFC\xDF");  // the member keeps its bytes
}

// --- FromString ---------------------------------------------------------------

class ValueFromString : public ZoneTest {};

TEST_F(ValueFromString, ParsesIntoTheCurrentType) {
    // Integers stop at the decimal point, so "21.5" gives 21. A binary is true when the text
    // contains "true" in any case or is a non-zero number, hex included; other text such as "t"
    // succeeds as false. A time span takes a clock time as seconds: 01:30:15 is 3600 + 1800 + 15 =
    // 5415. In the raw times the last letter is the frame, L for local and U for UTC, and a delay
    // comes out as U.
    struct Case {
        VT type;
        const char* text;
        bool ok;
        const char* raw;
    } cases[] = {
        {VT::Integer, "21.5", true, "21"},
        {VT::Integer, "abc", false, "0"},
        {VT::Int64, "-9000000000", true, "-9000000000"},
        {VT::Binary, "TRUE", true, "1"},
        {VT::Binary, "it is true", true, "1"},
        {VT::Binary, "t", true, "0"},
        {VT::Binary, "2", true, "1"},
        {VT::Binary, "0x0", true, "0"},
        {VT::Binary, "0x10", true, "1"},
        {VT::Byte, "300", false, "0"},
        {VT::SceneNumber, "12", true, "12"},
        {VT::DWord, "4294967295", true, "4294967295"},
        {VT::ObjectId, "1000", true, "1000"},
        {VT::CurrentValue, "5", true, "5"},
        {VT::QWord, "18446744073709551615", true, "18446744073709551615"},
        {VT::Float, " 21.5", true, "21.5"},
        {VT::Scaling, "x", false, "0"},
        {VT::String, "as is ", true, "as is "},
        {VT::String, "", true, ""},
        {VT::TimeSpan, "01:30:15", true, "5415"},
        {VT::TimeSpan, "-90", true, "-90"},
        {VT::TimeSpan, "ab:cd", false, "0"},
        {VT::Date, "2024-02-29", true, "2024-02-29 00:00:00 L"},
        {VT::DateTime, "2024-05-17 08:30:00", true, "2024-05-17 08:30:00 L"},
        {VT::DayTime, "07:00:00 MTWTF--", true, "0000-00-00 07:00:00 L"},
        {VT::Delay, "00:05:00", true, "0000-00-00 00:05:00 U"},
    };
    for (const auto& c : cases) {
        QELVALUE v(c.type);
        // Default is neither the state of a new value nor that of a parsed one, so it shows that
        // success sets Value and failure leaves the state alone.
        v.State = ST::Default;
        EXPECT_EQ(v.FromString(c.text), c.ok) << Name(c.type) << " '" << c.text << "'";
        EXPECT_EQ(v.Type, c.type);
        EXPECT_EQ(v.State, c.ok ? ST::Value : ST::Default) << Name(c.type) << " '" << c.text << "'";
        EXPECT_EQ(Raw(v), c.raw) << Name(c.type) << " '" << c.text << "'";
    }
}

TEST_F(ValueFromString, TypesWithoutAParseFail) {
    // An unknown type has no parser to choose, and Null does not fall back to detection as an
    // Empty value does.
    for (const VT type : {VT::Null, static_cast<VT>(77)}) {
        QELVALUE v(type);
        EXPECT_FALSE(v.FromString("5")) << Name(type);
    }
}

// The number is stored in 32 bits, so 65536 would fit the storage. The 16-bit limit has to be
// checked separately, and before the old number is overwritten.
TEST_F(ValueFromString, WordKeepsItsNumberWhenTheParseFails) {
    QELVALUE v = Holding(VT::Word, 1234u);
    EXPECT_FALSE(v.FromString("abc"));
    EXPECT_EQ(v.Data.DWord, 1234u);
    EXPECT_FALSE(v.FromString("65536"));
    EXPECT_EQ(v.Data.DWord, 1234u);
}

// The texts fail for different reasons: no 29 February in 2023, a dotted date, no time at all,
// hour 25, and characters after a complete time. In each case date, time, frame and state must
// stay as they were.
TEST_F(ValueFromString, TimeTextThatDoesNotParseIsAFailure) {
    const QELTIME before = DateTimeRecord(2024, 5, 17, 8, 30, 0, true);
    for (const char* text : {"2023-02-29", "17.05.2024", "abc", "25:00", "2024-05-17 08:30:00 x"}) {
        QELVALUE v = WithTime(VT::DateTime, before);
        v.State = ST::Default;
        EXPECT_FALSE(v.FromString(text)) << text;
        EXPECT_EQ(Raw(v), "2024-05-17 08:30:00 L") << text;
        EXPECT_EQ(v.State, ST::Default);
    }
    QELVALUE time = WithTime(VT::Time, before);
    EXPECT_TRUE(time.FromString("00:00:00"));  // midnight parses, the date stays
    EXPECT_EQ(Raw(time), "2024-05-17 00:00:00 L");
}

// Detection and parsing are two steps, and the type of the first survives a failure of the second.
// "b300" is detected as Byte, then 300 exceeds 255, so the value ends as a Byte with payload 0 and
// state Missing. A text without a detected type leaves the value Empty. Raw gives "-" for Null and
// Empty, which have no payload.
TEST_F(ValueFromString, EmptyValueDetectsItsType) {
    struct Case {
        const char* text;
        VT type;
        bool ok;
        const char* raw;
    } cases[] = {
        {"21.5", VT::Float, true, "21.5"},
        {"1,5", VT::Float, true, "1.5"},
        {"50%", VT::Scaling, true, "50"},
        {"1", VT::Binary, true, "1"},
        {"b5", VT::Byte, true, "5"},
        {"b300", VT::Byte, false, "0"},
        {"w65535", VT::Word, true, "65535"},
        {"'abc'", VT::String, true, "abc"},
        {"hello", VT::String, true, "hello"},
        {"2024-05-17", VT::Date, true, "2024-05-17 00:00:00 L"},
        {"12:30:00 MTWTF--", VT::DayTime, true, "0000-00-00 12:30:00 L"},
        {"2024-05-17 12:00:00", VT::DayTime, true, "2024-05-17 12:00:00 L"},
        {"sunny", VT::SceneNumber, false, "0"},       // "unny" is no number
        {"17.05.2024", VT::Date, false, "0000-00-00 00:00:00 L"},  // dotted dates do not parse
        {"17.05.2024 12:00", VT::DateTime, false, "0000-00-00 00:00:00 L"},
        {"<null>", VT::Null, false, "-"},
        {"-5", VT::Empty, false, "-"},
    };
    for (const auto& c : cases) {
        // Some of these texts make detection write log lines, which are irrelevant here and are
        // kept out of the test output.
        TestSupport::LogCapture quiet(QelLogLevel::Crash);
        QELVALUE v;
        EXPECT_EQ(v.FromString(c.text), c.ok) << c.text;
        EXPECT_EQ(v.Type, c.type) << c.text;
        EXPECT_EQ(v.State, c.ok ? StateOf(c.type) : ST::Missing) << c.text;
        EXPECT_EQ(Raw(v), c.raw) << c.text;
    }
}

TEST_F(ValueFromString, EmptyValueWithATimeOfDay) {
    // A time without a date takes the current day, so the result depends on when the test runs and
    // cannot be a table row. Only the fixed parts are compared exactly.
    QELVALUE v;
    EXPECT_TRUE(v.FromString("12:30"));
    EXPECT_EQ(v.Type, VT::Time);
    EXPECT_EQ(v.Data.Time.Hour, 12);
    EXPECT_EQ(v.Data.Time.Minute, 30);
    EXPECT_NE(v.Data.Time.Year, 0);  // today's date
}

// --- typed form ---------------------------------------------------------------

class ValueSerialize : public ZoneTest {};

// The head is type code and storage code: Temperature is 1039 and its double storage 7. Doubles
// are padded to eight characters and carry ten significant digits, hence the blanks before 21.5.
// Unsigned numbers are hex in the full width of their storage, so a Word has eight digits. After
// the time come week, weekday mask and day of the year: 17 May 2024 is in week 20, a Friday (16)
// and day 138, followed by the Local and DST digits.
TEST_F(ValueSerialize, TypedFormExamples) {
    QELTIME friday = DateTimeRecord(2024, 5, 17, 8, 30, 0, true);
    struct Case {
        QELVALUE v;
        const char* typed;
    } cases[] = {
        {QELVALUE(VT::Null), "0.0:"},
        {QELVALUE(), "1.1:"},
        {Holding(VT::Binary, true), "2.3:true"},
        {Holding(VT::Binary, false), "2.3:false"},
        {Holding(VT::Temperature, 21.5), "1039.7:    21.5"},
        {Holding(VT::Float, 1234567.123456), "3.7:1234567.123"},
        {Holding(VT::Float, 1e20), "3.7:   1e+20"},
        {Holding(VT::Byte, static_cast<unsigned char>(31)), "6.4:0x1f"},
        {Holding(VT::Word, 65535u), "7.5:0x0000ffff"},
        {Holding(VT::QWord, 255ull), "9.6:0x00000000000000ff"},
        {WithTime(VT::DateTime, friday), "13.8:2024-05-17 08:30:00 20.016.138 10"},
        {Holding(VT::String, "abc"), "10.11:abc"},
        {Holding(VT::Int64, -5ll), "5.10:-5"},
        {Holding(VT::Integer, -7), "4.9:-7"},
        {Holding(VT::TimeSpan, 90), "14.9:90"},
    };
    for (const auto& c : cases) {
        // The marker shows that Serialize replaces the text and does not append to it.
        std::string out = "stale";
        c.v.Serialize(out, true);
        EXPECT_EQ(out, c.typed);
    }
}

TEST_F(ValueSerialize, TypedFormRoundTripsPerStorageType) {
    QELTIME flags = DateTimeRecord(2024, 7, 1, 23, 59, 58, true);
    flags.DST = true;
    // 1024 is outside the seven weekday bits, which end at 64, and needs four digits where the
    // mask is padded to three.
    const QELTIME noDays = DayTime(1024, 7, 0, 0);
    QELVALUE text(VT::String);
    // The text holds both separators of the head, a byte that is not valid UTF-8 and a NUL. The
    // length of 8 is given because a plain literal would end at the NUL.
    text.Text = std::string("a:b.c\xFF\0z", 8);
    const std::vector<QELVALUE> values = {
        QELVALUE(VT::Null),
        QELVALUE(),
        Holding(VT::Binary, true),
        Holding(VT::Binary, false),
        Holding(VT::Byte, static_cast<unsigned char>(255)),
        Holding(VT::SceneNumber, static_cast<unsigned char>(7)),
        Holding(VT::Word, 65535u),
        Holding(VT::DWord, 0xFFFFFFFFu),
        Holding(VT::ObjectId, 1000u),
        Holding(VT::QWord, ~0ull),
        Holding(VT::Float, 21.5),
        Holding(VT::Float, -0.0),
        Holding(VT::Percent, -1e-300),
        Holding(VT::Integer, std::numeric_limits<int>::min()),
        Holding(VT::TimeSpan, 5415),
        Holding(VT::Int64, std::numeric_limits<long long>::min()),
        Holding(VT::Int64, std::numeric_limits<long long>::max()),
        text,
        WithTime(VT::DateTime, flags),
        WithTime(VT::DateTime, Utc(0)),
        WithTime(VT::DayTime, noDays),
        WithTime(VT::Delay, DayTime(0, 0, 5, 0, false)),
        WithTime(VT::CurrentDate, DateTimeRecord(2037, 12, 31, 0, 0, 0, true)),
    };
    for (const auto& v : values) {
        std::string typed;
        v.Serialize(typed, true);
        // The receiver starts with another type and number, so leftovers or a Deserialize that did
        // nothing would be visible.
        QELVALUE back(VT::Integer);
        back = 99;
        ASSERT_TRUE(back.Deserialize(typed)) << typed;
        EXPECT_EQ(back.Type, v.Type) << typed;
        // The typed text has no field for the state. It is set anew from the type, so a state such
        // as Default does not survive the trip.
        EXPECT_EQ(back.State, StateOf(v.Type)) << typed;
        EXPECT_EQ(Raw(back), Raw(v)) << typed;
        // Raw covers only date, time and frame, so the remaining fields of the record are compared
        // one by one.
        if (QELVALUE::GetValueCTypeFromValueType(v.Type) == QelValueCType::QelTime) {
            const QELTIME& a = v.Data.Time;
            const QELTIME& b = back.Data.Time;
            EXPECT_EQ(a.Week, b.Week) << typed;
            EXPECT_EQ(a.WeekdayMask, b.WeekdayMask) << typed;
            EXPECT_EQ(a.YearDay, b.YearDay) << typed;
            EXPECT_EQ(a.DST, b.DST) << typed;
        }
        // Negative zero equals zero in a comparison, so only the sign bit shows whether it
        // survived.
        if (v.Type == VT::Float) {
            EXPECT_EQ(std::signbit(back.Data.Double), std::signbit(v.Data.Double)) << typed;
        }
    }
}

// The round trip is exact only up to ten significant digits: one third comes back as 0.3333333333.
// The first text also shows that a number is read without its padding.
TEST_F(ValueSerialize, DoublesKeepTenDigits) {
    QELVALUE back;
    ASSERT_TRUE(back.Deserialize("3.7:1234567.123"));
    EXPECT_DOUBLE_EQ(back.Data.Double, 1234567.123);
    std::string typed;
    Holding(VT::Float, 1.0 / 3.0).Serialize(typed, true);
    ASSERT_TRUE(back.Deserialize(typed));
    EXPECT_DOUBLE_EQ(back.Data.Double, 0.3333333333);
}

// The two last digits are Local and then DST, read separately: "11" sets both, "01" only DST. The
// mask is read as a whole number whatever its width, and since 1024 contains none of the seven day
// bits, the display shows seven dashes.
TEST_F(ValueSerialize, TimeFlagsAreOneDigitEach) {
    QELVALUE v;
    ASSERT_TRUE(v.Deserialize("13.8:2024-05-17 08:30:00 20.016.138 11"));
    EXPECT_TRUE(v.Data.Time.Local);
    EXPECT_TRUE(v.Data.Time.DST);
    ASSERT_TRUE(v.Deserialize("15.8:0000-00-00 07:00:00 00.1024.000 01"));
    EXPECT_EQ(v.Data.Time.WeekdayMask, 1024);
    EXPECT_FALSE(v.Data.Time.Local);
    EXPECT_TRUE(v.Data.Time.DST);
    EXPECT_EQ(v.ToString(), "07:00:00 -------");
}

// Refusals come at two points. A bad head, or a storage code that does not belong to the type, is
// found before the value is touched: Binary is stored as 3, so "2.7:" changes nothing. Once the
// head is accepted the value is cleared and retyped, so a bad payload after it costs the old
// contents. Callers cannot count on the old value after a failure.
TEST_F(ValueSerialize, TypedFormRefusals) {
    constexpr int kUnchanged = -1;
    struct Case {
        const char* text;
        int typeAfter;  // the value was cleared and took this type, with a zero payload
    } cases[] = {
        {"", kUnchanged},
        {"no colon", kUnchanged},
        {"x.y:1", kUnchanged},
        {"4.x:1", kUnchanged},
        {"2.7:21.5", kUnchanged},  // storage code of another type
        {"3.9:5", kUnchanged},
        {"16.7:1.5", kUnchanged},  // an unknown type has no storage
        {"3.7:", 3},               // empty payload
        {"3.7:abc", 3},
        {"6.4:zz", 6},
        {"6.4:1f", 6},  // no 0x
        {"8.5:0x", 8},
        {"4.9:", 4},
        {"5.10:x", 5},
        {"13.8:2024-05-17", 13},
        {"13.8:2024-05-17 08:30:00 20.016.138 2", 13},  // a flag is 0 or 1
    };
    for (const auto& c : cases) {
        QELVALUE v(VT::Integer);
        // A number and a state that clearing would both change, so the unchanged rows prove that
        // nothing was written.
        v = 42;
        v.State = ST::Default;
        EXPECT_FALSE(v.Deserialize(c.text)) << c.text;
        if (c.typeAfter == kUnchanged) {
            EXPECT_EQ(v.Type, VT::Integer) << c.text;
            EXPECT_EQ(v.State, ST::Default) << c.text;
            EXPECT_EQ(v.Data.Long, 42) << c.text;
        } else {
            EXPECT_EQ(static_cast<int>(v.Type), c.typeAfter) << c.text;
            EXPECT_EQ(v.Data.DWordLong, 0u) << c.text;
            EXPECT_EQ(v.Data.Time.Year, 0) << c.text;
        }
    }
}

// An unknown code falls back to Null storage, whose number is 0, so the head "16.0" is consistent
// and passes where "16.7" is refused. Null storage needs no payload.
TEST_F(ValueSerialize, TypedFormOfAnUnknownCodeWithoutPayload) {
    QELVALUE v;
    EXPECT_TRUE(v.Deserialize("16.0:"));
    EXPECT_EQ(static_cast<int>(v.Type), 16);
    EXPECT_EQ(v.State, ST::Value);
}

// Only the first colon separates; later colons, dots and the trailing blank belong to the string.
TEST_F(ValueSerialize, TypedStringKeepsEveryByte) {
    QELVALUE v;
    ASSERT_TRUE(v.Deserialize("10.11:a:b.c "));
    EXPECT_EQ(v.Text, "a:b.c ");
    // For a binary an empty payload is valid and means false, unlike the numeric types, which
    // refuse it. "T" counts as true here, although FromString reads "t" as false.
    ASSERT_TRUE(v.Deserialize("2.3:"));
    EXPECT_EQ(v.Type, VT::Binary);
    EXPECT_FALSE(static_cast<bool>(v));
    ASSERT_TRUE(v.Deserialize("2.3:T"));
    EXPECT_TRUE(static_cast<bool>(v));
}

// --- prefix form --------------------------------------------------------------

TEST_F(ValueSerialize, PrefixFormExamples) {
    // The text after the colon is the display text, so a byte is decimal here and not hex. Only
    // the storage letter is written: a Temperature becomes "f:" like any other double and its type
    // is lost. An unknown code comes out as "n:", the same as Null.
    struct Case {
        QELVALUE v;
        const char* text;
    } cases[] = {
        {Holding(VT::Temperature, 21.5), "f:21.5"},
        {Holding(VT::Binary, true), "b:1"},
        {Holding(VT::Byte, static_cast<unsigned char>(31)), "y:31"},
        {WithTime(VT::DateTime, DateTimeRecord(2024, 5, 17, 8, 30, 0, true)), "t:2024-05-17 08:30:00"},
        {Holding(VT::String, "abc"), "s:abc"},
        {Holding(VT::Int64, -5ll), "g:-5"},
        {QELVALUE(), "e:"},
        {QELVALUE(VT::Null), "n:"},
        {QELVALUE(static_cast<VT>(77)), "n:"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        c.v.Serialize(out, false);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(ValueSerialize, PrefixFormReadsIntoTheCurrentType) {
    // The text goes to the parser of the receiver's own type, so "21.5" ends up as 21 in an
    // Integer whatever letter precedes it.
    QELVALUE integer = Holding(VT::Integer, 1);
    EXPECT_TRUE(integer.Deserialize("f:21.5"));
    EXPECT_EQ(integer.Type, VT::Integer);
    EXPECT_EQ(integer.Data.Long, 21);

    QELVALUE temperature(VT::Temperature);
    EXPECT_TRUE(temperature.Deserialize("s:19.5"));  // the prefix does not matter
    EXPECT_DOUBLE_EQ(temperature.Data.Double, 19.5);

    QELVALUE text(VT::String);
    EXPECT_TRUE(text.Deserialize("s:a:b"));
    EXPECT_EQ(text.Text, "a:b");

    // 'q' is no storage letter and falls back to Null. That turns the value into a Null in state
    // Error, and the call still reports success, so a true result does not prove that a number was
    // read.
    QELVALUE null = Holding(VT::Integer, 5);
    EXPECT_TRUE(null.Deserialize("q:1"));
    EXPECT_EQ(null.Type, VT::Null);
    EXPECT_EQ(null.State, ST::Error);
    EXPECT_EQ(null.Data.Long, 5);  // payload untouched

    QELVALUE empty = Holding(VT::Integer, 5);
    EXPECT_TRUE(empty.Deserialize("e:"));
    EXPECT_EQ(empty.Type, VT::Empty);
    EXPECT_EQ(empty.State, ST::Missing);

    QELVALUE cleared = Holding(VT::Integer, 5);
    EXPECT_TRUE(cleared.Deserialize("l:"));  // the empty text clears
    EXPECT_EQ(cleared.Type, VT::Empty);

    // Exactly one letter has to stand directly before the first colon. Digits, blanks, a missing
    // letter and two letters are refused before anything changes.
    for (const char* bad : {"1:5", ":5", "::", " f:1", "ff:1"}) {
        QELVALUE v = Holding(VT::Integer, 5);
        EXPECT_FALSE(v.Deserialize(bad)) << bad;
        EXPECT_EQ(v.Type, VT::Integer) << bad;
        EXPECT_EQ(v.Data.Long, 5) << bad;
    }
}

TEST_F(ValueSerialize, PrefixFormRoundTripThroughATypedValue) {
    // The text is "f:33.25" and says nothing of Scaling, so the receiver has to be created with
    // that type. As a Float it would hold the same number and still compare unequal, since values
    // of different types are never equal.
    const QELVALUE source = Holding(VT::Scaling, 33.25);
    std::string prefix;
    source.Serialize(prefix, false);
    QELVALUE back(VT::Scaling);
    ASSERT_TRUE(back.Deserialize(prefix));
    EXPECT_TRUE(back == source);
}

}  // namespace
