#pragma once
// Pure C++ (zlib only): no Windows calls, so the reader builds natively for fuzzing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads entries of a zip archive held in memory: stored and deflated entries, names looked
// up without regard to ASCII letter case and with "\" and "/" alike. Encrypted, split and
// zip64 archives are refused.
//
// Any thread, one archive per thread. Never reads outside the archive's bytes; every damaged
// or truncated archive gives a failure, never a crash or hang. An entry whose bytes (local
// header and data) overlap another entry's is refused, so each compressed byte inflates for
// one entry only, and one archive inflates at most its limit in all: a small archive cannot
// make its reader inflate gigabytes.
class CZipArchive {
public:
    // Entries larger than this are refused by Extract.
    static constexpr uint32_t kMaxEntrySize = 64u * 1024u * 1024u;
    // What one archive may inflate in all, counting each entry once however often it is read.
    // A whole skin (markup under 4 MiB and a few dozen images) is well under 10 MiB; 256 MiB
    // leaves room for four entries of the largest size and still inflates in well under a
    // second, where an archive of entries sharing one stream would otherwise inflate
    // gigabytes.
    static constexpr uint64_t kMaxArchiveInflate = 256ull * 1024u * 1024u;

    // `inflateLimit` lowers (or raises) what this archive may inflate in all.
    explicit CZipArchive(uint64_t inflateLimit = kMaxArchiveInflate) : m_inflateLimit(inflateLimit) {}

    struct Entry {
        std::string name;  // as stored, "/" separated
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t size = 0;
        uint32_t localHeaderOffset = 0;
    };

    // Reads the central directory. The bytes are not copied and must outlive this object.
    // False for anything that is not a readable archive.
    bool Open(const uint8_t* data, size_t size);
    // Same, keeping its own copy of the bytes.
    bool OpenCopy(std::vector<uint8_t> data);
    void Close();
    bool IsOpen() const { return m_data != nullptr; }

    size_t GetEntryCount() const { return m_entries.size(); }
    const Entry& GetEntry(size_t index) const { return m_entries[index]; }
    // Index of the entry with this name (ASCII case ignored, "\" taken as "/"), or -1.
    int Find(const std::wstring& name) const;
    int Find(const std::string& utf8Name) const;
    // The entry's content. False when the entry is damaged, encrypted, too large, of an
    // unknown method, overlaps another entry, would take the archive past its inflate limit,
    // or does not match its stored checksum.
    bool Extract(int index, std::vector<uint8_t>& out) const;

private:
    bool ExtractInto(int index, std::vector<uint8_t>& out) const;
    void MarkOverlaps();

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<uint8_t> m_own;
    std::vector<Entry> m_entries;
    std::vector<bool> m_overlaps;         // per entry: its bytes overlap another entry's
    mutable std::vector<bool> m_charged;  // per entry: its size is counted in m_inflated
    mutable uint64_t m_inflated = 0;
    uint64_t m_inflateLimit;
};
