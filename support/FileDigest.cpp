#include "support/FileDigest.h"

#include <cryptopp/sha.h>
#include <share.h>

#include <cstdio>
#include <future>
#include <memory>

#include "support/Md5Digest.h"
#include "support/ScopedHandle.h"

namespace {

constexpr size_t kChunkBytes = 4 * 1024 * 1024;

ScopedFile OpenForDigest(const std::wstring& path) {
    // Others may read the file meanwhile but not change it under the digest.
    ScopedFile file(_wfsopen(path.c_str(), L"rb", _SH_DENYWR));
    // Reads go straight into the chunk; the stream's own buffer would only add a copy.
    if (file) setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

std::string LowerHex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string FileMd5(const std::wstring& path) {
    ScopedFile file = OpenForDigest(path);
    if (!file) return std::string();
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunkBytes]);
    if (!chunk) return std::string();
    Md5Digest digest;
    for (;;) {
        size_t got = fread(chunk.get(), 1, kChunkBytes, file.get());
        if (got == 0) break;
        digest.Update(chunk.get(), static_cast<long long>(got));
    }
    if (digest.Final() == nullptr) return std::string();
    return std::string(digest.HexText());
}

FileDigestPair FileDigests(const std::wstring& path) {
    try {
        ScopedFile file = OpenForDigest(path);
        if (!file) return {};
        // Two chunks: the next read lands in one while the SHA-256 thread still reads the other.
        std::unique_ptr<unsigned char[]> chunks[2] = {
            std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kChunkBytes]),
            std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kChunkBytes])};
        if (!chunks[0] || !chunks[1]) return {};
        Md5Digest md5;
        CryptoPP::SHA256 sha256;
        std::future<void> pending;
        unsigned long long total = 0;
        for (int current = 0;; current ^= 1) {
            const size_t got = fread(chunks[current].get(), 1, kChunkBytes, file.get());
            if (got == 0) break;
            total += got;
            // The SHA-256 of the previous chunk must finish before this one is fed: order matters.
            if (pending.valid()) pending.get();
            const unsigned char* data = chunks[current].get();
            pending = std::async(std::launch::async, [&sha256, data, got] { sha256.Update(data, got); });
            md5.Update(data, static_cast<long long>(got));
        }
        if (pending.valid()) pending.get();
        if (ferror(file.get()) || total == 0 || md5.Final() == nullptr) return {};
        unsigned char shaBytes[CryptoPP::SHA256::DIGESTSIZE];
        sha256.Final(shaBytes);
        return {std::string(md5.HexText()), LowerHex(shaBytes, sizeof(shaBytes))};
    } catch (...) {
        // No thread for the SHA-256, or no memory for the library's state.
        return {};
    }
}
