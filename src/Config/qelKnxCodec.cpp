/*
 * Converts typed values to and from the byte payloads of the KNX bus. One switch on the value's
 * type picks a packer, another an unpacker; the caller sets the type beforehand, since the bytes
 * do not carry it. Packers take the buffer's capacity in `length` and check it before they write,
 * while the fixed-size ones also store the bytes used there. Unpackers write the value only once
 * the payload is accepted, and its state is updated last. Numbers are big-endian, and the 2-byte
 * float goes through its own exponent search and rounding.
 */
#include "Config/qelKnxCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "Common/qelScan.h"
#include "Config/qelKnxCodecDetail.h"
#include "Config/qelValueDetail.h"

namespace {

using VT = QelValueType;

// --- 2-byte float ---------------------------------------------------------------

constexpr int kMaxExponent = 15;
// The range of a 12-bit two's complement mantissa. In the word its sign is bit 15 and its other 11
// bits are bits 0 to 10, with the exponent between them.
constexpr double kMantissaMin = -2048;
constexpr double kMantissaMax = 2047;
// Above the rounding noise of value / 0.01 / 2^E, far below one mantissa step.
constexpr double kMantissaSlack = 1e-6;

// value / 0.01 / 2^E. Dividing by a power of two is exact, so the quotient by
// 0.01 is taken once and 2^-E multiplies: the same bits, without a division.
constexpr std::array<double, kMaxExponent + 1> kInversePowers = [] {
    std::array<double, kMaxExponent + 1> powers{};
    for (int e = 0; e <= kMaxExponent; ++e) powers[static_cast<std::size_t>(e)] = 1.0 / static_cast<double>(1u << e);
    return powers;
}();

double Scaled(double hundredths, int exponent) {
    return hundredths * kInversePowers[static_cast<std::size_t>(exponent)];
}

bool Fits(double scaled) {
    return scaled <= kMantissaMax + kMantissaSlack && scaled >= kMantissaMin - kMantissaSlack;
}

// The smallest exponent (0 to 15) whose mantissa fits: what
// ceil(log2(value / 20.47)) gives, without the log's error next to an exact
// power of two, which would make some words re-pack to another value.
int Exponent(double hundredths) {
    // Any exponent below the binary exponent of the hundredths minus 11
    // leaves a mantissa of 4096 or more; 0 and subnormals start at 0.
    const int binary = static_cast<int>((std::bit_cast<std::uint64_t>(hundredths) >> 52) & 0x7FF) - 1023;
    // For 100.0 the hundredths are 10000, with binary exponent 13, so the search starts at 2:
    // 10000 / 4 = 2500 does not fit, 10000 / 8 = 1250 does, and the result is 3. The upper clamp
    // also covers infinity.
    int e = std::clamp(binary - 11, 0, kMaxExponent);
    while (e < kMaxExponent && !Fits(Scaled(hundredths, e))) ++e;
    // The result is 15 even when the mantissa still does not fit; Mantissa then saturates it.
    return e;
}

// Half away from zero, held to the 12-bit range.
std::int32_t Mantissa(double scaled) {
    // Held near the range before the cast, because converting a double that int32 cannot hold is
    // undefined. The cast truncates toward zero, so `rest` has the sign of x and both directions
    // need a test.
    const double x = std::clamp(scaled, kMantissaMin - 1, kMantissaMax + 1);
    auto m = static_cast<std::int32_t>(x);
    const double rest = x - m;
    if (rest >= 0.5)
        ++m;
    else if (rest <= -0.5)
        --m;
    return std::clamp<std::int32_t>(m, -2048, 2047);
}

double Float16Value(WORD word) {
    const int e = (word >> 11) & 15;
    // With the sign bit set, the low 11 bits count up from -2048. 0x0C1A has exponent 1 and
    // mantissa 1050, giving 21.00; 0x8A24 has exponent 1 and 548 - 2048 = -1500, giving -30.00.
    const int m = (word & 0x8000) ? (word & 0x7FF) - 2048 : (word & 0x7FF);
    return 0.01 * m * static_cast<double>(1u << e);
}

WORD Float16Word(double value) {
    // NaN has no word of its own here and would not survive the cast in Mantissa. PackFloat
    // refuses it earlier, so this serves direct callers of DoubleToByteArray.
    if (std::isnan(value)) return 0;
    const double hundredths = value / 0.01;
    const int e = Exponent(hundredths);
    const std::int32_t m = Mantissa(Scaled(hundredths, e));
    // -30 gives exponent 1 and mantissa -1500; its low 11 bits are 0x224, so the word is 0x0800 |
    // 0x224 | 0x8000 = 0x8A24.
    return static_cast<WORD>(((e << 11) & 0x7800) | (m & 0x7FF) | (m < 0 ? 0x8000 : 0));
}

// --- packing --------------------------------------------------------------------

// Flags of the 8-byte date and time (byte 6).
constexpr BYTE kFault = 0x80;
constexpr BYTE kNoWorkingDay = 0x20;
constexpr BYTE kNoYear = 0x10;
constexpr BYTE kNoDate = 0x08;
constexpr BYTE kNoDayOfWeek = 0x04;
constexpr BYTE kNoTime = 0x02;
constexpr BYTE kSummerTime = 0x01;

// Percentages for step codes 1 to 7; entry 0 belongs to code 1, as code 0 has no step. The
// thresholds in GetRelScalingAsByte must map each entry back to its own code.
constexpr std::array<double, 7> kDimSteps = {100, 50, 25, 12, 6, 3, 1};

// Byte i holds the value shifted right by 8 x (capacity - 1 - i); 0 where the
// shift reaches the width of T.
template <class T>
void PackBigEndian(T v, unsigned char* data, unsigned int capacity) {
    for (unsigned int i = 0; i < capacity; ++i) {
        const unsigned int fromEnd = capacity - 1 - i;
        // The test also keeps the shift below the width of T. The WORD 0x1234 becomes 00 00 12 34
        // in four bytes, and in one byte only 34 remains.
        data[i] = fromEnd < sizeof(T) ? static_cast<unsigned char>(v >> (8 * fromEnd)) : 0;
    }
}

bool PackShort(unsigned char bits, unsigned char* data, unsigned int& length) {
    if (length < 1) return false;
    // Or-ed in, so bits already in the byte are kept; the caller must have cleared those the value
    // uses.
    data[0] |= bits;
    length = 1;
    return true;
}

bool PackByte(BYTE b, unsigned char* data, unsigned int& length) {
    if (length < 1) return false;
    data[0] = b;
    length = 1;
    return true;
}

// 0.0 ... 1.0 as 0 ... 255, truncated and saturated.
bool PackScaled(double d, unsigned char* data, unsigned int& length) {
    if (std::isnan(d)) return false;
    // Truncation makes 0.5 into 127 (127.5 cut), which unpacks as about 0.498.
    const double p = d * 255;
    return PackByte(p <= 0 ? 0 : p >= 255 ? 255 : static_cast<BYTE>(p), data, length);
}

bool PackFloat(double d, unsigned char* data, unsigned int& length) {
    // Exactly four bytes select the IEEE single float. A capacity of 2, 3 or more than 4 gives the
    // 2-byte float and sets length to 2.
    if (length == 4) {
        PackBigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(d)), data, 4);
        return true;
    }
    if (length < 2 || std::isnan(d)) return false;
    DoubleToByteArray(data[0], data[1], d);  // the word saturates at its ends
    length = 2;
    return true;
}

bool PackString(const std::string& text, unsigned char* data, unsigned int& length) {
    if (length < text.size()) return false;
    if (!text.empty()) std::memcpy(data, text.data(), text.size());
    // No terminator is written; the length alone marks the end. Empty text succeeds with length 0.
    length = static_cast<unsigned int>(text.size());
    return true;
}

BYTE YearInCentury(WORD year) {
    // Years 1990 to 2089 survive the round trip through UnpackDate: 1995 is sent as 95 and 2024 as
    // 24. Years before 1990 are sent as 0.
    if (year >= 2000) return static_cast<BYTE>(year - 2000);
    if (year >= 1990) return static_cast<BYTE>(year - 1900);
    return 0;
}

bool PackDate(const QELTIME& t, unsigned char* data, unsigned int& length) {
    if (length < 3) return false;
    data[0] = t.Day & 31;
    data[1] = t.Month & 15;
    data[2] = YearInCentury(t.Year);
    length = 3;
    return true;
}

bool PackTime(const QELTIME& t, unsigned char* data, unsigned int& length) {
    if (length < 3) return false;
    // The weekday goes into the top three bits, with 0 meaning no day. Day 3 at 14:30:00 gives 3 *
    // 32 + 14 = 0x6E, then 0x1E and 0x00.
    const BYTE day = t.ValidDate() ? QelWeekDays::GetMonday1ToSunday7FromWeekday(t.WeekdayMask) : 0;
    data[0] = static_cast<unsigned char>((day << 5) | (t.Hour & 31));
    data[1] = t.Minute & 63;
    data[2] = t.Second & 63;
    length = 3;
    return true;
}

bool PackDateTime(const QELTIME& t, unsigned char* data, unsigned int& length) {
    if (length < 8) return false;
    const BYTE day = QelWeekDays::GetMonday1ToSunday7FromWeekday(t.WeekdayMask);
    // Counted from 1900, unlike the two-digit year of PackDate: 2024 is sent as 124.
    data[0] = static_cast<unsigned char>(t.Year - 1900);
    data[1] = t.Month & 15;
    data[2] = t.Day & 31;
    data[3] = static_cast<unsigned char>((day << 5) | (t.Hour & 31));
    data[4] = t.Minute & 63;
    data[5] = t.Second & 63;
    data[6] = kNoWorkingDay | (t.DST ? kSummerTime : 0);
    data[7] = 0;
    length = 8;
    return true;
}

// --- unpacking ------------------------------------------------------------------

template <class T>
T AccumulateBigEndian(const unsigned char* data, unsigned int length) {
    T v = 0;
    // Bytes shifted past the width of T are lost, so only the last sizeof(T) bytes count. Length 0
    // gives 0.
    for (unsigned int i = 0; i < length; ++i) v = static_cast<T>((v << 8) | data[i]);
    return v;
}

bool UnpackFloat(const unsigned char* data, unsigned int length, double& out) {
    if (length == 2) {
        out = Float16Value(AccumulateBigEndian<WORD>(data, 2));
        return true;
    }
    if (length == 4) {
        out = std::bit_cast<float>(AccumulateBigEndian<std::uint32_t>(data, 4));
        return true;
    }
    return false;
}

bool UnpackDate(const unsigned char* data, QELTIME& t) {
    const BYTE day = data[0] & 31;
    const BYTE month = data[1] & 15;
    // The century turns at 90: 89 means 2089 and 90 means 1990, matching YearInCentury.
    const WORD year = static_cast<WORD>(data[2] > 89 ? 1900 + data[2] : 2000 + data[2]);
    // Tested before the first write, so a refused date leaves the record unchanged.
    if (day == 0 || day > QELTIME::Days(year, month)) return false;
    t.Year = year;
    t.Month = month;
    t.Day = day;
    t.SetWeekYearDay();
    return true;
}

bool UnpackTime(const unsigned char* data, QELTIME& out) {
    const BYTE day = data[0] >> 5;
    const BYTE hour = data[0] & 31;
    const BYTE minute = data[1] & 63;
    const BYTE second = data[2] & 63;
    if (!QELTIME::IsValidTime(hour, minute, second)) return false;
    QELTIME t{};
    // Without a weekday the record holds the time alone. With one, the time is placed on that day
    // of the current week, so the result depends on the local clock.
    if (day == 0) {
        t.Clear(true);
        t.Hour = hour;
        t.Minute = minute;
        t.Second = second;
    } else {
        QELTIME now{};
        now.SetLocalTime();
        if (!KnxCodecDetail::TimeOnWeekday(now, day, hour, minute, second, t)) return false;
    }
    out = t;
    return true;
}

WORD CurrentLocalYear() {
    QELTIME now{};
    now.SetLocalTime();
    return now.Year;
}

// False when the payload names a date or a time the record cannot hold.
bool FillDateTime(const unsigned char* data, QELTIME& t) {
    const BYTE flags = data[6];
    const BYTE hour = data[3] & 31;
    const BYTE minute = data[4] & 63;
    const BYTE second = data[5] & 63;
    const bool withTime = !(flags & kNoTime);
    if (withTime && !QELTIME::IsValidTime(hour, minute, second)) return false;
    if (flags & kNoDate) {
        // With neither date nor time there is nothing to fill in; the record cleared by
        // UnpackDateTime is the valid result.
        if (!withTime) return true;
        if (flags & kNoDayOfWeek)
            t.SetTime(hour, minute, second, true);
        else
            t.SetDayTime(QelWeekDays::GetWeekdayFromMonday1ToSunday7(data[3] >> 5), hour, minute, second, true);
        // The summer-time flag of the payload is applied only when there is no date.
        t.DST = (flags & kSummerTime) != 0;
        return true;
    }
    // A payload without a year gets the current local one, so 29 February can be accepted in one
    // year and refused in another.
    const WORD year = (flags & kNoYear) ? CurrentLocalYear() : static_cast<WORD>(1900 + data[0]);
    const BYTE month = data[1] & 15;
    const BYTE day = data[2] & 31;
    if (!QELTIME::IsValidDate(year, month, day)) return false;
    if (withTime)
        t.SetDateTime(year, month, day, hour, minute, second, true);
    else
        t.SetDate(year, month, day, true);
    return true;
}

bool UnpackDateTime(const unsigned char* data, QELTIME& out) {
    QELTIME t{};
    t.Clear(true);
    // A set fault flag skips the remaining fields and still succeeds, with a cleared record as the
    // value.
    if (!(data[6] & kFault) && !FillDateTime(data, t)) return false;
    out = t;
    return true;
}

bool Unpack(const unsigned char* data, unsigned int length, QELVALUE& value, bool shortData) {
    QelValuePayload& p = value.Data;
    // shortData says that the value came in the short form, whose few bits also arrive as one
    // byte. Length 1 alone therefore cannot tell a switch bit from a full byte. DWord and QWord
    // check neither the form nor the length.
    const bool oneShort = length == 1 && shortData;
    const bool longData = !shortData;
    switch (value.Type) {
    case VT::Binary:
        if (!oneShort) return false;
        p.Byte = data[0] & 1;
        return true;
    case VT::RelScaling:
    case VT::Percentage:
        if (!oneShort) return false;
        p.Double = GetRelScalingFromByte(data[0]);
        return true;
    case VT::Byte:
    case VT::SceneNumber:
        if (length != 1 || !longData) return false;
        p.Byte = data[0];
        return true;
    case VT::Scaling:
    case VT::Percent:
        if (length != 1 || !longData) return false;
        p.Double = data[0] / 255.0;
        return true;
    case VT::Word:
        if (length != 2 || !longData) return false;
        p.DWord = AccumulateBigEndian<WORD>(data, 2);
        return true;
    case VT::DWord: p.DWord = AccumulateBigEndian<DWORD>(data, length); return true;
    case VT::QWord: p.DWordLong = AccumulateBigEndian<DWORDLONG>(data, length); return true;
    case VT::Float:
    case VT::Temperature: return longData && UnpackFloat(data, length, p.Double);
    case VT::String:
        if (length < 1 || !longData) return false;
        value.Text.assign(reinterpret_cast<const char*>(data), length);
        return true;
    case VT::Date: return length == 3 && longData && UnpackDate(data, p.Time);
    case VT::Time:
    case VT::Delay: return length == 3 && longData && UnpackTime(data, p.Time);
    case VT::DateTime:
    case VT::CurrentDateTime: return length == 8 && longData && UnpackDateTime(data, p.Time);
    default: return false;
    }
}

bool IsLetter(char c) {
    // Compares plain ASCII ranges, so the result does not depend on the locale.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

}  // namespace

namespace KnxCodecDetail {

double Float16ToDouble(WORD word) { return Float16Value(word); }

bool TimeOnWeekday(const QELTIME& now, BYTE day, BYTE hour, BYTE minute, BYTE second, QELTIME& out) {
    const int today = QelWeekDays::GetMonday1ToSunday7FromWeekday(now.WeekdayMask);
    std::tm fields{};
    fields.tm_year = now.Year - 1900;
    fields.tm_mon = now.Month - 1;
    // If today is day 3 and the 15th, day 5 gives the 17th and day 1 the 13th. The result may be
    // below 1 or past the month's end; mktime carries it into the neighbouring month. An unknown
    // weekday for today keeps today's date.
    fields.tm_mday = now.Day + (today == 0 ? 0 : day - today);
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on the target day.
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    out.Set(static_cast<long>(seconds), true);
    return true;
}

}  // namespace KnxCodecDetail

bool QelValueToByteArray(const QELVALUE& value, unsigned char* data, unsigned int& length) {
    if (data == nullptr) return false;
    const QelValuePayload& p = value.Data;
    switch (value.Type) {
    case VT::Binary: return PackShort(p.Byte != 0 ? 1 : 0, data, length);
    case VT::RelScaling:
    case VT::Percentage: return PackShort(GetRelScalingAsByte(p.Double), data, length);
    case VT::Byte:
    case VT::SceneNumber: return PackByte(p.Byte, data, length);
    case VT::Scaling:
    case VT::Percent: return PackScaled(p.Double, data, length);
    // The three integer types fill the whole capacity, with leading zeros or cut high bytes, and
    // leave length as it is.
    case VT::Word: PackBigEndian(static_cast<WORD>(p.DWord), data, length); return true;
    case VT::DWord: PackBigEndian(p.DWord, data, length); return true;
    case VT::QWord: PackBigEndian(p.DWordLong, data, length); return true;
    case VT::Float:
    case VT::Temperature: return PackFloat(p.Double, data, length);
    case VT::String: return PackString(value.Text, data, length);
    case VT::Date: return PackDate(p.Time, data, length);
    case VT::Time:
    case VT::Delay: return PackTime(p.Time, data, length);
    case VT::DateTime:
    case VT::CurrentDateTime: return PackDateTime(p.Time, data, length);
    default: return false;
    }
}

bool ByteArrayToQelValue(const unsigned char* data, unsigned int length, QELVALUE& value, bool shortData) {
    if (data == nullptr || !Unpack(data, length, value, shortData)) return false;
    // Runs only after a successful unpack, so a refused payload does not change the value's state.
    value.SetStateFromType();
    return true;
}

void DoubleToByteArray(unsigned char& high, unsigned char& low, double value) {
    const WORD word = Float16Word(value);
    high = static_cast<unsigned char>(word >> 8);
    low = static_cast<unsigned char>(word & 0xFF);
}

DWORD GetDoubleRoundAsDWord(const double& d) { return QelValueDetail::Saturate<DWORD>(std::fabs(d) + 0.5); }

unsigned char GetRelScalingAsByte(const double& d) {
    // The rounding drops the sign, so the direction bit below is taken from d itself. 73 gives
    // step 2 with bit 8, code 10, read back as 50; -30 gives step 3, code 3, read back as -25.
    const DWORD r = GetDoubleRoundAsDWord(d);
    const unsigned char step = r == 100 ? 1
                               : r > 49 ? 2
                               : r > 24 ? 3
                               : r > 11 ? 4
                               : r > 5  ? 5
                               : r > 2  ? 6
                               : r >= 1 ? 7
                                        : 0;
    return static_cast<unsigned char>(step | (d > 0 ? 8 : 0));
}

double GetRelScalingFromByte(unsigned char code) {
    const unsigned step = code & 7u;
    const double percent = step == 0 ? 0.0 : kDimSteps[step - 1];
    return (code & 8u) ? percent : -percent;
}

KNXDPT KNXDPT::parse(std::string_view text) {
    KNXDPT dpt;
    if (text.empty()) return dpt;
    char rest = 0;
    // `rest` is there to catch trailing text: a count of 2 means both numbers were read and
    // nothing followed. "9.001" gives main 9 and sub 1.
    if (Helper::Scan(text, "{}.{}{}", dpt.Main, dpt.Sub, rest) == 2) {
        dpt.Valid = true;
        return dpt;
    }
    // A number, '.', and a run of letters right after the '.' up to the end.
    std::string letters;
    std::uint16_t main = 0;
    // Counting back from the end by the letters must land on the '.': in "5.ab" that is index 4 -
    // 2 - 1 = 1.
    if (Helper::Scan(text, "{}.{}{}", main, letters, rest) == 2 && std::all_of(letters.begin(), letters.end(), IsLetter) &&
        text[text.size() - letters.size() - 1] == '.')
        return KNXDPT{0, main, 0, true};
    // A fresh value rather than `dpt`, whose fields the first scan may have partly filled.
    return KNXDPT{};
}
