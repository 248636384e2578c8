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
  for (int i = 0; i < 50; ++i) {
    auto data = mutex.lock();
    EXPECT_TRUE(data.owns_lock());
  }
  stop = true;
  reader.join();
  EXPECT_GT(passes.load(), 0);
}

}  // namespace
}  // namespace kel
