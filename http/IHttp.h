#pragma once
#include <cstdint>

#include "http/HttpInterfaceError.h"

// Receives the progress of a download to a file, on the downloading thread, once per piece of
// body written to the file (pieces are gathered up to the 1 MiB read block, or one larger chunk). Not owned
// by the client; it must outlive every download it is set for.
class DownloadProgressSink {
public:
    // userValue: the value given with the sink; reserved: always 0; total: the announced body
    // size; written: bytes written so far. Must not throw.
    virtual void OnProgress(std::uint32_t userValue, std::int32_t reserved, double total, double written) = 0;

protected:
    ~DownloadProgressSink() = default;
};

// Request methods of Fetch: 1 is GET, every other value POST.
constexpr int kHttpGet = 1;
constexpr int kHttpPost = 2;

// State every HTTP client carries. No operations of its own.
class IHttp {
protected:
    std::uint32_t progressUserValue = 0;
    HttpInterfaceError lastError = HttpInterfaceError::Ok;
    DownloadProgressSink* progressSink = nullptr;
};
