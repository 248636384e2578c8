// The settings window: Text, Appearance, Keys and Icon tabs over the shared model, dark whatever
// the desktop's look, each tab 620 by 520.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <vector>

#include "settings/settings_style.hpp"

class QTabWidget;

namespace orvanel {

class AppModel;
class AppearanceSettingsView;
class KeysSettingsView;
class TextSettingsView;

// One icon choice: its mark, picture and name, and "CURRENT ICON" under the chosen one.
class IconRowView final : public SelectableButton {
 public:
  IconRowView(const QString& label, const QImage& image, QWidget* parent = nullptr);
  bool hasPicture() const { return !image_.isNull(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

class IconSettingsView final : public QWidget {
 public:
  explicit IconSettingsView(AppModel& model, QWidget* parent = nullptr);
  const std::vector<IconRowView*>& rows() const { return rows_; }

 private:
  void refresh();
  AppModel& model_;
  std::vector<IconRowView*> rows_;
};

class SettingsWindow final : public QWidget {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kTabHeight = 520;

  explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
  // Shows the window, or brings it forward when it is already open.
  void present();

  QTabWidget* tabs() const { return tabs_; }
  TextSettingsView* textTab() const { return text_; }
  AppearanceSettingsView* appearanceTab() const { return appearance_; }
  KeysSettingsView* keysTab() const { return keys_; }
  IconSettingsView* iconTab() const { return icon_; }

 private:
  QTabWidget* tabs_;
  TextSettingsView* text_;
  AppearanceSettingsView* appearance_;
  KeysSettingsView* keys_;
  IconSettingsView* icon_;
};

}  // namespace orvanel
