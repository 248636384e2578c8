// Built-in sprites: box drawing, block elements, Braille, legacy mosaics, geometric triangles,
// powerline and branch symbols, drawn to fill the cell exactly so that neighbours join.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kel::sprite {

// A cell larger than the largest glyph atlas could never be stored, so such a request is refused
// before megabytes of mask are drawn for it. Matches the largest atlas side of the renderer.
constexpr uint32_t kMaxSpriteSide = 8192;

struct SpriteMask {
  std::vector<uint8_t> pixels;  // width x height coverage bytes, top row first
  uint16_t width = 0;
  uint16_t height = 0;
};

// The mask of a built-in sprite, or nothing when the code point is not one, a side is 0, or a
// side exceeds kMaxSpriteSide.
std::optional<SpriteMask> rasterize(uint32_t code_point, uint32_t width, uint32_t height);

// Whether rasterize draws this code point (at a usable size).
bool covers(uint32_t code_point);

// Every code point rasterize covers, ascending.
std::vector<uint32_t> all_code_points();

}  // namespace kel::sprite
