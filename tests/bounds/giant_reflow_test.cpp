// The largest grid with a full history, reflowed to the smallest: every row becomes hundreds, and
// the reflow must never hold more than the history and the screen keep.
#include <gtest/gtest.h>

#include "heap_counter.hpp"
#include "vt/crosswords/grid.hpp"

namespace kel::test {
namespace {

// Full rows of text in logical lines of 8 rows, the cursor on the blank bottom line.
Grid full_history(size_t lines, size_t columns, size_t history) {
  Grid g(lines, columns, history);
  const Line bottom = Line(lines) - 1;
  for (size_t n = 0; n < history + lines; ++n) {
    Row& row = g[bottom];
    for (size_t c = 0; c < columns; ++c) row.store(Column(c), Square::character(char32_t('a' + (n + c) % 26)));
    if (n % 8 != 7) row.store(Column(columns - 1), row.cells.back().with_wrap(true));
    g.scroll_up(LineRange{0, Line(lines)}, 1);
  }
  g.cursor.point = {bottom, 0};
  return g;
}

// The rows a rewrap to `columns` makes of the grid's rows: each logical line of n cells (no wide
// characters, no trailing blanks) becomes ceil(n / columns) rows, an empty one a single row.
size_t rows_after_rewrap(const Grid& g, size_t columns) {
  size_t rows = 0;
  size_t cells = 0;
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
    cells += g[l].line_length();
    if (g[l].is_soft_wrapped()) continue;
    rows += cells == 0 ? 1 : (cells + columns - 1) / columns;
    cells = 0;
  }
  return rows;
}

TEST(GiantReflow, HoldsNoMoreRowsThanItKeeps) {
  if (!heap::kCounting) GTEST_SKIP() << "the heap is not counted in this build";
  Grid g = full_history(1024, 2048, 10000);
  g.resize(true, 2, 2048);  // the lines alone first, so the rows the columns pass sees are known
  const size_t made = rows_after_rewrap(g, 3);
  const uint64_t discarded_before = g.discarded_lines;
  ASSERT_GT(made, 6'000'000u);

  const int64_t before = heap::held();
  heap::reset_peak();
  g.resize(true, 2, 3);
  // Tens of kilobytes per kept row at most, never a row object per row made.
  EXPECT_LT(heap::peak() - before, int64_t(32) << 20);

  EXPECT_EQ(g.total_lines(), 10000u + 2u);
  EXPECT_EQ(g.history_size(), 10000u);
  EXPECT_EQ(g.discarded_lines - discarded_before, made - (10000 + 2));
  // The newest text is kept: the last full logical line ends on the row above the blank bottom.
  const Row& last_text = g[Line(0)];
  EXPECT_FALSE(last_text.is_soft_wrapped());
  EXPECT_GT(last_text.line_length(), 0u);
  EXPECT_EQ(g[Line(1)].line_length(), 0u);
}

}  // namespace
}  // namespace kel::test
