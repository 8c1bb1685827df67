// Start folders (StartFolder.h) in a temporary folder of the test's own: what a new one is made
// with, and what removing the earlier ones takes and leaves.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/Conversion.h"
#include "support/ScopedHandle.h"
#include "testing/TestSupport.h"
#include "updater/StartFolder.h"
#include "updater/tests/PrivateTemp.h"

namespace {

using testing_support::ListNames;
using testing_support::WriteBytes;

// Converts a SID to its "S-1-..." text form; on failure it returns "?", which matches no expected
// SID, so a bad entry fails the comparison instead of being skipped. The buffer that
// ConvertSidToStringSidW allocates is released with LocalFree.
std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// Text SID of the user this process runs as, or an empty string on any failure, which the
// access-list test asserts against. TOKEN_USER and its SID must fit the 256-byte buffer; if they
// do not, GetTokenInformation fails and the result is empty.
std::wstring CurrentUser() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"";
    ScopedHandle token(raw);
    unsigned char buffer[256] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return L"";
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Lets listings be compared without depending on the order ListNames returns them in.
std::set<std::wstring> AsSet(const std::vector<std::wstring>& names) {
    return std::set<std::wstring>(names.begin(), names.end());
}

TEST(StartFolder, ANewFolderForEveryStart) {
    PrivateTemp temp;
    const std::wstring first = CreateStartFolder();
    const std::wstring second = CreateStartFolder();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second) << "a new folder for every start";
    for (const std::wstring& folder : {first, second}) {
        // 14 is the length of "\\morrow_start_" (a backslash plus 13 characters). With a temporary
        // folder of "C:\T" (4 characters), the first 18 characters of each path must be exactly
        // "C:\T\morrow_start_".
        EXPECT_EQ(temp.Folder() + L"\\morrow_start_", folder.substr(0, temp.Folder().size() + 14))
            << WideToUtf8(folder);
    }
}

// Wine keeps no access list of its own on a folder (it reports one made from the host's file
// modes), so the list is checked as the system reads it from what CreateDirectoryW is given.
TEST(StartFolder, TheAccessListLetsInOnlyTheUserSystemAndAdministrators) {
    // The access list is built for a given user, so the test needs the real user SID to check that
    // it appears among the allowed entries.
    const std::wstring user = CurrentUser();
    ASSERT_FALSE(user.empty());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Parses the SDDL text the same way CreateDirectoryW's security attributes would receive it.
    // The resulting descriptor is freed with LocalFree after the loop.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(StartFolderAccessList(user).c_str(),
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the temporary folder";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl) << "a missing or null access list lets everyone in";
    std::set<std::wstring> allowed;
    // Every entry must allow access, be inherited by both files and subfolders, and grant full
    // file access. Only the SIDs are collected, so the set at the end decides who is let in.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        EXPECT_EQ(static_cast<BYTE>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), ace->Header.AceFlags)
            << "passed on to the installer copied in";
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), ace->Mask);
        // The SID is stored inline in the ACE, starting at SidStart, so that field's address is
        // the SID itself. const_cast is needed because SidText takes a non-const PSID.
        allowed.insert(SidText(const_cast<DWORD*>(&ace->SidStart)));
    }
    LocalFree(descriptor);
    // S-1-5-18 and S-1-5-32-544 are the well-known SIDs for LocalSystem and the built-in
    // Administrators group.
    EXPECT_EQ((std::set<std::wstring>{user, L"S-1-5-18", L"S-1-5-32-544"}), allowed);
}

TEST(StartFolder, RemovingTakesEveryStartFolderThatIsNoLongerInUse) {
    PrivateTemp temp;
    // Set-up: two start folders, each holding an installer. Next to them are another folder with
    // its own file, and a plain file carrying the start-folder prefix. Removal must leave the last
    // two alone.
    const std::wstring done = CreateStartFolder();
    const std::wstring running = CreateStartFolder();
    ASSERT_TRUE(WriteBytes(done + L"\\update_morrow.exe", "installer"));
    ASSERT_TRUE(WriteBytes(running + L"\\update_morrow.exe", "installer"));
    ASSERT_TRUE(CreateDirectoryW((temp.Folder() + L"\\someone_else").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(temp.Folder() + L"\\someone_else\\file", "theirs"));
    ASSERT_TRUE(WriteBytes(temp.Folder() + L"\\morrow_start_file", "a file, not a start folder"));
    {
        // An installer still running keeps its image open without delete sharing.
        ScopedHandle image(CreateFileW((running + L"\\update_morrow.exe").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
        ASSERT_TRUE(image);
        // The running folder's image is still open without delete sharing, so only the finished
        // folder can go. The running folder stays with its installer inside.
        RemoveStartFolders();
        // Drops the temporary folder and the backslash after it; "C:\T\morrow_start_x" becomes
        // "morrow_start_x".
        const std::wstring runningName = running.substr(temp.Folder().size() + 1);
        EXPECT_EQ((std::set<std::wstring>{L"morrow_start_file", runningName, L"someone_else"}),
                  AsSet(ListNames(temp.Folder())));
        EXPECT_EQ(std::vector<std::wstring>{L"update_morrow.exe"}, ListNames(running));
    }
    // The handle closed when the block ended, so this pass can also remove the folder that was
    // running.
    RemoveStartFolders();
    EXPECT_EQ((std::vector<std::wstring>{L"morrow_start_file", L"someone_else"}), ListNames(temp.Folder()));
    EXPECT_EQ(std::vector<std::wstring>{L"file"}, ListNames(temp.Folder() + L"\\someone_else"));
}

}  // namespace
