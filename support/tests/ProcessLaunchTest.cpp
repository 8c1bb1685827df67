/*
 * Starts a copy of launch_probe.exe through LaunchProcess or ShellLaunch and reads back the
 * probe's report. The report is a file, probe_out.txt, in the probe's folder: the first line holds
 * the command line and the second the working folder. The tests check the quoting of the program
 * path, the cut at 1023 characters and the default working folder. They also check the fall-back
 * to a file association, which is registered for the test under HKEY_CLASSES_ROOT and removed
 * afterwards, and the failure on a missing program.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/ProcessLaunch.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::CopyFixture;
using testing_support::Exists;
using testing_support::PollUntil;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::Utf16FromBytes;
using testing_support::WriteBytes;

struct ProbeReport {
    std::wstring commandLine;
    std::wstring workDir;
};

// Waits for launch_probe.exe in `directory` to report.
bool WaitForProbe(const std::wstring& directory, ProbeReport* report) {
    // Returns false if the file never appears within PollUntil's wait, or if it holds fewer than
    // two newline-ended lines.
    const std::wstring out = directory + L"\\probe_out.txt";
    if (!PollUntil([&] { return Exists(out); })) return false;
    std::wstring text = Utf16FromBytes(ReadBytes(out));
    size_t first = text.find(L'\n');
    size_t second = text.find(L'\n', first + 1);
    if (first == std::wstring::npos || second == std::wstring::npos) return false;
    report->commandLine = text.substr(0, first);
    // The working folder is the text between the first and second newline.
    report->workDir = text.substr(first + 1, second - first - 1);
    return true;
}

// The test process's own working folder, which a child started with an empty folder argument is
// expected to report. The buffer is zeroed, so a failed call yields an empty string.
std::wstring CurrentDirectory() {
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    return current;
}

// The expected command line is the quoted program path, one space, then the parameters. A trailing
// space stays even when there are no parameters.
TEST(ProcessLaunch, StartsProgramWithCommandLineAndFolder) {
    ScratchDir scratch;
    const std::wstring probe = CopyFixture(L"launch_probe.exe", scratch.path());
    ASSERT_FALSE(probe.empty());
    ASSERT_TRUE(CreateDirectoryW((scratch / L"work").c_str(), nullptr));
    const struct {
        const char* name;
        std::wstring params;
        std::wstring workDir;
        std::wstring expectedCommandLine;
        std::wstring expectedWorkDir;
    } cases[] = {
        {"no parameters, caller's folder", L"", L"", L"\"" + probe + L"\" ", CurrentDirectory()},
        {"parameters and a folder", L"-a \"b c\"", scratch / L"work", L"\"" + probe + L"\" -a \"b c\"",
         scratch / L"work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous report so that WaitForProbe waits for this launch and not the last
        // one.
        DeleteFileW((scratch / L"probe_out.txt").c_str());
        ASSERT_TRUE(LaunchProcess(probe, c.params, c.workDir));
        ProbeReport report;
        ASSERT_TRUE(WaitForProbe(scratch.path(), &report)) << "the probe did not report";
        EXPECT_EQ(c.expectedCommandLine, report.commandLine);
        EXPECT_EQ(c.expectedWorkDir, report.workDir);
    }
}

// 2000 parameter characters push the line well past the cut. The probe must see exactly the first
// 1023 characters of the full line.
TEST(ProcessLaunch, CommandLineIsCutAt1023Characters) {
    ScratchDir scratch;
    const std::wstring probe = CopyFixture(L"launch_probe.exe", scratch.path());
    ASSERT_FALSE(probe.empty());
    const std::wstring params(2000, L'p');
    ASSERT_TRUE(LaunchProcess(probe, params, L""));
    ProbeReport report;
    ASSERT_TRUE(WaitForProbe(scratch.path(), &report));
    const std::wstring full = L"\"" + probe + L"\" " + params;
    EXPECT_EQ(full.substr(0, 1023), report.commandLine);
}

// A document the platform cannot start as a program is opened through its shell association.
class ShellAssociation {
public:
    // Maps the extension to the type name MorrowSupportTest plus the extension, and gives that
    // type a shell open command. The destructor deletes both keys, so the association lasts only
    // for the test.
    ShellAssociation(const std::wstring& extension, const std::wstring& command) : extension_(extension) {
        const std::wstring type = L"MorrowSupportTest" + extension;
        SetValue(extension, type);
        SetValue(type + L"\\shell\\open\\command", command);
    }
    ~ShellAssociation() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"MorrowSupportTest" + extension_).c_str());
    }

private:
    // A failure to create the key is ignored. The test then fails later, when the probe never
    // reports.
    static void SetValue(const std::wstring& key, const std::wstring& value) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS)
            return;
        // The size is in bytes and includes the terminating null, as REG_SZ data requires.
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    std::wstring extension_;
};

// The document is not a program, so starting it directly fails and LaunchProcess must go through
// the shell. The shell replaces %1 with the document path. Only substrings of the command line are
// checked, not the exact line.
TEST(ProcessLaunch, FallsBackToTheShell) {
    ScratchDir scratch;
    const std::wstring probe = CopyFixture(L"launch_probe.exe", scratch.path());
    ASSERT_FALSE(probe.empty());
    const std::wstring document = scratch / L"package.morrowprobe";
    ASSERT_TRUE(WriteBytes(document, "not a program"));
    ShellAssociation association(L".morrowprobe", L"\"" + probe + L"\" opened \"%1\"");

    ASSERT_TRUE(LaunchProcess(document, L"", L""));
    ProbeReport report;
    ASSERT_TRUE(WaitForProbe(scratch.path(), &report)) << "the shell did not start the associated program";
    EXPECT_NE(std::wstring::npos, report.commandLine.find(L"opened")) << report.commandLine;
    EXPECT_NE(std::wstring::npos, report.commandLine.find(L"package.morrowprobe")) << report.commandLine;
}

TEST(ProcessLaunch, MissingProgramFailsBothWays) {
    ScratchDir scratch;
    // A missing program must make both the direct start and the shell start return false.
    EXPECT_FALSE(LaunchProcess(scratch / L"missing.exe", L"", L""));
    EXPECT_FALSE(ShellLaunch(scratch / L"missing.exe", L""));
}

}  // namespace
