#pragma once
#include <string>
#include <vector>

// File versions and version texts. Stateless, any thread; failures give an empty string.

enum class VersionChoice { File, Product };

// The file or product version of the file's version resource as "a.b.c.d" (each piece 0-65535),
// or empty when the file has no readable version resource.
std::wstring GetFileVersionString(const std::wstring& path, VersionChoice choice);

// How `other` relates to `base`: 1 when other is newer, 0 when equal, -1 when older, empty, or
// made of fewer pieces. Pieces are cut at "." (empty pieces dropped); the side with more pieces
// is newer; equal counts compare piece by piece, a longer piece being greater and pieces of
// equal length comparing by code units. Pieces are never converted to numbers.
int CompareVersion(const std::wstring& base, const std::wstring& other);

// Appends to `list` the tokens of `text` (up to any embedded NUL) cut at any of the `delimiters`
// characters; runs of delimiters count as one and produce no empty tokens.
void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& list);
