// Levelled logging facade of the core. Texts use fmt's "{}" placeholders.
// Formatting happens only when the level is enabled, so trace/debug calls on hot paths cost a
// branch. Tests install a LogCapture to see what was logged.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace kel::log {

enum class Level { trace = 0, debug, info, warn, error, off };

namespace detail {
extern std::atomic<Level> g_threshold;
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

// While alive, every emitted line is recorded here (and not printed). One at a time.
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
