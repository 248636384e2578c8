// The embedded symbols font handed to the app; the bytes live with the renderer's fonts.
#include "capi/kel.h"
#include "renderer/font_embedded.hpp"

extern "C" const uint8_t* kel_symbols_nerd_font(size_t* size) {
  auto font = kel::renderer::embedded_symbols_font();
  if (size) *size = font.size();
  return font.data();
}
