/*
 * Stores and checks salted SHA-256 passwords, one slot per AuthType in a user's record. A slot is
 * the digest text followed directly by its salt, so a check splits it at DigestTextLength and
 * computes the digest again. The Auth::User methods prepare a slot text and hand it to
 * Internal::User, which accesses the record under its lock. ChangePasswordHash and the Write
 * method call Notify after a real change, once the lock is released; loading, the plain setter and
 * clearing give no notice.
 */
#include "Config/qelAuthPassword.h"

#include <array>
#include <memory>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Config/qelAuthOpenSslDetail.h"
#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"

namespace Auth {

namespace {

constexpr unsigned kSaltBytes = 16;

// Base64 of the bytes with `drop` trailing characters removed.
std::optional<std::string> EncodeTrimmed(const unsigned char* bytes, std::size_t length, std::size_t drop) {
    std::string encoded;
    // The size test keeps the subtraction in the erase below from wrapping around.
    if (!EncodeBase64(std::string(reinterpret_cast<const char*>(bytes), length), encoded) || encoded.size() < drop)
        return std::nullopt;
    encoded.erase(encoded.size() - drop);
    return encoded;
}

// Fetched once: the implicit fetch behind EVP_sha256() costs more than the digest.
// Immutable after initialisation; falls back to the implicit form.
const EVP_MD* Sha256() {
    // Initialised once even when several threads arrive together. The fetched digest is not freed
    // and stays valid for the life of the process.
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

// The cast to unsigned turns a negative value into a large one, so a single comparison covers both
// ends of the range.
bool ValidType(AuthType type) { return static_cast<std::uint32_t>(type) < AuthTypeCount; }

std::size_t Index(AuthType type) { return static_cast<std::size_t>(type); }

}  // namespace

std::optional<std::string> GenerateRandomToken() {
    std::array<unsigned char, kSaltBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        QEL_LOG(Error, "random generator failed (error {:#x}), no salt or token made", ERR_get_error());
        return std::nullopt;
    }
    // 16 bytes make 24 characters of padded base64, the last two of them '='; 22 remain.
    auto token = EncodeTrimmed(bytes.data(), bytes.size(), 2);
    // Wipes the raw bytes with a call that the compiler does not drop as a dead store, as it might
    // a memset.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

namespace Internal {

// Digests the password and then the salt, with no separator. Stored slots depend on this order and
// on the encoding, so changing either would make existing passwords fail.
std::optional<std::string> DigestText(std::string_view password, std::string_view salt) {
    const OpenSsl::MdCtxPtr ctx(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), Sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
        QEL_LOG(Error, "SHA-256 digest failed (error {:#x})", ERR_get_error());
        return std::nullopt;
    }
    // 32 digest bytes make 44 characters with one '=' at the end, so 43 remain.
    auto text = EncodeTrimmed(digest.data(), length, 1);
    OPENSSL_cleanse(digest.data(), digest.size());
    // SlotMatches finds the salt by this fixed length, so a text of another size must not get into
    // a slot.
    if (text && text->size() != DigestTextLength) return std::nullopt;
    return text;
}

// Each call draws a new salt, so the same password gives different slots. The salt is appended in
// the clear because SlotMatches needs it to repeat the digest.
std::optional<std::string> MakePasswordSlot(std::string_view password) {
    const auto salt = GenerateRandomToken();
    if (!salt) return std::nullopt;
    auto slot = DigestText(password, *salt);
    if (!slot) return std::nullopt;
    slot->append(*salt);
    return slot;
}

bool SlotMatches(std::string_view slot, std::string_view password) {
    // Also refuses an empty slot, as left by a reset, and keeps the substr below within range.
    if (slot.size() < DigestTextLength) return false;
    const auto digest = DigestText(password, slot.substr(DigestTextLength));
    // DigestText has ensured the digest's length. CRYPTO_memcmp takes the same time wherever the
    // first difference lies.
    return digest && CRYPTO_memcmp(digest->data(), slot.data(), DigestTextLength) == 0;
}

bool User::ChangePasswordHash(const Auth::User& self, std::string text, AuthType type, bool keepExisting) const {
    if (!m_pRecord || !ValidType(type)) return false;
    {
        // The inner block ends the lock before Notify, so code called from there can read the
        // record without waiting on this lock.
        const std::lock_guard guard(m_pRecord->lock);
        std::string& slot = m_pRecord->slots[Index(type)];
        // False also means that nothing changed: a slot to be kept is already filled, or the text
        // is the same. Resetting an empty slot therefore returns false and sends no notice.
        if ((keepExisting && !slot.empty()) || slot == text) return false;
        slot = std::move(text);
    }
    Notify(self, static_cast<std::uint32_t>(type));
    return true;
}

bool User::CheckPassword(std::string_view password, AuthType type) const {
    if (!m_pRecord || !ValidType(type)) return false;
    // Works on a copy of the slot, so the digest is computed without holding the lock.
    return SlotMatches(SavePassword(type), password);
}

bool User::CheckPasswordAsHash(std::string_view text, AuthType type) const {
    const auto index = static_cast<std::uint32_t>(type);
    // The types numbered 0 and 1 are refused here; for the others the text must equal the whole
    // slot, digest and salt.
    if (!m_pRecord || index < 2 || index >= AuthTypeCount) return false;
    const std::string slot = SavePassword(type);
    return slot.size() == text.size() && CRYPTO_memcmp(slot.data(), text.data(), slot.size()) == 0;
}

void User::LoadPassword(std::string text, AuthType type) const {
    if (!m_pRecord || !ValidType(type)) return;
    const std::lock_guard guard(m_pRecord->lock);
    m_pRecord->slots[Index(type)] = std::move(text);
}

std::string User::SavePassword(AuthType type) const {
    if (!m_pRecord || !ValidType(type)) return {};
    const std::lock_guard guard(m_pRecord->lock);
    // Returned as a copy, since a reference would be read after the lock is released.
    return m_pRecord->slots[Index(type)];
}

bool User::GetPasswordNeedsChangeByUser() const {
    if (!m_pRecord) return false;
    const std::lock_guard guard(m_pRecord->lock);
    return m_pRecord->needsChange;
}

void User::SetPasswordNeedsChangeByUser(bool value) const {
    if (!m_pRecord) return;
    const std::lock_guard guard(m_pRecord->lock);
    m_pRecord->needsChange = value;
}

void User::WritePasswordNeedsChangeByUser(const Auth::User& self, bool value) const {
    if (!m_pRecord) return;
    {
        const std::lock_guard guard(m_pRecord->lock);
        // Writing the value already set ends here without a notice.
        if (m_pRecord->needsChange == value) return;
        m_pRecord->needsChange = value;
    }
    Notify(self, UserChangeNeedsChange);
}

void User::ClearAllPasswords() const {
    if (!m_pRecord) return;
    // Slots and keys are cleared under one lock, so the other methods here never see a
    // half-cleared record.
    const std::lock_guard guard(m_pRecord->lock);
    for (std::string& slot : m_pRecord->slots) slot.clear();
    m_pRecord->keys.clear();
}

}  // namespace Internal

bool User::SetPassword(std::string_view password, AuthType type, bool keepExisting) const {
    // Checked before the slot is made, so a refused call costs no random bytes and no digest.
    if (IsEmpty() || static_cast<std::uint32_t>(type) >= AuthTypeCount) return false;
    auto slot = Internal::MakePasswordSlot(password);
    return slot && ChangePasswordHash(*this, std::move(*slot), type, keepExisting);
}

// Stores the text as given, without a digest; for CheckPassword to match later, it must already be
// laid out as MakePasswordSlot builds it.
bool User::SetPasswordAsHash(std::string text, AuthType type, bool keepExisting) const {
    return ChangePasswordHash(*this, std::move(text), type, keepExisting);
}

bool User::ResetPassword(AuthType type, bool keepExisting) const {
    return ChangePasswordHash(*this, std::string(), type, keepExisting);
}

void User::WritePasswordNeedsChangeByUser(bool value) const {
    Internal::User::WritePasswordNeedsChangeByUser(*this, value);
}

}  // namespace Auth
