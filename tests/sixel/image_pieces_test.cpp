// Sixel and iTerm2 images in the grid: where they go, how the cursor moves, and how their pieces
// follow text that is written, erased, scrolled and dropped past the scrollback.
#include <gtest/gtest.h>

#include "kitty/kitty_fixture.hpp"
#include "support/log.hpp"

namespace kel {
namespace {

using test::KittyTerminal;

// Wraps the body in a DCS string: ESC P, the parameters, q, the data, ESC \. With empty params the
// decoder gets no parameters at all.
std::string sixel(std::string_view body, std::string_view params = "") {
  return "\x1bP" + std::string(params) + "q" + std::string(body) + "\x1b\\";
}
// A sixel image of w x h pixels (10 x 20 pixel cells: ceil(w / 10) x ceil(h / 20) cells).
std::string sixel_sized(size_t w, size_t h) { return sixel("\"1;1;" + std::to_string(w) + ";" + std::to_string(h) + "~"); }

// The pixels are w * h * 3 bytes of the same value, so only the size matters to these tests. Extra
// arguments must come before the colon, because the base64 payload starts after it.
std::string iterm2(size_t w, size_t h, std::string_view args = "") {
  const auto png = test::encode_png(uint32_t(w), uint32_t(h), 3, 8, std::vector<uint8_t>(w * h * 3, 90));
  std::string osc = "\x1b]1337;File=inline=1";
  if (!args.empty()) osc += ";" + std::string(args);
  return osc + ":" + test::b64(png) + "\x07";
}

// Takes the zero-based lines and columns used throughout these tests, while the escape sequence
// counts from one: cup(3, 2) sends ESC [ 4 ; 3 H.
std::string cup(int line, int column) { return "\x1b[" + std::to_string(line + 1) + ";" + std::to_string(column + 1) + "H"; }

const std::vector<AtlasPlacement>& pieces(KittyTerminal& t) { return t.g().atlas_placements; }

// The last image handed on in an UpdateGraphics event.
const GraphicData* last_insert(const RecordingListener& r) {
  // Events are walked in order and later ones overwrite the result, so it ends on the newest event
  // that carries an insert. It stays null when there is none. The pointer leads into the queues
  // held by the recorded event and must not outlive the recorder.
  const GraphicData* out = nullptr;
  for (const auto& e : r.events) {
    if (const auto* u = std::get_if<event::UpdateGraphics>(&e); u && !u->queues->pending_inserts.empty()) {
      out = &u->queues->pending_inserts.back();
    }
  }
  return out;
}

TEST(ImagePieces, CursorAfterAnImageOfFiveByThreeCells) {
  struct Case {
    const char* name;
    std::string image;
    std::string modes;
    Point cursor;
  };
  const Case cases[] = {
      {"sixel", sixel_sized(45, 50), "", {5, 2}},
      {"sixel, cursor right (8452)", sixel_sized(45, 50), "\x1b[?8452h", {5, 7}},
      {"iTerm2", iterm2(45, 50), "", {5, 7}},
      {"iTerm2 doNotMoveCursor=1", iterm2(45, 50, "doNotMoveCursor=1"), "", {3, 2}},
      {"iTerm2 doNotMoveCursor=yes", iterm2(45, 50, "doNotMoveCursor=yes"), "", {5, 7}},
      {"sixel display mode (80)", sixel_sized(45, 50), "\x1b[?80h", {3, 2}},
      {"a single row", sixel_sized(45, 20), "", {3, 2}},
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    // The mode has to be set before the image arrives, since it decides where the cursor goes once
    // the image is placed.
    t.feed(c.modes + cup(3, 2) + c.image);
    EXPECT_EQ(t.cursor(), c.cursor) << c.name;
    ASSERT_EQ(pieces(t).size(), 1u) << c.name;
  }
}

TEST(ImagePieces, NewPieceCoversTheImageAtTheAnchor) {
  KittyTerminal t;
  t.feed(cup(3, 2) + sixel_sized(45, 50));
  // Pieces store absolute line numbers, which run on through the scrollback, so a screen line has
  // to be converted before it can be compared.
  const uint64_t base = t.term.grid.absolute_line(0);
  ASSERT_EQ(pieces(t).size(), 1u);
  // In order: key, line, column, columns, rows, source x and y, source width and height, image
  // width and height, cell width and height. The source size is 45 x 50 and not the 50 x 60 pixels
  // of the covered cells, so the partly filled last column and row are not stretched.
  const AtlasPlacement want{1 + kAtlasKeyOffset, base + 3, 2, 5, 3, 0, 0, 45, 50, 45, 50, 10, 20};
  EXPECT_EQ(pieces(t)[0], want);
  // Four bytes for each pixel: 45 * 50 * 4 = 9000.
  EXPECT_EQ(t.g().total_bytes, 45u * 50 * 4);
  const GraphicData* g = last_insert(t.recorder);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->id, 1u);
  EXPECT_EQ(g->display_width, 45u);

  // In display mode the image goes to the top left corner of the screen, whatever the cursor
  // position.
  KittyTerminal display;
  display.feed("\x1b[?80h" + cup(3, 2) + sixel_sized(45, 50));
  EXPECT_EQ(pieces(display)[0].line, display.term.grid.absolute_line(0));
  EXPECT_EQ(pieces(display)[0].column, 0u);
}

TEST(ImagePieces, AnImageAtTheBottomScrollsTheScreen) {
  KittyTerminal t;
  t.feed(cup(23, 0) + "bottom" + cup(23, 0));
  const uint64_t before = t.term.grid.absolute_line(23);
  t.feed(sixel_sized(45, 50));
  EXPECT_EQ(t.cursor().line, 23);
  EXPECT_EQ(t.term.grid.history_size(), 2u);
  ASSERT_EQ(pieces(t).size(), 1u);
  EXPECT_EQ(pieces(t)[0].line, before);
  EXPECT_EQ(pieces(t)[0].line, t.term.grid.absolute_line(21));
}

TEST(ImagePieces, TextWrittenOrErasedCutsThePiece) {
  struct Case {
    const char* name;
    std::string edit;
    std::vector<AtlasPlacement> left;  // lines relative to the screen's line 0
  };
  const uint64_t k = 1 + kAtlasKeyOffset;
  const auto part = [&](uint64_t line, uint64_t col, uint64_t cols, uint64_t rows, uint32_t sx, uint32_t sy,
                        uint32_t sw, uint32_t sh) {
    return AtlasPlacement{k, line, col, cols, rows, sx, sy, sw, sh, 45, 50, 10, 20};
  };
  // The vectors are compared element by element, so the order counts too. A cut leaves the rows
  // above, the rows below, then the left and right rests of the cut row.
  const Case cases[] = {
      {"one character in the middle",
       cup(4, 4) + "X",
       {part(3, 2, 5, 1, 0, 0, 45, 20), part(5, 2, 5, 1, 0, 40, 45, 10), part(4, 2, 2, 1, 0, 20, 20, 20),
        part(4, 5, 2, 1, 30, 20, 15, 20)}},
      {"erase the middle line (EL 2)", cup(4, 0) + "\x1b[2K", {part(3, 2, 5, 1, 0, 0, 45, 20), part(5, 2, 5, 1, 0, 40, 45, 10)}},
      {"erase below the first row (ED 0)", cup(4, 0) + "\x1b[J", {part(3, 2, 5, 1, 0, 0, 45, 20)}},
      {"erase above the last cell (ED 1)", cup(5, 6) + "\x1b[1J", {}},
      // The last column is only partly covered: its part keeps the 5 pixels it shows.
      {"erase all but the last column", cup(3, 2) + "\x1b[4X" + cup(4, 2) + "\x1b[4X" + cup(5, 2) + "\x1b[4X",
       {part(5, 6, 1, 1, 40, 40, 5, 10), part(4, 6, 1, 1, 40, 20, 5, 20), part(3, 6, 1, 1, 40, 0, 5, 20)}},
      {"text beside the piece", cup(4, 10) + "abc", {part(3, 2, 5, 3, 0, 0, 45, 50)}},
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    t.feed(cup(3, 2) + sixel_sized(45, 50));
    t.feed(c.edit);
    std::vector<AtlasPlacement> want = c.left;
    for (auto& p : want) p.line += t.term.grid.absolute_line(0);
    EXPECT_EQ(pieces(t), want) << c.name;
    // Pixel data is counted for the whole image as long as a single piece is left, and freed with
    // the last one. Cutting alone saves no memory.
    EXPECT_EQ(t.g().total_bytes, want.empty() ? 0u : 45u * 50 * 4) << c.name;
  }
}

TEST(ImagePieces, AnImageOverAnotherReleasesIt) {
  KittyTerminal t;
  t.feed(cup(3, 2) + sixel_sized(45, 50));
  // The second image covers exactly the same cells, so nothing of the first is left to show.
  t.feed(cup(3, 2) + sixel_sized(45, 50));
  ASSERT_EQ(pieces(t).size(), 1u);
  EXPECT_EQ(pieces(t)[0].key, 2 + kAtlasKeyOffset);
  EXPECT_EQ(t.g().total_bytes, 45u * 50 * 4);
  bool released = false;
  for (const auto& e : t.recorder.events) {
    if (const auto* u = std::get_if<event::UpdateGraphics>(&e)) {
      // The removal may be reported in any of the recorded events, so all of them are searched for
      // the first image's key.
      for (uint64_t key : u->queues->removed_keys) released |= key == 1 + kAtlasKeyOffset;
    }
  }
  EXPECT_TRUE(released);
}

TEST(ImagePieces, RegionScrollsMoveAndCutPieces) {
  KittyTerminal t;
  t.feed(sixel_sized(45, 50));                   // lines 0-2, above the region
  t.feed(cup(3, 2) + sixel_sized(45, 50));       // lines 3-5, the region's first lines
  t.feed("\x1b[4;11r" "\x1b[S");                 // region 3-10, scrolled up one line
  const uint64_t base = t.term.grid.absolute_line(0);
  ASSERT_EQ(pieces(t).size(), 2u);
  EXPECT_EQ(pieces(t)[0], (AtlasPlacement{1 + kAtlasKeyOffset, base, 0, 5, 3, 0, 0, 45, 50, 45, 50, 10, 20}));
  EXPECT_EQ(pieces(t)[1], (AtlasPlacement{2 + kAtlasKeyOffset, base + 3, 2, 5, 2, 0, 20, 45, 30, 45, 50, 10, 20}));

  t.feed("\x1b[T");  // and down again: the cut row does not come back
  EXPECT_EQ(pieces(t)[1], (AtlasPlacement{2 + kAtlasKeyOffset, base + 4, 2, 5, 2, 0, 20, 45, 30, 45, 50, 10, 20}));
}

TEST(ImagePieces, ARegionFromTheTopKeepsPiecesBelowInPlace) {
  KittyTerminal t;
  t.feed(cup(10, 0) + sixel_sized(45, 50));  // lines 10-12
  t.feed("\x1b[1;11r" + cup(10, 0) + "\n");   // region 0-10 scrolls into the history
  ASSERT_EQ(pieces(t).size(), 2u);
  // Line 10 went up with the region; lines 11 and 12 stayed on screen.
  EXPECT_EQ(pieces(t)[0].line, t.term.grid.absolute_line(9));
  EXPECT_EQ(pieces(t)[0].rows, 1u);
  // Once the history has grown by a line, every screen line has a higher absolute number. The part
  // that stayed on screen therefore needs a new line number, while the part that scrolled keeps
  // its old one; a single piece could not hold both.
  EXPECT_EQ(pieces(t)[1].line, t.term.grid.absolute_line(11));
  EXPECT_EQ(pieces(t)[1].rows, 2u);
  EXPECT_EQ(pieces(t)[1].source_y, 20u);
}

TEST(ImagePieces, PiecesPastTheScrollbackAreDropped) {
  KittyTerminal t;
  t.feed(sixel_sized(45, 50) + cup(23, 0) + "\n\n" + "\x1b[3J");  // two lines gone, the last row kept
  ASSERT_EQ(pieces(t).size(), 1u);
  EXPECT_EQ(t.term.grid.discarded_lines, 2u);
  t.feed("\n\x1b[3J");
  EXPECT_TRUE(pieces(t).empty());
  EXPECT_EQ(t.g().total_bytes, 0u);
}

TEST(ImagePieces, RefusedImages) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;
  };
  const Case cases[] = {
      {"too wide", iterm2(4097, 100), "insert_graphic: display dimensions too large 4097x100, max is 4096"},
      {"empty sixel", sixel("#1"), "insert_graphic: zero width or height, aborting"},
      {"bad sixel", sixel("#1;3;0;0;0~"), "Failed to parse Sixel data: Invalid color coordinate system 3 for register 1"},
      {"not an image", "\x1b]1337;File=inline=1:aGVsbG8=\x07", "Can't load image: "},
      {"bad base64", "\x1b]1337;File=inline=1:!!!!\x07", "Can't decode iTerm2 base64 image payload"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so that a message from an earlier case cannot satisfy the
    // count.
    log::LogCapture logs;
    KittyTerminal t;
    t.feed(c.bytes);
    EXPECT_TRUE(pieces(t).empty()) << c.name;
    EXPECT_EQ(logs.count(c.log), 1u) << c.name;
    // A refused image must leave the cursor alone, or the text after it would be shifted by
    // something that is not there.
    EXPECT_EQ(t.cursor(), (Point{0, 0})) << c.name;
  }
  // Without a pixel size the cell size is 0: every image is dropped without a word.
  log::LogCapture logs;
  RecordingListener recorder;
  Crosswords term(24, 80, 0, 0, 100, 1, recorder.listener());
  Processor p;
  p.advance(term, sixel_sized(45, 50) + iterm2(10, 10));
  EXPECT_TRUE(term.graphics.atlas_placements.empty());
  EXPECT_EQ(recorder.count<event::UpdateGraphics>(), 0u);
  EXPECT_EQ(logs.count("insert_graphic: ", log::Level::info), 0u);
}

TEST(ImagePieces, SixelRegistersCarryOverUnlessPrivate) {
  struct Case {
    const char* modes;
    std::array<uint8_t, 4> second;
  };
  // The second image paints with register 20 without defining it. Shared registers still hold the
  // first image's green (0, 100, 0 percent becomes 0, 255, 0); with mode 1070 set the register is
  // undefined and paints opaque black.
  const Case cases[] = {{"", {0, 255, 0, 255}}, {"\x1b[?1070h", {0, 0, 0, 255}}};
  for (const Case& c : cases) {
    KittyTerminal t;
    // The first image is refused (0 x 0), yet its registers stay for the next one.
    t.feed(std::string(c.modes) + sixel("#20;2;0;100;0") + sixel("#20~"));
    const GraphicData* g = last_insert(t.recorder);
    ASSERT_NE(g, nullptr) << c.modes;
    EXPECT_EQ((std::array<uint8_t, 4>{g->data()[0], g->data()[1], g->data()[2], g->data()[3]}), c.second) << c.modes;
  }
  KittyTerminal t;  // resetting 1070 forgets them
  t.feed(sixel("#20;2;0;100;0") + "\x1b[?1070l" + sixel("#20~"));
  EXPECT_EQ(last_insert(t.recorder)->data()[1], 0);
}

// Writing into every other cell of a large image would split it into thousands of pieces, each
// write then walking them all; past the cap the image goes instead.
TEST(ImagePieces, AnImageCutIntoTooManyPiecesIsDropped) {
  log::LogCapture logs;
  KittyTerminal t;
  t.feed(sixel_sized(600, 400));  // 60 x 20 cells
  std::string writes;
  // Each written line leaves 30 single cells plus one full-width piece below it, 31 in all. Eight
  // lines make 248 pieces, so the cap of 256 is passed during the ninth. The writes after that
  // find no image to cut, which is why the warning appears exactly once.
  for (int line = 0; line < 20; line += 2) {
    writes += cup(line, 0);
    for (int i = 0; i < 30; ++i) writes += "x\x1b[C";  // CUF cuts nothing
  }
  t.feed(writes);
  EXPECT_TRUE(pieces(t).empty());
  EXPECT_EQ(t.g().total_bytes, 0u);
  EXPECT_EQ(logs.count("was cut into more than 256 pieces", log::Level::warn), 1u);
}

TEST(ImagePieces, TheAlternateScreenKeepsItsPiecesApart) {
  KittyTerminal t;
  t.feed(sixel_sized(45, 50));
  t.feed("\x1b[?1049h");
  EXPECT_TRUE(pieces(t).empty());
  t.feed(sixel_sized(45, 50));
  // Images of both screens count towards the total, although only the active screen's pieces are
  // visible here.
  EXPECT_EQ(t.g().total_bytes, 2u * 45 * 50 * 4);
  t.feed("\x1b[?1049l");
  ASSERT_EQ(pieces(t).size(), 1u);
  EXPECT_EQ(pieces(t)[0].key, 1 + kAtlasKeyOffset);
  t.feed("\x1b[?1049h");  // entering again drops the alternate screen's old pieces
  EXPECT_TRUE(pieces(t).empty());
  EXPECT_EQ(t.g().total_bytes, 45u * 50 * 4);
}

TEST(ImagePieces, PiecesFollowTheirTextThroughAResize) {
  KittyTerminal t;
  // A long line that wraps at 80 columns and joins at 120; the image sits below it.
  t.feed(std::string(100, 'a') + "\r\n" + sixel_sized(45, 50));
  const uint64_t before = pieces(t)[0].line;
  EXPECT_EQ(before, t.term.grid.absolute_line(2));
  t.term.resize(WindowSize{24, 120, 1200, 480});
  ASSERT_EQ(pieces(t).size(), 1u);
  EXPECT_EQ(pieces(t)[0].line, t.term.grid.absolute_line(1));
}

TEST(GraphicsAttributes, Replies) {
  struct Case {
    const char* request;
    const char* reply;
  };
  // The second number of a reply is the status: 0 for success, 1 for an unknown item, 2 for an
  // unknown action, 3 for a failure such as trying to set a fixed value. The last request gets no
  // direct reply, because the current size depends on the window and is asked for through an
  // event.
  const Case cases[] = {
      {"\x1b[?1;1S", "\x1b[?1;0;1024S"},      {"\x1b[?1;4S", "\x1b[?1;0;1024S"},
      {"\x1b[?1;2S", "\x1b[?1;3S"},           {"\x1b[?1;3;256S", "\x1b[?1;3S"},
      {"\x1b[?1;9S", "\x1b[?1;2S"},           {"\x1b[?2;4S", "\x1b[?2;0;4096;4096S"},
      {"\x1b[?2;3;10;10S", "\x1b[?2;3S"},     {"\x1b[?2;7S", "\x1b[?2;2S"},
      {"\x1b[?3;1S", "\x1b[?3;1S"},           {"\x1b[?2;1S", ""},
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    EXPECT_EQ(t.feed(c.request), c.reply) << c.request;
  }
  KittyTerminal t;
  t.feed("\x1b[?2;1S");
  ASSERT_EQ(t.recorder.count<event::TextAreaSizeQuery>(), 1u);
  const auto& q = std::get<event::TextAreaSizeQuery>(t.recorder.events.back());
  // The reply is capped at the largest image side on each axis: a width of 5000 becomes 4096,
  // while a height of 800 passes unchanged.
  EXPECT_EQ((*q.format)(24, 80, 5000, 800), "\x1b[?2;0;4096;800S");
}

}  // namespace
}  // namespace kel
