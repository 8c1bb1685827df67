#include "uikit/ImageDecoder.h"

#include <climits>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// The skin's images are PNG. The decoder's other formats are left out: each is a parser of
// outside bytes with faults of its own, and no skin needs them.
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 16384
#define STBI_NO_FAILURE_STRINGS
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Images above this many pixels are refused before decoding (64 MiB of pixels).
constexpr long long kMaxPixels = 16LL * 1024 * 1024;

uint32_t ReadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A PNG whose chunk lengths run past the data would make the decoder reserve what the
// damaged length claims; such files are refused before decoding. So are files whose image
// data starts with an empty IDAT chunk: the decoder would copy it into a buffer it has not
// allocated yet (no encoder writes one).
bool PngChunksFit(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return true;  // not a PNG
    size_t pos = 8;
    bool imageData = false;
    while (size - pos >= 12) {
        uint32_t length = ReadBE32(data + pos);
        if (length > size - pos - 12) return false;
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) {
            if (length == 0 && !imageData) return false;
            imageData = true;
        }
        bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
        pos += 12 + static_cast<size_t>(length);
        if (end) return true;
    }
    return false;
}

}  // namespace

bool DecodeImage(const uint8_t* data, size_t size, bool useMask, uint32_t mask, DecodedImage& out) {
    out = DecodedImage();
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return false;
    if (!PngChunksFit(data, size)) return false;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) return false;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) return false;
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (pixels == nullptr) return false;
    if (width <= 0 || height <= 0) {
        stbi_image_free(pixels);
        return false;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    out.width = width;
    out.height = height;
    out.bgra.resize(count * 4);
    const uint8_t maskR = static_cast<uint8_t>(mask >> 16);
    const uint8_t maskG = static_cast<uint8_t>(mask >> 8);
    const uint8_t maskB = static_cast<uint8_t>(mask);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = pixels + i * 4;
        uint8_t* d = out.bgra.data() + i * 4;
        uint8_t r = s[0], g = s[1], b = s[2], a = s[3];
        if (useMask && r == maskR && g == maskG && b == maskB) {
            r = g = b = a = 0;
        }
        if (a < 255) {
            r = static_cast<uint8_t>(r * a / 255);
            g = static_cast<uint8_t>(g * a / 255);
            b = static_cast<uint8_t>(b * a / 255);
            out.hasAlpha = true;
        }
        d[0] = b;
        d[1] = g;
        d[2] = r;
        d[3] = a;
    }
    stbi_image_free(pixels);
    return true;
}
