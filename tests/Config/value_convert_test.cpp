/*
 * Pins down how a QELVALUE changes type and content: by assignment of native values, by casts out
 * of it, by Assign from another value and by ConvertTo. The assignment tables start from a marked
 * value and compare its raw text afterwards, so an ignored assignment differs from one that stored
 * zero. The routes follow different rules, which the tables fix side by side: assigning a double
 * to an integer type cuts the fraction, reading a Float as an integer rounds it, and ConvertTo
 * passes through the display text. Tests that involve the current time hold a FixedClock while
 * they run, so their expected records are constant.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ValueTestUtil.h"
#include "support/TestSupport.h"

using namespace ValueTest;

namespace {

constexpr const char* kSame = "=";  // the payload is left as it was

// A value of the type with a recognisable payload, so that "nothing" shows.
QELVALUE Marked(VT type) {
    // The payload is written directly and not by an assignment, since assignment is what the
    // callers test.
    QELVALUE v(type);
    v.Data.DWordLong = 7;
    if (type == VT::String) v.Text = "marker";
    // Internal is a start state that a successful Assign replaces. SpecialTargets relies on it to
    // show that a refused Assign leaves the state alone.
    v.State = ST::Internal;
    return v;
}

// Runs one assignment on a fresh marked value. The raw text is taken before the call, so kSame
// stands for whatever the marker looks like in that type. Type and state are checked even where
// the payload is expected to stay: an assignment must not change the type here, and the state must
// be the one StateOf gives for it.
void ExpectCell(VT type, const std::function<void(QELVALUE&)>& assign, const std::string& expected,
                const std::string& what) {
    QELVALUE v = Marked(type);
    const std::string before = Raw(v);
    assign(v);
    EXPECT_EQ(v.Type, type) << Name(type) << " " << what;
    EXPECT_EQ(v.State, StateOf(type)) << Name(type) << " " << what;
    EXPECT_EQ(Raw(v), expected == kSame ? before : expected) << Name(type) << " " << what;
}

class ValueAssign : public ZoneTest {};

// Inputs: int -300; long long -(2^32 + 200); unsigned char 200; unsigned int
// 0xFFFFFFF0; unsigned long long 2^32 + 257.
TEST_F(ValueAssign, IntegerMatrix) {
    // The inputs are chosen so that sign, width and magnitude show separately. The low 32 bits of
    // ll are -200 as a signed number, u is -16 when taken as an int, and ull leaves 257 in its low
    // 32 bits and 1 in its low byte.
    const int i = -300;
    const long long ll = -4294967496ll;
    const unsigned char uc = 200;
    const unsigned u = 0xFFFFFFF0u;
    const unsigned long long ull = 4294967553ull;
    // Signed inputs reach the unsigned types as magnitudes, cut to the width: int -300 gives 300
    // in a Word and 300 - 256 = 44 in a Byte. Integer and TimeSpan keep the low 32 bits with their
    // sign, so ll gives -200. The time types take a negative signed input as the zero record, yet
    // read u as -16 seconds, which is 23:59:44 on the day before 1970. An unsigned char goes into
    // Scaling and Temperature as 0 or 1, but into Float as its number.
    struct Row {
        VT type;
        const char *fromInt, *fromLongLong, *fromUChar, *fromUInt, *fromULongLong;
    } rows[] = {
        {VT::Null, kSame, kSame, kSame, kSame, kSame},
        {VT::Empty, kSame, kSame, kSame, kSame, kSame},
        {VT::Binary, "1", "1", "1", "1", "1"},
        {VT::Float, "-300", "-4294967496", "200", "4294967280", "4294967553"},
        {VT::Scaling, "-300", "-4294967496", "1", "4294967280", "4294967553"},
        {VT::Temperature, "-300", "-4294967496", "1", "4294967280", "4294967553"},
        {VT::Integer, "-300", "-200", "200", "-16", "257"},
        {VT::TimeSpan, "-300", "-200", "200", "-16", "257"},
        {VT::Int64, "-300", "-4294967496", "200", "4294967280", "4294967553"},
        {VT::Byte, "44", "200", "200", "240", "1"},
        {VT::SceneNumber, "44", "200", "200", "240", kSame},
        {VT::Word, "300", "200", "200", "65520", "257"},
        {VT::DWord, "300", "200", "200", "4294967280", "257"},
        {VT::QWord, "300", "4294967496", "200", "4294967280", "4294967553"},
        {VT::ObjectId, kSame, kSame, kSame, "4294967280", kSame},
        {VT::String, "-300", "-4294967496", "200", "4294967280", "4294967553"},
        {VT::DateTime, "0000-00-00 00:00:00 L", "0000-00-00 00:00:00 L", "1970-01-01 00:03:20 U",
         "1969-12-31 23:59:44 U", "1970-01-01 00:04:17 U"},
        {VT::Date, "0000-00-00 00:00:00 L", "0000-00-00 00:00:00 L", "1970-01-01 00:03:20 U",
         "1969-12-31 23:59:44 U", "1970-01-01 00:04:17 U"},
        {VT::CurrentValue, kSame, kSame, kSame, kSame, kSame},
        {VT::CurrentDateTime, kSame, kSame, kSame, kSame, kSame},
        {VT::Delay, kSame, kSame, kSame, kSame, kSame},
        {static_cast<VT>(77), kSame, kSame, kSame, kSame, kSame},
    };
    // Each cell gets its own marked value, so neither the row order nor an earlier assignment
    // affects a result. The lambdas may capture by reference because ExpectCell runs them before
    // it returns.
    for (const auto& r : rows) {
        ExpectCell(r.type, [&](QELVALUE& v) { v = i; }, r.fromInt, "int");
        ExpectCell(r.type, [&](QELVALUE& v) { v = ll; }, r.fromLongLong, "long long");
        ExpectCell(r.type, [&](QELVALUE& v) { v = uc; }, r.fromUChar, "unsigned char");
        ExpectCell(r.type, [&](QELVALUE& v) { v = u; }, r.fromUInt, "unsigned int");
        ExpectCell(r.type, [&](QELVALUE& v) { v = ull; }, r.fromULongLong, "unsigned long long");
    }
}

TEST_F(ValueAssign, IntegerEdgeCases) {
    // The magnitude 70000 is cut to 16 bits: 70000 - 65536 = 4464.
    ExpectCell(VT::Word, [](QELVALUE& v) { v = -70000; }, "4464", "int -70000");
    // Together with the 200 in the matrix this shows both results of an unsigned char in a
    // Scaling: zero stays 0, and 200 became 1. The int 50 on the next line keeps its number.
    ExpectCell(VT::Scaling, [](QELVALUE& v) { v = static_cast<unsigned char>(0); }, "0", "uchar 0");
    ExpectCell(VT::Scaling, [](QELVALUE& v) { v = 50; }, "50", "int 50");
    ExpectCell(VT::Binary, [](QELVALUE& v) { v = 0; }, "0", "int 0");
    ExpectCell(VT::DateTime, [](QELVALUE& v) { v = 86400; }, "1970-01-02 00:00:00 U", "int 86400");
    // The magnitude of the smallest int is 2^31, whose low byte is 0.
    ExpectCell(VT::Byte, [](QELVALUE& v) { v = std::numeric_limits<int>::min(); }, "0", "int min");
    // The magnitude 2^63 does not fit a long long, so the negation has to be done in unsigned
    // arithmetic. The same holds for the smallest int in a DWord below.
    ExpectCell(VT::QWord, [](QELVALUE& v) { v = std::numeric_limits<long long>::min(); }, "9223372036854775808",
               "long long min");
    ExpectCell(VT::DWord, [](QELVALUE& v) { v = std::numeric_limits<int>::min(); }, "2147483648", "int min");
    // ObjectId takes an unsigned int but ignores an int, even a positive one that would fit. The
    // next line is the counterpart that is stored.
    ExpectCell(VT::ObjectId, [](QELVALUE& v) { v = 7; }, kSame, "int 7");
    ExpectCell(VT::ObjectId, [](QELVALUE& v) { v = 7u; }, "7", "unsigned 7");
}

// Inputs: double -2.6; bool true; a UTC record of 86410 seconds.
TEST_F(ValueAssign, DoubleBoolAndTimeMatrix) {
    const QELTIME t = Utc(86410);
    // Assigning true to DateTime or DayTime stores the current time, so the clock must stay fixed
    // until the loop has finished.
    const FixedClock clock(qel_time(1715934600, true));  // 2024-05-17 08:30:00 UTC
    // A double loses its fraction before it is stored, so -2.6 gives -2 in an Integer. Word, DWord
    // and QWord then take the magnitude 2, while Byte and SceneNumber keep the low byte of -2,
    // which is 254. The time goes in as its 86410 seconds: 86410 - 65536 = 20874 in a Word and 138
    // in a Byte. CurrentDate and Delay accept a time although they ignore numbers and bools.
    struct Row {
        VT type;
        const char *fromDouble, *fromBool, *fromTime;
    } rows[] = {
        {VT::Null, kSame, kSame, kSame},
        {VT::Empty, kSame, kSame, kSame},
        {VT::Binary, "1", "1", "1"},
        {VT::Float, "-2.6", "1", "86410"},
        {VT::Percent, "-2.6", "1", "86410"},
        {VT::Integer, "-2", "1", "86410"},
        {VT::TimeSpan, "-2", "1", "86410"},
        {VT::Int64, "-2", "1", "86410"},
        {VT::Byte, "254", "1", "138"},
        {VT::SceneNumber, "254", "1", kSame},
        {VT::Word, "2", "1", "20874"},
        {VT::DWord, "2", "1", "86410"},
        {VT::QWord, "2", "1", "86410"},
        {VT::ObjectId, kSame, kSame, kSame},
        {VT::String, "-2.6", "1", "1970-01-02 00:00:10"},
        {VT::DateTime, "0000-00-00 00:00:00 L", "2024-05-17 08:30:00 L", "1970-01-02 00:00:10 U"},
        {VT::DayTime, "0000-00-00 00:00:00 L", "2024-05-17 08:30:00 L", "1970-01-02 00:00:10 U"},
        {VT::CurrentDate, kSame, kSame, "1970-01-02 00:00:10 U"},
        {VT::Delay, kSame, kSame, "1970-01-02 00:00:10 U"},
        {VT::CurrentValue, kSame, kSame, kSame},
    };
    for (const auto& r : rows) {
        ExpectCell(r.type, [](QELVALUE& v) { v = -2.6; }, r.fromDouble, "double");
        ExpectCell(r.type, [](QELVALUE& v) { v = true; }, r.fromBool, "bool");
        ExpectCell(r.type, [&](QELVALUE& v) { v = t; }, r.fromTime, "QELTIME");
    }
}

TEST_F(ValueAssign, DoubleEdgeCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles outside the range of a 32-bit or 64-bit type stop at its limit, and the DWord case
    // does so with the magnitude, so -1e12 gives the largest DWord. Byte and Word wrap instead:
    // 300 gives 44 and 70000.5 gives 4464. NaN becomes 0. Binary and DateTime treat 0.0009 as
    // zero, while -0.001 already counts as true for Binary.
    struct Case {
        VT type;
        double d;
        const char* expected;
    } cases[] = {
        {VT::Binary, 0.0009, "0"},
        {VT::Binary, -0.001, "1"},
        {VT::Integer, 2.9999, "2"},
        {VT::Integer, 1e12, "2147483647"},  // saturated
        {VT::Integer, -1e12, "-2147483648"},
        {VT::Integer, nan, "0"},
        {VT::Int64, 1e30, "9223372036854775807"},
        {VT::Int64, -1e30, "-9223372036854775808"},
        {VT::DWord, -1e12, "4294967295"},
        {VT::QWord, nan, "0"},
        {VT::Byte, 300.0, "44"},
        {VT::Word, 70000.5, "4464"},
        {VT::String, 21.5, "21.5"},
        {VT::String, 1.0, "1"},
        {VT::String, 1e20, "1e+20"},
        {VT::DateTime, 0.0009, "0000-00-00 00:00:00 L"},
        {VT::DateTime, 86400.9, "1970-01-02 00:00:00 U"},
    };
    for (const auto& c : cases) ExpectCell(c.type, [&](QELVALUE& v) { v = c.d; }, c.expected, std::to_string(c.d));
}

TEST_F(ValueAssign, BoolFalseClearsTimes) {
    // False stores the zero record, whereas true stores the current time in the matrix above. No
    // fixed clock is needed here.
    ExpectCell(VT::Date, [](QELVALUE& v) { v = false; }, "0000-00-00 00:00:00 L", "false");
    ExpectCell(VT::Binary, [](QELVALUE& v) { v = false; }, "0", "false");
    ExpectCell(VT::String, [](QELVALUE& v) { v = false; }, "0", "false");
}

TEST_F(ValueAssign, TextCases) {
    // Number text is read up to the first character that does not fit, so "12abc" gives 12 and
    // "21.5" gives 21 in an Integer. Types differ on text they can't use: Integer and Byte fall to
    // 0, while Word keeps its old payload for "abc" and for 65536. SceneNumber ignores text
    // altogether. Binary takes "True", "t" and "10" as true but "yes" as false.
    struct Case {
        VT type;
        const char* text;
        const char* expected;
    } cases[] = {
        {VT::Binary, "True", "1"},
        {VT::Binary, "yes", "0"},
        {VT::Binary, "10", "1"},
        {VT::Binary, "t", "1"},
        {VT::Integer, "abc", "0"},
        {VT::Integer, "12abc", "12"},
        {VT::Integer, "21.5", "21"},
        {VT::Integer, " -7", "-7"},
        {VT::Integer, "3000000000", "0"},  // outside the range
        {VT::TimeSpan, "90", "90"},
        {VT::Int64, "-9000000000", "-9000000000"},
        {VT::Byte, "255", "255"},
        {VT::Byte, "256", "0"},
        {VT::Word, "65535", "65535"},
        {VT::Word, "abc", kSame},
        {VT::Word, "65536", kSame},
        {VT::DWord, "-1", "0"},
        {VT::DWord, "4294967295", "4294967295"},
        {VT::QWord, "18446744073709551615", "18446744073709551615"},
        {VT::ObjectId, "1234", "1234"},
        {VT::SceneNumber, "5", kSame},
        {VT::Float, "21.5", "21.5"},
        {VT::Float, "1e3", "1000"},
        {VT::Float, "x", "0"},
        {VT::Scaling, "50", "50"},
        {VT::String, "any text", "any text"},
        {VT::DateTime, "2024-05-17 08:30:00", "2024-05-17 08:30:00 L"},
        {VT::Date, "2024-02-29", "2024-02-29 00:00:00 L"},
        {VT::CurrentDate, "2024-02-29", "2024-02-29 00:00:00 L"},
        {VT::CurrentValue, "5", kSame},
        {VT::Null, "5", kSame},
        {VT::Empty, "5", kSame},
    };
    for (const auto& c : cases) ExpectCell(c.type, [&](QELVALUE& v) { v = c.text; }, c.expected, c.text);
}

TEST_F(ValueAssign, TimeTextKeepsTheStoredFrame) {
    QELVALUE v(VT::DateTime);
    // Clear(false) marks the record as U. The text replaces date and time but leaves that mark, so
    // the result ends in U and not in the L seen in the table above.
    v.Data.Time.Clear(false);
    v = "2024-05-17 08:30:00";
    EXPECT_EQ(Raw(v), "2024-05-17 08:30:00 U");
    // 2023 is not a leap year, so the date does not exist. The std::string overload is exercised
    // at the same time.
    v = std::string("2023-02-29");  // invalid: the record stays
    EXPECT_EQ(Raw(v), "2024-05-17 08:30:00 U");
}

TEST_F(ValueAssign, EmptyTextClearsEveryTypeButString) {
    // Empty text on an Integer is more than a zero: the value loses its type, its state becomes
    // Missing and its payload is reset. Later assignments to it therefore follow the rules of
    // Empty, which ignores numbers and text.
    QELVALUE integer(VT::Integer);
    integer = 5;
    integer = "";
    EXPECT_EQ(integer.Type, VT::Empty);
    EXPECT_EQ(integer.State, ST::Missing);
    EXPECT_EQ(integer.Data.Long, 0);

    QELVALUE text(VT::String);
    text = "abc";
    // A default string_view has a null data pointer. A String must accept it as empty text and
    // stay a String with the state Value.
    text = std::string_view();
    EXPECT_EQ(text.Type, VT::String);
    EXPECT_EQ(text.State, ST::Value);
    EXPECT_TRUE(text.Text.empty());

    QELVALUE fromNull(VT::String);
    // A null C string counts as empty text too and must not be read through.
    fromNull = static_cast<const char*>(nullptr);
    EXPECT_EQ(fromNull.Type, VT::String);
    EXPECT_TRUE(fromNull.Text.empty());
}

// --- reading ----------------------------------------------------------------------

struct Readings {
    // One expected result for each conversion operator. They are kept apart because the same value
    // can read differently through each, such as 300.6, which is 301 as an int and 45 as an
    // unsigned char.
    bool b;
    int i;
    long long ll;
    unsigned char uc;
    unsigned u;
    unsigned long long ull;
    double d;
};

// The casts are explicit so that each line picks exactly one operator. EXPECT_DOUBLE_EQ tolerates
// a few units in the last place but never accepts NaN, which is why NaN is tested outside the
// table.
void ExpectReadings(const QELVALUE& v, const Readings& r, const std::string& what) {
    EXPECT_EQ(static_cast<bool>(v), r.b) << what;
    EXPECT_EQ(static_cast<int>(v), r.i) << what;
    EXPECT_EQ(static_cast<long long>(v), r.ll) << what;
    EXPECT_EQ(static_cast<unsigned char>(v), r.uc) << what;
    EXPECT_EQ(static_cast<unsigned int>(v), r.u) << what;
    EXPECT_EQ(static_cast<unsigned long long>(v), r.ull) << what;
    EXPECT_DOUBLE_EQ(static_cast<double>(v), r.d) << what;
}

// Puts the bits in without any assignment, which allows payloads that assigning would not leave
// behind: a Binary of 2, or a number inside CurrentValue and the unknown code 77.
QELVALUE Raw64(VT type, unsigned long long bits) {
    QELVALUE v(type);
    v.Data.DWordLong = bits;
    return v;
}

class ValueRead : public ZoneTest {};

TEST_F(ValueRead, NumberMatrix) {
    constexpr unsigned long long ullMax = ~0ull;
    constexpr unsigned uMax = ~0u;
    // Reading a Float or Scaling rounds half away from zero: -2.5 gives -3 and 49.5 gives 50. The
    // unsigned readings use the magnitude, cut to their width, so 300.6 gives 301 and then 301 -
    // 256 = 45 as an unsigned char. A Float beyond the range saturates, but an Int64 or QWord is
    // cut to its low bits, so 2^32 + 5 reads as the int 5.
    struct Case {
        const char* what;
        QELVALUE v;
        // For a String the integer readings honour base prefixes and the double reading does not:
        // "010" gives 8 and 10.0, "0x10" gives 16 and 0.0. "1e3" stops at the e as an integer but
        // is 1000.0 as a double. Text out of range for the target gives 0, as with "300" or "-5"
        // as an unsigned char. The bool reading is not a test for non-zero: "300" is false, and
        // "True" is true although its numbers are 0.
        Readings r;
    } cases[] = {
        {"null", QELVALUE(VT::Null), {false, 0, 0, 0, 0, 0, 0.0}},
        {"empty", QELVALUE(), {false, 0, 0, 0, 0, 0, 0.0}},
        {"binary true", Holding(VT::Binary, true), {true, 1, 1, 1, 1, 1, 1.0}},
        {"binary payload 2", Raw64(VT::Binary, 2), {true, 1, 1, 1, 1, 1, 1.0}},
        {"float -2.5", Holding(VT::Float, -2.5), {true, -3, -3, 3, 3, 3, -2.5}},
        {"float -2.6", Holding(VT::Float, -2.6), {true, -3, -3, 3, 3, 3, -2.6}},
        {"float 2.4999", Holding(VT::Float, 2.4999), {true, 2, 2, 2, 2, 2, 2.4999}},
        {"float 0.0009", Holding(VT::Float, 0.0009), {false, 0, 0, 0, 0, 0, 0.0009}},
        {"float 300.6", Holding(VT::Float, 300.6), {true, 301, 301, 45, 301, 301, 300.6}},
        {"float 1e30", Holding(VT::Float, 1e30),
         {true, std::numeric_limits<int>::max(), std::numeric_limits<long long>::max(), 255, uMax, ullMax, 1e30}},
        {"float -1e30", Holding(VT::Float, -1e30),
         {true, std::numeric_limits<int>::min(), std::numeric_limits<long long>::min(), 255, uMax, ullMax, -1e30}},
        {"scaled 49.5", Holding(VT::Scaling, 49.5), {true, 50, 50, 50, 50, 50, 49.5}},
        {"integer -5", Holding(VT::Integer, -5), {true, -5, -5, 5, 5, 5, -5.0}},
        {"integer min", Holding(VT::Integer, std::numeric_limits<int>::min()),
         {true, std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 0, 2147483648u, 2147483648ull,
          -2147483648.0}},
        {"timespan 0", Holding(VT::TimeSpan, 0), {false, 0, 0, 0, 0, 0, 0.0}},
        {"int64 2^32+5", Holding(VT::Int64, 4294967301ll), {true, 5, 4294967301ll, 5, 5, 4294967301ull, 4294967301.0}},
        {"int64 -(2^32+5)", Holding(VT::Int64, -4294967301ll),
         {true, -5, -4294967301ll, 5, 5, 4294967301ull, -4294967301.0}},
        {"byte 200", Holding(VT::Byte, static_cast<unsigned char>(200)), {true, 200, 200, 200, 200, 200, 200.0}},
        {"scene 0", Holding(VT::SceneNumber, static_cast<unsigned char>(0)), {false, 0, 0, 0, 0, 0, 0.0}},
        {"dword max", Holding(VT::DWord, uMax), {true, -1, 4294967295ll, 255, uMax, 4294967295ull, 4294967295.0}},
        {"word 0x1234", Holding(VT::Word, 0x1234u), {true, 0x1234, 0x1234, 0x34, 0x1234, 0x1234, 4660.0}},
        {"objectid 7", Holding(VT::ObjectId, 7u), {true, 7, 7, 7, 7, 7, 7.0}},
        {"qword max", Holding(VT::QWord, ullMax), {true, -1, -1, 255, uMax, ullMax, 18446744073709551615.0}},
        {"string 0x10", Holding(VT::String, "0x10"), {false, 16, 16, 16, 16, 16, 0.0}},
        {"string 12abc", Holding(VT::String, "12abc"), {true, 12, 12, 12, 12, 12, 12.0}},
        {"string abc", Holding(VT::String, "abc"), {false, 0, 0, 0, 0, 0, 0.0}},
        {"string 1e3", Holding(VT::String, "1e3"), {true, 1, 1, 1, 1, 1, 1000.0}},
        {"string -5", Holding(VT::String, "-5"), {false, -5, -5, 0, 0, 0, -5.0}},
        {"string 300", Holding(VT::String, "300"), {false, 300, 300, 0, 300, 300, 300.0}},
        {"string True", Holding(VT::String, "True"), {true, 0, 0, 0, 0, 0, 0.0}},
        {"string 010", Holding(VT::String, "010"), {false, 8, 8, 8, 8, 8, 10.0}},
        {"string empty", QELVALUE(VT::String), {false, 0, 0, 0, 0, 0, 0.0}},
        {"datetime", Holding(VT::DateTime, Utc(86400)), {true, 86400, 86400, 128, 86400, 86400, 86400.0}},
        {"time of day", Holding(VT::Time, DateTimeRecord(2024, 5, 17, 1, 2, 3, true)),
         {true, 1715907723, 1715907723, 139, 1715907723, 1715907723, 1715907723.0}},
        {"current value", Raw64(VT::CurrentValue, 5), {false, 0, 0, 0, 0, 0, 0.0}},
        {"delay", Holding(VT::Delay, Utc(5)), {false, 0, 0, 0, 0, 0, 0.0}},
        {"unknown code", Raw64(static_cast<VT>(77), 5), {false, 0, 0, 0, 0, 0, 0.0}},
    };
    for (const auto& c : cases) ExpectReadings(c.v, c.r, c.what);
    EXPECT_TRUE(std::isnan(static_cast<double>(Holding(VT::Float, std::nan("")))));
    EXPECT_EQ(static_cast<int>(Holding(VT::Float, std::nan(""))), 0);
    EXPECT_EQ(static_cast<unsigned>(Holding(VT::Float, std::nan(""))), 0u);
}

TEST_F(ValueRead, TimeValidityGivesTheBoolReading) {
    // For time types the bool reading asks whether the record is valid for its type, not whether
    // its seconds are non-zero. A Date needs a real year, so a cleared one is false.
    QELVALUE date(VT::Date);
    date.Data.Time.Clear(true);
    EXPECT_FALSE(static_cast<bool>(date));  // year 0
    QELVALUE time(VT::Time);
    time.Data.Time.Clear(true);
    EXPECT_TRUE(static_cast<bool>(time));  // 00:00:00 is a valid time
    time.Data.Time.Hour = 24;
    EXPECT_FALSE(static_cast<bool>(time));
    QELVALUE dayTime(VT::DayTime);
    dayTime.Data.Time.Clear(true);
    // The date part is still zero, and yet a DayTime is valid by its time alone. Its number is
    // then the seconds of the day, 7 * 3600 = 25200.
    dayTime.Data.Time.Hour = 7;
    EXPECT_TRUE(static_cast<bool>(dayTime));
    EXPECT_EQ(static_cast<int>(dayTime), 7 * 3600);
    // The epoch itself shows the difference: its number is 0, but it is a valid date and therefore
    // true.
    QELVALUE dateTime = Holding(VT::DateTime, Utc(0));
    EXPECT_TRUE(static_cast<bool>(dateTime));
    EXPECT_EQ(static_cast<int>(dateTime), 0);
}

TEST_F(ValueRead, TimeReadingTable) {
    const FixedClock clock(qel_time(1715934600, true));  // 2024-05-17 08:30:00 UTC
    // Numbers become seconds since 1970 through their unsigned 32-bit reading: -86399.6 rounds to
    // -86400 and its magnitude is one full day, -90 gives 1 minute 30, and 2^32 + 60 leaves 60.
    // These records are marked L, while a stored DateTime keeps its own U. ObjectId gives the zero
    // record here, although it can be read as a number.
    struct Case {
        const char* what;
        QELVALUE v;
        const char* record;
    } cases[] = {
        {"null", QELVALUE(VT::Null), "0000-00-00 00:00:00 U"},
        {"empty", QELVALUE(), "0000-00-00 00:00:00 U"},
        {"binary false", Holding(VT::Binary, false), "0000-00-00 00:00:00 U"},
        {"binary true", Holding(VT::Binary, true), "2024-05-17 08:30:00 L"},
        {"float", Holding(VT::Float, -86399.6), "1970-01-02 00:00:00 L"},
        {"integer", Holding(VT::Integer, -90), "1970-01-01 00:01:30 L"},
        {"int64", Holding(VT::Int64, 4294967296ll + 60), "1970-01-01 00:01:00 L"},
        {"byte", Holding(VT::Byte, static_cast<unsigned char>(61)), "1970-01-01 00:01:01 L"},
        {"qword", Holding(VT::QWord, 4294967296ull + 3600), "1970-01-01 01:00:00 L"},
        {"string", Holding(VT::String, "2024-05-17 08:30:00"), "2024-05-17 08:30:00 L"},
        {"datetime", Holding(VT::DateTime, Utc(60)), "1970-01-01 00:01:00 U"},
        {"objectid", Holding(VT::ObjectId, 60u), "0000-00-00 00:00:00 U"},
        {"delay", Holding(VT::Delay, Utc(60)), "0000-00-00 00:00:00 U"},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordText(static_cast<QELTIME>(c.v)), c.record) << c.what;
}

TEST_F(ValueRead, BinaryTrueWithATimeOnlyClock) {
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds. The date part must stay zero, not turn
    // into 1970-01-01.
    const FixedClock clock(qel_time(3723, true, true));
    const QELTIME t = Holding(VT::Binary, true);
    EXPECT_EQ(RecordText(t), "0000-00-00 01:02:03 L");
}

// --- Assign -------------------------------------------------------------------------

class ValueAssignFrom : public ZoneTest {};

// Assign uses the reading of the source and not a direct double assignment, so results differ from
// the matrix above: Integer gets the rounded -3 instead of -2, and Byte gets 3 instead of 254.
// ObjectId accepts the value here, although it ignores a double assigned directly.
TEST_F(ValueAssignFrom, TakesTheReadingThatFitsItsOwnType) {
    const QELVALUE source = Holding(VT::Float, -2.6);
    struct Case {
        VT type;
        const char* expected;
    } cases[] = {
        {VT::Binary, "1"},      {VT::Float, "-2.6"},         {VT::Scaling, "-2.6"},  {VT::Integer, "-3"},
        {VT::TimeSpan, "-3"},   {VT::Int64, "-3"},           {VT::Byte, "3"},        {VT::SceneNumber, "3"},
        {VT::Word, "3"},        {VT::DWord, "3"},            {VT::ObjectId, "3"},    {VT::QWord, "3"},
        {VT::String, "-2.6"},   {VT::DateTime, "1970-01-01 00:00:03 L"},
    };
    for (const auto& c : cases) {
        QELVALUE v = Marked(c.type);
        EXPECT_TRUE(v.Assign(source)) << Name(c.type);
        EXPECT_EQ(v.State, ST::Value) << Name(c.type);
        EXPECT_EQ(Raw(v), c.expected) << Name(c.type);
    }
}

TEST_F(ValueAssignFrom, SpecialTargets) {
    // Direct assignment of an unsigned int to a Word cuts it to 16 bits, but Assign keeps the full
    // number. The check reads Data.DWord so that the upper half is seen.
    QELVALUE word = Marked(VT::Word);
    EXPECT_TRUE(word.Assign(Holding(VT::DWord, 0x12345678u)));
    EXPECT_EQ(word.Data.DWord, 0x12345678u);  // all 32 bits

    // A Null target reports success but takes nothing: its state becomes Error and the marker
    // payload survives. Callers can't use the return value alone to tell whether a value arrived.
    QELVALUE null = Marked(VT::Null);
    EXPECT_TRUE(null.Assign(Holding(VT::Integer, 5)));
    EXPECT_EQ(null.State, ST::Error);
    EXPECT_EQ(null.Data.DWordLong, Marked(VT::Null).Data.DWordLong);

    QELVALUE empty = Marked(VT::Empty);
    EXPECT_TRUE(empty.Assign(Holding(VT::Integer, 5)));
    EXPECT_EQ(empty.State, ST::Missing);

    // These types refuse the assignment with false, and a refusal must leave both state and
    // payload as they were.
    for (const VT type : {VT::CurrentValue, static_cast<VT>(77)}) {
        QELVALUE v = Marked(type);
        EXPECT_FALSE(v.Assign(Holding(VT::Integer, 5))) << Name(type);
        EXPECT_EQ(v.State, ST::Internal);
        EXPECT_EQ(v.Data.DWordLong, Marked(type).Data.DWordLong);
    }

    QELVALUE delay(VT::Delay);
    delay.Data.Time = Utc(3600);
    QELVALUE target(VT::Delay);
    // The target starts with a non-zero time so that the overwrite by the zero record is visible.
    target.Data.Time = Utc(60);
    EXPECT_TRUE(target.Assign(delay));
    EXPECT_EQ(RecordText(target.Data.Time), "0000-00-00 00:00:00 U");  // a Delay reads as zeros

    QELVALUE text(VT::String);
    EXPECT_TRUE(text.Assign(Holding(VT::DateTime, Utc(86400))));
    EXPECT_EQ(text.Text, "1970-01-02 00:00:00");
}

// --- ConvertTo ----------------------------------------------------------------------

class ValueConvertTo : public ZoneTest {};

TEST_F(ValueConvertTo, GoesThroughTheDisplayText) {
    // The value is written as "21.5" and parsed again as an Integer, which stops at the point and
    // gives 21. Going through the numeric reading, as Assign does, would round to 22.
    QELVALUE v = Holding(VT::Float, 21.5);
    EXPECT_TRUE(v.ConvertTo(VT::Integer));
    EXPECT_EQ(v.Type, VT::Integer);
    EXPECT_EQ(v.Data.Long, 21);
    EXPECT_EQ(v.State, ST::Value);
    EXPECT_TRUE(v.Text.empty());

    QELVALUE s = Holding(VT::Integer, 42);
    EXPECT_TRUE(s.ConvertTo(VT::String));
    EXPECT_EQ(s.Text, "42");

    QELVALUE f = Holding(VT::Float, 21.5);
    EXPECT_TRUE(f.ConvertTo(VT::Empty));  // re-detected from "21.5"
    EXPECT_EQ(f.Type, VT::Float);
    EXPECT_DOUBLE_EQ(f.Data.Double, 21.5);

    // Date text without a time gives midnight. The source text has to be gone afterwards, since
    // the value is no longer a String.
    QELVALUE d = Holding(VT::String, "2024-05-17");
    EXPECT_TRUE(d.ConvertTo(VT::Date));
    EXPECT_EQ(Raw(d), "2024-05-17 00:00:00 L");
    EXPECT_TRUE(d.Text.empty());
}

TEST_F(ValueConvertTo, FailureKeepsTheValue) {
    // Assigning "abc" to an Integer gives 0 without complaint; ConvertTo is stricter and reports
    // failure, leaving type and text untouched.
    QELVALUE v = Holding(VT::String, "abc");
    EXPECT_FALSE(v.ConvertTo(VT::Integer));
    EXPECT_EQ(v.Type, VT::String);
    EXPECT_EQ(v.Text, "abc");

    QELVALUE n = Holding(VT::Integer, 300);
    // Default differs from the Value that a successful conversion sets, so a state changed before
    // the failure would show.
    n.State = ST::Default;
    EXPECT_FALSE(n.ConvertTo(VT::Byte));  // 300 does not fit
    EXPECT_EQ(n.Type, VT::Integer);
    EXPECT_EQ(n.Data.Long, 300);
    EXPECT_EQ(n.State, ST::Default);

    EXPECT_FALSE(Holding(VT::Integer, 1).ConvertTo(VT::Null));
}

TEST_F(ValueConvertTo, SameTypeOnlySetsTheState) {
    QELVALUE v = Holding(VT::Integer, 7);
    // With the type already right the payload is not touched, but the call still counts as a
    // conversion and turns Default into Value.
    v.State = ST::Default;
    EXPECT_TRUE(v.ConvertTo(VT::Integer));
    EXPECT_EQ(v.State, ST::Value);
    EXPECT_EQ(v.Data.Long, 7);
}

}  // namespace
