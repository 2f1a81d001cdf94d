// icon_export OUTDIR: writes OUTDIR/16x16.png and OUTDIR/32x32.png from the program's icon.
#include <cstdio>
#include <string>

#include "packaging/icon_png.h"
#include "res/resource.h"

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
    for (int size : {16, 32}) {
        const framework::IconImage* image = packaging::FindImage(*group, size, size);
        std::string path =
            std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        std::vector<std::uint8_t> png =
            image ? packaging::EncodePng(*image) : std::vector<std::uint8_t>{};
        if (png.empty() || !packaging::WriteFile(path, png)) {
            std::fprintf(stderr, "cannot write the %dx%d icon to %s\n", size, size, path.c_str());
            return 1;
        }
    }
    return 0;
}
