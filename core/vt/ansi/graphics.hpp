// The per-terminal image store.
#pragma once

namespace kel {

struct Graphics {
  // Cell size in pixels: text-area width / columns and height / lines, 0 when unknown.
  float cell_width = 0;
  float cell_height = 0;
};

}  // namespace kel
