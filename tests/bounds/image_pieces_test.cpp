// A history full of small images: what each further image, line of text and line scrolled off
// costs must not grow with the number of images already held.
#include <gtest/gtest.h>

#include <string>

#include "heap_counter.hpp"
#include "kitty/kitty_fixture.hpp"

namespace kel::test {
namespace {

// A sixel image one pixel wide and a band (six pixels) tall, on a line of its own.
const std::string kDot = "\x1bPq#0;2;100;0;0#0~\x1b\\\r\n";

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HeldImagePieces, CostLaterImagesTextAndScrollingNothing) {
  if (!heap::kCounting) GTEST_SKIP() << "the heap is not counted in this build";
  KittyTerminal t;  // 1000 lines of history
  t.feed(repeated(kDot, 200));
  int64_t before = heap::allocations();
  t.feed(repeated(kDot, 200));
  const int64_t few = heap::allocations() - before;

  // The history fills up with pieces; from here on each image also pushes one off the top.
  t.feed(repeated(kDot, 1200));
  ASSERT_GT(t.g().atlas_placements.size(), 1000u);
  before = heap::allocations();
  t.feed(repeated(kDot, 200));
  const int64_t many = heap::allocations() - before;
  // The images themselves allocate alike; counting every held piece again for each one made
  // the second batch cost thousands of allocations per image.
  EXPECT_LT(many, 2 * few + 200) << few;

  // A screen of text under them cuts nothing and copies no piece.
  const std::string line(79, 'x');
  before = heap::allocations();
  t.feed(repeated(line + "\r\n", 100));
  EXPECT_LT(heap::allocations() - before, 1000) << "a copy of the pieces per character";

  // What scrolled off is let go and the rest is still counted, by image.
  const size_t held = t.g().atlas_placements.size();
  EXPECT_EQ(t.g().atlas_key_counts.size(), held);
  EXPECT_EQ(t.g().total_bytes, held * 6 * 4);

  // Text over an image on the screen cuts its pieces alone: the other keys keep their counts.
  const std::string block = "\x1bPq\"1;1;80;120#0;2;100;0;0#0" + repeated(std::string(80, '~') + "-", 20) + "\x1b\\";
  t.feed("\x1b[H" + block + "\x1b[H");
  before = heap::allocations();
  t.feed(repeated(std::string(8, 'z') + "\r\n", 6));  // every cell of the image
  EXPECT_LT(heap::allocations() - before, 48 * 20) << "every piece counted again per character";
  kel::AtlasKeyCounts recounted;
  for (const AtlasPlacement& p : t.g().atlas_placements) ++recounted[p.key];
  EXPECT_EQ(recounted, t.g().atlas_key_counts);

  t.feed(repeated(line + "\r\n", 2000));
  EXPECT_TRUE(t.g().atlas_placements.empty());
  EXPECT_TRUE(t.g().atlas_key_counts.empty());
  EXPECT_EQ(t.g().total_bytes, 0u);
}

}  // namespace
}  // namespace kel::test
