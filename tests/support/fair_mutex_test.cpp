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

// A waiter spins a while before it sleeps: whether the holder lets go at once or only after the
// spin has run out, each side holds the data alone.
TEST(FairMutex, EachSideHoldsTheDataAloneWhetherItsWaitIsShortOrLong) {
  FairMutex mutex;
  int shared = 0;  // plain: a second holder would lose increments
  std::atomic<bool> holding{false};
  constexpr int kRounds = 400;
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto lease = mutex.lease();
      auto data = mutex.lock_unfair();
      holding = true;
      // Every 50th hold outlasts both sides' spin.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      for (int k = 0; k < 100; ++k) shared = shared + 1;
      holding = false;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    auto data = mutex.lock();
    EXPECT_FALSE(holding.load());
    if (i % 50 == 25) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    for (int k = 0; k < 100; ++k) shared = shared + 1;
  }
  reader.join();
  EXPECT_EQ(shared, 2 * kRounds * 100);
}

}  // namespace
}  // namespace kel
