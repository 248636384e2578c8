// The lock around one terminal: a lease lock taken before the data lock, so the PTY reader
// thread, which holds the lease for a whole read pass, cannot starve the main thread: a main
// thread waiting for the lease is next in line for the data as soon as the pass ends.
#pragma once

#include <mutex>

namespace kel {

class FairMutex {
 public:
  // Main-thread manner: take the lease, then the data, give the lease back.
  std::unique_lock<std::mutex> lock() {
    std::lock_guard lease(lease_);
    return std::unique_lock(data_);
  }

  // Reader-thread manner: hold the lease for a pass...
  std::unique_lock<std::mutex> lease() { return std::unique_lock(lease_); }
  // ...and inside it try the data without blocking, blocking only when it must.
  std::unique_lock<std::mutex> try_lock_unfair() { return std::unique_lock(data_, std::try_to_lock); }
  std::unique_lock<std::mutex> lock_unfair() { return std::unique_lock(data_); }

 private:
  std::mutex lease_;
  std::mutex data_;
};

}  // namespace kel
