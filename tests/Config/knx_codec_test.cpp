/*
 * Tests the conversion between typed values and KNX payload bytes in both directions, plus the
 * parsing of datapoint-type texts. Packing takes the buffer's capacity and hands back the used
 * length; unpacking takes a length and a flag for payloads that sit in the low bits of a command
 * byte. Small helpers wrap both calls with buffers of exact size, and marked values reveal whether
 * a refused call changed something. The sections go from number formats through dates and times to
 * refusals. The time tests switch zones and some read the system clock.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Config/ValueTestUtil.h"
#include "Config/qelKnxCodec.h"
#include "Config/qelKnxCodecDetail.h"

using namespace ValueTest;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes bytes as two-digit uppercase hex with single blanks, so {0x0C, 0x33} becomes "0C 33" and
// a failed comparison shows the payload at a glance.
std::string Hex(const Bytes& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    return out;
}

struct Packed {
    bool ok;
    // Holds the capacity on the way in. After a success it is the number of bytes used, after a
    // refusal still the capacity.
    unsigned int length;
    Bytes bytes;  // the whole buffer after the call
};

// Packs into a heap buffer of exactly `capacity` bytes, so ASan sees any
// access past it.
Packed Pack(const QELVALUE& v, unsigned int capacity, unsigned char fill = 0) {
    auto buffer = std::make_unique<unsigned char[]>(capacity);
    // The fill shows which bytes a call left alone, and for short payloads it plays the command
    // byte whose upper bits must survive.
    std::fill_n(buffer.get(), capacity, fill);
    unsigned int length = capacity;
    const bool ok = QelValueToByteArray(v, buffer.get(), length);
    return {ok, length, Bytes(buffer.get(), buffer.get() + capacity)};
}

// Unpacks from a heap copy of exactly the given bytes.
bool Unpack(const Bytes& bytes, QELVALUE& v, bool shortData = false) {
    auto buffer = std::make_unique<unsigned char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    return ByteArrayToQelValue(buffer.get(), static_cast<unsigned int>(bytes.size()), v, shortData);
}

// Writes the Double member directly, so it suits just the types that keep their payload there.
QELVALUE Of(VT type, double d) {
    QELVALUE v(type);
    v.Data.Double = d;
    return v;
}

QELTIME TimeOfDay(int h, int mi, int s) {
    QELTIME t;
    // Clearing first leaves the record without a date, and a time without a date is packed without
    // a weekday.
    t.Clear(true);
    t.SetTime(static_cast<BYTE>(h), static_cast<BYTE>(mi), static_cast<BYTE>(s), true);
    return t;
}

// A value whose payload and state show whether a call touched it.
QELVALUE Marked(VT type) {
    QELVALUE v(type);
    v.Data.Time = DateTimeRecord(2001, 2, 3, 4, 5, 6, false);
    v.Text = "marker";
    // A successful unpack sets ST::Value, so this different state gives away a call that got that
    // far.
    v.State = ST::Internal;
    return v;
}

// Builds a fresh marker of the same type and compares field by field. The answer therefore means
// something only for a value that came from Marked().
bool Untouched(const QELVALUE& v) {
    const QELVALUE m = Marked(v.Type);
    const QELTIME &a = v.Data.Time, &b = m.Data.Time;
    return v.State == m.State && v.Text == m.Text && v.Data.DWordLong == m.Data.DWordLong &&
           RecordText(a) == RecordText(b) && a.WeekdayMask == b.WeekdayMask && a.YearDay == b.YearDay &&
           a.Week == b.Week && a.DST == b.DST;
}

double Float16(WORD word) {
    QELVALUE v(VT::Float);
    EXPECT_TRUE(Unpack({static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)}, v));
    return v.Data.Double;
}

// Capacity 2 selects the two-byte form; with 4 the same value would be packed as a
// single-precision float.
WORD PackFloat16(double d) {
    const Packed p = Pack(Of(VT::Temperature, d), 2);
    EXPECT_TRUE(p.ok) << d;
    return static_cast<WORD>(p.bytes[0] << 8 | p.bytes[1]);
}

// --- 2-byte float -----------------------------------------------------------------

TEST(KnxFloat16, PacksTheStandardVectorsAndClamps) {
    const double inf = std::numeric_limits<double>::infinity();
    // The word holds a sign bit, four exponent bits E and eleven mantissa bits M, with the value
    // 0.01 * M * 2^E. 21.5 is 2150 hundredths, too many for 2047, so E = 1 and M = 1075 = 0x433,
    // giving 0x0800 + 0x433 = 0x0C33. Negative mantissas are two's complement: -5.0 has M = -500,
    // stored as 2048 - 500 = 0x60C, and the sign bit makes it 0x860C. Values beyond either end are
    // clamped, infinities included.
    struct Case {
        double value;
        WORD word;
    } cases[] = {
        {21.5, 0x0C33},       {-5.0, 0x860C},        {-30.0, 0x8A24},      {20.47, 0x07FF},
        {670760.96, 0x7FFF},  {-671088.64, 0xF800},  {0.0, 0x0000},        {-0.0, 0x0000},
        {1000000.0, 0x7FFF},  {-1000000.0, 0xF800},  {inf, 0x7FFF},        {-inf, 0xF800},
        {0.01, 0x0001},       {-0.01, 0x87FF},       {-20.48, 0x8000},     {20.48, 0x0C00},
        // Half away from zero on the integer mantissa, which also gives the sign.
        {-0.005, 0x87FF},     {0.005, 0x0001},       {0.004, 0x0000},      {-0.004, 0x0000},
        {0.015, 0x0002},      {-0.015, 0x87FE},
    };
    for (const Case& c : cases) EXPECT_EQ(PackFloat16(c.value), c.word) << c.value;
}

TEST(KnxFloat16, AnyCapacityButFourGivesTwoBytes) {
    // Capacity 4 alone switches to the four-byte form, so even 5 or 8 bytes of room yield two
    // bytes and leave the rest alone.
    for (unsigned int capacity : {2u, 3u, 5u, 8u}) {
        const Packed p = Pack(Of(VT::Float, 21.5), capacity, 0xEE);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 2u) << capacity;
        EXPECT_EQ(Hex(Bytes(p.bytes.begin(), p.bytes.begin() + 2)), "0C 33");
        EXPECT_TRUE(std::all_of(p.bytes.begin() + 2, p.bytes.end(), [](unsigned char b) { return b == 0xEE; }));
    }
}

TEST(KnxFloat16, NaNIsRefused) {
    const Packed p = Pack(Of(VT::Temperature, std::numeric_limits<double>::quiet_NaN()), 2, 0x5A);
    // This form has no word for NaN, so packing fails before a byte is written. The four-byte form
    // below accepts NaN.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.length, 2u);
    EXPECT_EQ(Hex(p.bytes), "5A 5A");
}

TEST(KnxFloat16, DoubleToByteArrayHoldsTheWordsEndsWithoutClamping) {
    struct Case {
        double value;
        WORD word;
    } cases[] = {
        {21.5, 0x0C33},
        {1e300, 0x7FFF},
        {-1e300, 0xF800},
        {std::numeric_limits<double>::infinity(), 0x7FFF},
        {std::numeric_limits<double>::quiet_NaN(), 0x0000},
    };
    for (const Case& c : cases) {
        // Both bytes start as 0xAA to show that they are written in each case. This function has
        // no way to report failure, so NaN becomes 0x0000.
        unsigned char high = 0xAA, low = 0xAA;
        DoubleToByteArray(high, low, c.value);
        EXPECT_EQ(high << 8 | low, c.word) << c.value;
    }
}

TEST(KnxFloat16, UnpacksTheStandardVectors) {
    // Reading reverses the layout: 0x8A24 has the sign bit, E = 1 and M = 0x224 = 548, so the
    // mantissa is 548 - 2048 = -1500 and the value -1500 * 2 * 0.01 = -30. With M = 0 the exponent
    // has no effect, so 0x7800 is 0.
    struct Case {
        WORD word;
        double value;
    } cases[] = {
        {0x0C33, 21.5},  {0x860C, -5.0},       {0x8A24, -30.0},        {0x07FF, 20.47},
        {0x7FFF, 670760.96}, {0xF800, -671088.64}, {0x0000, 0.0}, {0x8000, -20.48},
        {0x87FF, -0.01}, {0x7800, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Float16(c.word), c.value) << fmt::format("{:04X}", c.word);
}

// Words with the same value (E 1 M 2 and E 0 M 4) re-pack to one of them; the
// value must never move.
TEST(KnxFloat16, EveryWordRePacksToTheSameValue) {
    int failures = 0;
    for (unsigned int w = 0; w <= 0xFFFF; ++w) {
        const double value = Float16(static_cast<WORD>(w));
        const WORD again = PackFloat16(value);
        const double back = Float16(again);
        // The second condition asks that packing settles at once: the word chosen for a value must
        // be chosen again when that word is read back.
        if (back != value || PackFloat16(back) != again) {
            // The count goes on, but the output stops after ten failures, as a broken formula
            // could hit thousands of words.
            if (++failures <= 10)
                ADD_FAILURE() << fmt::format("word {:04X} = {} re-packs as {:04X} = {}", w, value, again, back);
        }
    }
    EXPECT_EQ(failures, 0);
}

// --- 4-byte float -----------------------------------------------------------------

TEST(KnxFloat32, PacksIeeeSingleBigEndianKeepingTheLength) {
    const double inf = std::numeric_limits<double>::infinity();
    // Narrowing to single precision turns 1e300 into infinity and 1e-300 into zero without a
    // refusal. Negative zero keeps its sign bit here, while the two-byte form has just one zero.
    struct Case {
        double value;
        const char* bytes;
    } cases[] = {
        {21.5, "41 AC 00 00"},  {-30.0, "C1 F0 00 00"}, {1000000.0, "49 74 24 00"}, {0.0, "00 00 00 00"},
        {-0.0, "80 00 00 00"},  {inf, "7F 80 00 00"},   {-inf, "FF 80 00 00"},      {1e300, "7F 80 00 00"},
        {1e-300, "00 00 00 00"},
    };
    for (const Case& c : cases) {
        const Packed p = Pack(Of(VT::Temperature, c.value), 4);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 4u);
        EXPECT_EQ(Hex(p.bytes), c.bytes) << c.value;
    }
    const Packed nan = Pack(Of(VT::Float, std::numeric_limits<double>::quiet_NaN()), 4);
    ASSERT_TRUE(nan.ok);
    // The mask drops the sign bit, since a NaN may carry either sign.
    EXPECT_EQ(nan.bytes[0] & 0x7F, 0x7F);
    EXPECT_GE(nan.bytes[1], 0x80);  // exponent all ones, mantissa not zero
}

TEST(KnxFloat32, UnpacksIeeeSingleWidened) {
    struct Case {
        Bytes bytes;
        double value;
    } cases[] = {
        {{0x41, 0xAC, 0x00, 0x00}, 21.5},
        {{0x7F, 0x80, 0x00, 0x00}, std::numeric_limits<double>::infinity()},
        {{0xFF, 0x80, 0x00, 0x00}, -std::numeric_limits<double>::infinity()},
        {{0x00, 0x00, 0x00, 0x01}, static_cast<double>(std::numeric_limits<float>::denorm_min())},
        {{0x3D, 0xCC, 0xCC, 0xCD}, static_cast<double>(0.1f)},
    };
    for (const Case& c : cases) {
        QELVALUE v(VT::Float);
        ASSERT_TRUE(Unpack(c.bytes, v)) << Hex(c.bytes);
        EXPECT_EQ(v.Data.Double, c.value) << Hex(c.bytes);
    }
    QELVALUE v(VT::Float);
    ASSERT_TRUE(Unpack({0x7F, 0xC0, 0x00, 0x00}, v));
    EXPECT_TRUE(std::isnan(v.Data.Double));
    ASSERT_TRUE(Unpack({0x80, 0x00, 0x00, 0x00}, v));
    // -0.0 == 0.0 is true, so the sign needs its own check.
    EXPECT_TRUE(v.Data.Double == 0.0 && std::signbit(v.Data.Double));
}

// --- one-byte and short payloads --------------------------------------------------

TEST(KnxScaled, PackTruncatesAndSaturates) {
    // The value is a fraction of 1, multiplied by 255 and cut off, not rounded: 0.5 gives 127.5
    // and so 127, 0.999 gives 254.7 and so 254. That is why 50.0 is far out of range and saturates
    // at 255 instead of meaning one half.
    struct Case {
        double value;
        unsigned char byte;
    } cases[] = {
        {0.0, 0},   {0.5, 127}, {1.0, 255},   {0.1, 25},  {0.999, 254},
        {50.0, 255}, {1.01, 255}, {-0.5, 0},  {-50.0, 0}, {std::numeric_limits<double>::infinity(), 255},
    };
    for (VT type : {VT::Scaling, VT::Percent})
        for (const Case& c : cases) {
            const Packed p = Pack(Of(type, c.value), 1);
            EXPECT_TRUE(p.ok);
            EXPECT_EQ(p.length, 1u);
            EXPECT_EQ(p.bytes[0], c.byte) << Name(type) << " " << c.value;
        }
    EXPECT_FALSE(Pack(Of(VT::Scaling, std::numeric_limits<double>::quiet_NaN()), 1).ok);
}

TEST(KnxScaled, UnpackDividesBy255) {
    // Because packing cuts off, a packed 0.5 comes back as 127 / 255, about 0.498.
    for (unsigned b : {0u, 1u, 127u, 128u, 255u}) {
        QELVALUE v(VT::Percent);
        ASSERT_TRUE(Unpack({static_cast<unsigned char>(b)}, v));
        EXPECT_DOUBLE_EQ(v.Data.Double, b / 255.0);
    }
}

TEST(KnxShortPayload, PackingOrsIntoTheCommandByte) {
    // The upper bits of the byte stay as they were: 25 percent has code 0x0B, which turns 0x80
    // into 0x8B and would leave 0x40 set in the same way.
    struct Case {
        QELVALUE value;
        unsigned char fill;
        unsigned char byte;
    } cases[] = {
        {Of(VT::RelScaling, 25.0), 0x80, 0x8B}, {Of(VT::RelScaling, -100.0), 0x80, 0x81},
        {Of(VT::Percentage, 0.4), 0x80, 0x88},  {Of(VT::Percentage, 0.0), 0x80, 0x80},
        {Of(VT::RelScaling, 150.0), 0x40, 0x4A},
    };
    for (const Case& c : cases) {
        const Packed p = Pack(c.value, 1, c.fill);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 1u);
        EXPECT_EQ(p.bytes[0], c.byte) << c.value.Data.Double;
    }
    for (bool on : {false, true}) {
        QELVALUE v(VT::Binary);
        v = on;
        // Only the first of three bytes is used, and the length drops from 3 to 1.
        const Packed p = Pack(v, 3, 0x80);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 1u);
        EXPECT_EQ(Hex(p.bytes), on ? "81 80 80" : "80 80 80");
    }
}

TEST(KnxShortPayload, UnpackingReadsOnlyTheLowBits) {
    QELVALUE b(VT::Binary);
    // Bit 0 alone carries the binary value, so 0xFE reads as off although the other bits are set.
    ASSERT_TRUE(Unpack({0xFE}, b, true));
    EXPECT_EQ(b.Data.Byte, 0);
    ASSERT_TRUE(Unpack({0x81}, b, true));
    EXPECT_EQ(b.Data.Byte, 1);

    QELVALUE r(VT::RelScaling);
    // The low four bits of 0xFB are 0x0B: bit 3 for a positive step and step 3, which is 25
    // percent.
    ASSERT_TRUE(Unpack({0xFB}, r, true));
    EXPECT_EQ(r.Data.Double, 25.0);
}

TEST(KnxDimming, StepTables) {
    // The percentage is rounded without its sign, then matched with the steps 100, 50, 25, 12, 6,
    // 3, 1 numbered 1 to 7; bit 3 marks a positive input. 49.4 rounds to 49, misses 50 and gets
    // step 3, so 0x0B. Step 1 needs exactly 100 after rounding: 99.6 gets it, 100.5 becomes 101
    // and falls to step 2. 0.4 rounds to 0 but keeps the positive bit, while 0.0 itself gives
    // 0x00.
    struct ToCode {
        double percent;
        unsigned char code;
    } toCode[] = {
        {100.0, 0x09}, {-100.0, 0x01}, {150.0, 0x0A}, {99.6, 0x09},  {100.5, 0x0A}, {50.0, 0x0A}, {49.4, 0x0B}, {25.0, 0x0B},
        {24.4, 0x0C},  {12.0, 0x0C},   {11.0, 0x0D},  {6.0, 0x0D},   {5.0, 0x0E},  {3.0, 0x0E},  {2.0, 0x0F},
        {1.0, 0x0F},   {0.5, 0x0F},    {0.4, 0x08},   {-0.4, 0x00},  {0.0, 0x00},  {-3.0, 0x06}, {1e12, 0x0A},
        {std::numeric_limits<double>::quiet_NaN(), 0x00},
    };
    for (const ToCode& c : toCode) EXPECT_EQ(GetRelScalingAsByte(c.percent), c.code) << c.percent;

    const double steps[] = {0, 100, 50, 25, 12, 6, 3, 1};
    // Codes 16 to 31 repeat the first sixteen with bit 4 set, which must not change the result.
    for (unsigned code = 0; code < 32; ++code) {
        const double expected = (code & 8) ? steps[code & 7] : -steps[code & 7];
        const double got = GetRelScalingFromByte(static_cast<unsigned char>(code));
        EXPECT_EQ(got, expected) << code;
        // Codes 0 and 8 both compare equal to 0, so the sign bit is checked separately: without
        // bit 3 the result is negative zero.
        EXPECT_EQ(std::signbit(got), (code & 8) == 0) << code;
    }
    EXPECT_EQ(GetRelScalingFromByte(0x0E), 3.0);
    EXPECT_EQ(GetRelScalingFromByte(0x06), -3.0);
}

TEST(KnxDimming, DoubleRoundAsDWord) {
    // The sign is dropped and halves round up in magnitude, so 2.5 and -2.5 both give 3. Too large
    // a value stops at the highest DWORD.
    EXPECT_EQ(GetDoubleRoundAsDWord(2.5), 3u);
    EXPECT_EQ(GetDoubleRoundAsDWord(-2.5), 3u);
    EXPECT_EQ(GetDoubleRoundAsDWord(2.4), 2u);
    EXPECT_EQ(GetDoubleRoundAsDWord(1e20), 0xFFFFFFFFu);
    EXPECT_EQ(GetDoubleRoundAsDWord(std::numeric_limits<double>::quiet_NaN()), 0u);
}

// --- unsigned integers and text ---------------------------------------------------

TEST(KnxUnsigned, PackWritesEveryCapacityByteBigEndian) {
    // Word values are stored through the DWord member as well, which lets a case carry bits above
    // the lower sixteen.
    auto of = [](VT type, unsigned long long x) {
        QELVALUE v(type);
        if (type == VT::QWord)
            v.Data.DWordLong = x;
        else
            v.Data.DWord = static_cast<DWORD>(x);
        return v;
    };
    // The capacity fixes how many bytes are written. Spare room becomes leading zeros, and too
    // little room silently drops the upper bytes: 0x01020304 in two bytes is "03 04". A Word is
    // cut to 16 bits first, so 0xABCD1234 in three bytes gives "00 12 34" and not "CD 12 34".
    struct Case {
        QELVALUE value;
        unsigned int capacity;
        const char* bytes;
    } cases[] = {
        {of(VT::Word, 0x1234), 2, "12 34"},
        {of(VT::Word, 0x1234), 4, "00 00 12 34"},
        {of(VT::Word, 0x1234), 1, "34"},
        {of(VT::Word, 0xABCD1234), 3, "00 12 34"},
        {of(VT::DWord, 0x01020304), 4, "01 02 03 04"},
        {of(VT::DWord, 0x01020304), 2, "03 04"},
        {of(VT::DWord, 0xFF020304), 5, "00 FF 02 03 04"},
        {of(VT::QWord, 0x0102030405060708ull), 8, "01 02 03 04 05 06 07 08"},
        {of(VT::QWord, 0xF102030405060708ull), 10, "00 00 F1 02 03 04 05 06 07 08"},
        {of(VT::QWord, 0x0102030405060708ull), 3, "06 07 08"},
    };
    for (const Case& c : cases) {
        const Packed p = Pack(c.value, c.capacity);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, c.capacity);
        EXPECT_EQ(Hex(p.bytes), c.bytes) << Name(c.value.Type);
    }
    for (VT type : {VT::Word, VT::DWord, VT::QWord}) {
        // With no room there is nothing to write, and that still counts as success for these three
        // types.
        const Packed p = Pack(of(type, 7), 0);
        EXPECT_TRUE(p.ok) << Name(type);
        EXPECT_EQ(p.length, 0u);
    }
}

TEST(KnxUnsigned, UnpackAccumulatesBigEndian) {
    QELVALUE w(VT::Word);
    ASSERT_TRUE(Unpack({0x12, 0x34}, w));
    EXPECT_EQ(w.Data.DWord, 0x1234u);
    // Unlike the wider integers below, a Word accepts exactly two bytes.
    EXPECT_FALSE(Unpack({0x12, 0x34, 0x56}, w));

    // Each byte shifts the value up by eight bits, so in a long payload the leading bytes fall
    // out: 01 02 03 04 05 leaves 0x02030405 in a DWord, but fits a QWord. No bytes at all give 0.
    struct Case {
        Bytes bytes;
        DWORD dword;
        DWORDLONG qword;
    } cases[] = {
        {{}, 0, 0},
        {{0xAB}, 0xAB, 0xAB},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x02030405u, 0x0102030405ull},
        {{0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x05060708u, 0x0102030405060708ull},
    };
    for (const Case& c : cases) {
        QELVALUE d(VT::DWord), q(VT::QWord);
        // A zero-length buffer still needs a pointer.
        const Bytes bytes = c.bytes.empty() ? Bytes{0xEE} : c.bytes;
        // The two calls use opposite settings of the last argument, which these types disregard.
        ASSERT_TRUE(ByteArrayToQelValue(bytes.data(), static_cast<unsigned int>(c.bytes.size()), d, true));
        ASSERT_TRUE(ByteArrayToQelValue(bytes.data(), static_cast<unsigned int>(c.bytes.size()), q, false));
        EXPECT_EQ(d.Data.DWord, c.dword) << Hex(c.bytes);
        EXPECT_EQ(q.Data.DWordLong, c.qword) << Hex(c.bytes);
    }
}

TEST(KnxText, PackCopiesTheBytesWithoutTerminator) {
    QELVALUE v(VT::String);
    // The last letter takes two bytes in this text, so the length is 4 bytes for three characters.
    v = "ab\xC3\xA4";
    Packed p = Pack(v, 6, 0xEE);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.length, 4u);
    EXPECT_EQ(Hex(p.bytes), "61 62 C3 A4 EE EE");

    v = "";
    p = Pack(v, 2, 0xEE);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.length, 0u);
    EXPECT_EQ(Hex(p.bytes), "EE EE");
}

TEST(KnxText, UnpackTakesExactlyTheBytes) {
    QELVALUE v(VT::String);
    // The zero byte is part of the text. The length comes from the payload, and the string must
    // not be cut at the zero.
    ASSERT_TRUE(Unpack({'a', 0, 'b'}, v));
    EXPECT_EQ(v.Text, std::string("a\0b", 3));
    EXPECT_FALSE(Unpack({'a'}, v, true));
}

// --- dates and times --------------------------------------------------------------

class KnxTime : public ZoneTest {};

TEST_F(KnxTime, DatePacking) {
    // The bytes are day, month and the last two digits of the year. Those digits can only stand
    // for 1990 to 2089, so 1985 is written with year byte 0 instead of 85, which would read back
    // as 2085.
    struct Case {
        int y, m, d;
        const char* bytes;
    } cases[] = {
        {1999, 12, 31, "1F 0C 63"}, {2024, 5, 17, "11 05 18"}, {1990, 1, 1, "01 01 5A"},
        {2000, 2, 29, "1D 02 00"},  {2037, 12, 31, "1F 0C 25"}, {1985, 6, 1, "01 06 00"},
    };
    for (const Case& c : cases) {
        QELTIME t;
        t.Clear(true);
        t.SetDate(static_cast<WORD>(c.y), static_cast<BYTE>(c.m), static_cast<BYTE>(c.d), true);
        const Packed p = Pack(WithTime(VT::Date, t), 3);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 3u);
        EXPECT_EQ(Hex(p.bytes), c.bytes) << c.y;
    }
}

TEST_F(KnxTime, DateUnpackingPivotsMasksAndValidates) {
    // Year bytes from 90 up belong to the 1900s, lower ones to the 2000s. Day and month use their
    // low five and four bits: 0x3F reads as 31 and 0xF1 as 1. 0xE0 therefore has day 0 and is
    // refused.
    struct Case {
        Bytes bytes;
        const char* date;  // nullptr: refused
    } cases[] = {
        {{1, 1, 89}, "2089-01-01"},  {{1, 1, 90}, "1990-01-01"},   {{1, 1, 0}, "2000-01-01"},
        {{31, 12, 99}, "1999-12-31"}, {{0x3F, 0xF1, 24}, "2024-01-31"}, {{29, 2, 24}, "2024-02-29"},
        {{29, 2, 23}, nullptr},      {{0, 1, 24}, nullptr},         {{1, 0, 24}, nullptr},
        {{1, 13, 24}, nullptr},      {{31, 4, 24}, nullptr},        {{0xE0, 5, 24}, nullptr},
    };
    for (const Case& c : cases) {
        QELVALUE v = Marked(VT::Date);
        const bool ok = Unpack(c.bytes, v);
        EXPECT_EQ(ok, c.date != nullptr) << Hex(c.bytes);
        if (!c.date) {
            EXPECT_TRUE(Untouched(v)) << Hex(c.bytes);
            continue;
        }
        EXPECT_EQ(RecordText(v.Data.Time).substr(0, 10), c.date);
        EXPECT_EQ(RecordText(v.Data.Time).substr(11), "04:05:06 U") << "the time of day stays";
        EXPECT_EQ(v.State, ST::Value);
    }
}

// Weekday, day of year and week ("%W") follow the new date from the calendar,
// also past 2038 where a 32-bit time_t ends; the daylight-saving flag is kept
// there, so both targets give the same record.
TEST_F(KnxTime, DateUnpackingDerivesTheCalendarFields) {
    // The weekday mask starts with Monday at bit 0, so Friday is 16. Day of year counts from 1: 17
    // May 2024 is 31 + 29 + 31 + 30 + 17 = 138. Weeks begin on Monday and days before the first
    // Monday are week 0, as on Saturday, 1 January 2089.
    struct Case {
        const char* zone;
        Bytes bytes;
        bool local, dst;
        WORD mask, yearDay;
        BYTE week;
        bool dstAfter;
    } cases[] = {
        {"UTC", {17, 5, 24}, false, false, 16, 138, 20, false},           // Friday 17 May 2024
        {"UTC", {1, 1, 89}, false, false, 32, 1, 0, false},               // Saturday 1 January 2089
        {"UTC", {19, 1, 38}, false, true, 2, 19, 3, true},                // Tuesday 19 January 2038
        {"Europe/Berlin", {1, 7, 24}, true, false, 1, 183, 27, true},     // summer time of 2024 found
        {"Europe/Berlin", {1, 7, 89}, true, false, 16, 182, 26, false},   // Friday 1 July 2089: kept
        {"Europe/Berlin", {1, 7, 89}, true, true, 16, 182, 26, true},     // kept
        {"Europe/Berlin", {29, 2, 40}, true, false, 4, 60, 9, false},     // Wednesday 29 February 2040
    };
    for (const Case& c : cases) {
        // The zone must be set before unpacking, because the daylight-saving flag of a local date
        // is looked up in it.
        UseZone(c.zone);
        QELVALUE v = Marked(VT::Date);
        v.Data.Time.Local = c.local;
        v.Data.Time.DST = c.dst;
        ASSERT_TRUE(Unpack(c.bytes, v)) << Hex(c.bytes);
        const QELTIME& t = v.Data.Time;
        EXPECT_EQ(t.WeekdayMask, c.mask) << Hex(c.bytes);
        EXPECT_EQ(t.YearDay, c.yearDay) << Hex(c.bytes);
        EXPECT_EQ(t.Week, c.week) << Hex(c.bytes);
        EXPECT_EQ(t.DST, c.dstAfter) << Hex(c.bytes) << " " << c.zone;
    }
}

TEST_F(KnxTime, TimePackingTakesTheWeekdayOfAValidDate) {
    QELTIME weekdays;
    weekdays.Clear(true);
    // This record has a weekday but no date, and such a weekday is not packed.
    weekdays.SetDayTime(1, 8, 30, 15, true);
    // The first byte holds the weekday, Monday 1 to Sunday 7, above five hour bits. Wednesday at 8
    // gives 3 * 32 + 8 = 0x68, Sunday at 23 gives 7 * 32 + 23 = 0xF7.
    struct Case {
        VT type;
        QELTIME time;
        const char* bytes;
    } cases[] = {
        {VT::Time, DateTimeRecord(2024, 5, 15, 8, 30, 15, true), "68 1E 0F"},
        {VT::Delay, DateTimeRecord(2024, 5, 19, 23, 59, 59, true), "F7 3B 3B"},
        {VT::Time, TimeOfDay(8, 30, 15), "08 1E 0F"},
        {VT::Time, weekdays, "08 1E 0F"},
    };
    for (const Case& c : cases) {
        const Packed p = Pack(WithTime(c.type, c.time), 3);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.length, 3u);
        EXPECT_EQ(Hex(p.bytes), c.bytes) << RecordText(c.time);
    }
}

TEST_F(KnxTime, TimeWithoutWeekdayUnpacksToATimeOfDay) {
    QELVALUE v = Marked(VT::Time);
    ASSERT_TRUE(Unpack({0x08, 0xDE, 0xCF}, v));  // bits above minute and second are masked
    const QELTIME& t = v.Data.Time;
    // Weekday 0 means that no day was sent, so the marker's date of 2001 must be wiped. A
    // three-byte date does the opposite and keeps the time of day.
    EXPECT_EQ(t.Year, 0);
    EXPECT_TRUE(t.Local);
    EXPECT_EQ(t.WeekdayMask, 0);
    EXPECT_EQ(fmt::format("{:02}:{:02}:{:02}", t.Hour, t.Minute, t.Second), "08:30:15");
    EXPECT_EQ(v.State, ST::Value);
}

TEST_F(KnxTime, InvalidTimesAreRefused) {
    // In order: hour 24, hour 31 on a Monday, minute 60, and second 63 on a Monday. A valid
    // weekday does not excuse a bad time.
    for (const Bytes& bytes : {Bytes{0x18, 0, 0}, Bytes{0x3F, 0, 0}, Bytes{0x08, 60, 0}, Bytes{0x28, 0, 63}}) {
        QELVALUE v = Marked(VT::Delay);
        EXPECT_FALSE(Unpack(bytes, v)) << Hex(bytes);
        EXPECT_TRUE(Untouched(v)) << Hex(bytes);
    }
}

TEST_F(KnxTime, WeekdayUnpacksIntoTheCurrentWeek) {
    QELTIME before;
    before.SetLocalTime();
    const BYTE today = QelWeekDays::GetMonday1ToSunday7FromWeekday(before.WeekdayMask);
    QELVALUE v(VT::Time);
    // Sending today's own weekday should place the time on today's date.
    ASSERT_TRUE(Unpack({static_cast<unsigned char>(today << 5 | 7), 5, 9}, v));
    QELTIME after;
    after.SetLocalTime();
    const std::string date = RecordText(v.Data.Time).substr(0, 10);
    // The clock is read on both sides of the call and either date is accepted, as midnight may
    // fall in between.
    EXPECT_TRUE(date == RecordText(before).substr(0, 10) || date == RecordText(after).substr(0, 10)) << date;
    EXPECT_EQ(RecordText(v.Data.Time).substr(11), "07:05:09 L");

    // Round trip of a packed time keeps its weekday.
    const Packed p = Pack(WithTime(VT::Time, DateTimeRecord(2024, 5, 15, 8, 30, 15, true)), 3);
    ASSERT_TRUE(Unpack(p.bytes, v));
    // Mask 4 is Wednesday. The date is not compared, because the time is placed in the running
    // week and not back in May 2024.
    EXPECT_EQ(v.Data.Time.WeekdayMask, 4);
    EXPECT_EQ(RecordText(v.Data.Time).substr(11), "08:30:15 L");
}

TEST_F(KnxTime, WeekdayStepsByCalendarDays) {
    struct Case {
        const char* zone;
        QELTIME now;
        BYTE day;
        const char* expected;
        bool dst;
    } cases[] = {
        // Wednesday 15 May 2024: the week runs from Monday 13 to Sunday 19.
        {"UTC", DateTimeRecord(2024, 5, 15, 10, 0, 0, true), 1, "2024-05-13 12:00:00 L", false},
        {"UTC", DateTimeRecord(2024, 5, 15, 10, 0, 0, true), 3, "2024-05-15 12:00:00 L", false},
        {"UTC", DateTimeRecord(2024, 5, 15, 10, 0, 0, true), 7, "2024-05-19 12:00:00 L", false},
        // Saturday before the spring change and Sunday of the autumn change.
        {"Europe/Berlin", DateTimeRecord(2024, 3, 30, 10, 0, 0, true), 7, "2024-03-31 12:00:00 L", true},
        {"Europe/Berlin", DateTimeRecord(2024, 3, 31, 10, 0, 0, true), 1, "2024-03-25 12:00:00 L", false},
        {"Europe/Berlin", DateTimeRecord(2024, 10, 27, 18, 0, 0, true), 1, "2024-10-21 12:00:00 L", true},
        {"Europe/Berlin", DateTimeRecord(2024, 10, 21, 8, 0, 0, true), 7, "2024-10-27 12:00:00 L", false},
    };
    for (const Case& c : cases) {
        UseZone(c.zone);
        QELTIME now = c.now;
        // Fills in the weekday and day of year to match the date, on a copy because the case is
        // const.
        now.SetWeekYearDay();
        QELTIME out;
        // Passing the current time as an argument makes the days around a clock change testable on
        // any date. Such days last 23 or 25 hours, so steps of 24 hours would shift the wall time,
        // which must stay at 12:00.
        ASSERT_TRUE(KnxCodecDetail::TimeOnWeekday(now, c.day, 12, 0, 0, out)) << c.expected;
        EXPECT_EQ(RecordText(out), c.expected);
        // The flag belongs to the target day, not to the starting one: from summer time on Sunday,
        // 31 March, back to Monday, 25 March, it turns false.
        EXPECT_EQ(out.DST, c.dst) << c.expected;
        EXPECT_EQ(QelWeekDays::GetMonday1ToSunday7FromWeekday(out.WeekdayMask), c.day) << c.expected;
    }
}

TEST_F(KnxTime, DateTimePackingFollowsTheStandardLayout) {
    QELTIME friday = DateTimeRecord(2024, 5, 17, 8, 30, 0, true);
    Packed p = Pack(WithTime(VT::DateTime, friday), 8);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.length, 8u);
    // The year counts from 1900, so 2024 is 124 = 0x7C. Month and day follow, then the weekday
    // over the hour as in the three-byte time: Friday at 8 is 5 * 32 + 8 = 0xA8. Minute and second
    // come next, and the last two bytes carry flags.
    EXPECT_EQ(Hex(p.bytes), "7C 05 11 A8 1E 00 20 00");

    friday.DST = true;
    p = Pack(WithTime(VT::CurrentDateTime, friday), 10, 0xEE);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.length, 8u);
    // Summer time adds bit 0 to the seventh byte, 0x20 to 0x21. The two bytes beyond the layout
    // keep their fill.
    EXPECT_EQ(Hex(p.bytes), "7C 05 11 A8 1E 00 21 00 EE EE");

    p = Pack(WithTime(VT::DateTime, DateTimeRecord(1999, 12, 31, 23, 59, 58, true)), 8);
    EXPECT_EQ(Hex(p.bytes), "63 0C 1F B7 3B 3A 20 00");  // a Friday
}

TEST_F(KnxTime, DateTimeUnpackingByFlags) {
    // A payload without a year takes the current one, so the expected text depends on the clock.
    QELTIME today;
    today.SetLocalTime();
    const std::string year = fmt::format("{:04}", today.Year);
    // The seventh byte steers the reading: 0x80 is a fault, 0x10 no year, 0x08 no date, 0x04 no
    // weekday, 0x02 no time, 0x01 summer time. Flags combine, so 0x0B lacks both date and time,
    // and its summer bit is then dropped. With a date the weekday is worked out from it: the last
    // case sends Monday, yet 29 February 2024 gives mask 8, a Thursday.
    struct Case {
        Bytes bytes;
        std::string record;
        WORD mask;
        bool dst;
    } cases[] = {
        {{124, 5, 17, 0xA8, 30, 0, 0x20, 0}, "2024-05-17 08:30:00 L", 16, false},
        {{124, 5, 0xF1, 0x08, 30, 0, 0x00, 0x80}, "2024-05-17 08:30:00 L", 16, false},  // byte 2 bits 5-7 unused
        {{124, 5, 17, 0xA8, 30, 0, 0x80, 0}, "0000-00-00 00:00:00 L", 0, false},        // fault
        {{124, 5, 17, 0x28, 30, 15, 0x09, 0}, "0000-00-00 08:30:15 L", 1, true},         // no date, Monday
        {{124, 5, 17, 0x28, 30, 15, 0x0C, 0}, "0000-00-00 08:30:15 L", 0, false},        // no date, no weekday
        {{124, 5, 17, 0x28, 30, 15, 0x0B, 0}, "0000-00-00 00:00:00 L", 0, false},        // no date, no time
        {{124, 5, 17, 0xA8, 30, 0, 0x02, 0}, "2024-05-17 00:00:00 L", 16, false},       // no time
        {{0, 5, 17, 0xA8, 30, 0, 0x10, 0}, year + "-05-17 08:30:00 L", 0xFFFF, false},  // no year
        {{70, 1, 1, 0x00, 0, 0, 0x20, 0}, "1970-01-01 00:00:00 L", 8, false},
        {{137, 12, 31, 0x17, 59, 59, 0x20, 0}, "2037-12-31 23:59:59 L", 8, false},
        {{124, 2, 29, 0x3F, 63, 63, 0x22, 0}, "2024-02-29 00:00:00 L", 8, false},  // no time: its bytes unused
    };
    for (const Case& c : cases) {
        QELVALUE v = Marked(VT::DateTime);
        ASSERT_TRUE(Unpack(c.bytes, v)) << Hex(c.bytes);
        EXPECT_EQ(RecordText(v.Data.Time), c.record) << Hex(c.bytes);
        // 0xFFFF switches the check off for the case without a year, where the weekday of 17 May
        // changes from year to year.
        if (c.mask != 0xFFFF) {
            EXPECT_EQ(v.Data.Time.WeekdayMask, c.mask) << Hex(c.bytes);
        }
        EXPECT_EQ(v.Data.Time.DST, c.dst) << Hex(c.bytes);
        EXPECT_EQ(v.State, ST::Value);
    }
}

// A date or a time the record cannot hold is refused like the 3-byte forms refuse theirs.
TEST_F(KnxTime, DateTimeRefusesWhatTheRecordCannotHold) {
    // Full dates reach from 1970 to 2037 here, a narrower range than the three-byte date, which
    // accepts 2089. A flag excuses only its own part: 31 April fails even without a time, and hour
    // 31 fails even without a date. Year byte 0 is fine when flagged as missing, but here it means
    // 1900.
    const Bytes cases[] = {
        {124, 13, 17, 0xA8, 30, 0, 0x20, 0},  // month 13
        {124, 0, 17, 0xA8, 30, 0, 0x20, 0},   // month 0
        {124, 5, 0, 0xA8, 30, 0, 0x20, 0},    // day 0
        {123, 2, 29, 0x08, 30, 0, 0x20, 0},   // 29 February 2023
        {124, 4, 31, 0x08, 30, 0, 0x22, 0},   // 31 April, without a time
        {140, 1, 1, 0x00, 0, 0, 0x20, 0},     // 2040
        {0, 5, 17, 0xA8, 30, 0, 0x20, 0},     // 1900
        {69, 12, 31, 0x17, 0, 0, 0x20, 0},    // 1969
        {124, 5, 17, 0x18, 30, 0, 0x20, 0},   // hour 24
        {124, 5, 17, 0x08, 60, 0, 0x20, 0},   // minute 60
        {124, 5, 17, 0x08, 30, 60, 0x20, 0},  // second 60
        {124, 5, 17, 0x3F, 30, 0, 0x0C, 0},   // no date, hour 31
        {124, 5, 17, 0x28, 63, 0, 0x08, 0},   // no date, Monday, minute 63
    };
    for (const Bytes& bytes : cases) {
        for (VT type : {VT::DateTime, VT::CurrentDateTime}) {
            QELVALUE v = Marked(type);
            EXPECT_FALSE(Unpack(bytes, v)) << Hex(bytes);
            EXPECT_TRUE(Untouched(v)) << Hex(bytes);
        }
    }
}

TEST_F(KnxTime, DateTimeRoundTripAcrossSummerTime) {
    UseZone("Europe/Berlin");
    const QELTIME summer = DateTimeRecord(2024, 7, 1, 12, 0, 0, true);
    // Stops the test when the zone did not take effect; the byte comparison below would otherwise
    // fail for a less obvious reason.
    ASSERT_TRUE(summer.DST);
    const Packed p = Pack(WithTime(VT::DateTime, summer), 8);
    // Monday at 12 is 1 * 32 + 12 = 0x2C, and 0x21 includes the summer bit.
    EXPECT_EQ(Hex(p.bytes), "7C 07 01 2C 00 00 21 00");
    QELVALUE v(VT::DateTime);
    ASSERT_TRUE(Unpack(p.bytes, v));
    EXPECT_EQ(RecordText(v.Data.Time), "2024-07-01 12:00:00 L");
    EXPECT_TRUE(v.Data.Time.DST);
}

// --- refusals ---------------------------------------------------------------------

struct Sized {
    QELVALUE value;
    // The smallest capacity that is accepted, and also the length reported at that capacity.
    unsigned int needed;
};

// Lists one value for each layout with a fixed minimum. Word, DWord and QWord are left out because
// they pack into any capacity, even 0.
std::vector<Sized> SizedValues() {
    QELVALUE text(VT::String);
    text = "abc";
    QELVALUE binary(VT::Binary);
    binary = true;
    QELVALUE byte(VT::SceneNumber);
    byte.Data.Byte = 9;
    const QELTIME when = DateTimeRecord(2024, 5, 17, 8, 30, 0, true);
    return {
        {binary, 1},
        {Of(VT::RelScaling, 25.0), 1},
        {Of(VT::Percentage, -3.0), 1},
        {byte, 1},
        {Of(VT::Scaling, 0.5), 1},
        {Of(VT::Percent, 0.5), 1},
        {Of(VT::Float, 21.5), 2},
        {Of(VT::Temperature, -30.0), 2},
        {text, 3},
        {WithTime(VT::Date, when), 3},
        {WithTime(VT::Time, when), 3},
        {WithTime(VT::Delay, when), 3},
        {WithTime(VT::DateTime, when), 8},
        {WithTime(VT::CurrentDateTime, when), 8},
    };
}

TEST(KnxRefusal, CapacityBelowTheLayoutIsRefusedUntouched) {
    for (const Sized& s : SizedValues()) {
        // Tries each capacity below the minimum, 0 included. The length must come back unchanged
        // and no byte may be written, so a caller can tell that the buffer still holds its old
        // content.
        for (unsigned int capacity = 0; capacity < s.needed; ++capacity) {
            const Packed p = Pack(s.value, capacity, 0x5A);
            EXPECT_FALSE(p.ok) << Name(s.value.Type) << " capacity " << capacity;
            EXPECT_EQ(p.length, capacity) << Name(s.value.Type);
            EXPECT_EQ(p.bytes, Bytes(capacity, 0x5A)) << Name(s.value.Type);
        }
        const Packed p = Pack(s.value, s.needed, 0);
        EXPECT_TRUE(p.ok) << Name(s.value.Type);
        EXPECT_EQ(p.length, s.needed) << Name(s.value.Type);
    }
}

TEST(KnxRefusal, PackedBytesUnpackWithTheirOwnLength) {
    for (const Sized& s : SizedValues()) {
        const Packed p = Pack(s.value, s.needed);
        ASSERT_TRUE(p.ok);
        // These three types travel in the low bits of the command byte and unpack only with the
        // flag set; the other types in the list need it clear.
        const bool shortData = s.value.Type == VT::Binary || s.value.Type == VT::RelScaling ||
                               s.value.Type == VT::Percentage;
        QELVALUE back = Marked(s.value.Type);
        EXPECT_TRUE(Unpack(Bytes(p.bytes.begin(), p.bytes.begin() + p.length), back, shortData))
            << Name(s.value.Type);
        EXPECT_EQ(back.State, ST::Value);
        // One byte short is refused and leaves the value as it was (a text has no fixed length).
        if (s.value.Type == VT::String) continue;
        QELVALUE shorter = Marked(s.value.Type);
        EXPECT_FALSE(Unpack(Bytes(p.bytes.begin(), p.bytes.begin() + p.length - 1), shorter, shortData))
            << Name(s.value.Type);
        EXPECT_TRUE(Untouched(shorter)) << Name(s.value.Type);
    }
}

TEST(KnxRefusal, UnpackNeedsTheExactLengthAndPayloadKind) {
    struct Case {
        VT type;
        unsigned int length;
        // One-byte types accept just one of the two settings: Binary and Percentage need true,
        // Byte and Scaling need false. DWord and QWord take either, along with odd lengths such as
        // 3 and 12.
        bool shortData;
        bool ok;
    } cases[] = {
        {VT::Binary, 1, true, true},    {VT::Binary, 1, false, false},     {VT::Binary, 2, true, false},
        {VT::Percentage, 1, false, false}, {VT::Byte, 1, false, true},     {VT::Byte, 1, true, false},
        {VT::SceneNumber, 2, false, false}, {VT::Scaling, 1, true, false}, {VT::Word, 2, true, false},
        {VT::Word, 1, false, false},    {VT::DWord, 3, true, true},        {VT::QWord, 12, true, true},
        {VT::Float, 2, true, false},    {VT::Float, 3, false, false},      {VT::Temperature, 4, false, true},
        {VT::Temperature, 8, false, false}, {VT::String, 5, true, false},  {VT::Date, 4, false, false},
        {VT::Time, 3, true, false},     {VT::DateTime, 9, false, false},   {VT::CurrentDateTime, 8, true, false},
    };
    for (const Case& c : cases) {
        QELVALUE v = Marked(c.type);
        // Bytes of 0x01 make a valid date and a valid time in the three-byte forms, so those
        // refusals come from the length or the flag and not from the content.
        const Bytes bytes(c.length, 0x01);
        EXPECT_EQ(Unpack(bytes, v, c.shortData), c.ok) << Name(c.type) << " " << c.length << " " << c.shortData;
        EXPECT_EQ(v.State, c.ok ? ST::Value : ST::Internal) << Name(c.type);
    }
}

TEST(KnxRefusal, TypesWithoutALayout) {
    const VT types[] = {VT::Null,          VT::Empty,        VT::Integer,     VT::Int64,
                        VT::TimeSpan,      VT::DayTime,      VT::ObjectId,    VT::CurrentValue,
                        VT::CurrentTime,   VT::CurrentDate,  static_cast<VT>(16), static_cast<VT>(-1)};
    for (VT type : types) {
        // Eight bytes are enough for the largest fixed layout tested here, which leaves the type
        // as the reason for the refusal.
        const Packed p = Pack(Marked(type), 8, 0x5A);
        EXPECT_FALSE(p.ok) << Name(type);
        EXPECT_EQ(p.length, 8u);
        EXPECT_EQ(p.bytes, Bytes(8, 0x5A)) << Name(type);
        // Lengths 1, 3 and 8 match the byte, the date or time and the full date-time layouts, so a
        // type that slipped into one of those branches would show up.
        for (bool shortData : {false, true})
            for (unsigned int length : {1u, 3u, 8u}) {
                QELVALUE v = Marked(type);
                EXPECT_FALSE(Unpack(Bytes(length, 0x01), v, shortData)) << Name(type);
                EXPECT_TRUE(Untouched(v)) << Name(type);
            }
    }
}

TEST(KnxRefusal, NullPointers) {
    unsigned int length = 4;
    EXPECT_FALSE(QelValueToByteArray(Of(VT::Float, 1.0), nullptr, length));
    QELVALUE word(VT::Word);
    length = 0;
    // A Word with capacity 0 succeeds when there is a buffer; the null pointer alone causes this
    // refusal.
    EXPECT_FALSE(QelValueToByteArray(word, nullptr, length));
    QELVALUE v = Marked(VT::DWord);
    // With a valid pointer, length 0 would store 0 in a DWord. Null must fail before that and
    // leave the marker alone.
    EXPECT_FALSE(ByteArrayToQelValue(nullptr, 0, v, false));
    EXPECT_TRUE(Untouched(v));
}

// --- datapoint-type texts ---------------------------------------------------------

TEST(KnxDpt, ParseTexts) {
    // The text is a main number, a dot and a sub number, each up to 65535. Leading blanks are
    // skipped, but a blank anywhere later is refused. The letters xyz in either case stand for an
    // open sub number and give 0, so "9.xyz" is valid while "9.x1" and "9.1x" are not. Signs, a
    // missing part or a second dot also fail.
    struct Case {
        const char* text;
        bool valid;
        std::uint16_t main, sub;
    } cases[] = {
        {"9.001", true, 9, 1},       {" 9.1", true, 9, 1},       {"9.xyz", true, 9, 0},
        {"232.600", true, 232, 600}, {"65535.65535", true, 65535, 65535}, {"1.XyZ", true, 1, 0},
        {"9.1 ", false, 0, 0},       {"DPT9.001", false, 0, 0},  {"", false, 0, 0},
        {"9", false, 0, 0},          {"9.", false, 0, 0},        {".1", false, 0, 0},
        {"65536.1", false, 0, 0},    {"9.65536", false, 0, 0},   {"9.1.2", false, 0, 0},
        {"9.x1", false, 0, 0},       {"9.1x", false, 0, 0},      {"9 .1", false, 0, 0},
        {"9.xyz ", false, 0, 0},     {"9. xyz", false, 0, 0},    {"9.-1", false, 0, 0},
        {"-9.1", false, 0, 0},       {"9.x-y", false, 0, 0},     {"9.\xE4", false, 0, 0},
    };
    for (const Case& c : cases) {
        const KNXDPT dpt = KNXDPT::parse(c.text);
        EXPECT_EQ(dpt.Valid, c.valid) << '"' << c.text << '"';
        // For a refused text only Valid counts; the numbers are not compared.
        if (!c.valid) continue;
        EXPECT_EQ(dpt.Reserved, 0u);
        EXPECT_EQ(dpt.Main, c.main) << c.text;
        EXPECT_EQ(dpt.Sub, c.sub) << c.text;
    }
}

}  // namespace
