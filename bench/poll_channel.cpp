// Costs of the reader thread's message path: a send that makes the receiver readable, the
// receive that clears it, and a poll that collects a user-space event.
#include "poll/channel.hpp"

#include <benchmark/benchmark.h>

using namespace kel::tidewell;

static void BM_SendReceive(benchmark::State& state) {
  auto poll = Poll::create();
  auto [tx, rx] = channel<int>();
  (void)poll.value().register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge());
  for (auto _ : state) {
    // The channel is empty at this point in each pass, because the receive below takes the one
    // message sent. Every send thus makes the receiver readable anew.
    auto r = tx.send(1);
    benchmark::DoNotOptimize(r);
    auto m = rx.try_recv();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceive);

static void BM_SendBatchThenPoll(benchmark::State& state) {
  auto poll = Poll::create();
  auto [tx, rx] = channel<int>();
  (void)poll.value().register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge());
  Events events = Events::with_capacity(1024);
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) (void)tx.send(i);
    // A zero timeout makes the poll return at once instead of waiting; the sends above have
    // already given it something to report.
    auto n = poll.value().poll(events, std::chrono::nanoseconds(0));
    benchmark::DoNotOptimize(n);
    // Empties the queue, ending at the first status other than a message. With edge registration,
    // leftovers would keep the next batch from starting on an empty channel.
    while (rx.try_recv().status == TryRecvStatus::message) {
    }
  }
  // Counts messages, not polls, so the rates for batches of 1 and 64 compare directly.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SendBatchThenPoll)->Arg(1)->Arg(64);

static void BM_LevelSourcePoll(benchmark::State& state) {
  auto poll = Poll::create();
  auto [reg, sr] = Registration::make(poll.value(), Token(1), Ready::readable(), RegisterOpts::level());
  (void)sr.set_readiness(Ready::readable());
  Events events = Events::with_capacity(1024);
  for (auto _ : state) {
    // Readiness is set once before the loop and not cleared, so under level registration each poll
    // finds the source ready again.
    auto n = poll.value().poll(events, std::chrono::nanoseconds(0));
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LevelSourcePoll);
BENCHMARK_MAIN();
