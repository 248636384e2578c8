/*
 * Checks the snapshot a renderer reads of a terminal: an update copies changed rows, cursor,
 * selection, colours and modes out of the live grid, and the kel_render_state getters then answer
 * from that copy. Most tests build a Pane, change its terminal directly or by feeding bytes, call
 * update and compare what the getters report. Dirty flags pile up over updates until they are
 * reset, so a test that looks for a partial copy first updates and resets once. The rest call
 * helpers on plain values: selection clipping, cursor and colour packing, image export, time
 * stamps and the storage of extras.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "capi/kel_render_state.h"
#include "capi/render_state.hpp"
#include "capi/theme.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/selection.hpp"
#include "vt/performer/processor.hpp"

namespace kel {
namespace {

// A terminal behind its lock with a render state on it. Text is written straight into the grid
// the way the printer does (cells stored, line damaged, cursor after the text), so these tests
// depend on nothing but the grid.
struct Pane {
  // Members are initialised in the order they are declared below: the terminal is built with the
  // recorder's listener, and the handle is made from the finished terminal. Moving the fields
  // around would use one before it exists.
  explicit Pane(size_t lines = 6, size_t columns = 10, size_t scrollback = 100)
      : terminal(std::make_shared<TerminalShared>(lines, columns, 0, 0, scrollback, 1, recorder.listener())),
        handle(render_state_new(terminal)) {}
  // This body runs before the members are destroyed, so the handle gives up its share of the
  // terminal first. The terminal member then drops the last share while the recorder is still
  // there.
  ~Pane() { kel_render_state_free(handle); }

  // These accessors take no lock, which is enough because a test and its updates run on one
  // thread. They reach the live objects, so a change made through them shows in the getters after
  // an update, not before.
  Crosswords& term() { return terminal->term; }
  Grid& grid() { return terminal->term.grid; }
  RenderState& state() { return handle->state; }

  // The text has to fit in the row, as nothing wraps here. With ten columns, write(0, 0, U"abc")
  // fills columns 0 to 2 and leaves the cursor at column 3.
  void write(Line line, Column column, std::u32string_view text, uint16_t style_id = 0) {
    Row& row = grid()[line];
    for (char32_t c : text) row.store(column++, Square::character(c, Width::Narrow, style_id));
    term().damage.damage_line(size_t(line));
    // After the loop, column is one past the text. Text that ends in the last column would put the
    // cursor outside the grid, so it is held at columns - 1.
    grid().cursor.point = Point{line, std::min<Column>(column, Column(grid().columns - 1))};
  }
  void update() { kel_render_state_update(handle); }
  // Rows come out in ascending order, so a test can compare with a plain list. Reading the flags
  // does not clear them, and before the first update the list is empty because the state has no
  // rows.
  std::vector<uint32_t> dirty_rows() {
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < kel_render_state_lines(handle); ++r) {
      if (kel_render_state_row_dirty(handle, r)) out.push_back(r);
    }
    return out;
  }
  // Reads the snapshot, not the grid; a cell outside it gives a space, 0x20.
  uint32_t codepoint(uint32_t row, uint32_t column) { return kel_render_state_cell(handle, row, column).codepoint; }
  // Output from the shell, parsed under the lock as the reader thread does.
  void feed(std::string_view bytes) {
    // The lock ends with this call, so it is no longer held when the test goes on to update().
    auto lock = terminal->mutex.lock();
    processor.advance(terminal->term, bytes);
  }

  RecordingListener recorder;  // first: the terminal keeps a pointer to it
  TerminalHandle terminal;
  kel_render_state_t* handle;
  Processor processor;
};

// What dirty_rows() gives after a copy of the whole screen: all_rows(3) is {0, 1, 2}.
std::vector<uint32_t> all_rows(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// A reader may ask for the size before the first update: it gets the real column count but no rows
// to loop over. The first update then copies the whole screen, though nothing was written to it.
TEST(RenderStateNew, FreshStateHasNoRowsButTheTerminalsColumns) {
  Pane p(6, 10);
  EXPECT_EQ(kel_render_state_lines(p.handle), 0);
  EXPECT_EQ(kel_render_state_columns(p.handle), 10);
  EXPECT_EQ(kel_render_state_cursor(p.handle), 0u);
  EXPECT_EQ(kel_render_state_cursor_shape(p.handle), 0);
  const kel_selection_s sel = kel_render_state_selection(p.handle);
  EXPECT_EQ(sel.active + sel.start_row + sel.start_col + sel.end_row + sel.end_col + sel.is_block, 0);
  EXPECT_EQ(kel_render_state_kitty_count(p.handle), 0u);

  p.update();
  EXPECT_EQ(kel_render_state_lines(p.handle), 6);
  EXPECT_EQ(p.dirty_rows(), all_rows(6));
}

// The null handle given back here can be passed on to the interface calls, as the next test shows.
TEST(RenderStateNew, NullTerminalGivesNoState) { EXPECT_EQ(render_state_new(nullptr), nullptr); }

// The calls accept a null handle: sizes and counts are 0, lookups fail, and a cell reads as a
// space with no colours.
TEST(RenderStateInterface, NullStateGivesNeutralValues) {
  kel_render_state_t* s = nullptr;
  kel_render_state_update(s);
  kel_render_state_reset_dirty(s);
  kel_render_state_free(s);
  EXPECT_EQ(kel_render_state_lines(s), 0);
  EXPECT_EQ(kel_render_state_columns(s), 0);
  EXPECT_FALSE(kel_render_state_row_dirty(s, 0));
  EXPECT_EQ(kel_render_state_cursor(s), 0u);
  // Shape 3 stands for a hidden cursor, so nothing is drawn without a state. A fresh state
  // differs: it reports 0, the block.
  EXPECT_EQ(kel_render_state_cursor_shape(s), 3);
  EXPECT_EQ(kel_render_state_display_offset(s), 0u);
  EXPECT_FALSE(kel_render_state_alt_screen(s));
  EXPECT_EQ(kel_render_state_selection(s).active, 0);
  const kel_cell_s cell = kel_render_state_cell(s, 0, 0);
  EXPECT_EQ(cell.codepoint, 0x20u);
  // The colour kinds seen in these tests are 0 for a named colour, 1 for a palette index, 2 for
  // direct RGB and 3 for no colour.
  EXPECT_EQ(cell.fg.kind, 3);
  EXPECT_EQ(cell.bg.kind, 3);
  EXPECT_EQ(cell.style_flags, 0);
  uint32_t cluster[4];
  EXPECT_EQ(kel_render_state_cell_cluster(s, 0, 0, cluster, 4), 0u);
  EXPECT_EQ(kel_render_state_cell_underline_color(s, 0, 0).kind, 3);
  uint8_t rgb[3];
  EXPECT_FALSE(kel_render_state_dynamic_color(s, 0, rgb));
  EXPECT_EQ(kel_render_state_kitty_count(s), 0u);
  kel_image_placement_s placement;
  EXPECT_FALSE(kel_render_state_kitty_placement(s, 0, &placement, 8, 16));
  EXPECT_FALSE(kel_render_state_kitty_image_info(s, 1, nullptr, nullptr, nullptr));
  uint8_t pixels[16];
  EXPECT_EQ(kel_render_state_kitty_image_rgba(s, 1, pixels, sizeof pixels), 0u);
}

TEST(RenderStateInterface, OutOfRangeRowsAndColumnsGiveNeutralValues) {
  Pane p(6, 10);
  p.write(0, 0, U"abc");
  p.update();
  struct Case {
    uint32_t row, column;
  };
  // The cases are one past the last row, one past the last column, both far outside, and the
  // largest row number, for which a bounds check that adds one in 32 bits would wrap to 0.
  for (const Case c : {Case{6, 0}, Case{0, 10}, Case{1000000, 1000000}, Case{UINT32_MAX, 0}}) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    EXPECT_EQ(kel_render_state_cell(p.handle, c.row, c.column).codepoint, 0x20u);
    EXPECT_EQ(kel_render_state_cell(p.handle, c.row, c.column).fg.kind, 3);
    EXPECT_EQ(kel_render_state_cell_cluster(p.handle, c.row, c.column, nullptr, 0), 0u);
    EXPECT_EQ(kel_render_state_cell_underline_color(p.handle, c.row, c.column).kind, 3);
  }
  EXPECT_FALSE(kel_render_state_row_dirty(p.handle, 6));
  EXPECT_FALSE(kel_render_state_row_dirty(p.handle, UINT32_MAX));
}

// ---- what an update copies ----

TEST(RenderStateUpdate, OneWrittenRowGivesOneDirtyRowAndKeepsTheOthers) {
  Pane p(6, 10);
  p.write(1, 0, U"old");
  p.write(4, 0, U"keep");
  p.update();
  // The first update flags all six rows. Without this reset the second one could not be seen to
  // copy a single row.
  kel_render_state_reset_dirty(p.handle);
  const Square* row3_buffer = p.state().rows[3].cells.data();

  p.write(3, 0, U"new");  // cursor stays on row 3
  p.update();
  EXPECT_EQ(p.dirty_rows(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(p.codepoint(3, 0), U'n');
  EXPECT_EQ(p.codepoint(1, 0), U'o');
  EXPECT_EQ(p.codepoint(4, 3), U'p');
  // A copied row reuses the buffer of the row it replaces.
  EXPECT_EQ(p.state().rows[3].cells.data(), row3_buffer);
}

// An update takes over what the terminal recorded and leaves it empty, so the same change is not
// reported to the next update as new. It also brings last_cursor up to the cursor, here row 2,
// column 1, just after the x.
TEST(RenderStateUpdate, ConsumesTheDamageTheRowFlagsAndTheWakeupMark) {
  Pane p(6, 10);
  p.write(2, 0, U"x");
  p.term().wakeup_pending = true;
  p.update();
  const Crosswords& t = p.term();
  EXPECT_FALSE(t.damage.full);
  for (const LineDamage& l : t.damage.lines) EXPECT_FALSE(l.damaged) << l.line;
  EXPECT_EQ(t.damage.last_cursor, t.grid.cursor.point);
  EXPECT_FALSE(t.wakeup_pending);
  for (Line l = 0; l < 6; ++l) EXPECT_FALSE(p.grid()[l].dirty) << l;
}

// A moved cursor is a change of its own: the new position is taken over and no row is flagged.
// This sets it apart from an update that finds nothing recorded, which copies the whole screen.
TEST(RenderStateUpdate, CursorMoveAloneCopiesNoRow) {
  Pane p(6, 10);
  p.update();
  kel_render_state_reset_dirty(p.handle);
  p.grid().cursor.point = Point{4, 7};
  p.update();
  EXPECT_TRUE(p.dirty_rows().empty());
  // The column sits in the high 16 bits and the row in the low 16.
  EXPECT_EQ(kel_render_state_cursor(p.handle), (7u << 16) | 4u);
}

TEST(RenderStateUpdate, CursorMoveWithAWrittenRowCopiesThatRow) {
  Pane p(6, 10);
  p.update();
  kel_render_state_reset_dirty(p.handle);
  // A write whose line damage was already consumed elsewhere: only the row flag tells.
  p.grid()[2].store(0, Square::character(U'z'));
  // The cursor goes to row 5 and not to the written row, so row 2 can be picked up for its own
  // flag alone.
  p.grid().cursor.point = Point{5, 0};
  p.update();
  EXPECT_EQ(p.dirty_rows(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(p.codepoint(2, 0), U'z');
}

TEST(RenderStateUpdate, UpdateWithNothingRecordedCopiesEveryRow) {
  // A render asked for another reason (selection, focus, blink) redraws the whole screen.
  Pane p(6, 10);
  // This update uses up whatever a new terminal has recorded, so the next one finds no damage and
  // the cursor where it was.
  p.update();
  kel_render_state_reset_dirty(p.handle);
  p.update();
  EXPECT_EQ(p.dirty_rows(), all_rows(6));
}

// The second update copies row 4 and leaves the flag of row 1 standing, so a reader that skips a
// frame still learns of both rows.
TEST(RenderStateUpdate, DirtyFlagsAccumulateUntilAReaderClearsThem) {
  Pane p(6, 10);
  p.update();
  kel_render_state_reset_dirty(p.handle);
  p.write(1, 0, U"a");
  p.update();
  p.write(4, 0, U"b");
  p.update();
  EXPECT_EQ(p.dirty_rows(), (std::vector<uint32_t>{1, 4}));
  kel_render_state_reset_dirty(p.handle);
  EXPECT_TRUE(p.dirty_rows().empty());
}

TEST(RenderStateUpdate, FullDamageCopiesEveryRowAndRebuildsTheExtras) {
  Pane p(6, 10);
  p.write(0, 0, U"e");
  ASSERT_TRUE(p.grid().attach_zerowidth(Point{0, 0}, U'\u0301'));
  p.update();
  // The count takes in the base character: e plus one mark is 2.
  EXPECT_EQ(kel_render_state_cell_cluster(p.handle, 0, 0, nullptr, 0), 2u);

  kel_render_state_reset_dirty(p.handle);
  // Blanking the row takes the mark off the cell. The full damage that follows makes the update
  // rebuild the extras, so the record of the old mark must be gone from the snapshot too.
  p.grid()[0].clear(Square());
  p.term().damage_full();
  p.update();
  EXPECT_EQ(p.dirty_rows(), all_rows(6));
  EXPECT_TRUE(p.state().extras.empty());
  EXPECT_EQ(kel_render_state_cell_cluster(p.handle, 0, 0, nullptr, 0), 0u);
}

// Frame after frame of new clusters, the screen now copied whole, now a row at a time (some rows
// kept), for more frames than the state counts before it starts its count again: each cell
// reports the marks written last, never those of a record copied into its storage before.
TEST(RenderStateUpdate, ClustersStayRightFrameAfterFrame) {
  constexpr uint32_t kRows = 4;
  constexpr uint32_t kColumns = 10;
  // Mostly new records each frame, of one to three marks; every eleventh cluster is a wide emoji
  // with a modifier, every thirteenth a letter alone.
  const auto cluster_at = [](uint32_t k) -> std::u32string {
    // This test comes before the one for 11, so a k divisible by both, such as 0 or 143, gives the
    // lone letter.
    if (k % 13 == 0) return U"x";
    if (k % 11 == 0) return U"\U0001F44D\U0001F3FD";
    std::u32string out(1, char32_t(U'a' + k % 26));
    // The remainder keeps each mark within U+0300 to U+036F, and the step of 7 makes the marks of
    // one cluster differ. For k = 5 the letter is f and the marks are 0x301, 0x308 and 0x30F.
    for (uint32_t m = 0; m <= k % 3; ++m) out += char32_t(0x300 + (k / 3 + m * 7) % 0x70);
    return out;
  };
  Pane p(kRows, kColumns, 0);
  // What each cell should hold now, kept across frames because skipped rows must still show their
  // earlier clusters.
  std::vector<std::u32string> shown(kRows * kColumns);
  for (uint32_t frame = 0; frame < 600; ++frame) {
    // Frames 0, 3, 6 and so on rewrite the whole screen. Of the others, odd frames rewrite rows 0
    // and 2, and even frames rows 1 and 3.
    const bool whole = frame % 3 == 0;
    std::string bytes;
    for (uint32_t r = 0; r < kRows; ++r) {
      if (!whole && (r + frame) % 2 == 0) continue;  // kept from the frame before
      // Each row is addressed by its own position sequence, which counts from 1. A skipped row
      // therefore does not shift the ones after it, and a row filled to its last column does not
      // rely on wrapping.
      bytes += "\x1b[" + std::to_string(r + 1) + ";1H";
      for (uint32_t c = 0; c < kColumns;) {
        // A frame uses numbers from frame * 41 to frame * 41 + 39, and the next frame starts
        // beyond that, so no k comes back in a later frame.
        std::u32string cluster = cluster_at(frame * 41 + r * 10 + c);
        // A wide character does not fit in the last column and would move to the next line,
        // upsetting the expected layout, so a plain letter takes its place.
        if (cluster[0] >= 0x1F000 && c + 1 == kColumns) cluster = U"z";
        const bool wide = cluster[0] >= 0x1F000;
        for (char32_t cp : cluster) utf8::append(bytes, cp);
        // A wide cluster advances c twice, once for its own cell and once for the spacer, which
        // expects no cluster.
        shown[r * kColumns + c++] = cluster;
        if (wide) shown[r * kColumns + c++] = U"";  // its spacer
      }
    }
    p.feed(bytes);
    if (whole) p.term().damage_full();  // as a scroll leaves it
    p.update();
    for (uint32_t r = 0; r < kRows; ++r) {
      for (uint32_t c = 0; c < kColumns; ++c) {
        const std::u32string& want = shown[r * kColumns + c];
        // Eight slots are ample: the longest cluster is a letter with three marks, four code
        // points.
        uint32_t got[8] = {};
        const size_t n = kel_render_state_cell_cluster(p.handle, r, c, got, std::size(got));
        // A cell without marks reports 0, not 1, even when it holds a character; its code point is
        // read through kel_render_state_cell. Otherwise the count includes the base character.
        ASSERT_EQ(n, want.size() > 1 ? want.size() : 0) << "frame " << frame << " row " << r << " column " << c;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], uint32_t(want[i])) << "frame " << frame << " code point " << i;
      }
    }
  }
}

TEST(RenderStateUpdate, ViewScrolledBackShowsHistoryRows) {
  Pane p(4, 10, 100);
  p.write(0, 0, U"first");
  p.write(1, 0, U"second");
  p.grid().scroll_up(LineRange{0, 4}, 1);  // "first" enters the history
  p.grid().display_offset = 1;
  p.term().damage_full();
  p.update();
  EXPECT_EQ(p.codepoint(0, 0), U'f');
  EXPECT_EQ(p.codepoint(1, 0), U's');
  EXPECT_EQ(kel_render_state_display_offset(p.handle), 1u);
  EXPECT_EQ(p.state().top_line, 1u);
  // The history row shown was copied and its flag cleared with the others.
  EXPECT_FALSE(p.grid()[-1].dirty);
}

TEST(RenderStateUpdate, CopiesTheAlternateScreenBit) {
  Pane p;
  // The bit is set by hand without switching screens, so this checks just that the update copies
  // it.
  p.term().mode.insert(TerminalMode::AlternateScreen);
  p.update();
  EXPECT_TRUE(kel_render_state_alt_screen(p.handle));
}

// ---- the same through the terminal's own output handling ----

TEST(RenderStateFromOutput, PrintingOnOneRowDirtiesThatRowOnly) {
  Pane p(6, 20);
  // The sequence leaves the cursor at the start of row 3 before the reset, so the printing that
  // follows touches no other row.
  p.feed("top\r\n\x1b[4;1H");
  p.update();
  kel_render_state_reset_dirty(p.handle);
  p.feed("hello");
  p.update();
  EXPECT_EQ(p.dirty_rows(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(p.codepoint(3, 4), U'o');
  EXPECT_EQ(p.codepoint(0, 0), U't');
  EXPECT_EQ(kel_render_state_cursor(p.handle), (5u << 16) | 3u);

  kel_render_state_reset_dirty(p.handle);
  // Positions in the sequence count from 1: 2;8 is row 1, column 7 in the snapshot.
  p.feed("\x1b[2;8H");  // the cursor alone moves
  p.update();
  EXPECT_TRUE(p.dirty_rows().empty());
  EXPECT_EQ(kel_render_state_cursor(p.handle), (7u << 16) | 1u);
}

TEST(RenderStateFromOutput, CursorOnTheRightHalfOfAWideCharacter) {
  Pane p(4, 10);
  p.feed("a\xe4\xb8\xad\x1b[D");  // U+4E2D in columns 1-2, then back onto its right half
  // The a takes column 0 and the wide character columns 1 and 2, which leaves the cursor at 3; one
  // step back puts it on 2. The snapshot must report column 1, where the character starts.
  ASSERT_EQ(p.term().grid.cursor.point, (Point{0, 2}));
  p.update();
  EXPECT_EQ(kel_render_state_cursor(p.handle), 1u << 16);
}

TEST(RenderStateFromOutput, ScrolledBackViewHidesTheCursorAndClipsTheSelection) {
  Pane p(6, 20, 100);
  // Twelve lines, each with a line end, make thirteen rows counting the empty last one. Six are on
  // screen and seven in the history, so line -3 exists and the view can go back by two.
  for (int i = 0; i < 12; ++i) p.feed(fmt::format("line {}\r\n", i));
  {
    // The block ends the lock before the update that follows.
    auto lock = p.terminal->mutex.lock();
    // From the history, three lines above the screen, to screen row 3.
    p.term().selection.emplace(SelectionKind::Simple, Point{-3, 2}, CellHalf::Left);
    p.term().selection->update(Point{3, 4}, CellHalf::Right);
  }
  p.update();
  EXPECT_EQ(kel_render_state_cursor_shape(p.handle), 0);
  kel_selection_s sel = kel_render_state_selection(p.handle);
  EXPECT_EQ(sel.active, 1);
  // The start lies above the view, so the selection begins at row 0, column 0 and not at its own
  // column 2: a linear selection covers the first visible row from its left edge.
  EXPECT_EQ((std::array{sel.start_row, sel.start_col, sel.end_row, sel.end_col}), (std::array<uint16_t, 4>{0, 0, 3, 4}));
  EXPECT_EQ(sel.is_block, 0);

  {
    auto lock = p.terminal->mutex.lock();
    p.term().scroll_display(ViewScroll::by_lines(2));
  }
  p.update();
  EXPECT_EQ(kel_render_state_display_offset(p.handle), 2u);
  EXPECT_EQ(kel_render_state_cursor_shape(p.handle), 3);
  EXPECT_FALSE(p.state().cursor_visible);
  EXPECT_EQ(p.dirty_rows(), all_rows(6));
  sel = kel_render_state_selection(p.handle);
  EXPECT_EQ((std::array{sel.start_row, sel.start_col, sel.end_row, sel.end_col}), (std::array<uint16_t, 4>{0, 0, 5, 4}));

  {
    auto lock = p.terminal->mutex.lock();
    p.term().selection.emplace(SelectionKind::Simple, Point{4, 0}, CellHalf::Left);
    p.term().selection->update(Point{5, 3}, CellHalf::Right);
  }
  p.update();
  EXPECT_EQ(kel_render_state_selection(p.handle).active, 0) << "below the view";
}

// ---- cursor ----

TEST(RenderStateCursor, PositionAndShape) {
  struct Case {
    const char* name;
    Point cursor;
    CursorShape shape;
    bool show_cursor;
    size_t display_offset;
    bool wide_at_cursor;  // a wide character whose spacer is under the cursor
    uint32_t want_packed;
    uint8_t want_shape;
  };
  // Shapes are reported as 0 for block, 1 for underline, 2 for beam and 3 for hidden. The position
  // is still given when the cursor is hidden. In the first case column 10, row 5 packs to 10 *
  // 65536 + 5 = 655365.
  const Case cases[] = {
      {"row 5, column 10", {5, 10}, CursorShape::Block, true, 0, false, 655365, 0},
      {"beam", {0, 0}, CursorShape::Beam, true, 0, false, 0, 2},
      {"underline", {1, 2}, CursorShape::Underline, true, 0, false, (2u << 16) | 1, 1},
      {"cursor mode off hides", {1, 2}, CursorShape::Beam, false, 0, false, (2u << 16) | 1, 3},
      {"view scrolled back hides", {1, 2}, CursorShape::Block, true, 1, false, (2u << 16) | 1, 3},
      {"right half of a wide character", {2, 4}, CursorShape::Block, true, 0, true, (3u << 16) | 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p(8, 20, 10);
    // Lines are pushed into the history first, so that the offset points at rows that exist.
    if (c.display_offset > 0) {
      p.grid().scroll_up(LineRange{0, 8}, c.display_offset);
      p.grid().display_offset = c.display_offset;
    }
    // The character goes in the cell left of the cursor and its spacer under it. With the cursor
    // at column 4 the reported column is 3.
    if (c.wide_at_cursor) {
      Row& row = p.grid()[c.cursor.line];
      row.store(c.cursor.column - 1, Square::character(U'\u4E2D', Width::Wide));
      row.store(c.cursor.column, Square::character(U' ', Width::WideSpacer));
    }
    p.term().cursor_shape = c.shape;
    p.term().mode.set(TerminalMode::ShowCursor, c.show_cursor);
    p.grid().cursor.point = c.cursor;
    p.update();
    EXPECT_EQ(kel_render_state_cursor(p.handle), c.want_packed);
    EXPECT_EQ(kel_render_state_cursor_shape(p.handle), c.want_shape);
    EXPECT_EQ(p.state().cursor_visible, c.want_shape != 3);
  }
}

TEST(RenderStateCursor, PackingCutsEachHalfTo16Bits) {
  // Packing uses the two cursor fields alone, so no terminal is needed.
  RenderState s(nullptr);
  // Bit 16 of an uncut row would run into the column half and turn column 0xA into 0xB. Cut to 16
  // bits, the values are 5 and 0xA.
  s.cursor_row = 0x1'0005;
  s.cursor_col = 0x2'000A;
  EXPECT_EQ(s.packed_cursor(), (0xAu << 16) | 5u);
}

// ---- selection ----

TEST(ClipSelection, VisiblePartOfTheSelection) {
  // A line's view row is line + display_offset. A start above the view moves to row 0, column 0,
  // and an end below it to the last row and last column, while a block keeps its columns. A range
  // wholly outside gives the empty selection.
  constexpr size_t kLines = 10, kColumns = 80;
  struct Case {
    const char* name;
    std::optional<SelectionRange> range;
    size_t display_offset;
    SnapshotSelection want;
  };
  const auto range = [](Line l0, Column c0, Line l1, Column c1, bool block = false) {
    return std::optional<SelectionRange>(SelectionRange{{l0, c0}, {l1, c1}, block});
  };
  const SnapshotSelection none{};
  const Case cases[] = {
      {"none", std::nullopt, 0, none},
      {"on screen", range(2, 5, 3, 7), 0, {2, 5, 3, 7, 0}},
      {"from the history to row 3", range(-5, 9, 3, 4), 0, {0, 0, 3, 4, 0}},
      {"continues below the screen", range(8, 2, 12, 1), 0, {8, 2, 9, 79, 0}},
      {"both ends off screen", range(-3, 6, 40, 1), 0, {0, 0, 9, 79, 0}},
      {"entirely above", range(-5, 0, -1, 79), 0, none},
      {"entirely below", range(10, 0, 12, 3), 0, none},
      {"view scrolled back maps lines to rows", range(-3, 1, -2, 2), 3, {0, 1, 1, 2, 0}},
      {"scrolled back, the live text below the view", range(8, 0, 9, 3), 3, none},
      {"starts on the last row", range(9, 4, 9, 6), 0, {9, 4, 9, 6, 0}},
      {"block on screen", range(1, 3, 4, 8, true), 0, {1, 3, 4, 8, 1}},
      {"block clipped keeps its columns", range(-2, 3, 14, 8, true), 0, {0, 3, 9, 8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clip_selection(c.range, c.display_offset, kLines, kColumns), c.want);
  }
  EXPECT_EQ(clip_selection(range(0, 0, 0, 1), 0, 0, 0), none) << "no rows";
  EXPECT_EQ(clip_selection(range(0, 0, 3, 1), 0, 2, 0), (SnapshotSelection{0, 0, 1, 0, 0})) << "no columns";
}

// ---- cells ----

TEST(RenderStateCell, StylesColoursAndFlags) {
  Pane p(4, 10);
  Style underlined;
  underlined.fg = AnsiColor::Indexed(1);
  underlined.bg = AnsiColor::Spec({10, 20, 30});
  underlined.underline_color = AnsiColor::Spec({1, 2, 3});
  underlined.flags = style_flags::kBold | style_flags::kCurlyUnderline;
  // Cells carry just the id that interning gives back; the getters have to find the style through
  // it.
  const uint16_t id = p.grid().styles.intern(underlined);
  p.write(0, 0, U"u", id);
  p.write(0, 1, U"d");
  // These cells have a background but no character, and are stored without marking their lines.
  // The first update copies them anyway, as it takes the whole screen.
  p.grid()[1].store(0, Square::palette_bg(4));
  p.grid()[1].store(1, Square::rgb_bg({7, 8, 9}));
  p.grid()[2].store(0, Square::character(char32_t(0xD800)));
  p.update();

  const kel_cell_s u = kel_render_state_cell(p.handle, 0, 0);
  EXPECT_EQ(u.codepoint, U'u');
  // The extra bit tells a reader that the cell has an underline colour, which a separate call
  // returns.
  EXPECT_EQ(u.style_flags, style_flags::kBold | style_flags::kCurlyUnderline | KEL_CELL_HAS_UNDERLINE_COLOR);
  EXPECT_EQ(u.fg.kind, 1);
  EXPECT_EQ(u.fg.value, 1);
  EXPECT_EQ(u.bg.kind, 2);
  EXPECT_EQ((std::array{u.bg.r, u.bg.g, u.bg.b}), (std::array<uint8_t, 3>{10, 20, 30}));
  const kel_color_s ul = kel_render_state_cell_underline_color(p.handle, 0, 0);
  EXPECT_EQ(ul.kind, 2);
  EXPECT_EQ((std::array{ul.r, ul.g, ul.b}), (std::array<uint8_t, 3>{1, 2, 3}));

  const kel_cell_s d = kel_render_state_cell(p.handle, 0, 1);
  EXPECT_EQ(d.style_flags, 0);
  EXPECT_EQ(d.fg.kind, 0);
  // A cell in the default style reports its colours by name: 256 is the foreground and 257 the
  // background.
  EXPECT_EQ(d.fg.value, 256);
  EXPECT_EQ(d.bg.value, 257);
  EXPECT_EQ(kel_render_state_cell_underline_color(p.handle, 0, 1).kind, 3);

  const kel_cell_s palette_bg = kel_render_state_cell(p.handle, 1, 0);
  EXPECT_EQ(palette_bg.fg.value, 256);
  EXPECT_EQ(palette_bg.bg.kind, 1);
  EXPECT_EQ(palette_bg.bg.value, 4);
  const kel_cell_s rgb_bg = kel_render_state_cell(p.handle, 1, 1);
  EXPECT_EQ(rgb_bg.bg.kind, 2);
  EXPECT_EQ((std::array{rgb_bg.bg.r, rgb_bg.bg.g, rgb_bg.bg.b}), (std::array<uint8_t, 3>{7, 8, 9}));
  EXPECT_EQ(kel_render_state_cell_underline_color(p.handle, 1, 0).kind, 3);

  // The surrogate reads as 0, distinct from the 0x20 of a cell outside the snapshot.
  EXPECT_EQ(kel_render_state_cell(p.handle, 2, 0).codepoint, 0u) << "a surrogate is no scalar";
}

// The software renderer takes a character's cells from the terminal's layout: a blank after a
// narrow character is no spacer, whatever the font draws.
TEST(RenderStateCell, WidthAsTheTerminalLaidItOut) {
  Pane p(3, 6);
  // The row is filled exactly: the CJK character takes cells 0 and 1, then the space, the
  // indicator, the space and the x take one each.
  p.feed("\xe4\xb8\xad \xf0\x9f\x87\xab x");  // a CJK character, a space, a lone regional indicator
  // The digits fill cells 0 to 4. The wide character does not fit in cell 5, which becomes a
  // leading spacer, and moves to the third row; that is why the pane has three.
  p.feed("\r\n12345\xe4\xb8\xad");          // pushed to the next line from the last column
  p.update();
  const uint8_t want[2][6] = {{KEL_CELL_WIDE, KEL_CELL_SPACER, KEL_CELL_NARROW, KEL_CELL_NARROW, KEL_CELL_NARROW, KEL_CELL_NARROW},
                              {KEL_CELL_NARROW, KEL_CELL_NARROW, KEL_CELL_NARROW, KEL_CELL_NARROW, KEL_CELL_NARROW,
                               KEL_CELL_LEADING_SPACER}};
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(kel_render_state_cell(p.handle, r, c).width, want[r][c]) << r << "," << c;
  EXPECT_EQ(kel_render_state_cell(p.handle, 0, 3).codepoint, 0x1F1EBu);
  EXPECT_EQ(kel_render_state_cell(p.handle, 0, 40).width, KEL_CELL_NARROW) << "out of range: the blank cell";
}

TEST(RenderStateCell, StyleWithoutForegroundIsReportedBlank) {
  Pane p(2, 4);
  p.write(0, 0, U"x");
  p.update();
  // Alters the snapshot's own copy of style 0, the one the x uses. With no foreground in its style
  // the whole cell reads as the blank one, character included.
  p.state().styles[0][0].fg = PackedColor::none();
  const kel_cell_s c = kel_render_state_cell(p.handle, 0, 0);
  EXPECT_EQ(c.codepoint, 0x20u);
  EXPECT_EQ(c.fg.kind, 3);
  EXPECT_EQ(kel_render_state_cell_underline_color(p.handle, 0, 0).kind, 3);
}

TEST(RenderStateCell, CombiningMarkCluster) {
  Pane p(2, 10);
  p.write(0, 0, U"ex");
  ASSERT_TRUE(p.grid().attach_zerowidth(Point{0, 0}, U'\u0301'));
  // Marks row 0 as changed again now that the mark is attached to its cell.
  p.term().damage.damage_line(0);
  p.update();

  EXPECT_EQ(kel_render_state_cell(p.handle, 0, 0).style_flags, KEL_CELL_HAS_COMBINING);
  EXPECT_EQ(kel_render_state_cell(p.handle, 0, 1).style_flags, 0);
  // The call returns the full length, 2, whatever the capacity, and writes at most that many code
  // points. A caller can thus ask with a null buffer first and then size its own; a short buffer
  // gets the beginning of the cluster.
  struct Case {
    size_t capacity;
    bool null_buffer;
    std::vector<uint32_t> want_written;
  };
  const Case cases[] = {
      {4, false, {0x65, 0x301}},
      {2, false, {0x65, 0x301}},
      {1, false, {0x65}},
      {0, false, {}},
      {4, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << (c.null_buffer ? " null" : ""));
    // 0xAAAA marks the slots the call left alone; neither code point of this cluster has that
    // value.
    std::vector<uint32_t> buf(4, 0xAAAA);
    const size_t n = kel_render_state_cell_cluster(p.handle, 0, 0, c.null_buffer ? nullptr : buf.data(), c.capacity);
    EXPECT_EQ(n, 2u);
    std::vector<uint32_t> written;
    for (uint32_t v : buf) {
      if (v != 0xAAAA) written.push_back(v);
    }
    EXPECT_EQ(written, c.want_written);
  }
  EXPECT_EQ(kel_render_state_cell_cluster(p.handle, 0, 1, nullptr, 0), 0u) << "no marks";
}

TEST(RenderStateCell, ColourOverridesWinOverTheTheme) {
  Pane p(2, 4);
  Style red;
  red.fg = AnsiColor::Indexed(1);
  p.write(0, 0, U"r", p.grid().styles.intern(red));
  // The override changes the bytes reported for palette entry 1, while the cell keeps kind 1, a
  // palette colour.
  p.term().colors[1] = from_rgb8(ColorRgb{200, 100, 50});
  p.update();
  const kel_cell_s c = kel_render_state_cell(p.handle, 0, 0);
  EXPECT_EQ(c.fg.kind, 1);
  EXPECT_EQ((std::array{c.fg.r, c.fg.g, c.fg.b}), (std::array<uint8_t, 3>{200, 100, 50}));
}

// Cells read one after another take each its own colours, whatever was read before them; an
// override set since follows the next snapshot, and a theme put in place follows at once, as
// the theme was read before: the window repaints with it before the next snapshot.
TEST(RenderStateCell, ColoursFollowTheCellTheOverridesAndTheTheme) {
  Pane p(2, 6);
  Style red, green;
  red.fg = AnsiColor::Indexed(1);
  green.fg = AnsiColor::Indexed(2);
  green.bg = AnsiColor::Indexed(1);
  p.write(0, 0, U"rr", p.grid().styles.intern(red));
  p.write(0, 2, U"g", p.grid().styles.intern(green));
  p.write(0, 3, U"d");
  p.grid()[1].store(0, Square::palette_bg(1));
  p.grid()[1].store(1, Square::palette_bg(2));
  p.update();
  // Kind and bytes are compared together, so a right colour reported under the wrong kind fails as
  // well.
  const auto fg = [&](uint32_t r, uint32_t c) {
    const kel_cell_s cell = kel_render_state_cell(p.handle, r, c);
    return std::array{cell.fg.kind, cell.fg.r, cell.fg.g, cell.fg.b};
  };
  const auto bg = [&](uint32_t r, uint32_t c) {
    const kel_cell_s cell = kel_render_state_cell(p.handle, r, c);
    return std::array{cell.bg.kind, cell.bg.r, cell.bg.g, cell.bg.b};
  };
  // Expected values are taken from the theme in force at the time of the call, so they need no
  // fixed bytes.
  const auto palette = [](uint8_t index) {
    const KelColor c = color_to_c(AnsiColor::Indexed(index));
    return std::array{c.kind, c.r, c.g, c.b};
  };
  const auto named = [](NamedColor n) {
    const KelColor c = color_to_c(AnsiColor::Named(n));
    return std::array{c.kind, c.r, c.g, c.b};
  };
  // Neighbouring reads switch between styles and between foreground and background, and the second
  // pass reads each cell again after others. A colour kept from an earlier read would show up
  // here.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(fg(0, 0), palette(1));
    EXPECT_EQ(fg(0, 2), palette(2));
    EXPECT_EQ(bg(0, 2), palette(1));
    EXPECT_EQ(fg(0, 1), palette(1));
    EXPECT_EQ(fg(0, 3), named(NamedColor::Foreground));
    EXPECT_EQ(bg(0, 3), named(NamedColor::Background));
    EXPECT_EQ(bg(1, 0), palette(1));
    EXPECT_EQ(bg(1, 1), palette(2));
  }

  p.term().colors[1] = from_rgb8(ColorRgb{200, 100, 50});
  // The override reaches the cells with this update. It touches entry 1 alone, so the cell using
  // entry 2 still shows the theme's colour.
  p.update();
  EXPECT_EQ(fg(0, 0), (std::array<uint8_t, 4>{1, 200, 100, 50}));
  EXPECT_EQ(bg(1, 0), (std::array<uint8_t, 4>{1, 200, 100, 50}));
  EXPECT_EQ(fg(0, 2), palette(2));

  std::array<uint8_t, kThemeRgbBytes> rgb{};
  // The array has three bytes per colour: palette entry 2 starts at byte 6, and the foreground, in
  // place 16, at byte 48.
  rgb[3 * 2] = 9, rgb[3 * 2 + 1] = 8, rgb[3 * 2 + 2] = 7;     // palette 2
  rgb[3 * 16] = 1, rgb[3 * 16 + 1] = 2, rgb[3 * 16 + 2] = 3;  // foreground
  // There is no update between this call and the checks, so the getters must pick up the new theme
  // on their own.
  set_theme_colors(rgb.data());
  EXPECT_EQ(fg(0, 2), (std::array<uint8_t, 4>{1, 9, 8, 7}));
  EXPECT_EQ(fg(0, 3), (std::array<uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(bg(1, 1), (std::array<uint8_t, 4>{1, 9, 8, 7}));
  // The theme is set without naming a handle, so it is not tied to this Pane. Taking it back keeps
  // these colours out of tests that run later.
  set_theme_colors(nullptr);
  EXPECT_EQ(fg(0, 2), palette(2));
}

// Index 0 asks for the foreground, 1 for the background and 2 for the cursor. The answer is false
// for an index past these, for a colour without an override and for a null buffer.
TEST(RenderStateColors, DynamicColours) {
  Pane p;
  uint8_t rgb[3] = {};
  p.update();
  EXPECT_FALSE(kel_render_state_dynamic_color(p.handle, 0, rgb)) << "no override";
  p.term().colors[size_t(NamedColor::Foreground)] = from_rgb8(ColorRgb{255, 128, 1});
  p.term().colors[size_t(NamedColor::Cursor)] = from_rgb8(ColorRgb{0, 0, 254});
  p.update();
  ASSERT_TRUE(kel_render_state_dynamic_color(p.handle, 0, rgb));
  EXPECT_EQ((std::array{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{255, 128, 1}));
  EXPECT_FALSE(kel_render_state_dynamic_color(p.handle, 1, rgb));
  ASSERT_TRUE(kel_render_state_dynamic_color(p.handle, 2, rgb));
  EXPECT_EQ(rgb[2], 254);
  EXPECT_FALSE(kel_render_state_dynamic_color(p.handle, 3, rgb));
  EXPECT_FALSE(kel_render_state_dynamic_color(p.handle, 0, nullptr));
}

// The bytes go through from_rgb8 and back, and all 256 values must return unchanged. A way back
// that cut the fraction instead of rounding could give v - 1 for some of them.
TEST(RenderStateColors, EveryOverrideByteSurvivesTheFloatRoundTrip) {
  Pane p;
  uint8_t rgb[3];
  for (int v = 0; v < 256; ++v) {
    p.term().colors[size_t(NamedColor::Background)] = from_rgb8(ColorRgb{uint8_t(v), uint8_t(v), uint8_t(v)});
    p.update();
    ASSERT_TRUE(kel_render_state_dynamic_color(p.handle, 1, rgb));
    ASSERT_EQ(rgb[0], v);
  }
}

// The first byte is a tag: 0 for named, 1 for direct RGB, 2 for a palette index. These are not the
// kinds of kel_color_s, where 1 is the palette and 2 is RGB. A name is kept low byte first in the
// last two bytes: 268 becomes 12 and 1.
TEST(PackedColor, PacksEachKindInItsBytes) {
  struct Case {
    AnsiColor color;
    std::array<uint8_t, 4> want;
  };
  const Case cases[] = {
      {AnsiColor::Named(NamedColor::Red), {0, 0, 1, 0}},
      {AnsiColor::Named(NamedColor::DimForeground), {0, 0, 268 & 0xFF, 268 >> 8}},
      {AnsiColor::Spec({1, 2, 3}), {1, 1, 2, 3}},
      {AnsiColor::Indexed(200), {2, 200, 0, 0}},
  };
  for (const Case& c : cases) {
    const PackedColor packed = PackedColor::pack(c.color);
    EXPECT_EQ(packed.bytes, c.want);
    EXPECT_EQ(packed.unpack(), c.color);
  }
  EXPECT_EQ(PackedColor::none().unpack(), std::nullopt);
  EXPECT_EQ(ResolvedStyle::from(Style{}), ResolvedStyle{});
}

// ---- images ----

TEST(ExportImageRgba, SizesAndFormats) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};             // 2x1 RGB
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};      // 2x1 RGBA
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    // Kept apart from the vector's size, so a case can claim fewer bytes than the buffer holds.
    size_t data_len;
    uint64_t width, height;
    uint8_t format;
    size_t dst_len;
    size_t want;
    std::vector<uint8_t> want_bytes;
  };
  // Format 0 is RGB and 1 is RGBA; the result is four bytes per pixel, or 0 on failure. In the
  // overflow cases 2^33 * 2^33 and 2^62 * 4 both wrap to 0 in 64 bits, and a size of 0 would pass
  // the length checks, so the multiplication itself has to be checked.
  const Case cases[] = {
      {"RGB gets alpha 255", &rgb, 6, 2, 1, 0, 8, 8, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"RGBA copied", &rgba, 8, 2, 1, 1, 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"buffer one byte short", &rgba, 8, 2, 1, 1, 7, 0, {}},
      {"RGB data too short", &rgb, 5, 2, 1, 0, 8, 0, {}},
      {"RGBA data too short", &rgba, 7, 2, 1, 1, 8, 0, {}},
      {"width x height overflows", &rgba, 8, uint64_t(1) << 33, uint64_t(1) << 33, 1, 8, 0, {}},
      {"x 4 overflows", &rgba, 8, uint64_t(1) << 62, 1, 1, 8, 0, {}},
      {"empty image", &rgba, 8, 0, 5, 1, 8, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes more than the call is told about, filled with 0xEE, so that a write past dst_len
    // shows.
    std::vector<uint8_t> dst(c.dst_len + 4, 0xEE);
    const size_t n =
        export_image_rgba(c.data->data(), c.data_len, c.width, c.height, c.format, dst.data(), c.dst_len);
    EXPECT_EQ(n, c.want);
    std::vector<uint8_t> want = c.want_bytes;
    // The expected bytes are padded with the same filler, which means a failed export must leave
    // the whole buffer untouched.
    want.resize(dst.size(), 0xEE);
    EXPECT_EQ(dst, want) << "nothing written beyond the result";
  }
  uint8_t dst[8];
  EXPECT_EQ(export_image_rgba(nullptr, 8, 2, 1, 1, dst, 8), 0u);
  EXPECT_EQ(export_image_rgba(rgba.data(), 8, 2, 1, 1, nullptr, 8), 0u);
}

TEST(ImageStamp, CountsNanosecondsFromTheEpoch) {
  // A fixed time well above zero keeps the test independent of the running clock and leaves room
  // to step back before it.
  const auto epoch = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  using std::chrono::nanoseconds;
  EXPECT_EQ(image_stamp(epoch, epoch), 0);
  EXPECT_EQ(image_stamp(epoch, epoch + nanoseconds(1500)), 1500);
  // A time n nanoseconds before the epoch gives -n - 1: 1 gives -2 and 1000 gives -1001.
  EXPECT_EQ(image_stamp(epoch, epoch - nanoseconds(1)), -2);
  EXPECT_EQ(image_stamp(epoch, epoch - nanoseconds(1000)), -1001);
}

TEST(RenderStateImages, NoImagesYet) {
  Pane p;
  p.update();
  EXPECT_EQ(kel_render_state_kitty_count(p.handle), 0u);
  kel_image_placement_s placement{};
  EXPECT_FALSE(kel_render_state_kitty_placement(p.handle, 0, &placement, 8, 16));
  // A value to recognise: a failed lookup must not write to its outputs.
  uint32_t w = 7;
  EXPECT_FALSE(kel_render_state_kitty_image_info(p.handle, 1, &w, nullptr, nullptr));
  EXPECT_EQ(w, 7u);
  uint8_t pixels[16];
  EXPECT_EQ(kel_render_state_kitty_image_rgba(p.handle, 1, pixels, sizeof pixels), 0u);
}

// ---- lifetime ----

TEST(RenderStateLifetime, KeepsTheTerminalAliveAfterTheSurfaceLetsGo) {
  // Declared before the terminal, which was given its listener, so that it is destroyed after it.
  RecordingListener recorder;
  auto terminal = std::make_shared<TerminalShared>(3, 5, 0, 0, 0, 1, recorder.listener());
  kel_render_state_t* s = render_state_new(terminal);
  std::weak_ptr<TerminalShared> weak = terminal;
  // Drops the test's own share. From here the state alone keeps the terminal alive, and the weak
  // pointer watches it without holding it.
  terminal.reset();
  kel_render_state_update(s);
  EXPECT_EQ(kel_render_state_lines(s), 3);
  EXPECT_FALSE(weak.expired());
  kel_render_state_free(s);
  EXPECT_TRUE(weak.expired());
}


// The snapshot's records keep their storage from frame to frame: an id taken anew must read as
// new, and a cleared snapshot must hold no link alive.
TEST(SnapshotExtras, StorageIsReusedButNoContentOrLinkOutlivesItsEntry) {
  SnapshotExtras extras;
  auto link = std::make_shared<const HyperlinkInner>();
  std::weak_ptr<const HyperlinkInner> watch = link;
  extras[7].zerowidth = {0x0301, 0x0302};
  // The link is moved in, so the entry holds the sole reference and the weak pointer can tell when
  // clear() lets go of it.
  extras[7].hyperlink = std::move(link);
  // The largest 16-bit id, so the lookup is tried at the top of its range. The absent ids checked
  // below include the neighbours of both entries.
  extras[65535].zerowidth = {0xFE0F};
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras.find(7)->zerowidth, (std::vector<char32_t>{0x0301, 0x0302}));
  EXPECT_EQ(extras.find(65535)->zerowidth, (std::vector<char32_t>{0xFE0F}));
  for (const uint16_t absent : {0, 1, 6, 8, 65534}) EXPECT_EQ(extras.find(absent), nullptr) << absent;

  extras.clear();
  EXPECT_TRUE(extras.empty());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(extras.find(7), nullptr);
  EXPECT_EQ(extras.find(65535), nullptr);
  // Another id in the first entry's storage starts without its marks or link.
  const Extras& reused = extras[3];
  EXPECT_TRUE(reused.zerowidth.empty());
  EXPECT_EQ(reused.hyperlink, nullptr);
  EXPECT_EQ(extras.find(7), nullptr);
  // Trimming to 0 may give up spare storage but not an entry in use: id 3 is still found, at the
  // same address as before.
  extras.trim(0);
  EXPECT_EQ(extras.size(), 1u);
  EXPECT_EQ(extras.find(3), &reused);
}

}  // namespace
}  // namespace kel
