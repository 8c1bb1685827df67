// Image bytes as a skin would carry them, decoded with the skin's usual colour mask. A decoded
// image has the pixel count it claims and premultiplied colours. The input is the whole file, so
// a found file is a seed as it is.
#include <cstddef>
#include <cstdint>

#include "uikit/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedImage image;
    if (!DecodeImage(data, size, true, 0xFF00FFu, image)) return 0;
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
