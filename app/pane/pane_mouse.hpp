// The pane's pointer: points to grid cells, clicks to selections or to mouse reports for the
// program, drags with autoscroll, and wheel steps. Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <optional>
#include <set>

#include "pane/pane_images.hpp"

class QMouseEvent;
class QTimer;
class QWheelEvent;

namespace orvanel {

class PanelHostView;
class PanelSession;

namespace mouse {

// A cell of the visible screen: line 0 is the top row.
struct MouseCell {
  int32_t line = 0;
  uint16_t column = 0;
  bool operator==(const MouseCell&) const = default;
};

// Cell size and inset in view points, and the grid's size.
struct CellGeometry {
  double cellWidth = 0;
  double cellHeight = 0;
  double padding = 0;
  uint16_t columns = 0;
  uint16_t rows = 0;
};

// The cell under a point; a point off the grid maps to the nearest edge cell. None only when
// the cell size is unknown.
std::optional<MouseCell> cellAt(const CellGeometry& g, QPointF p);
// True when x lies in the right half of its cell (the middle counts as right), or right of the grid.
bool cellSide(const CellGeometry& g, double x);
// The pane's geometry from its software renderer; none before it started.
std::optional<CellGeometry> cellGeometry(const PanelSession& session);

// The core's button number: 0 left, 1 middle, 2 right; none for other buttons.
std::optional<uint8_t> reportButton(Qt::MouseButton button);

// Counts presses of one series (single, double, triple click, ...). Qt tells double clicks but
// not triple ones, and may deliver a second press and then a double-click event for the same
// press; both arrive here.
class ClickCounter {
 public:
  ClickCounter(int intervalMs, double distance) : intervalMs_(intervalMs), distance_(distance) {}
  // The press's number in its series; none for the double-click event that repeats a press
  // already counted.
  std::optional<int> press(Qt::MouseButton button, QPointF p, uint64_t timestampMs, bool doubleClickEvent);
  // The pointer moved; beyond the distance from the last press, as for Qt, the series ends.
  void moved(QPointF p);

 private:
  int intervalMs_;
  double distance_;
  int count_ = 0;
  Qt::MouseButton button_ = Qt::NoButton;
  QPointF point_;
  uint64_t timestamp_ = 0;
};

// What a left press starts once the terminal has refused it as a report.
struct LeftPress {
  bool contextMenu = false;           // Control-click
  std::optional<uint32_t> selection;  // begin this kind at once (word, line)
  bool anchor = false;                // remember the point; a drag begins a plain selection
};
LeftPress classifyLeftPress(Qt::KeyboardModifiers mods, int clickCount);

// Wheel deltas to whole lines, carrying the fraction to the next event.
class WheelAccumulator {
 public:
  // Precise deltas are points (12 to a line); others are lines. Positive is toward the scrollback.
  int32_t add(double delta, bool precise, bool gestureBegan);
  double carried() const { return carried_; }

 private:
  double carried_ = 0;
};

// The wheel's steps as the device gave them. Qt on X11 turns a wheel rolled with Alt held into
// the other axis; a terminal keeps the roll and reports it with the Alt bit.
struct WheelDeltas {
  QPoint angle;
  QPoint pixel;
};
WheelDeltas deviceWheelDeltas(QPoint angle, QPoint pixel, Qt::KeyboardModifiers mods, bool altSwapsAxes);

// Lines one autoscroll step moves while a selection drag is at y outside a surface of `height`:
// positive above (into the scrollback), negative below, 0 inside.
int32_t autoscrollLines(double y, double height, double lineHeight);

}  // namespace mouse

// Mouse state of one pane view; the view forwards its mouse and wheel events here. The handlers
// answer false for events the view's base class should see.
class PaneMouse final : public QObject {
 public:
  explicit PaneMouse(PanelHostView* view);

  bool press(QMouseEvent* event, bool doubleClickEvent);
  bool move(QMouseEvent* event);
  bool release(QMouseEvent* event);
  bool wheel(QWheelEvent* event);

  bool selectionActive() const { return selectionActive_; }
  bool autoscrolling() const { return autoscrollTimer_ != nullptr; }
  double scrollCarry() const { return wheel_.carried(); }

 protected:
  // Qt asks for a context menu after a right press even when the press was taken; a press
  // reported to the program shows no menu.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<mouse::MouseCell> cellAt(const PanelSession& s, QPointF p) const;
  bool cellSide(const PanelSession& s, double x) const;
  QPointF surfacePoint(const QMouseEvent* event) const;
  bool leftPress(PanelSession& s, QMouseEvent* event, int clicks);
  bool offerPress(PanelSession& s, uint8_t button, QPointF p, Qt::KeyboardModifiers mods);
  void leftDrag(PanelSession& s, QMouseEvent* event);
  bool forwardMotionIfReporting(uint8_t button, QMouseEvent* event);
  void reportRelease(uint8_t button, QMouseEvent* event);
  void startAutoscroll();
  void stopAutoscroll();
  void autoscrollStep();

  PanelHostView* view_;
  mouse::ClickCounter clicks_;
  mouse::WheelAccumulator wheel_;
  std::optional<QPointF> selectionAnchor_;
  bool selectionActive_ = false;
  std::set<uint8_t> reportingButtons_;
  std::optional<mouse::MouseCell> lastReportedCell_;
  std::optional<QPointF> lastDragPoint_;
  bool rightPressReported_ = false;
  // A single click on an inline image: a drag beyond kImageDragDistance drags it out, a release
  // opens the viewer.
  static constexpr double kImageDragDistance = 4;
  struct PendingImage {
    ResolvedImage hit;
    QPointF at;
  };
  std::optional<PendingImage> pendingImageHit_;
  QTimer* autoscrollTimer_ = nullptr;
};

}  // namespace orvanel
