// Many producers against one poller; run under ThreadSanitizer by `make tsan`.
#include "poll/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kel::tidewell;
using namespace std::chrono_literals;

// Eight cloned senders push pairs of producer number and index through one channel while this
// thread polls and drains it. Indices from one producer must arrive as 0, 1, 2 and so on, though
// producers may interleave freely.
TEST(ChannelStress, EveryMessageArrivesOnceAndInOrderPerProducer) {
  constexpr int kProducers = 8;
  constexpr int kMessages = 20000;
  auto poll_r = Poll::create();
  ASSERT_TRUE(poll_r.ok());
  Poll& poll = poll_r.value();
  auto [tx, rx] = channel<std::pair<int, int>>();
  ASSERT_TRUE(poll.register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge()).ok());

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns its own copy of the sender, so the channel disconnects only once every
    // thread has finished and the original below is gone too.
    producers.emplace_back([p, sender = Sender<std::pair<int, int>>(tx)]() mutable {
      for (int i = 0; i < kMessages; ++i) {
        auto r = sender.send({p, i});
        ASSERT_TRUE(r.ok());
        ASSERT_FALSE(r.value().has_value());
        if (i % 997 == 0) std::this_thread::yield();
      }
    });
  }
  { auto original = std::move(tx); }

  // Holds the index expected next from each producer; a lost, repeated or reordered message shows
  // up as a mismatch here.
  std::vector<int> next(kProducers, 0);
  long received = 0;
  bool disconnected = false;
  Events events = Events::with_capacity(16);
  while (!disconnected) {
    // A bounded wait: a lost wake-up shows up as a timeout, not a hang. A poll may return early
    // with no event while a producer's push is midway; the next poll finds the node.
    const auto started = std::chrono::steady_clock::now();
    auto n = poll.poll(events, 10s);
    ASSERT_TRUE(n.ok());
    ASSERT_TRUE(n.value() > 0 || std::chrono::steady_clock::now() - started < 10s)
        << "poller not woken; received " << received;
    // The source is edge-registered, so the queue is drained until it reads empty before polling
    // again; messages left behind might bring no new event.
    for (;;) {
      auto m = rx.try_recv();
      if (m.status == TryRecvStatus::empty) break;
      if (m.status == TryRecvStatus::disconnected) {
        disconnected = true;
        break;
      }
      auto [p, i] = *m.message;
      ASSERT_EQ(i, next[p]) << "producer " << p;
      ++next[p];
      ++received;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, long{kProducers} * kMessages);
}

// The two tokens differ in every byte, so a value mixed from both, such as 0x1111111122222222,
// would match neither check below.
TEST(RegistrationStress, TokenChangesNeverTearAndReadinessIsNeverLost) {
  constexpr std::size_t kTokenA = 0x1111111111111111ull;
  constexpr std::size_t kTokenB = 0x2222222222222222ull;
  auto poll_r = Poll::create();
  ASSERT_TRUE(poll_r.ok());
  Poll& poll = poll_r.value();
  auto [reg, sr] = Registration::make(poll, Token(kTokenA), Ready::readable(), RegisterOpts::edge());
  std::atomic<bool> stop{false};
  std::thread updater([&, r = &reg] {
    for (int i = 0; !stop; ++i) {
      (void)r->update(poll, Token(i % 2 ? kTokenB : kTokenA), Ready::readable(), RegisterOpts::edge());
    }
  });
  std::thread setter([&, s = sr] {
    while (!stop) {
      (void)s.set_readiness(Ready::readable());
      (void)s.set_readiness(Ready::empty());
    }
  });
  Events events = Events::with_capacity(4);
  int seen = 0;
  auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    auto n = poll.poll(events, 1ms);
    ASSERT_TRUE(n.ok());
    for (const Event& e : events) {
      ASSERT_TRUE(e.token.value == kTokenA || e.token.value == kTokenB) << std::hex << e.token.value;
      ++seen;
    }
  }
  // Both threads loop until this flag is set, so it must come before the joins.
  stop = true;
  updater.join();
  setter.join();
  EXPECT_GT(seen, 0);
}
