#include "agents/checkpoint_fork_sheet.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>

#include "agents/checkpoint_fork.hpp"
#include "platform/git.hpp"

namespace orvanel {

namespace {

constexpr int kSheetWidth = 460;
constexpr int kSheetHeight = 420;
constexpr int kContentMinHeight = 240;
constexpr int kOrdinalMinWidth = 22;
constexpr int kRowSpacing = 10;
// The label's own 3 points and the list's inset around each row.
constexpr int kRowVerticalPadding = 3 + 4;
constexpr int kRowHorizontalPadding = 12;

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Prompts and titles come from other programs: never read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A row

CheckpointRow::CheckpointRow(const ForkCheckpoint& checkpoint, QWidget* parent)
    : QAbstractButton(parent), checkpoint_(checkpoint) {
  ordinalFont_ = sized(font(), 11, QFont::DemiBold);
  previewFont_ = sized(font(), 12.5);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int CheckpointRow::previewWidth(int width) const {
  const int ordinal = std::max(kOrdinalMinWidth, QFontMetrics(ordinalFont_).horizontalAdvance(QString::number(checkpoint_.ordinal)));
  return std::max(1, width - 2 * kRowHorizontalPadding - ordinal - kRowSpacing);
}

QStringList CheckpointRow::linesFor(int width) const {
  const QString& text = checkpoint_.preview;
  const int lineWidth = previewWidth(width);
  QTextLayout layout(text, previewFont_);
  // A long word breaks inside rather than running past the row.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  while (lines.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(lineWidth);
    if (lines.size() == 1 && line.textStart() + line.textLength() < text.size()) {
      // More follows the second line: it ends in an ellipsis instead.
      lines << QFontMetrics(previewFont_).elidedText(text.mid(line.textStart()), Qt::ElideRight, lineWidth);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QStringList CheckpointRow::shownLines() const { return linesFor(width()); }

int CheckpointRow::heightForWidth(int width) const {
  const auto lines = std::max<qsizetype>(1, linesFor(width).size());
  return 2 * kRowVerticalPadding + static_cast<int>(lines) * QFontMetrics(previewFont_).lineSpacing();
}

QSize CheckpointRow::sizeHint() const {
  const int width = kSheetWidth - 20;
  return {width, heightForWidth(width)};
}

void CheckpointRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CheckpointRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CheckpointRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_ || isDown()) {
    QColor shade = palette().color(QPalette::Highlight);
    shade.setAlphaF(isDown() ? 0.28 : 0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(rect().adjusted(4, 1, -4, -1), 5, 5);
  }
  const QFontMetrics previewMetrics(previewFont_);
  const QFontMetrics ordinalMetrics(ordinalFont_);
  const QString ordinal = QString::number(checkpoint_.ordinal);
  const int ordinalWidth = std::max(kOrdinalMinWidth, ordinalMetrics.horizontalAdvance(ordinal));
  const int top = kRowVerticalPadding;
  // Both columns hang from the top; the ordinal sits on the first line's baseline.
  const int baseline = top + previewMetrics.ascent();
  painter.setFont(ordinalFont_);
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(kRowHorizontalPadding + ordinalWidth - ordinalMetrics.horizontalAdvance(ordinal), baseline, ordinal);
  painter.setFont(previewFont_);
  painter.setPen(palette().color(QPalette::Text));
  const int left = kRowHorizontalPadding + ordinalWidth + kRowSpacing;
  int y = baseline;
  for (const QString& line : shownLines()) {
    painter.drawText(left, y, line);
    y += previewMetrics.lineSpacing();
  }
}

// ---------------------------------------------------------------------------------------------
// The sheet

CheckpointForkSheet::CheckpointForkSheet(AppModel& model, const CheckpointForkRequest& request, QWidget* parent)
    : QDialog(parent), model_(model), request_(request) {
  setWindowTitle(QStringLiteral("Fork from a checkpoint"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kSheetWidth, kSheetHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(16, 16, 16, 16);
  header->setSpacing(4);
  auto* title = plainLabel(this);
  title->setText(QStringLiteral("Fork from a checkpoint"));
  title->setFont(sized(font(), 15, QFont::DemiBold));
  header->addWidget(title);
  auto* explanation = plainLabel(this);
  explanation->setText(QStringLiteral(
      "Pick a prompt to branch from — the new agent resumes the conversation up to just before it, in a fresh "
      "worktree. The original keeps running."));
  explanation->setFont(sized(font(), 11.5));
  explanation->setForegroundRole(QPalette::PlaceholderText);
  explanation->setWordWrap(true);
  header->addWidget(explanation);
  column->addLayout(header);
  column->addWidget(divider(this));

  message_ = plainLabel(this);
  message_->setFont(sized(font(), 12));
  message_->setForegroundRole(QPalette::PlaceholderText);
  message_->setAlignment(Qt::AlignCenter);
  message_->setMinimumHeight(kContentMinHeight);
  column->addWidget(message_, 1);

  list_ = new QScrollArea(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMinimumHeight(kContentMinHeight);
  auto* rows = new QWidget(list_);
  rowsLayout_ = new QVBoxLayout(rows);
  rowsLayout_->setContentsMargins(0, 4, 0, 4);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch();
  list_->setWidget(rows);
  list_->hide();
  column->addWidget(list_, 1);

  column->addWidget(divider(this));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 12, 12, 12);
  footer->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  footer->addWidget(cancel);
  column->addLayout(footer);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  message_->setText(QStringLiteral("Reading conversation…"));
  load();
}

void CheckpointForkSheet::load() {
  const auto path = AgentForks::transcriptPath(model_, request_.panelID);
  if (!path) {
    present({});
    return;
  }
  Git::inBackground(
      this, [path = *path] { return Transcripts::readCheckpoints(path).value_or(std::vector<ForkCheckpoint>()); },
      [this](std::vector<ForkCheckpoint> checkpoints) { present(std::move(checkpoints)); });
}

void CheckpointForkSheet::present(std::vector<ForkCheckpoint> checkpoints) {
  checkpoints_ = std::move(checkpoints);
  if (checkpoints_->empty()) {
    message_->setText(QStringLiteral("No prompts found in this conversation."));
  } else {
    message_->hide();
    // Newest first.
    for (auto it = checkpoints_->rbegin(); it != checkpoints_->rend(); ++it) {
      auto* row = new CheckpointRow(*it, list_->widget());
      const ForkCheckpoint checkpoint = *it;
      connect(row, &QAbstractButton::clicked, this, [this, checkpoint] { choose(checkpoint); });
      rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
    }
    list_->show();
  }
  emit loaded();
}

void CheckpointForkSheet::choose(const ForkCheckpoint& checkpoint) {
  // Checks that fail at once alert before the sheet goes; the rest of the fork runs after it.
  AgentForks::forkFromCheckpoint(model_, request_.panelID, checkpoint, request_.folderID);
  accept();
}

QString CheckpointForkSheet::message() const { return message_->isHidden() ? QString() : message_->text(); }

std::vector<CheckpointRow*> CheckpointForkSheet::rows() const {
  std::vector<CheckpointRow*> out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    if (auto* row = qobject_cast<CheckpointRow*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

CheckpointForkSheets::CheckpointForkSheets(AppModel& model, QWidget* parent)
    : QObject(parent), model_(model), parent_(parent) {
  connect(&model_, &AppModel::checkpointForkChanged, this, &CheckpointForkSheets::follow);
  follow();
}

void CheckpointForkSheets::follow() {
  const auto& request = model_.checkpointFork();
  if (sheet_ && (!request || request->id != sheet_->request().id)) {
    sheet_->deleteLater();
    sheet_ = nullptr;
  }
  if (!request || sheet_) return;
  sheet_ = new CheckpointForkSheet(model_, *request, parent_);
  const QUuid id = request->id;
  connect(sheet_, &QDialog::finished, this, [this, id] {
    if (sheet_ && sheet_->request().id == id) {
      sheet_->deleteLater();
      sheet_ = nullptr;
    }
    if (model_.checkpointFork() && model_.checkpointFork()->id == id) model_.setCheckpointFork(std::nullopt);
  });
  sheet_->open();
}

}  // namespace orvanel
