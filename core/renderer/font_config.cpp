/*
 * Turns the font configuration's texts into values: feature entries into tag and value pairs,
 * hexadecimal text into code points, and a family name into a yes or no for the embedded family.
 * It also reads a face's name straight from font file bytes: parse_postscript_name locates the
 * table with find_table, name_record picks a record in it, and utf16be_to_utf8 decodes that
 * record. No state is kept between calls. Bad input comes back as an empty optional or span, and
 * offsets read from a font are checked against the byte count before they are followed.
 */
#include "renderer/font_config.hpp"

#include <charconv>
#include <cstring>

#include "support/log.hpp"

namespace kel::renderer {

namespace {

// White_Space code points, in UTF-8, beyond ASCII's.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Returns a view into the argument's own characters, so the result must not outlive them.
std::string_view trim(std::string_view s) {
  // ASCII and wide spaces can alternate, so passes repeat until one removes nothing. For U+3000,
  // space, "x", the first pass drops the U+3000, the second the space, and the third ends the
  // loop.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1), changed = true;
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1), changed = true;
    for (std::string_view w : kWideSpaces) {
      if (s.starts_with(w)) s.remove_prefix(w.size()), changed = true;
      if (s.ends_with(w)) s.remove_suffix(w.size()), changed = true;
    }
  }
  return s;
}

// Packs the characters big-endian, padding a short tag with spaces on the right: "kern" gives
// 0x6B65726E and "ss1" gives 0x73733120.
std::optional<uint32_t> feature_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > 4) return std::nullopt;
  uint32_t value = 0;
  // A tag is four printable ASCII characters; a control byte (a NUL above all, which would make
  // the tag 0) names no feature.
  for (size_t i = 0; i < 4; ++i) {
    unsigned char c = i < tag.size() ? static_cast<unsigned char>(tag[i]) : ' ';
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    value = value << 8 | c;
  }
  return value;
}

std::optional<uint16_t> feature_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check is what rejects "2x". A
  // minus sign fails as well, because the target is unsigned.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return uint16_t(value);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The result is a view into `bytes`; it is empty when the face or the table is missing or a range
// runs past the end.
std::span<const uint8_t> find_table(std::span<const uint8_t> bytes, uint32_t index, uint32_t tag) {
  size_t face = 0;
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "ttcf", 4) == 0) {
    // A collection lists its faces' offsets from byte 12, four bytes each, so index 1 is read at
    // byte 16. A plain font file has only face 0.
    if (index >= be32(&bytes[8]) || 12 + size_t(index) * 4 + 4 > bytes.size()) return {};
    face = be32(&bytes[12 + size_t(index) * 4]);
  } else if (index != 0) {
    return {};
  }
  if (face + 12 > bytes.size()) return {};
  uint16_t tables = be16(&bytes[face + 4]);
  for (uint16_t t = 0; t < tables; ++t) {
    size_t record = face + 12 + size_t(t) * 16;
    if (record + 16 > bytes.size()) return {};
    if (be32(&bytes[record]) != tag) continue;
    size_t offset = be32(&bytes[record + 8]), length = be32(&bytes[record + 12]);
    // The offset is tested first, so the subtraction can't wrap below zero.
    if (offset > bytes.size() || length > bytes.size() - offset) return {};
    return bytes.subspan(offset, length);
  }
  return {};
}

std::optional<std::string> utf16be_to_utf8(std::span<const uint8_t> s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    uint32_t cp = be16(&s[i]);
    // A low surrogate with no high one before it makes the whole string invalid; nothing is
    // replaced or skipped.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= s.size()) return std::nullopt;
      uint32_t low = be16(&s[i + 2]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra
      // step of i passes over the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F)),
          out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> name_record(std::span<const uint8_t> name, uint16_t wanted_id) {
  if (name.size() < 6) return std::nullopt;
  uint16_t count = be16(&name[2]);
  size_t storage = be16(&name[4]);
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = 6 + size_t(i) * 12;
    if (at + 12 > name.size()) return std::nullopt;
    uint16_t platform = be16(&name[at]), encoding = be16(&name[at + 2]), id = be16(&name[at + 6]);
    size_t length = be16(&name[at + 8]), offset = be16(&name[at + 10]);
    // This runs before the id is compared, so a malformed record ahead of the wanted one ends the
    // search with no name.
    if (platform > 4 || storage + offset + length > name.size()) return std::nullopt;
    if (id != wanted_id) continue;
    // Only records held as UTF-16 are decoded; a match under another platform or encoding is
    // passed over and the loop goes on to later records.
    if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1)))
      return utf16be_to_utf8(name.subspan(storage + offset, length));
  }
  return std::nullopt;
}

}  // namespace

bool BrightloomFont::is_default_family(std::string_view family) {
  std::string squeezed;
  // Spaces go from inside the name too, so "Cascadia Code" becomes "cascadiacode" and matches.
  // Other white space is removed only at the ends, by trim.
  for (char c : family)
    if (c != ' ') squeezed += c;
  std::string lowered(trim(squeezed));
  // Only ASCII letters can lower-case into the key, so ASCII rules decide the comparison.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lowered == kDefaultFamily;
}

std::string_view slot_name(Slot s) {
  switch (s) {
    case Slot::Regular: return "Regular";
    case Slot::Bold: return "Bold";
    case Slot::Italic: return "Italic";
    case Slot::BoldItalic: return "BoldItalic";
  }
  return "Regular";
}

std::vector<text::FontFeature> parse_font_features(std::span<const std::string> entries) {
  std::vector<text::FontFeature> out;
  for (const std::string& given : entries) {
    std::string_view entry = trim(given);
    std::optional<uint32_t> tag;
    std::optional<uint16_t> value;
    // The sign is tested before '=', so "+ss01=2" is read as the six-character tag "ss01=2" and
    // rejected. Of valid entries, "-calt" gives 0, "liga" gives 1 and "ss01=2" gives 2.
    if (entry.starts_with('+') || entry.starts_with('-')) {
      tag = feature_tag(trim(entry.substr(1)));
      value = entry.front() == '+' ? 1 : 0;
    } else if (size_t eq = entry.find('='); eq != std::string_view::npos) {
      tag = feature_tag(trim(entry.substr(0, eq)));
      value = feature_value(trim(entry.substr(eq + 1)));
    } else {
      tag = feature_tag(entry);
      value = 1;
    }
    if (!tag || !value) {
      log::warn("ignoring invalid font feature '{}'", given);
      continue;
    }
    out.push_back({*tag, *value});
  }
  return out;
}

std::optional<uint32_t> parse_unicode(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  // Base 16 takes digits only: "+E0A0" gives 0xE0A0, while "0xE0A0" stops at the x and fails the
  // end check.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

std::optional<std::string> parse_postscript_name(std::span<const uint8_t> bytes, uint32_t index) {
  auto name = find_table(bytes, index, text::tag_of("name"));
  // Name id 1 is tried when id 6 is absent and also when its record can't be decoded.
  if (auto ps = name_record(name, 6)) return ps;
  return name_record(name, 1);
}

}  // namespace kel::renderer
