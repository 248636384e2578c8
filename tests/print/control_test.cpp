/*
 * Feeds control characters to a small test terminal and checks the cursor, the cells, the events
 * sent and the warnings logged. Points are line then column, both from zero. Many cases turn on
 * the pending wrap: after a character fills the last column the cursor stays there with a flag
 * set, and the next character is what moves it to a new line.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"
#include "support/log.hpp"

namespace kel {
namespace {

using test::TestTerminal;

TEST(Control, HorizontalTab) {
  struct Case {
    const char* name;
    size_t cols;
    std::string input;  // fed from the home position
    bool wrap;
    Point cursor;
    bool pending;
  };
  // Stops lie every 8 columns, so four tabs on 20 columns go 8, 16, 19, 19. Ten digits fill a
  // 10-column line and leave a wrap pending; the tab then uses itself up on the wrap.
  const Case cases[] = {
      {"to the next stop", 20, "ab\t", true, {0, 8}, false},
      {"from a stop to the next one", 20, "\t\t", true, {0, 16}, false},
      {"stops at the last column", 20, "\t\t\t\t", true, {0, 19}, false},
      {"a pending wrap wraps and goes no further", 10, "0123456789\t", true, {1, 0}, false},
      {"a pending wrap without auto-wrap stays", 10, "0123456789\t", false, {0, 9}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal t(3, c.cols);
    t.term.mode.set(TerminalMode::LineWrap, c.wrap);
    t.feed(c.input);
    EXPECT_EQ(t.cursor(), c.cursor);
    EXPECT_EQ(t.grid().cursor.pending_wrap, c.pending);
  }
}

TEST(Control, TabIsKeptInEmptyCellsOnly) {
  TestTerminal t(3, 20);
  t.feed("ab\t");
  // The tab is stored in the cell where it began, column 2, and not in the cells it skips.
  EXPECT_EQ(t.cell(0, 2).codepoint(), U'\t');
  EXPECT_GE(t.grid()[0].occupied, 3u);
  // The letters overwrite the stored tab, so the second one starts on 'a' and only moves the
  // cursor.
  t.feed("\rabcdefgh\r\t");
  EXPECT_EQ(t.cell(0, 0).codepoint(), U'a') << "HT over a character leaves it in place";
  EXPECT_EQ(t.cell(0, 2).codepoint(), U'c');
  EXPECT_EQ(t.cursor(), (Point{0, 8}));
}

TEST(Control, BackspaceAndCarriageReturn) {
  TestTerminal t(3, 10);
  t.feed("\b");
  EXPECT_EQ(t.cursor(), (Point{0, 0})) << "BS at column 0 does nothing";
  t.feed("a\r\nb\b");
  EXPECT_EQ(t.cursor(), (Point{1, 0})) << "BS never goes to the previous line";
  t.feed("0123456789");
  ASSERT_TRUE(t.grid().cursor.pending_wrap);
  t.feed("\b");
  EXPECT_EQ(t.cursor(), (Point{1, 8}));
  EXPECT_FALSE(t.grid().cursor.pending_wrap);
  t.feed("xy");
  EXPECT_EQ(t.row(1), "01234567xy");
  EXPECT_EQ(t.row(2), "") << "no wrap after the pending flag was cleared";
  t.feed("\r");
  EXPECT_EQ(t.cursor(), (Point{1, 0}));
  EXPECT_FALSE(t.grid().cursor.pending_wrap);
}

TEST(Control, LineFeedOnTheLastLineBelowTheRegionDoesNothing) {
  TestTerminal t(10, 10);
  t.term.set_scrolling_region(1, 5);
  // Placed directly on the last line, outside the region, where a line feed has no line to move to
  // and must not scroll.
  t.grid().cursor.point = {9, 4};
  t.feed("x\n");
  EXPECT_EQ(t.cursor(), (Point{9, 5}));
  EXPECT_EQ(t.row(9), "    x");
  EXPECT_EQ(t.grid().history_size(), 0u);
}

TEST(Control, BellAndCharsetShifts) {
  TestTerminal t;
  t.feed("\a\a");
  EXPECT_EQ(t.recorder.count<event::Bell>(), 2u);
  t.feed("\x0e");
  EXPECT_EQ(t.term.active_charset, CharsetIndex::G1);
  t.feed("\x0f");
  EXPECT_EQ(t.term.active_charset, CharsetIndex::G0);
}

TEST(Control, OtherControlsOnlyWarn) {
  log::LogCapture capture(log::Level::warn);
  TestTerminal t(3, 10);
  t.feed("a\x1a\x01");
  EXPECT_EQ(capture.count("[unimplemented] Substitute", log::Level::warn), 1u);
  EXPECT_EQ(capture.count("[unhandled] execute byte=01", log::Level::warn), 1u);
  capture.clear();  // the same warning again within a second would only be counted
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  t.feed("\x7f" "b");
  EXPECT_EQ(capture.count("[unhandled] execute byte=7f", log::Level::warn), 1u);
  EXPECT_EQ(t.row(0), "ab");
}

}  // namespace
}  // namespace kel
