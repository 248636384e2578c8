// Operations whose behaviour arrives with later work; each does nothing until then.
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

// Graphics attributes (XTSMGRAPHICS).
void Crosswords::graphics_attribute(uint16_t, uint16_t) {}

// Sixel colour registers shared between images: there are none yet.
void Crosswords::discard_shared_sixel_registers() {}

// Image pieces: there are none yet.
bool Crosswords::holds_image_pieces(const Grid&) const { return false; }
void Crosswords::follow_line_remap(const Grid&, const std::vector<int32_t>&) {}
void Crosswords::shift_atlas_placements_in_region(LineRange, int64_t) {}

// Sixel images: no decoder yet, so a DCS q string is received as unhandled.
void Crosswords::start_sixel(std::span<const uint16_t>) {}
bool Crosswords::sixel_put(uint8_t) { return false; }
bool Crosswords::sixel_finish() { return false; }

// Custom glyphs: payloads are dropped until the protocol exists.
void Crosswords::glyph_protocol(std::string_view) {}
// iTerm2 inline images: dropped until the image protocol exists.
void Crosswords::insert_iterm2_image(std::span<const std::string_view>) {}

}  // namespace kel
