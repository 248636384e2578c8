// Integer pixel arithmetic of the CPU back end. A frame pixel is premultiplied 0xAARRGGBB (bytes
// B, G, R, A in memory), the layout of a cairo ARGB32 image. Every result is exact: the GPU back
// end is compared against these frames, so nothing here may round differently when vectorised.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "renderer/grid_types.hpp"

namespace kel::renderer::cpu {

// x / 255 as the frame compositor computes it; differs from exact rounding for 126 products of
// two bytes (the first is 33,023).
constexpr uint32_t div255(uint32_t x) { return (x + 128 + (x >> 8)) >> 8; }

// x / 255 rounded, as the grid and text renderers compute it.
constexpr uint32_t div255_round(uint32_t x) { return (x + 127) / 255; }

// A colour component as a byte: clamped to 0..1 and truncated (NaN counts as 0).
constexpr uint8_t color_byte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  const uint32_t v = uint32_t(c * 255.0f);
  return uint8_t(v > 255 ? 255 : v);
}
constexpr uint8_t color_byte(double c) {
  if (!(c > 0.0)) return 0;
  if (c >= 1.0) return 255;
  const uint32_t v = uint32_t(c * 255.0);
  return uint8_t(v > 255 ? 255 : v);
}

// Rounds half away from zero into a range where pixel arithmetic cannot overflow.
inline int32_t round_px(double v) {
  if (!(v == v)) return 0;
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  return int32_t(std::round(v));
}

// Truncates toward zero into the same range (NaN counts as 0).
inline int32_t trunc_px(double v) {
  if (!(v == v)) return 0;
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  return int32_t(v);
}

constexpr uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// (x + 127) / 255 in both 16-bit lanes of a word, each lane at most 255 x 255.
constexpr uint32_t div255_round_lanes(uint32_t x) {
  x += 0x007F007Fu;
  return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Straight-alpha RGBA bytes as a premultiplied pixel: R' = floor((A R + 127) / 255).
constexpr uint32_t premultiply(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return div255_round_lanes((r << 16 | b) * a) | div255_round_lanes((255u << 16 | g) * a) << 8;
}

// Source over destination with the compositor's division: out = S + div(D (255 - A)), two
// channels per 32-bit word (no 16-bit lane can overflow).
constexpr uint32_t blend_over(uint32_t src, uint32_t dst) {
  const uint32_t inv = 255 - (src >> 24);
  const uint32_t rb = (dst & 0x00FF00FFu) * inv;
  const uint32_t ag = ((dst >> 8) & 0x00FF00FFu) * inv;
  const uint32_t rb_div = ((rb + 0x00800080u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  const uint32_t ag_div = ((ag + 0x00800080u + ((ag >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  return src + (rb_div | ag_div << 8);
}

// Stores an opaque source, leaves the pixel for a transparent one, blends otherwise.
inline void composite(uint32_t& dst, uint32_t src) {
  const uint32_t a = src >> 24;
  if (a == 255) {
    dst = src;
  } else if (a != 0) {
    dst = blend_over(src, dst);
  }
}

// Source over destination with rounded division, as the grid and text renderers blend:
// s + (d (255 - a) + 127) / 255 per channel. For a source whose channels do not exceed its alpha
// (any premultiplied colour) no channel can pass 255.
constexpr uint32_t blend_over_rounded(uint32_t src, uint32_t dst) {
  const uint32_t inv = 255 - (src >> 24);
  return src + (div255_round_lanes((dst & 0x00FF00FFu) * inv) | div255_round_lanes(((dst >> 8) & 0x00FF00FFu) * inv) << 8);
}

// The same with every channel limited to 255, for pixels read from an atlas, whose channels
// may exceed their alpha.
inline uint32_t blend_over_rounded_clamped(uint32_t src, uint32_t dst) {
  const uint32_t a = src >> 24;
  if (((src >> 16) & 0xFF) <= a && ((src >> 8) & 0xFF) <= a && (src & 0xFF) <= a) return blend_over_rounded(src, dst);
  const uint32_t inv = 255 - a;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t v = ((src >> shift) & 0xFF) + div255_round(((dst >> shift) & 0xFF) * inv);
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out;
}

// A rectangle of the frame, end exclusive.
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// An opaque span waiting to be filled; adjacent quads of one colour are merged into it.
struct PendingFill {
  PixelRect rect;
  uint32_t color = 0;
};

void flush_fill(std::span<uint32_t> frame, uint32_t stride, const PendingFill& span);

// Blends one straight-alpha colour over the rectangle (clamped to the frame's rows).
void fill_translucent_simd(std::span<uint32_t> frame, uint32_t stride, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// A W x H frame of pixels.
struct FrameView {
  uint32_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The pixels of a glyph atlas as the blits read them.
struct AtlasView {
  const uint8_t* pixels = nullptr;
  uint32_t side = 0;  // row stride in pixels
};

// A glyph bitmap at frame position (x0, y0), taken from atlas pixel (ax, ay).
struct GlyphQuad {
  int32_t x0 = 0, y0 = 0;
  uint32_t ax = 0, ay = 0;
  uint32_t width = 0, height = 0;
};

// Coverage of a grayscale atlas times a straight-alpha colour; coverage products below 128 are
// left out. The colour's alpha must be above 0.
void blit_coverage(FrameView frame, AtlasView atlas, const GlyphQuad& quad, const uint8_t color[4]);
// Premultiplied pixels of a colour atlas.
void blit_color(FrameView frame, AtlasView atlas, const GlyphQuad& quad);

}  // namespace kel::renderer::cpu
