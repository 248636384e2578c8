/*
 * Supplies the fonts, labels, dark palette and small widgets from which settings pages are put
 * together. Colours travel mainly through palettes and custom painting, because a style sheet on a
 * container would also change how the controls inside it look. applyDark() sets the palette on a
 * top widget, and children inherit it, so labels that name a colour role follow along. FormSection
 * stacks labelled rows in a painted box, and scrollingForm() wraps finished content in a vertical
 * scroller.
 */
#include "settings/settings_style.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace orvanel::SettingsStyle {

// The size is set in pixels despite the parameter's name, so it does not vary with the screen's
// font DPI. Fractions are rounded: 12.5 becomes 13.
QFont font(double points, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(qRound(points));
  f.setWeight(weight);
  return f;
}

QFont monospace(double points, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(qRound(points));
  f.setWeight(weight);
  return f;
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(font(11));
  // Naming a role instead of a colour lets the label follow whatever palette it inherits later.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Upper-casing happens once, here; text set on the label afterwards is shown as given.
QLabel* sectionHeader(const QString& title, QWidget* parent) {
  auto* label = new QLabel(title.toUpper(), parent);
  label->setFont(font(10, QFont::Bold));
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setContentsMargins(16, 14, 16, 4);
  return label;
}

// The sheet selects QToolButton, so another kind of button passed in would keep its look. It is
// set on the button itself and reaches no siblings.
void segment(QAbstractButton& button) {
  button.setStyleSheet(QStringLiteral(
      "QToolButton { color: rgba(236,232,233,200); background: rgba(255,255,255,18);"
      " border: 1px solid rgba(255,255,255,28); padding: 1px 6px; }"
      "QToolButton:hover { background: rgba(255,255,255,30); }"
      "QToolButton:checked { color: white; background: rgba(248,142,145,120); border-color: rgba(248,142,145,200); }"));
}

void applyDark(QWidget& widget) {
  // One shared instance for all widgets, kept for the life of the program because setStyle() does
  // not take ownership. Without a Fusion style the widget keeps the one it has. Children inherit
  // the palette below, but not this style.
  static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion) widget.setStyle(fusion);
  QPalette p;
  const QColor base(0x1e, 0x1c, 0x1d), window(0x28, 0x25, 0x27), text(0xec, 0xe8, 0xe9);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window.lighter(110));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3a, 0x36, 0x38));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent());
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x94, 0x96));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Mid, QColor(0x50, 0x4b, 0x4d));
  widget.setPalette(p);
  widget.setAutoFillBackground(true);
}

// Moves the focus to the next or previous usable widget inside `layer`, wrapping round within it.
// The result is true on every path, even when nothing moved.
bool focusNextWithin(QWidget& layer, bool next) {
  QWidget* from = QApplication::focusWidget();
  if (!from || (from != &layer && !layer.isAncestorOf(from))) return true;
  auto step = [next](QWidget* w) { return next ? w->nextInFocusChain() : w->previousInFocusChain(); };
  // The focus chain is a ring through the whole window, so widgets outside the layer are stepped
  // over, and coming back to the start means there is no other candidate.
  for (QWidget* w = step(from); w && w != from; w = step(w)) {
    if (layer.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(&layer)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      break;
    }
  }
  return true;
}

}  // namespace orvanel::SettingsStyle

#include <QMouseEvent>
#include <QPainter>

#include "window/chrome_theme.hpp"

namespace orvanel {

// Replaces QLabel's own painting, cutting the text to the current width at each paint. text()
// stays whole, so widening the label brings the rest back.
void TailCutLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
}

// applyDark() turns background filling on; it is turned off again so that the corners outside the
// rounded panel are not painted as a square.
FloatingPanel::FloatingPanel(QWidget* parent) : QWidget(parent) { SettingsStyle::applyDark(*this); setAutoFillBackground(false); }

void FloatingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ChromeTheme::paintFloatingPanel(p, QRectF(rect()), kRadius);
}

// Accepting the press stops it from travelling on to the parent widget beneath the panel.
void FloatingPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

QWidget* divider(QWidget* parent, bool vertical) {
  auto* line = new QWidget(parent);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, SettingsStyle::white(0.08));
  line->setPalette(p);
  if (vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  return line;
}

}  // namespace orvanel

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvanel {

namespace {

// The rounded box of a form section. Painted rather than styled: a style sheet here would give
// every control inside the desktop's palette instead of the window's dark one.
class SectionBox final : public QWidget {
 public:
  explicit SectionBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(SettingsStyle::white(0.05));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

// rows_ is laid out on box_, so box_ must be declared before it in the class. An empty title adds
// no header and leaves no gap.
FormSection::FormSection(const QString& title, QWidget* parent, int rowInset)
    : QWidget(parent), box_(new SectionBox(this)), rows_(new QVBoxLayout(box_)), inset_(rowInset) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!title.isEmpty()) {
    QLabel* header = SettingsStyle::sectionHeader(title, this);
    header->setContentsMargins(8, 10, 8, 6);
    column->addWidget(header);
  }
  // The vertical inset is half the horizontal one in whole pixels: 14 gives 7, and so does 15.
  rows_->setContentsMargins(inset_, inset_ / 2, inset_, inset_ / 2);
  rows_->setSpacing(6);
  column->addWidget(box_);
}

// The layout makes the control a child of the row, which then owns it. The row is returned so that
// a caller can hide or disable label and control together.
QWidget* FormSection::addRow(const QString& label, QWidget* control) {
  auto* row = new QWidget(box_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  auto* name = new QLabel(label, row);
  name->setFont(SettingsStyle::font(13));
  line->addWidget(name);
  line->addStretch(1);
  line->addWidget(control);
  rows_->addWidget(row);
  return row;
}

void FormSection::addWidget(QWidget* widget) {
  widget->setParent(box_);
  rows_->addWidget(widget);
}

// The scroll area takes ownership of `content` and resizes it to the viewport. With the horizontal
// bar off, content whose minimum width exceeds the viewport is cut at the side.
QWidget* scrollingForm(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace orvanel
