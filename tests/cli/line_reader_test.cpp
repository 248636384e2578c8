// The line reader that both the standard input and the control socket are read with.
#include <gtest/gtest.h>

#include "read_in_pieces.hpp"

namespace orvanel::cli {
namespace {

using Status = LineReader::Status;
using Item = LineItem;

// Each read offers at most `piece` bytes, so the same input can be cut at different places.
std::vector<Item> readAll(const std::string& input, std::size_t cap, std::size_t piece) {
  return readInPieces(input, cap, [piece](unsigned) { return piece; });
}

// The cap of 5 does not count the line feed: "12345" is a line, "123456" is too long and comes
// without its text. Reading resumes behind the next line feed, so "ab" still arrives.
TEST(LineReader, CutsLinesAtLineFeedsWithACap) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Item> items;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {{Status::End, ""}}},
      {"lines", "a\nbc\n", {{Status::Line, "a"}, {Status::Line, "bc"}, {Status::End, ""}}},
      {"empty lines", "\n\n", {{Status::Line, ""}, {Status::Line, ""}, {Status::End, ""}}},
      {"carriage return kept", "a\r\n\r\n", {{Status::Line, "a\r"}, {Status::Line, "\r"}, {Status::End, ""}}},
      {"last line without a line feed", "a\nbc", {{Status::Line, "a"}, {Status::Unterminated, "bc"}, {Status::End, ""}}},
      {"exactly the cap", "12345\n", {{Status::Line, "12345"}, {Status::End, ""}}},
      {"one over the cap, then on", "123456\nab\n",
       {{Status::TooLong, ""}, {Status::Line, "ab"}, {Status::End, ""}}},
      {"over the cap at the end", "ab\n1234567", {{Status::Line, "ab"}, {Status::TooLong, ""}, {Status::End, ""}}},
      {"NUL bytes kept", std::string("a\0b\n", 4), {{Status::Line, std::string("a\0b", 3)}, {Status::End, ""}}},
  };
  for (const auto& c : cases) {
    // Single bytes split every line between reads, while 1000 delivers each input in one; the
    // items must not depend on it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      EXPECT_EQ(readAll(c.input, 5, piece), c.items) << c.name << ", pieces of " << piece;
    }
  }
}

// The bytes of an over-long line still go by, for the request in it to be answered; those of
// the lines that fit do not.
TEST(LineReader, AnOverLongLineGoesToTheOverflowWhole) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
    std::string overflowed;
    // The overflow also receives the first five bytes, which had still fitted under the cap when
    // they were read.
    const auto items = readInPieces("123456789\nab\n1234567", 5, [chunk](unsigned) { return chunk; },
                                    [&](std::string_view bytes) { overflowed += bytes; });
    const std::vector<Item> expected = {{Status::TooLong, ""}, {Status::Line, "ab"}, {Status::TooLong, ""}, {Status::End, ""}};
    EXPECT_EQ(items, expected) << "reads of " << chunk;
    // Both long lines arrive back to back without their line feed, and nothing of "ab" is among
    // them.
    EXPECT_EQ(overflowed, "123456789" "1234567") << "reads of " << chunk;
  }
}

// The source gives one byte and then fails. The byte held so far comes out as an unterminated
// line, as at a normal end of input, and further calls keep returning End.
TEST(LineReader, SourceErrorEndsTheInput) {
  int calls = 0;
  LineReader reader(
      [&](char* data, std::size_t) -> ssize_t {
        if (calls++ > 0) return -1;
        data[0] = 'x';
        return 1;
      },
      16);
  EXPECT_EQ(reader.next().status, Status::Unterminated);
  EXPECT_EQ(reader.next().status, Status::End);
  EXPECT_EQ(reader.next().status, Status::End);
}

}  // namespace
}  // namespace orvanel::cli
