/*
 * Turns the two anchors of a selection into the span of cells it covers, and moves the anchors
 * when lines scroll. to_range puts the anchors in reading order, brings them inside the grid and
 * passes them to one of four builders: the simple and block ones compute with columns and cell
 * halves alone, while the semantic and line ones read cells and wrap flags through Walk. No span
 * is stored, so one must be asked for again after the grid or the anchors change.
 */
#include "vt/crosswords/selection.hpp"

#include <algorithm>

#include "vt/crosswords/text.hpp"

namespace kel {

namespace {

// The filler cells around a double-width character, which hold no character of their own.
bool is_spacer(Square c) { return c.width() == Width::WideSpacer || c.width() == Width::LeadingWideSpacer; }

// A cell's character for word and bracket tests: its base code point, NUL when not a scalar.
char32_t cell_char(Square c) {
  const char32_t cp = c.codepoint();
  return is_scalar_value(cp) ? cp : 0;
}

// Takes the anchors in either order. From the right half of column 4 to the left half of column 5
// the pointer crosses only the edge between them, so no cell is covered. Anchors on different
// lines are never empty here.
bool is_simple_empty(const Anchor& s, const Anchor& e) {
  if (s.point.line != e.point.line) return false;
  const Anchor& first = e.point.column < s.point.column ? e : s;
  const Anchor& second = e.point.column < s.point.column ? s : e;
  if (first.point.column == second.point.column && first.side == second.side) return true;
  return first.side == CellHalf::Right && second.side == CellHalf::Left &&
         second.point.column == first.point.column + 1;
}

// Lines play no part: a rectangle without width is empty however many rows it spans. The last two
// tests are mirror images, since either anchor may be the left one.
bool is_block_empty(const Anchor& s, const Anchor& e) {
  const Column sc = s.point.column;
  const Column ec = e.point.column;
  if (sc == ec && s.side == e.side) return true;
  if (s.side == CellHalf::Right && e.side == CellHalf::Left && ec == sc + 1) return true;
  return s.side == CellHalf::Left && e.side == CellHalf::Right && sc == ec + 1;
}

// Read-only view of the grid for the walks below; points it hands out always lie in the grid.
struct Walk {
  const Grid& grid;
  Line top;
  Line bottom;
  Column last;

  explicit Walk(const Grid& g)
      : grid(g), top(g.topmost_line()), bottom(g.bottommost_line()), last(Column(g.columns ? g.columns - 1 : 0)) {}

  Point clamp(Point p) const { return Point{std::clamp(p.line, top, bottom), std::min(p.column, last)}; }
  Square at(Point p) const { return grid[p.line].cells[p.column]; }
  bool wrapped(Line l) const { return grid[l].is_soft_wrapped(); }

  // Steps in reading order and crosses from row to row whether or not the row is soft-wrapped; a
  // walk that must stop at a hard line end has to check wrapped() itself.
  std::optional<Point> next(Point p) const {
    if (p.column < last) return Point{p.line, p.column + 1};
    if (p.line >= bottom) return std::nullopt;
    return Point{p.line + 1, 0};
  }
  std::optional<Point> prev(Point p) const {
    if (p.column > 0) return Point{p.line, p.column - 1};
    if (p.line <= top) return std::nullopt;
    return Point{p.line - 1, last};
  }
};

// Looks for the partner of the bracket at `at`, forward from an opening one and backward from a
// closing one. None when the cell holds no bracket or the partner is missing, in which case the
// walk has run to the edge of the grid, across hard line ends.
std::optional<SelectedSpan> bracket_span(const Walk& w, Point at) {
  static constexpr char32_t kPairs[][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}};
  const char32_t c = cell_char(w.at(at));
  for (const auto& pair : kPairs) {
    const bool opening = c == pair[0];
    if (!opening && c != pair[1]) continue;
    const char32_t partner = opening ? pair[1] : pair[0];
    // Counts nested pairs of the same kind. From the first bracket of (a(b)) the inner opening
    // raises depth to 1, the first closing lowers it to 0, and the second closing is the match.
    size_t depth = 0;
    Point p = at;
    while (auto q = opening ? w.next(p) : w.prev(p)) {
      p = *q;
      const char32_t here = cell_char(w.at(p));
      if (here == c) {
        ++depth;
      } else if (here == partner) {
        if (depth == 0) return opening ? SelectedSpan{at, p, false} : SelectedSpan{p, at, false};
        --depth;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

SelectedSpan semantic_span(const Walk& w, Point upper, Point lower, std::string_view separators) {
  const std::u32string seps = decode_utf8(separators);
  // A spacer never separates, whatever it holds; otherwise a word would break in the middle of a
  // double-width character.
  auto is_sep = [&](Square c) { return !is_spacer(c) && seps.find(cell_char(c)) != std::u32string::npos; };

  // Brackets count only while both anchors share a cell; once the selection is dragged further, or
  // when no partner is found, it goes by words.
  if (upper == lower) {
    if (auto span = bracket_span(w, upper)) return *span;
  }

  // Start: move left over the word; a hard line start ends it.
  Point start = upper;
  for (;;) {
    std::optional<Point> before;
    if (start.column > 0) {
      before = Point{start.line, start.column - 1};
    } else if (start.line > w.top && w.wrapped(start.line - 1)) {
      before = Point{start.line - 1, w.last};
    }
    if (!before) break;
    // A double-width separator is met only after its own spacer was taken in. With the separator
    // in columns 4 and 5 and the word from 6, start has reached 5 and is moved back to 6, though
    // never beyond `upper`.
    if (!is_sep(w.at(*before))) {
      start = *before;
      continue;
    }
    while (start < upper && is_spacer(w.at(start))) start = *w.next(start);
    break;
  }

  // End: move right over the word; a hard line end or the last screen cell ends it.
  Point end = lower;
  auto hard_end = [&](Point p) { return p.column == w.last && !w.wrapped(p.line); };
  // Tested before the first step as well as after each one, because next() would otherwise carry
  // on into the following, unrelated line.
  if (!hard_end(end)) {
    while (auto after = w.next(end)) {
      if (is_sep(w.at(*after))) break;
      end = *after;
      if (hard_end(end)) break;
    }
  }
  return SelectedSpan{start, end, false};
}

// Widens to whole logical lines. A row's wrap flag says that it continues below, so going up asks
// the row above and going down asks the row itself: with rows 3 and 4 wrapped, an anchor on row 4
// gives rows 3 to 5.
SelectedSpan lines_span(const Walk& w, Point upper, Point lower) {
  Line first = upper.line;
  while (first > w.top && w.wrapped(first - 1)) --first;
  Line last = lower.line;
  while (last < w.bottom && w.wrapped(last)) ++last;
  return SelectedSpan{Point{first, 0}, Point{last, w.last}, false};
}

}  // namespace

// A cast would not do: 1 is Semantic here but Block in the enum.
SelectionKind selection_kind_from_app(int32_t kind) {
  switch (kind) {
    case 1: return SelectionKind::Semantic;
    case 2: return SelectionKind::Lines;
    case 3: return SelectionKind::Block;
    default: return SelectionKind::Simple;
  }
}

bool Selection::is_empty() const {
  switch (kind) {
    case SelectionKind::Simple: return is_simple_empty(start, end);
    case SelectionKind::Block: return is_block_empty(start, end);
    default: return false;
  }
}

std::optional<SelectedSpan> Selection::to_range(const Grid& grid, std::string_view word_separators) const {
  if (grid.columns == 0 || grid.screen_lines == 0) return std::nullopt;
  Anchor upper = start;
  Anchor lower = end;
  // The anchors are swapped whole, so each half stays with its point. Two anchors on the same cell
  // keep their order, even if the first is on the right half.
  if (lower.point < upper.point) std::swap(upper, lower);

  const Walk w(grid);
  if (lower.point.line < w.top) return std::nullopt;

  Point& u = upper.point;
  if (u.line > w.bottom || u.column > w.last) u.column = w.last;
  if (u.line < w.top) u.column = 0;
  // Must follow the column fixes, which depend on where the line was before it is clamped.
  u.line = std::clamp(u.line, w.top, w.bottom);
  // Lines the screen lost, or an anchor set past its end, must not be read: the lower end stops
  // at the last line, a stream taking it whole, a block keeping its column.
  Point& l = lower.point;
  if (l.line > w.bottom || l.column > w.last) {
    if (kind != SelectionKind::Block) {
      l.column = w.last;
      // With the left half, range_simple would drop the last cell again.
      lower.side = CellHalf::Right;
    }
    l.line = std::min(l.line, w.bottom);
    l.column = std::min(l.column, w.last);
  }

  switch (kind) {
    case SelectionKind::Simple: return range_simple(upper, lower, grid.columns);
    case SelectionKind::Block: return range_block(upper, lower);
    case SelectionKind::Semantic:
      return semantic_span(w, u, w.clamp(lower.point), word_separators);
    case SelectionKind::Lines: return lines_span(w, u, w.clamp(lower.point));
  }
  return std::nullopt;
}

std::optional<SelectedSpan> Selection::range_simple(Anchor upper, Anchor lower, size_t columns) const {
  if (is_simple_empty(upper, lower)) return std::nullopt;
  const Point up = upper.point;
  const Point lo = lower.point;

  Point end;
  if (lower.side == CellHalf::Right) {
    end = lo;
  } else if (up == lo) {
    // Only a drag leftwards inside one cell gets here, from its right half to its left; it covers
    // that cell.
    return SelectedSpan{up, up, false};
  } else if (lo.column > 0) {
    end = Point{lo.line, lo.column - 1};
  } else {
    // The left half of column 0 covers nothing on its own line, so the span ends with the previous
    // line's last cell.
    end = Point{lo.line - 1, Column(columns ? columns - 1 : 0)};
  }

  Point begin;
  if (upper.side == CellHalf::Left) {
    begin = up;
  } else if (end == up) {
    // The right half of the last column up to the left half of column 0 below. Moving begin on as
    // usual would put it after end.
    return SelectedSpan{up, up, false};
  } else if (size_t(up.column) + 1 < columns) {
    begin = Point{up.line, up.column + 1};
  } else {
    begin = Point{up.line + 1, 0};
  }
  return SelectedSpan{begin, end, false};
}

// The upper anchor may be the right-hand one, so lines come from upper and lower but columns from
// left and right. From the left half of column 2 to the left half of column 7 the block covers
// columns 2 to 6.
std::optional<SelectedSpan> Selection::range_block(Anchor upper, Anchor lower) const {
  if (is_block_empty(upper, lower)) return std::nullopt;
  const bool upper_left = upper.point.column <= lower.point.column;
  const Anchor& left = upper_left ? upper : lower;
  const Anchor& right = upper_left ? lower : upper;
  const bool one_line = upper.point.line == lower.point.line;

  Column right_col = right.point.column;
  if (right.side == CellHalf::Left) {
    if (!one_line) {
      right_col = right_col > 0 ? right_col - 1 : 0;
    } else if (right_col != left.point.column && right_col > 0) {
      right_col -= 1;
    }
  }

  Column left_col = left.point.column;
  if (left.side == CellHalf::Right && !(one_line && left_col + 1 == right_col)) left_col += 1;

  return SelectedSpan{Point{upper.point.line, left_col}, Point{lower.point.line, right_col}, true};
}

// The anchors are changed in place, and the upper one may already have moved when this returns
// false, so the selection must not be used after that.
bool Selection::shift_with_region(Line origin, Line end_line, int32_t delta, const Grid& grid) {
  // References, so that `end` remains the anchor that follows the pointer even when it is the
  // upper one.
  const bool upper_is_start = !(end.point < start.point);
  Anchor& upper = upper_is_start ? start : end;
  Anchor& lower = upper_is_start ? end : start;
  const Line last_screen = grid.bottommost_line();
  const Column last_column = Column(grid.columns ? grid.columns - 1 : 0);
  // A line further up than this has left the history for good; stopping here keeps the line
  // number from running away over a long-lived selection.
  const int64_t floor = -int64_t(grid.scrollback_limit) - 1;

  auto inside = [&](Line l) { return l < end_line && (origin == 0 || l >= origin); };
  // Adds in 64 bits, so the sum cannot overflow before it is clamped.
  auto moved = [&](Line l) {
    return Line(std::clamp<int64_t>(int64_t(l) + delta, floor, int64_t(last_screen)));
  };

  if (inside(upper.point.line)) {
    const Line line = moved(upper.point.line);
    // All the selected text was pushed out at the bottom of the region. A lower anchor at or past
    // end_line does not move, so there the selection survives.
    if (line >= end_line && lower.point.line < end_line) return false;
    if (origin > 0 && line < origin) {
      if (kind == SelectionKind::Block) {
        upper.point.line = origin;
      } else {
        upper = Anchor{Point{origin, 0}, CellHalf::Left};
      }
    } else {
      upper.point.line = line;
    }
  }

  if (inside(lower.point.line)) {
    const Line line = moved(lower.point.line);
    if (line < upper.point.line) return false;
    if (line < end_line) {
      lower.point.line = line;
    } else if (kind == SelectionKind::Block) {
      lower.point.line = end_line - 1;
    } else {
      lower = Anchor{Point{end_line - 1, last_column}, CellHalf::Right};
    }
  }
  return true;
}

void shift_with_region(std::optional<Selection>& selection, Line origin, Line end, int32_t delta, const Grid& grid) {
  if (selection && !selection->shift_with_region(origin, end, delta, grid)) selection.reset();
}

}  // namespace kel
