#include <exception>

#include "Config/qelAuthUserManager.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntl.h"

namespace Auth::Internal {

void UserManager::DoSetJWT(const JWT::KeyPair& keys, std::string issuer) {
    const std::lock_guard guard(m_lock);
    m_jwt.reset();
    m_jwt.emplace(JWT::Settings{JWT::Ed25519Key(keys), std::move(issuer)});
}

void UserManager::DoClearJWT() {
    const std::lock_guard guard(m_lock);
    m_jwt.reset();
}

std::optional<std::string> UserManager::DoGetJWTForUser(const Auth::User& user) const {
    std::optional<JWT::Settings> settings;
    {
        const std::lock_guard guard(m_lock);
        if (!m_jwt) return std::nullopt;
        // The token names its user only by name: an empty handle would name the
        // unnamed user, a deleted or foreign one a namesake.
        if (!user.IsValid() || !DoGetUserByName(user.GetName()).SameRecord(user)) return std::nullopt;
        settings = m_jwt;
    }
    // Signed outside the lock, as tokens are verified.
    try {
        return JWT::IssueToken(*settings, user.GetName(), qel_time::GetCurrentTime().Seconds);
    } catch (const std::exception& e) {
        QEL_LOG(Error, "failed to sign jwt, error: {}", e.what());
        return std::nullopt;
    }
}

Auth::User UserManager::DoGetUserByJWT(const JWT::Token& token) const {
    std::optional<JWT::Settings> settings;
    {
        const std::lock_guard guard(m_lock);
        if (!m_jwt) return {};
        settings = m_jwt;
    }
    JWT::Verification result;
    try {
        result = JWT::VerifyToken(*settings, token.Text(), qel_time::GetCurrentTime().Seconds);
    } catch (const std::exception& e) {
        QEL_LOG(Error, "failed to decode jwt-token, error: {}", e.what());
        return {};
    }
    switch (result.status) {
        case JWT::Verification::Status::DecodeFailed:
            QEL_LOG(Error, "failed to decode jwt-token, error: {}", result.value);
            return {};
        case JWT::Verification::Status::VerificationFailed:
            QEL_LOG(Error, "verification failed: {}", result.value);
            return {};
        case JWT::Verification::Status::Valid:
            break;
    }
    const std::lock_guard guard(m_lock);
    return DoGetUserByName(result.value);
}

}  // namespace Auth::Internal
