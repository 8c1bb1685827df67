#pragma once
#include <windows.h>
#include <winhttp.h>

// The platform HTTP operations the client calls, and the one file-system question no test
// server can steer, as one table. Production code uses System();
// tests copy it and replace single entries to watch or steer what reaches the platform.
struct WinHttpApi {
    decltype(&::WinHttpOpen) Open;
    decltype(&::WinHttpSetTimeouts) SetTimeouts;
    decltype(&::WinHttpCrackUrl) CrackUrl;
    decltype(&::WinHttpConnect) Connect;
    decltype(&::WinHttpOpenRequest) OpenRequest;
    decltype(&::WinHttpSendRequest) SendRequest;
    decltype(&::WinHttpReceiveResponse) ReceiveResponse;
    decltype(&::WinHttpQueryHeaders) QueryHeaders;
    decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
    decltype(&::WinHttpReadData) ReadData;
    decltype(&::WinHttpCloseHandle) CloseHandle;
    decltype(&::WinHttpSetOption) SetOption;
    // The current user's proxy settings and the proxy a configuration script names for a URL;
    // asked only when a direct connection could not be made.
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser;
    decltype(&::WinHttpGetProxyForUrl) GetProxyForUrl;
    // Free room of the volume a download goes to.
    decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceEx;

    // The table of the real WinHTTP functions. Lives for the whole process.
    static const WinHttpApi& System();
};

// The TLS versions a session offers. WinHTTP on Windows 7 SP1 offers only TLS 1.0 unless the
// program asks for more, and servers refuse 1.0. Asks for TLS 1.1, 1.2 and 1.3; where the system
// refuses that set with ERROR_INVALID_PARAMETER (1.3 is known only to recent Windows), asks again
// without 1.3; where it refuses that too (Windows 7 without the update that brings 1.1 and 1.2),
// the session keeps the system's defaults. Returns the set in force, 0 for the defaults. Any
// thread; certificate checks are not touched.
const DWORD kSecureProtocolsWanted = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                                     WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                                     WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
const DWORD kSecureProtocolsWithout13 =
    WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
DWORD RequestSecureProtocols(const WinHttpApi& api, HINTERNET session);

// Owner of one WinHTTP handle: closes it through its table when reset or destroyed, keeping the
// caller's GetLastError. Move-only; one thread at a time.
class ScopedInternet {
public:
    explicit ScopedInternet(const WinHttpApi& api) noexcept : api_(&api) {}
    ~ScopedInternet() { reset(); }
    ScopedInternet(const ScopedInternet&) = delete;
    ScopedInternet& operator=(const ScopedInternet&) = delete;
    ScopedInternet(ScopedInternet&& other) noexcept : api_(other.api_), handle_(other.release()) {}
    ScopedInternet& operator=(ScopedInternet&& other) noexcept {
        if (this != &other) {
            reset(other.release());
            api_ = other.api_;
        }
        return *this;
    }

    HINTERNET get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    HINTERNET release() noexcept {
        HINTERNET handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HINTERNET handle = nullptr) noexcept {
        if (handle_ != nullptr) {
            DWORD error = GetLastError();
            api_->CloseHandle(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }

private:
    const WinHttpApi* api_;
    HINTERNET handle_ = nullptr;
};
