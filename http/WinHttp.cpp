#include "http/WinHttp.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "support/Conversion.h"
#include "support/ScopedHandle.h"

namespace {

constexpr DWORD kReadBlockBytes = 0x100000;

// The read block of a body loop: 1 MiB, grown to the size of a larger chunk, never shrunk.
class ReadBlock {
public:
    // False when the block cannot hold `bytes` and cannot be grown.
    bool Reserve(DWORD bytes) {
        if (data_ && bytes <= size_) return true;
        DWORD size = bytes > kReadBlockBytes ? bytes : kReadBlockBytes;
        data_.reset();
        data_.reset(new (std::nothrow) char[size]);
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    char* get() const { return data_.get(); }
    DWORD size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    DWORD size_ = 0;
};

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

CWinHttp::CWinHttp(const WinHttpApi& api) : session(api), connection(api), request(api), api_(&api) {
    if (!OpenSession()) Record(HttpInterfaceError::RequestFailed);
}

CWinHttp::~CWinHttp() = default;

bool CWinHttp::OpenSession() {
    session.reset(
        api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    api_->SetTimeouts(session.get(), 0, static_cast<int>(connectTimeoutMs), static_cast<int>(sendTimeoutMs),
                      static_cast<int>(receiveTimeoutMs));
    return true;
}

void CWinHttp::CloseHandles() {
    request.reset();
    connection.reset();
    session.reset();
}

void CWinHttp::SetTimeouts(std::uint32_t connectMs, std::uint32_t sendMs, std::uint32_t receiveMs) {
    connectTimeoutMs = connectMs;
    sendTimeoutMs = sendMs;
    receiveTimeoutMs = receiveMs;
    if (session)
        api_->SetTimeouts(session.get(), 0, static_cast<int>(connectMs), static_cast<int>(sendMs),
                          static_cast<int>(receiveMs));
}

bool CWinHttp::OpenExchange(const wchar_t* url, int method, const char* body, const wchar_t* headers) {
    CloseHandles();
    if (!OpenSession()) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }

    URL_COMPONENTS parts;
    std::memset(&parts, 0, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    // Extra information is not asked for, so the path keeps its query string.
    if (url == nullptr || !api_->CrackUrl(url, 0, 0, &parts)) {
        Record(HttpInterfaceError::BadUrl);
        return false;
    }
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;

    std::wstring host(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    connection.reset(api_->Connect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        Record(HttpInterfaceError::ConnectFailed);
        return false;
    }

    std::wstring object = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath) : std::wstring();
    request.reset(api_->OpenRequest(connection.get(), method == kHttpGet ? L"GET" : L"POST", object.c_str(),
                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    // The wait for the response headers gets the receive time-out too; some stacks otherwise
    // wait without limit for a server that accepted the connection and never answers.
    DWORD responseTimeout = receiveTimeoutMs;
    api_->SetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                    sizeof(responseTimeout));

    const DWORD bodyLength = body ? static_cast<DWORD>(std::strlen(body)) : 0;
    BOOL sent = api_->SendRequest(request.get(), headers ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                                  headers ? static_cast<DWORD>(-1) : 0,
                                  bodyLength ? const_cast<char*>(body) : WINHTTP_NO_REQUEST_DATA, bodyLength,
                                  bodyLength, 0);
    if (sent != TRUE) {
        Record(HttpInterfaceError::SendFailed);
        return false;
    }
    if (!api_->ReceiveResponse(request.get(), nullptr)) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    return true;
}

bool CWinHttp::ReadContentLength(std::uint32_t* length) {
    wchar_t text[30] = {};
    DWORD size = sizeof(text);
    DWORD index = 0;
    if (!api_->QueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                            &size, &index))
        return false;
    *length = static_cast<std::uint32_t>(std::wcstoul(text, nullptr, 10));
    return true;
}

bool CWinHttp::StatusIsNotFound() {
    DWORD size = 0;
    if (api_->QueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                           &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return false;
    std::vector<wchar_t> raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!api_->QueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    // The raw headers are NUL-separated; the first entry is the status line.
    return std::wcsstr(raw.data(), L"404") != nullptr;
}

// One attempt's body loop. True when the stack reported the end of the body and, if the response
// announced a length, exactly that many bytes arrived.
bool CWinHttp::ReadBodyOnce(std::string* out) {
    std::uint32_t announced = 0;
    const bool hasLength = ReadContentLength(&announced);
    ReadBlock block;
    DWORD available = 0;
    if (!block.Reserve(kReadBlockBytes) || !api_->QueryDataAvailable(request.get(), &available)) return false;
    while (available != 0) {
        if (!block.Reserve(available)) return false;
        DWORD read = 0;
        if (!api_->ReadData(request.get(), block.get(), available, &read) || read == 0) return false;
        if (bodyLimit_ != 0 && read > bodyLimit_ - out->size()) return false;
        out->append(block.get(), read);
        if (!api_->QueryDataAvailable(request.get(), &available)) return false;
    }
    return !hasLength || out->size() == announced;
}

std::string CWinHttp::Fetch(const wchar_t* url, int method, const char* body, const wchar_t* headers,
                            int retries) {
    std::string result;
    try {
        do {
            if (OpenExchange(url, method, body, headers) && ReadBodyOnce(&result)) return result;
            result.clear();
        } while (--retries >= 0);
    } catch (...) {
        result.clear();
    }
    return result;
}

std::string CWinHttp::Fetch(const char* url, int method, const char* body, const char* headers, int retries) {
    try {
        const std::wstring wideUrl = AnsiToWide(url ? url : "");
        const std::wstring wideHeaders = AnsiToWide(headers ? headers : "");
        return Fetch(wideUrl.c_str(), method, body, wideHeaders.c_str(), retries);
    } catch (...) {
        return std::string();
    }
}

void CWinHttp::Destroy() {
    delete this;
}

HttpInterfaceError CWinHttp::LastError() const {
    return lastError;
}

void CWinHttp::SetProgressSink(DownloadProgressSink* sink, std::uint32_t userValue) {
    progressSink = sink;
    progressUserValue = userValue;
}

bool CWinHttp::DownloadToFile(const wchar_t* url, const wchar_t* filePath) {
    try {
        return SaveBody(url, filePath);
    } catch (...) {
        return false;
    }
}

bool CWinHttp::DownloadToBuffer(const wchar_t* url, void** outData, std::uint32_t* outSize) {
    try {
        return CopyBody(url, outData, outSize);
    } catch (...) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
}

bool CWinHttp::SaveBody(const wchar_t* url, const wchar_t* filePath) {
    if (!OpenExchange(url, kHttpGet, nullptr, nullptr)) return false;
    std::uint32_t length = 0;
    if (!ReadContentLength(&length)) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
    if (StatusIsNotFound()) {
        Record(HttpInterfaceError::NotFound);
        return false;
    }
    ScopedHandle file(filePath ? CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : INVALID_HANDLE_VALUE);
    if (!file) {
        Record(HttpInterfaceError::CreateFileFailed);
        return false;
    }
    // The file takes its final size at once instead of growing chunk by chunk.
    LONG high = 0;  // with a high part the low part counts as unsigned: lengths of 2 GiB and more
    SetFilePointer(file.get(), static_cast<LONG>(length), &high, FILE_BEGIN);
    SetEndOfFile(file.get());
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);

    // The stack hands the body over in small pieces (a few KiB under Wine); they are gathered in
    // the read block and written once it is full, so a large file costs few writes.
    bool complete = false;
    DWORD available = 0;
    ReadBlock block;
    std::uint32_t total = 0;  // bytes written
    DWORD filled = 0;         // bytes gathered, not yet written
    auto flush = [&]() -> bool {
        if (filled == 0) return true;
        DWORD written = 0;
        if (!WriteFile(file.get(), block.get(), filled, &written, nullptr) || written != filled) return false;
        total += filled;
        filled = 0;
        if (progressSink)
            progressSink->OnProgress(progressUserValue, 0, static_cast<double>(length),
                                     static_cast<double>(total));
        return true;
    };
    if (api_->QueryDataAvailable(request.get(), &available) && block.Reserve(kReadBlockBytes)) {
        for (;;) {
            if (available == 0) {
                complete = flush() && total == length;
                break;
            }
            if (filled + available > block.size()) {
                if (!flush() || !block.Reserve(available)) break;
            }
            DWORD read = 0;
            if (!api_->ReadData(request.get(), block.get() + filled, available, &read) || read == 0) break;
            // More body than announced: the file would not match what the server described.
            if (read > length - total - filled) break;
            filled += read;
            if (!api_->QueryDataAvailable(request.get(), &available)) break;
        }
    }
    file.reset();
    if (!complete) DeleteFileW(filePath);
    return complete;
}

bool CWinHttp::CopyBody(const wchar_t* url, void** outData, std::uint32_t* outSize) {
    if (!OpenExchange(url, kHttpGet, nullptr, nullptr)) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    std::uint32_t length = 0;
    if (!ReadContentLength(&length)) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
    if (StatusIsNotFound()) {
        Record(HttpInterfaceError::NotFound);
        return false;
    }
    DWORD available = 0;
    if (!api_->QueryDataAvailable(request.get(), &available)) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
    std::unique_ptr<char, MallocFree> body(static_cast<char*>(std::malloc(length ? length : 1)));
    ReadBlock block;
    if (!body || !block.Reserve(kReadBlockBytes)) {
        Record(HttpInterfaceError::ReadFailed);
        return false;
    }
    std::uint32_t offset = 0;
    while (available != 0) {
        DWORD read = 0;
        // Never copy past the body block, whatever the stack hands over.
        if (!block.Reserve(available) || !api_->ReadData(request.get(), block.get(), available, &read) ||
            read == 0 || read > length - offset) {
            Record(HttpInterfaceError::ReadFailed);
            return false;
        }
        std::memcpy(body.get() + offset, block.get(), read);
        offset += read;
        if (!api_->QueryDataAvailable(request.get(), &available)) {
            Record(HttpInterfaceError::ReadFailed);
            return false;
        }
    }
    if (offset != length) {
        Record(HttpInterfaceError::ReadFailed);
        return false;
    }
    if (outData == nullptr || outSize == nullptr) return false;
    *outData = body.release();
    *outSize = offset;
    return true;
}
