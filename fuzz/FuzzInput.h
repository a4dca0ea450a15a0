#pragma once
// The layout every target reads: a selector byte, then a text; a NUL byte
// splits the text into two parts where a target needs two.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace Fuzz {

struct Input {
    std::uint8_t selector = 0;
    std::string_view text;

    Input(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        selector = data[0];
        text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    }

    // The text before the first NUL, and the rest after it (empty without one).
    std::string_view First() const { return text.substr(0, text.find('\0')); }
    std::string_view Second() const {
        const std::size_t nul = text.find('\0');
        return nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    }
};

// What a target prepares once before the first input (nothing unless it says).
void Setup();

}  // namespace Fuzz

// Stops the run with a report when a property of the library does not hold.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
