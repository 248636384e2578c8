/*
 * Byte I/O over a connected socket pair: each end owns one descriptor, closes it on destruction
 * and lends it to a Poll's selector for readiness.
 */
#include "poll/unix_stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace kel::tidewell {

IoResult<std::pair<UnixStream, UnixStream>> UnixStream::pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) return IoError::last_os_error();
  return std::pair<UnixStream, UnixStream>(UnixStream(fds[0]), UnixStream(fds[1]));
}

// The old descriptor moves into `o` and is closed when `o` is destroyed; self-assignment changes
// nothing.
UnixStream& UnixStream::operator=(UnixStream&& o) noexcept {
  std::swap(fd_, o.fd_);
  return *this;
}

UnixStream::~UnixStream() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<std::size_t> UnixStream::write(std::span<const std::uint8_t> bytes) {
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0) return IoError::last_os_error();
  return static_cast<std::size_t>(n);
}

// With a non-empty buffer, zero means the peer has shut down its sending side. No data yet is an
// error (EAGAIN), because the socket is non-blocking.
IoResult<std::size_t> UnixStream::read(std::span<std::uint8_t> buffer) {
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n < 0) return IoError::last_os_error();
  return static_cast<std::size_t>(n);
}

IoStatus UnixStream::register_(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  return poll.selector().register_(fd_, token, interest, opts);
}
IoStatus UnixStream::reregister(Poll& poll, Token token, Ready interest, RegisterOpts opts) {
  return poll.selector().register_(fd_, token, interest, opts);
}
IoStatus UnixStream::deregister(Poll& poll) { return poll.selector().deregister(fd_); }

}  // namespace kel::tidewell
