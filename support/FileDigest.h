#pragma once
#include <string>

// MD5 of a whole file as 32 upper-case hexadecimal digits (narrow). Any thread; blocks on the
// file reads. Empty when the file cannot be opened or holds no bytes. A read error ends the
// reading like the end of the file. Memory stays bounded by one 4 MiB chunk whatever the size.
std::string FileMd5(const std::wstring& path);

// Both digests of a file from one read of it.
struct FileDigestPair {
    std::string md5;     // 32 upper-case hexadecimal digits, as FileMd5 gives
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// MD5 and SHA-256 of a whole file, reading it once: each chunk is hashed by both digests, the
// SHA-256 on a second thread while this one does the MD5. Any thread; blocks on the reads and on
// its helper thread, which ends before the call returns. Both texts are empty when the file
// cannot be opened, holds no bytes, or a read fails part way (so a file that could not be read
// whole never yields digests). Others may read the file meanwhile but not write it. Memory stays
// bounded by four 2 MiB chunks.
FileDigestPair FileDigests(const std::wstring& path);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, for a check that needs no MD5. Any
// thread; blocks on the reads, which it does itself: the reads cost a small part of the hashing,
// and a second thread loses more than that to hand-overs when the processors are busy. Empty on
// the same terms as FileDigests; others may read the file meanwhile but not write it. Memory
// stays bounded by one 4 MiB chunk.
std::string FileSha256(const std::wstring& path);
