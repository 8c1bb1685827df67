#pragma once
#include <cstddef>
#include <cstdint>

// Incremental MD5 (RFC 1321). Pure computation with no platform calls; one object belongs to one
// caller at a time. Copyable.
class Md5Digest {
public:
    Md5Digest() { Initialise(); }

    // Resets the chaining values and bit count and clears the digest and the hex text.
    void Initialise();

    // Feeds `length` bytes. A negative length changes nothing and gives false; otherwise true.
    // The first call after initialisation marks the object in progress (even with length 0).
    bool Update(const void* data, long long length);

    // Finishes the digest: null when nothing was fed since initialisation (the hex text stays as
    // it was), otherwise the 16 digest bytes, valid until the next Initialise. HexText() then
    // holds the 32 upper-case hexadecimal digits.
    const uint8_t* Final();

    // 32 upper-case hexadecimal digits after a successful Final; empty text before.
    const char* HexText() const { return hexText_; }

private:
    void Transform(const uint8_t* blocks, size_t count);

    bool inProgress_ = false;
    uint32_t state_[4] = {};
    uint32_t bitCount_[2] = {};  // low word, high word
    uint8_t block_[64] = {};
    uint8_t digest_[16] = {};
    char hexText_[33] = {};
};
