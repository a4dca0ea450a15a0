/*
 * Ties value types, storage types and states to their names through three lookup tables, guesses
 * the type of a raw text, and compares two values. Find searches the tables and falls back on the
 * closing row, so a lookup does not fail but returns a default. GetValueTypeFromString tests the
 * text in a fixed order, where an early match hides the later ones, and hands back the part that
 * holds the value. operator< and IsEqual demand equal types and then read the payload member that
 * the type selects.
 */
#include "Config/qelValue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <type_traits>

#include <utf8.h>

#include "Common/qelScan.h"
#include "Config/qelValueDetail.h"
#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"

static_assert(std::is_trivially_copyable_v<QelValuePayload>, "the payload is copied as one block");

using namespace QelValueDetail;

namespace {

using CT = QelValueCType;
using ST = QelValueState;

// Several types may share one ctype (Word, DWord and ObjectId all use DWord), so the table is
// searched by type or by name, not by ctype.
struct TypeRow {
    CT ctype;
    VT type;
    std::string_view name;
};

// Scanned in this order; the closing row gives the results for unknown input.
constexpr std::array<TypeRow, 29> kTypes = {{
    {CT::Null, VT::Null, "Null"},
    {CT::Empty, VT::Empty, "Empty"},
    {CT::Bool, VT::Binary, "Binary"},
    {CT::Double, VT::Float, "Float"},
    {CT::Long, VT::Integer, "Integer"},
    {CT::LongLong, VT::Int64, "Int64"},
    {CT::Byte, VT::Byte, "Byte"},
    {CT::DWord, VT::Word, "Word"},
    {CT::DWord, VT::DWord, "DWord"},
    {CT::DWordLong, VT::QWord, "QWord"},
    {CT::String, VT::String, "String"},
    {CT::QelTime, VT::Date, "Date"},
    {CT::QelTime, VT::Time, "Time"},
    {CT::QelTime, VT::DateTime, "DateTime"},
    {CT::Long, VT::TimeSpan, "TimeSpan"},
    {CT::QelTime, VT::DayTime, "DayTime"},
    {CT::DWord, VT::ObjectId, "ObjectId"},
    {CT::DWord, VT::CurrentValue, "CurrentValue"},
    {CT::QelTime, VT::CurrentDateTime, "CurrentDateTime"},
    {CT::QelTime, VT::CurrentDate, "CurrentDate"},
    {CT::QelTime, VT::CurrentTime, "CurrentTime"},
    {CT::QelTime, VT::Delay, "Delay"},
    {CT::Double, VT::RelScaling, "RelScaling"},
    {CT::Double, VT::Scaling, "Scaling"},
    {CT::Byte, VT::SceneNumber, "SceneNumber"},
    {CT::Double, VT::Percent, "Percent"},
    {CT::Double, VT::Percentage, "Percentage"},
    {CT::Double, VT::Temperature, "Temperature"},
    {CT::Null, VT::Empty, "<unknown>"},
}};

struct CTypeRow {
    char prefix;
    CT ctype;
    std::string_view name;
};

// The closing row repeats CT::Null, but Find tests the real rows first, so CT::Null still gives
// 'n' and "Null".
constexpr std::array<CTypeRow, 12> kCTypes = {{
    {'n', CT::Null, "Null"},
    {'e', CT::Empty, "Empty"},
    {'b', CT::Bool, "bool"},
    {'y', CT::Byte, "BYTE"},
    {'d', CT::DWord, "DWORD"},
    {'r', CT::DWordLong, "DWORDLONG"},
    {'f', CT::Double, "double"},
    {'t', CT::QelTime, "QelTime"},
    {'l', CT::Long, "LONG"},
    {'g', CT::LongLong, "LONGLONG"},
    {'s', CT::String, "string"},
    {'-', CT::Null, "<unknown>"},
}};

struct StateRow {
    std::string_view name;
    ST state;
};

constexpr std::array<StateRow, 6> kStates = {{
    {"Missing", ST::Missing},
    {"Error", ST::Error},
    {"Value", ST::Value},
    {"Default", ST::Default},
    {"Internal", ST::Internal},
    {"Missing", ST::Missing},
}};

// The row whose field matches, else the closing row.
template <class Table, class Pred>
const auto& Find(const Table& table, Pred pred) {
    // The search stops one row short of the end, so a miss yields an iterator to the closing row,
    // which can be dereferenced; a table needs at least that row.
    const auto it = std::find_if(table.begin(), table.end() - 1, pred);
    return *it;
}

// Blanks (spaces only), an optional '-', digits with an optional single '.', blanks.
bool IsNumericText(std::string_view text, bool minus, bool point) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    if (text[i] == '-') {
        // A "-" alone fails here; "- 5" fails further down, where the blank ends the digit loop
        // before a digit was seen.
        if (!minus || ++i == text.size()) return false;
    }
    bool digit = false, dot = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (!point || dot) return false;
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            break;
        }
    }
    // Rejects "." and "-."; "5." and ".5" contain a digit and pass.
    if (!digit) return false;
    // Only blanks may follow the number: "12 " passes, "1 2" and "12x" do not.
    return i == text.size() || text.find_first_not_of(' ', i) == std::string_view::npos;
}

// The detection's lines name the public function, also from its helpers.
#define QEL_DETECT_LOG(level, ...) QEL_LOG_AS(level, "GetValueTypeFromString", __VA_ARGS__)

// Logs that the text names no type, with the text when given; the answer is Empty.
QelValueType UnknownType(std::optional<std::string_view> text) {
    if (text)
        QEL_DETECT_LOG(Error, "QELVALUE::GetValueTypeFromString -> unknown type: {}", *text);
    else
        QEL_DETECT_LOG(Error, "QELVALUE::GetValueTypeFromString -> unknown type");
    return VT::Empty;
}

// std::isalpha is undefined for negative arguments other than EOF, which bytes above 127 become
// where char is signed, hence the cast.
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool HasLetter(std::string_view text) { return std::any_of(text.begin(), text.end(), IsAlpha); }

// Rule 7 of the detection for a text without '.', ':' and '-' that does not start with a letter.
QelValueType DetectNumber(std::string_view text, std::string& valueText) {
    double d = 0;
    if (Helper::Scan(text, "{}", d) != 1) return UnknownType(text);
    if (d >= -0.0000005 && d < 1.000005) {
        if (text[0] == '0' || text[0] == '1') {
            valueText = text;
            return VT::Binary;
        }
        return UnknownType(text);
    }
    if (HasLetter(text)) return UnknownType(std::nullopt);
    valueText = text;
    return VT::Float;
}

// These letters are not the prefixes of kCTypes: 'b' is Byte here and Bool there, 's' is
// SceneNumber here and String there. Empty means that the letter selects no type.
QelValueType DetectByLetter(char c) {
    switch (c) {
    case 'b': return VT::Byte;
    case 'd': return VT::DWord;
    case 'g': return VT::Int64;
    case 'n': return VT::Integer;
    case 'r': return VT::QWord;
    case 's': return VT::SceneNumber;
    case 'w': return VT::Word;
    default: return VT::Empty;
    }
}

}  // namespace

// --- data model ---------------------------------------------------------------

QELVALUE::QELVALUE(QelValueType type) {
    // Clear resets Type to Empty, so the wanted type goes in afterwards and the state is derived
    // last.
    Clear();
    Type = type;
    SetStateFromType();
}

void QELVALUE::Clear() {
    Type = VT::Empty;
    // Time overlays the same bytes as the numbers, so zeroing has to come before Time.Clear, or it
    // would wipe what that call writes.
    std::memset(&Data, 0, sizeof Data);
    Data.Time.Clear(true);
    Text.clear();
    SetStateFromType();
}

// An unlisted name gives Empty, just as the name "Empty" does, so the result alone does not reveal
// a miss. The match is case-sensitive.
QelValueType QELVALUE::GetValueTypeFromName(std::string_view name) {
    return Find(kTypes, [&](const TypeRow& r) { return r.name == name; }).type;
}

std::string_view QELVALUE::GetNameFromValueType(QelValueType type) {
    return Find(kTypes, [&](const TypeRow& r) { return r.type == type; }).name;
}

// A type without a row gives Null, the same answer as for VT::Null itself.
QelValueCType QELVALUE::GetValueCTypeFromValueType(QelValueType type) {
    return Find(kTypes, [&](const TypeRow& r) { return r.type == type; }).ctype;
}

QelValueCType QELVALUE::GetValueCTypeFromName(std::string_view name) {
    return Find(kCTypes, [&](const CTypeRow& r) { return r.name == name; }).ctype;
}

QelValueCType QELVALUE::GetValueCTypeFromPrefix(char prefix) {
    return Find(kCTypes, [&](const CTypeRow& r) { return r.prefix == prefix; }).ctype;
}

std::string_view QELVALUE::GetNameFromValueCType(QelValueCType ctype) {
    return Find(kCTypes, [&](const CTypeRow& r) { return r.ctype == ctype; }).name;
}

// Gives '-' for a ctype without a row; GetValueCTypeFromPrefix turns that character into Null.
char QELVALUE::GetPrefixFromValueCType(QelValueCType ctype) {
    return Find(kCTypes, [&](const CTypeRow& r) { return r.ctype == ctype; }).prefix;
}

// An unknown name reads as Missing, not as Error.
QelValueState QELVALUE::GetValueStateFromName(std::string_view name) {
    return Find(kStates, [&](const StateRow& r) { return r.name == name; }).state;
}

std::string_view QELVALUE::GetNameFromValueState(QelValueState state) {
    return Find(kStates, [&](const StateRow& r) { return r.state == state; }).name;
}

// Checks the shape, not the range: "300" passes for Byte. "-5" passes for Integer but not for
// DWord, "1.5" passes for Float but not for Integer, and types without a case accept any text.
bool QELVALUE::IsValid(QelValueType type, const std::string& text) {
    if (text.empty()) return true;
    switch (type) {
    case VT::Float: return IsNumericText(text, true, true);
    case VT::Integer:
    case VT::Int64:
    case VT::TimeSpan: return IsNumericText(text, true, false);
    case VT::Byte:
    case VT::Word:
    case VT::DWord:
    case VT::QWord:
    case VT::ObjectId: return IsNumericText(text, false, false);
    default: return true;
    }
}

std::string QELVALUE::EnsureUTF8(std::string text) {
    // One invalid byte makes the whole text count as ISO 8859-1: a lone E9 becomes C3 A9, and a
    // valid multi-byte sequence beside it is converted byte by byte too.
    if (utf8::find_invalid(text.begin(), text.end()) == text.end()) return text;
    return qel::Iso88591ToUtf8(text);
}

// --- type detection -------------------------------------------------------------

QelValueType QELVALUE::GetValueTypeFromString(std::string_view text, std::string& valueText) {
    // Cleared first, so results that carry no value part leave it empty. The text must not be a
    // view into valueText itself, whose content is lost here.
    valueText.clear();
    if (text.empty()) {
        QEL_DETECT_LOG(Info, "QELVALUE::GetValueTypeFromString -> empty string");
        return VT::Empty;
    }
    const char first = text.front();
    if (first == '<') {
        if (text == "<empty>") return VT::Empty;
        if (text == "<null>") return VT::Null;
        QEL_DETECT_LOG(Info, "QELVALUE::GetValueTypeFromString -> unknown dpt string: {}", text);
        return VT::Null;
    }
    if (first == '"' || first == '\'') {
        // A lone quote character counts as an empty String.
        if (text.size() == 1) return VT::String;
        const std::size_t end = text.find(first, 1);
        if (end == std::string_view::npos) {
            QEL_DETECT_LOG(Error, "QELVALUE::GetValueTypeFromString -> missing end quote in string: {}", text);
            return VT::Null;
        }
        // Takes what lies between the quotes and drops anything behind them. The other kind of
        // quote may appear inside, because only the opening character is searched for.
        valueText = text.substr(1, end - 1);
        return VT::String;
    }
    // Comes before the searches for marks, so a leading type letter decides alone: n42 is Integer
    // with "42", and n4,2 is still Integer.
    if (const VT byLetter = DetectByLetter(first); byLetter != VT::Empty) {
        valueText = text.substr(1);
        return byLetter;
    }
    // Tested before the comma, so "21,5%" is Scaling with the value text "21,5", its comma kept.
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        valueText = text.substr(0, percent);
        return VT::Scaling;
    }
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
        valueText = text;
        // Only the first comma turns into a dot: "12,5" is handed back as "12.5".
        valueText[comma] = '.';
        return VT::Float;
    }
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        if (text.find(':') != std::string_view::npos) {
            valueText = text;
            // The length decides: "12:30:00" has 8 characters and is a Time, while a text of 10 or
            // more is a DayTime.
            return text.size() <= 9 ? VT::Time : VT::DayTime;
        }
        if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
            // Two dashes make a date, as in "2024-01-31"; a text with a single one names no type.
            if (text.find('-', dash + 1) != std::string_view::npos) {
                valueText = text;
                return VT::Date;
            }
            return UnknownType(text);
        }
        // Reached by a word whose first letter is not a type letter, such as "Kitchen".
        if (IsAlpha(first)) {
            valueText = text;
            return VT::String;
        }
        return DetectNumber(text, valueText);
    }
    if (text.find('.', dot + 1) != std::string_view::npos) {
        valueText = text;
        // "31.01.2024" is a Date and "31.01.2024 12:30" a DateTime; a text with one dot, such as
        // "21.5", goes on to Float.
        return text.find(':') != std::string_view::npos ? VT::DateTime : VT::Date;
    }
    if (HasLetter(text)) return UnknownType(text);
    valueText = text;
    return VT::Float;
}

// --- comparison -------------------------------------------------------------------

namespace {

// Doubles this close count as equal: 21.0 and 21.001 do, 21.0 and 21.002 do not. Equality
// therefore does not chain: 0 equals 0.001 and 0.001 equals 0.002, yet 0 is less than 0.002.
constexpr double kDoubleTolerance = 0.00119;

bool LessHms(const QELTIME& a, const QELTIME& b) {
    // Hours decide first, then minutes, then seconds, so 1:59:59 is less than 2:00:00; the date
    // fields play no part.
    return std::tie(a.Hour, a.Minute, a.Second) < std::tie(b.Hour, b.Minute, b.Second);
}

bool SameHms(const QELTIME& a, const QELTIME& b) {
    return a.Hour == b.Hour && a.Minute == b.Minute && a.Second == b.Second;
}

}  // namespace

bool QELVALUE::operator<(const QELVALUE& other) const {
    // Values of different types are unordered: a < b and b < a are both false, and IsEqual is
    // false as well.
    if (Type != other.Type) return false;
    const QelValuePayload& a = Data;
    const QelValuePayload& b = other.Data;
    switch (Type) {
    case VT::Binary: return (a.Byte != 0) < (b.Byte != 0);
    case VT::Integer:
    case VT::TimeSpan: return a.Long < b.Long;
    case VT::Int64: return a.LongLong < b.LongLong;
    case VT::Byte:
    case VT::SceneNumber: return a.Byte < b.Byte;
    case VT::Word:
    case VT::DWord:
    case VT::ObjectId: return a.DWord < b.DWord;
    case VT::QWord: return a.DWordLong < b.DWordLong;
    case VT::String: return Text < other.Text;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::DayTime:
    case VT::CurrentDateTime:
    case VT::CurrentTime:
    case VT::CurrentDate: return Seconds(a.Time) < Seconds(b.Time);
    case VT::Delay: return LessHms(a.Time, b.Time);
    default:
        // The gap must exceed the tolerance, so values that IsEqual accepts as equal are not less.
        // A NaN on either side gives false.
        if (IsFloatLike(Type)) return std::fabs(a.Double - b.Double) > kDoubleTolerance && a.Double < b.Double;
        return false;
    }
}

bool QELVALUE::IsEqual(const QELVALUE& other, bool nanEqual) const {
    if (Type != other.Type) return false;
    const QelValuePayload& a = Data;
    const QelValuePayload& b = other.Data;
    switch (Type) {
    case VT::Null:
    case VT::Empty: return true;
    case VT::Binary:
    case VT::Byte:
    // For Binary this relies on Byte holding exactly 0 or 1; operator< reduces it to zero or
    // non-zero first.
    case VT::SceneNumber: return a.Byte == b.Byte;
    case VT::Integer:
    case VT::TimeSpan: return a.Long == b.Long;
    case VT::Word:
    case VT::DWord:
    case VT::ObjectId: return a.DWord == b.DWord;
    case VT::Int64: return a.LongLong == b.LongLong;
    case VT::QWord: return a.DWordLong == b.DWordLong;
    case VT::String: return Text == other.Text;
    case VT::Date:
    case VT::Time:
    case VT::DateTime:
    case VT::CurrentDateTime:
    case VT::CurrentTime:
    case VT::CurrentDate: return Seconds(a.Time) == Seconds(b.Time);
    case VT::DayTime:
        // The days of this value must all be among those of the other, so the order of the
        // operands matters: mask 2 equals mask 6, but mask 6 does not equal mask 2. An empty mask
        // on the left fits any day.
        return SameHms(a.Time, b.Time) && (a.Time.WeekdayMask & ~b.Time.WeekdayMask) == 0;
    case VT::Delay: return SameHms(a.Time, b.Time);
    default:
        if (!IsFloatLike(Type)) return false;
        // operator== passes nanEqual as false, so a NaN value differs even from itself there.
        if (std::isnan(a.Double) || std::isnan(b.Double))
            return nanEqual && std::isnan(a.Double) && std::isnan(b.Double);
        // Equal infinities have no finite difference.
        return a.Double == b.Double || std::fabs(a.Double - b.Double) <= kDoubleTolerance;
    }
}

bool QELVALUE::CompatibleForCompare(const QELVALUE& other) const {
    if (Type == other.Type) return true;
    // An Empty side is refused silently, ahead of the logged refusal below.
    if (Type == VT::Empty || other.Type == VT::Empty) return false;
    if (other.Type != VT::Binary) {
        QEL_LOG(Error, "CompatibleForCompare of QELVALUE unknown not supported!");
        return false;
    }
    // A float-like value goes with a Binary only inside this range: 0.5 and 1.0 do, 0.0 and 21.5
    // do not. With the sides swapped the check above has already refused, so the relation is not
    // symmetric.
    return IsFloatLike(Type) && Data.Double >= 0.0001 && Data.Double < 1.0005;
}
