/*
 * Opens its own connection to the X server, asks XKB for bell notifications on the core keyboard,
 * and adds up those that have arrived each time the count is read.
 */
#include "x11_bells.hpp"

#include <X11/XKBlib.h>

namespace orvanel::testing {

struct X11Bells::Connection {
  Display* display = nullptr;
  int xkbEvent = 0;
};

X11Bells::X11Bells() : x_(std::make_unique<Connection>()) {
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int error = 0;
  int reason = 0;
  x_->display = XkbOpenDisplay(nullptr, &x_->xkbEvent, &error, &major, &minor, &reason);
  if (!x_->display) return;
  XkbSelectEvents(x_->display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  XSync(x_->display, False);
}

X11Bells::~X11Bells() {
  if (x_->display) XCloseDisplay(x_->display);
}

bool X11Bells::listening() const { return x_->display != nullptr; }

int X11Bells::count() {
  if (!x_->display) return 0;
  // The server's reply comes after the events it sent earlier, so those are queued by now and the
  // loop drains them without blocking.
  XSync(x_->display, False);
  while (XPending(x_->display) > 0) {
    XEvent event;
    XNextEvent(x_->display, &event);
    if (event.type == x_->xkbEvent && reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbBellNotify) ++count_;
  }
  return count_;
}

}  // namespace orvanel::testing
