// A zip archive as bytes: every entry either extracts to exactly the size its directory
// record states or fails; an entry is found by its own name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uikit/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CZipArchive zip;
    if (!zip.Open(data, size)) return 0;
    for (size_t i = 0; i < zip.GetEntryCount(); ++i) {
        const CZipArchive::Entry& entry = zip.GetEntry(i);
        std::vector<uint8_t> out;
        if (zip.Extract(static_cast<int>(i), out) && out.size() != entry.size) __builtin_trap();
        // Lookups drop a leading separator from the name asked for, so only entries stored
        // without one (as zip tools write them) are reachable by their own name.
        if (entry.name.empty() || entry.name[0] == '/' || entry.name[0] == '\\') continue;
        const int found = zip.Find(entry.name);
        if (found < 0 || static_cast<size_t>(found) >= zip.GetEntryCount()) __builtin_trap();
    }
    (void)zip.Find(std::wstring(L"UpdateUI.xml"));
    return 0;
}
