// The font configuration a font library is built from, and the parsers of its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/font_handle.hpp"

namespace kel::renderer {

// The family key of the embedded fonts.
inline constexpr std::string_view kDefaultFamily = "cascadiacode";

struct BrightloomFont {
  std::string family{kDefaultFamily};
  std::optional<std::string> style;  // a face name such as "Light"; none asks by bold and italic
  std::optional<uint16_t> weight;    // applied as the `wght` variation of the found face

  // Whether `family` names the embedded fonts: spaces, surrounding white space and case aside.
  static bool is_default_family(std::string_view family);
  friend bool operator==(const BrightloomFont&, const BrightloomFont&) = default;
};

struct SymbolMapEntry {
  std::string start;  // hexadecimal code points, end exclusive
  std::string end;
  std::string family;
};

struct BrightloomFonts {
  BrightloomFont regular, bold, italic, bold_italic;
  std::optional<std::vector<std::string>> features;
  std::optional<std::string> family_override;
  std::optional<std::vector<SymbolMapEntry>> symbol_map;
  std::optional<std::vector<std::string>> extra_font_dirs;
  float size = 14.0f;  // points; carried for the renderer
  bool hinting = true;
  bool suppress_not_found = false;
};

struct BrightloomErrors {
  std::vector<BrightloomFont> fonts_not_found;
};

enum class Slot : uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };
constexpr bool slot_bold(Slot s) { return uint8_t(s) & 1; }
constexpr bool slot_italic(Slot s) { return uint8_t(s) >= 2; }
std::string_view slot_name(Slot s);

// Entries such as "liga", "+kern", "-calt", "ss01=2"; invalid ones are skipped with a warning.
std::vector<text::FontFeature> parse_font_features(std::span<const std::string> entries);

// Hexadecimal code point with an optional leading "+"; none unless a Unicode scalar value.
std::optional<uint32_t> parse_unicode(std::string_view text);

// The PostScript name (name id 6), else the family name (id 1), of face `index` of the bytes.
std::optional<std::string> parse_postscript_name(std::span<const uint8_t> bytes, uint32_t index);

}  // namespace kel::renderer
