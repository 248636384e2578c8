#include "agents/worktree_landing.hpp"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------------------------
// The controller

LandWorktree::LandWorktree(AppModel& model, std::shared_ptr<TerminalItem> terminal, WorktreeInfo info, QObject* parent)
    : QObject(parent), model_(&model), terminal_(std::move(terminal)), info_(std::move(info)) {
  openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QString LandWorktree::title(const WorktreeInfo& info) { return QStringLiteral("Land ") + info.branch; }

QString LandWorktree::branchText(const WorktreeInfo& info, const WorktreeLandStatus& status) {
  return info.branch + QStringLiteral("  \u2192  ") + status.target;
}

QString LandWorktree::commitsText(const WorktreeLandStatus& status) {
  if (status.ahead == 0) return QStringLiteral("nothing to land");
  QString text = QStringLiteral("%1 ahead").arg(status.ahead);
  if (status.behind >= 1) text += QStringLiteral(", %1 behind").arg(status.behind);
  return text;
}

QString LandWorktree::mergeButtonText(const WorktreeLandStatus& status) { return QStringLiteral("Merge into ") + status.target; }

QString LandWorktree::dirtyWarning() {
  return QStringLiteral("Uncommitted changes in the worktree — commit or stash before merging.");
}

QString LandWorktree::cleanupQuestion(const WorktreeInfo& info) {
  return QStringLiteral("Remove worktree %1?").arg(info.branch);
}

QString LandWorktree::cleanupDetail(const WorktreeInfo& info) {
  return info.path + QStringLiteral("\n\nThe branch stays; only the working copy is removed.");
}

bool LandWorktree::canMerge() const {
  return status_ && phase_ != Phase::running && status_->ahead > 0 && !status_->isDirty;
}

bool LandWorktree::canPullRequest() const {
  return showsPullRequest() && phase_ != Phase::running && status_->ahead > 0;
}

void LandWorktree::setPhase(Phase phase, const QString& text) {
  phase_ = phase;
  phaseText_ = text;
  emit changed();
}

void LandWorktree::start() {
  Git::inBackground(this, [info = info_] { return Git::landStatus(info); },
                    [this](const WorktreeLandStatus& status) {
                      status_ = status;
                      setPhase(Phase::ready);
                    });
}

void LandWorktree::cancel() {
  if (model_) model_->setLandingTerminal(std::nullopt);
}

namespace {

// An action that ends after Cancel leaves alone the sheet of another terminal opened meanwhile.
void closeSheetOf(AppModel& model, const TerminalItem& terminal) {
  const auto shown = model.landingTerminal();
  if (shown && shown->id() == terminal.id()) model.setLandingTerminal(std::nullopt);
}

}  // namespace

void LandWorktree::runMerge() {
  if (!canMerge() || !model_) return;
  setPhase(Phase::running, QStringLiteral("Merging…"));
  const QPointer<LandWorktree> self(this);
  const QPointer<AppModel> model = model_;
  // The result goes to the model, not the sheet: a merge that ends after Cancel still closes
  // the terminal.
  struct Merged {
    std::optional<QString> failure;
    QString hookUnfinished;
  };
  Git::inBackground(
      model_.data(),
      [info = info_, target = status_->target, timeoutMs = mergeTimeoutMs]() -> Merged {
        Merged out;
        if ((out.failure = Git::merge(info, target, &out.hookUnfinished, timeoutMs))) return out;
        // A merge that went through while the app quits keeps the worktree of the terminal the
        // session file, already written, still holds.
        if (Git::quitting()) return out;
        Git::removeWorktree(info);
        // Merged into a detached HEAD, the branch is the only name left for the work: it stays.
        if (target != QLatin1String("HEAD")) Git::deleteBranch(info);
        return out;
      },
      [self, model, terminal = terminal_](const Merged& merged) {
        if (merged.failure) {
          if (self) self->setPhase(Phase::failed, *merged.failure);
          return;
        }
        if (!model) return;
        terminal->setWorktree(std::nullopt);  // no cleanup question on closing
        closeSheetOf(*model, *terminal);
        model->closeTerminal(terminal->id());
        model->scheduleSave();
        // The merge is in, so the land goes on as any other; what did not finish is told.
        if (!merged.hookUnfinished.isEmpty()) model->showWorktreeAlert(merged.hookUnfinished);
      });
}

void LandWorktree::runPullRequest() {
  if (!canPullRequest() || !model_) return;
  setPhase(Phase::running, QStringLiteral("Pushing…"));
  const QPointer<LandWorktree> self(this);
  const QPointer<AppModel> model = model_;
  Git::inBackground(
      model_.data(),
      [info = info_, gh = ghPaths]() -> Git::Result {
        if (auto failure = Git::push(info)) return Git::Result::failure(*failure);
        return Git::createPullRequest(info, gh);
      },
      [self, model, terminal = terminal_, open = openUrl](const Git::Result& result) {
        if (!result.ok) {
          if (self) self->setPhase(Phase::failed, result.text);
          return;
        }
        if (model) closeSheetOf(*model, *terminal);
        // Only a web address is opened, whatever else gh printed.
        if (const auto url = Git::pullRequestUrl(result.text); url && open) open(*url);
      });
}

// ---------------------------------------------------------------------------------------------
// The sheet

namespace {

// A button reads "&" as the mark of its shortcut letter; a branch name may hold one too.
QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// What a button shows of its text: shortcut marks dropped, "&&" as "&".
QString shownButtonText(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

}  // namespace

QLabel* LandWorktreeSheet::addLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Branch names and git's messages come from outside: never read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

LandWorktreeSheet::LandWorktreeSheet(LandWorktree& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
  setWindowTitle(LandWorktree::title(controller.info()));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460 + 40);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  header_ = addLabel(this);
  header_->setFont(sized(font(), 15, QFont::DemiBold));
  header_->setText(LandWorktree::title(controller.info()));
  header_->setAlignment(Qt::AlignCenter);
  column->addWidget(header_);

  reading_ = new QWidget(this);
  reading_->setFixedHeight(60);
  auto* readingRow = new QHBoxLayout(reading_);
  readingRow->setSpacing(8);
  readingRow->addStretch();
  auto* spinner = new QProgressBar(reading_);
  spinner->setRange(0, 0);
  spinner->setFixedSize(16, 16);
  spinner->setTextVisible(false);
  readingRow->addWidget(spinner);
  auto* readingText = addLabel(reading_);
  readingText->setText(QStringLiteral("Reading the branch…"));
  readingText->setForegroundRole(QPalette::PlaceholderText);
  readingRow->addWidget(readingText);
  readingRow->addStretch();
  column->addWidget(reading_);

  rows_ = new QWidget(this);
  auto* grid = new QVBoxLayout(rows_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  const QFont mono = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 12);
  const QFont labelFont = sized(font(), 11, QFont::DemiBold);
  // One column for the three labels, as wide as the widest needs where fonts run larger.
  const QFontMetrics labelMetrics(labelFont);
  int labelWidth = 64;
  for (const char* name : {"Branch", "Commits", "Changes"}) {
    labelWidth = std::max(labelWidth, labelMetrics.horizontalAdvance(QLatin1String(name)) + 4);
  }
  auto addRow = [&](const QString& name, QLabel** labelOut) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* label = addLabel(rows_);
    label->setText(name);
    label->setFont(labelFont);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFixedWidth(labelWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);  // beside the first line of a wrapped value
    auto* value = addLabel(rows_);
    value->setFont(mono);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // git's change summary runs wider than the sheet: it wraps rather than being cut off.
    value->setWordWrap(true);
    row->addWidget(label);
    row->addWidget(value, 1);
    grid->addLayout(row);
    *labelOut = value;
    return label;
  };
  addRow(QStringLiteral("Branch"), &branch_);
  addRow(QStringLiteral("Commits"), &commits_);
  changesLabel_ = addRow(QStringLiteral("Changes"), &changes_);
  dirty_ = addLabel(rows_);
  dirty_->setText(QStringLiteral("\u26A0 ") + LandWorktree::dirtyWarning());
  dirty_->setFont(sized(font(), 11));
  dirty_->setStyleSheet(QStringLiteral("color: #FF9500; margin-top: 2px;"));
  dirty_->setWordWrap(true);
  grid->addWidget(dirty_);
  column->addWidget(rows_);

  failure_ = addLabel(this);
  failure_->setFont(sized(font(), 11));
  failure_->setStyleSheet(QStringLiteral("color: #FF3B30;"));
  failure_->setWordWrap(true);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(failure_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  busy_ = new QProgressBar(this);
  busy_->setRange(0, 0);
  busy_->setFixedSize(16, 16);
  busy_->setTextVisible(false);
  buttons->addWidget(busy_);
  busyText_ = addLabel(this);
  busyText_->setFont(sized(font(), 11));
  busyText_->setForegroundRole(QPalette::PlaceholderText);
  buttons->addWidget(busyText_);
  pullRequest_ = new QPushButton(buttonText(QStringLiteral("Push & Open PR")), this);
  pullRequest_->setAutoDefault(false);
  buttons->addWidget(pullRequest_);
  merge_ = new QPushButton(this);
  merge_->setDefault(true);
  buttons->addWidget(merge_);
  column->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::rejected, &controller_, &LandWorktree::cancel);
  connect(pullRequest_, &QPushButton::clicked, &controller_, &LandWorktree::runPullRequest);
  connect(merge_, &QPushButton::clicked, &controller_, &LandWorktree::runMerge);
  connect(&controller_, &LandWorktree::changed, this, &LandWorktreeSheet::refresh);
  refresh();
}

void LandWorktreeSheet::refresh() {
  const auto& status = controller_.status();
  const bool running = controller_.phase() == LandWorktree::Phase::running;
  reading_->setVisible(!status);
  rows_->setVisible(status.has_value());
  if (status) {
    branch_->setText(LandWorktree::branchText(controller_.info(), *status));
    commits_->setText(LandWorktree::commitsText(*status));
    changes_->setText(status->shortstat);
    changesLabel_->setVisible(!status->shortstat.isEmpty());
    changes_->setVisible(!status->shortstat.isEmpty());
    dirty_->setVisible(status->isDirty);
    merge_->setText(buttonText(LandWorktree::mergeButtonText(*status)));
  }
  const bool failed = controller_.phase() == LandWorktree::Phase::failed;
  failure_->setVisible(failed);
  failure_->setText(failed ? controller_.phaseText() : QString());
  busy_->setVisible(running);
  busyText_->setVisible(running);
  busyText_->setText(running ? controller_.phaseText() : QString());
  pullRequest_->setVisible(status && !running && controller_.showsPullRequest());
  pullRequest_->setEnabled(controller_.canPullRequest());
  merge_->setVisible(status && !running);
  merge_->setEnabled(controller_.canMerge());
  adjustSize();
}

QStringList LandWorktreeSheet::shownTexts() const {
  QStringList out;
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->isVisibleTo(this) && !label->text().isEmpty()) out << label->text();
  }
  for (QPushButton* button : findChildren<QPushButton*>()) {
    if (button->isVisibleTo(this)) out << shownButtonText(button->text());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing the sheet

LandingSheets::LandingSheets(AppModel& model, QWidget* parent) : QObject(parent), model_(model), parent_(parent) {
  openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  connect(&model_, &AppModel::landingTerminalChanged, this, &LandingSheets::follow);
  follow();
}

void LandingSheets::follow() {
  const auto terminal = model_.landingTerminal();
  if (!terminal || !terminal->worktree()) {
    // Hidden at once: an alert that follows (its nested loop does not delete it) would show it
    // behind itself, still at work.
    if (sheet_) {
      sheet_->hide();
      sheet_->deleteLater();
    }
    if (controller_) controller_->deleteLater();
    sheet_ = nullptr;
    controller_ = nullptr;
    // A terminal that is gone or not a worktree has nothing to land.
    if (terminal) model_.setLandingTerminal(std::nullopt);
    return;
  }
  if (sheet_) return;
  // The sheet keeps the worktree it was opened for even when the terminal loses it.
  controller_ = new LandWorktree(model_, terminal, *terminal->worktree(), this);
  controller_->ghPaths = ghPaths;
  controller_->openUrl = openUrl;
  sheet_ = new LandWorktreeSheet(*controller_, parent_);
  // Opened from a row the pointer is still over: its hover card would stay drawn behind the sheet.
  model_.setPeekedPanelID(std::nullopt);
  model_.setPeekedRowID(std::nullopt);
  controller_->start();
  sheet_->open();
}

}  // namespace orvanel
