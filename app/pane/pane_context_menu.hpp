// The pane's context menu: the image menu over an inline image, else the text menu with the link
// under the pointer, watching the selected text, forking the pane and popping it out.
#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include "pane/pane_images.hpp"

class QContextMenuEvent;
class QMenu;

namespace orvanel {

class Folder;
class PanelHostView;
class PanelSession;

// What the fork and pop-out items do; the agents layer and the window fill them in. An unset test
// answers false and an unset action does nothing.
struct PaneMenuHooks {
  // Whether the pane lies in a git repository as far as is known now, none while that is not
  // known; a later answer, when one comes, goes to `answered` on the main thread.
  std::function<std::optional<bool>(const QUuid& panelID, std::function<void(bool)> answered)> canForkPane;
  std::function<bool(const QUuid& panelID)> forkCarriesConversation;
  std::function<bool(const QUuid& panelID)> canForkFromCheckpoint;
  // The folder is the root folder holding the pane's terminal, none at the root.
  std::function<void(const QUuid& panelID, std::shared_ptr<Folder> folder)> forkPane;
  std::function<void(const QUuid& panelID, std::shared_ptr<Folder> folder)> forkFromCheckpoint;
  std::function<void(const QUuid& panelID)> popOut;
  // Opens a link of an allowed scheme; the desktop's default handler unless replaced.
  std::function<bool(const QUrl& url)> openLink;

  static PaneMenuHooks& shared();
};

namespace panemenu {

// The selection's first line without the horizontal white space at its ends; none when empty.
std::optional<QString> watchPattern(const QString& selection);
// At most 24 user-perceived characters, else the first 24 followed by "…".
QString watchLabel(const QString& pattern);
// "Open " and the host as written in a URL, or "Open link" without a host.
QString openLinkTitle(const QUrl& url);
// The text to give a menu item so that it shows `text` as it is.
QString menuItemText(QString text);

}  // namespace panemenu

class PaneContextMenu final : public QObject {
 public:
  explicit PaneContextMenu(PanelHostView* view);

  // The menu for a point of the surface view; none without a session. The caller owns it.
  QMenu* menuFor(QPointF p);
  void popup(QContextMenuEvent* event);

  const std::optional<QUrl>& menuLink() const { return menuLink_; }
  const std::optional<ResolvedImage>& menuImageHit() const { return menuImageHit_; }
  const std::optional<QString>& pendingWatchPattern() const { return pendingWatchPattern_; }

  void openLinkFromMenu();
  void copyLinkFromMenu();
  void addWatcherFromMenu();
  void forkFromMenu();
  void forkFromCheckpointMenu();
  void popOutFromMenu();
  void copyImageFromMenu();
  void saveImageFromMenu();
  void openImageInPreviewFromMenu();

 private:
  QMenu* textMenu(QPointF p);
  void addForkItems(QMenu* menu, const PanelSession& s);
  std::shared_ptr<Folder> forkFolder() const;

  PanelHostView* view_;
  std::optional<QUrl> menuLink_;
  std::optional<ResolvedImage> menuImageHit_;
  std::optional<QString> pendingWatchPattern_;
};

}  // namespace orvanel
