// Helpers shared by the fuzz targets that drive a whole terminal.
#pragma once

#include <cstdint>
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

// A new pane size from up to four bytes: lines, columns, and the cell's width and height in pixels
// (a zero byte keeps a zero, as a pane not yet laid out has).
inline void resize_from(Crosswords& t, std::string_view bytes) {
  const auto at = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : uint8_t(0); };
  const uint16_t lines = uint16_t(1 + at(0) % 24), columns = uint16_t(1 + at(1) % 60);
  t.resize(WindowSize{lines, columns, uint16_t(columns * (at(2) % 32)), uint16_t(lines * (at(3) % 48))});
}

inline void check_cursor_on_screen(const Crosswords& t) {
  const Point c = t.grid.cursor.point;
  if (c.line < 0 || size_t(c.line) >= t.grid.screen_lines || c.column >= t.grid.columns) std::abort();
}

}  // namespace kel::fuzz
