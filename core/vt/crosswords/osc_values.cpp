/*
 * Picks the clipboard an OSC 52 letter names, decodes the data of a clipboard write, and builds
 * the escape sequences that answer clipboard and colour queries.
 */
#include "vt/crosswords/osc_values.hpp"

#include <span>

#include <fmt/format.h>

#include "support/base64.hpp"
#include "support/utf8.hpp"

namespace kel::osc {

std::optional<ClipboardKind> clipboard_kind(uint8_t letter) {
  switch (letter) {
    case 'c': return ClipboardKind::Clipboard;
    case 'p':
    case 's': return ClipboardKind::Selection;
    default: return std::nullopt;
  }
}

std::optional<std::string> decode_clipboard_data(std::string_view data) {
  auto text = base64::decode_to_string(data);
  // Base64 can carry arbitrary bytes, so decoded data that is not UTF-8 is refused just like bad
  // base64.
  if (!text || !utf8::validate(*text).valid) return std::nullopt;
  return text;
}

std::string format_clipboard_reply(uint8_t letter, std::string_view text, std::string_view terminator) {
  std::string out = "\x1b]52;";
  out.push_back(char(letter));
  out.push_back(';');
  base64::encode_append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  out.append(terminator);
  return out;
}

std::string format_color_reply(std::string_view prefix, ColorRgb color, std::string_view terminator) {
  // Each 8-bit channel is printed twice to make 16 bits: ff becomes ffff, 80 becomes 8080.
  return fmt::format("\x1b]{};rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}{}", prefix, color.r, color.r,
                     color.g, color.g, color.b, color.b, terminator);
}

}  // namespace kel::osc
