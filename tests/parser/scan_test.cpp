// The text scan finds the first byte outside 0x20-0x7E at every offset and length, across the
// inline, 16-byte and 32-byte steps and their overlapping last steps; the short-run decoder takes
// exactly the letters and two-byte characters a byte-by-byte reading takes, and the block decoder
// the well-formed text of every length up to the first control or ill-formed sequence.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/utf8.hpp"
#include "vt/performer/parser.hpp"

namespace kel {
namespace {

TEST(Scan, FirstNonPrintableAtEveryOffset) {
  const std::uint8_t stops[] = {0x00, 0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
  const std::uint8_t edges[] = {0x20, 0x7E};
  for (std::size_t n = 0; n <= 130; ++n) {
    std::vector<std::uint8_t> text(n + 32, 0x1B);  // bytes past n are never looked at
    for (std::size_t i = 0; i < n; ++i) text[i] = edges[i % 2];
    ASSERT_EQ(parser_scan::find_non_printable(text.data(), n), n) << "all printable, n " << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const std::uint8_t stop : stops) {
        text[at] = stop;
        if (at + 1 < n) text[n - 1] = 0x7F;  // a later stop must not win
        const std::string where = fmt::format("n {} at {} byte {:02x}", n, at, stop);
        ASSERT_EQ(parser_scan::find_non_printable(text.data(), n), at) << where;
#if defined(__x86_64__)
        if (cpu::kAvx2 && n >= 32) { ASSERT_EQ(parser_scan::find_non_printable_avx2(text.data(), n), at) << where; }
#endif
        text[n - 1] = edges[(n - 1) % 2];
        text[at] = edges[at % 2];
      }
    }
  }
}

// Printable ASCII and well-formed two-byte characters from U+00A0, up to the first other.
utf8::ShortRun reference_short_run(const std::vector<std::uint8_t>& s, std::vector<char32_t>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (b < 0xC2 || b > 0xDF || i + 1 == s.size() || (s[i + 1] & 0xC0) != 0x80) break;
    const char32_t c = char32_t(b & 0x1F) << 6 | char32_t(s[i + 1] & 0x3F);
    if (c < 0xA0) break;
    out.push_back(c);
    i += 2;
  }
  return {i, out.size()};
}

TEST(Scan, ShortRunDecodersTakeWhatByteByByteReadingTakes) {
  // Letters, marks and other two-byte characters, with the bytes that end a run: C1 controls
  // encoded in UTF-8, stray continuations, leads without one, controls, three-byte characters.
  const std::vector<std::vector<std::uint8_t>> pieces = {
      {'a'},        {'Z'},        {' '},        {'~'},        {0xCC, 0x81}, {0xCD, 0xAF}, {0xC3, 0xA9},
      {0xC2, 0xA0}, {0xDF, 0xBF}, {0xD0, 0x96}, {0xC2, 0x85}, {0xC2, 0x9F}, {0x80},       {0xBF},
      {0xC3},       {0xC1, 0x81}, {0xE0},       {0x1B},       {0x7F},       {0x0A},       {0xE4, 0xB8, 0xAD}};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> text;
    const std::size_t n = rng() % 90;
    // Mostly the run's own characters, so that runs are long enough for the vector steps.
    while (text.size() < n) {
      const auto& piece = pieces[rng() % 8 != 0 ? rng() % 10 : rng() % pieces.size()];
      text.insert(text.end(), piece.begin(), piece.end());
    }
    std::vector<char32_t> want;
    const utf8::ShortRun expected = reference_short_run(text, want);
    const auto check = [&](const char* which, auto decode) {
      std::vector<char32_t> out(text.size() + 1, U'?');
      const utf8::ShortRun got = decode(text.data(), text.size(), out.data());
      // The byte-by-byte decoder leaves the last byte, a letter alone, to its caller.
      const bool held_last = got.consumed + 1 == text.size() && expected.consumed == text.size();
      ASSERT_TRUE(got.consumed == expected.consumed || held_last) << which << " round " << round;
      ASSERT_EQ(got.written, expected.written - (held_last ? 1 : 0)) << which << " round " << round;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(got.written), want.begin()))
          << which << " round " << round;
      ASSERT_EQ(out.back(), U'?') << which << " stored past the buffer, round " << round;
    };
    check("scalar", utf8::decode_short_run);
#if defined(__x86_64__)
    if (cpu::kAvx2) check("avx2", parser_scan::decode_short_run_avx2);
#endif
  }
}

#if defined(__x86_64__)
// Where the text stops being what the block decoder may take: the offset of the first control
// (C0, DEL, C1 in either form), ill-formed sequence or sequence cut off by the end; with the code
// points before it.
std::size_t reference_mixed(const std::vector<std::uint8_t>& s, std::vector<char32_t>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x20 || b == 0x7F) break;
    const std::size_t length = utf8::sequence_length(b);
    if (length == 0 || utf8::maximal_subpart({s.data() + i, s.size() - i}) != length) break;
    const char32_t c = utf8::decode_sequence(s.data() + i, length);
    if (c >= 0x80 && c <= 0x9F) break;
    out.push_back(c);
    i += length;
  }
  return i;
}

// The block decoder on `text`: up to the stop when a block reaches it, past the last whole block
// otherwise, never inside a character, with the code points the reference gives, and nothing
// stored past a code point per byte.
void check_block_decoder(const std::vector<std::uint8_t>& text, const std::string& where) {
  std::vector<char32_t> want;
  const std::size_t stop = reference_mixed(text, want);
  std::vector<char32_t> out(text.size() + 1, U'?');
  const utf8::ShortRun got = parser_scan::decode_mixed_avx2(text.data(), text.size(), out.data());
  const std::string what = fmt::format("{}: n {} stop {} consumed {}", where, text.size(), stop, got.consumed);
  if (stop + 16 <= text.size()) {
    ASSERT_EQ(got.consumed, stop) << what;
  } else {
    ASSERT_LE(got.consumed, stop) << what;
    ASSERT_TRUE(got.consumed == stop || got.consumed + 16 > text.size()) << what;
  }
  std::vector<char32_t> prefix;
  const std::vector<std::uint8_t> taken(text.begin(), text.begin() + std::ptrdiff_t(got.consumed));
  ASSERT_EQ(reference_mixed(taken, prefix), got.consumed) << what << ": ends inside a character";
  ASSERT_EQ(got.written, prefix.size()) << what;
  ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin())) << what;
  ASSERT_EQ(out.back(), U'?') << what << ": stored past the buffer";
}

TEST(Scan, BlockDecoderTakesWellFormedTextUpToTheFirstStop) {
  if (!cpu::kAvx2) GTEST_SKIP() << "no AVX2";
  // Characters of every length, mostly well-formed, and the bytes that stop a block: controls,
  // C1 in both forms, stray continuations, leads without their continuations, overlongs,
  // surrogates, values past U+10FFFF, bytes that never occur.
  const std::vector<std::vector<std::uint8_t>> pieces = {
      {'a'}, {' '}, {'~'}, {0xCC, 0x81}, {0xC3, 0xA9}, {0xC2, 0xA0}, {0xDF, 0xBF}, {0xE2, 0x80, 0x8D},
      {0xE4, 0xB8, 0xAD}, {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF}, {0xEF, 0xBF, 0xBF}, {0xF0, 0x9F, 0x98, 0x80},
      {0xF0, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xF3, 0xBF, 0xBF, 0xBF},
      // stops from here on
      {0x0A}, {0x00}, {0x1B}, {0x7F}, {0x85}, {0xC2, 0x85}, {0xC2, 0x9F}, {0x80}, {0xBF}, {0xC3}, {0xE2, 0x82},
      {0xF0, 0x9F, 0x98}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xE0, 0x9F, 0xBF}, {0xED, 0xA0, 0x80},
      {0xF0, 0x8F, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80}, {0xF5, 0x80, 0x80, 0x80}, {0xF8, 0x88, 0x80, 0x80},
      {0xFF}};
  constexpr std::size_t kValid = 16;
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> text;
    const std::size_t n = rng() % 100;
    while (text.size() < n) {
      const auto& piece = pieces[rng() % 12 != 0 ? rng() % kValid : rng() % pieces.size()];
      text.insert(text.end(), piece.begin(), piece.end());
    }
    ASSERT_NO_FATAL_FAILURE(check_block_decoder(text, fmt::format("round {}", round)));
  }
}

// Every lead with every continuation after it (the range limits after C2, E0, ED, F0 and F4 are
// on the second byte), completed with continuations, at every offset of a block and across its end.
TEST(Scan, BlockDecoderJudgesEveryLeadAndSecondByteAtEveryOffset) {
  if (!cpu::kAvx2) GTEST_SKIP() << "no AVX2";
  for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
    for (unsigned second = 0x80; second <= 0xBF; ++second) {
      for (std::size_t at = 0; at < 20; ++at) {
        std::vector<std::uint8_t> text(at, 'x');
        text.push_back(std::uint8_t(lead));
        text.push_back(std::uint8_t(second));
        text.push_back(0x80);
        if (lead >= 0xF0) text.push_back(0xBF);
        while (text.size() < 40) text.push_back('y');
        ASSERT_NO_FATAL_FAILURE(check_block_decoder(text, fmt::format("{:02x} {:02x} at {}", lead, second, at)));
      }
    }
  }
}
#endif

}  // namespace
}  // namespace kel
