#pragma once
// QelAuthentification: the stored password form of the project's users.
//
// The stored form is HMAC-MD5 of the password under a 16-byte key supplied
// by the host, as 32 lower-case hex digits, without salt. Unsalted HMAC-MD5
// is a weak password hash (equal passwords give equal hashes, and MD5 is
// fast to brute-force); it is kept because hosts store this form.
//
// The login check compares in constant time and never compares the Base64
// form. A user whose stored hash is empty has no password: that user logs in
// with the empty password (password-less accounts are intended). Without a
// key every other login is refused, with one Error line at the first such
// check of the object. No line names a user or a password.
// Callable from any thread.
#include <array>
#include <atomic>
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
    QelAuthentification(const QelAuthentification& other) : m_key(other.m_key) {}
    QelAuthentification& operator=(const QelAuthentification& other) {
        m_key = other.m_key;
        return *this;
    }

    // Empty for an empty password and for an unknown type. KeyedMD5Hex
    // without a key gives an empty text and an Error line.
    std::string EncodePwd(const std::string& password, EncodingType type) const;
    // Lenient Base64: characters outside the alphabet are skipped and the
    // first "=" ends the text. Empty (with an Error line) when nothing decodes.
    static std::string DecodePwd(const std::string& text);

    // The id of the first enabled user of the global container's hub whose
    // name is the given one, byte for byte, and whose stored hash is the
    // password's keyed form; 0xFFFFFFFF when the login is refused.
    unsigned UserAuthenification(const std::string& userName, const std::string& password) const;

private:
    // The stored hash is the password's keyed form.
    bool MatchesStoredHash(const std::string& password, const std::string& stored) const;

    std::optional<PasswordKey> m_key;
    mutable std::atomic<bool> m_missingKeyReported{false};
};
