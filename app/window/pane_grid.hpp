// The selected terminal's panes as tiles: columns share the width equally, the panes of a column
// share its height by weight, 8 points apart. A tile rings its pane when the terminal has two
// or more, and carries a handle that drags the pane's weight.
#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace orvanel {

class AppModel;
class PanelHostView;
class SurfaceRegistry;
class TerminalItem;

namespace PanelGridLayout {
constexpr double kSpacing = 8;
// What a tile carries into the layout; a tile without a column value sits in column 0.
struct Tile {
  int column = 0;
  double weight = 1.0;
};
// The frames of the tiles, in their order. Columns are ranked by value (gaps do not count);
// nothing is rounded.
std::vector<QRectF> place(const QRectF& bounds, const std::vector<Tile>& tiles, double spacing = kSpacing);
// The proposal itself; an unspecified dimension becomes 10.
QSizeF sizeThatFits(std::optional<double> width, std::optional<double> height);
}  // namespace PanelGridLayout

class PaneTile;

class PaneGridView final : public QWidget {
 public:
  PaneGridView(AppModel& model, SurfaceRegistry& surfaces, QWidget* parent);
  ~PaneGridView() override;
  void showTerminal(const std::shared_ptr<TerminalItem>& terminal);
  const std::shared_ptr<TerminalItem>& terminal() const { return terminal_; }
  const QList<PaneTile*>& tiles() const { return tiles_; }
  // Places the tiles in the current bounds; runs on every resize and weight change.
  void relayout();
  // The keyboard to the terminal's focused pane.
  void focusModelPane();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void scheduleRebuild();
  void rebuild();
  void detachPanes();
  void takeFocusFrom(QWidget* old, QWidget* now);

  AppModel& model_;
  SurfaceRegistry& surfaces_;
  std::shared_ptr<TerminalItem> terminal_;
  QList<QMetaObject::Connection> connections_;
  QList<PaneTile*> tiles_;
  bool rebuildPending_ = false;
  bool detaching_ = false;
};

// One pane: its view inset in a rounded tile, the focus ring over it, the resize handle at the
// bottom. A click anywhere on it focuses the pane.
class PaneTile final : public QWidget {
 public:
  static constexpr double kRadius = 12;
  static constexpr int kContentInset = 6;  // keeps the view's square corners inside the ring
  static constexpr int kHandleHeight = 9;
  static constexpr double kWeightPerPoint = 1.0 / 200;

  PaneTile(AppModel& model, const std::shared_ptr<TerminalItem>& terminal, const QUuid& panelID, QWidget* parent);
  const QUuid& panelID() const { return panelID_; }
  void setHost(PanelHostView* host);
  PanelHostView* host() const;
  QWidget* resizeHandle() const { return handle_; }
  bool showsRing() const;
  bool isFocusedPane() const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppModel& model_;
  std::shared_ptr<TerminalItem> terminal_;
  QUuid panelID_;
  QPointer<QWidget> host_;  // the pane view belongs to its session
  QWidget* handle_;
};

}  // namespace orvanel
