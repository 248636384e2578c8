// Landing a worktree terminal: merging its branch into the main working tree (then the worktree,
// its branch and its terminal go away) or pushing it and opening a pull request with gh. The
// controller holds the state; LandWorktreeSheet shows it; LandingSheets opens the sheet whenever
// the model's landingTerminal is set. Git runs on worker threads; results come back to the main
// thread, and a merge that finishes after the sheet closed still closes the terminal.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "platform/git.hpp"

class QLabel;
class QPushButton;
class QProgressBar;

namespace orvanel {

class AppModel;
class TerminalItem;

class LandWorktree : public QObject {
  Q_OBJECT

 public:
  enum class Phase { loading, ready, running, failed };

  LandWorktree(AppModel& model, std::shared_ptr<TerminalItem> terminal, WorktreeInfo info,
               QObject* parent = nullptr);

  // Reads the branch's status in the background; ready when it is back.
  void start();
  void runMerge();
  void runPullRequest();
  // Closes the sheet; an action in flight still finishes.
  void cancel();

  Phase phase() const { return phase_; }
  // "Merging…" or "Pushing…" while running; the failure's text once failed.
  const QString& phaseText() const { return phaseText_; }
  const std::optional<WorktreeLandStatus>& status() const { return status_; }
  const WorktreeInfo& info() const { return info_; }

  bool canMerge() const;
  bool showsPullRequest() const { return status_ && status_->hasRemote; }
  bool canPullRequest() const;

  // Where gh is looked for and how an address is opened; tests point them elsewhere.
  QStringList ghPaths = Git::defaultGhPaths();
  std::function<void(const QUrl&)> openUrl;
  int mergeTimeoutMs = Git::kCheckoutTimeoutMs;

  static QString title(const WorktreeInfo& info);
  static QString branchText(const WorktreeInfo& info, const WorktreeLandStatus& status);
  static QString commitsText(const WorktreeLandStatus& status);
  static QString mergeButtonText(const WorktreeLandStatus& status);
  static QString dirtyWarning();
  // The question when closing a clean worktree terminal, and its detail.
  static QString cleanupQuestion(const WorktreeInfo& info);
  static QString cleanupDetail(const WorktreeInfo& info);

 signals:
  void changed();

 private:
  void setPhase(Phase phase, const QString& text = {});

  QPointer<AppModel> model_;
  std::shared_ptr<TerminalItem> terminal_;
  WorktreeInfo info_;
  Phase phase_ = Phase::loading;
  QString phaseText_;
  std::optional<WorktreeLandStatus> status_;
};

// The sheet: header, the status rows, the failure, and Cancel / Push & Open PR / Merge.
class LandWorktreeSheet : public QDialog {
  Q_OBJECT

 public:
  LandWorktreeSheet(LandWorktree& controller, QWidget* parent = nullptr);

  QPushButton* mergeButton() const { return merge_; }
  QPushButton* pullRequestButton() const { return pullRequest_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Every text the sheet shows, top to bottom.
  QStringList shownTexts() const;

 private:
  void refresh();
  QLabel* addLabel(QWidget* parent);

  LandWorktree& controller_;
  QLabel* header_;
  QWidget* reading_;
  QWidget* rows_;
  QLabel* branch_;
  QLabel* commits_;
  QLabel* changesLabel_;
  QLabel* changes_;
  QLabel* dirty_;
  QLabel* failure_;
  QProgressBar* busy_;
  QLabel* busyText_;
  QPushButton* cancel_;
  QPushButton* pullRequest_;
  QPushButton* merge_;
};

// Shows a landing sheet over `parent` while the model's landingTerminal is a worktree terminal,
// and clears landingTerminal when the sheet goes.
class LandingSheets : public QObject {
  Q_OBJECT

 public:
  LandingSheets(AppModel& model, QWidget* parent);
  LandWorktreeSheet* sheet() const { return sheet_; }
  LandWorktree* controller() const { return controller_; }
  QStringList ghPaths = Git::defaultGhPaths();
  std::function<void(const QUrl&)> openUrl;

 private:
  void follow();

  AppModel& model_;
  QPointer<QWidget> parent_;
  QPointer<LandWorktreeSheet> sheet_;
  QPointer<LandWorktree> controller_;
};

}  // namespace orvanel
