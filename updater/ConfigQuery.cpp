#include "updater/ConfigQuery.h"

#include <cjson/cJSON.h>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

#include <atomic>
#include <memory>

#include "support/Conversion.h"

namespace {

// The key the service shares with every client: its 16 bytes are the AES-128 key as they are.
const char kConfigKey[] = "*QWM4DFTRB8kLpz!";
constexpr std::size_t kKeyBytes = 16;
static_assert(sizeof(kConfigKey) == kKeyBytes + 1, "the key is 16 bytes");

const CryptoPP::byte* KeyBytes() {
    return reinterpret_cast<const CryptoPP::byte*>(kConfigKey);
}

void DebuggerOutput(const char* text) {
#ifdef _WIN32
    OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

std::atomic<ConfigDebugSink> g_debugSink{&DebuggerOutput};

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The string value of the first member named `name` in any ASCII case, or null.
const char* StringMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// The "rollout" member: 100 when absent, -1 when it is anything but a number without fraction
// from 0 to 100 (a string, null, 50.5, -1, 101...).
int RolloutMember(const cJSON* object) {
    const cJSON* item = cJSON_GetObjectItem(object, "rollout");
    if (item == nullptr) return 100;
    if (!cJSON_IsNumber(item)) return -1;
    const double value = item->valuedouble;
    if (!(value >= 0 && value <= 100) || value != static_cast<double>(static_cast<int>(value))) return -1;
    return static_cast<int>(value);
}

// Runs `work` and gives its result, or `failed` when it throws: the libraries report a cipher
// error, bad padding or an allocation failure by exception, and none may leave this file.
template <class Result, class Work>
Result OrOnThrow(Result failed, Work work) {
    try {
        return work();
    } catch (...) {
        return failed;
    }
}

}  // namespace

ConfigDebugSink SetConfigDebugSink(ConfigDebugSink sink) {
    return g_debugSink.exchange(sink ? sink : &DebuggerOutput);
}

std::string MakeSign(const std::string& queryText) {
    return OrOnThrow(std::string(), [&] {
        std::string sign;
        CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption cipher(KeyBytes(), kKeyBytes);
        CryptoPP::StringSource source(
            queryText, true,
            new CryptoPP::StreamTransformationFilter(
                cipher, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(sign), true, 72),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING));
        if (!sign.empty() && sign.back() == '\n') sign.pop_back();
        return sign;
    });
}

std::string BuildQueryUrl(const std::wstring& endpoint, const std::wstring& cid) {
    return OrOnThrow(std::string(), [&] {
        const std::string ansiCid = WideToAnsi(cid);
        std::string sign = MakeSign(fmt::format("cid={}", ansiCid));
        // Only the first inner line feed goes; later ones travel as %0A, which the service accepts.
        const std::size_t lineFeed = sign.find('\n');
        if (lineFeed != std::string::npos) sign.erase(lineFeed, 1);
        // The service checks the sign against the cid bytes it decodes from the query. Encoding
        // keeps those bytes exact: raw, the HTTP stack would resend bytes above 0x7F as UTF-8 and
        // a "&" or "#" would cut the cid short. Letters, digits and - . _ stay as they are.
        return WideToUtf8(endpoint) + "?cid=" + UrlEncode(ansiCid) + "&sign=" + UrlEncode(sign);
    });
}

std::string DecryptData(const std::string& base64) {
    if (base64.size() > kMaxConfigReplyBytes) return std::string();
    // Not whole blocks, or padding that is not PKCS#7, throws: the result is then empty.
    return OrOnThrow(std::string(), [&] {
        std::string plain;
        CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption cipher(KeyBytes(), kKeyBytes);
        CryptoPP::StringSource source(base64, true,
                                      new CryptoPP::Base64Decoder(new CryptoPP::StreamTransformationFilter(
                                          cipher, new CryptoPP::StringSink(plain),
                                          CryptoPP::StreamTransformationFilter::PKCS_PADDING)));
        return plain;
    });
}

std::string ParseConfigReply(const std::string& body) {
    return OrOnThrow(std::string(), [&] {
        if (body.empty()) return std::string();
        if (body.size() > kMaxConfigReplyBytes) {
            g_debugSink.load()("config reply too large\n");
            return std::string();
        }
        const char* stop = nullptr;
        JsonPtr root(cJSON_ParseWithLengthOpts(body.c_str(), body.size(), &stop, 0));
        if (!root) {
            const char* end = body.c_str() + body.size();
            if (stop == nullptr || stop < body.c_str() || stop > end) stop = body.c_str();
            g_debugSink.load()(std::string(stop, end).c_str());
            return std::string();
        }
        if (!cJSON_IsObject(root.get())) return std::string();
        const char* msg = StringMember(root.get(), "msg");
        if (msg == nullptr || std::string(msg) != "success") return std::string();
        const char* data = StringMember(root.get(), "data");
        if (data == nullptr) return std::string();
        return DecryptData(data);
    });
}

bool PackageInfo::ParsePackageInfo(const std::string& text) {
    version.clear();
    url.clear();
    md5.clear();
    signature.clear();
    rollout = 100;
    if (text.size() > kMaxConfigReplyBytes) return false;
    // Read into a copy first, so a failure part-way leaves every field empty.
    PackageInfo read;
    const bool parsed = OrOnThrow(false, [&] {
        JsonPtr root(cJSON_ParseWithLength(text.c_str(), text.size()));
        if (!cJSON_IsObject(root.get())) return false;
        if (const char* value = StringMember(root.get(), "version")) read.version = Utf8ToWide(value);
        if (const char* value = StringMember(root.get(), "url")) read.url = Utf8ToWide(value);
        if (const char* value = StringMember(root.get(), "md5")) read.md5 = Utf8ToWide(value);
        if (const char* value = StringMember(root.get(), "signature")) read.signature = Utf8ToWide(value);
        read.rollout = RolloutMember(root.get());
        return true;
    });
    if (parsed) *this = std::move(read);
    // A percentage that cannot be read holds the release back from everyone.
    const bool rolloutValid = rollout >= 0;
    if (!rolloutValid) rollout = 0;
    return !version.empty() && !url.empty() && !md5.empty() && rolloutValid;
}
