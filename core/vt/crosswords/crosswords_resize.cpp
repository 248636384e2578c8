// A new pane size: the one resize entry point of the terminal.
#include <algorithm>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

float cell_extent(uint16_t pixels, size_t count) {
  return pixels == 0 || count == 0 ? 0.0f : float(pixels) / float(count);
}

}  // namespace

void Crosswords::resize(WindowSize size) {
  const size_t lines = std::max<size_t>(size.rows, 2);
  const size_t cols = std::max<size_t>(size.columns, 2);
  const float cell_width = cell_extent(size.width_px, cols);
  const float cell_height = cell_extent(size.height_px, lines);

  const bool cell_changed = cell_width != graphics.cell_width || cell_height != graphics.cell_height;
  if (lines == screen_lines() && cols == columns()) {
    graphics.cell_width = cell_width;
    graphics.cell_height = cell_height;
    if (cell_changed) rescale_kitty_placements();
    log::debug("Crosswords::resize dimensions unchanged");
    return;
  }

  // How far the active screen's text moves down: history coming back onto a taller screen, or
  // lines pushed into it by a cursor that would fall off a shorter one.
  const int64_t old_lines = int64_t(screen_lines());
  const int64_t cursor_line = int64_t(grid.cursor.point.line);
  const int64_t moved = std::min<int64_t>(
      std::max<int64_t>(int64_t(lines) - old_lines, std::min<int64_t>(0, int64_t(lines) - cursor_line - 1)),
      int64_t(grid.history_size()));
  const bool columns_changed = cols != columns();

  // The main screen is reflowed whether it is shown or not; the alternate one is cut or padded.
  const bool alt = has(TerminalMode::AlternateScreen);
  Grid& main_grid = alt ? other_grid : grid;
  Grid& alt_grid = alt ? grid : other_grid;
  main_grid.track_line_remap = holds_images(main_grid);
  alt_grid.track_line_remap = holds_images(alt_grid);
  main_grid.resize(true, lines, cols);
  alt_grid.resize(false, lines, cols);
  for (Grid* g : {&main_grid, &alt_grid}) {
    g->track_line_remap = false;
    if (auto remap = g->take_line_remap()) follow_line_remap(*g, *remap);
  }
  graphics.cell_width = cell_width;
  graphics.cell_height = cell_height;
  rescale_kitty_placements();
  expire_atlas_placements();

  scroll_region = LineRange{0, Line(lines)};
  // New columns get the default stops, one every 8 columns.
  const size_t old_columns = tabs.size();
  tabs.resize(cols);
  for (size_t c = old_columns; c < cols; ++c) tabs[c] = c % 8 == 0;
  const bool was_full = damage.full;
  damage = TermDamageState(lines);
  if (!was_full) emit(event::Redraw{});
  follow_selection(moved, columns_changed);
}

}  // namespace kel
