// Starting the pending package through the process seam (ProcessApi): the answers Wine never
// gives (740 ERROR_ELEVATION_REQUIRED from CreateProcessW, a declined consent prompt from the
// shell), what is called with which mask on which thread, what is logged and what stays in the
// update folder, with and without a publisher key (a version 1 record keeps the fixture small;
// the record's form plays no part in the start).
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Conversion.h"
#include "testing/TestSupport.h"
#include "updater/PackageStore.h"
#include "updater/tests/PrivateTemp.h"
#include "updater/tests/TestPublisher.h"

namespace {

using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::TestProgramDirectory;
using testing_support::Utf16FromBytes;
using testing_support::WriteBytes;

// ERROR_ELEVATION_REQUIRED, which the cross headers do not name.
const DWORD kElevationRequired = 740;
// kInstallerSha256 is the digest the test signature names for these bytes. The keyed start only
// verifies if the store's own hash of update.exe equals it.
const char kInstaller[] = "installer bytes of 1.0.0.2";
const char kInstallerSha256[] = "d267dff66749beef7bf0cf11d371166a5cfbd159c6d74e8fb8df2cfcbcdc4e57";

// What the platform answers, and what reached it.
struct Platform {
    // AnswerCreateProcess succeeds when processError is 0. Otherwise it fails with this code set
    // through SetLastError, as the real call would report it.
    DWORD processError = 0;  // 0: the process is created
    DWORD shellError = 0;    // 0: the shell reports success
    // The test's own thread id, set before each start, so AnswerShellExecuteEx can tell whether
    // the store called it from another thread.
    DWORD callerThread = 0;
    std::vector<std::wstring> commandLines;
    std::vector<std::wstring> shellFiles;
    std::vector<ULONG> masks;
    std::vector<bool> shellHadCom;
    std::vector<bool> shellOnItsOwnThread;
};
// A global, because the seam takes plain function pointers with no context. Each case resets it to
// Platform() before the start.
Platform g_platform;

BOOL WINAPI AnswerCreateProcess(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
    // Recorded before the answer is chosen, so refused attempts are counted as well.
    g_platform.commandLines.push_back(commandLine);
    if (g_platform.processError == 0) {
        *process = PROCESS_INFORMATION();
        return TRUE;
    }
    SetLastError(g_platform.processError);
    return FALSE;
}

BOOL WINAPI AnswerShellExecuteEx(SHELLEXECUTEINFOW* info) {
    g_platform.masks.push_back(info->fMask);
    g_platform.shellFiles.push_back(info->lpFile);
    // S_FALSE: COM was already initialised on this thread, apartment-threaded.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g_platform.shellHadCom.push_back(com == S_FALSE);
    if (SUCCEEDED(com)) CoUninitialize();
    // True when the store ran the shell call on a thread other than the one that called
    // StartPending.
    g_platform.shellOnItsOwnThread.push_back(GetCurrentThreadId() != g_platform.callerThread);
    if (g_platform.shellError == 0) return TRUE;
    SetLastError(g_platform.shellError);
    return FALSE;
}

ProcessApi Answering() {
    // Starting from the system table keeps every other entry real; only the two calls under test
    // are replaced.
    ProcessApi api = ProcessApi::System();
    api.CreateProcess = &AnswerCreateProcess;
    api.ShellExecuteEx = &AnswerShellExecuteEx;
    return api;
}

// The text of this test program's log of today.
std::wstring LogText() {
    // Reads the LOG folder beside the test program. When several names match the prefix, the last
    // one in listing order wins. The result is empty when there is no log.
    const std::wstring folder = TestProgramDirectory() + L"\\LOG";
    std::vector<std::wstring> names = ListNames(folder);
    std::wstring text;
    for (const std::wstring& name : names)
        if (name.find(L"package_store_test_") == 0) text = Utf16FromBytes(ReadBytes(folder + L"\\" + name));
    return text;
}

bool StartFolderExists(const std::wstring& program) {
    // The part of the path before the last backslash, which is the folder the program was started
    // from.
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    return GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Ten answer pairs, each run with and without a key: 20 starts. The shell is asked after every
// CreateProcessW failure, including ERROR_FILE_NOT_FOUND, and a start counts as done if either
// call succeeds.
TEST(PackageStart, CreateProcessRefusalsTimesShellAnswers) {
    const ProcessApi api = Answering();
    TestPublisher publisher;
    // The pending signature file: the Base64 signature, a line feed, then the version it was
    // signed for.
    const std::string signatureFile = publisher.Sign("gw01", "1.0.0.2", kInstallerSha256) + "\n1.0.0.2";
    const struct {
        DWORD processError;
        DWORD shellError;
    } answers[] = {
        {0, 0},
        {kElevationRequired, 0},
        {kElevationRequired, ERROR_CANCELLED},
        {kElevationRequired, ERROR_FILE_NOT_FOUND},
        {ERROR_ACCESS_DENIED, 0},
        {ERROR_ACCESS_DENIED, ERROR_CANCELLED},
        {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND},
        {ERROR_FILE_NOT_FOUND, 0},
        {ERROR_FILE_NOT_FOUND, ERROR_CANCELLED},
        {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };
    for (bool keyed : {false, true}) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(testing::Message() << (keyed ? "key" : "no key") << ", CreateProcessW "
                                            << answer.processError << ", shell " << answer.shellError);
            // PrivateTemp is made first so that this case's start folders land in a temporary
            // folder of its own.
            PrivateTemp temp;
            ScratchDir scratch;
            const std::wstring folder = scratch / L"update";
            PackageStore store(folder, keyed ? publisher.Key() : nullptr, true, api);
            store.Prepare();
            ASSERT_TRUE(WriteBytes(folder + L"\\update.exe", kInstaller));
            if (keyed) {
                ASSERT_TRUE(WriteBytes(folder + L"\\update.exe.sig", signatureFile));
            }
            g_platform = Platform();
            g_platform.processError = answer.processError;
            g_platform.shellError = answer.shellError;
            g_platform.callerThread = GetCurrentThreadId();
            // The log only grows, so the size taken before the start lets the check look only at
            // what this start wrote.
            const size_t logBefore = LogText().size();

            const PackageStore::StartResult result = store.StartPending(L"gw01", L"1.0.0.1");

            // For example {740, ERROR_CANCELLED}: both calls fail, so the package is Kept and the
            // failure line carries 740 and 1223.
            const bool started = answer.processError == 0 || answer.shellError == 0;
            EXPECT_EQ(started ? PackageStore::StartResult::Started : PackageStore::StartResult::Kept, result);
            // One CreateProcessW of the quoted program and a space; the shell only after a refusal.
            ASSERT_EQ(1u, g_platform.commandLines.size());
            // Strips the opening quote and the closing quote and space: size minus 3 with a start
            // of 1.
            const std::wstring program =
                g_platform.commandLines[0].substr(1, g_platform.commandLines[0].size() - 3);
            EXPECT_EQ(L"\"" + program + L"\" ", g_platform.commandLines[0]);
            if (keyed) {
                wchar_t temporary[MAX_PATH + 1] = {};
                GetTempPathW(MAX_PATH + 1, temporary);
                // With a key the store starts a copy in a start folder under the temporary path,
                // never the file in the update folder.
                EXPECT_EQ(0u, program.find(std::wstring(temporary) + L"morrow_start_"))
                    << WideToUtf8(program);
                EXPECT_EQ(L"update_morrow.exe", program.substr(program.find_last_of(L'\\') + 1));
            } else {
                EXPECT_EQ(folder + L"\\update_morrow.exe", program);
            }
            // The shell is only tried after CreateProcessW refused, so exactly one shell call
            // follows any nonzero processError.
            const size_t shellCalls = answer.processError != 0 ? 1 : 0;
            ASSERT_EQ(shellCalls, g_platform.masks.size());
            if (shellCalls) {
                EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI), g_platform.masks[0]);
                EXPECT_EQ(program, g_platform.shellFiles[0]);
                EXPECT_TRUE(g_platform.shellHadCom[0]) << "COM initialised, apartment-threaded";
                EXPECT_TRUE(g_platform.shellOnItsOwnThread[0]);
            }
            const std::wstring logged = LogText().substr(logBefore);
            // The expected failure line carries both codes. The shell code is 0 when the shell was
            // asked and succeeded, so it only appears when the start is kept.
            const std::wstring failure =
                L"[WinMainImplement:341]\r\n升级包启动失败, 保留待下次启动, 错误码: " +
                std::to_wstring(answer.processError) + L", 外壳错误码: " + std::to_wstring(answer.shellError);
            // The failure line appears exactly when nothing started.
            EXPECT_EQ(!started, logged.find(failure) != std::wstring::npos) << WideToUtf8(logged);
            // After a start only update_morrow.exe is left, and with a key the signature file is
            // gone too.
            if (started) {
                EXPECT_EQ(std::vector<std::wstring>{L"update_morrow.exe"}, ListNames(folder));
            } else if (keyed) {
                EXPECT_EQ((std::vector<std::wstring>{L"update.exe", L"update.exe.sig"}), ListNames(folder));
                EXPECT_FALSE(StartFolderExists(program)) << "the start folder of a failed start is gone";
            } else {
                // Without a key the renamed package is back under its pending name after a failed
                // start.
                EXPECT_EQ(std::vector<std::wstring>{L"update.exe"}, ListNames(folder));
            }
            // Whatever its name afterwards, the package bytes are unchanged.
            EXPECT_EQ(kInstaller, ReadBytes(folder + (started ? L"\\update_morrow.exe" : L"\\update.exe")));
        }
    }
}

}  // namespace
