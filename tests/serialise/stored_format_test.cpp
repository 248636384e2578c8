// Saved scrollback files written by earlier builds are fed back at the next start, so the
// serialisation must not drift: a rich fixture's output is compared byte for byte with the output
// recorded in data/rich_scrollback.golden. After a deliberate change of the format, rewrite that
// file by running this test with ORVANEL_WRITE_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "common/terminal.hpp"
#include "serialise/random_output.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

// What random_output leaves out: erased cells with backgrounds (palette and direct), tabs,
// cursor jumps, wide characters at the wrap edge, control bytes inside links, blank lines.
std::string rare_output(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "\x1b[44m\x1b[K\x1b[0m",
      "\x1b[48;2;10;20;30m\x1b[7X\x1b[0m",
      "\x1b[48;5;200mab\x1b[3X\x1b[0m",
      "\x1b[41m\x1b[1K\x1b[0m",
      "\t",
      "a\tb\t\tc",
      "\x1b[12G#",
      "\x1b[3Cz",
      "\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5",
      "\x1b]8;id=a:b;c;http://h/\x7fx\x1b\\link\x1b]8;;\x1b\\",
      "\r\n\r\n\r\n",
      "\x1b[1;3;4:3;58;2;1;2;3;38;2;250;0;0mstyled\x1b[m",
      "e\xcc\x81\xcc\x82 ",
      "\x1b[7m \x1b[27m",
  };
  return kPieces[rng() % std::size(kPieces)];
}

struct Case {
  size_t lines, columns, scrollback, bytes, max_bytes;
};

std::string fixture_output() {
  const Case cases[] = {
      {10, 80, 200, 40000, kMaxSerialisedBytes},  // a full history that has turned over
      {6, 33, 1000, 12000, kMaxSerialisedBytes},
      {5, 7, 300, 5000, kMaxSerialisedBytes},  // narrow: wide characters at every edge
      {8, 40, 500, 20000, 4000},              // cut at the oldest lines
  };
  std::string all;
  uint32_t seed = 7;
  for (const Case& c : cases) {
    std::mt19937 rng(seed++);
    test::TestTerminal t(c.lines, c.columns, c.scrollback);
    std::string input;
    while (input.size() < c.bytes) {
      input += test::random_output(rng, 200);
      input += rare_output(rng);
    }
    // A link without an id gets one from a counter of the process: the text would depend on
    // the tests that ran before.
    for (size_t at; (at = input.find("\x1b]8;;file:")) != std::string::npos;) input.replace(at, 5, "\x1b]8;id=f;");
    t.feed(input);
    const std::string out = serialise_scrollback(t.term.grid, c.max_bytes);
    all += "\n== " + std::to_string(c.columns) + " columns, " + std::to_string(out.size()) + " bytes\n";
    all += out;
  }
  return all;
}

TEST(SerialiseStoredFormat, RichFixtureMatchesRecordedOutput) {
  const std::string path = std::string(ORVANEL_SOURCE_DIR) + "/tests/serialise/data/rich_scrollback.golden";
  const std::string out = fixture_output();
  if (std::getenv("ORVANEL_WRITE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << out;
    GTEST_SKIP() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  const std::string recorded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(recorded.size(), 50000u);
  if (out == recorded) return;
  const auto diff = std::mismatch(out.begin(), out.end(), recorded.begin(), recorded.end());
  const size_t at = size_t(diff.first - out.begin());
  const size_t from = at > 40 ? at - 40 : 0;
  FAIL() << "output differs from the recorded one at byte " << at << " of " << recorded.size() << "\n  now:      "
         << testing::PrintToString(out.substr(from, 80)) << "\n  recorded: "
         << testing::PrintToString(recorded.substr(from, 80));
}

}  // namespace
}  // namespace kel
