#include "support/FileDigest.h"

#include <share.h>

#include <cstdio>
#include <memory>

#include "support/Md5Digest.h"
#include "support/ScopedHandle.h"

namespace {

constexpr size_t kChunkBytes = 4 * 1024 * 1024;

}  // namespace

std::string FileMd5(const std::wstring& path) {
    // Others may read the file meanwhile but not change it under the digest.
    ScopedFile file(_wfsopen(path.c_str(), L"rb", _SH_DENYWR));
    if (!file) return std::string();
    // Reads go straight into the chunk; the stream's own buffer would only add a copy.
    setvbuf(file.get(), nullptr, _IONBF, 0);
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
