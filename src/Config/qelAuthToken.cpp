/*
 * Turns a successful login into a stored random token and finds or removes that token later. The
 * Authenticate variants first settle on a valid user and then hand it to Generate, which keeps the
 * token in a set ordered by its text. Lookup and Revoke search the same set by text under the same
 * lock.
 */
#include "Config/qelAuthToken.h"

#include <optional>
#include <utility>

#include "Config/qelAuthPassword.h"
#include "Config/qelAuthUserManager.h"

namespace Auth {

Token::Token(const TokenManager& manager, std::string_view text) : Token(manager.Lookup(text)) {}

namespace Internal {

// The set is copied in the body because the other manager's lock must be held first. The copy has
// its own lock and set, so a later Revoke on one leaves the other unchanged.
TokenManager::TokenManager(const TokenManager& other) : m_pUsers(other.m_pUsers) {
    const std::lock_guard guard(other.m_lock);
    m_tokens = other.m_tokens;
}

TokenManager::~TokenManager() = default;

Auth::Token TokenManager::Generate(Auth::User user) {
    if (!user.IsValid()) return {};
    for (;;) {
        std::optional<std::string> text = GenerateRandomToken();
        if (!text) return {};
        const std::lock_guard guard(m_lock);
        // Without this test emplace would return the token already stored under that text, perhaps
        // another user's. The guard ends with each pass, so the next text is drawn unlocked.
        if (m_tokens.contains(std::string_view(*text))) continue;
        return *m_tokens.emplace(std::move(*text), user).first;
    }
}

Auth::Token TokenManager::Lookup(std::string_view text) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_tokens.find(text);
    // An unknown text comes back with its text set, so IsEmpty does not reveal the miss; the user
    // of the result does.
    return found != m_tokens.end() ? *found : Auth::Token(std::string(text), Auth::User());
}

void TokenManager::Revoke(const Auth::Token& token) {
    decltype(m_tokens)::node_type removed;  // may hold a deleted user's last handle: released after the lock
    const std::lock_guard guard(m_lock);
    const auto found = m_tokens.find(std::string_view(token.GetText()));
    if (found != m_tokens.end()) removed = m_tokens.extract(found);
}

std::size_t TokenManager::Count() const {
    const std::lock_guard guard(m_lock);
    return m_tokens.size();
}

}  // namespace Internal

Token TokenManager::Authenticate(std::string_view name, std::string_view password, AuthType type) {
    const auto slot = static_cast<std::uint32_t>(type);
    if (slot != 0 && slot != 1) return {};
    const User user = m_pUsers->GetUserByName(name);
    if (!user.IsValid() || !user.CheckPassword(password, type)) return {};
    return Generate(user);
}

Token TokenManager::AuthenticateAsTrusted(std::string_view name) {
    const User user = m_pUsers->GetUserByName(name);
    return user.IsValid() ? Generate(user) : Token();
}

Token TokenManager::Authenticate(const PublicKey& key) {
    // The first match decides: if Generate fails for it, the empty token is returned and no later
    // user is tried.
    for (const User& user : m_pUsers->GetUsers(NamingScheme::AnyUser))
        if (user.IsValid() && user.HasPublicKey(key)) return Generate(user);
    return {};
}

Token TokenManager::Authenticate(const JWT::Token& token) {
    const User user = m_pUsers->GetUserByJWT(token);
    return user.IsValid() ? Generate(user) : Token();
}

}  // namespace Auth
