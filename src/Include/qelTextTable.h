#pragma once
// Text forms of enumerations through constant tables of {text, value}: a text
// not in the table gives the zero value, a value not in it "<unknown>".
#include <cstddef>
#include <string_view>

namespace Helper {

inline constexpr std::string_view UnknownText = "<unknown>";

template <class E>
struct TextRow {
    std::string_view text;
    E value;
};

// Exact, case-sensitive match of the whole text.
template <class E, std::size_t N>
constexpr E ValueOfText(const TextRow<E> (&table)[N], std::string_view text) {
    for (const auto& row : table)
        if (row.text == text) return row.value;
    return E{};
}

template <class E, std::size_t N>
constexpr std::string_view TextOfValue(const TextRow<E> (&table)[N], E value) {
    for (const auto& row : table)
        if (row.value == value) return row.text;
    return UnknownText;
}

}  // namespace Helper
