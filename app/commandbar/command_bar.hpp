// The command bar: a search palette over the main window listing, best match first, the
// terminals, the panes of terminals with two or more, and eleven fixed actions. Shown while the
// model's isCommandBarVisible is set; every opening starts with an empty query and the first row.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "commandbar/fuzzy_match.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace orvanel {

class AppModel;
class PanelSession;

struct CommandEntry {
  QString id;
  QString icon;
  QString title;
  std::optional<QString> subtitle;
  std::function<void()> run;
};

struct CommandResult {
  CommandEntry entry;
  FuzzyMatch match;
};

// Computed from the model each time, so they always follow its terminals and titles.
std::vector<CommandEntry> commandEntries(AppModel& model);
// The entries matching the query, by score, ties in entry order.
std::vector<CommandResult> commandResults(const std::vector<CommandEntry>& entries, const QString& query);

class CommandRowView;

class CommandBarView final : public QWidget {
 public:
  static constexpr int kCardWidth = 640;
  static constexpr int kCardTop = 96;
  static constexpr int kSearchHeight = 62;
  static constexpr int kListMaxHeight = 380;
  // Kept free below the card when the window is too short for the whole list.
  static constexpr int kBottomMargin = 24;
  static constexpr int kRowHeight = 46;
  static constexpr int kRowSpacing = 4;
  static constexpr int kListPadding = 10;
  static constexpr double kCardRadius = 18;
  static inline const QColor kDefaultAccent = QColor::fromRgbF(0.71f, 0.36f, 0.46f);
  static inline const QColor kHighlight = QColor::fromRgbF(1.0f, 0.62f, 0.66f);

  CommandBarView(AppModel& model, QWidget* parent = nullptr);

  QString query() const;
  int selectedIndex() const { return selectedIndex_; }
  std::vector<CommandResult> results() const;
  QLineEdit* field() const { return field_; }
  const std::vector<CommandRowView*>& rows() const { return rows_; }
  QRect cardGeometry() const { return card_->geometry(); }
  QScrollArea* list() const { return list_; }

  // Closes the bar, then runs the selected entry; an index outside the results does nothing.
  void runSelected();
  // Hides the bar and gives the keyboard back to the pane that had it when the bar opened.
  void close();

  QLinearGradient accentGradient(const QRectF& rect) const;
  QColor accentColor() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void opened();
  void returnFocus();
  void rebuildRows();
  // A terminal closed, renamed or retitled while the bar is shown: the rows follow, so the row
  // that is highlighted is the entry Return runs.
  void modelChanged();
  void watchEntries();
  void select(int index);
  void placeCard();

  AppModel& model_;
  QWidget* card_;
  QLineEdit* field_;
  QWidget* divider_;
  QScrollArea* list_;
  QWidget* listContent_;
  QVBoxLayout* listLayout_;
  std::vector<CommandRowView*> rows_;
  int selectedIndex_ = 0;
  bool refreshQueued_ = false;
  // What the rows show, to tell whether a change in the workspace changed them.
  std::vector<std::tuple<QString, QString, QString, std::optional<QString>, std::set<int>>> shown_;
  std::vector<QMetaObject::Connection> watched_;
  std::weak_ptr<PanelSession> returnTo_;
};

// One result: icon tile, the title with matched characters in bold pink, "— subtitle", and the
// return glyph when selected.
class CommandRowView final : public QWidget {
 public:
  CommandRowView(CommandEntry entry, std::set<int> highlights, std::function<QColor()> accent,
                 std::function<void()> action, QWidget* parent);
  const CommandEntry& entry() const { return entry_; }
  const std::set<int>& highlights() const { return highlights_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHovered() const { return hovered_; }
  void setHovered(bool hovered);
  // The title as rich text, one span per character.
  QString highlightedTitle() const;
  // The title as last drawn: cut to the row's width and ended with an ellipsis when it did not fit.
  const QString& shownTitle() const { return shownTitle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  CommandEntry entry_;
  std::set<int> highlights_;
  std::function<QColor()> accent_;
  std::function<void()> action_;
  bool selected_ = false;
  bool hovered_ = false;
  QString shownTitle_;
};

}  // namespace orvanel
