// The sheet in which the user picks the prompt a pane's conversation is forked from: the pane's
// user prompts, newest first; a click starts the fork and closes the sheet. CheckpointForkSheets
// shows it over the main window while the model holds a checkpoint fork request.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <vector>

#include "agents/transcripts.hpp"
#include "model/app_model.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orvanel {

// One prompt: its ordinal in a narrow column, its preview on at most two lines.
class CheckpointRow : public QAbstractButton {
  Q_OBJECT
 public:
  CheckpointRow(const ForkCheckpoint& checkpoint, QWidget* parent = nullptr);
  const ForkCheckpoint& checkpoint() const { return checkpoint_; }
  // The preview as drawn at the row's width: one or two lines, the second elided when cut.
  QStringList shownLines() const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QStringList linesFor(int width) const;
  int previewWidth(int width) const;

  ForkCheckpoint checkpoint_;
  QFont ordinalFont_;
  QFont previewFont_;
  bool hovered_ = false;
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
  // Top to bottom.
  std::vector<CheckpointRow*> rows() const;

 signals:
  void loaded();

 private:
  void load();
  void present(std::vector<ForkCheckpoint> checkpoints);
  void choose(const ForkCheckpoint& checkpoint);

  AppModel& model_;
  CheckpointForkRequest request_;
  std::optional<std::vector<ForkCheckpoint>> checkpoints_;
  QLabel* message_;
  QScrollArea* list_;
  QVBoxLayout* rowsLayout_;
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
