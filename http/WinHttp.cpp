#include "http/WinHttp.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "support/Conversion.h"
#include "support/PathHelpers.h"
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

// Room the target's volume must keep beyond a download, so a download never fills it up.
constexpr std::uint64_t kFreeSpaceMarginBytes = 16ull * 1024 * 1024;

// A Content-Length or a Content-Range figure: plain decimal digits, at most 4 GiB - 1. Signs,
// spaces, exponents and anything longer are refused rather than read as some other number.
bool ParseLengthText(const wchar_t* text, const wchar_t* end, std::uint32_t* value) {
    if (text == end) return false;
    std::uint64_t number = 0;
    for (const wchar_t* at = text; at != end; ++at) {
        if (*at < L'0' || *at > L'9') return false;
        number = number * 10 + static_cast<std::uint64_t>(*at - L'0');
        if (number > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// "bytes FIRST-LAST/WHOLE" of a 206 reply.
bool ParseContentRange(const std::wstring& text, std::uint32_t* first, std::uint32_t* last,
                       std::uint32_t* whole) {
    const std::wstring unit = L"bytes ";
    if (text.compare(0, unit.size(), unit) != 0) return false;
    const size_t dash = text.find(L'-', unit.size());
    const size_t slash = text.find(L'/', unit.size());
    if (dash == std::wstring::npos || slash == std::wstring::npos || dash > slash) return false;
    const wchar_t* base = text.c_str();
    return ParseLengthText(base + unit.size(), base + dash, first) &&
           ParseLengthText(base + dash + 1, base + slash, last) &&
           ParseLengthText(base + slash + 1, base + text.size(), whole) && *first <= *last && *last < *whole;
}

// One response header as text; empty when absent or longer than any sensible value.
std::wstring HeaderText(const WinHttpApi& api, HINTERNET request, DWORD info) {
    wchar_t text[256] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!api.QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
        return std::wstring();
    return std::wstring(text, size / sizeof(wchar_t));
}

std::uint64_t NowTick() {
    return GetTickCount64();
}

// The pace a download must keep: at least minBytes within every span of spanMs. Off when either
// is 0.
class PaceGuard {
public:
    PaceGuard(std::uint32_t minBytes, std::uint32_t spanMs)
        : minBytes_(minBytes), spanMs_(spanMs), spanStart_(NowTick()) {}
    // Called with the running count of bytes received; false once a span ran out short.
    bool Note(std::uint64_t received) {
        if (minBytes_ == 0 || spanMs_ == 0) return true;
        const std::uint64_t now = NowTick();
        if (received - spanBase_ >= minBytes_) {
            spanBase_ = received;
            spanStart_ = now;
            return true;
        }
        return now - spanStart_ < spanMs_;
    }
    // Tick by which the running span must be filled; 0 when off.
    std::uint64_t Until() const { return minBytes_ && spanMs_ ? spanStart_ + spanMs_ : 0; }

private:
    std::uint32_t minBytes_;
    std::uint32_t spanMs_;
    std::uint64_t spanStart_;
    std::uint64_t spanBase_ = 0;
};

// Writes one block at a time to a file on its own thread, so the caller can read the next block
// from the network meanwhile. The caller hands a block over with Start, keeps it untouched and
// collects the result with Collect before it hands over the next one. The destructor lets a
// write in flight finish and joins the thread; the file must outlive the writer.
// The hand-over uses the system's slim lock and condition variable: they wait in the process
// itself, where the runtime's mutex and condition wait through kernel objects, a round trip to
// the Wine server for every block.
class BlockWriter {
public:
    explicit BlockWriter(HANDLE file) : file_(file), thread_([this] { Run(); }) {}
    ~BlockWriter() {
        {
            Exclusive lock(&lock_);
            stop_ = true;
        }
        WakeAllConditionVariable(&changed_);
        thread_.join();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void Start(const char* data, DWORD size) {
        {
            Exclusive lock(&lock_);
            data_ = data;
            size_ = size;
            busy_ = true;
        }
        WakeAllConditionVariable(&changed_);
    }
    // Waits for the block in flight; true when all of it was written.
    bool Collect() {
        Exclusive lock(&lock_);
        while (busy_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        return written_;
    }

private:
    class Exclusive {
    public:
        explicit Exclusive(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
        ~Exclusive() { ReleaseSRWLockExclusive(lock_); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        SRWLOCK* lock_;
    };

    void Run() {
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            while (!busy_ && !stop_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
            if (!busy_) break;
            const char* data = data_;
            const DWORD size = size_;
            ReleaseSRWLockExclusive(&lock_);
            DWORD done = 0;
            const bool whole = WriteFile(file_, data, size, &done, nullptr) && done == size;
            AcquireSRWLockExclusive(&lock_);
            written_ = whole;
            busy_ = false;
            WakeAllConditionVariable(&changed_);
        }
        ReleaseSRWLockExclusive(&lock_);
    }

    HANDLE file_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    const char* data_ = nullptr;
    DWORD size_ = 0;
    bool busy_ = false;
    bool written_ = true;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the fields above exist
};

// Strings the proxy functions hand out, released with GlobalFree.
struct GlobalText {
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
};

// Failures of a direct send that mean the host could not be reached at all.
bool IsUnreachable(DWORD error) {
    return error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_CANNOT_CONNECT ||
           error == ERROR_WINHTTP_TIMEOUT;
}

}  // namespace

CWinHttp::CWinHttp(const WinHttpApi& api) : session(api), connection(api), request(api), api_(&api) {
    if (!OpenSession()) Record(HttpInterfaceError::RequestFailed);
}

CWinHttp::~CWinHttp() = default;

bool CWinHttp::OpenSession(const std::wstring* proxy) {
    if (proxy) {
        session.reset(
            api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        session.reset(api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return false;
    // Name resolution has no time-out of its own; within a bounded attempt it gets what is left.
    api_->SetTimeouts(
        session.get(), static_cast<int>(WithinAttempt(0)), static_cast<int>(WithinAttempt(connectTimeoutMs)),
        static_cast<int>(WithinAttempt(sendTimeoutMs)), static_cast<int>(WithinAttempt(receiveTimeoutMs)));
    return true;
}

std::uint32_t CWinHttp::WithinAttempt(std::uint32_t ms) const {
    if (attemptEndTick_ == 0) return ms;
    const std::uint64_t now = NowTick();
    const std::uint32_t left = attemptEndTick_ > now ? static_cast<std::uint32_t>(attemptEndTick_ - now) : 1;
    return ms == 0 || ms > left ? left : ms;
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
    route_ = Route::Direct;
    proxyName_.clear();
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
    const std::wstring host(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    const std::wstring object = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath) : std::wstring();

    if (SendOnce(host, parts.nPort, object, method, body, headers, flags)) return true;
    const DWORD error = GetLastError();
    if (!proxyFallback_ || !request || !IsUnreachable(error)) return false;
    std::wstring proxy;
    if (!FindSystemProxy(url, &proxy)) {
        SetLastError(error);
        return false;
    }
    route_ = Route::SystemProxy;
    proxyName_ = proxy;
    // A session of its own names the proxy: the direct session's handles are done with.
    request.reset();
    connection.reset();
    if (!OpenSession(&proxy)) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    if (!SendOnce(host, parts.nPort, object, method, body, headers, flags)) return false;
    if (StatusCode() == HTTP_STATUS_PROXY_AUTH_REQ) {
        // Credentials are never sent: the exchange fails as an unreachable one would.
        route_ = Route::RefusedByProxy;
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    return true;
}

bool CWinHttp::SendOnce(const std::wstring& host, INTERNET_PORT port, const std::wstring& object, int method,
                        const char* body, const wchar_t* headers, DWORD flags) {
    request.reset();
    connection.reset(api_->Connect(session.get(), host.c_str(), port, 0));
    if (!connection) {
        Record(HttpInterfaceError::ConnectFailed);
        return false;
    }
    boundWaitMs_ = 0;
    request.reset(api_->OpenRequest(connection.get(), method == kHttpGet ? L"GET" : L"POST", object.c_str(),
                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
        Record(HttpInterfaceError::RequestFailed);
        return false;
    }
    // The wait for the response headers gets the receive time-out too; some stacks otherwise
    // wait without limit for a server that accepted the connection and never answers.
    DWORD responseTimeout = WithinAttempt(receiveTimeoutMs);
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
        // Not a failure to reach the host: no proxy would help.
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    return true;
}

bool CWinHttp::FindSystemProxy(const wchar_t* url, std::wstring* proxy) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = {};
    if (!api_->GetIEProxyConfigForCurrentUser(&settings)) return false;
    GlobalText autoConfigUrl, fixedProxy, bypass;
    autoConfigUrl.text = settings.lpszAutoConfigUrl;
    fixedProxy.text = settings.lpszProxy;
    bypass.text = settings.lpszProxyBypass;
    if (autoConfigUrl.text || settings.fAutoDetect) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        if (autoConfigUrl.text) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = autoConfigUrl.text;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        WINHTTP_PROXY_INFO found = {};
        if (api_->GetProxyForUrl(session.get(), url, &options, &found)) {
            GlobalText foundProxy, foundBypass;
            foundProxy.text = found.lpszProxy;
            foundBypass.text = found.lpszProxyBypass;
            if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && foundProxy.text &&
                *foundProxy.text) {
                *proxy = foundProxy.text;
                return true;
            }
        }
    }
    if (fixedProxy.text && *fixedProxy.text) {
        *proxy = fixedProxy.text;
        return true;
    }
    return false;
}

DWORD CWinHttp::StatusCode() {
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!api_->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return code;
}

std::wstring CWinHttp::ResponseValidator() {
    // A weak ETag may stand for other bytes, so it cannot vouch for a range of them.
    const std::wstring etag = HeaderText(*api_, request.get(), WINHTTP_QUERY_ETAG);
    if (!etag.empty() && etag.compare(0, 2, L"W/") != 0) return etag;
    return HeaderText(*api_, request.get(), WINHTTP_QUERY_LAST_MODIFIED);
}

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

bool CWinHttp::ReadContentLength(std::uint32_t* length) {
    const std::wstring text = HeaderText(*api_, request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    return ParseLengthText(text.c_str(), text.c_str() + text.size(), length);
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
    const std::wstring lengthText = HeaderText(*api_, request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    const bool hasLength = !lengthText.empty();
    std::uint32_t announced = 0;
    // A length that is there but no plain number describes no body this client can check.
    if (hasLength && !ParseLengthText(lengthText.c_str(), lengthText.c_str() + lengthText.size(), &announced))
        return false;
    ReadBlock block;
    DWORD available = 0;
    if (!block.Reserve(kReadBlockBytes) || !BoundNextWait(attemptEndTick_) ||
        !api_->QueryDataAvailable(request.get(), &available))
        return false;
    while (available != 0) {
        if (!block.Reserve(available)) return false;
        DWORD read = 0;
        if (!api_->ReadData(request.get(), block.get(), available, &read) || read == 0) return false;
        if (bodyLimit_ != 0 && read > bodyLimit_ - out->size()) return false;
        out->append(block.get(), read);
        if (!BoundNextWait(attemptEndTick_) || !api_->QueryDataAvailable(request.get(), &available))
            return false;
    }
    return !hasLength || out->size() == announced;
}

std::string CWinHttp::Fetch(const wchar_t* url, int method, const char* body, const wchar_t* headers,
                            int retries) {
    std::string result;
    try {
        do {
            attemptEndTick_ = attemptDeadlineMs_ ? NowTick() + attemptDeadlineMs_ : 0;
            const bool complete = OpenExchange(url, method, body, headers) && ReadBodyOnce(&result);
            attemptEndTick_ = 0;
            if (complete) return result;
            result.clear();
        } while (--retries >= 0);
    } catch (...) {
        result.clear();
    }
    attemptEndTick_ = 0;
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

bool CWinHttp::DownloadToFileResuming(const wchar_t* url, const wchar_t* filePath, const ResumeFrom& from,
                                      ResumeState* state) {
    if (state == nullptr) return false;
    *state = ResumeState();
    try {
        return SaveResumable(url, filePath, from, state);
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

bool CWinHttp::SaveBody(const wchar_t* url, const wchar_t* filePath) {
    if (!OpenExchange(url, kHttpGet, nullptr, nullptr)) return false;
    std::uint32_t length = 0;
    if (!ReadDownloadLength(&length)) return false;
    ScopedHandle file;
    if (!OpenTarget(filePath, length, 0, &file)) return false;
    std::uint32_t onDisk = 0;
    const bool complete = WriteBody(file.get(), length, 0, &onDisk);
    file.reset();
    if (!complete) DeleteFileW(filePath);
    return complete;
}

bool CWinHttp::SaveResumable(const wchar_t* url, const wchar_t* filePath, const ResumeFrom& from,
                             ResumeState* state) {
    const bool ranged = from.offset != 0 && !from.validator.empty() && filePath != nullptr;
    std::wstring headers;
    if (ranged)
        headers = L"Range: bytes=" + std::to_wstring(from.offset) + L"-\r\nIf-Range: " + from.validator;
    if (!OpenExchange(url, kHttpGet, nullptr, ranged ? headers.c_str() : nullptr)) return false;
    std::uint32_t length = 0;
    if (!ReadDownloadLength(&length)) return false;
    state->validator = ResponseValidator();
    std::uint32_t start = 0;
    std::uint32_t total = length;
    const DWORD status = ranged ? StatusCode() : 0;
    // A refusal of the range (416 for a file already whole, say) carries no body worth keeping.
    if (ranged && status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT)
        return SaveResumable(url, filePath, ResumeFrom(), state);
    if (status == HTTP_STATUS_PARTIAL_CONTENT) {
        std::uint32_t first = 0, last = 0, whole = 0;
        const bool fits = ParseContentRange(HeaderText(*api_, request.get(), WINHTTP_QUERY_CONTENT_RANGE),
                                            &first, &last, &whole) &&
                          first == from.offset && last == whole - 1 && length == whole - first &&
                          FileSizeOf(filePath) >= first;
        // A part that does not continue the file exactly cannot be used: fetch the whole body.
        if (!fits) return SaveResumable(url, filePath, ResumeFrom(), state);
        start = first;
        total = whole;
    }
    state->total = total;
    ScopedHandle file;
    if (!OpenTarget(filePath, total, start, &file)) return false;
    state->resumed = start != 0;
    state->onDisk = start;
    // The response is accepted and the file ready: one report before the body, so a caller can
    // tell an answered download from one still waiting for its headers.
    if (progressSink)
        progressSink->OnProgress(progressUserValue, 0, static_cast<double>(total),
                                 static_cast<double>(start));
    return WriteBody(file.get(), total, start, &state->onDisk);
}

bool CWinHttp::OpenTarget(const wchar_t* filePath, std::uint32_t length, std::uint32_t start,
                          ScopedHandle* file) {
    if (CheckTarget(filePath, length))
        file->reset(filePath
                        ? CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                      start ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                        : INVALID_HANDLE_VALUE);
    if (!*file) {
        Record(HttpInterfaceError::CreateFileFailed);
        return false;
    }
    // The file takes its final size at once instead of growing chunk by chunk; with a high part
    // the low part of a position counts as unsigned: lengths of 2 GiB and more.
    LONG high = 0;
    SetFilePointer(file->get(), static_cast<LONG>(length), &high, FILE_BEGIN);
    SetEndOfFile(file->get());
    high = 0;
    SetFilePointer(file->get(), static_cast<LONG>(start), &high, FILE_BEGIN);
    return true;
}

bool CWinHttp::CheckTarget(const wchar_t* filePath, std::uint32_t length) {
    if (filePath == nullptr) return true;  // creating the file fails and says so
    std::wstring folder(filePath);
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
    ULARGE_INTEGER freeBytes;
    if (!api_->GetDiskFreeSpaceEx(folder.c_str(), &freeBytes, nullptr, nullptr)) return true;
    // What the file already holds is reused (resumed) or given back (replaced) before it grows.
    const std::uint64_t present = FileSizeOf(filePath);
    const std::uint64_t needed = length > present ? length - present : 0;
    return needed + kFreeSpaceMarginBytes <= freeBytes.QuadPart;
}

bool CWinHttp::WriteBody(HANDLE file, std::uint32_t length, std::uint32_t startAt, std::uint32_t* onDisk) {
    *onDisk = startAt;
    // The stack hands the body over in small pieces (a few KiB under Wine); they are gathered in
    // a read block, and a full block goes to the writer thread while the other one fills, so the
    // disk works while the network does. Two blocks in all, whatever the body's size.
    ReadBlock blocks[2];
    if (!blocks[0].Reserve(kReadBlockBytes) || !blocks[1].Reserve(kReadBlockBytes)) return false;
    const std::uint32_t expected = length - startAt;
    PaceGuard pace(paceBytes_, paceSpanMs_);
    BlockWriter writer(file);
    int current = 0;
    DWORD filled = 0;    // bytes gathered in the current block
    DWORD inFlight = 0;  // bytes the writer is writing
    std::uint32_t received = 0;
    auto collect = [&](bool report) -> bool {
        if (inFlight == 0) return true;
        const bool whole = writer.Collect();
        if (whole) *onDisk += inFlight;
        inFlight = 0;
        if (whole && report && progressSink)
            progressSink->OnProgress(progressUserValue, 0, static_cast<double>(length),
                                     static_cast<double>(*onDisk));
        return whole;
    };
    auto handOver = [&]() -> bool {
        if (filled == 0) return true;
        if (!collect(true)) return false;
        writer.Start(blocks[current].get(), filled);
        inFlight = filled;
        filled = 0;
        current ^= 1;
        return true;
    };
    bool complete = false;
    DWORD available = 0;
    if (BoundNextWait(pace.Until()) && api_->QueryDataAvailable(request.get(), &available)) {
        for (;;) {
            if (available == 0) {
                complete = handOver() && collect(true) && received == expected;
                break;
            }
            if (filled == blocks[current].size() && !handOver()) break;
            const DWORD room = blocks[current].size() - filled;
            DWORD read = 0;
            if (!api_->ReadData(request.get(), blocks[current].get() + filled,
                                available < room ? available : room, &read) ||
                read == 0)
                break;
            // More body than announced: the file would not match what the server described.
            if (read > expected - received) break;
            filled += read;
            received += read;
            if (!pace.Note(received) || !BoundNextWait(pace.Until()) ||
                !api_->QueryDataAvailable(request.get(), &available))
                break;
        }
    }
    // A block still in flight finishes either way; what it wrote stays counted for a resume.
    if (!complete) collect(false);
    return complete;
}

bool CWinHttp::CopyBody(const wchar_t* url, void** outData, std::uint32_t* outSize) {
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
