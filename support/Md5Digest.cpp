/*
 * Computes MD5 digests incrementally. Update gathers bytes into a 64-byte block and passes each
 * full block, or a run of whole blocks taken straight from the caller's buffer, to Transform,
 * which folds them into the four chaining words. Final feeds the padding and the 64-bit bit count
 * through Update, then writes the chaining words out as 16 bytes and 32 hexadecimal digits. The
 * bit count also gives the block's fill level, so no separate counter is kept. After Final the
 * object is no longer in progress, and the next Update starts over with Initialise.
 */
#include "support/Md5Digest.h"

#include <cstring>

namespace {

// Reads four bytes at any alignment; memcpy avoids an unaligned or type-punned pointer load.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;  // the targets are little-endian, as MD5 wants
}

// Every shift Transform passes lies between 4 and 23, so neither s nor 32 - s is ever 0 or 32 and
// both shifts stay defined.
inline uint32_t Rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Each step first adds what does not depend on b (the previous step's result), so the chain
// from one step to the next stays short. F, H and I use cheaper equivalent forms of the
// RFC 1321 functions; G is split as (c & ~d) + (b & d), whose first half is ready early.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// One step adds the message word and constant, then the round function, rotates, and adds b. The
// parameters are roles, so each call rewrites whichever variable is passed first.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += (x) + (t);                      \
    a += f(b, c, d);                     \
    a = Rotl(a, s) + (b)

// The same step with the G function written out in its two halves.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    a += (x) + (t) + ((c) & ~(d));      \
    a += (b) & (d);                     \
    a = Rotl(a, s) + (b)

}  // namespace

// Called by the constructor and by the first Update after a Final. Clearing digest_ and hexText_
// here means a pointer from an earlier Final reads zeros once new input begins.
void Md5Digest::Initialise() {
    inProgress_ = false;
    state_[0] = 0x67452301u;
    state_[1] = 0xefcdab89u;
    state_[2] = 0x98badcfeu;
    state_[3] = 0x10325476u;
    // The total length in bits, split over two words; its low word also yields the number of bytes
    // waiting in block_.
    bitCount_[0] = bitCount_[1] = 0;
    std::memset(block_, 0, sizeof(block_));
    std::memset(digest_, 0, sizeof(digest_));
    std::memset(hexText_, 0, sizeof(hexText_));
}

// Processes count whole 64-byte blocks from p. The chaining words stay in locals across all blocks
// and are stored once at the end; a count of 0 stores them unchanged.
void Md5Digest::Transform(const uint8_t* p, size_t count) {
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; count != 0; --count, p += 64) {
        const uint32_t x0 = Load32(p), x1 = Load32(p + 4), x2 = Load32(p + 8), x3 = Load32(p + 12);
        const uint32_t x4 = Load32(p + 16), x5 = Load32(p + 20), x6 = Load32(p + 24), x7 = Load32(p + 28);
        const uint32_t x8 = Load32(p + 32), x9 = Load32(p + 36), x10 = Load32(p + 40), x11 = Load32(p + 44);
        const uint32_t x12 = Load32(p + 48), x13 = Load32(p + 52), x14 = Load32(p + 56), x15 = Load32(p + 60);
        // Kept for the feed-forward below, where each block's result is added to the words it
        // started from.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Round one takes words 0 to 15 in order; each following step shifts the roles, so a, d, c
        // and b are written in turn.
        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756u, 12);
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070dbu, 17);
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceeeu, 22);
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0fafu, 7);
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62au, 12);
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613u, 17);
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501u, 22);
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7afu, 12);
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1u, 17);
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7beu, 22);
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122u, 7);
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193u, 12);
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438eu, 17);
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821u, 22);

        // Round two takes words from 1, stepping by 5 modulo 16.
        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562u, 5);
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340u, 9);
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51u, 14);
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aau, 20);
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105du, 5);
        MD5_STEP_G(d, a, b, c, x10, 0x02441453u, 9);
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681u, 14);
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8u, 20);
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6u, 5);
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6u, 9);
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87u, 14);
        MD5_STEP_G(b, c, d, a, x8, 0x455a14edu, 20);
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905u, 5);
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8u, 9);
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9u, 14);
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8au, 20);

        // Round three takes words from 5, stepping by 3 modulo 16.
        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380cu, 23);
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70u, 23);
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fau, 11);
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05u, 23);
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039u, 4);
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5u, 11);
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8u, 16);
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665u, 23);

        // Round four takes words from 0, stepping by 7 modulo 16.
        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7u, 15);
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47du, 15);
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4fu, 6);
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314u, 15);
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82u, 6);
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235u, 10);
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bbu, 15);
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391u, 21);

        // Unsigned addition wraps modulo 2^32.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

bool Md5Digest::Update(const void* data, long long length) {
    if (length < 0) return false;
    // At first use, or after a Final, the state is reset here so each message starts fresh.
    if (!inProgress_) Initialise();
    inProgress_ = true;

    const uint8_t* input = static_cast<const uint8_t*>(data);
    size_t remaining = static_cast<size_t>(length);
    // Bytes already waiting, taken from the count before this call adds to it. For example, 100
    // bytes fed is 800 bits, and (800 >> 3) & 63 = 36.
    size_t used = (bitCount_[0] >> 3) & 63;
    // The total is kept in 64 bits, so only the low 64 bits of the length in bits reach the
    // padding.
    uint64_t bits =
        (static_cast<uint64_t>(bitCount_[1]) << 32 | bitCount_[0]) + static_cast<uint64_t>(length) * 8;
    bitCount_[0] = static_cast<uint32_t>(bits);
    bitCount_[1] = static_cast<uint32_t>(bits >> 32);

    if (used != 0) {
        // Tops up the waiting block first. With 60 bytes waiting and 10 new, take is 4, the block
        // is transformed, and the other 6 are handled below.
        size_t take = 64 - used < remaining ? 64 - used : remaining;
        std::memcpy(block_ + used, input, take);
        input += take;
        remaining -= take;
        // The block is still short: all new bytes are buffered and nothing is transformed.
        if (used + take < 64) return true;
        Transform(block_, 1);
    }
    // Whole blocks are transformed in place without being copied into block_.
    if (remaining >= 64) {
        Transform(input, remaining / 64);
        input += remaining & ~size_t(63);
        remaining &= 63;
    }
    // The tail, under 64 bytes, starts the next block at offset 0, which matches the used value of
    // the next call.
    if (remaining != 0) std::memcpy(block_, input, remaining);
    return true;
}

const uint8_t* Md5Digest::Final() {
    // Nothing was fed since initialisation, or the digest is already final: there is no digest,
    // and hexText_ stays as it was.
    if (!inProgress_) return nullptr;
    // Captured before padding, because the Update calls below add the padding and these 8 bytes to
    // bitCount_. The low word goes first, each word low byte first.
    uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<uint8_t>(bitCount_[0] >> (8 * i));
        length[4 + i] = static_cast<uint8_t>(bitCount_[1] >> (8 * i));
    }
    size_t used = (bitCount_[0] >> 3) & 63;
    uint8_t padding[64] = {0x80};
    // Brings the fill to 56 so the 8 length bytes end a block. used 0 gives 56, 55 gives 1, 56
    // gives 64 (a whole extra block), and 63 gives 57. Only the first padding byte is 0x80.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    Update(padding, static_cast<long long>(padLength));
    // These bytes complete the block, so Update transforms it.
    Update(length, 8);

    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) {
        // Each chaining word is written low byte first.
        for (int j = 0; j < 4; ++j) digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    }
    for (int i = 0; i < 16; ++i) {
        hexText_[2 * i] = kHex[digest_[i] >> 4];
        hexText_[2 * i + 1] = kHex[digest_[i] & 15];
    }
    hexText_[32] = '\0';
    // The next Update re-initialises, which clears digest_ and hexText_.
    inProgress_ = false;
    return digest_;
}
