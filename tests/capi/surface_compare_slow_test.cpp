// The same program at the same size in a surface and under tmux: the screen rows read through the
// render state must equal tmux's captured pane. Each case starts a real program twice, so these
// take seconds.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "../common/tmux_screen.hpp"
#include "capi_test_util.hpp"

namespace kel::test {
namespace {

// The first of `names` found on PATH, or empty.
std::string on_path(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  for (const char* name : names) {
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return {};
}

// A directory with a file of numbered lines, removed afterwards.
class Workdir {
 public:
  Workdir() {
    char dir[] = "/tmp/orvanel-tmux-XXXXXX";
    dir_ = mkdtemp(dir);
    std::ofstream out(file());
    for (int i = 1; i <= 100; ++i) out << "line " << (i < 10 ? "00" : i < 100 ? "0" : "") << i << " of the file\n";
  }
  ~Workdir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string file() const { return dir_ + "/lines.txt"; }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

constexpr uint16_t kColumns = 80;
constexpr uint16_t kRows = 24;

class SurfaceVersusTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
  }
  void TearDown() override {
    kel_render_state_free(rs_.p);
    rs_.p = nullptr;
    kel_surface_free(s_.s);
    s_.s = nullptr;
    kel_engine_free(engine_);
    wait_for_readers();
  }

  // Runs `command` (a shell command line without single quotes) in a surface, with the terminal
  // type tmux gives its panes.
  void start(const std::string& command) {
    s_.s = start_sh(engine_, "export TERM=xterm-256color LC_ALL=C.UTF-8; " + command, kColumns, kRows);
    ASSERT_NE(s_.get(), nullptr);
    rs_.p = kel_render_state_new(s_.get());
    ASSERT_NE(rs_.get(), nullptr);
  }
  std::string screen() {
    kel_render_state_update(rs_.get());
    return snapshot_screen(rs_.get());
  }
  // Polls until the surface shows `text`: the program has started drawing.
  void wait_for(const std::string& text) {
    wait_until([&] { return screen().find(text) != std::string::npos; }, std::chrono::seconds(20));
  }
  // Polls until the surface's screen equals `reference` (a program may draw in several passes);
  // the screen then, for the assertion.
  std::string settle_on(const std::string& reference) {
    std::string shown;
    wait_until([&] { return (shown = screen()) == reference; }, std::chrono::seconds(20));
    return shown;
  }
  // `command` under tmux and in the surface: the screens agree once `marker` shows, and again
  // after the keys (`tmux_keys` in tmux's names, `keys` as bytes) once `marker_after` shows.
  void compare_around_keys(const std::string& command, const std::string& marker, const std::string& tmux_keys,
                           std::string_view keys, const std::string& marker_after) {
    const std::string before = tmux_screen(command, kRows, kColumns, marker);
    ASSERT_NE(before.find(marker), std::string::npos) << before;
    const std::string after = tmux_screen(command, kRows, kColumns, marker, tmux_keys, marker_after);
    ASSERT_NE(after.find(marker_after), std::string::npos) << after;

    start("exec env " + command);
    wait_for(marker);
    EXPECT_EQ(settle_on(before), before);
    type(keys);
    EXPECT_EQ(settle_on(after), after);
  }
  void type(std::string_view keys) {
    kel_surface_text(s_.get(), reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  }

  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
  SurfacePtr s_;
  RenderStatePtr rs_;
};

TEST_F(SurfaceVersusTmux, Vim) {
  const std::string vim = on_path({"vim", "vim.tiny", "vi"});
  if (vim.empty()) GTEST_SKIP() << "no vim on PATH";
  Workdir dir;
  compare_around_keys("HOME=" + dir.dir() + " " + vim + " -u NONE -N -i NONE -n " + dir.file(), "line 023 of", "G",
                      "G", "line 100 of");
  type(":q!\r");
}

TEST_F(SurfaceVersusTmux, Less) {
  const std::string less = on_path({"less"});
  if (less.empty()) GTEST_SKIP() << "no less on PATH";
  Workdir dir;
  compare_around_keys("LESSHISTFILE=- " + less + " " + dir.file(), "line 023 of", "Space", " ", "line 046 of");
  type("q");
}

// Cursor motion, erase, insert and delete of characters and lines, a scroll region, saved
// cursor, tabs and wide characters, all written by printf.
constexpr const char* kMotionScript = R"SH(
printf 'first line\nsecond line\nthird line\n'
printf '\033[2;8Hxx\033[K'
printf '\033[5;20Hfar away\033[5;24H\033[1X'
printf '\033[3;3H\033[2@ins'
printf '\033[6;1Habcdefghij\033[6;4H\033[3P'
printf '\033[7;1H0123456789\033[7;5H\033[1K'
printf '\033[8;1Hkeep\033[9;1Hgone\033[9;1H\033[2K'
printf '\033[10;1Htab\there\tand\there\033[10;60H\0337\033[11;1Hsaved\0338!'
printf '\033[12;1H日本語 wide\033[12;3Hx'
printf '\033[14;1Hr1\nr2\nr3\nr4\nr5\033[14;18r\033[18;1H\n\n\033[r'
printf '\033[19;1Hdel1\ndel2\ndel3\033[20;1H\033[M\033[19;1H\033[L'
printf '\033[22;1Hbelow\033[22;3H\033[J'
printf '\033[23;70Hwrap at the end of a row'
printf '\033[1;60Hmarker-end'
exec sleep 30
)SH";

TEST_F(SurfaceVersusTmux, CursorMotionAndErase) {
  Workdir dir;
  const std::string script = dir.path("motion.sh");
  std::ofstream(script) << kMotionScript;
  const std::string command = "LC_ALL=C.UTF-8 sh " + script;
  const std::string reference = tmux_screen(command, kRows, kColumns, "marker-end");
  ASSERT_NE(reference.find("marker-end"), std::string::npos) << reference;

  start(command);
  wait_for("marker-end");
  EXPECT_EQ(settle_on(reference), reference);
}

}  // namespace
}  // namespace kel::test
