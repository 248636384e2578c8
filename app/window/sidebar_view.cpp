#include "window/sidebar_view.hpp"

#include <QDropEvent>

#include <algorithm>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "window/chrome_theme.hpp"
#include "window/folder_row.hpp"
#include "window/sidebar_bottom_bar.hpp"
#include "window/sidebar_drag.hpp"

namespace orvanel {

using ChromeTheme::faded;
using ChromeTheme::textAt;

namespace {

// The check mark and "Nothing needs you" of an empty attention list, 40 points below its top.
class NothingNeedsYou final : public QWidget {
 public:
  NothingNeedsYou(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(40 + 22 + 6 + 16);
    setAccessibleName(QStringLiteral("Nothing needs you"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    ChromeTheme::paintIcon(p, QStringLiteral("checkmark.circle"), QRectF(0, 40, width(), 22), 22,
                           textAt(model_.textColor(), 0.35));
    p.setFont(ChromeTheme::uiFont(12, QFont::Medium));
    p.setPen(textAt(model_.textColor(), 0.45));
    p.drawText(QRect(0, 40 + 22 + 6, width(), 16), Qt::AlignCenter, QStringLiteral("Nothing needs you"));
  }

 private:
  AppModel& model_;
};

}  // namespace

QUuid SidebarDisplayItem::id() const {
  return isWorktreeGroup() ? worktreeGroup().front()->id() : item().id();
}

std::vector<SidebarDisplayItem> displayItems(const std::vector<SidebarItem>& level) {
  std::vector<SidebarDisplayItem> result;
  std::vector<std::shared_ptr<TerminalItem>> run;
  auto endRun = [&] {
    if (run.size() < 2) {
      for (auto& terminal : run) result.push_back({SidebarItem::of(terminal)});
    } else {
      result.push_back({run});
    }
    run.clear();
  };
  for (const SidebarItem& entry : level) {
    if (entry.folder || !entry.terminal->worktree()) {
      endRun();
      result.push_back({entry});
      continue;
    }
    if (!run.empty() && run.front()->worktree()->repositoryPath != entry.terminal->worktree()->repositoryPath) endRun();
    run.push_back(entry.terminal);
  }
  endRun();
  return result;
}

QString repositoryName(const QString& repositoryPath) {
  QString path = repositoryPath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return QFileInfo(path).fileName();
}

// ---------------------------------------------------------------------------------------------

WorktreeGroupBox::WorktreeGroupBox(SidebarContext& context, const std::vector<std::shared_ptr<TerminalItem>>& terminals,
                                   int depth, QWidget* parent)
    : QWidget(parent), context_(context), count_(static_cast<int>(terminals.size())), depth_(depth) {
  const auto& first = terminals.front()->worktree();
  // A folder name may hold a line break; the header has one line.
  title_ = first ? TabTitle::oneLine(repositoryName(first->repositoryPath)) : QString();
  auto* column = new QVBoxLayout(this);
  const int indent = depth_ * TerminalGroup::kIndent;
  column->setContentsMargins(indent + kInset, kInset, kInset, kInset);
  column->setSpacing(TerminalGroup::kSpacing);
  column->addSpacing(kHeaderHeight - TerminalGroup::kSpacing);
  for (const auto& terminal : terminals) {
    auto* group = new TerminalGroup(context_, terminal, 0, true, this);
    column->addWidget(group);
    groups_.push_back(group);
  }
  connect(&context_.model, &AppModel::textColorChanged, this, qOverload<>(&QWidget::update));
}

void WorktreeGroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(depth_ * TerminalGroup::kIndent, 0, 0, 0);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(Qt::black, 0.08));
  p.drawRoundedRect(box, 12, 12);
  const QColor header = textAt(context_.model.textColor(), 0.55);
  const QRectF line = box.adjusted(kInset + 11, kInset, -(kInset + 11), 0);
  const QRectF headerBox(line.left(), line.top(), line.width(), kHeaderHeight);
  ChromeTheme::paintIcon(p, QStringLiteral("arrow.triangle.branch"), QRectF(headerBox.left(), headerBox.top(), 10, kHeaderHeight),
                         9, header);
  p.setPen(header);
  QFont countFont = ChromeTheme::uiFont(10, QFont::DemiBold);
  const QString count = QString::number(count_);
  const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
  p.setFont(ChromeTheme::uiFont(11, QFont::DemiBold));
  const QRectF name = headerBox.adjusted(10 + 6, 0, -(countWidth + 6), 0);
  p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(p.font()).elidedText(title_, Qt::ElideRight, static_cast<int>(name.width())));
  p.setFont(countFont);
  p.setPen(faded(header, 0.7));
  p.drawText(headerBox, Qt::AlignVCenter | Qt::AlignRight, count);
}

// ---------------------------------------------------------------------------------------------

SidebarView::SidebarView(AppModel& model, std::function<void()> refocusPane, QWidget* parent)
    : QWidget(parent), model_(model), context_{model, std::move(refocusPane)}, scroll_(new QScrollArea(this)),
      content_(new QWidget), list_(new QVBoxLayout(content_)), bottomBar_(new BottomBarView(model, this)) {
  setAccessibleName(QStringLiteral("Sidebar"));
  setAcceptDrops(true);
  // The drag runs from the event loop rather than inside the row's mouse event, so the list may
  // rebuild, and drop that row, while the drag goes on.
  context_.startDrag = [this](QMimeData* payload) {
    QMetaObject::invokeMethod(this, [this, payload] {
      if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        delete payload;
        model_.setDraggingTerminalID(std::nullopt);
        return;
      }
      SidebarDrag::run(model_, this, payload);
    }, Qt::QueuedConnection);
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSideInset, 0, kSideInset, kBottomInset);
  column->setSpacing(0);
  column->addSpacing(kTopSpacer);
  column->addWidget(scroll_, 1);
  column->addSpacing(8);
  column->addWidget(bottomBar_);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(kRowSpacing);
  list_->setAlignment(Qt::AlignTop);
  ChromeTheme::makeClearScroll(*scroll_, content_);
  // The row of a field that takes the keyboard, such as the name of a folder just made at the end
  // of a long list, is scrolled into view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now || !content_->isAncestorOf(now)) return;
    QWidget* row = now;
    while (row->parentWidget() != content_) row = row->parentWidget();
    scroll_->ensureWidgetVisible(row, 0, 0);
  });

  // A terminal selected from elsewhere (a new one, a shortcut, a link) comes into view; one the
  // pointer picked is in sight already, and scrolling under a held button would start a drag.
  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] {
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    ChromeTheme::revealAfterLayout(*scroll_, [this]() -> QWidget* {
      const OptionalID& id = model_.selectedTerminalID();
      return id ? groupOf(*id) : nullptr;
    });
  });

  setFixedWidth(static_cast<int>(model_.sidebarWidth()));
  connect(&model_, &AppModel::sidebarWidthChanged, this,
          [this] { setFixedWidth(static_cast<int>(model_.sidebarWidth())); });
  for (auto signal : {&AppModel::itemsChanged, &AppModel::needsAttentionFilterChanged,
                      &AppModel::panelAgentStatesChanged}) {
    connect(&model_, signal, this, [this] { scheduleRebuild(); });
  }
  rebuild();
}

SidebarView::~SidebarView() {
  for (const auto& c : treeConnections_) disconnect(c);
  // Rows lose the keyboard as they go, after this body: no one is left to scroll to them.
  disconnect(qApp, nullptr, this, nullptr);
}

void SidebarView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (rebuildPending_) rebuild();
  }, Qt::QueuedConnection);
}

template <typename W, typename... Args>
W* SidebarView::reuse(const QString& key, Args&&... args) {
  QWidget* widget = cache_.take(key);
  if (!widget) widget = new W(std::forward<Args>(args)..., content_);
  used_.insert(key, widget);
  order_.push_back(widget);
  return static_cast<W*>(widget);
}

void SidebarView::addLevel(const std::vector<SidebarItem>& level, int depth) {
  const QString d = QString::number(depth);
  for (const SidebarDisplayItem& display : displayItems(level)) {
    if (display.isWorktreeGroup()) {
      QString key = QStringLiteral("box/") + d;
      for (const auto& t : display.worktreeGroup()) {
        key += QLatin1Char('/') + t->id().toString(QUuid::WithoutBraces);
        treeConnections_ << connect(t.get(), &TerminalItem::worktreeChanged, this, [this] { scheduleRebuild(); });
      }
      auto* box = reuse<WorktreeGroupBox>(key, context_, display.worktreeGroup(), depth);
      for (TerminalGroup* group : box->groups()) groups_.insert(group->row()->terminal()->id(), group);
      continue;
    }
    const SidebarItem& item = display.item();
    if (item.terminal) {
      treeConnections_ << connect(item.terminal.get(), &TerminalItem::worktreeChanged, this, [this] { scheduleRebuild(); });
      auto* group = reuse<TerminalGroup>(QStringLiteral("t/") + d + item.terminal->id().toString(), context_,
                                         item.terminal, depth, false);
      groups_.insert(item.terminal->id(), group);
      continue;
    }
    const Folder& folder = *item.folder;
    treeConnections_ << connect(&folder, &Folder::childrenChanged, this, [this] { scheduleRebuild(); })
                     << connect(&folder, &Folder::isExpandedChanged, this, [this] { scheduleRebuild(); });
    reuse<FolderRow>(QStringLiteral("f/") + d + folder.id().toString(), context_, item.folder, depth);
    if (folder.isExpanded()) addLevel(folder.children(), depth + 1);
  }
}

void SidebarView::rebuild() {
  rebuildPending_ = false;
  for (const auto& c : treeConnections_) disconnect(c);
  treeConnections_.clear();
  groups_.clear();
  order_.clear();
  if (model_.needsAttentionFilter()) {
    const auto blocked = model_.blockedAgentTerminals();
    for (const auto& terminal : blocked) {
      auto* group = reuse<TerminalGroup>(QStringLiteral("a/") + terminal->id().toString(), context_, terminal, 0, false);
      groups_.insert(terminal->id(), group);
    }
    if (blocked.empty()) reuse<NothingNeedsYou>(QStringLiteral("nothing"), model_);
  } else {
    addLevel(model_.items(), 0);
    reuse<NewTerminalRow>(QStringLiteral("new"), context_);
  }
  // Rows no longer shown go; the rest keep their state (a rename in progress, hover).
  for (QWidget* gone : std::as_const(cache_)) gone->deleteLater();
  for (QWidget* gone : std::as_const(cache_)) gone->hide();
  cache_ = std::move(used_);
  used_.clear();
  while (list_->count() > 0) delete list_->takeAt(0);
  for (QWidget* widget : std::as_const(order_)) {
    list_->addWidget(widget);
    widget->show();
  }
  // Once the rows have their new places.
  QMetaObject::invokeMethod(this, &SidebarView::followPointer, Qt::QueuedConnection);
}

// The window tells enter and leave only as the pointer moves: a row that moved away from a still
// pointer, as the rows above it closed or the tree changed, stayed hovered with its peek card, and
// the row that came under the pointer showed no buttons. A move where the pointer is lets the
// window hand the hover over itself, so it also knows which row to leave next.
void SidebarView::followPointer() {
  QWindow* handle = window()->windowHandle();
  if (!isVisible() || !handle || QApplication::mouseButtons() != Qt::NoButton) return;
  if (QLayout* layout = content_->layout()) layout->activate();
  const QPoint global = QCursor::pos();
  QWidget* under = QApplication::widgetAt(global);
  if (!under || !isAncestorOf(under)) return;
  const QPointF at = handle->mapFromGlobal(QPointF(global));
  QMouseEvent move(QEvent::MouseMove, at, at, QPointF(global), Qt::NoButton, Qt::NoButton,
                   QGuiApplication::keyboardModifiers());
  QCoreApplication::sendEvent(handle, &move);
}

TerminalGroup* SidebarView::groupOf(const QUuid& terminalID) const { return groups_.value(terminalID); }

QWidget* SidebarView::peekAnchor(const QUuid& rowID) const {
  if (!isVisible()) return nullptr;
  for (TerminalGroup* group : groups_) {
    if (group->row()->terminal()->id() == rowID) return group->row()->isVisible() ? group->row() : nullptr;
    for (PaneRow* pane : group->paneRows()) {
      if (pane->panelID() == rowID) return pane->isVisible() ? pane : nullptr;
    }
  }
  return nullptr;
}

bool SidebarView::isFreeSpace(const QPoint& pos) const {
  const QWidget* viewport = scroll_->viewport();
  const int top = viewport->mapTo(this, QPoint(0, 0)).y();
  if (pos.y() < top || pos.y() >= top + viewport->height()) return true;
  // The new-terminal row is free space too: a drag over it reaches the sidebar.
  int end = 0;
  for (const QWidget* entry : order_) {
    if (!dynamic_cast<const NewTerminalRow*>(entry)) end = std::max(end, entry->geometry().bottom() + 1);
  }
  return content_->mapFrom(this, pos).y() >= end;
}

// Entering the free space sends the dragged terminal to the end of the root list. The gaps between
// and beside rows do nothing, or a drag down the list would send it to the end at every gap.
void SidebarView::followDrag(QDropEvent* event, bool entered) {
  if (!SidebarDrag::isOurs(model_, *event)) {
    event->ignore();
    return;
  }
  SidebarDrag::acceptMove(*event);
  if (entered) overFreeSpace_ = false;
  const bool free = isFreeSpace(event->position().toPoint());
  if (free && !overFreeSpace_) model_.moveDraggedToRootEnd();
  overFreeSpace_ = free;
}

void SidebarView::dragEnterEvent(QDragEnterEvent* event) { followDrag(event, true); }

void SidebarView::dragMoveEvent(QDragMoveEvent* event) { followDrag(event, false); }

void SidebarView::dragLeaveEvent(QDragLeaveEvent*) { overFreeSpace_ = false; }

void SidebarView::dropEvent(QDropEvent* event) {
  if (!SidebarDrag::isOurs(model_, *event)) {
    event->ignore();
    return;
  }
  SidebarDrag::acceptMove(*event);
  model_.setDraggingTerminalID(std::nullopt);
}

QList<QWidget*> SidebarView::entries() const { return order_; }

}  // namespace orvanel
