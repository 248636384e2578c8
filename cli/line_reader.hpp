// Cuts a byte stream into LF-terminated lines, holding at most one line's worth of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvanel::cli {

class LineReader {
 public:
  // read(2)-like: fills up to `size` bytes and returns how many; 0 or less ends the input.
  using Source = std::function<ssize_t(char* data, std::size_t size)>;

  enum class Status {
    Line,          // a line that ended in LF (the LF is not part of it)
    Unterminated,  // the last bytes of the input, with no LF after them
    TooLong,       // a line longer than the cap; its bytes were dropped up to its LF or the end,
                   // after going to the overflow sink
    End,
  };
  struct Result {
    Status status;
    // Valid until the next call of next().
    std::string_view line;
  };

  // Given every byte of a line over the cap, in order, before next() reports it TooLong.
  using Overflow = std::function<void(std::string_view bytes)>;

  LineReader(Source source, std::size_t maxLineBytes, Overflow overflow = {});

  Result next();

  // Reads a whole file descriptor, retrying interrupted reads.
  static Source fromFd(int fd);

 private:
  Source source_;
  std::size_t maxLineBytes_;
  Overflow overflow_;
  std::string line_;
  bool dropping_ = false;
  bool ended_ = false;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::array<char, 64 * 1024> chunk_{};
};

}  // namespace orvanel::cli
