// Puts the theme picker and the theme studio into the main window's floating layers while the
// model says they are open: a fresh picker for every showing, a fresh studio for every seed.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "settings/color_sampler.hpp"
#include "settings/theme_studio.hpp"

namespace orvanel {

class AppModel;
class ContentView;
class ThemePickerView;

class ThemeOverlays final : public QObject {
 public:
  ThemeOverlays(AppModel& model, ContentView& content, std::function<void()> focusPane);
  ThemePickerView* picker() const;
  ThemeStudioView* studio() const { return studio_; }
  // For tests: what new studios ask of the desktop.
  void setStudioHooks(ThemeStudioView::Hooks hooks) { hooks_ = std::move(hooks); }

 private:
  void follow();

  AppModel& model_;
  ContentView& content_;
  std::function<void()> focusPane_;
  ColorSampler sampler_;
  ThemeStudioView::Hooks hooks_;
  QPointer<ThemePickerView> picker_;
  QPointer<ThemeStudioView> studio_;
};

}  // namespace orvanel
