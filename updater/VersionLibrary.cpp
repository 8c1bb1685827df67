#include "updater/VersionLibrary.h"

#include "support/PathHelpers.h"

namespace {
const wchar_t kLibraryName[] = L"morrow_version.dll";
const UINT kCidStringId = 101;
const int kCidBufferLength = 260;
}  // namespace

VersionLibrary& VersionLibrary::Instance() {
    static VersionLibrary* instance = new VersionLibrary();
    return *instance;
}

VersionLibrary::VersionLibrary() {
    // Only the resources are read: mapped as an image resource, never run, and only the copy
    // beside the executable, so a library planted in the current folder or on PATH is never
    // picked up in its place.
    const std::wstring path = GetExeDirectory() + L"\\" + kLibraryName;
    module_ =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
}

std::wstring VersionLibrary::ReadCid() const {
    return ReadCidFrom(module_);
}

std::wstring VersionLibrary::ReadCidFrom(HMODULE module) {
    if (!module) return std::wstring();
    wchar_t buffer[kCidBufferLength] = {};
    LoadStringW(module, kCidStringId, buffer, kCidBufferLength);
    buffer[kCidBufferLength - 1] = L'\0';
    return std::wstring(buffer);
}
