// The theme picker: a floating panel over the main window listing every scheme, previewing the
// highlighted one on every pane, and either committing it or putting back the scheme that was in
// force when it opened. A new picker is made for every showing.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "appearance/color_scheme.hpp"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace orvanel {

class AppModel;
class ThemeCardView;

// Whether the query matches the name as the command bar matches a title (every word in order,
// letter case ignored, canonically equivalent characters equal): the filter the picker keeps
// schemes by.
bool schemeNameMatches(const QString& query, const QString& name);

class ThemePickerView final : public QWidget {
  Q_OBJECT
 public:
  enum class Filter { all, dark, light };
  static constexpr int kPanelWidth = 480;
  static constexpr int kPanelTop = 96;
  static constexpr int kMaxListHeight = 440;

  // `focusPane` gives the keyboard back to the focused pane when the picker closes.
  ThemePickerView(AppModel& model, std::function<void()> focusPane, QWidget* parent = nullptr);

  std::vector<ColorScheme> results() const;
  int selectedIndex() const { return selectedIndex_; }
  const ColorScheme& committed() const { return committed_; }
  Filter filter() const { return filter_; }
  void setFilter(Filter filter);
  void setQuery(const QString& query);
  void moveSelection(int step);
  void commitSelected();
  void revertAndClose();
  void close();
  void editCopy(const ColorScheme& scheme);

  QLineEdit* searchField() const { return search_; }
  QWidget* panel() const { return panel_; }
  QWidget* newThemeButton() const { return plus_; }
  QWidget* filterButton(Filter filter) const;
  QLabel* countLabel() const { return count_; }
  const std::vector<ThemeCardView*>& cards() const { return cards_; }
  // The context menu a card offers; the caller owns it.
  QMenu* contextMenu(const ColorScheme& scheme);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void rebuildCards();
  void setSelectedIndex(int index);
  void placePanel();

  AppModel& model_;
  std::function<void()> focusPane_;
  QString query_;
  int selectedIndex_ = 0;
  Filter filter_ = Filter::all;
  ColorScheme committed_ = ColorScheme::kel();
  bool shownOnce_ = false;
  int naturalListHeight_ = 0;
  bool closed_ = false;

  QWidget* panel_;
  QWidget* badge_;
  QLineEdit* search_;
  QButtonGroup* filterButtons_;
  QWidget* plus_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QLabel* count_;
  std::vector<ThemeCardView*> cards_;
};

}  // namespace orvanel
