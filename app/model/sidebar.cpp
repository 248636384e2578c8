/*
 * Keeps a folder's properties and flattens a list of entries into its terminals. The scalar
 * setters emit only on a real change, so writing the same value back stops there.
 */
#include "model/sidebar.hpp"

namespace orvanel {

QUuid SidebarItem::id() const {
  if (terminal) return terminal->id();
  // An entry with neither pointer set gives the null identifier.
  return folder ? folder->id() : QUuid();
}

void Folder::setName(const QString& v) {
  if (v == name_) return;
  name_ = v;
  emit nameChanged();
}

void Folder::setExpanded(bool v) {
  if (v == isExpanded_) return;
  isExpanded_ = v;
  emit isExpandedChanged();
}

void Folder::setColorIndex(int v) {
  if (v == colorIndex_) return;
  colorIndex_ = v;
  emit colorIndexChanged();
}

void Folder::setChildren(std::vector<SidebarItem> v) {
  children_ = std::move(v);
  emit childrenChanged();
}

namespace {
void collect(const std::vector<SidebarItem>& items, std::vector<std::shared_ptr<TerminalItem>>& out) {
  for (const auto& item : items) {
    if (item.terminal) out.push_back(item.terminal);
    // Recursing at the folder's own place is what keeps sidebar order; an empty folder adds
    // nothing.
    if (item.folder) collect(item.folder->children(), out);
  }
}
}  // namespace

std::vector<std::shared_ptr<TerminalItem>> terminalsIn(const std::vector<SidebarItem>& items) {
  std::vector<std::shared_ptr<TerminalItem>> out;
  collect(items, out);
  return out;
}

}  // namespace orvanel
