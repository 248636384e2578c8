#include "vt/crosswords/crosswords.hpp"

#include <gtest/gtest.h>

#include "common/terminal.hpp"

namespace kel {
namespace {

TEST(Crosswords, NewTerminalDefaults) {
  test::TestTerminal t(24, 80);
  EXPECT_EQ(t.term.mode.bits, 0x01028081u);
  for (size_t c = 0; c < 80; ++c) EXPECT_EQ(t.term.tabs[c], c % 8 == 0) << c;
  EXPECT_TRUE(t.term.title.empty());
  EXPECT_EQ(t.term.scroll_region, (LineRange{0, 24}));
  EXPECT_EQ(t.term.other_grid.scrollback_limit, 0u);
  EXPECT_EQ(t.term.word_separators.size(), 20u);
  EXPECT_EQ(t.term.word_separators.back(), '\0');
  EXPECT_TRUE(t.term.damage.full);
}

TEST(Crosswords, CellSizeFromPixels) {
  RecordingListener rec;
  Crosswords sized(30, 100, 800, 600, 0, 7, rec.listener());
  EXPECT_FLOAT_EQ(sized.graphics.cell_width, 8.0f);
  EXPECT_FLOAT_EQ(sized.graphics.cell_height, 20.0f);
  Crosswords unsized(30, 100, 0, 600, 0, 7, rec.listener());
  EXPECT_EQ(unsized.graphics.cell_width, 0.0f);
}

TEST(Crosswords, VersionNumber) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"0.5.27", 527}, {"1.2.3-beta", 10203}, {"abc", 0}, {"2", 2}, {"1.x.3", 10003}, {"", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(version_number(text), expected) << text;
}

// After a frame (damage cleared, cursor recorded, no wakeup waiting), a wakeup is claimed once
// for a change and not again until the next frame clears the mark.
TEST(Crosswords, ClaimWakeupOncePerChange) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"nothing", ""}, {"text", "x"}, {"cursor move", "\x1b[5;5H"}, {"full redraw", "\x1b[2J"},
  };
  for (const auto& [name, bytes] : cases) {
    test::TestTerminal t;
    t.term.damage.reset();
    t.term.damage.last_cursor = t.cursor();
    t.feed(bytes);
    const bool changed = !bytes.empty();
    EXPECT_EQ(t.term.claim_wakeup(), changed) << name;
    EXPECT_EQ(t.term.wakeup_pending, changed) << name;
    EXPECT_FALSE(t.term.claim_wakeup()) << name;
  }
}

TEST(Crosswords, RepeatedTitleEmitsOnce) {
  test::TestTerminal t;
  t.term.set_title("a");
  t.term.set_title("a");
  t.term.set_title("");
  EXPECT_EQ(t.recorder.count<event::Title>(), 2u);
}

}  // namespace
}  // namespace kel
