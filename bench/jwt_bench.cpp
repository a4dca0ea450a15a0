// Web tokens per second: issued (GetJWTForUser) and verified (GetUserByJWT)
// against a bare EVP Ed25519 sign and verify of the same header.payload bytes
// in the same binary. Rights checks along a four-level chain of parents.
#include <array>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Config/qelAuthRights.h"
#include "Config/qelAuthUserManager.h"

namespace {

// The token benchmarks share one Fixture, which holds a key pair, a manager that signs with it,
// one user with an issued token, and the same private key parsed for OpenSSL. The bare EVP runs
// take the token's text up to its last dot, so they handle the same bytes as the manager's calls,
// and the small verify run checks the signature made in the constructor. LargeForgery adds an
// oversized token for the refusal pair. BM_CheckRights uses neither and builds its own users and
// parent chain.
struct Fixture {
    Fixture() {
        keys = Auth::JWT::KeyPair::Create().value();
        manager.SetJWT(keys, "gateway-1");
        user = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
        token = manager.GetJWTForUser(user).value();
        // Cuts at the last dot: "h.p.s" becomes "h.p", the part a compact token's signature
        // covers.
        input = token.substr(0, token.rfind('.'));
        // The memory BIO reads keys.privateKey in place, so that string must stay unchanged until
        // the PEM is parsed. The resulting key does not depend on the BIO, which can be freed at
        // once.
        BIO* bio = BIO_new_mem_buf(keys.privateKey.data(), static_cast<int>(keys.privateKey.size()));
        key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        std::size_t length = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 has its hash built in, so the digest argument must be null, and signing works
        // only through the one-shot EVP_DigestSign, not through update calls.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
        EVP_MD_CTX_free(ctx);
    }

    struct PkeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    Auth::JWT::KeyPair keys;
    Auth::UserManager manager;
    Auth::User user;
    std::string token;
    std::string input;  // header.payload of the token
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    // An Ed25519 signature is always 64 bytes.
    std::array<unsigned char, 64> signature{};
};

// The static is built on the first call. Each benchmark calls this before its loop, so key
// generation and token issue stay out of the timed part.
Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void BM_EvpEd25519Sign(benchmark::State& state) {
    Fixture& f = TheFixture();
    std::array<unsigned char, 64> out{};
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Reset in each round because EVP_DigestSign reads it as the buffer's capacity and
        // overwrites it with the length written.
        std::size_t length = out.size();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, f.key.get());
        EVP_DigestSign(ctx, out.data(), &length, reinterpret_cast<const unsigned char*>(f.input.data()),
                       f.input.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IssueToken(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.manager.GetJWTForUser(f.user));
    state.SetItemsProcessed(state.iterations());
}

void BM_EvpEd25519Verify(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The private key object also contains the public half, so it serves for verifying too.
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, f.key.get());
        const int ok = EVP_DigestVerify(ctx, f.signature.data(), f.signature.size(),
                                        reinterpret_cast<const unsigned char*>(f.input.data()), f.input.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_VerifyToken(benchmark::State& state) {
    Fixture& f = TheFixture();
    // Built before the loop, so the cost of making the Token from its text is not measured.
    const Auth::JWT::Token token(f.token);
    for (auto _ : state) benchmark::DoNotOptimize(f.manager.GetUserByJWT(token));
    state.SetItemsProcessed(state.iterations());
}

// A forged token with a 10 MB payload is refused by its signature; the
// baseline is the bare Ed25519 verify over the same header.payload bytes.
struct LargeForgery {
    LargeForgery() {
        std::string payload = R"({"iss":"gateway-1","iat":1,"username":"anna","pad":")";
        // Base64url turns 3 bytes into 4 characters, so these 10,485,760 bytes grow to about 14
        // million characters in the token.
        payload.append(10 * 1024 * 1024, 'x');
        payload += "\"}";
        input = Auth::JWT::EncodeBase64Url(R"({"typ":"JWS","alg":"EdDSA"})") + "." + Auth::JWT::EncodeBase64Url(payload);
        // The signature has the length Ed25519 expects but was not made with the fixture's key.
        token = Auth::JWT::Token(input + "." + Auth::JWT::EncodeBase64Url(std::string(64, '\x01')));
    }
    std::string input;
    Auth::JWT::Token token;
};

const LargeForgery& TheForgery() {
    static const LargeForgery forgery;
    return forgery;
}

void BM_EvpEd25519VerifyLarge(benchmark::State& state) {
    Fixture& f = TheFixture();
    const LargeForgery& forgery = TheForgery();
    const std::array<unsigned char, 64> signature{};
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, f.key.get());
        const int ok = EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                        reinterpret_cast<const unsigned char*>(forgery.input.data()),
                                        forgery.input.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_RefuseForgedLargeToken(benchmark::State& state) {
    Fixture& f = TheFixture();
    const LargeForgery& forgery = TheForgery();
    for (auto _ : state) benchmark::DoNotOptimize(f.manager.GetUserByJWT(forgery.token));
}

// A level shares ownership of its parent, so holding the datapoint keeps the whole chain alive. A
// null parent ends the chain.
class Level : public Auth::ObjectRights {
public:
    explicit Level(std::shared_ptr<const Level> parent) : m_parent(std::move(parent)) {}
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override { return m_parent; }

private:
    std::shared_ptr<const Level> m_parent;
};

// Datapoint -> channel -> device -> hub; each level settles one bit for
// another group, so every level is merged and the request ends at the hub.
void BM_CheckRights(benchmark::State& state) {
    Auth::UserManager users;
    // One group: the unnamed user (all users only); more: a user with its personal group and extra ones.
    const Auth::User user =
        state.range(0) == 1 ? users.GetUserByName("") : users.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    // With Arg(10), g runs from 2 to 9 and adds eight groups, among them the "group3" that the
    // channel names. With Arg(1) the loop does not run.
    for (int g = 2; g < state.range(0); ++g) user.AddToGroup("group" + std::to_string(g), Auth::NamingScheme{0});
    const auto hub = std::make_shared<Level>(nullptr);
    // The request below is 7 = 1 + 2 + 4. The device's entry carries 1 and the datapoint's 2,
    // while the hub's carries all three bits, so bit 4 appears nowhere else.
    hub->SetRights(7, 0);
    const auto device = std::make_shared<Level>(hub);
    device->SetRights(users, "staff", 1, 0);
    const auto channel = std::make_shared<Level>(device);
    // 8 lies outside the requested 7 (8 & 7 = 0).
    channel->SetRights(users, "group3", 0, 8);
    const auto datapoint = std::make_shared<Level>(channel);
    datapoint->SetRights(users, "others", 2, 0);
    for (auto _ : state) benchmark::DoNotOptimize(datapoint->CheckRights(user, 7));
    state.SetItemsProcessed(state.iterations());
    // Reports the group count the manager really returns, so the timing can be read against it and
    // not just against the argument.
    state.counters["groups"] = static_cast<double>(user.GetGroups(Auth::NamingScheme{0}).size());
}

BENCHMARK(BM_EvpEd25519Sign);
BENCHMARK(BM_IssueToken);
BENCHMARK(BM_EvpEd25519Verify);
BENCHMARK(BM_VerifyToken);
BENCHMARK(BM_EvpEd25519VerifyLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseForgedLargeToken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckRights)->Arg(1)->Arg(10);

}  // namespace
