/*
 * Keeps the selection on its text after a resize, and drops it when the text was rewrapped or has
 * left the grid.
 */
#include <algorithm>

#include "vt/crosswords/crosswords.hpp"

namespace kel {

void Crosswords::follow_selection(int64_t moved, bool columns_changed) {
  if (!selection) return;
  // Rewrapped text lies at other cells: the old span would cover something else.
  if (columns_changed) {
    selection.reset();
    return;
  }
  const Line top = grid.topmost_line();
  const Line bottom = grid.bottommost_line();
  selection->start.point.line += Line(moved);
  selection->end.point.line += Line(moved);
  const Line upper = std::min(selection->start.point.line, selection->end.point.line);
  const Line lower = std::max(selection->start.point.line, selection->end.point.line);
  // Tested before the clamp below, which would otherwise pin a selection lying wholly outside the
  // grid to its edge line, over text nobody selected.
  if (lower < top || upper > bottom) {
    selection.reset();
    return;
  }
  const Column last = grid.columns == 0 ? 0 : Column(grid.columns - 1);
  for (Anchor* anchor : {&selection->start, &selection->end}) {
    anchor->point.line = std::clamp(anchor->point.line, top, bottom);
    anchor->point.column = std::min(anchor->point.column, last);
  }
}

}  // namespace kel
