// The quick terminal: one private pane in a frameless panel that drops in near the top of the
// screen under the pointer, from a global hot key or any toggle, and hides when it loses the
// keyboard. Its terminal is never in the sidebar tree, so the sidebar, the command bar and the
// saved session never list it; it lives until its shell exits.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "commandbar/global_hot_key.hpp"

namespace orvanel {

class AppModel;
class PanelHostView;
class SurfaceRegistry;
class TerminalItem;

// The panel's content: a 32-high header ("Quick Terminal" and its close button) over the pane.
class QuickTerminalView final : public QWidget {
 public:
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 420;
  static constexpr int kHeaderHeight = 32;
  static constexpr double kRadius = 14;

  QuickTerminalView(PanelHostView* host, QColor chrome, QColor text, QColor border, std::function<void()> onClose);
  QWidget* closeButton() const { return close_; }
  PanelHostView* host() const;
  // Keeps the host view from going with the panel: it belongs to its session.
  void releaseHost();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QPointer<QWidget> host_;
  QColor chrome_;
  QColor text_;
  QColor border_;
  QWidget* close_;
  std::function<void()> onDeactivate_;
  friend class QuickTerminalController;
};

class QuickTerminalController final : public QObject {
  Q_OBJECT
 public:
  static inline const QString kName = QStringLiteral("Quick Terminal");
  // Its top sits this share of the visible height below the top of the visible area.
  static constexpr double kTopShare = 0.12;

  // Registers the global hot key: Alt+Super+T, in the canary build Ctrl+Alt+Super+T.
  QuickTerminalController(AppModel& model, SurfaceRegistry& surfaces, bool withHotKey = true);
  ~QuickTerminalController() override;

  // A visible panel hides; otherwise show().
  void toggle();
  // Creates the panel if needed, places it on the screen holding the pointer and gives it the keyboard.
  void show();
  void hide();
  bool isKey() const;
  bool isVisible() const;
  QuickTerminalView* panel() const { return panel_; }
  const std::shared_ptr<TerminalItem>& terminal() const { return terminal_; }
  bool handleClosedSession(const TerminalItem& terminal, const QUuid& panelID);
  const GlobalHotKey* hotKey() const { return hotKey_.get(); }

  // Centred horizontally in `visible`, its top kTopShare of the visible height below its top.
  static QPoint placement(const QRect& visible, const QSize& size);

 private:
  QuickTerminalView* ensurePanel();

  AppModel& model_;
  SurfaceRegistry& surfaces_;
  QPointer<QuickTerminalView> panel_;
  std::shared_ptr<TerminalItem> terminal_;
  std::unique_ptr<GlobalHotKey> hotKey_;
};

}  // namespace orvanel
