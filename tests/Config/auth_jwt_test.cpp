#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "Config/qelAuthKeys.h"
#include "Config/qelAuthUserManager.h"
#include "PAL/qelEncoding.h"
#include "PAL/qel_ntl.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Auth::JWT::DecodeBase64Url;
using Auth::JWT::EncodeBase64Url;
using Auth::JWT::KeyPair;
using TestSupport::LogCapture;

constexpr long kNow = 1700000000;

class JwtClock : public qel_timeMock {
public:
    explicit JwtClock(long seconds) : m_seconds(seconds) { qel_time::SetTimeMocking(this); }
    ~JwtClock() override { qel_time::SetTimeMocking(nullptr); }
    qel_time GetCurrentTime() override { return qel_time(m_seconds, false); }
    qel_time GetLocalTime() override { return qel_time(m_seconds, true); }
    bool SetSystemTime(QELTIME) override { return false; }

private:
    long m_seconds;
};

// The time source of a token being issued: its first read waits until the
// test releases it, so the issuing call is held between copying the settings
// and signing.
class GateClock : public JwtClock {
public:
    using JwtClock::JwtClock;
    qel_time GetCurrentTime() override {
        std::unique_lock lock(m_mutex);
        if (!m_entered) {
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return JwtClock::GetCurrentTime();
    }
    void WaitUntilEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void Release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

unsigned FileMode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Pem(const char* label, const std::string& der) {
    std::string b64;
    EncodeBase64(der, b64);
    std::string pem = fmt::format("-----BEGIN {}-----\n", label);
    for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    return pem + fmt::format("-----END {}-----\n", label);
}

std::string Hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// PKCS#8 and SubjectPublicKeyInfo of raw Ed25519 keys.
std::string PrivatePem(const std::string& raw) { return Pem("PRIVATE KEY", Hex("302e020100300506032b657004220420") + raw); }
std::string PublicPem(const std::string& raw) { return Pem("PUBLIC KEY", Hex("302a300506032b6570032100") + raw); }

KeyPair MakeKeys() {
    std::optional<KeyPair> keys = KeyPair::Create();
    EXPECT_TRUE(keys);
    return keys.value_or(KeyPair{});
}

std::string Json(const boost::json::object& object) { return boost::json::serialize(object); }

// A token with the given header and payload texts, signed by `signer`.
std::string Forge(const Auth::JWT::Ed25519Key& signer, const std::string& header, const std::string& payload) {
    const std::string input = EncodeBase64Url(header) + "." + EncodeBase64Url(payload);
    return input + "." + EncodeBase64Url(signer.Sign(input).value_or(""));
}

std::vector<std::string> Split(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(token.substr(start, dot - start));
    parts.push_back(token.substr(start));
    return parts;
}

// --- base64url ---------------------------------------------------------------

TEST(AuthJwtBase64Url, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        const std::string text = EncodeBase64Url(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
        EXPECT_EQ(DecodeBase64Url(text), bytes);
        bytes += static_cast<char>(0xFF - n * 7);
    }
    EXPECT_EQ(EncodeBase64Url("\xfb\xff"), "-_8");
}

TEST(AuthJwtBase64Url, DecodingIsStrict) {
    for (const char* bad : {"QQ==", "QQ=", "A", "AAAAA", "ab+c", "ab/c", "ab c", "QR", "AB", "QUJ", "ab\ncd"})
        EXPECT_FALSE(DecodeBase64Url(bad)) << bad;
    EXPECT_EQ(DecodeBase64Url("QQ"), "A");
    EXPECT_EQ(DecodeBase64Url("QUI"), "AB");
    EXPECT_EQ(DecodeBase64Url(""), "");
}

// --- signatures -----------------------------------------------------------------

TEST(AuthJwtSignature, ReproducesTheEd25519ExampleExactly) {
    const std::string secret = DecodeBase64Url("nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A").value();
    const std::string pub = DecodeBase64Url("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo").value();
    const std::string input = "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
    const std::string expected =
        "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";

    const Auth::JWT::Ed25519Key signer(KeyPair{PublicPem(pub), PrivatePem(secret)});
    ASSERT_TRUE(signer.CanSign());
    EXPECT_EQ(EncodeBase64Url(signer.Sign(input).value_or("")), expected);

    const Auth::JWT::Ed25519Key verifier(KeyPair{PublicPem(pub), ""});
    EXPECT_FALSE(verifier.CanSign());
    EXPECT_FALSE(verifier.Sign(input));
    const std::string signature = DecodeBase64Url(expected).value();
    EXPECT_TRUE(verifier.Verify(input, signature));
    EXPECT_FALSE(verifier.Verify(input + "x", signature));
    EXPECT_FALSE(verifier.Verify(input, signature.substr(0, 63)));
}

TEST(AuthJwtSignature, UnusableKeyPairsThrow) {
    const KeyPair a = MakeKeys();
    const KeyPair b = MakeKeys();
    const std::vector<KeyPair> bad = {
        {"", ""},
        {a.publicKey, b.privateKey},  // public key of another pair
        {"", "not a key"},
        {"garbage", ""},
        {a.privateKey, ""},  // a private key where the public one belongs
        {"", a.publicKey},
    };
    for (const KeyPair& pair : bad) EXPECT_THROW(Auth::JWT::Ed25519Key{pair}, std::system_error);
    EXPECT_NO_THROW(Auth::JWT::Ed25519Key{a});
    EXPECT_NO_THROW((Auth::JWT::Ed25519Key{KeyPair{"", a.privateKey}}));
}

TEST(AuthJwtSignature, RefusesKeysOfOtherTypes) {
    TestSupport::TempDir dir;
    TestSupport::RunCommand(fmt::format("openssl genpkey -algorithm X25519 -out '{}' 2>/dev/null", dir.File("x.pem")));
    const std::string x25519 = TestSupport::ReadFile(dir.File("x.pem"));
    ASSERT_NE(x25519.find("PRIVATE KEY"), std::string::npos);
    EXPECT_THROW((Auth::JWT::Ed25519Key{KeyPair{"", x25519}}), std::system_error);
}

// --- key pair and key files ----------------------------------------------------

TEST(AuthJwtKeyPair, SaveCreatesTheDirectoryAndLoadGivesTheSameTexts) {
    TestSupport::TempDir tmp;
    const fs::path dir = fs::path(tmp.Path().string()) / "a" / "b";
    const KeyPair keys = MakeKeys();
    EXPECT_NE(keys.privateKey.find("-----BEGIN PRIVATE KEY-----\n"), std::string::npos);
    EXPECT_NE(keys.publicKey.find("-----BEGIN PUBLIC KEY-----\n"), std::string::npos);
    ASSERT_TRUE(keys.Save(dir));
    EXPECT_EQ(TestSupport::ReadFile((dir / "private.pem").string()), keys.privateKey);
    EXPECT_EQ(TestSupport::ReadFile((dir / "public.pem").string()), keys.publicKey);
    EXPECT_EQ(FileMode(dir / "private.pem"), 0600u);
    EXPECT_EQ(FileMode(dir / "public.pem"), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"private.pem", "public.pem"}));  // no temporary file left

    const std::optional<KeyPair> loaded = KeyPair::Load(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->privateKey, keys.privateKey);
    EXPECT_EQ(loaded->publicKey, keys.publicKey);
}

TEST(AuthJwtKeyPair, OpensslReadsTheSavedFiles) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    const KeyPair keys = MakeKeys();
    ASSERT_TRUE(keys.Save(dir));
    int rc = -1;
    const std::string text = TestSupport::RunCommand(
        fmt::format("openssl pkey -in '{}' -noout -text 2>&1", (dir / "private.pem").string()), &rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("ED25519 Private-Key"), std::string::npos) << text;
    const std::string pub = TestSupport::RunCommand(
        fmt::format("openssl pkey -in '{}' -pubout 2>/dev/null", (dir / "private.pem").string()), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pub, keys.publicKey);
}

TEST(AuthJwtKeyPair, SaveReplacesAWorldReadableFileWithMode0600) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    for (const char* name : {"private.pem", "public.pem"}) {
        WriteText(dir / name, "old");
        ASSERT_EQ(::chmod((dir / name).c_str(), 0644), 0);
    }
    const KeyPair keys = MakeKeys();
    ASSERT_TRUE(keys.Save(dir));
    EXPECT_EQ(FileMode(dir / "private.pem"), 0600u);
    EXPECT_EQ(FileMode(dir / "public.pem"), 0600u);
    EXPECT_EQ(TestSupport::ReadFile((dir / "private.pem").string()), keys.privateKey);
}

TEST(AuthJwtKeyPair, SaveRefusesMismatchedAndIncompletePairs) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    const KeyPair a = MakeKeys();
    const KeyPair b = MakeKeys();
    LogCapture log;
    EXPECT_FALSE((KeyPair{b.publicKey, a.privateKey}.Save(dir)));
    EXPECT_FALSE((KeyPair{a.publicKey, ""}.Save(dir)));
    EXPECT_FALSE(fs::exists(dir / "private.pem"));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"refusing to save key pair: public key does not belong to the private key: "
                                        "Invalid argument",
                                        "refusing to save key pair: incomplete Ed25519 key pair: Invalid argument"}));
}

TEST(AuthJwtKeyPair, FailedWritesAreNotSuccess) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    const KeyPair keys = MakeKeys();
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    fs::create_directory(dir / "private.pem");  // the rename over it fails
    EXPECT_FALSE(keys.Save(dir));
    EXPECT_EQ(entries(), (std::vector<std::string>{"private.pem"}));  // no temporary file left, no public.pem

    fs::remove(dir / "private.pem");
    fs::create_directory(dir / "public.pem");
    EXPECT_FALSE(keys.Save(dir));
    EXPECT_EQ(entries(), (std::vector<std::string>{"private.pem", "public.pem"}));

    EXPECT_FALSE(Auth::JWT::WriteFileContents(dir / "missing" / "x.pem", "text"));

    LogCapture log;
    const fs::path file = dir / "file";
    WriteText(file, "x");
    EXPECT_FALSE(keys.Save(file / "sub"));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].rfind(fmt::format("failed to create directory '{}', error: ", (file / "sub").string()), 0),
              0u)
        << log.Messages()[0];
}

TEST(AuthJwtKeyPair, LoadFailures) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    LogCapture log;
    WriteText(dir / "public.pem", "");
    EXPECT_FALSE(KeyPair::Load(dir));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"private key not found: " + (dir / "private.pem").string()}));

    log.Clear();
    WriteText(dir / "private.pem", MakeKeys().privateKey);
    EXPECT_FALSE(KeyPair::Load(dir));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"file '" + (dir / "public.pem").string() + "' is empty"}));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("| Error   |"), std::string::npos);

    log.Clear();
    fs::remove(dir / "public.pem");
    EXPECT_FALSE(KeyPair::Load(dir));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"public key not found: " + (dir / "public.pem").string()}));

    log.Clear();
    EXPECT_FALSE(Auth::JWT::ReadFileContents(dir / "missing"));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"failed to open " + (dir / "missing").string()}));
}

TEST(AuthJwtKeyPair, LoadRefusesWhatIsNoKeyFile) {
    const KeyPair keys = MakeKeys();
    struct Case {
        const char* what;
        const char* file;  // the file that is replaced
        std::function<void(const fs::path&)> make;
        const char* message;  // {} is the file's path
    };
    const std::vector<Case> cases = {
        {"private key a directory", "private.pem", [](const fs::path& p) { fs::create_directory(p); },
         "failed to open {}"},
        {"public key a directory", "public.pem", [](const fs::path& p) { fs::create_directory(p); },
         "failed to open {}"},
        {"private key a FIFO", "private.pem", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "failed to open {}"},
        {"private key too large", "private.pem",
         [&](const fs::path& p) { WriteText(p, keys.privateKey + std::string(Auth::JWT::MaxKeyFileSize, '\n')); },
         "file '{}' is too large"},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir tmp;
        const fs::path dir(tmp.Path().string());
        WriteText(dir / "private.pem", keys.privateKey);
        WriteText(dir / "public.pem", keys.publicKey);
        fs::remove(dir / c.file);
        c.make(dir / c.file);
        LogCapture log;
        EXPECT_FALSE(KeyPair::Load(dir)) << c.what;
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{fmt::format(fmt::runtime(c.message), (dir / c.file).string())}))
            << c.what;
    }
}

TEST(AuthJwtKeyPair, CreateLogsNoKeyMaterial) {
    LogCapture log;
    const KeyPair keys = MakeKeys();
    EXPECT_TRUE(Auth::JWT::Ed25519Key(keys).CanSign());
    EXPECT_TRUE(log.Lines().empty());
}

// --- tokens of the user manager ----------------------------------------------

class AuthJwtManager : public ::testing::Test {
protected:
    void SetUp() override {
        keys = MakeKeys();
        manager.SetJWT(keys, "gateway-1");
        anna = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    }

    // A token with the manager's key, header {"typ":"JWS","alg":"EdDSA"} unless given.
    std::string Sign(const boost::json::object& payload,
                     const std::string& header = R"({"typ":"JWS","alg":"EdDSA"})") const {
        return Forge(Auth::JWT::Ed25519Key(keys), header, Json(payload));
    }
    boost::json::object Payload() const { return {{"iss", "gateway-1"}, {"iat", kNow - 10}, {"username", "anna"}}; }
    Auth::User ByJwt(const std::string& text) const { return manager.GetUserByJWT(Auth::JWT::Token(text)); }

    JwtClock clock{kNow};
    KeyPair keys;
    Auth::UserManager manager;
    Auth::User anna;
};

TEST_F(AuthJwtManager, IssuedTokenHasTheExactFormat) {
    const std::optional<std::string> token = manager.GetJWTForUser(anna);
    ASSERT_TRUE(token);
    const std::vector<std::string> parts = Split(*token);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(DecodeBase64Url(parts[0]), R"({"typ":"JWS","alg":"EdDSA"})");
    EXPECT_EQ(DecodeBase64Url(parts[1]), fmt::format(R"({{"iss":"gateway-1","iat":{},"username":"anna"}})", kNow));
    EXPECT_EQ(DecodeBase64Url(parts[2]).value_or("").size(), 64u);
    EXPECT_TRUE(ByJwt(*token).SameRecord(anna));
}

TEST_F(AuthJwtManager, OpensslVerifiesTheIssuedSignature) {
    const std::vector<std::string> parts = Split(manager.GetJWTForUser(anna).value_or(""));
    ASSERT_EQ(parts.size(), 3u);
    TestSupport::TempDir dir;
    WriteText(dir.File("public.pem"), keys.publicKey);
    WriteText(dir.File("data"), parts[0] + "." + parts[1]);
    WriteText(dir.File("sig"), DecodeBase64Url(parts[2]).value_or(""));
    const std::string command = fmt::format("openssl pkeyutl -verify -pubin -inkey '{}' -rawin -in '{}' -sigfile '{}' 2>&1",
                                            dir.File("public.pem"), dir.File("data"), dir.File("sig"));
    int rc = -1;
    const std::string out = TestSupport::RunCommand(command, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;

    WriteText(dir.File("data"), parts[0] + "." + parts[1] + "x");
    TestSupport::RunCommand(command, &rc);
    EXPECT_NE(rc, 0);
}

TEST_F(AuthJwtManager, KeysMadeByOpensslLoadAndIssueTokens) {
    TestSupport::TempDir tmp;
    const fs::path dir(tmp.Path().string());
    int rc = -1;
    TestSupport::RunCommand(fmt::format("openssl genpkey -algorithm ED25519 -out '{0}/private.pem' && "
                                        "openssl pkey -in '{0}/private.pem' -pubout -out '{0}/public.pem'",
                                        dir.string()),
                            &rc);
    ASSERT_EQ(rc, 0);
    const std::optional<KeyPair> loaded = KeyPair::Load(dir);
    ASSERT_TRUE(loaded);
    manager.SetJWT(*loaded, "gateway-2");
    const std::optional<std::string> token = manager.GetJWTForUser(anna);
    ASSERT_TRUE(token);
    EXPECT_TRUE(ByJwt(*token).SameRecord(anna));
}

TEST_F(AuthJwtManager, HeaderMembersInAnyOrderAndClaimsWithinTime) {
    boost::json::object payload = {{"username", "anna"}, {"exp", kNow}, {"nbf", kNow}, {"iat", kNow}, {"iss", "gateway-1"}};
    EXPECT_TRUE(ByJwt(Sign(payload, R"({"alg":"EdDSA","typ":"JWT"})")).SameRecord(anna));
    EXPECT_TRUE(ByJwt(Sign(payload, R"({"alg":"EdDSA"})")).SameRecord(anna));
    payload["iat"] = static_cast<double>(kNow) - 0.5;
    EXPECT_TRUE(ByJwt(Sign(payload)).SameRecord(anna));
}

TEST_F(AuthJwtManager, RejectionsLogTheirReasonAndNoTokenText) {
    const KeyPair foreign = MakeKeys();
    const auto with = [&](const char* name, boost::json::value value) {
        boost::json::object payload = Payload();
        payload[name] = std::move(value);
        return Sign(payload);
    };
    const auto without = [&](const char* name) {
        boost::json::object payload = Payload();
        payload.erase(name);
        return Sign(payload);
    };
    const std::string good = Sign(Payload());
    const std::vector<std::string> parts = Split(good);
    const std::string hs256Input = EncodeBase64Url(R"({"typ":"JWT","alg":"HS256"})") + "." + parts[1];
    unsigned char mac[32];
    unsigned macLength = 0;
    HMAC(EVP_sha256(), keys.publicKey.data(), static_cast<int>(keys.publicKey.size()),
         reinterpret_cast<const unsigned char*>(hs256Input.data()), hs256Input.size(), mac, &macLength);
    const std::string hs256 =
        hs256Input + "." + EncodeBase64Url(std::string(reinterpret_cast<const char*>(mac), macLength));
    const std::string tamperedPayload =
        parts[0] + "." + EncodeBase64Url(Json({{"iss", "gateway-1"}, {"iat", kNow - 10}, {"username", "admin"}})) + "." +
        parts[2];

    const std::string decode = "failed to decode jwt-token, error: ";
    const std::string verify = "verification failed: ";
    struct Case {
        const char* what;
        std::string token;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"alg none", EncodeBase64Url(R"({"alg":"none"})") + "." + parts[1] + ".", verify + "wrong algorithm"},
        {"HS256 with the public key as secret", hs256, verify + "wrong algorithm"},
        {"alg missing", Sign(Payload(), R"({"typ":"JWS"})"), verify + "wrong algorithm"},
        {"alg not a string", Sign(Payload(), R"({"alg":["EdDSA"]})"), verify + "wrong algorithm"},
        {"foreign key", Forge(Auth::JWT::Ed25519Key(foreign), R"({"alg":"EdDSA"})", Json(Payload())),
         verify + "invalid signature"},
        {"tampered payload", tamperedPayload, verify + "invalid signature"},
        {"short signature", parts[0] + "." + parts[1] + "." + EncodeBase64Url(DecodeBase64Url(parts[2])->substr(1)),
         verify + "invalid signature"},
        {"wrong iss", with("iss", "gateway-2"), verify + "wrong issuer"},
        {"numeric iss", with("iss", 1), verify + "wrong issuer"},
        {"missing iss", without("iss"), verify + "issuer missing"},
        {"exp in the past", with("exp", kNow - 1), verify + "token expired"},
        {"iat in the future", with("iat", kNow + 1), verify + "token issued in the future"},
        {"nbf in the future", with("nbf", kNow + 1), verify + "token not yet valid"},
        {"iat as text", with("iat", boost::json::string(std::to_string(kNow))), verify + "claim iat is not a number"},
        {"exp as text", with("exp", "never"), verify + "claim exp is not a number"},
        {"numeric username", with("username", 7), decode + "claim username is missing or not a string"},
        {"missing username", without("username"), decode + "claim username is missing or not a string"},
        {"two parts", parts[0] + "." + parts[1], decode + "a token has exactly three parts"},
        {"four parts", good + ".", decode + "a token has exactly three parts"},
        {"not a token", "hello", decode + "a token has exactly three parts"},
        {"padded base64", parts[0] + "." + parts[1] + "." + parts[2] + "==", decode + "invalid base64url"},
        {"standard alphabet", parts[0] + "." + parts[1] + "+." + parts[2], decode + "invalid base64url"},
        {"header not JSON", EncodeBase64Url("{alg:EdDSA}") + "." + parts[1] + "." + parts[2],
         decode + "header is not a JSON object"},
        {"header an array", Sign({}, "[]"), decode + "header is not a JSON object"},
        {"payload not an object", Forge(Auth::JWT::Ed25519Key(keys), R"({"alg":"EdDSA"})", "\"anna\""),
         decode + "payload is not a JSON object"},
        // The payload is read only once the signature over it holds.
        {"payload not JSON, signature of another payload", parts[0] + "." + EncodeBase64Url("{") + "." + parts[2],
         verify + "invalid signature"},
        {"payload not JSON, foreign key", Forge(Auth::JWT::Ed25519Key(foreign), R"({"alg":"EdDSA"})", "{"),
         verify + "invalid signature"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_TRUE(ByJwt(c.token).IsEmpty()) << c.what;
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{c.message})) << c.what;
        for (const std::string& line : log.Lines()) {
            EXPECT_NE(line.find("| Error   |"), std::string::npos) << line;
            for (const std::string& part : Split(c.token)) {
                if (part.size() > 8) {
                    EXPECT_EQ(line.find(part), std::string::npos) << c.what;
                }
            }
        }
    }
    EXPECT_TRUE(ByJwt(good).SameRecord(anna));
}

TEST_F(AuthJwtManager, WithoutSettingsNothingIsIssuedOrAccepted) {
    const std::string token = manager.GetJWTForUser(anna).value_or("");
    manager.ClearJWT();
    LogCapture log;
    EXPECT_FALSE(manager.GetJWTForUser(anna));
    EXPECT_TRUE(ByJwt(token).IsEmpty());
    EXPECT_TRUE(log.Lines().empty());

    manager.SetJWT(keys, "gateway-1");
    EXPECT_TRUE(ByJwt(token).SameRecord(anna));
}

TEST_F(AuthJwtManager, FailedSetLeavesNoSettings) {
    const std::string token = manager.GetJWTForUser(anna).value_or("");
    const KeyPair other = MakeKeys();
    EXPECT_THROW(manager.SetJWT(KeyPair{other.publicKey, keys.privateKey}, "gateway-1"), std::system_error);
    LogCapture log;
    EXPECT_FALSE(manager.GetJWTForUser(anna));
    EXPECT_TRUE(ByJwt(token).IsEmpty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AuthJwtManager, PublicKeyOnlyVerifiesButCannotSign) {
    const std::string token = manager.GetJWTForUser(anna).value_or("");
    manager.SetJWT(KeyPair{keys.publicKey, ""}, "gateway-1");
    EXPECT_TRUE(ByJwt(token).SameRecord(anna));
    LogCapture log;
    EXPECT_FALSE(manager.GetJWTForUser(anna));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"failed to sign jwt, error: the key cannot sign"}));
}

TEST_F(AuthJwtManager, NoTokenForInvalidOrForeignUsers) {
    Auth::UserManager elsewhere;
    const Auth::User foreign = elsewhere.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    const Auth::User bob = manager.AddUser("bob", Auth::NamingScheme::AllUsersGroup);
    manager.DelUser(bob);
    LogCapture log;
    EXPECT_FALSE(manager.GetJWTForUser(Auth::User()));
    EXPECT_FALSE(manager.GetJWTForUser(bob));
    EXPECT_FALSE(manager.GetJWTForUser(foreign));
    EXPECT_TRUE(log.Lines().empty());
    // The unnamed user is a valid user of its own.
    const std::optional<std::string> unnamed = manager.GetJWTForUser(manager.GetUserByName(""));
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(ByJwt(*unnamed).SameRecord(manager.GetUserByName("")));
}

TEST_F(AuthJwtManager, TokenNamesItsUserByName) {
    const std::string token = manager.GetJWTForUser(anna).value_or("");
    manager.DelUser(anna);
    EXPECT_TRUE(ByJwt(token).IsEmpty());
    const Auth::User again = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    EXPECT_TRUE(ByJwt(token).SameRecord(again));
}

TEST_F(AuthJwtManager, NoTokenOfReplacedSettingsOnceSetOrClearReturned) {
    const KeyPair newKeys = MakeKeys();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool issued;
    };
    const std::vector<Case> cases = {
        {"cleared", [&] { manager.ClearJWT(); }, false},
        {"replaced", [&] { manager.SetJWT(newKeys, "gateway-2"); }, true},
    };
    for (const Case& c : cases) {
        manager.SetJWT(keys, "gateway-1");
        GateClock gate(kNow);
        std::optional<std::string> token;
        std::thread issuer([&] { token = manager.GetJWTForUser(anna); });
        gate.WaitUntilEntered();
        c.change();  // the issuing call holds no lock while it waits
        gate.Release();
        issuer.join();
        if (!c.issued) {
            EXPECT_FALSE(token) << c.what;
            continue;
        }
        ASSERT_TRUE(token) << c.what;
        const std::vector<std::string> parts = Split(*token);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(DecodeBase64Url(parts[1]), fmt::format(R"({{"iss":"gateway-2","iat":{},"username":"anna"}})", kNow));
        EXPECT_TRUE(ByJwt(*token).SameRecord(anna)) << c.what;
    }
}

TEST_F(AuthJwtManager, VerifiesConcurrentlyWhileSettingsChange) {
    const std::string token = manager.GetJWTForUser(anna).value_or("");
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (ByJwt(token).SameRecord(anna)) ++accepted;
        });
    for (int i = 0; i < 20; ++i) {
        manager.SetJWT(keys, "gateway-1");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted, 200);
}

}  // namespace
