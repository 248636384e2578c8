/*
 * Turns a pane's mouse events into program mouse reports, text selection, image peeks and drags,
 * and scrolling. The functions and counters in `mouse` do the arithmetic on plain values, while
 * `PaneMouse` keeps the gesture's state and talks to the session. A press decides who owns the
 * gesture: the program is offered it first, then an image under the pointer, then the selection.
 * Moves and the release follow what the press recorded, so those records must be set and cleared
 * in step. The session is locked anew for each event, since it can go away in the middle of a
 * gesture.
 */
#include "pane/pane_mouse.hpp"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pane/image_peek_overlay.hpp"
#include "pane/kel_engine.hpp"
#include "pane/pane_clipboard.hpp"
#include "pane/pane_keyboard.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace mouse {

namespace {
// Truncates toward zero and clamps to [0, last]; NaN lands on 0.
int64_t clampIndex(double v, int64_t last) {
  // Written as a negation because `v <= 0` is false for NaN, which would then reach the integer
  // cast.
  if (!(v > 0)) return 0;
  const double t = std::trunc(v);
  // Compared as doubles before the cast: converting an infinite or huge value to an integer is
  // undefined.
  return t >= static_cast<double>(last) ? last : static_cast<int64_t>(t);
}
}  // namespace

std::optional<MouseCell> cellAt(const CellGeometry& g, QPointF p) {
  if (!(g.cellWidth > 0) || !(g.cellHeight > 0)) return std::nullopt;
  // An empty grid gives index 0 here instead of -1, so the clamp keeps a valid range.
  const int64_t lastColumn = std::max<int64_t>(int64_t{g.columns} - 1, 0);
  const int64_t lastLine = std::max<int64_t>(int64_t{g.rows} - 1, 0);
  MouseCell cell;
  // With padding 4 and cells 8 wide, x = 30 gives 26 / 8 = 3.25, column 3. Points in the margin or
  // outside the grid take the nearest edge cell, which lets a drag continue out there.
  cell.column = static_cast<uint16_t>(clampIndex((p.x() - g.padding) / g.cellWidth, lastColumn));
  cell.line = static_cast<int32_t>(clampIndex((p.y() - g.padding) / g.cellHeight, lastLine));
  return cell;
}

// True for the right half of a cell. With padding 4 and cells 8 wide, x = 30 leaves 26 mod 8 = 2,
// the left half; x = 34 leaves 6, the right half.
bool cellSide(const CellGeometry& g, double x) {
  if (!(g.cellWidth > 0)) return false;
  const double offset = x - g.padding;
  if (!(offset >= 0) || !std::isfinite(offset)) return false;
  // Right of the grid is past the last cell, which cellAt gives: a drag into the margin takes
  // the line's last character whatever the pointer's distance from the grid.
  if (g.columns > 0 && offset >= g.cellWidth * g.columns) return true;
  return std::fmod(offset, g.cellWidth) >= g.cellWidth / 2;
}

std::optional<CellGeometry> cellGeometry(const PanelSession& session) {
  // The cells as drawn: the GPU renderer's own when it draws the pane.
  const PanelSession::CellSize m = session.cellSize();
  if (!(m.width > 0) || !(m.height > 0)) return std::nullopt;
  return CellGeometry{m.width, m.height, m.padding, session.lastCols(), session.lastRows()};
}

// These numbers are also the keys of `reportingButtons_` and the literals that press and move
// pass, so they must stay in agreement.
std::optional<uint8_t> reportButton(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::MiddleButton: return 1;
    case Qt::RightButton: return 2;
    default: return std::nullopt;
  }
}

// Gives the press's place in a run of clicks, or none for an event that repeats a press already
// counted. With a 400 ms interval, presses at 1000, 1200 and 1400 ms on one spot count 1, 2, 3.
std::optional<int> ClickCounter::press(Qt::MouseButton button, QPointF p, uint64_t timestampMs,
                                       bool doubleClickEvent) {
  const bool sameButton = count_ > 0 && button == button_;
  // Same button and same timestamp mean the same physical press; counting it again would turn a
  // double click into a triple one.
  if (doubleClickEvent && sameButton && timestampMs == timestamp_) return std::nullopt;
  // For ordinary presses the timestamps are checked for order before they are subtracted, as an
  // unsigned difference would wrap to a huge value.
  bool continues = false;
  if (doubleClickEvent) {
    continues = sameButton;  // Qt already judged time and distance
  } else if (sameButton && timestampMs >= timestamp_ &&
             timestampMs - timestamp_ <= static_cast<uint64_t>(std::max(intervalMs_, 0))) {
    const QPointF d = p - point_;
    continues = std::hypot(d.x(), d.y()) <= distance_;
  }
  // A double-click event with no counted press before it still counts as 2. The count isn't capped
  // at 3.
  count_ = continues ? count_ + 1 : (doubleClickEvent ? 2 : 1);
  button_ = button;
  point_ = p;
  timestamp_ = timestampMs;
  return count_;
}

// Measured from the last press in the same view coordinates that `press` was given. A zero count
// makes the next ordinary press a first click.
void ClickCounter::moved(QPointF p) {
  const QPointF d = p - point_;
  if (std::abs(d.x()) > distance_ || std::abs(d.y()) > distance_) count_ = 0;
}

// Sets one of the three outcomes. Control wins over the click count, and a fourth quick click
// falls to the anchor case, as a single click does.
LeftPress classifyLeftPress(Qt::KeyboardModifiers mods, int clickCount) {
  LeftPress plan;
  if (mods & Qt::ControlModifier) {
    plan.contextMenu = true;
  } else if (clickCount == 2) {
    plan.selection = KEL_SELECTION_SEMANTIC;
  } else if (clickCount == 3) {
    plan.selection = KEL_SELECTION_LINES;
  } else {
    plan.anchor = true;
  }
  return plan;
}

// Returns whole lines and carries the fraction over. Two precise deltas of 8 add 0.67 each: the
// first returns 0, the second reaches 1.33, returns 1 and keeps 0.33.
int32_t WheelAccumulator::add(double delta, bool precise, bool gestureBegan) {
  // A remainder from the previous gesture would make the new one scroll early or late.
  if (gestureBegan) carried_ = 0;
  if (delta == 0 || !std::isfinite(delta)) return 0;
  carried_ += precise ? delta / 12.0 : delta;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // The clamp keeps the cast below within int32; what it cuts off stays carried.
  const double whole = std::clamp(std::trunc(carried_), -kMax, kMax);
  carried_ -= whole;
  return static_cast<int32_t>(whole);
}

// With Alt held, the xcb platform delivers a vertical turn as a horizontal one. Swapping the axes
// back matters because `wheel` reads only y.
WheelDeltas deviceWheelDeltas(QPoint angle, QPoint pixel, Qt::KeyboardModifiers mods, bool altSwapsAxes) {
  if (altSwapsAxes && (mods & Qt::AltModifier)) return {angle.transposed(), pixel.transposed()};
  return {angle, pixel};
}

int32_t autoscrollLines(double y, double height, double lineHeight) {
  // Farther from the surface scrolls faster, up to this many lines a step.
  constexpr double kMaxLinesPerStep = 5;
  if (!(lineHeight > 0)) return 0;
  auto lines = [&](double distance) {
    return static_cast<int32_t>(std::clamp(std::trunc(distance / lineHeight) + 1, 1.0, kMaxLinesPerStep));
  };
  if (y < 0) return lines(-y);
  if (y > height) return -lines(y - height);
  return 0;
}

}  // namespace mouse

using mouse::MouseCell;

namespace {
// Between steps of a selection drag held above or below the surface.
constexpr int kAutoscrollIntervalMs = 50;
// The step's line height when the pane has no software renderer.
constexpr double kFallbackLineHeight = 16;
}  // namespace

// The view is the QObject parent and so deletes this object. The click interval and distance are
// read once, here.
PaneMouse::PaneMouse(PanelHostView* view)
    : QObject(view),
      view_(view),
      clicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
              QGuiApplication::styleHints()->mouseDoubleClickDistance()) {
  view->installEventFilter(this);
}

// Swallows the context menu event of a right press that went to the program, which would otherwise
// open the app's menu as well. A menu asked for from the keyboard still gets through.
bool PaneMouse::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || event->type() != QEvent::ContextMenu || !rightPressReported_) return false;
  if (static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse) return false;
  event->accept();
  return true;
}

std::optional<MouseCell> PaneMouse::cellAt(const PanelSession& s, QPointF p) const {
  auto g = mouse::cellGeometry(s);
  return g ? mouse::cellAt(*g, p) : std::nullopt;
}

bool PaneMouse::cellSide(const PanelSession& s, double x) const {
  auto g = mouse::cellGeometry(s);
  return g && mouse::cellSide(*g, x);
}

// Event positions are relative to the view, while cells and images are relative to the surface
// view inside it.
QPointF PaneMouse::surfacePoint(const QMouseEvent* event) const {
  return view_->surfaceView()->mapFrom(view_, event->position());
}

bool PaneMouse::press(QMouseEvent* event, bool doubleClickEvent) {
  const Qt::MouseButton button = event->button();
  const auto clicks = clicks_.press(button, event->position(), event->timestamp(), doubleClickEvent);
  if (button == Qt::LeftButton) view_->setFocus(Qt::MouseFocusReason);
  // A repeated event is taken without effect, and before the flag below is cleared, so a right
  // press already reported keeps its menu suppressed.
  if (!clicks) return true;
  auto s = view_->session.lock();
  rightPressReported_ = false;
  if (button == Qt::LeftButton) return !s || leftPress(*s, event, *clicks);
  if (!s) return false;
  if (button == Qt::RightButton) {
    rightPressReported_ = offerPress(*s, 2, surfacePoint(event), event->modifiers());
    return rightPressReported_;
  }
  if (button == Qt::MiddleButton) return offerPress(*s, 1, surfacePoint(event), event->modifiers());
  return false;
}

bool PaneMouse::leftPress(PanelSession& s, QMouseEvent* event, int clicks) {
  const QPointF p = surfacePoint(event);
  const mouse::LeftPress plan = mouse::classifyLeftPress(event->modifiers(), clicks);
  if (plan.contextMenu) {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(), event->globalPosition().toPoint(),
                           event->modifiers());
    // Delivered before the call returns, so the event can live on the stack. It passes
    // `eventFilter`, which lets it through because `press` has just cleared `rightPressReported_`.
    QCoreApplication::sendEvent(view_, &menu);
    return true;
  }
  if (offerPress(s, 0, p, event->modifiers())) return true;
  pendingImageHit_.reset();
  // Only a first click can pick an image; a double or triple click on one selects text. What
  // happens to the image is left to the drag or the release.
  if (clicks == 1) {
    if (auto hit = imageAt(s, p)) {
      pendingImageHit_ = PendingImage{std::move(*hit), p};
      return true;
    }
  }
  if (plan.selection) {
    selectionActive_ = true;
    if (auto cell = cellAt(s, p); cell && s.surface()) {
      kel_surface_selection_begin(s.surface(), cell->line, cell->column, *plan.selection, cellSide(s, p.x()));
      s.render();
    }
    return true;
  }
  // A single press only clears the old selection and notes where it fell. `leftDrag` begins a new
  // one on the first move, so a plain click selects nothing.
  selectionActive_ = false;
  selectionAnchor_ = p;
  if (s.surface()) {
    kel_surface_selection_clear(s.surface());
    s.render();
  }
  return true;
}

// The terminal takes a press when a mouse mode is on and Shift is not held.
bool PaneMouse::offerPress(PanelSession& s, uint8_t button, QPointF p, Qt::KeyboardModifiers mods) {
  if (!s.surface()) return false;
  const auto cell = cellAt(s, p);
  if (!cell) return false;
  if (!kel_surface_mouse_button(s.surface(), cell->column, static_cast<uint16_t>(cell->line), button, true,
                                kelMods(mods))) {
    return false;
  }
  s.render();
  // Moves and the release of this button are routed to the program by this entry.
  reportingButtons_.insert(button);
  // Forgetting the last cell lets the first motion after the press be passed on even within the
  // pressed cell.
  lastReportedCell_.reset();
  return true;
}

bool PaneMouse::move(QMouseEvent* event) {
  // A press after a drag, however quick, starts a new selection rather than a word or line one.
  clicks_.moved(event->position());
  const Qt::MouseButtons held = event->buttons();
  if (held & Qt::LeftButton) {
    if (auto s = view_->session.lock()) leftDrag(*s, event);
    return true;
  }
  if (held & Qt::RightButton) return forwardMotionIfReporting(2, event);
  if (held & Qt::MiddleButton) return forwardMotionIfReporting(1, event);
  return false;
}

void PaneMouse::leftDrag(PanelSession& s, QMouseEvent* event) {
  if (forwardMotionIfReporting(0, event)) return;
  const QPointF p = surfacePoint(event);
  if (pendingImageHit_) {
    if (QLineF(pendingImageHit_->at, p).length() > kImageDragDistance) {
      const ResolvedImage hit = std::move(pendingImageHit_->hit);
      // Cleared before the drag starts, or the release would find it and open the peek too.
      pendingImageHit_.reset();
      beginImageDrag(view_, hit);
    }
    return;
  }
  if (!selectionActive_) {
    if (!selectionAnchor_) return;
    selectionActive_ = true;
    // Begins at the point of the press, not the pointer's present place, so the text crossed
    // before this move is included.
    if (auto cell = cellAt(s, *selectionAnchor_); cell && s.surface()) {
      kel_surface_selection_begin(s.surface(), cell->line, cell->column, KEL_SELECTION_SIMPLE,
                                  cellSide(s, selectionAnchor_->x()));
      s.render();
    }
  }
  // Kept for `autoscrollStep`: a pointer held still outside the surface sends no moves.
  lastDragPoint_ = p;
  if (p.y() < 0 || p.y() > view_->surfaceView()->height()) {
    startAutoscroll();
  } else {
    stopAutoscroll();
  }
  if (auto cell = cellAt(s, p); cell && s.surface()) {
    kel_surface_selection_update(s.surface(), cell->line, cell->column, cellSide(s, p.x()));
    s.render();
  }
}

// Motion within one cell is reported once.
bool PaneMouse::forwardMotionIfReporting(uint8_t button, QMouseEvent* event) {
  if (!reportingButtons_.count(button)) return false;
  auto s = view_->session.lock();
  if (!s) return false;
  const auto cell = cellAt(*s, surfacePoint(event));
  if (cell && cell != lastReportedCell_) {
    lastReportedCell_ = cell;
    if (kel_surface_mouse_motion(s->surface(), cell->column, static_cast<uint16_t>(cell->line), button,
                                 kelMods(event->modifiers()))) {
      s->render();
    }
  }
  // True even when nothing was sent, so that `leftDrag` doesn't start a selection in a gesture the
  // program owns.
  return true;
}

bool PaneMouse::release(QMouseEvent* event) {
  const auto button = mouse::reportButton(event->button());
  if (button && reportingButtons_.count(*button)) {
    reportRelease(*button, event);
    return true;
  }
  if (event->button() == Qt::LeftButton) {
    auto s = view_->session.lock();
    // Still pending means the pointer never went past the drag distance: this was a click on the
    // image.
    if (pendingImageHit_) {
      const ResolvedImage hit = std::move(pendingImageHit_->hit);
      pendingImageHit_.reset();
      openImagePeek(view_, hit);
    } else if (s && selectionActive_ && KelEngine::copyOnSelect) {
      copySelectionToClipboard(s->surface(), true);
    }
    selectionAnchor_.reset();
    stopAutoscroll();
  }
  return false;
}

// Shift is left out so that a release is delivered even when Shift went down during the drag.
void PaneMouse::reportRelease(uint8_t button, QMouseEvent* event) {
  if (auto s = view_->session.lock()) {
    if (auto cell = cellAt(*s, surfacePoint(event))) {
      if (kel_surface_mouse_button(s->surface(), cell->column, static_cast<uint16_t>(cell->line), button, false,
                                   kelMods(event->modifiers() & ~Qt::ShiftModifier))) {
        s->render();
      }
    }
  }
  // Done even when the session or the cell is gone; a button left in the set would keep sending
  // later moves to the program.
  reportingButtons_.erase(button);
  lastReportedCell_.reset();
}

bool PaneMouse::wheel(QWheelEvent* event) {
  auto s = view_->session.lock();
  if (!s) return true;
  static const bool altSwapsAxes = QGuiApplication::platformName() == QLatin1String("xcb");
  const mouse::WheelDeltas deltas =
      mouse::deviceWheelDeltas(event->angleDelta(), event->pixelDelta(), event->modifiers(), altSwapsAxes);
  const bool precise = !deltas.pixel.isNull();
  // A notch of a line-based wheel is 120 eighths of a degree and scrolls the desktop's lines per
  // notch; a program that reads the mouse gets one report a notch and scrolls by its own step.
  const bool reported = (kel_surface_mode_bits(s->surface()) & KEL_MODE_MOUSE) &&
                        !(event->modifiers() & Qt::ShiftModifier);
  const double notch = reported ? 1.0 : QGuiApplication::styleHints()->wheelScrollLines();
  // With 3 lines a notch, an angle of 120 gives 3 lines and one of 40 gives 1. Pixel deltas, when
  // present, are used instead.
  const double delta = precise ? deltas.pixel.y() : deltas.angle.y() / 120.0 * notch;
  const int32_t lines = wheel_.add(delta, precise, event->phase() == Qt::ScrollBegin);
  if (lines == 0) return true;
  const QPointF p = view_->surfaceView()->mapFrom(view_, event->position());
  // Without a cell geometry the scroll still goes out, with a default cell.
  const MouseCell cell = cellAt(*s, p).value_or(MouseCell{});
  kel_surface_scroll_wheel(s->surface(), lines, cell.column, static_cast<uint16_t>(cell.line),
                           kelMods(event->modifiers()));
  s->render();
  return true;
}

void PaneMouse::startAutoscroll() {
  // Each move outside the surface calls this; a running timer is left alone so that moves don't
  // put off its next step.
  if (autoscrollTimer_) return;
  autoscrollTimer_ = new QTimer(this);
  autoscrollTimer_->setInterval(kAutoscrollIntervalMs);
  connect(autoscrollTimer_, &QTimer::timeout, this, [this] { autoscrollStep(); });
  autoscrollTimer_->start();
}

void PaneMouse::stopAutoscroll() {
  if (!autoscrollTimer_) return;
  autoscrollTimer_->stop();
  autoscrollTimer_->deleteLater();  // may be inside its own timeout
  // Nulled at once, so a new timer can start before the old one is deleted.
  autoscrollTimer_ = nullptr;
}

void PaneMouse::autoscrollStep() {
  auto s = view_->session.lock();
  if (!s || !selectionActive_ || !lastDragPoint_) {
    stopAutoscroll();
    return;
  }
  const double lineHeight = s->cpuRenderer() ? s->cellSize().height : kFallbackLineHeight;
  const int32_t lines = mouse::autoscrollLines(lastDragPoint_->y(), view_->surfaceView()->height(), lineHeight);
  // The surface may have grown since the last move, so that the point now lies inside it.
  if (lines == 0) {
    stopAutoscroll();
    return;
  }
  kel_surface_scroll(s->surface(), lines);
  // After the scroll the same point lies over other text, so updating with it extends the
  // selection.
  if (auto cell = cellAt(*s, *lastDragPoint_)) {
    kel_surface_selection_update(s->surface(), cell->line, cell->column, cellSide(*s, lastDragPoint_->x()));
  }
  s->render();
}

}  // namespace orvanel
