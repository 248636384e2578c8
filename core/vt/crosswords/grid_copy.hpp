// A copy of a grid's text to read apart from the terminal: the saved scrollback is written from
// it with the terminal's lock released, so that the reader thread waits only for the copy.
#pragma once

#include <cstddef>
#include <functional>

#include "vt/crosswords/grid.hpp"

namespace kel {

// Cells copied per hold of the lock by copy_grid_sliced: half a megabyte, some tenths of a
// millisecond.
inline constexpr size_t kCopiedCellsPerSlice = size_t(1) << 16;

// A grid ready to take a copy of one of `lines` rows in all of `columns` cells with `styles`
// style ids, plus room for the lines a flood adds meanwhile (up to `max_lines`). Made without the
// lock, so that the copy under it allocates nothing while those sizes hold.
Grid make_grid_copy(size_t lines, size_t columns, size_t styles, size_t max_lines);

// Under the lock of `from`'s terminal: every row of its history and screen, oldest first, becomes
// a screen row of `to`, which then has no history, with the style keys and the extras records
// the cells name. Only what the text is made of is copied (cells, styles, extras): `to` is for
// reading (serialise_scrollback), not for printing into. Rows `to` lacks or that have another
// width are made here.
void copy_grid(const Grid& from, Grid& to);

// The same for the grid `source` gives (asked again after each release: the screens swap), with
// the lock held by the caller and released between slices of history rows in `between_slices`
// (which must take it back). History rows never change while they stay, but for the last cell
// of the row just above the screen (a wide character's spacer, dropped when the top row is
// written), which is copied only in the last slice; the ids they name stay in use: rows copied that leave the history meanwhile are dropped, so that the copy is the
// grid as it is at the last slice. A resize starts the copy over (after three, the rest goes in
// one hold). The screen, the style keys and the extras go in the last slice.
void copy_grid_sliced(const std::function<const Grid&()>& source, Grid& to,
                      const std::function<void()>& between_slices, size_t cells_per_slice = kCopiedCellsPerSlice);

}  // namespace kel
