// Real kitty graphics streams against the store: the icat kitten of Debian's kitty package run on
// a pty (stream and file transfer, and a temporary file when it has ImageMagick convert an
// image), and streams built with PIL and zlib. The stored pixels must equal PIL's decode.
//
// Deliberate difference: kitty 0.26's icat offers no shared-memory transfer; that medium is
// covered by the payload tests with objects made by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "realprog/pty_session.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kKitty = "/usr/bin/kitty";

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fixtures, made once per run and removed at its end; empty when PIL is missing.
const fs::path& fixtures() {
  struct Made {
    fs::path dir;
    fs::path usable;
    ~Made() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  };
  static const Made made = [] {
    const fs::path d = fs::path(ORVANEL_BINARY_DIR) / "icat-fixtures" / std::to_string(::getpid());
    const std::string cmd = std::string(kPython) + " " + ORVANEL_SOURCE_DIR + "/tests/icat/fixtures.py " + d.string() +
                            " 2>/dev/null";
    return Made{d, std::system(cmd.c_str()) == 0 ? d : fs::path()};
  }();
  return made.usable;
}

// The single image in the store, with its pixels.
const StoredImage* only_image(const Crosswords& term) {
  const auto& images = term.graphics.kitty_images;
  return images.size() == 1 ? &images.begin()->second : nullptr;
}

struct IcatCase {
  const char* fixture;
  const char* file;
  const char* mode;
};

TEST(IcatStreams, StoredPixelsEqualTheReferenceDecode) {
  if (fixtures().empty() || access(kKitty, X_OK) != 0) GTEST_SKIP() << "needs python3-pil and kitty";
  const IcatCase cases[] = {
      {"small", "small.png", "stream"},    // one PNG command
      {"large", "large.png", "stream"},    // chunked
      {"small", "small.png", "file"},      // the file's path
      {"large", "large.png", "detect"},    // media probes first, then the file
      {"palette", "palette.gif", "file"},  // converted by ImageMagick into a temporary file
  };
  for (const IcatCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.mode);
    const fs::path image = fixtures() / c.file;
    test::PtySession session({kKitty, "+kitten", "icat", std::string("--transfer-mode=") + c.mode, image.string()}, 24,
                             80, {"PATH=/usr/bin:/bin", "TERM=xterm-kitty", "HOME=/tmp"}, 800, 480);
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.wait_exit(std::chrono::milliseconds(20000)), 0);
    const StoredImage* img = only_image(session.term.term);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(*img->data.pixels, read_file(fixtures() / (std::string(c.fixture) + ".rgba")));
    EXPECT_EQ(session.term.term.graphics.kitty_placements.size(), 1u);
    if (std::string_view(c.mode) == "detect") {
      // The two media probes were answered, each with OK.
      EXPECT_NE(session.term.recorder.writeback.find("\x1b_Gi=1;OK\x1b\\"), std::string::npos);
      EXPECT_NE(session.term.recorder.writeback.find("\x1b_Gi=2;OK\x1b\\"), std::string::npos);
    }
  }
}

TEST(IcatStreams, BuiltStreamsDecodeToTheReference) {
  if (fixtures().empty()) GTEST_SKIP() << "needs python3-pil";
  for (const char* name : {"grey16", "zrgb"}) {
    test::TestTerminal t(24, 80);
    t.term.resize(WindowSize{24, 80, 800, 480});
    const std::vector<uint8_t> stream = read_file(fixtures() / (std::string(name) + ".stream"));
    t.feed(std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
    const StoredImage* img = only_image(t.term);
    ASSERT_NE(img, nullptr) << name;
    EXPECT_EQ(*img->data.pixels, read_file(fixtures() / (std::string(name) + ".rgba"))) << name;
    EXPECT_NE(t.recorder.writeback.find(";OK\x1b\\"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kel
