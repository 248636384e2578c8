// Compares each pane's visible rows with those of its previous scan and reports the watchers of
// the pane's terminal whose pattern a new or changed row holds. Main thread.
#pragma once

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace orvanel {

class AppModel;

class WatcherScanner {
 public:
  explicit WatcherScanner(AppModel& model) : model_(&model) {}

  // The first scan of a pane (since its terminal got a watcher) only remembers the screen; the
  // app makes that scan when the watcher is added.
  // `rows` are the rows as their text reads (PanelSession::visibleReadableRows), so that a pattern
  // selected on screen is found again; the second form reads them only for a watched terminal.
  void scan(const QUuid& panelID, const QUuid& terminalID, const QStringList& rows);
  void scan(const QUuid& panelID, const QUuid& terminalID, const std::function<QStringList()>& readRows);
  void forget(const QUuid& panelID) { lastRows_.remove(panelID); }
  bool remembers(const QUuid& panelID) const { return lastRows_.contains(panelID); }

 private:
  QPointer<AppModel> model_;
  QHash<QUuid, QStringList> lastRows_;
};

}  // namespace orvanel
