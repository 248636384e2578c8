/*
 * Holds the process-wide log threshold and sends each line either to the active capture or to a
 * coloured stderr logger. The threshold starts from an environment variable and is compared by the
 * callers' inline code, so write() itself does not filter. Throttles share a global epoch: raising
 * it makes each one forget its history on its next call. One mutex guards the capture pointer and
 * the lines behind it.
 */
#include "support/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kel::log {
namespace {

Level initial_threshold() {
  const char* env = std::getenv("ORVANEL_LOG");
  if (env == nullptr) return Level::warn;
  // The order must match Level, because the index is cast to it. Names are compared exactly, and
  // an unknown one falls back to warn.
  static constexpr const char* kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i <= static_cast<int>(Level::off); ++i) {
    if (std::strcmp(env, kNames[i]) == 0) return static_cast<Level>(i);
  }
  return Level::warn;
}

std::mutex g_capture_mutex;
std::vector<LogCapture::Line>* g_capture = nullptr;

spdlog::logger& logger() {
  static std::shared_ptr<spdlog::logger> instance = [] {
    auto l = spdlog::stderr_color_mt("kel");
    // The logger lets everything through, since the threshold has already been applied.
    l->set_level(spdlog::level::trace);
    l->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    return l;
  }();
  return *instance;
}

}  // namespace

std::atomic<Level> detail::g_threshold{initial_threshold()};
std::atomic<uint32_t> detail::g_throttle_epoch{1};

namespace {

// The coarse clock is read without leaving user space and costs a few nanoseconds, which a
// per-byte warning can afford; its tick of a few milliseconds is fine for a one-second interval.
int64_t coarse_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void reset_throttles() { detail::g_throttle_epoch.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::string cut_note(size_t full_length) {
  return full_length > kExcerptBytes ? fmt::format("... ({} bytes in all)", full_length) : std::string();
}

// With a line logged at time 0 and five calls in the next second, those five return false; the
// first call at or after one second returns true with `suppressed` set to 5.
bool Throttle::admit(uint64_t& suppressed) {
  const uint32_t epoch = detail::g_throttle_epoch.load(std::memory_order_relaxed);
  // A new throttle holds epoch 0 while the global one starts at 1, so its first call takes this
  // path too.
  if (epoch_.load(std::memory_order_relaxed) != epoch) {
    epoch_.store(epoch, std::memory_order_relaxed);
    next_ns_.store(0, std::memory_order_relaxed);
    suppressed_.store(0, std::memory_order_relaxed);
  }
  const int64_t now = coarse_now_ns();
  if (now < next_ns_.load(std::memory_order_relaxed)) {
    suppressed_.store(suppressed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return false;
  }
  next_ns_.store(now + kIntervalNs, std::memory_order_relaxed);
  suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
  return true;
}

void set_threshold(Level level) { detail::g_threshold.store(level, std::memory_order_relaxed); }

void write(Level level, std::string_view text) {
  {
    // The lock ends with this block, so printing does not hold up users of the capture.
    std::lock_guard lock(g_capture_mutex);
    if (g_capture != nullptr) {
      g_capture->push_back({level, std::string(text)});
      return;
    }
  }
  // The numbers of trace to error equal spdlog's. The text goes in as an argument, so braces in it
  // are not read as placeholders.
  logger().log(static_cast<spdlog::level::level_enum>(level), "{}", text);
}

LogCapture::LogCapture(Level level) : previous_(threshold()) {
  std::lock_guard lock(g_capture_mutex);
  g_capture = new std::vector<Line>();
  set_threshold(level);
  reset_throttles();
}

LogCapture::~LogCapture() {
  // Deleting and clearing the pointer under the lock means a concurrent write() finds either a
  // live buffer or null.
  std::lock_guard lock(g_capture_mutex);
  delete g_capture;
  g_capture = nullptr;
  set_threshold(previous_);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  // Returns a copy, so the caller can read it while other threads go on logging.
  std::lock_guard lock(g_capture_mutex);
  return g_capture ? *g_capture : std::vector<Line>{};
}

size_t LogCapture::count(std::string_view needle, Level level) const {
  std::lock_guard lock(g_capture_mutex);
  size_t n = 0;
  if (g_capture == nullptr) return 0;
  for (const auto& line : *g_capture) {
    if (line.level >= level && line.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(g_capture_mutex);
  if (g_capture) g_capture->clear();
  reset_throttles();
}

}  // namespace kel::log
