// Erasing, inserting and deleting cells and lines without printing. Cells blanked inside a line
// take only the background of the current style; whole lines blanked by ED take the full style.
// None of these moves the cursor or changes its pending wrap.
#include <algorithm>
#include <limits>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

// What ED 2 may push into the history without keeping anything: empty cells, or default-style
// characters that draw nothing.
bool is_blank_for_history(Square cell) {
  if (cell.bits == 0) return true;
  // A cell that holds just a colour fails the first test, so a line erased with a coloured
  // background counts as content and is kept in the history.
  if (!cell.is_char_cell() || cell.style_id() != 0 || cell.extras_id() != 0 || cell.is_wrapped() ||
      cell.width() != Width::Narrow) {
    return false;
  }
  const char32_t cp = cell.codepoint();
  // A printed space (0x20) is not in this list, so a line of typed spaces counts as content, while
  // a line holding nothing but tabs does not.
  return cp == 0 || cp == U'\t' || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
}

// Writes the half-open range [from, to). An empty range changes no cell but still marks the row
// dirty. The styles flag is only ever raised here, since cells outside the range may still carry
// styles.
void fill(Row& row, size_t from, size_t to, Square value) {
  std::fill(row.cells.begin() + std::ptrdiff_t(from), row.cells.begin() + std::ptrdiff_t(to), value);
  row.dirty = true;
  if (value.style_id() != 0) row.has_styles = true;
}

}  // namespace

// Builds the blank from the cursor's background alone; a default background gives the empty cell.
// Most colours fit in the cell word itself, so erasing seldom needs a style entry.
Square Crosswords::erase_cell() {
  const AnsiColor bg = grid.cursor.style().bg;
  switch (bg.kind) {
    case AnsiColor::Kind::Indexed: return Square::palette_bg(bg.index);
    case AnsiColor::Kind::Spec: return Square::rgb_bg(bg.rgb);
    case AnsiColor::Kind::Named: break;
  }
  if (bg.as_named() == NamedColor::Background) return Square{};
  // A named colour with value 1 becomes the same cell as palette index 1.
  if (bg.named < 16) return Square::palette_bg(uint8_t(bg.named));
  // Named colours outside the palette cannot live in the cell word: they take a style entry.
  Style style;
  style.bg = bg;
  if (grid.styles_reclaim_due()) grid.reclaim_styles();
  return Square::character(0, Width::Narrow, grid.styles.intern(style));
}

void Crosswords::drop_selection_meeting(Line first, Line last) {
  if (!selection) return;
  const Line a = selection->start.point.line;
  const Line b = selection->end.point.line;
  if (std::min(a, b) <= last && std::max(a, b) >= first) selection.reset();
}

void Crosswords::clear_screen(ClearMode mode) {
  log::trace("Clearing screen: {}", int(mode));
  // reset_region is given no fill value, so the cursor's style must be interned before the cases
  // below blank whole lines.
  grid.intern_cursor_style();
  const Square erase = erase_cell();
  const Line lines = Line(screen_lines());
  const size_t cols = columns();
  const Line row = grid.cursor.point.line;
  const Column col = grid.cursor.point.column;

  switch (mode) {
    case ClearMode::Below: {
      split_wide_seam(row, col, erase);
      Row& r = grid[row];
      fill(r, col, cols, erase);
      r.occupied = uint32_t(cols);
      grid.reset_region(row + 1, lines);
      drop_selection_meeting(row, lines - 1);
      clip_atlas_placements(row, col, Column(cols));
      for (Line l = row + 1; l < lines; ++l) clip_atlas_placements(l, 0, Column(cols));
      damage.damage_lines(size_t(row), size_t(lines));
      break;
    }
    case ClearMode::Above: {
      grid.reset_region(0, row);
      // The cursor's own cell is erased too: column 10 gives the range 0 to 11, end excluded.
      const Column end = Column(std::min<size_t>(cols, size_t(col) + 1));
      split_wide_seam(row, 0, erase);
      split_wide_seam(row, end, erase);
      Row& r = grid[row];
      fill(r, 0, end, erase);
      // Text to the right of the range survives, so the count may grow but not shrink: with 50
      // occupied and end at 11 it stays 50.
      r.occupied = std::max<uint32_t>(r.occupied, end);
      drop_selection_meeting(0, row);
      for (Line l = 0; l < row; ++l) clip_atlas_placements(l, 0, Column(cols));
      clip_atlas_placements(row, 0, end);
      damage.damage_lines(0, size_t(row) + 1);
      break;
    }
    case ClearMode::All: {
      if (has(TerminalMode::AlternateScreen)) {
        grid.reset_region();
        for (Line l = 0; l < lines; ++l) clip_atlas_placements(l, 0, Column(cols));
      } else {
        // The text goes into the history: the lines down to the last one holding something.
        Line keep = 0;
        // Searches upwards and stops at the first line with content. A blank screen leaves keep at
        // 0, so clearing it repeatedly adds nothing to the history.
        for (Line l = lines - 1; l >= 0 && keep == 0; --l) {
          const Row& r = grid[l];
          for (size_t c = cols; c-- > 0;) {
            if (!is_blank_for_history(r.cells[c])) {
              keep = l + 1;
              break;
            }
          }
        }
        if (keep > 0) grid.scroll_up(LineRange{0, lines}, size_t(keep));
        grid.reset_region(0, lines - keep);
      }
      selection.reset();
      damage_full();
      break;
    }
    case ClearMode::Saved: {
      if (grid.history_size() > 0) {
        grid.clear_history();
        expire_atlas_placements();
        // History lines have negative numbers, so a selection lying wholly on the screen survives.
        drop_selection_meeting(std::numeric_limits<Line>::min(), -1);
      }
      damage_full();
      break;
    }
  }
}

void Crosswords::clear_line(LineClearMode mode) {
  log::trace("Clearing line: {}", int(mode));
  // The character just written into the last column stays.
  if (mode == LineClearMode::Right && grid.cursor.pending_wrap) return;
  const Square erase = erase_cell();
  const Line row = grid.cursor.point.line;
  const Column col = grid.cursor.point.column;
  const Column cols = Column(columns());
  // With the cursor in column 10 of 80, Right covers 10 to 80, Left 0 to 11 and the remaining mode
  // 0 to 80, ends excluded.
  const Column start = mode == LineClearMode::Right ? col : 0;
  const Column end = mode == LineClearMode::Left ? std::min(col + 1, cols) : cols;

  damage_cursor_line();
  split_wide_seam(row, start, erase);
  split_wide_seam(row, end, erase);
  Row& r = grid[row];
  fill(r, start, end, erase);
  r.occupied = std::max<uint32_t>(r.occupied, end);
  drop_selection_meeting(row, row);
  clip_atlas_placements(row, start, end);
}

void Crosswords::erase_chars(size_t count) {
  const Square erase = erase_cell();
  const Line row = grid.cursor.point.line;
  const Column col = grid.cursor.point.column;
  const Column end = Column(std::min(columns(), size_t(col) + count));

  damage_cursor_line();
  split_wide_seam(row, col, erase);
  split_wide_seam(row, end, erase);
  Row& r = grid[row];
  fill(r, col, end, erase);
  r.occupied = std::max<uint32_t>(r.occupied, end);
  clip_atlas_placements(row, col, end);
}

void Crosswords::delete_chars(size_t count) {
  const Square erase = erase_cell();
  const Line row = grid.cursor.point.line;
  const size_t col = grid.cursor.point.column;
  const size_t cols = columns();
  // The cursor column must be below cols, or this unsigned subtraction wraps. At column 70 of 80 a
  // count of 20 becomes 10: nothing is left to shift and the tail is just blanked.
  const size_t n = std::min(count, cols - col);

  damage_cursor_line();
  split_wide_seam(row, Column(col), erase);
  split_wide_seam(row, Column(col + n), erase);
  split_wide_seam(row, Column(cols), erase);
  Row& r = grid[row];
  r.occupied = uint32_t(cols);
  auto cells = r.cells.begin();
  // The target starts left of the source, so a forward copy is safe on the overlap. With 10
  // columns, the cursor at 2 and n = 3, cells 5 to 9 move to 2 to 6 and 7 to 9 are blanked.
  std::copy(cells + std::ptrdiff_t(col + n), r.cells.end(), cells + std::ptrdiff_t(col));
  fill(r, cols - n, cols, erase);
  clip_atlas_placements(row, Column(col), Column(cols));
}

void Crosswords::insert_blank(size_t count) {
  const Square erase = erase_cell();
  const Line row = grid.cursor.point.line;
  const size_t col = grid.cursor.point.column;
  const size_t cols = columns();
  const size_t n = std::min(count, cols - col);

  damage_cursor_line();
  split_wide_seam(row, Column(col), erase);
  split_wide_seam(row, Column(cols), erase);
  Row& r = grid[row];
  // A wide character whose spacer would be pushed off the line is blanked, not cut.
  if (n < cols - col && r.cells[cols - n - 1].width() == Width::Wide) {
    // With 80 columns and n = 3, column 76 is the last cell kept and lands in 79, while its spacer
    // in 77 would be lost.
    const size_t wide = cols - n - 1;
    for (size_t c = wide; c <= wide + 1 && c < cols; ++c) {
      r.cells[c] = erase.with_wrap(r.cells[c].is_wrapped());
    }
    r.occupied = std::max<uint32_t>(r.occupied, uint32_t(std::min(wide + 2, cols)));
    r.dirty = true;
  }
  r.occupied = uint32_t(cols);
  auto cells = r.cells.begin();
  // Cells move right over themselves, so the copy must run from the end; a forward copy would
  // overwrite cells before reading them.
  std::copy_backward(cells + std::ptrdiff_t(col), cells + std::ptrdiff_t(cols - n), r.cells.end());
  fill(r, col, col + n, erase);
  clip_atlas_placements(row, Column(col), Column(cols));
}

void Crosswords::delete_lines(size_t count) {
  const Line row = grid.cursor.point.line;
  const Line lines = Line(screen_lines());
  // Outside the scrolling region the request is ignored. Inside it, the scroll starts at the
  // cursor's line, so the lines above stay put.
  if (row >= lines || row < scroll_region.start || row >= scroll_region.end) return;
  scroll_up_relative(row, std::min(count, size_t(lines - row)));
}

}  // namespace kel
