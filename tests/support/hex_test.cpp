#include "support/hex.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(Hex, DigitValues) {
  static_assert(hex_value('f') == 15);  // usable in constant expressions (the theme's defaults)
  const std::pair<char, int> cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'/', -1}, {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_value(c), value) << c;
}

}  // namespace
}  // namespace kel
