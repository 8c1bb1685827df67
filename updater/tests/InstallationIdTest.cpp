// The installation's id for staged releases, kept by the package store in the update folder:
// made once, kept, replaced only when what is there is not an id, never while it cannot be read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScopedHandle.h"
#include "testing/TestSupport.h"
#include "updater/PackageStore.h"
#include "updater/Rollout.h"

namespace {

using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

const char kKeptId[] = "0123456789abcdef0123456789abcdef";

struct Folder {
    Folder() : store(scratch / L"update", nullptr) { store.Prepare(); }
    std::wstring IdFile() const { return store.Folder() + L"\\installation.id"; }

    ScratchDir scratch;
    PackageStore store;
};

TEST(InstallationId, MadeOnceAndKept) {
    Folder folder;
    EXPECT_EQ(std::vector<std::wstring>{}, ListNames(folder.store.Folder())) << "made before it is asked for";
    std::string id;
    ASSERT_TRUE(folder.store.InstallationId(&id));
    EXPECT_TRUE(IsInstallationIdText(id)) << id;
    EXPECT_EQ(id + "\n", ReadBytes(folder.IdFile()));
    EXPECT_EQ(std::vector<std::wstring>{L"installation.id"}, ListNames(folder.store.Folder()));

    std::string again;
    ASSERT_TRUE(folder.store.InstallationId(&again));
    EXPECT_EQ(id, again);
    // A copy of the store on the same folder (the next run) reads the same id.
    const PackageStore nextRun(folder.store.Folder(), nullptr);
    ASSERT_TRUE(nextRun.InstallationId(&again));
    EXPECT_EQ(id, again);

    // Another installation draws its own.
    Folder other;
    std::string otherId;
    ASSERT_TRUE(other.store.InstallationId(&otherId));
    EXPECT_NE(id, otherId);
}

TEST(InstallationId, WhatIsThereTable) {
    const struct {
        const char* name;
        std::string content;
        bool kept;
    } cases[] = {
        {"an id and its line feed", std::string(kKeptId) + "\n", true},
        {"an id alone", kKeptId, true},
        {"empty", "", false},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", false},
        {"short", "0123456789abcdef\n", false},
        {"two line feeds", std::string(kKeptId) + "\n\n", false},
        {"too large", std::string(4096, 'a'), false},
        {"not text", std::string("\0\1\2\3", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        ASSERT_TRUE(WriteBytes(folder.IdFile(), c.content));
        std::string id;
        ASSERT_TRUE(folder.store.InstallationId(&id));
        EXPECT_TRUE(IsInstallationIdText(id)) << id;
        EXPECT_EQ(c.kept, id == kKeptId);
        // A kept id is left as it was; a new one replaces what was there.
        EXPECT_EQ(c.kept ? c.content : id + "\n", ReadBytes(folder.IdFile()));
        EXPECT_EQ(std::vector<std::wstring>{L"installation.id"}, ListNames(folder.store.Folder()));
    }
}

// An id that cannot be read this time stays for the runs to come; none is drawn in its place.
TEST(InstallationId, HeldFileIsNeitherReadNorReplaced) {
    Folder folder;
    const std::string content = std::string(kKeptId) + "\n";
    ASSERT_TRUE(WriteBytes(folder.IdFile(), content));
    std::string id = "left";
    {
        ScopedHandle held(CreateFileW(folder.IdFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(folder.store.InstallationId(&id));
        EXPECT_EQ("", id);
    }
    EXPECT_EQ(content, ReadBytes(folder.IdFile()));
    ASSERT_TRUE(folder.store.InstallationId(&id));
    EXPECT_EQ(kKeptId, id);
}

}  // namespace
