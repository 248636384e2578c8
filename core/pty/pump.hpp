// Reads a pseudo-terminal's master on a thread of its own into a bounded ring, which the reader
// thread parses from while its parse is slow. The kernel passes output on in small steps (a few
// KB, each waiting for the last to be read), so a reader that parsed slowly between its reads
// held the writer up for every parse; with the reads apart, `cat` runs at the kernel's pace
// while the parse keeps up. Parked, it leaves the master to the reader thread.
//
// One producer (the pump's thread) and one consumer (the thread that calls the consumer side).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

namespace kel {

class ReadPump {
 public:
  // Past this much unparsed output the pump stops reading and the kernel's queue holds the
  // writer back: an interrupt then shows within a few milliseconds of parsing.
  static constexpr size_t kCapacity = size_t(1) << 20;

  enum class End : uint8_t { none, eof, error };

  // Starts the thread; `master_fd` is the caller's (not closed here) and must be non-blocking.
  explicit ReadPump(int master_fd);
  ~ReadPump();
  ReadPump(const ReadPump&) = delete;
  ReadPump& operator=(const ReadPump&) = delete;

  // Readable when the consumer, having said it would wait (`arm`), has something to take.
  int wake_fd() const { return wake_fd_; }

  // --- consumer
  // The oldest unparsed bytes that lie in one piece (empty when none).
  std::span<const uint8_t> readable() const;
  // Gives the first `n` bytes of `readable()` back to the pump.
  void consume(size_t n);
  bool has_data() const { return tail_.load(std::memory_order_acquire) != head_.load(std::memory_order_relaxed); }
  // Why the pump stopped reading; every byte before it is in the ring.
  End end() const { return end_.load(std::memory_order_acquire); }
  int error() const { return error_; }  // errno, once end() is End::error
  // The consumer is about to wait on `wake_fd`: false when there is already data or an end to
  // handle (it should not wait then). `disarm` after the wait, and `clear_wake` when it woke.
  bool arm();
  void disarm() { waiting_.store(false, std::memory_order_relaxed); }
  void clear_wake();
  // Stops reading: once it returns, the pump reads nothing until `unpark`, and the consumer may
  // read the master itself (after taking what the ring holds). Returns at once when the pump has
  // ended.
  void park();
  void unpark();
  // Ends the thread (reading or not) and joins it. Idempotent.
  void stop();

 private:
  void run();
  void notify_consumer();
  // The pump sleeps until the master is readable, room is given back or it is stopped.
  void wait(bool for_data);

  const int master_fd_;
  int wake_fd_ = -1;  // to the consumer
  int room_fd_ = -1;  // to the pump: room given back, park, unpark or stop
  std::unique_ptr<uint8_t[]> ring_;
  alignas(64) std::atomic<uint64_t> head_{0};  // consumer's position
  alignas(64) std::atomic<uint64_t> tail_{0};  // producer's position
  std::atomic<bool> waiting_{false};           // the consumer sleeps on wake_fd
  std::atomic<bool> wants_room_{false};        // the pump sleeps on room_fd for room
  std::atomic<bool> stopping_{false};
  // Asked to stop reading; the requests made, and the last the pump answered by stopping.
  std::atomic<bool> park_{false};
  std::atomic<uint64_t> park_asked_{0};
  std::atomic<uint64_t> park_seen_{0};
  std::atomic<End> end_{End::none};
  int error_ = 0;
  std::thread thread_;
};

}  // namespace kel
