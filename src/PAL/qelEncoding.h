#pragma once
// Base64 (standard alphabet, "=" padding) and ISO-8859-1/UTF-8 conversion.
// Stateless; callable from any thread. Bytes are handled as unsigned char, so
// the results do not depend on the signedness of char.
#include <string>
#include <string_view>

// Required buffer size is (length + 3) * 4 / 3: the text plus a terminating
// zero. A null `out` stores that size in outLength and returns false.
bool EncodeBase64(const char* in, unsigned length, char* out, unsigned& outLength);
bool EncodeBase64(const std::string& in, std::string& out);

// Needs capacity >= 3 * length / 4 + 1. Characters outside the alphabet are
// skipped, decoding stops at the first "=", and a zero byte follows the
// result. Returns the number of decoded bytes (0 when the buffer is too small).
unsigned DecodeBase64(const char* in, unsigned length, char* out, unsigned capacity);
unsigned DecodeBase64(const std::string& in, std::string& out);

namespace qel {

std::string Utf8ToIso88591(std::string_view text);
std::string Iso88591ToUtf8(std::string_view text);

}  // namespace qel
