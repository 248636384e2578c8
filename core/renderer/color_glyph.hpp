// Custom glyphs registered by programs in the terminal, rasterised to fit the cell: a plain
// TrueType outline becomes a coverage mask, a COLR colour glyph a premultiplied RGBA image.
#pragma once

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

struct Payload {
  enum class Format : uint8_t { glyf, colrv0, colrv1 };
  Format format = Format::glyf;
  std::string glyf;                 // glyf: one simple-glyph record
  std::vector<std::string> glyphs;  // colour: simple-glyph records by glyph id (may be empty)
  std::string colr;
  std::string cpal;  // may be empty
};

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

// A decoded TrueType simple glyph.
struct Outline {
  struct Point {
    int32_t x, y;
    bool on_curve;
  };
  std::vector<std::vector<Point>> contours;
  int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
// Bounds-checked; composite glyphs and malformed records give nothing.
std::optional<Outline> decode_glyf(std::span<const uint8_t> record);

}  // namespace kel::color_glyph
