#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ScopedHandle.h"

// The files of one folder that other programs touch while we work on them. Resident scanners,
// the indexer and Explorer open every new file (an .exe above all) as it is written and hold it
// for a moment without delete sharing; a local user may plant links at the names we use.
//
// Retries: every rename and delete retries while the system answers ERROR_SHARING_VIOLATION,
// ERROR_ACCESS_DENIED or ERROR_LOCK_VIOLATION, for up to 10 s in all, waiting 50 ms at first and
// twice as long each time (at most 1 s); each retry is logged. Then it gives up, with the
// system's error in GetLastError.
// Links: a name that is a link is never written, sized, read, deleted or moved through. A link
// is a reparse point (symbolic link, junction, mount point), a file whose final path lies outside
// the folder (Wine shows a host symbolic link to a file as a plain file), or one name of a file
// with several hard links. The link itself is removed where the system allows (never what it
// leads to; logged) and the name then counts as absent. Where the system shows the link as a
// plain file, deleting the name would delete its target (Wine does so): it is left in place,
// logged, and every operation on the name fails.
//
// Names are plain file names inside the folder. Any thread; the object holds only the folder
// and the table of calls. Blocks on the file system and on the retry waits.

// The calls the retries go through, as one table, so a test can give the answers of a scanner
// and count the waits without waiting. Production code uses System().
struct FileSystemApi {
    decltype(&::MoveFileExW) MoveFileEx;
    decltype(&::DeleteFileW) DeleteFile;
    decltype(&::Sleep) Sleep;
    decltype(&::GetTickCount64) TickCount;

    // The table of the real functions. Lives for the whole process.
    static const FileSystemApi& System();
};

class FolderFiles {
public:
    // `folder` without trailing separator; `api` must outlive the object.
    explicit FolderFiles(std::wstring folder, const FileSystemApi& api = FileSystemApi::System());
    // The folder `path` names its file in (the current folder for a bare name).
    static FolderFiles Containing(const std::wstring& path);

    const std::wstring& Folder() const { return folder_; }
    std::wstring PathOf(const std::wstring& name) const;

    // True when `name` is a plain file of the folder (a link there is removed first).
    bool IsFile(const std::wstring& name) const;
    // True when `name` may be created or replaced by whoever writes it next: a plain file, or
    // nothing at all, not even a link whose target is gone (which Wine does not list, and which
    // creating the name would follow). A removable link there is removed first.
    bool Claimable(const std::wstring& name) const;
    // Size of the plain file `name`; 0 when there is none.
    std::uint64_t SizeOf(const std::wstring& name) const;
    // Deletes `name`, retrying. True when no file of that name is left (a missing one included).
    bool Delete(const std::wstring& name) const;
    // Renames `from` to `to` within the folder, retrying; over an existing `to` only when
    // `replace`. MOVEFILE_WRITE_THROUGH: the rename is on the disk when this returns true.
    bool Move(const std::wstring& from, const std::wstring& to, bool replace) const;
    // Replaces `name` with `bytes`: written to `name` + ".tmp", flushed to the disk, then moved
    // over `name`, so a run killed at any moment leaves the old content or the new, never half.
    bool WriteWhole(const std::wstring& name, const std::string& bytes) const;
    // Reads the plain file `name` whole, at most `limit` bytes; false (and `out` empty) otherwise.
    bool ReadWhole(const std::wstring& name, std::size_t limit, std::vector<std::uint8_t>& out) const;
    // Copies the plain file `name` to `target` (a path anywhere) without replacing one there.
    bool CopyOut(const std::wstring& name, const std::wstring& target) const;

    // Opens the file `name` and checks the handle it gives, not the name before it, so a link
    // planted at any moment is never read, written or sized through: a reparse point is opened
    // itself (not followed), and a handle that is not a plain file of this folder (a reparse
    // point, a folder, one of several hard links, a file whose final path lies elsewhere) is
    // closed before anything goes through it. The name is then dealt with as above (a link
    // removed where the system allows, logged) and, when that left it free, opened once more.
    // `create`: a missing name becomes a new empty file (never through a dangling link);
    // otherwise only an existing file opens. Nothing is truncated. The handle has `access` and
    // FILE_READ_ATTRIBUTES; empty (GetLastError set) when nothing fit.
    ScopedHandle Open(const std::wstring& name, DWORD access, DWORD share, bool create) const;
    // Open for a path: the folder is the one the path names the file in.
    static ScopedHandle OpenPath(const std::wstring& path, DWORD access, DWORD share, bool create);

    // Runs `operation` until it succeeds, fails for a reason other than a scanner's, or 10 s have
    // passed; `name` and `what` go into the retry records. GetLastError holds the last failure.
    bool Retrying(const std::wstring& name, const wchar_t* what,
                  const std::function<bool()>& operation) const;

private:
    // Link: a reparse point, or one of several hard links; removing the name never touches what
    // it leads to. Stuck: a name the system shows as a plain file that leads outside the folder
    // (or a link whose target is gone): deleting or renaming it would act on the target, so it
    // stays. Other: a folder.
    enum class Kind { Missing, File, Link, Stuck, Other };
    Kind Inspect(const std::wstring& name) const;
    // Inspect, removing a link found there (a link counts as missing afterwards).
    Kind Settle(const std::wstring& name) const;
    // True when the open handle is a file (not a folder or reparse point) whose final path is in
    // this folder; with `single`, also not one of several hard links.
    bool PlainHere(HANDLE file, bool single = false) const;
    // One attempt of Open: the handle, unchecked; a dangling link counts as ERROR_FILE_EXISTS.
    ScopedHandle OpenOnce(const std::wstring& name, DWORD access, DWORD share, bool create) const;

    std::wstring folder_;
    const FileSystemApi* api_;
};
