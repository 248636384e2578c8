/*
 * Ranks candidate faces in two steps. score_candidate turns the facts of one face into a
 * FontScore, reading italic and bold from the platform's traits, then the font tables, then the
 * variation's axes; best_candidate then takes the largest score. No state is kept and no font is
 * opened, so equal facts give equal scores.
 */
#include "platform/text/font_score.hpp"

#include <algorithm>

#include "platform/text/font_handle.hpp"

namespace kel::text {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<std::string> wanted_style_names(bool bold, bool italic, const std::optional<std::string>& style) {
  if (style) return {*style};
  if (bold && italic) return {"Bold Italic"};
  if (bold) return {"Bold"};
  if (italic) return {"Italic"};
  return {"Regular"};
}

uint8_t style_coverage(std::string_view style_name, std::span<const std::string> wanted) {
  size_t residual = std::min<size_t>(style_name.size(), 255);
  std::string name = ascii_lower(style_name);
  for (const std::string& w : wanted) {
    if (w.empty()) continue;
    if (name.find(ascii_lower(w)) == std::string::npos) continue;
    // Only lengths are subtracted: with "Bold" wanted, "Semi Bold" leaves 9 - 4 = 5 and scores
    // 250. The floor at 0 matters when wanted names overlap.
    residual = residual > w.size() ? residual - w.size() : 0;
  }
  return uint8_t(255 - residual);
}

FontScore score_candidate(const CandidateFacts& facts, std::span<const std::string> wanted, bool bold, bool italic) {
  bool is_italic = facts.trait_italic;
  bool is_bold = facts.trait_bold;
  // Bytes 44 and 45 are macStyle, big-endian, so its low bits are in byte 45. Tables can only add
  // a trait, not clear one.
  if (facts.head.size() >= 46) {
    if (facts.head[45] & 0x01) is_bold = true;
    if (facts.head[45] & 0x02) is_italic = true;
  }
  if (facts.os2.size() >= 64) {
    if (facts.os2[63] & 0x01) is_italic = true;
    if (facts.os2[63] & 0x20) is_bold = true;
  }
  if (facts.variation) {
    bool seen_ital = false;
    for (const AxisValue& axis : *facts.variation) {
      if (!axis.value) continue;
      double v = *axis.value;
      if (axis.tag == tag_of("ital")) {
        is_italic = v > 0.5;
        seen_ital = true;
      } else if (axis.tag == tag_of("slnt")) {
        // `ital` wins over `slnt` in either order: seen first it blocks this line, seen later it
        // overwrites the result.
        if (!seen_ital) is_italic = v <= -5;
      } else if (axis.tag == tag_of("wght")) {
        is_bold = v > 600;
      }
    }
  }

  FontScore score;
  score.monospace = facts.trait_monospace;
  if (!wanted.empty()) {
    const std::string& first = wanted.front();
    score.exact_style = facts.style_name.size() == first.size() && ascii_lower(facts.style_name) == ascii_lower(first);
  }
  score.italic_matches = is_italic == italic;
  score.bold_matches = is_bold == bold;
  score.style_coverage = style_coverage(facts.style_name, wanted);
  score.glyph_count = uint16_t(std::min<uint32_t>(facts.glyph_count, 65535));
  return score;
}

std::optional<size_t> best_candidate(std::span<const FontScore> scores) {
  if (scores.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i)
    if (scores[i] >= scores[best]) best = i;
  return best;
}

}  // namespace kel::text
