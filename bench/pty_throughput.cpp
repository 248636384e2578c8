// Output throughput of a live surface: a child cats a 100 MB file through a real pseudo-terminal
// into the grid, timed until the final wakeup. Next to it the same cat through a bare
// pseudo-terminal whose output is read and thrown away: the ceiling the surface aims for.
// Meanwhile a stand-in for the main thread takes the terminal's lock every 2 ms, as a frame or a
// key does, and the time it waits for it is reported (99th percentile and longest): a faster
// parse must not buy its speed with a main thread kept waiting.
//
// BM_RawWorkloadVsDrain runs what bench_e2e runs in the app (16 MiB of each workload, 80x24, the
// tty raw) with the same reader and pump and no app, next to a drain that reads as bench_e2e's
// does, and gives what the scheduler counted for the reader, the pump and the drain: the app's
// figures less these are what the app's other threads cost the pipeline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capi/kel.h"
#include "e2e/pipeline.hpp"
#include "pty/pty.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = size_t(100) << 20;

// Set once the file is made: a run filtered to other benchmarks makes none.
bool g_sample_made = false;

// Text lines of varied length, every fourth with colours, like build or test output.
const std::string& sample_file() {
  static const std::string path = [] {
    g_sample_made = true;
    std::string p = "/tmp/orvanel-bench-pty-" + std::to_string(::getpid()) + ".txt";
    std::ofstream out(p, std::ios::binary);
    std::string chunk;
    for (int i = 0; chunk.size() < (1 << 20); ++i) {
      if (i % 4 == 0) chunk += "\x1b[32m";
      chunk += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
      chunk.append(size_t(i % 30), '.');
      if (i % 4 == 0) chunk += "\x1b[0m";
      chunk += "\r\n";
    }
    for (size_t n = 0; n < kFileBytes; n += chunk.size()) out.write(chunk.data(), std::streamsize(chunk.size()));
    return p;
  }();
  return path;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using orvanel::bench::kWorkloadBytes;
using orvanel::bench::kWorkloads;
using orvanel::bench::task_time;
using orvanel::bench::ThreadTime;

void report(benchmark::State& state, const ThreadTime& t, const std::string& who, double runs) {
  state.counters[who + "_cpu_ms"] = t.cpu_ms / runs;
  state.counters[who + "_wait_ms"] = t.wait_ms / runs;
  state.counters[who + "_sleeps"] = double(t.voluntary) / runs;
  state.counters[who + "_forced"] = double(t.forced) / runs;
}

// An engine whose surfaces each cat the file; one at a time.
class SurfaceCat {
 public:
  explicit SurfaceCat(std::string script = "exec cat " + sample_file(), uint16_t columns = 200, uint16_t rows = 50)
      : script_(std::move(script)), columns_(columns), rows_(rows) {
    kel_engine_callbacks_s cb{};
    cb.user_data = this;
    cb.wakeup = [](void* u, uint64_t) {
      auto* self = static_cast<SurfaceCat*>(u);
      if (self->closes_.load() > 0) self->wakeups_after_close_++;
    };
    cb.close_surface = [](void* u, uint64_t) { static_cast<SurfaceCat*>(u)->closes_++; };
    engine_ = kel_engine_new(&cb);
  }
  ~SurfaceCat() { kel_engine_free(engine_); }
  SurfaceCat(const SurfaceCat&) = delete;
  SurfaceCat& operator=(const SurfaceCat&) = delete;

  // Seconds from the surface's start to the wakeup after its close; freeing it is not timed.
  double run() {
    closes_ = 0;
    wakeups_after_close_ = 0;
    const char* args[] = {"-c", script_.c_str()};
    kel_surface_config_s config{};
    config.program = "/bin/sh";
    config.columns = columns_;
    config.rows = rows_;
    config.scrollback_lines = 10000;
    config.args = args;
    config.args_count = 2;
    const auto start = Clock::now();
    kel_surface_t* s = kel_surface_new(engine_, &config);
    while (wakeups_after_close_.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto t0 = Clock::now();
      (void)kel_surface_mode_bits(s);  // the lock and a few loads
      lock_waits_ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (threads_) sample_threads();
    }
    const double elapsed = seconds_since(start);
    if (threads_) sample_threads();
    kel_surface_free(s);
    for (const auto& [tid, t] : seen_) (t.name == "PTY pump" ? pump_ : reader_).add(t.time);
    seen_.clear();
    return elapsed;
  }

  // Counts what the scheduler spends on the surface's reader and pump from now on.
  void count_threads() { threads_ = true; }
  const ThreadTime& reader() const { return reader_; }
  const ThreadTime& pump() const { return pump_; }

  // The main thread's waits for the terminal over every run so far.
  void report_lock_waits(benchmark::State& state) const {
    std::vector<double> w = lock_waits_ms_;
    std::sort(w.begin(), w.end());
    state.counters["lock_wait_p99_ms"] = w.empty() ? 0 : w[std::min(w.size() - 1, w.size() * 99 / 100)];
    state.counters["lock_wait_max_ms"] = w.empty() ? 0 : w.back();
  }

 private:
  // The reading threads' latest figures, taken while they live: the pump has ended by the close.
  void sample_threads() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name != "PTY reader" && name != "PTY pump") continue;
      Seen& seen = seen_[std::stol(task.path().filename())];
      seen.name = name;
      seen.time = task_time(task.path());
    }
  }
  struct Seen {
    std::string name;
    ThreadTime time;
  };

  const std::string script_;
  const uint16_t columns_, rows_;
  bool threads_ = false;
  std::map<long, Seen> seen_;  // by thread id, for the run going on
  ThreadTime reader_, pump_;
  kel_engine_t* engine_ = nullptr;
  std::atomic<int> closes_{0};
  std::atomic<int> wakeups_after_close_{0};
  std::vector<double> lock_waits_ms_;
};

// The same child on a pseudo-terminal set up as a surface's, read in the same chunks until the
// child closes it. Seconds until then; closing is not timed. Negative when no pty could be had.
double bare_cat() {
  std::string buf(1 << 16, '\0');
  const auto start = Clock::now();
  auto pty = kel::ptyforge::create_pty_with_spawn(std::string("/bin/sh"), {"-c", "exec cat " + sample_file()},
                                                  std::nullopt, {}, 200, 50, 0, 0);
  if (!pty) return -1;
  const int fd = pty.value()->master_fd();
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the child closed the slave
  }
  return seconds_since(start);
}

// What the writing children spent: CPU, and how often they slept, mostly waiting for room in the
// terminal's queue. The CPU tells a slow machine from a slow reader; a reader that falls behind
// shows as more waits.
class ChildUsage {
 public:
  ChildUsage() { ::getrusage(RUSAGE_CHILDREN, &start_); }
  void report(benchmark::State& state, double runs) const {
    rusage end{};
    ::getrusage(RUSAGE_CHILDREN, &end);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    const double cpu = ms(end.ru_utime) + ms(end.ru_stime) - ms(start_.ru_utime) - ms(start_.ru_stime);
    state.counters["child_cpu_ms"] = cpu / runs;
    state.counters["child_waits"] = double(end.ru_nvcsw - start_.ru_nvcsw) / runs;
  }

 private:
  rusage start_{};
};

double mb_per_s(double seconds) { return double(kFileBytes) / double(1 << 20) / seconds; }

// CPU milliseconds: of the whole process (threads that have ended too), and of the calling thread.
double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_SurfaceCat(benchmark::State& state) {
  SurfaceCat surface;
  ChildUsage usage;
  for (auto _ : state) state.SetIterationTime(surface.run());
  usage.report(state, double(state.iterations()));
  surface.report_lock_waits(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_SurfaceCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_BarePtyCat(benchmark::State& state) {
  ChildUsage usage;
  for (auto _ : state) {
    const double s = bare_cat();
    if (s < 0) {
      state.SkipWithError("pty");
      return;
    }
    state.SetIterationTime(s);
  }
  usage.report(state, double(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_BarePtyCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The two side by side, a pair per iteration in alternating order, so that a machine whose load
// changes during the run slows both alike: the ratio is the median of the pairs' ratios.
void BM_SurfaceVsBareCat(benchmark::State& state) {
  SurfaceCat surface;
  ChildUsage usage;
  std::vector<double> surface_rates, bare_rates, ratios;
  // What reading and parsing cost the surface's threads (the process less this thread, which
  // only waits and samples the lock), against what the bare drain's one thread spends reading.
  double surface_cpu = 0, bare_cpu = 0;
  const auto timed_surface = [&] {
    const double p0 = process_cpu_ms(), t0 = thread_cpu_ms();
    const double s = surface.run();
    surface_cpu += process_cpu_ms() - p0 - (thread_cpu_ms() - t0);
    return s;
  };
  const auto timed_bare = [&] {
    const double t0 = thread_cpu_ms();
    const double b = bare_cat();
    bare_cpu += thread_cpu_ms() - t0;
    return b;
  };
  for (auto _ : state) {
    double s = 0, b = 0;
    if (surface_rates.size() % 2 == 0) {
      s = timed_surface();
      b = timed_bare();
    } else {
      b = timed_bare();
      s = timed_surface();
    }
    if (b < 0) {
      state.SkipWithError("pty");
      return;
    }
    state.SetIterationTime(s + b);
    surface_rates.push_back(mb_per_s(s));
    bare_rates.push_back(mb_per_s(b));
    ratios.push_back(b / s);
  }
  usage.report(state, 2.0 * double(state.iterations()));
  surface.report_lock_waits(state);
  state.counters["surface_MBps"] = median(surface_rates);
  state.counters["bare_MBps"] = median(bare_rates);
  state.counters["ratio"] = median(ratios);
  const double mib = double(kFileBytes) / double(1 << 20) * double(state.iterations());
  state.counters["surface_cpu_ms_per_MiB"] = surface_cpu / mib;
  state.counters["bare_cpu_ms_per_MiB"] = bare_cpu / mib;
}
BENCHMARK(BM_SurfaceVsBareCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// The workloads' files, made once per process when first run.
std::map<size_t, std::string> g_workload_paths;
const std::string& workload_file(size_t index) {
  std::string& path = g_workload_paths[index];
  if (path.empty()) {
    path = "/tmp/orvanel-bench-pty-" + std::to_string(::getpid()) + "-" + kWorkloads[index].name;
    std::ofstream(path, std::ios::binary) << kWorkloads[index].make(kWorkloadBytes);
  }
  return path;
}

// bench_e2e's bare drain: blocking reads of 64 KiB until the child closes the slave. Seconds, and
// what the scheduler counted for this thread meanwhile; negative when no pty could be had.
double drain_cat(const std::string& script, uint16_t columns, uint16_t rows, ThreadTime& spent) {
  std::string buf(1 << 16, '\0');
  const auto start = Clock::now();
  auto pty = kel::ptyforge::create_pty_with_spawn(std::string("/bin/sh"), {"-c", script}, std::nullopt, {}, columns,
                                                  rows, 0, 0);
  if (!pty) return -1;
  const int fd = pty.value()->master_fd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const ThreadTime before = task_time("/proc/thread-self");
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;  // EIO: the child closed the slave
  }
  const double elapsed = seconds_since(start);
  spent.add(task_time("/proc/thread-self").less(before));
  return elapsed;
}

void BM_RawWorkloadVsDrain(benchmark::State& state) {
  const size_t index = size_t(state.range(0));
  state.SetLabel(kWorkloads[index].name);
  const std::string script = "stty raw -echo; exec cat " + workload_file(index);
  SurfaceCat surface(script, 80, 24);
  surface.count_threads();
  ThreadTime drained;
  std::vector<double> ratios, surface_rates, drain_rates;
  const double mb = double(kWorkloadBytes) / 1e6;
  for (auto _ : state) {
    double s = 0, d = 0;
    if (ratios.size() % 2 == 0) {
      s = surface.run();
      d = drain_cat(script, 80, 24, drained);
    } else {
      d = drain_cat(script, 80, 24, drained);
      s = surface.run();
    }
    if (d < 0) {
      state.SkipWithError("pty");
      return;
    }
    state.SetIterationTime(s);
    surface_rates.push_back(mb / s);
    drain_rates.push_back(mb / d);
    ratios.push_back(d / s);
  }
  const double runs = double(state.iterations());
  state.counters["surface_MBps"] = median(surface_rates);
  state.counters["drain_MBps"] = median(drain_rates);
  state.counters["ratio"] = median(ratios);
  report(state, drained, "drain", runs);
  report(state, surface.reader(), "reader", runs);
  report(state, surface.pump(), "pump", runs);
}
BENCHMARK(BM_RawWorkloadVsDrain)
    ->DenseRange(0, int(std::size(kWorkloads)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// A pane's start inside an app that already holds the given MiB (a few panes with full
// histories): the time the spawning thread is held, until the child has exec'd.
void BM_SpawnBesideResidentMemory(benchmark::State& state) {
  static std::vector<char> resident;
  resident.assign(size_t(state.range(0)) << 20, 1);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto pty = kel::ptyforge::create_pty_with_spawn("/bin/true", {}, std::nullopt, {}, 80, 24, 0, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!pty.ok()) {
      state.SkipWithError("spawn");
      return;
    }
  }
  benchmark::DoNotOptimize(resident.data());
  resident = {};
}
BENCHMARK(BM_SpawnBesideResidentMemory)->Arg(0)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_sample_made) ::unlink(sample_file().c_str());
  for (const auto& [index, path] : g_workload_paths) ::unlink(path.c_str());
  return 0;
}
