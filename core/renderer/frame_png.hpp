// Frames of the CPU back end as PNG files, for tests, tools and golden images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kel::renderer {

// Writes premultiplied 0xAARRGGBB pixels; `opaque` ignores their alpha as presentation does.
bool write_frame_png(const std::string& path, std::span<const uint32_t> pixels, uint32_t width, uint32_t height,
                     bool opaque = true);

}  // namespace kel::renderer
