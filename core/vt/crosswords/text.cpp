#include "vt/crosswords/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "unicode/emoji.hpp"
#include "unicode/grapheme.hpp"
#include "unicode/width.hpp"

namespace kel {

void append_utf8(std::string& out, char32_t c) { utf8::append(out, is_scalar_value(c) ? c : 0xFFFD); }

// Ill-formed sequences are dropped, one maximal subpart at a time.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  const utf8::Bytes bytes = utf8::as_bytes(s);
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = utf8::maximal_subpart(bytes.subspan(i));
    if (n == utf8::sequence_length(bytes[i])) out.push_back(utf8::decode_sequence(bytes.data() + i, n));
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Copy text

namespace {

// A fresh terminal has a tab stop every 8 columns.
constexpr size_t kDefaultTabWidth = 8;

bool is_tab_stop(const TabStops& tabs, size_t column) {
  return column < tabs.size() ? tabs[column] : column % kDefaultTabWidth == 0;
}

bool is_spacer(Square c) { return c.width() == Width::WideSpacer || c.width() == Width::LeadingWideSpacer; }

// Empty for tab runs: no character (colour-only cells hold none either).
bool is_empty_char(Square c) {
  const char32_t cp = c.codepoint();
  return cp == 0 || !is_scalar_value(cp);
}

bool is_blank(Square c) {
  if (c.is_color_only()) return true;
  const char32_t cp = c.codepoint();
  return (cp == 0 || cp == 0x20 || !is_scalar_value(cp)) && c.extras_id() == 0;
}

void write_char(std::string& out, char32_t cp) { append_utf8(out, is_scalar_value(cp) ? cp : 0); }

}  // namespace

bool append_cells(std::string& out, const Grid& grid, const TabStops& tabs, Line line, Column start,
                  Column end, bool append_wrapped_wide, size_t& pending) {
  const Row& row = grid[line];
  const size_t columns = row.cells.size();
  const size_t limit = std::min<size_t>(size_t(end) + 1, row.line_length());
  size_t col = start;
  if (col > 0 && col < columns && row.cells[col].width() == Width::WideSpacer) --col;

  bool wrote = false;
  bool in_tab_run = false;
  for (; col < limit; ++col) {
    const Square c = row.cells[col];
    if (in_tab_run) {
      if (is_empty_char(c) && !is_tab_stop(tabs, col)) continue;
      in_tab_run = false;
    }
    if (is_spacer(c)) continue;
    if (is_blank(c)) {
      ++pending;
      continue;
    }
    out.append(pending, ' ');
    pending = 0;
    // A cell that holds only marks (printed with clustering off where nothing stood before them)
    // carries them on a space, as it shows them.
    write_char(out, is_empty_char(c) ? U' ' : c.codepoint());
    if (const Extras* e = grid.extras.get(c.extras_id())) {
      for (char32_t z : e->zerowidth) write_char(out, z);
    }
    wrote = true;
    if (c.codepoint() == U'\t') in_tab_run = true;
  }

  if (limit == columns && columns > 1 && append_wrapped_wide &&
      row.cells[columns - 1].width() == Width::LeadingWideSpacer && line < grid.bottommost_line() &&
      grid[line + 1].cells[0].width() == Width::Wide) {
    out.append(pending, ' ');
    pending = 0;
    write_char(out, grid[line + 1].cells[0].codepoint());
    wrote = true;
  }
  return wrote;
}

std::string bounds_to_string(const Grid& grid, const TabStops& tabs, Point start, Point end) {
  std::string result;
  if (grid.columns == 0 || grid.screen_lines == 0) return result;
  const Line top = grid.topmost_line();
  const Line bottom = grid.bottommost_line();
  const Column last_col = Column(grid.columns - 1);
  // Spans may outlive the text they were made for (resize, trimmed history): read only cells
  // that exist.
  if (start.line < top) start = Point{top, 0};
  if (end.line > bottom) end = Point{bottom, last_col};
  end.column = std::min(end.column, last_col);
  if (end.line < start.line) return result;

  size_t pending = 0;
  size_t newlines = 0;
  std::string piece;
  for (Line l = start.line; l <= end.line; ++l) {
    if (l == start.line || !grid[l - 1].is_soft_wrapped()) pending = 0;
    const Column last = l == end.line ? end.column : last_col;
    piece.clear();
    const bool wrote = append_cells(piece, grid, tabs, l, l == start.line ? start.column : 0, last, l == end.line, pending);
    if (!wrote) {
      if (l == end.line) break;
      ++newlines;
      continue;
    }
    result.append(newlines, '\n');
    newlines = 0;
    result += piece;
    if (last == last_col && !grid[l].is_soft_wrapped()) {
      result.push_back('\n');
      pending = 0;
    }
  }
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

std::string selection_to_string(const Grid& grid, const TabStops& tabs, const SelectedSpan& span, SelectionKind kind) {
  if (kind != SelectionKind::Block) {
    std::string text = bounds_to_string(grid, tabs, span.start, span.end);
    if (kind == SelectionKind::Lines) text.push_back('\n');
    return text;
  }
  std::string text;
  if (grid.columns == 0) return text;
  const Line first = std::max(span.start.line, grid.topmost_line());
  const Line last = std::min(span.end.line, grid.bottommost_line());
  const Column last_col = Column(grid.columns - 1);
  const Column from = std::min(span.start.column, last_col);
  const Column to = std::min(span.end.column, last_col);
  for (Line l = first; l <= last; ++l) {
    size_t pending = 0;
    append_cells(text, grid, tabs, l, from, to, l == last || from != 0, pending);
    if (l != last) text.push_back('\n');
  }
  return text;
}

std::string plain_text(const Grid& grid, const TabStops& tabs) {
  if (grid.columns == 0 || grid.screen_lines == 0) return {};
  return bounds_to_string(grid, tabs, Point{grid.topmost_line(), 0},
                          Point{grid.bottommost_line(), Column(grid.columns - 1)});
}

// ---------------------------------------------------------------------------------------------
// SGR

namespace {

// The serialisation writes millions of small numbers; a formatting library costs more than the
// digits.
void append_decimal(std::string& out, unsigned n) {
  char digits[10];
  char* const end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(p, end);
}

// ";" then `n`, for each of `values`.
void append_params(std::string& out, std::initializer_list<unsigned> values) {
  for (unsigned n : values) {
    out += ';';
    append_decimal(out, n);
  }
}

}  // namespace

void push_color(std::string& out, const AnsiColor& color, bool foreground) {
  switch (color.kind) {
    case AnsiColor::Kind::Named: {
      const uint16_t n = color.named;
      if (n < 8) {
        append_params(out, {unsigned((foreground ? 30 : 40) + n)});
      } else if (n < 16) {
        append_params(out, {unsigned((foreground ? 82 : 92) + n)});
      }
      break;
    }
    case AnsiColor::Kind::Indexed: append_params(out, {foreground ? 38u : 48u, 5u, color.index}); break;
    case AnsiColor::Kind::Spec:
      append_params(out, {foreground ? 38u : 48u, 2u, color.rgb.r, color.rgb.g, color.rgb.b});
      break;
  }
}

void write_sgr(std::string& out, const Style& style) {
  namespace f = style_flags;
  const uint16_t flags = style.flags;
  out += "\x1b[0";
  if (flags & f::kBold) out += ";1";
  if (flags & f::kDim) out += ";2";
  if (flags & f::kItalic) out += ";3";
  if (flags & f::kUnderline) {
    out += ";4";
  } else if (flags & f::kDoubleUnderline) {
    out += ";4:2";
  } else if (flags & f::kCurlyUnderline) {
    out += ";4:3";
  } else if (flags & f::kDottedUnderline) {
    out += ";4:4";
  } else if (flags & f::kDashedUnderline) {
    out += ";4:5";
  }
  if (flags & f::kSlowBlink) {
    out += ";5";
  } else if (flags & f::kFastBlink) {
    out += ";6";
  }
  if (flags & f::kReverse) out += ";7";
  if (flags & f::kHidden) out += ";8";
  if (flags & f::kStrikeout) out += ";9";
  push_color(out, style.fg, true);
  push_color(out, style.bg, false);
  out += 'm';

  if (const auto& ul = style.underline_color) {
    switch (ul->kind) {
      case AnsiColor::Kind::Indexed: fmt::format_to(std::back_inserter(out), "\x1b[58;5;{}m", ul->index); break;
      case AnsiColor::Kind::Named:
        if (ul->named <= 255) fmt::format_to(std::back_inserter(out), "\x1b[58;5;{}m", ul->named);
        break;
      case AnsiColor::Kind::Spec:
        fmt::format_to(std::back_inserter(out), "\x1b[58;2;{};{};{}m", ul->rgb.r, ul->rgb.g, ul->rgb.b);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scrollback serialisation

namespace {

// C0, DEL and C1: never written from stored text, so restored output cannot smuggle in a
// sequence of its own.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool printable(char32_t c) { return c != 0 && is_scalar_value(c) && !is_control(c); }

// A link field as it may appear inside OSC 8: valid UTF-8 without controls. In the id, ':' and
// ';' would end the field; in the URI, ';' would end the command, so it is escaped as a URI
// would escape it.
std::string clean_link_field(std::string_view raw, bool is_uri) {
  std::string out;
  for (char32_t c : decode_utf8(raw)) {
    if (is_control(c)) continue;
    if (c == ';') {
      if (is_uri) out += "%3B";
      continue;
    }
    if (c == ':' && !is_uri) continue;
    append_utf8(out, c);
  }
  return out;
}

// The terminal the text is fed back to clusters: from U+0100 on, a character printed after a cell
// may join it.
constexpr char32_t kFirstClustered = 0x100;

// Whether `c`, printed right after a space, would join it: a skin tone or a mark after a cell
// never written stands alone, but the space the text would give that cell takes it in.
bool joins_space(char32_t c) {
  return c >= kFirstClustered && !unicode::grapheme_lut::Breaker(U' ').breaks_before(c);
}

// Whether zero-width code point `z` of a narrow cell with character `base` would make the cell
// double-width when printed: a visible character going on with the cluster (the second half of a
// flag, a skin tone) or the emoji selector. The printer holds such a cluster narrow only where it
// cannot widen (a screen one column wide, the last column with auto-wrap off).
bool widens_narrow(char32_t base, char32_t z) {
  if (z == 0xFE0F) return unicode::emoji::vs_is_valid_base(base, z);
  if (z == 0xFE0E) return false;
  const uint8_t w = unicode::codepoint_width::width(z);
  return w != 0 && w != unicode::kWidthIgnore;
}

// The style a blank cell shows when only its background matters.
bool is_background_only(const Style& s) {
  return s.fg.is_named() && s.fg.named > 15 && !s.underline_color && s.flags == 0;
}

Style background_style(const AnsiColor& bg) {
  Style s;
  s.bg = bg;
  return s;
}

class Serialiser {
 public:
  Serialiser(const Grid& grid, std::string& out, size_t max_bytes)
      // The leading reset counts against the cap.
      : grid_(grid), out_(out), max_bytes_(max_bytes > kReset.size() ? max_bytes - kReset.size() : 0) {}

  void run(const std::function<void()>& between_slices, std::chrono::nanoseconds budget) {
    start();
    // History rows never change while they stay, so they may go in slices with the lock released
    // between them; a resize rewraps them and starts the text over (three times at most). The
    // screen goes in one piece.
    int restarts = 0;
    while (between_slices && next_ < 0) {
      const auto deadline = std::chrono::steady_clock::now() + budget;
      for (int n = 0; next_ < 0; ++n) {
        if (n % 64 == 63 && std::chrono::steady_clock::now() >= deadline) break;
        write_line(next_, grid_.bottommost_line());
      }
      if (next_ >= 0) break;
      const uint64_t next = grid_.absolute_line(next_);
      const size_t columns = grid_.columns, lines = grid_.screen_lines;
      between_slices();
      forget_ids();
      if (grid_.columns != columns || grid_.screen_lines != lines) {
        start();
        if (++restarts == 3) break;
        continue;
      }
      // Lines that left the history meanwhile are gone from the text. Output that outruns the
      // slices would keep them going for ever: the rest then goes in one piece.
      const Line top = grid_.topmost_line();
      const int64_t behind = int64_t(grid_.absolute_line(top)) - int64_t(next);
      next_ = Line(int64_t(top) + std::max<int64_t>(-behind, 0));
      if (behind > 0) break;
    }
    finish();
  }

 private:
  void start() {
    out_.clear();
    line_starts_.clear();
    columns_ = grid_.columns;
    pen_ = Style{};
    link_.reset();
    forget_ids();
    continuing_ = false;
    wide_waited_ = false;
    width_bound_ = false;
    // Room for two bytes a cell and a little for each line end: text with a colour every few
    // cells fits without a copy, and pages of a large reserve that stay unused are never touched.
    out_.reserve(std::min(max_bytes_ + 64, grid_.total_lines() * (2 * columns_ + 16)));
    out_ += kReset;
    next_ = grid_.topmost_line();
  }

  void finish() {
    Line last = grid_.bottommost_line();
    const Line top = grid_.topmost_line();
    while (last > top && row_extent(grid_[last]) == 0 && !grid_[last].is_soft_wrapped()) --last;
    for (Line l = std::max(next_, top); l <= last; ++l) write_line(l, last);
    // No line break after the last row: restored, the text must end where the original did, or
    // every restore would push the screen up a line.
    set_link(nullptr);
    out_ += kReset;
    if (!width_bound_) {
      trim();
      return;
    }
    std::string mark(kWrittenColumnsMark);
    append_decimal(mark, unsigned(columns_));
    mark += "\x1b\\";
    // The mark counts against the cap.
    max_bytes_ = max_bytes_ > mark.size() ? max_bytes_ - mark.size() : 0;
    trim();
    out_.insert(kReset.size(), mark);
  }

  void write_line(Line l, Line last) {
    if (!continuing_) {
      line_starts_.push_back(out_.size());
      if (body_size() > 2 * max_bytes_) trim();
    }
    const Row& row = grid_[l];
    const Square* wide_below = l < last && grid_[l + 1].cells[0].width() == Width::Wide ? &grid_[l + 1].cells[0] : nullptr;
    write_row(l, continuing_, wide_below);
    continuing_ = row.is_soft_wrapped() && l < last;
    if (!continuing_ && l < last) end_line();
    next_ = l + 1;
  }

  // Ids and link records may be reused while the lock is released.
  void forget_ids() {
    pen_id_ = -1;
    style_id_ = -1;
    openings_.clear();
  }

  // Cells beyond this are all-zero and need not be written: the whole width for a soft-wrapped
  // row, else up to the last cell whose word is not 0.
  size_t row_extent(const Row& row) const {
    if (row.is_soft_wrapped()) return row.cells.size();
    size_t n = row.cells.size();
    while (n > 0 && (row.cells[n - 1].bits & ~Square::kWrapBit) == 0) --n;
    return n;
  }

  const Style& style_of(uint16_t id) {
    if (style_id_ != id) {
      style_ = grid_.styles.get(id);
      style_id_ = id;
    }
    return style_;
  }

  void set_pen(const Style& s, int32_t id) {
    if (id >= 0 && id == pen_id_) return;
    pen_id_ = id;
    if (pen_ == s) return;
    write_sgr(out_, s);
    pen_ = s;
  }

  void set_link(const Hyperlink& link) {
    if (Extras::same_link(link_, link)) return;
    const std::string& open = link ? opening(link) : kNoLink;
    if (open.empty()) {
      if (link_) out_ += "\x1b]8;;\x1b\\";
      link_.reset();
      return;
    }
    out_ += open;
    link_ = link;
  }

  // The OSC 8 that opens `link`, empty when nothing of its URI is left to link to. Kept per
  // record: output that alternates between two long links would otherwise clean them each time.
  const std::string& opening(const Hyperlink& link) {
    auto [it, fresh] = openings_.try_emplace(link.get());
    if (!fresh) return it->second;
    const std::string uri = clean_link_field(link->uri, true);
    if (!uri.empty()) it->second = "\x1b]8;id=" + clean_link_field(link->id, false) + ";" + uri + "\x1b\\";
    return it->second;
  }

  // Moves the restoring terminal's cursor to `col` of the current row.
  void move_to(size_t col) {
    if (cursor_known_ && cursor_ == col) return;
    out_ += "\x1b[";
    append_decimal(out_, unsigned(col + 1));
    out_ += 'G';
    cursor_ = col;
    cursor_known_ = true;
    width_bound_ = true;
  }

  // Moves on to `col` past empty cells. Known to stand before it, the cursor gets there by spaces
  // in the default style: text restored at another width rewraps them with the rest of the line,
  // where a column number would put what follows onto the wrong row or over earlier text.
  // `next` is the first code point printed there: one that would join the last space goes by
  // a column number instead, leaving the cells before it empty as they were.
  void advance_to(size_t col, char32_t next = 0) {
    if (!cursor_known_ || col <= cursor_ || joins_space(next)) {
      move_to(col);
      return;
    }
    set_pen(Style{}, 0);
    set_link(nullptr);
    out_.append(col - cursor_, ' ');
    cursor_ = col;
  }

  void print(size_t col, std::string_view text, char32_t first, const Style& style, int32_t style_id,
             const Hyperlink& link, size_t width) {
    advance_to(col, first);
    set_pen(style, style_id);
    set_link(link);
    out_ += text;
    cursor_ = col + width;
  }

  // A narrow character cell of printable ASCII without extras: after one such cell, the next
  // with the same word above the code point prints as its byte alone.
  static bool plain_ascii(Square c) {
    constexpr uint64_t kKind = Square::kTagMask | Square::kWidthMask | Square::kExtrasMask;
    const char32_t cp = c.codepoint();
    return (c.bits & kKind) == 0 && cp >= 0x20 && cp < 0x7F;
  }

  // Whether mark `z` of a cell printed with `first` is written: a mark that would widen a cluster
  // held narrow is left out where the grid has room for it to widen.
  bool keeps_mark(char32_t first, char32_t z, bool narrow) const {
    return printable(z) && !(narrow && columns_ > 1 && widens_narrow(first, z));
  }

  // The cluster cell `c` is printed as, for whether a character printed after it joins it. False
  // when no character is printed there: an empty cell, a blank erased with its background (whose
  // spaces erase_run keeps from joining) or a tab. `forced`: the cell is printed even when empty.
  bool printed_cluster(Square c, bool forced, unicode::grapheme_lut::Breaker& br) {
    if (!c.is_char_cell()) return false;
    const char32_t cp = c.codepoint();
    const Extras* e = grid_.extras.get(c.extras_id());
    const bool payload = e && (e->hyperlink || !e->zerowidth.empty());
    if (!printable(cp) && !payload && !forced &&
        (c.style_id() == 0 || is_background_only(style_of(c.style_id()))))
      return false;
    if (cp == U'\t') return false;
    const char32_t first = printable(cp) ? cp : U' ';
    br.start(first);
    if (e) {
      for (char32_t z : e->zerowidth) {
        if (keeps_mark(first, z, c.width() == Width::Narrow)) br.push(z);
      }
    }
    return true;
  }

  // Whether the character of cell `y`, printed right after the cell at `x` of `row`, would join
  // it: the printer kept them apart (the first was written later, or over a cell where the
  // second already stood), but text fed in order would make them one cluster.
  bool joins(const Row& row, size_t x, bool forced, Square y) {
    if (!y.is_char_cell() || y.width() == Width::WideSpacer || y.width() == Width::LeadingWideSpacer) return false;
    const char32_t cp = y.codepoint();
    if (cp < kFirstClustered || !printable(cp)) return false;
    if (x > 0 && row.cells[x].width() == Width::WideSpacer && row.cells[x - 1].width() == Width::Wide) --x;
    unicode::grapheme_lut::Breaker br;
    return printed_cluster(row.cells[x], forced, br) && !br.breaks_before(cp);
  }

  // The column of the row's last character: a double-width one ends in the spacer after it.
  size_t last_cell(const Row& row) const {
    const size_t n = columns_;
    return n > 1 && row.cells[n - 1].width() == Width::WideSpacer && row.cells[n - 2].width() == Width::Wide ? n - 2
                                                                                                            : n - 1;
  }

  // `wide_below`: the double-width character the next row written starts with, if it does.
  void write_row(Line l, bool continuing, const Square* wide_below) {
    const Row& row = grid_[l];
    // A continued row that looks empty still needs its first cell, or the wrap is lost.
    const size_t extent = std::max<size_t>(row_extent(row), continuing ? 1 : 0);
    cursor_ = 0;
    cursor_known_ = true;
    const bool waits = wide_waited_;
    wide_waited_ = false;
    // Columns where a cell would join the one before it: the row goes in pieces split there,
    // printed from the right, so that each piece's first character has nothing before it yet.
    splits_.clear();
    // Most text (ideographs, letters of other scripts) is of the class that joins nothing but a
    // prepended mark, which a cell without marks before it is not: no cluster need be built.
    const uint8_t* const classes = unicode::grapheme_lut::class_table().data();
    const auto class_of = [classes](char32_t c) {
      return c < unicode::kFlatLimit ? classes[c] : uint8_t(unicode::grapheme::grapheme_class(c));
    };
    constexpr uint8_t kOther = uint8_t(unicode::grapheme::GraphemeClass::Other);
    constexpr uint8_t kPrepend = uint8_t(unicode::grapheme::GraphemeClass::Prepend);
    for (size_t col = 1; col < extent; ++col) {
      const char32_t cp = row.cells[col].codepoint();
      if (cp < kFirstClustered) continue;
      const bool after_wide = col >= 2 && row.cells[col - 1].width() == Width::WideSpacer &&
                              row.cells[col - 2].width() == Width::Wide;
      const Square before = row.cells[col - (after_wide ? 2 : 1)];
      if (class_of(cp) == kOther && before.extras_id() == 0 && class_of(before.codepoint()) != kPrepend) continue;
      if (joins(row, col - 1, false, row.cells[col])) splits_.push_back(col);
    }
    size_t head = 0;  // columns printed before the pieces
    if (continuing) {
      // The first character of a continued row is printed after the wrap, next to the last cell
      // of the row above. When it, or a piece, must not join what stands before it, a space
      // makes the wrap and is erased again. A double-width character that did not fit above is
      // printed in its last column, where no wrap is pending, and wraps itself: it goes first.
      const Row& above = grid_[l - 1];
      const bool apart = !splits_.empty() || joins(above, columns_ - 1, true, row.cells[0]) ||
                         (extent > 1 && joins(row, 0, true, row.cells[1]));
      if (waits) {
        head = 2;
      } else if (apart) {
        set_pen(Style{}, 0);
        set_link(nullptr);
        out_ += " \x1b[1G\x1b[X";
        width_bound_ = true;
        continuing = false;
      }
    }
    // The row's last cell must go last, so that the next row wraps: it is printed again after
    // the rest, which only works where it does not start a piece itself. Where it does, it joins
    // the character before it, which then holds two cells; spaces take the cursor on from there
    // to the wrap.
    // A blank there holds no character of its own: it is erased in its background instead of
    // printed, so that nothing stands there to join, at the cost of what else of its style a
    // blank shows (a reversed or underlined blank comes back plain).
    const size_t last = last_cell(row);
    size_t joined_end = columns_;
    erased_blank_ = columns_;
    // Where the pieces leave the cursor, the row's end is printed again to wrap: its last cell, or
    // the character it joined, which the last cell alone would land in the second half of.
    size_t wrap_from = last;
    if (row.is_soft_wrapped() && !splits_.empty() && splits_.back() >= last) {
      splits_.pop_back();
      const bool after_wide = last >= 2 && row.cells[last - 1].width() == Width::WideSpacer &&
                              row.cells[last - 2].width() == Width::Wide;
      const size_t before = last - (after_wide ? 2 : 1);
      if (plain_blank(row.cells[before])) {
        erased_blank_ = before;
      } else {
        joined_end = before + 2;
        // Unless that character starts a piece itself: printed again it would join the one
        // before it.
        if (splits_.empty() || splits_.back() < before) wrap_from = before;
      }
    }
    if (splits_.empty()) {
      write_cells(row, 0, extent, continuing, wide_below);
    } else {
      if (head > 0) write_cells(row, 0, head, continuing, wide_below);
      size_t end = extent;
      for (size_t i = splits_.size(); i-- > 0; end = splits_[i]) {
        move_to(splits_[i]);
        write_cells(row, splits_[i], end, false, wide_below);
      }
      move_to(head);
      write_cells(row, head, end, continuing && head == 0, wide_below);
      if (row.is_soft_wrapped()) {
        move_to(wrap_from);
        write_cells(row, wrap_from, extent, false, wide_below);
      }
    }
    if (joined_end < columns_) {
      set_pen(Style{}, 0);
      set_link(nullptr);
      out_.append(columns_ - joined_end, ' ');
    }
  }

  // Cells from..extent of `row`, the cursor known to stand at `from`.
  void write_cells(const Row& row, size_t from, size_t extent, bool continuing, const Square* wide_below) {
    const bool soft = row.is_soft_wrapped();
    static const Hyperlink kNone;

    for (size_t col = from; col < extent; ++col) {
      const Square c = row.cells[col];
      if (col == erased_blank_) {
        erase_run(row, col, col + 1, c.is_char_cell() ? style_of(c.style_id()).bg : c.background());
        continue;
      }
      if (plain_ascii(c)) {
        const char ch = char(c.codepoint());
        print(col, std::string_view(&ch, 1), 0, style_of(c.style_id()), c.style_id(), kNone, 1);
        // The rest of a run in the same style: cursor, pen and link are already right.
        const uint64_t word = c.bits & ~Square::kCodepointMask;
        size_t end = col + 1;
        while (end < extent && end != erased_blank_ && (row.cells[end].bits & ~Square::kCodepointMask) == word &&
               plain_ascii(row.cells[end]))
          ++end;
        for (size_t k = col + 1; k < end; ++k) out_.push_back(char(row.cells[k].codepoint()));
        cursor_ = end;
        col = end - 1;
        continue;
      }
      // After a soft wrap the first cell must be printed: only printing wraps the line. The last
      // cell of a soft-wrapped row likewise, or the next character would not wrap.
      const bool must_print = (continuing && col == 0) || (soft && col + 1 == columns_);

      if (c.width() == Width::WideSpacer && col > 0 && row.cells[col - 1].width() == Width::Wide) continue;
      if (c.width() == Width::LeadingWideSpacer && col + 1 == columns_ && wide_below &&
          !joins(row, col - 1, continuing && col == 1, *wide_below)) {
        // The wide character at the start of the next row is printed here, does not fit, and
        // the terminal leaves this spacer itself. A spacer whose row was parted from that
        // character (lines inserted or deleted below it), or whose character would join the
        // cell before it, goes out as the blank it shows.
        advance_to(col, wide_below->codepoint());
        wide_waited_ = true;
        continue;
      }

      const Extras* extras = c.is_char_cell() ? grid_.extras.get(c.extras_id()) : nullptr;
      const Hyperlink& link = extras ? extras->hyperlink : kNone;
      const char32_t cp = c.is_char_cell() ? c.codepoint() : 0;

      if (cp == U'\t' && !(soft && col + 1 == columns_)) {
        move_to(col);
        // A tab right after a soft wrap only wraps; the second one writes the tab.
        out_ += (continuing && col == 0) ? "\t\t" : "\t";
        cursor_known_ = false;
        // Inside a wrapped line the cursor is taken to stand on the fresh terminal's next stop:
        // restored at another width the row starts elsewhere, and a column number after the tab
        // would put what follows back over the line's beginning.
        if (soft || continuing) {
          cursor_ = std::min(columns_ - 1, (col / kDefaultTabWidth + 1) * kDefaultTabWidth);
          cursor_known_ = true;
        }
        continue;
      }

      text_.clear();
      const char32_t first = printed_first(c);
      if (printable(cp)) {
        append_utf8(text_, cp);
      } else {
        const bool has_payload = link || (extras && !extras->zerowidth.empty());
        if (!has_payload && !must_print) {
          if (c.is_color_only()) {
            erase_run(row, col, extent, c.background());
            continue;
          }
          if (c.style_id() == 0) continue;  // an empty cell: the fresh terminal has it already
          const Style& style = style_of(c.style_id());
          if (is_background_only(style)) {
            erase_run(row, col, extent, style.bg);
            continue;
          }
        }
        text_.push_back(' ');
      }
      if (extras) {
        // A cluster held narrow comes back with what of it stays narrow: widened, it would push
        // the rest of the row out of place.
        const bool narrow = c.width() == Width::Narrow;
        for (char32_t z : extras->zerowidth) {
          if (!keeps_mark(first, z, narrow)) continue;
          append_utf8(text_, z);
          if (narrow && columns_ == 1 && widens_narrow(first, z)) width_bound_ = true;
        }
      }
      const size_t width = printable(cp) && c.width() == Width::Wide ? 2 : 1;
      if (c.is_color_only()) {
        print(col, text_, first, background_style(c.background()), -1, link, width);
      } else {
        print(col, text_, first, style_of(c.style_id()), c.style_id(), link, width);
      }
    }
  }

  // Blanks with a background: ECH leaves exactly such cells. Runs of equal background share one.
  // ECH leaves the cursor where it was, so a run that more of the line follows goes out as spaces
  // in that background instead (see advance_to).
  // `bg` is a copy: the decoded style it may come from changes as the run is read.
  void erase_run(const Row& row, size_t& col, size_t extent, const AnsiColor bg) {
    size_t n = 1;
    while (col + n < extent && !(soft_last(row, col + n)) && erase_background(row.cells[col + n]) == bg) ++n;
    advance_to(col);
    set_pen(background_style(bg), -1);
    set_link(nullptr);
    if (col + n < extent && !joins_space(printed_first(row.cells[col + n]))) {
      out_.append(n, ' ');
      cursor_ = col + n;
    } else {
      out_ += "\x1b[";
      append_decimal(out_, unsigned(n));
      out_ += 'X';
    }
    col += n - 1;
  }

  // A cell that shows nothing but its style: no character but a space, no marks, no link.
  static bool plain_blank(Square c) {
    const char32_t cp = c.codepoint();
    return c.is_color_only() ||
           (c.width() == Width::Narrow && c.extras_id() == 0 && cp != U'\t' && (cp == U' ' || !printable(cp)));
  }

  // The first code point a cell is printed with, as far as clustering goes.
  static char32_t printed_first(Square c) {
    const char32_t cp = c.is_char_cell() ? c.codepoint() : 0;
    return printable(cp) ? cp : U' ';
  }

  bool soft_last(const Row& row, size_t col) const { return row.is_soft_wrapped() && col + 1 == columns_; }

  // The background an erasable blank cell shows, or none (as the cursor colour, which no
  // erasable cell has) when the cell is not one.
  std::optional<AnsiColor> erase_background(Square c) {
    if (c.is_color_only()) return c.background();
    if (c.width() != Width::Narrow || c.extras_id() != 0 || c.style_id() == 0) return std::nullopt;
    if (printable(c.codepoint()) || c.codepoint() == U'\t') return std::nullopt;
    const Style& s = style_of(c.style_id());
    if (!is_background_only(s)) return std::nullopt;
    return s.bg;
  }

  void end_line() {
    if (!pen_.is_default()) {
      out_ += "\x1b[0m";
      pen_ = Style{};
      pen_id_ = -1;
    }
    set_link(nullptr);
    out_ += "\r\n";
  }

  // What follows the leading reset.
  size_t body_size() const { return out_.size() - kReset.size(); }

  // Drops the oldest logical lines until what follows the leading reset fits the cap.
  void trim() {
    if (body_size() <= max_bytes_) return;
    const size_t excess = body_size() - max_bytes_;
    auto it = std::lower_bound(line_starts_.begin(), line_starts_.end(), kReset.size() + excess);
    const size_t cut = (it == line_starts_.end() ? out_.size() : *it) - kReset.size();
    if (!warned_) {
      log::warn("Serialised scrollback exceeds {} bytes; dropping the oldest lines", max_bytes_);
      warned_ = true;
    }
    out_.erase(kReset.size(), cut);
    std::vector<size_t> rest;
    for (; it != line_starts_.end(); ++it) rest.push_back(*it - cut);
    line_starts_.swap(rest);
  }

  const Grid& grid_;
  std::string& out_;
  size_t columns_ = 0;
  size_t max_bytes_;
  std::vector<size_t> line_starts_;  // offsets where a logical line starts with a clean state
  Line next_ = 0;                    // the next row to write
  bool continuing_ = false;          // the row before it was soft-wrapped
  Style pen_;
  int32_t pen_id_ = -1;  // the style id pen_ was last set from, -1 when unknown
  Style style_;          // the style of style_id_, decoded once for a run of cells
  int32_t style_id_ = -1;
  Hyperlink link_;
  inline static const std::string kNoLink;
  static constexpr std::string_view kReset = "\x1b[0m";
  std::unordered_map<const HyperlinkInner*, std::string> openings_;
  std::string text_;
  std::vector<size_t> splits_;
  bool wide_waited_ = false;  // the last row ended where the next one's wide character goes
  size_t erased_blank_ = 0;   // the column of the row being written whose blank is erased, not printed
  // The text puts cells in place only at this width: it has a column move (CHA), or a cluster
  // held narrow that a wider pane would widen.
  bool width_bound_ = false;
  size_t cursor_ = 0;
  bool cursor_known_ = true;
  bool warned_ = false;
};

}  // namespace

size_t written_columns(std::string_view text) {
  constexpr std::string_view kLeadingReset = "\x1b[0m";
  if (text.starts_with(kLeadingReset)) text.remove_prefix(kLeadingReset.size());
  if (!text.starts_with(kWrittenColumnsMark)) return 0;
  text.remove_prefix(kWrittenColumnsMark.size());
  size_t n = 0, digits = 0;
  for (; digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
    n = n * 10 + size_t(text[digits] - '0');
  if (digits == 0 || !text.substr(digits).starts_with("\x1b\\") || n == 0 || n > 65535) return 0;
  return n;
}

std::string serialise_scrollback(const Grid& grid, size_t max_bytes) {
  return serialise_scrollback(grid, max_bytes, nullptr);
}

std::string serialise_scrollback(const Grid& grid, size_t max_bytes, const std::function<void()>& between_slices,
                                 std::chrono::nanoseconds budget) {
  std::string out;
  if (grid.columns == 0 || grid.screen_lines == 0) return out;
  Serialiser(grid, out, max_bytes).run(between_slices, budget);
  return out;
}

}  // namespace kel
