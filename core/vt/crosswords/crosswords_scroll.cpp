// Scrolling: the line feed, the lines of the scroll region moving up or down, DECSTBM setting
// the region, and the view moving over the scrollback without touching the text. Whatever is
// anchored to the text (the selection, image placements and image pieces) moves with it.
#include <algorithm>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

// The selection follows text that moves inside origin..end by `delta` lines (negative: up).
// With origin 0 the history moves with the screen, so selected history lines count as inside.
void shift_selection(Crosswords& t, Line origin, Line end, int64_t delta) {
  if (t.selection) shift_with_region(t.selection, origin, end, int32_t(delta), t.grid);
}

// A scroll of a region that starts at line 0 but ends above the bottom of the screen: the fixed
// lines below it keep their place on screen while their absolute lines grow by n, so image
// pieces from `edge` (the absolute line `end` had before the scroll) down move n lines with
// them, and a piece that crosses `edge` is cut in two.
void keep_pieces_below_region(Crosswords& t, uint64_t edge, size_t n) { t.keep_pieces_below(edge, n); }

// Any scroll up. Kept out of line: the common line feed into a full history then pays for none
// of its set-up.
[[gnu::noinline]] void scroll_up_general(Crosswords& t, Line origin, size_t lines) {
  Grid& grid = t.grid;
  const Line end = t.scroll_region.end;
  const size_t height = size_t(std::max<Line>(t.scroll_region.end - t.scroll_region.start, 0));
  const size_t n = std::min(lines, height);

  shift_selection(t, origin, end, -int64_t(n));
  // Rows that come in take the pen's current style.
  grid.intern_cursor_style();

  const size_t old_offset = grid.display_offset;
  grid.scroll_up(LineRange{origin, end}, n);
  // A view scrolled back stays on its text until the offset reaches the history limit; from
  // then on the text under it moves.
  if (origin == 0 && old_offset != 0 && grid.display_offset != old_offset + n) t.damage_full();

  if (origin != 0 || size_t(end) != grid.screen_lines) {
    t.damage.damage_lines(size_t(std::max<Line>(origin, 0)), size_t(std::max<Line>(end, 0)));
  } else {
    t.damage_full();
  }

  // expire_atlas_placements below also drops the kitty placements that left the history.
  if (origin > 0) {
    t.shift_atlas_placements_in_region(LineRange{origin, end}, -int64_t(n));
  } else if (size_t(end) < grid.screen_lines) {
    keep_pieces_below_region(t, grid.absolute_line(end) - n, n);
  }
  t.expire_atlas_placements();
}

// A line feed at the bottom of the whole screen into a full history, with no selection to move
// and the view at the bottom: most of all output. False, with nothing done, otherwise; the
// general path gives the same.
inline bool scroll_into_full_history(Crosswords& t, Line origin, size_t lines) {
  if (lines != 1 || origin != 0 || t.scroll_region.start != 0 || size_t(t.scroll_region.end) != t.grid.screen_lines ||
      t.selection || t.grid.display_offset != 0) {
    return false;
  }
  t.grid.intern_cursor_style();
  if (!t.grid.history_at_limit()) return false;
  t.grid.recycle_oldest_row();
  t.damage_full();
  t.expire_atlas_placements();
  return true;
}

// A line feed at the bottom of the scroll region. Out of line: the common case before it then
// needs no stack frame.
[[gnu::noinline]] void scroll_one_line(Crosswords& t) {
  if (!scroll_into_full_history(t, t.scroll_region.start, 1)) scroll_up_general(t, t.scroll_region.start, 1);
}

// What scroll_one_line does in the common case of scroll_into_full_history, with the pen's style
// already interned and damage already full (so that nothing is emitted): the oldest row, and no
// call but the last. The region's end is the line under the cursor's, so the screen has lines
// and history_at_limit needs no test of that.
inline void line_feed_scroll(Crosswords& t) {
  const Grid& g = t.grid;
  if (t.scroll_region.start == 0 && size_t(t.scroll_region.end) == g.screen_lines && !t.selection &&
      g.display_offset == 0 && !g.cursor.style_dirty && g.history_size() >= g.scrollback_limit && t.damage.full) {
    t.expire_atlas_placements();
    t.grid.recycle_oldest_row_live();
    return;
  }
  scroll_one_line(t);
}

// damage_cursor_line without the bounds check: the cursor's line is on the screen, which the
// damage has a line for, always.
inline void damage_cursor_row(Crosswords& t) { t.damage.lines[size_t(t.grid.cursor.point.line)].damaged = true; }

}  // namespace

void Crosswords::scroll_up_relative(Line origin, size_t lines) {
  if (!scroll_into_full_history(*this, origin, lines)) scroll_up_general(*this, origin, lines);
}

// LF, VT, FF: down one line, scrolling at the bottom of the region. The column never changes,
// whatever LNM says.
void Crosswords::linefeed() {
  Cursor& cur = grid.cursor;
  const Line next = cur.point.line + 1;
  if (next == scroll_region.end) {
    line_feed_scroll(*this);
  } else if (next < Line(grid.screen_lines)) {
    damage_cursor_row(*this);
    cur.point.line = next;
    damage_cursor_row(*this);
  }
}

// CR LF, as most lines of text end: one call from the parser, the line feed inlined.
void Crosswords::carriage_return_linefeed() {
  Cursor& cur = grid.cursor;
  cur.point.column = 0;
  cur.pending_wrap = false;
  damage_cursor_row(*this);
  linefeed();
}

void Crosswords::scroll_down_relative(Line origin, size_t lines) {
  log::debug("Scrolling down relative: origin={}, lines={}", origin, lines);
  const Line end = scroll_region.end;
  const size_t height = size_t(std::max<Line>(end - scroll_region.start, 0));
  const size_t span = size_t(std::max<Line>(end - origin, 0));
  const size_t n = std::min({lines, height, span});

  shift_selection(*this, origin, end, int64_t(n));
  grid.intern_cursor_style();
  // Nothing ever comes down from the history: the history and the view stay as they are.
  grid.scroll_down(LineRange{origin, end}, n);
  damage_full();
  shift_atlas_placements_in_region(LineRange{origin, end}, int64_t(n));
}

// DECSTBM
void Crosswords::set_scrolling_region(size_t top, std::optional<size_t> bottom) {
  const size_t lines = grid.screen_lines;
  const size_t bot = bottom.value_or(lines);
  const size_t start = top == 0 ? 0 : top - 1;
  const size_t end = std::min(bot, lines);
  // A region must hold two lines of this screen (or be all of it): a smaller one, such as what the
  // screen's edge leaves of one sent for a taller screen, keeps the bottom line from scrolling.
  if (!(top < bot) || (start + 1 >= end && !(start == 0 && end == lines))) {
    static log::Throttle flood;
    flood.warn("Invalid scrolling region: ({};{})", top, bot);
    return;
  }
  log::debug("Setting scrolling region: ({};{})", start, bot);
  scroll_region = LineRange{Line(start), Line(end)};

  // Home: column 0 of the first line of the screen, or of the region in origin mode.
  Cursor& cur = grid.cursor;
  damage_cursor_line();
  const Line home = has(TerminalMode::Origin) ? scroll_region.start : 0;
  cur.point = Point{std::min<Line>(home, Line(lines) - 1), 0};
  cur.pending_wrap = false;
  damage_cursor_line();
}

void Crosswords::scroll_display(ViewScroll scroll) {
  const size_t total = grid.total_lines();
  const size_t lines = grid.screen_lines;
  const size_t history = total > lines ? total - lines : 0;
  const size_t old = grid.display_offset;
  size_t offset = old;
  switch (scroll.kind) {
    case ViewScroll::Kind::ByLines:
      offset = size_t(std::clamp<int64_t>(int64_t(old) + scroll.lines, 0, int64_t(history)));
      break;
    case ViewScroll::Kind::OnePageBack: offset = std::min(history, old + lines); break;
    case ViewScroll::Kind::OnePageForward: offset = old > lines ? old - lines : 0; break;
    case ViewScroll::Kind::ToOldest: offset = history; break;
    case ViewScroll::Kind::ToLive: offset = 0; break;
  }
  grid.display_offset = offset;
  emit(event::PointerStateChanged{});
  if (offset != old) damage_full();
}

}  // namespace kel
