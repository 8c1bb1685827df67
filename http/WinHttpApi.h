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
