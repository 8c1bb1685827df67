#include "http/WinHttpApi.h"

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
