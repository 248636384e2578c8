// Custom glyphs registered by programs in the terminal, rasterised to fit the cell: a plain
// TrueType outline becomes a coverage mask, a COLR colour glyph a premultiplied RGBA image.
#pragma once

#include "graphics/glyf_outline.hpp"
#include "graphics/glyph_registry.hpp"
#include "renderer/colr_walker.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kel::color_glyph {

// The largest bitmap side a glyph may need; past it the glyph is refused.
constexpr uint32_t kMaxBitmapSide = 4096;
// Pixmaps and clip masks alive at once while one colour glyph is painted. Two full-size layers
// of the largest bitmap fit; deeper nesting at that size is refused.
constexpr uint64_t kMaxLayerBytes = 160ull << 20;

// What the glyph registry stores for a code point.
using Payload = GlyphPayload;

struct RasterizedPayload {
  std::vector<uint8_t> pixels;  // glyf: coverage; colour: RGBA premultiplied; rows top down
  int32_t left = 0;             // from the glyph origin to the bitmap's left edge
  int32_t top = 0;              // from the baseline up to the bitmap's top edge
  uint16_t width = 0;
  uint16_t height = 0;
  bool is_color = false;
};

std::optional<RasterizedPayload> rasterize_payload(const Payload& payload, uint16_t units_per_em, uint16_t width,
                                                   uint16_t height, colr::Rgba8 foreground);

struct FloatStop {
  float offset;
  float r, g, b, a;
};
// The stops as floats, stably sorted by offset (an offset that is not a number never sorts).
std::vector<FloatStop> collect_stops(const std::vector<colr::ColorStop>& stops);

// Native premultiplied ARGB words to red, green, blue, alpha bytes, still premultiplied.
std::vector<uint8_t> pixmap_to_rgba(std::span<const uint32_t> pixels);

// The registry's outline decoder, with the instructions of hinted records skipped: colour glyph
// records come from fonts. Nothing for composite or malformed records.
std::optional<Outline> decode_glyf(std::span<const uint8_t> record);

}  // namespace kel::color_glyph
