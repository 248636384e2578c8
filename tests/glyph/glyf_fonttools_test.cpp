// Real glyf records of an installed font: the outline walk must give the path fontTools' pen
// decomposition gives (see glyf_paths.py for the contours compared).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "graphics/glyf_outline.hpp"

namespace kel {
namespace {

// Runs a Python helper over an installed font and compares its dump, glyph by glyph, with the path
// our decoder and walk give for the same record. The dump has a head line per glyph with tag,
// name, units per em, top and hex bytes, then one line per path command up to "end". The inner
// loop uses up that block, so the outer one finds the next head line. An unreadable font or a
// failing helper skips the test.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Two digits make a byte, so "01ff" gives 1 and 255; an odd last digit is dropped.
std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool near(float a, float b) { return std::fabs(a - b) < 1e-3f; }

TEST(GlyfFontTools, WalkMatchesThePenDecomposition) {
  if (access(kFont, R_OK) != 0) GTEST_SKIP() << "needs fonts-dejavu-core";
  // The process id keeps tests running side by side from writing the same file.
  const auto out = std::filesystem::path(ORVANEL_BINARY_DIR) / ("glyf-paths-" + std::to_string(getpid()) + ".txt");
  const std::string cmd = std::string(kPython) + " " + ORVANEL_SOURCE_DIR + "/tests/glyph/glyf_paths.py " + kFont +
                          " " + out.string() + " 3 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "needs python3-fonttools";
  std::ifstream in(out);
  std::string line;
  size_t glyphs = 0, commands = 0;
  while (std::getline(in, line)) {
    std::istringstream head(line);
    std::string tag, name, hex;
    int upm = 0, y_max = 0;
    head >> tag >> name >> upm >> y_max >> hex;
    ASSERT_EQ(tag, "glyph");
    const auto record = unhex(hex);
    // Fonts hint their glyphs; the protocol's strict decode refuses that, the font path skips it.
    const auto strict = glyf_decode::decode(record);
    // The error is fetched only when no outline is held; std::get would throw otherwise.
    EXPECT_TRUE(std::holds_alternative<Outline>(strict) || std::get<glyf_decode::Error>(strict) == glyf_decode::Error::Hinting)
        << name;
    auto decoded = glyf_decode::decode(record, glyf_decode::Instructions::Skip);
    ASSERT_TRUE(std::holds_alternative<Outline>(decoded)) << name;
    const Outline& o = std::get<Outline>(decoded);
    ASSERT_EQ(o.y_max, y_max) << name;
    const auto ours = o.walk(uint16_t(upm), float(upm));  // scale 1, y down from y_max
    size_t i = 0;
    while (std::getline(in, line) && line != "end") {
      ASSERT_LT(i, ours.size()) << name << ": ours ends early";
      std::istringstream cmdline(line);
      char k = 0;
      float v[4] = {};
      cmdline >> k >> v[0] >> v[1] >> v[2] >> v[3];
      const PathCmd& c = ours[i++];
      // The pen's y grows upwards, the walk's downwards from the top: with a y_max of 700, y 700
      // becomes 0 and y 0 becomes 700.
      const auto flip = [&](float y) { return float(y_max) - y; };
      switch (k) {
        case 'M':
        case 'L':
          EXPECT_EQ(c.kind, k == 'M' ? PathCmd::Kind::MoveTo : PathCmd::Kind::LineTo) << name << " #" << i;
          EXPECT_TRUE(near(c.x, v[0]) && near(c.y, flip(v[1]))) << name << " #" << i;
          break;
        case 'Q':
          EXPECT_EQ(c.kind, PathCmd::Kind::QuadTo) << name << " #" << i;
          EXPECT_TRUE(near(c.cx, v[0]) && near(c.cy, flip(v[1])) && near(c.x, v[2]) && near(c.y, flip(v[3])))
              << name << " #" << i;
          break;
        default: EXPECT_EQ(c.kind, PathCmd::Kind::Close) << name << " #" << i;
      }
      ++commands;
    }
    // The loop catches a path that ends early; this catches one with commands left over.
    EXPECT_EQ(i, ours.size()) << name;
    ++glyphs;
  }
  std::filesystem::remove(out);
  // An empty or short dump would otherwise pass with next to nothing compared.
  EXPECT_GT(glyphs, 1000u);
  RecordProperty("glyphs", int(glyphs));
  RecordProperty("commands", int(commands));
}

}  // namespace
}  // namespace kel
