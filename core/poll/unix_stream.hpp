// One end of a connected local stream socket pair (non-blocking, close-on-exec).
#pragma once

#include "poll/poll.hpp"

#include <span>

namespace kel::tidewell {

class UnixStream final : public Evented {
 public:
  static IoResult<std::pair<UnixStream, UnixStream>> pair();

  UnixStream(UnixStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UnixStream& operator=(UnixStream&& o) noexcept;
  UnixStream(const UnixStream&) = delete;
  ~UnixStream();

  int fd() const { return fd_; }
  // Gives up ownership of the descriptor.
  int into_fd() { return std::exchange(fd_, -1); }

  // Never raises SIGPIPE (Linux has no per-socket switch; every send says so).
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes);
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer);

  IoStatus register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) override;
  IoStatus deregister(Poll& poll) override;

 private:
  explicit UnixStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kel::tidewell
