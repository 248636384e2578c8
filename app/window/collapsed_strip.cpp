#include "window/collapsed_strip.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "window/chrome_theme.hpp"
#include "window/sidebar_bottom_bar.hpp"

namespace orvanel {

using ChromeTheme::faded;
using ChromeTheme::textAt;

StripItemView::StripItemView(AppModel& model, SidebarItem item, int index, QWidget* parent)
    : QAbstractButton(parent), model_(model), item_(std::move(item)), index_(index) {
  setFixedSize(kSide, kSide);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { model_.selectRootItem(index_); });
  for (auto signal : {&AppModel::selectedTerminalIDChanged, &AppModel::textColorChanged,
                      &AppModel::selectionColorChanged}) {
    connect(&model_, signal, this, qOverload<>(&QWidget::update));
  }
  if (item_.folder) {
    for (auto signal : {&Folder::nameChanged, &Folder::colorIndexChanged, &Folder::childrenChanged}) {
      connect(item_.folder.get(), signal, this, [this] {
        refreshTooltip();
        update();
      });
    }
  } else {
    for (auto signal : {&TerminalItem::nameChanged, &TerminalItem::customTitleChanged,
                        &TerminalItem::panelTitlesChanged, &TerminalItem::focusedPanelIDChanged,
                        &TerminalItem::panelWorkingDirsChanged}) {
      connect(item_.terminal.get(), signal, this, [this] { refreshTooltip(); });
    }
    // The title also shows the program and the directory the title poll finds, through the template.
    for (auto signal : {&AppModel::panelProgramsChanged, &AppModel::panelPathsChanged,
                        &AppModel::tabTitleTemplateChanged}) {
      connect(&model_, signal, this, [this] { refreshTooltip(); });
    }
  }
  refreshTooltip();
}

void StripItemView::refreshTooltip() {
  const QString tip = item_.folder ? TabTitle::oneLine(item_.folder->name()) : item_.terminal->displayTitle();
  // Programs set titles, and a tooltip that looks like markup would be drawn as markup.
  setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip);
  setAccessibleName(tip);
}

bool StripItemView::isSelected() const {
  const auto& selected = model_.selectedTerminalID();
  if (!selected) return false;
  if (item_.terminal) return item_.terminal->id() == *selected;
  const auto root = model_.rootFolder(*selected);
  return root && root->id() == item_.folder->id();
}

void StripItemView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool selected = isSelected();
  p.setPen(Qt::NoPen);
  p.setBrush(selected ? faded(model_.selectionColor(), 0.94) : faded(Qt::black, hovered_ ? 0.1 : 0.0001));
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  if (item_.terminal) {
    ChromeTheme::paintIcon(p, QStringLiteral("terminal"), rect(), 12, textAt(model_.textColor(), selected ? 1.0 : 0.6));
    return;
  }
  // The folder glyph in its space's gradient, the same selected or not.
  QImage tinted(QSize(30, 30), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter t(&tinted);
    t.drawPixmap(QRect(0, 0, 30, 30), ChromeTheme::icon(QStringLiteral("folder.fill"), 15, Qt::black));
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), ChromeTheme::spaceGradient(item_.folder->colorIndex(), tinted.rect()));
  }
  tinted.setDevicePixelRatio(2);
  p.drawImage(QRectF((kSide - 15) / 2.0, (kSide - 15) / 2.0, 15, 15), tinted);
}

void StripItemView::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void StripItemView::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// ---------------------------------------------------------------------------------------------

CollapsedSidebarStrip::CollapsedSidebarStrip(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), scroll_(new QScrollArea(this)), list_(new QWidget),
      column_(new QVBoxLayout(list_)),
      newTerminal_(makeBottomBarButton(model, QStringLiteral("plus"), QStringLiteral("New Terminal"), this)) {
  setFixedWidth(kWidth);
  setAccessibleName(QStringLiteral("Collapsed Sidebar"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, kBottomInset);
  outer->setSpacing(kSpacing);
  outer->addSpacing(kTopSpacer);
  // More entries than fit scroll, so the lower ones and the button stay reachable.
  outer->addWidget(scroll_, 1);
  outer->addWidget(newTerminal_, 0, Qt::AlignHCenter);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(kSpacing);
  column_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  ChromeTheme::makeClearScroll(*scroll_, list_);
  connect(newTerminal_, &QAbstractButton::clicked, this, [this] { model_.createTerminal(); });
  // As in the sidebar: a selection made elsewhere brings its entry into view.
  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] {
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    revealSelected();
  });
  connect(&model_, &AppModel::itemsChanged, this, [this] {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      if (rebuildPending_) rebuild();
    }, Qt::QueuedConnection);
  });
  rebuild();
}

void CollapsedSidebarStrip::showEvent(QShowEvent*) {
  // While the sidebar was open the strip was hidden, and a selection made then moved nothing: the
  // selected terminal may lie below the fold.
  revealSelected();
}

void CollapsedSidebarStrip::revealSelected() {
  ChromeTheme::revealAfterLayout(*scroll_, [this]() -> QWidget* {
    for (StripItemView* item : items_) {
      if (item->isSelected()) return item;
    }
    return nullptr;
  });
}

void CollapsedSidebarStrip::rebuild() {
  rebuildPending_ = false;
  qDeleteAll(items_);
  items_.clear();
  const auto& entries = model_.items();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto* item = new StripItemView(model_, entries[i], static_cast<int>(i), list_);
    column_->addWidget(item, 0, Qt::AlignHCenter);
    item->show();  // now, rather than on a later turn: laid out at once, it can be scrolled to
    items_.push_back(item);
  }
}

void CollapsedSidebarStrip::enterEvent(QEnterEvent*) {
  // Once this enter is delivered: a panel shown from inside it gives the row it lands under the
  // pointer the hover, while Qt goes on counting the strip as under the pointer, so that row
  // never hears the pointer go and keeps its highlight and its card.
  QMetaObject::invokeMethod(this, [this] {
    if (onEntered && isVisible()) onEntered();
  }, Qt::QueuedConnection);
}

}  // namespace orvanel
