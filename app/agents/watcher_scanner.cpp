/*
 * Stores a pane's new rows before reporting, so a scan started from within watcherFired would
 * compare with the rows just read. Once the terminal has no watcher the stored rows are dropped,
 * and a later watcher begins with a fresh first scan.
 */
#include "agents/watcher_scanner.hpp"

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

void WatcherScanner::scan(const QUuid& panelID, const QUuid& terminalID, const QStringList& rows) {
  scan(panelID, terminalID, [&rows] { return rows; });
}

void WatcherScanner::scan(const QUuid& panelID, const QUuid& terminalID, const std::function<QStringList()>& readRows) {
  if (!model_) return;
  const Watchers& all = model_->watchers();
  if (std::none_of(all.begin(), all.end(), [&](const Watcher& w) { return w.terminalID == terminalID; })) {
    lastRows_.remove(panelID);
    return;
  }
  const QStringList rows = readRows();
  const auto previous = lastRows_.constFind(panelID);
  if (previous == lastRows_.cend()) {
    lastRows_.insert(panelID, rows);
    return;
  }
  // Copied before insert() overwrites the entry `previous` points to.
  const QStringList before = *previous;
  lastRows_.insert(panelID, rows);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // Rows are compared by position: with "a", "error" before and "error", "b" now, "error" counts
    // as new because row 0 held "a".
    if (rows[i].isEmpty() || (i < before.size() && before[i] == rows[i])) continue;
    const QString row = rows[i].toLower();
    // watcherFired may change the list; each report looks the watcher up again.
    const Watchers watchers = model_->watchers();
    for (const Watcher& w : watchers) {
      if (w.terminalID == terminalID && row.contains(w.pattern.toLower())) model_->watcherFired(w.id);
    }
    if (!model_) return;
  }
}

}  // namespace orvanel
