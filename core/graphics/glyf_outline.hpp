// TrueType simple-glyph records: decoded into outlines and walked into path commands. The one
// outline decoder of the core, shared by the custom-glyph protocol (validation), the glyph
// registry's readers and the colour-glyph painter. Every read is bounds checked: the records come
// from programs in the terminal.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace kel {

struct PathCmd {
  enum class Kind : uint8_t { MoveTo, LineTo, QuadTo, Close };
  Kind kind = Kind::Close;
  float cx = 0, cy = 0;  // QuadTo: the control point
  float x = 0, y = 0;    // MoveTo, LineTo, QuadTo: the end point
  bool operator==(const PathCmd&) const = default;
};

struct Outline {
  struct Point {
    int32_t x = 0, y = 0;
    bool on_curve = false;
    bool operator==(const Point&) const = default;
  };
  std::vector<std::vector<Point>> contours;
  int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;

  // Scaled by size / upm, with y measured downward from the top of the bounding box. Empty for
  // upm 0 or no contours.
  std::vector<PathCmd> walk(uint16_t upm, float size) const;
  // The same path in font units, y upward, for a painter that applies its own matrix.
  std::vector<PathCmd> walk_font_units() const;
};

namespace glyf_decode {

// 5461 points: the largest count for which a maximal record (6 bytes per point at most, plus
// flags) stays within the protocol's 64 KiB payload.
inline constexpr size_t kMaxPoints = 5461;

enum class Error : uint8_t { Composite, Hinting, Malformed, TooLarge };

// Whether a record's instructions refuse it (custom glyphs) or are skipped (glyph records of a
// colour-glyph container, which fonts often hint).
enum class Instructions : uint8_t { Refuse, Skip };

std::variant<Outline, Error> decode(std::span<const uint8_t> record, Instructions instructions = Instructions::Refuse);

}  // namespace glyf_decode
}  // namespace kel
