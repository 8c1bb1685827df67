#include "support/FileDigest.h"

#include <cryptopp/sha.h>
#include <share.h>

#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// One thread that feeds the SHA-256 the chunks it is handed, in order, while the caller does the
// MD5 of the same chunk. Started once per file: a thread per chunk costs more than the hashing
// it saves under Wine. Post and Wait are for the one owning thread; the destructor finishes the
// chunk in hand and joins.
class Sha256Worker {
public:
    explicit Sha256Worker(CryptoPP::SHA256& digest) : digest_(digest), thread_([this] { Loop(); }) {}
    ~Sha256Worker() {
        Wait();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Sha256Worker(const Sha256Worker&) = delete;
    Sha256Worker& operator=(const Sha256Worker&) = delete;

    // Hands over a chunk once the previous one is done; `data` must stay untouched until Wait.
    void Post(const unsigned char* data, size_t size) {
        Wait();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            data_ = data;
            size_ = size;
            busy_ = true;
        }
        wake_.notify_one();
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stopping_; });
            if (!busy_) return;
            const unsigned char* data = data_;
            const size_t size = size_;
            lock.unlock();
            digest_.Update(data, size);
            lock.lock();
            busy_ = false;
            lock.unlock();
            done_.notify_one();
            lock.lock();
        }
    }

    CryptoPP::SHA256& digest_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the state above exists
};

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
        unsigned long long total = 0;
        {
            Sha256Worker worker(sha256);
            for (int current = 0;; current ^= 1) {
                // The worker may still hash the other chunk while this one fills.
                const size_t got = fread(chunks[current].get(), 1, kChunkBytes, file.get());
                if (got == 0) break;
                total += got;
                worker.Post(chunks[current].get(), got);
                md5.Update(chunks[current].get(), static_cast<long long>(got));
            }
        }
        if (ferror(file.get()) || total == 0 || md5.Final() == nullptr) return {};
        unsigned char shaBytes[CryptoPP::SHA256::DIGESTSIZE];
        sha256.Final(shaBytes);
        return {std::string(md5.HexText()), LowerHex(shaBytes, sizeof(shaBytes))};
    } catch (...) {
        // No thread for the SHA-256, or no memory for the library's state.
        return {};
    }
}
