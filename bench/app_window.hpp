// The app's main window on an X server, for the benchmarks that drive the real app.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace orvanel::bench {

// Its first viewable top-level of some size, found by its class (its title changes with the pane's,
// and holds a dash the plain window name cannot carry).
inline Window find_main(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    XClassHint hint{};
    XWindowAttributes a{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    const bool ours = hint.res_name && std::strcmp(hint.res_name, "orvanel") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (ours && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 300) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace orvanel::bench
