// What a few bytes of a kitty graphics command can make the terminal allocate: sizes announced by
// the command are not taken on trust before the data to fill them is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "heap_counter.hpp"
#include "kitty/kitty_fixture.hpp"

namespace kel::test {
namespace {

namespace fs = std::filesystem;

TEST(KittyRequest, AnnouncedSizesAllocateNothingTheDataCannotFill) {
  if (!heap::kCounting) GTEST_SKIP() << "the heap is not counted in this build";
  const fs::path file = fs::path(ORVANEL_BINARY_DIR) / ("kitty-one-byte-" + std::to_string(::getpid()));
  std::ofstream(file) << 'x';
  const std::string path = file.string();
  // Sparse: larger than any image, taking no room on the disk.
  const fs::path huge = fs::path(ORVANEL_BINARY_DIR) / ("kitty-huge-" + std::to_string(::getpid()));
  std::ofstream(huge).put('\0');
  fs::resize_file(huge, kitty::kMaxSize + 1);
  const std::string huge_path = huge.string();
  struct Case {
    const char* name;
    std::string control;
    std::string payload;
    std::string reply;
  };
  const Case cases[] = {
      // 9000 x 9000 RGBA pixels said to be in a stream that inflates to a single byte.
      {"zlib stream", "a=t,i=1,f=32,o=z,s=9000,v=9000", b64(zlib_compress({7})), "EINVAL: invalid data"},
      // 400 MB to be read from a file that holds one byte.
      {"file range", "a=t,i=1,t=f,f=8,s=1,v=1,S=400000000", b64({path.begin(), path.end()}),
       "EINVAL: invalid data"},
      // A whole file too large to be an image.
      {"whole file", "a=t,i=1,t=f,f=8,s=1,v=1", b64({huge_path.begin(), huge_path.end()}), "E2BIG: image too large"},
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    const int64_t before = heap::held();
    heap::reset_peak();
    EXPECT_EQ(t.send(c.control, c.payload), "\x1b_Gi=1;" + c.reply + "\x1b\\") << c.name;
    EXPECT_LT(heap::peak() - before, int64_t(1) << 20) << c.name;
  }
  fs::remove(file);
  fs::remove(huge);
}

}  // namespace
}  // namespace kel::test
