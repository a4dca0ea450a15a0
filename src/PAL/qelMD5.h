#pragma once
// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104). Stateless apart from the caller's
// context; callable from any thread.
#include <cstdint>

class QelMD5 {
public:
    struct md5_context {
        std::uint32_t total[2];   // bytes hashed so far, low word first
        std::uint32_t state[4];   // chaining value
        std::uint8_t buffer[64];  // partial input block
    };

    static constexpr unsigned BlockSize = 64;
    static constexpr unsigned DigestSize = 16;

    static void md5_starts(md5_context& ctx);
    static void md5_process(md5_context& ctx, const unsigned char block[64]);
    static void md5_update(md5_context& ctx, const unsigned char* data, unsigned length);
    static void md5_finish(md5_context& ctx, unsigned char digest[16]);

    // HMAC-MD5 of the data under the key.
    static void Generate(const unsigned char* data, unsigned dataLength, const unsigned char* key, unsigned keyLength,
                         unsigned char out[16]);
};
