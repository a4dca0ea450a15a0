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
        long long v = -1;
        EXPECT_EQ(Helper::Scan(c.text, "{:i}", v), 1u) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(Scan, FixedWidthsSplitDigits) {
    int year = 0, month = 0, day = 0;
    EXPECT_TRUE(Helper::ScanAll("20240517", "{:4}{:2}{:2}", year, month, day));
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(month, 5);
    EXPECT_EQ(day, 17);
}

TEST(Scan, RangeOfTheTargetIsChecked) {
    std::uint8_t small = 0;
    EXPECT_EQ(Helper::Scan("256", "{}", small), 0u);
    unsigned u = 0;
    EXPECT_EQ(Helper::Scan("-1", "{}", u), 0u);
    std::int64_t big = 0;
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
