// The size of a pane as the terminal and the pseudo-terminal see it.
#pragma once

#include <cstdint>

namespace kel {

struct WindowSize {
  uint16_t rows = 0;       // screen lines
  uint16_t columns = 0;
  uint16_t width_px = 0;   // text area
  uint16_t height_px = 0;
  constexpr bool operator==(const WindowSize&) const = default;
};

}  // namespace kel
