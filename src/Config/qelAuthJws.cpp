/*
 * Issues and checks compact signed tokens that carry a JSON payload. Issuing joins the encoded
 * header and payload with a dot, signs exactly that text and appends the encoded signature.
 * Checking splits the text at its two dots, confirms the header, passes the received bytes and the
 * signature to the key, and then reads the claims. Each failed step ends the check at once with a
 * status and a reason, so the order of the steps decides which reason a caller sees.
 */
#include <stdexcept>

#include <boost/json.hpp>

#include "Config/qelAuthKeys.h"

namespace Auth::JWT {

namespace {

using Status = Verification::Status;

Verification Refuse(Status status, std::string reason) { return {status, std::move(reason)}; }

// The error-code overload turns malformed text into an empty result instead of an exception. Valid
// JSON that is not an object, such as an array, is refused the same way.
std::optional<boost::json::object> ParseObject(const std::string& text) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    return std::move(value.as_object());
}

// Null when the member is absent. The pointer refers into `object`, so it must not outlive it.
const boost::json::value* Member(const boost::json::object& object, std::string_view name) {
    return object.if_contains(name);
}

// The reason a time claim refuses the token at `now`, or empty.
std::string CheckTimeClaims(const boost::json::object& payload, std::int64_t now) {
    struct Claim {
        std::string_view name;
        bool refusedWhenNowIsBefore;  // iat, nbf: refused before; exp: refused after
        std::string_view reason;
    };
    static constexpr Claim kClaims[] = {
        {"exp", false, "token expired"},
        {"nbf", true, "token not yet valid"},
        {"iat", true, "token issued in the future"},
    };
    // Compared as double, so a claim may be an integer or a fraction; second counts below 2^53
    // convert exactly.
    const double current = static_cast<double>(now);
    for (const Claim& claim : kClaims) {
        const boost::json::value* value = Member(payload, claim.name);
        // An absent claim sets no limit; the tokens of IssueToken carry "iat" alone of the three.
        if (!value) continue;
        if (!value->is_number()) return "claim " + std::string(claim.name) + " is not a number";
        const double at = value->to_number<double>();
        // Equality passes in both directions: with now = 100, exp 100 and nbf 100 are accepted,
        // while exp 99 and nbf 101 are refused.
        if (claim.refusedWhenNowIsBefore ? current < at : current > at) return std::string(claim.reason);
    }
    return {};
}

}  // namespace

std::string IssueToken(const Settings& settings, std::string_view username, std::int64_t issuedAt) {
    static const std::string kHeader = EncodeBase64Url(R"({"typ":"JWS","alg":"EdDSA"})");
    boost::json::object payload;
    payload["iss"] = settings.issuer;
    payload["iat"] = issuedAt;
    payload["username"] = username;
    std::string token = kHeader;
    token += '.';
    token += EncodeBase64Url(boost::json::serialize(payload));
    // Signed before the second dot is added, because VerifyToken checks the signature over the
    // text up to that dot, without it.
    const std::optional<std::string> signature = settings.key.Sign(token);
    // Sign gives the same empty result for both causes; CanSign tells them apart for the message.
    if (!signature) throw std::runtime_error(settings.key.CanSign() ? "signing failed" : "the key cannot sign");
    token += '.';
    token += EncodeBase64Url(*signature);
    return token;
}

Verification VerifyToken(const Settings& settings, std::string_view token, std::int64_t now) {
    const std::size_t first = token.find('.');
    // Without a first dot, npos is passed on; npos + 1 would wrap to 0 and search from the start
    // again. For "a.b.c", first is 1 and second is 3.
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return Refuse(Status::DecodeFailed, "a token has exactly three parts");
    const std::string_view encodedPayload = token.substr(first + 1, second - first - 1);

    // Header and signature are small; the payload is only checked for its
    // alphabet here and decoded once the signature over it holds.
    const std::optional<std::string> headerText = DecodeBase64Url(token.substr(0, first));
    const std::optional<std::string> signature = DecodeBase64Url(token.substr(second + 1));
    if (!headerText || !signature || !IsBase64Url(encodedPayload))
        return Refuse(Status::DecodeFailed, "invalid base64url");
    const std::optional<boost::json::object> header = ParseObject(*headerText);
    if (!header) return Refuse(Status::DecodeFailed, "header is not a JSON object");

    // The algorithm is fixed; the header can only confirm it.
    const boost::json::value* alg = Member(*header, "alg");
    // The type test must come before get_string, which requires a string value.
    if (!alg || !alg->is_string() || alg->get_string() != "EdDSA")
        return Refuse(Status::VerificationFailed, "wrong algorithm");
    // The bytes are taken as received, not serialized again, so the sender's member order and
    // spacing do not matter.
    if (!settings.key.Verify(token.substr(0, second), *signature))
        return Refuse(Status::VerificationFailed, "invalid signature");

    // The text already passed IsBase64Url, the one check on which DecodeBase64Url can refuse it.
    const std::optional<boost::json::object> payload = ParseObject(DecodeBase64Url(encodedPayload).value_or(""));
    if (!payload) return Refuse(Status::DecodeFailed, "payload is not a JSON object");
    const boost::json::value* iss = Member(*payload, "iss");
    if (!iss) return Refuse(Status::VerificationFailed, "issuer missing");
    if (!iss->is_string() || iss->get_string() != settings.issuer)
        return Refuse(Status::VerificationFailed, "wrong issuer");
    if (std::string reason = CheckTimeClaims(*payload, now); !reason.empty())
        return Refuse(Status::VerificationFailed, std::move(reason));

    const boost::json::value* username = Member(*payload, "username");
    if (!username || !username->is_string())
        return Refuse(Status::DecodeFailed, "claim username is missing or not a string");
    return {Status::Valid, std::string(username->get_string())};
}

}  // namespace Auth::JWT
