#include "http/WinHttpApi.h"

#include <initializer_list>

const WinHttpApi& WinHttpApi::System() {
    static const WinHttpApi api = {
        &::WinHttpOpen,
        &::WinHttpSetTimeouts,
        &::WinHttpCrackUrl,
        &::WinHttpConnect,
        &::WinHttpOpenRequest,
        &::WinHttpSendRequest,
        &::WinHttpReceiveResponse,
        &::WinHttpQueryHeaders,
        &::WinHttpQueryDataAvailable,
        &::WinHttpReadData,
        &::WinHttpCloseHandle,
        &::WinHttpSetOption,
        &::WinHttpGetIEProxyConfigForCurrentUser,
        &::WinHttpGetProxyForUrl,
        &::GetDiskFreeSpaceExW,
    };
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
