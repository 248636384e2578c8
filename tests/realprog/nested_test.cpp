// tmux run in a pane: it reads this terminal's own terminfo entry (found through TERMINFO, as the
// app sets it) and draws what its programs write with what that entry tells it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "realprog/pty_session.hpp"

namespace kel {
namespace {

using std::chrono::milliseconds;

const std::string kTerminfoDir = ORVANEL_BINARY_DIR "/terminfo";

// A tmux client on the session's pty with a server of its own, killed afterwards.
class TmuxInPane {
 public:
  TmuxInPane(const std::string& command, size_t rows, size_t cols)
      : socket_("/tmp/orvanel-nested-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        conf_(socket_ + ".conf"),
        session_(write_conf() ? std::vector<std::string>{"/usr/bin/tmux", "-S", socket_, "-f", conf_, "new-session",
                                                         command}
                              : std::vector<std::string>{"/bin/false"},
                 rows, cols, {"TERM=xterm-kel", "TERMINFO=" + kTerminfoDir}) {}
  ~TmuxInPane() {
    const std::string kill = "tmux -S " + socket_ + " kill-server 2>/dev/null";
    if (FILE* p = popen(kill.c_str(), "r")) pclose(p);
    std::remove(conf_.c_str());
    std::remove(socket_.c_str());
  }

  test::PtySession& session() { return session_; }

 private:
  bool write_conf() const {
    FILE* f = std::fopen(conf_.c_str(), "w");
    if (!f) return false;
    std::fputs("set -g status off\nset -g escape-time 0\nset -g default-terminal tmux-256color\n", f);
    std::fclose(f);
    return true;
  }

  static inline int count_ = 0;
  std::string socket_;
  std::string conf_;
  test::PtySession session_;
};

TEST(TmuxInPane, DirectColourReachesTheTerminal) {
  if (!test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  // Two colours no 256-colour palette holds: tmux would otherwise send the nearest index.
  TmuxInPane tmux("printf '\\033[38;2;10;20;30;48;2;200;100;7mRGB\\033[m\\n'; exec sleep 60", 24, 80);
  test::PtySession& s = tmux.session();
  ASSERT_TRUE(s.pump_until([&] { return s.screen_contains("RGB"); }, milliseconds(15000))) << s.term.screen();
  s.settle();
  ASSERT_EQ(s.term.row(0), "RGB");
  const Grid& g = s.term.term.grid;
  const Style style = g.styles.get(g[Line(0)].cells[0].style_id());
  EXPECT_EQ(style.fg.kind, AnsiColor::Kind::Spec);
  EXPECT_EQ(style.fg.rgb, (ColorRgb{10, 20, 30}));
  EXPECT_EQ(style.bg.kind, AnsiColor::Kind::Spec);
  EXPECT_EQ(style.bg.rgb, (ColorRgb{200, 100, 7}));
}

}  // namespace
}  // namespace kel
