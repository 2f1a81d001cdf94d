// icon_export OUTDIR: writes the theme icons from the program's icon: OUTDIR/16x16.png and
// 32x32.png as drawn, 48x48.png from the 16 x 16 image and 64x64.png, 128x128.png and
// 256x256.png from the 32 x 32 image, each pixel a square, and scalable.svg from the 32 x 32.
#include <cstdio>
#include <string>

#include "packaging/icon_png.h"
#include "res/resource.h"

namespace {

struct ThemeSize {
    int size;    // pixels
    int source;  // the resource image it is drawn from
};
constexpr ThemeSize kSizes[] = {{16, 16}, {32, 32}, {48, 16}, {64, 32}, {128, 32}, {256, 32}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const framework::IconGroup* group = packaging::FindIconGroup(res::ProgramResources(), IDI_MAIN);
    if (!group) {
        std::fprintf(stderr, "icon %d not found\n", IDI_MAIN);
        return 1;
    }
    const std::string dir = argv[1];
    for (const ThemeSize& t : kSizes) {
        const framework::IconImage* image = packaging::FindImage(*group, t.source, t.source);
        std::string path =
            dir + "/" + std::to_string(t.size) + "x" + std::to_string(t.size) + ".png";
        std::vector<std::uint8_t> png =
            image ? packaging::EncodePng(*image, t.size / t.source) : std::vector<std::uint8_t>{};
        if (png.empty() || !packaging::WriteFile(path, png)) {
            std::fprintf(stderr, "cannot write the %dx%d icon to %s\n", t.size, t.size,
                         path.c_str());
            return 1;
        }
    }
    const framework::IconImage* large = packaging::FindImage(*group, 32, 32);
    std::string svg = large ? packaging::EncodeSvg(*large) : std::string();
    if (svg.empty() || !packaging::WriteFile(dir + "/scalable.svg",
                                             std::vector<std::uint8_t>(svg.begin(), svg.end()))) {
        std::fprintf(stderr, "cannot write the scalable icon to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
