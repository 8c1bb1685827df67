// md5_bench <file> [runs] [both|sha256]: hashes the file with FileMd5 `runs` times (default 3) and
// prints the digest and the best throughput as "digest <hex>" and "mbps <MB/s>" (MB = 10^6 bytes).
// With "both" it times FileDigests instead (MD5 and SHA-256 in one read) and also prints
// "sha256 <hex>"; with "sha256" it times FileSha256, prints its digest as "digest <hex>" and the
// SHA-256 code Crypto++ picked for this processor as "provider <name>" (SHANI, SSE2 or C++).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include <cryptopp/sha.h>

#include "bench/BenchClock.h"
#include "support/FileDigest.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        fprintf(stderr, "usage: md5_bench <file> [runs]\n");
        return 2;
    }
    const std::wstring path = argv[1];
    const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
    const bool both = argc > 3 && std::wstring(argv[3]) == L"both";
    const bool shaOnly = argc > 3 && std::wstring(argv[3]) == L"sha256";
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        fprintf(stderr, "cannot stat the input\n");
        return 1;
    }
    const double bytes =
        static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow;
    double best = 0;
    std::string digest, sha256;
    for (int run = 0; run < runs; ++run) {
        const double start = NowMs();
        if (both) {
            const FileDigestPair digests = FileDigests(path);
            digest = digests.md5;
            sha256 = digests.sha256;
        } else if (shaOnly) {
            digest = FileSha256(path);
        } else {
            digest = FileMd5(path);
        }
        const double seconds = (NowMs() - start) / 1000.0;
        const double rate = bytes / seconds / 1e6;
        if (rate > best) best = rate;
    }
    printf("digest %s\nmbps %.1f\n", digest.c_str(), best);
    if (both) printf("sha256 %s\n", sha256.c_str());
    if (shaOnly) printf("provider %s\n", CryptoPP::SHA256().AlgorithmProvider().c_str());
    return digest.empty() ? 1 : 0;
}
