// Real programs on a pseudo-terminal: what they draw, and the answers they get to their queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "realprog/pty_session.hpp"

namespace kel {
namespace {

using std::chrono::milliseconds;

// A file of numbered lines in a fresh directory, removed afterwards.
class TextFile {
 public:
  explicit TextFile(int lines) {
    char dir[] = "/tmp/orvanel-realprog-XXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/notes.txt";
    std::ofstream out(path_);
    for (int i = 1; i <= lines; ++i) out << "line " << (i < 10 ? "0" : "") << i << " of the notes file\n";
  }
  ~TextFile() {
    std::remove(path_.c_str());
    std::remove((dir_ + "/.viminfo").c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string path_;
};

bool available(const char* program) { return access(program, X_OK) == 0; }

// The screen once it is `reference`, or when that never comes. A pause for quiet is no sign that
// a program has drawn all it will: on a loaded machine it may stall mid-draw, or start late.
std::string settle_on(test::PtySession& s, const std::string& reference) {
  s.pump_until([&] { return s.term.screen() == reference; });
  return s.term.screen();
}

class RealProgram : public ::testing::Test {};

TEST_F(RealProgram, QueriesAreAnswered) {
  // Each query in raw mode; the reply read back up to its final byte and printed with ESC as 'E'.
  const std::string script =
      "q() { stty raw -echo; printf \"$1\"; IFS= read -rsd \"$2\" r; stty sane; "
      "printf '%s:%s%s\\n' \"$3\" \"$(printf %s \"$r\" | tr '\\033' E)\" \"$2\"; }; "
      "printf 'ab'; q '\\033[6n' R dsr6; q '\\033[5n' n dsr5; q '\\033[c' c da1; q '\\033[>c' c da2; "
      "q '\\033[?2004$p' y decrqm; q '\\033[>q' '\\\\' xtversion; q '\\033[18t' t size; "
      "q '\\033[?u' u keyboard; echo done";
  test::PtySession s({"/bin/bash", "--norc", "--noprofile", "-c", script}, 24, 80);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("done"); })) << s.term.screen();
  EXPECT_EQ(s.term.screen(),
            "abdsr6:E[1;3R\n"
            "dsr5:E[0n\n"
            "da1:E[?62;4;6;22;52c\n"
            "da2:E[>0;527;1c\n"
            "decrqm:E[?2004;2$y\n"
            "xtversion:EP>|Kel 0.5.27E\\\\\n"  // ST (ESC \), then the final byte the script prints
            "size:E[8;24;80t\n"
            "keyboard:E[?0u\n"
            "done\n");
}

TEST_F(RealProgram, VimOpensAFileAndLeavesTheScreenAsItWas) {
  if (!available("/usr/bin/vim")) GTEST_SKIP() << "vim is not installed";
  TextFile file(40);
  const std::string command = "/usr/bin/vim -u NONE -N -i NONE -n " + file.path();
  const std::string under_tmux = "HOME=" + file.dir() + " " + command;
  const std::string opened = test::tmux_screen(under_tmux, 24, 80, "line 23 of the notes");
  const std::string at_end = test::tmux_screen(under_tmux, 24, 80, "line 23 of the notes", "G");
  test::PtySession s({"/bin/sh", "-c", "printf 'before vim\\n'; exec " + command}, 24, 80, {"HOME=" + file.dir()});
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("line 23 of the notes"); }));
  EXPECT_EQ(settle_on(s, opened), opened);
  EXPECT_TRUE(s.term.term.has(TerminalMode::AlternateScreen));

  // Down to the end of the file: the view scrolls like vim's own.
  s.send("G");
  EXPECT_EQ(settle_on(s, at_end), at_end);
  EXPECT_TRUE(s.screen_contains("line 40 of the notes"));
  EXPECT_FALSE(s.screen_contains("line 01 of the notes"));

  s.send(":q\r");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_FALSE(s.term.term.has(TerminalMode::AlternateScreen));
  EXPECT_EQ(s.term.row(0), "before vim");
  EXPECT_FALSE(s.screen_contains("notes"));
}

TEST_F(RealProgram, LessPagesAFile) {
  if (!available("/usr/bin/less")) GTEST_SKIP() << "less is not installed";
  TextFile file(100);
  const std::string command = "/usr/bin/less " + file.path();
  const std::string opened = test::tmux_screen(command, 24, 80, "line 23 of the notes");
  const std::string paged = test::tmux_screen(command, 24, 80, "line 23 of the notes", "Space", "line 46 of the notes");
  test::PtySession s({"/bin/sh", "-c", "exec " + command}, 24, 80, {"LESSHISTFILE=-"});
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("line 23 of the notes"); }));
  EXPECT_EQ(settle_on(s, opened), opened);

  s.send(" ");
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("line 46 of the notes"); }));
  EXPECT_EQ(settle_on(s, paged), paged);
  EXPECT_EQ(s.term.row(0), "line 24 of the notes file");

  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(RealProgram, ResizeWhileAProgramRuns) {
  if (!available("/usr/bin/less")) GTEST_SKIP() << "less is not installed";
  TextFile file(100);
  test::PtySession s({"/bin/sh", "-c", "exec /usr/bin/less " + file.path()}, 24, 80, {"LESSHISTFILE=-"});
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("line 23 of the notes"); }));
  s.settle();
  // less redraws for the new size on SIGWINCH.
  s.resize(30, 60);
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("line 29 of the notes"); }));
  s.settle();
  EXPECT_EQ(s.term.term.screen_lines(), 30u);
  EXPECT_EQ(s.term.row(0), "line 01 of the notes file");
  EXPECT_EQ(s.term.row(28), "line 29 of the notes file");
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
}

// vttest's terminal reports: each item's report as this terminal answers it.
TEST_F(RealProgram, VttestTerminalReports) {
  if (!available("/usr/bin/vttest")) GTEST_SKIP() << "vttest is not installed";
  test::PtySession s({"/usr/bin/vttest"}, 24, 80);
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("Enter choice number (0 - 12)"); }));
  s.send("6\r");
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("Menu 6: Terminal Reports/Responses"); }));
  struct Item {
    const char* key;
    std::vector<const char*> expected;
  };
  const Item items[] = {
      {"3\r",
       {"Report is: <27> [ 0 n  -- means \"TERMINAL OK\"", "Report is: <27> [ 5 ; 1 R  -- OK",
        // The cursor position counts from the top of the screen, also in origin mode.
        "Report is: <27> [ 8 ; 1 R  -- Ignores origin mode"}},
      {"4\r", {"Report is: <27> [ ? 6 2 ; 4 ; 6 ; 2 2 ; 5 2 c  VT200 family", "4 = Sixel graphics"}},
      {"5\r", {"<27> [ > 0 ; 5 2 7 ; 1 c", "Pv=527, firmware version 52.7"}},
  };
  for (const Item& item : items) {
    s.send(item.key);
    ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("Push <RETURN>"); })) << item.key << s.term.screen();
    for (const char* text : item.expected) EXPECT_TRUE(s.screen_contains(text)) << text << "\n" << s.term.screen();
    s.send("\r");
    ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("Enter choice number (0 - 7)"); }));
  }
}

}  // namespace
}  // namespace kel
