// The proxy route of CWinHttp: when the fallback is on (SetProxyFallback) and a direct send could
// not reach the host at all (name not resolved, connection refused or timed out), the same request
// is sent once more through the current user's system proxy: the one the settings' configuration
// script (or automatic detection) names for the URL, else the settings' fixed proxy. The proxy
// gets a session of its own; a proxy that asks for credentials fails the exchange (RequestFailed,
// Route::RefusedByProxy), since this client never sends any. Runs on the exchange's thread and
// blocks like the direct send; the proxy strings the platform hands out are freed on every path.
#include "http/WinHttp.h"

namespace {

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

bool CWinHttp::SendThroughSystemProxy(const wchar_t* url, const Target& target, int method, const char* body,
                                      const wchar_t* headers) {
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
    if (!SendOnce(target, method, body, headers)) return false;
    if (StatusCode() == HTTP_STATUS_PROXY_AUTH_REQ) {
        // Credentials are never sent: the exchange fails as an unreachable one would.
        route_ = Route::RefusedByProxy;
        Record(HttpInterfaceError::RequestFailed);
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
