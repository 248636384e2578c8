// The ring of rows behind a grid: the screen at the bottom, the history above it. Slots run from
// the bottom screen line upward, so scrolling the whole screen is a change of `bottom_at`; no
// row moves and, once the ring has its full size, nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vt/crosswords/row.hpp"

namespace kel {

// Signed screen line: 0 is the top of the screen, negative lines are history (-1 the newest).
using Line = int32_t;
// Column index, 0 at the left.
using Column = uint32_t;

struct Storage {
  // The ring grows in steps of this many rows and is trimmed only when more than this many
  // unused slots remain.
  static constexpr size_t kGrowStep = 1000;
  // Rows removed from the ring that are kept for reuse.
  static constexpr size_t kMaxSpare = 1000;

  std::vector<Row> slots;
  std::vector<Row> spare;
  // Where the screen sits in the ring, in bytes into `slots`, so that finding a row is a
  // subtract and a compare: a line feed or a print would otherwise multiply (or divide) by
  // sizeof(Row), and keep more registers. `bottom_at` is the bottom screen line's slot, `top_at`
  // the top one's before the wrap (under 2 * span), `span` the bytes of `slots`. Only place()
  // and the line feed (Grid::recycle_oldest_row) move them; place() follows every change of
  // the number of slots.
  size_t bottom_at = 0;
  size_t top_at = 0;
  size_t span = 0;
  size_t visible_rows = 0;  // screen lines
  size_t len = 0;           // rows in use: history + screen
  // Per style id, how often it appears in the counted ids (Row::counted_styles) of the counted
  // rows of `slots`. Empty when not kept: then the next reclaim counts every row afresh. Whatever
  // takes rows out of the ring (truncate, resize) empties it.
  std::vector<uint32_t> style_counts;
  // Per extras id, the absolute line (modulo 2^32) of the newest history row the extras reclaim
  // found it in, for rows that entered the history before absolute line `extras_seen_to`. Empty
  // when not kept: then the next reclaim reads every row. Whatever moves rows within the history
  // or changes their ids there (a resize) empties it.
  std::vector<uint32_t> extras_seen;
  uint64_t extras_seen_to = 0;
  // The extras reclaim's working buffers, kept so that once they have their size it allocates
  // nothing.
  std::vector<uint16_t> extras_scratch;
  std::vector<uint64_t> extras_marks;

  Storage() = default;
  Storage(size_t lines, size_t columns);

  size_t history_size() const { return len - visible_rows; }

  size_t bottom_slot() const { return bottom_at / sizeof(Row); }
  // Puts the bottom screen line at slot `bottom` (below slots.size()) with `visible` lines.
  void place(size_t bottom, size_t visible) {
    bottom_at = bottom * sizeof(Row);
    top_at = (bottom + visible - 1) * sizeof(Row);
    span = slots.size() * sizeof(Row);
    visible_rows = visible;
  }

  // Slot of a line; callers only pass lines within the ring (-history_size() .. visible_rows-1).
  size_t slot_of(Line line) const { return size_t(&row_at(line) - slots.data()); }
  // A row handed out for writing may change: its tallies are stale from here on, and so is its
  // style log.
  Row& operator[](Line line) {
    Row& row = row_at(line);
    row.fresh = 0;
    row.styles_logged = false;
    return row;
  }
  // The same for a writer that keeps the row's style log itself (Row::store, Row::log_cells).
  Row& logging_row(Line line) {
    Row& row = row_at(line);
    row.fresh = 0;
    return row;
  }
  const Row& operator[](Line line) const { return row_at(line); }

  void swap_lines(Line a, Line b) { std::swap(row_at(a), row_at(b)); }

  // Reorders the slots so that `bottom_slot` is 0; lines keep their rows.
  void rotate_to_zero();

  // Rotates to `bottom_slot` 0 and removes every slot beyond `len`: up to kMaxSpare rows go to
  // `spare`, the rest are freed.
  void truncate();

  // Appends slots until there are `target`: recycled rows from `spare` first, then new ones.
  void refill_to(size_t target, size_t columns);

 private:
  Row& row_at(Line line) const {
    size_t at = top_at - size_t(int64_t(line) * int64_t(sizeof(Row)));
    if (at >= span) at -= span;
    return *reinterpret_cast<Row*>(reinterpret_cast<char*>(const_cast<Row*>(slots.data())) + at);
  }
};

}  // namespace kel
