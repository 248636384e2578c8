// Ranking of the faces a family query returns. Pure: the facts of a candidate come from the
// platform, the ranking from here, so both halves are tested apart.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::text {

// Compared element by element, larger is better.
struct FontScore {
  bool monospace = false;
  bool exact_style = false;
  bool italic_matches = false;
  bool bold_matches = false;
  uint8_t style_coverage = 0;
  uint16_t glyph_count = 0;
  friend auto operator<=>(const FontScore&, const FontScore&) = default;
};

struct AxisValue {
  uint32_t tag = 0;
  std::optional<double> value;  // none: the candidate's variation names no value for the axis
};

// What the platform tells about one candidate face.
struct CandidateFacts {
  bool trait_italic = false;
  bool trait_bold = false;
  bool trait_monospace = false;
  std::span<const uint8_t> head;
  std::span<const uint8_t> os2;
  // Present when the candidate is a variation instance: its value per axis, in the font's order.
  std::optional<std::vector<AxisValue>> variation;
  std::string style_name;
  uint32_t glyph_count = 0;
};

// "Regular", "Italic", "Bold", "Bold Italic", or the given style name.
std::vector<std::string> wanted_style_names(bool bold, bool italic, const std::optional<std::string>& style);

// 255 minus what is left of the style name once every wanted name found in it is taken away.
uint8_t style_coverage(std::string_view style_name, std::span<const std::string> wanted);

FontScore score_candidate(const CandidateFacts& facts, std::span<const std::string> wanted, bool bold, bool italic);

// Index of the best score; the later of equal ones. None for an empty list.
std::optional<size_t> best_candidate(std::span<const FontScore> scores);

}  // namespace kel::text
