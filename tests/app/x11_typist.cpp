/*
 * Opens a display on first use, keeps it for later calls, and plays key presses and releases
 * through XTest.
 */
#include "x11_typist.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvanel::testing {

X11Typist::~X11Typist() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool X11Typist::type(const std::vector<std::pair<uint8_t, bool>>& keys) {
  if (!display_) display_ = XOpenDisplay(nullptr);
  auto* d = static_cast<Display*>(display_);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor)) return false;
  for (const auto& [code, down] : keys) XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  // Xlib buffers the faked events; this sends them and waits until the server has processed the
  // requests.
  XSync(d, False);
  return true;
}

}  // namespace orvanel::testing
