/*
 * Turns an error code into text, asking strerror_r for system codes and a fixed table for the
 * library's own, with one common text for a code that yields none.
 */
#include "PAL/qelError.h"

#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace {

struct ErrorText {
    std::uint32_t code;
    std::string_view text;
};

constexpr std::array<ErrorText, 11> kErrorTexts{{
    {0x10002, "Object already open."},
    {0x10003, "Object not open."},
    {0x1000B, "Invalid parameter #1."},
    {0x1000C, "Invalid parameter #2."},
    {0x1000D, "Invalid parameter #3."},
    {0x1000E, "Invalid parameter #4."},
    {0x1000F, "Invalid parameter #5."},
    {0x10010, "Invalid parameter #6."},
    {0x10011, "Invalid parameter #7."},
    {0x10012, "Invalid parameter #8."},
    {0x10013, "Invalid parameter #9."},
}};

constexpr std::string_view kUnknown = "<unknown error>";

// strerror_r comes in two flavours; both are handled so the code builds with
// either declaration.
[[maybe_unused]] const char* PickText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
// The GNU flavour returns the address of the text, which need not be the buffer, so the buffer is
// ignored. Overload resolution on the result of strerror_r picks the right function.
[[maybe_unused]] const char* PickText(const char* result, const char*) { return result; }

}  // namespace

std::string_view QelError::MessageOf(std::uint32_t code) {
    if (code < 0x10000) {
        thread_local std::array<char, 256> buffer{};
        // Without this, a call that writes nothing would show the thread's previous text.
        buffer[0] = '\0';
        const char* text = PickText(strerror_r(static_cast<int>(code), buffer.data(), buffer.size()), buffer.data());
        if (text == nullptr || *text == '\0') return kUnknown;
        return text;
    }
    for (const auto& row : kErrorTexts)
        if (row.code == code) return row.text;
    return kUnknown;
}

std::string_view QelError::GetLastErrorMessage() const { return MessageOf(GetLastError()); }

// Doubled braces print as one: code 0x10003 gives " {Object not open. (65539)}". The code comes by
// value, so text and number agree even if another thread stores a new error meanwhile.
std::string QelError::SuffixOf(std::uint32_t code) { return fmt::format(" {{{} ({})}}", MessageOf(code), code); }
