// Random streams of cursor motion, erasing, inserting, deleting, scrolling, tab and SGR sequences
// fed to this terminal and to a reference terminal library, compared cell by cell on text and
// attributes after every step.
//
// Deliberate differences, kept out of the comparison:
//   - BlankCellForeground: a blank cell (no character) is compared on its background only. Erasing
//     inside a line takes only the background of the current style, whole erased or scrolled-in
//     lines take the full style; the reference stores the pen's foreground in either case.
//   - EraseRightWithPendingWrap: EL 0 right after a character was written into the last column
//     keeps that character here; the reference erases it. The stream does not send EL 0 then.
//   - InvalidScrollRegion: DECSTBM with top >= bottom is ignored here; the reference resets the
//     region and homes the cursor. The stream only sends valid regions.
//   - Sgr21: SGR 21 cancels bold here and sets a double underline in the reference; not sent.
//   - InsertDeleteOutsideRegion: ICH and DCH work on any line here; the reference ignores them on
//     a line outside the scroll region. The stream sends them only inside the region.
//   - BackTabWithoutStop: CBT that runs out of tab stops left of the cursor stops at the last
//     one it found here; the reference goes on to column 0. Sent only with enough stops.
//   - MovesKeepThePendingWrap: LF, IND and RI keep the pending wrap here (the next character
//     still wraps first); the reference drops it whenever the cursor moves. Not sent then.
//   - TabWithPendingWrap: HT with a pending wrap performs the wrap here; the reference stays.
//     Not sent then.
//   - TabInCell: HT stores a tab in the empty cell it starts from here, so that copied text keeps
//     it; the reference leaves the cell empty. A tab cell is compared as a blank one.
//   - HiddenAndDim: the reference keeps neither; SGR 2 and 8 are not sent.
//   - MarginsStopRelativeMoves: CUU, CUD, CNL and CPL from inside the scroll region stop at its
//     margins here, as on DEC terminals; the reference goes on to the screen's edge. Not sent when
//     a margin would stop the cursor.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <random>
#include <string>

#include "common/terminal.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

constexpr int kLines = 10;
constexpr int kColumns = 20;

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

class Reference {
 public:
  Reference() : vt_(vterm_new(kLines, kColumns)) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }
  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  VTermScreenCell cell(int line, int column) const {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{line, column}, &c);
    return c;
  }
  Point cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return Point{pos.row, Column(pos.col)};
  }

 private:
  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermScreen* screen_ = nullptr;
};

// A colour in a form both sides share: "default", "i<index>" or "#rrggbb".
std::string canonical(const AnsiColor& c) {
  switch (c.kind) {
    case AnsiColor::Kind::Indexed: return fmt::format("i{}", c.index);
    case AnsiColor::Kind::Spec: return fmt::format("#{:02x}{:02x}{:02x}", c.rgb.r, c.rgb.g, c.rgb.b);
    case AnsiColor::Kind::Named:
      return c.named < 16 ? fmt::format("i{}", c.named) : std::string("default");
  }
  return "?";
}

std::string canonical(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return fmt::format("i{}", c.indexed.idx);
  return fmt::format("#{:02x}{:02x}{:02x}", c.rgb.red, c.rgb.green, c.rgb.blue);
}

struct CellView {
  char32_t ch = 0;
  std::string fg, bg;
  int bold = 0, italic = 0, underline = 0, blink = 0, reverse = 0, strike = 0;
  bool operator==(const CellView&) const = default;
  std::string text() const {
    return fmt::format("ch={:#x} fg={} bg={} b{} i{} u{} k{} r{} s{}", uint32_t(ch), fg, bg, bold, italic, underline,
                       blink, reverse, strike);
  }
};

CellView ours(const Crosswords& term, Line line, Column column) {
  const Square cell = term.grid[line].cells[column];
  CellView v;
  Style style;
  if (cell.is_char_cell()) {
    style = term.grid.styles.get(cell.style_id());
    v.ch = cell.codepoint();
    if (v.ch == U'\t') v.ch = 0;  // TabInCell
  } else {
    style.bg = cell.background();
  }
  v.bg = canonical(style.bg);
  if (v.ch == 0) return v;  // BlankCellForeground
  namespace f = style_flags;
  v.fg = canonical(style.fg);
  v.bold = (style.flags & f::kBold) != 0;
  v.italic = (style.flags & f::kItalic) != 0;
  v.underline = style.flags & f::kUnderline ? 1 : style.flags & f::kDoubleUnderline ? 2 : style.flags & f::kCurlyUnderline ? 3 : 0;
  v.blink = (style.flags & f::kAllBlinks) != 0;
  v.reverse = (style.flags & f::kReverse) != 0;
  v.strike = (style.flags & f::kStrikeout) != 0;
  return v;
}

CellView theirs(const Reference& ref, int line, int column) {
  const VTermScreenCell c = ref.cell(line, column);
  CellView v;
  v.ch = c.chars[0];
  v.bg = canonical(c.bg, false);
  if (v.ch == 0) return v;
  v.fg = canonical(c.fg, true);
  v.bold = c.attrs.bold;
  v.italic = c.attrs.italic;
  v.underline = c.attrs.underline;
  v.blink = c.attrs.blink;
  v.reverse = c.attrs.reverse;
  v.strike = c.attrs.strike;
  return v;
}

std::string reference_row(const Reference& ref, int line) {
  std::string out;
  for (int c = 0; c < kColumns; ++c) {
    const uint32_t ch = ref.cell(line, c).chars[0];
    out += ch == 0 ? ' ' : char(ch);
  }
  return out;
}

class Stream {
 public:
  explicit Stream(uint32_t seed) : rng_(seed) {}

  // One step of the stream; `term` is consulted to keep out the deliberate differences.
  std::string next(const Crosswords& term) {
    const bool pending = term.grid.cursor.pending_wrap;
    switch (pick(19)) {
      case 0:
      case 1:
      case 2: return text();
      case 3: return pick(2) || pending ? "\r" : "\n";  // MovesKeepThePendingWrap
      case 4: return csi(num(kLines + 3), num(kColumns + 3), 'H');
      case 5: {
        const char final = "ABCDEFGd`"[pick(9)];
        const int n = num(12);
        const int64_t line = term.grid.cursor.point.line, by = std::max(n, 1);
        const int64_t top = term.scroll_region.start, bottom = term.scroll_region.end;
        const bool up = final == 'A' || final == 'F', down = final == 'B' || final == 'E';
        // MarginsStopRelativeMoves
        if ((up && top > 0 && line >= top && line - by < top) ||
            (down && bottom < kLines && line < bottom && line + by >= bottom)) {
          return "\r";
        }
        return csi(n, final);
      }
      case 6: return csi(pick(3), 'J');
      case 7: {
        const int mode = pick(3);
        if (mode == 0 && term.grid.cursor.pending_wrap) return "\r";  // EraseRightWithPendingWrap
        return csi(mode, 'K');
      }
      case 8: {
        const char final = "X@P"[pick(3)];
        const Line line = term.grid.cursor.point.line;
        const bool in_region = term.scroll_region.start <= line && line < term.scroll_region.end;
        if (final != 'X' && !in_region) return "\r";  // InsertDeleteOutsideRegion
        return csi(num(kColumns + 4), final);
      }
      case 9: return csi(num(kLines + 2), "LM"[pick(2)]);
      case 10: return csi(num(kLines + 2), "ST"[pick(2)]);
      case 11: {
        if (pick(4) == 0) return "\x1b[r";
        const int top = 1 + pick(kLines - 1);
        const int bottom = top + 1 + pick(kLines - top);  // InvalidScrollRegion never sent
        return csi(top, bottom, 'r');
      }
      case 12: {
        const char final = "DME"[pick(3)];
        if (final != 'E' && pending) return "\r";  // MovesKeepThePendingWrap
        return fmt::format("\x1b{}", final);
      }
      case 13: {
        if (pick(3)) return pending ? "\r" : "\t";  // TabWithPendingWrap
        const char final = "IZ"[pick(2)];
        const int count = num(3);
        const Column col = term.grid.cursor.point.column;
        int stops_left = 0;
        for (Column c = 0; c < col; ++c) stops_left += term.tabs[c];
        if (final == 'Z' && stops_left < std::max(count, 1)) return "\r";  // BackTabWithoutStop
        return csi(count, final);
      }
      case 14: return pick(2) ? "\x1bH" : csi(pick(2) ? 0 : 3, 'g');
      default: return sgr();
    }
  }

 private:
  int pick(int n) { return int(rng_() % uint32_t(n)); }
  int num(int max) { return pick(max + 1); }  // 0 included: the default
  static std::string csi(int n, char final) { return fmt::format("\x1b[{}{}", n, final); }
  static std::string csi(int a, int b, char final) { return fmt::format("\x1b[{};{}{}", a, b, final); }

  std::string text() {
    std::string out;
    const int len = 1 + pick(pick(4) ? 6 : 30);
    for (int i = 0; i < len; ++i) out += char('!' + pick(94));
    return out;
  }

  std::string color() {
    switch (pick(4)) {
      case 0: return fmt::format("{}", pick(8));
      case 1: return fmt::format("8;5;{}", pick(256));
      case 2: return fmt::format("8;2;{};{};{}", pick(256), pick(256), pick(256));
      default: return "9";
    }
  }

  std::string sgr() {
    static constexpr const char* kAttrs[] = {"0", "1", "3", "4", "5", "7", "9", "22", "23", "24",
                                             "25", "27", "29", "4:2", "4:3", "4:0", ""};
    // The reference reads at most 16 values and overruns past them: three groups hold 15.
    std::string out = "\x1b[";
    const int groups = 1 + pick(3);
    for (int g = 0; g < groups; ++g) {
      if (g) out += ';';
      switch (pick(4)) {
        case 0: out += fmt::format("3{}", color()); break;
        case 1: out += fmt::format("4{}", color()); break;
        case 2: out += fmt::format("{}{}", pick(2) ? 9 : 10, pick(8)); break;
        default: out += kAttrs[pick(std::size(kAttrs))]; break;
      }
    }
    out += 'm';
    return out;
  }

  std::mt19937 rng_;
};

TEST(Differential, RandomStreamsMatchTheReference) {
  constexpr int kStreams = 200;
  constexpr int kSteps = 300;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    test::TestTerminal t(kLines, kColumns, 100);
    Reference ref;
    Stream stream(seed);
    std::string history;
    for (int step = 0; step < kSteps; ++step) {
      const Point before = t.cursor();
      const bool pending_before = t.term.grid.cursor.pending_wrap;
      const std::string bytes = stream.next(t.term);
      history += bytes;
      t.feed(bytes);
      ref.feed(bytes);
      for (int line = 0; line < kLines; ++line) {
        for (int column = 0; column < kColumns; ++column) {
          const CellView a = ours(t.term, line, Column(column));
          const CellView b = theirs(ref, line, column);
          if (a != b) {
            FAIL() << "seed " << seed << " step " << step << " cell " << line << "," << column << "\n  ours   "
                   << a.text() << "\n  theirs " << b.text() << "\n  row ours   [" << t.row(line) << "]\n  row theirs ["
                   << reference_row(ref, line) << "]\n  cursor before " << before.line << "," << before.column
                   << (pending_before ? " pending" : "") << "\n  last " << escape_bytes(bytes) << "\n  stream "
                   << escape_bytes(history);
          }
        }
      }
      ASSERT_EQ(t.cursor(), ref.cursor())
          << "seed " << seed << " step " << step << " last " << escape_bytes(bytes) << "\n  stream "
          << escape_bytes(history);
    }
  }
}

}  // namespace
}  // namespace kel
