/*
 * Keeps one theme for the whole process behind a reader-writer lock and resolves terminal colours
 * to bytes against it. A replacement is built in full first, then stored under the exclusive lock
 * together with a step of the generation counter; readers share the lock. A cell's colour goes
 * first to its override, if one is set, and otherwise to color_to_c, which passes direct RGB
 * through and looks up the rest in the theme.
 */
#include "capi/theme.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace kel {

namespace {

// `lock` guards `colors`; `generation` is atomic so that it can be polled without the lock.
struct Theme {
  std::shared_mutex lock;
  Colors colors;
  std::atomic<uint64_t> generation{0};
};

// A local static is built on first use, and the language makes that safe across threads.
Theme& theme() {
  static Theme t;
  return t;
}

// Override channels are truncated, unlike theme channels.
uint8_t truncate_channel(float c) {
  float v = c * 255.0f;
  // Written as a negation so that NaN gives 0 as well. 0.5 becomes 127.5 and then 127, where
  // round_channel gives 128.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

KelColor with_rgb(uint8_t kind, uint16_t value, ColorRgb rgb) { return {kind, value, rgb.r, rgb.g, rgb.b}; }

ColorRgb rounded(const ColorArray& c) { return {round_channel(c[0]), round_channel(c[1]), round_channel(c[2])}; }

// The theme's colour for a palette or named index, read under the lock. Indices the cube or the
// grey ramp cover do not touch the theme.
ColorRgb theme_lookup(uint16_t index) {
  if (index >= 16 && index < 256) return fixed_palette_rgb(uint8_t(index));
  Theme& t = theme();
  std::shared_lock guard(t.lock);
  const Colors& c = t.colors;
  if (index < 16) return rounded(*c.ansi(index));
  switch (NamedColor(index)) {
    case NamedColor::Foreground: return rounded(c.foreground);
    case NamedColor::Background: return rounded(c.background);
    case NamedColor::Cursor: return rounded(c.cursor);
    case NamedColor::LightForeground: return rounded(c.light_foreground ? *c.light_foreground : c.foreground);
    case NamedColor::DimForeground: {
      if (c.dim_foreground) return rounded(*c.dim_foreground);
      ColorRgb fg = rounded(c.foreground);
      // Two thirds of each rounded channel, computed as int so that doubling cannot overflow: 200
      // gives 133.
      return {uint8_t(2 * fg.r / 3), uint8_t(2 * fg.g / 3), uint8_t(2 * fg.b / 3)};
    }
    default: break;
  }
  // A dim colour that the theme leaves unset falls back to the normal colour at the same offset.
  if (index >= uint16_t(NamedColor::DimBlack) && index <= uint16_t(NamedColor::DimWhite)) {
    const size_t base = index - uint16_t(NamedColor::DimBlack);
    const auto& dim = c.dim(base);
    return rounded(dim ? *dim : *c.ansi(base));
  }
  return {};  // not a colour name
}

}  // namespace

Colors colors_from_rgb(const uint8_t* rgb) {
  Colors c = Colors::defaults();
  if (!rgb) return c;
  // Colour i starts at byte 3 * i, so the background, colour 17, is bytes 51 to 53.
  const auto triple = [&](size_t i) {
    return ColorArray{float(rgb[3 * i] / 255.0), float(rgb[3 * i + 1] / 255.0), float(rgb[3 * i + 2] / 255.0), 1.0f};
  };
  for (size_t i = 0; i < 16; ++i) *c.ansi(i) = triple(i);
  c.foreground = triple(16);
  c.background = triple(17);
  // The background is also kept in double precision and must be set from the same bytes as the
  // float one.
  c.background_f64 = {rgb[51] / 255.0, rgb[52] / 255.0, rgb[53] / 255.0, 1.0};
  c.cursor = triple(18);
  return c;
}

void set_theme_colors(const uint8_t* rgb) {
  Colors next = colors_from_rgb(rgb);
  Theme& t = theme();
  std::unique_lock guard(t.lock);
  t.colors = next;
  // Stepped while the lock is held, after the colours are stored. A cache should read the
  // generation before the colours: read afterwards, it could label old colours with a new number
  // and never refresh them.
  t.generation.fetch_add(1, std::memory_order_release);
}

uint64_t theme_generation() { return theme().generation.load(std::memory_order_acquire); }

Colors theme_colors() {
  Theme& t = theme();
  std::shared_lock guard(t.lock);
  return t.colors;
}

uint8_t round_channel(float c) {
  if (!(c > 0.0f)) return 0;  // also NaN
  if (c > 1.0f) c = 1.0f;
  return uint8_t(std::min(255.0f, std::round(c * 255.0f)));
}

uint32_t arr_rgb(const ColorArray& c) {
  return uint32_t(round_channel(c[0])) | uint32_t(round_channel(c[1])) << 8 | uint32_t(round_channel(c[2])) << 16;
}

KelColor color_to_c(AnsiColor color) {
  switch (color.kind) {
    case AnsiColor::Kind::Spec: return with_rgb(KelColor::kRgb, 0, color.rgb);
    case AnsiColor::Kind::Indexed: return with_rgb(KelColor::kPalette, color.index, theme_lookup(color.index));
    case AnsiColor::Kind::Named: return with_rgb(KelColor::kNamed, color.named, theme_lookup(color.named));
  }
  return {};
}

// Direct RGB is never overridden. An override changes only the channels: kind and index stay, so
// the app still sees which colour was asked for. Palette index 1 and named colour 1 share one
// slot.
KelColor resolve_cell_color(AnsiColor color, ColorOverrides overrides) {
  uint8_t kind = 0;
  size_t index = 0;
  switch (color.kind) {
    case AnsiColor::Kind::Spec: return color_to_c(color);
    case AnsiColor::Kind::Indexed:
      kind = KelColor::kPalette;
      index = color.index;
      break;
    case AnsiColor::Kind::Named:
      kind = KelColor::kNamed;
      index = color.named;
      break;
  }
  // The range test must come first, as the span does not check its index.
  if (index < kColorCount && overrides[index]) {
    const ColorArray& o = *overrides[index];
    return {kind, uint16_t(index), truncate_channel(o[0]), truncate_channel(o[1]), truncate_channel(o[2])};
  }
  return color_to_c(color);
}

}  // namespace kel
