// What bench_e2e runs through the app and bench_pty_throughput through the core alone, and how
// both count what the scheduler spent on a thread, so that their figures read side by side.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../inputs.hpp"

namespace orvanel::bench {

// Each workload is `cat` of this much.
inline constexpr size_t kWorkloadBytes = size_t(16) << 20;

struct Workload {
  const char* name;
  std::string (*make)(size_t);
};
inline constexpr Workload kWorkloads[] = {
    {"ascii", bench_inputs::prose_text},     {"sgr", bench_inputs::sgr_text},
    {"rainbow", bench_inputs::rainbow_text}, {"ansi_art", bench_inputs::ansi_art_text},
    {"clusters", bench_inputs::clusters_text},
};

// What the scheduler counted for a thread: CPU, time runnable but waiting for a CPU, and its
// switches (sleeps, and preemptions by another task).
struct ThreadTime {
  double cpu_ms = 0, wait_ms = 0;
  long voluntary = 0, forced = 0;

  void add(const ThreadTime& t) {
    cpu_ms += t.cpu_ms, wait_ms += t.wait_ms, voluntary += t.voluntary, forced += t.forced;
  }
  ThreadTime less(const ThreadTime& t) const {
    return {cpu_ms - t.cpu_ms, wait_ms - t.wait_ms, voluntary - t.voluntary, forced - t.forced};
  }
};

// `task` is a thread's directory in /proc (/proc/thread-self for the caller).
inline ThreadTime task_time(const std::filesystem::path& task) {
  ThreadTime t;
  double run_ns = 0, wait_ns = 0;
  std::ifstream(task / "schedstat") >> run_ns >> wait_ns;
  t.cpu_ms = run_ns / 1e6;
  t.wait_ms = wait_ns / 1e6;
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atol(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.forced = std::atol(line.c_str() + 27);
  }
  return t;
}

}  // namespace orvanel::bench
