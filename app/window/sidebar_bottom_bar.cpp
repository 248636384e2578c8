/*
 * Builds a strip with an attention counter on the left and two create buttons on the right, plus a
 * hand-painted row that creates a terminal when pressed. Apart from hover flags the widgets here
 * keep no state of their own: clicks call into the model, and its change signals make them
 * repaint. The counter works out its icon, colours and width from the model each time, so a new
 * input to any of them also needs a signal that leads to refresh(). They refer to the model by
 * reference, so it must outlive them.
 */
#include "window/sidebar_bottom_bar.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "model/app_model.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

using ChromeTheme::faded;
using ChromeTheme::textAt;

IconButton* makeBottomBarButton(AppModel& model, const QString& icon, const QString& label, QWidget* parent) {
  auto* button = new IconButton(icon, 26, 13, 7, parent);
  button->setAccessibleName(label);
  button->glyph = [&model](bool hovered) { return textAt(model.textColor(), hovered ? 0.95 : 0.55); };
  button->fill = [](bool hovered) { return faded(Qt::black, hovered ? 0.1 : 0.0001); };
  // The glyph callback reads the model's colour whenever it is called. With the button as
  // receiver, the connection ends when the button is destroyed.
  QObject::connect(&model, &AppModel::textColorChanged, button, qOverload<>(&QWidget::update));
  return button;
}

// ---------------------------------------------------------------------------------------------

NeedsAttentionButton::NeedsAttentionButton(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
  setFocusPolicy(Qt::NoFocus);
  // The click only flips the model's flag; the new look arrives through the filter signal
  // connected below.
  connect(this, &QAbstractButton::clicked, this,
          [this] { model_.setNeedsAttentionFilter(!model_.needsAttentionFilter()); });
  for (auto signal : {&AppModel::panelAgentStatesChanged, &AppModel::itemsChanged,
                      &AppModel::needsAttentionFilterChanged, &AppModel::textColorChanged}) {
    connect(&model_, signal, this, [this] { refresh(); });
  }
  refresh();
}

// Two blocked terminals and a blocked quick agent give 3. Nothing is cached, so size, icon and
// text agree as long as the model does not change between the calls.
int NeedsAttentionButton::count() const {
  return static_cast<int>(model_.blockedAgentTerminals().size()) + (model_.quickAgentBlocked() ? 1 : 0);
}

QString NeedsAttentionButton::iconName() const {
  return count() == 0 ? QStringLiteral("bell") : QStringLiteral("bell.badge.fill");
}

QColor NeedsAttentionButton::foreground() const {
  // The filter is tested first: while it is on, the ink is white over the orange fill even with a
  // count of zero or under the pointer.
  if (model_.needsAttentionFilter()) return Qt::white;
  if (count() >= 1) return kOrange;
  return textAt(model_.textColor(), hovered_ ? 0.95 : 0.55);
}

QColor NeedsAttentionButton::background() const {
  if (model_.needsAttentionFilter()) return faded(kOrange, 0.9);
  return faded(Qt::black, hovered_ ? 0.1 : 0.0001);
}

QSize NeedsAttentionButton::sizeHint() const {
  const int n = count();
  if (n == 0) return {kSide, kSide};
  const QFontMetrics metrics(ChromeTheme::uiFont(11, QFont::Bold));
  // Left margin, icon, gap, digits and right margin: digits 8 wide give 7 + 14 + 4 + 8 + 7 = 40.
  // The paint code repeats the first three numbers, so change them together.
  return {std::max(kSide, 7 + 14 + 4 + metrics.horizontalAdvance(QString::number(n)) + 7), kSide};
}

void NeedsAttentionButton::refresh() {
  const bool filter = model_.needsAttentionFilter();
  setAccessibleName(filter ? QStringLiteral("Show all terminals") : QStringLiteral("Show only terminals that need you"));
  setToolTip(filter ? QStringLiteral("Showing agents that need you \u2014 click for all")
                    : QStringLiteral("Show only agents that need you"));
  // The width depends on the count, so it is fixed anew here; a repaint alone would leave a longer
  // number without room.
  setFixedSize(sizeHint());
  update();
}

void NeedsAttentionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background());
  p.drawRoundedRect(QRectF(rect()), 7, 7);
  const QColor ink = foreground();
  const int n = count();
  if (n == 0) {
    ChromeTheme::paintIcon(p, iconName(), rect(), 12, ink);
    return;
  }
  ChromeTheme::paintIcon(p, iconName(), QRectF(7, 0, 14, height()), 12, ink);
  QFont font = ChromeTheme::uiFont(11, QFont::Bold);
  font.setStyleHint(QFont::Monospace);  // the digits keep their width as the count changes
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QRect(7 + 14 + 4, 0, width() - 7 - 14 - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QString::number(n));
}

void NeedsAttentionButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void NeedsAttentionButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// ---------------------------------------------------------------------------------------------

BottomBarView::BottomBarView(AppModel& model, QWidget* parent)
    : QWidget(parent), attention_(new NeedsAttentionButton(model, this)),
      newFolder_(makeBottomBarButton(model, QStringLiteral("folder.badge.plus"), QStringLiteral("New Folder"), this)),
      newTerminal_(makeBottomBarButton(model, QStringLiteral("plus"), QStringLiteral("New Terminal"), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(4);
  row->addWidget(attention_, 0, Qt::AlignVCenter);
  // The stretch takes up the spare width and so pushes the two create buttons to the right edge.
  row->addStretch(1);
  row->addWidget(newFolder_);
  row->addWidget(newTerminal_);
  setFixedHeight(NeedsAttentionButton::kSide);
  connect(newFolder_, &QAbstractButton::clicked, this, [&model] { model.createFolder(); });
  connect(newTerminal_, &QAbstractButton::clicked, this, [&model] { model.createTerminal(); });
}

// ---------------------------------------------------------------------------------------------

NewTerminalRow::NewTerminalRow(SidebarContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setFixedHeight(kHeight);
  setAccessibleName(QStringLiteral("New Terminal"));
  connect(&context_.model, &AppModel::textColorChanged, this, qOverload<>(&QWidget::update));
}

void NewTerminalRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(Qt::black, hovered_ ? 0.08 : 0.0001));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  const QColor ink = textAt(context_.model.textColor(), hovered_ ? 0.85 : 0.5);
  ChromeTheme::paintIcon(p, QStringLiteral("plus"), QRectF(11, 0, 12, kHeight), 11, ink);
  const QString hint = QStringLiteral("Super+T");
  const QFont hintFont = ChromeTheme::uiFont(11, QFont::Medium);
  // The title gives way to the hint in a narrow sidebar.
  const int titleWidth = width() - 32 - 11 - (hintOpacity() > 0 ? QFontMetrics(hintFont).horizontalAdvance(hint) + 6 : 0);
  const QFont titleFont = ChromeTheme::uiFont(13, QFont::Medium);
  p.setFont(titleFont);
  p.setPen(ink);
  // In a row 200 wide the title has 200 - 32 - 11 = 157 while the hint is hidden. A hint 50 wide
  // takes 56 more and leaves 101, and a title that does not fit is elided.
  p.drawText(QRect(11 + 12 + 9, 0, titleWidth, kHeight), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(titleFont).elidedText(QStringLiteral("New Terminal"), Qt::ElideRight, titleWidth));
  if (hintOpacity() > 0) {
    p.setFont(hintFont);
    p.setPen(faded(ink, hintOpacity()));
    p.drawText(QRect(0, 0, width() - 11, kHeight), Qt::AlignVCenter | Qt::AlignRight, hint);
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

// QWidget's default handler ignores a press, which would pass it on to the parent.
void NewTerminalRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void NewTerminalRow::mouseReleaseEvent(QMouseEvent* event) {
  // Acting on the release lets the user cancel by moving off the row before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

// Mouse clicks and the accessible press action both end here.
void NewTerminalRow::press() { context_.model.createTerminal(); }

}  // namespace orvanel
