// The configuration service's reply as an attacker on the wire controls it: the envelope
// (ParseConfigReply), the encrypted record alone (DecryptData) and the decrypted record
// (PackageInfo::ParsePackageInfo); and the signed query for a cid as the version library reports
// it. The first byte picks the entry point; the rest is its input. A record that parses hands
// back three non-empty fields and a percentage; a sign decrypts back to the text it signs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/ConfigQuery.h"

namespace {

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The not-JSON diagnostics would otherwise flood the fuzzer's output.
    SetConfigDebugSink(&Quiet);
    // Inputs this large are beyond what the mutations reach: the size limits, checked once.
    const std::string huge(kMaxConfigReplyBytes + 1, '{');
    PackageInfo info;
    if (!ParseConfigReply(huge).empty() || !DecryptData(huge).empty() || info.ParsePackageInfo(huge))
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: {
            const std::string record = ParseConfigReply(body);
            PackageInfo info;
            if (info.ParsePackageInfo(record) &&
                (info.version.empty() || info.url.empty() || info.md5.empty()))
                __builtin_trap();
            break;
        }
        case 1: {
            const std::string plain = DecryptData(body);
            // PKCS#7 strips 1..16 bytes of a whole number of blocks: never more than came in.
            if (plain.size() > body.size()) __builtin_trap();
            break;
        }
        case 2: {
            // The cid text as UTF-8 (the tests' ANSI code page natively).
            const std::string query = "cid=" + body;
            const std::string sign = MakeSign(query);
            if (sign.empty() || DecryptData(sign) != query) __builtin_trap();
            std::wstring cid;
            for (unsigned char c : body) cid.push_back(static_cast<wchar_t>(c));
            const std::string url = BuildQueryUrl(L"http://127.0.0.1:9/q", cid);
            if (url.compare(0, 25, "http://127.0.0.1:9/q?cid=") != 0) __builtin_trap();
            // Whatever the cid holds, the query part carries only unreserved bytes and escapes.
            if (url.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$()*,-._%&=", 25) !=
                    std::string::npos ||
                url.find("&sign=") == std::string::npos)
                __builtin_trap();
            break;
        }
        default: {
            PackageInfo info;
            const bool ok = info.ParsePackageInfo(body);
            const bool complete = !info.version.empty() && !info.url.empty() && !info.md5.empty();
            if (info.rollout < 0 || info.rollout > 100) __builtin_trap();
            // A complete record is refused only for its "rollout", which then holds the release back.
            if (ok ? !complete : complete && info.rollout != 0) __builtin_trap();
            break;
        }
    }
    return 0;
}
