// The reader thread's parse as it runs in the app: a terminal whose 10,000-line history is full,
// fed in the slices the reader parses, holding the lease for a pass and letting a waiting main
// thread in between slices; beside it a second thread takes the render-state snapshot at 60 Hz,
// as the frame clock does during a flood. With no snapshots (argument 0) it is the bare parse on
// the same path. "snapshot_us" is the main thread's mean time per snapshot (waiting for the
// lock included), "snapshot_cpu_us" its CPU time for one. "reader_stall_us" is the reader's mean
// time stood aside for one, and "reader_lease_us" the part of it until the main thread had the
// terminal: on a loaded machine that is the main thread waiting for a CPU, the rest its hold.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <time.h>

#include "capi/render_state.hpp"
#include "inputs.hpp"
#include "support/log.hpp"
#include "vt/performer/processor.hpp"
#include "vt/terminal_shared.hpp"

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kFullHistory = 10000;
constexpr size_t kLines = 24;
constexpr size_t kColumns = 80;
// As the reader thread: slices per pass, and the pass's length.
constexpr size_t kSlice = 0x1000;
constexpr size_t kPass = 0x40000;
constexpr auto kFrame = std::chrono::microseconds(16667);

struct Workload {
  const char* name;
  std::string (*make)(size_t);
};

const Workload kWorkloads[] = {
    {"ascii", bench_inputs::prose_text},
    {"sgr", bench_inputs::sgr_text},
    {"clusters", bench_inputs::clusters_text},
};

const std::string& input(const Workload& w) {
  static std::string texts[std::size(kWorkloads)];
  std::string& text = texts[size_t(&w - kWorkloads)];
  if (text.empty()) text = w.make(kInputBytes);
  return text;
}

// Time the reader stood aside for the main thread: from letting go to holding the terminal again.
struct Stalls {
  double ns = 0;
  double lease_ns = 0;  // of `ns`: until the main thread had taken its turn and the reader held the lease again
  uint64_t count = 0;
};

// One pass over `text` the reader's way.
void parse(TerminalShared& shared, Processor& processor, std::string_view text, Stalls* stalls = nullptr) {
  FairMutex& mutex = shared.mutex;
  for (size_t at = 0; at < text.size();) {
    auto lease = mutex.lease();
    auto data = mutex.lock_unfair();
    for (size_t done = 0; done < kPass && at < text.size();) {
      const size_t n = std::min(kSlice, text.size() - at);
      processor.advance(shared.term, text.substr(at, n));
      at += n;
      done += n;
      (void)shared.term.claim_wakeup();
      if (mutex.contended()) {
        const auto t0 = Clock::now();
        data.unlock();
        lease.unlock();
        lease = mutex.lease();
        const auto t1 = Clock::now();
        data = mutex.lock_unfair();
        if (stalls) {
          stalls->lease_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
          stalls->ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
          ++stalls->count;
        }
      }
    }
  }
}

// The frame clock's side: a snapshot per tick until stopped.
class Snapshots {
 public:
  explicit Snapshots(TerminalHandle terminal) : state_(terminal), terminal_(std::move(terminal)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Snapshots() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  double mean_us() const { return count_ ? total_ns_ / 1e3 / double(count_) : 0; }
  double mean_cpu_us() const { return count_ ? cpu_ns_ / 1e3 / double(count_) : 0; }
  uint64_t count() const { return count_; }

 private:
  void run() {
    auto next = Clock::now() + kFrame;
    std::unique_lock g(m_);
    while (!cv_.wait_until(g, next, [this] { return stop_; })) {
      next += kFrame;
      g.unlock();
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ns();
      state_.update();
      cpu_ns_ += thread_cpu_ns() - c0;
      total_ns_ += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
      ++count_;
      // What a frame reads afterwards, without the lock.
      uint32_t sum = 0;
      for (size_t r = 0; r < state_.lines(); ++r) {
        for (size_t c = 0; c < state_.columns; ++c) sum += state_.cell(r, c).codepoint;
      }
      benchmark::DoNotOptimize(sum);
      g.lock();
    }
  }

  RenderState state_;
  TerminalHandle terminal_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  static double thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
  }

  double total_ns_ = 0;
  double cpu_ns_ = 0;
  uint64_t count_ = 0;
  std::thread thread_;
};

// A terminal whose history is full of the workload, as in a session that has run a while.
std::shared_ptr<TerminalShared> full_terminal(Processor& processor, const std::string& text) {
  log::set_threshold(log::Level::error);
  auto shared = std::make_shared<TerminalShared>(kLines, kColumns, 0, 0, kFullHistory, 1, Listener());
  do parse(*shared, processor, text);
  while (shared->term.grid.history_size() < kFullHistory);
  return shared;
}

void run(benchmark::State& state, const Workload& w, bool snapshots) {
  const std::string& text = input(w);
  Processor processor;
  auto shared = full_terminal(processor, text);
  std::unique_ptr<Snapshots> snaps;
  if (snapshots) snaps = std::make_unique<Snapshots>(shared);
  Stalls stalls;
  for (auto _ : state) parse(*shared, processor, text, &stalls);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["reader_stall_us"] = stalls.count ? stalls.ns / 1e3 / double(stalls.count) : 0;
  state.counters["reader_lease_us"] = stalls.count ? stalls.lease_ns / 1e3 / double(stalls.count) : 0;
  state.counters["reader_stall_ms_per_pass"] = stalls.ns / 1e6 / double(state.iterations());
  if (snaps) {
    const uint64_t n = snaps->count();
    const double mean = snaps->mean_us();
    const double cpu = snaps->mean_cpu_us();
    snaps.reset();
    state.counters["snapshot_us"] = mean;
    state.counters["snapshot_cpu_us"] = cpu;
    state.counters["snapshots"] = double(n);
  }
}

// The snapshot alone, as a frame takes it in a flood: a screen's worth of new output, then one
// update of a render state that has seen earlier screens. Only the update is timed.
void snapshot(benchmark::State& state, const Workload& w) {
  const std::string& text = input(w);
  Processor processor;
  auto shared = full_terminal(processor, text);
  RenderState render(shared);
  render.update();
  constexpr size_t kStep = 0x2000;
  size_t at = 0;
  for (auto _ : state) {
    if (at + kStep > text.size()) at = 0;
    processor.advance(shared->term, std::string_view(text).substr(at, kStep));
    at += kStep;
    const auto t0 = Clock::now();
    render.update();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(render.rows.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Workload& w : kWorkloads) {
    for (const bool snaps : {false, true}) {
      const std::string name = std::string(snaps ? "reader_60hz_snapshots/" : "reader_alone/") + w.name;
      benchmark::RegisterBenchmark(name.c_str(), [&w, snaps](benchmark::State& s) { run(s, w, snaps); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const Workload& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("snapshot_after_new_screen/") + w.name).c_str(),
                                 [&w](benchmark::State& s) { snapshot(s, w); })
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
