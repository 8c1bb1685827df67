// Reading skin files for CMarkup: the Windows side of the markup parser.
#include <windows.h>

#include <vector>

#include "uikit/Markup.h"
#include "uikit/PaintManagerUI.h"

bool CMarkup::LoadFromFile(const std::wstring& file) {
    Release();
    std::vector<uint8_t> bytes;
    if (CPaintManagerUI::IsResourceZip()) {
        std::wstring error;
        if (!CPaintManagerUI::ReadZipFile(file, bytes, &error)) {
            SetError(error, file);
            return false;
        }
    } else {
        const std::wstring path = CPaintManagerUI::GetResourcePath() + file;
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            SetError(L"Error opening file", file);
            return false;
        }
        LARGE_INTEGER size = {};
        bool sized = GetFileSizeEx(handle, &size) != FALSE;
        if (sized && size.QuadPart == 0) {
            CloseHandle(handle);
            SetError(L"File is empty", file);
            return false;
        }
        if (sized && size.QuadPart > static_cast<LONGLONG>(kMaxFileSize)) {
            CloseHandle(handle);
            SetError(L"File too large", file);
            return false;
        }
        DWORD read = 0;
        if (sized) bytes.resize(static_cast<size_t>(size.QuadPart));
        bool ok = sized && ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                  read == bytes.size();
        CloseHandle(handle);
        if (!ok) {
            SetError(L"Could not read file", file);
            return false;
        }
    }
    if (bytes.empty()) {
        SetError(L"File is empty", file);
        return false;
    }
    return LoadFromMem(bytes.data(), bytes.size());
}
