// Writes the workspace to session.json and one scrollback file per pane, and reads it back.
// A save captures the tree on the main thread and writes on the store's own thread: scrollback
// files first, the document last, files it no longer names after that, so that a crash at any
// moment leaves a document whose files all exist.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/live_pane.hpp"
#include "model/session_format.hpp"
#include "model/sidebar.hpp"

namespace orvanel {

class SessionStore final : public QObject {
  Q_OBJECT
 public:
  // A document or scrollback file beyond these is not read: the core cuts a pane's serialised
  // text at 64 MiB, and a tree of folders and terminals is a small fraction of that. No document
  // beyond it is written either.
  static constexpr qint64 kMaxScrollbackBytes = qint64(64) << 20;
  static constexpr qint64 kMaxSessionBytes = qint64(64) << 20;
  // Panes serialised and written at once during a save.
  static constexpr size_t kWriterThreads = 4;

  // With an empty folder nothing is read or written.
  explicit SessionStore(QString dir, QObject* parent = nullptr);
  ~SessionStore() override;

  const QString& dir() const { return dir_; }
  QString sessionPath() const;
  QString scrollbackDir() const;

  // The restored root list; none without a usable workspace. A document that cannot be decoded
  // is renamed to session.json.corrupt-<time> first, and the scrollback folder beside it to
  // scrollback.corrupt-<time>, so that no save overwrites or removes them.
  std::optional<std::vector<SidebarItem>> load();

  // Captures the tree now and writes it in the background.
  void save(const std::vector<SidebarItem>& items, const PaneSessions* live);
  // The same, written before it returns (the app is quitting).
  void saveNow(const std::vector<SidebarItem>& items, const PaneSessions* live);
  void waitForSaves();
  // Documents written so far.
  int savesWritten() const { return savesWritten_.load(); }

  struct Job;

 signals:
  // On the main thread after each written document.
  void saved();

 private:
  std::unique_ptr<Job> capture(const std::vector<SidebarItem>& items, const PaneSessions* live) const;
  void write(Job& job);
  void dropUnnamed(const QStringList& written);
  void rememberLoadedFiles(const std::vector<ItemRecord>& records, const std::vector<SidebarItem>& items);

  // What each scrollback file holds as this store last wrote it; a pane whose text has not changed
  // keeps its file. Touched only by write(), which never runs twice at once.
  struct StoredFile {
    qint64 size = -1;
    size_t hash = 0;
  };

  QString dir_;
  QThreadPool writer_;
  QHash<QString, StoredFile> files_;
  // The file the last document named for each pane (the loaded one for a restored pane). Set by
  // load() before any save, then by write().
  QHash<QUuid, QString> lastFiles_;
  std::atomic<int> savesWritten_{0};
};

// The tree as records, each folder's missing colour taken from a counter in tree order.
std::vector<SidebarItem> itemsFromRecords(const std::vector<ItemRecord>& records,
                                          const std::function<std::optional<QString>(const QString&)>& scrollback);

}  // namespace orvanel
