// The text scan finds the first byte outside 0x20-0x7E at every offset and length, across the
// inline, 16-byte and 32-byte steps and their overlapping last steps.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kel
