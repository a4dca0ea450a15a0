/*
 * Converts between what a value stores and the C++ types, in both directions. Assignments write
 * the payload member chosen by the current Type and then derive the state; the integer ones share
 * StoreInteger. The reading operators go the other way, with ReadInteger and NumberOf behind the
 * integer ones. Assign combines the two by reading the source in the form that its own type needs,
 * while ConvertTo changes the type by way of the text form. Unsigned targets mostly receive the
 * magnitude of a negative number, and the time types exchange numbers as epoch seconds.
 */
#include <cmath>

#include <fmt/format.h>

#include "Config/qelValue.h"
#include "Config/qelValueDetail.h"

using namespace QelValueDetail;

namespace {

// A record cleared with the local flag, then set from epoch seconds.
QELTIME Record(long seconds, bool local) {
    QELTIME t;
    t.Clear(true);
    t.Set(seconds, local);
    return t;
}

QELTIME ZeroRecord() { return QELTIME{}; }

}  // namespace

// --- integer assignment ---------------------------------------------------------

namespace {

// What a value takes from an incoming integer; the tables differ by the
// incoming type only in a few cells, which the flags select.
enum class Source { Int, LongLong, UChar, UInt, ULongLong };

// The caller passes the number in sv or uv to match src, and 0 in the other. Unsigned targets take
// the magnitude and signed ones the bits, so an int of -5 ends as 5 in a Byte and as -5 in an
// Integer.
void StoreInteger(QELVALUE& v, std::int64_t sv, std::uint64_t uv, Source src) {
    const bool isSigned = src == Source::Int || src == Source::LongLong;
    const std::uint64_t mag = isSigned ? Magnitude(sv) : uv;  // abs v
    const std::uint64_t bits = isSigned ? static_cast<std::uint64_t>(sv) : uv;
    const double asDouble = isSigned ? static_cast<double>(sv) : static_cast<double>(uv);
    QelValuePayload& p = v.Data;
    switch (v.Type) {
    case VT::Binary: p.Byte = bits != 0 ? 1 : 0; break;
    case VT::Float: p.Double = asDouble; break;
    case VT::Integer:
    // Keeps the low 32 bits instead of clamping: 4294967297 is stored as 1.
    case VT::TimeSpan: p.Long = static_cast<LONG>(static_cast<std::uint32_t>(bits)); break;
    case VT::Int64: p.LongLong = static_cast<LONGLONG>(bits); break;
    case VT::Byte: p.Byte = static_cast<BYTE>(mag); break;
    case VT::SceneNumber:
        // An unsigned long long leaves the old scene number in place, though the state is still
        // set below.
        if (src != Source::ULongLong) p.Byte = static_cast<BYTE>(mag);
        break;
    // Keeps the low 16 bits: 70000 becomes 4464.
    case VT::Word: p.DWord = static_cast<WORD>(mag); break;
    case VT::DWord: p.DWord = static_cast<DWORD>(mag); break;
    case VT::QWord: p.DWordLong = mag; break;
    case VT::ObjectId:
        // Only an unsigned int sets the id; the other integer sources leave it as it was.
        if (src == Source::UInt) p.DWord = static_cast<DWORD>(uv);
        break;
    case VT::String: v.Text = isSigned ? fmt::format("{}", sv) : fmt::format("{}", uv); break;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime:
        // A negative count clears the record; otherwise the low 32 bits are taken as seconds, with
        // false for the local flag.
        if (isSigned && sv < 0)
            p.Time.Clear(true);
        else
            p.Time.Set(Low32AsLong(bits), false);
        break;
    default:
        // For scaled types an unsigned char works as a switch: 200 gives 1.0, while the int 200
        // gives 200.0. Float has its own case above and takes 200.0 from both.
        if (IsScaled(v.Type)) p.Double = src == Source::UChar ? (uv != 0 ? 1.0 : 0.0) : asDouble;
        break;
    }
    v.SetStateFromType();
}

}  // namespace

QELVALUE& QELVALUE::operator=(int v) {
    StoreInteger(*this, v, 0, Source::Int);
    return *this;
}

QELVALUE& QELVALUE::operator=(long long v) {
    StoreInteger(*this, v, 0, Source::LongLong);
    return *this;
}

QELVALUE& QELVALUE::operator=(unsigned char v) {
    StoreInteger(*this, 0, v, Source::UChar);
    return *this;
}

QELVALUE& QELVALUE::operator=(unsigned int v) {
    StoreInteger(*this, 0, v, Source::UInt);
    return *this;
}

QELVALUE& QELVALUE::operator=(unsigned long long v) {
    StoreInteger(*this, 0, v, Source::ULongLong);
    return *this;
}

// --- double, bool, time and text assignment ------------------------------------

QELVALUE& QELVALUE::operator=(double d) {
    QelValuePayload& p = Data;
    switch (Type) {
    // The same 0.001 limit as in operator bool: 0.0005 gives 0, -0.5 gives 1.
    case VT::Binary: p.Byte = std::fabs(d) >= 0.001 ? 1 : 0; break;
    case VT::Integer:
    // Casting a double that is out of range to an integer type is undefined in C++, so the integer
    // targets go through Saturate first.
    case VT::TimeSpan: p.Long = Saturate<LONG>(d); break;
    case VT::Int64: p.LongLong = Saturate<LONGLONG>(d); break;
    case VT::Byte:
    // The LONG is cut to its low 8 bits and no fabs is applied, unlike for the wider unsigned
    // targets: 300.0 is stored as 44.
    case VT::SceneNumber: p.Byte = static_cast<BYTE>(Saturate<LONG>(d)); break;
    // Limited to the DWORD range first, then cut to 16 bits, so 70000.0 becomes 4464 as it does
    // from an integer.
    case VT::Word: p.DWord = static_cast<WORD>(Saturate<DWORD>(std::fabs(d))); break;
    case VT::DWord: p.DWord = Saturate<DWORD>(std::fabs(d)); break;
    case VT::QWord: p.DWordLong = Saturate<DWORDLONG>(std::fabs(d)); break;
    case VT::String: Text = fmt::format("{}", d); break;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime:
        // Anything below 0.001, negatives included, clears the record instead of setting the
        // epoch.
        if (d < 0.001)
            p.Time.Clear(true);
        else
            p.Time.Set(static_cast<long>(Saturate<LONG>(d)), false);
        break;
    default:
        if (IsFloatLike(Type)) p.Double = d;
        break;
    }
    SetStateFromType();
    return *this;
}

QELVALUE& QELVALUE::operator=(bool b) {
    QelValuePayload& p = Data;
    switch (Type) {
    case VT::Binary:
    case VT::Byte:
    case VT::SceneNumber: p.Byte = b ? 1 : 0; break;
    case VT::Integer:
    case VT::TimeSpan: p.Long = b ? 1 : 0; break;
    case VT::Int64: p.LongLong = b ? 1 : 0; break;
    case VT::Word:
    case VT::DWord: p.DWord = b ? 1 : 0; break;
    case VT::QWord: p.DWordLong = b ? 1 : 0; break;
    case VT::String: Text.assign(1, b ? '1' : '0'); break;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime:
        // True stamps the current local time, as reading a true Binary as a time does.
        if (b)
            p.Time.Set(qel_time::GetLocalTime());
        else
            p.Time.Clear(true);
        break;
    default:
        if (IsFloatLike(Type)) p.Double = b ? 1.0 : 0.0;
        break;
    }
    SetStateFromType();
    return *this;
}

QELVALUE& QELVALUE::operator=(const QELTIME& t) {
    const auto s = [&t] { return Seconds(t); };  // a mktime call: only where it is needed
    QelValuePayload& p = Data;
    switch (Type) {
    case VT::Binary: p.Byte = s() != 0 ? 1 : 0; break;
    case VT::Integer:
    case VT::TimeSpan: p.Long = static_cast<LONG>(s()); break;
    case VT::Int64: p.LongLong = s(); break;
    case VT::Byte: p.Byte = static_cast<BYTE>(s()); break;
    case VT::Word: p.DWord = static_cast<WORD>(s()); break;
    case VT::DWord: p.DWord = static_cast<DWORD>(s()); break;
    case VT::QWord: p.DWordLong = static_cast<DWORDLONG>(s()); break;
    case VT::String: Text = FormatRecord(t, "%Y-%m-%d %H:%M:%S"); break;
    // Time types take the record whole, with no trimming to the type: a Date keeps the clock
    // fields of t.
    default:
        if (IsFloatLike(Type))
            p.Double = static_cast<double>(s());
        else if (IsTimeType(Type) || IsCurrentTimeType(Type))
            p.Time = t;
        break;
    }
    SetStateFromType();
    return *this;
}

QELVALUE& QELVALUE::operator=(std::string_view x) {
    // Empty text is the one assignment that can change the type: a String stays a String with no
    // text, while any other value is cleared to Empty and its state becomes Missing.
    if (x.empty()) {
        if (Type == VT::String)
            Text.clear();
        else
            Clear();
        SetStateFromType();
        return *this;
    }
    QelValuePayload& p = Data;
    switch (Type) {
    case VT::Binary: p.Byte = TextIsTrue(x) ? 1 : 0; break;
    case VT::Integer:
    case VT::TimeSpan: p.Long = ParseOr0<LONG>(x); break;
    case VT::Int64: p.LongLong = ParseOr0<LONGLONG>(x); break;
    case VT::Byte: p.Byte = ParseOr0<BYTE>(x); break;
    case VT::Word: {
        WORD w = 0;
        // A text that does not scan leaves the old number in place, unlike the ParseOr0 cases
        // around it; the state is set either way.
        if (Helper::ScanValue(x, w)) p.DWord = w;
        break;
    }
    case VT::DWord:
    case VT::ObjectId: p.DWord = ParseOr0<DWORD>(x); break;
    case VT::QWord: p.DWordLong = ParseOr0<DWORDLONG>(x); break;
    case VT::String: Text.assign(x); break;
    default:
        // For the time types the record's own Local flag is passed back in, so the new text is
        // read under the flag that the value already had.
        if (IsFloatLike(Type))
            p.Double = ParseOr0<double>(x);
        else if (IsTimeType(Type) || IsCurrentTimeType(Type))
            p.Time.Set(x, p.Time.Local);
        break;
    }
    SetStateFromType();
    return *this;
}

// --- reading ------------------------------------------------------------------------

namespace {

// The stored number as the signed readings see it (before narrowing) and as
// the unsigned readings see it (before cutting to the width). `ok` is false
// for types without a number.
struct Number {
    bool ok = false;
    std::int64_t value = 0;
    std::uint64_t magnitude = 0;
    double asDouble = 0;
};

Number NumberOf(const QELVALUE& v) {
    const QelValuePayload& p = v.Data;
    auto fromSigned = [](std::int64_t s) { return Number{true, s, Magnitude(s), static_cast<double>(s)}; };
    switch (v.Type) {
    case VT::Binary: return fromSigned(p.Byte != 0 ? 1 : 0);
    case VT::Integer:
    case VT::TimeSpan: return fromSigned(p.Long);
    case VT::Int64: return fromSigned(p.LongLong);
    case VT::Byte:
    case VT::SceneNumber: return fromSigned(p.Byte);
    case VT::Word:
    case VT::DWord:
    // A DWORD widens without a sign, so 4000000000 stays positive in value; only the later
    // narrowing to int turns it into -294967296.
    case VT::ObjectId: return Number{true, p.DWord, p.DWord, static_cast<double>(p.DWord)};
    case VT::QWord:
        // Above the signed 64-bit range value turns negative, while magnitude and asDouble still
        // hold the real number.
        return Number{true, static_cast<std::int64_t>(p.DWordLong), p.DWordLong, static_cast<double>(p.DWordLong)};
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime: return fromSigned(Seconds(p.Time));
    // Types without a case here, such as Delay, end with ok false and zeros, which the readings
    // pass on as 0 or false.
    default: return Number{};
    }
}

// Integer reading of T (int, long long or one of the unsigned types).
template <class T>
T ReadInteger(const QELVALUE& v) {
    // Signed readings round half away from zero, so -2.5 gives -3. Unsigned ones round the
    // absolute value, limit it to 64 bits and then cut it to the width: 299.5 becomes 300 and
    // reads as 44 in an unsigned char.
    if (IsFloatLike(v.Type)) {
        const double d = v.Data.Double;
        if constexpr (std::is_signed_v<T>)
            return Saturate<T>(RoundHalfAway(d));
        else
            return static_cast<T>(Saturate<std::uint64_t>(std::fabs(d) + 0.5));
    }
    if (v.Type == VT::String) return v.Text.empty() ? T{0} : ParsePrefixedOr0<T>(v.Text);
    const Number n = NumberOf(v);
    if (!n.ok) return T{0};
    // The signed reading of an Integer -5 is -5, the unsigned one 5. Both are cut to the width of
    // T, not clamped.
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>(n.value);
    else
        return static_cast<T>(n.magnitude);
}

}  // namespace

QELVALUE::operator bool() const {
    // Time types are true when their record is valid for the type, not when their seconds differ
    // from zero.
    switch (Type) {
    case VT::String: return TextIsTrue(Text);
    case VT::Date: return Data.Time.ValidDate();
    case VT::Time: return Data.Time.ValidTime();
    case VT::DateTime: return Data.Time.ValidDateTime();
    case VT::DayTime: return Data.Time.ValidDayTime();
    default:
        if (IsFloatLike(Type)) return std::fabs(Data.Double) >= 0.001;
        return NumberOf(*this).value != 0;
    }
}

QELVALUE::operator int() const { return ReadInteger<int>(*this); }
QELVALUE::operator long long() const { return ReadInteger<long long>(*this); }
QELVALUE::operator unsigned char() const { return ReadInteger<unsigned char>(*this); }
QELVALUE::operator unsigned int() const { return ReadInteger<unsigned int>(*this); }
QELVALUE::operator unsigned long long() const { return ReadInteger<unsigned long long>(*this); }

QELVALUE::operator double() const {
    if (IsFloatLike(Type)) return Data.Double;
    if (Type == VT::String) return Text.empty() ? 0.0 : ParseOr0<double>(Text);
    // Covers types without a number too, since asDouble defaults to 0.
    return NumberOf(*this).asDouble;
}

QELVALUE::operator QELTIME() const {
    const QelValuePayload& p = Data;
    switch (Type) {
    case VT::Binary: {
        // False gives a zero record; true gives the current local time, with the record first
        // cleared under the clock's own Local flag.
        if (p.Byte == 0) return ZeroRecord();
        const qel_time now = qel_time::GetLocalTime();
        QELTIME t;
        t.Clear(now.Local);
        t.Set(now);
        return t;
    }
    case VT::Integer:
    // The sign is dropped, so -3600 and 3600 give the same record. These readings pass true for
    // the local flag, while assigning an integer to a time type passes false.
    case VT::TimeSpan: return Record(Low32AsLong(Magnitude(p.Long)), true);
    case VT::Int64: return Record(Low32AsLong(Magnitude(p.LongLong)), true);
    case VT::Byte:
    case VT::SceneNumber: return Record(p.Byte, true);
    case VT::Word:
    case VT::DWord: return Record(Low32AsLong(p.DWord), true);
    case VT::QWord: return Record(Low32AsLong(p.DWordLong), true);
    case VT::String: {
        QELTIME t = ZeroRecord();
        t.Set(std::string_view(Text), true);
        return t;
    }
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime: return p.Time;
    default:
        // Adds 0.5 to the absolute value to round to whole seconds, so 59.5 becomes 60.
        if (IsFloatLike(Type)) return Record(static_cast<long>(Saturate<LONG>(std::fabs(p.Double) + 0.5)), true);
        return ZeroRecord();
    }
}

// --- copy and type change ----------------------------------------------------------

bool QELVALUE::Assign(const QELVALUE& other) {
    // The source's State is not consulted; this value's own state follows from its own type at the
    // end.
    QelValuePayload& p = Data;
    switch (Type) {
    case VT::Null:
    // A Null or Empty target takes nothing from the source but still reports success.
    case VT::Empty: SetStateFromType(); return true;
    case VT::Binary: p.Byte = static_cast<bool>(other) ? 1 : 0; break;
    case VT::Integer:
    case VT::TimeSpan: p.Long = static_cast<int>(other); break;
    case VT::Int64: p.LongLong = static_cast<long long>(other); break;
    case VT::Byte:
    case VT::SceneNumber: p.Byte = static_cast<unsigned char>(other); break;
    case VT::Word:
    case VT::DWord:
    case VT::ObjectId: p.DWord = static_cast<unsigned int>(other); break;
    case VT::QWord: p.DWordLong = static_cast<unsigned long long>(other); break;
    // Despite the const source, ToString can write its Text member, so another thread must not use
    // the source meanwhile.
    case VT::String: Text = other.ToString(); break;
    default:
        // A time target reads the source through operator QELTIME, so an Integer arrives with the
        // local flag true, unlike a plain int assigned to the same target. Types that fit no
        // branch return false with the state untouched.
        if (IsFloatLike(Type))
            p.Double = static_cast<double>(other);
        else if (IsTimeType(Type) || IsCurrentTimeType(Type))
            p.Time = static_cast<QELTIME>(other);
        else
            return false;
        break;
    }
    SetStateFromType();
    return true;
}

bool QELVALUE::ConvertTo(QelValueType type) {
    // An unchanged type skips the trip through text, so no precision is lost; only the state is
    // refreshed.
    if (Type == type) {
        SetStateFromType();
        return true;
    }
    QELVALUE fresh(type);
    // The parse runs on a separate value, so a failure leaves Type, Data and State as they were.
    if (!fresh.FromString(ToString())) return false;
    // Type comes from fresh and not from the argument, so it matches the payload that the parse
    // left behind.
    Type = fresh.Type;
    Data = fresh.Data;
    Text = std::move(fresh.Text);
    SetStateFromType();
    return true;
}
