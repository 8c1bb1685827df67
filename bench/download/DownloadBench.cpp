// One download under Wine, timed inside the process:
//   download_bench ours URL FILE   CWinHttp::DownloadToFile to FILE
//   download_bench bare URL        a bare WinHTTP read loop that throws the bytes away
//   download_bench resume URL FILE OFFSET VALIDATOR
//                                  CWinHttp::DownloadToFileResuming of the rest of FILE from OFFSET
// Prints "bytes N" (the file's size, or the bytes read), "seconds S" and "peak_rss_kib K" (the
// process's peak working set); resume also prints "resumed 1" when the server sent only the rest.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "http/WinHttp.h"

namespace {

// The least a WinHTTP client can do: ask, read, repeat. No file, no length checks.
long long BareLoop(const wchar_t* url) {
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url, 0, 0, &parts)) return -1;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
    HINTERNET request =
        connection ? WinHttpOpenRequest(connection, L"GET", parts.lpszUrlPath, nullptr, nullptr, nullptr, 0)
                   : nullptr;
    long long total = -1;
    if (request && WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        std::vector<char> block(0x100000);
        total = 0;
        DWORD available = 0;
        while (WinHttpQueryDataAvailable(request, &available) && available > 0) {
            if (available > block.size()) block.resize(available);
            DWORD read = 0;
            if (!WinHttpReadData(request, block.data(), available, &read) || read == 0) break;
            total += read;
        }
    }
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
    return total;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: download_bench ours URL FILE | bare URL\n");
        return 2;
    }
    // The bench can keep this thread on one processor, beside the server process of Wine.
    if (const char* cpu = std::getenv("DOWNLOAD_BENCH_CPU"))
        SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << std::atoi(cpu));
    long long bytes = -1;
    const double start = NowMs();
    if (std::wcscmp(argv[1], L"ours") == 0 && argc >= 4) {
        HttpClientPtr http(new CWinHttp);
        if (http->DownloadToFile(argv[2], argv[3])) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(argv[3], GetFileExInfoStandard, &data))
                bytes = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        } else {
            std::fprintf(stderr, "DownloadToFile failed, code %u\n",
                         static_cast<unsigned>(http->LastError()));
        }
    } else if (std::wcscmp(argv[1], L"resume") == 0 && argc >= 6) {
        HttpClientPtr http(new CWinHttp);
        CWinHttp::ResumeFrom from;
        from.offset = static_cast<std::uint32_t>(std::wcstoul(argv[4], nullptr, 10));
        from.validator = argv[5];
        CWinHttp::ResumeState state;
        if (http->DownloadToFileResuming(argv[2], argv[3], from, &state)) {
            bytes = state.onDisk;
            std::printf("resumed %d\n", state.resumed ? 1 : 0);
        } else {
            std::fprintf(stderr, "DownloadToFileResuming failed, code %u\n",
                         static_cast<unsigned>(http->LastError()));
        }
    } else if (std::wcscmp(argv[1], L"bare") == 0) {
        bytes = BareLoop(argv[2]);
    }
    const double seconds = (NowMs() - start) / 1000.0;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    std::printf("bytes %lld\nseconds %.4f\npeak_rss_kib %lu\n", bytes, seconds,
                static_cast<unsigned long>(counters.PeakWorkingSetSize / 1024));
    return bytes >= 0 ? 0 : 1;
}
