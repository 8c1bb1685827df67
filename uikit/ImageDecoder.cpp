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
constexpr int kMaxSide = 16384;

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

namespace {

// Resampling filters (Mitchell-Netravali for shrinking, Catmull-Rom for enlarging: smooth where
// pixels merge, sharp where they spread), over x in input pixels.
double Cubic(double x, double b, double c) {
    x = x < 0 ? -x : x;
    if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6;
    return 0;
}

constexpr int kWeightBits = 14;

// For each output pixel of one axis: the first input pixel it reads and its fixed-point weights
// (summing to 1 << kWeightBits), edges clamped.
struct AxisWeights {
    int taps = 0;
    std::vector<int> first;
    std::vector<int32_t> weights;  // taps per output pixel
};

AxisWeights MakeAxisWeights(int in, int out) {
    AxisWeights axis;
    const double scale = static_cast<double>(out) / in;
    const bool shrink = scale < 1;
    const double b = shrink ? 1.0 / 3 : 0, c = shrink ? 1.0 / 3 : 0.5;
    const double stretch = shrink ? scale : 1;  // the filter widens by the shrink factor
    const double support = 2 / stretch;
    axis.taps = static_cast<int>(2 * support) + 2;
    if (axis.taps > in) axis.taps = in;
    axis.first.resize(out);
    axis.weights.assign(static_cast<size_t>(out) * axis.taps, 0);
    std::vector<double> w(axis.taps);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) / scale - 0.5;
        int first = static_cast<int>(centre - support) - 1;
        if (first < 0) first = 0;
        if (first > in - axis.taps) first = in - axis.taps;
        axis.first[i] = first;
        double sum = 0;
        for (int k = 0; k < axis.taps; ++k) {
            w[k] = Cubic((first + k - centre) * stretch, b, c);
            sum += w[k];
        }
        int32_t* fixed = &axis.weights[static_cast<size_t>(i) * axis.taps];
        int32_t total = 0, biggest = 0;
        for (int k = 0; k < axis.taps; ++k) {
            fixed[k] = static_cast<int32_t>(w[k] / sum * (1 << kWeightBits) + (w[k] >= 0 ? 0.5 : -0.5));
            total += fixed[k];
            if (fixed[k] > fixed[biggest]) biggest = k;
        }
        fixed[biggest] += (1 << kWeightBits) - total;  // rounding must not tint the picture
    }
    return axis;
}

uint8_t Clamp8(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

bool ScaleImage(const DecodedImage& in, int width, int height, DecodedImage& out) {
    out = DecodedImage();
    if (in.width <= 0 || in.height <= 0 ||
        in.bgra.size() != static_cast<size_t>(in.width) * static_cast<size_t>(in.height) * 4)
        return false;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long long>(width) * height > kMaxPixels)
        return false;
    if (width == in.width && height == in.height) {
        out = in;
        return true;
    }
    // Two passes, rows then columns, on the premultiplied pixels as they are: filtering them so
    // keeps colour from bleeding out of transparent parts. The pass between keeps 7 bits more.
    constexpr int kMiddleShift = kWeightBits - 7;
    const AxisWeights across = MakeAxisWeights(in.width, width);
    const AxisWeights down = MakeAxisWeights(in.height, height);
    std::vector<int32_t> middle(static_cast<size_t>(width) * in.height * 4);
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* row = in.bgra.data() + static_cast<size_t>(y) * in.width * 4;
        int32_t* target = middle.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const uint8_t* src = row + static_cast<size_t>(across.first[x]) * 4;
            const int32_t* w = &across.weights[static_cast<size_t>(x) * across.taps];
            int32_t sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < across.taps; ++k, src += 4) {
                sum[0] += w[k] * src[0];
                sum[1] += w[k] * src[1];
                sum[2] += w[k] * src[2];
                sum[3] += w[k] * src[3];
            }
            for (int ch = 0; ch < 4; ++ch)
                target[x * 4 + ch] = (sum[ch] + (1 << (kMiddleShift - 1))) >> kMiddleShift;
        }
    }
    out.width = width;
    out.height = height;
    out.bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    constexpr int kFinalShift = kWeightBits + 7;
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const int32_t* w = &down.weights[static_cast<size_t>(y) * down.taps];
        const int32_t* column = middle.data() + static_cast<size_t>(down.first[y]) * stride;
        uint8_t* target = out.bgra.data() + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < stride; i += 4) {
            int32_t sum[4] = {0, 0, 0, 0};
            const int32_t* src = column + i;
            for (int k = 0; k < down.taps; ++k, src += stride) {
                sum[0] += w[k] * src[0];
                sum[1] += w[k] * src[1];
                sum[2] += w[k] * src[2];
                sum[3] += w[k] * src[3];
            }
            const uint8_t a = Clamp8((sum[3] + (1 << (kFinalShift - 1))) >> kFinalShift);
            // The sharp filters overshoot at hard edges; a colour above its alpha would brighten
            // whatever lies behind when blended.
            for (int ch = 0; ch < 3; ++ch) {
                const uint8_t v = Clamp8((sum[ch] + (1 << (kFinalShift - 1))) >> kFinalShift);
                target[i + ch] = v > a ? a : v;
            }
            target[i + 3] = a;
            if (a < 255) out.hasAlpha = true;
        }
    }
    return true;
}
