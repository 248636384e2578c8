// What stands in for the title bar of a frameless window: our own close, minimise and zoom
// circles, the sidebar toggle, and the handle that resizes the sidebar.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace orvanel {

class AppModel;

// Three 12-point circles 8 apart (a row 52 wide) that close, minimise and zoom `window`; with no
// window they do nothing.
class TrafficLights final : public QWidget {
 public:
  static constexpr int kDiameter = 12;
  static constexpr int kSpacing = 8;
  static constexpr int kWidth = 3 * kDiameter + 2 * kSpacing;
  static QColor closeColor() { return QColor::fromRgbF(1.0f, 0.37f, 0.34f); }
  static QColor minimizeColor() { return QColor::fromRgbF(1.0f, 0.74f, 0.18f); }
  static QColor zoomColor() { return QColor::fromRgbF(0.16f, 0.78f, 0.25f); }

  explicit TrafficLights(QWidget* parent = nullptr);
  void setWindow(QWidget* window) { window_ = window; }
  QWidget* window() const { return window_; }
  QAbstractButton* light(int index) const { return lights_[index]; }

 private:
  QPointer<QWidget> window_;
  QAbstractButton* lights_[3];
};

// 26x26, "sidebar.left"; inverts isSidebarCollapsed.
class SidebarToggleButton final : public QAbstractButton {
 public:
  static constexpr int kSide = 26;
  SidebarToggleButton(AppModel& model, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kSide, kSide}; }
  // The glyph and background colours for the current state.
  QColor glyphColor() const;
  QColor backgroundColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  AppModel& model_;
  bool hovered_ = false;
};

// A text button in a capsule on the chrome: white at `fill` behind white text at `ink`.
class CapsuleButton final : public QAbstractButton {
 public:
  struct Look {
    int points;
    QFont::Weight weight;
    int padWidth;  // added to the text's width
    int padHeight;
    double fill;
    double ink;
  };
  CapsuleButton(const QString& text, Look look, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Look look_;
};

// A 9-point band centred on the sidebar's trailing edge: dragging it sets sidebarWidth, a double
// click springs it back to 200; the width is stored only then and when a drag ends.
class SidebarResizeHandle final : public QWidget {
 public:
  static constexpr int kBand = 9;
  static constexpr int kCapsuleInset = 14;
  static constexpr double kMinWidth = 170;
  static constexpr double kMaxWidth = 400;
  static constexpr double kDefaultWidth = 200;
  // The width a drag of `dx` from `start` asks for: the drag rounded half away from zero, clamped.
  static double dragWidth(double start, double dx);

  SidebarResizeHandle(AppModel& model, QWidget* parent = nullptr);
  bool isActive() const { return hovered_ || widthAtDragStart_.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  void storeWidth();
  AppModel& model_;
  bool hovered_ = false;
  std::optional<double> widthAtDragStart_;
  double pressX_ = 0;
};

}  // namespace orvanel
