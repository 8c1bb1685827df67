// Reading skin files for CMarkup: the Windows side of the markup parser.
#include <vector>

#include "support/WholeFile.h"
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
        switch (ReadWholeFile(CPaintManagerUI::GetResourcePath() + file, kMaxFileSize, bytes)) {
            case WholeFileResult::kOk:
                break;
            case WholeFileResult::kOpenFailed:
                SetError(L"Error opening file", file);
                return false;
            case WholeFileResult::kEmpty:
                SetError(L"File is empty", file);
                return false;
            case WholeFileResult::kTooLarge:
                SetError(L"File too large", file);
                return false;
            case WholeFileResult::kReadFailed:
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
