#include "http/WinHttpApi.h"

#include <initializer_list>

#include "support/PathHelpers.h"

namespace {

// What an entry does when WinHTTP or the function is missing: fails as the call would on a
// refusal (a null handle or FALSE), with ERROR_PROC_NOT_FOUND, so every caller takes its
// ordinary failure path.
template <typename Function>
struct Missing;
template <typename Result, typename... Args>
struct Missing<Result(WINAPI*)(Args...)> {
    static Result WINAPI Call(Args...) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return Result();
    }
};

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    return found ? reinterpret_cast<Function>(reinterpret_cast<void*>(found)) : &Missing<Function>::Call;
}

}  // namespace

// WinHTTP is loaded here, at the first use of the table, rather than with the program: a run
// that asks nothing (no version library, a pending package started) never loads it, and one
// that asks loads it on the workflow's side.
const WinHttpApi& WinHttpApi::System() {
    static const WinHttpApi api = [] {
        const HMODULE module = LoadSystemLibrary(L"winhttp.dll");
        return WinHttpApi{
            Resolve<decltype(&::WinHttpOpen)>(module, "WinHttpOpen"),
            Resolve<decltype(&::WinHttpSetTimeouts)>(module, "WinHttpSetTimeouts"),
            Resolve<decltype(&::WinHttpCrackUrl)>(module, "WinHttpCrackUrl"),
            Resolve<decltype(&::WinHttpConnect)>(module, "WinHttpConnect"),
            Resolve<decltype(&::WinHttpOpenRequest)>(module, "WinHttpOpenRequest"),
            Resolve<decltype(&::WinHttpSendRequest)>(module, "WinHttpSendRequest"),
            Resolve<decltype(&::WinHttpReceiveResponse)>(module, "WinHttpReceiveResponse"),
            Resolve<decltype(&::WinHttpQueryHeaders)>(module, "WinHttpQueryHeaders"),
            Resolve<decltype(&::WinHttpQueryDataAvailable)>(module, "WinHttpQueryDataAvailable"),
            Resolve<decltype(&::WinHttpReadData)>(module, "WinHttpReadData"),
            Resolve<decltype(&::WinHttpCloseHandle)>(module, "WinHttpCloseHandle"),
            Resolve<decltype(&::WinHttpSetOption)>(module, "WinHttpSetOption"),
            Resolve<decltype(&::WinHttpGetIEProxyConfigForCurrentUser)>(
                module, "WinHttpGetIEProxyConfigForCurrentUser"),
            Resolve<decltype(&::WinHttpGetProxyForUrl)>(module, "WinHttpGetProxyForUrl"),
            &::GetDiskFreeSpaceExW,
        };
    }();
    return api;
}

DWORD RequestSecureProtocols(const WinHttpApi& api, HINTERNET session) {
    for (DWORD protocols : {kSecureProtocolsWanted, kSecureProtocolsWithout13}) {
        if (api.SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)))
            return protocols;
        // Anything but a refusal of the set itself would not go away with a smaller one.
        if (GetLastError() != ERROR_INVALID_PARAMETER) break;
    }
    return 0;
}
