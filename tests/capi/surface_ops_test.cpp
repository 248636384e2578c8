// Surface operations and queries through the C interface, on a surface whose child stays silent
// so that the screen holds only what the test injects.
#include "capi_test_util.hpp"
#include "support/log.hpp"

namespace kel::test {
namespace {

class SurfaceOps : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
    s_.s = start_sh(engine_, "exec sleep 30", 10, 4);
    ASSERT_NE(s_.get(), nullptr);
  }
  void TearDown() override {
    kel_surface_free(s_.s);
    s_.s = nullptr;
    kel_engine_free(engine_);
    wait_for_readers();
  }
  void inject(std::string_view bytes) { test::inject(s_.get(), bytes); }
  std::vector<orvanel_search_match_s> search(const char* pattern, size_t max = 16, ssize_t* count = nullptr) {
    std::vector<orvanel_search_match_s> out(max);
    const ssize_t n = orvanel_surface_search(s_.get(), pattern, out.data(), max);
    if (count) *count = n;
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
  }

  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
  SurfacePtr s_;
};

TEST_F(SurfaceOps, InjectedOutputShowsInTheDump) {
  inject("one\r\ntwo");
  EXPECT_EQ(dump(s_.get()), "one\ntwo");
  EXPECT_EQ(orvanel_surface_history_size(s_.get()), 0u);
  inject("\r\n3\r\n4\r\n5");
  EXPECT_EQ(orvanel_surface_history_size(s_.get()), 1u);
  EXPECT_EQ(dump(s_.get()), "one\ntwo\n3\n4\n5");
}

TEST_F(SurfaceOps, SearchCountsFromTheOldestLine) {
  inject("aaa\r\nx\r\ny\r\nz\r\nAb");
  ssize_t n = 0;
  auto m = search("a", 16, &n);
  ASSERT_EQ(n, 4);  // lower case matches both cases
  EXPECT_EQ(m[0].start_line, 0u);
  EXPECT_EQ(m[0].start_col, 0u);
  EXPECT_EQ(m[2].end_col, 2u);
  EXPECT_EQ(m[3].start_line, 4u);  // the last screen line: history 1 + screen line 3
  EXPECT_EQ(search("A").size(), 1u);  // an upper-case letter makes it exact
  EXPECT_EQ(search("a", 2).size(), 2u);
  search("(", 16, &n);
  EXPECT_EQ(n, -1);
  search("\xff", 16, &n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(orvanel_surface_search(s_.get(), "a", nullptr, 5), 0);
  orvanel_search_match_s untouched{9, 9, 9, 9};
  EXPECT_EQ(orvanel_surface_search(s_.get(), "a", &untouched, 0), 0);
  EXPECT_EQ(untouched.start_line, 9u);
  EXPECT_EQ(orvanel_surface_search(s_.get(), nullptr, nullptr, 0), -1);
}

// A full scrollback drops a line at the top for each new one: a match's line plus the dropped
// count, and the snapshot's top line, must stay put while that happens.
TEST_F(SurfaceOps, SearchAndSnapshotNumberLinesThatOutputDoesNotShift) {
  std::string lines;
  for (int i = 0; i < 1010; ++i) lines += "L" + std::to_string(i) + (i + 1 < 1010 ? "\r\n" : "");
  inject(lines);  // 1000 history lines + 4 screen lines kept: L0 to L5 dropped
  orvanel_search_match_s m{};
  uint64_t dropped = 99;
  ASSERT_EQ(orvanel_surface_search_fixed(s_.get(), "L1005", &m, 1, &dropped), 1);
  EXPECT_EQ(dropped, 6u);
  EXPECT_EQ(m.start_line, 999u);
  EXPECT_EQ(m.start_line + dropped, 1005u);
  kel_render_state_t* state = kel_render_state_new(s_.get());
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_top_line(state), 1006u);  // L1006, the first screen line

  inject("\r\nnew1\r\nnew2");
  ASSERT_EQ(orvanel_surface_search_fixed(s_.get(), "L1005", &m, 1, &dropped), 1);
  EXPECT_EQ(m.start_line, 997u);
  EXPECT_EQ(m.start_line + dropped, 1005u);
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_top_line(state), 1008u);
  kel_render_state_free(state);
  EXPECT_EQ(orvanel_surface_search_fixed(s_.get(), "(", &m, 1, &dropped), -1);
}

// A frame reads the history's length from its snapshot: it is the surface's at the update, holds
// while output goes on, and is the main screen's, not the alternate one's.
TEST_F(SurfaceOps, SnapshotHistorySizeIsTheSurfacesAtTheUpdate) {
  kel_render_state_t* state = kel_render_state_new(s_.get());
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_history_size(state), 0u);
  inject("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");  // 4 lines on the screen: 3 in the history
  EXPECT_EQ(kel_render_state_history_size(state), 0u) << "the snapshot moved without an update";
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_history_size(state), 3u);
  EXPECT_EQ(kel_render_state_history_size(state), orvanel_surface_history_size(s_.get()));
  inject("\x1b[?1049h");
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_history_size(state), orvanel_surface_history_size(s_.get()));
  inject("\x1b[?1049l\r\n8");
  kel_render_state_update(state);
  EXPECT_EQ(kel_render_state_history_size(state), 4u);
  kel_render_state_free(state);
  EXPECT_EQ(kel_render_state_history_size(nullptr), 0u);
}

TEST_F(SurfaceOps, SerialiseRoundTripsThroughInjection) {
  inject("\x1b[1;31mok\x1b[0m plain");
  const std::string styled = take(orvanel_surface_serialize(s_.get()));
  EXPECT_NE(styled.find("\x1b[0;1;31mok"), std::string::npos) << escape_bytes(styled);
  SurfacePtr other{start_sh(engine_, "exec sleep 30", 10, 4)};
  kel_surface_inject_output(other.get(), reinterpret_cast<const uint8_t*>(styled.data()), styled.size());
  EXPECT_EQ(take(orvanel_surface_serialize(other.get())), styled);
  EXPECT_EQ(dump(other.get()), "ok plain");
}

// Saved text restored into a pane of another width: its column moves are right only at the width
// it was written at, so it goes in at that width and is reflowed. Fed at the new width, the move
// back to the start of the wrapped row went to the start of the line and wrote over it.
TEST_F(SurfaceOps, RestoredTextWrittenAtAnotherWidthIsReflowed) {
  SurfacePtr narrow{start_sh(engine_, "exec sleep 30", 6, 4)};
  test::inject(narrow.get(), "abcdefgh\x1b[4G\U0001F1EA\x1b[3G\U0001F1E9");
  const std::string saved = take(orvanel_surface_serialize(narrow.get()));
  ASSERT_NE(saved.find("\x1b^columns=6\x1b\\"), std::string::npos) << escape_bytes(saved);
  for (const uint16_t columns : {uint16_t(4), uint16_t(6), uint16_t(12)}) {
    SurfacePtr restored{start_sh(engine_, "exec sleep 30", columns, 4, {}, saved)};
    SCOPED_TRACE(columns);
    {
      auto term = surface_terminal(restored.get());
      auto lock = term->mutex.lock();
      EXPECT_EQ(term->term.grid.columns, columns);
    }
    // The dump runs wrapped rows on.
    EXPECT_EQ(dump(restored.get()), "abcdefgh\U0001F1E9\U0001F1EA");
  }
}

// A pane saved while a full-screen program runs keeps the shell's history and screen; the
// program's screen, which a restored pane could not resume, is not what is stored.
TEST_F(SurfaceOps, SerialiseTakesTheMainScreenWhileTheAlternateOneIsShown) {
  std::string history;
  for (int i = 0; i < 900; ++i) history += "\x1b[32mL" + std::to_string(i) + "\x1b[0m\r\n";
  inject(history + "$ vim");
  const std::string before = take(orvanel_surface_serialize(s_.get()));
  ASSERT_NE(before.find("L0\x1b"), std::string::npos);
  inject("\x1b[?1049h\x1b[H\x1b[2J~ editor");
  ASSERT_EQ(dump(s_.get()), "~ editor");
  EXPECT_EQ(take(orvanel_surface_serialize(s_.get())), before);
  inject("\x1b[?1049l\r\n$ ");
  const std::string after = take(orvanel_surface_serialize(s_.get()));
  EXPECT_EQ(after.find("editor"), std::string::npos);
  EXPECT_NE(after.find("L899\x1b[0m\r\n$ vim\r\n$"), std::string::npos) << escape_bytes(after.substr(after.size() - 40));
}

TEST_F(SurfaceOps, SelectionFollowsTheViewportAndClampsToTheGrid) {
  inject("hello\r\nworld");
  EXPECT_EQ(take(kel_surface_selection_text(s_.get())), "(null)");
  kel_surface_selection_begin(s_.get(), 0, 1, KEL_SELECTION_SIMPLE, false);
  kel_surface_selection_update(s_.get(), 0, 3, true);
  EXPECT_EQ(take(kel_surface_selection_text(s_.get())), "ell");
  // Rows and columns beyond the grid land on its edges instead of outside it.
  kel_surface_selection_begin(s_.get(), -50, 0, KEL_SELECTION_BLOCK, false);
  kel_surface_selection_update(s_.get(), 1, 4000000000u, true);
  const std::string block = take(kel_surface_selection_text(s_.get()));
  EXPECT_TRUE(block.starts_with("hello\nworld")) << block;
  kel_surface_selection_begin(s_.get(), 1, 2, KEL_SELECTION_LINES, false);
  EXPECT_EQ(take(kel_surface_selection_text(s_.get())), "world\n");
  kel_surface_selection_clear(s_.get());
  EXPECT_EQ(take(kel_surface_selection_text(s_.get())), "(null)");
  // Typing clears the selection.
  kel_surface_selection_begin(s_.get(), 0, 0, 99, false);
  kel_surface_text(s_.get(), reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(take(kel_surface_selection_text(s_.get())), "(null)");
}

TEST_F(SurfaceOps, ScrollMovesTheViewWithinTheHistory) {
  inject("1\r\n2\r\n3\r\n4\r\n5\r\n6");
  auto term = surface_terminal(s_.get());
  auto offset = [&] {
    auto lock = term->mutex.lock();
    return term->term.grid.display_offset;
  };
  kel_surface_scroll(s_.get(), 1);
  EXPECT_EQ(offset(), 1u);
  kel_surface_scroll(s_.get(), INT32_MAX);
  EXPECT_EQ(offset(), 2u);
  kel_surface_scroll(s_.get(), INT32_MIN);
  EXPECT_EQ(offset(), 0u);
  // A wheel step without mouse mode on the main screen scrolls the view, and reports nothing.
  EXPECT_FALSE(kel_surface_scroll_wheel(s_.get(), 2, 0, 0, 0));
  EXPECT_EQ(offset(), 2u);
}

TEST_F(SurfaceOps, ResizeChangesTheGridAndClampsIt) {
  log::LogCapture capture(log::Level::info);
  auto term = surface_terminal(s_.get());
  kel_surface_resize(s_.get(), 0, 1, 0, 0);
  {
    auto lock = term->mutex.lock();
    EXPECT_EQ(term->term.columns(), 2u);
    EXPECT_EQ(term->term.screen_lines(), 2u);
  }
  kel_surface_resize(s_.get(), 65535, 65535, 100, 100);
  {
    auto lock = term->mutex.lock();
    EXPECT_EQ(term->term.columns(), kMaxGridColumns);
    EXPECT_EQ(term->term.screen_lines(), kMaxGridRows);
  }
  EXPECT_EQ(capture.count("clamped"), 2u);
}

TEST_F(SurfaceOps, ModeBitsGraphemeClusteringAndNames) {
  EXPECT_EQ(kel_surface_mode_bits(s_.get()), 0u);
  inject("\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1049h\x1b[?1004h");
  EXPECT_EQ(kel_surface_mode_bits(s_.get()), uint32_t(KEL_MODE_MOUSE | KEL_MODE_APP_CURSOR | KEL_MODE_ALT_SCREEN |
                                                      KEL_MODE_BRACKETED_PASTE | KEL_MODE_FOCUS_REPORTS));
  auto term = surface_terminal(s_.get());
  kel_surface_set_grapheme_clustering(s_.get(), false);
  {
    auto lock = term->mutex.lock();
    EXPECT_FALSE(term->term.has(TerminalMode::GraphemeCluster));
    EXPECT_FALSE(term->term.grapheme_default);
  }
  EXPECT_TRUE(wait_until([&] { return take(kel_surface_foreground_process_name(s_.get())) == "sleep"; }));
  inject("\x1b]7;file:///tmp/somewhere\x07");
  EXPECT_EQ(take(kel_surface_working_dir(s_.get())), "/tmp/somewhere");
}

TEST_F(SurfaceOps, NullArgumentsDoNothing) {
  kel_surface_text(s_.get(), nullptr, 3);
  kel_surface_paste(s_.get(), nullptr, 3);
  kel_surface_inject_output(s_.get(), nullptr, 3);
  kel_surface_scroll(nullptr, 1);
  kel_surface_resize(nullptr, 1, 1, 1, 1);
  kel_surface_selection_begin(nullptr, 0, 0, 0, false);
  EXPECT_EQ(kel_surface_selection_text(nullptr), nullptr);
  EXPECT_EQ(kel_surface_mode_bits(nullptr), 0u);
  EXPECT_EQ(kel_surface_working_dir(nullptr), nullptr);
  EXPECT_EQ(kel_surface_foreground_process_name(nullptr), nullptr);
  EXPECT_EQ(orvanel_surface_history_size(nullptr), 0u);
  EXPECT_EQ(orvanel_surface_serialize(nullptr), nullptr);
  EXPECT_FALSE(kel_surface_mouse_button(nullptr, 0, 0, 0, true, 0));
  EXPECT_FALSE(kel_surface_scroll_wheel(nullptr, 1, 0, 0, 0));
  EXPECT_FALSE(kel_surface_hangup_child(nullptr));
  EXPECT_EQ(kel_render_state_new(nullptr), nullptr);
}

}  // namespace
}  // namespace kel::test
