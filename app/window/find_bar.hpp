// The find bar: a small floating bar over the top-trailing corner of the pane whose search is
// open, with the query field, the match counter and previous, next and done buttons. It reads
// and writes the model's search state only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractAnimation;
class QGraphicsEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QToolButton;

namespace orvanel {

class AppModel;

class SearchBarView final : public QWidget {
 public:
  static constexpr int kDebounceMs = 120;
  static constexpr int kHeight = 44;
  static constexpr int kTopInset = 12;
  static constexpr int kTrailingInset = 14;
  static constexpr int kFieldWidth = 168;
  // How narrow the field gets in a narrow pane before the bar runs past the pane's leading edge.
  static constexpr int kMinFieldWidth = 48;

  SearchBarView(AppModel& model, QWidget* parent);

  // Shows a bar in `tile` while the model's search pane is `panelID`, in the tile's top-trailing
  // corner; made on first use. `floating`: `tile` is the window of the popped-out pane, and the
  // bar shows there only while the pane is out, in its tile only while it is in.
  static void follow(AppModel& model, QWidget* tile, const QUuid& panelID, bool floating = false);

  static QString counterText(bool valid, int count, std::optional<int> index, bool truncated, bool queryEmpty);

  QLineEdit* field() const { return field_; }
  QLabel* counter() const { return counter_; }
  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QToolButton* doneButton() const { return done_; }
  const QString& searchedQuery() const { return searchedQuery_; }
  // A grid rebuilt around a pane whose search is open (a split, a neighbour closed) makes its bar
  // anew: the new one takes the old one's text, the search it shows being still that text's.
  void carryQuery(const QString& field, const QString& searched);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void hideEvent(QHideEvent*) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void queryEdited(const QString& text);
  void returnPressed(bool shift);
  void refreshCounter();
  void fitCounter();
  // Its size in the tile: the field gives up width first when the tile is too narrow for it.
  void fitWidth();
  void takeFocus();
  // Enters (or leaves, then hides) with a fade and a slide from the top edge.
  void slide(bool in, QPoint end);
  void setFade(qreal opacity);

  AppModel& model_;
  QLineEdit* field_;
  QLabel* counter_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* done_;
  QTimer pending_;
  std::optional<QUuid> pendingPanel_;
  QString searchedQuery_;
  QGraphicsEffect* shadow_ = nullptr;
  QPointer<QAbstractAnimation> motion_;
  qreal opacity_ = 1;
  bool slidingIn_ = false;
  bool dismissed_ = false;  // the search closed since the bar was last shown
};

}  // namespace orvanel
