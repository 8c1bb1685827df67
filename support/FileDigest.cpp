#include "support/FileDigest.h"

#include <cryptopp/sha.h>
#include <share.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "support/Md5Digest.h"
#include "support/ScopedHandle.h"
#include "support/SlimLock.h"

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

// The one-pass reading: a ring of chunks that this thread fills and hashes with MD5 while a
// second thread hashes them, in the same order, with SHA-256. Several chunks in flight let either
// thread run ahead while the other waits for a processor (this machine's two cores are shared).
constexpr size_t kRingSlots = 4;
constexpr size_t kRingSlotBytes = 2 * 1024 * 1024;

// The SHA-256 thread and the ring's bookkeeping. Slot and Post are for the one owning thread;
// the destructor lets the worker finish every posted chunk, then joins it. Started once per
// file: a thread per chunk costs more than the hashing it saves under Wine. The hand-overs use the
// slim lock (SlimLock.h), like the download's block writer.
class Sha256Worker {
public:
    Sha256Worker(CryptoPP::SHA256& digest, unsigned char* const* slots)
        : digest_(digest), slots_(slots), thread_([this] { Loop(); }) {}
    ~Sha256Worker() {
        {
            SlimGuard guard(lock_);
            done_.Wait(lock_, [this] { return hashed_ == posted_; });
            stopping_ = true;
        }
        wake_.WakeOne();
        thread_.join();
    }
    Sha256Worker(const Sha256Worker&) = delete;
    Sha256Worker& operator=(const Sha256Worker&) = delete;

    // The slot for chunk `index`, once the worker is done with the chunk that used it before.
    unsigned char* Slot(unsigned long long index) {
        SlimGuard guard(lock_);
        done_.Wait(lock_, [this, index] { return hashed_ + kRingSlots > index; });
        return slots_[index % kRingSlots];
    }

    // Hands the slot of the next chunk to the worker with `size` bytes in it; the owner may go on
    // reading it (for the MD5) but not write it until Slot gives it back.
    void Post(size_t size) {
        {
            SlimGuard guard(lock_);
            sizes_[posted_ % kRingSlots] = size;
            ++posted_;
        }
        wake_.WakeOne();
    }

private:
    void Loop() {
        for (;;) {
            const unsigned char* data = nullptr;
            size_t size = 0;
            {
                SlimGuard guard(lock_);
                wake_.Wait(lock_, [this] { return hashed_ < posted_ || stopping_; });
                if (hashed_ == posted_) return;
                data = slots_[hashed_ % kRingSlots];
                size = sizes_[hashed_ % kRingSlots];
            }
            digest_.Update(data, size);
            {
                SlimGuard guard(lock_);
                ++hashed_;
            }
            done_.WakeOne();
        }
    }

    CryptoPP::SHA256& digest_;
    unsigned char* const* slots_;
    SlimLock lock_;
    SlimCondition wake_;  // a chunk was posted, or the end
    SlimCondition done_;  // a chunk was hashed
    size_t sizes_[kRingSlots] = {};
    unsigned long long posted_ = 0;
    unsigned long long hashed_ = 0;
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
        std::unique_ptr<unsigned char[]> ring(new (std::nothrow) unsigned char[kRingSlots * kRingSlotBytes]);
        if (!ring) return {};
        unsigned char* slots[kRingSlots];
        for (size_t slot = 0; slot < kRingSlots; ++slot) slots[slot] = ring.get() + slot * kRingSlotBytes;
        Md5Digest md5;
        CryptoPP::SHA256 sha256;
        unsigned long long total = 0;
        {
            Sha256Worker worker(sha256, slots);
            for (unsigned long long index = 0;; ++index) {
                unsigned char* slot = worker.Slot(index);
                const size_t got = fread(slot, 1, kRingSlotBytes, file.get());
                if (got == 0) break;
                total += got;
                worker.Post(got);
                md5.Update(slot, static_cast<long long>(got));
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

std::string FileSha256(const std::wstring& path) {
    try {
        ScopedFile file = OpenForDigest(path);
        if (!file) return std::string();
        std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunkBytes]);
        if (!chunk) return std::string();
        CryptoPP::SHA256 sha256;
        unsigned long long total = 0;
        for (;;) {
            const size_t got = fread(chunk.get(), 1, kChunkBytes, file.get());
            if (got == 0) break;
            total += got;
            sha256.Update(chunk.get(), got);
        }
        if (ferror(file.get()) || total == 0) return std::string();
        unsigned char shaBytes[CryptoPP::SHA256::DIGESTSIZE];
        sha256.Final(shaBytes);
        return LowerHex(shaBytes, sizeof(shaBytes));
    } catch (...) {
        // No memory for the library's state.
        return std::string();
    }
}
