/*
 * Copies a terminal's visible rows, styles, cluster marks, cursor, selection, colour overrides and
 * image placements out from under its lock, and answers per-cell and per-image questions from that
 * copy. An update picks how much to copy from the terminal's damage, then rebuilds the scalar
 * fields, the image list, the cursor and the selection, in that order, because the later steps
 * read fields the earlier ones set. Kept rows carry over between updates, together with their
 * styles and cluster records. Image pixels are the exception: they stay in the terminal and are
 * read under its lock on request. The C functions at the end wrap these methods and turn a null
 * handle or an exception into a neutral result.
 */
#include "capi/render_state.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/mode.hpp"

namespace kel {

namespace {

// Surrogates (0xD800 to 0xDFFF) and values past 0x10FFFF are not Unicode scalar values; the cell
// readers report 0 in place of such a base code point.
bool valid_scalar(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// Nothing selected and a selection that yields no range look the same to the caller. Must run
// under the terminal's lock, since it reads the live grid.
std::optional<SelectionRange> selection_range(const Crosswords& term) {
  if (!term.selection) return std::nullopt;
  const auto span = term.selection->to_range(term.grid, std::string_view(term.word_separators));
  if (!span) return std::nullopt;
  return SelectionRange{span->start, span->end, span->rectangular};
}

}  // namespace

// Adding the display offset turns grid lines into screen rows. With offset 3, a stream over lines
// -5 to -1 becomes rows -2 to 2 and is clipped to start at row 0, column 0; a block would keep its
// own start column. An empty result has kind kNone.
SnapshotSelection clip_selection(const std::optional<SelectionRange>& range, size_t display_offset, size_t lines,
                                 size_t columns) {
  if (!range || lines == 0) return {};
  // Signed 64-bit arithmetic, so that a line in the history gives a negative row instead of
  // wrapping to a huge one.
  const int64_t last_row = int64_t(lines) - 1;
  const int64_t start_row = int64_t(range->start.line) + int64_t(display_offset);
  const int64_t end_row = int64_t(range->end.line) + int64_t(display_offset);
  // A selection that starts on the last row is still on screen.
  if (start_row > last_row || end_row < 0) return {};
  const bool starts_above = start_row < 0;
  const bool ends_below = end_row > last_row;
  // A stream continues from the line start above the view and to the line end below it; a
  // rectangle keeps its columns on every row.
  SnapshotSelection s;
  s.start_row = uint16_t(starts_above ? 0 : start_row);
  s.start_col = uint16_t(starts_above && !range->block ? 0 : range->start.column);
  s.end_row = uint16_t(ends_below ? last_row : end_row);
  // The last column is included, hence `columns - 1`; the zero test keeps that subtraction from
  // wrapping.
  s.end_col = uint16_t(ends_below && !range->block ? (columns == 0 ? 0 : columns - 1) : range->end.column);
  s.kind = range->block ? SnapshotSelection::kBlock : SnapshotSelection::kStream;
  return s;
}

// An image stored 5 ns after the epoch gives 5, and one stored 5 ns before it gives -6.
int64_t image_stamp(std::chrono::steady_clock::time_point epoch, std::chrono::steady_clock::time_point stored) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  if (stored >= epoch) return duration_cast<nanoseconds>(stored - epoch).count();
  return -duration_cast<nanoseconds>(epoch - stored).count() - 1;
}

// The checks all come before the first write, so a return of 0 leaves `dst` untouched. An image
// with a zero side also returns 0, which callers cannot tell from a failure.
size_t export_image_rgba(const uint8_t* data, size_t data_len, uint64_t width, uint64_t height, uint8_t format,
                         uint8_t* dst, size_t dst_len) {
  if (data == nullptr || dst == nullptr) return 0;
  // The size comes from the image's header, which a program in the pane wrote.
  uint64_t pixels = 0;
  uint64_t out_len = 0;
  // A wrapped product could come out small and pass the length checks below, while the copy loop
  // still ran over the real pixel count.
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, uint64_t(4), &out_len) ||
      out_len > std::numeric_limits<size_t>::max()) {
    return 0;
  }
  if (dst_len < out_len) return 0;
  constexpr uint8_t kFormatRgba = 1;
  if (format == kFormatRgba) {
    if (data_len < out_len) return 0;
    std::memcpy(dst, data, size_t(out_len));
    return size_t(out_len);
  }
  // Dividing rounds down to whole pixels: a 2 x 2 image needs 4, so 11 bytes (3 whole pixels) are
  // refused and 12 are enough.
  if (data_len / 3 < pixels) return 0;
  for (uint64_t p = 0; p < pixels; ++p) {
    dst[4 * p] = data[3 * p];
    dst[4 * p + 1] = data[3 * p + 1];
    dst[4 * p + 2] = data[3 * p + 2];
    dst[4 * p + 3] = 255;
  }
  return size_t(out_len);
}

// With a null terminal the fields keep their defaults and update() does nothing, so the readers
// see an empty screen. The lock covers only the reads of the terminal.
RenderState::RenderState(TerminalHandle terminal_) : terminal(std::move(terminal_)) {
  if (terminal) {
    auto lock = terminal->mutex.lock();
    columns = terminal->term.columns();
    copy_palette(terminal->term);
  }
  epoch = std::chrono::steady_clock::now();
}

// Picks the cheapest copy the damage allows. Must run before update() resets the damage and stores
// the new cursor point, as both are its input. When no line is marked and the cursor has not
// moved, the choice stays at Full.
RenderState::CopyKind RenderState::choose_copy(const Crosswords& term) const {
  const TermDamageState& damage = term.damage;
  CopyKind kind = CopyKind::Full;
  if (rows.empty() || damage.full) {
    kind = CopyKind::Full;
  } else if (std::any_of(damage.lines.begin(), damage.lines.end(), [](const LineDamage& l) { return l.damaged; })) {
    kind = CopyKind::Lines;
  } else if (damage.last_cursor != term.grid.cursor.point) {
    // Only the cursor moved as far as the damage tells, so update() looks at the rows' own dirty
    // flags before it decides whether to copy anything.
    kind = CopyKind::RowFlags;
  }
  // Rows kept from an earlier snapshot must still fit the screen; a width change without full
  // damage would otherwise leave rows narrower than `columns`.
  if (kind != CopyKind::Full &&
      (rows.size() != term.grid.screen_lines || styles.size() != rows.size() || columns != term.grid.columns)) {
    kind = CopyKind::Full;
  }
  return kind;
}

// Expands the cells' style ids into one entry per cell, so `out` ends up as long as the row. A row
// without styles skips the table and gets the default style throughout.
void RenderState::resolve_styles(const Grid& grid, const Row& row, std::vector<ResolvedStyle>& out) const {
  out.resize(row.cells.size());
  if (!row.has_styles) {
    std::fill(out.begin(), out.end(), ResolvedStyle{});
    return;
  }
  // Runs of one style are the rule: look a style up only when the id changes.
  // The style is held as two words so that the copy per cell stays in registers.
  struct Words {
    uint64_t lo, hi;
  };
  // The cells are written as raw words, so a field added to ResolvedStyle that changes its size
  // must stop the build here.
  static_assert(sizeof(ResolvedStyle) == sizeof(Words));
  const auto words_of = [](const Style& style) {
    const ResolvedStyle r = ResolvedStyle::from(style);
    Words w;
    std::memcpy(&w, &r, sizeof w);
    return w;
  };
  // Starting with id 0 already looked up means that a row whose ids run 0, 0, 5, 5, 0 costs three
  // lookups: the initial one, then one at each change.
  uint16_t last_id = 0;
  Words last = words_of(grid.styles.get(0));
  const Square* cells = row.cells.data();
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = row.cells.size();
  for (size_t c = 0; c < n; ++c) {
    const uint16_t id = cells[c].style_id();
    if (id != last_id) {
      last_id = id;
      last = words_of(grid.styles.get(id));
    }
    std::memcpy(dst + c * sizeof(Words), &last, sizeof(Words));
  }
}

// `rows` and `styles` must already have an entry at `index`; update() resizes both before a full
// copy, and choose_copy() checks their sizes before a partial one.
void RenderState::copy_row(const Crosswords& term, const Row& source, size_t index) {
  Row& dst = rows[index];
  dst = source;  // vector assignment keeps dst's buffer when it is big enough
  // Tells the snapshot's readers that the row is new. Nothing in update() clears it, so it adds up
  // over several updates until reset_dirty().
  dst.dirty = true;
  resolve_styles(term.grid, source, styles[index]);
  copy_extras(term.grid, source);
}

// Cells refer to their marks and hyperlink by id, and several cells may share one. The id's slot
// in `extras_copied_` holds the mark of the round that last handled it, so a repeat in the same
// round is skipped. Id 0 means the cell has no record.
void RenderState::copy_extras(const Grid& grid, const Row& row) {
  if (!row.has_extras) return;
  for (const Square cell : row.cells) {
    const uint16_t id = cell.extras_id();
    if (id == 0) continue;
    // New slots hold 0, which is never the current mark during a copy, so an id seen for the first
    // time is not taken for one already copied.
    if (id >= extras_copied_.size()) extras_copied_.resize(size_t(id) + 1, 0);
    if (extras_copied_[id] == update_mark_) continue;
    extras_copied_[id] = update_mark_;
    const Extras* record = grid.extras.get(id);
    if (record == nullptr) continue;
    // Into the entry's own storage: no allocation once it has held as many marks.
    Extras& entry = extras[id];
    entry.zerowidth.assign(record->zerowidth.begin(), record->zerowidth.end());
    entry.hyperlink = record->hyperlink;
  }
}

// Starts a round by giving it a new mark, which makes the older stamps stale without touching
// them. Must come before the first copy_row() of an update.
void RenderState::begin_extras_copy(bool whole) {
  // The mark is one byte and wraps after 255. Without the wipe, an id last copied in round 7 would
  // match again when the mark came back to 7, and its new record would be skipped.
  if (++update_mark_ == 0) {
    std::fill(extras_copied_.begin(), extras_copied_.end(), 0);
    update_mark_ = 1;
  }
  // In a flood every frame brings a new screen of clusters: their entries' storage is kept.
  if (whole) extras.clear();
}

void RenderState::end_extras_copy() {
  // A screen that held many clusters once does not keep their storage for ever.
  extras.trim(rows.size() * columns);
}

void RenderState::copy_palette(const Crosswords& term) {
  palette = term.colors;
}

// Everything up to the return happens under one lock, so rows, cursor, selection and images all
// belong to the same moment. The damage decides how much is copied; the row dirty flags then
// decide which rows a partial copy takes.
void RenderState::update() {
  if (!terminal) return;
  auto lock = terminal->mutex.lock();
  Crosswords& term = terminal->term;
  Grid& grid = term.grid;
  const size_t lines = grid.screen_lines;
  // Never index past the ring, even if the view were scrolled further back than the history.
  const Line offset = Line(std::min(grid.display_offset, grid.history_size()));
  const auto shown = [&](size_t i) -> Row& { return grid[Line(i) - offset]; };

  CopyKind kind = choose_copy(term);
  bool copy_dirty_rows = kind == CopyKind::Lines;
  if (kind == CopyKind::RowFlags) {
    for (size_t i = 0; i < lines && !copy_dirty_rows; ++i) copy_dirty_rows = shown(i).dirty;
  }
  if (kind == CopyKind::Full) {
    // Both vectors take the new height before copy_row() indexes them; a row that already had a
    // buffer keeps it for reuse.
    rows.resize(lines);
    styles.resize(lines);
    begin_extras_copy(true);
    for (size_t i = 0; i < lines; ++i) copy_row(term, shown(i), i);
    end_extras_copy();
  } else if (copy_dirty_rows) {
    begin_extras_copy(false);
    for (size_t i = 0; i < lines; ++i) {
      if (shown(i).dirty) copy_row(term, shown(i), i);
    }
    end_extras_copy();
  }
  // Consumes the terminal's flags, not the snapshot's. It has to follow the copies, which read
  // them, and without it the next partial update would copy the same rows again.
  for (size_t i = 0; i < lines; ++i) shown(i).dirty = false;

  term.damage.reset();
  // choose_copy() compares against this point next time to notice a cursor that moved without
  // damaging a line.
  term.damage.last_cursor = grid.cursor.point;
  term.wakeup_pending = false;

  // These fields are set before the collect and snapshot calls below, which place images, cursor
  // and selection by them.
  columns = grid.columns;
  display_offset = grid.display_offset;
  top_line = grid.discarded_lines + grid.history_size();
  history = grid.total_lines() > term.screen_lines() ? grid.total_lines() - term.screen_lines() : 0;
  alt_screen = term.has(TerminalMode::AlternateScreen);

  collect_kitty(term);
  copy_palette(term);
  // The cached colours are keyed by packed colour and theme only, so a changed override in the
  // palette would go unnoticed if they outlived the snapshot.
  last_fg_ = last_bg_ = {};
  snapshot_cursor(term);
  snapshot_selection(term);
}

// Uses the snapshot's `display_offset`, so update() sets that first. A view scrolled back hides
// the cursor, whatever shape the terminal asks for, and so does a terminal with ShowCursor off.
void RenderState::snapshot_cursor(const Crosswords& term) {
  const Grid& grid = term.grid;
  const Point p = grid.cursor.point;
  uint8_t shape = display_offset != 0 ? kCursorHidden : uint8_t(term.cursor_shape);
  if (!term.has(TerminalMode::ShowCursor)) shape = kCursorHidden;
  size_t column = p.column;
  // The cursor on the right half of a wide character is drawn over the whole character.
  if (p.line >= 0 && size_t(p.line) < grid.screen_lines && column > 0) {
    const Row& row = grid[p.line];
    // A wide character at columns 4 and 5 with the cursor on 5 is reported as column 4.
    if (column < row.cells.size() && row.cells[column].width() == Width::WideSpacer) column -= 1;
  }
  cursor_row = size_t(std::max<Line>(p.line, 0));
  cursor_col = column;
  cursor_shape = shape;
  cursor_visible = shape != kCursorHidden;
}

void RenderState::snapshot_selection(const Crosswords& term) {
  selection = clip_selection(selection_range(term), display_offset, rows.size(), columns);
}

// Never returns null: a position outside the style arrays gets a shared default, so cell() can
// dereference the result without a check.
const ResolvedStyle* RenderState::style_at(size_t row, size_t column) const {
  static constexpr ResolvedStyle kDefault{};
  if (row >= styles.size()) return &kDefault;
  const auto& line = styles[row];
  return column < line.size() ? &line[column] : &kDefault;
}

// `last` is a one-entry cache owned by the caller's role, foreground or background. Keeping the
// two apart stops alternating lookups within one cell from evicting each other. An absent packed
// colour never counts as a hit, which is what makes a reset entry empty.
KelColor RenderState::resolved(PackedColor packed, AnsiColor color, ResolvedColor& last) const {
  // Read before the colour is resolved: if the theme changes in between, the entry carries the
  // older generation and the next call resolves again.
  const uint64_t theme = theme_generation();
  if (packed.present() && last.packed == packed && last.theme == theme) return last.color;
  last = {packed, theme, resolve_cell_color(color, ColorOverrides(palette))};
  return last.color;
}

// A position outside the snapshot gives a default CellInfo, a blank with default colours. The two
// caches it updates are mutable members, so this const method still writes to the object.
CellInfo RenderState::cell(size_t row, size_t column) const {
  if (row >= rows.size() || column >= columns || column >= rows[row].cells.size()) return {};
  const Square sq = rows[row].cells[column];
  CellInfo out;
  out.codepoint = valid_scalar(sq.codepoint()) ? uint32_t(sq.codepoint()) : 0;
  // Such a cell holds a background colour instead of a style id, so the style array is not
  // consulted and the foreground is the default one.
  if (sq.is_color_only()) {
    constexpr AnsiColor kForeground = AnsiColor::Named(NamedColor::Foreground);
    out.fg = resolved(PackedColor::pack(kForeground), kForeground, last_fg_);
    out.bg = resolved(PackedColor::pack(sq.background()), sq.background(), last_bg_);
    out.style_flags = 0;
    return out;
  }
  const ResolvedStyle& style = *style_at(row, column);
  const auto fg = style.fg.unpack();
  if (!fg) return {};
  uint16_t flags = style.flags;
  if (style.underline.present()) flags |= CellInfo::kHasUnderlineColor;
  // The flag needs a record with at least one combining mark; a cell whose record holds only a
  // hyperlink does not get it.
  if (sq.has_grapheme_mark() && sq.extras_id() != 0) {
    const Extras* e = extras.find(sq.extras_id());
    if (e != nullptr && !e->zerowidth.empty()) flags |= CellInfo::kHasCombining;
  }
  out.style_flags = flags;
  out.width = uint8_t(sq.width());
  out.fg = resolved(style.fg, *fg, last_fg_);
  const auto bg = style.bg.unpack();
  out.bg = bg ? resolved(style.bg, *bg, last_bg_) : KelColor{};
  return out;
}

// The return value can exceed what was written: a base with two marks and a capacity of 2 writes
// the base and the first mark and returns 3. A null `out` or zero capacity just asks for the size.
size_t RenderState::cell_cluster(size_t row, size_t column, uint32_t* out, size_t capacity) const {
  if (row >= rows.size() || column >= columns || column >= rows[row].cells.size()) return 0;
  const Square sq = rows[row].cells[column];
  if (!sq.has_grapheme_mark() || sq.extras_id() == 0) return 0;
  const Extras* e = extras.find(sq.extras_id());
  if (e == nullptr || e->zerowidth.empty()) return 0;
  const std::vector<char32_t>& marks = e->zerowidth;
  const size_t n = 1 + marks.size();
  if (out != nullptr && capacity > 0) {
    out[0] = valid_scalar(sq.codepoint()) ? uint32_t(sq.codepoint()) : 0;
    const size_t written = std::min(capacity, n);
    for (size_t i = 1; i < written; ++i) out[i] = uint32_t(marks[i - 1]);
  }
  return n;
}

// Resolves afresh on each call, without the foreground and background caches. No underline colour,
// a background-only cell and a position out of range all give the default KelColor.
KelColor RenderState::cell_underline_color(size_t row, size_t column) const {
  if (row >= rows.size() || column >= columns || column >= rows[row].cells.size()) return {};
  if (rows[row].cells[column].is_color_only() || row >= styles.size() || column >= styles[row].size()) return {};
  const ResolvedStyle& style = styles[row][column];
  if (!style.fg.present()) return {};
  const auto underline = style.underline.unpack();
  return underline ? resolve_cell_color(*underline, ColorOverrides(palette)) : KelColor{};
}

// Relies on the background and cursor entries following the foreground in the palette. Channels
// are scaled and cut, not rounded: 0.5 becomes 127.5 and then 127.
std::optional<ColorRgb> RenderState::dynamic_color(uint32_t index) const {
  if (index > 2) return std::nullopt;
  const auto& entry = palette[size_t(NamedColor::Foreground) + index];
  if (!entry) return std::nullopt;
  const auto channel = [](float c) -> uint8_t {
    const float v = c * 255.0f;
    // Converting a float outside the range of uint8_t is undefined, so both ends are settled
    // before the cast.
    if (!(v > 0.0f)) return 0;  // also NaN
    return v >= 255.0f ? 255 : uint8_t(v);
  };
  return ColorRgb{channel((*entry)[0]), channel((*entry)[1]), channel((*entry)[2])};
}

// Rebuilds the list on each update, even when no row was copied, because placements and the scroll
// position can change alone. Needs the rows, styles and extras of this update in place, since
// placeholder runs are read from the snapshot. A placement whose image is not in the store is left
// out.
void RenderState::collect_kitty(const Crosswords& term) {
  kitty.clear();
  const Graphics& g = term.graphics;
  for (const auto& [key, p] : g.kitty_placements.items) {
    const StoredImage* img = g.get_kitty_image(p.image_id);
    if (img == nullptr) continue;
    KittyEntry e;
    e.placement = p;
    e.image_width = img->data.width;
    e.image_height = img->data.height;
    kitty.push_back(e);
  }
  if (!g.virtual_placements.empty()) {
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].has_placeholders) collect_placeholder_runs(g, r);
    }
  }
  // Lowest z-index first. Being stable, the sort keeps collection order among equals, so placed
  // images at z-index -1 stay below the placeholder runs, which share that key.
  std::stable_sort(kitty.begin(), kitty.end(),
                   [](const KittyEntry& a, const KittyEntry& b) { return a.sort_key() < b.sort_key(); });
  drop_buried_kitty();
}

// Thousands of placements stacked over the whole screen made each frame draw the screen that
// many times: seconds a frame on a software renderer, with the window waiting on it. Past a
// few screens' worth the lowest are hidden under the rest, and go.
void RenderState::drop_buried_kitty() {
  // Counts covered cells from the topmost entry down. On a 24 x 80 screen the budget is 16 x 1920
  // = 30720 cells; with 17 full-screen images the count reaches 32640 at the lowest, which is
  // removed. Relies on collect_kitty() having sorted the list.
  const int64_t lines = int64_t(rows.size());
  const uint64_t budget = kMaxKittyScreens * uint64_t(lines) * columns;
  uint64_t covered = 0;
  for (size_t k = kitty.size(); k-- > 0;) {
    const KittyEntry& e = kitty[k];
    if (e.is_virtual) {
      covered += e.run.cell_count;
    } else {
      const KittyPlacement& p = e.placement;
      const int64_t top = int64_t(display_offset) + p.line - int64_t(top_line);
      const int64_t shown_rows = std::min(top + int64_t(p.rows), lines) - std::max<int64_t>(top, 0);
      const uint64_t shown_columns = p.column < columns ? std::min<uint64_t>(p.columns, columns - p.column) : 0;
      if (shown_rows > 0) covered += uint64_t(shown_rows) * shown_columns;
    }
    if (covered > budget) {
      static log::Throttle flood;
      flood.warn("{} image placements cover the screen more than {} times: the lowest {} are not drawn",
                 kitty.size(), kMaxKittyScreens, k + 1);
      // The entry that crosses the budget goes too, with everything below it, hence k + 1.
      kitty.erase(kitty.begin(), kitty.begin() + ptrdiff_t(k + 1));
      return;
    }
  }
}

// Joins neighbouring placeholder cells that show consecutive parts of one image row into a single
// run. The colours and combining marks of a cell encode which image, row and column it shows, and
// a cell may leave some of these out. A run is open while `have` is set; `finish` closes it and
// adds an entry if both its placement and its image exist.
void RenderState::collect_placeholder_runs(const Graphics& g, size_t r) {
  struct Open {
    PlaceholderRun run;
    uint32_t low = 0;
    std::optional<uint8_t> high;
    uint64_t first_screen_column = 0;
  };
  Open open;
  bool have = false;
  const auto finish = [&] {
    if (!have) return;
    // The high byte, when given, goes above the low 24 bits: high 1 and low 42 make id 0x0100002A.
    const uint32_t id = open.high ? (uint32_t(*open.high) << 24 | (open.low & 0xFFFFFF)) : open.low;
    open.run.image_id = id;
    const VirtualPlacement* v = resolve_virtual_placement(g.virtual_placements.items, id, open.run.placement_id);
    const StoredImage* img = g.get_kitty_image(id);
    if (v != nullptr && img != nullptr) {
      KittyEntry e;
      e.is_virtual = true;
      e.virtual_placement = *v;
      e.run = open.run;
      e.screen_row = r;
      e.screen_column = open.first_screen_column;
      e.image_width = img->data.width;
      e.image_height = img->data.height;
      kitty.push_back(e);
    }
    have = false;
  };
  static const std::vector<char32_t> kNoMarks;
  const Row& row = rows[r];
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const Square sq = row.cells[c];
    // Any other character ends the run, so a run never spans a gap on the screen.
    if (sq.codepoint() != kPlaceholderChar) {
      finish();
      continue;
    }
    // A background-only cell, or one past the style array, reads as the default foreground.
    PackedColor fg = PackedColor::pack(AnsiColor::Named(NamedColor::Foreground));
    PackedColor underline = PackedColor::none();
    if (!sq.is_color_only() && r < styles.size() && c < styles[r].size()) {
      fg = styles[r][c].fg;
      underline = styles[r][c].underline;
    }
    const std::vector<char32_t>* marks = &kNoMarks;
    if (sq.has_grapheme_mark() && sq.extras_id() != 0) {
      if (const Extras* e = extras.find(sq.extras_id())) marks = &e->zerowidth;
    }
    const IncompletePlacement cell = IncompletePlacement::from_cell(fg.bytes, underline.bytes, *marks);
    // What a cell leaves out is taken from the open run; what it states must match. After a cell
    // with row 2 and column 0, two bare cells with the same ids extend the run to 3 cells. A
    // fourth that states column 3 joins it, while one that states column 5 starts a new run.
    const bool continues = have && cell.image_id_low == open.low && cell.placement_id == open.run.placement_id &&
                           (!cell.row || *cell.row == open.run.row) &&
                           (!cell.column || *cell.column == open.run.first_column + open.run.cell_count) &&
                           (!cell.image_id_high || (open.high && *cell.image_id_high == *open.high));
    if (continues) {
      open.run.cell_count += 1;
      continue;
    }
    finish();
    open = Open{};
    have = true;
    open.run.placement_id = cell.placement_id;
    // The first cell of a run has nothing to inherit from, so a missing row or column counts as 0.
    open.run.row = cell.row.value_or(0);
    open.run.first_column = cell.column.value_or(0);
    open.run.cell_count = 1;
    open.low = cell.image_id_low;
    open.high = cell.image_id_high;
    open.first_screen_column = c;
  }
  // Closes a run that reaches the last column, which no following cell would end.
  finish();
}

// `index` follows the order of `kitty` and holds only until the next update rebuilds that list.
// `out` is written only when the result is true.
bool RenderState::kitty_geometry(size_t index, float cell_width, float cell_height, kel_image_placement_s& out) const {
  if (index >= kitty.size()) return false;
  const KittyEntry& e = kitty[index];
  std::optional<KittyOverlayGeometry> geo;
  if (e.is_virtual) {
    const VirtualPlacement& v = e.virtual_placement;
    geo = compute_run_geometry(e.run, v.columns, v.rows, e.image_width, e.image_height, v.source_x, v.source_y,
                               v.source_width, v.source_height, e.screen_row, e.screen_column, cell_width,
                               cell_height, 0, 0);
  } else {
    KittyView view;
    view.top_line = top_line;
    view.display_offset = display_offset;
    view.screen_lines = rows.size();
    view.cell_width = cell_width;
    view.cell_height = cell_height;
    geo = kitty_overlay_geometry(e.placement, e.image_width, e.image_height, view);
  }
  if (!geo) return false;
  out.id = e.is_virtual ? e.run.image_id : e.placement.image_id;
  out.z_index = e.sort_key();
  out.x = geo->x;
  out.y = geo->y;
  out.w = geo->width;
  out.h = geo->height;
  out.src_x = geo->left;
  out.src_y = geo->top;
  // The geometry gives the source area by its edges, while the C record wants an origin and a
  // size.
  out.src_w = geo->right - geo->left;
  out.src_h = geo->bottom - geo->top;
  return true;
}

// Asks the live image store, not the snapshot, so an image that was still placed at the last
// update may be gone by now and yield nothing.
std::optional<RenderState::ImageInfo> RenderState::kitty_image_info(uint32_t image_id) const {
  if (!terminal) return std::nullopt;
  auto lock = terminal->mutex.lock();
  const StoredImage* img = terminal->term.graphics.get_kitty_image(image_id);
  if (img == nullptr) return std::nullopt;
  const auto stored = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(img->stamp.total_nanos()));
  return ImageInfo{uint32_t(img->data.width), uint32_t(img->data.height), image_stamp(epoch, stored)};
}

// The lock is held through the whole conversion because the source pixels belong to the terminal's
// store.
size_t RenderState::kitty_image_rgba(uint32_t image_id, uint8_t* dst, size_t dst_len) const {
  if (!terminal) return 0;
  auto lock = terminal->mutex.lock();
  const StoredImage* img = terminal->term.graphics.get_kitty_image(image_id);
  if (img == nullptr) return 0;
  return export_image_rgba(img->data.data(), img->data.byte_count(), img->data.width, img->data.height,
                           uint8_t(img->data.color_type), dst, dst_len);
}

// The caller owns the result and releases it with kel_render_state_free(). A standard exception
// while building is logged and gives null.
kel_render_state_t* render_state_new(TerminalHandle terminal) {
  if (!terminal) return nullptr;
  try {
    return new kel_render_state_t(std::move(terminal));
  } catch (const std::exception& e) {
    log::error("render state: creation failed: {}", e.what());
    return nullptr;
  }
}

}  // namespace kel

// ---- the C interface: every entry point catches, so nothing unwinds into the app ----

namespace {

// The result type comes from `neutral`, which is returned for a null handle and after any
// exception from `body`. It is noexcept because C callers cannot handle a C++ exception.
template <class R, class F>
R guarded(kel_render_state_t* handle, R neutral, F&& body) noexcept {
  if (handle == nullptr) return neutral;
  try {
    return body(handle->state);
  } catch (const std::exception& e) {
    kel::log::error("render state: {}", e.what());
  } catch (...) {
    kel::log::error("render state: unknown failure");
  }
  return neutral;
}

kel_color_s to_c(const kel::KelColor& c) { return kel_color_s{c.kind, c.value, c.r, c.g, c.b}; }

kel_cell_s to_c(const kel::CellInfo& c) {
  return kel_cell_s{c.codepoint, to_c(c.fg), to_c(c.bg), c.style_flags, c.width};
}

// The neutral cell matches what cell() returns for a position out of range, so callers see one
// kind of blank for both.
const kel_cell_s kBlankCell = to_c(kel::CellInfo{});
const kel_color_s kDefaultColor = to_c(kel::KelColor{});

}  // namespace

extern "C" {

// Deleting null does nothing, so a failed creation can be passed here as it is.
void kel_render_state_free(kel_render_state_t* state) { delete state; }

void kel_render_state_update(kel_render_state_t* state) {
  // `guarded` needs a value to return, so operations without a result hand back a 0 that is
  // ignored.
  guarded(state, 0, [](kel::RenderState& s) {
    s.update();
    return 0;
  });
}

uint16_t kel_render_state_lines(kel_render_state_t* state) {
  return guarded(state, uint16_t(0), [](kel::RenderState& s) { return s.lines(); });
}

uint16_t kel_render_state_columns(kel_render_state_t* state) {
  return guarded(state, uint16_t(0), [](kel::RenderState& s) { return s.column_count(); });
}

bool kel_render_state_row_dirty(kel_render_state_t* state, uint32_t row) {
  return guarded(state, false, [&](kel::RenderState& s) { return s.row_dirty(row); });
}

// Clears only the snapshot's flags. Call it after the dirty rows have been drawn; rows copied by
// later updates are marked again.
void kel_render_state_reset_dirty(kel_render_state_t* state) {
  guarded(state, 0, [](kel::RenderState& s) {
    s.reset_dirty();
    return 0;
  });
}

// Column 5 on row 2 comes out as 0x00050002. A null handle gives 0, the same value as the top left
// cell, so the shape is what tells whether to draw a cursor.
uint32_t kel_render_state_cursor(kel_render_state_t* state) {
  return guarded(state, uint32_t(0), [](kel::RenderState& s) { return s.packed_cursor(); });
}

uint8_t kel_render_state_cursor_shape(kel_render_state_t* state) {
  return guarded(state, kel::RenderState::kCursorHidden, [](kel::RenderState& s) { return s.visible_cursor_shape(); });
}

size_t kel_render_state_display_offset(kel_render_state_t* state) {
  return guarded(state, size_t(0), [](kel::RenderState& s) { return s.display_offset; });
}

uint64_t kel_render_state_top_line(kel_render_state_t* state) {
  return guarded(state, uint64_t(0), [](kel::RenderState& s) { return s.top_line; });
}

size_t kel_render_state_history_size(kel_render_state_t* state) {
  return guarded(state, size_t(0), [](kel::RenderState& s) { return s.history; });
}

bool kel_render_state_alt_screen(kel_render_state_t* state) {
  return guarded(state, false, [](kel::RenderState& s) { return s.alt_screen; });
}

// The leading 1 marks a selection as present and the last field is 1 for a block; without a
// selection the record is all zeros.
kel_selection_s kel_render_state_selection(kel_render_state_t* state) {
  return guarded(state, kel_selection_s{}, [](kel::RenderState& s) {
    const kel::SnapshotSelection& sel = s.selection;
    if (sel.kind == kel::SnapshotSelection::kNone) return kel_selection_s{};
    return kel_selection_s{1, sel.start_row, sel.start_col, sel.end_row, sel.end_col,
                           uint8_t(sel.kind == kel::SnapshotSelection::kBlock ? 1 : 0)};
  });
}

kel_cell_s kel_render_state_cell(kel_render_state_t* state, uint32_t row, uint32_t column) {
  return guarded(state, kBlankCell, [&](kel::RenderState& s) { return to_c(s.cell(row, column)); });
}

size_t kel_render_state_cell_cluster(kel_render_state_t* state, uint32_t row, uint32_t column, uint32_t* out,
                                     size_t capacity) {
  return guarded(state, size_t(0), [&](kel::RenderState& s) { return s.cell_cluster(row, column, out, capacity); });
}

kel_color_s kel_render_state_cell_underline_color(kel_render_state_t* state, uint32_t row, uint32_t column) {
  return guarded(state, kDefaultColor,
                 [&](kel::RenderState& s) { return to_c(s.cell_underline_color(row, column)); });
}

bool kel_render_state_dynamic_color(kel_render_state_t* state, uint32_t index, uint8_t out[3]) {
  // `guarded` checks only the handle, so the output pointer is tested here.
  if (out == nullptr) return false;
  return guarded(state, false, [&](kel::RenderState& s) {
    const auto c = s.dynamic_color(index);
    if (!c) return false;
    out[0] = c->r;
    out[1] = c->g;
    out[2] = c->b;
    return true;
  });
}

size_t kel_render_state_kitty_count(kel_render_state_t* state) {
  return guarded(state, size_t(0), [](kel::RenderState& s) { return s.kitty_count(); });
}

bool kel_render_state_kitty_placement(kel_render_state_t* state, size_t index, kel_image_placement_s* out,
                                      float cell_width_px, float cell_height_px) {
  if (out == nullptr) return false;
  return guarded(state, false,
                 [&](kel::RenderState& s) { return s.kitty_geometry(index, cell_width_px, cell_height_px, *out); });
}

// Each output pointer may be null when the caller has no use for that value; none is written when
// the image is not found.
bool kel_render_state_kitty_image_info(kel_render_state_t* state, uint32_t image_id, uint32_t* width,
                                       uint32_t* height, int64_t* stamp) {
  return guarded(state, false, [&](kel::RenderState& s) {
    const auto info = s.kitty_image_info(image_id);
    if (!info) return false;
    if (width != nullptr) *width = info->width;
    if (height != nullptr) *height = info->height;
    if (stamp != nullptr) *stamp = info->stamp;
    return true;
  });
}

// Needs width x height x 4 bytes. The size query and this call take the lock separately, so the
// image can change between them; if it has outgrown the buffer, the result is 0.
size_t kel_render_state_kitty_image_rgba(kel_render_state_t* state, uint32_t image_id, uint8_t* dst,
                                         size_t dst_len) {
  if (dst == nullptr) return 0;
  return guarded(state, size_t(0), [&](kel::RenderState& s) { return s.kitty_image_rgba(image_id, dst, dst_len); });
}

}  // extern "C"
