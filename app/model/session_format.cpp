/*
 * Converts the tree of folders and terminals to JSON and back. Writing and reading mirror each
 * other: both recurse through items and folders and share one set of keys, so a change to the form
 * has to be made on both sides. Writing cannot report a failure, while a reading helper that meets
 * a deviation returns false, which travels up until the whole document is given up. Records filled
 * before that point are dropped with it.
 */
#include "model/session_format.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace orvanel {

// Defined here because ItemRecord is still incomplete where FolderRecord is declared. The fields
// are listed by hand, so a new one has to be added or it is ignored in comparisons.
bool FolderRecord::operator==(const FolderRecord& o) const {
  return name == o.name && isExpanded == o.isExpanded && colorIndex == o.colorIndex && children == o.children;
}

namespace {

// These keys are the stored form itself. Renaming one makes existing documents unreadable if the
// key is required; if it is optional, its value silently reads as absent.
const QString kItems = QStringLiteral("items");
const QString kFolder = QStringLiteral("folder");
const QString kTerminal = QStringLiteral("terminal");
const QString kCase = QStringLiteral("_0");
const QString kName = QStringLiteral("name");
const QString kExpanded = QStringLiteral("isExpanded");
const QString kColor = QStringLiteral("colorIndex");
const QString kChildren = QStringLiteral("children");
const QString kCustomTitle = QStringLiteral("customTitle");
const QString kFocusedColumn = QStringLiteral("focusedColumn");
const QString kFocusedRow = QStringLiteral("focusedRow");
const QString kColumns = QStringLiteral("columns");
const QString kWorktreePath = QStringLiteral("worktreePath");
const QString kWorktreeBranch = QStringLiteral("worktreeBranch");
const QString kWorktreeRepository = QStringLiteral("worktreeRepository");
const QString kCwd = QStringLiteral("cwd");
const QString kTitle = QStringLiteral("title");
const QString kWeight = QStringLiteral("weight");
const QString kScrollbackFile = QStringLiteral("scrollbackFile");

// ---- writing

void putOptional(QJsonObject& o, const QString& key, const std::optional<QString>& v) {
  if (v) o.insert(key, *v);
}

// Declared ahead because folders encode items and items encode folders.
QJsonValue encodeItem(const ItemRecord& item);

QJsonObject encodePane(const PaneRecord& p) {
  QJsonObject o;
  putOptional(o, kCwd, p.cwd);
  putOptional(o, kTitle, p.title);
  o.insert(kWeight, p.weight);
  putOptional(o, kScrollbackFile, p.scrollbackFile);
  return o;
}

QJsonObject encodeTerminal(const TerminalRecord& t) {
  QJsonObject o;
  o.insert(kName, t.name);
  putOptional(o, kCustomTitle, t.customTitle);
  o.insert(kExpanded, t.isExpanded);
  if (t.focusedColumn && t.focusedRow) {
    o.insert(kFocusedColumn, *t.focusedColumn);
    o.insert(kFocusedRow, *t.focusedRow);
  }
  // Columns and panes are known only by their place in the arrays, so their order must be kept. A
  // column without panes is written as an empty array.
  QJsonArray columns;
  for (const auto& column : t.columns) {
    QJsonArray panes;
    for (const auto& pane : column) panes.append(encodePane(pane));
    columns.append(panes);
  }
  o.insert(kColumns, columns);
  if (t.worktree) {
    o.insert(kWorktreePath, t.worktree->path);
    o.insert(kWorktreeBranch, t.worktree->branch);
    o.insert(kWorktreeRepository, t.worktree->repositoryPath);
  }
  return o;
}

QJsonObject encodeFolder(const FolderRecord& f) {
  QJsonObject o;
  o.insert(kName, f.name);
  o.insert(kExpanded, f.isExpanded);
  // An unset colour is written as 0 and so reads back as a set 0, not as absent.
  o.insert(kColor, f.colorIndex.value_or(0));
  QJsonArray children;
  for (const auto& child : f.children) children.append(encodeItem(child));
  o.insert(kChildren, children);
  return o;
}

// An item becomes an object with one case key around "_0", as in {"folder":{"_0":{...}}}. The
// folder wins if both are set, and an item with neither is written as a default terminal.
QJsonValue encodeItem(const ItemRecord& item) {
  if (item.folder) return QJsonObject{{kFolder, QJsonObject{{kCase, encodeFolder(*item.folder)}}}};
  return QJsonObject{{kTerminal, QJsonObject{{kCase, encodeTerminal(item.terminal.value_or(TerminalRecord{}))}}}};
}

// ---- reading: every helper returns false on a deviation that makes the document unreadable.

// Absent and null both read as absent.
bool present(const QJsonObject& o, const QString& key) { return o.contains(key) && !o.value(key).isNull(); }

// A missing key gives an undefined value, which is no string, so missing and null are both refused
// here. On failure out keeps what it held.
bool readString(const QJsonObject& o, const QString& key, QString& out) {
  const QJsonValue v = o.value(key);
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

// True with out untouched means the key is absent; false is kept for a value of the wrong type.
// Callers can thus chain required and optional fields with the same test.
bool readOptionalString(const QJsonObject& o, const QString& key, std::optional<QString>& out) {
  if (!present(o, key)) return true;
  QString s;
  if (!readString(o, key, s)) return false;
  out = s;
  return true;
}

bool readBool(const QJsonObject& o, const QString& key, bool& out) {
  const QJsonValue v = o.value(key);
  if (!v.isBool()) return false;
  out = v.toBool();
  return true;
}

// An integer is a number without a fraction that fits.
bool readOptionalInt(const QJsonObject& o, const QString& key, std::optional<int>& out) {
  if (!present(o, key)) return true;
  const QJsonValue v = o.value(key);
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  // 3.0 reads as 3, while 2.5 and 2147483648 are refused. The range is checked before the cast,
  // since converting a double that does not fit an int is undefined behaviour.
  if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(d);
  return true;
}

bool readItems(const QJsonValue& v, std::vector<ItemRecord>& out);

bool readPane(const QJsonValue& v, PaneRecord& p) {
  if (!v.isObject()) return false;
  const QJsonObject o = v.toObject();
  // The weight is required although PaneRecord has a default for it. Its range is not checked:
  // zero and negative numbers pass.
  if (!o.value(kWeight).isDouble()) return false;
  p.weight = o.value(kWeight).toDouble();
  return readOptionalString(o, kCwd, p.cwd) && readOptionalString(o, kTitle, p.title) &&
         readOptionalString(o, kScrollbackFile, p.scrollbackFile);
}

// May leave t partly filled when it returns false; readItem reads into a local record and drops it
// then.
bool readTerminal(const QJsonObject& o, TerminalRecord& t) {
  if (!readString(o, kName, t.name) || !readOptionalString(o, kCustomTitle, t.customTitle) ||
      !readBool(o, kExpanded, t.isExpanded) || !readOptionalInt(o, kFocusedColumn, t.focusedColumn) ||
      !readOptionalInt(o, kFocusedRow, t.focusedRow)) {
    return false;
  }
  const QJsonValue columns = o.value(kColumns);
  // A missing "columns" is refused, but an empty array is accepted and gives a terminal without
  // panes.
  if (!columns.isArray()) return false;
  for (const QJsonValue& column : columns.toArray()) {
    if (!column.isArray()) return false;
    std::vector<PaneRecord> panes;
    for (const QJsonValue& pane : column.toArray()) {
      PaneRecord p;
      if (!readPane(pane, p)) return false;
      panes.push_back(std::move(p));
    }
    t.columns.push_back(std::move(panes));
  }
  // Read apart so that an incomplete set is no error: a path without a branch gives no worktree,
  // while a path that is a number still rejects the document.
  std::optional<QString> path, branch, repository;
  if (!readOptionalString(o, kWorktreePath, path) || !readOptionalString(o, kWorktreeBranch, branch) ||
      !readOptionalString(o, kWorktreeRepository, repository)) {
    return false;
  }
  if (path && branch && repository) t.worktree = WorktreeInfo{*path, *branch, *repository};
  return true;
}

// "children" must be present even for an empty folder, since readItems refuses an undefined value.
// A missing colour is left unset for the caller to choose.
bool readFolder(const QJsonObject& o, FolderRecord& f) {
  return readString(o, kName, f.name) && readBool(o, kExpanded, f.isExpanded) &&
         readOptionalInt(o, kColor, f.colorIndex) && readItems(o.value(kChildren), f.children);
}

// The case key's value must be an object holding "_0", itself an object.
bool caseRecord(const QJsonObject& item, const QString& key, QJsonObject& out) {
  const QJsonValue wrapper = item.value(key);
  if (!wrapper.isObject()) return false;
  const QJsonValue record = wrapper.toObject().value(kCase);
  if (!record.isObject()) return false;
  out = record.toObject();
  return true;
}

bool readItem(const QJsonValue& v, ItemRecord& item) {
  if (!v.isObject()) return false;
  const QJsonObject o = v.toObject();
  const bool isFolder = o.contains(kFolder);
  // Equal answers mean both keys are there or neither is, and either way the kind of item is
  // undecided. Other keys beside the one case key are ignored.
  if (isFolder == o.contains(kTerminal)) return false;
  QJsonObject record;
  if (!caseRecord(o, isFolder ? kFolder : kTerminal, record)) return false;
  if (isFolder) {
    FolderRecord f;
    if (!readFolder(record, f)) return false;
    item.folder = std::move(f);
  } else {
    TerminalRecord t;
    if (!readTerminal(record, t)) return false;
    item.terminal = std::move(t);
  }
  return true;
}

// Appends to out in document order. On failure the elements before the bad one are already in it,
// so a caller must not use out after false.
bool readItems(const QJsonValue& v, std::vector<ItemRecord>& out) {
  if (!v.isArray()) return false;
  for (const QJsonValue& element : v.toArray()) {
    ItemRecord item;
    if (!readItem(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

}  // namespace

QByteArray encodeSession(const std::vector<ItemRecord>& items) {
  QJsonArray array;
  for (const auto& item : items) array.append(encodeItem(item));
  return QJsonDocument(QJsonObject{{kItems, array}}).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<ItemRecord>> decodeSession(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  std::vector<ItemRecord> items;
  // A root without "items" is unreadable, whereas {"items":[]} succeeds with an empty list;
  // callers can tell the two apart.
  if (!readItems(doc.object().value(kItems), items)) return std::nullopt;
  return items;
}

}  // namespace orvanel
