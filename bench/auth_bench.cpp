// Password slots per second: SetPassword (salt, digest, store) and
// CheckPassword (copy, digest, compare), against a bare EVP SHA-256 of the
// same bytes (password followed by the 22-character salt) in the same binary.
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Config/qelAuthUserManager.h"

namespace {

const std::string kPassword = "correct horse battery";
const std::string kSalt = "AbCdEfGhIjKlMnOpQrStUv";  // 22 characters, as in a slot

void BM_EvpSha256(benchmark::State& state) {
    const std::string bytes = kPassword + kSalt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// The same with the digest fetched once and the context reused: the floor.
void BM_EvpSha256Fetched(benchmark::State& state) {
    const std::string bytes = kPassword + kSalt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
}

// The 16-byte draw of every salt, which SetPassword cannot go below.
void BM_RandBytes16(benchmark::State& state) {
    unsigned char bytes[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(RAND_bytes(bytes, sizeof bytes));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SetPassword(benchmark::State& state) {
    Auth::UserManager manager;
    const Auth::User user = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    for (auto _ : state) benchmark::DoNotOptimize(user.SetPassword(kPassword, Auth::AuthType{0}, false));
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckPassword(benchmark::State& state) {
    Auth::UserManager manager;
    const Auth::User user = manager.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    user.SetPassword(kPassword, Auth::AuthType{0}, false);
    for (auto _ : state) benchmark::DoNotOptimize(user.CheckPassword(kPassword, Auth::AuthType{0}));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EvpSha256);
BENCHMARK(BM_EvpSha256Fetched);
BENCHMARK(BM_RandBytes16);
BENCHMARK(BM_SetPassword);
BENCHMARK(BM_CheckPassword);
