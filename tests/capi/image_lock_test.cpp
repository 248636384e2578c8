// A program can send images that take long to decode from a few bytes each: the terminal's lock
// must still reach the main thread while they decode, and Ctrl+C the program.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "capi_test_util.hpp"
#include "support/base64.hpp"

namespace kel::test {
namespace {

void put_le16(std::string& v, uint32_t x) {
  v.push_back(char(x & 0xff));
  v.push_back(char(x >> 8));
}

// A GIF of one pixel on a logical screen of `side` x `side`, which is what gets decoded.
std::string gif_screen(uint32_t side) {
  std::string v = "GIF89a";
  put_le16(v, side), put_le16(v, side);
  v += std::string("\x80\0\0\xff\xff\xff\0\0\0,", 10);
  put_le16(v, 0), put_le16(v, 0), put_le16(v, 1), put_le16(v, 1);
  v += std::string("\0\2\2\x44\x01\0;", 7);
  return v;
}

class ImageLock : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    kel_engine_free(engine_);
    wait_for_readers();
  }
  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
};

// Each image declares a screen of 64 MB and is shrunk to one cell, so that it is decoded whole
// and placed. All of them come in one read and one parse slice: before, the reader held the lock
// from the first to the last, and a key typed meanwhile waited for the last too. Held in a
// synchronized update that never ends, they are parsed when its time is up, from another place.
TEST_F(ImageLock, ImagesDecodeWithTheLockLetGoAndCtrlCGoesBetweenThem) {
  constexpr uint64_t kImages = 40;
  const std::string image = "\x1b]1337;File=inline=1;width=1;size=1:" + base64::encode(gif_screen(4000)) + "\x07";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "in a synchronized update" : "as they come");
    std::string out;
    for (uint64_t i = 0; i < kImages; ++i) out += image;
    out += "END";
    ASSERT_LT(out.size(), Machine::kParseSlice);
    const std::string dir = temp_path("imagelock");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/images", std::ios::binary) << out;

    // The update's begin comes in a read of its own, so that the images are held after it.
    const std::string begin = held ? "printf '\\033[?2026h'; sleep 0.05; " : "";
    SurfacePtr s{start_sh(engine_, "trap 'touch " + dir + "/int; exit 0' INT; " + begin + "cat " + dir +
                                       "/images; while :; do sleep 0.05; done")};
    ASSERT_NE(s.get(), nullptr);
    auto term = surface_terminal(s.get());
    const auto placed = [&] {
      auto lock = term->mutex.lock();
      return term->term.graphics.next_graphic_id;
    };
    struct stat st;
    const auto interrupted = [&] { return ::stat((dir + "/int").c_str(), &st) == 0; };

    bool between = false;
    std::optional<uint64_t> placed_at_interrupt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (uint64_t n = 0; n < kImages && std::chrono::steady_clock::now() < deadline;) {
      n = placed();
      if (!placed_at_interrupt && interrupted()) placed_at_interrupt = placed();
      if (n > 0 && n < kImages && !between) {
        between = true;
        kel_surface_text(s.get(), reinterpret_cast<const uint8_t*>("\x03"), 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(between) << "the lock was taken only before the first image and after the last";
    ASSERT_EQ(placed(), kImages);
    if (between && !placed_at_interrupt && wait_until(interrupted, std::chrono::seconds(20))) {
      placed_at_interrupt = kImages;
    }
    ASSERT_TRUE(placed_at_interrupt.has_value()) << "Ctrl+C never reached the program";
    EXPECT_LT(*placed_at_interrupt, kImages) << "Ctrl+C waited for every image";
    // Text after the images lands where it would have: past their cells.
    EXPECT_TRUE(wait_until([&] { return dump(s.get()).starts_with(std::string(kImages, ' ') + "END"); }))
        << dump(s.get());
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace kel::test
