// libFuzzer entry for the toolkit's pure parsers, built natively with sanitizers by run_fuzz.sh.
// The first byte picks the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uikit/ImageDecoder.h"
#include "uikit/Markup.h"
#include "uikit/ZipArchive.h"

// Always returns 0; a fault shows up as a sanitizer report or as one of the traps below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte, and size - 1 would wrap to the largest size_t.
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    // A first byte of 7 gives 7 % 3 = 1, which picks the zip reader; a first byte of 2 or 5 picks
    // the image decoder.
    switch (data[0] % 3) {
        case 0: {
            CMarkup xml;
            if (xml.LoadFromMem(body, n)) {
                for (CMarkupNode c = xml.GetRoot().GetChild(); c.IsValid(); c = c.GetSibling())
                    (void)c.GetName();
            } else if (xml.GetLastErrorMessage().empty()) {
                __builtin_trap();
            }
            break;
        }
        case 1: {
            CZipArchive zip;
            if (zip.Open(body, n)) {
                for (size_t i = 0; i < zip.GetEntryCount(); ++i) {
                    std::vector<uint8_t> out;
                    // An extraction that succeeds must give exactly the size its entry records.
                    if (zip.Extract(static_cast<int>(i), out) && out.size() != zip.GetEntry(i).size)
                        __builtin_trap();
                }
                (void)zip.Find(std::wstring(L"UpdateUI.xml"));
            }
            break;
        }
        default: {
            DecodedImage image;
            // Decoded pixels take four bytes each, so a 3 by 2 image must hold 24 bytes.
            if (DecodeImage(body, n, true, 0xFF00FF, image) &&
                image.bgra.size() != static_cast<size_t>(image.width) * image.height * 4)
                __builtin_trap();
            break;
        }
    }
    return 0;
}
