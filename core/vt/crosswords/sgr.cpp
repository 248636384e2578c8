#include "vt/crosswords/sgr.hpp"

#include "vt/crosswords/crosswords.hpp"

namespace kel {

std::string_view name(Attr::Kind kind) {
  using K = Attr::Kind;
  switch (kind) {
    case K::Reset: return "Reset";
    case K::Bold: return "Bold";
    case K::Dim: return "Dim";
    case K::Italic: return "Italic";
    case K::Underline: return "Underline";
    case K::DoubleUnderline: return "DoubleUnderline";
    case K::Undercurl: return "Undercurl";
    case K::DottedUnderline: return "DottedUnderline";
    case K::DashedUnderline: return "DashedUnderline";
    case K::BlinkSlow: return "BlinkSlow";
    case K::BlinkFast: return "BlinkFast";
    case K::Reverse: return "Reverse";
    case K::Hidden: return "Hidden";
    case K::Strike: return "Strike";
    case K::CancelBold: return "CancelBold";
    case K::CancelBoldDim: return "CancelBoldDim";
    case K::CancelItalic: return "CancelItalic";
    case K::CancelUnderline: return "CancelUnderline";
    case K::CancelBlink: return "CancelBlink";
    case K::CancelReverse: return "CancelReverse";
    case K::CancelHidden: return "CancelHidden";
    case K::CancelStrike: return "CancelStrike";
    case K::Foreground: return "Foreground";
    case K::Background: return "Background";
    case K::UnderlineColor: return "UnderlineColor";
  }
  return "?";
}

std::string_view name(NamedColor color) {
  static constexpr std::string_view kAnsi[16] = {
      "Black",      "Red",      "Green",      "Yellow",      "Blue",      "Magenta",      "Cyan",      "White",
      "LightBlack", "LightRed", "LightGreen", "LightYellow", "LightBlue", "LightMagenta", "LightCyan", "LightWhite"};
  static constexpr std::string_view kRest[13] = {
      "Foreground", "Background", "Cursor",  "DimBlack", "DimRed",          "DimGreen",      "DimYellow",
      "DimBlue",    "DimMagenta", "DimCyan", "DimWhite", "LightForeground", "DimForeground"};
  const auto v = uint16_t(color);
  if (v < 16) return kAnsi[v];
  if (v >= 256 && v < 269) return kRest[v - 256];
  return "?";
}

namespace {

// The colour of a valid key, written field by field: no optional travels through memory.
inline void set_color(AnsiColor& out, uint32_t key) {
  const uint32_t v = key & 0xFFFFFF;
  switch (key >> 24) {
    case 0x01: out = AnsiColor::Named(NamedColor(v)); break;
    case 0x02: out = AnsiColor::Indexed(uint8_t(v)); break;
    default: out = AnsiColor::Spec(ColorRgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); break;
  }
}

}  // namespace

void apply_attr(Style& s, Attr attr) {
  using K = Attr::Kind;
  namespace f = style_flags;
  auto set_underline = [&](uint16_t bit) { s.flags = uint16_t((s.flags & ~f::kAllUnderlines) | bit); };
  auto set_blink = [&](uint16_t bit) { s.flags = uint16_t((s.flags & ~f::kAllBlinks) | bit); };
  auto clear = [&](uint16_t bits) { s.flags = uint16_t(s.flags & ~bits); };
  switch (attr.kind) {
    case K::Reset: s = Style{}; break;
    case K::Bold: s.flags |= f::kBold; break;
    case K::Dim: s.flags |= f::kDim; break;
    case K::Italic: s.flags |= f::kItalic; break;
    case K::Underline: set_underline(f::kUnderline); break;
    case K::DoubleUnderline: set_underline(f::kDoubleUnderline); break;
    case K::Undercurl: set_underline(f::kCurlyUnderline); break;
    case K::DottedUnderline: set_underline(f::kDottedUnderline); break;
    case K::DashedUnderline: set_underline(f::kDashedUnderline); break;
    case K::BlinkSlow: set_blink(f::kSlowBlink); break;
    case K::BlinkFast: set_blink(f::kFastBlink); break;
    case K::Reverse: s.flags |= f::kReverse; break;
    case K::Hidden: s.flags |= f::kHidden; break;
    case K::Strike: s.flags |= f::kStrikeout; break;
    case K::CancelBold: clear(f::kBold); break;
    case K::CancelBoldDim: clear(f::kBold | f::kDim); break;
    case K::CancelItalic: clear(f::kItalic); break;
    case K::CancelUnderline: clear(f::kAllUnderlines); break;
    case K::CancelBlink: clear(f::kAllBlinks); break;
    case K::CancelReverse: clear(f::kReverse); break;
    case K::CancelHidden: clear(f::kHidden); break;
    case K::CancelStrike: clear(f::kStrikeout); break;
    case K::Foreground: set_color(s.fg, attr.color_key); break;
    case K::Background: set_color(s.bg, attr.color_key); break;
    case K::UnderlineColor:
      if (attr.color_key == 0) {
        s.underline_color.reset();
      } else {
        set_color(s.underline_color.emplace(), attr.color_key);
      }
      break;
  }
}

namespace sgr_detail {

void log_bad_group(const Params& params) {
  log::warn("[csi_dispatch] params={}, intermediates={:?}, should_ignore={}, action={:?}", params.to_string(),
            std::string_view(), false, 'm');
}

}  // namespace sgr_detail

void Crosswords::terminal_attribute(Attr attr) {
  log::trace("Setting attribute: {}", attr);
  apply_attr(grid.cursor.style, attr);
  grid.cursor.style_dirty = true;
}

}  // namespace kel
