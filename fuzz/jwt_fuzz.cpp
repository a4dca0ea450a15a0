// Web-token verification: whole tokens as received; tokens whose header and
// payload come from the input and carry a valid signature, so that the
// checks after the signature run; and tokens issued for a user name, which
// verify to that name.
#include <cstdint>
#include <optional>
#include <string>

#include "Config/qelAuthKeys.h"
#include "FuzzInput.h"

namespace {

using namespace Auth::JWT;

std::optional<Settings> g_settings;
constexpr std::int64_t kNow = 1715934600;  // 2024-05-17 08:30:00 UTC

std::string Signed(std::string_view header, std::string_view payload) {
    std::string token = EncodeBase64Url(header) + '.' + EncodeBase64Url(payload);
    const auto signature = g_settings->key.Sign(token);
    FUZZ_CHECK(signature.has_value());
    return token + '.' + EncodeBase64Url(*signature);
}

bool PrintableAscii(std::string_view text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

void Fuzz::Setup() {
    const auto pair = KeyPair::Create();
    FUZZ_CHECK(pair.has_value());
    g_settings.emplace(Settings{Ed25519Key(*pair), "tarnwick"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input in(data, size);
    switch (in.selector % 4) {
        case 0: (void)VerifyToken(*g_settings, in.text, kNow); break;
        case 1: (void)VerifyToken(*g_settings, Signed(R"({"alg":"EdDSA"})", in.text), kNow); break;
        case 2: (void)VerifyToken(*g_settings, Signed(in.First(), in.Second()), kNow); break;
        default: {
            const std::string token = IssueToken(*g_settings, in.text, kNow);
            const Verification result = VerifyToken(*g_settings, token, kNow);
            if (PrintableAscii(in.text))
                FUZZ_CHECK(result.status == Verification::Status::Valid && result.value == in.text);
            break;
        }
    }
    return 0;
}
