/*
 * Building blocks of a scan driven by a pattern with placeholders in braces. ParseSpec decodes one
 * placeholder, MatchLiteral steps over the text between placeholders, and the Read functions
 * convert one field each. Progress is kept in the caller's views, which are shortened from the
 * front. A Read function shortens its input only on success, so after a failure the input still
 * starts where the field did.
 */
#include "Common/qelScan.h"

#include <limits>

namespace Helper::ScanDetail {

namespace {

// The input a placeholder may consume: blanks skipped, then at most `width` characters.
std::string_view Field(std::string_view in, const Spec& spec) {
    in = SkipBlanks(in);
    // Width 0 means no limit. Skipped blanks do not count: width 2 on "  1234" reads 12.
    return spec.width == 0 ? in : in.substr(0, spec.width);
}

// Consumes what a successful read used of `field` from `in`.
void Consume(std::string_view& in, std::string_view field, const char* end) {
    // `field` and `end` must point into the same characters as `in`. For "  42x" two blanks and
    // two digits are removed and "x" remains.
    const std::size_t skipped = static_cast<std::size_t>(field.data() - in.data());
    in.remove_prefix(skipped + static_cast<std::size_t>(end - field.data()));
}

// Chooses the base from the prefix and removes "0x", which from_chars does not accept. "0x1F" is
// 31, "017" is 15, and a lone "0" stays decimal. "08" counts as octal, so only its "0" is read.
int BaseOf(std::string_view& digits) {
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        return 16;
    }
    if (digits.size() >= 2 && digits[0] == '0') return 8;
    return 10;
}

// Reads an optionally signed magnitude. `negative` tells the sign.
bool ReadMagnitude(std::string_view& in, const Spec& spec, unsigned long long& magnitude, bool& negative) {
    const std::string_view field = Field(in, spec);
    std::string_view digits = field;
    negative = false;
    // The sign is taken here because from_chars accepts no sign for an unsigned type. The base
    // prefix is looked for after it, so "-0x10" reads as -16.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Plain hex expects no prefix: "0x1F" would read as 0 and stop at the "x".
    const int base = spec.prefixedBase ? BaseOf(digits) : spec.hex ? 16 : 10;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // Also reached when the digits exceed 64 bits; `in` has not moved yet.
    if (ec != std::errc{}) return false;
    Consume(in, field, end);
    return true;
}

}  // namespace

// Returns the length of the placeholder with its braces, or 0 if it is not a valid one: "{}" gives
// 2, "{:3d}" gives 5 with width 3. After a 0 the spec may already hold a width.
std::size_t ParseSpec(std::string_view pattern, Spec& spec) {
    if (pattern.size() < 2 || pattern[0] != '{') return 0;
    const std::size_t close = pattern.find('}');
    if (close == std::string_view::npos) return 0;
    std::string_view body = pattern.substr(1, close - 1);
    if (body.empty()) return close + 1;
    if (body[0] != ':') return 0;
    body.remove_prefix(1);
    std::size_t width = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), width);
    // The width is optional. One too large for the type stays in `body`, which then matches no
    // conversion and is refused.
    if (ec == std::errc{}) {
        spec.width = width;
        body.remove_prefix(static_cast<std::size_t>(end - body.data()));
    }
    if (body == "i")
        spec.prefixedBase = true;
    else if (body == "x")
        spec.hex = true;
    else if (!body.empty() && body != "d" && body != "g")
        return 0;
    return close + 1;
}

// Stops in front of the next "{" or at the pattern's end. A blank in the pattern matches any run
// of blanks, even none. On a mismatch both views have already moved up to the differing character.
bool MatchLiteral(std::string_view& in, std::string_view& pattern) {
    while (!pattern.empty() && pattern.front() != '{') {
        if (IsBlank(pattern.front())) {
            in = SkipBlanks(in);
        } else {
            if (in.empty() || in.front() != pattern.front()) return false;
            in.remove_prefix(1);
        }
        pattern.remove_prefix(1);
    }
    return true;
}

bool ReadInteger(std::string_view& in, const Spec& spec, long long& value) {
    unsigned long long magnitude = 0;
    bool negative = false;
    std::string_view rest = in;
    if (!ReadMagnitude(rest, spec, magnitude, negative)) return false;
    constexpr auto maxPositive = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus.
    if (magnitude > maxPositive + (negative ? 1u : 0u)) return false;
    // Negating in unsigned arithmetic avoids the signed overflow that the smallest value would
    // cause.
    value = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    in = rest;
    return true;
}

bool ReadUnsigned(std::string_view& in, const Spec& spec, unsigned long long& value) {
    bool negative = false;
    std::string_view rest = in;
    // Any minus is refused, even "-0". By then `value` may already hold the magnitude, so it
    // counts only when the result is true.
    if (!ReadMagnitude(rest, spec, value, negative) || negative) return false;
    in = rest;
    return true;
}

template <std::floating_point T>
bool ReadFloating(std::string_view& in, const Spec& spec, T& value) {
    const std::string_view field = Field(in, spec);
    std::string_view digits = field;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
        // from_chars takes a minus itself but no plus. Without this test "+-5" would read as -5
        // once the plus is gone.
        if (!digits.empty() && digits[0] == '-') return false;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Numbers outside the range of T fail here as well, such as 1e999 for a double.
    if (ec != std::errc{}) return false;
    Consume(in, field, end);
    return true;
}

// The template's body is in this source file, so the types other files may use are instantiated
// here.
template bool ReadFloating(std::string_view&, const Spec&, float&);
template bool ReadFloating(std::string_view&, const Spec&, double&);
template bool ReadFloating(std::string_view&, const Spec&, long double&);

bool ReadWord(std::string_view& in, const Spec& spec, std::string& value) {
    const std::string_view field = Field(in, spec);
    std::size_t n = 0;
    while (n < field.size() && !IsBlank(field[n])) ++n;
    // Field has already skipped leading blanks, so this happens only when no input is left.
    if (n == 0) return false;
    value.assign(field.substr(0, n));
    Consume(in, field, field.data() + n);
    return true;
}

}  // namespace Helper::ScanDetail
