// A pane's history is serialised in slices with the terminal lock released between them, while
// the reader may go on writing: the text must stay whole, each row once and in order.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "serialise/random_output.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

std::string numbered_rows(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += "\x1b[3" + std::to_string(i % 8) + "mrow " + std::to_string(100000 + i) + "\x1b[m\r\n";
  return out;
}

// The row numbers in the text, in order of appearance.
std::vector<int> row_numbers(const std::string& text) {
  std::vector<int> out;
  for (size_t at = 0; (at = text.find("row 1", at)) != std::string::npos; at += 4)
    out.push_back(std::stoi(text.substr(at + 4, 6)) - 100000);
  return out;
}

TEST(SerialiseSlicedTest, UnchangedGridGivesTheSameTextInSlices) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    test::TestTerminal t(10, 30 + seed * 10, 3000);
    t.feed(test::random_output(rng, 60000));
    int slices = 0;
    const std::string sliced =
        serialise_scrollback(t.term.grid, kMaxSerialisedBytes, [&] { ++slices; }, std::chrono::nanoseconds(0));
    EXPECT_GT(slices, 5) << "seed " << seed;
    EXPECT_EQ(sliced, serialise_scrollback(t.term.grid)) << "seed " << seed;
  }
}

TEST(SerialiseSlicedTest, OutputBetweenSlicesKeepsEachRowOnceInOrder) {
  struct Case {
    const char* name;
    size_t scrollback;
    int rows_per_slice;  // written by the "reader" between two slices
    bool loses_rows;      // rows leave the history before their slice
  };
  const Case cases[] = {
      {"history with room", 5000, 3, false},
      {"full history losing its oldest rows", 800, 40, true},
      {"more rows than a slice between slices", 800, 300, true},
  };
  for (const Case& c : cases) {
    test::TestTerminal t(8, 40, c.scrollback);
    int written = 700;
    t.feed(numbered_rows(0, written));
    const std::string text = serialise_scrollback(
        t.term.grid, kMaxSerialisedBytes,
        [&] {
          t.feed(numbered_rows(written, written + c.rows_per_slice));
          written += c.rows_per_slice;
        },
        std::chrono::nanoseconds(0));
    const std::vector<int> rows = row_numbers(text);
    ASSERT_FALSE(rows.empty()) << c.name;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (c.loses_rows) {
        ASSERT_GT(rows[i], rows[i - 1]) << c.name << " at " << i;
      } else {
        ASSERT_EQ(rows[i], rows[i - 1] + 1) << c.name << " at " << i;
      }
    }
    // The screen goes last, in one piece, as it was when the text was finished.
    EXPECT_EQ(rows.back(), written - 1) << c.name;
    // What the history held at the start is there unless it left the history meanwhile.
    if (!c.loses_rows) {
      EXPECT_EQ(rows.front(), 0) << c.name;
    }
    EXPECT_EQ(text.substr(text.size() - 4), "\x1b[0m") << c.name;
  }
}

TEST(SerialiseSlicedTest, ResizeBetweenSlicesStartsTheTextOver) {
  test::TestTerminal t(8, 60, 2000);
  t.feed(numbered_rows(0, 1500));
  int slices = 0;
  const std::string text = serialise_scrollback(
      t.term.grid, kMaxSerialisedBytes,
      [&] {
        if (++slices == 3) t.term.resize(WindowSize{8, 30, 0, 0});
      },
      std::chrono::nanoseconds(0));
  EXPECT_EQ(text, serialise_scrollback(t.term.grid));
}

}  // namespace
}  // namespace kel
