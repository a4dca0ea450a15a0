#pragma once
// QelAuthentification: the stored password form of the project's users.
//
// The stored form is HMAC-MD5 of the password under a 16-byte key supplied
// by the host, as 32 lower-case hex digits, without salt. Unsalted HMAC-MD5
// is a weak password hash (equal passwords give equal hashes, and MD5 is
// fast to brute-force); it is kept because hosts store this form.
// Stateless after construction; callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QelAuthentification {
public:
    enum EncodingType : std::uint32_t {
        Base64 = 0,
        KeyedMD5Hex = 1,  // the stored form of a user's password hash
    };

    static constexpr std::size_t KeySize = 16;
    using PasswordKey = std::array<unsigned char, KeySize>;

    // Without a key no keyed form can be made.
    QelAuthentification() = default;
    explicit QelAuthentification(const PasswordKey& key) : m_key(key) {}

    // Empty for an empty password and for an unknown type. KeyedMD5Hex
    // without a key gives an empty text and an Error line.
    std::string EncodePwd(const std::string& password, EncodingType type) const;
    // Lenient Base64: characters outside the alphabet are skipped and the
    // first "=" ends the text. Empty (with an Error line) when nothing decodes.
    static std::string DecodePwd(const std::string& text);

private:
    std::optional<PasswordKey> m_key;
};
