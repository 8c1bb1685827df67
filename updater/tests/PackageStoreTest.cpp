// The package store on real files in a scratch folder: keeping a download (MD5, signature,
// the pending signature), claiming the pending package for its start (verified again there),
// the clean-up at the start of a run and the partial-download record. Nothing is started: the
// tests claim the package and look at what the store did to the folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Conversion.h"
#include "testing/TestSupport.h"
#include "updater/PackageStore.h"
#include "updater/StartFolder.h"
#include "updater/tests/PrivateTemp.h"
#include "updater/tests/TestPublisher.h"

namespace {

using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

const char kInstaller[] = "installer bytes of 1.0.0.2";
// Upper-case hex; the lower-case row of KeepVerifiedTable shows no other spelling is accepted.
const wchar_t kInstallerMd5[] = L"E6B977D2254A86CC6DAC7E1D055C535E";
const char kInstallerSha256[] = "d267dff66749beef7bf0cf11d371166a5cfbd159c6d74e8fb8df2cfcbcdc4e57";
const char kOtherBytes[] = "other installer bytes";
const char kOtherSha256[] = "c25d2da55cced4db83bcfc2b7f09314f63483b94d578fc725c3fe005ef342c32";
// The same cid the test signatures are made for, so a signature for "gw02" must fail against it.
const wchar_t kCid[] = L"gw01";
const wchar_t kVersion[] = L"1.0.0.2";

// Function-local statics make one key per test program run, created on first use. Every signature
// from Publisher() therefore checks against the same Key() that keyed stores are given.
const TestPublisher& Publisher() {
    static const TestPublisher publisher;
    return publisher;
}

// A second, independent key, for signatures that must be refused.
const TestPublisher& OtherPublisher() {
    static const TestPublisher other;
    return other;
}

std::wstring Sign(const TestPublisher& by, const char* cid, const char* version, const char* sha256) {
    // TestPublisher signs and returns UTF-8, while PackageInfo carries wide strings.
    return Utf8ToWide(by.Sign(cid, version, sha256));
}

// The publisher's signature over this installer for gw01 and 1.0.0.2, as the record carries it.
std::wstring GoodSignature() {
    return Sign(Publisher(), "gw01", "1.0.0.2", kInstallerSha256);
}

// The pending signature file the store writes for a signature over version 1.0.0.2.
std::string SignatureFile(const std::wstring& signature) {
    return WideToUtf8(signature) + "\n1.0.0.2";
}

PackageInfo Record(const std::wstring& md5, const std::wstring& signature) {
    PackageInfo info;
    info.version = kVersion;
    // A loopback address on port 9. These tests only compare it and never fetch it.
    info.url = L"http://127.0.0.1:9/setup.exe";
    info.md5 = md5;
    info.signature = signature;
    return info;
}

// Keeps the download for a version 1 record (these tests are about version 1 records; the
// version 2 checks are SignedRecordTest's and the keyed end-to-end runs').
bool KeepVersion1(const PackageStore& store, const PackageInfo& info, const std::wstring& cid) {
    return store.KeepVerified(info, Version1Record(info), cid);
}

// A scratch folder holding the update folder, and a store on it with or without the key.
struct Folder {
    // Members are built in declaration order (temp, scratch, path, store), not in initialiser-list
    // order. So path is set before store uses it, and Prepare then makes the update folder.
    explicit Folder(bool keyed, const ProcessApi& processes = ProcessApi::System(),
                    const FileSystemApi& files = FileSystemApi::System())
        : path(scratch / L"update"),
          store(path, keyed ? Publisher().Key() : nullptr, true, processes, files) {
        store.Prepare();
    }
    std::wstring operator/(const wchar_t* name) const { return path + L"\\" + name; }
    std::vector<std::wstring> Names() const { return ListNames(path); }

    // Destroyed in reverse order, so the store and scratch folder go before the private temporary
    // folder.
    PrivateTemp temp;  // first made, last gone: its start folders go with it
    ScratchDir scratch;
    std::wstring path;
    PackageStore store;
};

TEST(PackageStore, KeepVerifiedTable) {
    const std::wstring good = GoodSignature();
    const struct {
        const char* name;
        bool keyed;
        std::wstring md5;
        std::wstring signature;
        bool kept;
    } cases[] = {
        {"no key: MD5 matches", false, kInstallerMd5, L"", true},
        {"no key: a signature is ignored", false, kInstallerMd5, L"not a signature", true},
        {"no key: MD5 of other bytes", false, L"ED9CB30ACD05000C58495CAD07347B8F", L"", false},
        {"no key: MD5 in lower case", false, L"e6b977d2254a86cc6dac7e1d055c535e", L"", false},
        {"no key: MD5 empty", false, L"", L"", false},
        {"key: MD5 and signature good", true, kInstallerMd5, good, true},
        {"key: MD5 differs, signature good", true, L"ED9CB30ACD05000C58495CAD07347B8F", good, false},
        {"key: no signature", true, kInstallerMd5, L"", false},
        {"key: signed by another key", true, kInstallerMd5,
         Sign(OtherPublisher(), "gw01", "1.0.0.2", kInstallerSha256), false},
        {"key: signed for another cid", true, kInstallerMd5,
         Sign(Publisher(), "gw02", "1.0.0.2", kInstallerSha256), false},
        {"key: signed for another version", true, kInstallerMd5,
         Sign(Publisher(), "gw01", "1.0.0.1", kInstallerSha256), false},
        {"key: signed for other bytes", true, kInstallerMd5,
         Sign(Publisher(), "gw01", "1.0.0.2", kOtherSha256), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(c.keyed);
        // DownloadPath is update.download inside the update folder, as the listing in the
        // held-package test shows.
        ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
        EXPECT_EQ(c.kept, KeepVersion1(folder.store, Record(c.md5, c.signature), kCid));
        // The download is gone either way: kept under the pending name, or deleted.
        EXPECT_FALSE(Exists(folder.store.DownloadPath()));
        if (c.kept) {
            EXPECT_EQ(folder.store.PendingPath(), folder / L"update.exe");
            EXPECT_EQ(kInstaller, ReadBytes(folder.store.PendingPath()));
            if (c.keyed) {
                EXPECT_EQ((std::vector<std::wstring>{L"update.exe", L"update.exe.sig"}), folder.Names());
                EXPECT_EQ(SignatureFile(c.signature), ReadBytes(folder / L"update.exe.sig"));
            } else {
                EXPECT_EQ(std::vector<std::wstring>{L"update.exe"}, folder.Names());
            }
        } else {
            // A refused download is deleted, not kept for another try, so the folder is left
            // empty.
            EXPECT_TRUE(folder.Names().empty());
        }
    }
}

TEST(PackageStore, KeepVerifiedReplacesTheOldPendingPackageAndItsSignature) {
    Folder folder(true);
    ASSERT_TRUE(WriteBytes(folder / L"update.exe", kOtherBytes));
    // An older pending pair: after the keep, both files hold only the new package and its
    // signature.
    ASSERT_TRUE(WriteBytes(folder / L"update.exe.sig", "old signature\n1.0.0.1"));
    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
    const std::wstring signature = GoodSignature();
    ASSERT_TRUE(KeepVersion1(folder.store, Record(kInstallerMd5, signature), kCid));
    EXPECT_EQ(kInstaller, ReadBytes(folder / L"update.exe"));
    EXPECT_EQ(SignatureFile(signature), ReadBytes(folder / L"update.exe.sig"));
}

// A scanner that never lets go, on a clock that moves only when the retries wait.
ULONGLONG g_virtualNow = 0;
void WINAPI VirtualSleep(DWORD ms) {
    // Each retry wait advances the clock by exactly its length, so the total time waited is
    // measured without waiting.
    g_virtualNow += ms;
}
ULONGLONG WINAPI VirtualTicks() {
    return g_virtualNow;
}
FileSystemApi VirtualTime() {
    FileSystemApi api = FileSystemApi::System();
    api.Sleep = &VirtualSleep;
    api.TickCount = &VirtualTicks;
    return api;
}

bool TakeWhole(const PackageStore& store, const PackageInfo& info, bool* kept) {
    return store.TakeWholeDownload(info, Version1Record(info), kCid, kept);
}

TEST(PackageStore, AVerifiedDownloadThatCannotTakeThePendingNameWaitsForTheNextRun) {
    const FileSystemApi virtualTime = VirtualTime();
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "key" : "no key");
        Folder folder(keyed, ProcessApi::System(), virtualTime);
        ASSERT_TRUE(WriteBytes(folder / L"update.exe", kOtherBytes));
        ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
        const PackageInfo record = Record(kInstallerMd5, GoodSignature());
        {
            // Another process has the old pending package open without sharing it, past every retry.
            ScopedHandle held(CreateFileW((folder / L"update.exe").c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held);
            g_virtualNow = 0;
            EXPECT_FALSE(KeepVersion1(folder.store, record, kCid));
            // The rename into the pending name is retried until 10000 ms of virtual time have
            // passed, then given up.
            EXPECT_EQ(10000u, g_virtualNow) << "retried for 10 s";
            bool kept = true;
            // TakeWhole reports success and whether the package was kept separately. The pair must
            // not both be true while the handle is open.
            EXPECT_FALSE(TakeWhole(folder.store, record, &kept) && kept) << "still held";
        }
        // The verified download stays, and update.partial records it as whole. The old package
        // gets no signature file, because none was written for it.
        EXPECT_EQ((std::vector<std::wstring>{L"update.download", L"update.exe", L"update.partial"}),
                  folder.Names())
            << "the verified download stays, with a record naming it whole; no signature for the old package";
        EXPECT_EQ(kOtherBytes, ReadBytes(folder / L"update.exe"));

        // The next run: another record does not take it; this record does, without a download.
        bool kept = false;
        // A record with another MD5 does not take the waiting download.
        EXPECT_FALSE(
            TakeWhole(folder.store, Record(L"ED9CB30ACD05000C58495CAD07347B8F", GoodSignature()), &kept));
        // With the handle closed, the matching record takes it: the rename now succeeds without
        // another download.
        ASSERT_TRUE(TakeWhole(folder.store, record, &kept));
        EXPECT_TRUE(kept);
        EXPECT_EQ(keyed ? (std::vector<std::wstring>{L"update.exe", L"update.exe.sig"})
                        : std::vector<std::wstring>{L"update.exe"},
                  folder.Names());
        EXPECT_EQ(kInstaller, ReadBytes(folder / L"update.exe"));
    }
}

// kInstaller is 26 bytes, and the record says only 9 arrived. A file of 9 bytes with such a record
// is a cut-off download, so it is neither verified nor moved, and both files stay for a resume.
TEST(PackageStore, ACutOffDownloadIsNotTakenForAWholeOne) {
    Folder folder(false);
    const PackageInfo record = Record(kInstallerMd5, L"");
    PartialDownload partial = folder.store.ResumeKeyFor(record, Version1Record(record));
    partial.validator = L"\"etag\"";
    partial.bytes = 9;
    partial.since = UnixNow();
    folder.store.WritePartialRecord(partial);
    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), std::string(kInstaller).substr(0, 9)));
    bool kept = false;
    EXPECT_FALSE(TakeWhole(folder.store, record, &kept));
    EXPECT_EQ((std::vector<std::wstring>{L"update.download", L"update.partial"}), folder.Names());
}

// True when `path` is update_morrow.exe in a start folder (StartFolder.h) under the temporary folder.
bool InAStartFolder(const std::wstring& path) {
    wchar_t temporary[MAX_PATH + 1] = {};
    // GetTempPathW's result ends in a backslash, so the prefix is the temporary folder followed
    // directly by the start-folder prefix.
    GetTempPathW(MAX_PATH + 1, temporary);
    const std::wstring prefix = std::wstring(temporary) + L"morrow_start_";
    const size_t slash = path.find_last_of(L'\\');
    return path.compare(0, prefix.size(), prefix) == 0 && slash > prefix.size() &&
           path.find(L'\\', prefix.size()) == slash && path.substr(slash + 1) == L"update_morrow.exe";
}

// What a run finds from an earlier one, and what claiming the pending package makes of it.
TEST(PackageStore, ClaimPendingTable) {
    const std::string good = SignatureFile(GoodSignature());
    const std::string forOtherCid = SignatureFile(Sign(Publisher(), "gw02", "1.0.0.2", kInstallerSha256));
    const std::string byOtherKey = SignatureFile(Sign(OtherPublisher(), "gw01", "1.0.0.2", kInstallerSha256));
    // Only the signature, without the line feed and version, so the file cannot say which version
    // it was signed for.
    const std::string noLineFeed = WideToUtf8(GoodSignature());
    const std::string kNone = "<none>";
    const std::vector<std::wstring> waiting = {L"update.exe", L"update.exe.sig"};
    const struct {
        const char* name;
        bool keyed;
        const char* package;        // update.exe; null: none
        std::string signatureFile;  // update.exe.sig; kNone: none
        const wchar_t* localVersion;
        bool claimed;
        std::vector<std::wstring> left;  // the folder's names afterwards
    } cases[] = {
        {"no pending package", false, nullptr, kNone, L"1.0.0.1", false, {}},
        {"no key: moved to its start name",
         false,
         kInstaller,
         kNone,
         L"1.0.0.1",
         true,
         {L"update_morrow.exe"}},
        {"no key: signature and versions play no part",
         false,
         kInstaller,
         "garbage",
         L"9.9.9.9",
         true,
         {L"update.exe.sig", L"update_morrow.exe"}},
        {"key: copied to a start folder and verified there", true, kInstaller, good, L"1.0.0.1", true,
         waiting},
        {"key: the installed version unknown", true, kInstaller, good, L"", true, waiting},
        {"key: signed for the installed version", true, kInstaller, good, L"1.0.0.2", false, {}},
        {"key: signed for an older version", true, kInstaller, good, L"1.0.0.10", false, {}},
        {"key: no signature file", true, kInstaller, kNone, L"1.0.0.1", false, {}},
        {"key: signature file without a line feed", true, kInstaller, noLineFeed, L"1.0.0.1", false, {}},
        {"key: signed for another cid", true, kInstaller, forOtherCid, L"1.0.0.1", false, {}},
        {"key: signed by another key", true, kInstaller, byOtherKey, L"1.0.0.1", false, {}},
        {"key: the bytes changed while it waited", true, kOtherBytes, good, L"1.0.0.1", false, {}},
        {"key: a signature without its package", true, nullptr, good, L"1.0.0.1", false, {L"update.exe.sig"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(c.keyed);
        if (c.package) {
            ASSERT_TRUE(WriteBytes(folder / L"update.exe", c.package));
        }
        if (c.signatureFile != kNone) {
            ASSERT_TRUE(WriteBytes(folder / L"update.exe.sig", c.signatureFile));
        }

        PackageStore::Claim claim;
        EXPECT_EQ(c.claimed, folder.store.ClaimPending(kCid, c.localVersion, &claim));
        if (c.claimed) {
            if (c.keyed) {
                EXPECT_TRUE(InAStartFolder(claim.path)) << WideToUtf8(claim.path);
            } else {
                EXPECT_EQ(folder / L"update_morrow.exe", claim.path);
            }
            // The claimed file holds the package bytes, wherever it was put.
            EXPECT_EQ(c.package, ReadBytes(claim.path));
        } else {
            EXPECT_TRUE(claim.path.empty());
        }
        // Releases the claim's read handle before the folder is listed and the next case starts.
        claim.hold.reset();
        EXPECT_EQ(c.left, folder.Names());
    }
}

// A keyed package whose check cannot even begin is not deleted, unlike one that fails its check.
TEST(PackageStore, APackageWithNoPlaceToBeCheckedInWaitsForALaterRun) {
    Folder folder(true);
    const std::string signatureFile = SignatureFile(GoodSignature());
    ASSERT_TRUE(WriteBytes(folder / L"update.exe", kInstaller));
    ASSERT_TRUE(WriteBytes(folder / L"update.exe.sig", signatureFile));
    // A temporary folder that is not there: no start folder can be made in it.
    const std::wstring missing = folder.temp.Folder() + L"\\missing";
    // Both variables are set because GetTempPathW reads TMP before TEMP.
    SetEnvironmentVariableW(L"TMP", missing.c_str());
    SetEnvironmentVariableW(L"TEMP", missing.c_str());
    PackageStore::Claim claim;
    EXPECT_FALSE(folder.store.ClaimPending(kCid, L"1.0.0.1", &claim));
    EXPECT_TRUE(claim.path.empty());
    EXPECT_EQ((std::vector<std::wstring>{L"update.exe", L"update.exe.sig"}), folder.Names());
    EXPECT_EQ(kInstaller, ReadBytes(folder / L"update.exe"));
    EXPECT_EQ(signatureFile, ReadBytes(folder / L"update.exe.sig"));
}

TEST(PackageStore, AClaimedPackageCannotBeChangedUntilItIsReleased) {
    Folder folder(true);
    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
    ASSERT_TRUE(KeepVersion1(folder.store, Record(kInstallerMd5, GoodSignature()), kCid));
    PackageStore::Claim claim;
    ASSERT_TRUE(folder.store.ClaimPending(kCid, L"1.0.0.1", &claim));
    ASSERT_TRUE(claim.hold);
    // Asks for write access while sharing everything. The claim's handle does not share writing,
    // so this open must fail.
    ScopedHandle writer(CreateFileW(claim.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer) << "held open for reading only";
    // The claim's handle does not share deletion either.
    EXPECT_FALSE(DeleteFileW(claim.path.c_str()));
    claim.hold.reset();
    // Once the hold is released, the copy can be changed again.
    EXPECT_TRUE(WriteBytes(claim.path, kOtherBytes));
}

TEST(PackageStore, ClaimPendingLeavesThePackageWhileTheStartNameIsTaken) {
    Folder folder(false);
    ASSERT_TRUE(WriteBytes(folder / L"update_morrow.exe", kOtherBytes));
    ASSERT_TRUE(WriteBytes(folder / L"update.exe", kInstaller));
    PackageStore::Claim claim;
    // An existing update_morrow.exe is never overwritten; the claim is refused and both files stay
    // as they were.
    EXPECT_FALSE(folder.store.ClaimPending(kCid, L"1.0.0.1", &claim));
    EXPECT_EQ((std::vector<std::wstring>{L"update.exe", L"update_morrow.exe"}), folder.Names());
    EXPECT_EQ(kOtherBytes, ReadBytes(folder / L"update_morrow.exe"));
}

// Prepare keeps only a complete pending pair. It removes a started package, an orphan signature
// and any .tmp file. A half-written partial record removes the whole partial download with it,
// while a half-written pending signature removes only itself.
TEST(PackageStore, PrepareClearsWhatAnEarlierRunLeftHalfDone) {
    const struct {
        const char* name;
        std::vector<std::wstring> before;
        std::vector<std::wstring> after;
    } cases[] = {
        {"a fresh folder", {}, {}},
        {"the package started last time", {L"update_morrow.exe"}, {}},
        {"a signature without its package", {L"update.exe.sig"}, {}},
        {"a pending package with its signature",
         {L"update.exe", L"update.exe.sig"},
         {L"update.exe", L"update.exe.sig"}},
        {"a half-written record beside one that is no record: no part can be resumed",
         {L"update.download", L"update.partial", L"update.partial.tmp"},
         {}},
        {"a half-written watermark file", {L"update.issued.tmp"}, {}},
        {"a half-written pending record", {L"update.exe", L"update.exe.sig.tmp"}, {L"update.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        // The store is made before its folder exists. Only the parent "client" folder is created,
        // and Prepare must make "update" itself in the fresh-folder case.
        const PackageStore store(scratch / L"client\\update", nullptr);
        ASSERT_TRUE(CreateDirectoryW((scratch / L"client").c_str(), nullptr));
        if (!c.before.empty()) {
            ASSERT_TRUE(CreateDirectoryW(store.Folder().c_str(), nullptr));
        }
        for (const std::wstring& name : c.before) ASSERT_TRUE(WriteBytes(store.Folder() + L"\\" + name, "x"));
        store.Prepare();
        EXPECT_TRUE(Exists(store.Folder()));
        EXPECT_EQ(c.after, ListNames(store.Folder()));
    }
}

// With a key a record is admitted only if its signature decodes; without a key the signature is
// not looked at. A refusal also removes the partial download and its record.
TEST(PackageStore, TheKeyDecidesWhichRecordsMayLeadToADownload) {
    const std::wstring good = GoodSignature();
    const struct {
        const char* name;
        bool keyed;
        std::wstring signature;
        bool admitted;
    } cases[] = {
        {"no key, no signature", false, L"", true},
        {"no key, a broken signature", false, L"abc", true},
        {"key, a signature", true, good, true},
        {"key, no signature", true, L"", false},
        {"key, a signature that does not decode", true, good.substr(0, 86), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(c.keyed);
        ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), "part"));
        ASSERT_TRUE(WriteBytes(folder / L"update.partial", "record"));
        AcceptedRecord accepted;
        EXPECT_EQ(c.admitted,
                  folder.store.AdmitsRecord("{}", Record(kInstallerMd5, c.signature), kCid, &accepted));
        // A refused record drops the partial download it might have resumed.
        EXPECT_EQ(c.admitted ? 2u : 0u, folder.Names().size());
        if (!c.admitted) continue;
        // An admitted record's signature names its package for a resume, where there is a key.
        const PartialDownload key = folder.store.ResumeKeyFor(Record(kInstallerMd5, c.signature), accepted);
        EXPECT_EQ(L"http://127.0.0.1:9/setup.exe", key.url);
        EXPECT_EQ(kInstallerMd5, key.md5);
        // Without a key the signature plays no part in the resume key, so it is left empty even
        // when the record has one.
        EXPECT_EQ(c.keyed ? c.signature : L"", key.signature);
    }
}

// A kept partial download stays for seven days from when its download began, then goes.
TEST(PackageStore, PrepareDropsAPartialDownloadAfterSevenDays) {
    // 86400 seconds.
    const std::int64_t day = 24 * 60 * 60;
    const struct {
        const char* name;
        std::int64_t age;
        bool kept;
    } cases[] = {
        {"begun a minute ago", 60, true},
        {"six days old", 6 * day, true},
        {"eight days old", 8 * day, false},
        {"begun two days in the future (the clock was set back)", -2 * day, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(false);
        PartialDownload record;
        record.url = L"http://127.0.0.1:9/setup.exe";
        record.md5 = kInstallerMd5;
        record.validator = L"\"etag-1\"";
        record.bytes = 4;
        // A negative age puts the start time in the future. The rows show that is dropped too,
        // like one more than seven days old.
        record.since = UnixNow() - c.age;
        folder.store.WritePartialRecord(record);
        ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), "inst"));
        folder.store.Prepare();
        EXPECT_EQ(c.kept ? 2u : 0u, folder.Names().size());
    }
}

// The offset is the record's byte count only when the record has this URL and MD5, a validator,
// and a file at least that long. For example, the 9-byte "installer" resumes at 4, while the
// 3-byte "ins" gives 0.
TEST(PackageStore, ResumePointTable) {
    PartialDownload expected;
    expected.url = L"http://127.0.0.1:9/setup.exe";
    expected.md5 = kInstallerMd5;
    PartialDownload stored = expected;
    stored.validator = L"\"etag-1\"";
    stored.bytes = 4;
    PartialDownload otherUrl = stored;
    otherUrl.url = L"http://127.0.0.1:9/other.exe";
    PartialDownload noValidator = stored;
    noValidator.validator.clear();
    const struct {
        const char* name;
        const PartialDownload* record;
        const char* download;
        std::uint32_t offset;
    } cases[] = {
        {"record and file agree", &stored, "inst", 4},
        {"the file holds more than the record says", &stored, "installer", 4},
        {"the file holds less", &stored, "ins", 0},
        {"no record", nullptr, "inst", 0},
        {"another package's record", &otherUrl, "inst", 0},
        {"no validator", &noValidator, "inst", 0},
        {"no file", &stored, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(false);
        if (c.record) folder.store.WritePartialRecord(*c.record);
        if (c.download) {
            ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), c.download));
        }
        std::wstring validator;
        // The validator is passed back so the request can ask for the rest of the same version of
        // the file.
        EXPECT_EQ(c.offset, folder.store.ResumePoint(expected, &validator));
        if (c.offset != 0) {
            EXPECT_EQ(L"\"etag-1\"", validator);
            EXPECT_EQ((std::vector<std::wstring>{L"update.download", L"update.partial"}), folder.Names());
        } else {
            // Every zero offset also removes the record and the file.
            EXPECT_TRUE(folder.Names().empty()) << "nothing stale outlives its file";
        }
    }
}

TEST(PackageStore, PartialRecordRoundTripAndDrop) {
    Folder folder(false);
    PartialDownload record;
    EXPECT_FALSE(folder.store.ReadPartialRecord(&record)) << "none yet";
    // A non-ASCII URL and an HTTP-date validator, to check that both survive the record's
    // encoding.
    record.url = L"http://127.0.0.1:9/\x4E2D\x6587.exe";
    record.md5 = kInstallerMd5;
    record.validator = L"Wed, 21 Oct 2026 07:28:00 GMT";
    record.bytes = 65536;
    folder.store.WritePartialRecord(record);
    record.bytes = 131072;
    // A second write replaces the first; the read must give 131072, not 65536.
    folder.store.WritePartialRecord(record);
    // The record is written to a temporary name and then replaced, so no .tmp file remains.
    EXPECT_EQ(std::vector<std::wstring>{L"update.partial"}, folder.Names()) << "no temporary file left";
    PartialDownload read;
    ASSERT_TRUE(folder.store.ReadPartialRecord(&read));
    EXPECT_EQ(record.url, read.url);
    EXPECT_EQ(record.validator, read.validator);
    EXPECT_EQ(131072u, read.bytes);

    // An unreadable record reads as none.
    ASSERT_TRUE(WriteBytes(folder / L"update.partial", "not a record"));
    EXPECT_FALSE(folder.store.ReadPartialRecord(&read));

    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), "part"));
    folder.store.DropPartialRecord();
    // DropPartialRecord removes only the record. ForgetPartialDownload below removes the record
    // and the download.
    EXPECT_EQ(std::vector<std::wstring>{L"update.download"}, folder.Names());
    folder.store.WritePartialRecord(record);
    folder.store.ForgetPartialDownload();
    EXPECT_TRUE(folder.Names().empty());
}

// The whole path through the store: a kept package is claimed, verified again, started, and the
// next run's preparation removes it.
BOOL WINAPI CreateAnyProcess(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                             LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
    *process = PROCESS_INFORMATION();
    return TRUE;
}

// The start folders in `temp` (the test's scratch folders are made there too).
std::vector<std::wstring> StartFolders(const PrivateTemp& temp) {
    std::vector<std::wstring> found;
    for (const std::wstring& name : ListNames(temp.Folder()))
        if (name.compare(0, 13, L"morrow_start_") == 0) found.push_back(name);
    return found;
}

TEST(PackageStore, KeptPackageIsClaimedAndClearedByTheNextRun) {
    ProcessApi starting = ProcessApi::System();
    starting.CreateProcess = &CreateAnyProcess;
    Folder folder(true, starting);
    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
    ASSERT_TRUE(KeepVersion1(folder.store, Record(kInstallerMd5, GoodSignature()), kCid));
    {
        PackageStore::Claim claim;
        // A store for another channel on the same folder: the signature is for gw01, so the check
        // fails and the kept package and its signature are deleted.
        EXPECT_FALSE(
            PackageStore(folder.path, Publisher().Key(), true).ClaimPending(L"gw02", L"1.0.0.1", &claim))
            << "another channel's run does not start it";
    }
    EXPECT_TRUE(folder.Names().empty()) << "a package that fails its check is deleted";

    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
    ASSERT_TRUE(KeepVersion1(folder.store, Record(kInstallerMd5, GoodSignature()), kCid));
    // The keyed start copies update.exe into a start folder, verifies it, starts it, and leaves
    // update_morrow.exe in the update folder.
    EXPECT_EQ(PackageStore::StartResult::Started, folder.store.StartPending(kCid, L"1.0.0.1"));
    EXPECT_EQ(std::vector<std::wstring>{L"update_morrow.exe"}, folder.Names())
        << "started: no longer pending";
    const std::vector<std::wstring> startFolders = StartFolders(folder.temp);
    // The started copy's folder is not removed by the start itself.
    ASSERT_EQ(1u, startFolders.size()) << "the copy that started stays while it runs";
    EXPECT_EQ(std::vector<std::wstring>{L"update_morrow.exe"},
              ListNames(folder.temp.Folder() + L"\\" + startFolders[0]));
    // The next run's Prepare removes both the started package and the start folder.
    folder.store.Prepare();
    EXPECT_TRUE(folder.Names().empty());
    EXPECT_TRUE(StartFolders(folder.temp).empty()) << "the next run removes the start folder";
}

// The command line of the last start through the seam below.
std::wstring g_startedCommand;

BOOL WINAPI CreateRecordedProcess(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION process) {
    // A null command line is recorded as empty instead of being dereferenced.
    g_startedCommand = commandLine ? commandLine : L"";
    *process = PROCESS_INFORMATION();
    return TRUE;
}

// A version 2 record as AcceptRecordBeforeDownload leaves it (its checks are SignedRecordTest's).
AcceptedRecord Version2Record(const char* sha256, std::uint32_t size) {
    AcceptedRecord record;
    record.version2 = true;
    // Only the fields the store reads for the start copy are set.
    record.text = "{\"version\":\"1.0.0.2\"}";
    record.sha256 = sha256;
    record.size = size;
    return record;
}

// The start copy KeepVerified makes beside the MD5: its SHA-256 decides for the download (the
// same bytes), it is ready only when the package is kept and the copy, held in its start folder,
// matches the record, and otherwise nothing of it is left. Without a start folder the download
// is hashed itself.
TEST(PackageStore, KeepVerifiedReadyClaimTable) {
    // Without the terminating null: 26 bytes.
    const std::uint32_t size = sizeof(kInstaller) - 1;
    const struct {
        const char* name;
        bool keyed;
        bool version2;
        std::wstring md5;
        const char* sha256;
        std::uint32_t size;
        bool kept;
        bool ready;
        // Defaults to false for the rows that give only eight values.
        bool noStartFolder = false;  // the temporary folder is missing
    } cases[] = {
        {"key, version 2: kept and ready", true, true, kInstallerMd5, kInstallerSha256, size, true, true},
        {"key, version 2, MD5 differs", true, true, L"ED9CB30ACD05000C58495CAD07347B8F", kInstallerSha256,
         size, false, false},
        {"key, version 2, SHA-256 of other bytes", true, true, kInstallerMd5, kOtherSha256, size, false,
         false},
        {"key, version 2, the copy is not the signed size", true, true, kInstallerMd5, kInstallerSha256,
         size + 1, true, false},
        {"key, version 1: no start copy", true, false, kInstallerMd5, "", 0, true, false},
        {"no key: no start copy", false, true, kInstallerMd5, kInstallerSha256, size, true, false},
        {"key, version 2, no start folder: the download is hashed itself", true, true, kInstallerMd5,
         kInstallerSha256, size, true, false, true},
        {"key, version 2, no start folder, SHA-256 of other bytes", true, true, kInstallerMd5, kOtherSha256,
         size, false, false, true},
    };
    // A claim is ready only when the package is kept, the record is version 2 and there is a key.
    // The copy must also be held in a start folder and match the record's SHA-256 and size.
    // Without a start folder the download's own SHA-256 still decides whether it is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(c.keyed);
        ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
        const std::wstring missing = folder.temp.Folder() + L"\\missing";
        if (c.noStartFolder) {
            SetEnvironmentVariableW(L"TMP", missing.c_str());
            SetEnvironmentVariableW(L"TEMP", missing.c_str());
        }
        const PackageInfo info = Record(c.md5, GoodSignature());
        const AcceptedRecord accepted = c.version2 ? Version2Record(c.sha256, c.size) : Version1Record(info);
        PackageStore::Claim ready;
        EXPECT_EQ(c.kept, folder.store.KeepVerified(info, accepted, kCid, &ready));
        // A ready claim is one whose hold is open.
        EXPECT_EQ(c.ready, static_cast<bool>(ready.hold));
        if (c.ready) {
            EXPECT_TRUE(InAStartFolder(ready.path)) << WideToUtf8(ready.path);
            EXPECT_EQ(kInstaller, ReadBytes(ready.path));
            ScopedHandle writer(CreateFileW(ready.path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
            EXPECT_FALSE(writer) << "held open for reading only";
            // ReleaseClaim closes the hold and empties the path.
            folder.store.ReleaseClaim(&ready);
            EXPECT_TRUE(ready.path.empty());
        } else {
            EXPECT_TRUE(ready.path.empty());
        }
        // No start folder may be left in any case: released, never made or refused.
        for (const std::wstring& name : ListNames(folder.temp.Folder()))
            EXPECT_NE(0u, name.find(L"morrow_start_")) << "a start folder left: " << WideToUtf8(name);
    }
}

// "Yes" in the run that downloaded the package starts the ready copy itself; the pending
// package then counts as started, as after StartPending.
TEST(PackageStore, AReadyClaimStartsWithoutAnotherCopy) {
    ProcessApi recording = ProcessApi::System();
    recording.CreateProcess = &CreateRecordedProcess;
    Folder folder(true, recording);
    ASSERT_TRUE(WriteBytes(folder.store.DownloadPath(), kInstaller));
    PackageStore::Claim ready;
    // A version 2 record with a matching digest and size, so KeepVerified leaves a ready claim.
    ASSERT_TRUE(folder.store.KeepVerified(
        Record(kInstallerMd5, L""), Version2Record(kInstallerSha256, sizeof(kInstaller) - 1), kCid, &ready));
    ASSERT_TRUE(ready.hold);
    const std::wstring copy = ready.path;
    g_startedCommand.clear();
    // StartClaimed starts the held copy without making a new one, as the recorded command line
    // shows.
    EXPECT_EQ(PackageStore::StartResult::Started, folder.store.StartClaimed(&ready));
    EXPECT_NE(std::wstring::npos, g_startedCommand.find(copy)) << WideToUtf8(g_startedCommand);
    EXPECT_TRUE(ready.path.empty()) << "a started claim is spent";
    EXPECT_EQ(kInstaller, ReadBytes(copy)) << "the started copy stays for the installer";
    // The pending package counts as started: update.exe is now update_morrow.exe, and the
    // signature file is gone.
    EXPECT_EQ(std::vector<std::wstring>{L"update_morrow.exe"}, folder.Names());
}

}  // namespace
