// The lock around one terminal: a lease lock taken before the data lock, so the PTY reader
// thread, which holds the lease while it parses (never across a read), cannot starve the main
// thread: a main thread waiting for the lease is next in line for the data as soon as it lets go.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kel {

class FairMutex {
 public:
  // Main-thread manner: take the lease, then the data, give the lease back.
  std::unique_lock<std::mutex> lock() {
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock lease = spin_then_lock(lease_, kMainSpin);
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
    return spin_then_lock(data_, kMainSpin);
  }

  // Reader-thread manner: hold the lease for a pass...
  // A plain mutex is not handed over in arrival order, so a reader that takes the lease again
  // right after a pass could keep a waiting main thread out: it steps aside first.
  std::unique_lock<std::mutex> lease() {
    while (waiting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    return std::unique_lock(lease_);
  }
  // ...and inside it try the data without blocking, blocking only when it must.
  std::unique_lock<std::mutex> try_lock_unfair() { return std::unique_lock(data_, std::try_to_lock); }
  std::unique_lock<std::mutex> lock_unfair() { return spin_then_lock(data_, kReaderSpin); }
  // Whether a thread waits in lock(): a reader mid-pass lets it in before parsing on.
  bool contended() const { return waiting_.load(std::memory_order_acquire) > 0; }

 private:
  // Each side lets go within a slice of parsing or a snapshot, tens of microseconds; a thread
  // put to sleep for that waits for the scheduler to wake it, far longer on a busy machine, and
  // the reader stands still all that time. So a wait spins a while before it sleeps, giving its
  // CPU to others past the first microseconds.
  static constexpr std::chrono::microseconds kMainSpin{200};
  static constexpr std::chrono::microseconds kReaderSpin{500};
  static constexpr std::chrono::microseconds kBusySpin{20};

  static std::unique_lock<std::mutex> spin_then_lock(std::mutex& m, std::chrono::microseconds budget) {
    std::unique_lock held(m, std::try_to_lock);
    if (held.owns_lock()) return held;
    const auto start = std::chrono::steady_clock::now();
    bool busy = true;
    for (;;) {
      if (busy) {
#if defined(__x86_64__) || defined(__i386__)
        for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
      if (held.try_lock()) return held;
      const auto spent = std::chrono::steady_clock::now() - start;
      if (spent >= budget) break;
      busy = spent < kBusySpin;
    }
    held.lock();
    return held;
  }

  std::atomic<int> waiting_{0};
  std::mutex lease_;
  std::mutex data_;
};

}  // namespace kel
