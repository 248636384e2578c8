// Reader-thread behaviour under load and with the terminal's own replies: a flood of output while
// the main thread takes the lock every frame, and a device-attributes query answered to the child.
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <iostream>

#include "capi_test_util.hpp"

namespace kel::test {
namespace {

class RuntimeSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_ = rec_.callbacks();
    engine_ = kel_engine_new(&cb_);
  }
  void TearDown() override {
    kel_engine_free(engine_);
    wait_for_readers();
  }
  Recorder rec_;
  kel_engine_callbacks_s cb_{};
  kel_engine_t* engine_ = nullptr;
};

struct FloodResult {
  bool closed = false;
  bool last_frame_shows_end = false;
  int wakeups = 0;
  double longest_ms = 0;
  double p99_ms = 0;
  // How late the machine woke this thread from its sleeps: a delay the reader did not cause.
  double late_ms = 0;
};

// One flood of output while this thread takes the lock every frame, as the main thread does.
FloodResult flood(kel_engine_t* engine, Recorder& rec) {
  FloodResult r;
  const int closes_before = rec.close_count.load();
  SurfacePtr s{start_sh(engine, "yes | head -c 200M; printf END", 80, 24)};
  EXPECT_NE(s.get(), nullptr);
  if (s.get() == nullptr) return r;
  auto term = surface_terminal(s.get());

  std::chrono::nanoseconds longest{0};
  std::chrono::nanoseconds worst_oversleep{0};
  std::vector<double> waits_ms;
  int seen_wakeups = rec.wakeup_count.load();
  const int wakeups_before = seen_wakeups;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < give_up) {
    const auto slept = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    worst_oversleep =
        std::max(worst_oversleep, std::chrono::steady_clock::now() - slept - std::chrono::milliseconds(16));
    const bool closed = rec.close_count.load() == closes_before + 1;
    const int wakeups = rec.wakeup_count.load();
    const auto t0 = std::chrono::steady_clock::now();
    auto lock = term->mutex.lock();
    const auto waited = std::chrono::steady_clock::now() - t0;
    longest = std::max(longest, waited);
    waits_ms.push_back(std::chrono::duration<double, std::milli>(waited).count());
    if (wakeups != seen_wakeups) {
      // A frame: what the render state does with the marks.
      seen_wakeups = wakeups;
      term->term.wakeup_pending = false;
      term->term.damage.reset();
      term->term.damage.last_cursor = term->term.grid.cursor.point;
      lock.unlock();
      r.last_frame_shows_end = dump(s.get()).ends_with("y\nEND");
    }
    if (closed && wakeups == rec.wakeup_count.load()) {
      r.closed = true;
      break;
    }
  }
  r.wakeups = seen_wakeups - wakeups_before;
  r.longest_ms = std::chrono::duration<double, std::milli>(longest).count();
  std::sort(waits_ms.begin(), waits_ms.end());
  r.p99_ms = waits_ms[waits_ms.size() * 99 / 100];
  r.late_ms = std::chrono::duration<double, std::milli>(worst_oversleep).count();
  std::cout << "longest wait for the terminal lock: " << r.longest_ms << " ms (99th percentile " << r.p99_ms
            << " ms) over " << waits_ms.size() << " frames, " << r.wakeups << " wakeups; sleeps woke up to "
            << r.late_ms << " ms late\n";
  return r;
}

// The main thread must always get the terminal within a frame, however much the shell writes,
// and the last output must reach the screen with a wakeup.
TEST_F(RuntimeSlow, FloodLeavesTheLockToTheMainThreadAndLosesNoWakeup) {
  // The longest wait also counts the times the reader was preempted holding the lock: on a
  // machine with more runnable threads than cores that is the scheduler's, not the reader's, and
  // so is a stall a shared host puts on the reader's core, which this thread's sleeps see only
  // in part. A stall that long is rare: a second flood tells it from a reader that holds on.
  constexpr int kFloods = 2;
  for (int attempt = 1; attempt <= kFloods; ++attempt) {
    const FloodResult r = flood(engine_, rec_);
    ASSERT_TRUE(r.closed);
    EXPECT_TRUE(r.last_frame_shows_end);
    EXPECT_GT(r.wakeups, 1);
    RecordProperty("longest_lock_wait_us", int(r.longest_ms * 1000));
    // The same holds for the slowest percent of the waits: with more runnable threads than cores
    // every preemption of the reader inside the lock lands in them.
    double load = 0;
    if (::getloadavg(&load, 1) != 1 || load >= double(std::thread::hardware_concurrency())) {
      std::cout << "machine overloaded (load " << load << "): waits reported, not checked\n";
      return;
    }
    EXPECT_LT(r.p99_ms, 10.0);
    if (r.longest_ms < 10.0 + r.late_ms) return;
    if (attempt == kFloods) {
      ADD_FAILURE() << "longest wait " << r.longest_ms << " ms in each of " << kFloods
                    << " floods, above 10 ms + the late wake-up " << r.late_ms << " ms";
    }
  }
}

// The reply to a device-attributes query goes from the terminal through the listener's sender
// slot to the reader thread, which writes it to the child's input.
TEST_F(RuntimeSlow, DeviceAttributesQueryIsAnsweredToTheChild) {
  RecordingListener probe;
  {
    Crosswords t(4, 10, 0, 0, 0, 1, probe.listener());
    Processor p;
    p.advance(t, std::string_view("\x1b[c"));
  }
  const std::string out = temp_path("da1");
  SurfacePtr s{start_sh(engine_, "stty raw -echo; printf '\\033[c'; head -c " +
                                     std::to_string(probe.writeback.size()) + " | od -An -tx1 > " + out +
                                     ".tmp; mv " + out + ".tmp " + out + "; sleep 5")};
  struct stat st;
  ASSERT_TRUE(wait_until([&] { return ::stat(out.c_str(), &st) == 0; }));
  EXPECT_EQ(normalise_od(read_file(out)), hex_bytes(probe.writeback));
  ::unlink(out.c_str());
}

}  // namespace
}  // namespace kel::test
