// One screen buffer: the ring of rows (screen and history), the cursor and saved cursor, and the
// grid's own style and extras tables. The terminal owns two: the main screen with a history and
// the alternate screen without one.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vt/crosswords/extras.hpp"
#include "vt/crosswords/row.hpp"
#include "vt/crosswords/square.hpp"
#include "vt/crosswords/storage.hpp"
#include "vt/crosswords/style.hpp"

namespace kel {

struct Point {
  Line line = 0;
  Column column = 0;
  constexpr auto operator<=>(const Point&) const = default;
};

// Half-open range of screen lines.
struct LineRange {
  Line start = 0;
  Line end = 0;
  constexpr bool operator==(const LineRange&) const = default;
};

enum class CharsetIndex : uint8_t { G0 = 0, G1 = 1, G2 = 2, G3 = 3 };
enum class StandardCharset : uint8_t { Ascii = 0, SpecialCharacterAndLineDrawing = 1 };

struct Cursor {
  Point point;
  // Bits 23-26 and 32-63 (Square::kTemplateMask) go into every written character cell: the
  // style id, the hyperlink mark and the hyperlink's extras id.
  Square template_cell;
  // The full current SGR style as its interning key, which SGR edits in place so that interning
  // builds nothing; interned lazily when `style_dirty` is set.
  StyleKey pen = StyleSet::kDefaultKey;
  std::array<StandardCharset, 4> charsets{};  // G0..G3
  bool style_dirty = false;
  bool pending_wrap = false;  // the next printable character wraps first

  Style style() const { return Style::from_key(pen); }
  // Puts a style id in the template with a store of the whole word: the print that follows reads
  // the word at once, and a load cannot take its value from a narrower store of the id alone (it
  // waits for the store to reach the cache).
  void set_template_style(uint16_t id) {
    uint64_t bits = template_cell.with_style_id(id).bits;
    asm("" : "+r"(bits));
    template_cell = Square(bits);
  }
  // Replaces the pen; the next write interns it.
  void set_style(const Style& s) {
    pen = s.key();
    style_dirty = true;
  }
};

struct LineDamage {
  size_t line = 0;  // screen line index
  bool damaged = false;
};

// Per-screen-line damage since the render state last took a snapshot.
struct TermDamageState {
  std::vector<LineDamage> lines;
  Point last_cursor;
  bool full = true;

  TermDamageState() = default;
  explicit TermDamageState(size_t screen_lines);

  void reset() {
    full = false;
    for (auto& l : lines) l.damaged = false;
  }
  void damage_line(size_t line) {
    if (line < lines.size()) lines[line].damaged = true;
  }
  void damage_lines(size_t start, size_t end) {
    for (size_t l = start; l < end && l < lines.size(); ++l) lines[l].damaged = true;
  }
  // Sets `full`; true when it was clear before, i.e. when the caller must emit a redraw.
  bool set_full() {
    bool was = full;
    full = true;
    return !was;
  }
};

class Grid;

// Walks cells from a start point (not yielded) up to an end point (yielded last).
class GridIterator {
 public:
  struct Indexed {
    Point point;
    const Square* cell;
  };

  GridIterator(const Grid& grid, Point start, Point end) : grid_(&grid), point_(start), end_(end) {}

  // Advances one cell (to column 0 of the next line after the last column) while the current
  // point is before the end point; nothing once there or when the new point is off the grid.
  std::optional<Indexed> next();
  // Steps back one cell (to the last column of the previous line from column 0); nothing at
  // column 0 of the topmost history line or off the grid.
  std::optional<Indexed> prev();

  Point point() const { return point_; }

 private:
  std::optional<Indexed> at() const;

  const Grid* grid_;
  Point point_;
  Point end_;
};

class Grid {
 public:
  // A cell carries at most this many zero-width code points. A stream of combining marks is
  // what a program can send without limit; what passes this is dropped, as for a full table.
  static constexpr size_t kMaxZerowidthPerCell = 32;

  Grid(size_t lines, size_t columns, size_t scrollback_limit);

  Row& operator[](Line line) { return storage[line]; }
  const Row& operator[](Line line) const { return storage[line]; }
  Square& cell(Point p) { return storage[p.line].cells[p.column]; }
  const Square& cell(Point p) const { return storage[p.line].cells[p.column]; }

  size_t history_size() const { return storage.history_size(); }
  size_t total_lines() const { return storage.len; }
  Line topmost_line() const { return -Line(history_size()); }
  Line bottommost_line() const { return Line(screen_lines) - 1; }

  // `discarded_lines` + history size + line: fixed for a row while the text scrolls.
  uint64_t absolute_line(Line line) const {
    return uint64_t(int64_t(discarded_lines + history_size()) + line);
  }

  // The cell a scroll or region reset leaves: the cursor template's style id alone.
  Square blank() const { return Square::blank_of(cursor.template_cell); }

  // RIS: clears the history, resets both cursors, brings the view down and empties every row.
  void reset();
  // Drops the history; the dropped lines count in `discarded_lines`.
  void clear_history();
  // Blanks screen lines [start, end) with the template style.
  void reset_region(Line start, Line end);
  void reset_region() { reset_region(0, Line(screen_lines)); }

  // Scrolls lines region.start..region.end up by n. With region.start 0 the lines that leave the
  // top enter the history (within `scrollback_limit`, else they count in `discarded_lines`), and
  // a view scrolled back stays on its text. The n lines entering at the bottom of the region are
  // blank rows.
  void scroll_up(LineRange region, size_t n);
  // Whether the history is at its limit, so that a line feed at the bottom of the whole screen
  // can recycle the oldest history row.
  bool history_at_limit() const { return history_size() >= scrollback_limit && screen_lines != 0; }
  // A line feed at the bottom of the whole screen with the history at its limit: the oldest
  // history row becomes the new bottom line, blank, as scroll_up by one line makes it.
  void recycle_oldest_row() {
    if (display_offset != 0) [[unlikely]] {
      display_offset = std::min(display_offset + 1, scrollback_limit);
    }
    recycle_oldest_row_live();
  }
  // recycle_oldest_row with the view on the live screen (display_offset 0), where it stays.
  void recycle_oldest_row_live();
  // Scrolls lines region.start..region.end down by n; the history and the view never change.
  void scroll_down(LineRange region, size_t n);

  // Interns the cursor's style when it changed since the last write, reclaiming first when the
  // table is crowded, and stores its id in the template cell.
  void intern_cursor_style() {
    if (cursor.style_dirty) intern_cursor_style_slow();
  }
  // The template's bits for a written cell: template & Square::kTemplateMask, after interning.
  Square template_bits() {
    intern_cursor_style();
    return Square(cursor.template_cell.bits & Square::kTemplateMask);
  }

  // Mark and sweep of the tables over every slot of the ring and both cursor templates; for
  // extras, over the rows in use: the screen and the history rows that entered it since the last
  // reclaim are read, and what earlier ones found in the rest of the history is kept.
  size_t reclaim_styles();
  size_t reclaim_extras();
  // Allocates an extras record, reclaiming first when the table's rule says so; 0 when full.
  uint16_t alloc_extras(Extras extras);
  // Whether to reclaim before the next intern or allocation: the table's rule, once a table that
  // a sweep left full has seen lines leave or be rewritten since (a sweep before that would free
  // next to nothing and cost a pass over the whole history).
  bool styles_reclaim_due() {
    if (styles.full_at_last_sweep && reclaim_progress() >= styles.resume_at) styles.full_at_last_sweep = false;
    return styles.should_reclaim();
  }
  bool extras_reclaim_due() {
    if (extras.full_at_last_sweep && reclaim_progress() >= extras.resume_at) extras.full_at_last_sweep = false;
    return extras.should_reclaim();
  }
  // Lines that left the history or were blanked, reset or resized: what can free ids.
  uint64_t reclaim_progress() const { return discarded_lines + rewritten_lines; }

  // Appends a zero-width code point to the extras of a character cell: the cell gets the new
  // extras id and its grapheme mark; the row covers the cell, is dirty and has extras. Nothing
  // changes (false) when the cell is not a character cell, already holds kMaxZerowidthPerCell
  // code points, or the extras table is full. The caller marks the line damaged.
  bool attach_zerowidth(Point p, char32_t c);

  // One style per cell of `row` into `out` (cleared first); colour-only cells and unknown ids
  // resolve to the default style.
  void resolve_row_styles(const Row& row, std::vector<Style>& out) const;

  // Changes the screen to `lines` x `columns` (each at least 1): lines first, then columns. With
  // reflow, soft-wrapped lines are rewrapped to the new width and the cursor stays on its
  // character; without, rows are cut or padded. With `track_line_remap` set, `line_remap` says
  // where each row went, counted from the oldest row (grid_resize.cpp).
  void resize(bool reflow, size_t lines, size_t columns);

  // The remap written by the last resize that tracked it; absent afterwards.
  std::optional<std::vector<int32_t>> take_line_remap() {
    auto r = std::move(line_remap);
    line_remap.reset();
    return r;
  }

  GridIterator iter(Point start, Point end) const { return GridIterator(*this, start, end); }

  Storage storage;
  StyleSet styles;
  ExtrasTable extras;
  std::optional<std::vector<int32_t>> line_remap;
  uint64_t remap_base = 0;
  Cursor cursor;
  Cursor saved_cursor;
  size_t columns = 0;
  size_t screen_lines = 0;
  size_t display_offset = 0;
  size_t scrollback_limit = 0;
  // 64-bit: a long flood must never wrap it, since image anchors are computed from it.
  uint64_t discarded_lines = 0;
  bool track_line_remap = false;
  // Zero-width code points dropped at the per-cell cap (for rate-limiting the warning).
  uint64_t zerowidth_dropped = 0;
  // Lines blanked, reset or resized, for reclaim_progress.
  uint64_t rewritten_lines = 0;
  // Each resize: one back to the old size rewrapped the rows all the same.
  uint64_t resizes = 0;
  // discarded_lines at the last style reclaim: how many rows it may find changed.
  uint64_t discarded_at_style_count = 0;

 private:
  class RemapTracker;
  void shrink_lines(size_t lines, RemapTracker& remap);
  void grow_lines(size_t lines);
  void shrink_columns(bool reflow, size_t columns, RemapTracker& remap);
  void grow_columns(bool reflow, size_t columns, RemapTracker& remap);
  // Takes every row in use out of the ring, newest (the bottom line) first; the ring keeps no slot.
  std::vector<Row> take_rows_newest_first();
  // Makes `rows` (oldest first, from index `first` on) the ring, with the bottom at slot 0.
  void install_rows(std::vector<Row>& rows, size_t first);
  // After a reflow: a cursor left one past the last column waits there to wrap.
  void place_cursor_after_reflow();
  void intern_cursor_style_slow();
  // After a cache miss: apart, so that a hit saves and restores no registers.
  [[gnu::noinline]] void intern_cursor_style_missed(uint64_t h);
  // The same when the style table has fewer than two free ids: it may reclaim first.
  [[gnu::noinline]] void intern_cursor_style_without_free_id(StyleKey key, uint64_t h);
  void blank_line(Line line, Square fill) {
    ++rewritten_lines;
    storage[line].clear(fill);
  }
  // Where a table that this sweep left full may be swept again: once a sixteenth of the ring
  // has left or been rewritten, so that the sweeps of a flood cost a sixteenth of a line each.
  uint64_t resume_point() const { return reclaim_progress() + std::max<size_t>(16, storage.len / 16); }
};

}  // namespace kel
