/*
 * Checks the MD5 and HMAC-MD5 routines of QelMD5 against published vectors, digests from the
 * openssl command line, and properties such as independence from how the input is split. Plain
 * hashing runs starts, then any number of updates, then finish on one context, while the keyed
 * form is a single Generate call. Digests are compared as lowercase hex strings. Random inputs
 * come from generators with fixed seeds, so a failing length fails again with the same bytes.
 */
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/qelHelper.h"
#include "PAL/qelMD5.h"
#include "support/TestSupport.h"

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The array reference keeps the length 16 in the type, so a bare pointer or a shorter buffer does
// not compile. Two digits per byte keep leading zeros: 0x0b gives "0b", and the result has 32
// characters.
std::string Hex(const unsigned char (&digest)[16]) {
    std::string out;
    for (unsigned char b : digest) out += fmt::format("{:02x}", b);
    return out;
}

std::string Md5(const std::string& data) {
    QelMD5::md5_context ctx;
    QelMD5::md5_starts(ctx);
    QelMD5::md5_update(ctx, Bytes(data), static_cast<unsigned>(data.size()));
    unsigned char digest[16];
    QelMD5::md5_finish(ctx, digest);
    return Hex(digest);
}

// Generate takes the data before the key, the reverse of this helper's parameters. Both are byte
// strings, so a swap would compile and only show as a wrong code.
std::string Hmac(const std::string& key, const std::string& data) {
    unsigned char out[16];
    QelMD5::Generate(Bytes(data), static_cast<unsigned>(data.size()), Bytes(key), static_cast<unsigned>(key.size()),
                     out);
    return Hex(out);
}

// Each call advances the shared generator, so adding or reordering lengths in a test changes the
// bytes of the cases after it.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

std::string HexOf(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}

// First field of an "openssl ... -r" line.
std::string OpensslDigest(const std::string& command) {
    // Starts as a failure, so a run that never stores an exit code does not pass for a success.
    int rc = -1;
    const std::string out = TestSupport::RunCommand(command, &rc);
    EXPECT_EQ(rc, 0) << command;
    return out.substr(0, out.find(' '));
}

}  // namespace

TEST(MD5, Rfc1321Suite) {
    const std::pair<std::string, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [data, digest] : suite) {
        SCOPED_TRACE(data);
        EXPECT_EQ(Md5(data), digest);
    }
}

TEST(MD5, StartsSetsInitialState) {
    QelMD5::md5_context ctx;
    // Non-zero counts beforehand show that starts clears a used context rather than finding zeros
    // by luck.
    ctx.total[0] = ctx.total[1] = 77;
    QelMD5::md5_starts(ctx);
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 0u);
    EXPECT_EQ(ctx.state[0], 0x67452301u);
    EXPECT_EQ(ctx.state[1], 0xefcdab89u);
    EXPECT_EQ(ctx.state[2], 0x98badcfeu);
    EXPECT_EQ(ctx.state[3], 0x10325476u);
}

TEST(MD5, ByteCountCarriesIntoHighWord) {
    QelMD5::md5_context ctx;
    QelMD5::md5_starts(ctx);
    // The byte count is held in two words, low word first. 0xFFFFFFC0 is 2^32 - 64, a whole number
    // of blocks, so 64 more bytes wrap the low word to 0 and carry 1 without hashing 4 GiB.
    ctx.total[0] = 0xFFFFFFC0u;
    const std::string block(64, 'x');
    QelMD5::md5_update(ctx, Bytes(block), 64);
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 1u);
}

TEST(MD5, PaddingBoundariesAndSplitUpdatesMatchOpenssl) {
    TestSupport::TempDir dir;
    std::mt19937 rng(1321);
    // Padding adds one marker byte and eight length bytes: 55 + 1 + 8 fills one block exactly,
    // while 56 spills into a second. 119 and 120 are the same edge one block later.
    for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        SCOPED_TRACE(n);
        const std::string data = RandomBytes(rng, n);
        const std::string file = dir.File(std::to_string(n));
        ASSERT_TRUE(Helper::File::write_file(file, data, Helper::File::WriteFileMode::Replace));
        const std::string expected = OpensslDigest("openssl md5 -r '" + file + "'");
        EXPECT_EQ(Md5(data), expected);

        // Same digest when the data arrives in pieces of every size.
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            QelMD5::md5_context ctx;
            QelMD5::md5_starts(ctx);
            // The last piece is cut to what is left: 1000 bytes in pieces of 63 give 15 full
            // pieces and one of 55. For n = 0 no update runs, so finish directly after starts is
            // covered too.
            for (std::size_t pos = 0; pos < n; pos += piece)
                QelMD5::md5_update(ctx, Bytes(data) + pos, static_cast<unsigned>(std::min(piece, n - pos)));
            unsigned char digest[16];
            QelMD5::md5_finish(ctx, digest);
            EXPECT_EQ(Hex(digest), expected) << "piece " << piece;
        }
    }
}

TEST(MD5, ProcessCompressesOneBlock) {
    // A padded empty message is one block; compressing it gives the digest of "".
    unsigned char block[64] = {0x80};
    // The last eight bytes of the block hold the message length, which is zero here, so the marker
    // byte is the only one set.
    QelMD5::md5_context ctx;
    QelMD5::md5_starts(ctx);
    QelMD5::md5_process(ctx, block);
    unsigned char digest[16];
    // MD5 writes each state word low byte first, so a word 0x67452301 would become the bytes 01 23
    // 45 67.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(ctx.state[i] >> (8 * j));
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HmacMD5, Rfc2202Vectors) {
    struct Case {
        std::string key, data;
        const char* mac;
    };
    // Bytes 0x01 to 0x19, 25 in all.
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
    const Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(Hmac(c.key, c.data), c.mac);
    }
}

TEST(HmacMD5, LongKeyEqualsItsDigestAsKey) {
    // 65 bytes is the shortest key longer than the 64-byte block, where HMAC replaces the key by
    // its digest.
    const std::string key(65, 'k');
    QelMD5::md5_context ctx;
    QelMD5::md5_starts(ctx);
    QelMD5::md5_update(ctx, Bytes(key), 65);
    unsigned char keyDigest[16];
    QelMD5::md5_finish(ctx, keyDigest);
    // The length is given because a digest may contain a zero byte.
    const std::string hashedKey(reinterpret_cast<const char*>(keyDigest), 16);
    EXPECT_EQ(Hmac(key, "data"), Hmac(hashedKey, "data"));
    // The empty key is a block of zeros (openssl refuses an empty hex key).
    EXPECT_EQ(Hmac("", ""), "74e6f7298a9c2d168935f58c001bad88");
    // A 64-byte key is used as it is.
    EXPECT_NE(Hmac(std::string(64, 'k'), "data"), Hmac(std::string(63, 'k'), "data"));
}

TEST(HmacMD5, MatchesOpensslAcrossKeyAndDataLengths) {
    TestSupport::TempDir dir;
    std::mt19937 rng(2104);
    for (std::size_t keyLength : {1u, 16u, 63u, 64u, 65u, 200u}) {
        for (std::size_t dataLength : {0u, 55u, 64u, 65u, 300u}) {
            SCOPED_TRACE(fmt::format("key {} data {}", keyLength, dataLength));
            const std::string key = RandomBytes(rng, keyLength);
            const std::string data = RandomBytes(rng, dataLength);
            // Every round reuses this name, so the write must replace the old content; a leftover
            // tail would change openssl's digest.
            const std::string file = dir.File("data");
            ASSERT_TRUE(Helper::File::write_file(file, data, Helper::File::WriteFileMode::Replace));
            // The key travels as hex because random bytes could hold a NUL or a quote that a
            // command line cannot carry.
            const std::string expected = OpensslDigest("openssl dgst -md5 -r -mac HMAC -macopt hexkey:" +
                                                       HexOf(key) + " '" + file + "'");
            EXPECT_EQ(Hmac(key, data), expected);
        }
    }
}
