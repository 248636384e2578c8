#include "window/sidebar_view.hpp"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "window/chrome_theme.hpp"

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
  title_ = first ? repositoryName(first->repositoryPath) : QString();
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

FolderRow::FolderRow(SidebarContext& context, std::shared_ptr<Folder> folder, int depth, QWidget* parent)
    : QWidget(parent), context_(context), folder_(std::move(folder)), depth_(depth) {
  setFixedHeight(kHeight);
  setAccessibleName(folder_->name());
  for (auto signal : {&Folder::nameChanged, &Folder::colorIndexChanged, &Folder::isExpandedChanged}) {
    connect(folder_.get(), signal, this, [this] {
      setAccessibleName(folder_->name());
      update();
    });
  }
}

void FolderRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(depth_ * TerminalGroup::kIndent, 0, 0, 0);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(Qt::black, hovered_ ? 0.08 : 0.0001));
  p.drawRoundedRect(r, 10, 10);
  // The glyph in its space's gradient.
  const QRectF glyph(r.left() + 11, (kHeight - 14) / 2.0, 14, 14);
  QImage tinted(QSize(28, 28), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter t(&tinted);
    t.drawPixmap(QRect(0, 0, 28, 28), ChromeTheme::icon(QStringLiteral("folder.fill"), 14, Qt::black));
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), ChromeTheme::spaceGradient(folder_->colorIndex(), tinted.rect()));
  }
  tinted.setDevicePixelRatio(2);
  p.drawImage(glyph, tinted);
  const QColor text = context_.model.textColor();
  p.setFont(ChromeTheme::uiFont(13, QFont::Medium));
  p.setPen(textAt(text, 0.85));
  const QRectF name(glyph.right() + 9, 0, r.right() - 11 - 14 - 9 - (glyph.right() + 9), kHeight);
  p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(p.font()).elidedText(folder_->name(), Qt::ElideRight, static_cast<int>(name.width())));
  if (hovered_) {
    p.save();
    const QPointF centre(r.right() - 11 - 5, kHeight / 2.0);
    p.translate(centre);
    if (folder_->isExpanded()) p.rotate(90);
    ChromeTheme::paintIcon(p, QStringLiteral("chevron.right"), QRectF(-5, -5, 10, 10), 9, textAt(text, 0.5));
    p.restore();
  }
}

void FolderRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void FolderRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void FolderRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    folder_->setExpanded(!folder_->isExpanded());
  }
}

// ---------------------------------------------------------------------------------------------

NewTerminalRow::NewTerminalRow(SidebarContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setFixedHeight(kHeight);
  setAccessibleName(QStringLiteral("New Terminal"));
}

void NewTerminalRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(Qt::black, hovered_ ? 0.08 : 0.0001));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  const QColor text = context_.model.textColor();
  ChromeTheme::paintIcon(p, QStringLiteral("plus"), QRectF(11, 0, 14, kHeight), 11, textAt(text, 0.55));
  p.setFont(ChromeTheme::uiFont(13, QFont::Medium));
  p.setPen(textAt(text, hovered_ ? 0.85 : 0.55));
  p.drawText(QRect(11 + 14 + 9, 0, width() - 34 - 11, kHeight), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("New Terminal"));
  if (hovered_) {
    p.setFont(ChromeTheme::uiFont(11, QFont::Medium));
    p.setPen(textAt(text, 0.4));
    p.drawText(QRect(0, 0, width() - 11, kHeight), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("\u2318T"));
  }
}

void NewTerminalRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void NewTerminalRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void NewTerminalRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    context_.model.setNeedsAttentionFilter(false);
    context_.model.createTerminal();
  }
}

// ---------------------------------------------------------------------------------------------

SidebarView::SidebarView(AppModel& model, std::function<void()> refocusPane, QWidget* parent)
    : QWidget(parent), model_(model), context_{model, std::move(refocusPane)}, scroll_(new QScrollArea(this)),
      content_(new QWidget), list_(new QVBoxLayout(content_)) {
  setAccessibleName(QStringLiteral("Sidebar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSideInset, 0, kSideInset, kBottomInset);
  column->setSpacing(0);
  column->addSpacing(kTopSpacer);
  column->addWidget(scroll_, 1);
  column->addSpacing(8);  // the bottom bar's place
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The chrome shows through the list.
  QPalette clear = scroll_->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  for (QWidget* w : {static_cast<QWidget*>(scroll_), scroll_->viewport(), content_}) {
    w->setPalette(clear);
    w->setAutoFillBackground(false);
  }
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(kRowSpacing);
  list_->setAlignment(Qt::AlignTop);
  scroll_->setWidget(content_);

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
}

TerminalGroup* SidebarView::groupOf(const QUuid& terminalID) const { return groups_.value(terminalID); }

QList<QWidget*> SidebarView::entries() const { return order_; }

}  // namespace orvanel
