/*
 * Renders an event as text: std::visit picks the Describe overload for the alternative held, and
 * free text passes through escape_bytes, so a line break inside a title or path cannot split the
 * output.
 */
#include "vt/crosswords/event.hpp"

#include <fmt/format.h>

namespace kel {

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Unsigned, because as a signed char a byte from 0x80 up would be negative and pass the c < 0x20
  // test below; as it is, UTF-8 text goes through unchanged.
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x1b: out += "\\e"; break;
      // Doubled, so that a backslash followed by n in the input stays distinct from an escaped
      // line feed.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Two hex digits, padded: the byte 7 becomes \x07.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {

// One overload for each alternative and no catch-all, so an alternative added to KelEvent without
// its overload here fails to compile.
struct Describe {
  std::string operator()(const event::Redraw&) const { return "redraw"; }
  std::string operator()(const event::Title& e) const { return "title " + escape_bytes(e.title); }
  std::string operator()(const event::ClipboardStore& e) const {
    // fmt prints a uint8_t as a number, so kind 0 shows as the digit 0, not as a NUL byte.
    return fmt::format("clipboard-store {} {}", e.kind, escape_bytes(e.text));
  }
  std::string operator()(const event::ClipboardLoad& e) const {
    return fmt::format("clipboard-load {}", e.kind);
  }
  std::string operator()(const event::WriteBack& e) const { return "writeback " + escape_bytes(e.bytes); }
  std::string operator()(const event::CursorBlinkChanged&) const { return "cursor-blink-changed"; }
  std::string operator()(const event::Progress& e) const {
    // Tests whether a value is present, not whether it is nonzero: state 1 with value 0 gives
    // "progress 1 0".
    return e.value ? fmt::format("progress {} {}", e.state, *e.value) : fmt::format("progress {}", e.state);
  }
  std::string operator()(const event::Bell&) const { return "bell"; }
  std::string operator()(const event::PointerStateChanged&) const { return "pointer-state-changed"; }
  std::string operator()(const event::WorkingDirectory& e) const {
    return "working-directory " + escape_bytes(e.path);
  }
  std::string operator()(const event::Notify& e) const {
    return "notify " + escape_bytes(e.title) + " | " + escape_bytes(e.body);
  }
  std::string operator()(const event::ColorQuery& e) const { return fmt::format("color-query {}", e.index); }
  std::string operator()(const event::TextAreaSizeQuery&) const { return "text-area-size-query"; }
  std::string operator()(const event::ColorChanged& e) const {
    if (!e.color) return fmt::format("color-changed {} none", e.index);
    // With r 255, g 128 and b 0 the colour reads #ff8000.
    return fmt::format("color-changed {} #{:02x}{:02x}{:02x}", e.index, e.color->r, e.color->g, e.color->b);
  }
  std::string operator()(const event::UpdateGraphics&) const { return "update-graphics"; }
  std::string operator()(const event::GlyphRegistryCreated&) const { return "glyph-registry-created"; }
  std::string operator()(const event::GlyphQuery& e) const {
    // At least four digits: 0x41 gives U+0041, while 0x1F600 keeps its five.
    return fmt::format("glyph-query U+{:04X}", e.codepoint);
  }
  std::string operator()(const event::ChildExit&) const { return "child-exit"; }
  std::string operator()(const event::ChildExitStatus& e) const {
    return fmt::format("child-exit-status {} {}", e.tag, e.payload);
  }
};

}  // namespace

std::string describe(const KelEvent& event) { return std::visit(Describe{}, event); }

}  // namespace kel
