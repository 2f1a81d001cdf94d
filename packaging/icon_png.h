// The program's icon images as PNG files for the desktop's icon theme. Build-time only: the
// installed program keeps drawing its icon from its own resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/framework/resource_data.h"
#include "res/resources.h"

namespace packaging {

// The image as a PNG: 8-bit RGBA, '.' pixels fully transparent, every other pixel opaque in
// its palette colour, each drawn as a `scale` x `scale` square (the larger theme sizes keep the
// pixels' look). Empty when the image is malformed (a row shorter than the width, a character
// outside the palette).
std::vector<std::uint8_t> EncodePng(const framework::IconImage& image, int scale = 1);

// The image as an SVG of one square per pixel (runs of a row merged), for the scalable theme
// size. Empty when the image is malformed.
std::string EncodeSvg(const framework::IconImage& image);

// The image of `group` that is width x height, or null.
const framework::IconImage* FindImage(const framework::IconGroup& group, int width, int height);

// The icon group `id` of a module's resource table, or null.
const framework::IconGroup* FindIconGroup(std::span<const kernel::ModuleResource> module,
                                          unsigned id);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace packaging
