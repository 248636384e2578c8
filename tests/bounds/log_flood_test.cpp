// What a program's output can make the log cost: a few lines however many times a warning is
// triggered, and quoted payloads cut to an excerpt however large they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/terminal.hpp"
#include "heap_counter.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel::test {
namespace {

// While alive, the process's stderr goes to a temporary file.
class StderrToFile {
 public:
  StderrToFile() : file_(std::tmpfile()), saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrToFile() {
    restore();
    std::fclose(file_);
  }
  // Bytes written so far; stderr is back once this is called.
  long bytes() {
    restore();
    std::fseek(file_, 0, SEEK_END);
    return std::ftell(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Warnings on, as in a run with the default level.
struct WarningsOn {
  WarningsOn() : before(log::threshold()) { log::set_threshold(log::Level::warn); }
  ~WarningsOn() { log::set_threshold(before); }
  log::Level before;
};

void feed_in_chunks(TestTerminal& t, std::string_view bytes) {
  constexpr size_t kChunk = 64 * 1024;  // what a reader thread hands over at a time
  for (size_t at = 0; at < bytes.size(); at += kChunk) t.feed(bytes.substr(at, kChunk));
}

std::string repeated(std::string_view unit, size_t total) {
  std::string out;
  out.reserve(total + unit.size());
  while (out.size() < total) out.append(unit);
  return out;
}

TEST(LogFlood, TenMegabytesOfAnUnhandledControlByteWriteAFewLines) {
  WarningsOn on;
  TestTerminal t;
  const std::string input(10'000'000, '\x01');
  StderrToFile err;
  feed_in_chunks(t, input);
  const long bytes = err.bytes();
  EXPECT_GT(bytes, 0) << "the first one is still logged";
  EXPECT_LT(bytes, 2048);
}

TEST(LogFlood, EveryWarningAProgramCanRepeatIsThrottled) {
  const struct {
    const char* name;
    std::string unit;
  } cases[] = {
      {"SUB", "\x1a"},
      {"unhandled ESC", "\x1b#3"},
      {"unhandled CSI", "\x1b[5g"},
      {"bad SGR group", "\x1b[38;9m"},
      {"unhandled OSC", "\x1b]999;x\x07"},
      {"unknown APC", "\x1b_Zx\x1b\\"},
      {"long title", "\x1b]2;" + std::string(5000, 't') + "\x07"},
      {"bad scrolling region", "\x1b[5;3r"},
      {"foreign OSC 7 host", "\x1b]7;file://elsewhere.invalid/tmp\x07"},
      {"malformed glyph request", "\x1b_25a1;x\x1b\\"},
      {"XTGETTCAP request past its cap", "\x1bP+q" + std::string(5000, '6') + "\x1b\\"},
      {"bad sixel colour", "\x1bPq#1;3;0;0;0\x1b\\"},
      {"unreadable kitty command", "\x1b_Ga=p,i=x\x1b\\"},
      {"kitty placement of no image", "\x1b_Ga=p,I=99\x1b\\"},
      {"iTerm2 image of bad base64", "\x1b]1337;File=inline=1:!!!!\x07"},
  };
  WarningsOn on;
  for (const auto& c : cases) {
    TestTerminal t;
    const std::string input = repeated(c.unit, 2'000'000);
    StderrToFile err;
    feed_in_chunks(t, input);
    const long bytes = err.bytes();
    EXPECT_GT(bytes, 0) << c.name;
    EXPECT_LT(bytes, 2 * 1024 + 2 * long(log::kExcerptBytes) * 8) << c.name;
  }
}

TEST(LogFlood, AnUnknownOscOfSixtyMebibytesIsQuotedAsAnExcerpt) {
  if (!heap::kCounting) GTEST_SKIP() << "the heap is not counted in this build";
  const std::string payload(60u << 20, 'A');
  const std::string input = "\x1b]999;" + payload + "\x07";
  TestTerminal t;
  log::LogCapture capture(log::Level::warn);
  const int64_t before = heap::held();
  heap::reset_peak();
  feed_in_chunks(t, input);
  const int64_t grew = heap::peak() - before;
  // The parser holds the string while it arrives (with its buffer doubling), and nothing more.
  EXPECT_LT(grew, int64_t(payload.size()) * 2);

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].text.size(), 8 * log::kExcerptBytes);
  EXPECT_NE(lines[0].text.find("[unhandled osc_dispatch]: [['9''9''9'],['A''A'"), std::string::npos);
  EXPECT_NE(lines[0].text.find(std::to_string(payload.size() + 3) + " bytes in all"), std::string::npos)
      << lines[0].text;
}

}  // namespace
}  // namespace kel::test
