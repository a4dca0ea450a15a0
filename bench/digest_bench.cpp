// MD5, HMAC-MD5 and Base64 throughput; OpenSSL's EVP MD5, HMAC and Base64
// block coder run in the same binary as baselines.
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "PAL/qelEncoding.h"
#include "PAL/qelMD5.h"

namespace {

// The generator starts from the fixed seed 42 on each call, so equal sizes give equal bytes and a
// benchmark and its baseline work on identical input. The distribution draws int because the
// standard does not allow character types there; the range 0 to 255 covers every byte value,
// including zero.
std::string RandomData(std::size_t n) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Throughput counts the benchmark's size argument once per iteration, whatever the length of the
// text read or written. The Base64 pairs therefore report raw bytes: for argument 1024 the encoded
// text has 1368 characters, but 1024 are counted.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_QelMD5(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[16];
    for (auto _ : state) {
        // A new context is set up in each iteration, so the figure covers start, update and finish
        // together.
        QelMD5::md5_context ctx;
        QelMD5::md5_starts(ctx);
        QelMD5::md5_update(ctx, Bytes(data), static_cast<unsigned>(data.size()));
        QelMD5::md5_finish(ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state);
}

void BM_OpensslEvpMD5(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The context is allocated once outside the timing; EVP_DigestInit_ex makes it ready again for
    // each message. It has to be freed by hand after the loop.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_md5();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    SetBytes(state);
}

void BM_QelHmacMD5(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    // These 24 characters are shorter than MD5's 64-byte block, so HMAC pads the key instead of
    // hashing it first. The OpenSSL baseline uses the same key.
    const std::string key = "a key of moderate length";
    unsigned char mac[16];
    for (auto _ : state) {
        QelMD5::Generate(Bytes(data), static_cast<unsigned>(data.size()), Bytes(key),
                         static_cast<unsigned>(key.size()), mac);
        benchmark::DoNotOptimize(mac);
    }
    SetBytes(state);
}

void BM_OpensslHmacMD5(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    const std::string key = "a key of moderate length";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    for (auto _ : state) {
        // The one-shot call handles the key anew in every iteration, as the call to Generate does
        // in BM_QelHmacMD5.
        HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), Bytes(data), data.size(), mac, &length);
        benchmark::DoNotOptimize(mac);
    }
    SetBytes(state);
}

void BM_QelBase64Encode(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        EncodeBase64(data, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}

void BM_QelBase64Decode(benchmark::State& state) {
    std::string text;
    // The text to decode is prepared before the loop, so encoding stays out of the decoding
    // figure.
    EncodeBase64(RandomData(static_cast<std::size_t>(state.range(0))), text);
    std::string out;
    for (auto _ : state) {
        DecodeBase64(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);  // decoded bytes
}

void BM_OpensslBase64Encode(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    // Every started group of three bytes becomes four characters, and EVP_EncodeBlock adds a
    // terminating zero, hence the extra one: 1024 bytes need 342 * 4 + 1 = 1369.
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(data), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}

void BM_OpensslBase64Decode(benchmark::State& state) {
    std::string text;
    EncodeBase64(RandomData(static_cast<std::size_t>(state.range(0))), text);
    // Decoding yields three bytes for four characters, so a buffer as long as the text is more
    // than enough. EVP_DecodeBlock also writes the zero bytes that padding stands for: 1368
    // characters give 1026 bytes for 1024 of data.
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(text), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}

}  // namespace

// At 64 bytes the padding already needs a second MD5 block, so fixed costs weigh heavily; 65536
// bytes take 1025 blocks and show the bulk rate.
BENCHMARK(BM_QelMD5)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpensslEvpMD5)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_QelHmacMD5)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpensslHmacMD5)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_QelBase64Encode)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpensslBase64Encode)->Arg(1024)->Arg(65536);
BENCHMARK(BM_QelBase64Decode)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpensslBase64Decode)->Arg(1024)->Arg(65536);
