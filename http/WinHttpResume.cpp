// Resumed downloads of CWinHttp (DownloadToFileResuming): asks for the rest of a partial file with
// "Range: bytes=N-" and "If-Range: <validator>", keeps the file's first N bytes when the server
// answers 206 with a Content-Range that continues them exactly, takes a 200 as the whole body from
// zero, and asks again without a range after any other answer. The validator handed back for the
// next resume is the response's strong ETag, else its Last-Modified. Unlike DownloadToFile the
// file is kept on failure; ResumeState says how much of it holds the body. Blocking, on the
// caller's thread; the body itself goes through the body writer (WinHttpBodyWriter.cpp).
#include "http/WinHttp.h"
#include "http/WinHttpShared.h"
#include "support/PathHelpers.h"

using winhttp_detail::HeaderText;
using winhttp_detail::NowTick;
using winhttp_detail::ParseLengthText;

namespace {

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

}  // namespace

bool CWinHttp::DownloadToFileResuming(const wchar_t* url, const wchar_t* filePath, const ResumeFrom& from,
                                      ResumeState* state) {
    if (state == nullptr) return false;
    *state = ResumeState();
    bool complete = false;
    // The download's deadline bounds every wait of it, the opening exchange's included.
    attemptEndTick_ = downloadDeadlineMs_ ? NowTick() + downloadDeadlineMs_ : 0;
    try {
        complete = SaveResumable(url, filePath, from, state);
    } catch (...) {
        complete = false;
    }
    state->pastDeadline = !complete && attemptEndTick_ != 0 && NowTick() >= attemptEndTick_;
    attemptEndTick_ = 0;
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
    // Not the length the caller was promised: no byte of it is worth a file.
    if (expectedLength_ != 0 && total != expectedLength_) {
        Record(HttpInterfaceError::QueryFailed);
        return false;
    }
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

std::wstring CWinHttp::ResponseValidator() {
    // A weak ETag may stand for other bytes, so it cannot vouch for a range of them.
    const std::wstring etag = HeaderText(*api_, request.get(), WINHTTP_QUERY_ETAG);
    if (!etag.empty() && etag.compare(0, 2, L"W/") != 0) return etag;
    return HeaderText(*api_, request.get(), WINHTTP_QUERY_LAST_MODIFIED);
}
