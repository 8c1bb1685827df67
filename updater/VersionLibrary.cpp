#include "updater/VersionLibrary.h"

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
    module_ = GetModuleHandleW(kLibraryName);
    if (!module_) module_ = LoadLibraryW(kLibraryName);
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
