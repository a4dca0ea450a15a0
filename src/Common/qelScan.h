#pragma once
// The one scanning helper behind every parser of the library: a small
// pattern-driven reader over std::from_chars.
//
// Pattern syntax:
//   "{}"     one value; leading white space of the input is skipped
//   "{:i}"   an integer whose base comes from its prefix: 0x/0X hex, 0 octal
//   "{:x}"   a hexadecimal integer without prefix ("0x{:2x}" reads "0x1f")
//   "{:d}", "{:g}"  the same as "{}" (decimal integer, floating point)
//   "{:N}"   (also "{:Ni}", "{:Nx}", ...) the value is read from at most N characters
//   blank    matches any run of white space, including none
//   other    must match the input character
// Input after the last placeholder's text is ignored. Values are stored as
// they are read; the result is how many were read, so 0 means the first one
// failed.
// Supported targets: integers, floating point, char, std::string (a run of
// non-blank characters).
#include <cctype>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace Helper {

namespace ScanDetail {

struct Spec {
    bool prefixedBase = false;
    bool hex = false;
    std::size_t width = 0;  // 0: unlimited
};

// White space of the C locale.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view SkipBlanks(std::string_view in) {
    std::size_t i = 0;
    while (i < in.size() && IsBlank(in[i])) ++i;
    return in.substr(i);
}

// Parses the placeholder at the start of `pattern` ("{...}"); returns its length or 0 when malformed.
std::size_t ParseSpec(std::string_view pattern, Spec& spec);

bool ReadInteger(std::string_view& in, const Spec& spec, long long& value);
bool ReadUnsigned(std::string_view& in, const Spec& spec, unsigned long long& value);
// Read in T itself, so a number beyond float is refused as ScanNumber refuses it.
template <std::floating_point T>
bool ReadFloating(std::string_view& in, const Spec& spec, T& value);
bool ReadWord(std::string_view& in, const Spec& spec, std::string& value);

template <class T>
bool ReadValue(std::string_view& in, const Spec& spec, T& out) {
    if constexpr (std::is_same_v<T, char>) {
        if (in.empty()) return false;
        out = in.front();
        in.remove_prefix(1);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        unsigned long long v = 0;
        if (!ReadUnsigned(in, spec, v) || v > 1) return false;
        out = v != 0;
        return true;
    } else if constexpr (std::signed_integral<T>) {
        long long v = 0;
        if (!ReadInteger(in, spec, v)) return false;
        if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::unsigned_integral<T>) {
        unsigned long long v = 0;
        if (!ReadUnsigned(in, spec, v) || v > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::floating_point<T>) {
        T v = 0;
        if (!ReadFloating(in, spec, v)) return false;
        out = v;
        return true;
    } else {
        static_assert(std::is_same_v<T, std::string>, "unsupported scan target");
        return ReadWord(in, spec, out);
    }
}

// Matches literal pattern text up to the next placeholder. Returns false on a mismatch.
bool MatchLiteral(std::string_view& in, std::string_view& pattern);

// Literal text after the last placeholder must match as well ("{}:" needs the
// ':'); when it does not, the last value does not count.
inline std::size_t ScanImpl(std::string_view& in, std::string_view pattern, std::size_t read) {
    if (read > 0 && !MatchLiteral(in, pattern)) return read - 1;
    return read;
}

template <class First, class... Rest>
std::size_t ScanImpl(std::string_view& in, std::string_view pattern, std::size_t read, First& first, Rest&... rest) {
    if (!MatchLiteral(in, pattern)) return read;
    Spec spec;
    const std::size_t len = ParseSpec(pattern, spec);
    if (len == 0) return read;
    pattern.remove_prefix(len);
    if (!ReadValue(in, spec, first)) return read;
    return ScanImpl(in, pattern, read + 1, rest...);
}

}  // namespace ScanDetail

template <class... T>
std::size_t Scan(std::string_view text, std::string_view pattern, T&... out) {
    return ScanDetail::ScanImpl(text, pattern, 0, out...);
}

// Scan that also hands back in `rest` the input after what it consumed
// (meaningful when every value was read).
template <class... T>
std::size_t ScanPrefix(std::string_view text, std::string_view pattern, std::string_view& rest, T&... out) {
    rest = text;
    return ScanDetail::ScanImpl(rest, pattern, 0, out...);
}

// The default scan of one number, Scan(text, "{}", out) == 1, without the
// pattern: blanks skipped, an optional sign, the rest of the text ignored.
// Gives std::errc::invalid_argument when no number starts the text and
// std::errc::result_out_of_range when it does not fit T; `out` is written
// only on success.
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
[[gnu::always_inline]] inline std::errc ScanNumber(std::string_view text, T& out) {
    text = ScanDetail::SkipBlanks(text);
    const char* first = text.data();
    const char* const last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return std::errc::invalid_argument;
    }
    T value{};
    const std::errc error = std::from_chars(first, last, value).ec;
    if (error == std::errc{}) out = value;
    return error;
}

template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
[[gnu::always_inline]] inline bool ScanValue(std::string_view text, T& out) {
    return ScanNumber(text, out) == std::errc{};
}

// Convenience: all placeholders read.
template <class... T>
bool ScanAll(std::string_view text, std::string_view pattern, T&... out) {
    return Scan(text, pattern, out...) == sizeof...(T);
}

}  // namespace Helper
