// Text ending in CR LF takes one call for both controls when they arrive together; fed a byte at
// a time the parser sees each alone. Both must leave the terminal the same, whatever the modes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/terminal.hpp"
#include "print/print_util.hpp"
#include "support/log.hpp"
#include "vt/performer/recording_performer.hpp"

namespace kel {
namespace {

using test::row_tokens;
using test::TestTerminal;

// Text, CR, LF and their neighbours in every order, with lines longer than the screen is wide.
std::string random_lines(std::mt19937& rng, size_t pieces) {
  // CR LF is listed three times to make it the likeliest of the 14 entries; the rest put each
  // control alone, reversed or doubled.
  static const std::string kPieces[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n", "\x0b", "\x0c",
                                        "\b",   "\t",   "x",    " ",  "~"};
  std::string out;
  for (size_t i = 0; i < pieces; ++i) {
    if (rng() % 2 == 0) {
      // Up to 29 letters, so on a 12-column screen a word can wrap twice; a length of 0 leaves two
      // controls side by side.
      const size_t len = rng() % 30;
      for (size_t j = 0; j < len; ++j) out += char('a' + rng() % 26);
    } else {
      out += kPieces[rng() % std::size(kPieces)];
    }
  }
  return out;
}

struct ModeCase {
  const char* name;
  std::string prefix;  // fed whole to both terminals before the text
  bool select = false;
};

// Two terminals get the same text, one in a single call and one a byte at a time, and are compared
// after each round.
TEST(LineEnd, CarriageReturnLineFeedTogetherMatchesByteByByte) {
  log::LogCapture quiet(log::Level::warn);
  const ModeCase setups[] = {
      {"plain", ""},
      {"no wrap", "\x1b[?7l"},
      {"insert", "\x1b[4h"},
      {"line feed new line", "\x1b[20h"},
      {"region", "\x1b[2;4r"},
      {"region and origin", "\x1b[2;4r\x1b[?6h"},
      {"cursor below region", "\x1b[1;3r\x1b[5;1H"},
      {"graphics charset", "\x1b(0"},
      {"style", "\x1b[1;31;44m"},
      {"synchronized update", "\x1b[?2026h"},
      {"selection", "", true},
  };
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(2024);
  for (const ModeCase& setup : setups) {
    // No scrollback, one so short that it soon fills up and has to drop lines, and one with plenty
    // of room.
    for (const size_t history : {0u, 3u, 100u}) {
      TestTerminal whole(5, 12, history);
      TestTerminal bytes(5, 12, history);
      for (auto* t : {&whole, &bytes}) {
        t->feed(setup.prefix);
        if (setup.select) {
          t->term.selection = Selection(SelectionKind::Simple, Point{1, 2}, CellHalf::Left);
          t->term.selection->update(Point{3, 5}, CellHalf::Right);
        }
      }
      // The terminals are kept from round to round, so cursor, scrollback and modes build up and
      // later rounds start from varied states.
      for (int round = 0; round < 40; ++round) {
        const std::string text = random_lines(rng, 12);
        whole.feed(text);
        for (const char b : text) bytes.feed(std::string_view(&b, 1));
        const std::string where =
            fmt::format("{} history {} round {}: {}", setup.name, history, round, RecordingPerformer::escape(text));
        ASSERT_EQ(whole.cursor(), bytes.cursor()) << where;
        ASSERT_EQ(whole.grid().cursor.pending_wrap, bytes.grid().cursor.pending_wrap) << where;
        ASSERT_EQ(whole.grid().history_size(), bytes.grid().history_size()) << where;
        // Starts at the topmost line, so scrollback is compared as well as the screen; the equal
        // history sizes checked above make the range the same for both.
        for (Line l = whole.grid().topmost_line(); l < 5; ++l) {
          ASSERT_EQ(row_tokens(whole.grid(), l), row_tokens(bytes.grid(), l)) << where << " line " << l;
        }
        ASSERT_EQ(whole.term.damage.full, bytes.term.damage.full) << where;
        for (size_t l = 0; l < 5; ++l) {
          ASSERT_EQ(whole.term.damage.lines[l].damaged, bytes.term.damage.lines[l].damaged) << where << " line " << l;
        }
        ASSERT_EQ(whole.term.selection.has_value(), bytes.term.selection.has_value()) << where;
        // Both sides are known to agree on having a selection, so testing one is enough before
        // reading the two.
        if (whole.term.selection) {
          ASSERT_EQ(whole.term.selection->to_range(whole.grid()), bytes.term.selection->to_range(bytes.grid()))
              << where;
        }
        ASSERT_EQ(whole.recorder.events.size(), bytes.recorder.events.size()) << where;
        // A damage flag stays set until it is reset, so without this an early round would mark the
        // lines in both and hide later differences.
        whole.term.damage.reset();
        bytes.term.damage.reset();
      }
    }
  }
}

}  // namespace
}  // namespace kel
