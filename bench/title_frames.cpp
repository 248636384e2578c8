// A program that sets its title with every frame (an agent's spinner): 200,000 frames, each a new
// title and a short line, through a real pseudo-terminal into a live surface, until the child has
// closed. Beside it the same frames under one unchanging title, which raise no title event: the
// difference in the process's CPU time is what a title costs, the lookup of its owner included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capi/kel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 200000;

std::string frames_path(bool changing) {
  return "/tmp/orvanel-bench-titles-" + std::to_string(::getpid()) + (changing ? "-c" : "-s") + ".txt";
}

std::string frames_file(bool changing) {
  std::string path = frames_path(changing);
  std::ofstream out(path, std::ios::binary);
  // Braille spinner glyphs, as the agents draw them.
  const char* spinner[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C", "\u2834", "\u2826", "\u2827"};
  std::string chunk;
  for (int i = 0; i < kFrames; ++i) {
    chunk += "\x1b]0;";
    chunk += changing ? spinner[i % 8] + std::string(" task ") + std::to_string(i) : spinner[0] + std::string(" task");
    chunk += "\x07\r working " + std::to_string(i) + "\r\n";
    if (chunk.size() > (1 << 20)) {
      out.write(chunk.data(), std::streamsize(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), std::streamsize(chunk.size()));
  return path;
}

class TitleCat {
 public:
  TitleCat() {
    kel_engine_callbacks_s cb{};
    cb.user_data = this;
    cb.wakeup = [](void* u, uint64_t) {
      auto* self = static_cast<TitleCat*>(u);
      if (self->closes_.load() > 0) self->wakeups_after_close_++;
    };
    cb.action = [](void* u, uint64_t, const kel_action_s* a) {
      if (a->kind == KEL_ACTION_TITLE) static_cast<TitleCat*>(u)->titles_++;
    };
    cb.close_surface = [](void* u, uint64_t) { static_cast<TitleCat*>(u)->closes_++; };
    engine_ = kel_engine_new(&cb);
  }
  ~TitleCat() { kel_engine_free(engine_); }
  TitleCat(const TitleCat&) = delete;
  TitleCat& operator=(const TitleCat&) = delete;

  double run(const std::string& file) {
    closes_ = 0;
    wakeups_after_close_ = 0;
    const std::string script = "exec cat " + file;
    const char* args[] = {"-c", script.c_str()};
    kel_surface_config_s config{};
    config.program = "/bin/sh";
    config.columns = 120;
    config.rows = 40;
    config.scrollback_lines = 10000;
    config.args = args;
    config.args_count = 2;
    const auto start = Clock::now();
    kel_surface_t* s = kel_surface_new(engine_, &config);
    while (wakeups_after_close_.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    kel_surface_free(s);
    return elapsed;
  }
  uint64_t titles() const { return titles_.load(); }

 private:
  kel_engine_t* engine_ = nullptr;
  std::atomic<int> closes_{0};
  std::atomic<int> wakeups_after_close_{0};
  std::atomic<uint64_t> titles_{0};
};

// User and system time of this process, the surface's reader thread included.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs in alternating order, so that a machine whose load changes slows both alike.
void BM_TitlePerFrame(benchmark::State& state) {
  static const std::string changing = frames_file(true);
  static const std::string steady = frames_file(false);
  TitleCat cat;
  std::vector<double> titled, untitled, titled_cpu, untitled_cpu, extra_ns;
  uint64_t events = 0;
  const auto timed = [&](const std::string& file, std::vector<double>& wall, std::vector<double>& cpu) {
    const double c0 = cpu_seconds();
    const uint64_t before = cat.titles();
    wall.push_back(cat.run(file));
    cpu.push_back(cpu_seconds() - c0);
    return cat.titles() - before;
  };
  for (auto _ : state) {
    if (titled.size() % 2 == 0) {
      events = timed(changing, titled, titled_cpu);
      timed(steady, untitled, untitled_cpu);
    } else {
      timed(steady, untitled, untitled_cpu);
      events = timed(changing, titled, titled_cpu);
    }
    state.SetIterationTime(titled.back());
    extra_ns.push_back((titled_cpu.back() - untitled_cpu.back()) * 1e9 / kFrames);
  }
  state.counters["titled_ms"] = median(titled) * 1e3;
  state.counters["steady_title_ms"] = median(untitled) * 1e3;
  state.counters["titled_cpu_ms"] = median(titled_cpu) * 1e3;
  state.counters["steady_cpu_ms"] = median(untitled_cpu) * 1e3;
  state.counters["cpu_ns_per_title"] = median(extra_ns);
  state.counters["title_events"] = double(events);
}
BENCHMARK(BM_TitlePerFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(frames_path(true).c_str());
  ::unlink(frames_path(false).c_str());
  return 0;
}
