// The theme icons are the program's own icon images, pixel for pixel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "packaging/icon_png.h"
#include "res/resource.h"

namespace {

// Pixels run row by row, four bytes each, so pixel x, y starts at (y * width + x) * 4.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // scanlines without their filter bytes
};

// PNG integers are big-endian: 00 00 01 00 is 256. The casts come before the shifts because a byte
// of 0x80 or more shifted by 24 would overflow int.
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A PNG reader for what a viewer needs here: checks signature, chunk CRCs, an 8-bit RGBA
// header and filter type 0 on every scanline.
bool Decode(const std::vector<std::uint8_t>& png, Decoded& out) {
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return false;
    std::vector<std::uint8_t> idat;
    bool sawEnd = false;
    // A chunk is its data plus 12 bytes: length, type and CRC, 4 each. With fewer than 12 left
    // there is no further chunk to read.
    for (std::size_t at = 8; at + 12 <= png.size() && !sawEnd;) {
        std::uint32_t length = U32(&png[at]);
        // Must come before the CRC check, which reads up to the end the length claims.
        if (at + 12 + length > png.size()) return false;
        const std::uint8_t* type = &png[at + 4];
        const std::uint8_t* data = type + 4;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from type.
        if (crc32(0L, type, length + 4) != U32(data + length)) return false;
        std::string name(type, type + 4);
        if (name == "IHDR") {
            if (length != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return false;
            out.width = static_cast<int>(U32(data));
            out.height = static_cast<int>(U32(data + 4));
        } else if (name == "IDAT") {
            // The compressed stream may be split over several IDAT chunks and only inflates once
            // joined.
            idat.insert(idat.end(), data, data + length);
        } else if (name == "IEND") {
            sawEnd = true;
        }
        at += 12 + length;
    }
    // Without an IHDR the sizes are still 0, so this also refuses a file that has no header.
    if (!sawEnd || out.width <= 0 || out.height <= 0) return false;
    // Each scanline starts with a filter byte: an image 16 wide has 65 bytes a row.
    std::size_t stride = 1 + 4 * static_cast<std::size_t>(out.width);
    std::vector<std::uint8_t> raw(stride * out.height);
    uLongf rawSize = raw.size();
    // rawSize goes in as the capacity and comes back as the inflated size. A longer stream fails
    // in uncompress, a shorter one at the comparison.
    if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != raw.size())
        return false;
    for (int y = 0; y < out.height; ++y) {
        // Filter type 0 leaves the bytes as they are; other types would need the neighbouring
        // pixels to undo.
        if (raw[y * stride] != 0) return false;
        out.rgba.insert(out.rgba.end(), raw.begin() + y * stride + 1,
                        raw.begin() + (y + 1) * stride);
    }
    return true;
}

const framework::IconGroup& MainIcon() {
    const framework::IconGroup* group = packaging::FindIconGroup(res::ProgramResources(), IDI_MAIN);
    EXPECT_NE(group, nullptr);
    return *group;
}

// c is a hex digit, '0' to '9' or 'A' to 'F', so 'A' gives entry 10. Callers handle '.' first,
// since it would index before the palette.
DWORD PixelColour(const framework::IconImage& image, char c) {
    return image.palette[c <= '9' ? c - '0' : c - 'A' + 10];
}

struct ThemeSize {
    int size;
    int source;  // the resource image drawn, each pixel a size / source square
};

class ThemeIcon : public ::testing::TestWithParam<ThemeSize> {};

TEST_P(ThemeIcon, EveryPixelIsTheResourcePixel) {
    const int size = GetParam().size;
    // Each size is a whole multiple of its source, so nothing is lost: 48 / 16 gives 3, and output
    // pixels 0 to 2 read source pixel 0.
    const int scale = size / GetParam().source;
    const framework::IconImage* image =
        packaging::FindImage(MainIcon(), GetParam().source, GetParam().source);
    ASSERT_NE(image, nullptr);
    Decoded png;
    ASSERT_TRUE(Decode(packaging::EncodePng(*image, scale), png));
    ASSERT_EQ(png.width, size);
    ASSERT_EQ(png.height, size);
    int opaque = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* px = &png.rgba[(y * size + x) * 4];
            char c = image->rows[y / scale][x / scale];
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " '" << c << "'");
            // Only the alpha of a transparent pixel matters; its colour is left open.
            if (c == '.') {
                EXPECT_EQ(px[3], 0);
                continue;
            }
            ++opaque;
            // The palette holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, while
            // the PNG stores red first.
            DWORD rgb = PixelColour(*image, c);
            EXPECT_EQ(px[0], (rgb >> 16) & 0xFF);
            EXPECT_EQ(px[1], (rgb >> 8) & 0xFF);
            EXPECT_EQ(px[2], rgb & 0xFF);
            EXPECT_EQ(px[3], 0xFF);
        }
    }
    // Keeps a wholly transparent image from passing with no colour compared.
    EXPECT_GT(opaque, 0);
}

// The theme's sizes: 16 and 32 as drawn; 48 from the 16 x 16 image, 64 to 256 from the 32 x 32.
INSTANTIATE_TEST_SUITE_P(Sizes, ThemeIcon,
                         ::testing::Values(ThemeSize{16, 16}, ThemeSize{32, 32}, ThemeSize{48, 16},
                                           ThemeSize{64, 32}, ThemeSize{128, 32},
                                           ThemeSize{256, 32}));

// The scalable icon: its squares, painted in order, give the 32 x 32 image pixel for pixel.
TEST(ThemeIconScalable, TheSquaresAreThePixels) {
    const framework::IconImage* image = packaging::FindImage(MainIcon(), 32, 32);
    ASSERT_NE(image, nullptr);
    std::string svg = packaging::EncodeSvg(*image);
    ASSERT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
    // -1 marks a pixel no square covers; it cannot be mistaken for a colour, as those run from 0
    // to 0xFFFFFF.
    std::vector<long> painted(32 * 32, -1);
    for (std::size_t at = svg.find("<rect "); at != std::string::npos;
         at = svg.find("<rect ", at + 1)) {
        int x, y, w, h;
        unsigned rgb;
        // The match depends on the exact attribute order and spacing, so a change in how squares
        // are written shows up here.
        ASSERT_EQ(std::sscanf(svg.c_str() + at,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%6X\"/>",
                              &x, &y, &w, &h, &rgb),
                  5);
        // A later square overwrites an earlier one, as SVG's painting order does.
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) painted[j * 32 + i] = rgb;
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            char c = image->rows[y][x];
            long want = c == '.' ? -1 : static_cast<long>(PixelColour(*image, c) & 0xFFFFFF);
            EXPECT_EQ(painted[y * 32 + x], want) << "pixel " << x << "," << y;
        }
}

TEST(ThemeIconRejects, MalformedImagesGiveNoFile) {
    static const DWORD palette[16] = {};
    static const char* const shortRow[] = {"..", "."};
    static const char* const badChar[] = {"..", ".G"};
    static const char* const lowerHex[] = {"..", ".a"};
    // The first three fail in their second row: one character short of the width, a digit past
    // 'F', and a lower-case digit.
    const framework::IconImage cases[] = {
        {2, 2, palette, shortRow}, {2, 2, palette, badChar},  {2, 2, palette, lowerHex},
        {0, 2, palette, shortRow}, {2, 2, nullptr, shortRow},
    };
    for (const auto& image : cases) {
        EXPECT_TRUE(packaging::EncodePng(image).empty());
        EXPECT_TRUE(packaging::EncodeSvg(image).empty());
    }
}

}  // namespace
