/*
 * Tests how login tokens are issued, looked up, used for rights checks and revoked. The fixture
 * builds a token manager on a user manager that asks a hook, so a change to a user or to the
 * hook's filters shows in the next login. Each path (generation, password, trusted name, public
 * key, web token) must give a token whose user is the same record as the stored one, or an empty
 * token. The stored count then shows that refused logins left nothing behind.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/AuthTestHook.h"
#include "Config/qelAuthRights.h"
#include "Config/qelAuthToken.h"
#include "Config/qelAuthUserManager.h"
#include "support/TestSupport.h"

namespace {

using Auth::NamingScheme;
using AuthTest::Type;
using TestSupport::LogCapture;

// Accepts exactly 22 characters of the Base64 alphabet, without '=' padding. At 6 bits each that
// is 132 bits, room for 16 bytes.
bool IsTokenText(const std::string& text) {
    return text.size() == 22 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
           });
}

class AuthToken : public ::testing::Test {
protected:
    // Gives anna different passwords in slots 0 and 1, so a test can tell a wrong password from a
    // right one used with the wrong type. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        anna = users.AddUser("anna", NamingScheme::AllUsersGroup);
        ASSERT_TRUE(anna.SetPassword("secret", Type(0), false));
        ASSERT_TRUE(anna.SetPassword("other", Type(1), false));
    }

    // The order of these members matters: users takes the hook's address and tokens is built from
    // users. Destruction runs in reverse, so each goes before what it was built on.
    AuthTest::RecordingHook hook;
    Auth::UserManager users{&hook};
    Auth::TokenManager tokens{users};
    Auth::User anna;
};

TEST_F(AuthToken, GeneratedTokensAreDistinctTextsThatLookupFinds) {
    std::set<std::string> texts;
    // The handle returned by Generate dies at the end of each round, so the lookups below can
    // succeed only because the manager itself stores the tokens.
    for (int i = 0; i < 200; ++i) {
        const Auth::Token token = tokens.Generate(anna);
        ASSERT_TRUE(IsTokenText(token.GetText())) << token.GetText();
        EXPECT_TRUE(token.GetUser().SameRecord(anna));
        texts.insert(token.GetText());
    }
    EXPECT_EQ(texts.size(), 200u);
    EXPECT_EQ(tokens.Count(), 200u);
    for (const std::string& text : texts) {
        const Auth::Token found(tokens, text);
        EXPECT_EQ(found.GetText(), text);
        EXPECT_TRUE(found.GetUser().SameRecord(anna));
    }
}

TEST_F(AuthToken, LookupOfAnUnknownTextKeepsTheTextWithoutUser) {
    // The text has the right length and alphabet, so it fails for not being stored and not for its
    // form.
    const Auth::Token unknown = tokens.Lookup("AAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(unknown.GetText(), "AAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_TRUE(unknown.GetUser().IsEmpty());
    Auth::ObjectRights rights;
    rights.SetRights(15, 0);
    // Request 0 asks for no right and passes even without a user. The single bits and their sum, 1
    // + 2 + 4 + 8 = 15, are refused although 15 was set.
    EXPECT_TRUE(rights.CheckRights(unknown, 0));
    for (unsigned request : {1u, 2u, 4u, 8u, 15u}) EXPECT_FALSE(rights.CheckRights(unknown, request)) << request;
}

TEST_F(AuthToken, PasswordLogin) {
    struct Case {
        const char* name;
        const char* password;
        std::uint32_t type;
        bool ok;
    };
    // "other" belongs to slot 1, so it fails with type 0. The row with two empty strings names the
    // unnamed user, which exists but cannot log in by password. Type 4 fails even with the
    // password of slot 0.
    const Case cases[] = {
        {"anna", "secret", 0, true},  {"anna", "other", 1, true},   {"anna", "other", 0, false},
        {"anna", "", 0, false},       {"bob", "secret", 0, false},  {"", "", 0, false},
        {"anna", "secret", 4, false},
    };
    LogCapture log;
    for (const Case& c : cases) {
        const Auth::Token token = tokens.Authenticate(c.name, c.password, Type(c.type));
        EXPECT_EQ(!token.IsEmpty(), c.ok) << c.name << "/" << c.password << "/" << c.type;
        if (c.ok) {
            EXPECT_TRUE(token.GetUser().SameRecord(anna));
        } else {
            EXPECT_TRUE(token.GetUser().IsEmpty());
        }
    }
    // Two rows succeed, and the five refused ones must not store a token.
    EXPECT_EQ(tokens.Count(), 2u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AuthToken, VerbatimSlotsCannotLogIn) {
    for (std::uint32_t type : {2u, 3u}) {
        ASSERT_TRUE(anna.SetPasswordAsHash("verbatim", Type(type), false));
        // Shows that the slot really holds the value, so the refusal below comes from the slot's
        // type and not from a missing password.
        ASSERT_TRUE(anna.CheckPasswordAsHash("verbatim", Type(type)));
        EXPECT_TRUE(tokens.Authenticate("anna", "verbatim", Type(type)).IsEmpty()) << type;
    }
    EXPECT_EQ(tokens.Count(), 0u);
}

TEST_F(AuthToken, BlockedUsersCannotLogIn) {
    const Auth::PublicKey key("key-bytes");
    // The key is added before blocking, so the key login below finds a holder and fails because
    // that holder is blocked.
    anna.AddPublicKey(key);
    anna.Block();
    EXPECT_TRUE(tokens.Authenticate("anna", "secret", Type(0)).IsEmpty());
    EXPECT_TRUE(tokens.AuthenticateAsTrusted("anna").IsEmpty());
    EXPECT_TRUE(tokens.Authenticate(key).IsEmpty());
    EXPECT_TRUE(tokens.Generate(anna).IsEmpty());
    EXPECT_TRUE(tokens.Generate(Auth::User()).IsEmpty());
    EXPECT_EQ(tokens.Count(), 0u);
}

TEST_F(AuthToken, TrustedLogin) {
    EXPECT_TRUE(tokens.AuthenticateAsTrusted("anna").GetUser().SameRecord(anna));
    // The empty name gets a token here, unlike in the password login, because the unnamed user is
    // a real record.
    const Auth::Token unnamed = tokens.AuthenticateAsTrusted("");
    ASSERT_FALSE(unnamed.IsEmpty());
    EXPECT_TRUE(unnamed.GetUser().SameRecord(users.GetUserByName("")));
    EXPECT_TRUE(tokens.AuthenticateAsTrusted("nobody").IsEmpty());
}

TEST_F(AuthToken, PublicKeyLoginTakesTheFirstValidAcceptedHolderByName) {
    const Auth::PublicKey key("shared");
    const Auth::User zoe = users.AddUser("zoe", NamingScheme::AllUsersGroup);
    // zoe receives the key first, yet anna wins below: the order of names decides, not the order
    // in which keys were added.
    zoe.AddPublicKey(key);
    anna.AddPublicKey(key);
    EXPECT_TRUE(tokens.Authenticate(key).GetUser().SameRecord(anna));
    EXPECT_TRUE(tokens.Authenticate(Auth::PublicKey("unknown")).IsEmpty());

    // Refuses anna under AnyUser alone, so zoe's win also shows which scheme the key login passes
    // to the hook.
    hook.acceptUser = [](std::string_view name, NamingScheme scheme) {
        return !(name == "anna" && scheme == NamingScheme::AnyUser);
    };
    EXPECT_TRUE(tokens.Authenticate(key).GetUser().SameRecord(zoe));
    // With the filter gone, the last check depends on anna being blocked and nothing else.
    hook.acceptUser = nullptr;

    anna.Block();
    EXPECT_TRUE(tokens.Authenticate(key).GetUser().SameRecord(zoe));
}

TEST_F(AuthToken, WebTokenLogin) {
    const std::optional<Auth::JWT::KeyPair> keys = Auth::JWT::KeyPair::Create();
    ASSERT_TRUE(keys);
    users.SetJWT(*keys, "gw");
    const std::optional<std::string> jwt = users.GetJWTForUser(anna);
    ASSERT_TRUE(jwt);
    const Auth::Token token = tokens.Authenticate(Auth::JWT::Token(*jwt));
    EXPECT_TRUE(IsTokenText(token.GetText()));
    EXPECT_TRUE(token.GetUser().SameRecord(anna));

    users.DelUser(anna);
    // The web token's text is unchanged; it is refused because its user no longer exists.
    EXPECT_TRUE(tokens.Authenticate(Auth::JWT::Token(*jwt)).IsEmpty());
}

TEST_F(AuthToken, RevokeRemovesTheTokenAlsoForDeletedUsers) {
    const Auth::Token first = tokens.Generate(anna);
    const Auth::Token second = tokens.Generate(anna);
    tokens.Revoke(first);
    EXPECT_TRUE(tokens.Lookup(first.GetText()).GetUser().IsEmpty());
    EXPECT_TRUE(tokens.Lookup(second.GetText()).GetUser().SameRecord(anna));
    tokens.Revoke(first);  // not stored any more
    // Revoking a token twice or revoking an empty one changes nothing, so second is still counted.
    tokens.Revoke(Auth::Token());
    EXPECT_EQ(tokens.Count(), 1u);

    users.DelUser(anna);
    const Auth::Token stale(tokens, second.GetText());
    EXPECT_TRUE(stale.GetUser().SameRecord(anna));  // still stored, its user blocked
    EXPECT_FALSE(stale.GetUser().IsValid());
    Auth::ObjectRights rights;
    rights.SetRights(15, 0);
    // Deleting a user leaves its tokens stored. What stops them is the rights check, which refuses
    // a user that is no longer valid.
    EXPECT_FALSE(rights.CheckRights(stale, 1));
    tokens.Revoke(stale);
    EXPECT_EQ(tokens.Count(), 0u);
    EXPECT_TRUE(tokens.Lookup(second.GetText()).GetUser().IsEmpty());
}

TEST_F(AuthToken, RevokeByTextOnly) {
    const Auth::Token token = tokens.Generate(anna);
    // The token passed in has an empty user, so Revoke must find the entry by its text.
    tokens.Revoke(Auth::Token(token.GetText(), Auth::User()));
    EXPECT_EQ(tokens.Count(), 0u);
}

TEST_F(AuthToken, CopyTakesTheTokens) {
    const Auth::Token token = tokens.Generate(anna);
    Auth::Internal::TokenManager copy(tokens);
    // Revoking in the original after the copy was made must not reach the copy's entries.
    tokens.Revoke(token);
    EXPECT_TRUE(copy.Lookup(token.GetText()).GetUser().SameRecord(anna));
    EXPECT_EQ(copy.Count(), 1u);
}

TEST_F(AuthToken, ConcurrentLoginsLookupsAndRevokes) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const Auth::Token token = tokens.AuthenticateAsTrusted("anna");
                // A thread looks up its own token before revoking it, so the lookup must succeed
                // whatever the other threads do.
                if (Auth::Token(tokens, token.GetText()).GetUser().SameRecord(anna)) ++found;
                if (i % 2 == 0) tokens.Revoke(token);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found, kThreads * kRounds);
    // Each thread revokes in the even rounds 0 to 98, which is 50 of 100, so 400 logins leave 200
    // tokens.
    EXPECT_EQ(tokens.Count(), static_cast<std::size_t>(kThreads * kRounds / 2));
}

}  // namespace
