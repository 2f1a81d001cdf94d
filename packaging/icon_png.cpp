/*
 * Turns icons drawn as rows of palette characters into PNG or SVG, and finds and saves them. A
 * caller looks up a group in a resource table, picks an image by its exact size, encodes it and
 * writes the bytes out. Both encoders check the whole image first and then index the palette
 * without further tests. An empty result means the image was refused or could not be packed.
 */
#include "packaging/icon_png.h"

#include <zlib.h>

#include <cstdio>

namespace packaging {

namespace {

// Most significant byte first, as PNG stores its integers: 48 becomes 00 00 00 30.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutChunk(std::vector<std::uint8_t>& out, const char type[4],
              const std::vector<std::uint8_t>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, while the CRC covers type and data but not the length, so
    // the start is taken after the length is written.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutU32(out, static_cast<std::uint32_t>(crc));
}

// Gives 0 to 15, so 'C' is 12; lower-case letters and everything else give -1.
int PaletteIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every row as long as the width, every character '.' or a palette index.
bool WellFormed(const framework::IconImage& image) {
    if (image.width <= 0 || image.height <= 0 || !image.rows || !image.palette) return false;
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.rows[y];
        if (!row) return false;
        // The test for the terminator ends the scan of a short row before it reads past the
        // string. A longer row passes, and its tail is ignored.
        for (int x = 0; x < image.width; ++x)
            if (row[x] == '\0' || (row[x] != '.' && PaletteIndex(row[x]) < 0)) return false;
    }
    return true;
}

}  // namespace

// Each source pixel becomes a square of scale by scale pixels: 16 x 16 at scale 3 gives 48 x 48.
std::vector<std::uint8_t> EncodePng(const framework::IconImage& image, int scale) {
    if (!WellFormed(image) || scale < 1) return {};
    // Each scanline: filter type 0, then RGBA.
    const int width = image.width * scale;
    const int height = image.height * scale;
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 4 * width));
    for (int y = 0; y < height; ++y) {
        // Integer division repeats the source row: at scale 3, output rows 0 to 2 all come from
        // row 0. Columns work the same way below.
        const char* row = image.rows[y / scale];
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            char c = row[x / scale];
            if (c == '.') {
                raw.insert(raw.end(), {0, 0, 0, 0});
                continue;
            }
            // The palette holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; drawn
            // pixels are fully opaque.
            DWORD rgb = image.palette[PaletteIndex(c)];
            raw.insert(raw.end(),
                       {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb), 0xFF});
        }
    }

    // Goes in as the buffer's capacity, the worst case for this input, and comes back from
    // compress2 as the length used, to which the buffer is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
    // PNG requires IHDR first and IEND last.
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

std::string EncodeSvg(const framework::IconImage& image) {
    if (!WellFormed(image)) return {};
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    char line[160];
    // The viewBox counts image pixels, so the rectangles below use plain pixel coordinates, while
    // the nominal size is 8 times larger: 32 becomes 256.
    std::snprintf(line, sizeof line,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">\n",
                  image.width * 8, image.height * 8, image.width, image.height);
    out += line;
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.rows[y];
        for (int x = 0; x < image.width;) {
            // Equal neighbours in a row merge into one rectangle: "..AA.B" gives one at x 2 of
            // width 2 and one at x 5 of width 1. Starting at x + 1 makes each pass advance.
            int end = x + 1;
            while (end < image.width && row[end] == row[x]) ++end;
            if (row[x] != '.') {
                DWORD rgb = image.palette[PaletteIndex(row[x])];
                std::snprintf(
                    line, sizeof line,
                    "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%06X\"/>\n", x, y,
                    end - x, static_cast<unsigned>(rgb & 0xFFFFFF));
                out += line;
            }
            x = end;
        }
    }
    out += "</svg>\n";
    return out;
}

// The result points into the group's own array, or is null when no image has exactly this size.
const framework::IconImage* FindImage(const framework::IconGroup& group, int width, int height) {
    for (std::size_t i = 0; i < group.imageCount; ++i)
        if (group.images[i].width == width && group.images[i].height == height)
            return &group.images[i];
    return nullptr;
}

const framework::IconGroup* FindIconGroup(std::span<const kernel::ModuleResource> module,
                                          unsigned id) {
    // The range test comes first because the cast to WORD would wrap, turning 0x10001 into 1. The
    // size test keeps the cast from exposing a structure larger than the resource.
    for (const kernel::ModuleResource& r : module)
        if (id <= 0xFFFF && r.type == RT_GROUP_ICON &&
            r.name == MAKEINTRESOURCEW(static_cast<WORD>(id)) &&
            r.size >= sizeof(framework::IconGroup))
            return static_cast<const framework::IconGroup*>(r.data);
    return nullptr;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes what is still buffered, so its result counts too. It stands first so that
    // the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

}  // namespace packaging
