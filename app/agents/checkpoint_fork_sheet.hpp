// The sheet in which the user picks the prompt a pane's conversation is forked from: the pane's
// user prompts, newest first; a click starts the fork and closes the sheet. CheckpointForkSheets
// shows it over the main window while the model holds a checkpoint fork request.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

#include "agents/transcripts.hpp"
#include "model/app_model.hpp"

class QLabel;

namespace orvanel {

// The prompts newest first, shared with the sheet rather than copied.
class CheckpointList : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kOrdinalRole = Qt::UserRole + 1;
  explicit CheckpointList(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void reset(const std::vector<ForkCheckpoint>* fileOrder);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const ForkCheckpoint& at(int row) const;

 private:
  const std::vector<ForkCheckpoint>* checkpoints_ = nullptr;
};

// One prompt: its ordinal in a narrow column, its preview on at most two lines. Rows are painted,
// not made as widgets, so a transcript of any length opens at once.
class CheckpointRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit CheckpointRowDelegate(QListView* view);
  // The preview as drawn at `width`: one or two lines, the second elided when cut.
  QStringList linesFor(const ForkCheckpoint& checkpoint, int width) const;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int ordinalWidth(int ordinal) const;

  QListView* view_;
  QFont ordinalFont_;
  QFont previewFont_;
};

// Return, Enter and Space choose the current row, as a click does.
class CheckpointListView : public QListView {
  Q_OBJECT
 public:
  using QListView::QListView;
 signals:
  void chosen(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class CheckpointForkSheet : public QDialog {
  Q_OBJECT
 public:
  CheckpointForkSheet(AppModel& model, const CheckpointForkRequest& request, QWidget* parent = nullptr);

  const CheckpointForkRequest& request() const { return request_; }
  // None while the transcript is being read.
  const std::optional<std::vector<ForkCheckpoint>>& checkpoints() const { return checkpoints_; }
  // The message shown instead of the list, empty while the list shows.
  QString message() const;
  // Rows top to bottom.
  int rowCount() const { return rows_->rowCount(); }
  const ForkCheckpoint& checkpointAt(int row) const { return rows_->at(row); }
  QStringList shownLines(int row) const;
  QListView* list() const { return list_; }

 signals:
  void loaded();

 private:
  void load();
  void present(std::vector<ForkCheckpoint> checkpoints);
  void choose(const QModelIndex& index);

  AppModel& model_;
  CheckpointForkRequest request_;
  std::optional<std::vector<ForkCheckpoint>> checkpoints_;
  QLabel* message_;
  CheckpointListView* list_;
  CheckpointList* rows_;
  CheckpointRowDelegate* delegate_;
  bool chosen_ = false;
};

// Opens a sheet over `parent` for each request the model holds and clears the request when the
// sheet closes.
class CheckpointForkSheets : public QObject {
  Q_OBJECT
 public:
  CheckpointForkSheets(AppModel& model, QWidget* parent);
  CheckpointForkSheet* sheet() const { return sheet_; }

 private:
  void follow();

  AppModel& model_;
  QPointer<QWidget> parent_;
  QPointer<CheckpointForkSheet> sheet_;
};

}  // namespace orvanel
