#include "utf8_repair.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/utf8.hpp"

namespace orvanel::cli {
namespace {

TEST(Utf8Repair, WellFormedTextNeedsNoRepair) {
  for (const std::string_view text : {"", "ascii", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}) {
    EXPECT_FALSE(repairUtf8(text)) << text;
  }
}

TEST(Utf8Repair, EachMaximalSubpartBecomesOneReplacement) {
  const struct {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"pi\xFFng", "pi\xEF\xBF\xBDng"},
      {"\xC3", "\xEF\xBF\xBD"},                             // cut at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                       // two of three bytes: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: lead, then two strays
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong lead
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& row : rows) {
    const auto repaired = repairUtf8(row.in);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(*repaired, row.out);
  }
}

TEST(Utf8Repair, LoneSurrogateEscapesBecomeReplacements) {
  const struct {
    std::string_view in;
    std::optional<std::string_view> out;
  } rows[] = {
      {R"({"t":"\ud83d\ude00 \u00e9"})", std::nullopt},  // a pair and a plain escape stay
      {R"({"t":"\\ud800"})", std::nullopt},               // an escaped backslash, then text
      {R"({"t":"\ud800"})", R"({"t":"\ufffd"})"},
      {R"({"t":"\uDC00x"})", R"({"t":"\ufffdx"})"},
      {R"({"t":"\ud800\ud800\udc00"})", R"({"t":"\ufffd\ud800\udc00"})"},
      {R"({"t":"\udbff"})", R"({"t":"\ufffd"})"},  // cut before its low half
      {R"({"\ud800":1})", R"({"\ufffd":1})"},      // keys are strings too
      {R"({"t":"\u12"})", std::nullopt},            // malformed: left for the reader to refuse
  };
  for (const auto& row : rows) {
    const auto repaired = repairLoneSurrogates(row.in);
    EXPECT_EQ(repaired ? std::optional<std::string_view>(*repaired) : std::nullopt, row.out) << row.in;
  }
}

// The program's own repair must read bytes as the terminal core does.
TEST(Utf8Repair, AgreesWithTheCoreOnRandomBytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text(size_t(length(rng)), '\0');
    for (char& c : text) c = char(byte(rng) < 128 ? byte(rng) & 0x7F : byte(rng) | 0x80);
    const auto repaired = repairUtf8(text);
    const std::string expected =
        kel::utf8::to_lossy({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(repaired.value_or(text), expected);
  }
}

}  // namespace
}  // namespace orvanel::cli
