/*
 * Translates condition texts to codes and back, and builds a trigger condition from a line such as
 * "Temp >= 20". Constant tables hold the texts, and two templates search them in either direction.
 * InitTriggerConditionFromString splits the line at its sign, looks up the datapoint on the left
 * and then reads the right side. The datapoint must be found first, because its value type is the
 * one the operands are read with.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Config/qelCondition.h"
#include "Config/qelConditionDetail.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenum.h"

using VT = QelValueType;
using namespace ConditionDetail;
using CONDITION = QelSingleCondition::CONDITION;
using OPERATOR = QelSingleCondition::OPERATOR;

namespace {

// The length must equal the number of characters in the text, as 4 does for "into". TextOf cuts
// the text to it and CodeOf compares it with the size of the input, so a row with another number
// can no longer be found by its text.
template <class E>
struct TextRow {
    std::size_t length;
    std::string_view text;
    E code;
};

constexpr TextRow<CONDITION> kConditionTypes[] = {
    {2, "in", QelSingleCondition::DP_VALUE_IN_RANGE},
    {2, "eq", QelSingleCondition::DP_EXACTVALUE},
    {4, "into", QelSingleCondition::DP_VALUE_IN_RANGE_FROM_TO},
    {3, "out", QelSingleCondition::DP_VALUE_OUT_OF_RANGE},
    {2, "gt", QelSingleCondition::DP_GREATER},
    {2, "ge", QelSingleCondition::DP_GREATEROREQUAL},
    {2, "lt", QelSingleCondition::DP_LESS},
    {2, "le", QelSingleCondition::DP_LESSOREQUAL},
    {2, "ne", QelSingleCondition::DP_UNEQUAL},
};

// Shares the CONDITION type with the table above but is searched separately, so "eq" is no trigger
// type and "change" no condition type.
constexpr TextRow<CONDITION> kTriggerTypes[] = {
    {2, "no", QelSingleCondition::DP_VALUE_CHECK_ONLY},
    {6, "change", QelSingleCondition::DP_VALUE_CHECK_CHANGE},
    {6, "update", QelSingleCondition::DP_VALUE_CHECK_UPDATE},
};

constexpr TextRow<OPERATOR> kOperators[] = {
    {3, "and", QelSingleCondition::OP_AND},
    {2, "or", QelSingleCondition::OP_OR},
    {3, "xor", QelSingleCondition::OP_XOR},
};

template <class E, std::size_t N>
std::optional<std::string_view> TextOf(const TextRow<E> (&table)[N], E code) {
    for (const auto& row : table)
        if (row.code == code) return row.text.substr(0, row.length);
    return std::nullopt;
}

template <class E, std::size_t N>
std::optional<E> CodeOf(const TextRow<E> (&table)[N], std::string_view text) {
    for (const auto& row : table)
        if (row.length == text.size() && row.text == text) return row.code;
    return std::nullopt;
}

// White space as isspace accepts it in the C locale.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// For a text of blanks only the search gives npos, which std::min turns into the full size, so
// everything is erased.
void TrimLeft(std::string& text) { text.erase(0, std::min(text.find_first_not_of(kSpace), text.size())); }

void TrimRight(std::string& text) {
    const std::size_t last = text.find_last_not_of(kSpace);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

// The id after "ID@" as std::stoul reads it on a 32-bit target, alike on every target.
unsigned int ParseObjectId(const std::string& text) {
    unsigned long long id = 0;
    try {
        id = std::stoull(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("stoul");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoul");
    }
    // Needed because the wider type holds more than 32 bits: 4294967296 converts without an error
    // above and is refused here.
    if (id > 0xFFFFFFFFull) throw std::out_of_range("stoul");
    return static_cast<unsigned int>(id);
}

}  // namespace

std::optional<std::string_view> QelSingleCondition::ConditionTypeToString(CONDITION code) {
    return TextOf(kConditionTypes, code);
}
std::optional<CONDITION> QelSingleCondition::ConditionTypeFromString(std::string_view text) {
    return CodeOf(kConditionTypes, text);
}
std::optional<std::string_view> QelSingleCondition::TriggerTypeToString(CONDITION code) {
    return TextOf(kTriggerTypes, code);
}
std::optional<CONDITION> QelSingleCondition::TriggerTypeFromString(std::string_view text) {
    return CodeOf(kTriggerTypes, text);
}
std::optional<std::string_view> QelSingleCondition::OperatorTypeToString(OPERATOR code) {
    return TextOf(kOperators, code);
}
std::optional<OPERATOR> QelSingleCondition::OperatorTypeFromString(std::string_view text) {
    return CodeOf(kOperators, text);
}

unsigned int QelSingleCondition::GetNumberOfOperands(CONDITION code) {
    switch (code) {
    case DP_VALUE_IN_RANGE:
    case DP_VALUE_CHECK_CHANGE:
    case DP_VALUE_IN_RANGE_FROM_TO:
    case DP_VALUE_OUT_OF_RANGE: return 2;
    case DP_EXACTVALUE:
    case DP_GREATER:
    case DP_GREATEROREQUAL:
    case DP_LESS:
    case DP_LESSOREQUAL:
    case DP_UNEQUAL:
    case DP_VALUE_CHECK_UPDATE: return 1;
    // DP_VALUE_CHECK_ONLY ends here too: it takes no operand.
    default: return 0;
    }
}

// Splits at the first sign character, so later ones belong to the right side: "a<=5" gives "a" and
// "5", while "a==5" gives "a" and "=5". On failure the type is DP_NONE and both output strings
// keep their contents. Neither may be the text itself, which is still read after the left one is
// assigned.
bool QelSingleCondition::SplitConditionString(const std::string& text, std::string& left, CONDITION& type,
                                               std::string& right) {
    type = DP_NONE;
    if (text.empty()) return false;
    // A NUL ends the text as far as the sign is concerned.
    const std::size_t at = text.find_first_of(std::string_view("<>=[]\0", 6));
    if (at == std::string::npos || text[at] == '\0') return false;
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    CONDITION found = DP_NONE;
    std::size_t length = 1;
    switch (text[at]) {
    case '<':
        if (next == '=' || next == '>') length = 2;
        found = next == '=' ? DP_LESSOREQUAL : next == '>' ? DP_UNEQUAL : DP_LESS;
        break;
    case '=': found = DP_EXACTVALUE; break;
    case '>':
        if (next == '=') length = 2;
        found = next == '=' ? DP_GREATEROREQUAL : DP_GREATER;
        break;
    case '[':
        // A bracket counts only as half of a pair. With any other neighbour the code stays
        // DP_NONE, and the return below comes before the substr that would skip two characters.
        length = 2;
        if (next == ']') found = DP_VALUE_IN_RANGE;
        if (next == '[') found = DP_VALUE_IN_RANGE_FROM_TO;
        break;
    default:  // ']'
        length = 2;
        if (next == '[') found = DP_VALUE_OUT_OF_RANGE;
        break;
    }
    if (found == DP_NONE) return false;
    type = found;
    left = text.substr(0, at);
    right = text.substr(at + length);
    return true;
}

// An "ID@" anywhere in the text wins over a name, and a bad number after it throws out of this
// method. Both ways end in a cast that gives null when the object found is no QelDP. The name is
// trimmed only on the right here, since the caller has trimmed its left.
std::shared_ptr<QelDP> QelSingleCondition::FindDataPoint(std::string left) const {
    if (const std::size_t marker = left.find("ID@"); marker != std::string::npos)
        return std::dynamic_pointer_cast<QelDP>(GetContainer().GetObject_ptr(ParseObjectId(left.substr(marker + 3))));
    TrimRight(left);
    if (!GetContainer().GetDOM_ptr()) return {};
    const auto dataPoints = std::dynamic_pointer_cast<QelEnum>(GetContainer().GetObject_ptr(5));
    if (!dataPoints) return {};
    return std::dynamic_pointer_cast<QelDP>(dataPoints->GetObjectByName_ptr(left, QelDP::TypeCode));
}

bool QelSingleCondition::InitTriggerConditionFromString(const std::string& text) {
    std::string left;
    std::string right;
    CONDITION type = DP_NONE;
    if (text.empty() || !SplitConditionString(text, left, type, right)) return false;
    // Set before the lookup, so the new type stays even when no datapoint is found and the result
    // is false.
    SetConditionType(type);
    TrimLeft(left);
    const std::shared_ptr<QelDP> dp = FindDataPoint(std::move(left));
    // Without a datapoint no operand changes: the right values would take the
    // types their texts suggest.
    if (!dp) return false;

    ClearDependecyTypes();
    m_valLeft = ObjectIdValue(dp->GetID());
    SetDependecyTypes();
    QELVALUE first(dp->GetValueType());
    QELVALUE second;
    bool result = true;
    TrimLeft(right);
    if (const std::size_t comma = right.find(','); comma != std::string::npos) {
        std::string firstText = right.substr(0, comma);
        // Only the first comma separates, whatever the condition type: "1,2,3" gives "1" and
        // "2,3".
        std::string secondText = right.substr(comma + 1);
        TrimRight(firstText);
        TrimLeft(secondText);
        TrimRight(secondText);
        result = first.FromString(firstText);
        second = QELVALUE(first.Type);
        // The call stands left of && so that the second text is read even when the first one
        // failed.
        result = second.FromString(secondText) && result;
    } else {
        TrimRight(right);
        result = first.FromString(right);
    }
    // An operand is stored even when reading its text failed, unless its type is Empty; then the
    // member and its flag stay as they were.
    if (first.Type != VT::Empty) {
        m_valRight1 = first;
        m_bRight1Converted = true;
    }
    if (second.Type != VT::Empty) {
        m_valRight2 = second;
        m_bRight2Converted = true;
    }
    return result;
}
