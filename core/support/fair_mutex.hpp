// The lock around one terminal: a lease lock taken before the data lock, so the PTY reader
// thread, which holds the lease for a whole read pass, cannot starve the main thread: a main
// thread waiting for the lease is next in line for the data as soon as the pass ends.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace kel {

class FairMutex {
 public:
  // Main-thread manner: take the lease, then the data, give the lease back.
  std::unique_lock<std::mutex> lock() {
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock lease(lease_);
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
    return std::unique_lock(data_);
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
  std::unique_lock<std::mutex> lock_unfair() { return std::unique_lock(data_); }
  // Whether a thread waits in lock(): a reader mid-pass lets it in before parsing on.
  bool contended() const { return waiting_.load(std::memory_order_acquire) > 0; }

 private:
  std::atomic<int> waiting_{0};
  std::mutex lease_;
  std::mutex data_;
};

}  // namespace kel
