/*
 * Turns a QELVALUE into text and back, in three forms: the plain display text, a prefixed form
 * with one letter before a colon, and a typed form that carries the type and storage codes as
 * numbers. Type selects the payload member throughout, so the conversion and ParseText, and
 * likewise Serialize and Deserialize, have to agree on the member and layout of each type. The
 * state is set from the type once a text has been accepted.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "Common/qelScan.h"
#include "Config/qelValue.h"
#include "Config/qelValueDetail.h"

using namespace QelValueDetail;

namespace {

// Six decimals normally, more below 0.0001 so that small values keep their leading digits. For
// 0.00001234 the negated logarithm is about 4.9, rounded up to 5, plus 2 gives 7 decimals and the
// text 0.0000123.
void FormatDouble(std::string& out, double d) {
    const double a = std::fabs(d);
    if (d == 0) d = 0;  // no "-0"
    fmt::memory_buffer buffer;
    if (a > 0 && a < 0.0001)
        fmt::format_to(std::back_inserter(buffer), "{:1.{}f}", d, static_cast<int>(std::ceil(-std::log10(a))) + 2);
    else
        fmt::format_to(std::back_inserter(buffer), "{:1.6f}", d);
    std::string_view text(buffer.data(), buffer.size());
    // Zeros are dropped only behind a point: 2.500000 becomes 2.5, while 100.000000 loses its
    // decimals, then the point, and stays 100.
    if (text.find('.') != std::string_view::npos) {
        while (text.ends_with('0')) text.remove_suffix(1);
        if (text.ends_with('.')) text.remove_suffix(1);
    }
    out.assign(text);
}

// Whether QELTIME::Set accepts the text. The parse does not report failure,
// so it runs on a probe whose fields no successful parse leaves as they are:
// every form sets either a year (1970-2037) or an hour (0-23); an unknown
// form clears the record.
bool TimeTextParses(std::string_view text, bool local) {
    // Empty text counts as accepted without a probe, so ParseText hands it on to Set.
    if (text.empty()) return true;
    QELTIME probe;
    probe.Clear(local);
    probe.Year = 1;
    probe.Hour = 0xFF;
    probe.Set(text, local);
    // Year 0 means the record was cleared; year 1 together with hour 0xFF means that no field was
    // set.
    return probe.Year != 0 && (probe.Year != 1 || probe.Hour != 0xFF);
}

// Assigns out even when the scan fails, so a refused text does not keep the earlier payload.
template <class T>
bool ParseInto(std::string_view text, T& out) {
    T value{};
    const bool ok = Helper::ScanValue(text, value);
    out = value;
    return ok;
}

// A leading digit selects the integer scan, where any nonzero number gives 1. Other text gives 1
// if it contains "true" in any case, and otherwise 0, still as a success; only empty text is
// refused.
bool ParseBinary(const std::string& text, BYTE& out) {
    if (text.empty()) return false;
    // The cast matters because isdigit is undefined for negative char values.
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        std::int32_t v = 0;
        Helper::Scan(text, "{:i}", v);
        out = v != 0 ? 1 : 0;
        return true;
    }
    std::string lower(text.size(), '\0');
    std::transform(text.begin(), text.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    out = lower.find("true") != std::string::npos ? 1 : 0;
    return true;
}

}  // namespace

// --- display text -----------------------------------------------------------------

QELVALUE::operator std::string() const {
    // The result is built in the member Text although the conversion is const, so converting a
    // number or time replaces what Text held.
    const QelValuePayload& p = Data;
    switch (Type) {
    case VT::Null:
    case VT::Empty: Text.clear(); break;
    case VT::Binary: Text.assign(1, p.Byte != 0 ? '1' : '0'); break;
    case VT::Integer:
    case VT::TimeSpan: Text = fmt::format_int(p.Long).str(); break;
    case VT::Int64: Text = fmt::format_int(p.LongLong).str(); break;
    case VT::Byte:
    case VT::SceneNumber: Text = fmt::format_int(p.Byte).str(); break;
    // These three share the DWord member; ParseText widens a Word into it for the same reason.
    case VT::Word:
    case VT::DWord:
    case VT::ObjectId: Text = fmt::format_int(p.DWord).str(); break;
    case VT::QWord: Text = fmt::format_int(p.DWordLong).str(); break;
    case VT::Date:
    case VT::CurrentDate: Text = FormatRecord(p.Time, "%Y-%m-%d"); break;
    case VT::Time:
    case VT::CurrentTime:
    case VT::Delay: Text = FormatRecord(p.Time, "%H:%M:%S"); break;
    case VT::DateTime:
    case VT::CurrentDateTime: Text = FormatRecord(p.Time, "%Y-%m-%d %H:%M:%S"); break;
    case VT::DayTime:
        Text = FormatRecord(p.Time, "%H:%M:%S ") + QelWeekDays::GetStringFromWeekday(p.Time.WeekdayMask);
        break;
    // A String ends up here and returns its stored Text unchanged.
    default:
        if (IsFloatLike(Type)) FormatDouble(Text, p.Double);
        break;
    }
    return EnsureUTF8(Text);
}

// --- parse --------------------------------------------------------------------------

bool QELVALUE::FromString(const std::string& text) {
    // An Empty value takes its type from the text. The type must be set before ParseText, which
    // switches on it, and it stays set even if the parse then fails.
    if (Type == VT::Empty) {
        std::string valueText;
        const VT type = GetValueTypeFromString(text, valueText);
        if (type == VT::Empty) return false;
        Type = type;
        return ParseText(valueText);
    }
    return ParseText(text);
}

// Writes the payload member that belongs to the current Type and never changes the type. Null and
// Empty have no parse and fail through the default case.
bool QELVALUE::ParseText(const std::string& x) {
    QelValuePayload& p = Data;
    bool ok = true;
    switch (Type) {
    case VT::Binary: ok = ParseBinary(x, p.Byte); break;
    case VT::Integer: ok = ParseInto(x, p.Long); break;
    case VT::Int64: ok = ParseInto(x, p.LongLong); break;
    case VT::Byte:
    case VT::SceneNumber: ok = ParseInto(x, p.Byte); break;
    case VT::Word: {
        // Scanned as a WORD and then widened; unlike the ParseInto cases, a failed scan leaves the
        // old payload.
        WORD w = 0;
        ok = Helper::ScanValue(x, w);
        if (ok) p.DWord = w;
        break;
    }
    case VT::DWord:
    case VT::ObjectId:
    case VT::CurrentValue: ok = ParseInto(x, p.DWord); break;
    case VT::QWord: ok = ParseInto(x, p.DWordLong); break;
    case VT::String: Text = x; break;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime:
    case VT::CurrentDateTime:
    case VT::CurrentTime:
    case VT::CurrentDate:
        ok = TimeTextParses(x, true);
        if (ok) p.Time.Set(std::string_view(x), true);
        break;
    case VT::Delay:
        // A Delay is read in the non-local frame, unlike the other time types.
        ok = TimeTextParses(x, false);
        if (ok) p.Time.Set(std::string_view(x), false);
        break;
    case VT::TimeSpan:
        // Without a colon the text is the number itself; with one it is a time turned into
        // seconds, so hour 1, minute 30 and second 15 give 3600 + 1800 + 15 = 5415.
        if (x.find(':') == std::string::npos) {
            ok = ParseInto(x, p.Long);
        } else {
            ok = TimeTextParses(x, true);
            QELTIME t;
            t.Clear(true);
            if (ok) t.Set(std::string_view(x), true);
            p.Long = t.Hour * 3600 + t.Minute * 60 + t.Second;
        }
        break;
    default:
        if (IsFloatLike(Type))
            ok = ParseInto(x, p.Double);
        else
            ok = false;
        break;
    }
    if (ok) SetStateFromType();
    return ok;
}

// --- serialized forms ---------------------------------------------------------------

void QELVALUE::Serialize(std::string& out, bool typed) const {
    // The typed head is the two codes joined by a dot. Deserialize recognises the form by that
    // dot, so the untyped head must not contain one.
    const QelValueCType ctype = GetValueCType();
    out.clear();
    auto it = std::back_inserter(out);
    if (!typed) {
        fmt::format_to(it, "{:c}:{:s}", GetPrefixFromValueCType(ctype), ToString());
        return;
    }
    fmt::format_to(it, "{:d}.{:d}:", static_cast<std::int32_t>(Type), static_cast<std::int32_t>(ctype));
    const QelValuePayload& p = Data;
    switch (ctype) {
    case QelValueCType::Bool: out += p.Byte != 0 ? "true" : "false"; break;
    case QelValueCType::Byte: fmt::format_to(it, "0x{:02x}", p.Byte); break;
    case QelValueCType::DWord: fmt::format_to(it, "0x{:08x}", p.DWord); break;
    case QelValueCType::DWordLong: fmt::format_to(it, "0x{:016x}", p.DWordLong); break;
    // At least eight characters and ten significant digits: 1.5 is padded with five spaces in
    // front, and one third is written as 0.3333333333.
    case QelValueCType::Double: fmt::format_to(it, "{:8.10g}", p.Double); break;
    case QelValueCType::QelTime: {
        const QELTIME& t = p.Time;
        // Order and separators must stay in step with the scan in ReadTypedPayload.
        fmt::format_to(it, "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} {:02d}.{:03d}.{:03d} {:d}{:d}", t.Year, t.Month,
                       t.Day, t.Hour, t.Minute, t.Second, t.Week, t.WeekdayMask, t.YearDay, t.Local ? 1 : 0,
                       t.DST ? 1 : 0);
        break;
    }
    case QelValueCType::Long: fmt::format_to(it, "{:d}", p.Long); break;
    case QelValueCType::LongLong: fmt::format_to(it, "{:d}", p.LongLong); break;
    case QelValueCType::String: out += Text; break;
    default: break;
    }
}

namespace {

// Reads the payload text of a typed form by its storage code; false when a
// numeric or time payload is empty or does not scan.
bool ReadTypedPayload(QelValuePayload& p, std::string& text, QelValueCType ctype, std::string_view in) {
    using Helper::ScanAll;
    switch (ctype) {
    case QelValueCType::Bool: p.Byte = TextIsTrue(in) ? 1 : 0; return true;
    case QelValueCType::Byte: return ScanAll(in, "0x{:2x}", p.Byte);
    case QelValueCType::DWord: return ScanAll(in, "0x{:8x}", p.DWord);
    case QelValueCType::DWordLong: return ScanAll(in, "0x{:16x}", p.DWordLong);
    case QelValueCType::Double: return ScanAll(in, "{:g}", p.Double);
    case QelValueCType::QelTime: {
        QELTIME& t = p.Time;
        // The flags are one digit each; the weekday mask may have four (1024).
        return ScanAll(in, "{:4d}-{:2d}-{:2d} {:2d}:{:2d}:{:2d} {:2d}.{:d}.{:3d} {:1d}{:1d}", t.Year, t.Month, t.Day,
                       t.Hour, t.Minute, t.Second, t.Week, t.WeekdayMask, t.YearDay, t.Local, t.DST);
    }
    case QelValueCType::Long:
    case QelValueCType::LongLong: {
        // Both codes are scanned in 64 bits, and Long is then narrowed by the cast.
        LONGLONG v = 0;
        if (!ScanAll(in, "{:d}", v)) return false;
        if (ctype == QelValueCType::Long)
            p.Long = static_cast<LONG>(v);
        else
            p.LongLong = v;
        return true;
    }
    // Taken as it stands, so a string may itself contain colons.
    case QelValueCType::String: text.assign(in); return true;
    default: return true;
    }
}

}  // namespace

bool QELVALUE::Deserialize(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view payload = text.substr(colon + 1);

    // Only the part before the first colon is searched, since a payload such as 1.5 may hold a dot
    // of its own.
    if (text.substr(0, colon).find('.') != std::string_view::npos) {
        std::int32_t typeCode = 0, ctypeCode = 0;
        if (!Helper::ScanAll(text, "{}.{}:", typeCode, ctypeCode)) return false;
        const auto type = static_cast<QelValueType>(typeCode);
        const auto ctype = static_cast<QelValueCType>(ctypeCode);
        // A payload for another member than the type's would be misread.
        if (ctype != GetValueCTypeFromValueType(type)) return false;
        // Nothing is changed before this point, so a refused head leaves the value as it was.
        Clear();
        Type = type;
        if (!ReadTypedPayload(Data, Text, ctype, payload)) {
            // A failed scan may have filled some of the time fields already, so the whole payload
            // is zeroed; the new type remains.
            std::memset(&Data, 0, sizeof Data);
            return false;
        }
        SetStateFromType();
        return true;
    }

    char prefix = 0;
    if (!Helper::ScanAll(text, "{}:", prefix) || !std::isalpha(static_cast<unsigned char>(prefix))) return false;
    // The prefix only singles out null and empty; for other letters the payload goes to the
    // assignment from text.
    switch (GetValueCTypeFromPrefix(prefix)) {
    case QelValueCType::Null: Type = VT::Null; break;
    case QelValueCType::Empty: Type = VT::Empty; break;
    default: *this = payload; break;
    }
    SetStateFromType();
    return true;
}
