#pragma once
// Password slots and random tokens. A slot written by SetPassword holds 65
// characters: Base64 of SHA-256(password + salt) without its "=" (43), then the
// salt (22). The salt is 16 random bytes in Base64 without "==" and is hashed
// as text. A slot of exactly 43 characters is an unsalted digest.
#include <optional>
#include <string>
#include <string_view>

#include "Config/qelAuthUser.h"

namespace Auth {

constexpr std::size_t DigestTextLength = 43;
constexpr std::size_t RandomTokenLength = 22;
constexpr std::size_t PasswordSlotLength = DigestTextLength + RandomTokenLength;

// 22 characters of Base64 from 16 bytes of RAND_bytes; nothing (and an Error
// line) when the random generator fails.
std::optional<std::string> GenerateRandomToken();

namespace Internal {

// The first 43 characters of Base64(SHA-256(password + salt)); nothing when the
// digest fails.
std::optional<std::string> DigestText(std::string_view password, std::string_view salt);

// A new slot text for the password with a fresh salt.
std::optional<std::string> MakePasswordSlot(std::string_view password);

// Whether the slot holds the digest of the password; constant time in the digest.
bool SlotMatches(std::string_view slot, std::string_view password);

}  // namespace Internal
}  // namespace Auth
