// Image bytes as a skin would carry them. The first byte picks the colour mask; the rest is the
// file. A decoded image has the pixel count it claims and premultiplied colours.
#include <cstddef>
#include <cstdint>

#include "uikit/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool useMask = (data[0] & 1) != 0;
    const uint32_t mask = (data[0] & 2) ? 0xFF00FFu : 0x000000u;
    DecodedImage image;
    if (!DecodeImage(data + 1, size - 1, useMask, mask, image)) return 0;
    if (image.width <= 0 || image.height <= 0 ||
        image.bgra.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        __builtin_trap();
    for (size_t i = 0; i < image.bgra.size(); i += 4) {
        const uint8_t a = image.bgra[i + 3];
        if (image.bgra[i] > a || image.bgra[i + 1] > a || image.bgra[i + 2] > a) __builtin_trap();
        if (a < 255 && !image.hasAlpha) __builtin_trap();
    }
    return 0;
}
