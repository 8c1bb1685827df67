// The exchange of CWinHttp: the session with its time-outs, splitting the URL, the request and its
// response (with the system proxy as a second route, WinHttpProxy.cpp), the bounded waits of an
// attempt, reading a body into a string (Fetch) or a heap block (DownloadToBuffer), and the status
// and length of a download's response. Downloads to a file are in WinHttpBodyWriter.cpp and
// WinHttpResume.cpp. The contract of every operation is in WinHttp.h.
#include "http/WinHttp.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "http/WinHttpShared.h"
#include "support/Conversion.h"

using winhttp_detail::HeaderText;
using winhttp_detail::kReadBlockBytes;
using winhttp_detail::NowTick;
using winhttp_detail::ParseLengthText;
using winhttp_detail::ReadBlock;

namespace {

// Deleter that lets the malloc'ed body block in CopyBody be released with free on every early
// return, and handed to the caller through release() only on success.
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// All three handle owners share the caller's table. A failed first session is only recorded:
// OpenExchange opens a new session for every operation anyway.
CWinHttp::CWinHttp(const WinHttpApi& api) : session(api), connection(api), request(api), api_(&api) {
    if (!OpenSession()) Record(HttpInterfaceError::RequestFailed);
}

CWinHttp::~CWinHttp() = default;

// A null proxy opens a session with no proxy at all. Otherwise all traffic goes to the named proxy
// with no bypass list. Resetting `session` closes any earlier session first.
bool CWinHttp::OpenSession(const std::wstring* proxy) {
    if (proxy) {
        session.reset(
            api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        session.reset(api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return false;
    // TLS 1.1 and newer even where the system would offer 1.0 only (Windows 7).
    RequestSecureProtocols(*api_, session.get());
    // Name resolution has no time-out of its own; within a bounded attempt it gets what is left.
    api_->SetTimeouts(
        session.get(), static_cast<int>(WithinAttempt(0)), static_cast<int>(WithinAttempt(connectTimeoutMs)),
        static_cast<int>(WithinAttempt(sendTimeoutMs)), static_cast<int>(WithinAttempt(receiveTimeoutMs)));
    return true;
}

// Example: the attempt ends at tick 10000 and it is now 9000, so 1000 ms are left. Then 5000 gives
// 1000, 300 stays 300, and 0 (no limit) becomes 1000. Outside a bounded attempt `ms` comes back
// unchanged.
std::uint32_t CWinHttp::WithinAttempt(std::uint32_t ms) const {
    if (attemptEndTick_ == 0) return ms;
    const std::uint64_t now = NowTick();
    // Past the end the answer is 1 rather than 0, because 0 would mean no limit to WinHTTP, while
    // 1 ms makes the next wait fail almost at once.
    const std::uint32_t left = attemptEndTick_ > now ? static_cast<std::uint32_t>(attemptEndTick_ - now) : 1;
    return ms == 0 || ms > left ? left : ms;
}

// Child handles go first: the request, then its connection, then the session they were opened on.
void CWinHttp::CloseHandles() {
    request.reset();
    connection.reset();
    session.reset();
}

// Values are applied as given, never cut to an attempt. The next OpenSession re-applies them
// through WithinAttempt.
void CWinHttp::SetTimeouts(std::uint32_t connectMs, std::uint32_t sendMs, std::uint32_t receiveMs) {
    connectTimeoutMs = connectMs;
    sendTimeoutMs = sendMs;
    receiveTimeoutMs = receiveMs;
    if (session)
        api_->SetTimeouts(session.get(), 0, static_cast<int>(connectMs), static_cast<int>(sendMs),
                          static_cast<int>(receiveMs));
}

// The route and proxy name are cleared first, so LastRoute and LastProxy describe this operation
// only.
bool CWinHttp::OpenExchange(const wchar_t* url, int method, const char* body, const wchar_t* headers) {
    CloseHandles();
    route_ = Route::Direct;
    proxyName_.clear();
    if (!OpenSession()) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }

    URL_COMPONENTS parts;
    std::memset(&parts, 0, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    // A non-zero length with a null buffer asks CrackUrl for pointers into `url` itself. That is
    // why the host below is copied by its length: its pointer does not end where the host does.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    // Extra information is not asked for, so the path keeps its query string.
    if (url == nullptr || !api_->CrackUrl(url, 0, 0, &parts)) {
        Record(HttpInterfaceError::BadUrl);
        return false;
    }
    // Only https gets the secure flag; any other scheme CrackUrl accepts goes out unencrypted.
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const std::wstring host(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    const std::wstring object = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath) : std::wstring();
    const Target target{host, parts.nPort, object, flags};
    // The proxy route runs only after the direct send failed. It relies on the GetLastError that
    // SendOnce left behind.
    return SendOnce(target, method, body, headers) ||
           SendThroughSystemProxy(url, target, method, body, headers);
}

// The old request is closed before `connection` is replaced. `boundWaitMs_` goes back to 0 because
// the new request carries no receive time-out from BoundNextWait yet, so the next BoundNextWait
// always sets one.
bool CWinHttp::SendOnce(const Target& target, int method, const char* body, const wchar_t* headers) {
    request.reset();
    connection.reset(api_->Connect(session.get(), target.host.c_str(), target.port, 0));
    if (!connection) {
        Record(HttpInterfaceError::ConnectFailed);
        return false;
    }
    boundWaitMs_ = 0;
    // Any method other than kHttpGet is sent as POST. A null version takes WinHTTP's default.
    request.reset(api_->OpenRequest(connection.get(), method == kHttpGet ? L"GET" : L"POST",
                                    target.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, target.flags));
    if (!request) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    // The wait for the response headers gets the receive time-out too; some stacks otherwise
    // wait without limit for a server that accepted the connection and never answers.
    DWORD responseTimeout = WithinAttempt(receiveTimeoutMs);
    api_->SetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                    sizeof(responseTimeout));

    // The length comes from strlen, so the body ends at its first NUL. Total and optional length
    // are equal because the whole body goes out in this one call.
    const DWORD bodyLength = body ? static_cast<DWORD>(std::strlen(body)) : 0;
    // A header length of -1 tells WinHTTP the headers are NUL-terminated.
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
        // Not a failure to reach the host: no proxy would help.
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    return true;
}

// 0 stands for "no status", since it is no HTTP status code.
DWORD CWinHttp::StatusCode() {
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!api_->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return code;
}

// An `untilTick` of 0 leaves the wait unbounded, and a deadline already passed fails at once.
// Otherwise the wait is the lesser of what is left and a non-zero receive time-out: with 12000 ms
// left and 30000 configured, 12000 is set. An unchanged value skips the SetOption call.
bool CWinHttp::BoundNextWait(std::uint64_t untilTick) {
    if (untilTick == 0) return true;
    const std::uint64_t now = NowTick();
    if (now >= untilTick) return false;
    DWORD wait = static_cast<DWORD>(untilTick - now);
    if (receiveTimeoutMs != 0 && receiveTimeoutMs < wait) wait = receiveTimeoutMs;
    if (wait == boundWaitMs_) return true;
    api_->SetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
    boundWaitMs_ = wait;
    return true;
}

// The header's text goes to ParseLengthText, whose answer decides the result.
bool CWinHttp::ReadContentLength(std::uint32_t* length) {
    const std::wstring text = HeaderText(*api_, request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    return ParseLengthText(text.c_str(), text.c_str() + text.size(), length);
}

// The first query, with no buffer, only learns the size. If it succeeds, fails for another reason,
// or reports 0, the answer is false.
bool CWinHttp::StatusIsNotFound() {
    DWORD size = 0;
    if (api_->QueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                           &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return false;
    // `size` is in bytes; one extra character keeps the block NUL-terminated.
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
    const std::wstring lengthText = HeaderText(*api_, request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    // An empty header text counts as no Content-Length, and then any body size is accepted at the
    // end.
    const bool hasLength = !lengthText.empty();
    std::uint32_t announced = 0;
    // A length that is there but no plain number describes no body this client can check.
    if (hasLength && !ParseLengthText(lengthText.c_str(), lengthText.c_str() + lengthText.size(), &announced))
        return false;
    ReadBlock block;
    DWORD available = 0;
    // BoundNextWait runs before each QueryDataAvailable, so each wait for data gets only what is
    // left of the attempt.
    if (!block.Reserve(kReadBlockBytes) || !BoundNextWait(attemptEndTick_) ||
        !api_->QueryDataAvailable(request.get(), &available))
        return false;
    // QueryDataAvailable reporting 0 bytes marks the end of the body.
    while (available != 0) {
        if (!block.Reserve(available)) return false;
        DWORD read = 0;
        if (!api_->ReadData(request.get(), block.get(), available, &read) || read == 0) return false;
        // Each append is checked first, so `out->size()` never exceeds the cap and the subtraction
        // cannot wrap. With a cap of 1000, 900 held and 150 read, the attempt fails.
        if (bodyLimit_ != 0 && read > bodyLimit_ - out->size()) return false;
        out->append(block.get(), read);
        if (!BoundNextWait(attemptEndTick_) || !api_->QueryDataAvailable(request.get(), &available))
            return false;
    }
    return !hasLength || out->size() == announced;
}

// The loop makes `retries + 1` attempts: 2 gives three, while 0 or a negative count gives one.
// Each attempt gets its own end tick, and it is cleared afterwards so later operations run
// unbounded.
std::string CWinHttp::Fetch(const wchar_t* url, int method, const char* body, const wchar_t* headers,
                            int retries) {
    std::string result;
    try {
        do {
            attemptEndTick_ = attemptDeadlineMs_ ? NowTick() + attemptDeadlineMs_ : 0;
            const bool complete = OpenExchange(url, method, body, headers) && ReadBodyOnce(&result);
            attemptEndTick_ = 0;
            if (complete) return result;
            // A failed attempt's partial body is dropped, so the next attempt starts empty.
            result.clear();
        } while (--retries >= 0);
    } catch (...) {
        result.clear();
    }
    attemptEndTick_ = 0;
    return result;
}

// Conversion throwing ends in an empty result. Null headers reach the wide Fetch as an empty
// string, not as null.
std::string CWinHttp::Fetch(const char* url, int method, const char* body, const char* headers, int retries) {
    try {
        const std::wstring wideUrl = AnsiToWide(url ? url : "");
        const std::wstring wideHeaders = AnsiToWide(headers ? headers : "");
        return Fetch(wideUrl.c_str(), method, body, wideHeaders.c_str(), retries);
    } catch (...) {
        return std::string();
    }
}

// The object must come from `new`, and nothing may touch it after this call.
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

// Any exception thrown during the copy is recorded as RequestFailed.
bool CWinHttp::DownloadToBuffer(const wchar_t* url, void** outData, std::uint32_t* outSize) {
    try {
        return CopyBody(url, outData, outSize);
    } catch (...) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
}

// The length is checked before the status, so a response without a usable Content-Length records
// QueryFailed even when it is a 404.
bool CWinHttp::ReadDownloadLength(std::uint32_t* length) {
    if (!ReadContentLength(length)) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
    if (StatusIsNotFound()) {
        Record(HttpInterfaceError::NotFound);
        return false;
    }
    return true;
}

bool CWinHttp::CopyBody(const wchar_t* url, void** outData, std::uint32_t* outSize) {
    // The code OpenExchange recorded is overwritten with RequestFailed.
    if (!OpenExchange(url, kHttpGet, nullptr, nullptr)) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    std::uint32_t length = 0;
    if (!ReadDownloadLength(&length)) return false;
    DWORD available = 0;
    if (!api_->QueryDataAvailable(request.get(), &available)) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
    // A zero length still allocates one byte, so `body` is null only when malloc fails. An empty
    // body then succeeds with `*outSize` 0.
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
    // A body shorter than announced fails here.
    if (offset != length) {
        Record(HttpInterfaceError::ReadFailed);
        return false;
    }
    // Null outputs fail without a code, after the whole body was read; the block is then freed by
    // its owner.
    if (outData == nullptr || outSize == nullptr) return false;
    *outData = body.release();
    *outSize = offset;
    return true;
}
