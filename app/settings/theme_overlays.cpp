/*
 * Creates and removes the theme studio and theme picker so that they match the model. Both model
 * signals lead to follow(), which compares the wanted state with the two pointers and changes only
 * what differs, so repeated calls do no harm. The studio takes precedence: while a seed is set,
 * the picker is taken down.
 */
#include "settings/theme_overlays.hpp"

#include "model/app_model.hpp"
#include "settings/theme_picker.hpp"
#include "window/content_view.hpp"

namespace orvanel {

ThemeOverlays::ThemeOverlays(AppModel& model, ContentView& content, std::function<void()> focusPane)
    : QObject(&content), model_(model), content_(content), focusPane_(std::move(focusPane)),
      hooks_(ThemeStudioView::desktopHooks(sampler_)) {
  connect(&model_, &AppModel::isThemePickerVisibleChanged, this, [this] { follow(); });
  connect(&model_, &AppModel::themeStudioSeedChanged, this, [this] { follow(); });
  follow();
}

ThemePickerView* ThemeOverlays::picker() const { return picker_; }

void ThemeOverlays::follow() {
  using Overlay = ContentView::Overlay;
  const auto& seed = model_.themeStudioSeed();
  // A different seed starts a fresh studio.
  if (studio_ && (!seed || seed->name != studio_->seed().name)) {
    // Hidden at once but deleted later, as follow() may be running inside a call that came from
    // this very view.
    studio_->hide();
    studio_->deleteLater();
    studio_ = nullptr;
    content_.setOverlayContent(Overlay::themeStudio, nullptr);
  }
  if (seed && !studio_) {
    studio_ = new ThemeStudioView(model_, *seed, hooks_, focusPane_);
    content_.setOverlayContent(Overlay::themeStudio, studio_);
  }
  const bool pickerShown = model_.isThemePickerVisible() && !seed;
  if (picker_ && !pickerShown) {
    picker_->hide();
    picker_->deleteLater();
    picker_ = nullptr;
    content_.setOverlayContent(Overlay::themePicker, nullptr);
  }
  if (pickerShown && !picker_) {
    picker_ = new ThemePickerView(model_, focusPane_);
    content_.setOverlayContent(Overlay::themePicker, picker_);
  }
}

}  // namespace orvanel
