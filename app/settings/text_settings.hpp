// The Text tab: a preview of the chosen family, the size, the fixed-pitch family list, ligatures
// and the advanced feature and style-family fields, which apply only on Return.
#pragma once

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;
class QToolButton;

namespace orvanel {

class AppModel;

class TextSettingsView final : public QWidget {
 public:
  static constexpr int kMinSlider = 8;
  static constexpr int kMaxSlider = 28;
  explicit TextSettingsView(AppModel& model, QWidget* parent = nullptr);

  QSlider* sizeSlider() const { return slider_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  QCheckBox* ligatures() const { return ligatures_; }
  QToolButton* advancedToggle() const { return advanced_; }
  QLineEdit* featuresField() const { return features_; }
  QLineEdit* boldField() const { return bold_; }
  QLineEdit* italicField() const { return italic_; }
  QLineEdit* boldItalicField() const { return boldItalic_; }
  // The family rows, in list order.
  const std::vector<QWidget*>& familyRows() const { return rows_; }
  QScrollArea* familyList() const { return familyList_; }
  // The preview's font: the family at the smaller of the size and 18.
  QFont previewFont() const;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  void loadAdvanced();
  void scrollToCurrent();

  AppModel& model_;
  QWidget* preview_;
  QSlider* slider_;
  QLabel* sizeLabel_;
  QScrollArea* familyList_;
  std::vector<QWidget*> rows_;
  QCheckBox* ligatures_;
  QToolButton* advanced_;
  QWidget* advancedBox_;
  QLineEdit* features_;
  QLineEdit* bold_;
  QLineEdit* italic_;
  QLineEdit* boldItalic_;
  bool syncing_ = false;
};

}  // namespace orvanel
