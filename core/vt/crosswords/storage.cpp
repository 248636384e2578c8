/*
 * Builds, reorders and resizes the ring, then calls place() because the byte offsets depend on
 * slot order and count.
 */
#include "vt/crosswords/storage.hpp"

#include <algorithm>

namespace kel {

Storage::Storage(size_t lines, size_t columns) : len(lines) {
  slots.reserve(lines);
  for (size_t i = 0; i < lines; ++i) slots.emplace_back(columns);
  place(0, lines);
}

void Storage::rotate_to_zero() {
  if (bottom_at == 0) return;
  std::rotate(slots.begin(), slots.begin() + ptrdiff_t(bottom_slot()), slots.end());
  place(0, visible_rows);
}

void Storage::truncate() {
  // With the bottom line at slot 0, rows in use fill the first len slots, so popping drops only
  // unused ones.
  rotate_to_zero();
  style_counts.clear();
  while (slots.size() > len) {
    if (spare.size() < kMaxSpare) spare.push_back(std::move(slots.back()));
    slots.pop_back();
  }
  place(0, visible_rows);
}

// The ring must not wrap here: with bottom slot 2 of 5, the fourth line from the bottom would move
// from slot 0 to new slot 5.
void Storage::refill_to(size_t target, size_t columns) {
  if (slots.size() >= target) return;
  slots.reserve(target);
  while (slots.size() < target && !spare.empty()) {
    Row row = std::move(spare.back());
    spare.pop_back();
    row.reset(columns);
    slots.push_back(std::move(row));
  }
  while (slots.size() < target) slots.emplace_back(columns);
  place(bottom_slot(), visible_rows);
}

}  // namespace kel
