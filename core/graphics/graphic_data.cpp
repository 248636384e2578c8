/*
 * Builds image records from RGBA pixels, stamps them with the monotonic clock and works out the
 * size at which an image is shown. The size calculation reads the record and the given cell and
 * area sizes, and changes nothing.
 */
#include "graphics/graphic_data.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kel {

Instant Instant::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
  return Instant{uint64_t(ns / 1'000'000'000), uint32_t(ns % 1'000'000'000)};
}

GraphicData GraphicData::from_rgba(GraphicId id, size_t width, size_t height, std::vector<uint8_t> rgba) {
  GraphicData g;
  g.id = id;
  g.width = width;
  g.height = height;
  g.color_type = ColorType::Rgba;
  g.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
  g.transmit_time = Instant::now();
  return g;
}

namespace {

// Halves away from zero, as std::round does; negative values do not occur here.
size_t round_size(double v) { return v <= 0 ? 0 : size_t(std::llround(v)); }

}  // namespace

std::pair<size_t, size_t> GraphicData::compute_display_dimensions(size_t cell_width, size_t cell_height,
                                                                  size_t available_width,
                                                                  size_t available_height) const {
  using Tag = ResizeParameter::Tag;
  const size_t w = width;
  const size_t h = height;
  // Without a resize, or with an empty image whose sides would be divisors below, the image's own
  // size is the answer.
  if (!resize || w == 0 || h == 0) return {w, h};
  if (resize->width.tag == Tag::Auto && resize->height.tag == Tag::Auto) return {w, h};
  // Display sizes above this many pixels per side are clamped.
  constexpr uint64_t kMaxSide = 4096;
  const auto target = [](ResizeParameter p, uint64_t cell, uint64_t available) -> uint64_t {
    switch (p.tag) {
      case Tag::Cells: return uint64_t(p.n) * cell;
      case Tag::Pixels: return p.n;
      // 50 percent of 800 available pixels is 400; the division rounds down.
      case Tag::Percent: return available * uint64_t(p.n) / 100;
      case Tag::Auto: break;
    }
    return 0;
  };
  const bool auto_w = resize->width.tag == Tag::Auto;
  const bool auto_h = resize->height.tag == Tag::Auto;
  uint64_t tw = auto_w ? 0 : target(resize->width, cell_width, available_width);
  uint64_t th = auto_h ? 0 : target(resize->height, cell_height, available_height);
  // A requested side that comes to zero, such as 0 cells, falls back to the image's own size. An
  // automatic side is zero here too and must not count.
  if ((!auto_w && tw == 0) || (!auto_h && th == 0)) return {w, h};
  double dw = double(tw);
  double dh = double(th);
  // At most one side is automatic at this point, so the other one is already known.
  if (auto_w) dw = double(round_size(double(w) * dh / double(h)));
  if (auto_h) dh = double(round_size(double(h) * dw / double(w)));
  dw = std::min(dw, double(kMaxSide));
  dh = std::min(dh, double(kMaxSide));
  if (resize->preserve_aspect_ratio) {
    // The smaller factor fits the image inside the target. A 100x200 image asked for 4000 pixels
    // of width gets a height of 8000, cut to 4096; the factors are 40 and 20.48, and the result is
    // 2048x4096.
    const double s = std::min(dw / double(w), dh / double(h));
    return {round_size(s * double(w)), round_size(s * double(h))};
  }
  return {size_t(dw), size_t(dh)};
}

}  // namespace kel
