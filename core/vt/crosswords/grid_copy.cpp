#include "vt/crosswords/grid_copy.hpp"

#include <algorithm>
#include <cstdint>

namespace kel {

namespace {

// Lines a flood may add to a history not yet full between the look at the sizes and the copy.
constexpr size_t kLinesAhead = 1024;

// The ring keeps its bottom line at the lowest slot in use and the lines above it in the slots
// after it, so the rows are copied from the last slot down, oldest first: whichever row turns
// out to be the oldest kept, the rows in use are one run of slots.
class RowCopier {
 public:
  explicit RowCopier(Storage& to) : to_(to) {}

  void start(const Grid& g) {
    columns_ = g.columns;
    lines_ = g.screen_lines;
    resizes_ = g.resizes;
    first_ = g.absolute_line(g.topmost_line());
    copied_ = 0;
  }
  bool same_size(const Grid& g) const {
    return g.columns == columns_ && g.screen_lines == lines_ && g.resizes == resizes_;
  }

  // Copies history rows not yet copied, `budget` at most; true when none is left.
  bool copy_history(const Grid& g, size_t budget) {
    Line l = Line(int64_t(first_ + copied_) - int64_t(g.absolute_line(0)));
    for (; l < 0 && budget > 0; ++l, --budget) copy_row(g[l]);
    return l >= 0;
  }
  void copy_screen(const Grid& g) {
    for (Line l = 0; l < Line(lines_); ++l) copy_row(g[l]);
  }

  // After a release: the rows to copy next must still be in the history. When they left, so did
  // every row copied, and the copy begins again at the top (false).
  bool follow_top(const Grid& g) {
    const uint64_t top = g.absolute_line(g.topmost_line());
    if (top <= first_ + copied_) return true;
    first_ = top;
    copied_ = 0;
    return false;
  }
  size_t history_left(const Grid& g) const {
    return size_t(std::max<int64_t>(0, int64_t(g.absolute_line(0)) - int64_t(first_ + copied_)));
  }

  // The rows copied from the grid's top on become the whole ring: a screen of all of them.
  size_t place(const Grid& g) {
    const size_t left = size_t(g.absolute_line(g.topmost_line()) - first_);
    const size_t n = copied_ - left;
    to_.len = n;
    to_.place(to_.slots.size() - copied_, n);
    return n;
  }

 private:
  void copy_row(const Row& src) {
    std::vector<Row>& slots = to_.slots;
    if (copied_ == slots.size()) {
      // More rows than were made beforehand: made here, at the front, so that those copied keep
      // their distance from the end.
      const size_t more = std::max<size_t>(64, copied_ / 4);
      slots.insert(slots.begin(), more, Row(columns_));
    }
    auto& dst = slots[slots.size() - 1 - copied_].cells;
    if (dst.size() == src.cells.size()) {
      std::copy_n(src.cells.data(), src.cells.size(), dst.data());
    } else {
      dst.assign(src.cells.begin(), src.cells.end());
    }
    ++copied_;
  }

  Storage& to_;
  size_t columns_ = 0;
  size_t lines_ = 0;
  uint64_t resizes_ = 0;
  uint64_t first_ = 0;  // the absolute line of the first row copied
  size_t copied_ = 0;
};

}  // namespace

Grid make_grid_copy(size_t lines, size_t columns, size_t styles, size_t max_lines) {
  const size_t rows = std::max<size_t>(1, std::max(lines, std::min(lines + kLinesAhead, max_lines)));
  Grid to(rows, std::max<size_t>(columns, 1), 0);
  to.styles.keys.reserve(styles);
  return to;
}

void copy_grid(const Grid& from, Grid& to) {
  copy_grid_sliced([&]() -> const Grid& { return from; }, to, nullptr);
}

void copy_grid_sliced(const std::function<const Grid&()>& source, Grid& to,
                      const std::function<void()>& between_slices, size_t cells_per_slice) {
  RowCopier rows(to.storage);
  rows.start(source());
  const auto per_slice = [&](const Grid& g) { return std::max<size_t>(1, cells_per_slice / std::max<size_t>(g.columns, 1)); };
  // Output that outruns the slices (a flood that fills the history faster, or pushes out the rows
  // before they are reached) would keep them going for ever: the rest then goes in one hold.
  size_t slices_left = 2 * (rows.history_left(source()) / per_slice(source())) + 4;
  int restarts = 0;
  while (between_slices && slices_left-- > 0) {
    const Grid& g = source();
    // A slice that reaches the screen goes on in the same hold: the row above it may still change.
    if (rows.copy_history(g, per_slice(g))) break;
    between_slices();
    const Grid& now = source();
    if (!rows.same_size(now)) {
      rows.start(now);
      if (++restarts == 3) break;
      continue;
    }
    if (!rows.follow_top(now)) break;
  }
  const Grid& from = source();
  rows.copy_history(from, SIZE_MAX);
  rows.copy_screen(from);
  to.screen_lines = rows.place(from);
  to.columns = from.columns;
  to.styles.keys = from.styles.keys;
  to.extras = from.extras;
}

}  // namespace kel
