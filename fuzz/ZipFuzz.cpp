// A zip archive as bytes: every entry either extracts to exactly the size its directory
// record states or fails; an entry is found by its own name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uikit/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CZipArchive zip;
    CZipArchive copy;
    const bool opened = zip.Open(data, size);
    // The copying open reads the same archive.
    if (copy.OpenCopy(std::vector<uint8_t>(data, data + size)) != opened ||
        copy.GetEntryCount() != zip.GetEntryCount())
        __builtin_trap();
    if (!opened) return 0;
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
    // A wide name from the archive's first bytes as UTF-16 units (surrogates included).
    std::wstring wide;
    for (size_t i = 0; i + 1 < size && i < 32; i += 2)
        wide.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    const int found = zip.Find(wide);
    if (found >= static_cast<int>(zip.GetEntryCount())) __builtin_trap();
    (void)zip.Find(std::wstring(L"UpdateUI.xml"));
    return 0;
}
