/*
 * Builds a fixed-size window whose four tabs work on one AppModel, and holds the whole of the icon
 * tab. A click on an icon row only calls setAppIcon on the model and marks nothing itself. The
 * marks change when the model emits appIconChanged and refresh() compares each row's icon with the
 * model's, so the model alone decides which row looks chosen. Each row paints its own mark,
 * picture and name from that selected state.
 */
#include "settings/settings_window.hpp"

#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "appearance/app_icon.hpp"
#include "model/app_model.hpp"
#include "platform/app_build.hpp"
#include "settings/appearance_settings.hpp"
#include "settings/keys_settings.hpp"
#include "settings/settings_style.hpp"
#include "settings/text_settings.hpp"

namespace orvanel {

namespace {

QString iconLabel(AppIcon icon) {
  switch (icon) {
    case AppIcon::original: return QStringLiteral("Orvanel");
    case AppIcon::ultramarine: return QStringLiteral("Ultramarine");
    case AppIcon::kel: return QStringLiteral("Original Kel");
  }
  return {};
}

constexpr int kPicture = 56;

}  // namespace

IconRowView::IconRowView(const QString& label, const QImage& image, QWidget* parent)
    : SelectableButton(parent), image_(image) {
  setText(label);
  setAccessibleName(label);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
}

// The picture's 56 plus 8 above and 8 below gives 72, which the constructor makes the fixed
// height; the width is only a hint, as the row expands sideways.
QSize IconRowView::sizeHint() const { return {400, kPicture + 16}; }

void IconRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double mid = height() / 2.0;
  // The mark: a filled ring when chosen, an empty circle otherwise.
  QColor secondary = palette().color(QPalette::WindowText);
  secondary.setAlphaF(0.5f);
  const QRectF mark(0, mid - 9, 18, 18);
  p.setPen(QPen(selected_ ? SettingsStyle::accent() : secondary, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(mark.adjusted(1, 1, -1, -1));
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(SettingsStyle::accent());
    p.drawEllipse(mark.center(), 4.5, 4.5);
  }
  // The mark ends at 18, so the picture starts at 32 and the name at 32 + 56 + 14 = 102; with a
  // null image the name starts at 32 instead.
  double x = mark.right() + 14;
  if (!image_.isNull()) {
    p.drawImage(QRectF(x, mid - kPicture / 2.0, kPicture, kPicture), image_);
    x += kPicture + 14;
  }
  const QFont name = SettingsStyle::font(14, QFont::DemiBold);
  const QFont current = SettingsStyle::font(10, QFont::Bold);
  const QFontMetricsF nm(name), cm(current);
  // Name and caption are centred as one block, so a row's name sits higher while it is chosen.
  const double block = nm.height() + (selected_ ? 2 + cm.height() : 0);
  double y = mid - block / 2;
  p.setFont(name);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(QPointF(x, y + nm.ascent()), text());
  if (selected_) {
    y += nm.height() + 2;
    p.setFont(current);
    p.setPen(SettingsStyle::accent());
    p.drawText(QPointF(x, y + cm.ascent()), QStringLiteral("CURRENT ICON"));
  }
}

IconSettingsView::IconSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedHeight(SettingsWindow::kTabHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  auto* section = new FormSection(QString(), this);
  for (const AppIcon icon : kAllAppIcons) {
    auto* row = new IconRowView(iconLabel(icon), appIconImage(icon, AppBuild::resourcesPath()));
    connect(row, &QAbstractButton::clicked, this, [this, icon] { model_.setAppIcon(icon); });
    section->addWidget(row);
    // Kept in the order of kAllAppIcons, because refresh() pairs row and icon by index.
    rows_.push_back(row);
  }
  column->addWidget(section);
  column->addStretch(1);
  connect(&model_, &AppModel::appIconChanged, this, [this] { refresh(); });
  // The signal tells of later changes; the icon already in use is marked here.
  refresh();
}

void IconSettingsView::refresh() {
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(kAllAppIcons[i] == model_.appIcon());
}

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(QStringLiteral("Settings"));
  // First, so that the tabs are made in the dark palette: some take their colours from it as they
  // are built.
  SettingsStyle::applyDark(*this);
  tabs_ = new QTabWidget(this);
  text_ = new TextSettingsView(model, this);
  appearance_ = new AppearanceSettingsView(model, this);
  keys_ = new KeysSettingsView(model, this);
  icon_ = new IconSettingsView(model, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tabs_);
  tabs_->setDocumentMode(true);
  tabs_->addTab(text_, QStringLiteral("Text"));
  tabs_->addTab(appearance_, QStringLiteral("Appearance"));
  tabs_->addTab(keys_, QStringLiteral("Keys"));
  tabs_->addTab(icon_, QStringLiteral("Icon"));
  // The casts give the braced list one element type, which could not be deduced from four
  // different pointer types.
  for (QWidget* tab : {static_cast<QWidget*>(text_), static_cast<QWidget*>(appearance_), static_cast<QWidget*>(keys_),
                       static_cast<QWidget*>(icon_)}) {
    tab->setFixedSize(kWidth, kTabHeight);
  }
  // The tab bar's height comes on top, so that the pages keep their full 520.
  setFixedSize(kWidth, kTabHeight + tabs_->tabBar()->sizeHint().height());
}

void SettingsWindow::present() {
  // show() does nothing for a window already visible; raising and activating bring it forward
  // then.
  show();
  raise();
  activateWindow();
}

}  // namespace orvanel
