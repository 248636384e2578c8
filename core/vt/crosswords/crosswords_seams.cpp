// Operations whose behaviour arrives with later work; each does nothing until then.
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

// Modes.
void Crosswords::set_mode(Mode) {}
void Crosswords::unset_mode(Mode) {}
void Crosswords::set_private_mode(PrivateMode) {}
void Crosswords::unset_private_mode(PrivateMode) {}
void Crosswords::report_mode(Mode) {}
void Crosswords::report_private_mode(PrivateMode) {}

// Device and window reports.
void Crosswords::device_status(uint16_t) {}
void Crosswords::identify_terminal(std::optional<char>) {}
void Crosswords::report_version() {}
void Crosswords::text_area_size_pixels() {}
void Crosswords::cells_size_pixels() {}
void Crosswords::text_area_size_chars() {}
void Crosswords::report_keyboard_mode() {}
void Crosswords::graphics_attribute(uint16_t, uint16_t) {}

// Alternate screen and column mode.
void Crosswords::swap_alt() {}
void Crosswords::deccolm() {}

// Image pieces: there are none yet.
void Crosswords::clip_atlas_placements(Line, Column, Column) {}
void Crosswords::shift_atlas_placements_in_region(LineRange, int64_t) {}
void Crosswords::expire_atlas_placements() {}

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
void Crosswords::split_wide_seam(Line, Column, Square) {}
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
