/*
 * Creates an X window with Xlib beneath the view's top-level window and keeps its place, size and
 * visibility in step with the view. The constructor enters the window id in a process-wide native
 * event filter, then puts Qt event filters on the view and its ancestors; their events drive
 * follow(). Expose events come back through the id map to onExposed. A change of top-level window
 * goes to onParentWindowChanged, since the X window stays a child of the old one.
 */
#include "pane/gpu_window.hpp"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <unordered_map>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace orvanel {

namespace {

// X expose events of the GPU windows, which Qt passes by as windows it does not know.
class ExposeFilter final : public QAbstractNativeEventFilter {
 public:
  static ExposeFilter& get() {
    // Made once, on first use, and never freed; the application object must exist by then.
    static ExposeFilter* filter = [] {
      auto* f = new ExposeFilter();
      QCoreApplication::instance()->installNativeEventFilter(f);
      return f;
    }();
    return *filter;
  }
  std::unordered_map<unsigned long, std::function<void()>> windows;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it lets those match too.
    if ((event->response_type & 0x7f) != XCB_EXPOSE) return false;
    auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
    auto it = windows.find(expose->window);
    // X splits one uncovering into several events, `count` telling how many follow, so only the
    // last redraws. Earlier ones for a known window are swallowed; other windows' events go on to
    // Qt.
    if (it == windows.end() || expose->count != 0) return it != windows.end();
    // Called through a copy, as the handler may destroy its GpuWindow, which erases this map
    // entry.
    const auto redraw = it->second;
    if (redraw) redraw();
    return true;
  }
};

Display* x11Display() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

}  // namespace

GpuWindow::GpuWindow(QWidget* view) : view_(view) {
  Display* display = x11Display();
  QWidget* top = view ? view->window() : nullptr;
  if (!display || !top || !top->windowHandle()) return;
  display_ = display;
  parent_ = static_cast<unsigned long>(top->winId());
  const qreal dpr = view->devicePixelRatioF();
  // Qt measures in logical pixels, X in device pixels: a width of 401 at ratio 1.5 becomes 602.
  // The minimum of 1 matters because X refuses windows of zero size.
  const QPoint at = view->mapTo(top, QPoint(0, 0)) * dpr;
  const int w = std::max(1, int(std::lround(view->width() * dpr)));
  const int h = std::max(1, int(std::lround(view->height() * dpr)));
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask;  // nothing else: the pointer goes on to the pane view
  attributes.background_pixmap = None;
  window_ = XCreateWindow(display, parent_, at.x(), at.y(), unsigned(w), unsigned(h), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &attributes);
  XFlush(display);
  ExposeFilter::get().windows[window_] = [this] {
    if (onExposed) onExposed();
  };
  watchAncestors();
}

GpuWindow::~GpuWindow() {
  if (!window_) return;
  // Erased first, so an expose event still queued for this id cannot reach the dead object.
  ExposeFilter::get().windows.erase(window_);
  XDestroyWindow(static_cast<Display*>(display_), window_);
  XFlush(static_cast<Display*>(display_));
}

void GpuWindow::watchAncestors() {
  for (const QPointer<QWidget>& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  watched_.clear();
  for (QWidget* w = view_; w; w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.push_back(w);
    if (w->isWindow()) break;
  }
  // Must stay last: follow() may end in the handler that replaces this object.
  follow();
}

void GpuWindow::follow() {
  if (!window_ || !view_) return;
  QWidget* top = view_->window();
  if (!top || static_cast<unsigned long>(top->winId()) != parent_) {
    // At once, while the old top-level's X window (this one's parent) still exists. The
    // handler replaces this object.
    if (onParentWindowChanged) onParentWindowChanged();
    return;
  }
  auto* display = static_cast<Display*>(display_);
  const qreal dpr = view_->devicePixelRatioF();
  const QPoint at = view_->mapTo(top, QPoint(0, 0)) * dpr;
  const int w = std::max(1, int(std::lround(view_->width() * dpr)));
  const int h = std::max(1, int(std::lround(view_->height() * dpr)));
  XMoveResizeWindow(display, window_, at.x(), at.y(), unsigned(w), unsigned(h));
  const bool show = view_->isVisible();
  // `mapped_` limits map and unmap requests to real changes.
  if (show && !mapped_) {
    XMapRaised(display, window_);
  } else if (!show && mapped_) {
    XUnmapWindow(display, window_);
  }
  mapped_ = show;
  XFlush(display);
}

bool GpuWindow::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      watchAncestors();
      break;
    // These also come from ancestors, whose moves shift the view within the top-level window
    // without a move event of its own.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      follow();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace orvanel
