// The body writer of CWinHttp's downloads to a file (DownloadToFile, and the resumed download):
// checks the target volume's room, creates (or, from a resume point, opens) the file at its final
// size, and writes the body as it arrives. The stack's small pieces are gathered in two 1 MiB
// blocks; a block is written by a helper thread once it is full, or once its first bytes have
// waited a second, while the other one fills, so the disk works while the network does and on a
// slow link what arrived is on disk within about a second. A complete body is flushed to the disk
// before WriteBody returns true. Progress goes to the sink on the
// calling thread as soon as a write has completed, never before. A download that falls below the minimum pace
// (SetMinimumPace) fails like a broken transfer. The helper thread is joined before WriteBody returns, on
// every path.
#include <thread>

#include "http/WinHttp.h"
#include "http/WinHttpShared.h"
#include "support/FolderFiles.h"
#include "support/PathHelpers.h"
#include "support/SlimLock.h"

using winhttp_detail::kReadBlockBytes;
using winhttp_detail::NowTick;
using winhttp_detail::ReadBlock;

namespace {

// The earlier of two ticks, where 0 stands for no bound.
std::uint64_t EarlierTick(std::uint64_t a, std::uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

// Room the target's volume must keep beyond a download, so a download never fills it up.
constexpr std::uint64_t kFreeSpaceMarginBytes = 16ull * 1024 * 1024;
// A block that is not full yet is written anyway once its first bytes have waited this long: the
// progress sink (a resume record) then never lags what arrived by more than that, or a block.
constexpr std::uint64_t kBlockWaitMs = 1000;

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
// The hand-over uses the slim lock and condition variable (support/SlimLock.h), which wait in
// the process itself rather than through the Wine server.
class BlockWriter {
public:
    explicit BlockWriter(HANDLE file) : file_(file), thread_([this] { Run(); }) {}
    ~BlockWriter() {
        {
            SlimGuard guard(lock_);
            stop_ = true;
        }
        changed_.WakeAll();
        thread_.join();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void Start(const char* data, DWORD size) {
        {
            SlimGuard guard(lock_);
            data_ = data;
            size_ = size;
            busy_ = true;
        }
        changed_.WakeAll();
    }
    // True when no write is in flight, so Collect would not wait.
    bool Idle() {
        SlimGuard guard(lock_);
        return !busy_;
    }
    // Waits for the block in flight; true when all of it was written.
    bool Collect() {
        SlimGuard guard(lock_);
        changed_.Wait(lock_, [this] { return !busy_; });
        return written_;
    }

private:
    void Run() {
        for (;;) {
            const char* data = nullptr;
            DWORD size = 0;
            {
                SlimGuard guard(lock_);
                changed_.Wait(lock_, [this] { return busy_ || stop_; });
                if (!busy_) return;
                data = data_;
                size = size_;
            }
            DWORD done = 0;
            const bool whole = WriteFile(file_, data, size, &done, nullptr) && done == size;
            {
                SlimGuard guard(lock_);
                written_ = whole;
                busy_ = false;
            }
            changed_.WakeAll();
        }
    }

    HANDLE file_;
    SlimLock lock_;
    SlimCondition changed_;
    const char* data_ = nullptr;
    DWORD size_ = 0;
    bool busy_ = false;
    bool written_ = true;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace

bool CWinHttp::DownloadToFile(const wchar_t* url, const wchar_t* filePath) {
    try {
        return SaveBody(url, filePath);
    } catch (...) {
        return false;
    }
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
    // By name once more: a link planted there meanwhile is left alone (FolderFiles.h).
    if (!complete) FolderFiles::Containing(filePath).Delete(GetFileNamePart(filePath));
    return complete;
}

bool CWinHttp::OpenTarget(const wchar_t* filePath, std::uint32_t length, std::uint32_t start,
                          ScopedHandle* file) {
    // Readers may look in while it is written (scanners do); nobody may delete it. The handle is
    // checked, not the name: a link at the name, planted at any moment, is never written or sized
    // through (FolderFiles.h).
    if (CheckTarget(filePath, length) && filePath)
        *file =
            FolderFiles::OpenPath(filePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, start == 0);
    if (!*file) {
        Record(HttpInterfaceError::CreateFileFailed);
        return false;
    }
    LONG high = 0;
    // A download from the start replaces what the file held.
    if (start == 0) SetEndOfFile(file->get());
    // Pre-sized, the file takes its final size at once instead of growing chunk by chunk;
    // otherwise it keeps only the bytes a resume starts after. With a high part the low part of a
    // position counts as unsigned: lengths of 2 GiB and more.
    SetFilePointer(file->get(), static_cast<LONG>(presize_ ? length : start), &high, FILE_BEGIN);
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
    DWORD filled = 0;                 // bytes gathered in the current block
    std::uint64_t firstByteTick = 0;  // when the current block got its first bytes
    DWORD inFlight = 0;               // bytes the writer is writing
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
    // The download's deadline, when one runs (SetDownloadDeadline), bounds every wait as the pace does.
    if (BoundNextWait(EarlierTick(pace.Until(), attemptEndTick_)) &&
        api_->QueryDataAvailable(request.get(), &available)) {
        for (;;) {
            if (available == 0) {
                // On the disk before anyone may rename it: after a power cut a whole file is whole.
                complete = handOver() && collect(true) && received == expected && FlushFileBuffers(file);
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
            if (filled == 0) firstByteTick = NowTick();
            filled += read;
            received += read;
            // A completed write is reported at once, and a block that has waited long enough
            // goes to the disk unfilled, so the sink follows a slow body closely.
            if (inFlight != 0 && writer.Idle() && !collect(true)) break;
            if (NowTick() - firstByteTick >= kBlockWaitMs && !handOver()) break;
            if (!pace.Note(received) || !BoundNextWait(EarlierTick(pace.Until(), attemptEndTick_)) ||
                !api_->QueryDataAvailable(request.get(), &available))
                break;
        }
    }
    // A block still in flight finishes either way; what it wrote stays counted for a resume.
    if (!complete) collect(false);
    return complete;
}
