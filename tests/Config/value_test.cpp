/*
 * Pins down how QELVALUE behaves outside its text formats: the lookups between type codes, names
 * and storage types, the state of new and cleared values, numeric text checks, UTF-8 conversion,
 * type detection and comparison. The larger tests are tables: a loop runs the call under test for
 * each row and streams the row's label or input into the failure message, so one bad row can be
 * found among many. Tests that depend on the log create their capture before the call and read it
 * afterwards. Detection and comparison run on fixtures derived from ZoneTest, because some rows
 * turn local times into seconds.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ValueTestUtil.h"
#include "support/TestSupport.h"

using namespace ValueTest;
using CT = QelValueCType;

namespace {

// --- code tables -------------------------------------------------------------

TEST(ValueTables, EveryTypeRowRoundTripsThroughItsName) {
    // The codes are written as plain numbers, so renumbering an enumerator fails here even when
    // the enum and its tables still agree with each other. Several types share one storage type:
    // Word has no 16-bit storage and lives in a DWord, and TimeSpan is a Long although the other
    // time types use QelTime.
    struct Row {
        int code;
        const char* name;
        CT ctype;
    } rows[] = {{0, "Null", CT::Null},          {1, "Empty", CT::Empty},
                {2, "Binary", CT::Bool},        {3, "Float", CT::Double},
                {4, "Integer", CT::Long},       {5, "Int64", CT::LongLong},
                {6, "Byte", CT::Byte},          {7, "Word", CT::DWord},
                {8, "DWord", CT::DWord},        {9, "QWord", CT::DWordLong},
                {10, "String", CT::String},     {11, "Date", CT::QelTime},
                {12, "Time", CT::QelTime},      {13, "DateTime", CT::QelTime},
                {14, "TimeSpan", CT::Long},     {15, "DayTime", CT::QelTime},
                {20, "ObjectId", CT::DWord},    {101, "CurrentValue", CT::DWord},
                {102, "CurrentDateTime", CT::QelTime}, {104, "CurrentTime", CT::QelTime},
                {105, "CurrentDate", CT::QelTime},     {201, "Delay", CT::QelTime},
                {1005, "RelScaling", CT::Double},      {1006, "Scaling", CT::Double},
                {1021, "SceneNumber", CT::Byte},       {1036, "Percent", CT::Double},
                {1037, "Percentage", CT::Double},      {1039, "Temperature", CT::Double}};
    // Each row is looked up from code to name, from name to code and from code to storage type, so
    // a row added to only one of the tables is noticed.
    for (const auto& r : rows) {
        const auto type = static_cast<VT>(r.code);
        EXPECT_EQ(QELVALUE::GetNameFromValueType(type), r.name);
        EXPECT_EQ(static_cast<int>(QELVALUE::GetValueTypeFromName(r.name)), r.code) << r.name;
        EXPECT_EQ(QELVALUE::GetValueCTypeFromValueType(type), r.ctype) << r.name;
    }
}

// Lookups never fail loudly, they return a fallback. Names are case-sensitive, so "temperature"
// misses "Temperature" and gives Empty. Code 16 lies in the gap between DayTime (15) and ObjectId
// (20).
TEST(ValueTables, UnknownInputGivesTheFallbacks) {
    EXPECT_EQ(QELVALUE::GetValueTypeFromName("temperature"), VT::Empty);
    EXPECT_EQ(QELVALUE::GetValueTypeFromName("<unknown>"), VT::Empty);
    EXPECT_EQ(QELVALUE::GetValueTypeFromName(""), VT::Empty);
    EXPECT_EQ(QELVALUE::GetNameFromValueType(static_cast<VT>(16)), "<unknown>");
    EXPECT_EQ(QELVALUE::GetValueCTypeFromValueType(static_cast<VT>(16)), CT::Null);
    EXPECT_EQ(QELVALUE::GetValueCTypeFromValueType(static_cast<VT>(-1)), CT::Null);
    // Storage code 2 is the gap between Empty (1) and bool (3). The fallback prefix '-' is output
    // only: reading it back gives Null, just as any other unknown letter such as 'x' does.
    EXPECT_EQ(QELVALUE::GetPrefixFromValueCType(static_cast<CT>(2)), '-');
    EXPECT_EQ(QELVALUE::GetNameFromValueCType(static_cast<CT>(2)), "<unknown>");
    EXPECT_EQ(QELVALUE::GetValueCTypeFromPrefix('x'), CT::Null);
    EXPECT_EQ(QELVALUE::GetValueCTypeFromPrefix('-'), CT::Null);
    EXPECT_EQ(QELVALUE::GetValueCTypeFromName("qeltime"), CT::Null);
    // State 3 is the unused number between Value (2) and Default (4). An unknown state falls back
    // to Missing in both directions.
    EXPECT_EQ(QELVALUE::GetNameFromValueState(static_cast<ST>(3)), "Missing");
    EXPECT_EQ(QELVALUE::GetValueStateFromName("value"), ST::Missing);
}

// Prefix, number and name must map one to one here, because the serialized forms write the letter
// or the number and find the storage type again from it. The spelling of the names is part of the
// contract: "bool" and "double" are lower case, "BYTE" and "LONG" upper case.
TEST(ValueTables, StorageTypesAndStates) {
    struct Row {
        char prefix;
        int code;
        const char* name;
    } rows[] = {{'n', 0, "Null"},    {'e', 1, "Empty"},      {'b', 3, "bool"},    {'y', 4, "BYTE"},
                {'d', 5, "DWORD"},   {'r', 6, "DWORDLONG"},  {'f', 7, "double"},  {'t', 8, "QelTime"},
                {'l', 9, "LONG"},    {'g', 10, "LONGLONG"},  {'s', 11, "string"}};
    for (const auto& r : rows) {
        const auto ctype = static_cast<CT>(r.code);
        EXPECT_EQ(QELVALUE::GetValueCTypeFromPrefix(r.prefix), ctype) << r.prefix;
        EXPECT_EQ(QELVALUE::GetPrefixFromValueCType(ctype), r.prefix);
        EXPECT_EQ(QELVALUE::GetValueCTypeFromName(r.name), ctype) << r.name;
        EXPECT_EQ(QELVALUE::GetNameFromValueCType(ctype), r.name);
    }
    const std::pair<const char*, int> states[] = {{"Missing", 0}, {"Error", 1}, {"Value", 2}, {"Default", 4}, {"Internal", 5}};
    for (const auto& [name, code] : states) {
        EXPECT_EQ(QELVALUE::GetValueStateFromName(name), static_cast<ST>(code));
        EXPECT_EQ(QELVALUE::GetNameFromValueState(static_cast<ST>(code)), name);
    }
}

// --- record -------------------------------------------------------------------

TEST(ValueRecord, NewAndClearedValuesAreEmptyMissing) {
    // A fresh value is not all zero bits: the date is zero but the time's Local flag is set.
    QELVALUE v;
    EXPECT_EQ(v.Type, VT::Empty);
    EXPECT_EQ(v.State, ST::Missing);
    EXPECT_TRUE(v.Text.empty());
    EXPECT_EQ(v.Data.Time.Year, 0);
    EXPECT_TRUE(v.Data.Time.Local);

    // Every field gets a non-default content first, so that a Clear that skipped one of them would
    // show.
    v = QELVALUE(VT::Float);
    v = 21.5;
    v.Text = "cache";
    v.Clear();
    EXPECT_EQ(v.Type, VT::Empty);
    EXPECT_EQ(v.State, ST::Missing);
    EXPECT_TRUE(v.Text.empty());
    // The mask keeps the low 48 bits. As a double, 21.5 is 0x4035800000000000, whose bit 47 lies
    // inside the mask, so a payload left over from before the Clear would be caught.
    EXPECT_EQ(v.Data.DWordLong & 0xFFFFFFFFFFFFull, 0u);  // payload zero below the time's flags
    EXPECT_EQ(v.Data.Time.Year, 0);
    EXPECT_TRUE(v.Data.Time.Local);
    EXPECT_FALSE(v.Data.Time.DST);
}

// The state follows from the type alone: Null starts as Error and Empty as Missing. A code without
// a table row, here 77, is treated like a real type and starts as Value.
TEST(ValueRecord, ConstructedForATypeTakesItsState) {
    EXPECT_EQ(QELVALUE(VT::Null).State, ST::Error);
    EXPECT_EQ(QELVALUE(VT::Empty).State, ST::Missing);
    EXPECT_EQ(QELVALUE(VT::Scaling).State, ST::Value);
    EXPECT_EQ(QELVALUE(static_cast<VT>(77)).State, ST::Value);
}

// State is set to Default, which differs from the Value that the type would give, so a copy that
// derived its state from the type again would fail.
TEST(ValueRecord, CopyKeepsAllFourFields) {
    QELVALUE v(VT::Integer);
    v = 42;
    v.State = ST::Default;
    v.Text = "cached";
    const QELVALUE copy = v;
    EXPECT_EQ(copy.Type, VT::Integer);
    EXPECT_EQ(copy.State, ST::Default);
    EXPECT_EQ(copy.Data.Long, 42);
    EXPECT_EQ(copy.Text, "cached");
}

// --- IsValid ------------------------------------------------------------------

TEST(ValueIsValid, NumericTextRulesByType) {
    // Signed types and Float take a leading minus, the unsigned ones refuse it. A number needs at
    // least one digit, so "1." and ".5" pass but "." and "-" do not, and plus signs and exponents
    // are refused. Empty text passes while blanks alone do not; blanks around a number are
    // accepted, a trailing tab is not. The Scaling, SceneNumber, String and Date rows show types
    // whose text passes without a numeric check.
    struct Case {
        VT type;
        const char* text;
        bool valid;
    } cases[] = {
        {VT::Word, "-1", false},    {VT::Integer, "-1", true},  {VT::Scaling, "abc", true},
        {VT::Float, "", true},      {VT::Float, "   ", false},  {VT::Integer, " 12 ", true},
        {VT::Integer, "-3", true},  {VT::Float, "1.", true},    {VT::Float, ".5", true},
        {VT::Float, "-0.5", true},  {VT::Float, "+1", false},   {VT::Float, "1e5", false},
        {VT::Integer, "1 2", false}, {VT::Float, "1.2.3", false}, {VT::Integer, "-", false},
        {VT::Integer, "- 1", false}, {VT::Integer, "1.5", false}, {VT::TimeSpan, "-90", true},
        {VT::Int64, "9", true},     {VT::Byte, "255", true},    {VT::QWord, "1.0", false},
        {VT::ObjectId, "-7", false}, {VT::DWord, "12\t", false}, {VT::Float, ".", false},
        {VT::SceneNumber, "-1", true}, {VT::String, "", true},  {VT::Date, "nonsense", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QELVALUE::IsValid(c.type, c.text), c.valid) << Name(c.type) << " '" << c.text << "'";
}

// --- EnsureUTF8 ---------------------------------------------------------------

// What iconv makes of the bytes: the text itself when it is valid UTF-8, else
// the text read as ISO-8859-1.
std::string IconvReference(const std::string& bytes) {
    // The bytes travel through a file because one of the inputs contains a NUL, which cannot be
    // passed on a command line. The directory object has to stay alive until both commands have
    // run.
    TestSupport::TempDir dir;
    const std::string file = dir.File("in");
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    int rc = 0;
    // Converting UTF-8 to UTF-8 changes nothing and serves as a validator: iconv exits with an
    // error at the first bad sequence. That error is an expected outcome, so its message is
    // discarded.
    std::string out = TestSupport::RunCommand("iconv -f UTF-8 -t UTF-8 '" + file + "' 2>/dev/null", &rc);
    if (rc == 0) return out;
    // ISO-8859-1 gives every byte a character, so this second reading accepts any input. It covers
    // the whole text, including sequences that were valid before the bad byte.
    return TestSupport::RunCommand("iconv -f ISO-8859-1 -t UTF-8 '" + file + "'");
}

// The decision is made for the text as a whole: in the row that ends in 0xFF, the valid pair C3 A4
// also becomes two separate characters. The string with the NUL is given its length of 10 (3 + 1 +
// 6), since a plain literal would end at the NUL.
TEST(ValueEnsureUTF8, AgreesWithIconv) {
    const std::vector<std::string> inputs = {
        "plain ascii",
        "A\xE4",                        // Latin-1 a-umlaut
        "\xC3\xA4\xC3\xB6\xC3\xBC",     // valid two-byte sequences
        "\xE2\x82\xAC 5",               // euro sign
        "\xF0\x9F\x98\x80",             // four-byte sequence
        "ok \xC3\xA4 then \xFF",        // valid sequence followed by an invalid byte
        "\xC3",                         // truncated sequence
        "\xC0\xAF",                     // overlong form
        "\xED\xA0\x80",                 // surrogate
        "\x80\xBF",                     // lone continuation bytes
        std::string("nul\0inside", 10),
        "",
    };
    for (const auto& in : inputs) {
        EXPECT_EQ(QELVALUE::EnsureUTF8(in), IconvReference(in)) << testing::PrintToString(in);
    }
    // One result is fixed by hand, so that the test does not rest on iconv alone: 0xE4 becomes C3
    // A4.
    EXPECT_EQ(QELVALUE::EnsureUTF8("A\xE4"), "A\xC3\xA4");
}

// F4 90 80 80 would encode U+110000, one past the last code point. The text therefore counts as
// Latin-1 and each of the four bytes is converted by itself: F4 to C3 B4, 90 to C2 90 and each 80
// to C2 80.
TEST(ValueEnsureUTF8, CodePointsBeyondTheUnicodeRangeAreInvalid) {
    // The validator follows RFC 3629 here, where glibc's iconv lets them pass.
    EXPECT_EQ(QELVALUE::EnsureUTF8("\xF4\x90\x80\x80"), "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80");
    EXPECT_EQ(QELVALUE::EnsureUTF8("\xF4\x8F\xBF\xBF"), "\xF4\x8F\xBF\xBF");  // U+10FFFF itself
}

// --- type detection -----------------------------------------------------------

class ValueDetection : public ZoneTest {};

// Many inputs fit several rules, so the order decides. A leading type letter wins over plain text:
// "sunny" is scene number "unny" and "world" is word "orld", while "hello" has no such letter and
// stays a string. "1" and "0" are Binary before they could be Float. These letters are not the
// storage prefixes: here 'n' means Integer and 'b' Byte, there they mean Null and bool. Only the
// first comma becomes a point, so "1,5,6" gives "1.5,6".
TEST_F(ValueDetection, RulesInTheirOrderWithTheirLogLines) {
    const std::string prefix = "QELVALUE::GetValueTypeFromString -> ";
    struct Case {
        const char* text;
        VT type;
        const char* valueText;
        std::string log;  // expected message, empty for none
    } cases[] = {
        {"", VT::Empty, "", prefix + "empty string"},
        {"<empty>", VT::Empty, "", ""},
        {"<null>", VT::Null, "", ""},
        {"<foo>", VT::Null, "", prefix + "unknown dpt string: <foo>"},
        {"'", VT::String, "", ""},
        {"\"", VT::String, "", ""},
        {"'abc'", VT::String, "abc", ""},
        {"\"a'b\" rest", VT::String, "a'b", ""},
        {"'abc", VT::Null, "", prefix + "missing end quote in string: 'abc"},
        {"'abc\"", VT::Null, "", prefix + "missing end quote in string: 'abc\""},
        {"b5", VT::Byte, "5", ""},
        {"d70000", VT::DWord, "70000", ""},
        {"g-5", VT::Int64, "-5", ""},
        {"n12", VT::Integer, "12", ""},
        {"r1", VT::QWord, "1", ""},
        {"sunny", VT::SceneNumber, "unny", ""},
        {"world", VT::Word, "orld", ""},
        {"50%", VT::Scaling, "50", ""},
        {"1,5", VT::Float, "1.5", ""},
        {"1,5,6", VT::Float, "1.5,6", ""},
        {"12:30", VT::Time, "12:30", ""},
        {"123:45:67", VT::Time, "123:45:67", ""},
        {"12:30:00 MTWTF--", VT::DayTime, "12:30:00 MTWTF--", ""},
        {"2024-05-17 12:00:00", VT::DayTime, "2024-05-17 12:00:00", ""},
        {"2024-05-17", VT::Date, "2024-05-17", ""},
        {"-5", VT::Empty, "", prefix + "unknown type: -5"},
        {"hello", VT::String, "hello", ""},
        {"Hello", VT::String, "Hello", ""},
        {"1", VT::Binary, "1", ""},
        {"0", VT::Binary, "0", ""},
        {"5", VT::Float, "5", ""},
        {"1e5", VT::Empty, "", prefix + "unknown type"},
        {"1e999", VT::Empty, "", prefix + "unknown type: 1e999"},
        {"#12", VT::Empty, "", prefix + "unknown type: #12"},
        {"0.5", VT::Float, "0.5", ""},
        {"-0.5", VT::Float, "-0.5", ""},
        {"1.5e3", VT::Empty, "", prefix + "unknown type: 1.5e3"},
        {"17.05.2024", VT::Date, "17.05.2024", ""},
        {"17.05.2024 12:00", VT::DateTime, "17.05.2024 12:00", ""},
    };
    for (const auto& c : cases) {
        // A capture per row keeps the messages of one row from being counted in the next.
        TestSupport::LogCapture log;
        // The output starts with a marker, which proves that it is overwritten even where the
        // result is an empty text, as for "<null>".
        std::string valueText = "stale";
        EXPECT_EQ(QELVALUE::GetValueTypeFromString(c.text, valueText), c.type) << c.text;
        EXPECT_EQ(valueText, c.valueText) << c.text;
        const auto messages = log.Messages();
        if (c.log.empty()) {
            EXPECT_TRUE(messages.empty()) << c.text << ": " << testing::PrintToString(messages);
        } else {
            // ASSERT rather than EXPECT, because the next line reads the first element. A failure
            // here ends the whole test, so the rows after it do not run.
            ASSERT_EQ(messages.size(), 1u) << c.text;
            EXPECT_EQ(messages[0], c.log) << c.text;
            // The source line number after the colon is left open, so that edits in qelValue.cpp
            // do not break the test.
            EXPECT_TRUE(log.Contains("[GetValueTypeFromString] (qelValue.cpp:")) << log.Text();
        }
    }
}

TEST_F(ValueDetection, LevelsOfTheLogLines) {
    // The capture takes only errors and worse, so what gets through tells the level of each
    // message.
    TestSupport::LogCapture log(QelLogLevel::Error);
    std::string valueText;
    QELVALUE::GetValueTypeFromString("", valueText);
    QELVALUE::GetValueTypeFromString("<foo>", valueText);
    EXPECT_TRUE(log.Messages().empty());  // both at Info
    QELVALUE::GetValueTypeFromString("'abc", valueText);
    // The count covers the whole capture: one message means that the missing quote was logged at
    // Error or above and that the two earlier calls still added nothing.
    EXPECT_EQ(log.Messages().size(), 1u);
}

// --- comparison ---------------------------------------------------------------

QELVALUE Text(const char* s) {
    QELVALUE v(VT::String);
    v = s;
    return v;
}

// Builds a local time of day with a weekday mask, in which Monday is 1 and each later day doubles.
// Clearing first gives the record a known start, so nothing indeterminate can reach a comparison.
QELTIME DayTime(WORD mask, int h, int mi, int s) {
    QELTIME t;
    t.Clear(true);
    t.SetDayTime(mask, static_cast<BYTE>(h), static_cast<BYTE>(mi), static_cast<BYTE>(s), true);
    return t;
}

class ValueCompare : public ZoneTest {};

TEST_F(ValueCompare, EqualityAndOrderTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The parameter is generic so that the argument keeps its own C++ type up to the assignment:
    // -5ll arrives as a long long and 3 as an int.
    auto integer = [](VT type, auto n) {
        QELVALUE v(type);
        v = n;
        return v;
    };
    // The last column is b < a. A row with all three false is unordered: NaN, differing types,
    // CurrentValue and unknown codes, so "not less and not greater" does not mean equal. Floats
    // within the tolerance are also not less: 1.0 and 1.001 are equal, 1.0 and 1.002 are not.
    // Infinities need care because inf - inf is NaN, which no tolerance test accepts. String bytes
    // compare unsigned: 0xE4 is 228 and sorts after 'z' (122). The row with the other frame relies
    // on a local zone without offset, where local 01:00 is second 3600.
    struct Case {
        const char* what;
        QELVALUE a, b;
        bool equal, less, greater;
    } cases[] = {
        {"float within tolerance", Holding(VT::Float, 1.0), Holding(VT::Float, 1.001), true, false, false},
        {"float beyond tolerance", Holding(VT::Float, 1.0), Holding(VT::Float, 1.002), false, true, false},
        {"scaled", Holding(VT::Temperature, 21.5), Holding(VT::Temperature, 19.0), false, false, true},
        {"one nan", Holding(VT::Float, nan), Holding(VT::Float, 1.0), false, false, false},
        {"two nan", Holding(VT::Float, nan), Holding(VT::Float, nan), false, false, false},
        {"equal infinities", Holding(VT::Float, inf), Holding(VT::Float, inf), true, false, false},
        {"infinity against a number", Holding(VT::Float, inf), Holding(VT::Float, 1e300), false, false, true},
        {"different types", Holding(VT::Float, 1.0), Holding(VT::Scaling, 1.0), false, false, false},
        {"binary", integer(VT::Binary, 0), integer(VT::Binary, 1), false, true, false},
        {"integer signed", integer(VT::Integer, -5), integer(VT::Integer, 3), false, true, false},
        {"int64 signed", integer(VT::Int64, -5ll), integer(VT::Int64, 3ll), false, true, false},
        {"byte unsigned", integer(VT::Byte, static_cast<unsigned char>(200)),
         integer(VT::Byte, static_cast<unsigned char>(3)), false, false, true},
        {"dword unsigned", integer(VT::DWord, 0xFFFFFFFFu), integer(VT::DWord, 1u), false, false, true},
        {"qword unsigned", integer(VT::QWord, ~0ull), integer(VT::QWord, 1ull), false, false, true},
        {"qword equal", integer(VT::QWord, 1ull << 40), integer(VT::QWord, 1ull << 40), true, false, false},
        {"string prefix first", Text("ab"), Text("abc"), false, true, false},
        {"string bytes unsigned", Text("a\xE4"), Text("az"), false, false, true},
        {"string equal", Text("abc"), Text("abc"), true, false, false},
        {"null", QELVALUE(VT::Null), QELVALUE(VT::Null), true, false, false},
        {"empty", QELVALUE(), QELVALUE(), true, false, false},
        {"current value never equal", QELVALUE(VT::CurrentValue), QELVALUE(VT::CurrentValue), false, false, false},
        {"unknown code never equal", QELVALUE(static_cast<VT>(77)), QELVALUE(static_cast<VT>(77)), false, false, false},
        {"datetime by seconds", WithTime(VT::DateTime, Utc(100)), WithTime(VT::DateTime, Utc(200)), false, true, false},
        {"datetime same instant, other frame", WithTime(VT::DateTime, Utc(3600)),
         WithTime(VT::DateTime, DateTimeRecord(1970, 1, 1, 1, 0, 0, true)), true, false, false},
        {"date against datetime", WithTime(VT::Date, Utc(86400)), WithTime(VT::DateTime, Utc(86400)), false, false,
         false},
        {"delay by fields", WithTime(VT::Delay, DayTime(0, 1, 0, 0)), WithTime(VT::Delay, DayTime(0, 0, 59, 59)),
         false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.a < c.b, c.less) << c.what;
        EXPECT_EQ(c.b < c.a, c.greater) << c.what;
    }
    // The flag changes only the case of two NaNs, which == calls unequal in the table above. NaN
    // against a number stays unequal.
    EXPECT_TRUE(Holding(VT::Float, nan).IsEqual(Holding(VT::Float, nan), true));
    EXPECT_FALSE(Holding(VT::Float, nan).IsEqual(Holding(VT::Float, 1.0), true));
}

// Equality holds when the left mask's days are all contained in the right one and the times match.
// Monday is 1 and the weekdays are 1+2+4+8+16 = 31: 1 & 31 is 1, the whole left mask, but 31 & 1
// is 1 and not 31. The operator is therefore not symmetric, and swapping its operands changes the
// result. One second of difference is enough to fail despite the matching days.
TEST_F(ValueCompare, DayTimeEqualityIsASubsetTest) {
    const QELVALUE monday = WithTime(VT::DayTime, DayTime(1, 8, 0, 0));
    const QELVALUE weekdays = WithTime(VT::DayTime, DayTime(31, 8, 0, 0));
    const QELVALUE weekdaysLater = WithTime(VT::DayTime, DayTime(31, 8, 0, 1));
    EXPECT_TRUE(monday == weekdays);
    EXPECT_FALSE(weekdays == monday);
    EXPECT_FALSE(monday == weekdaysLater);
}

TEST_F(ValueCompare, CompatibleForCompareTable) {
    QELVALUE binary(VT::Binary);
    binary = true;
    QELVALUE integer(VT::Integer);
    integer = 1;
    struct Case {
        const char* what;
        QELVALUE a, b;
        bool compatible;
        bool logged;
    } cases[] = {
        {"same type", Text("a"), Text("b"), true, false},
        {"both empty", QELVALUE(), QELVALUE(), true, false},
        {"this empty", QELVALUE(), binary, false, false},
        {"other empty", integer, QELVALUE(), false, false},
        {"float 0.5 with binary", Holding(VT::Float, 0.5), binary, true, false},
        {"scaled 1.0 with binary", Holding(VT::Scaling, 1.0), binary, true, false},
        {"float 0.0001 with binary", Holding(VT::Float, 0.0001), binary, true, false},
        {"float 0.00009 with binary", Holding(VT::Float, 0.00009), binary, false, false},
        {"float 1.0005 with binary", Holding(VT::Float, 1.0005), binary, false, false},
        {"integer with binary", integer, binary, false, false},
        {"float with string", Holding(VT::Float, 1.0), Text("1"), false, true},
        {"binary with integer", binary, integer, false, true},
    };
    for (const auto& c : cases) {
        TestSupport::LogCapture log;
        EXPECT_EQ(c.a.CompatibleForCompare(c.b), c.compatible) << c.what;
        // A refusal is either expected, and then silent, or a combination without a rule, and then
        // logged once at Error. The message is fixed text and does not name the types involved.
        if (c.logged) {
            ASSERT_EQ(log.Messages().size(), 1u) << c.what;
            EXPECT_EQ(log.Messages()[0], "CompatibleForCompare of QELVALUE unknown not supported!");
            EXPECT_TRUE(log.Contains("| Error   |")) << log.Text();
            EXPECT_TRUE(log.Contains("[CompatibleForCompare] (qelValue.cpp:")) << log.Text();
        } else {
            EXPECT_TRUE(log.Messages().empty()) << c.what;
        }
    }
}

}  // namespace
