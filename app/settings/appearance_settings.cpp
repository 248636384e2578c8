/*
 * Builds the Appearance settings page and keeps it in step with the app model. A user action calls
 * a model setter, and the model's change signals lead to refresh(), which copies the model's state
 * back into the widgets. The check boxes, renderer buttons and slider listen to signals that
 * setting them from code doesn't raise, so refresh() can set them without starting another write.
 * Colours, the tab-title template and the notification switch are written to the settings store
 * here; the other controls hand their value to the model alone.
 */
#include "settings/appearance_settings.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "settings/settings_style.hpp"
#include "settings/template_token_field.hpp"

namespace orvanel {

// Built on first use and shared after that, so references to its entries stay valid. Each entry
// follows the field order of WindowPreset: name, window, text, selection, border. The window
// colour must be spelled the way hexString() spells it, since refresh() finds the selected preset
// by comparing the two strings.
const std::array<WindowPreset, 5>& windowPresets() {
  static const std::array<WindowPreset, 5> list{{
      {QStringLiteral("Salmon"), QStringLiteral("#F88E91"), QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#FFC7CC")},
      {QStringLiteral("Blush"), QStringLiteral("#FCE0D9"), QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#EFA0A8")},
      {QStringLiteral("Rosewood"), QStringLiteral("#C85A64"), QStringLiteral("#FFFFFF"), QStringLiteral("#8A3B44"), QStringLiteral("#FFC7CC")},
      {QStringLiteral("Cocoa"), QStringLiteral("#211A1B"), QStringLiteral("#F5EDEB"), QStringLiteral("#3A3236"), QStringLiteral("#9AD4F0")},
      {QStringLiteral("Ultramarine"), QStringLiteral("#4B4DEE"), QStringLiteral("#FFFFFF"), QStringLiteral("#2E30B8"), QStringLiteral("#C7C8FF")},
  }};
  return list;
}

// Only an ending space counts as a gap. With the variable "x", an empty template gives "{{ x }}",
// while both "a" and "a " give "a {{ x }}".
QString insertTemplateVariable(const QString& templateText, const QString& variable) {
  QString out = templateText;
  if (!out.isEmpty() && !out.endsWith(QLatin1Char(' '))) out += QLatin1Char(' ');
  return out + QStringLiteral("{{ ") + variable + QStringLiteral(" }}");
}

namespace {

// These serve as settings keys, as object names of the colour wells and as selectors in
// writeColor(). Their order must match the colour list in applyPreset(), which pairs the two by
// index.
const char* const kColorKeys[] = {"chromeColor", "textColor", "selectionColor", "borderColor"};

// A colour well without opacity: a click opens the colour panel.
class ColorButton final : public QAbstractButton {
 public:
  // Takes the colour as a function, not a value, so each repaint and each opened dialog sees the
  // current colour. `picked` runs when the dialog is accepted; cancelling changes nothing.
  ColorButton(std::function<QColor()> color, std::function<void(const QColor&)> picked, QWidget* parent)
      : QAbstractButton(parent), color_(std::move(color)) {
    setFixedSize(44, 22);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this, picked = std::move(picked)] {
      auto* dialog = new QColorDialog(color_(), this);
      // open() returns at once, so the dialog has to outlive this handler and deletes itself when
      // closed.
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      connect(dialog, &QColorDialog::colorSelected, this, [picked](const QColor& c) { picked(c); });
      dialog->open();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(SettingsStyle::white(0.25), 1));
    p.setBrush(color_());
    // A 1-pixel pen is centred on the outline; the half-pixel inset keeps the whole stroke inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }

 private:
  std::function<QColor()> color_;
};

// A preset: a 24-point circle of its window colour, ringed in white when selected.
class PresetSwatch final : public SelectableButton {
 public:
  PresetSwatch(const WindowPreset& preset, QWidget* parent) : SelectableButton(parent) {
    color_ = colorFromHex(preset.chrome).value_or(Theme::chrome());
    setToolTip(preset.name);
    setAccessibleName(preset.name);
    setFixedSize(24, 24);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
    // The ring is inset by half its width so that it ends at the widget's edge: 2 pixels wide and
    // inset by 1 when selected, otherwise 1 wide and inset by 0.5.
    const double w = selected_ ? 2 : 1;
    p.setPen(QPen(SettingsStyle::white(selected_ ? 1.0 : 0.2), w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
  }

 private:
  QColor color_;
};

}  // namespace

AppearanceSettingsView::AppearanceSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 8, 20, 16);
  column->setSpacing(6);

  // Window.
  auto* window = new FormSection(QStringLiteral("Window"), content);
  // The pair without a label marks where the preset row goes, right under the window colour.
  const std::pair<const char*, const char*> colorRows[] = {
      {"Window color", "chromeColor"}, {nullptr, nullptr}, {"Text color", "textColor"},
      {"Selection color", "selectionColor"}, {"Border color", "borderColor"}};
  for (const auto& [label, key] : colorRows) {
    if (!label) {
      auto* presets = new QWidget;
      auto* line = new QHBoxLayout(presets);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      for (size_t i = 0; i < windowPresets().size(); ++i) {
        auto* swatch = new PresetSwatch(windowPresets()[i], presets);
        connect(swatch, &QAbstractButton::clicked, this, [this, i] { applyPreset(windowPresets()[i]); });
        line->addWidget(swatch);
        swatches_[i] = swatch;
      }
      window->addRow(QStringLiteral("Presets"), presets);
      continue;
    }
    const QString k = QLatin1String(key);
    auto* button = new ColorButton(
        [this, k] {
          // Any key but the first three reads as the border colour, so a new row needs a case here
          // as well as in writeColor().
          if (k == QLatin1String("chromeColor")) return model_.chromeColor();
          if (k == QLatin1String("textColor")) return model_.textColor();
          if (k == QLatin1String("selectionColor")) return model_.selectionColor();
          return model_.borderColor();
        },
        [this, k](const QColor& c) { writeColor(k, c); }, nullptr);
    button->setObjectName(k);
    button->setAccessibleName(QLatin1String(label));
    window->addRow(QLatin1String(label), button);
  }
  auto* reset = new QPushButton(QStringLiteral("Reset to default"));
  // Unlike the single wells, this writes nothing to the settings store itself; it leaves the reset
  // to the model.
  connect(reset, &QPushButton::clicked, this, [this] { model_.resetAppearance(); });
  resetColors_ = reset;
  window->addRow(QStringLiteral("Reset"), reset);
  column->addWidget(window);

  // Panes and selection.
  auto* panes = new FormSection(QStringLiteral("Panes"), content);
  splitPath_ = new QCheckBox(QStringLiteral("Open new panes in the current directory"));
  connect(splitPath_, &QCheckBox::clicked, this, [this](bool on) { model_.setSplitUsesCurrentPath(on); });
  panes->addWidget(splitPath_);
  panes->addWidget(SettingsStyle::caption(QStringLiteral(
      "A split starts its shell where the pane you split from is working; off starts it in your home directory.")));
  column->addWidget(panes);
  auto* selection = new FormSection(QStringLiteral("Selection"), content);
  copyOnSelect_ = new QCheckBox(QStringLiteral("Copy on select"));
  connect(copyOnSelect_, &QCheckBox::clicked, this, [this](bool on) { model_.setCopyOnSelect(on); });
  selection->addWidget(copyOnSelect_);
  selection->addWidget(SettingsStyle::caption(
      QStringLiteral("Finishing a mouse selection copies it to the clipboard right away, without Super+C.")));
  column->addWidget(selection);

  // Renderer.
  auto* rendererSection = new FormSection(QStringLiteral("Renderer"), content);
  auto* segments = new QWidget;
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  renderer_ = new QButtonGroup(this);
  const std::pair<RendererBackend, const char*> backends[] = {{RendererBackend::metal, "OpenGL (GPU)"},
                                                               {RendererBackend::cpu, "CPU"}};
  for (const auto& [backend, title] : backends) {
    auto* b = new QToolButton(segments);
    b->setText(QLatin1String(title));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumWidth(90);
    SettingsStyle::segment(*b);
    // The enum value is the button's id: idClicked turns it back into a backend, and refresh()
    // looks the button up by it. Each backend the model can report needs an entry above, since
    // refresh() uses the button it finds directly.
    renderer_->addButton(b, static_cast<int>(backend));
    segmentRow->addWidget(b);
  }
  connect(renderer_, &QButtonGroup::idClicked, this, [this](int id) { model_.setRendererBackend(RendererBackend(id)); });
  rendererSection->addRow(QStringLiteral("Backend"), segments);
  rendererCaption_ = SettingsStyle::caption(QString());
  rendererSection->addWidget(rendererCaption_);
  blink_ = new QCheckBox(QStringLiteral("Blinking cursor"));
  connect(blink_, &QCheckBox::clicked, this, [this](bool on) { model_.setCursorBlink(on); });
  rendererSection->addWidget(blink_);
  rendererSection->addWidget(SettingsStyle::caption(QStringLiteral("Blink the cursor while the pane is focused.")));
  auto* intervalBox = new QWidget;
  auto* intervalLine = new QHBoxLayout(intervalBox);
  intervalLine->setContentsMargins(0, 0, 0, 0);
  interval_ = new QSlider(Qt::Horizontal, intervalBox);
  // Milliseconds: as near to continuous as a slider gets.
  interval_->setRange(200, 2000);
  interval_->setFixedWidth(200);
  intervalLabel_ = new QLabel(intervalBox);
  intervalLabel_->setFixedWidth(44);
  intervalLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  intervalLabel_->setFont(SettingsStyle::font(11));
  intervalLabel_->setForegroundRole(QPalette::PlaceholderText);
  intervalLine->addWidget(interval_);
  intervalLine->addWidget(intervalLabel_);
  // Dragging updates the model at each step, in seconds: 530 on the slider becomes 0.53.
  connect(interval_, &QSlider::sliderMoved, this, [this](int ms) { model_.setCursorBlinkInterval(ms / 1000.0); });
  // Keys, the wheel and clicks on the groove don't raise sliderMoved, so they come in here. At
  // this point sliderPosition() already has the new position, while value() still has the old one.
  // Drags are left to the connection above.
  connect(interval_, &QSlider::actionTriggered, this, [this](int) {
    if (!interval_->isSliderDown()) model_.setCursorBlinkInterval(interval_->sliderPosition() / 1000.0);
  });
  intervalRow_ = rendererSection->addRow(QStringLiteral("Blink interval"), intervalBox);
  column->addWidget(rendererSection);

  // Agents.
  auto* agents = new FormSection(QStringLiteral("Agents"), content);
  notifications_ = new QCheckBox(QStringLiteral("Notify when an agent needs you"));
  // Read once at construction: this switch is kept in the settings store directly, and refresh()
  // doesn't touch it.
  notifications_->setChecked(agentNotificationsOn(model_.defaults()));
  connect(notifications_, &QCheckBox::clicked, this,
          [this](bool on) { model_.defaults().setValue(QStringLiteral("agentNotifications"), on); });
  agents->addWidget(notifications_);
  agents->addWidget(SettingsStyle::caption(QStringLiteral(
      "A system notification when a coding agent gets blocked while Orvanel is in the background; click it to jump "
      "to the pane.")));
  column->addWidget(agents);

  // Tab title.
  auto* title = new FormSection(QStringLiteral("Tab title"), content);
  template_ = new TemplateTokenField(model_.tabTitleTemplate(), [this](const QString& text) { writeTemplate(text); });
  title->addWidget(template_);
  insertRow_ = new QWidget;
  auto* insertLine = new QHBoxLayout(insertRow_);
  insertLine->setContentsMargins(0, 0, 0, 0);
  insertLine->setSpacing(6);
  for (const QString& v : TabTitle::variables()) {
    auto* b = new QPushButton(TabTitle::displayName(v), insertRow_);
    b->setFont(SettingsStyle::font(11));
    b->setFocusPolicy(Qt::NoFocus);
    // The template is read at click time, so the variable is added to the current text, including
    // edits made since the page was built.
    connect(b, &QPushButton::clicked, this,
            [this, v] { writeTemplate(insertTemplateVariable(model_.tabTitleTemplate(), v)); });
    insertLine->addWidget(b);
  }
  title->addRow(QStringLiteral("Insert"), insertRow_);
  title->addWidget(SettingsStyle::caption(QStringLiteral(
      "Tokens resolve per pane; click one to switch its variable or chain a fallback (first non-empty wins). Text "
      "between tokens shows as-is.")));
  auto* resetTemplate = new QPushButton(QStringLiteral("Reset to default"));
  // The default is stored like an edit, so the settings then hold its text instead of lacking the
  // key.
  connect(resetTemplate, &QPushButton::clicked, this, [this] { writeTemplate(AppModel::kDefaultTabTitleTemplate); });
  resetTemplate_ = resetTemplate;
  title->addRow(QStringLiteral("Reset"), resetTemplate);
  column->addWidget(title);
  column->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scrollingForm(content, this));
  setFixedHeight(520);

  // The loop works because all ten signals have the same member-pointer type; a signal with
  // another signature needs its own connect.
  for (auto signal : {&AppModel::chromeColorChanged, &AppModel::textColorChanged, &AppModel::selectionColorChanged,
                      &AppModel::borderColorChanged, &AppModel::rendererBackendChanged, &AppModel::cursorBlinkChanged,
                      &AppModel::cursorBlinkIntervalChanged, &AppModel::splitUsesCurrentPathChanged,
                      &AppModel::copyOnSelectChanged, &AppModel::tabTitleTemplateChanged}) {
    connect(&model_, signal, this, [this] { refresh(); });
  }
  // Fills in the starting state. It must come after the widgets above exist, since refresh() uses
  // them without checks.
  refresh();
}

// Searches by base class and object name, as ColorButton has no Q_OBJECT of its own. An unknown
// key gives null.
QAbstractButton* AppearanceSettingsView::colorButton(const QString& key) const {
  return findChild<QAbstractButton*>(key);
}

QAbstractButton* AppearanceSettingsView::insertButton(const QString& title) const {
  for (auto* b : insertRow_->findChildren<QPushButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

// The casts hold because the constructor fills all of swatches_ with PresetSwatch objects.
int AppearanceSettingsView::selectedPreset() const {
  for (size_t i = 0; i < swatches_.size(); ++i)
    if (static_cast<PresetSwatch*>(swatches_[i])->isSelected()) return static_cast<int>(i);
  return -1;
}

// Updates the model first, then stores the colour under the same key, which must be one of
// kColorKeys. A colour without a hex form still reaches the model, but the stored value stays as
// it was.
void AppearanceSettingsView::writeColor(const QString& key, const QColor& color) {
  if (key == QLatin1String("chromeColor")) model_.setChromeColor(color);
  if (key == QLatin1String("textColor")) model_.setTextColor(color);
  if (key == QLatin1String("selectionColor")) model_.setSelectionColor(color);
  if (key == QLatin1String("borderColor")) model_.setBorderColor(color);
  const QString hex = hexString(color);
  if (!hex.isEmpty()) model_.defaults().setValue(key, hex);
}

void AppearanceSettingsView::applyPreset(const WindowPreset& preset) {
  const QString texts[] = {preset.chrome, preset.text, preset.selection, preset.border};
  for (size_t i = 0; i < 4; ++i) {
    // A colour that doesn't parse is skipped, so that one keeps its current value while the others
    // still change.
    if (const auto c = colorFromHex(texts[i])) writeColor(QLatin1String(kColorKeys[i]), *c);
  }
}

void AppearanceSettingsView::writeTemplate(const QString& text) {
  model_.setTabTitleTemplate(text);
  model_.defaults().setValue(QStringLiteral("tabTitleTemplate"), text);
  // Comes last, when the model already holds the new template.
  model_.refreshPanelTitleState(true);
}

void AppearanceSettingsView::refresh() {
  const QString chrome = hexString(model_.chromeColor());
  // Only the window colour decides, so a preset stays ringed after its text colour is changed. An
  // empty hex form matches none.
  for (size_t i = 0; i < swatches_.size(); ++i)
    static_cast<PresetSwatch*>(swatches_[i])->setSelected(!chrome.isEmpty() && chrome == windowPresets()[i].chrome);
  // The wells read their colour while painting, so a repaint is enough.
  for (const char* key : kColorKeys)
    if (auto* b = colorButton(QLatin1String(key))) b->update();
  splitPath_->setChecked(model_.splitUsesCurrentPath());
  copyOnSelect_->setChecked(model_.copyOnSelect());
  // The group is exclusive, so checking this button releases the other.
  renderer_->button(static_cast<int>(model_.rendererBackend()))->setChecked(true);
  rendererCaption_->setText((model_.rendererBackend() == RendererBackend::metal
                                 ? QStringLiteral("Hardware-accelerated via Kel's brightloom renderer.")
                                 : QStringLiteral("Qt software rendering. The compatibility fallback.")) +
                            QStringLiteral(" Applies to terminals opened after the change."));
  blink_->setChecked(model_.cursorBlink());
  intervalRow_->setVisible(model_.cursorBlink());
  // Moving the slider from code during a drag would pull the handle from under the pointer.
  // Rounding keeps a product just short of a whole millisecond from losing one.
  if (!interval_->isSliderDown()) interval_->setValue(qRound(model_.cursorBlinkInterval() * 1000));
  intervalLabel_->setText(QString::asprintf("%.2f s", model_.cursorBlinkInterval()));
  template_->setTemplate(model_.tabTitleTemplate());
}

}  // namespace orvanel
