// Base64 (both interfaces, exact buffers) and the strict base64url of the web
// tokens. Decoding what was encoded gives the bytes back; the strict decoder
// takes only the one text that encodes its result.
#include <cstring>
#include <memory>
#include <string>

#include "Config/qelAuthKeys.h"
#include "FuzzInput.h"
#include "PAL/qelEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto length = static_cast<unsigned>(size);

    std::string encoded;
    FUZZ_CHECK(EncodeBase64(bytes, encoded));
    std::string decoded;
    DecodeBase64(encoded, decoded);
    FUZZ_CHECK(bytes.empty() ? decoded.empty() : decoded == bytes);

    // The buffer forms with exactly the sizes they ask for.
    unsigned required = 0;
    FUZZ_CHECK(!EncodeBase64(bytes.data(), length, nullptr, required));
    const auto out = std::make_unique<char[]>(required);
    unsigned outLength = required;
    FUZZ_CHECK(EncodeBase64(bytes.data(), length, out.get(), outLength));
    FUZZ_CHECK(outLength < required && std::string(out.get(), outLength) == encoded && out[outLength] == '\0');

    const unsigned capacity = 3 * length / 4 + 1;
    const auto plain = std::make_unique<char[]>(capacity);
    const unsigned n = DecodeBase64(bytes.data(), length, plain.get(), capacity);
    FUZZ_CHECK(n < capacity && plain[n] == '\0');
    std::string asString;
    FUZZ_CHECK(DecodeBase64(bytes, asString) == n && asString == std::string(plain.get(), n));

    const std::string url = Auth::JWT::EncodeBase64Url(bytes);
    FUZZ_CHECK(Auth::JWT::DecodeBase64Url(url) == bytes);
    if (const auto strict = Auth::JWT::DecodeBase64Url(bytes)) FUZZ_CHECK(Auth::JWT::EncodeBase64Url(*strict) == bytes);
    return 0;
}
