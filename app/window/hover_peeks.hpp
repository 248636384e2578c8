// The two previews the pointer brings up without changing the selection: the full sidebar floating
// over a collapsed one, and the live thumbnail card of a pane beside its sidebar row.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvanel {

class AppModel;
class PanelSession;
class SidebarToggleButton;
class SidebarView;
class TrafficLights;

// The floating sidebar: a second SidebarView on a rounded chrome panel with its own window buttons
// and toggle. The insets around the panel count as part of it for the pointer.
class SidebarPeekPanel final : public QWidget {
 public:
  static constexpr int kTopInset = 8;
  static constexpr int kLeadingInset = 6;
  static constexpr int kBottomInset = 10;
  static constexpr int kShadowRoom = 28;
  static constexpr double kRadius = 14;

  SidebarPeekPanel(AppModel& model, SidebarView* sidebar, QWidget* parent = nullptr);
  SidebarView* sidebar() const { return sidebar_; }
  TrafficLights* trafficLights() const { return lights_; }
  SidebarToggleButton* toggleButton() const { return toggle_; }
  // The panel itself, in this widget's coordinates; the rest is room for its shadow.
  QRect panelRect() const;
  // Runs when the pointer leaves the panel.
  std::function<void()> onLeft;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void left();
  AppModel& model_;
  SidebarView* sidebar_;
  TrafficLights* lights_;
  SidebarToggleButton* toggle_;
};

// Where the pane card's centre goes for a row at `row` in content `contentHeight` high: 12 points
// right of the row, following its middle but at least 120 points from the top and the bottom.
QPointF panePeekCentre(const QRectF& row, double contentHeight);

// The pane's current drawing; none before the pane ever started or while its view is too small to
// show anything.
std::optional<QImage> panePeekSnapshot(PanelSession& session);

// The 300x200 card: the last snapshot scaled to fill, or "No output yet"; refreshed every 0.5 s
// while it exists. It never takes the pointer.
class PanePeekView final : public QWidget {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 200;
  static constexpr int kShadowRoom = 28;
  static constexpr int kRefreshMs = 500;
  static inline const QColor kFill = QColor(0x0f, 0x0d, 0x0e);

  PanePeekView(AppModel& model, std::shared_ptr<PanelSession> session, QWidget* parent = nullptr);
  const std::shared_ptr<PanelSession>& session() const { return session_; }
  const std::optional<QImage>& image() const { return image_; }
  QTimer& refreshTimer() { return refresh_; }
  // Takes a snapshot now, as each tick does, unless the pane asked for no frame and kept its size
  // since the last one: the picture would be the same.
  void refresh();
  // Places the card's centre at `centre` of the parent.
  void centreAt(QPointF centre);
  // The card in this widget's coordinates.
  QRect cardRect() const { return QRect(kShadowRoom, kShadowRoom, kWidth, kHeight); }
  // Runs after each tick, so the owner can follow a row that moved.
  std::function<void()> onTick;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppModel& model_;
  std::shared_ptr<PanelSession> session_;
  std::optional<QImage> image_;
  QTimer refresh_;
  // What the last snapshot was taken of.
  struct Taken {
    uint64_t frameRequests = 0;
    QSize size;
    qreal scale = 0;
    bool operator==(const Taken&) const = default;
  };
  std::optional<Taken> taken_;
  // The shadow and the border, drawn once: drawn afresh they were most of a repaint's cost.
  QPixmap shadow_;
  QPixmap border_;
  QColor borderInk_;
};

}  // namespace orvanel
