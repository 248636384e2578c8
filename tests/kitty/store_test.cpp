// The image store: version stamps, upload bookkeeping, eviction order at the memory limit, the
// screen switch, the full reset and the hand-off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kitty/kitty_fixture.hpp"
#include "support/log.hpp"
#include "vt/ansi/graphics.hpp"

namespace kel {
namespace {

using test::b64;
using test::KittyTerminal;

// The store's sizes scaled down 1024 times: the rule is the same, the test allocates little.
constexpr size_t kMiB = 1 << 10;

// Makes a zero-filled image one row high and bytes / 4 pixels wide, since a pixel takes 4 bytes:
// image_of(8) is 2 x 1. The size must be a multiple of 4, or the buffer and the width disagree.
GraphicData image_of(size_t bytes) {
  return GraphicData::from_rgba(0, bytes / 4, 1, std::vector<uint8_t>(bytes));
}

TEST(GraphicsStore, SameIdWithinOneTickGetsALaterStamp) {
  Graphics g;
  // The clock stands still at the last nanosecond of second 5. The second store reads the same
  // time, so its stamp must be pushed one nanosecond on, and that carries into the seconds: {6,
  // 0}.
  g.set_clock([] { return Instant{5, 999'999'999}; });
  g.store_kitty_image(1, std::nullopt, image_of(8));
  g.store_kitty_image(1, std::nullopt, image_of(16));
  EXPECT_EQ(g.get_kitty_image(1)->stamp, (Instant{6, 0}));
  // The replaced version's 8 bytes are taken off again, so the total is 16 and not 24.
  EXPECT_EQ(g.total_bytes, 16u);
}

TEST(GraphicsStore, UploadsQueueOncePerVersionAndShareThePixels) {
  Graphics g;
  Instant now{1, 0};
  // The clock reads the local by reference, so assigning to it later moves the store's time.
  g.set_clock([&] { return now; });
  g.store_kitty_image(1, std::nullopt, image_of(8));
  EXPECT_TRUE(g.queue_kitty_upload(1));
  EXPECT_FALSE(g.queue_kitty_upload(1));
  // The queue entry and the stored image point at one pixel buffer; queueing copies no pixels.
  EXPECT_EQ(g.kitty_uploads[0].second.pixels.get(), g.get_kitty_image(1)->data.pixels.get());
  // The stamp must be that of the uploaded version, here {1, 0}. A release for another version is
  // refused, so a late one cannot drop a newer texture.
  EXPECT_FALSE(g.release_kitty_texture(1, Instant{9, 9}));
  now = Instant{2, 0};
  g.store_kitty_image(1, std::nullopt, image_of(8));
  // The new version has the stamp {2, 0}, so the same id may be queued once more. The first entry
  // stays in the queue beside it, which makes two uploads.
  EXPECT_TRUE(g.queue_kitty_upload(1));
  const auto q = g.take_queues();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->kitty_uploads.size(), 2u);
  EXPECT_FALSE(g.take_queues()) << "all three queues empty: nothing";
  // Now the stamp matches the version queued last, so the release goes through and puts key 1
  // among the removed keys.
  EXPECT_TRUE(g.release_kitty_texture(1, Instant{2, 0}));
  EXPECT_EQ(g.take_queues()->removed_keys, (std::vector<uint64_t>{1}));
}

TEST(GraphicsStore, EvictionTakesTheOtherScreenFirstThenUnshownThenShown) {
  Graphics g;
  Instant now{0, 0};
  // Each reading is a second later than the one before, so the images' ages follow the order in
  // which they are stored.
  g.set_clock([&] {
    now.secs += 1;
    return now;
  });
  g.set_memory_limit(320 * kMiB);
  // Current screen: 4 (shown, oldest), 5 (not shown); other screen: 1 and 2, 6 MiB each.
  g.store_kitty_image(4, std::nullopt, image_of(100 * kMiB));
  g.store_kitty_image(5, std::nullopt, image_of(88 * kMiB));
  // Images 4 and 5 move to the inactive side, and the next three are stored for the other screen.
  // The second swap brings 4 and 5 back.
  g.swap_kitty_screen_state();
  g.store_kitty_image(1, std::nullopt, image_of(6 * kMiB));
  g.store_kitty_image(2, std::nullopt, image_of(6 * kMiB));
  g.store_kitty_image(3, std::nullopt, image_of(100 * kMiB));
  g.swap_kitty_screen_state();
  ASSERT_EQ(g.total_bytes, 300 * kMiB);
  KittyPlacement p;
  p.image_id = 4;
  // The placement is put in by hand under the key of image 4, so that the eviction has a placement
  // to take away with its image.
  g.kitty_placements.insert_or_assign(placement_key(4, 1), p);
  g.queue_kitty_upload(4);

  log::LogCapture capture(log::Level::debug);
  EXPECT_TRUE(g.evict_images(30 * kMiB, {4}));  // needs 10 MiB: the two 6 MiB images
  // 300 + 30 - 320 leaves 10 to free. Image 1 gives 6, which is too little, and image 2 brings it
  // to 12, so 288 remain. Image 3 on the same screen is newer and stays.
  EXPECT_EQ(g.total_bytes, 288 * kMiB);
  EXPECT_FALSE(g.inactive.kitty_images.contains(1));
  EXPECT_FALSE(g.inactive.kitty_images.contains(2));
  EXPECT_TRUE(g.inactive.kitty_images.contains(3));
  EXPECT_TRUE(g.kitty_images.contains(4) && g.kitty_images.contains(5));

  // Next: the rest of the other screen, then the unshown 5, and only then the shown 4, whose
  // placement and upload mark go with it.
  EXPECT_TRUE(g.evict_images(300 * kMiB, {4}));
  // 288 + 300 - 320 asks for 268. Image 3 gives 100 and image 5 gives 88, still 80 short, so even
  // the shown image has to go.
  EXPECT_TRUE(g.inactive.kitty_images.empty());
  EXPECT_FALSE(g.kitty_images.contains(5));
  EXPECT_FALSE(g.kitty_images.contains(4));
  EXPECT_TRUE(g.kitty_placements.empty());
  EXPECT_FALSE(g.uploaded.contains(4));
  EXPECT_EQ(g.total_bytes, 0u);
  // 400 is over the limit of 320 even with an empty store, so no eviction can make room.
  EXPECT_FALSE(g.evict_images(400 * kMiB, {}));
  // The capture was open during the two successful calls as well, so a count of one also shows
  // that neither of them ran out of candidates.
  EXPECT_EQ(capture.count("No candidates for eviction"), 1u);
}

TEST(GraphicsStore, AnImageLargerThanTheLimitIsRefused) {
  KittyTerminal t;
  t.g().set_memory_limit(1000);
  // The limit applies to the size as RGBA, not to the bytes sent: 16 x 16 x 4 = 1024 is over 1000,
  // while 15 x 16 x 4 = 960 fits.
  EXPECT_EQ(t.send("a=t,i=1,f=8,s=16,v=16", b64(std::vector<uint8_t>(256))), "\x1b_Gi=1;E2BIG: image too large\x1b\\");
  EXPECT_EQ(t.send("a=t,i=2,f=8,s=15,v=16", b64(std::vector<uint8_t>(240))), "\x1b_Gi=2;OK\x1b\\");
  std::vector<uint8_t> rgba(16 * 16 * 4);
  // A PNG is judged by its decoded size, again 1024 bytes, however short the compressed data is.
  EXPECT_EQ(t.send("a=t,i=3,f=100", b64(test::encode_png(16, 16, 4, 8, rgba))),
            "\x1b_Gi=3;E2BIG: image too large\x1b\\");
}

// One-pixel images fit the byte limit by the million, but each costs its record: a program sending
// them in a loop grew the app by gigabytes.
TEST(GraphicsStore, TinyImagesStayWithinACount) {
  constexpr size_t cap = Graphics::kMaxKittyImages;
  KittyTerminal t;
  t.send("a=t,i=1,f=24,s=1,v=1,q=2", "AAAA");
  t.send("a=p,i=1,q=2");
  // Three runs of three times the cap, one for each way to name an image: no id, a number, an
  // explicit id. The explicit ids start at 2 so that they do not replace the shown image 1.
  std::string burst;
  for (size_t k = 0; k < 3 * cap; ++k) burst += "\x1b_Ga=t,f=24,s=1,v=1,q=2;AAAA\x1b\\";  // automatic ids
  for (size_t k = 1; k <= 3 * cap; ++k) burst += fmt::format("\x1b_Ga=t,I={},f=24,s=1,v=1,q=2;AAAA\x1b\\", k);
  for (size_t k = 2; k < 2 + 3 * cap; ++k) burst += fmt::format("\x1b_Ga=t,i={},f=24,s=1,v=1,q=2;AAAA\x1b\\", k);
  t.feed(burst);
  const Graphics& g = t.g();
  EXPECT_LE(g.kitty_images.size(), cap);
  // The lower bound lets an eviction drop a batch, but no more than an eighth of the cap.
  EXPECT_GE(g.kitty_images.size(), cap - cap / 8);
  // A number must go when its image goes, or this map would grow without bound while the image
  // count looks right.
  EXPECT_LE(g.image_numbers.size(), g.kitty_images.size());
  EXPECT_TRUE(g.kitty_images.contains(uint32_t(1 + 3 * cap))) << "the newest stays";
  EXPECT_TRUE(g.kitty_images.contains(1)) << "the shown image goes last";
  // The pixels arrive as 3 bytes of RGB but are held and counted as 4.
  EXPECT_EQ(g.total_bytes, g.kitty_images.size() * 4);
  // Sending an image again under a held id replaces it and drops nothing.
  const size_t held = g.kitty_images.size();
  t.send("a=t,i=1,f=24,s=1,v=1,q=2", "AAAA");
  EXPECT_EQ(g.kitty_images.size(), held);
}

TEST(GraphicsStore, ScreensKeepTheirOwnImagesAndPlacements) {
  KittyTerminal t;
  t.send("a=T,i=1,q=2,f=8,s=1,v=1", b64({1}));
  t.feed("\x1b[?1049h");
  EXPECT_EQ(t.g().get_kitty_image(1), nullptr);
  t.send("a=T,i=2,q=2,f=8,s=1,v=1", b64({1}));
  t.feed("\x1b[?1049l");
  EXPECT_NE(t.g().get_kitty_image(1), nullptr);
  EXPECT_EQ(t.g().get_kitty_image(2), nullptr);
  // Image 2 was placed too, but its placement left with the alternate screen.
  EXPECT_EQ(t.g().kitty_placements.size(), 1u);
  t.feed("\x1b[?1049h");
  EXPECT_NE(t.g().get_kitty_image(2), nullptr) << "kept with the alternate screen";
}

TEST(GraphicsStore, FullResetLeavesOnlyPendingSizes) {
  KittyTerminal t;
  t.send("a=T,i=1,q=2,f=8,s=1,v=1", b64({1}));
  // Graphic 9 still waits to be handed over, while graphic 10 has a piece on the screen. The reset
  // must keep the 40 bytes of the first and drop the 60 of the second.
  t.g().pending_inserts.push_back(image_of(40));
  t.g().pending_inserts.back().id = 9;
  t.g().track_graphic(9, 40);
  t.g().track_graphic(10, 60);
  t.g().atlas_placements.push_back(AtlasPlacement{10 + kAtlasKeyOffset});
  t.g().recount_atlas_keys();
  // The literal is split because a hex escape takes in as many hex digits as follow, and 'c' is
  // one.
  t.feed("\x1b" "c");
  EXPECT_EQ(t.g().total_bytes, 40u);
  EXPECT_TRUE(t.g().kitty_images.empty());
  EXPECT_TRUE(t.g().kitty_placements.empty());
  // The uploaded image and the piece's key went to the renderer.
  bool saw = false;
  for (const auto& e : t.recorder.events) {
    if (const auto* u = std::get_if<event::UpdateGraphics>(&e)) {
      saw = true;
      EXPECT_NE(std::find(u->queues->removed_keys.begin(), u->queues->removed_keys.end(), 1u),
                u->queues->removed_keys.end());
      EXPECT_NE(std::find(u->queues->removed_keys.begin(), u->queues->removed_keys.end(), 10 + kAtlasKeyOffset),
                u->queues->removed_keys.end());
    }
  }
  // Without this flag the loop would pass when no update was sent at all.
  EXPECT_TRUE(saw);
}

TEST(GraphicsStore, PiecesAreCountedByKeyAndUntrackedWithTheLast) {
  Graphics g;
  g.track_graphic(3, 100);
  g.atlas_placements = {AtlasPlacement{3 + kAtlasKeyOffset}, AtlasPlacement{3 + kAtlasKeyOffset}};
  g.recount_atlas_keys();
  EXPECT_EQ(g.atlas_key_counts.at(3 + kAtlasKeyOffset), 2u);
  g.atlas_placements.pop_back();
  // One of the two pieces is left, so the graphic's 100 bytes still count. The recount that finds
  // none untracks it.
  g.recount_atlas_keys();
  EXPECT_EQ(g.total_bytes, 100u);
  g.atlas_placements.clear();
  g.recount_atlas_keys();
  EXPECT_EQ(g.total_bytes, 0u);
  EXPECT_FALSE(g.sizes.contains(3));
  EXPECT_EQ(g.collect_active_graphic_ids().size(), 0u);
}

}  // namespace
}  // namespace kel
