#include <algorithm>

#include "vt/crosswords/crosswords.hpp"

namespace kel {

void Crosswords::clamp_selection_to_grid() {
  if (!selection) return;
  const Line top = grid.topmost_line();
  const Line bottom = grid.bottommost_line();
  const Column last = grid.columns == 0 ? 0 : Column(grid.columns - 1);
  for (Anchor* anchor : {&selection->start, &selection->end}) {
    anchor->point.line = std::clamp(anchor->point.line, top, bottom);
    anchor->point.column = std::min(anchor->point.column, last);
  }
}

}  // namespace kel
