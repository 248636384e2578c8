// Operations whose behaviour arrives with later work; each does nothing until then.
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

// Sixel images: no decoder yet, so a DCS q string is received as unhandled.
void Crosswords::start_sixel(const Params&) {}
bool Crosswords::sixel_put(uint8_t) { return false; }
bool Crosswords::sixel_finish() { return false; }

// Custom glyphs and kitty graphics: payloads are dropped until their protocols exist.
void Crosswords::glyph_protocol(std::string_view) {}
void Crosswords::kitty_graphics(std::string_view) {}

}  // namespace kel

namespace kel {

// Printing, controls and scrolling.
void Crosswords::print_codepoints(std::span<const char32_t>) {}
void Crosswords::print_ascii(std::string_view) {}
void Crosswords::input(char32_t) {}
void Crosswords::wrapline() {}
void Crosswords::split_wide_seam(Line, Column, bool) {}
void Crosswords::bell() { emit(event::Bell{}); }
void Crosswords::backspace() {}
void Crosswords::put_tab() {}
void Crosswords::linefeed() {}
void Crosswords::carriage_return() {}
void Crosswords::set_active_charset(CharsetIndex index) { active_charset = index; }
void Crosswords::scroll_up_relative(Line, size_t) {}
void Crosswords::scroll_down_relative(Line, size_t) {}
void Crosswords::set_scrolling_region(size_t, std::optional<size_t>) {}

}  // namespace kel
