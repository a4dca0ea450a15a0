/*
 * Computes MD5 digests incrementally and builds HMAC-MD5 on top of them. A context is started, fed
 * chunks of any size and then finished; bytes that do not fill a block wait in the context buffer,
 * and each full 64-byte block is folded into the four state words. Finishing pads through the same
 * update path and so alters the context, which must be started again before the next message. The
 * HMAC routine runs two such passes over one local context.
 */
#include "PAL/qelMD5.h"

#include <bit>
#include <cstring>

#include <openssl/crypto.h>

namespace {

using u32 = std::uint32_t;

// Assembling the word byte by byte gives a little-endian result on every host and needs no
// alignment: bytes 01 02 03 04 become 0x04030201.
inline u32 Load32(const unsigned char* p) {
    return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

inline void Store32(unsigned char* p, u32 v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// A bitwise select without a branch: where x has a 1 the result takes the bit of y, elsewhere that
// of z. With x=0xF0, y=0xAA, z=0x55 it yields 0xA5.
inline u32 F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// The same select with z as the selector: x where z has a 1, y elsewhere.
inline u32 G(u32 x, u32 y, u32 z) { return y ^ (z & (x ^ y)); }
inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
inline u32 I(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

// The sums wrap modulo 2^32, which MD5 requires; a signed word type would overflow here.
template <u32 (*Fn)(u32, u32, u32), int S>
inline void Step(u32& a, u32 b, u32 c, u32 d, u32 x, u32 t) {
    a = b + std::rotl(a + Fn(b, c, d) + x + t, S);
}

// Reads exactly 64 bytes from block, which may be unaligned.
void Compress(u32 state[4], const unsigned char* block) {
    u32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    // Each call overwrites its first argument, and the roles rotate through a, d, c, b instead of
    // values being moved. A step reads the results of earlier ones, so the calls cannot be
    // reordered.
    Step<F, 7>(a, b, c, d, x[0], 0xd76aa478);
    Step<F, 12>(d, a, b, c, x[1], 0xe8c7b756);
    Step<F, 17>(c, d, a, b, x[2], 0x242070db);
    Step<F, 22>(b, c, d, a, x[3], 0xc1bdceee);
    Step<F, 7>(a, b, c, d, x[4], 0xf57c0faf);
    Step<F, 12>(d, a, b, c, x[5], 0x4787c62a);
    Step<F, 17>(c, d, a, b, x[6], 0xa8304613);
    Step<F, 22>(b, c, d, a, x[7], 0xfd469501);
    Step<F, 7>(a, b, c, d, x[8], 0x698098d8);
    Step<F, 12>(d, a, b, c, x[9], 0x8b44f7af);
    Step<F, 17>(c, d, a, b, x[10], 0xffff5bb1);
    Step<F, 22>(b, c, d, a, x[11], 0x895cd7be);
    Step<F, 7>(a, b, c, d, x[12], 0x6b901122);
    Step<F, 12>(d, a, b, c, x[13], 0xfd987193);
    Step<F, 17>(c, d, a, b, x[14], 0xa679438e);
    Step<F, 22>(b, c, d, a, x[15], 0x49b40821);

    // The word index now advances by 5 modulo 16 from 1: 1, 6, 11, 0.
    Step<G, 5>(a, b, c, d, x[1], 0xf61e2562);
    Step<G, 9>(d, a, b, c, x[6], 0xc040b340);
    Step<G, 14>(c, d, a, b, x[11], 0x265e5a51);
    Step<G, 20>(b, c, d, a, x[0], 0xe9b6c7aa);
    Step<G, 5>(a, b, c, d, x[5], 0xd62f105d);
    Step<G, 9>(d, a, b, c, x[10], 0x02441453);
    Step<G, 14>(c, d, a, b, x[15], 0xd8a1e681);
    Step<G, 20>(b, c, d, a, x[4], 0xe7d3fbc8);
    Step<G, 5>(a, b, c, d, x[9], 0x21e1cde6);
    Step<G, 9>(d, a, b, c, x[14], 0xc33707d6);
    Step<G, 14>(c, d, a, b, x[3], 0xf4d50d87);
    Step<G, 20>(b, c, d, a, x[8], 0x455a14ed);
    Step<G, 5>(a, b, c, d, x[13], 0xa9e3e905);
    Step<G, 9>(d, a, b, c, x[2], 0xfcefa3f8);
    Step<G, 14>(c, d, a, b, x[7], 0x676f02d9);
    Step<G, 20>(b, c, d, a, x[12], 0x8d2a4c8a);

    // Here it advances by 3 from 5: 5, 8, 11, 14, 1.
    Step<H, 4>(a, b, c, d, x[5], 0xfffa3942);
    Step<H, 11>(d, a, b, c, x[8], 0x8771f681);
    Step<H, 16>(c, d, a, b, x[11], 0x6d9d6122);
    Step<H, 23>(b, c, d, a, x[14], 0xfde5380c);
    Step<H, 4>(a, b, c, d, x[1], 0xa4beea44);
    Step<H, 11>(d, a, b, c, x[4], 0x4bdecfa9);
    Step<H, 16>(c, d, a, b, x[7], 0xf6bb4b60);
    Step<H, 23>(b, c, d, a, x[10], 0xbebfbc70);
    Step<H, 4>(a, b, c, d, x[13], 0x289b7ec6);
    Step<H, 11>(d, a, b, c, x[0], 0xeaa127fa);
    Step<H, 16>(c, d, a, b, x[3], 0xd4ef3085);
    Step<H, 23>(b, c, d, a, x[6], 0x04881d05);
    Step<H, 4>(a, b, c, d, x[9], 0xd9d4d039);
    Step<H, 11>(d, a, b, c, x[12], 0xe6db99e5);
    Step<H, 16>(c, d, a, b, x[15], 0x1fa27cf8);
    Step<H, 23>(b, c, d, a, x[2], 0xc4ac5665);

    // Here it advances by 7 from 0: 0, 7, 14, 5.
    Step<I, 6>(a, b, c, d, x[0], 0xf4292244);
    Step<I, 10>(d, a, b, c, x[7], 0x432aff97);
    Step<I, 15>(c, d, a, b, x[14], 0xab9423a7);
    Step<I, 21>(b, c, d, a, x[5], 0xfc93a039);
    Step<I, 6>(a, b, c, d, x[12], 0x655b59c3);
    Step<I, 10>(d, a, b, c, x[3], 0x8f0ccc92);
    Step<I, 15>(c, d, a, b, x[10], 0xffeff47d);
    Step<I, 21>(b, c, d, a, x[1], 0x85845dd1);
    Step<I, 6>(a, b, c, d, x[8], 0x6fa87e4f);
    Step<I, 10>(d, a, b, c, x[15], 0xfe2ce6e0);
    Step<I, 15>(c, d, a, b, x[6], 0xa3014314);
    Step<I, 21>(b, c, d, a, x[13], 0x4e0811a1);
    Step<I, 6>(a, b, c, d, x[4], 0xf7537e82);
    Step<I, 10>(d, a, b, c, x[11], 0xbd3af235);
    Step<I, 15>(c, d, a, b, x[2], 0x2ad7d2bb);
    Step<I, 21>(b, c, d, a, x[9], 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

// The buffer stays uninitialised, because a total of 0 says that none of its bytes are valid yet.
void QelMD5::md5_starts(md5_context& ctx) {
    ctx.total[0] = 0;
    ctx.total[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
}

// Bypasses total and buffer, so bytes hashed this way are not counted in the length that
// md5_finish appends.
void QelMD5::md5_process(md5_context& ctx, const unsigned char block[64]) { Compress(ctx.state, block); }

void QelMD5::md5_update(md5_context& ctx, const unsigned char* data, unsigned length) {
    // An empty chunk may come with a null pointer, since nothing below is reached.
    if (length == 0) return;
    // Taken before total grows: after 70 hashed bytes, 6 are waiting in the buffer.
    unsigned fill = ctx.total[0] & 0x3F;
    ctx.total[0] += length;
    // An unsigned sum smaller than its addend has wrapped, so the carry goes to the high word.
    if (ctx.total[0] < length) ++ctx.total[1];

    if (fill != 0) {
        const unsigned room = BlockSize - fill;
        if (length < room) {
            std::memcpy(ctx.buffer + fill, data, length);
            return;
        }
        std::memcpy(ctx.buffer + fill, data, room);
        Compress(ctx.state, ctx.buffer);
        data += room;
        length -= room;
    }
    // Whole blocks are hashed straight from the caller's memory; only the tail is copied.
    for (; length >= BlockSize; data += BlockSize, length -= BlockSize) Compress(ctx.state, data);
    if (length != 0) std::memcpy(ctx.buffer, data, length);
}

void QelMD5::md5_finish(md5_context& ctx, unsigned char digest[16]) {
    static constexpr unsigned char kPadding[64] = {0x80};
    // Length in bits, 64 bits little-endian.
    const u32 low = ctx.total[0] << 3;
    // Multiplying by 8 pushes three bits out of the low word, and they are picked up here:
    // 0x20000000 bytes give low 0 and high 1.
    const u32 high = (ctx.total[1] << 3) | (ctx.total[0] >> 29);
    unsigned char bits[8];
    Store32(bits, low);
    Store32(bits + 4, high);

    const unsigned used = ctx.total[0] & 0x3F;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 bytes used one
    // padding byte suffices; with 56 it takes 64, and a further block is hashed.
    const unsigned padLength = used < 56 ? 56 - used : 120 - used;
    // These updates advance total too, so the length had to be encoded beforehand. The second one
    // completes a block, leaving nothing unhashed in the buffer.
    md5_update(ctx, kPadding, padLength);
    md5_update(ctx, bits, 8);

    for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, ctx.state[i]);
}

void QelMD5::Generate(const unsigned char* data, unsigned dataLength, const unsigned char* key, unsigned keyLength,
                      unsigned char out[16]) {
    unsigned char keyDigest[DigestSize] = {};
    // A key of 64 bytes is used as it is; one of 65 is replaced by its 16-byte digest. Shorter
    // keys are extended by the zeros already in the pads.
    if (keyLength > BlockSize) {
        md5_context ctx;
        md5_starts(ctx);
        md5_update(ctx, key, keyLength);
        md5_finish(ctx, keyDigest);
        OPENSSL_cleanse(&ctx, sizeof ctx);
        key = keyDigest;
        keyLength = DigestSize;
    }

    unsigned char innerPad[BlockSize] = {};
    unsigned char outerPad[BlockSize] = {};
    // Keeps a null key of length 0 away from memcpy.
    if (keyLength != 0) {
        std::memcpy(innerPad, key, keyLength);
        std::memcpy(outerPad, key, keyLength);
    }
    for (unsigned i = 0; i < BlockSize; ++i) {
        innerPad[i] ^= 0x36;
        outerPad[i] ^= 0x5c;
    }

    md5_context ctx;
    md5_starts(ctx);
    md5_update(ctx, innerPad, BlockSize);
    md5_update(ctx, data, dataLength);
    // The inner digest is parked in out and read back by the outer pass before being overwritten.
    // Data and key have been consumed by now, so out may overlap either.
    md5_finish(ctx, out);

    md5_starts(ctx);
    md5_update(ctx, outerPad, BlockSize);
    md5_update(ctx, out, DigestSize);
    md5_finish(ctx, out);

    // Key material does not outlive the call.
    OPENSSL_cleanse(innerPad, sizeof innerPad);
    OPENSSL_cleanse(outerPad, sizeof outerPad);
    OPENSSL_cleanse(keyDigest, sizeof keyDigest);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}
