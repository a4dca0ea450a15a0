// OPENSSL_SUPPRESS_DEPRECATED: a failing random generator is installed through
// the old RAND_METHOD interface, which RAND_bytes still honours.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/AuthTestHook.h"
#include "Config/qelAuthPassword.h"
#include "Config/qelAuthUserManager.h"
#include "support/TestSupport.h"

namespace {

using AuthTest::Change;
using AuthTest::RecordingHook;
using AuthTest::Type;

// The padding character '=' is left out, so a token that still carried padding would fail the
// test.
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Base64 of SHA-256 over the text, computed by the openssl command line tool.
std::string OpensslSha256Base64(const std::string& text) {
    int rc = -1;
    // The text lands between single quotes in a shell command, so it must not contain a single
    // quote itself. printf '%s' adds no newline, which would otherwise be hashed too, and -A keeps
    // the Base64 on one line.
    const std::string out =
        TestSupport::RunCommand("printf '%s' '" + text + "' | openssl dgst -sha256 -binary | openssl base64 -A", &rc);
    EXPECT_EQ(rc, 0);
    // Without a line end, find_first_of gives npos and substr returns the whole output.
    return out.substr(0, out.find_first_of("\r\n"));
}

// The hook is declared before the manager because the manager is given its address, and members
// are built in order of declaration and destroyed in reverse.
class AuthPasswords : public ::testing::Test {
protected:
    RecordingHook hook;
    Auth::UserManager manager{&hook};
    Auth::User anna = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
};

TEST(AuthRandomToken, TwentyTwoBase64CharactersThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = Auth::GenerateRandomToken();
        // ASSERT rather than EXPECT, since the following lines dereference the token.
        ASSERT_TRUE(token);
        ASSERT_EQ(token->size(), 22u);
        for (char c : *token) EXPECT_TRUE(IsBase64Char(c)) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Pins the slot layout: 43 digest characters, then the salt. A SHA-256 digest is 32 bytes, so 44
// Base64 characters ending in one '=', which the slot drops. That leaves 65 - 43 = 22 characters
// of salt, the length of a random token. The hashed text is the password followed by the salt's
// characters.
TEST_F(AuthPasswords, SlotMatchesTheOpensslCommandLine) {
    ASSERT_TRUE(anna.SetPassword("Secret-42", Type(0), false));
    const std::string slot = anna.SavePassword(Type(0));
    ASSERT_EQ(slot.size(), 65u);
    const std::string salt = slot.substr(43);
    const std::string expected = OpensslSha256Base64("Secret-42" + salt);
    ASSERT_EQ(expected.size(), 44u);
    EXPECT_EQ(expected.back(), '=');
    EXPECT_EQ(slot, expected.substr(0, 43) + salt);
}

// A slot of exactly 43 characters has an empty salt part, so the digest of the password alone
// matches. Type 0 was never set here, hence the refusal in the last line.
TEST_F(AuthPasswords, UnsaltedDigestFromOpensslIsAccepted) {
    const std::string digest = OpensslSha256Base64("plain pw").substr(0, 43);
    ASSERT_TRUE(anna.SetPasswordAsHash(digest, Type(1), false));
    EXPECT_TRUE(anna.CheckPassword("plain pw", Type(1)));
    EXPECT_FALSE(anna.CheckPassword("plain p", Type(1)));
    EXPECT_FALSE(anna.CheckPassword("plain pw", Type(0)));
}

TEST_F(AuthPasswords, CheckAcceptsOnlyTheExactPassword) {
    ASSERT_TRUE(anna.SetPassword("hunter2", Type(0), false));
    const std::string first = anna.SavePassword(Type(0));
    EXPECT_TRUE(anna.CheckPassword("hunter2", Type(0)));
    for (const char* wrong : {"hunter", "hunter22", "Hunter2", "", "hunter2 "})
        EXPECT_FALSE(anna.CheckPassword(wrong, Type(0))) << wrong;

    ASSERT_TRUE(anna.SetPassword("hunter2", Type(0), false));
    const std::string second = anna.SavePassword(Type(0));
    // Position 43 is where the salt starts, so this compares the salts alone and not the digests
    // that follow from them.
    EXPECT_NE(first.substr(43), second.substr(43)) << "a fresh salt every time";
    EXPECT_TRUE(anna.CheckPassword("hunter2", Type(0)));

    // A slot shorter than a digest never matches, the empty one included.
    EXPECT_FALSE(anna.CheckPassword("", Type(2)));
    // 42 characters is one less than a full digest, the longest slot that must still be refused.
    anna.LoadPassword(first.substr(0, 42), Type(3));
    EXPECT_FALSE(anna.CheckPassword("hunter2", Type(3)));
}

// Types 0 to 3 own a slot, and the larger values stand for types without one. Types 0 and 1 refuse
// a verbatim comparison even when given the exact slot text; types 2 and 3 allow it.
TEST_F(AuthPasswords, TypeGates) {
    struct Case {
        std::uint32_t type;
        bool usable;    // a slot exists
        bool verbatim;  // CheckPasswordAsHash may answer true
    };
    const Case cases[] = {{0, true, false}, {1, true, false},  {2, true, true},
                          {3, true, true},  {4, false, false}, {0xFFFFFFFF, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        hook.Clear();
        const Auth::AuthType t = Type(c.type);
        EXPECT_EQ(anna.SetPassword("pw", t, false), c.usable);
        EXPECT_EQ(anna.CheckPassword("pw", t), c.usable);
        // One entry comes from SetPassword; the check in between must not add another.
        EXPECT_EQ(hook.Changes().size(), c.usable ? 1u : 0u);
        const std::string slot = anna.SavePassword(t);
        EXPECT_EQ(slot.size(), c.usable ? 65u : 0u);
        // For a type without a slot, the saved text is empty and is compared with itself, yet the
        // answer must be false. A missing slot is not the same as an empty one.
        EXPECT_EQ(anna.CheckPasswordAsHash(slot, t), c.verbatim);

        anna.LoadPassword("verbatim", t);
        EXPECT_EQ(anna.SavePassword(t), c.usable ? "verbatim" : "");
        EXPECT_EQ(anna.CheckPasswordAsHash("verbatim", t), c.verbatim);
        // Differs from the stored text in the last character only, so a comparison that stopped
        // early would be noticed.
        EXPECT_FALSE(anna.CheckPasswordAsHash("verbatin", t));
        EXPECT_EQ(anna.SetPasswordAsHash("x", t, false), c.usable);
        EXPECT_EQ(anna.ResetPassword(t, false), c.usable);
    }
    anna.ResetPassword(Type(2), false);
    EXPECT_TRUE(anna.CheckPasswordAsHash("", Type(2))) << "two empty texts are equal";
}

TEST_F(AuthPasswords, NotificationsFollowRealChanges) {
    hook.Clear();
    anna.SetPasswordAsHash("text", Type(2), false);
    // The slot already holds this very text, so the second call must not be reported.
    anna.SetPasswordAsHash("text", Type(2), false);
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 2}}));

    hook.Clear();
    anna.SetPassword("pw", Type(1), false);
    // The same password still counts as a change, because its fresh salt produces a different slot
    // text.
    anna.SetPassword("pw", Type(1), false);
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 1}, {"anna", 1}}));

    hook.Clear();
    const std::string slot = anna.SavePassword(Type(1));
    // With true as the last argument a filled slot is kept: the call returns false, and neither
    // the slot nor the hook's list changes.
    EXPECT_FALSE(anna.SetPassword("new", Type(1), true));
    EXPECT_FALSE(anna.ResetPassword(Type(1), true));
    EXPECT_EQ(anna.SavePassword(Type(1)), slot);
    EXPECT_TRUE(anna.SetPassword("new", Type(0), true)) << "an empty slot is not kept";
    // Loading fills the slot without a notification, which is why the list below has no entry for
    // type 3.
    anna.LoadPassword("loaded", Type(3));
    EXPECT_EQ(anna.SavePassword(Type(3)), "loaded");
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 0}}));

    hook.Clear();
    // Three calls that touch the flag are expected to leave a single entry, so writing true again
    // must not be reported again. The 5 lies outside the slot types 0 to 3.
    anna.WritePasswordNeedsChangeByUser(true);
    anna.WritePasswordNeedsChangeByUser(true);
    EXPECT_TRUE(anna.GetPasswordNeedsChangeByUser());
    anna.SetPasswordNeedsChangeByUser(false);
    EXPECT_FALSE(anna.GetPasswordNeedsChangeByUser());
    EXPECT_EQ(hook.Changes(), (std::vector<Change>{{"anna", 5}}));

    hook.Clear();
    anna.AddPublicKey(Auth::PublicKey("k"));
    // Drops whatever adding the key reported, so that the final check sees only what
    // ClearAllPasswords does: it empties the four slots and the key list without a notification.
    hook.Clear();
    anna.ClearAllPasswords();
    for (std::uint32_t t = 0; t < 4; ++t) EXPECT_EQ(anna.SavePassword(Type(t)), "");
    EXPECT_TRUE(anna.GetPublicKeys().empty());
    EXPECT_TRUE(hook.Changes().empty());
}

TEST(AuthPasswordHandle, EmptyHandleRefusesEverything) {
    const Auth::User none;
    EXPECT_FALSE(none.SetPassword("pw", Type(0), false));
    EXPECT_FALSE(none.SetPasswordAsHash("x", Type(2), false));
    EXPECT_FALSE(none.CheckPassword("pw", Type(0)));
    // A real user with an empty slot of type 2 accepts the empty text, so this shows that the
    // handle is tested before any comparison.
    EXPECT_FALSE(none.CheckPasswordAsHash("", Type(2)));
    EXPECT_EQ(none.SavePassword(Type(0)), "");
    none.WritePasswordNeedsChangeByUser(true);
    EXPECT_FALSE(none.GetPasswordNeedsChangeByUser());
}

// RAND_bytes answers through this method while a FailingRandom exists.
class FailingRandom {
public:
    // The current method is fetched before it is replaced, so that the destructor can put it back.
    FailingRandom() : m_previous(RAND_get_rand_method()) {
        // RAND_bytes reports success with 1, so 0 makes each request fail and leaves the buffer
        // untouched.
        m_method.bytes = [](unsigned char*, int) { return 0; };
        m_method.status = [] { return 0; };
        RAND_set_rand_method(&m_method);
    }
    ~FailingRandom() { RAND_set_rand_method(m_previous); }
    // OpenSSL keeps the address of m_method, not a copy. A copied object would not be the
    // installed one, and its destructor would restore the previous method too early.
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;

private:
    const RAND_METHOD* m_previous;
    // Zeroed first, so the callbacks the constructor does not set are null instead of
    // indeterminate.
    RAND_METHOD m_method{};
};

TEST_F(AuthPasswords, FailingRandomGeneratorChangesNothing) {
    ASSERT_TRUE(anna.SetPassword("old", Type(0), false));
    const std::string slot = anna.SavePassword(Type(0));
    hook.Clear();
    TestSupport::LogCapture log;
    {
        // The inner scope limits the failure to these three calls. The real generator is back
        // before the last SetPassword of the test, which needs it to succeed.
        const FailingRandom failing;
        EXPECT_FALSE(Auth::GenerateRandomToken());
        EXPECT_FALSE(anna.SetPassword("n3wPassw0rd", Type(0), false));
        EXPECT_FALSE(anna.SetPassword("n3wPassw0rd", Type(1), false));
    }
    // The old slot must survive, which requires the salt to be drawn before anything is stored.
    // Type 1 shows the same for a slot that was empty.
    EXPECT_EQ(anna.SavePassword(Type(0)), slot);
    EXPECT_EQ(anna.SavePassword(Type(1)), "");
    EXPECT_TRUE(anna.CheckPassword("old", Type(0)));
    EXPECT_TRUE(hook.Changes().empty());
    EXPECT_TRUE(log.Contains("random generator failed"));
    EXPECT_FALSE(log.Contains("n3wPassw0rd")) << log.Text();
    EXPECT_TRUE(anna.SetPassword("n3wPassw0rd", Type(1), false)) << "works again once the generator does";
}

TEST_F(AuthPasswords, NoSecretInAnyLogLine) {
    // Capturing starts before the first password is set, so messages from setting, checking and
    // storing are all searched.
    TestSupport::LogCapture log;
    anna.SetPassword("Sup3rSecret", Type(0), false);
    const std::string slot = anna.SavePassword(Type(0));
    anna.CheckPassword("Sup3rSecret", Type(0));
    anna.CheckPassword("WrongGuess", Type(0));
    anna.SetPasswordAsHash("verbatim-slot", Type(2), false);
    anna.CheckPasswordAsHash("verbatim-slot", Type(2));
    // The slot is searched in pieces, the first 20 digest characters and the salt, so a line that
    // logs only part of it is found as well.
    for (const std::string& secret : {std::string("Sup3rSecret"), std::string("WrongGuess"), slot.substr(0, 20),
                                     slot.substr(43), std::string("verbatim-slot")})
        EXPECT_FALSE(log.Contains(secret)) << secret;
}

}  // namespace
