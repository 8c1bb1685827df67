#include "support/FolderFiles.h"

#include <algorithm>

#include "support/Log.h"
#include "support/PathHelpers.h"
#include "support/ScopedHandle.h"
#include "support/WholeFile.h"

namespace {

const char kLogSource[] = "FolderFiles";
const ULONGLONG kRetryTotalMs = 10000;
const DWORD kFirstWaitMs = 50;
const DWORD kLongestWaitMs = 1000;
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool ScannerError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// The handle's path as the system resolves it, every link followed; empty when it cannot say.
std::wstring FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int round = 0; round < 2; ++round) {
        const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length + 1, L'\0');
    }
    return std::wstring();
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

const FileSystemApi& FileSystemApi::System() {
    static const FileSystemApi api = {&::MoveFileExW, &::DeleteFileW, &::Sleep, &::GetTickCount64};
    return api;
}

FolderFiles::FolderFiles(std::wstring folder, const FileSystemApi& api)
    : folder_(std::move(folder)), api_(&api) {}

std::wstring FolderFiles::PathOf(const std::wstring& name) const {
    return folder_ + L"\\" + name;
}

bool FolderFiles::PlainHere(HANDLE file, bool single) const {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (single && info.nNumberOfLinks > 1) return false;
    const std::wstring filePath = FinalPath(file);
    ScopedHandle folder(CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::wstring folderPath = folder ? FinalPath(folder.get()) : std::wstring();
    // Without both answers there is nothing to compare; the attributes above have spoken.
    if (filePath.empty() || folderPath.empty()) return true;
    return SameText(GetDirectoryPart(filePath), folderPath);
}

FolderFiles::Kind FolderFiles::Inspect(const std::wstring& name) const {
    const std::wstring path = PathOf(name);
    // The name itself: a reparse point is opened as such, not followed.
    ScopedHandle own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!own) {
        const DWORD error = GetLastError();
        WIN32_FIND_DATAW found = {};
        ScopedFindHandle find(FindFirstFileW(path.c_str(), &found));
        if (!find) return Kind::Missing;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Other;
        // Listed, yet "not found" when opened: a link whose target is gone.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kind::Stuck;
        return Kind::File;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(own.get(), &info)) return PlainHere(own.get()) ? Kind::File : Kind::Stuck;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Other;
    if (!PlainHere(own.get())) return Kind::Stuck;
    // A second name of data kept elsewhere: removing this name leaves the data alone.
    if (info.nNumberOfLinks > 1) return Kind::Link;
    return Kind::File;
}

FolderFiles::Kind FolderFiles::Settle(const std::wstring& name) const {
    const Kind kind = Inspect(name);
    if (kind == Kind::Stuck) {
        // The system shows it as a plain file: deleting or renaming it would act on its target.
        LogRecord(kLogSource, 44) << L"链接指向目录之外, 无法安全移除, 不经由它操作: " << name;
        return kind;
    }
    if (kind != Kind::Link) return kind;
    const std::wstring path = PathOf(name);
    // Deleting a reparse point or a hard link removes the name (a directory link needs
    // RemoveDirectory), never what it leads to.
    const bool removed = DeleteFileW(path.c_str()) || RemoveDirectoryW(path.c_str());
    const DWORD error = removed ? ERROR_SUCCESS : GetLastError();
    LogRecord(kLogSource, 43) << (removed ? L"链接已移除, 不经由它操作: " : L"链接无法移除, 不经由它操作: ")
                              << name << L", 错误码: " << error;
    return removed ? Kind::Missing : Kind::Link;
}

bool FolderFiles::Retrying(const std::wstring& name, const wchar_t* what,
                           const std::function<bool()>& operation) const {
    const ULONGLONG start = api_->TickCount();
    DWORD wait = kFirstWaitMs;
    for (;;) {
        if (operation()) return true;
        const DWORD error = GetLastError();
        if (!ScannerError(error)) {
            SetLastError(error);
            return false;
        }
        const ULONGLONG spent = api_->TickCount() - start;
        if (spent >= kRetryTotalMs) {
            LogRecord(kLogSource, 42) << what << L"仍被拒绝, 放弃: " << name << L", 错误码: " << error;
            SetLastError(error);
            return false;
        }
        const DWORD now = static_cast<DWORD>(std::min<ULONGLONG>(wait, kRetryTotalMs - spent));
        LogRecord(kLogSource, 41) << what << L"被拒绝, " << now << L" 毫秒后重试: " << name << L", 错误码: "
                                  << error;
        api_->Sleep(now);
        wait = std::min(wait * 2, kLongestWaitMs);
    }
}

bool FolderFiles::IsFile(const std::wstring& name) const {
    return Settle(name) == Kind::File;
}

bool FolderFiles::Claimable(const std::wstring& name) const {
    const Kind kind = Settle(name);
    if (kind == Kind::File) return true;
    if (kind != Kind::Missing) return false;
    // A new file only, gone again when closed: it fails where any name, a dangling link
    // included, is in the way.
    ScopedHandle probe(CreateFileW(PathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (probe) return true;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    LogRecord(kLogSource, 44) << L"链接指向目录之外, 无法安全移除, 不经由它操作: " << name;
    return false;
}

std::uint64_t FolderFiles::SizeOf(const std::wstring& name) const {
    const ScopedHandle file = Open(name, 0, kShareAll, false);
    LARGE_INTEGER size = {};
    return file && GetFileSizeEx(file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool FolderFiles::Delete(const std::wstring& name) const {
    const Kind kind = Settle(name);
    if (kind == Kind::Missing) return true;
    if (kind != Kind::File) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::wstring path = PathOf(name);
    return Retrying(name, L"删除", [&] {
        if (api_->DeleteFile(path.c_str())) return true;
        // Gone meanwhile (a scanner that quarantined it, say): nothing left to delete.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND;
    });
}

bool FolderFiles::Move(const std::wstring& from, const std::wstring& to, bool replace) const {
    if (Settle(from) != Kind::File) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const Kind target = Settle(to);
    if (target != Kind::Missing && target != Kind::File) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::wstring source = PathOf(from);
    const std::wstring destination = PathOf(to);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return Retrying(from, L"重命名",
                    [&] { return api_->MoveFileEx(source.c_str(), destination.c_str(), flags) != FALSE; });
}

bool FolderFiles::WriteWhole(const std::wstring& name, const std::string& bytes) const {
    const std::wstring temporary = name + L".tmp";
    if (!Delete(temporary)) return false;
    bool complete = false;
    {
        // A new file only: whatever is at the name now was put there since the delete.
        // FILE_READ_ATTRIBUTES: Windows answers the handle check below only with it.
        ScopedHandle file(CreateFileW(PathOf(temporary).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                      nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) return false;
        if (!PlainHere(file.get())) {
            file.reset();
            Settle(temporary);
            return false;
        }
        DWORD written = 0;
        complete = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size() && FlushFileBuffers(file.get());
    }
    if (complete && Move(temporary, name, true)) return true;
    Delete(temporary);
    return false;
}

bool FolderFiles::ReadWhole(const std::wstring& name, std::size_t limit,
                            std::vector<std::uint8_t>& out) const {
    out.clear();
    const ScopedHandle file = Open(name, GENERIC_READ, FILE_SHARE_READ, false);
    return file && ReadWholeHandle(file.get(), limit, out) == WholeFileResult::kOk;
}

bool FolderFiles::CopyOut(const std::wstring& name, const std::wstring& target) const {
    const ScopedHandle source = Open(name, GENERIC_READ, FILE_SHARE_READ, false);
    if (!source) return false;
    ScopedHandle copy(
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy) return false;
    // Copied from the handle that was checked: what is copied is the file of this folder.
    std::vector<char> block(1024 * 1024);
    bool complete = false;
    for (;;) {
        DWORD read = 0, written = 0;
        if (!ReadFile(source.get(), block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) break;
        if (read == 0) {
            complete = true;
            break;
        }
        if (!WriteFile(copy.get(), block.data(), read, &written, nullptr) || written != read) break;
    }
    if (complete) return true;
    const DWORD error = GetLastError();
    copy.reset();
    DeleteFileW(target.c_str());
    SetLastError(error);
    return false;
}

ScopedHandle FolderFiles::OpenOnce(const std::wstring& name, DWORD access, DWORD share, bool create) const {
    const std::wstring path = PathOf(name);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    access |= FILE_READ_ATTRIBUTES;
    if (create) {
        // A new file only: this fails wherever any name is in the way, a dangling link included.
        ScopedHandle made(CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr));
        if (made || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
            return made;
    }
    ScopedHandle file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    // Listed, yet not there when opened: a link whose target is gone.
    if (!file && create && GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_FILE_EXISTS);
    return file;
}

ScopedHandle FolderFiles::Open(const std::wstring& name, DWORD access, DWORD share, bool create) const {
    for (int round = 0; round < 2; ++round) {
        ScopedHandle file = OpenOnce(name, access, share, create);
        const DWORD error = GetLastError();
        if (file && PlainHere(file.get(), true)) return file;
        if (!file && error != ERROR_FILE_EXISTS) {
            SetLastError(error);
            return file;
        }
        file.reset();
        // Not a plain file of this folder after all (planted since whoever looked last): the
        // link goes where it can, and a name left free is tried once more.
        const Kind kind = Settle(name);
        // Settle said nothing of a name that looks plain now, or is not listed (Wine does not
        // list a link whose target is gone).
        if (kind == Kind::File || (kind == Kind::Missing && round == 1))
            LogRecord(kLogSource, 44) << L"链接指向目录之外, 无法安全移除, 不经由它操作: " << name;
        if (kind != Kind::Missing) break;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return ScopedHandle();
}

FolderFiles FolderFiles::Containing(const std::wstring& path) {
    const std::wstring folder = GetDirectoryPart(path);
    return FolderFiles(folder.empty() ? std::wstring(L".") : folder);
}

ScopedHandle FolderFiles::OpenPath(const std::wstring& path, DWORD access, DWORD share, bool create) {
    return Containing(path).Open(GetFileNamePart(path), access, share, create);
}
