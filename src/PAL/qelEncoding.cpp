/*
 * Converts bytes to and from Base64 text, and text between ISO-8859-1 and UTF-8. The Base64
 * overloads for raw buffers and for strings check sizes and then share two loops, EncodeInto and
 * DecodeInto, which rely on the caller for room and return the count written. The string overloads
 * fill a large enough temporary, cut it to that count and move it to the output, so input and
 * output may be the same string.
 */
#include "PAL/qelEncoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
// Both markers lie above 63, so they cannot be mistaken for a six-bit value.
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kEnd = 0xFE;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kSkip;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table[static_cast<unsigned char>(kPad)] = kEnd;
    return table;
}

constexpr auto kDecode = MakeDecodeTable();

// Computed in 64 bits, as the result can exceed unsigned. Length 4 gives 28 / 3 = 9: eight
// characters and the zero.
std::uint64_t EncodeBufferSize(std::uint64_t length) { return (length + 3) * 4 / 3; }
// Length 8 gives 7: at most six bytes and the zero.
std::uint64_t DecodeBufferSize(std::uint64_t length) { return 3 * length / 4 + 1; }

// Writes 4 * ceil(length / 3) characters; returns their count.
std::size_t EncodeInto(const unsigned char* in, std::size_t length, char* out) {
    char* const begin = out;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = kAlphabet[(v >> 6) & 0x3F];
        *out++ = kAlphabet[v & 0x3F];
    }
    const std::size_t rest = length - i;
    if (rest != 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        // Missing bytes count as zero bits: "Ma" gives 0x4D6100, whose first three six-bit values
        // 19, 22 and 4 print as "TWE" before the "=".
        if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : kPad;
        *out++ = kPad;
    }
    return static_cast<std::size_t>(out - begin);
}

// The caller guarantees room for 3 * length / 4 bytes.
std::size_t DecodeInto(const unsigned char* in, std::size_t length, unsigned char* out) {
    unsigned char* const begin = out;
    std::uint32_t group = 0;
    unsigned pending = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t v = kDecode[in[i]];
        if (v == kSkip) continue;
        if (v == kEnd) {
            // Two values make one byte, three make two; a lone value is malformed and dropped.
            if (pending >= 2) *out++ = static_cast<unsigned char>(group >> (pending * 6 - 8));
            // For "TWE=" group holds 18 bits, 79236: shifted by 3 * 6 - 8 = 10 it gives 77 ('M'),
            // and shifted by 2 its low byte is 97 ('a').
            if (pending == 3) *out++ = static_cast<unsigned char>(group >> 2);
            break;
        }
        group = (group << 6) | v;
        if (++pending == 4) {
            *out++ = static_cast<unsigned char>(group >> 16);
            *out++ = static_cast<unsigned char>(group >> 8);
            *out++ = static_cast<unsigned char>(group);
            group = 0;
            pending = 0;
        }
    }
    return static_cast<std::size_t>(out - begin);
}

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

bool EncodeBase64(const char* in, unsigned length, char* out, unsigned& outLength) {
    if (in == nullptr) return false;
    const std::uint64_t required = EncodeBufferSize(length);
    // The size query needs a non-null `in` too; a size beyond the range of unsigned is stored as
    // 0.
    if (out == nullptr) {
        outLength = required > std::numeric_limits<unsigned>::max() ? 0 : static_cast<unsigned>(required);
        return false;
    }
    if (outLength < required) return false;
    // Clearing the whole buffer supplies the terminating zero, since EncodeInto writes none. It
    // happens before `in` is read, so the two buffers must not overlap. Afterwards outLength
    // changes from the capacity to the text length without that zero.
    std::memset(out, 0, outLength);
    outLength = static_cast<unsigned>(EncodeInto(Bytes(in), length, out));
    return true;
}

bool EncodeBase64(const std::string& in, std::string& out) {
    if (in.size() > std::numeric_limits<unsigned>::max()) return false;
    std::string encoded((in.size() + 2) / 3 * 4, '\0');
    encoded.resize(EncodeInto(Bytes(in.data()), in.size(), encoded.data()));
    out = std::move(encoded);
    return true;
}

unsigned DecodeBase64(const char* in, unsigned length, char* out, unsigned capacity) {
    // A result of 0 stands both for a refused call and for text that decodes to nothing.
    if (in == nullptr || out == nullptr || capacity < DecodeBufferSize(length)) return 0;
    std::memset(out, 0, capacity);
    const std::size_t n = DecodeInto(Bytes(in), length, reinterpret_cast<unsigned char*>(out));
    out[n] = '\0';
    return static_cast<unsigned>(n);
}

unsigned DecodeBase64(const std::string& in, std::string& out) {
    if (in.empty() || in.size() > std::numeric_limits<unsigned>::max()) {
        out.clear();
        return 0;
    }
    std::string decoded(static_cast<std::size_t>(DecodeBufferSize(in.size())), '\0');
    // The length comes from the returned count, so decoded zero bytes stay in the string.
    decoded.resize(DecodeInto(Bytes(in.data()), in.size(), reinterpret_cast<unsigned char*>(decoded.data())));
    out = std::move(decoded);
    return static_cast<unsigned>(out.size());
}

namespace qel {

std::string Iso88591ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Two bytes carry the eight bits as 2 + 6: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string Utf8ToIso88591(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xC0 && b <= 0xDF) {
            if (i + 1 == n) break;  // truncated sequence at the end: dropped
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if ((next & 0xC0) == 0x80) {
                // The lead's two low bits become the top of the byte: 0xC3 0xA9 gives 0xC0 | 0x29
                // = 0xE9.
                out.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
                ++i;
                continue;
            }
        }
        // ASCII arrives here, and so do a lead without a continuation byte and bytes from 0xE0 up;
        // they are copied unchanged.
        out.push_back(static_cast<char>(b));
    }
    return out;
}

}  // namespace qel
