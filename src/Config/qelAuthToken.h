#pragma once
// Login tokens: random texts handed to a client after a login and presented
// with its later requests. Tokens do not expire; only Revoke removes one.
//
// The token manager's lock is never held while another lock is taken: user
// lookups run before it, and revoked tokens are released after it.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "Config/qelAuthKeys.h"
#include "Config/qelAuthUser.h"

namespace Auth {

class TokenManager;
class UserManager;

// A login token: 22 characters of Base64 and the user it was issued to. The
// empty token (no text, no user) is the result of every failed login.
class Token {
public:
    Token() = default;
    Token(std::string text, User user) : m_text(std::move(text)), m_user(std::move(user)) {}
    // The stored token of that text, or the text with the empty user.
    Token(const TokenManager& manager, std::string_view text);

    const std::string& GetText() const { return m_text; }
    const User& GetUser() const { return m_user; }
    bool IsEmpty() const { return m_text.empty(); }

    friend bool operator<(const Token& a, const Token& b) { return a.m_text < b.m_text; }
    friend bool operator<(const Token& a, std::string_view b) { return a.m_text < b; }
    friend bool operator<(std::string_view a, const Token& b) { return a < b.m_text; }

private:
    std::string m_text;
    User m_user;
};

namespace Internal {

class TokenManager {
public:
    explicit TokenManager(const Auth::UserManager& users) : m_pUsers(&users) {}
    TokenManager(const TokenManager& other);
    TokenManager& operator=(const TokenManager&) = delete;
    virtual ~TokenManager();

    // Stores a new token for a valid user; the empty token for an invalid
    // user or when no random text can be made.
    Auth::Token Generate(Auth::User user);
    Auth::Token Lookup(std::string_view text) const;
    // Removes the stored token of that text, whatever the state of its user.
    void Revoke(const Auth::Token& token);

    std::size_t Count() const;

protected:
    const Auth::UserManager* m_pUsers;

private:
    mutable std::mutex m_lock;  // guards m_tokens
    std::set<Auth::Token, std::less<>> m_tokens;
};

}  // namespace Internal

// Logins. Every failed login gives the empty token and logs nothing; a
// successful one adds a token. The manager must not outlive its user manager.
class TokenManager : public Internal::TokenManager {
public:
    explicit TokenManager(const UserManager& users) : Internal::TokenManager(users) {}

    // Password slots 0 and 1 only; the verbatim slots 2 and 3 cannot log in.
    Token Authenticate(std::string_view name, std::string_view password, AuthType type);
    // No password: for callers the host has already trusted. The empty name
    // is the unnamed user.
    Token AuthenticateAsTrusted(std::string_view name);
    // The first valid user, by name, that holds the key. Holding a public key
    // proves nothing: the host must have checked a signature made with the
    // key's private half (over a fresh challenge) before it calls this.
    Token Authenticate(const PublicKey& key);
    // The user the web token names, if the token verifies.
    Token Authenticate(const JWT::Token& token);
};

}  // namespace Auth
