// A CSI read whole, with input to spare after it (the bulk paths read whole words), must
// give the callbacks that the byte-at-a-time state table gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vt/performer/parser.hpp"
#include "vt/performer/recording_performer.hpp"

namespace kel {
namespace {

// Text after the sequence: longer than any read ahead.
const std::string kTail = " and some text after it, long enough for every read ahead\r\n";

std::vector<std::string> feed_whole(const std::string& input) {
  Parser parser;
  RecordingPerformer performer;
  parser.advance(performer, input);
  return performer.lines;
}

std::vector<std::string> feed_bytes(const std::string& input) {
  Parser parser;
  RecordingPerformer performer;
  for (char c : input) parser.advance(performer, std::string_view(&c, 1));
  return performer.lines;
}

void expect_same(const std::string& csi) {
  const std::string input = "x" + csi + kTail;
  EXPECT_EQ(feed_whole(input), feed_bytes(input)) << RecordingPerformer::escape(csi);
}

TEST(CsiParams, EdgesOfTheWholeSequencePathMatchTheTable) {
  const std::vector<std::string> cases = {
      "\x1b[m", "\x1b[0m", "\x1b[7m", "\x1b[9@", "\x1b[1~", "\x1b[;m", "\x1b[;;5H", "\x1b[5;m",
      // Field lengths around where values start to saturate.
      "\x1b[9999;10000;65535;65536;99999m", "\x1b[0000065535;00001m", "\x1b[1234567;12345678m",
      // The final byte at the last place of a 16- and a 32-byte window, and one past each.
      "\x1b[1;22;333;4444;1m", "\x1b[1;22;333;4444;12m",
      "\x1b[1;22;333;4444;1;22;333;4444;1;2m", "\x1b[1;22;333;4444;1;22;333;4444;12;3m",
      // The final byte at the last place whose values are read with the masks, and one past it;
      // fields across the middle of the window, of three and of four digits.
      "\x1b[111;222;333;444;555;666;777;8m", "\x1b[111;222;333;444;555;666;777;88m", "\x1b[11;222;333;444;555;1m",
      "\x1b[1;2;3;4;5;6;7;1234m", "\x1b[1;2;3;4;5;6;7;8;1234m", "\x1b[1;2;3;4;5;6;1234;1m",
      // Five to nine fields, a long field late in the sequence, and the commonest colour shapes.
      "\x1b[1;2;3;4;5m", "\x1b[1;2;3;4;5;6m", "\x1b[1;2;3;4;5;6;7m", "\x1b[1;2;3;4;5;6;7;8;9m",
      "\x1b[1;2;3;4;5;66666m", "\x1b[1;2;3;4;5;6;77777m", "\x1b[12345;2m", "\x1b[;;;;;m", "\x1b[;;;;;;m",
      "\x1b[4444;4444;4444;4444;4444;4444;1m", "\x1b[1;4;48;5;255m", "\x1b[38;2;255;255;255m",
      // 32 empty values fit; 33 set ignoring.
      "\x1b[" + std::string(31, ';') + "m", "\x1b[" + std::string(32, ';') + "m",
      // Sub-parameters, markers, intermediates and bytes that are no final byte.
      "\x1b[38:2:1:2:3m", "\x1b[1;4:3m", "\x1b[4:m", "\x1b[?25h", "\x1b[1?h", "\x1b[>4;2m", "\x1b[2 q",
      "\x1b[1\nm", "\x1b[12\x7fm", "\x1b[1\x1b[2m", "\x1b[1\x18m", "\x1b[5\xc3m", "\x1b[5<m", "\x1b[5=m",
  };
  for (const std::string& csi : cases) expect_same(csi);
}

// Random sequences built from what the parameter scan tells apart.
std::string random_csi(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out = "\x1b[";
  if (pick(10) == 0) out += static_cast<char>("<=>?"[pick(4)]);
  const int fields = pick(4) == 0 ? pick(40) : pick(8);
  for (int i = 0; i < fields; ++i) {
    const int digits = pick(5) == 0 ? pick(12) : pick(4);
    for (int d = 0; d < digits; ++d) out += static_cast<char>('0' + pick(10));
    if (i + 1 < fields) out += pick(8) == 0 ? ':' : ';';
  }
  switch (pick(12)) {
    case 0: out += static_cast<char>(0x20 + pick(16)); break;  // intermediate
    case 1: out += static_cast<char>(pick(0x20)); break;      // C0 control
    case 2: out += static_cast<char>(0x7F + pick(0x81)); break;
    case 3: out += static_cast<char>(0x3C + pick(4)); break;
    default: break;
  }
  out += static_cast<char>(0x40 + pick(0x3F));
  return out;
}

TEST(CsiParams, RandomSequencesMatchTheTable) {
  std::mt19937 rng(1207);
  for (int round = 0; round < 20000; ++round) expect_same(random_csi(rng));
}

}  // namespace
}  // namespace kel
