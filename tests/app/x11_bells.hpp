// Bells rung on the X server by any client, as XKB reports them: Xlib's headers stay out of the
// tests' Qt code.
#pragma once

#include <memory>

namespace orvanel::testing {

class X11Bells {
 public:
  X11Bells();
  ~X11Bells();
  X11Bells(const X11Bells&) = delete;
  X11Bells& operator=(const X11Bells&) = delete;

  // False without a server or its XKB extension.
  bool listening() const;
  // Bells the server reported so far, after a round trip.
  int count();

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  int count_ = 0;
};

}  // namespace orvanel::testing
