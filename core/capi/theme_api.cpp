// The colour entry point, apart from the surface code: the theme needs only the colour tables.
#include "capi/kel.h"
#include "capi/theme.hpp"

extern "C" void kel_set_colors(const uint8_t* rgb) { kel::set_theme_colors(rgb); }
