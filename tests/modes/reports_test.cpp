// Device, identity, size and keyboard reports, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"
#include "support/log.hpp"

namespace kel {
namespace {

TEST(Reports, ReplyTexts) {
  struct Case {
    const char* name;
    // A plain function pointer, so the query lambdas cannot capture and work on the terminal they
    // are given.
    void (*query)(Crosswords&);
    const char* reply;  // "" for no reply
  };
  const Case cases[] = {
      {"DSR 5", [](Crosswords& c) { c.device_status(5); }, "\x1b[0n"},
      {"DSR 6 at home", [](Crosswords& c) { c.device_status(6); }, "\x1b[1;1R"},
      {"DSR 7", [](Crosswords& c) { c.device_status(7); }, ""},
      {"DA1", [](Crosswords& c) { c.identify_terminal(std::nullopt); }, "\x1b[?62;4;6;22;52c"},
      {"DA2", [](Crosswords& c) { c.identify_terminal('>'); }, "\x1b[>0;527;1c"},
      {"DA3 is not answered", [](Crosswords& c) { c.identify_terminal('='); }, ""},
      {"XTVERSION", [](Crosswords& c) { c.report_version(); }, "\x1bP>|Kel 0.5.27\x1b\\"},
      {"cell size before any resize", [](Crosswords& c) { c.cells_size_pixels(); }, "\x1b[6;0;0t"},
      {"size in characters", [](Crosswords& c) { c.text_area_size_chars(); }, "\x1b[8;24;80t"},
      {"keyboard flags", [](Crosswords& c) { c.report_keyboard_mode(); }, "\x1b[?0u"},
      {"keyboard flags of the stack top",
       [](Crosswords& c) {
         // The index picks the active entry. Entry 0 keeps its flags of 0, so an answer of 3 shows
         // that the report reads the top and not the bottom.
         c.keyboard_mode_stack.index = 1;
         c.keyboard_mode_stack.modes[1] = 3;
         c.report_keyboard_mode();
       },
       "\x1b[?3u"},
  };
  for (const Case& c : cases) {
    test::TestTerminal t(24, 80);
    c.query(t.term);
    EXPECT_EQ(t.recorder.writeback, c.reply) << c.name;
    // Counts the events as well as the text: an unanswered query must not send an empty write,
    // which the text comparison alone would miss.
    EXPECT_EQ(t.recorder.count<event::WriteBack>(), *c.reply ? 1u : 0u) << c.name;
  }
}

TEST(Reports, CursorPositionCountsFromTheScreenTopAlsoInOriginMode) {
  test::TestTerminal t(24, 80);
  // The grid counts from 0 and the report from 1, so {9, 41} is sent as 10;42.
  t.term.grid.cursor.point = Point{9, 41};
  t.term.device_status(6);
  EXPECT_EQ(t.recorder.writeback, "\x1b[10;42R");

  // Origin mode with a region from line 4: the cursor homed into the region is reported as line 5.
  t.recorder.clear();
  t.term.set_private_mode(PrivateMode::from_number(6));
  t.term.scroll_region = LineRange{4, 20};
  // Row 4 of the grid goes out as 5. Counted from the top of the region it would have been 1.
  t.term.grid.cursor.point = Point{4, 0};
  t.term.device_status(6);
  EXPECT_EQ(t.recorder.writeback, "\x1b[5;1R");
}

// A fraction would put a '.' into the reply's parameters, which no CSI parser takes: the sizes
// go out as whole pixels.
TEST(Reports, CellSizeWrittenInWholePixels) {
  RecordingListener rec;
  // 800 / 100 gives a width of 8 and 600 / 30 a height of 20; the reply names the height first.
  Crosswords whole(30, 100, 800, 600, 0, 1, rec.listener());
  whole.cells_size_pixels();
  EXPECT_EQ(rec.writeback, "\x1b[6;20;8t");
  rec.clear();
  // 33 / 2 and 66 / 4 are both 16.5 and go out as 17, so a half is rounded up.
  Crosswords fractional(4, 2, 33, 66, 0, 1, rec.listener());
  fractional.cells_size_pixels();
  EXPECT_EQ(rec.writeback, "\x1b[6;17;17t");
  rec.clear();
  // 801 / 100 = 8.01 and 610 / 30 = 20.33 go out as 8 and 20. Together with the case above this
  // shows rounding to the nearest pixel, not always upwards.
  Crosswords uneven(30, 100, 801, 610, 0, 1, rec.listener());
  uneven.cells_size_pixels();
  EXPECT_EQ(rec.writeback, "\x1b[6;20;8t");
}

TEST(Reports, TextAreaPixelsGoesToTheListener) {
  test::TestTerminal t;
  t.term.text_area_size_pixels();
  ASSERT_EQ(t.recorder.events.size(), 1u);
  const auto* query = std::get_if<event::TextAreaSizeQuery>(&t.recorder.events[0]);
  ASSERT_NE(query, nullptr);
  // The event carries a function that builds the reply once the listener has the sizes. It takes
  // rows, columns, width and height, and writes the height before the width.
  EXPECT_EQ((*query->format)(24, 80, 640, 384), "\x1b[4;384;640t");
  // Nothing may be written yet, since the reply depends on sizes the listener supplies.
  EXPECT_TRUE(t.recorder.writeback.empty());
}

TEST(Reports, UnknownStatusIsLogged) {
  test::TestTerminal t;
  log::LogCapture capture;
  t.term.device_status(7);
  // Both queries go unanswered, so the log line is the trace they leave.
  t.term.identify_terminal('=');
  EXPECT_EQ(capture.count("unknown device status query: 7", log::Level::debug), 1u);
  EXPECT_EQ(capture.count("Unsupported device attributes intermediate", log::Level::debug), 1u);
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// The same operations reached through the parser and the CSI dispatch.
TEST(Reports, ThroughTheParser) {
  // The cases add what direct calls cannot show: parameters that must be absent or zero, several
  // queries in one input with their replies in order, and the full reset clearing the keyboard
  // flags. Mode 2026 still reads as reset between its own set and reset.
  struct Case {
    const char* input;
    const char* reply;
  };
  const Case cases[] = {
      {"\x1b[5n", "\x1b[0n"},
      {"ab\x1b[6n", "\x1b[1;3R"},
      // Origin mode with a region from line 5 (1-based): CUP homes into it, DSR counts from the top.
      {"\x1b[5;20r\x1b[?6h\x1b[H\x1b[6n", "\x1b[5;1R"},
      {"\x1b[7n", ""},
      {"\x1b[c\x1b[0c\x1bZ", "\x1b[?62;4;6;22;52c\x1b[?62;4;6;22;52c\x1b[?62;4;6;22;52c"},
      {"\x1b[1c", ""},
      {"\x1b[>c", "\x1b[>0;527;1c"},
      {"\x1b[=c", ""},
      {"\x1b[>q", "\x1bP>|Kel 0.5.27\x1b\\"},
      {"\x1b[>1q", ""},
      {"\x1b[18t", "\x1b[8;24;80t"},
      {"\x1b[>3u\x1b[?u", "\x1b[?3u"},
      {"\x1b[>3u\x1b" "c\x1b[?u", "\x1b[?0u"},
      {"\x1b[?2026h\x1b[?2026$p\x1b[?2026l", "\x1b[?2026;2$y"},
      {"\x1b[?25;1049;2004h\x1b[?25$p\x1b[?1049$p\x1b[?2004$p", "\x1b[?25;1$y\x1b[?1049;1$y\x1b[?2004;1$y"},
      {"\x1b[?1000h\x1b[?1003h\x1b[?1000$p\x1b[?1003$p", "\x1b[?1000;2$y\x1b[?1003;1$y"},
      {"\x1b[4h\x1b[4$p\x1b[4l\x1b[4$p", "\x1b[4;1$y\x1b[4;2$y"},
      {"\x1b[$p", "\x1b[0;0$y"},
  };
  for (const Case& c : cases) {
    test::TestTerminal t(24, 80);
    t.feed(c.input);
    // The input is printed with its control bytes escaped, so that a failure message does not send
    // them to the terminal running the test.
    EXPECT_EQ(t.recorder.writeback, c.reply) << escape_bytes(c.input);
  }
}

}  // namespace
}  // namespace kel
