// The ring of rows behind a grid: the screen at the bottom, the history above it. Slots run from
// the bottom screen line upward, so scrolling the whole screen is a change of `bottom_slot`; no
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
  size_t bottom_slot = 0;   // slot of the bottom screen line
  size_t visible_rows = 0;  // screen lines
  size_t len = 0;           // rows in use: history + screen
  // Per style id, how often it appears in the `style_ids` of the counted rows of `slots`. Empty
  // when not kept: then the next reclaim counts every row afresh. Whatever takes rows out of the
  // ring (truncate, resize) empties it.
  std::vector<uint32_t> style_counts;

  Storage() = default;
  Storage(size_t lines, size_t columns);

  size_t history_size() const { return len - visible_rows; }

  // Slot of a line; callers only pass lines within the ring (-history_size() .. visible_rows-1).
  size_t slot_of(Line line) const {
    size_t s = size_t(int64_t(bottom_slot) + int64_t(visible_rows) - 1 - line);
    return s >= slots.size() ? s - slots.size() : s;
  }
  // A row handed out for writing may change: its style tally is stale from here on, and so is
  // its style log.
  Row& operator[](Line line) {
    Row& row = slots[slot_of(line)];
    row.styles_fresh = false;
    row.styles_logged = false;
    return row;
  }
  // The same for a writer that keeps the row's style log itself (Row::store, Row::log_cells).
  Row& logging_row(Line line) {
    // The wrap is done in bytes: slots.size() would divide by sizeof(Row) on every print.
    auto* const first = reinterpret_cast<char*>(slots.data());
    const size_t span = size_t(reinterpret_cast<char*>(slots.data() + slots.size()) - first);
    size_t at = size_t(int64_t(bottom_slot) + int64_t(visible_rows) - 1 - line) * sizeof(Row);
    if (at >= span) at -= span;
    Row& row = *reinterpret_cast<Row*>(first + at);
    row.styles_fresh = false;
    return row;
  }
  const Row& operator[](Line line) const { return slots[slot_of(line)]; }

  void swap_lines(Line a, Line b) { std::swap(slots[slot_of(a)], slots[slot_of(b)]); }

  // Reorders the slots so that `bottom_slot` is 0; lines keep their rows.
  void rotate_to_zero();

  // Rotates to `bottom_slot` 0 and removes every slot beyond `len`: up to kMaxSpare rows go to
  // `spare`, the rest are freed.
  void truncate();

  // Appends slots until there are `target`: recycled rows from `spare` first, then new ones.
  void refill_to(size_t target, size_t columns);
};

}  // namespace kel
