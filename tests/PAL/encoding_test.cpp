/*
 * Checks Base64 in its string and buffer forms and the conversion between ISO 8859-1 and UTF-8.
 * Fixed vectors pin down the padding, the buffer sizes and the treatment of malformed input.
 * Broader runs compare the results with the openssl and iconv command line tools, which therefore
 * must be installed. The two small helpers carry checks of their own, so a failed conversion is
 * reported even where a test looks only at the returned text.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/qelHelper.h"
#include "PAL/qelEncoding.h"
#include "support/TestSupport.h"

namespace {

// The output starts with old text, so a result that was appended, or left alone for empty input,
// would show.
std::string Encode(const std::string& in) {
    std::string out = "stale";
    EXPECT_TRUE(EncodeBase64(in, out));
    return out;
}

// The returned count must equal the length of the text, which for empty input means that the old
// content is gone.
std::string Decode(const std::string& in) {
    std::string out = "stale";
    const unsigned n = DecodeBase64(in, out);
    EXPECT_EQ(n, out.size());
    return out;
}

// The generator is passed by reference, so each call continues the sequence instead of repeating
// the same bytes.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},   {"a", "YQ=="},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Encode(plain), encoded);
        EXPECT_EQ(Decode(encoded), plain);
    }
}

TEST(Base64, HighBytesIndependentOfCharSignedness) {
    // The list form keeps the zero byte, which would end a plain literal. FF FE 80 gives "//6A",
    // and the remaining 00 7F gives "AH8=".
    const std::string bytes = {'\xFF', '\xFE', '\x80', '\x00', '\x7F'};
    EXPECT_EQ(Encode(bytes), "//6AAH8=");
    EXPECT_EQ(Decode("//6AAH8="), bytes);
}

TEST(Base64, BufferFormSizes) {
    unsigned size = 0;
    // A null buffer turns the call into a size request: it returns false and reports 5, four
    // characters and the zero byte.
    EXPECT_FALSE(EncodeBase64("a", 1, nullptr, size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(EncodeBase64(nullptr, 1, nullptr, size));

    char small[4] = {'x', 'x', 'x', 'x'};
    // Room for the four characters but not for the zero byte, so the call must fail without
    // writing anything.
    unsigned smallLength = sizeof small;
    EXPECT_FALSE(EncodeBase64("a", 1, small, smallLength));
    EXPECT_EQ(small[0], 'x');

    char out[16];
    std::memset(out, 'x', sizeof out);
    unsigned outLength = sizeof out;
    ASSERT_TRUE(EncodeBase64("abcd", 4, out, outLength));
    // On success the length counts the characters without the zero byte, whereas a size request
    // includes it.
    EXPECT_EQ(outLength, 8u);
    EXPECT_STREQ(out, "YWJjZA==");
    EXPECT_EQ(out[15], '\0');  // the whole buffer is cleared

    // Set again because the previous call replaced the capacity with the length of its result.
    outLength = sizeof out;
    ASSERT_TRUE(EncodeBase64("", 0, out, outLength));
    EXPECT_EQ(outLength, 0u);
    EXPECT_STREQ(out, "");

    // The required size leaves room for the zero byte at every length.
    for (unsigned n = 0; n < 12; ++n) {
        unsigned required = 0;
        EncodeBase64("0123456789ab", n, nullptr, required);
        // The formula is the exact need: for 4 bytes, 6 / 3 * 4 + 1 = 9. A larger answer is
        // accepted, a smaller one is not.
        EXPECT_GE(required, (n + 2) / 3 * 4 + 1) << n;
    }
}

TEST(Base64, DecoderBufferRules) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    // "YWJj" needs 3 * 4 / 4 + 1 = 4 bytes.
    EXPECT_EQ(DecodeBase64("YWJj", 4, out, 3), 0u);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(DecodeBase64("YWJj", 4, nullptr, 8), 0u);
    EXPECT_EQ(DecodeBase64(nullptr, 4, out, 8), 0u);
    ASSERT_EQ(DecodeBase64("YWJj", 4, out, 4), 3u);
    EXPECT_STREQ(out, "abc");

    std::memset(out, 'x', sizeof out);
    // The count 0 is also what a refused call returns; the zero byte written to the buffer shows
    // that this one was carried out.
    EXPECT_EQ(DecodeBase64("", 0, out, 1), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, DecoderLeniency) {
    // Complete groups of four always count. An incomplete last group counts only if it has at
    // least two values and "=" follows, and that sign also ends the reading.
    const std::pair<const char*, std::string> cases[] = {
        {"YW\nJj", "abc"},            // line break skipped
        {" Y W J j ", "abc"},         // blanks skipped
        {"YW*J!j", "abc"},            // anything outside the alphabet skipped
        {"YWJj=ZGVm", "abc"},         // nothing after the first "=" is read
        {"YWI=Y2Rl", "ab"},
        {"YWJjZA", "abc"},            // two trailing values without "=" dropped
        {"YWJjZA==", "abcd"},
        {"YWJjZGU=", "abcde"},
        {"YWJjZ", "abc"},             // a single trailing value dropped
        {"YWJjZ=", "abc"},            // a single value before "=" is malformed: dropped
        {"=YWJj", ""},
        {"\x80\xFFYWJj", "abc"},      // high bytes are not alphabet characters
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Decode(in), expected);
    }
}

TEST(Base64, MatchesOpensslOnRandomInput) {
    TestSupport::TempDir dir;
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(20240331);
    std::vector<std::string> inputs;
    // Each file is named after its length, and the shell loop below walks the same names from 0 to
    // 200; the two bounds must be changed together.
    for (std::size_t n = 0; n <= 200; ++n) {
        inputs.push_back(RandomBytes(rng, n));
        ASSERT_TRUE(Helper::File::write_file(dir.File(std::to_string(n)), inputs.back(),
                                             Helper::File::WriteFileMode::Replace));
    }
    int rc = -1;
    // With -A openssl prints one unbroken line without a line end, and echo adds it. This leaves
    // one line per input, an empty one for length 0.
    const std::string output = TestSupport::RunCommand(
        "cd '" + dir.Path().string() + "' && for n in $(seq 0 200); do openssl base64 -A -in $n; echo; done", &rc);
    ASSERT_EQ(rc, 0);
    std::vector<std::string> expected;
    for (std::size_t pos = 0, end; (end = output.find('\n', pos)) != std::string::npos; pos = end + 1)
        expected.push_back(output.substr(pos, end - pos));
    // Fatal on purpose, as the loop below uses one index for both lists.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Encode(inputs[n]), expected[n]);
        EXPECT_EQ(Decode(expected[n]), inputs[n]);
    }
}

TEST(Latin1Utf8, AllBytesAgainstIconv) {
    std::string latin1;
    for (int b = 0; b < 256; ++b) latin1.push_back(static_cast<char>(b));
    TestSupport::TempDir dir;
    const std::string file = dir.File("latin1");
    ASSERT_TRUE(Helper::File::write_file(file, latin1, Helper::File::WriteFileMode::Replace));
    int rc = -1;
    const std::string utf8 = TestSupport::RunCommand("iconv -f ISO-8859-1 -t UTF-8 '" + file + "'", &rc);
    ASSERT_EQ(rc, 0);
    // Values below 128 take one byte in UTF-8 and the upper 128 take two, 384 in all. This checks
    // iconv's output before it serves as the reference.
    ASSERT_EQ(utf8.size(), 128u + 2 * 128u);

    EXPECT_EQ(qel::Iso88591ToUtf8(latin1), utf8);
    EXPECT_EQ(qel::Utf8ToIso88591(utf8), latin1);
}

TEST(Latin1Utf8, NonLatin1Sequences) {
    // E9 splits into its top two bits and its low six: C0 + 3 = C3 and 80 + 29 = A9, in
    // hexadecimal.
    EXPECT_EQ(qel::Iso88591ToUtf8("\xE9"), "\xC3\xA9");
    EXPECT_EQ(qel::Utf8ToIso88591("\xC3\xA9"), "\xE9");
    EXPECT_EQ(qel::Utf8ToIso88591("\xE2\x82\xAC"), "\xE2\x82\xAC");    // euro sign: three bytes kept
    EXPECT_EQ(qel::Utf8ToIso88591("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(qel::Utf8ToIso88591("\xC4\x80"), std::string(1, '\0'));  // U+0100: low 8 bits
    EXPECT_EQ(qel::Utf8ToIso88591("a\xC3"), "a");                      // truncated lead at the end dropped
    // The literal is split because A is a hexadecimal digit and would otherwise become part of the
    // escape.
    EXPECT_EQ(qel::Utf8ToIso88591("\xC3" "A"), "\xC3" "A");            // no continuation: nothing swallowed
    EXPECT_EQ(qel::Utf8ToIso88591("\xA9x"), "\xA9x");                  // stray continuation copied
    EXPECT_EQ(qel::Iso88591ToUtf8(""), "");
    // The length is given explicitly so that the text does not end at the zero byte, which must
    // pass through unchanged.
    EXPECT_EQ(qel::Utf8ToIso88591(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}
