// The Appearance tab: the window colours with their presets, panes, selection, renderer, agents
// and the tab-title template.
#pragma once

#include <QWidget>

#include <array>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QSlider;

namespace orvanel {

class AppModel;
class TemplateTokenField;

struct WindowPreset {
  QString name, chrome, text, selection, border;
};
const std::array<WindowPreset, 5>& windowPresets();

// The template with the variable's placeholder added, one space apart from what was there.
QString insertTemplateVariable(const QString& templateText, const QString& variable);

class AppearanceSettingsView final : public QWidget {
 public:
  explicit AppearanceSettingsView(AppModel& model, QWidget* parent = nullptr);

  // The preset swatches in display order, and which one is selected (-1: none).
  const std::array<QAbstractButton*, 5>& presetSwatches() const { return swatches_; }
  int selectedPreset() const;
  QAbstractButton* colorButton(const QString& key) const;
  QAbstractButton* resetColorsButton() const { return resetColors_; }
  QCheckBox* blinkToggle() const { return blink_; }
  QWidget* blinkIntervalRow() const { return intervalRow_; }
  QSlider* blinkIntervalSlider() const { return interval_; }
  QLabel* rendererCaption() const { return rendererCaption_; }
  QButtonGroup* rendererButtons() const { return renderer_; }
  QCheckBox* notificationsToggle() const { return notifications_; }
  TemplateTokenField* templateField() const { return template_; }
  QAbstractButton* insertButton(const QString& title) const;
  QAbstractButton* resetTemplateButton() const { return resetTemplate_; }

  // What the colour controls do: the member set, its hex form stored when it has one.
  void writeColor(const QString& key, const QColor& color);
  void applyPreset(const WindowPreset& preset);
  void writeTemplate(const QString& text);

 private:
  void refresh();

  AppModel& model_;
  std::array<QAbstractButton*, 5> swatches_{};
  QAbstractButton* resetColors_ = nullptr;
  QCheckBox* blink_ = nullptr;
  QWidget* intervalRow_ = nullptr;
  QSlider* interval_ = nullptr;
  QLabel* intervalLabel_ = nullptr;
  QLabel* rendererCaption_ = nullptr;
  QButtonGroup* renderer_ = nullptr;
  QCheckBox* splitPath_ = nullptr;
  QCheckBox* copyOnSelect_ = nullptr;
  QCheckBox* notifications_ = nullptr;
  TemplateTokenField* template_ = nullptr;
  QAbstractButton* resetTemplate_ = nullptr;
  QWidget* insertRow_ = nullptr;
};

}  // namespace orvanel
