// Picture-in-picture: a pane's live view moves out of its tile into a small window of its own
// that stays above other windows, in the bottom-right corner of the main window's screen, and
// moves back into its tile on "Bring Back" or when that window closes. The model's pipPanelIDs
// tells the tiles which panes are away.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

namespace orvanel {

class AppModel;
class SurfaceRegistry;

class PiPController final : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize kContentSize{460, 300};
  static constexpr QSize kMinimumSize{280, 180};
  static constexpr int kEdgeInset = 24;

  PiPController(AppModel& model, SurfaceRegistry& surfaces);
  ~PiPController() override;

  // Ignored for a pane without a live session and for one already away; the window comes on the
  // next turn of the event loop.
  void popOut(const QUuid& panelID);
  // Closes the pane's window and puts the pane back; with no window only forgets the id.
  void bringBack(const QUuid& panelID);
  QWidget* window(const QUuid& panelID) const { return windows_.value(panelID); }

  // The window's frame with its bottom-right corner kEdgeInset in from the visible area's.
  static QPoint placement(const QRect& visible, const QSize& frame);

 private:
  void present(const QUuid& panelID);
  void finishBringBack(const QUuid& panelID);
  void forget(const QUuid& panelID);

  AppModel& model_;
  SurfaceRegistry& surfaces_;
  QHash<QUuid, QPointer<QWidget>> windows_;
};

}  // namespace orvanel
