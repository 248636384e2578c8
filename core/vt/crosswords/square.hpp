// One terminal cell as a 64-bit word. A cell owns no memory: what does not fit in the word lives
// in the grid's style and extras tables, addressed by 16-bit ids. Rows are therefore flat arrays
// that can be filled, copied and rotated in bulk.
//
//   bits  0-20  code point (0 = no character)
//   bits 21-22  width class (Width)
//   bit  23     soft-wrap mark
//   bit  24     reserved
//   bit  25     hyperlink mark (the extras carry a hyperlink)
//   bit  26     grapheme mark (the extras carry zero-width code points)
//   bits 27-29  reserved
//   bits 30-31  content tag (Tag)
//   tag Char:    bits 32-47 style id, bits 48-63 extras id
//   tag Palette: bits 32-39 background palette index
//   tag Rgb:     bits 32-39 red, 40-47 green, 48-55 blue (background)
#pragma once

#include <cstdint>

#include "vt/crosswords/color.hpp"

namespace kel {

enum class Width : uint8_t {
  Narrow = 0,
  Wide = 1,               // left half of a double-width character
  WideSpacer = 2,         // right half of a double-width character (holds U+0020)
  LeadingWideSpacer = 3,  // last cell of a row left empty because the wide character wrapped
};

enum class Tag : uint8_t {
  Char = 0,     // character cell: style id and extras id
  Palette = 1,  // colour-only cell with a palette background
  Rgb = 2,      // colour-only cell with an RGB background (3 is read as 2)
};

struct Square {
  static constexpr uint64_t kCodepointMask = 0x1FFFFF;
  static constexpr int kWidthShift = 21;
  static constexpr uint64_t kWidthMask = uint64_t(3) << kWidthShift;
  static constexpr uint64_t kWrapBit = uint64_t(1) << 23;
  static constexpr uint64_t kHyperlinkBit = uint64_t(1) << 25;
  static constexpr uint64_t kGraphemeBit = uint64_t(1) << 26;
  static constexpr uint64_t kReservedMask = (uint64_t(1) << 24) | (uint64_t(7) << 27);
  static constexpr int kTagShift = 30;
  static constexpr uint64_t kTagMask = uint64_t(3) << kTagShift;
  static constexpr int kStyleShift = 32;
  static constexpr uint64_t kStyleMask = uint64_t(0xFFFF) << kStyleShift;
  static constexpr int kExtrasShift = 48;
  static constexpr uint64_t kExtrasMask = uint64_t(0xFFFF) << kExtrasShift;
  // Bits of the cursor's template cell that every written character cell takes over: the marks
  // (23-26) and the style and extras ids (32-63).
  static constexpr uint64_t kTemplateMask = (uint64_t(0xF) << 23) | kStyleMask | kExtrasMask;

  uint64_t bits = 0;

  constexpr Square() = default;
  constexpr explicit Square(uint64_t b) : bits(b) {}

  // A character cell.
  static constexpr Square character(char32_t cp, Width w = Width::Narrow, uint16_t style_id = 0,
                                    uint16_t extras_id = 0) {
    return Square((uint64_t(cp) & kCodepointMask) | uint64_t(w) << kWidthShift |
                  uint64_t(style_id) << kStyleShift | uint64_t(extras_id) << kExtrasShift);
  }
  // A colour-only cell (what erasing with a non-default background leaves).
  static constexpr Square palette_bg(uint8_t index) {
    return Square(uint64_t(Tag::Palette) << kTagShift | uint64_t(index) << kStyleShift);
  }
  static constexpr Square rgb_bg(ColorRgb c) {
    return Square(uint64_t(Tag::Rgb) << kTagShift | uint64_t(c.r) << 32 | uint64_t(c.g) << 40 |
                  uint64_t(c.b) << 48);
  }
  // The blank a scroll or region reset leaves: the template's style id alone.
  static constexpr Square blank_of(Square tmpl) { return Square(tmpl.bits & kStyleMask); }

  constexpr char32_t codepoint() const { return char32_t(bits & kCodepointMask); }
  constexpr Width width() const { return Width((bits & kWidthMask) >> kWidthShift); }
  constexpr bool is_wrapped() const { return bits & kWrapBit; }
  constexpr bool has_hyperlink_mark() const { return bits & kHyperlinkBit; }
  constexpr bool has_grapheme_mark() const { return bits & kGraphemeBit; }
  constexpr Tag tag() const {
    uint64_t t = (bits & kTagMask) >> kTagShift;
    return t == 0 ? Tag::Char : t == 1 ? Tag::Palette : Tag::Rgb;
  }
  constexpr bool is_char_cell() const { return (bits & kTagMask) == 0; }
  constexpr bool is_color_only() const { return !is_char_cell(); }
  // Ids are 0 for colour-only cells.
  constexpr uint16_t style_id() const { return is_char_cell() ? uint16_t(bits >> kStyleShift) : 0; }
  constexpr uint16_t extras_id() const { return is_char_cell() ? uint16_t(bits >> kExtrasShift) : 0; }
  constexpr uint8_t palette_index() const { return uint8_t(bits >> 32); }
  constexpr ColorRgb rgb() const { return ColorRgb{uint8_t(bits >> 32), uint8_t(bits >> 40), uint8_t(bits >> 48)}; }
  // The background a colour-only cell carries.
  constexpr AnsiColor background() const {
    return tag() == Tag::Palette ? AnsiColor::Indexed(palette_index()) : AnsiColor::Spec(rgb());
  }

  constexpr Square with_codepoint(char32_t cp) const {
    return Square((bits & ~kCodepointMask) | (uint64_t(cp) & kCodepointMask));
  }
  constexpr Square with_width(Width w) const {
    return Square((bits & ~kWidthMask) | uint64_t(w) << kWidthShift);
  }
  constexpr Square with_wrap(bool on) const { return Square(on ? bits | kWrapBit : bits & ~kWrapBit); }
  constexpr Square with_hyperlink_mark(bool on) const {
    return Square(on ? bits | kHyperlinkBit : bits & ~kHyperlinkBit);
  }
  constexpr Square with_grapheme_mark(bool on) const {
    return Square(on ? bits | kGraphemeBit : bits & ~kGraphemeBit);
  }
  constexpr Square with_style_id(uint16_t id) const {
    return Square((bits & ~kStyleMask) | uint64_t(id) << kStyleShift);
  }
  constexpr Square with_extras_id(uint16_t id) const {
    return Square((bits & ~kExtrasMask) | uint64_t(id) << kExtrasShift);
  }

  constexpr bool operator==(const Square&) const = default;
};

static_assert(sizeof(Square) == 8);

}  // namespace kel
