#pragma once
#include <string>

// MD5 of a whole file as 32 upper-case hexadecimal digits (narrow). Any thread; blocks on the
// file reads. Empty when the file cannot be opened or holds no bytes. A read error ends the
// reading like the end of the file. Memory stays bounded by one 4 MiB chunk whatever the size.
std::string FileMd5(const std::wstring& path);
