/*
 * Turns passwords into their encoded forms and checks logins against the stored hashes.
 * UserAuthenification walks the users of the global container's DOM and hands a name match to
 * MatchesStoredHash, which encodes the given password with EncodePwd and compares the two texts.
 * The only state is the key and a flag that limits the missing-key message to one line.
 */
#include "Config/qelAuthentification.h"

#include <limits>
#include <memory>

#include <openssl/crypto.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMcnt.h"
#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"
#include "PAL/qelMD5.h"

namespace {

// Writes the high half of each byte first: 0x3A becomes "3a".
std::string LowerHex(const unsigned char (&digest)[QelMD5::DigestSize]) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(2 * QelMD5::DigestSize, '\0');
    for (unsigned i = 0; i < QelMD5::DigestSize; ++i) {
        text[2 * i] = Digits[digest[i] >> 4];
        text[2 * i + 1] = Digits[digest[i] & 0xF];
    }
    return text;
}

}  // namespace

std::string QelAuthentification::EncodePwd(const std::string& password, EncodingType type) const {
    if (password.empty()) return {};
    // The size is cast to unsigned below; a larger value would wrap, and just a part of the
    // password would be hashed.
    if (password.size() > std::numeric_limits<unsigned>::max()) {
        QEL_LOG(Error, "QelAuthentification::EncodePwd -> password too long!");
        return {};
    }
    switch (type) {
        case Base64: {
            std::string encoded;
            EncodeBase64(password, encoded);
            return encoded;
        }
        case KeyedMD5Hex: {
            if (!m_key) {
                QEL_LOG(Error, "QelAuthentification::EncodePwd -> no password key set!");
                return {};
            }
            unsigned char digest[QelMD5::DigestSize];
            QelMD5::Generate(reinterpret_cast<const unsigned char*>(password.data()),
                             static_cast<unsigned>(password.size()), m_key->data(), KeySize, digest);
            return LowerHex(digest);
        }
    }
    return {};
}

std::string QelAuthentification::DecodePwd(const std::string& text) {
    if (text.empty()) return {};
    std::string decoded;
    if (DecodeBase64(text, decoded) == 0) {
        QEL_LOG(Error, "QelAuthentification::DecodePwd -> Error decoding pwd!");
        return {};
    }
    return decoded;
}

bool QelAuthentification::MatchesStoredHash(const std::string& password, const std::string& stored) const {
    if (!m_key) {
        // exchange returns the old flag, so of several threads arriving together just one writes
        // the line.
        if (!m_missingKeyReported.exchange(true))
            QEL_LOG_AS(Error, "UserAuthenification",
                       "QelAuthentification::UserAuthenification -> no password key set!");
        return false;
    }
    const std::string expected = EncodePwd(password, KeyedMD5Hex);
    // An empty password encodes to an empty text and is refused here. The sizes must agree first
    // because CRYPTO_memcmp reads the same number of bytes from both texts.
    return !expected.empty() && stored.size() == expected.size() &&
           CRYPTO_memcmp(stored.data(), expected.data(), expected.size()) == 0;
}

unsigned QelAuthentification::UserAuthenification(const std::string& userName, const std::string& password) const {
    // The shared pointer keeps the DOM alive while users refers into it.
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) return QelObject::InvalidId;
    const QelUsers& users = dom->m_Root.m_Users;
    for (DWORD position = 0; position < users.GetSize(); ++position) {
        const auto user = std::dynamic_pointer_cast<QelUser>(users.GetObjectAt_ptr(position, QelUser::TypeCode));
        if (!user || !user->IsEnabled()) continue;
        if (user->GetName().empty()) {
            QEL_LOG(Error, "QelAuthentification::UserAuthenification -> user object is enabled but has no username!");
            continue;
        }
        if (user->GetName() != userName) continue;
        const std::string stored = user->GetPasswordHash();
        if (stored.empty() && password.empty()) return user->GetID();
        if (MatchesStoredHash(password, stored)) return user->GetID();
        // A mismatch does not end the search: a later enabled user of the same name is tried too.
        // Without a key MatchesStoredHash has already dealt with the message.
        if (m_key) QEL_LOG(Info, "QelAuthentification::UserAuthenification -> wrong password !");
    }
    return QelObject::InvalidId;
}
