/*
 * Checks the image pipeline end to end. DecodeImage must turn PNG bytes into premultiplied,
 * top-down BGRA, optionally masking one colour, and must refuse damaged or non-PNG input.
 * ScaleImage must resample without shifting flat colour or breaking premultiplication. On Windows,
 * the toolkit's loaders must agree with the decoder, choose the per-scale version of a picture,
 * and look only under the resource path. ParseImageString is checked last. The Pixel and At
 * helpers read decoded buffers in place, Solid builds flat-colour inputs, and the Windows tests
 * change the global resource path and zip setting and restore the previous path at the end.
 */
#include <gtest/gtest.h>

#include "uikit/ImageAttributes.h"
#include "uikit/ImageDecoder.h"
#ifdef _WIN32
#include "uikit/PaintManagerUI.h"
#include "uikit/RenderEngine.h"
#endif
#include "uikit/tests/Fixtures.h"

namespace {

// Channels are ints rather than bytes so that they stream as numbers in failure messages and
// compare directly with the literals in the case tables.
struct Pixel {
    int b, g, r, a;
};

// Reads pixel (x, y) from a tightly packed BGRA buffer: four bytes per pixel, rows width*4 bytes
// apart with no padding, and the first row at the top. For width 2, pixel (1,1) starts at byte
// (1*2+1)*4 = 12.
Pixel At(const uint8_t* bgra, int width, int x, int y) {
    const uint8_t* p = bgra + (y * width + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

// pixels.png: (0,0) red at alpha 128, (1,0) opaque green, (0,1) blue at alpha 0, (1,1) opaque magenta.
TEST(ImageDecoder, GivesPremultipliedTopDownBgraWithMask) {
    // Every case decodes these same bytes and changes only the mask arguments, so an empty or
    // missing fixture must stop the test first.
    const auto png = ReadFixture(L"pixels.png");
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* name;
        bool useMask;
        // A 0xRRGGBB colour; with useMask set, pixels of exactly that colour must come out all
        // zero and the rest must be unchanged.
        uint32_t mask;
        Pixel expected[4];  // (0,0) (1,0) (0,1) (1,1)
    };
    // Expected values are premultiplied: red at alpha 128 becomes r = 255*128/255 = 128, and blue
    // at alpha 0 becomes 0,0,0,0 whether or not a mask is used.
    const Case cases[] = {
        {"no_mask", false, 0, {{0, 0, 128, 128}, {0, 255, 0, 255}, {0, 0, 0, 0}, {255, 0, 255, 255}}},
        {"magenta_mask", true, 0xFF00FF, {{0, 0, 128, 128}, {0, 255, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"green_mask", true, 0x00FF00, {{0, 0, 128, 128}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 0, 255, 255}}},
    };
    for (const Case& c : cases) {
        // A fresh DecodedImage for each case, so no output from an earlier mask carries over.
        DecodedImage image;
        ASSERT_TRUE(DecodeImage(png.data(), png.size(), c.useMask, c.mask, image)) << c.name;
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 2);
        // hasAlpha stays true in every case because the half-transparent and the clear pixels are
        // never the masked colour.
        EXPECT_TRUE(image.hasAlpha) << c.name;
        for (int i = 0; i < 4; ++i) {
            // Index i walks the four pixels in row order: i % 2 is x and i / 2 is y, so i = 2 is
            // (0,1).
            Pixel p = At(image.bgra.data(), 2, i % 2, i / 2);
            const Pixel& e = c.expected[i];
            // All four channels are tested in one check so that a failure reports the whole pixel.
            EXPECT_TRUE(p.b == e.b && p.g == e.g && p.r == e.r && p.a == e.a)
                << c.name << " pixel " << i << ": got " << p.b << "," << p.g << "," << p.r << "," << p.a;
        }
    }
}

TEST(ImageDecoder, RowsAreTopDownAndOpaqueImagesHaveNoAlpha) {
    const auto png = ReadFixture(L"rows.png");
    DecodedImage image;
    ASSERT_TRUE(DecodeImage(png.data(), png.size(), false, 0, image));
    // rows.png is 3 x 2, with a white top row and a black bottom row. Red of 255 at (2,0) and 0 at
    // (2,1) proves the buffer is top-down, and a fully opaque file must leave hasAlpha false.
    EXPECT_FALSE(image.hasAlpha);
    EXPECT_EQ(At(image.bgra.data(), 3, 2, 0).r, 255);
    EXPECT_EQ(At(image.bgra.data(), 3, 2, 1).r, 0);

#ifdef _WIN32
    // The bitmap the toolkit draws holds the same bytes.
    auto info = CRenderEngine::LoadImageFromMemory(png.data(), png.size(), 0, false);
    // The result is pointer-like and empty on failure. Its pBits are read with the same 3-pixel
    // row width as the decoder's buffer, so a bottom-up or padded bitmap would fail the green
    // checks.
    ASSERT_TRUE(info);
    ASSERT_NE(info->pBits, nullptr);
    EXPECT_EQ(At(info->pBits, 3, 0, 0).g, 255);
    EXPECT_EQ(At(info->pBits, 3, 0, 1).g, 0);
    EXPECT_FALSE(info->bAlpha);
#endif
}

TEST(ImageDecoder, DamagedImagesFail) {
    const auto png = ReadFixture(L"pixels.png");
    // The patched offsets below lie within the first 40 bytes. In a PNG, the 8-byte signature is
    // followed by the IHDR chunk's 4-byte length and 4-byte type, so the width is bytes 16 to 19.
    // After 13 data bytes and a 4-byte CRC, the next chunk's length is bytes 33 to 36.
    ASSERT_GT(png.size(), 40u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"signature_only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
        {"half", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
    };
    // Zeroing all four big-endian width bytes gives width 0, which must be refused rather than
    // decoded as an empty image.
    std::vector<uint8_t> zeroWidth = png;
    zeroWidth[16] = zeroWidth[17] = zeroWidth[18] = zeroWidth[19] = 0;  // IHDR width
    cases.push_back({"zero_width", zeroWidth});
    // Setting only the top width byte to 0x7F makes the width at least 0x7F000000.
    std::vector<uint8_t> huge = png;
    huge[16] = 0x7F;  // IHDR width far above the size limit
    cases.push_back({"huge_width", huge});
    // Byte 33 is the high byte and byte 36 the low byte of the length of the chunk after IHDR, so
    // that length becomes at least 0x40000000, far past the end of the file.
    std::vector<uint8_t> longChunk = png;
    longChunk[33] = 0x40;  // IDAT length claims a gigabyte
    longChunk[36] = 0x15;
    cases.push_back({"chunk_longer_than_file", longChunk});
    // A JPEG whose Huffman table claims 0x66 + 12 * 0xC4 codes (found by fuzzing).
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xC4, 0xC4, 0xC4, 0x00, 0x66, 0xC4, 0xC4, 0xC4,
                            0xC4, 0x41, 0xC4, 0xC4, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0xFF, 0xFF, 0x05};
    cases.push_back({"jpeg_huffman_table_too_long", std::vector<uint8_t>(jpeg, jpeg + sizeof(jpeg))});
    // Formats other than PNG are refused whole, damaged or not.
    const auto pnm16 = ReadFixture(L"pnm16.pgm");
    const auto jpegFillByte = ReadFixture(L"fill_byte.jpg");
    const auto bmp = ReadFixture(L"one_pixel.bmp");
    // All three fixtures must be present; otherwise their cases would only test empty input.
    ASSERT_FALSE(pnm16.empty() || jpegFillByte.empty() || bmp.empty());
    cases.push_back({"pnm_16_bit", pnm16});
    cases.push_back({"jpeg_fill_byte_before_start", jpegFillByte});
    cases.push_back({"bmp", bmp});
    // Every case must fail both in the decoder and, on Windows, in the toolkit loader, so the two
    // reject the same inputs.
    for (const Case& c : cases) {
        DecodedImage image;
        EXPECT_FALSE(DecodeImage(c.bytes.data(), c.bytes.size(), false, 0, image)) << c.name;
#ifdef _WIN32
        EXPECT_FALSE(CRenderEngine::LoadImageFromMemory(c.bytes.data(), c.bytes.size(), 0, false)) << c.name;
#endif
    }
}

// Builds a width x height image filled with one BGRA pixel. bgra must hold exactly four bytes,
// since it is appended once per pixel and bgra[3] is read as alpha. hasAlpha is set only when that
// alpha is below 255.
DecodedImage Solid(int width, int height, std::vector<uint8_t> bgra) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i) image.bgra.insert(image.bgra.end(), bgra.begin(), bgra.end());
    image.hasAlpha = bgra[3] < 255;
    return image;
}

// Resampling keeps flat colour flat (the weights sum to one), never lets colour exceed alpha
// where an opaque part meets a transparent one, and refuses sizes it cannot hold.
TEST(ImageScaling, KeepsColourAndAlphaConsistent) {
    // A 4 x 4 image whose left two columns are opaque white and right two all zero, giving the
    // resampler a hard opaque-to-clear border.
    DecodedImage edge = Solid(4, 4, {0, 0, 0, 0});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            for (int ch = 0; ch < 4; ++ch) edge.bgra[(y * 4 + x) * 4 + ch] = 255;  // opaque white left half
    struct Case {
        const char* name;
        DecodedImage in;
        int width, height;
        bool ok;
    };
    // The failing cases are a width of 0, a width of 16385, 8192 x 4096 = 33,554,432 pixels, and
    // an input whose 3 bgra bytes cannot hold 3 x 3 pixels (36 bytes are needed).
    const Case cases[] = {
        {"flat colour enlarged", Solid(4, 2, {10, 20, 30, 255}), 6, 3, true},
        {"flat colour shrunk", Solid(8, 4, {10, 20, 30, 255}), 5, 3, true},
        {"half-transparent flat", Solid(8, 4, {40, 50, 60, 128}), 12, 6, true},
        {"same size", Solid(3, 3, {1, 2, 3, 255}), 3, 3, true},
        {"opaque next to transparent, enlarged", edge, 7, 7, true},
        {"opaque next to transparent, shrunk", edge, 3, 3, true},
        {"to nothing", Solid(2, 2, {0, 0, 0, 255}), 0, 2, false},
        {"too wide", Solid(2, 2, {0, 0, 0, 255}), 16385, 1, false},
        {"too many pixels", Solid(2, 2, {0, 0, 0, 255}), 8192, 4096, false},
        {"inconsistent input", DecodedImage{3, 3, {1, 2, 3}, false}, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage out;
        // The return value must match ok, and out is checked only on success.
        ASSERT_EQ(ScaleImage(c.in, c.width, c.height, out), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        // Output is tightly packed, exactly width*height*4 bytes; for example, 6 x 3 gives 72.
        ASSERT_EQ(out.bgra.size(), static_cast<size_t>(c.width * c.height * 4));
        // Every case except the two edge cases starts from a Solid image, so comparing with edge's
        // bytes separates the two kinds.
        const bool flat = c.in.bgra != edge.bgra;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const Pixel p = At(out.bgra.data(), c.width, x, y);
                if (flat) {
                    // For flat input, each output pixel must equal the input's one colour exactly,
                    // which holds only if the filter weights sum to one and rounding does not
                    // drift.
                    const Pixel q = At(c.in.bgra.data(), c.in.width, 0, 0);
                    EXPECT_TRUE(p.b == q.b && p.g == q.g && p.r == q.r && p.a == q.a)
                        << "at " << x << "," << y;
                } else {
                    // For edge input, premultiplied output may never have a colour channel above
                    // alpha, even where the filter mixes white and clear columns.
                    EXPECT_TRUE(p.b <= p.a && p.g <= p.a && p.r <= p.a)
                        << "colour above alpha at " << x << "," << y;
                }
            }
        }
        if (!flat) {
            // Still opaque at the left edge and clear at the right.
            EXPECT_EQ(At(out.bgra.data(), c.width, 0, 0).a, 255);
            EXPECT_EQ(At(out.bgra.data(), c.width, c.width - 1, 0).a, 0);
            // hasAlpha must be set because the output contains clear pixels.
            EXPECT_TRUE(out.hasAlpha);
        }
    }
}

#ifdef _WIN32
// A window above 96 DPI takes the picture's version drawn for the nearest scale at or above its
// own when the skin has one (the other one, else), and resamples to the picture's size at its
// scale unless it has it; at 96 DPI the picture is its own pixels.
TEST(ImageLoading, TakesThePictureDrawnForTheScaleAboveNinetySixDpi) {
    // The loader reads global resource settings. The zip is cleared so that names resolve as files
    // under the fixture folder, and the old path is put back at the end.
    const std::wstring previousPath = CPaintManagerUI::GetResourcePath();
    CPaintManagerUI::SetResourceZip(L"", false);
    CPaintManagerUI::SetResourcePath(FixtureDir());
    struct Case {
        const char* name;
        const wchar_t* image;
        UINT dpi;
        int width, height;     // pixels
        int red, green, blue;  // of the top-left pixel; -1: not looked at
    };
    // Sizes are the logical size times dpi / 96, with .5 rounded up. scales.png is 4 x 2, so 120
    // DPI gives 5 x 2.5, which becomes 5 x 3, and 168 DPI gives 7 x 3.5, which becomes 7 x 4.
    // rows.png is 3 x 2, so 144 DPI gives 4.5 x 3, which becomes 5 x 3. The top-left colour shows
    // which version was taken: red for the picture itself, green for its 150 % version and blue
    // for its 200 % version.
    const Case cases[] = {
        {"own pixels at 96", L"scales.png", 96, 4, 2, 255, 0, 0},
        {"150 % version at 144, unresampled", L"scales.png", 144, 6, 3, 0, 255, 0},
        {"150 % version shrunk at 120", L"scales.png", 120, 5, 3, 0, 255, 0},
        {"200 % version shrunk at 168", L"scales.png", 168, 7, 4, 0, 0, 255},
        {"200 % version at 192, unresampled", L"scales.png", 192, 8, 4, 0, 0, 255},
        {"200 % version enlarged at 240", L"scales.png", 240, 10, 5, 0, 0, 255},
        {"only a 200 % version: shrunk at 144", L"twice.png", 144, 6, 3, 0, 0, 255},
        {"no version: enlarged at 144", L"rows.png", 144, 5, 3, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument passes the DPI. The result records it in uDpi, keeps the 96-DPI width
        // in nLogicalX and holds the scaled size in nX and nY.
        auto image = CPaintManagerUI::LoadImage(c.image, L"", 0, false, c.dpi);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->nX, c.width);
        EXPECT_EQ(image->nY, c.height);
        EXPECT_EQ(image->nLogicalX, c.image == std::wstring(L"rows.png") ? 3 : 4);
        EXPECT_EQ(image->uDpi, c.dpi);
        // The row width for reading pixels is nX, the scaled width, not the logical one.
        const Pixel p = At(image->pBits, image->nX, 0, 0);
        if (c.red >= 0) {
            EXPECT_EQ(p.r, c.red);
        }
        if (c.green >= 0) {
            EXPECT_EQ(p.g, c.green);
        }
        if (c.blue >= 0) {
            EXPECT_EQ(p.b, c.blue);
        }
    }
    CPaintManagerUI::SetResourcePath(previousPath);
}

// Without an archive, a name is read under the resource path only: an image that sits in the
// current folder alone is not found.
TEST(ImageLoading, ReadsUnderTheResourcePathNeverTheCurrentFolder) {
    const auto rows = ReadFixture(L"rows.png");
    ASSERT_FALSE(rows.empty());
    // Puts cwd_only.png, a copy of rows.png, into a scratch folder that serves as the current
    // folder while cwd is in scope; cwd.dir() names that folder.
    ScopedCurrentFolder cwd(L"uikit_image_cwd", {{L"cwd_only.png", std::string(rows.begin(), rows.end())}});
    ASSERT_TRUE(cwd.ok());
    const std::wstring previousPath = CPaintManagerUI::GetResourcePath();
    CPaintManagerUI::SetResourceZip(L"", false);
    struct Case {
        const char* name;
        std::wstring resourcePath;
        std::wstring image;
        int width;  // 0: no image
    };
    // The same file is found only when the resource path is its folder. It is missed from the
    // fixture folder, with an empty resource path, and when the name carries the scratch folder's
    // full path.
    const Case cases[] = {
        {"under_resource_path", FixtureDir(), L"rows.png", 3},
        {"resource_path_is_the_current_folder", cwd.dir(), L"cwd_only.png", 3},
        {"only_in_current_folder", FixtureDir(), L"cwd_only.png", 0},
        {"no_resource_path", L"", L"cwd_only.png", 0},
        {"own_path", FixtureDir(), cwd.dir() + L"cwd_only.png", 0},
    };
    for (const Case& c : cases) {
        CPaintManagerUI::SetResourcePath(c.resourcePath);
        auto image = CPaintManagerUI::LoadImage(c.image, L"", 0, false);
        // A failed load gives an empty result, which is counted as width 0.
        EXPECT_EQ(image ? image->nX : 0, c.width) << c.name;
    }
    CPaintManagerUI::SetResourcePath(previousPath);
}
#endif

TEST(ImageAttributes, ParsesEveryKeyAndStopsAtBrokenText) {
    // One string uses every key. unknown='x' must be skipped without ending the parse, and
    // color='' after it must leave bColor false.
    TImageAttributes a = ParseImageString(
        L"file='a.png' restype='PNG' dest='1,2,3,4' source='5,6,7,8' corner='1,1,2,2' mask='#FF00FF' "
        L"fade='128' "
        L"hole='true' xtiled='true' ytiled='false' hsl='true' unknown='x' color=''");
    EXPECT_EQ(a.sFile, L"a.png");
    EXPECT_EQ(a.sResType, L"PNG");
    // file= names a file, so bFromRes stays false; only res= sets it.
    EXPECT_FALSE(a.bFromRes);
    EXPECT_EQ(a.rcDest.left, 1);
    EXPECT_EQ(a.rcDest.bottom, 4);
    EXPECT_EQ(a.rcSource.left, 5);
    EXPECT_EQ(a.rcSource.bottom, 8);
    EXPECT_EQ(a.rcCorner.right, 2);
    EXPECT_TRUE(a.bMask);
    // mask='#FF00FF' both turns masking on and stores the colour as 0xFF00FF.
    EXPECT_EQ(a.dwMask, 0xFF00FFu);
    EXPECT_EQ(a.uFade, 128);
    EXPECT_TRUE(a.bHole);
    EXPECT_TRUE(a.bTiledX);
    EXPECT_FALSE(a.bTiledY);
    EXPECT_TRUE(a.bHSL);
    EXPECT_FALSE(a.bColor);

    struct Case {
        const char* name;
        const wchar_t* text;
        const wchar_t* file;
        bool fromRes;
        bool color;
        DWORD argb;
    };
    // Text without key='value' pairs is taken whole as a file name, even "true" or text with
    // spaces. res= puts its value in sFile and sets bFromRes. color= reads eight hex digits as
    // ARGB, with or without '#'. A word with no value ends the parse but keeps what came before
    // it. An unclosed quote makes the whole text a file name.
    const Case cases[] = {
        {"plain_name", L"image\\bk.png", L"image\\bk.png", false, false, 0},
        {"plain_true", L"true", L"true", false, false, 0},
        {"name_with_spaces", L"my image.png", L"my image.png", false, false, 0},
        {"res", L"res='101' restype='PNG'", L"101", true, false, 0},
        {"color", L"color='#80FF0000'", L"", false, true, 0x80FF0000},
        {"color_without_hash", L"color='FF00FF00'", L"", false, true, 0xFF00FF00},
        {"stops_at_junk", L"file='a.png' junk file='b.png'", L"a.png", false, false, 0},
        {"unclosed_quote", L"file='a.png", L"file='a.png", false, false, 0},
    };
    for (const Case& c : cases) {
        TImageAttributes p = ParseImageString(c.text);
        EXPECT_EQ(p.sFile, c.file) << c.name;
        EXPECT_EQ(p.bFromRes, c.fromRes) << c.name;
        EXPECT_EQ(p.bColor, c.color) << c.name;
        // dwColor is compared only where a colour was parsed.
        if (c.color) {
            EXPECT_EQ(p.dwColor, c.argb) << c.name;
        }
    }
}

}  // namespace
