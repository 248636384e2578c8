// Resizing a grid: lines first, then columns. The main screen is reflowed (soft-wrapped lines are
// rewrapped to the new width, the cursor stays on its character); the alternate screen is only cut
// or padded. Image pieces follow the rows through `line_remap`.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "vt/crosswords/grid.hpp"

namespace kel {
namespace {

// A cell that trimming may drop: no character (or a tab), no style, extras, marks or colour. The
// width class and the soft-wrap mark do not count.
inline bool is_blank(Square c) {
  const uint64_t rest = c.bits & ~(Square::kCodepointMask | Square::kWidthMask | Square::kWrapBit);
  const char32_t cp = c.codepoint();
  return rest == 0 && (cp == 0 || cp == U'\t');
}

template <class It>
bool all_blank(It begin, It end) {
  return std::all_of(begin, end, [](Square c) { return is_blank(c); });
}

template <class It>
bool any_styled(It begin, It end) {
  return std::any_of(begin, end, [](Square c) { return c.style_id() != 0; });
}

// What a double-width character leaves at the end of a row it no longer fits in.
constexpr Square kLeadingSpacer = Square::character(U' ', Width::LeadingWideSpacer);

// Cuts a row to `columns` cells. A double-width character whose right half falls off is cleared,
// so no Wide cell is left without its spacer.
void cut_row(Row& row, size_t columns) {
  if (row.cells.size() <= columns) return;
  row.cells.resize(columns);
  if (columns > 0 && row.cells[columns - 1].width() == Width::Wide) row.cells[columns - 1] = Square{};
  row.occupied = std::min<uint32_t>(row.occupied, uint32_t(columns));
  row.dirty = true;
}

// Pads a row with empty cells to `columns`. A leading spacer no longer ends the row, so it becomes
// an ordinary blank.
void extend_row(Row& row, size_t columns) {
  if (row.cells.size() >= columns) return;
  if (!row.cells.empty() && row.cells.back().width() == Width::LeadingWideSpacer) {
    row.cells.back() = row.cells.back().with_width(Width::Narrow);
  }
  row.cells.resize(columns);
}

// The newest `capacity` rows of a rewrap, oldest first. A row pushed into a full ring drops the
// oldest, so a rewrap holds no more rows than it keeps, however many it makes; indices count every
// row pushed (the produced index), dropped or not.
class NewestRows {
 public:
  NewestRows(size_t capacity, size_t expected) : capacity_(std::max<size_t>(capacity, 1)) {
    rows_.reserve(std::min(capacity_, expected));
  }
  size_t produced() const { return produced_; }
  size_t dropped() const { return produced_ - rows_.size(); }

  Row& push(Row&& row) { return next() = std::move(row); }
  // A row known to be dropped: counted, never made.
  void skip() { ++produced_; }
  // A new row with no cells, or with the cell array of the row it drops (for reuse).
  Row& push_blank() {
    Row& slot = next();
    Row fresh;
    fresh.cells.swap(slot.cells);
    fresh.cells.clear();
    return slot = std::move(fresh);
  }
  std::vector<Row> take_oldest_first() {
    std::rotate(rows_.begin(), rows_.begin() + ptrdiff_t(oldest_), rows_.end());
    oldest_ = 0;
    return std::move(rows_);
  }

 private:
  Row& next() {
    ++produced_;
    if (rows_.size() < capacity_) return rows_.emplace_back();
    Row& slot = rows_[oldest_];
    oldest_ = (oldest_ + 1) % capacity_;
    return slot;
  }

  size_t capacity_;
  size_t produced_ = 0;
  size_t oldest_ = 0;  // once full: the slot of the oldest row
  std::vector<Row> rows_;
};

}  // namespace

// Where each row that existed before the resize ends up, counted from the oldest row; -1 once a
// row is dropped. Does nothing unless the grid tracks its line remap.
class Grid::RemapTracker {
 public:
  RemapTracker(bool enabled, size_t rows) {
    if (!enabled) return;
    map_.resize(rows);
    for (size_t i = 0; i < rows; ++i) map_[i] = int32_t(i);
  }
  bool enabled() const { return !map_.empty(); }

  // The `dropped` oldest rows are gone; the others move up.
  void drop_oldest(size_t dropped) {
    if (dropped == 0) return;
    for (int32_t& m : map_) m = m < int32_t(dropped) ? -1 : m - int32_t(dropped);
  }
  // Rows at or beyond `len` are gone.
  void drop_from(size_t len) {
    for (int32_t& m : map_) {
      if (m >= int32_t(len)) m = -1;
    }
  }
  // Follows one rebuild of the rows: `step[i]` is where row i of the rebuild's input went.
  void follow(const std::vector<int32_t>& step) {
    for (int32_t& m : map_) {
      if (m >= 0) m = size_t(m) < step.size() ? step[size_t(m)] : -1;
    }
  }
  std::vector<int32_t> take() { return std::move(map_); }

 private:
  std::vector<int32_t> map_;
};

void Grid::resize(bool reflow, size_t lines, size_t cols) {
  lines = std::max<size_t>(lines, 1);
  cols = std::max<size_t>(cols, 1);
  // Rows are cut, extended, moved and dropped: the next reclaim counts them all again.
  storage.style_counts.clear();
  storage.extras_seen.clear();
  rewritten_lines += storage.len;
  ++resizes;
  // New cells and rows carry no style or link.
  const Square saved_template = cursor.template_cell;
  cursor.template_cell = Square{};
  line_remap.reset();
  remap_base = discarded_lines;
  RemapTracker remap(track_line_remap, storage.len);

  if (lines < screen_lines) {
    shrink_lines(lines, remap);
  } else if (lines > screen_lines) {
    grow_lines(lines);
  }
  if (cols < columns) {
    shrink_columns(reflow, cols, remap);
  } else if (cols > columns) {
    grow_columns(reflow, cols, remap);
  }

  // Cut, padded and rewrapped rows may hold anything past `occupied`.
  for (Row& row : storage.slots) row.tail = Row::kUnknownTail;
  if (remap.enabled()) line_remap = remap.take();
  cursor.template_cell = saved_template;
}

void Grid::shrink_lines(size_t lines, RemapTracker& remap) {
  const Line target = Line(lines);
  // A cursor that would fall off the bottom pushes the top of the screen into the history.
  if (cursor.point.line >= target) {
    const uint64_t before = discarded_lines;
    scroll_up(LineRange{0, Line(screen_lines)}, size_t(cursor.point.line + 1 - target));
    remap.drop_oldest(size_t(discarded_lines - before));
    cursor.point.line = target - 1;
  }
  saved_cursor.point.line = std::min(saved_cursor.point.line, target - 1);

  // The bottom lines go.
  const size_t dropped = screen_lines - lines;
  storage.place((storage.bottom_slot() + dropped) % storage.slots.size(), lines);
  storage.len -= dropped;
  screen_lines = lines;
  remap.drop_from(storage.len);
  if (storage.slots.size() > storage.len + Storage::kGrowStep) storage.truncate();
  display_offset = std::min(display_offset, history_size());
}

void Grid::grow_lines(size_t lines) {
  const size_t added = lines - screen_lines;
  // The newest history comes back onto the top of the screen; what the history cannot give is
  // blank lines at the bottom, so the text stays at the top.
  const size_t from_history = std::min(added, history_size());
  const size_t blank = added - from_history;
  size_t bottom = storage.bottom_slot();
  if (blank > 0) {
    storage.rotate_to_zero();
    storage.refill_to(storage.len + blank, columns);
    // The last `blank` slots are unused (recycled or new); they become the bottom lines.
    const size_t slots = storage.slots.size();
    for (size_t s = slots - blank; s < slots; ++s) storage.slots[s].reset(columns);
    bottom = slots - blank;
    storage.len += blank;
  }
  storage.place(bottom, lines);
  screen_lines = lines;
  cursor.point.line += Line(from_history);
  saved_cursor.point.line += Line(from_history);
  display_offset = std::min(display_offset - std::min(display_offset, from_history), history_size());
}

std::vector<Row> Grid::take_rows_newest_first() {
  storage.truncate();
  return std::move(storage.slots);
}

void Grid::install_rows(std::vector<Row>& rows, size_t first) {
  storage.slots.clear();
  storage.slots.reserve(rows.size() - first);
  for (size_t i = rows.size(); i > first; --i) storage.slots.push_back(std::move(rows[i - 1]));
  storage.place(0, screen_lines);
  storage.len = storage.slots.size();
}

void Grid::place_cursor_after_reflow() {
  const size_t c = columns;
  cursor.point.line = std::clamp<Line>(cursor.point.line, 0, Line(screen_lines) - 1);
  if (cursor.point.column == c && !storage[cursor.point.line].cells[c - 1].is_wrapped()) {
    cursor.point.column = Column(c - 1);
    cursor.pending_wrap = true;
  } else {
    cursor.point.column = std::min<Column>(cursor.point.column, Column(c - 1));
  }
}

void Grid::shrink_columns(bool reflow, size_t c, RemapTracker& remap) {
  // Quick case: nothing reaches the cut, so rows are only shortened.
  bool quick = !remap.enabled() &&
               (!reflow || size_t(cursor.point.column) + (cursor.pending_wrap ? 1 : 0) <= c);
  for (Line l = topmost_line(); quick && l < Line(screen_lines); ++l) quick = storage[l].occupied <= c;
  if (quick) {
    for (Row& row : storage.slots) cut_row(row, c);
    columns = c;
    if (reflow) {
      if (cursor.pending_wrap) {
        cursor.pending_wrap = false;
        cursor.point.column += 1;
      }
      place_cursor_after_reflow();
    } else {
      cursor.point.column = std::min<Column>(cursor.point.column, Column(c - 1));
    }
    saved_cursor.point.column = std::min<Column>(saved_cursor.point.column, Column(c - 1));
    return;
  }

  columns = c;
  if (reflow && cursor.pending_wrap) {
    cursor.pending_wrap = false;
    cursor.point.column += 1;
  }
  std::vector<Row> rows = take_rows_newest_first();
  const size_t n = rows.size();
  // Only the newest rows are kept, whatever a narrow width makes of a long history.
  const size_t max_rows = scrollback_limit + screen_lines;
  NewestRows out(max_rows, n + n / 4);
  std::vector<int32_t> step(remap.enabled() ? n : 0);
  // The cursor is followed by row: first its source row, then the output row that holds it.
  size_t cursor_source = n - screen_lines + size_t(cursor.point.line);
  // Blank rows below the cursor, from `blank_from` to the bottom, make room for the rows a rewrap
  // adds above them, so that the text stays where it was on the screen rather than going into the
  // history with blank lines left below it.
  size_t blank_from = n;
  while (reflow && blank_from > cursor_source + 1) {
    const Row& row = rows[n - blank_from];
    if (row.is_soft_wrapped() || !all_blank(row.cells.begin(), row.cells.end())) break;
    --blank_from;
  }

  // later[i]: at least how many rows the source rows after row i make. Every row makes one; with
  // reflow, a row written past the cut that holds L cells makes at least (L - c) / c (each holds at most c cells, and
  // fewer than c go on to the next row). Once that reaches max_rows, row i's rows are certain to
  // be dropped and are only counted.
  std::vector<size_t> later(n, 0);
  for (size_t i = n - 1; i > 0; --i) {
    const Row& source = rows[n - 1 - i];
    size_t len = reflow && source.occupied > c ? source.cells.size() : 0;
    while (len > c && is_blank(source.cells[len - 1])) --len;
    // A blank row at the bottom may give its place away: count none for it.
    const size_t made = i >= blank_from ? 0 : std::max<size_t>(1, len > c ? (len - c) / c : 0);
    later[i - 1] = std::min(max_rows, later[i] + made);
  }

  size_t cursor_column = cursor.point.column;
  size_t cursor_out = 0;
  bool cursor_in_carry = false;
  // The cells of the row being cut, after what the previous row carried into it; the output rows
  // are cut from it, the first into the source row's own cell array.
  std::vector<Square> work;
  std::vector<Square> carry;

  for (size_t i = 0; i < n; ++i) {
    bool cursor_here = i == cursor_source;
    const bool carried = !carry.empty();
    if (i >= blank_from && !carried && out.produced() > i) {
      // The rows so far outnumber their sources: this blank row gives its place to one of them.
      if (remap.enabled()) step[i] = -1;
      if (n - 1 - i < display_offset) display_offset -= 1;
      continue;
    }
    Row row = std::move(rows[n - 1 - i]);
    if (carried) {
      // The previous row's text goes on here.
      row.occupied += uint32_t(carry.size());
      row.has_extras = true;
      row.has_styles = row.has_styles || any_styled(carry.begin(), carry.end());
      if (cursor_in_carry) {
        cursor_source = i;
        cursor_here = true;
        cursor_in_carry = false;
      } else if (cursor_here) {
        cursor_column += carry.size();
      }
    }
    if (remap.enabled()) step[i] = int32_t(out.produced());

    // Rows that fit (or may not be reflowed) are cut in place.
    const bool doomed = later[i] >= max_rows;
    if (!reflow || (!carried && row.occupied <= c)) {
      if (cursor_here) cursor_out = out.produced();
      if (doomed) {
        out.skip();
      } else {
        cut_row(row, c);
        out.push(std::move(row));
      }
      continue;
    }

    work.assign(carry.begin(), carry.end());
    work.insert(work.end(), row.cells.begin(), row.cells.end());
    carry.clear();
    size_t pos = 0;  // start of the current output row in `work`
    // Everything after the first output row shares one dirty, flagged state.
    bool first_piece = true;
    // Blanks that end a row going on in the next are part of the line (a tab's run cut by an
    // earlier rewrap): only a line's own end is trimmed.
    const bool continues = !work.empty() && work.back().is_wrapped();
    while (true) {
      size_t end = work.size();
      while (!continues && end > pos + c && is_blank(work[end - 1])) --end;
      const bool fits = end <= pos + c;
      const size_t piece_len = std::min(c, work.size() - pos);

      const size_t piece_index = out.produced();
      Row* piece = nullptr;
      if (doomed) {
        out.skip();
      } else {
        piece = first_piece ? &out.push(std::move(row)) : &out.push_blank();
        if (!first_piece) {
          // The cell array of the row it dropped, else of a recycled row.
          if (piece->cells.capacity() < c && !storage.spare.empty()) {
            piece->cells.swap(storage.spare.back().cells);
            storage.spare.pop_back();
          }
          piece->occupied = uint32_t(end - pos);
          piece->has_extras = true;
          // Its own cells only: scanning on to the end would make a long row cost its square.
          piece->has_styles = any_styled(work.begin() + ptrdiff_t(pos),
                                         work.begin() + ptrdiff_t(pos + std::min(piece_len, end - pos)));
        }
        piece->cells.assign(work.begin() + ptrdiff_t(pos), work.begin() + ptrdiff_t(pos + piece_len));
        piece->cells.resize(c);
        piece->dirty = true;
      }

      if (fits) {
        if (piece) piece->occupied = std::min<uint32_t>(piece->occupied, uint32_t(c));
        if (cursor_here) cursor_out = piece_index;
        break;
      }

      // A double-width character whose spacer would fall off moves down whole; the tail then
      // starts one column earlier. (Not fitting, the piece holds c cells of `work`.)
      size_t next = pos + c;
      if (work[pos + c - 1].width() == Width::Wide) {
        if (c > 1) {
          if (piece) piece->cells[c - 1] = kLeadingSpacer;
          next -= 1;
        } else {
          if (piece) piece->cells[c - 1] = Square{};
          while (next < end && work[next].width() == Width::WideSpacer) ++next;
        }
      }
      // A leading spacer at the end of the tail announced a character that already went on to
      // the next row: the tail ends before it.
      if (end > next && work[end - 1].width() == Width::LeadingWideSpacer) {
        end -= 1;
        if (end > next) work[end - 1] = work[end - 1].with_wrap(true);
      }
      const size_t split = next - pos;
      const size_t tail = end > next ? end - next : 0;

      if (piece) {
        piece->occupied = uint32_t(c);
        piece->cells.back() = piece->cells.back().with_wrap(true);
      }
      const bool cursor_beyond = cursor_here && cursor_column >= split;
      if (cursor_here && (!cursor_beyond || tail == 0)) cursor_out = piece_index;
      if (tail == 0) break;

      // A short tail of a line that goes on in the next row joins that row.
      if (tail < c && i + 1 < n && work[end - 1].is_wrapped()) {
        carry.assign(work.begin() + ptrdiff_t(next), work.begin() + ptrdiff_t(end));
        carry.back() = carry.back().with_wrap(false);
        if (cursor_beyond) {
          cursor_in_carry = true;
          cursor_column -= split;
        }
        break;
      }

      // Otherwise the tail becomes a row of its own right below.
      work.resize(end);
      pos = next;
      first_piece = false;
      if (cursor_beyond) {
        cursor_column -= split;
      } else {
        cursor_here = false;
      }
      // A row added inside the scrolled-back part keeps the view on its text.
      if (n - 1 - i < display_offset) display_offset += 1;
    }
  }

  // The history keeps its limit: the oldest rows went as newer ones came.
  const size_t dropped = out.dropped();
  discarded_lines += dropped;
  const Line cursor_line = Line(int64_t(cursor_out) - int64_t(out.produced() - screen_lines));
  std::vector<Row> kept = out.take_oldest_first();
  install_rows(kept, 0);
  if (remap.enabled()) {
    remap.follow(step);
    remap.drop_oldest(dropped);
  }
  display_offset = std::min(display_offset, history_size());

  cursor.point.line = cursor_line;
  cursor.point.column = Column(cursor_column);
  if (reflow) {
    place_cursor_after_reflow();
  } else {
    cursor.point.column = std::min<Column>(cursor.point.column, Column(c - 1));
  }
  saved_cursor.point.column = std::min<Column>(saved_cursor.point.column, Column(c - 1));
}

void Grid::grow_columns(bool reflow, size_t c, RemapTracker& remap) {
  // Quick case: no line to rejoin, so rows are only padded.
  bool quick = !remap.enabled();
  if (quick && reflow) {
    for (Line l = topmost_line(); quick && l < Line(screen_lines); ++l) quick = !storage[l].is_soft_wrapped();
  }
  if (reflow && cursor.pending_wrap) {
    // The cursor moves onto the new room instead of wrapping.
    cursor.pending_wrap = false;
    cursor.point.column += 1;
  }
  columns = c;
  if (quick) {
    for (Row& row : storage.slots) extend_row(row, c);
    return;
  }

  std::vector<Row> rows = take_rows_newest_first();
  const size_t n = rows.size();
  std::vector<Row> out;
  out.reserve(n);
  std::vector<int32_t> step(remap.enabled() ? n : 0);

  const size_t cursor_source = n - screen_lines + size_t(cursor.point.line);
  size_t cursor_column = cursor.point.column;
  size_t cursor_out = 0;
  // Rows the cursor moved up by joining its text to the row above while its own row stayed.
  size_t moved_up = 0;

  for (size_t i = 0; i < n; ++i) {
    Row row = std::move(rows[n - 1 - i]);
    const bool cursor_here = i == cursor_source;
    Row* prev = out.empty() ? nullptr : &out.back();
    if (!reflow || prev == nullptr || prev->cells.size() >= c || !prev->is_soft_wrapped()) {
      if (remap.enabled()) step[i] = int32_t(out.size());
      if (cursor_here) cursor_out = out.size();
      out.push_back(std::move(row));
      continue;
    }

    // This row's text continues the previous row: pull up as much as fits.
    const size_t prev_index = out.size() - 1;
    if (remap.enabled()) step[i] = int32_t(prev_index);
    prev->cells.back() = prev->cells.back().with_wrap(false);
    if (prev->cells.back().width() == Width::LeadingWideSpacer) prev->cells.pop_back();
    prev->dirty = true;
    const size_t prev_len = prev->cells.size();
    const size_t take = std::min(row.cells.size(), c - prev_len);
    size_t moved = take;
    const bool wide_stays = take > 0 && row.cells[take - 1].width() == Width::Wide;
    if (wide_stays) moved = take - 1;
    prev->cells.insert(prev->cells.end(), row.cells.begin(), row.cells.begin() + ptrdiff_t(moved));
    if (wide_stays) prev->cells.push_back(kLeadingSpacer);
    prev->occupied = uint32_t(prev->cells.size());
    prev->has_extras = true;
    prev->has_styles = prev->has_styles || any_styled(row.cells.begin(), row.cells.begin() + ptrdiff_t(moved));
    row.cells.erase(row.cells.begin(), row.cells.begin() + ptrdiff_t(moved));
    row.occupied = row.occupied > moved ? uint32_t(row.occupied - moved) : 0;
    row.dirty = true;
    // A blank rest that goes on in the next row still holds its part of the line.
    const bool rest_gone = !row.is_soft_wrapped() && all_blank(row.cells.begin(), row.cells.end());

    // The cursor follows its cell.
    bool cursor_up = false;
    bool cursor_in_rest = false;
    if (cursor_here) {
      if (cursor_column < moved) {
        cursor_up = true;
        cursor_column += prev_len;
      } else if (row.cells.empty()) {
        // Past the end of a row that moved up whole.
        cursor_up = true;
        cursor_column = std::min(prev_len + cursor_column, c);
      } else if (cursor_column == moved && rest_gone) {
        // At the start of a rest with nothing in it: at the end of the row above instead.
        cursor_up = true;
        cursor_column = c;
      } else {
        cursor_in_rest = true;
        cursor_column -= moved;
      }
    }

    if (!rest_gone || cursor_in_rest) {
      out.back().cells.back() = out.back().cells.back().with_wrap(true);
      if (cursor_up) {
        cursor_out = prev_index;
        moved_up += 1;
      }
      if (cursor_in_rest) cursor_out = out.size();
      out.push_back(std::move(row));
      continue;
    }
    // Nothing is left of this row.
    if (cursor_up) cursor_out = prev_index;
    if (n - 1 - i < display_offset) display_offset -= 1;
  }

  // The screen is never short of rows: blank ones fill the bottom.
  while (out.size() < screen_lines) out.emplace_back(c);
  // A cursor that moved up brings history into view in place of blank rows below it, so it stays
  // on its screen line. Only blank rows go: text below the cursor is never dropped.
  if (moved_up > 0) {
    const size_t history = out.size() - screen_lines;
    const size_t below = out.size() - 1 - cursor_out;
    size_t removable = 0;
    while (removable < std::min({moved_up, history, below})) {
      const Row& r = out[out.size() - 1 - removable];
      if (r.is_soft_wrapped() || r.line_length() != 0) break;
      ++removable;
    }
    out.resize(out.size() - removable);
    if (remap.enabled()) {
      for (int32_t& s : step) {
        if (s >= int32_t(out.size())) s = -1;
      }
    }
  }

  for (Row& row : out) extend_row(row, c);
  const Line cursor_line = Line(int64_t(cursor_out) - int64_t(out.size() - screen_lines));
  install_rows(out, 0);
  if (remap.enabled()) remap.follow(step);
  display_offset = std::min(display_offset, history_size());

  if (reflow) {
    cursor.point.line = std::max<Line>(cursor_line, 0);
    cursor.point.column = Column(cursor_column);
    place_cursor_after_reflow();
  }
}

}  // namespace kel
