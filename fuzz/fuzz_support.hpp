// Helpers shared by the fuzz targets that drive a whole terminal.
#pragma once

#include <cstdlib>
#include <string_view>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel::fuzz {

// Logging off once: formatting every message would drown the run.
inline void quiet_logs() {
  static const bool quiet = [] {
    log::set_threshold(log::Level::off);
    return true;
  }();
  (void)quiet;
}

// Calls f with each line of the input, without its newline.
template <class F>
void each_line(std::string_view input, F&& f) {
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    f(input.substr(0, nl));
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
  }
}

inline void check_cursor_on_screen(const Crosswords& t) {
  const Point c = t.grid.cursor.point;
  if (c.line < 0 || size_t(c.line) >= t.grid.screen_lines || c.column >= t.grid.columns) std::abort();
}

}  // namespace kel::fuzz
