// The text scan finds the first byte outside 0x20-0x7E at every offset and length, across the
// inline, 16-byte and 32-byte steps and their overlapping last steps; the short-run decoder takes
// exactly the letters and two-byte characters a byte-by-byte reading takes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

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
        if (cpu::kAvx2 && n >= 32) ASSERT_EQ(parser_scan::find_non_printable_avx2(text.data(), n), at) << where;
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

}  // namespace
}  // namespace kel
