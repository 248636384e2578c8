// The sidebar tree: each entry a terminal or a folder of entries, folders nesting to any depth.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

#include "model/terminal_item.hpp"

namespace orvanel {

class Folder;

// Exactly one of the two is set.
struct SidebarItem {
  std::shared_ptr<TerminalItem> terminal;
  std::shared_ptr<Folder> folder;

  static SidebarItem of(std::shared_ptr<TerminalItem> t) { return SidebarItem{std::move(t), nullptr}; }
  static SidebarItem of(std::shared_ptr<Folder> f) { return SidebarItem{nullptr, std::move(f)}; }
  QUuid id() const;
  bool operator==(const SidebarItem&) const = default;
};

class Folder final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY isExpandedChanged)
  Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)
 public:
  Folder(const QString& name, int colorIndex, QObject* parent = nullptr)
      : QObject(parent), name_(name), colorIndex_(colorIndex) {}

  const QUuid& id() const { return id_; }
  const QString& name() const { return name_; }
  void setName(const QString& v);
  bool isExpanded() const { return isExpanded_; }
  void setExpanded(bool v);
  int colorIndex() const { return colorIndex_; }
  void setColorIndex(int v);
  const std::vector<SidebarItem>& children() const { return children_; }
  void setChildren(std::vector<SidebarItem> v);  // every write is told

 signals:
  void nameChanged();
  void isExpandedChanged();
  void colorIndexChanged();
  void childrenChanged();

 private:
  QUuid id_ = QUuid::createUuid();
  QString name_;
  bool isExpanded_ = true;
  int colorIndex_ = 0;
  std::vector<SidebarItem> children_;
};

// The terminals of a list in sidebar order: depth first, a folder's entries at its place.
std::vector<std::shared_ptr<TerminalItem>> terminalsIn(const std::vector<SidebarItem>& items);

}  // namespace orvanel
