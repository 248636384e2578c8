/*
 * Edits one draft scheme, colour by colour or by loading a whole theme from a file or the
 * clipboard, and ends by saving it, deleting the stored theme or going back to the committed
 * scheme. A colour change writes into draft_ through a SchemeField, then runs preview(), which
 * puts the draft in force in the model, and refresh(), which updates the studio's own widgets and
 * emits draftChanged() for the wells. File dialogs, colour pickers and alerts are reached through
 * hooks_, each checked before use, and may answer after the studio is gone. save(), cancel() and
 * deleteTheme() share closed_, so the first to finish is the only one to act.
 */
#include "settings/theme_studio.hpp"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "appearance/kel_theme.hpp"
#include "model/app_model.hpp"
#include "settings/color_sampler.hpp"
#include "settings/settings_style.hpp"
#include "settings/theme_card.hpp"

namespace orvanel {

using SettingsStyle::drawn;
using SettingsStyle::white;

// The values are given by position, so their order must match the order of the fields in
// EditableScheme. isDark and source are not carried over; scheme() works them out again.
EditableScheme EditableScheme::from(const ColorScheme& s) {
  return {s.name, s.ansi, s.foreground, s.background, s.cursor, s.selectionBackground, s.selectionForeground};
}

ColorScheme EditableScheme::scheme() const {
  ColorScheme s;
  s.name = name;
  s.ansi = ansi;
  s.foreground = foreground;
  s.background = background;
  s.cursor = cursor;
  s.selectionBackground = selectionBackground;
  s.selectionForeground = selectionForeground;
  // Follows the background as it is now, so a draft that started dark turns light once its
  // background reaches a luminance of 0.5. The filter in the theme picker relies on this flag.
  s.isDark = ColorScheme::relativeLuminance(hexString(drawn(background))) < 0.5;
  s.source = SchemeSource::custom;
  return s;
}

// The verdict comes from the exact ratio and the text from the rounded one: 4.46 prints as 4.5 and
// is still called low.
QString Contrast::text() const {
  return QStringLiteral("Text contrast ") + QString::asprintf("%.1f", ratio) + QStringLiteral(":1 \u00B7 ") + verdict;
}

Contrast Contrast::of(const QString& foreground, const QString& background) {
  // A colour that does not read counts as black.
  const double a = ColorScheme::relativeLuminance(hexString(drawn(foreground)));
  const double b = ColorScheme::relativeLuminance(hexString(drawn(background)));
  Contrast c;
  // The larger luminance goes on top, so swapping the two colours gives the same ratio and the
  // least is 1. The 0.05 keeps black from dividing by zero. Luminances 1 and 0 give 1.05 / 0.05 =
  // 21, good; 0.15 and 0 give 0.20 / 0.05 = 4, low; 0.05 and 0 give 2, hard to read.
  c.ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
  if (c.ratio >= 4.5) {
    c.verdict = QStringLiteral("good");
    c.color = QColor::fromRgbF(0.36f, 0.85f, 0.45f);
  } else if (c.ratio >= 3) {
    c.verdict = QStringLiteral("low");
    c.color = QColor::fromRgbF(0.99f, 0.73f, 0.16f);
  } else {
    c.verdict = QStringLiteral("hard to read");
    c.color = QColor::fromRgbF(1.0f, 0.31f, 0.39f);
  }
  return c;
}

// Returns a reference into the given draft, so the same call serves to read a colour and to write
// it. A set ansi wins and base is then ignored; the index is not checked and must lie within the
// scheme's ANSI colours.
QString& SchemeField::in(EditableScheme& d) const {
  if (ansi) return d.ansi[static_cast<size_t>(*ansi)];
  switch (base) {
    case BaseColor::foreground: return d.foreground;
    case BaseColor::cursor: return d.cursor;
    case BaseColor::selection: return d.selectionBackground;
    // Leaves the switch for the return below, which gives the function a result on every path.
    case BaseColor::background: break;
  }
  return d.background;
}

namespace {

const char* const kColorNames[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

// A rounded colour swatch that opens the colour panel when clicked.
class Swatch final : public QAbstractButton {
 public:
  // Takes a function and not a colour, so each paint reads the draft as it stands. The swatch does
  // not notice a change by itself: whoever changes the draft must have update() called, which
  // draftChanged() does.
  Swatch(std::function<QColor()> color, QSize size, double radius, QWidget* parent)
      : QAbstractButton(parent), color_(std::move(color)), radius_(radius) {
    setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color_());
    p.setPen(QPen(white(0.15), 1));
    // The half-pixel inset keeps the one-pixel outline, which is drawn centred on its path, inside
    // the widget. A swatch 36 wide has its outline centred on 0.5 and 35.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  std::function<QColor()> color_;
  double radius_;
};

// The header's square: ANSI 5 to ANSI 4 of the draft, with a brush in white.
class BrushBadge final : public QWidget {
 public:
  // Holds a reference to the studio's draft, so edits and loads, which assign to that same object,
  // need only a repaint to show.
  BrushBadge(const EditableScheme& draft, QWidget* parent) : QWidget(parent), draft_(draft) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, drawn(draft_.ansi[5]));
    g.setColorAt(1, drawn(draft_.ansi[4]));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17.5, 8.5), QPointF(11, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9.5, 16.5), 2.6, 2.6);
  }

 private:
  const EditableScheme& draft_;
};

// The Save capsule.
class SaveButton final : public QPushButton {
 public:
  explicit SaveButton(QWidget* parent) : QPushButton(QStringLiteral("Save"), parent) {
    setFont(SettingsStyle::font(12, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    // Measured after setFont(), or the capsule would be sized for another font. The extra 24 and
    // 12 leave 12 pixels on each side of the text and 6 above and below it.
    const QFontMetrics m(font());
    setFixedSize(m.horizontalAdvance(text()) + 24, m.height() + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor::fromRgbF(1, 0.6f, 0.62f));
    g.setColorAt(1, QColor::fromRgbF(0.96f, 0.47f, 0.49f));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // A radius of half the height makes the ends full half circles.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(QColor::fromRgbF(0.16f, 0.05f, 0.06f));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

QLabel* sectionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text.toUpper(), parent);
  label->setFont(SettingsStyle::font(10, QFont::DemiBold));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, white(0.45));
  label->setPalette(p);
  return label;
}

QToolButton* toolButton(const QString& title, const QString& symbol, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(symbol + QStringLiteral("  ") + title);
  // The symbol is left out of the accessible name, so a screen reader speaks the title alone.
  b->setAccessibleName(title);
  // button() finds the tool by this name, so a change of title changes what callers must ask for.
  b->setObjectName(title);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFont(SettingsStyle::font(12, QFont::Medium));
  return b;
}

}  // namespace

// The sampler is captured by reference and must outlive every studio that holds the returned
// hooks.
ThemeStudioView::Hooks ThemeStudioView::desktopHooks(ColorSampler& sampler) {
  Hooks h;
  h.chooseImportFile = [](QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
    dialog.setNameFilters({QStringLiteral("Theme files (*.toml)"), QStringLiteral("Text (*.txt)"),
                           QStringLiteral("All files (*)")});
    // An empty path stands for a cancelled dialog, and importTheme() stops on it.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first() : QString();
  };
  h.chooseExportFile = [](QWidget* parent, const QString& proposed) {
    return QFileDialog::getSaveFileName(parent, QString(), proposed, QStringLiteral("Theme files (*.toml)"));
  };
  h.alert = [](QWidget* parent, const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    box.exec();
  };
  h.pickColor = [](QWidget* parent, const QColor& initial, std::function<void(std::optional<QColor>)> done) {
    auto* dialog = new QColorDialog(initial, parent);
    // open() below returns at once, so the dialog cannot live on the stack; it deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto shared = std::make_shared<std::function<void(std::optional<QColor>)>>(std::move(done));
    // colorSelected is sent only when the dialog is accepted. A cancelled dialog never calls done,
    // so a caller must not wait for an answer.
    QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [shared](const QColor& c) { (*shared)(c); });
    dialog->open();
  };
  h.sample = [&sampler](QWidget* parent, std::function<void(std::optional<QColor>)> done) {
    sampler.pick(parent, std::move(done));
  };
  return h;
}

ThemeStudioView::ThemeStudioView(AppModel& model, const ColorScheme& seed, Hooks hooks, std::function<void()> focusPane,
                                 QWidget* parent)
    : QWidget(parent), model_(model), seed_(seed), draft_(EditableScheme::from(seed)), hooks_(std::move(hooks)),
      focusPane_(std::move(focusPane)), panel_(new FloatingPanel(this)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  panel_->setFixedWidth(kPanelWidth);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(panel_);
  header->setFixedHeight(60);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 0, 18, 0);
  headerRow->setSpacing(12);
  badge_ = new BrushBadge(draft_, header);
  name_ = new QLineEdit(draft_.name, header);
  name_->setPlaceholderText(QStringLiteral("Theme name"));
  name_->setFrame(false);
  name_->setFont(SettingsStyle::font(18, QFont::DemiBold));
  name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
  name_->installEventFilter(this);
  // textEdited is sent for typing but not for setText(), so load() can fill the field without
  // writing the name back. The name is not a colour, so nothing is previewed.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { draft_.name = text; });
  connect(name_, &QLineEdit::returnPressed, this, [this] { save(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), header);
  cancel->setObjectName(QStringLiteral("Cancel"));
  cancel->setFlat(true);
  cancel->setFocusPolicy(Qt::NoFocus);
  cancel->setFont(SettingsStyle::font(12, QFont::Medium));
  cancel->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,140); border: none; }"));
  // The local button named cancel hides the method, hence the explicit this.
  connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
  auto* saveButton = new SaveButton(header);
  saveButton->setObjectName(QStringLiteral("Save"));
  connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  headerRow->addWidget(badge_);
  headerRow->addWidget(name_, 1);
  headerRow->addWidget(cancel);
  headerRow->addWidget(saveButton);

  // The scrollable middle: base colours on the left, the ANSI colours on the right.
  bodyContent_ = new QWidget;
  bodyContent_->setAutoFillBackground(false);
  auto* columns = new QHBoxLayout(bodyContent_);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  auto* left = new QWidget(bodyContent_);
  left->setFixedWidth(250);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(16, 16, 16, 16);
  leftColumn->setSpacing(8);
  leftColumn->addWidget(sectionLabel(QStringLiteral("Live preview"), left));
  preview_ = new MiniTerminalPreview(draft_.scheme(), left);
  leftColumn->addWidget(preview_);
  leftColumn->addWidget(sectionLabel(QStringLiteral("Base colors"), left));
  leftColumn->addWidget(namedWell(QStringLiteral("Background"), BaseColor::background, left));
  leftColumn->addWidget(namedWell(QStringLiteral("Foreground"), BaseColor::foreground, left));
  leftColumn->addWidget(namedWell(QStringLiteral("Cursor"), BaseColor::cursor, left));
  leftColumn->addWidget(namedWell(QStringLiteral("Selection"), BaseColor::selection, left));
  contrast_ = new QLabel(left);
  contrast_->setFont(SettingsStyle::font(11, QFont::Medium));
  contrast_->setContentsMargins(8, 6, 8, 6);
  leftColumn->addWidget(contrast_);
  leftColumn->addStretch(1);
  auto* right = new QWidget(bodyContent_);
  right->setFixedWidth(356);
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(16, 16, 16, 16);
  rightColumn->setSpacing(8);
  for (int half = 0; half < 2; ++half) {
    rightColumn->addWidget(sectionLabel(half == 0 ? QStringLiteral("ANSI \u00B7 normal 0\u20137")
                                                  : QStringLiteral("ANSI \u00B7 bright 8\u201315"),
                                        right));
    auto* row = new QWidget(right);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    // The first row gets indices 0 to 7 and the second 8 to 15; in the second row, i = 3 gives 1 *
    // 8 + 3 = 11.
    for (int i = 0; i < 8; ++i) cells->addWidget(ansiCell(half * 8 + i, row));
    cells->addStretch(1);
    rightColumn->addWidget(row);
  }
  rightColumn->addStretch(1);
  columns->addWidget(left);
  columns->addWidget(divider(bodyContent_, true));
  columns->addWidget(right);

  body_ = new QScrollArea(panel_);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_->setWidgetResizable(true);
  body_->viewport()->setAutoFillBackground(false);
  // The scroll area takes ownership of bodyContent_, which was made without a parent.
  body_->setWidget(bodyContent_);

  // Toolbar.
  auto* toolbar = new QWidget(panel_);
  toolbar->setFixedHeight(44);
  auto* tools = new QHBoxLayout(toolbar);
  tools->setContentsMargins(16, 0, 16, 0);
  tools->setSpacing(8);
  auto* importButton = toolButton(QStringLiteral("Import"), QStringLiteral("\u2913"), toolbar);
  auto* pasteButton = toolButton(QStringLiteral("Paste"), QStringLiteral("\u2398"), toolbar);
  auto* exportButton = toolButton(QStringLiteral("Export"), QStringLiteral("\u2912"), toolbar);
  connect(importButton, &QToolButton::clicked, this, [this] { importTheme(); });
  connect(pasteButton, &QToolButton::clicked, this, [this] { paste(); });
  connect(exportButton, &QToolButton::clicked, this, [this] { exportTheme(); });
  tools->addWidget(importButton);
  tools->addWidget(pasteButton);
  tools->addWidget(exportButton);
  tools->addStretch(1);
  // Decided once, when the studio is built: a seed that is not among the stored schemes has
  // nothing to delete, so it gets no such button.
  if (isExistingCustom()) {
    auto* trash = new QToolButton(toolbar);
    trash->setText(QStringLiteral("\U0001F5D1"));
    trash->setObjectName(QStringLiteral("Delete"));
    trash->setToolTip(QStringLiteral("Delete this theme"));
    trash->setAccessibleName(QStringLiteral("Delete this theme"));
    trash->setAutoRaise(true);
    trash->setFocusPolicy(Qt::NoFocus);
    trash->setStyleSheet(QStringLiteral("QToolButton { color: rgb(255,115,128); }"));
    connect(trash, &QToolButton::clicked, this, [this] { deleteTheme(); });
    tools->addWidget(trash);
    delete_ = trash;
  }

  column->addWidget(header);
  column->addWidget(divider(panel_));
  column->addWidget(body_);
  column->addWidget(divider(panel_));
  column->addWidget(toolbar);

  // On appearing: what Cancel goes back to, and the draft (the seed) on every pane.
  committed_ = model_.persistedScheme();
  // Both need every widget in place. The hex labels and the contrast line are empty until
  // refresh() fills them, the labels through draftChanged().
  preview();
  refresh();
}

// Asks by the seed's name and not the draft's, so typing a new name does not turn a stored theme
// into a new one. The model's list is read at each call.
bool ThemeStudioView::isExistingCustom() const {
  const auto& list = model_.userSchemes();
  return std::any_of(list.begin(), list.end(), [&](const ColorScheme& s) { return s.name == seed_.name; });
}

// Gives null when the panel has no child of that name, as for Delete when the seed is not a stored
// scheme.
QWidget* ThemeStudioView::button(const QString& title) const { return panel_->findChild<QWidget*>(title); }

QWidget* ThemeStudioView::namedWell(const QString& title, BaseColor base, QWidget* parent) {
  // No ANSI index, so in() goes by base. The handlers below copy the field, as this local ends
  // with the call.
  const SchemeField field{std::nullopt, base};
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* well = new Swatch([this, field] { return drawn(field.in(draft_)); }, QSize(36, 20), 4, row);
  well->setObjectName(title + QStringLiteral(" well"));
  well->setAccessibleName(title);
  connect(well, &QAbstractButton::clicked, this, [this, field] { pickInPanel(field); });
  auto* name = new QLabel(title, row);
  name->setFont(SettingsStyle::font(12));
  auto* hex = new QLabel(row);
  hex->setObjectName(title + QStringLiteral(" hex"));
  hex->setFont(SettingsStyle::monospace(10));
  QPalette hp = hex->palette();
  hp.setColor(QPalette::WindowText, white(0.55));
  hex->setPalette(hp);
  auto* dropper = new QToolButton(row);
  dropper->setObjectName(title + QStringLiteral(" sampler"));
  dropper->setText(QStringLiteral("\u2316"));
  dropper->setAutoRaise(true);
  dropper->setFocusPolicy(Qt::NoFocus);
  dropper->setToolTip(QStringLiteral("Pick ") + title.toLower() + QStringLiteral(" from screen"));
  connect(dropper, &QToolButton::clicked, this, [this, field] { sample(field); });
  line->addWidget(well);
  line->addWidget(name);
  line->addStretch(1);
  line->addWidget(hex);
  line->addWidget(dropper);
  // The row is the context object, so the connection ends with it and the lambda cannot reach a
  // deleted label or well.
  connect(this, &ThemeStudioView::draftChanged, row, [this, field, well, hex] {
    hex->setText(field.in(draft_).toUpper());
    well->update();
  });
  return row;
}

QWidget* ThemeStudioView::ansiCell(int index, QWidget* parent) {
  // The index decides here; Background merely fills the second member, which in() does not look at
  // while ansi is set.
  const SchemeField field{index, BaseColor::background};
  auto* cell = new QWidget(parent);
  cell->setFixedWidth(40);
  auto* stack = new QVBoxLayout(cell);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(3);
  auto* swatch = new Swatch([this, field] { return drawn(field.in(draft_)); }, QSize(30, 24), 6, cell);
  swatch->setObjectName(QStringLiteral("ANSI %1").arg(index));
  // Index 11 reads "ANSI 11, bright yellow": it is at least 8, and 11 % 8 = 3 picks the fourth
  // name.
  swatch->setAccessibleName(QStringLiteral("ANSI %1, %2%3")
                                .arg(index)
                                .arg(index >= 8 ? QStringLiteral("bright ") : QString())
                                .arg(QLatin1String(kColorNames[index % 8])));
  connect(swatch, &QAbstractButton::clicked, this, [this, field] { pickInPanel(field); });
  swatch->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(swatch, &QWidget::customContextMenuRequested, this, [this, swatch, field](const QPoint& at) {
    // Can live on the stack, because exec() returns only when the menu is closed and the chosen
    // action has run.
    QMenu menu;
    menu.addAction(QStringLiteral("Pick from screen\u2026"), this, [this, field] { sample(field); });
    menu.exec(swatch->mapToGlobal(at));
  });
  auto* number = new QLabel(QString::number(index), cell);
  number->setFont(SettingsStyle::monospace(9));
  number->setAlignment(Qt::AlignHCenter);
  stack->addWidget(swatch, 0, Qt::AlignHCenter);
  stack->addWidget(number);
  connect(this, &ThemeStudioView::draftChanged, swatch, qOverload<>(&QWidget::update));
  return cell;
}

void ThemeStudioView::refresh() {
  preview_->setScheme(draft_.scheme());
  badge_->update();
  const Contrast c = Contrast::of(draft_.foreground, draft_.background);
  contrast_->setText(QStringLiteral("\u24C9  ") + c.text());
  QColor tint = c.color;
  tint.setAlphaF(0.12f);
  // 31 is 0.12 of 255, rounded up from 30.6: the style sheet takes alpha as a whole number here.
  contrast_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,31); border-radius: 8px; }")
                               .arg(c.color.name())
                               .arg(tint.red())
                               .arg(tint.green())
                               .arg(tint.blue()));
  // Reaches the wells, hex labels and ANSI swatches, which subscribed when they were built, so
  // refresh() needs no list of them.
  emit draftChanged();
}

// Changes the scheme in force only. The stored name is left as it is, so cancel() has something to
// return to.
void ThemeStudioView::preview() { model_.applyColorScheme(draft_.scheme()); }

void ThemeStudioView::save() {
  if (closed_) return;
  // For a stored theme the seed's name goes along, because the draft's may have been retyped and
  // could no longer say which theme was edited. A new theme passes no earlier name.
  model_.saveUserScheme(draft_.scheme(), isExistingCustom() ? std::optional<QString>(seed_.name) : std::nullopt);
  close();
}

void ThemeStudioView::cancel() {
  if (closed_) return;
  // The previews replaced the scheme in force, so the committed one has to be applied again, not
  // merely left stored.
  model_.applyColorScheme(committed_);
  model_.defaults().setValue(QStringLiteral("colorScheme"), committed_.name);
  close();
}

void ThemeStudioView::deleteTheme() {
  if (closed_) return;
  // Deletes by the seed, the theme as it was opened; changes in the draft, its name included, play
  // no part.
  model_.deleteUserScheme(seed_);
  // If the deleted theme was itself the committed one, there is nothing to go back to and Kel
  // takes its place. Otherwise the committed scheme replaces the preview.
  const ColorScheme shown = committed_.name == seed_.name ? ColorScheme::kel() : committed_;
  model_.applyColorScheme(shown);
  model_.defaults().setValue(QStringLiteral("colorScheme"), shown.name);
  close();
}

void ThemeStudioView::close() {
  if (closed_) return;
  // Set before the model is told, so that a second close, save or cancel set off by that change
  // returns at its first check.
  closed_ = true;
  model_.setThemeStudioSeed(std::nullopt);
  if (focusPane_) focusPane_();
}

void ThemeStudioView::importTheme() {
  if (!hooks_.chooseImportFile) return;
  const QString path = hooks_.chooseImportFile(this);
  if (path.isEmpty()) return;
  // Opening a pipe or a device would hold the app until something writes to it, and reading one
  // might never end.
  const QFileInfo info(path);
  // Anything but a regular file is refused before it is opened; a missing path fails the same
  // test.
  if (!info.isFile()) return;
  if (info.size() > kMaxThemeFileBytes) {
    qWarning("orvanel: %s is too large for a theme file; nothing was imported", qPrintable(path));
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // Asks for one byte over the limit, as the file may have grown since its size was taken. Getting
  // that extra byte proves it too large without reading the rest.
  const QByteArray bytes = file.read(kMaxThemeFileBytes + 1);
  if (bytes.size() > kMaxThemeFileBytes) return;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  // Bytes that are not valid UTF-8 stop the import, where going on would load text with
  // replacement characters in it.
  if (utf8.hasError()) return;
  // Only the last extension is cut off, so "my.theme.toml" offers the name "my.theme".
  load(text, QFileInfo(path).completeBaseName());
}

void ThemeStudioView::paste() {
  const QString text = QApplication::clipboard()->text();
  // A null text means that the clipboard holds none, and nothing happens. Text that holds no theme
  // goes on to load(), which raises the alert.
  if (text.isNull()) return;
  load(text, draft_.name);
}

// Replaces the whole draft or, when the text does not parse, leaves it untouched. seed_ stays as
// it was, so a theme loaded over a stored one is still saved with that one's name as the earlier
// name.
void ThemeStudioView::load(const QString& text, const QString& name) {
  const auto scheme = KelTheme::parse(text, name);
  if (!scheme) {
    if (hooks_.alert)
      hooks_.alert(this, QStringLiteral("No colors found"), QStringLiteral("That file has no Kel [colors] table to import."));
    return;
  }
  draft_ = EditableScheme::from(*scheme);
  name_->setText(draft_.name);
  preview();
  refresh();
}

void ThemeStudioView::exportTheme() {
  if (!hooks_.chooseExportFile) return;
  const QString path = hooks_.chooseExportFile(this, draft_.name + QStringLiteral(".toml"));
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and puts it in place at commit(), so an export that fails
  // halfway leaves an existing file whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(KelTheme::exportScheme(draft_.scheme()).toUtf8());
  file.commit();
}

void ThemeStudioView::setWellColor(const SchemeField& field, const QColor& color) {
  const QString hex = hexString(color);
  // A colour with no hex form is stored as black, so the draft does not end up with an empty
  // colour.
  field.in(draft_) = hex.isEmpty() ? QStringLiteral("#000000") : hex;
  preview();
  refresh();
}

void ThemeStudioView::pickInPanel(const SchemeField& field) {
  if (!hooks_.pickColor) return;
  // The dialog may answer after the studio has been deleted; the guarded pointer is then null and
  // the answer is dropped. An empty colour counts as no choice.
  QPointer<ThemeStudioView> self(this);
  hooks_.pickColor(this, drawn(field.in(draft_)), [self, field](std::optional<QColor> color) {
    if (self && color) self->setWellColor(field, *color);
  });
}

void ThemeStudioView::sample(const SchemeField& field) {
  if (!hooks_.sample) return;
  QPointer<ThemeStudioView> self(this);
  hooks_.sample(this, [self, field](std::optional<QColor> color) {
    if (!self || !color) return;
    // Unlike setWellColor(), a colour with no hex form leaves the draft alone instead of turning
    // it black.
    const QString hex = kelHex(*color);
    if (hex.isEmpty()) return;
    field.in(self->draft_) = hex;
    self->preview();
    self->refresh();
  });
}

void ThemeStudioView::layoutBody() {
  const int natural = bodyContent_->sizeHint().height();
  // The 60 and 44 are the fixed heights of the header and the toolbar and must change with them.
  // In a very short window the body is still allowed kMinBody, even if the panel then runs past
  // the bottom.
  const int most = std::max(kMinBody, height() - kPanelTop - 24 - 60 - 44 - 2);
  // A body with less content than the room keeps its own height; a natural 400 with 300 to spare
  // becomes 300 and scrolls.
  body_->setFixedHeight(std::min(natural, most));
  panel_->adjustSize();
  panel_->move((width() - panel_->width()) / 2, kPanelTop);
}

void ThemeStudioView::resizeEvent(QResizeEvent*) { layoutBody(); }

// Hiding would pass the keyboard on to the next widget in the chain, or to none, and a pane that
// got it that way would become the focused pane.
void ThemeStudioView::hideEvent(QHideEvent* event) {
  // A hide from the window system, as on minimising, is spontaneous and leaves the focus alone. So
  // does a hide while the keyboard is somewhere outside the studio.
  if (!event->spontaneous() && focusPane_ && isAncestorOf(QApplication::focusWidget())) focusPane_();
}

void ThemeStudioView::showEvent(QShowEvent*) {
  layoutBody();
  if (focusedOnce_) return;
  focusedOnce_ = true;
  // An imported or not yet stored theme opens with the keyboard in its name. For a stored one the
  // studio itself takes it, so stray typing cannot rename the theme and Escape arrives at
  // keyPressEvent().
  if (seed_.source == SchemeSource::imported || !isExistingCustom()) {
    name_->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

void ThemeStudioView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.001f));
}

void ThemeStudioView::mousePressEvent(QMouseEvent* event) {
  // Accepted so that the press goes no further down, then taken as Cancel: the draft is dropped
  // without a question.
  event->accept();
  cancel();
}

void ThemeStudioView::keyPressEvent(QKeyEvent* event) {
  // Serves the case where the studio itself has the keyboard; eventFilter() does the same for the
  // name field.
  if (event->key() == Qt::Key_Escape) {
    cancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ThemeStudioView::focusNextPrevChild(bool next) { return SettingsStyle::focusNextWithin(*this, next); }

bool ThemeStudioView::eventFilter(QObject* watched, QEvent* event) {
  // Takes Escape before the line edit gets it. Return is not handled here, since the field reports
  // it through returnPressed, which saves.
  if (watched == name_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancel();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvanel
