// Sixel streams made by real encoders (libsixel's img2sixel, with RGB and HLS palettes, and
// ImageMagick) decoded by ours and by libsixel's sixel2png: the pixels must agree, exactly for RGB
// registers. Spawning the encoders takes seconds: labelled slow.
//
// Deliberate differences:
// - sixel2png writes RGB without alpha, so only colour is compared; the encoders paint every
//   pixel, so no pixel is transparent on our side either.
// - HLS registers: libsixel 1.10 rounds its intermediate values down in integers (up to 3 off
//   from the exact conversion), and above 50% lightness its conversion returns near-grey for
//   every hue (#1;1;0;51;40 gives 130,130,128 where the sixel colour is 80,80,180). Pixels of
//   such registers are skipped; the others may differ by 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "vt/ansi/kitty_payload.hpp"
#include "vt/ansi/sixel.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

const fs::path& workdir() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(ORVANEL_BINARY_DIR) / "sixel-fixtures" / std::to_string(::getpid());
    return run(std::string("/usr/bin/python3 ") + ORVANEL_SOURCE_DIR + "/tests/sixel_reference/make_fixtures.py " +
               d.string())
               ? d
               : fs::path();
  }();
  return dir;
}

// The lightness of each register the stream defines in HLS; other registers are absent.
std::map<uint32_t, uint32_t> hls_lightness(std::span<const uint8_t> data) {
  std::map<uint32_t, uint32_t> out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '#') continue;
    uint32_t v[5] = {};
    size_t n = 0, j = i + 1;
    for (; j < data.size() && n < 5; ++j) {
      if (data[j] >= '0' && data[j] <= '9') {
        v[n] = v[n] * 10 + uint32_t(data[j] - '0');
      } else if (data[j] == ';') {
        ++n;
      } else {
        break;
      }
    }
    if (n == 4 && v[1] == 1) out[v[0]] = v[3];
    if (n == 4 && v[1] == 2) out.erase(v[0]);
  }
  return out;
}

// The DCS string's parameters and data, without ESC P ... q and the terminator.
struct Stream {
  std::vector<uint16_t> params;
  std::span<const uint8_t> data;
};
std::optional<Stream> split(const std::vector<uint8_t>& s) {
  size_t at = 0;
  while (at + 1 < s.size() && !(s[at] == 0x1b && s[at + 1] == 'P')) ++at;
  if (at + 1 >= s.size()) return std::nullopt;
  at += 2;
  Stream out;
  uint32_t v = 0;
  bool any = false;
  for (; at < s.size() && s[at] != 'q'; ++at) {
    if (s[at] == ';') {
      out.params.push_back(uint16_t(v));
      v = 0, any = false;
    } else {
      v = v * 10 + uint32_t(s[at] - '0'), any = true;
    }
  }
  if (any) out.params.push_back(uint16_t(v));
  size_t end = at + 1;
  while (end < s.size() && s[end] != 0x1b) ++end;
  out.data = std::span(s).subspan(at + 1, end - at - 1);
  return out;
}

TEST(SixelReference, OursEqualsLibsixelOnEncodedImages) {
  if (access("/usr/bin/img2sixel", X_OK) != 0 || access("/usr/bin/sixel2png", X_OK) != 0) {
    GTEST_SKIP() << "needs libsixel-bin";
  }
  if (workdir().empty()) GTEST_SKIP() << "needs python3-pil";
  struct Encoder {
    const char* name;
    const char* command;  // {in} and {out}
    int tolerance;
  };
  const Encoder encoders[] = {
      {"img2sixel", "/usr/bin/img2sixel -o {out} {in}", 0},
      {"img2sixel, 16 colours", "/usr/bin/img2sixel -p 16 -o {out} {in}", 0},
      {"img2sixel, HLS palette", "/usr/bin/img2sixel -t hls -o {out} {in}", 3},
      {"ImageMagick", "convert {in} sixel:{out}", 0},
  };
  size_t compared = 0;
  for (const char* image : {"gradient.png", "eight.png", "noise.png", "bands.png"}) {
    for (const Encoder& e : encoders) {
      const fs::path in = workdir() / image, six = workdir() / "out.six", png = workdir() / "out.png";
      std::string cmd = e.command;
      cmd.replace(cmd.find("{out}"), 5, six.string());
      cmd.replace(cmd.find("{in}"), 4, in.string());
      if (!run(cmd)) {
        ADD_FAILURE() << e.name << " failed on " << image;
        continue;
      }
      ASSERT_TRUE(run("/usr/bin/sixel2png -i " + six.string() + " -o " + png.string())) << image;
      const auto stream = read_file(six);
      const auto parts = split(stream);
      ASSERT_TRUE(parts) << e.name << " " << image;
      sixel::Parser parser(parts->params);
      ASSERT_FALSE(parser.put(parts->data)) << e.name << " " << image;
      const auto hls = hls_lightness(parts->data);
      std::vector<uint16_t> index(parser.width() * parser.height());
      for (size_t y = 0; y < parser.height(); ++y) {
        for (size_t x = 0; x < parser.width(); ++x) index[y * parser.width() + x] = parser.index_at(x, y);
      }
      auto decoded = std::move(parser).finish();
      ASSERT_TRUE(std::holds_alternative<sixel::Image>(decoded)) << e.name << " " << image;
      const GraphicData& ours = std::get<sixel::Image>(decoded).graphic;
      const auto theirs = kitty::decode_png(read_file(png), 1);
      ASSERT_TRUE(theirs.image) << image;
      ASSERT_EQ(ours.width, theirs.image->width) << e.name << " " << image;
      ASSERT_EQ(ours.height, theirs.image->height) << e.name << " " << image;
      int worst = 0;
      size_t checked = 0;
      for (size_t p = 0; p < index.size(); ++p) {
        const auto it = hls.find(index[p]);
        if (it != hls.end() && it->second > 50) continue;
        const int tolerance = it != hls.end() ? e.tolerance : 0;
        for (size_t c = 0; c < 3; ++c) {
          const int d = std::abs(int(ours.data()[p * 4 + c]) - int(theirs.image->data()[p * 4 + c]));
          worst = std::max(worst, d - tolerance);
        }
        ++checked;
      }
      EXPECT_LE(worst, 0) << e.name << " " << image;
      EXPECT_GT(checked, index.size() / 4) << e.name << " " << image;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 16u);
}

}  // namespace
}  // namespace kel
