// Payload decoding (pixel formats, zlib, PNG) and the file, temporary-file and shared-memory
// media with their safety rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kitty/kitty_fixture.hpp"
#include "vt/ansi/kitty_payload.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using kitty::GraphicError;
using test::b64;

// A transmission of `payload` through the protocol's parser; the image, or the error.
kitty::GraphicResult decode(std::string_view control, const std::vector<uint8_t>& payload, size_t max_size = kitty::kMaxSize) {
  kitty::KittyGraphicsState state;
  state.max_size = max_size;
  const std::string full = "a=t,i=1," + std::string(control);
  const std::string text = b64(payload);
  const std::array<std::string_view, 3> params{"G", full, text};
  auto out = kitty::parse(params, state);
  if (out && out->image) return {std::move(out->image), {}};
  for (uint8_t e = 0; e <= uint8_t(GraphicError::FileNotFound); ++e) {
    if (out && out->reply && out->reply->find(kitty::message(GraphicError(e))) != std::string::npos) {
      return {std::nullopt, GraphicError(e)};
    }
  }
  ADD_FAILURE() << "no image and no error for " << control;
  return {};
}

TEST(KittyPayload, RawFormatsWidenToRgba) {
  struct Case {
    const char* control;
    std::vector<uint8_t> in;
    std::vector<uint8_t> rgba;
    bool opaque;
  };
  const Case cases[] = {
      {"f=8,s=2,v=1", {10, 20}, {10, 10, 10, 255, 20, 20, 20, 255}, true},
      {"f=16,s=1,v=1", {10, 255}, {10, 10, 10, 255}, true},
      {"f=16,s=1,v=1", {10, 254}, {10, 10, 10, 254}, false},
      {"f=24,s=2,v=1", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 255, 4, 5, 6, 255}, true},  // the 7th byte ignored
      {"f=32,s=1,v=1", {1, 2, 3, 4}, {1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    const auto r = decode(c.control, c.in);
    ASSERT_TRUE(r.image) << c.control;
    EXPECT_EQ(*r.image->pixels, c.rgba) << c.control;
    EXPECT_EQ(r.image->is_opaque, c.opaque) << c.control;
  }
  EXPECT_EQ(decode("f=24,s=2,v=1", {1, 2, 3, 4, 5}).error, GraphicError::InvalidData);
  EXPECT_EQ(decode("f=32,s=1,v=1", {}).error, GraphicError::InvalidData);
  EXPECT_EQ(decode("f=32,s=10001,v=1", {}).error, GraphicError::DimensionsTooLarge);
}

TEST(KittyPayload, DisplaySizeFromColumnsAndRows) {
  const auto r = decode("f=8,s=1,v=1,c=10", {1});
  ASSERT_TRUE(r.image && r.image->resize);
  EXPECT_EQ(r.image->resize->width, (ResizeParameter{ResizeParameter::Tag::Cells, 10}));
  EXPECT_EQ(r.image->resize->height, ResizeParameter{});
  EXPECT_TRUE(r.image->resize->preserve_aspect_ratio);
  EXPECT_FALSE(decode("f=8,s=1,v=1", {1}).image->resize);
}

TEST(KittyPayload, ZlibStreamsAndTheirLimits) {
  std::vector<uint8_t> raw(300, 77);
  const auto z = test::zlib_compress(raw);
  auto r = decode("f=8,s=300,v=1,o=z", z);
  ASSERT_TRUE(r.image);
  EXPECT_EQ((*r.image->pixels)[4 * 299], 77);
  EXPECT_EQ(decode("f=8,s=300,v=1,o=z", {z.begin(), z.end() - 6}).error, GraphicError::DecompressionFailed);
  // A stream that inflates past the limit is cut off there.
  EXPECT_EQ(decode("f=8,s=30,v=10,o=z", z, 299).error, GraphicError::ImageTooLarge);
  EXPECT_TRUE(decode("f=8,s=30,v=10,o=z", z, 300).image);
}

TEST(KittyPayload, PngOfEveryLayoutBecomesEightBitRgba) {
  // A 16-bit grey PNG with alpha: the grey is copied to red, green and blue, high bytes kept.
  const std::vector<uint8_t> la16 = {0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0x80, 0x00};
  auto r = decode("f=100", test::encode_png(2, 1, 2, 16, la16));
  ASSERT_TRUE(r.image);
  EXPECT_EQ(*r.image->pixels, (std::vector<uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xAB, 0xAB, 0xAB, 0x80}));
  EXPECT_FALSE(r.image->is_opaque);
  r = decode("f=100", test::encode_png(1, 1, 3, 8, {1, 2, 3}));
  ASSERT_TRUE(r.image);
  EXPECT_EQ(*r.image->pixels, (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_TRUE(r.image->is_opaque);
  // s and v do not count for PNG; the PNG's own size does.
  EXPECT_TRUE(decode("f=100,s=20000,v=1", test::encode_png(1, 1, 1, 8, {5})).image);
  EXPECT_EQ(decode("f=100", test::encode_png(10001, 1, 1, 8, std::vector<uint8_t>(10001))).error,
            GraphicError::DimensionsTooLarge);
  EXPECT_EQ(decode("f=100", {0x89, 'P', 'N', 'G'}).error, GraphicError::InvalidData);
}

// ---- media ----

struct Scratch {
  Scratch() {
    dir = fs::path(ORVANEL_BINARY_DIR) / "kitty-media" / std::to_string(::getpid());
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    // remove_all: a directory among them goes with what is in it (a link goes, not its target).
    for (const auto& p : temp) fs::remove_all(p, ec);
  }
  fs::path write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  fs::path in_tmp(const std::string& name) {
    temp.push_back(fs::path("/tmp") / (name + "-" + std::to_string(::getpid())));
    return temp.back();
  }
  fs::path dir;
  std::vector<fs::path> temp;
};

std::string path_payload(const fs::path& p) {
  const std::string s = p.string();
  return b64(std::vector<uint8_t>(s.begin(), s.end()));
}

TEST(KittyMedia, FilesAreReadByRangeAndCheckedAfterResolution) {
  Scratch s;
  std::vector<uint8_t> bytes(200);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k);
  const fs::path file = s.write(s.dir / "pic.gray", bytes);
  const fs::path to_proc = s.in_tmp("kitty-link-proc");
  fs::create_symlink("/proc/self/environ", to_proc);
  // No one writes it: a read of it would wait for ever.
  const fs::path fifo = s.dir / "pic.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string control;
    fs::path path;
    std::string reply;
  };
  const Case cases[] = {
      {"s=10,v=10", file, "OK"},
      {"s=2,v=1,S=2,O=100", file, "OK"},
      {"s=200,v=1,S=0,O=100", file, "OK"},  // whole file from its first byte
      {"s=2,v=1,S=2,O=199", file, "EINVAL: invalid data"},  // past the end
      {"s=1,v=1", "/dev/null", "ENOENT: file not found"},
      {"s=1,v=1", s.dir, "ENOENT: file not found"},
      {"s=1,v=1", fifo, "ENOENT: file not found"},
      {"s=1,v=1,S=1", fifo, "ENOENT: file not found"},
      {"s=1,v=1", to_proc, "EINVAL: invalid data"},  // a link into /proc is judged by its target
      {"s=1,v=1", "/proc/self/status", "EINVAL: invalid data"},
  };
  for (const Case& c : cases) {
    test::KittyTerminal t;
    EXPECT_EQ(t.send("a=t,i=1,t=f,f=8," + c.control, path_payload(c.path)), "\x1b_Gi=1;" + c.reply + "\x1b\\")
        << c.control << " " << c.path;
  }
  test::KittyTerminal t;
  t.send("a=t,i=1,t=f,f=8,s=2,v=1,S=2,O=100", path_payload(file));
  EXPECT_EQ(*t.g().get_kitty_image(1)->data.pixels, (std::vector<uint8_t>{100, 100, 100, 255, 101, 101, 101, 255}));
}

// A file on a mount that stopped answering cannot be made here; a FIFO opened for reading with no
// writer blocks the same way, for good, until the test writes.
TEST(KittyMedia, FileReadsThatNeverReturnAreGivenUpAndBounded) {
  Scratch s;
  const fs::path fifo = s.dir / "hung";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<int> started{0}, returned{0}, still_awaited{0};
  const auto hang = [&](const std::function<bool()>& awaited) {
    ++started;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (awaited()) ++still_awaited;
    ++returned;
  };
  const auto wait_until = [](auto&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_EQ(kitty::time_limited_running(), 0);
  for (int k = 0; k < kitty::kMaxStuckFileReads; ++k) {
    EXPECT_FALSE(kitty::run_with_time_limit(std::chrono::milliseconds(20), hang)) << k;
  }
  EXPECT_EQ(kitty::time_limited_running(), kitty::kMaxStuckFileReads);
  // With that many stuck, the next one is not even started.
  ASSERT_TRUE(wait_until([&] { return started == kitty::kMaxStuckFileReads; }));
  EXPECT_FALSE(kitty::run_with_time_limit(std::chrono::seconds(20), hang));
  EXPECT_EQ(started.load(), kitty::kMaxStuckFileReads);
  test::KittyTerminal t;
  EXPECT_EQ(t.send("a=t,i=1,t=f,f=8,s=1,v=1", path_payload(s.write(s.dir / "ok.gray", {7}))),
            "\x1b_Gi=1;ENOENT: file not found\x1b\\");

  // A writer lets them all return; their results are no longer awaited.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(wait_until([&] { return kitty::time_limited_running() == 0; }));
  ::close(writer);
  EXPECT_EQ(returned.load(), kitty::kMaxStuckFileReads);
  EXPECT_EQ(still_awaited.load(), 0);

  // Work that returns in time is waited for, however long the limit.
  bool ran = false;
  EXPECT_TRUE(kitty::run_with_time_limit(std::chrono::seconds(20), [&](const std::function<bool()>& awaited) {
    ran = awaited();
  }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(t.send("a=t,i=1,t=f,f=8,s=1,v=1", path_payload(s.dir / "ok.gray")), "\x1b_Gi=1;OK\x1b\\");
}

// Panes reaching the cap together: each saw room before any had counted itself, and more than
// the cap were left stuck.
TEST(KittyMedia, FileReadsStartedTogetherNeverPassTheCap) {
  Scratch s;
  const fs::path fifo = s.dir / "hung";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto wait_until = [](auto&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_EQ(kitty::time_limited_running(), 0);
  constexpr int kPanes = 64;
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> started{0}, ready{0};
    std::atomic<bool> go{false};
    const auto hang = [&](const std::function<bool()>&) {
      ++started;
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    };
    std::vector<std::thread> panes;
    for (int k = 0; k < kPanes; ++k) {
      panes.emplace_back([&] {
        ++ready;
        while (!go.load()) {
        }
        kitty::run_with_time_limit(std::chrono::milliseconds(20), hang);
      });
    }
    while (ready.load() < kPanes) std::this_thread::yield();
    go = true;
    for (auto& p : panes) p.join();
    EXPECT_EQ(kitty::time_limited_running(), kitty::kMaxStuckFileReads) << "round " << round;
    EXPECT_TRUE(wait_until([&] { return started.load() == kitty::time_limited_running(); }));
    EXPECT_EQ(started.load(), kitty::kMaxStuckFileReads) << "round " << round;

    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(wait_until([&] { return kitty::time_limited_running() == 0; }));
    ::close(writer);
  }
}

TEST(KittyMedia, TemporaryFilesAreRemovedOnlyWhenTheyAreOurs) {
  Scratch s;
  const std::vector<uint8_t> pixel = {42};
  const fs::path marked = s.write(s.in_tmp("tty-graphics-protocol-test"), pixel);
  const fs::path unmarked = s.write(s.in_tmp("img.gray"), pixel);
  // A file the user owns, outside any temporary directory, reached by a link with the marker.
  const fs::path precious = s.write(s.dir / "thesis.pdf", pixel);
  const fs::path link = s.in_tmp("tty-graphics-protocol-link");
  fs::create_symlink(precious, link);
  // A directory called by the marker: its name does not make the files in it ours.
  const fs::path marker_dir = s.in_tmp("tty-graphics-protocol");
  fs::create_directories(marker_dir);
  const fs::path inside = s.write(marker_dir / "x.gray", pixel);
  const fs::path escape = marker_dir / ".." / fs::relative(precious, "/tmp");
  struct Case {
    fs::path path;
    std::string reply;
    fs::path must_remain;
  };
  const Case cases[] = {
      {unmarked, "EINVAL: invalid data", unmarked},
      {link, "EINVAL: invalid data", precious},
      {inside, "EINVAL: invalid data", inside},
      {escape, "EINVAL: invalid data", precious},
      {marked, "OK", {}},
  };
  for (const Case& c : cases) {
    test::KittyTerminal t;
    EXPECT_EQ(t.send("a=t,i=1,t=t,f=8,s=1,v=1", path_payload(c.path)), "\x1b_Gi=1;" + c.reply + "\x1b\\") << c.path;
    if (!c.must_remain.empty()) { EXPECT_TRUE(fs::exists(c.must_remain)) << c.path; }
  }
  EXPECT_FALSE(fs::exists(marked)) << "read, then removed";
}

TEST(KittyMedia, SharedMemoryIsReadWithinItsSizeAndAlwaysRemoved) {
  const std::string name = "/orvanel-kitty-test-" + std::to_string(::getpid());
  const auto make = [&](size_t size) {
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    std::vector<uint8_t> bytes(size, 33);
    EXPECT_EQ(::pwrite(fd, bytes.data(), size, 0), ssize_t(size));
    return fd;
  };
  const std::string payload = b64(std::vector<uint8_t>(name.begin(), name.end()));
  struct Case {
    std::string control;
    std::string reply;
  };
  const Case cases[] = {
      {"s=4,v=4", "OK"},                          // S=0: the whole object
      {"s=2,v=2,S=4,O=8", "OK"},
      {"s=4,v=8,S=32", "EINVAL: invalid data"},   // larger than the object
      {"s=1,v=2,S=2,O=4294967295", "EINVAL: invalid data"},  // the offset cannot wrap
  };
  for (const Case& c : cases) {
    ::close(make(16));
    test::KittyTerminal t;
    EXPECT_EQ(t.send("a=t,i=1,t=s,f=8," + c.control, payload), "\x1b_Gi=1;" + c.reply + "\x1b\\") << c.control;
    EXPECT_EQ(::shm_open(name.c_str(), O_RDONLY, 0), -1) << "removed: " << c.control;
  }
  // An object shrunk after its size was announced gives an error, not a fault.
  const int fd = make(4096);
  ASSERT_EQ(::ftruncate(fd, 100), 0);
  test::KittyTerminal t;
  EXPECT_EQ(t.send("a=t,i=1,t=s,f=8,s=64,v=64,S=4096", payload), "\x1b_Gi=1;EINVAL: invalid data\x1b\\");
  ::close(fd);
  EXPECT_EQ(t.send("a=t,i=1,t=s,f=8,s=1,v=1", payload), "\x1b_Gi=1;ENOENT: file not found\x1b\\");
}

// Any file in /dev/shm opens as an object, a FIFO too; opened for reading with no writer it waited
// for ever, with the pane's terminal locked.
TEST(KittyMedia, SharedMemoryThatIsNoObjectIsRefusedAtOnce) {
  const std::string name = "/orvanel-kitty-fifo-" + std::to_string(::getpid());
  const fs::path fifo = fs::path("/dev/shm") / name.substr(1);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::string reply;
  std::thread pane([&] {
    test::KittyTerminal t;
    reply = t.send("a=t,i=1,t=s,f=8,s=1,v=1", b64(std::vector<uint8_t>(name.begin(), name.end())));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool answered = done;
  if (!answered) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  pane.join();
  EXPECT_TRUE(answered) << "the read waited for a writer";
  EXPECT_EQ(reply, "\x1b_Gi=1;EINVAL: invalid data\x1b\\");
  EXPECT_TRUE(fs::exists(fifo)) << "not an object handed over: it stays";
  fs::remove(fifo);
}

}  // namespace
}  // namespace kel
