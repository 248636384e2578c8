#include "pty/pump.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace kel {

namespace {

static_assert((ReadPump::kCapacity & (ReadPump::kCapacity - 1)) == 0);

// A pump that ran out of room sleeps until this much is free, not woken for every slice parsed.
constexpr size_t kRoomStep = size_t(64) << 10;
constexpr size_t kWakeBatch = size_t(64) << 10;
// A pump out of room sleeps without waking the consumer: a batch larger than this would leave
// both waiting for each other.
static_assert(kWakeBatch <= ReadPump::kCapacity - kRoomStep);

void signal(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void drain(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

ReadPump::ReadPump(int master_fd) : master_fd_(master_fd), ring_(new uint8_t[kCapacity]) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  room_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0 || room_fd_ < 0) {
    const int code = errno;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (room_fd_ >= 0) ::close(room_fd_);
    throw std::system_error(code, std::generic_category(), "eventfd");
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    ::close(wake_fd_);
    ::close(room_fd_);
    throw;
  }
}

ReadPump::~ReadPump() {
  stop();
  ::close(wake_fd_);
  ::close(room_fd_);
}

void ReadPump::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  signal(room_fd_);
  thread_.join();
}

std::span<const uint8_t> ReadPump::readable() const {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  const size_t at = size_t(head) & (kCapacity - 1);
  return {ring_.get() + at, std::min(size_t(tail - head), kCapacity - at)};
}

void ReadPump::consume(size_t n) {
  const uint64_t head = head_.load(std::memory_order_relaxed) + n;
  head_.store(head, std::memory_order_seq_cst);
  if (wants_room_.load(std::memory_order_seq_cst) &&
      kCapacity - size_t(tail_.load(std::memory_order_acquire) - head) >= kRoomStep &&
      wants_room_.exchange(false, std::memory_order_seq_cst)) {
    signal(room_fd_);
  }
}

bool ReadPump::arm() {
  waiting_.store(true, std::memory_order_seq_cst);
  if (tail_.load(std::memory_order_seq_cst) != head_.load(std::memory_order_relaxed) ||
      end_.load(std::memory_order_seq_cst) == End::error) {
    waiting_.store(false, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void ReadPump::clear_wake() { drain(wake_fd_); }

void ReadPump::park() {
  const uint64_t asked = park_asked_.fetch_add(1, std::memory_order_seq_cst) + 1;
  park_.store(true, std::memory_order_seq_cst);
  signal(room_fd_);
  // The pump answers between two reads of a non-blocking descriptor: microseconds.
  while (park_seen_.load(std::memory_order_acquire) < asked && end_.load(std::memory_order_acquire) == End::none &&
         thread_.joinable()) {
    std::this_thread::yield();
  }
}

void ReadPump::unpark() {
  park_.store(false, std::memory_order_seq_cst);
  signal(room_fd_);
}

void ReadPump::notify_consumer() {
  if (waiting_.load(std::memory_order_seq_cst) && waiting_.exchange(false, std::memory_order_seq_cst)) {
    signal(wake_fd_);
  }
}

void ReadPump::wait(bool for_data) {
  pollfd fds[2] = {{room_fd_, POLLIN, 0}, {master_fd_, POLLIN, 0}};
  if (::poll(fds, for_data ? 2 : 1, -1) > 0 && (fds[0].revents & POLLIN)) drain(room_fd_);
}

void ReadPump::run() {
  pthread_setname_np(pthread_self(), "PTY pump");
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  while (!stopping_.load(std::memory_order_acquire)) {
    // A request counted after the flag was seen is answered on the next turn: its signal wakes
    // the wait.
    const uint64_t asked = park_asked_.load(std::memory_order_seq_cst);
    if (park_.load(std::memory_order_seq_cst)) {
      park_seen_.store(asked, std::memory_order_release);
      wait(false);
      continue;
    }
    const size_t free = kCapacity - size_t(tail - head_.load(std::memory_order_acquire));
    if (free < kRoomStep) {
      wants_room_.store(true, std::memory_order_seq_cst);
      if (kCapacity - size_t(tail - head_.load(std::memory_order_seq_cst)) >= kRoomStep) {
        wants_room_.store(false, std::memory_order_relaxed);
      } else {
        wait(false);
      }
      continue;
    }
    const size_t at = size_t(tail) & (kCapacity - 1);
    const ssize_t n = ::read(master_fd_, ring_.get() + at, std::min(free, kCapacity - at));
    if (n > 0) {
      tail += uint64_t(n);
      tail_.store(tail, std::memory_order_seq_cst);
      // A waking consumer costs more than a read: it is woken for a batch, or when the pump
      // is about to wait (below).
      if (tail - head_.load(std::memory_order_relaxed) >= kWakeBatch) notify_consumer();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      notify_consumer();
      wait(true);
      continue;
    }
    // Linux reports a master whose every slave descriptor is closed as EIO: the end of output.
    End end = End::eof;
    if (n < 0 && errno != EIO) {
      error_ = errno;
      end = End::error;
    }
    end_.store(end, std::memory_order_seq_cst);
    notify_consumer();
    return;
  }
}

}  // namespace kel
