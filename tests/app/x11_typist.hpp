// Keys the X server itself presses and lets go (XTest), as if typed: its keymap sets the modifier
// state from the keys held, and it repeats a key held down. Xlib's headers stay out of the tests'
// Qt code.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orvanel::testing {

class X11Typist {
 public:
  X11Typist() = default;
  ~X11Typist();
  X11Typist(const X11Typist&) = delete;
  X11Typist& operator=(const X11Typist&) = delete;

  // Key codes pressed (true) and let go (false), in order; false without a server or XTest.
  bool type(const std::vector<std::pair<uint8_t, bool>>& keys);

 private:
  void* display_ = nullptr;
};

}  // namespace orvanel::testing
