// The theme studio: a floating panel in which the user makes or edits a colour scheme with a live
// preview on every pane. Save keeps it; Cancel, Escape or a click outside put back the scheme
// stored as current.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "appearance/color_scheme.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;

namespace orvanel {

class AppModel;
class ColorSampler;
class MiniTerminalPreview;

// The scheme being edited: the colour texts of a scheme, without its darkness and source.
struct EditableScheme {
  QString name;
  std::array<QString, 16> ansi;
  QString foreground, background, cursor, selectionBackground, selectionForeground;

  static EditableScheme from(const ColorScheme& scheme);
  // Dark when its background's luminance is below 0.5; always custom.
  ColorScheme scheme() const;
};

// The text-on-background check of the studio.
struct Contrast {
  double ratio = 1;
  QString verdict;  // "good", "low" or "hard to read"
  QColor color;
  // "Text contrast 12.6:1 · good"
  QString text() const;
  static Contrast of(const QString& foreground, const QString& background);
};

// One colour of the draft: an ANSI index, or one of the base colours.
enum class BaseColor { background, foreground, cursor, selection };
struct SchemeField {
  std::optional<int> ansi;
  BaseColor base = BaseColor::background;
  QString& in(EditableScheme& draft) const;
};

class ThemeStudioView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 607;
  static constexpr int kPanelTop = 48;
  static constexpr int kMinBody = 200;
  // A theme file is a kilobyte or two; a larger one is not read.
  static constexpr qint64 kMaxThemeFileBytes = 1 << 20;

  // What the studio asks of the desktop; tests replace them.
  struct Hooks {
    // A file to import, empty when dismissed.
    std::function<QString(QWidget*)> chooseImportFile;
    // Where to export, given the proposed file name; empty when dismissed.
    std::function<QString(QWidget*, const QString&)> chooseExportFile;
    std::function<void(QWidget*, const QString&, const QString&)> alert;
    // The colour panel of a well: `done` gets the picked colour, or none.
    std::function<void(QWidget*, const QColor&, std::function<void(std::optional<QColor>)>)> pickColor;
    // The screen sampler.
    std::function<void(QWidget*, std::function<void(std::optional<QColor>)>)> sample;
  };
  static Hooks desktopHooks(ColorSampler& sampler);

  ThemeStudioView(AppModel& model, const ColorScheme& seed, Hooks hooks, std::function<void()> focusPane,
                  QWidget* parent = nullptr);

  const ColorScheme& seed() const { return seed_; }
  const EditableScheme& draft() const { return draft_; }
  const ColorScheme& committed() const { return committed_; }
  bool isExistingCustom() const;

  void preview();
  void save();
  void cancel();
  void deleteTheme();
  void close();
  void importTheme();
  void paste();
  void exportTheme();
  void load(const QString& text, const QString& name);
  // What a well writes: upper-case "#RRGGBB" ("#000000" for a colour without one), then preview.
  void setWellColor(const SchemeField& field, const QColor& color);
  // The sampler for one field: lower-case "#rrggbb", then preview; nothing when dismissed.
  void sample(const SchemeField& field);

  QLineEdit* nameField() const { return name_; }
  QWidget* panel() const { return panel_; }
  QScrollArea* body() const { return body_; }
  QWidget* deleteButton() const { return delete_; }
  QLabel* contrastLabel() const { return contrast_; }
  MiniTerminalPreview* livePreview() const { return preview_; }
  QWidget* button(const QString& title) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 signals:
  void draftChanged();

 private:
  QWidget* namedWell(const QString& title, BaseColor base, QWidget* parent);
  QWidget* ansiCell(int index, QWidget* parent);
  void pickInPanel(const SchemeField& field);
  void refresh();
  void layoutBody();

  AppModel& model_;
  ColorScheme seed_;
  EditableScheme draft_;
  ColorScheme committed_ = ColorScheme::kel();
  Hooks hooks_;
  std::function<void()> focusPane_;
  bool closed_ = false;
  bool focusedOnce_ = false;

  QWidget* panel_;
  QWidget* badge_ = nullptr;
  QLineEdit* name_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* bodyContent_ = nullptr;
  MiniTerminalPreview* preview_ = nullptr;
  QLabel* contrast_ = nullptr;
  QWidget* delete_ = nullptr;
};

}  // namespace orvanel
