// Output throughput of a live surface: a child cats a 100 MB file through a real pseudo-terminal
// into the grid, timed until the final wakeup. Next to it the same cat through a bare
// pseudo-terminal whose output is read and thrown away: the ceiling the surface aims for.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "capi/kel.h"
#include "pty/pty.hpp"

namespace {

constexpr size_t kFileBytes = size_t(100) << 20;

// Text lines of varied length, every fourth with colours, like build or test output.
const std::string& sample_file() {
  static const std::string path = [] {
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

struct Counters {
  std::atomic<int> closes{0};
  std::atomic<int> wakeups_after_close{0};
};

void BM_SurfaceCat(benchmark::State& state) {
  const std::string& file = sample_file();
  Counters counters;
  kel_engine_callbacks_s cb{};
  cb.user_data = &counters;
  cb.wakeup = [](void* u, uint64_t) {
    auto* c = static_cast<Counters*>(u);
    if (c->closes.load() > 0) c->wakeups_after_close++;
  };
  cb.close_surface = [](void* u, uint64_t) { static_cast<Counters*>(u)->closes++; };
  kel_engine_t* engine = kel_engine_new(&cb);
  const std::string script = "exec cat " + file;
  for (auto _ : state) {
    counters.closes = 0;
    counters.wakeups_after_close = 0;
    const char* args[] = {"-c", script.c_str()};
    kel_surface_config_s config{};
    config.program = "/bin/sh";
    config.columns = 200;
    config.rows = 50;
    config.scrollback_lines = 10000;
    config.args = args;
    config.args_count = 2;
    kel_surface_t* s = kel_surface_new(engine, &config);
    while (counters.wakeups_after_close.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    kel_surface_free(s);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
  kel_engine_free(engine);
}
BENCHMARK(BM_SurfaceCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BarePtyCat(benchmark::State& state) {
  const std::string& file = sample_file();
  std::string buf(1 << 16, '\0');
  for (auto _ : state) {
    auto pty = kel::ptyforge::create_pty_with_spawn(std::string("/bin/sh"), {"-c", "exec cat " + file}, std::nullopt,
                                                    {}, 200, 50, 0, 0);
    if (!pty) {
      state.SkipWithError("pty");
      return;
    }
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
    state.PauseTiming();
    pty.value().reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_BarePtyCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(sample_file().c_str());
  return 0;
}
