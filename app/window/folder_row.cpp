#include "window/folder_row.hpp"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "window/chrome_theme.hpp"
#include "window/sidebar_drag.hpp"

namespace orvanel {

using ChromeTheme::faded;
using ChromeTheme::textAt;

namespace {

// About the sidebar's widest width: a name past it is elided in the folder's menu.
constexpr int kMenuNameWidth = 400;

// One colour of the folder's palette: a filled circle, ringed while it is the folder's colour.
class Swatch final : public QAbstractButton {
 public:
  Swatch(int index, bool chosen, QWidget* parent) : QAbstractButton(parent), index_(index) {
    setCheckable(true);
    setChecked(chosen);
    setFixedSize(22, 22);
    setAccessibleName(QStringLiteral("Color %1").arg(index + 1));
  }
  int index() const { return index_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      p.setPen(QPen(palette().color(QPalette::Text), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    ChromeTheme::paintIcon(p, QStringLiteral("circle.fill"), rect(), 14, ChromeTheme::spaceColors(index_).first);
  }

 private:
  int index_;
};

}  // namespace

FolderRow::FolderRow(SidebarContext& context, std::shared_ptr<Folder> folder, int depth, QWidget* parent)
    : QWidget(parent), context_(context), folder_(std::move(folder)), depth_(depth) {
  setFixedHeight(kHeight);
  setAcceptDrops(true);
  setAccessibleName(QStringLiteral("Folder ") + folder_->name());
  for (auto signal : {&Folder::nameChanged, &Folder::colorIndexChanged, &Folder::isExpandedChanged}) {
    connect(folder_.get(), signal, this, [this] {
      setAccessibleName(QStringLiteral("Folder ") + folder_->name());
      update();
    });
  }
  for (auto signal : {&AppModel::panelAgentStatesChanged, &AppModel::textColorChanged, &AppModel::itemsChanged}) {
    connect(&context_.model, signal, this, qOverload<>(&QWidget::update));
  }
  connect(folder_.get(), &Folder::childrenChanged, this, qOverload<>(&QWidget::update));
  // However a drag ends, the row stops looking like its target.
  connect(&context_.model, &AppModel::draggingTerminalIDChanged, this, [this] {
    if (!context_.model.draggingTerminalID()) setDropTargeted(false);
  });
}

int FolderRow::blockedCount() const { return context_.model.blockedCount(*folder_); }

QRectF FolderRow::rowRect() const { return QRectF(rect()).adjusted(depth_ * TerminalGroup::kIndent, 0, 0, 0); }

QRect FolderRow::nameRect() const {
  const QRectF r = rowRect();
  const int left = static_cast<int>(r.left()) + 11 + 14 + 9;
  int right = static_cast<int>(r.right()) - 11 - 10 - 9;  // the chevron keeps its place
  if (const int blocked = blockedCount(); blocked > 0) {
    right -= QFontMetrics(ChromeTheme::uiFont(10, QFont::Bold)).horizontalAdvance(QString::number(blocked)) + 12 + 9;
  }
  return QRect(left, 0, std::max(0, right - left), kHeight);
}

void FolderRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rowRect();
  p.setPen(Qt::NoPen);
  p.setBrush(faded(Qt::black, dropTargeted_ ? 0.14 : hovered_ ? 0.08 : 0.0001));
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
  const QRect name = nameRect();
  if (!nameField_) {
    p.setFont(ChromeTheme::uiFont(13, QFont::DemiBold));
    p.setPen(textAt(text, 0.8));
    p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(TabTitle::oneLine(folder_->name()), Qt::ElideRight, name.width()));
  }
  if (const int blocked = blockedCount(); blocked > 0) {
    const QFont font = ChromeTheme::uiFont(10, QFont::Bold);
    const QString count = QString::number(blocked);
    const QFontMetrics metrics(font);
    const QRectF capsule(name.right() + 9, (kHeight - metrics.height() - 4) / 2.0,
                         metrics.horizontalAdvance(count) + 12, metrics.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kBadgeOrange);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(capsule, Qt::AlignCenter, count);
  }
  if (hovered_) {
    p.save();
    p.translate(QPointF(r.right() - 11 - 5, kHeight / 2.0));
    if (folder_->isExpanded()) p.rotate(90);
    ChromeTheme::paintIcon(p, QStringLiteral("chevron.right"), QRectF(-5, -5, 10, 10), 9, textAt(text, 0.4));
    p.restore();
  }
}

void FolderRow::showEvent(QShowEvent*) {
  // A folder made while no row of it was shown starts its rename when it first shows.
  if (context_.model.pendingRenameFolderID() != folder_->id()) return;
  context_.model.setPendingRenameFolderID(std::nullopt);
  beginRenaming(true);
}

void FolderRow::resizeEvent(QResizeEvent*) {
  if (nameField_) nameField_->setGeometry(nameRect().adjusted(0, 10, 0, -10));
}

void FolderRow::beginRenaming(bool focusLater) {
  if (nameField_) return;
  nameField_ = new QLineEdit(folder_->name(), this);
  nameField_->setPlaceholderText(QStringLiteral("New Folder"));
  nameField_->setFrame(false);
  nameField_->setAcceptDrops(false);  // a dragged row's id is no name
  nameField_->setFont(ChromeTheme::uiFont(13, QFont::DemiBold));
  nameField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                .arg(textAt(context_.model.textColor()).name(QColor::HexArgb)));
  nameField_->setAccessibleName(QStringLiteral("Folder name"));
  nameField_->setGeometry(nameRect().adjusted(0, 10, 0, -10));
  nameField_->installEventFilter(this);
  // The name follows every keystroke; there is no draft to restore.
  connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { folder_->setName(text); });
  connect(nameField_, &QLineEdit::returnPressed, this, [this] { commitRename(); });
  nameField_->show();
  auto focus = [field = QPointer<QLineEdit>(nameField_)] {
    if (field) field->setFocus(Qt::OtherFocusReason);
  };
  if (focusLater) {
    QMetaObject::invokeMethod(nameField_, focus, Qt::QueuedConnection);
  } else {
    focus();
  }
  update();
}

bool FolderRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameField_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      commitRename();
      return true;
    }
    // A menu opening over the field, its own Cut/Copy/Paste one included, takes the keyboard
    // only while it shows and hands it back: the rename goes on.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
      commitRename();
  }
  return QWidget::eventFilter(watched, event);
}

void FolderRow::commitRename() {
  if (!nameField_) return;
  QLineEdit* field = std::exchange(nameField_, nullptr);
  field->removeEventFilter(this);
  // A name confirmed by a key gives the keyboard back to the pane that had it; hiding the field
  // would hand it to whichever pane comes first.
  if (field->hasFocus() && context_.refocusPane) context_.refocusPane();
  field->hide();
  field->deleteLater();
  context_.model.commitFolderName(*folder_);
  // A new name is worth keeping should the app not get to quit cleanly.
  context_.model.scheduleSave();
  update();
}

void FolderRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void FolderRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void FolderRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void FolderRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void FolderRow::press() { folder_->setExpanded(!folder_->isExpanded()); }

void FolderRow::chooseColor(int index) {
  if (index != folder_->colorIndex()) folder_->setColorIndex(index);
  context_.model.scheduleSave();
}

QMenu* FolderRow::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  AppModel& model = context_.model;
  // A long name would stretch the menu, and its colour swatches with it, past the screen; a tab in
  // it would start the item's shortcut column. A name's "&" is no mnemonic.
  const QString name =
      menu->fontMetrics().elidedText(TabTitle::oneLine(folder_->name()), Qt::ElideRight, kMenuNameWidth);
  menu->addAction(QStringLiteral("New Terminal in ") + QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                  [this] { context_.model.createTerminal(folder_.get()); });
  menu->addAction(QStringLiteral("New Agent in Worktree"), this,
                  [this] { context_.model.createWorktreeTerminal(folder_.get()); });
  menu->addAction(QStringLiteral("Rename"), this, [this] { beginRenaming(false); });
  menu->addSeparator();
  auto* palette = new QWidgetAction(menu);
  palette->setText(QStringLiteral("Color"));
  auto* swatches = new QWidget(menu);
  swatches->setAccessibleName(QStringLiteral("Color"));
  auto* line = new QHBoxLayout(swatches);
  line->setContentsMargins(10, 4, 10, 4);
  line->setSpacing(4);
  for (int i = 0; i < ChromeTheme::kSpaceCount; ++i) {
    // A restored index past the palette draws a wrapped colour but chooses none of these.
    auto* swatch = new Swatch(i, i == folder_->colorIndex(), swatches);
    line->addWidget(swatch);
    connect(swatch, &QAbstractButton::clicked, menu, [this, menu, i] {
      chooseColor(i);
      menu->close();
    });
  }
  palette->setDefaultWidget(swatches);
  menu->addAction(palette);
  menu->addSeparator();
  // Deliberately at once: the folder and every terminal in it go for good.
  menu->addAction(QStringLiteral("Delete Folder"), this, [this, &model] { model.deleteFolder(*folder_); });
  return menu;
}

void FolderRow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(buildMenu(this));
  menu->exec(event->globalPos());
}

void FolderRow::setDropTargeted(bool on) {
  if (dropTargeted_ == on) return;
  dropTargeted_ = on;
  update();
}

void FolderRow::dragEnterEvent(QDragEnterEvent* event) {
  if (!SidebarDrag::isOurs(context_.model, *event)) {
    event->ignore();
    return;
  }
  SidebarDrag::acceptMove(*event);
  setDropTargeted(true);
  context_.model.moveDraggedIntoFolder(*folder_);
}

void FolderRow::dragMoveEvent(QDragMoveEvent* event) {
  if (SidebarDrag::isOurs(context_.model, *event)) {
    SidebarDrag::acceptMove(*event);
  } else {
    event->ignore();
  }
}

void FolderRow::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void FolderRow::dropEvent(QDropEvent* event) {
  if (!SidebarDrag::isOurs(context_.model, *event)) {
    event->ignore();
    return;
  }
  setDropTargeted(false);
  SidebarDrag::acceptMove(*event);
  context_.model.setDraggingTerminalID(std::nullopt);
}

}  // namespace orvanel
