#include "support/fair_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kel {
namespace {

// A reader that takes the data lock over and over inside its lease must let a main-thread
// locker in at the end of each pass.
TEST(FairMutex, MainThreadGetsInBetweenReaderPasses) {
  FairMutex mutex;
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread reader([&] {
    while (!stop) {
      auto lease = mutex.lease();
      for (int i = 0; i < 100; ++i) {
        auto data = mutex.try_lock_unfair();
        if (!data.owns_lock()) data = mutex.lock_unfair();
      }
      ++passes;
    }
  });
  while (passes == 0) std::this_thread::yield();
  // Would hang if the reader could keep the data lock from pass to pass.
  for (int i = 0; i < 50; ++i) {
    auto data = mutex.lock();
    EXPECT_TRUE(data.owns_lock());
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace kel
