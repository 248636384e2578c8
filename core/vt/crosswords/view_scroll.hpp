// How the view over the scrollback is asked to move. The text never moves; only the grid's
// display offset does.
#pragma once

#include <cstdint>

namespace kel {

struct ViewScroll {
  enum class Kind : uint8_t {
    ByLines,         // by `lines`; positive values go back into the history
    OnePageBack,     // one screen height back
    OnePageForward,  // one screen height forward
    ToOldest,        // to the oldest history line
    ToLive,          // back to the live screen
  };
  Kind kind = Kind::ToLive;
  int32_t lines = 0;

  static constexpr ViewScroll by_lines(int32_t n) { return {Kind::ByLines, n}; }
  static constexpr ViewScroll one_page_back() { return {Kind::OnePageBack, 0}; }
  static constexpr ViewScroll one_page_forward() { return {Kind::OnePageForward, 0}; }
  static constexpr ViewScroll to_oldest() { return {Kind::ToOldest, 0}; }
  static constexpr ViewScroll to_live() { return {Kind::ToLive, 0}; }
};

}  // namespace kel
