// The stored password form of the project's users (HMAC-MD5 as lower-case
// hex) against the bare HMAC-MD5 digest of the same bytes and key.
#include <string>

#include <benchmark/benchmark.h>

#include "Config/qelAuthentification.h"
#include "InterleavedMain.h"
#include "PAL/qelMD5.h"

namespace {

// Both benchmarks build the same password and use this key, one through EncodePwd and the other
// through QelMD5::Generate, so the difference between them is the cost of producing the stored
// text from the digest.
constexpr QelAuthentification::PasswordKey kKey = {0x3c, 0x91, 0x0e, 0x57, 0xa2, 0x68, 0xd4, 0x1b,
                                                    0xf0, 0x2d, 0x86, 0x4a, 0xc9, 0x73, 0x15, 0xbe};

std::string Password(benchmark::State& state) {
    std::string password;
    // The letters start over after 'z': length 70 is the alphabet twice, then 'a' to 'r'.
    for (int i = 0; i < state.range(0); ++i) password.push_back(static_cast<char>('a' + i % 26));
    return password;
}

void BM_EncodePwdKeyed(benchmark::State& state) {
    const QelAuthentification auth(kKey);
    const std::string password = Password(state);
    for (auto _ : state) benchmark::DoNotOptimize(auth.EncodePwd(password, QelAuthentification::KeyedMD5Hex));
}

void BM_BaselineHmacMD5(benchmark::State& state) {
    const std::string password = Password(state);
    unsigned char digest[QelMD5::DigestSize];
    for (auto _ : state) {
        QelMD5::Generate(reinterpret_cast<const unsigned char*>(password.data()),
                         static_cast<unsigned>(password.size()), kKey.data(), QelAuthentification::KeySize, digest);
        benchmark::DoNotOptimize(digest);
    }
}

}  // namespace

// MD5 pads with at least 9 bytes into 64-byte blocks: lengths 8 and 32 fit one block, while 70 + 9
// = 79 needs two.
BENCHMARK(BM_EncodePwdKeyed)->Arg(8)->Arg(32)->Arg(70);
BENCHMARK(BM_BaselineHmacMD5)->Arg(8)->Arg(32)->Arg(70);

TARNWICK_INTERLEAVED_BENCHMARK_MAIN()
