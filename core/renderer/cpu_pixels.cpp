#include "renderer/cpu_pixels.hpp"

#include <algorithm>

namespace kel::renderer::cpu {

namespace {

// The rows of a rectangle that lie in the frame, as slices that cannot run past it.
template <class F>
void for_rows(std::span<uint32_t> frame, uint32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1, F&& f) {
  if (stride == 0) return;
  const int64_t rows = int64_t(frame.size() / stride);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = int32_t(std::min<int64_t>(x1, stride));
  y1 = int32_t(std::min<int64_t>(y1, rows));
  if (x1 <= x0) return;
  for (int32_t y = y0; y < y1; ++y) f(frame.subspan(size_t(y) * stride + size_t(x0), size_t(x1 - x0)));
}

// The part of a glyph quad inside the frame and its atlas.
struct Clipped {
  int32_t fx0, fy0, fx1, fy1;  // frame pixels, end exclusive
};

bool clip(const FrameView& frame, const AtlasView& atlas, const GlyphQuad& q, Clipped& c) {
  c.fx0 = std::max(q.x0, 0);
  c.fy0 = std::max(q.y0, 0);
  c.fx1 = int32_t(std::min<int64_t>(int64_t(q.x0) + q.width, frame.width));
  c.fy1 = int32_t(std::min<int64_t>(int64_t(q.y0) + q.height, frame.height));
  // Atlas pixels at or beyond the side are skipped.
  c.fx1 = int32_t(std::min<int64_t>(c.fx1, int64_t(q.x0) + int64_t(atlas.side) - int64_t(q.ax)));
  c.fy1 = int32_t(std::min<int64_t>(c.fy1, int64_t(q.y0) + int64_t(atlas.side) - int64_t(q.ay)));
  return c.fx1 > c.fx0 && c.fy1 > c.fy0;
}

}  // namespace

void flush_fill(std::span<uint32_t> frame, uint32_t stride, const PendingFill& span) {
  if (span.rect.x0 == span.rect.x1) return;
  for_rows(frame, stride, span.rect.x0, span.rect.y0, span.rect.x1, span.rect.y1,
           [&](std::span<uint32_t> row) { std::fill(row.begin(), row.end(), span.color); });
}

void fill_translucent_simd(std::span<uint32_t> frame, uint32_t stride, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint32_t src = premultiply(r, g, b, a);
  if (a == 0) return;
  for_rows(frame, stride, x0, y0, x1, y1, [&](std::span<uint32_t> row) {
    if (a == 255) {
      std::fill(row.begin(), row.end(), src);
      return;
    }
    // A plain loop over the lane arithmetic; the compiler vectorises it with identical results.
    for (uint32_t& px : row) px = blend_over(src, px);
  });
}

void blit_coverage(FrameView frame, AtlasView atlas, const GlyphQuad& q, const uint8_t color[4]) {
  Clipped c;
  if (!clip(frame, atlas, q, c)) return;
  const uint32_t alpha = color[3];
  // The colour's red and blue, and green with an alpha of 255, in two lanes each: premultiplying
  // by a is then two multiplications.
  const uint32_t rb = uint32_t(color[0]) << 16 | color[2], ag = 255u << 16 | color[1];
  const uint32_t solid = pack(255, color[0], color[1], color[2]);
  for (int32_t y = c.fy0; y < c.fy1; ++y) {
    const uint8_t* src = atlas.pixels + size_t(q.ay + uint32_t(y - q.y0)) * atlas.side + q.ax + uint32_t(c.fx0 - q.x0);
    uint32_t* dst = frame.pixels + size_t(y) * frame.width + c.fx0;
    for (int32_t x = c.fx0; x < c.fx1; ++x, ++src, ++dst) {
      const uint32_t u = alpha * *src;
      if (u < 128) continue;
      // Full coverage in an opaque colour: the inside of most glyphs.
      if (u == 255 * 255) {
        *dst = solid;
        continue;
      }
      const uint32_t a = div255_round(u);
      const uint32_t s = div255_round_lanes(rb * a) | div255_round_lanes(ag * a) << 8;
      // Above 64,897 the rounded alpha is 255.
      *dst = u > 64897 ? s : blend_over_rounded(s, *dst);
    }
  }
}

void blit_color(FrameView frame, AtlasView atlas, const GlyphQuad& q) {
  Clipped c;
  if (!clip(frame, atlas, q, c)) return;
  for (int32_t y = c.fy0; y < c.fy1; ++y) {
    const uint8_t* src =
        atlas.pixels + (size_t(q.ay + uint32_t(y - q.y0)) * atlas.side + q.ax + uint32_t(c.fx0 - q.x0)) * 4;
    uint32_t* dst = frame.pixels + size_t(y) * frame.width + c.fx0;
    for (int32_t x = c.fx0; x < c.fx1; ++x, src += 4, ++dst) {
      const uint32_t a = src[3];
      if (a == 0) continue;
      const uint32_t s = pack(a, src[0], src[1], src[2]);
      *dst = a == 255 ? s : blend_over_rounded_clamped(s, *dst);
    }
  }
}

}  // namespace kel::renderer::cpu
