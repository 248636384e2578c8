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

// Each row: steps of (foreground group, bytes) fed in turn, then the titles emitted with their
// owners. Groups 10 and 20 stand for a shell and a program it started; 0 for a group not known.
TEST(Crosswords, ATitleNamesItsOwner) {
  struct Step {
    int32_t group;
    const char* bytes;
  };
  using Emitted = std::pair<std::string, int32_t>;  // a title and its owner
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Emitted> want;
  };
  const Case cases[] = {
      {"the same group repeating its title", {{10, "\x1b]0;x\x07\x1b]2;x\x07"}, {10, "\x1b]0;x\x07"}}, {{"x", 10}}},
      {"another group setting the same title",
       {{10, "\x1b]0;x\x07"}, {20, "\x1b]0;x\x07\x1b]0;x\x07"}, {10, "\x1b]0;x\x07"}},
       {{"x", 10}, {"x", 20}, {"x", 10}}},
      {"an unknown group does not take a title", {{10, "\x1b]0;x\x07"}, {0, "\x1b]0;x\x07"}}, {{"x", 10}}},
      {"an unknown group's new title", {{10, "\x1b]0;x\x07"}, {0, "\x1b]0;y\x07"}}, {{"x", 10}, {"y", 0}}},
      {"a popped title is the pusher's",
       {{10, "\x1b]0;shell\x07"}, {20, "\x1b[22t\x1b]0;job\x07\x1b[23t"}},
       {{"shell", 10}, {"job", 20}, {"shell", 10}}},
      {"a popped title that differs only in owner",
       {{10, "\x1b]0;x\x07\x1b[22t"}, {20, "\x1b]0;x\x07\x1b[23t"}},
       {{"x", 10}, {"x", 20}, {"x", 10}}},
      {"a popped title the same in text and owner", {{10, "\x1b]0;x\x07\x1b[22t\x1b[23t"}}, {{"x", 10}}},
      {"nested pushes pop in turn",
       {{10, "\x1b]0;a\x07\x1b[22t"}, {20, "\x1b]0;b\x07\x1b[22t\x1b]0;c\x07"}, {30, "\x1b[23t\x1b[23t"}},
       {{"a", 10}, {"b", 20}, {"c", 20}, {"b", 20}, {"a", 10}}},
      {"a reset clears the title as its group's", {{10, "\x1b]0;x\x07"}, {20, "\x1b" "c"}}, {{"x", 10}, {"", 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestTerminal t;
    for (const Step& step : c.steps) {
      t.recorder.foreground_group = step.group;
      t.feed(step.bytes);
    }
    std::vector<Emitted> got;
    for (const KelEvent& e : t.recorder.events) {
      if (const auto* title = std::get_if<event::Title>(&e)) got.push_back({title->title, title->owner});
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(t.term.title_owner, c.want.back().second);
  }
}

// A program that sets its title with every frame must not cost a call into the kernel per title:
// the pty's group is asked once per pass of the parser, and asked again in the next.
TEST(Crosswords, TitlesAskForTheForegroundGroupOncePerPass) {
  test::TestTerminal t;
  t.recorder.foreground_group = 10;
  std::string frames;
  for (int i = 0; i < 100; ++i) frames += "\x1b]0;" + std::to_string(i % 2) + "\x07\x1b]0;x\x07";
  t.feed(frames);
  EXPECT_EQ(t.recorder.foreground_group_asked, 1u);
  EXPECT_EQ(t.recorder.count<event::Title>(), 200u);
  t.recorder.foreground_group = 20;
  t.feed("\x1b]0;x\x07");
  EXPECT_EQ(t.recorder.foreground_group_asked, 2u);
  EXPECT_EQ(t.term.title_owner, 20);
}

}  // namespace
}  // namespace kel
