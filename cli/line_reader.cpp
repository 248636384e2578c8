/*
 * Refills one fixed chunk from the source and returns a single result per call of next(),
 * gathering a line that spans several chunks in line_. A line over the cap switches the reader to
 * dropping, where its bytes go to the overflow sink until the LF or the end. The end is remembered
 * in ended_, so the source is not asked again after it.
 */
#include "line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvanel::cli {

LineReader::LineReader(Source source, std::size_t maxLineBytes, Overflow overflow)
    : source_(std::move(source)), maxLineBytes_(maxLineBytes), overflow_(std::move(overflow)) {}

LineReader::Source LineReader::fromFd(int fd) {
  return [fd](char* data, std::size_t size) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd, data, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
}

LineReader::Result LineReader::next() {
  line_.clear();
  for (;;) {
    while (pos_ < len_) {
      const char* start = chunk_.data() + pos_;
      const std::size_t avail = len_ - pos_;
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
      const std::size_t take = lf ? static_cast<std::size_t>(lf - start) : avail;
      if (!dropping_) {
        // Checked before the append, so line_ never grows past the cap; a line of exactly the cap
        // still fits.
        if (line_.size() + take > maxLineBytes_) {
          // Give the memory back: an over-long line must not keep its cap's worth allocated.
          dropping_ = true;
          if (overflow_) overflow_(line_);
          std::string().swap(line_);
        } else {
          line_.append(start, take);
        }
      }
      // With 8 bytes held, a cap of 10 and 5 more arriving, the sink has just had the 8 and now
      // gets these 5.
      if (dropping_ && overflow_) overflow_(std::string_view(start, take));
      pos_ += take + (lf ? 1 : 0);
      if (lf) {
        if (dropping_) {
          dropping_ = false;
          return {Status::TooLong, {}};
        }
        return {Status::Line, line_};
      }
    }
    if (ended_) {
      if (dropping_) {
        dropping_ = false;
        return {Status::TooLong, {}};
      }
      if (!line_.empty()) return {Status::Unterminated, line_};
      return {Status::End, {}};
    }
    const ssize_t n = source_(chunk_.data(), chunk_.size());
    pos_ = 0;
    len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0) ended_ = true;
  }
}

}  // namespace orvanel::cli
