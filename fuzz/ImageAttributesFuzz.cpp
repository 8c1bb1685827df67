// Image strings and colour, rectangle and size texts from skin attributes. The bytes are taken
// as UTF-16LE code units, the way the markup hands attribute values over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "uikit/ImageAttributes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    const TImageAttributes a = ParseImageString(text);
    // A text without any key='value' pair is a plain image name, taken whole.
    if (text.find(L"='") == std::wstring::npos && a.sFile != text) __builtin_trap();
    if (a.bMask && (a.dwMask & 0xFF000000u) != 0) __builtin_trap();
    DWORD color = 0;
    (void)ParseColor(text, color);
    RECT rc = {};
    (void)ParseRect(text, rc);
    SIZE sz = {};
    (void)ParseSize(text, sz);
    return 0;
}
