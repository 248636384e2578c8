// The embedded fonts, valid for the life of the process and never written.
#pragma once

#include <cstdint>
#include <span>

namespace kel::renderer {

// The default family ("cascadiacode"): variable fonts with a `wght` axis reaching 700.
std::span<const uint8_t> embedded_upright_font();
std::span<const uint8_t> embedded_italic_font();
// The Nerd Font symbol set, handed to the app by kel_symbols_nerd_font.
std::span<const uint8_t> embedded_symbols_font();

}  // namespace kel::renderer
