/*
 * Checks UTF-8 validation, counting, conversion to UTF-32 and the handling of broken sequences.
 * Fixed tables cover the edges of the encoding: overlong forms, surrogates, the U+10FFFF limit and
 * truncated input. The last test then builds random strings and compares the bulk functions with a
 * slow decoder assembled from maximal_subpart, sequence_length and decode_sequence, so the tables
 * for maximal_subpart also support that comparison.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel::utf8 {
namespace {

TEST(Utf8, ValidateReportsTheStartOfTheFirstBadSequence) {
  struct Row {
    std::string input;
    bool valid;
    // Start of the first bad sequence, not the byte that broke it; for valid input it is the full
    // length.
    std::size_t position;
  };
  const std::vector<Row> rows = {
      {"", true, 0},
      {"plain ascii that is longer than sixteen bytes", true, 45},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, 9},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", true, 10},  // just below the surrogates, just above, U+10FFFF
      {"abc\xc3", false, 3},                                    // truncated at the end
      {"abc\xc3(", false, 3},
      {"0123456789abcdef0123\x80", false, 20},                  // after the 16-byte fast path
      {"\xc0\xaf", false, 0},                                   // overlong
      {"\xe0\x9f\xbf", false, 0},                               // overlong three-byte
      {"\xed\xa0\x80", false, 0},                               // surrogate
      {"\xf0\x8f\xbf\xbf", false, 0},                           // overlong four-byte
      {"\xf4\x90\x80\x80", false, 0},                           // above U+10FFFF
      {"ok\xf5\x80\x80\x80", false, 2},
      {"\xe2\x82\xac\xe2\x82", false, 3},
  };
  for (const Row& row : rows) {
    const Validation v = validate(row.input);
    EXPECT_EQ(v.valid, row.valid) << row.input;
    EXPECT_EQ(v.position, row.position) << row.input;
  }
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(count_code_points(as_bytes("")), 0u);
  EXPECT_EQ(count_code_points(as_bytes("0123456789abcdefXYZ")), 19u);
  std::string mixed;
  for (int i = 0; i < 10; ++i) mixed += "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80";
  EXPECT_EQ(count_code_points(as_bytes(mixed)), 40u);
}

TEST(Utf8, ConvertsUpToTheFirstError) {
  const std::string input = "0123456789abcdef\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80!\xe2\x82X";
  // One slot per input byte is enough, since a code point takes at least one byte.
  std::vector<char32_t> out(input.size());
  const Conversion r = to_utf32(as_bytes(input), out.data());
  EXPECT_FALSE(r.valid);
  // 16 ASCII bytes + 2 + 3 + 4 + 1 for the '!' = 26, the offset of the truncated sequence; the
  // same prefix holds 16 + 4 = 20 code points.
  EXPECT_EQ(r.consumed, 26u);
  ASSERT_EQ(r.written, 20u);
  EXPECT_EQ(out[0], U'0');
  EXPECT_EQ(out[15], U'f');
  EXPECT_EQ(out[16], U'\u00e9');
  EXPECT_EQ(out[17], U'\u65e5');
  EXPECT_EQ(out[18], U'\U0001F600');
  EXPECT_EQ(out[19], U'!');
}

TEST(Utf8, MaximalSubpartAndIncompleteSuffix) {
  struct Row {
    std::string bytes;
    // Expected length in bytes; the suffix table further down reuses this field for its own
    // result.
    std::size_t subpart;
  };
  // Counts the leading bytes that could still begin a valid sequence, and at least 1 so that a
  // caller can advance. E0 80 gives 1 because E0 needs a second byte of A0 or above.
  const std::vector<Row> subparts = {
      {"A", 1},      {"\x80", 1},      {"\xc1\x80", 1},  {"\xf5\x80", 1},     {"\xc3", 1},
      {"\xc3\xa9", 2}, {"\xe2\x82", 2}, {"\xe2\x82\xac", 3}, {"\xe0\x80", 1},  {"\xe0\xa0\x80", 3},
      {"\xed\xa0", 1}, {"\xf0\x8f", 1}, {"\xf0\x9f\x98", 3}, {"\xf4\x90", 1}, {"\xf4\x8f\xbf\xbf", 4},
      {"\xe2(", 1},
  };
  for (const Row& row : subparts) EXPECT_EQ(maximal_subpart(as_bytes(row.bytes)), row.subpart) << row.bytes;

  // Only a tail that more input could complete counts. E2 82 gives 2, while E0 80 and ED A0 give 0
  // because no further byte can make them valid.
  const std::vector<Row> suffixes = {
      {"", 0},          {"abc", 0},        {"ab\xc3", 1},        {"\xc3\xa9", 0},   {"a\xe2\x82", 2},
      {"\xf0\x9f\x98", 3}, {"\xe0\x80", 0}, {"\x80\x80\x80", 0},   {"\xe2\x82\xac", 0}, {"\xff", 0},
      {"\xed\xa0", 0},  {"\xf4\x8f", 2},
  };
  for (const Row& row : suffixes) EXPECT_EQ(incomplete_suffix(as_bytes(row.bytes)), row.subpart) << row.bytes;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  EXPECT_EQ(to_lossy("ok"), "ok");
  // The literals are split because a hex escape would otherwise take in the following 'b' as
  // another digit.
  EXPECT_EQ(to_lossy("a\xe2\x82" "b"), "a\xef\xbf\xbd" "b");
  // C0 can start no sequence, so both bytes are replaced separately, unlike the truncated E2 82
  // above, which yields one replacement.
  EXPECT_EQ(to_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(to_lossy("\xf0\x9f\x98"), "\xef\xbf\xbd");
}

// The fast paths must agree with a byte-by-byte decoder built on maximal_subpart.
TEST(Utf8, FastPathsAgreeWithReferenceOnRandomInput) {
  std::mt19937 rng(99);
  // Broken pieces can join into valid text: C3 followed by 80 decodes as one character. The
  // 17-byte ASCII piece exceeds a 16-byte block and shifts what follows.
  const std::vector<std::string> pieces = {"a", "0123456789abcdefg", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80",
                                           "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xff", "\n"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int i = 0; i < 12; ++i) s += pieces[pick(rng)];
    const Bytes bytes = as_bytes(s);
    std::vector<char32_t> expected;
    // The full length stands for "no error"; a real error offset is always smaller.
    std::size_t first_error = s.size();
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = maximal_subpart(bytes.subspan(i));
      // A sequence is whole when its subpart has the length its lead byte promises. This needs
      // sequence_length to return something other than 1 for a stray byte, whose subpart is also
      // 1.
      if (n == sequence_length(bytes[i])) {
        expected.push_back(decode_sequence(bytes.data() + i, n));
      } else if (first_error == s.size()) {
        first_error = i;
      }
      // Stops at the first error, so expected holds just the valid prefix, as to_utf32 should.
      if (first_error != s.size()) break;
      i += n;
    }
    std::vector<char32_t> out(s.size());
    const Conversion r = to_utf32(bytes, out.data());
    ASSERT_EQ(r.valid, first_error == s.size());
    ASSERT_EQ(r.consumed, first_error);
    ASSERT_EQ(std::vector<char32_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.written)), expected);
    const Validation v = validate(bytes);
    ASSERT_EQ(v.position, first_error);
    if (r.valid) {
      // Compared for valid input only, because expected ends at the first error.
      ASSERT_EQ(count_code_points(bytes), expected.size());
    }
  }
}

}  // namespace
}  // namespace kel::utf8
