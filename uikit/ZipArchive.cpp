/*
 * Reads a zip archive held in memory. Open finds the end record, accepts only a single-disk
 * archive, and copies every central-directory record into m_entries; MarkOverlaps then flags
 * entries whose byte ranges share bytes. Find compares names after folding ASCII case and
 * backslashes. Extract checks an entry's claims, locates its data through the local header, copies
 * or inflates it with zlib and verifies its CRC-32. m_charged and m_inflated carry the inflate
 * budget across Extract calls, and each Open resets them.
 */
#include "uikit/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/Utf8.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Little-endian reads, the byte order ZIP uses for its integer fields.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Backslash becomes slash and only ASCII A-Z are lowered. Bytes of multi-byte UTF-8 sequences
// therefore compare exactly.
char FoldChar(char c) {
    if (c == '\\') return '/';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Folding never changes length, so the lengths must match first; "A\\b" then matches "a/B" byte by
// byte.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

// Wide text to UTF-8 (UTF-16 surrogate pairs joined where wchar_t is 16 bits).
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2) cp &= 0xFFFF;
        // A high surrogate followed by a low one joins into one code point. Example: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate goes to AppendUtf8
        // as it is.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(cp, out);
    }
    return out;
}

}  // namespace

bool CZipArchive::Open(const uint8_t* data, size_t size) {
    Close();
    if (data == nullptr || size < kEndSize) return false;
    // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 bytes).
    size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    size_t end = size - kEndSize;
    bool found = false;
    // The scan runs backwards, so the last match wins. A match must also have its comment length,
    // at offset 20, reach exactly to the end of the data. This rejects signature bytes that merely
    // occur inside a comment or inside entry data.
    for (size_t at = end + 1; at-- > lowest;) {
        if (Read32(data + at) == kEndSignature && at + kEndSize + Read16(data + at + 20) == size) {
            end = at;
            found = true;
            break;
        }
    }
    if (!found) return false;
    const uint8_t* e = data + end;
    uint16_t disk = Read16(e + 4);
    uint16_t cdDisk = Read16(e + 6);
    uint16_t countHere = Read16(e + 8);
    uint16_t count = Read16(e + 10);
    uint32_t cdSize = Read32(e + 12);
    uint32_t cdOffset = Read32(e + 16);
    // Only single-disk archives are read: both disk numbers must be 0, and the count on this disk
    // must equal the total.
    if (disk != 0 || cdDisk != 0 || countHere != count) return false;
    // The central directory must lie wholly before the end record. Writing the check as a
    // subtraction keeps cdOffset + cdSize from overflowing.
    if (cdOffset > end || cdSize > end - cdOffset) return false;

    std::vector<Entry> entries;
    // count comes from a 16-bit field, so at most 65535 entries are reserved.
    entries.reserve(count);
    size_t at = cdOffset;
    size_t cdEnd = static_cast<size_t>(cdOffset) + cdSize;
    for (uint16_t i = 0; i < count; ++i) {
        // Each fixed record, and then its variable tail, is checked against cdEnd before it is
        // read. A count larger than the directory holds therefore fails instead of reading past
        // it.
        if (at > cdEnd || cdEnd - at < kCentralSize) return false;
        const uint8_t* c = data + at;
        if (Read32(c) != kCentralSignature) return false;
        Entry entry;
        entry.flags = Read16(c + 8);
        entry.method = Read16(c + 10);
        entry.crc = Read32(c + 16);
        entry.compressedSize = Read32(c + 20);
        entry.size = Read32(c + 24);
        size_t nameLen = Read16(c + 28);
        size_t extraLen = Read16(c + 30);
        size_t commentLen = Read16(c + 32);
        // Sizes and offsets are kept exactly as read. MarkOverlaps and ExtractInto check them
        // against the data later.
        entry.localHeaderOffset = Read32(c + 42);
        size_t total = kCentralSize + nameLen + extraLen + commentLen;
        if (cdEnd - at < total) return false;
        entry.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
        entries.push_back(std::move(entry));
        at += total;
    }
    // Members are replaced only after the whole directory has parsed. Because Close ran first, a
    // failed Open leaves the archive closed.
    m_data = data;
    m_size = size;
    m_entries = std::move(entries);
    MarkOverlaps();
    // Every Open starts with a fresh inflate budget and no entry charged.
    m_charged.assign(m_entries.size(), false);
    m_inflated = 0;
    return true;
}

// An entry's bytes run from its local header to the end of its data, as far as its local
// header can be read (only the header itself otherwise). Sorted by start, an entry overlaps
// another exactly when it starts before the furthest end of those sorted before it, or ends
// after the start of the one sorted next.
void CZipArchive::MarkOverlaps() {
    struct Span {
        uint64_t start;
        uint64_t end;
        size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const uint64_t start = entry.localHeaderOffset;
        uint64_t end = start + kLocalSize;
        // A local header that cannot be read still gets a span of kLocalSize bytes, so it still
        // takes part in the overlap check.
        if (start <= m_size && m_size - start >= kLocalSize) {
            const uint8_t* l = m_data + start;
            // The span adds the local name and extra lengths (offsets 26 and 28) and the
            // compressed size, so it reaches the end of the entry's data.
            if (Read32(l) == kLocalSignature)
                end += static_cast<uint64_t>(Read16(l + 26)) + Read16(l + 28) + entry.compressedSize;
        }
        spans.push_back({start, end, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    m_overlaps.assign(m_entries.size(), false);
    uint64_t furthest = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        // Example: for spans [0,50), [40,90) and [100,120), the first is marked because the next
        // starts at 40 < 50. The second is marked because 40 < the furthest end, 50. The third
        // stays clear.
        const bool before = k > 0 && spans[k].start < furthest;
        const bool after = k + 1 < spans.size() && spans[k + 1].start < spans[k].end;
        if (before || after) m_overlaps[spans[k].index] = true;
        furthest = std::max(furthest, spans[k].end);
    }
}

// The bytes move into m_own before Open, so the pointer Open keeps lives as long as the archive.
// On failure the copy is dropped.
bool CZipArchive::OpenCopy(std::vector<uint8_t> data) {
    Close();
    m_own = std::move(data);
    if (!Open(m_own.data(), m_own.size())) {
        m_own.clear();
        return false;
    }
    return true;
}

// Everything except m_own is reset, so Open can be given m_own's own bytes.
void CZipArchive::Close() {
    m_data = nullptr;
    m_size = 0;
    m_entries.clear();
    m_overlaps.clear();
    m_charged.clear();
    m_inflated = 0;
    // Open() on a block we own must not drop it; OpenCopy() replaces it explicitly.
}

int CZipArchive::Find(const std::wstring& name) const {
    return Find(ToUtf8(name));
}

// Leading slashes and backslashes are stripped from the wanted name only. The linear scan returns
// the first match, so among duplicate names the earlier directory record wins.
int CZipArchive::Find(const std::string& utf8Name) const {
    std::string wanted = utf8Name;
    while (!wanted.empty() && (wanted[0] == '/' || wanted[0] == '\\')) wanted.erase(0, 1);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (SameName(m_entries[i].name, wanted)) return static_cast<int>(i);
    }
    return -1;
}

// out is cleared on every failure, so a caller never sees partial content.
bool CZipArchive::Extract(int index, std::vector<uint8_t>& out) const {
    out.clear();
    if (!ExtractInto(index, out)) {
        out.clear();
        return false;
    }
    return true;
}

bool CZipArchive::ExtractInto(int index, std::vector<uint8_t>& out) const {
    if (m_data == nullptr || index < 0 || static_cast<size_t>(index) >= m_entries.size()) return false;
    const Entry& entry = m_entries[index];
    if (entry.flags & 0x0001) return false;  // encrypted
    // Everything the entry claims is checked before its output is reserved, so a damaged
    // archive cannot make the reader reserve memory for nothing.
    if (entry.method != 0 && entry.method != 8) return false;
    // kMaxEntrySize bounds a single reservation, and a compressed size larger than the whole
    // archive is impossible.
    if (entry.size > kMaxEntrySize || entry.compressedSize > m_size) return false;
    if (entry.method == 0 && entry.compressedSize != entry.size) return false;
    // Deflate expands at most about 1032 to 1: a larger claimed size is damage.
    if (entry.method == 8 && entry.size / 1032 > entry.compressedSize + 1) return false;
    // Entries sharing bytes would inflate the same stream over and over.
    if (m_overlaps[index]) return false;
    // An entry already charged may be read again at no cost. Otherwise its whole claimed size must
    // fit in what is left of m_inflateLimit, a check written so it cannot overflow.
    if (!m_charged[index]) {
        if (entry.size > m_inflateLimit || m_inflated > m_inflateLimit - entry.size) return false;
    }
    size_t at = entry.localHeaderOffset;
    if (at > m_size || m_size - at < kLocalSize) return false;
    const uint8_t* l = m_data + at;
    if (Read32(l) != kLocalSignature) return false;
    // Data starts after the fixed local header and the local name and extra fields, whose lengths
    // may differ from those in the central directory.
    size_t dataAt = at + kLocalSize + Read16(l + 26) + Read16(l + 28);
    if (dataAt > m_size || m_size - dataAt < entry.compressedSize) return false;
    const uint8_t* src = m_data + dataAt;

    // The charge is made only after every check has passed but before inflating, so a failed
    // inflate still uses up the entry's share, once.
    if (!m_charged[index]) {
        m_charged[index] = true;
        m_inflated += entry.size;
    }
    out.resize(entry.size);
    if (entry.method == 0) {
        if (entry.size) std::memcpy(out.data(), src, entry.size);
    } else {
        z_stream z;
        std::memset(&z, 0, sizeof(z));
        // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
        // deflated data.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
        // The dummy byte gives zlib a non-null output buffer for an empty entry.
        uint8_t dummy = 0;
        z.next_in = const_cast<Bytef*>(src);
        z.avail_in = entry.compressedSize;
        z.next_out = entry.size ? out.data() : &dummy;
        z.avail_out = entry.size ? entry.size : 1;
        // A single Z_FINISH call gets all the input and exactly the claimed room for output. The
        // stream must end there having produced exactly entry.size bytes; a stream that wants more
        // room fails.
        int rc = inflate(&z, Z_FINISH);
        uLong produced = z.total_out;
        inflateEnd(&z);
        if (rc != Z_STREAM_END || produced != entry.size) {
            out.clear();
            return false;
        }
    }
    // The CRC-32 is taken over the bytes produced; for an empty entry it stays at the initial
    // value.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (entry.size) crc = crc32(crc, out.data(), entry.size);
    if (crc != entry.crc) {
        out.clear();
        return false;
    }
    return true;
}
