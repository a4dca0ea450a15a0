#include <exception>

#include "Config/qelAuthUserManager.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntl.h"

namespace Auth::Internal {

namespace {

// A token, or the reason signing failed.
struct Signed {
    std::optional<std::string> token;
    std::string error;
};

Signed Sign(const JWT::Settings& settings, const std::string& username) {
    try {
        return {JWT::IssueToken(settings, username, qel_time::GetCurrentTime().Seconds), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

std::optional<std::string> Issued(Signed result) {
    if (!result.token) QEL_LOG_AS(Error, "DoGetJWTForUser", "failed to sign jwt, error: {}", result.error);
    return std::move(result.token);
}

}  // namespace

void UserManager::DoSetJWT(const JWT::KeyPair& keys, std::string issuer) {
    const std::lock_guard guard(m_lock);
    m_jwt.reset();
    ++m_jwtGeneration;
    m_jwt.emplace(JWT::Settings{JWT::Ed25519Key(keys), std::move(issuer)});
}

void UserManager::DoClearJWT() {
    const std::lock_guard guard(m_lock);
    m_jwt.reset();
    ++m_jwtGeneration;
}

// The token names its user only by name: an empty handle would name the
// unnamed user, a deleted or foreign one a namesake. The caller holds m_lock.
bool UserManager::MayIssueFor(const Auth::User& user) const {
    return m_jwt && user.IsValid() && DoGetUserByName(user.GetName()).SameRecord(user);
}

std::optional<std::string> UserManager::DoGetJWTForUser(const Auth::User& user) const {
    std::optional<JWT::Settings> settings;
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(m_lock);
        if (!MayIssueFor(user)) return std::nullopt;
        settings = m_jwt;
        generation = m_jwtGeneration;
    }
    // Signed outside the lock, as tokens are verified.
    Signed result = Sign(*settings, user.GetName());
    const std::lock_guard guard(m_lock);
    if (m_jwtGeneration == generation) return Issued(std::move(result));
    // The settings were replaced or cleared meanwhile: sign once more with the
    // present ones, under the lock, so that no replaced setting issues a token.
    if (!MayIssueFor(user)) return std::nullopt;
    return Issued(Sign(*m_jwt, user.GetName()));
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
