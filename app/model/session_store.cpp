#include "model/session_store.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/private_files.hpp"

namespace orvanel {

namespace {

const QString kSessionFile = QStringLiteral("session.json");
const QString kScrollbackFolder = QStringLiteral("scrollback");

// Stored names are plain file names inside the scrollback folder, nothing that leads out of it.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::shared_ptr<TerminalItem> terminalFromRecord(const TerminalRecord& r,
                                                 const std::function<std::optional<QString>(const QString&)>& read) {
  std::vector<std::vector<SavedPane>> grid;
  for (const auto& column : r.columns) {
    std::vector<SavedPane> panes;
    for (const auto& p : column) {
      SavedPane saved{p.cwd, p.title, p.weight, std::nullopt};
      if (p.scrollbackFile) saved.scrollback = read(*p.scrollbackFile);
      panes.push_back(std::move(saved));
    }
    grid.push_back(std::move(panes));
  }
  std::optional<GridPosition> focused;
  if (r.focusedColumn && r.focusedRow) focused = GridPosition{*r.focusedColumn, *r.focusedRow};
  auto t = std::make_shared<TerminalItem>(r.name, r.isExpanded, focused, grid);
  t->setCustomTitle(r.customTitle);
  if (r.worktree && QFileInfo::exists(r.worktree->path)) t->setWorktree(r.worktree);
  return t;
}

SidebarItem itemFromRecord(const ItemRecord& r, int& nextColor,
                           const std::function<std::optional<QString>(const QString&)>& read) {
  if (r.terminal) return SidebarItem::of(terminalFromRecord(*r.terminal, read));
  const FolderRecord& f = *r.folder;
  // The colour is settled before the children: a folder numbers before those inside it.
  const int color = f.colorIndex ? *f.colorIndex : nextColor++;
  auto folder = std::make_shared<Folder>(f.name, color);
  folder->setExpanded(f.isExpanded);
  std::vector<SidebarItem> children;
  for (const auto& child : f.children) children.push_back(itemFromRecord(child, nextColor, read));
  folder->setChildren(std::move(children));
  return SidebarItem::of(folder);
}

}  // namespace

std::vector<SidebarItem> itemsFromRecords(const std::vector<ItemRecord>& records,
                                          const std::function<std::optional<QString>(const QString&)>& scrollback) {
  int nextColor = 0;
  std::vector<SidebarItem> items;
  for (const auto& r : records) items.push_back(itemFromRecord(r, nextColor, scrollback));
  return items;
}

// ---------------------------------------------------------------------------------------------
// Saving

namespace {

// A save that fails is told: the user would otherwise quit believing the workspace kept.
void warnNotSaved(const QString& what, int error) {
  qWarning("orvanel: the workspace was not saved: %s%s%s; the last saved one stays", qPrintable(what),
           error ? ": " : "", error ? std::strerror(error) : "");
}

}  // namespace

// What the main thread hands the writer: the records, and for each pane in tree order where its
// text and directory come from. The live handles go back to the main thread to be released.
struct SessionStore::Job {
  struct Pane {
    QUuid id;
    std::shared_ptr<LivePane> live;
    std::optional<QString> pending;
  };
  std::vector<ItemRecord> items;
  std::vector<Pane> panes;
};

namespace {

QString fileNameOf(const QUuid& pane) { return paneIdText(pane) + QStringLiteral(".txt"); }

template <typename F>
void forEachPane(std::vector<ItemRecord>& items, F&& f) {
  for (auto& item : items) {
    if (item.folder) forEachPane(item.folder->children, f);
    if (!item.terminal) continue;
    for (auto& column : item.terminal->columns) {
      for (auto& pane : column) f(pane);
    }
  }
}

ItemRecord recordOf(const SidebarItem& item, const PaneSessions* live, std::vector<SessionStore::Job::Pane>& panes) {
  ItemRecord out;
  if (item.folder) {
    FolderRecord f{item.folder->name(), item.folder->isExpanded(), item.folder->colorIndex(), {}};
    for (const auto& child : item.folder->children()) f.children.push_back(recordOf(child, live, panes));
    out.folder = std::move(f);
    return out;
  }
  const TerminalItem& t = *item.terminal;
  TerminalRecord r;
  r.name = t.name();
  r.customTitle = t.customTitle();
  r.isExpanded = t.isExpanded();
  if (const auto pos = t.position(t.focusedPanelID())) {
    r.focusedColumn = pos->column;
    r.focusedRow = pos->row;
  }
  for (const auto& column : t.columns()) {
    std::vector<PaneRecord> records;
    for (const auto& panel : column.panels) {
      PaneRecord p;
      if (t.panelWorkingDirs().contains(panel.id)) p.cwd = t.panelWorkingDirs().value(panel.id);
      if (t.panelTitles().contains(panel.id)) p.title = t.panelTitles().value(panel.id);
      p.weight = t.panelWeights().value(panel.id, 1.0);
      records.push_back(std::move(p));
      std::optional<QString> pending;
      if (const QString text = t.panelScrollback().value(panel.id); !text.isEmpty()) pending = text;
      panes.push_back({panel.id, live ? live->existing(panel.id) : nullptr, std::move(pending)});
    }
    r.columns.push_back(std::move(records));
  }
  r.worktree = t.worktree();
  out.terminal = std::move(r);
  return out;
}

}  // namespace

SessionStore::SessionStore(QString dir, QObject* parent) : QObject(parent), dir_(std::move(dir)) {
  writer_.setMaxThreadCount(1);
}

SessionStore::~SessionStore() { writer_.waitForDone(); }

QString SessionStore::sessionPath() const { return dir_ + QLatin1Char('/') + kSessionFile; }
QString SessionStore::scrollbackDir() const { return dir_ + QLatin1Char('/') + kScrollbackFolder; }

std::unique_ptr<SessionStore::Job> SessionStore::capture(const std::vector<SidebarItem>& items,
                                                         const PaneSessions* live) const {
  auto job = std::make_unique<Job>();
  for (const auto& item : items) job->items.push_back(recordOf(item, live, job->panes));
  return job;
}

void SessionStore::save(const std::vector<SidebarItem>& items, const PaneSessions* live) {
  if (dir_.isEmpty()) return;
  std::shared_ptr<Job> job = capture(items, live);
  writer_.start([this, job]() mutable {
    write(*job);
    // The live handles may be the last owners of closed panes: they are released where panes live.
    QMetaObject::invokeMethod(this, [this, job = std::move(job)] { emit saved(); }, Qt::QueuedConnection);
  });
}

void SessionStore::saveNow(const std::vector<SidebarItem>& items, const PaneSessions* live) {
  if (dir_.isEmpty()) return;
  auto job = capture(items, live);
  writer_.waitForDone();
  write(*job);
  emit saved();
}

void SessionStore::waitForSaves() { writer_.waitForDone(); }

void SessionStore::write(Job& job) {
  const QString scrollback = scrollbackDir();
  if (!ensurePrivateDirectory(dir_)) {
    warnNotSaved(QStringLiteral("its folder %1 cannot be made").arg(dir_), errno);
    return;
  }
  // A "scrollback" that is no folder holds no text a document could name: the tree is still saved,
  // or no change to the workspace would ever be kept again.
  const bool hasFolder = ensurePrivateDirectory(scrollback);
  const int folderError = hasFolder ? 0 : errno;

  // Each pane is serialised under its own terminal's lock and written to its own file, so panes
  // go in parallel; the reader thread of a pane waits only while that pane is serialised.
  struct Written {
    std::optional<QString> cwd;
    std::optional<QString> file;
    StoredFile stored;   // what the file holds now
    QString kept;        // the file that last held the pane's text
    bool fresh = false;  // written by this save
  };
  std::vector<Written> written(job.panes.size());
  for (size_t i = 0; i < job.panes.size(); ++i) {
    written[i].stored = files_.value(fileNameOf(job.panes[i].id));
    written[i].kept = lastFiles_.value(job.panes[i].id);
  }
  std::atomic<size_t> next{0};
  std::atomic<int> unsaved{0};
  std::atomic<int> unsavedError{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < job.panes.size();) {
      const Job::Pane& pane = job.panes[i];
      PaneCapture live = pane.live ? pane.live->capture() : PaneCapture{};
      written[i].cwd = live.cwd;
      std::optional<QByteArray> text = live.text;
      if (!text || text->isEmpty()) text = pane.pending ? std::optional(pane.pending->toUtf8()) : std::nullopt;
      if (!text) continue;
      if (!hasFolder) {
        unsavedError.store(folderError);
        unsaved.fetch_add(1);
        continue;
      }
      const QString name = fileNameOf(pane.id);
      const QString path = scrollback + QLatin1Char('/') + name;
      // Most saves follow a change to the tree, not to the text: a file that still holds this
      // text is not written again (a save of twenty full panes is tens of megabytes to sync).
      const StoredFile now{text->size(), size_t(qHash(QByteArrayView(*text), QHashSeed::globalSeed()))};
      StoredFile& stored = written[i].stored;
      if (stored.size == now.size && stored.hash == now.hash && QFileInfo(path).size() == now.size) {
        written[i].file = name;
        continue;
      }
      stored = {};
      // A file that could not be written is not named: the document never points at a missing file.
      if (writeFileAtomically(path, *text, scrollback + QStringLiteral("/.") + name + QStringLiteral(".tmp"), false)) {
        written[i].file = name;
        written[i].fresh = true;
        stored = now;
        continue;
      }
      unsavedError.store(errno);
      unsaved.fetch_add(1);
      if (const QString kept = written[i].kept; !kept.isEmpty() && QFileInfo(scrollback + QLatin1Char('/') + kept).isFile()) {
        // The disk is full, say: the file that last held this pane's text stays named, so its
        // older text survives instead of being removed with the files no document names.
        written[i].file = kept;
      }
    }
  };
  const size_t helpers = std::min<size_t>(job.panes.size(), kWriterThreads) - (job.panes.empty() ? 0 : 1);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < helpers; ++k) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (unsaved.load() > 0) {
    qWarning("orvanel: the text of %d pane(s) was not saved in %s%s%s",
             unsaved.load(), qPrintable(scrollback), unsavedError.load() ? ": " : "",
             unsavedError.load() ? std::strerror(unsavedError.load()) : "");
  }
  files_.clear();
  for (const Written& w : written) {
    if (w.file && w.stored.size >= 0) files_.insert(*w.file, w.stored);
  }
  // The renames above become durable together, before the document that names their files.
  syncDirectory(scrollback);

  QSet<QString> referenced;
  size_t index = 0;
  forEachPane(job.items, [&](PaneRecord& record) {
    const Written& w = written[index++];
    if (w.cwd) record.cwd = w.cwd;
    record.scrollbackFile = w.file;
    if (w.file) referenced.insert(*w.file);
  });
  const QByteArray document = encodeSession(job.items);
  // The next start would set a document it cannot read aside as corrupt, and the whole workspace
  // with it: the last one it can read stays instead.
  const bool readable = document.size() <= kMaxSessionBytes;
  if (!readable) {
    qWarning("orvanel: the workspace was not saved: its document of %lld bytes is over the %lld a start reads",
             static_cast<long long>(document.size()), static_cast<long long>(kMaxSessionBytes));
  }
  const bool stored = readable && writeFileAtomically(sessionPath(), document);
  if (readable && !stored) warnNotSaved(sessionPath() + QStringLiteral(" cannot be written"), errno);
  if (!stored) {
    QStringList fresh;
    for (const Written& w : written) {
      if (w.fresh) fresh << *w.file;
    }
    dropUnnamed(fresh);
    return;
  }
  savesWritten_.fetch_add(1);
  lastFiles_.clear();
  for (size_t i = 0; i < job.panes.size(); ++i) {
    if (written[i].file) lastFiles_.insert(job.panes[i].id, *written[i].file);
  }
  // Only now may the files of earlier saves go.
  const QDir folder(scrollback);
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!referenced.contains(name)) QFile::remove(folder.filePath(name));
  }
}

// The files a save wrote before its document failed (a full disk, a read-only folder) are named by
// no document unless the one on disk names them: left, they would hold the space the next save
// needs, and every run would add its own. Without a readable document to tell, all stay.
void SessionStore::dropUnnamed(const QStringList& written) {
  if (written.isEmpty()) return;
  std::vector<ItemRecord> records;
  const QString path = sessionPath();
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
    const auto bytes = readRegularFile(path, kMaxSessionBytes);
    auto decoded = bytes ? decodeSession(*bytes) : std::nullopt;
    if (!decoded) return;
    records = std::move(*decoded);
  }
  QSet<QString> named;
  forEachPane(records, [&](PaneRecord& record) {
    if (record.scrollbackFile) named.insert(*record.scrollbackFile);
  });
  for (const QString& name : written) {
    if (named.contains(name)) continue;
    QFile::remove(scrollbackDir() + QLatin1Char('/') + name);
    files_.remove(name);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

// Each restored pane's file, walked in the order the restoring constructor takes the panes (empty
// columns left out): a save that cannot write the pane's own file names this one instead.
void SessionStore::rememberLoadedFiles(const std::vector<ItemRecord>& records, const std::vector<SidebarItem>& items) {
  for (size_t i = 0; i < records.size() && i < items.size(); ++i) {
    const ItemRecord& record = records[i];
    const SidebarItem& item = items[i];
    if (record.folder && item.folder) {
      rememberLoadedFiles(record.folder->children, item.folder->children());
      continue;
    }
    if (!record.terminal || !item.terminal) continue;
    std::vector<const PaneRecord*> panes;
    for (const auto& column : record.terminal->columns) {
      for (const auto& pane : column) panes.push_back(&pane);
    }
    const std::vector<QUuid> ids = item.terminal->panelIDs();
    for (size_t k = 0; k < panes.size() && k < ids.size(); ++k) {
      const auto& file = panes[k]->scrollbackFile;
      if (file && item.terminal->panelScrollback().contains(ids[k])) lastFiles_.insert(ids[k], *file);
    }
  }
}

std::optional<std::vector<SidebarItem>> SessionStore::load() {
  if (dir_.isEmpty()) return std::nullopt;
  const QString path = sessionPath();
  if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return std::nullopt;
  const auto bytes = readRegularFile(path, kMaxSessionBytes);
  const auto records = bytes ? decodeSession(*bytes) : std::nullopt;
  if (!records) {
    const QString stamp =
        QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // The user, finding a new workspace, is told where the old one went.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + stamp).constData()) == 0) {
      qWarning("orvanel: the saved workspace in %s does not read; it is kept as %s and a new one begins",
               qPrintable(path), qPrintable(path + stamp));
    } else {
      qWarning("orvanel: the saved workspace in %s does not read (%s); a new one begins", qPrintable(path),
               std::strerror(errno));
    }
    // The pane texts it names go aside with it: the next save removes every file of the folder
    // that its own document does not name.
    const QString folder = scrollbackDir();
    std::rename(QFile::encodeName(folder).constData(), QFile::encodeName(folder + stamp).constData());
    return std::nullopt;
  }
  const QString folder = scrollbackDir();
  auto items = itemsFromRecords(*records, [&](const QString& name) -> std::optional<QString> {
    if (!isPlainFileName(name)) return std::nullopt;
    const auto data = readRegularFile(folder + QLatin1Char('/') + name, kMaxScrollbackBytes);
    return data ? decodeUtf8(*data) : std::nullopt;
  });
  if (items.empty()) return std::nullopt;
  rememberLoadedFiles(*records, items);
  return items;
}

}  // namespace orvanel
