/*
 * Pins down how Helper::Scan, ScanAll and ScanValue turn text into typed variables by a pattern of
 * placeholders and literals. Scan is judged by the count it returns, ScanAll by one yes or no for
 * the whole pattern, and ScanValue by its agreement with Scan on a lone "{}". Targets are preset,
 * so a test can tell a stored value from one left alone.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Common/qelScan.h"

TEST(Scan, ReadsIntegersWithBlanksAndIgnoresTrailingText) {
    int a = 0, b = 0;
    EXPECT_EQ(Helper::Scan("  12 -7 rest", "{} {}", a, b), 2u);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -7);
}

TEST(Scan, CountsOnlyWhatWasRead) {
    int a = 0, b = 5;
    // 3 is read and the dot matches, but x starts no integer: the count stops at 1 and b keeps its
    // preset 5.
    EXPECT_EQ(Helper::Scan("3.x", "{}.{}", a, b), 1u);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(Helper::Scan("abc", "{}", a), 0u);
}

TEST(Scan, PrefixedBaseTable) {
    struct Case {
        const char* text;
        long long value;
    } cases[] = {{"0x1F", 31}, {"0X10", 16}, {"017", 15}, {"0", 0}, {"-0x10", -16}, {"42", 42}};
    for (const auto& c : cases) {
        // No row expects -1, so a value that was never stored shows up even in the "0" row.
        long long v = -1;
        // The prefix picks the base: 017 is 1*8+7 = 15, and a sign may stand before it, as in
        // -0x10.
        EXPECT_EQ(Helper::Scan(c.text, "{:i}", v), 1u) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(Scan, FixedWidthsSplitDigits) {
    int year = 0, month = 0, day = 0;
    // Without widths the first placeholder would take all eight digits.
    EXPECT_TRUE(Helper::ScanAll("20240517", "{:4}{:2}{:2}", year, month, day));
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(month, 5);
    EXPECT_EQ(day, 17);
}

TEST(Scan, RangeOfTheTargetIsChecked) {
    std::uint8_t small = 0;
    EXPECT_EQ(Helper::Scan("256", "{}", small), 0u);
    unsigned u = 0;
    // A minus sign is refused for an unsigned target, not wrapped to the top of its range.
    EXPECT_EQ(Helper::Scan("-1", "{}", u), 0u);
    std::int64_t big = 0;
    // The digits alone are one more than INT64_MAX, so they cannot be read as a positive number
    // and negated afterwards.
    EXPECT_EQ(Helper::Scan("-9223372036854775808", "{}", big), 1u);
    EXPECT_EQ(big, INT64_MIN);
}

TEST(Scan, FloatsWordsAndChars) {
    double d = 0;
    std::string word;
    char c = 0;
    EXPECT_EQ(Helper::Scan(" +2.5e1 hello:x", "{} {}:{}", d, word, c), 2u);
    EXPECT_DOUBLE_EQ(d, 25.0);
    EXPECT_EQ(word, "hello:x");  // a word runs to the next blank
    char first = 0, second = 0;
    EXPECT_TRUE(Helper::ScanAll("a=b", "{}={}", first, second));
    EXPECT_EQ(first, 'a');
    EXPECT_EQ(second, 'b');
}

TEST(Scan, HexadecimalWithoutPrefix) {
    struct Case {
        const char* text;
        const char* pattern;
        unsigned long long value;
        std::size_t read;
    } cases[] = {
        {"0x1f", "0x{:2x}", 0x1f, 1},
        {"0x1fff", "0x{:2x}", 0x1f, 1},  // the width stops the number
        {"0x0000ffff", "0x{:8x}", 0xffff, 1},
        {"0xFFFFFFFFFFFFFFFF", "0x{:16x}", ~0ull, 1},
        {"ff", "{:x}", 0xff, 1},
        {"1f", "0x{:2x}", 0, 0},  // the literal must match
        {"0xzz", "0x{:2x}", 0, 0},
    };
    for (const auto& c : cases) {
        unsigned long long v = 0;
        EXPECT_EQ(Helper::Scan(c.text, c.pattern, v), c.read) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(Helper::Scan("0x1ff", "0x{:3x}", byte), 0u);  // 0x1ff does not fit
}

TEST(Scan, GeneralFloatAndDecimalSpecs) {
    double d = 0;
    EXPECT_TRUE(Helper::ScanAll("    21.5", "{:g}", d));
    EXPECT_DOUBLE_EQ(d, 21.5);
    EXPECT_TRUE(Helper::ScanAll("-1e-300", "{:g}", d));
    EXPECT_DOUBLE_EQ(d, -1e-300);
    EXPECT_FALSE(Helper::ScanAll("1e999", "{:g}", d));
    long long v = 0;
    // ScanAll asks for the whole pattern to match, not for the whole text to be used up: the x may
    // remain.
    EXPECT_TRUE(Helper::ScanAll("-42x", "{:d}", v));
    EXPECT_EQ(v, -42);
    int bad = 0;
    EXPECT_EQ(Helper::Scan("5", "{:q}", bad), 0u);  // unknown spec
}

TEST(Scan, OneDigitFieldsAndFlags) {
    bool local = false, dst = true;
    EXPECT_TRUE(Helper::ScanAll("10", "{:1d}{:1d}", local, dst));
    EXPECT_TRUE(local);
    EXPECT_FALSE(dst);
    EXPECT_EQ(Helper::Scan("12", "{:1d}{:1d}", local, dst), 1u);  // a flag is 0 or 1
    std::uint16_t mask = 0, yday = 0;
    EXPECT_TRUE(Helper::ScanAll("1024.366", "{:d}.{:3d}", mask, yday));
    EXPECT_EQ(mask, 1024);
    EXPECT_EQ(yday, 366);
}

TEST(Scan, LiteralAfterTheLastPlaceholderMustMatch) {
    char c = 0;
    EXPECT_TRUE(Helper::ScanAll("f:21.5", "{}:", c));
    EXPECT_EQ(c, 'f');
    // The char takes the first f, so the colon meets the second one.
    EXPECT_FALSE(Helper::ScanAll("ff:1", "{}:", c));
    int type = 0, storage = 0;
    EXPECT_TRUE(Helper::ScanAll("1039.7:    21.5", "{}.{}:", type, storage));
    EXPECT_EQ(type, 1039);
    EXPECT_EQ(storage, 7);
    // A value counts only once the literal behind it has matched: the 7 has no colon after it, so
    // the count is 1.
    EXPECT_EQ(Helper::Scan("2.7", "{}.{}:", type, storage), 1u);
    int n = 0;
    EXPECT_EQ(Helper::Scan("5 ", "{} ", n), 1u);  // a trailing blank matches no blank too
    EXPECT_EQ(Helper::Scan("5", "{} ", n), 1u);
}

TEST(Scan, SingleValueFastPathAgreesWithThePattern) {
    const char* texts[] = {"42", "  -7x", "+5", "+-5", "-", "", " ", "\t12", "4294967296", "-2147483649",
                           "255", "256", "1e3", "21.5abc", "nan", "0x10", "- 1", "99999999999999999999",
                           "3.4e38", "1e39", "-1e39", "1e-50", "1e309"};
    for (const char* text : texts) {
        // Equal presets make a refused text leave equal values, while a write by just one of the
        // two calls shows as a difference.
        int a = -99, b = -99;
        // Only agreement is checked here: a text that both calls misread alike would pass.
        EXPECT_EQ(Helper::ScanValue(text, a), Helper::Scan(text, "{}", b) == 1) << text;
        EXPECT_EQ(a, b) << text;
        unsigned char c = 7, d = 7;
        EXPECT_EQ(Helper::ScanValue(text, c), Helper::Scan(text, "{}", d) == 1) << text;
        EXPECT_EQ(c, d) << text;
        unsigned long long e = 7, f = 7;
        EXPECT_EQ(Helper::ScanValue(text, e), Helper::Scan(text, "{}", f) == 1) << text;
        EXPECT_EQ(e, f) << text;
        double g = -1, h = -1;
        EXPECT_EQ(Helper::ScanValue(text, g), Helper::Scan(text, "{}", h) == 1) << text;
        // NaN is unequal to itself, so the comparison is skipped when both are NaN; if only one
        // is, it runs and fails.
        if (!std::isnan(g) || !std::isnan(h)) {
            EXPECT_EQ(g, h) << text;
        }
        // A float is read as a float: what it cannot hold is refused, not narrowed.
        float k = -1, l = -1;
        EXPECT_EQ(Helper::ScanValue(text, k), Helper::Scan(text, "{}", l) == 1) << text;
        if (!std::isnan(k) || !std::isnan(l)) {
            EXPECT_EQ(k, l) << text;
        }
    }
}
