// The records of session.json and their strict JSON form. Optional fields are left out, never
// null; a reader takes null under an optional key as absent, ignores keys it does not know, and
// rejects the whole document for any other deviation.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "model/terminal_item.hpp"

namespace orvanel {

struct PaneRecord {
  std::optional<QString> cwd;
  std::optional<QString> title;
  double weight = 1.0;
  std::optional<QString> scrollbackFile;
  bool operator==(const PaneRecord&) const = default;
};

struct TerminalRecord {
  QString name;
  std::optional<QString> customTitle;
  bool isExpanded = false;
  // Written both or neither; read only when both stand.
  std::optional<int> focusedColumn;
  std::optional<int> focusedRow;
  std::vector<std::vector<PaneRecord>> columns;
  // Written all or none; read only when all three stand.
  std::optional<WorktreeInfo> worktree;
  bool operator==(const TerminalRecord&) const = default;
};

struct ItemRecord;

struct FolderRecord {
  QString name;
  bool isExpanded = true;
  std::optional<int> colorIndex;
  std::vector<ItemRecord> children;
  bool operator==(const FolderRecord&) const;
};

// Exactly one of the two.
struct ItemRecord {
  std::optional<FolderRecord> folder;
  std::optional<TerminalRecord> terminal;
  bool operator==(const ItemRecord&) const = default;
};

// Compact UTF-8 JSON whose root holds "items" alone.
QByteArray encodeSession(const std::vector<ItemRecord>& items);
// None when the document is unreadable.
std::optional<std::vector<ItemRecord>> decodeSession(const QByteArray& json);

}  // namespace orvanel
