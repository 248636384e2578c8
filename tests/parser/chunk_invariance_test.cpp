// Feeding a stream whole or split anywhere must give the same callbacks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vt/performer/parser.hpp"
#include "vt/performer/recording_performer.hpp"

namespace kel {
namespace {

// `cuts` must be ascending offsets no larger than `input.size()`. A smaller later cut would wrap
// `cut - from` and feed bytes twice; a larger one makes `substr` throw. For "abcd", cuts {1, 3}
// feed "a", "bc", "d"; equal cuts feed an empty chunk.
std::vector<std::string> feed_split(const std::string& input, const std::vector<std::size_t>& cuts) {
  // A new parser per call keeps state from leaking between the runs being compared. The 64-byte
  // caps lie below the 100-byte OSC and APC strings in `hand_picked`, so dropping an oversized
  // string is also checked at each split.
  Parser parser(ParserLimits{.max_osc_bytes = 64, .max_apc_bytes = 64});
  RecordingPerformer performer;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    parser.advance(performer, std::string_view(input).substr(from, cut - from));
    from = cut;
  }
  parser.advance(performer, std::string_view(input).substr(from));
  return performer.lines;
}

const std::vector<std::string>& hand_picked() {
  // Literals are broken after some hex escapes because a following hex digit would join the
  // escape: "\x85" "b" is two bytes, "\x85b" would be one oversized escape.
  static const std::vector<std::string> streams = {
      "plain text\r\nnext line\tx",
      "\x1b[38:2:255:0:0;1mred\x1b[m \x1b[?2026h\x1b[?2026l",
      "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80!",
      "\xc3\x28 \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf \xff \xe2\x82\x1b" "7",
      "a\x85" "b\xc2\x85" "c\xc2\x9c" "d\x9c",
      "\x1b]0;title\x07\x1b]2;t\xc3\xa9\x1b\\\x1b]1;;;\x18\x1b]9;a\x9c" "b\x07",
      "\x1bP+q544e;636f\x1b\\\x1bPq#0;2;0;0;0#0!10~\x9c\x1bP=1s\x1b\\\x1bP1?qx\x1b\\",
      "\x1b_Gf=100,a=T;AAAA\x1b\\\x1b_Gab\x1a\x1b_x\x07\x1bXsos\x07\x1b^pm\x1b\\",
      "\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\",
      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33m",
      "\x1b]" + std::string(100, 'o') + "\x07" + "\x1b_" + std::string(100, 'a') + "\x1b\\after",
      "\x1b[1 !\"#$p\x1b(B\x1b#8\x1b\x1b" "c\x1b[99999999;1H",
  };
  return streams;
}

TEST(ChunkInvariance, EverySplitOfHandPickedStreams) {
  for (const std::string& input : hand_picked()) {
    const std::vector<std::string> whole = feed_split(input, {});
    // Starting at 1 and stopping before the size leaves both chunks non-empty.
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      ASSERT_EQ(feed_split(input, {cut}), whole) << "cut at " << cut << " of " << RecordingPerformer::escape(input);
    }
    // One cut tests a single resume; here state must survive many calls in a row, such as a
    // four-byte character arriving in four.
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < input.size(); ++cut) every_byte.push_back(cut);
    ASSERT_EQ(feed_split(input, every_byte), whole) << "byte by byte: " << RecordingPerformer::escape(input);
  }
}

// Random streams built from the pieces that matter to the state machine.
std::string random_stream(std::mt19937& rng, std::size_t pieces) {
  // Fragments sit beside whole characters, so neighbours can combine: "\xc3" then "\xa9" becomes
  // U+00E9, while "\xc3" then "a" is ill-formed.
  static const std::vector<std::string> alphabet = {
      "a", "Hello ", "\r\n", "\t", "\x1b", "[", "]", "P", "_", "X", "^", "\\", "0", "1", "38", ";", ":",
      "?", " ", "!", "m", "H", "q", "s", "=", "+", "\x07", "\x18", "\x1a", "\x7f", "\x85", "\x9c", "\xc3",
      "\xa9", "\xc3\xa9", "\xe2\x82\xac", "\xe2\x82", "\xf0\x9f\x98\x80", "\xf0\x9f", "\xe0\x80", "\xed\xa0",
      "\xf4\x90", "\xc0", "\xff", "\x80", "\xc2\x85", "\x00", "\x01", "\xe6\x97\xa5",
  };
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += alphabet[pick(rng)];
  return out;
}

TEST(ChunkInvariance, RandomStreamsRandomSplits) {
  // The fixed seed lets a failing stream come up again on the next run.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    const std::string input = random_stream(rng, 60);
    const std::vector<std::string> whole = feed_split(input, {});
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<std::size_t> cuts;
      std::uniform_int_distribution<std::size_t> count(1, 8);
      // Both ends are inclusive and repeats are possible, so some trials also feed empty chunks.
      std::uniform_int_distribution<std::size_t> at(0, input.size());
      for (std::size_t n = count(rng); n > 0; --n) cuts.push_back(at(rng));
      // `feed_split` subtracts successive cuts, so they have to be in order.
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(feed_split(input, cuts), whole) << RecordingPerformer::escape(input);
    }
  }
}

TEST(ChunkInvariance, LongTextAcrossDecodePieces) {
  // Longer than one decode piece, with ill-formed bytes sprinkled in, split at random places.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string input;
    std::uniform_int_distribution<int> kind(0, 9);
    while (input.size() < 12000) {
      // Six draws in ten give a whole three-byte character. A truncated "\xe2\x82" followed by
      // "\x85" happens to complete U+2085, while "\x85" elsewhere can stand alone as a C1 control.
      switch (kind(rng)) {
        case 0: input += "\xe2\x82"; break;
        case 1: input += "\x85"; break;
        case 2: input += "\n"; break;
        case 3: input += "ab"; break;
        default: input += "\xe6\x97\xa5"; break;
      }
    }
    const std::vector<std::string> whole = feed_split(input, {});
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<std::size_t> cuts;
      std::uniform_int_distribution<std::size_t> at(0, input.size());
      for (int n = 0; n < 6; ++n) cuts.push_back(at(rng));
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(feed_split(input, cuts), whole);
    }
  }
}

}  // namespace
}  // namespace kel
