// Our own reader of the OpenType COLR (versions 0 and 1) and CPAL tables. Every read is bounds
// checked; the walk of a glyph's paint graph has a depth limit, a cycle check and a work budget,
// and any violation makes the walk fail rather than crash or run away. Colour glyphs reach us from
// programs in the terminal, so nothing here trusts the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel::colr {

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

// (a, b, c, d, e, f) maps (x, y) to (a x + c y + e, b x + d y + f), as COLR's Affine2x3
// (xx, yx, xy, yy, dx, dy).
struct Transform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct ClipBox {
  float x_min, y_min, x_max, y_max;
};

enum class Extend : uint8_t { pad = 0, repeat = 1, reflect = 2 };

// In the order of the COLR standard.
enum class CompositeMode : uint8_t {
  clear, source, destination, source_over, destination_over, source_in, destination_in, source_out,
  destination_out, source_atop, destination_atop, xor_, plus, screen, overlay, darken, lighten,
  color_dodge, color_burn, hard_light, soft_light, difference, exclusion, multiply, hue, saturation,
  color, luminosity,
};
constexpr uint8_t kCompositeModeCount = 28;

struct ColorStop {
  float offset;
  Rgba8 color;  // palette colour resolved, alpha applied
};

struct Paint {
  enum class Kind : uint8_t { solid, linear, radial, sweep };
  Kind kind = Kind::solid;
  Rgba8 color;                                // solid
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;       // linear: p0, p1; radial: the two centres
  float x2 = 0, y2 = 0;                       // linear: p2
  float r0 = 0, r1 = 0;                       // radial
  float start_angle = 0, end_angle = 0;       // sweep, in half turns
  Extend extend = Extend::pad;
  std::vector<ColorStop> stops;               // in the order the table gives them
};

// What a walk calls, in document order.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void outline_glyph(uint16_t glyph_id) = 0;
  virtual void push_clip() = 0;
  virtual void push_clip_box(const ClipBox& box) = 0;
  virtual void pop_clip() = 0;
  // False when the painter refuses (its memory cap); the walk then fails.
  virtual bool push_layer(CompositeMode mode) = 0;
  virtual void pop_layer() = 0;
  virtual void push_transform(const Transform& t) = 0;
  virtual void pop_transform() = 0;
  virtual void paint(const Paint& paint) = 0;
};

class Cpal {
 public:
  // Needs version <= 1, a palette, and the index array and colour records inside the table.
  static std::optional<Cpal> parse(std::span<const uint8_t> table);
  // Entry of palette 0.
  std::optional<Rgba8> color(uint16_t index) const;

 private:
  std::span<const uint8_t> table_;
  uint16_t entries_ = 0;
  uint16_t records_ = 0;
  uint32_t records_offset_ = 0;
  uint16_t first_of_palette0_ = 0;
};

// Nesting deeper than any real font uses: an emoji font nests a dozen levels.
constexpr uint32_t kMaxPaintDepth = 64;
// Paint tables visited by one walk; a small graph can fan out exponentially without a cycle.
constexpr uint32_t kMaxPaintVisits = 100000;

class Colr {
 public:
  // At least 8 bytes; the rest is checked as it is read.
  static std::optional<Colr> parse(std::span<const uint8_t> table);

  uint16_t version() const { return version_; }
  // Glyph ids of the version 1 base glyph list, or of the version 0 base glyph records.
  std::vector<uint16_t> base_glyphs_v1() const;
  std::vector<uint16_t> base_glyphs_v0() const;
  std::optional<ClipBox> clip_box(uint16_t glyph_id) const;
  // Walks the glyph's paint with palette 0; false on malformed data or a limit.
  bool walk(uint16_t glyph_id, const Cpal& cpal, Rgba8 foreground, Painter& painter) const;

 private:
  std::span<const uint8_t> table_;
  uint16_t version_ = 0;
};

}  // namespace kel::colr
