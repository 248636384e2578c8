/*
 * Builds the font settings page and keeps it in step with the model. A control writes its value to
 * the model, and the model's font signals call refresh(), which puts size, family and ligature
 * state back into the widgets. syncing_ keeps the slider from answering that, and the check box
 * listens to clicked, which setChecked() does not emit. The advanced fields stand apart: they are
 * filled when opened or shown, and sent on Return.
 */
#include "settings/text_settings.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "appearance/font_catalog.hpp"
#include "appearance/white_space.hpp"
#include "model/app_model.hpp"
#include "settings/settings_style.hpp"

namespace orvanel {

namespace {

// Three sample lines in the chosen family on the default scheme's background.
class FontPreview final : public QWidget {
 public:
  FontPreview(const TextSettingsView& tab, QWidget* parent) : QWidget(parent), tab_(tab) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Called from refresh(), because a new family or size changes the line height. A line height of
  // 20 gives 28 + 60 + 4 = 92. paintEvent() steps through the same margins and gaps, so change
  // both together.
  void refit() {
    const QFontMetrics m(tab_.previewFont());
    setFixedHeight(14 * 2 + 3 * m.height() + 2 * 2);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(15, 13, 14));
    const QFont f = tab_.previewFont();
    const QFontMetrics m(f);
    p.setFont(f);
    const struct {
      QString lead;
      QColor leadColor;
      QString rest;
      QColor restColor;
    } lines[] = {
        {QStringLiteral("~ "), QColor::fromRgbF(0.18f, 0.6f, 1.0f), QStringLiteral("make orvanel"), Qt::white},
        {QStringLiteral("ok "), QColor::fromRgbF(0.16f, 0.85f, 0.28f), QStringLiteral("0123456789 -> => != <="), Qt::white},
        {QString(), Qt::white, QStringLiteral("the quick brown fox jumps over the lazy dog"), QColor::fromRgbF(1, 1, 1, 0.55f)},
    };
    // drawText() takes the baseline, so the first line starts one ascent below the margin.
    int y = 14 + m.ascent();
    for (const auto& line : lines) {
      p.setPen(line.leadColor);
      p.drawText(14, y, line.lead);
      p.setPen(line.restColor);
      p.drawText(14 + m.horizontalAdvance(line.lead), y, line.rest);
      y += m.height() + 2;
    }
  }

 private:
  const TextSettingsView& tab_;
};

// One family of the list, drawn in its own face.
class FontRowView final : public SelectableButton {
 public:
  // The button text is also the key: paintEvent() uses it as the face, and refresh() and
  // scrollToCurrent() compare it with the model's family. A click does not itself mark the row.
  FontRowView(const QString& family, QWidget* parent) : SelectableButton(parent) {
    setText(family);
    setAccessibleName(family);
    setCheckable(false);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(32);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double fill = selected_ ? 0.1 : underMouse() ? 0.05 : 0.0001;
    p.setPen(Qt::NoPen);
    p.setBrush(SettingsStyle::white(fill));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    QFont f(text());
    f.setPixelSize(14);
    p.setFont(f);
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(selected_ ? 1.0f : 0.75f);
    p.setPen(ink);
    // The insets of 10 and 30 add up to the 40 taken off for eliding, so a long name is shortened
    // before it reaches the check mark on the right.
    p.drawText(rect().adjusted(10, 0, -30, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, width() - 40));
    if (selected_) {
      p.setFont(SettingsStyle::font(11, QFont::Bold));
      p.setPen(SettingsStyle::accent());
      p.drawText(rect().adjusted(0, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2713"));
    }
  }
};

QLineEdit* styleField(const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(260);
  return field;
}

}  // namespace

// The widgets that refresh() touches must exist before the call at the end, since it uses their
// pointers unchecked. The family list is read once, here.
TextSettingsView::TextSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(14);

  auto* top = new FormSection(QString(), content, 0);
  auto* preview = new FontPreview(*this, top);
  preview_ = preview;
  top->addWidget(preview_);
  column->addWidget(top);

  auto* font = new FormSection(QStringLiteral("Font"), content);
  auto* sizeRow = new QWidget;
  auto* sizeLine = new QHBoxLayout(sizeRow);
  sizeLine->setContentsMargins(0, 0, 0, 0);
  sizeLine->setSpacing(10);
  slider_ = new QSlider(Qt::Horizontal, sizeRow);
  // Set before valueChanged is connected: the new minimum moves a fresh slider from 0 to 8, and
  // that change would otherwise be written to the model as the font size.
  slider_->setRange(kMinSlider, kMaxSlider);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setFixedWidth(220);
  sizeLabel_ = new QLabel(sizeRow);
  sizeLabel_->setFixedWidth(40);
  sizeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sizeLabel_->setFont(SettingsStyle::font(12));
  sizeLabel_->setForegroundRole(QPalette::PlaceholderText);
  sizeLine->addWidget(slider_);
  sizeLine->addWidget(sizeLabel_);
  font->addRow(QStringLiteral("Size"), sizeRow);
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    if (syncing_) return;
    model_.setFontSize(std::clamp(static_cast<float>(value), AppModel::kMinFontSize, AppModel::kMaxFontSize));
    model_.applyFont();
  });

  familyList_ = new QScrollArea;
  familyList_->setFixedHeight(240);
  familyList_->setFrameShape(QFrame::NoFrame);
  familyList_->setWidgetResizable(true);
  familyList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* families = new QWidget;
  auto* familyColumn = new QVBoxLayout(families);
  familyColumn->setContentsMargins(0, 4, 0, 4);
  familyColumn->setSpacing(2);
  for (const QString& family : FontCatalog::monospaceFamilies()) {
    auto* row = new FontRowView(family, families);
    connect(row, &QAbstractButton::clicked, this, [this, family] {
      model_.setFontFamily(family);
      model_.applyFont();
    });
    familyColumn->addWidget(row);
    rows_.push_back(row);
  }
  familyColumn->addStretch(1);
  familyList_->setWidget(families);
  font->addWidget(familyList_);

  ligatures_ = new QCheckBox(QStringLiteral("Ligatures"));
  ligatures_->setToolTip(
      QStringLiteral("Contextual alternates (calt). GPU renderer only. Off writes calt=0 to the feature list."));
  connect(ligatures_, &QCheckBox::clicked, this, [this](bool on) { model_.setLigaturesEnabled(on); });
  font->addWidget(ligatures_);

  advanced_ = new QToolButton;
  advanced_->setText(QStringLiteral("Advanced (GPU renderer)"));
  advanced_->setCheckable(true);
  advanced_->setAutoRaise(true);
  advanced_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  advanced_->setArrowType(Qt::RightArrow);
  font->addWidget(advanced_);
  advancedBox_ = new QWidget;
  auto* form = new QFormLayout(advancedBox_);
  form->setContentsMargins(16, 0, 0, 4);
  features_ = styleField(QStringLiteral("e.g. ss01, cv01, calt=0"), advancedBox_);
  bold_ = styleField(QStringLiteral("inherit"), advancedBox_);
  italic_ = styleField(QStringLiteral("inherit"), advancedBox_);
  boldItalic_ = styleField(QStringLiteral("inherit"), advancedBox_);
  form->addRow(QStringLiteral("Features"), features_);
  form->addRow(QStringLiteral("Bold family"), bold_);
  form->addRow(QStringLiteral("Italic family"), italic_);
  form->addRow(QStringLiteral("Bold Italic family"), boldItalic_);
  form->addRow(SettingsStyle::caption(QStringLiteral("Empty style families inherit the regular family. Changes apply on Return."),
                                      advancedBox_));
  advancedBox_->hide();
  font->addWidget(advancedBox_);
  connect(advanced_, &QToolButton::toggled, this, [this](bool expanded) {
    advanced_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // Filled on each opening, so text typed earlier but not sent with Return gives way to the
    // model's values.
    if (expanded) loadAdvanced();
    advancedBox_->setVisible(expanded);
  });
  connect(features_, &QLineEdit::returnPressed, this, [this] {
    model_.setFontFeatures(trimmedSpaces(features_->text()));
    model_.applyFont();
  });
  // Return in one of these fields sends all three, including text typed in the other two and not
  // yet sent.
  for (QLineEdit* field : {bold_, italic_, boldItalic_}) {
    connect(field, &QLineEdit::returnPressed, this,
            [this] { model_.setFontStyleFamilies(bold_->text(), italic_->text(), boldItalic_->text()); });
  }
  column->addWidget(font);
  column->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scrollingForm(content, this));
  setFixedHeight(520);

  for (auto signal : {&AppModel::fontSizeChanged, &AppModel::fontFamilyChanged, &AppModel::fontFeaturesChanged}) {
    connect(&model_, signal, this, [this] { refresh(); });
  }
  refresh();
}

// The size is capped at 18, cut to a whole number and kept at 1 or more, since setPixelSize()
// needs a positive value. A size of 13.5 gives 13, and 24 gives 18.
QFont TextSettingsView::previewFont() const {
  QFont f(model_.fontFamily());
  f.setPixelSize(std::max(1, static_cast<int>(std::min(model_.fontSize(), 18.0f))));
  return f;
}

// Runs on the connected model signals and once from the constructor. It leaves the advanced fields
// alone, so a signal that arrives while someone types there does not wipe the text.
void TextSettingsView::refresh() {
  syncing_ = true;
  // A size beyond the slider's range shows at the nearer end: 40 puts the slider at 28 while the
  // label reads 40 pt. setValue() emits valueChanged at once, so without syncing_ the model's 40
  // would be replaced by 28.
  slider_->setValue(std::clamp(static_cast<int>(std::lround(model_.fontSize())), kMinSlider, kMaxSlider));
  syncing_ = false;
  sizeLabel_->setText(QString::number(static_cast<int>(std::trunc(model_.fontSize()))) + QStringLiteral(" pt"));
  for (QWidget* w : rows_) {
    auto* row = static_cast<FontRowView*>(w);
    row->setSelected(row->text() == model_.fontFamily());
  }
  ligatures_->setChecked(model_.ligaturesEnabled());
  static_cast<FontPreview*>(preview_)->refit();
}

// Overwrites whatever the fields hold. setText() does not emit returnPressed, so nothing goes back
// to the model.
void TextSettingsView::loadAdvanced() {
  features_->setText(model_.fontFeatures());
  bold_->setText(model_.fontFamilyBold());
  italic_->setText(model_.fontFamilyItalic());
  boldItalic_->setText(model_.fontFamilyBoldItalic());
}

// Reads the rows' positions, so it needs a finished layout. If the model's family is not in the
// list, the scroll position stays as it was.
void TextSettingsView::scrollToCurrent() {
  for (QWidget* w : rows_) {
    if (static_cast<FontRowView*>(w)->text() != model_.fontFamily()) continue;
    // Brings the row's middle to the viewport's middle. A row at y 344, 32 high, in a viewport of
    // 240 gives 344 + 16 - 120 = 240. The first row, at y 4, gives -100, which becomes 0.
    const int centre = w->y() + w->height() / 2 - familyList_->viewport()->height() / 2;
    familyList_->verticalScrollBar()->setValue(std::max(0, centre));
    return;
  }
}

// The open fields may have fallen behind while the tab was hidden, as refresh() does not fill
// them.
void TextSettingsView::showEvent(QShowEvent*) {
  if (advanced_->isChecked()) loadAdvanced();
  // After the list has its layout.
  QTimer::singleShot(0, this, [this] { scrollToCurrent(); });
}

}  // namespace orvanel
