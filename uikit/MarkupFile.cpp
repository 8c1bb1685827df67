// Reading skin files for CMarkup: the Windows side of the markup parser.
#include <vector>

#include "support/WholeFile.h"
#include "uikit/Markup.h"
#include "uikit/PaintManagerUI.h"

namespace {

// Every result other than these three reads as "Could not read file".
const wchar_t* FailureText(WholeFileResult result) {
    switch (result) {
        case WholeFileResult::kOpenFailed:
            return L"Error opening file";
        case WholeFileResult::kEmpty:
            return L"File is empty";
        case WholeFileResult::kTooLarge:
            return L"File too large";
        default:
            return L"Could not read file";
    }
}

}  // namespace

// In zip mode the reader's own error text is kept; otherwise the file is read from the resource
// path under the same size cap that LoadFromMem applies. Each failure records the file name as its
// location, so an empty file reports the name, unlike LoadFromMem.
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
        WholeFileResult result =
            ReadWholeFile(CPaintManagerUI::GetResourcePath() + file, kMaxFileSize, bytes);
        if (result != WholeFileResult::kOk) {
            SetError(FailureText(result), file);
            return false;
        }
    }
    if (bytes.empty()) {
        SetError(L"File is empty", file);
        return false;
    }
    return LoadFromMem(bytes.data(), bytes.size());
}
