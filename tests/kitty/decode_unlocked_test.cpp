// Fetching and decoding an image goes through the terminal's lock release, so the reader can let
// the lock go meanwhile: a file on a hung mount or a slow decode must not hold the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kitty/kitty_fixture.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Runs the work in place, as with the lock let go, after `before`, and counts the calls.
struct CountingRelease final : LockRelease {
  int calls = 0;
  bool inside = false;
  std::function<void()> before;
  void run_unlocked(void (*work)(void*), void* arg) override {
    EXPECT_FALSE(inside) << "released twice over";
    ++calls;
    inside = true;
    if (before) before();
    work(arg);
    inside = false;
  }
};

std::string b64_text(const std::string& s) { return test::b64(std::vector<uint8_t>(s.begin(), s.end())); }

TEST(DecodeUnlocked, EveryImageIsFetchedAndDecodedThroughTheRelease) {
  const fs::path file = fs::temp_directory_path() / ("orvanel-unlocked-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::string bytes;
    int calls;
    bool placed;
  };
  const std::string sixel = "\x1bPq#0;2;100;0;0#0~~\x1b\\";
  const std::string iterm2 = "\x1b]1337;File=inline=1:" + test::b64(test::encode_png(2, 2, 3, 8, std::vector<uint8_t>(12, 9))) + "\x07";
  const Case cases[] = {
      {"kitty pixels in the payload", "\x1b_Ga=T,i=1,f=24,s=1,v=1;" + test::b64({1, 2, 3}) + "\x1b\\", 1, true},
      // The file holds its pixels only once the lock is let go: read before, it is refused.
      {"kitty pixels in a file", "\x1b_Ga=T,i=2,t=f,f=24,s=1,v=1;" + b64_text(file.string()) + "\x1b\\", 1, true},
      {"kitty query", "\x1b_Ga=q,i=3,f=24,s=1,v=1;" + test::b64({1, 2, 3}) + "\x1b\\", 1, false},
      {"kitty placement of a stored image", "\x1b_Ga=p,i=4\x1b\\", 0, false},
      {"sixel", sixel, 1, true},
      {"iTerm2", iterm2, 1, true},
      {"two images, one release each", sixel + iterm2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::ofstream(file) << "";
    test::KittyTerminal t;
    CountingRelease release;
    release.before = [&] { std::ofstream(file, std::ios::binary) << "abc"; };
    t.g().lock_release = &release;
    t.feed(c.bytes);
    EXPECT_EQ(release.calls, c.calls);
    EXPECT_EQ(!t.g().atlas_placements.empty() || !t.g().kitty_placements.empty(), c.placed);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace kel
