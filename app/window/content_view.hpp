// The main window's content: the chrome background, the sidebar (or its collapsed strip), the
// terminal area with the selected terminal's panes or the empty state, the window buttons, the
// sidebar toggle and resize handle, and the floating layers stacked above.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

namespace orvanel {

class AppModel;
class ChromeBackground;
class CollapsedSidebarStrip;
class PaneGridView;
class PanePeekView;
class SidebarPeekPanel;
class SidebarResizeHandle;
class SidebarToggleButton;
class SidebarView;
class SurfaceRegistry;
class TrafficLights;

// "No terminal open" and a button that makes one at the sidebar's root.
class EmptyStateView final : public QWidget {
 public:
  EmptyStateView(AppModel& model, QWidget* parent);
  QWidget* newTerminalButton() const { return button_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* button_;
};

class ContentView final : public QWidget {
 public:
  static constexpr int kAreaInset = 10;
  static constexpr int kLeadingExpanded = 2;
  static constexpr int kLeadingCollapsed = 8;
  static constexpr int kStripWidth = 44;
  static constexpr QPoint kTogglePosition{88, 4};
  // The window buttons sit left of the toggle, centred on its middle.
  static constexpr QPoint kLightsPosition{14, 4 + 13 - 6};
  static constexpr int kEdgeGrip = 5;

  // The floating layers, bottom to top.
  enum class Overlay { sidebarPeek, panePeek, commandBar, themePicker, themeStudio, imagePeek };
  static constexpr int kOverlayCount = 6;

  ContentView(AppModel& model, SurfaceRegistry& surfaces, QWidget* parent);

  // The colour index of the root folder holding the selected terminal; none at the root or with
  // nothing selected.
  std::optional<int> selectedSpaceIndex() const;
  // A layer's slot: fills the content, above every lower layer. Shown while its content is set
  // and the model says the layer is open.
  QWidget* overlaySlot(Overlay overlay) const { return overlays_[static_cast<size_t>(overlay)]; }
  void setOverlayContent(Overlay overlay, QWidget* content);
  bool isOverlayShown(Overlay overlay) const;

  PaneGridView* paneGrid() const { return grid_; }
  EmptyStateView* emptyState() const { return empty_; }
  SidebarView* sidebar() const { return sidebar_; }
  CollapsedSidebarStrip* strip() const { return strip_; }
  // The floating sidebar over the strip: shown while collapsed and peeking.
  SidebarPeekPanel* sidebarPeek() const { return peek_; }
  bool isSidebarPeeking() const { return isSidebarPeeking_; }
  void setSidebarPeeking(bool peeking);
  // The card of the pane a sidebar row previews; none while no card shows.
  PanePeekView* panePeek() const;
  ChromeBackground* background() const { return background_; }
  TrafficLights* trafficLights() const { return lights_; }
  SidebarToggleButton* toggleButton() const { return toggle_; }
  SidebarResizeHandle* resizeHandle() const { return handle_; }
  QRect terminalArea() const;

  // Lays every part out for the current size and model; runs on resize and on model changes.
  void relayout();

  // A small widget in the row of the sidebar toggle, 8 points right of it and centred on it, on
  // screen only while the sidebar is expanded (the update pill). It shows and hides itself.
  void setToggleAccessory(QWidget* accessory);
  static constexpr int kAccessorySpacing = 8;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  void followSelection();
  void followTree();
  void refreshOverlays();
  void refreshPanePeek();
  void placePanePeek();
  QWidget* peekAnchor() const;
  Qt::Edges edgesAt(const QPoint& pos) const;

  AppModel& model_;
  SurfaceRegistry& surfaces_;
  ChromeBackground* background_;
  SidebarView* sidebar_;
  CollapsedSidebarStrip* strip_;
  PaneGridView* grid_;
  EmptyStateView* empty_;
  SidebarResizeHandle* handle_;
  TrafficLights* lights_;
  SidebarToggleButton* toggle_;
  // Holds the accessory and takes its size (none while it is hidden), so it never covers the
  // sidebar's top when there is nothing to show.
  QWidget* accessoryRow_;
  QPointer<QWidget> accessory_;
  SidebarPeekPanel* peek_;
  bool isSidebarPeeking_ = false;
  QPointer<PanePeekView> card_;
  std::array<QWidget*, kOverlayCount> overlays_{};
  std::array<QPointer<QWidget>, kOverlayCount> overlayContent_{};
  QList<QMetaObject::Connection> folderConnections_;
};

}  // namespace orvanel
