// iTerm2 inline images: OSC 1337 ; File= key=value ; ... : base64 of an image file. Only inline
// display is supported; a file not marked for it is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "graphics/graphic_data.hpp"

namespace kel {

namespace resize_param {
// "auto" or absent, n (cells), npx (pixels), n% (percent); none for anything else.
std::optional<ResizeParameter> parse(std::optional<std::string_view> text);
}  // namespace resize_param

namespace iterm2_image_protocol {

// 1: the cursor stays where it was ("doNotMoveCursor=1"); 2: it moves past the image.
struct Result {
  GraphicData image;
  uint8_t cursor_movement = 2;
};

// The terminal's cell and text area in pixels, as the image would be placed now.
struct Area {
  size_t cell_width = 0, cell_height = 0;
  size_t width = 0, height = 0;
};

// `params`: the OSC parameters, "1337" first. With `area`, an image the terminal would not place
// (no cell size, or shown larger than it can show or empty) is refused from its header, without
// decoding its pixels.
std::optional<Result> parse(std::span<const std::string_view> params, const std::optional<Area>& area = std::nullopt);

}  // namespace iterm2_image_protocol
}  // namespace kel
