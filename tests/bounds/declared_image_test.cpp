// Images whose headers declare far more pixels than the file carries: those the terminal would not
// place are refused from the header, and a broken one found broken, before a buffer the size of
// the image is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap_counter.hpp"
#include "kitty/kitty_fixture.hpp"

namespace kel::test {
namespace {

void put_le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// A GIF of one white pixel on a logical screen of `w` x `h`: some 40 bytes whatever the screen.
// `whole` false leaves out the pixel's data: the file breaks off after its headers.
std::vector<uint8_t> gif_screen(uint32_t w, uint32_t h, bool whole = true) {
  std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
  put_le16(v, w), put_le16(v, h);
  v.insert(v.end(), {0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, ','});
  put_le16(v, 0), put_le16(v, 0), put_le16(v, 1), put_le16(v, 1);
  if (whole) {
    v.insert(v.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});
  } else {
    v.insert(v.end(), {0, 2, 0});
  }
  return v;
}

TEST(DeclaredImageSize, AnImageTheTerminalWouldNotPlaceIsNeverDecoded) {
  if (!heap::kCounting) GTEST_SKIP() << "the heap is not counted in this build";
  struct Case {
    const char* name;
    uint32_t width, height;
    std::string args;
    bool placed;
    bool whole = true;
  };
  const Case cases[] = {
      {"a screen of 10000 x 10000", 10000, 10000, "", false},
      {"wider than can be shown", 5000, 10, "", false},
      {"a percentage of nothing keeps its size", 10000, 10000, "width=0%;", false},
      {"shrunk to one cell", 3000, 3000, "width=1;", true},
      {"within the limit as it is", 4096, 16, "", true},
      {"shown, but broken off after its headers", 5000, 5000, "width=1;", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KittyTerminal t;
    const std::string osc = "\x1b]1337;File=inline=1;" + c.args + "size=1:" + b64(gif_screen(c.width, c.height, c.whole)) + "\x07";
    const int64_t before = heap::held();
    heap::reset_peak();
    t.feed(osc);
    const int64_t peak = heap::peak() - before;
    if (c.placed) {
      EXPECT_EQ(t.g().atlas_placements.size(), 1u);
      EXPECT_GT(t.cursor().column, Column(0));
    } else {
      EXPECT_TRUE(t.g().atlas_placements.empty());
      EXPECT_EQ(t.cursor(), (Point{0, 0}));
      EXPECT_LT(peak, int64_t(1) << 20) << "the declared pixels were made";
    }
  }
}

}  // namespace
}  // namespace kel::test
