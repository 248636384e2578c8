// Kitty virtual placements: an image shown through placeholder cells (U+10EEEE) that carry the
// image id in their foreground colour, the placement id in their underline colour and the image
// row, column and the id's high byte in their combining marks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "vt/ansi/kitty_placement.hpp"

namespace kel {

inline constexpr char32_t kPlaceholderChar = 0x10EEEE;

struct VirtualPlacement {
  uint32_t image_id = 0;
  uint32_t placement_id = 0;
  uint32_t columns = 0, rows = 0;  // 0: automatic
  uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  uint64_t order = 0;  // insertion order, for the cap
};

// The number a row/column diacritic encodes, or none for a mark not in the list.
std::optional<uint32_t> diacritic_index(char32_t mark);
// The mark that encodes `index` (0-296), for tests and programs that write placeholders.
char32_t diacritic_for(uint32_t index);

// A cell colour in the render state's packed form: byte 0 the kind (0 named, 1 RGB in bytes 1-3,
// 2 palette index in byte 1, 0xFF none).
using PackedCellColor = std::array<uint8_t, 4>;

struct IncompletePlacement {
  std::optional<uint32_t> row;
  std::optional<uint32_t> column;
  uint32_t image_id_low = 0;
  uint32_t placement_id = 0;
  uint32_t cell_count = 1;
  std::optional<uint8_t> image_id_high;

  static IncompletePlacement from_cell(PackedCellColor fg, PackedCellColor underline,
                                       std::span<const char32_t> combining);
};

// (image id, placement id) or, for placement id 0, (image id, 0) or the image's lowest id.
const VirtualPlacement* resolve_virtual_placement(const std::map<uint64_t, VirtualPlacement>& table,
                                                  uint32_t image_id, uint32_t placement_id);

struct PlaceholderRun {
  uint32_t image_id = 0;
  uint32_t placement_id = 0;
  uint32_t row = 0;           // row of the image box
  uint32_t first_column = 0;  // first column of the box it shows
  uint32_t cell_count = 0;
};

std::optional<KittyOverlayGeometry> compute_run_geometry(const PlaceholderRun& run, uint32_t columns, uint32_t rows,
                                                         uint64_t iw, uint64_t ih, uint32_t src_x, uint32_t src_y,
                                                         uint32_t src_w, uint32_t src_h, uint64_t screen_row,
                                                         uint64_t screen_column, float cell_width, float cell_height,
                                                         float origin_x, float origin_y);

}  // namespace kel
