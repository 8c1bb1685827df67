#pragma once
// Pure C++ (stb_image only): no Windows calls.
#include <cstddef>
#include <cstdint>
#include <vector>

// A decoded image: top-down rows of 32-bit pixels in blue, green, red, alpha byte order,
// colour channels multiplied by alpha (integer division by 255) wherever alpha is below 255.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // width * height * 4
    bool hasAlpha = false;      // some pixel is below full alpha
};

// Decodes a PNG image into four channels. With useMask, pixels whose colour equals mask
// (0x00RRGGBB) become fully transparent. False for any other format (JPEG, BMP, GIF, PNM...),
// for damaged data (a PNG chunk longer than the data included), and for images above 16384
// pixels on a side or above 16,777,216 pixels in all. Any thread.
bool DecodeImage(const uint8_t* data, size_t size, bool useMask, uint32_t mask, DecodedImage& out);

// Resamples a decoded image (premultiplied, as DecodeImage gives it) to width x height: a
// separable cubic filter (Mitchell-Netravali when shrinking, Catmull-Rom when enlarging), its
// weights renormalized at the edges, colour channels kept at or below alpha. The same size copies the pixels
// unchanged. False for an empty or inconsistent image, or a size outside 1..16384 on a side or above
// 16,777,216 pixels. Any thread.
bool ScaleImage(const DecodedImage& in, int width, int height, DecodedImage& out);
