/*
 * Supplies the printable names of attributes and named colours that the formatters use, and
 * applies a single attribute to the terminal's cursor with a trace line.
 */
#include "vt/crosswords/sgr.hpp"

#include "vt/crosswords/crosswords.hpp"

namespace kel {

// The views point to string literals, so they stay valid for the whole run.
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
  // Reached only by a value outside the enum. As the switch has no default, a compiler that warns
  // about unhandled enumerators will report a new kind without a name.
  return "?";
}

std::string_view name(NamedColor color) {
  static constexpr std::string_view kAnsi[16] = {
      "Black",      "Red",      "Green",      "Yellow",      "Blue",      "Magenta",      "Cyan",      "White",
      "LightBlack", "LightRed", "LightGreen", "LightYellow", "LightBlue", "LightMagenta", "LightCyan", "LightWhite"};
  // Ordered by colour value from 256 on: 256 is Foreground, 268 is DimForeground. A new value
  // needs its name at the matching place and a higher bound below.
  static constexpr std::string_view kRest[13] = {
      "Foreground", "Background", "Cursor",  "DimBlack", "DimRed",          "DimGreen",      "DimYellow",
      "DimBlue",    "DimMagenta", "DimCyan", "DimWhite", "LightForeground", "DimForeground"};
  const auto v = uint16_t(color);
  if (v < 16) return kAnsi[v];
  if (v >= 256 && v < 269) return kRest[v - 256];
  return "?";
}

// The change itself is left to PenWriter, so traced and untraced handling cannot drift apart.
void Crosswords::terminal_attribute(Attr attr) {
  log::trace("Setting attribute: {}", attr);
  PenWriter{grid.cursor}.terminal_attribute(attr);
}

}  // namespace kel
