#include "Config/qelAuthentification.h"

#include <limits>

#include "PAL/qelEncoding.h"
#include "PAL/qelLog.h"
#include "PAL/qelMD5.h"

namespace {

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
