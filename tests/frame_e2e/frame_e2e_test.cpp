// Full-screen programs on a real pseudo-terminal, drawn frame by frame through the renderer
// interface: the text the frames draw (read back from the grid's glyph quads) must equal tmux's
// captured pane of the same program at the same size, and the terminal's own cells.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "capi/bl.h"
#include "capi/bl_handle.hpp"
#include "capi/capi_test_util.hpp"
#include "common/tmux_screen.hpp"
#include "frame/frame_text.hpp"

namespace kel::test {
namespace {

constexpr uint16_t kColumns = 80;
constexpr uint16_t kRows = 24;

bool on_path(const char* path) { return access(path, X_OK) == 0; }

class Workdir {
 public:
  Workdir() {
    char dir[] = "/tmp/orvanel-frame-XXXXXX";
    dir_ = mkdtemp(dir);
    std::ofstream out(file());
    out << "/* A fixed file for the frame tests. */\n#include <stdio.h>\n\n";
    for (int i = 1; i <= 60; ++i) out << "int line_" << i << "(void) { return " << i * 7 << "; }\n";
  }
  ~Workdir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string file() const { return dir_ + "/fixed.c"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

class FrameVersusTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed (tools/install-deps installs it)";
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
  }
  void TearDown() override {
    bl_grid_free(grid_);
    bl_free(bl_);
    kel_render_state_free(rs_.p);
    rs_.p = nullptr;
    kel_surface_free(s_.s);
    s_.s = nullptr;
    kel_engine_free(engine_);
    wait_for_readers();
  }

  void start(const std::string& command) {
    s_.s = start_sh(engine_, "export TERM=xterm-256color LC_ALL=C.UTF-8; exec env " + command, kColumns, kRows);
    ASSERT_NE(s_.get(), nullptr);
    rs_.p = kel_render_state_new(s_.get());
    const bl_view_s view{};
    bl_ = bl_new(&view, 0, 800, 600, 1, 14, 1);
    ASSERT_NE(bl_, nullptr);
    // Nominal glyphs only, so that every drawn glyph traces back to one character.
    const bl_font_config_t fonts{nullptr, nullptr, nullptr, nullptr, "-calt,-liga"};
    bl_set_font(bl_, &fonts);
    grid_ = bl_grid_new(bl_, kColumns, kRows);
  }
  // One display-link tick: snapshot, then the frame; the text the frame draws.
  std::string frame() {
    kel_render_state_update(rs_.get());
    const bl_frame_params_t params{0xF7, 0x12, 0xFF, 1, 0, 1, nullptr, 0, nullptr};
    bl_render_surface(bl_, grid_, rs_.get(), &params);
    return testing::FrameReader(bl_->bl, *grid_->grid).screen();
  }
  std::string settle_on(const std::string& reference) {
    std::string shown;
    wait_until([&] { return (shown = frame()) == reference; }, std::chrono::seconds(20));
    return shown;
  }
  std::string wait_for(const std::string& text) {
    std::string shown;
    wait_until([&] { return (shown = frame()).find(text) != std::string::npos; }, std::chrono::seconds(20));
    return shown;
  }

  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
  SurfacePtr s_;
  RenderStatePtr rs_;
  bl_renderer_t* bl_ = nullptr;
  bl_grid_t* grid_ = nullptr;
};

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(FrameVersusTmux, VimOnAFixedFile) {
  if (!on_path("/usr/bin/vim")) GTEST_SKIP() << "vim is not installed";
  Workdir dir;
  const std::string command =
      "HOME=" + dir.dir() + " /usr/bin/vim -u NONE -N -i NONE -n -c \"syntax on\" " + dir.file();
  const std::string reference = tmux_screen(command, kRows, kColumns, "fixed.c\" 63L");
  ASSERT_NE(reference.find("fixed.c\" 63L"), std::string::npos) << reference;

  start(command);
  wait_for("fixed.c\" 63L");
  EXPECT_EQ(settle_on(reference), reference);
  EXPECT_EQ(frame(), snapshot_screen(rs_.get()));
  // Syntax colours reach the glyphs: the comment on the first row is not the default colour.
  const auto& quads = grid_->grid->text_lists()[1];
  ASSERT_FALSE(quads.empty());
  const renderer::Rgba8 fg = renderer::to_rgba8(bl_->bl.palette[256]);
  EXPECT_NE((renderer::Rgba8{quads[0].color[0], quads[0].color[1], quads[0].color[2], quads[0].color[3]}), fg);
  kel_surface_text(s_.get(), reinterpret_cast<const uint8_t*>(":q!\r"), 4);
}

TEST_F(FrameVersusTmux, Htop) {
  if (!on_path("/usr/bin/htop")) GTEST_SKIP() << "htop is not installed (tools/install-deps installs it)";
  Workdir dir;
  const std::string command = "HOME=" + dir.dir() + " /usr/bin/htop -d 100";
  const std::string reference = tmux_screen(command, kRows, kColumns, "F10Quit");
  ASSERT_NE(reference.find("F10Quit"), std::string::npos) << reference;

  start(command);
  const std::string shown = wait_for("F10Quit");
  // htop's figures change between two runs; its frame, header row and key bar do not.
  const auto want = lines_of(reference), got = lines_of(shown);
  ASSERT_EQ(got.size(), want.size()) << shown;
  EXPECT_EQ(got.back(), want.back());
  auto header = [](const std::vector<std::string>& rows) {
    for (const auto& r : rows) {
      if (r.find("PID") != std::string::npos && r.find("Command") != std::string::npos) return r;
    }
    return std::string();
  };
  EXPECT_FALSE(header(want).empty()) << reference;
  EXPECT_EQ(header(got), header(want));
  // Every cell the frame draws is the terminal's.
  EXPECT_EQ(frame(), snapshot_screen(rs_.get()));
  kel_surface_text(s_.get(), reinterpret_cast<const uint8_t*>("q"), 1);
}

}  // namespace
}  // namespace kel::test
