/*
 * Checks how passwords are encoded, decoded and used for a login. The encoded forms are compared
 * with the openssl command line tool, run through a shell over generated password files, so both
 * must be available. The login tests store encoded passwords on the users of a hub and let the
 * authentication walk them, judging each attempt by the returned user id and by the log records.
 * Nearly all keyed results depend on the one shared key below.
 */
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/qelHelper.h"
#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelDOMUser.h"
#include "Config/qelAuthentification.h"
#include "support/TestSupport.h"

using TestSupport::LogCapture;

namespace {

// Holds a zero byte and bytes above 0x7f, so treating the key as a C string or as signed
// characters would change the digest.
constexpr QelAuthentification::PasswordKey kKey = {0x00, 0x11, 0x7f, 0x80, 0xff, 0x5a, 0xa5, 0x01,
                                                    0xfe, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x99};

std::string Hex(const QelAuthentification::PasswordKey& key) {
    std::string out;
    // Unsigned bytes avoid sign extension, and the padding turns 0x01 into "01", so 16 bytes give
    // the 32 digits that openssl expects.
    for (unsigned char b : key) out += fmt::format("{:02x}", b);
    return out;
}

// Passwords of every length 0-70 over all 256 byte values (NUL, UTF-8 and
// Latin-1 bytes among them), each written to a file of its own.
struct PasswordFiles {
    TestSupport::TempDir dir;
    std::vector<std::string> passwords;
    std::vector<std::string> files;

    PasswordFiles() {
        // The fixed seed gives the same passwords on each run with the same standard library, so a
        // failing length can be reproduced.
        std::mt19937 rng(5131);
        std::uniform_int_distribution<int> byte(0, 255);
        // The range crosses MD5's padding limit between 55 and 56 bytes and its 64-byte block.
        // Index and length are equal in both vectors, and the tests rely on that.
        for (std::size_t length = 0; length <= 70; ++length) {
            std::string password(length, '\0');
            for (char& c : password) c = static_cast<char>(byte(rng));
            // The replacement must be six bytes long to keep index equal to length: two ASCII
            // letters and two characters of two bytes each.
            if (length == 6) password = "gr\xC3\xBC\xC3\x9F";  // "grüß" in UTF-8
            passwords.push_back(password);
            files.push_back(dir.File(std::to_string(length)));
            EXPECT_TRUE(Helper::File::write_file(files.back(), password, Helper::File::WriteFileMode::Replace));
        }
    }

    std::string FileList() const {
        std::string list;
        // Files keep the order of the passwords, so output line n belongs to the password of
        // length n. The leading blank lets the list follow a command directly.
        for (const std::string& file : files) list += " '" + file + "'";
        return list;
    }
};

std::vector<std::string> OutputLines(const std::string& command) {
    // Starts as a failure, so a return code that is never set does not pass as success.
    int rc = -1;
    std::istringstream out(TestSupport::RunCommand(command, &rc));
    // Must be an EXPECT: a fatal assertion returns without a value, which this function cannot do.
    EXPECT_EQ(rc, 0) << command;
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

bool IsLowerHex(const std::string& text) {
    // An empty text passes too, so callers check the length separately.
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(ModelPassword, KeyedFormMatchesOpensslHmacMd5) {
    const PasswordFiles set;
    const std::vector<std::string> lines =
        OutputLines("openssl dgst -md5 -mac HMAC -macopt hexkey:" + Hex(kKey) + " -r" + set.FileList());
    // Stops on a mismatch, because the loop indexes lines by password number.
    ASSERT_EQ(lines.size(), set.passwords.size());
    const QelAuthentification auth(kKey);
    for (std::size_t length = 0; length < set.passwords.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string encoded = auth.EncodePwd(set.passwords[length], QelAuthentification::KeyedMD5Hex);
        // openssl prints a digest for the empty file as well, so this length is the one that
        // cannot be compared.
        if (length == 0) {
            EXPECT_EQ(encoded, "") << "an empty password has no stored form";
            continue;
        }
        // With -r the digest comes first, followed by a blank and the file name; cutting at the
        // first blank leaves the digest.
        EXPECT_EQ(encoded, lines[length].substr(0, lines[length].find(' ')));
        EXPECT_EQ(encoded.size(), 32u);
        EXPECT_TRUE(IsLowerHex(encoded)) << encoded;
        // Encoding again with the same object shows that the first call left no state behind that
        // alters the result.
        EXPECT_EQ(auth.EncodePwd(set.passwords[length], QelAuthentification::KeyedMD5Hex), encoded);
    }
}

TEST(ModelPassword, Base64FormMatchesOpensslBase64) {
    const PasswordFiles set;
    // With -A openssl writes no line break, so echo ends each line. The empty file thus still
    // gives an empty line and the count matches.
    const std::vector<std::string> lines =
        OutputLines("for f in" + set.FileList() + "; do openssl base64 -A -in \"$f\"; echo; done");
    ASSERT_EQ(lines.size(), set.passwords.size());
    const QelAuthentification auth;  // the Base64 form needs no key
    for (std::size_t length = 0; length < set.passwords.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(auth.EncodePwd(set.passwords[length], QelAuthentification::Base64), lines[length]);
        if (length > 0) {
            EXPECT_EQ(QelAuthentification::DecodePwd(lines[length]), set.passwords[length]);
        }
    }
}

TEST(ModelPassword, KeyDecidesTheKeyedForm) {
    QelAuthentification::PasswordKey other = kKey;
    // Flips one bit of the last byte, 0x99 to 0x98, which shows that the end of the key enters the
    // digest too.
    other[15] ^= 1;
    EXPECT_NE(QelAuthentification(kKey).EncodePwd("secret", QelAuthentification::KeyedMD5Hex),
              QelAuthentification(other).EncodePwd("secret", QelAuthentification::KeyedMD5Hex));
}

TEST(ModelPassword, NothingForUnknownTypesEmptyPasswordsOrNoKey) {
    const QelAuthentification auth(kKey);
    // Spans the whole test: the calls with a key must leave it empty, so the one record expected
    // later comes from the keyless object.
    LogCapture capture;
    for (const char* password : {"", "secret", "\xC3\xA9t\xC3\xA9"}) {
        for (std::uint32_t type : {2u, 3u, 0xFFFFFFFFu})
            EXPECT_EQ(auth.EncodePwd(password, static_cast<QelAuthentification::EncodingType>(type)), "")
                << password << " type " << type;
    }
    EXPECT_EQ(auth.EncodePwd("", QelAuthentification::Base64), "");
    EXPECT_EQ(auth.EncodePwd("", QelAuthentification::KeyedMD5Hex), "");
    EXPECT_EQ(capture.Text(), "");

    const QelAuthentification keyless;
    EXPECT_EQ(keyless.EncodePwd("secret", QelAuthentification::KeyedMD5Hex), "");
    EXPECT_EQ(ModelTest::Records(capture),
              std::vector<std::string>{
                  "Error | QelAuthentification::EncodePwd -> no password key set! [EncodePwd] (qelAuthentification.cpp)"});
    // Six bytes fill two groups of three, so the eight characters need no "=".
    EXPECT_EQ(keyless.EncodePwd("secret", QelAuthentification::Base64), "c2VjcmV0");
}

TEST(ModelPassword, DecodeIsLenient) {
    struct Case {
        const char* text;
        // A std::string because "AP8A" decodes to 00 ff 00; a C string would end at the first
        // byte.
        std::string decoded;
    };
    // Characters outside the alphabet are skipped and the first "=" ends the text, so
    // "aGVsbG8=aGVsbG8=" gives "hello" once. Without "=", "aGVs" still gives "hel", but the three
    // values of "bG8" never fill a group.
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8", "hel"},  // values left over without "=" are dropped
        {"aGVs\r\nbG8=", "hello"},
        {" a G V s b G 8 = ", "hello"},
        {"aGVs!bG8*=", "hello"},
        {"aGVsbG8=aGVsbG8=", "hello"},
        {"AP8A", std::string("\0\xff\0", 3)},
    };
    LogCapture capture;
    for (const Case& c : cases) EXPECT_EQ(QelAuthentification::DecodePwd(c.text), c.decoded) << c.text;
    EXPECT_EQ(QelAuthentification::DecodePwd(""), "");
    EXPECT_EQ(capture.Text(), "") << "only a text that decodes to nothing is logged";

    const std::string decodeError =
        "Error | QelAuthentification::DecodePwd -> Error decoding pwd! [DecodePwd] (qelAuthentification.cpp)";
    // None of these yields a byte: they have no character of the alphabet, or the "=" comes before
    // the first one. The empty text above also gives nothing but is not logged.
    for (const char* text : {"!!!", "====", "=aGVsbG8", "\xC3\xA9"}) {
        capture.Clear();
        EXPECT_EQ(QelAuthentification::DecodePwd(text), "") << text;
        EXPECT_EQ(ModelTest::Records(capture), std::vector<std::string>{decodeError}) << text;
    }
}

namespace {

// Users of the global container's hub, checked by the login.
class ModelLogin : public ::testing::Test {
protected:
    // The order of adding matters: the first twin must be met before the second, and the nameless
    // user must come last, because its error record shows that the walk passed everyone else.
    ModelLogin() {
        anna = Add("anna", auth.EncodePwd(kAnna, QelAuthentification::KeyedMD5Hex));
        Add("bert", auth.EncodePwd("b3rt-pw", QelAuthentification::KeyedMD5Hex))->SetEnabled(false);
        std::string upper = auth.EncodePwd("c4rl-pw", QelAuthentification::KeyedMD5Hex);
        // The cast to unsigned char keeps the argument in the range for which toupper is defined.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Add("carl", upper);
        Add("dora", auth.EncodePwd("d0ra-pw", QelAuthentification::Base64));
        emil = Add("emil", "");
        firstTwin = Add("twin", auth.EncodePwd("tw1n-one", QelAuthentification::KeyedMD5Hex));
        secondTwin = Add("twin", auth.EncodePwd("tw1n-two", QelAuthentification::KeyedMD5Hex));
        Add("nameless", auth.EncodePwd("n0body", QelAuthentification::KeyedMD5Hex))->SetName("");  // enabled: last
    }

    std::shared_ptr<QelUser> Add(const char* name, std::string hash) {
        auto user = hub.dom->m_Root.m_Users.AddUser_ptr(0xFFFFFFFF, name);
        user->SetPasswordHash(std::move(hash));
        return user;
    }

    static constexpr const char* kAnna = "4nna-pw";
    // Declared before the user pointers, so these are released before the hub goes away.
    HubTest::Hub hub;
    const QelAuthentification auth{kKey};
    std::shared_ptr<QelUser> anna, emil, firstTwin, secondTwin;
};

constexpr const char* kWrong = "Info | QelAuthentification::UserAuthenification -> wrong password ! "
                               "[UserAuthenification] (qelAuthentification.cpp)";
constexpr const char* kNoName = "Error | QelAuthentification::UserAuthenification -> user object is enabled but has "
                                "no username! [UserAuthenification] (qelAuthentification.cpp)";

TEST_F(ModelLogin, ChecksNameAndStoredHash) {
    // The id returned when no user matches.
    const unsigned refused = 0xFFFFFFFF;
    const std::string doraBase64 = auth.EncodePwd("d0ra-pw", QelAuthentification::Base64);
    const struct {
        const char* name;
        const char* password;
        unsigned expected;
        // Counts users whose name fits but whose password does not. For "twin" with "tw1n-two" the
        // first twin adds one line before the second matches. Unknown names and the disabled bert
        // add none.
        int wrongLines;
    } cases[] = {
        {"anna", kAnna, anna->GetID(), 0},
        {"anna", "4nna-PW", refused, 1},
        {"anna", "", refused, 1},
        {"Anna", kAnna, refused, 0},
        {"anna ", kAnna, refused, 0},
        {"bert", "b3rt-pw", refused, 0},  // disabled
        {"carl", "c4rl-pw", refused, 1},  // stored in upper case
        {"dora", "d0ra-pw", refused, 1},  // stored in Base64
        {"dora", doraBase64.c_str(), refused, 1},
        {"emil", "", emil->GetID(), 0},   // no password
        {"emil", "x", refused, 1},
        {"twin", "tw1n-one", firstTwin->GetID(), 0},
        {"twin", "tw1n-two", secondTwin->GetID(), 1},
        {"nobody", "n0body", refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        LogCapture capture(QelLogLevel::Info);
        EXPECT_EQ(auth.UserAuthenification(c.name, c.password), c.expected);
        std::vector<std::string> lines(c.wrongLines, kWrong);
        // A successful login stops at its user and never gets to the nameless one, so this record
        // appears, after the others, for refused attempts only.
        if (c.expected == refused) lines.push_back(kNoName);  // the walk reached the last user
        EXPECT_EQ(ModelTest::Records(capture), lines);
        for (const std::string& line : capture.Lines()) {
            // Neither password nor quoted name may appear in the log. An empty password would be
            // found in any line, so a byte that the expected records do not contain is searched
            // for instead.
            EXPECT_EQ(line.find(c.password[0] != '\0' ? c.password : "\x01"), std::string::npos) << line;
            EXPECT_EQ(line.find(std::string("'") + c.name), std::string::npos) << line;
        }
    }
}

TEST_F(ModelLogin, WithoutAKeyOnlyPasswordlessUsersLogIn) {
    const QelAuthentification keyless;
    LogCapture capture(QelLogLevel::Info);
    EXPECT_EQ(keyless.UserAuthenification("anna", kAnna), 0xFFFFFFFFu);
    // Repeats the attempt on the same object: the first call logs the missing key and the nameless
    // user, this one the nameless user only. Emil's login then ends before the last user and logs
    // nothing, which makes three records.
    EXPECT_EQ(keyless.UserAuthenification("anna", kAnna), 0xFFFFFFFFu);
    EXPECT_EQ(keyless.UserAuthenification("emil", ""), emil->GetID());
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{"Error | QelAuthentification::UserAuthenification -> no password key set! "
                                        "[UserAuthenification] (qelAuthentification.cpp)",
                                        kNoName, kNoName}))
        << "one line for the missing key, not one per attempt";
}

TEST_F(ModelLogin, NoHubNoLogin) {
    // The fixture's pointers keep some users alive, but without the hub there is nothing to walk,
    // and the login must refuse.
    hub.dom.reset();
    EXPECT_EQ(auth.UserAuthenification("anna", kAnna), 0xFFFFFFFFu);
}

}  // namespace
