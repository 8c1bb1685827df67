/*
 * Creates a fresh private folder under the user's temporary folder for one run, and removes every
 * such folder later. CreateStartFolder resolves the temporary path and the user's SID, builds a
 * protected access list granting full access only to that user, SYSTEM and Administrators, and
 * tries up to 16 names made from the process id, tick count and attempt number. RemoveStartFolders
 * finds all names with the shared prefix and clears each, whichever run made it.
 */
#include "updater/StartFolder.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "support/ScopedHandle.h"

namespace {

const wchar_t kPrefix[] = L"morrow_start_";

std::wstring TemporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    // GetTempPathW returns the needed size, larger than MAX_PATH, when the path does not fit, so
    // such a result is refused rather than truncated.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    std::wstring folder(buffer, length);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

// The current user's SID as text ("S-1-5-21-..."), or empty.
std::wstring CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::wstring();
    ScopedHandle token(raw);
    DWORD size = 0;
    // The first call only learns the needed size; a zero size means the query failed outright.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::wstring();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::wstring();
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::wstring();
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// Removes only one level: a subfolder is removed only if it is already empty, and a link is
// removed as a name without entering it.
void RemoveFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // Only files of our own making are in there; anything else goes as a name, unfollowed.
            if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveDirectoryW(path.c_str());
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find.get(), &found));
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring StartFolderAccessList(const std::wstring& userSid) {
    // "P" blocks inheritance from the temporary folder's own entries and "OICI" passes each entry
    // to the files and folders made inside.
    return L"D:P(A;OICI;FA;;;" + userSid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

std::wstring CreateStartFolder() {
    const std::wstring temporary = TemporaryFolder();
    const std::wstring sid = CurrentUserSid();
    if (temporary.empty() || sid.empty()) return std::wstring();
    const std::wstring sddl = StartFolderAccessList(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return std::wstring();
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    std::wstring made;
    // A name that already exists makes CreateDirectoryW fail, so the next attempt varies the
    // suffix; after 16 failures the result stays empty.
    for (unsigned attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        wchar_t name[64] = {};
        swprintf(name, 64, L"%ls%lx_%llx_%x", kPrefix, GetCurrentProcessId(),
                 static_cast<unsigned long long>(GetTickCount64()), attempt);
        const std::wstring path = temporary + L"\\" + name;
        // A new folder only: an existing one (or a link planted at the name) is someone else's.
        if (CreateDirectoryW(path.c_str(), &attributes)) made = path;
    }
    LocalFree(descriptor);
    return made;
}

void RemoveStartFolders() {
    const std::wstring temporary = TemporaryFolder();
    if (temporary.empty()) return;
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle find(FindFirstFileW((temporary + L"\\" + kPrefix + L"*").c_str(), &found));
    if (!find) return;
    do {
        const std::wstring path = temporary + L"\\" + found.cFileName;
        // A reparse point is removed as a name only; RemoveFolder is called for real folders.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveDirectoryW(path.c_str());
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveFolder(path);
    } while (FindNextFileW(find.get(), &found));
}
