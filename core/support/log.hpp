// Levelled logging facade of the core. Texts use fmt's "{}" placeholders.
// Formatting happens only when the level is enabled, so trace/debug calls on hot paths cost a
// branch. Tests install a LogCapture to see what was logged.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kel::log {

enum class Level { trace = 0, debug, info, warn, error, off };

namespace detail {
extern std::atomic<Level> g_threshold;
extern std::atomic<uint32_t> g_throttle_epoch;
}  // namespace detail

// Lowest level that is emitted. Reads are relaxed and inline, so a call that logs nothing costs a
// load and a branch; set once at start-up or by tests.
inline Level threshold() { return detail::g_threshold.load(std::memory_order_relaxed); }
void set_threshold(Level level);
void write(Level level, std::string_view text);

template <class... A>
inline void emit(Level level, fmt::format_string<A...> f, A&&... args) {
  if (level < threshold()) return;
  write(level, fmt::format(f, std::forward<A>(args)...));
}

template <class... A> inline void trace(fmt::format_string<A...> f, A&&... a) { emit(Level::trace, f, std::forward<A>(a)...); }
template <class... A> inline void debug(fmt::format_string<A...> f, A&&... a) { emit(Level::debug, f, std::forward<A>(a)...); }
template <class... A> inline void info(fmt::format_string<A...> f, A&&... a) { emit(Level::info, f, std::forward<A>(a)...); }
template <class... A> inline void warn(fmt::format_string<A...> f, A&&... a) { emit(Level::warn, f, std::forward<A>(a)...); }
template <class... A> inline void error(fmt::format_string<A...> f, A&&... a) { emit(Level::error, f, std::forward<A>(a)...); }

// A payload quoted in a log line is cut to this many bytes: a program can send strings of many
// megabytes, and a line that quotes them whole costs that much again, several times over.
inline constexpr size_t kExcerptBytes = 256;
inline std::string_view excerpt(std::string_view payload) { return payload.substr(0, kExcerptBytes); }
// Written after an excerpt: nothing when the payload fitted, else a note with its full length.
std::string cut_note(size_t full_length);

// The rule for every warning that program output can trigger: a program can trigger it once per
// byte or sequence, millions of times a second. Each call site keeps one Throttle (a function-local
// static): the first occurrence is logged whole; later ones are only counted, and at most once a
// second the latest is logged with the count of those that were not. The text of a suppressed
// occurrence is never formatted.
class Throttle {
 public:
  constexpr Throttle() = default;
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // `make_text()` gives the line; it is called only for a line that is logged.
  template <class F>
  void emit_with(Level level, F&& make_text) {
    if (level < threshold()) return;
    uint64_t suppressed = 0;
    if (!admit(suppressed)) return;
    std::string text = make_text();
    if (suppressed > 0) fmt::format_to(std::back_inserter(text), " ({} more like it not logged)", suppressed);
    write(level, text);
  }
  template <class... A>
  void emit(Level level, fmt::format_string<A...> f, A&&... args) {
    emit_with(level, [&] { return fmt::format(f, std::forward<A>(args)...); });
  }
  template <class... A> void info(fmt::format_string<A...> f, A&&... a) { emit(Level::info, f, std::forward<A>(a)...); }
  template <class... A> void warn(fmt::format_string<A...> f, A&&... a) { emit(Level::warn, f, std::forward<A>(a)...); }

  // The interval between two lines of one call site.
  static constexpr int64_t kIntervalNs = 1'000'000'000;

 private:
  // True when this occurrence is to be logged, with the number counted since the last one.
  bool admit(uint64_t& suppressed);

  // Unsynchronised counts: under a flood from several threads at once a few may be lost, which
  // costs nothing that matters and keeps the per-byte path to plain loads and stores.
  std::atomic<int64_t> next_ns_{0};
  std::atomic<uint64_t> suppressed_{0};
  std::atomic<uint32_t> epoch_{0};
};

// While alive, every emitted line is recorded here (and not printed). One at a time. Starting a
// capture, and clearing it, lets every Throttle log its next occurrence whole.
class LogCapture {
 public:
  struct Line {
    Level level;
    std::string text;
  };
  explicit LogCapture(Level threshold = Level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  // Number of recorded lines at `level` or above whose text contains `needle`.
  size_t count(std::string_view needle, Level level = Level::trace) const;
  void clear();

 private:
  Level previous_;
};

}  // namespace kel::log
