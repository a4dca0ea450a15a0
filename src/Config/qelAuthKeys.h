#pragma once
// The Ed25519 key pair of the web tokens, its key files, and the compact
// JSON Web Signature ("EdDSA") that the user manager issues and verifies.
//
// Issued tokens: header {"typ":"JWS","alg":"EdDSA"}, payload
// {"iss":<issuer>,"iat":<seconds>,"username":<name>}, each as compact JSON in
// base64url without padding, joined by dots, then the base64url signature
// over the first two parts. Verification is strict and never takes the
// algorithm or the key from the token. No message of this file contains a
// token or key material.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace Auth::JWT {

// Base64url without padding.
std::string EncodeBase64Url(std::string_view bytes);
// Strict: only the base64url alphabet, no padding, no length of the form 4n+1,
// and the unused low bits of the last character must be zero.
std::optional<std::string> DecodeBase64Url(std::string_view text);
// Whether DecodeBase64Url accepts the text, without decoding it.
bool IsBase64Url(std::string_view text);

// Key files are a few hundred bytes; larger ones are refused unread.
inline constexpr std::uintmax_t MaxKeyFileSize = 64 * 1024;

// The whole content of a regular file; nothing (and an Error line) when it
// cannot be opened, is no regular file, is empty or exceeds MaxKeyFileSize.
std::optional<std::string> ReadFileContents(const std::filesystem::path& path);
// Replaces the file through a temporary file in the same directory (mode
// 0600, written, synced, renamed over the target). True only when all of it
// succeeded; a failed write leaves the old file in place.
bool WriteFileContents(const std::filesystem::path& path, std::string_view text);

// PEM texts of an Ed25519 key pair: SubjectPublicKeyInfo and unencrypted PKCS#8.
struct KeyPair {
    std::string publicKey;
    std::string privateKey;

    static std::optional<KeyPair> Create();
    // Reads "private.pem" and "public.pem" of the directory; the texts are not checked.
    static std::optional<KeyPair> Load(const std::filesystem::path& directory);
    // Creates the directory if needed and writes both files with mode 0600.
    // Refuses a pair whose public key does not belong to its private key.
    bool Save(const std::filesystem::path& directory) const;
};

// An Ed25519 key that signs (with its private half) and verifies. Copies share
// the key, which is never changed after construction, so copies may be used
// from several threads at once.
class Ed25519Key {
public:
    // From the private key text when it is not empty (a non-empty public key
    // text must then be its public half), otherwise from the public key text
    // (verifying only). Throws std::system_error for an unusable pair.
    explicit Ed25519Key(const KeyPair& pair);

    bool CanSign() const { return m_canSign; }
    // The 64-byte signature; nothing when the key cannot sign or OpenSSL fails.
    std::optional<std::string> Sign(std::string_view data) const;
    bool Verify(std::string_view data, std::string_view signature) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
    bool m_canSign = false;
};

// A JSON Web Token in compact form, as presented by a client.
class Token {
public:
    Token() = default;
    explicit Token(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The user manager's settings: the key and the issuer name.
struct Settings {
    Ed25519Key key;
    std::string issuer;
};

// The token for a user name issued at `issuedAt` (seconds since the epoch,
// UTC). Throws std::runtime_error when signing fails.
std::string IssueToken(const Settings& settings, std::string_view username, std::int64_t issuedAt);

// The result of checking a token: the user name, or why it was refused.
struct Verification {
    enum class Status { Valid, DecodeFailed, VerificationFailed };
    Status status = Status::DecodeFailed;
    std::string value;  // the user name when valid, else the reason (no token text)
};

// Checks structure, algorithm, signature over the received header.payload
// bytes, issuer, the time claims "exp", "nbf" and "iat" against `now` (no
// leeway), and that "username" is a string. The payload is decoded and parsed
// only when the signature holds.
Verification VerifyToken(const Settings& settings, std::string_view token, std::int64_t now);

}  // namespace Auth::JWT
