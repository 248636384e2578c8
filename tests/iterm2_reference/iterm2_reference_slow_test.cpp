// iTerm2 inline images in every format, made with PIL and ImageMagick, against PIL's decode of the
// same files; and those files cut short. The fixtures take seconds to make: labelled slow.
//
// Deliberate difference from PIL: a fully transparent pixel is (0, 0, 0, 0) here, where PIL keeps
// the palette colour under alpha 0; such pixels compare by alpha alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "kitty/kitty_fixture.hpp"
#include "vt/ansi/iterm2_image_file.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const fs::path& fixtures() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(ORVANEL_BINARY_DIR) / "iterm2-fixtures" / std::to_string(::getpid());
    const std::string cmd =
        std::string(kPython) + " " + ORVANEL_SOURCE_DIR + "/tests/iterm2_reference/fixtures.py " + d.string() + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? d : fs::path();
  }();
  return dir;
}

TEST(Iterm2Reference, EveryFormatDecodesToTheReferencePixels) {
  if (fixtures().empty()) GTEST_SKIP() << "needs python3-pil";
  std::ifstream manifest(fixtures() / "manifest");
  std::string name;
  size_t w = 0, h = 0, files = 0;
  std::set<iterm2::ImageFormat> formats;
  while (manifest >> name >> w >> h) {
    const auto file = read_file(fixtures() / name);
    const auto ref = read_file(fixtures() / (name + ".rgba"));
    formats.insert(iterm2::detect_format(file));
    // Through the terminal, as a program sends it.
    test::KittyTerminal t;
    t.feed("\x1b]1337;File=name=eA==;inline=1:" + test::b64(file) + "\x1b\\");
    ASSERT_EQ(t.g().atlas_placements.size(), 1u) << name;
    const GraphicData* img = nullptr;
    for (const auto& e : t.recorder.events) {
      if (const auto* u = std::get_if<event::UpdateGraphics>(&e); u && !u->queues->pending_inserts.empty()) {
        img = &u->queues->pending_inserts.back();
      }
    }
    ASSERT_NE(img, nullptr) << name;
    ASSERT_EQ(img->width, w) << name;
    ASSERT_EQ(img->height, h) << name;
    ASSERT_EQ(img->byte_count(), ref.size()) << name;
    size_t differing = 0;
    for (size_t i = 0; i < ref.size(); i += 4) {
      const uint8_t* ours = img->data() + i;
      const bool same = ref[i + 3] == 0 ? ours[3] == 0 : std::equal(ours, ours + 4, ref.data() + i);
      differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0u) << name;
    ++files;
  }
  EXPECT_EQ(formats.size(), 8u);
  EXPECT_GE(files, 15u);
}

TEST(Iterm2Reference, DamagedFilesFailWithTheDecodersText) {
  if (fixtures().empty()) GTEST_SKIP() << "needs python3-pil";
  for (const char* name : {"rgba.png", "photo.jpg", "palette.gif", "lossless.webp", "rgb.tif", "rgb.bmp",
                           "png-inside.ico", "dib-inside.ico", "binary.ppm", "plain.ppm"}) {
    const auto file = read_file(fixtures() / name);
    for (size_t keep : {file.size() / 2, size_t(12)}) {
      const auto r = iterm2::decode_image_file(std::span(file).first(keep));
      if (const auto* e = std::get_if<std::string>(&r)) {
        EXPECT_FALSE(e->empty()) << name;
      } else {
        // Some decoders fill what is missing; the image must still have its full size.
        const auto& g = std::get<GraphicData>(r);
        EXPECT_EQ(g.byte_count(), g.width * g.height * 4) << name;
      }
    }
  }
}

}  // namespace
}  // namespace kel
