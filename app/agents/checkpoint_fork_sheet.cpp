/*
 * Lists a conversation's user prompts in a window-modal sheet and starts one fork from the prompt
 * picked. The sheet's constructor puts up a waiting message and starts the read; present stores
 * the result in the sheet and lends the list model a pointer to it. Clicks and key presses meet in
 * choose, which starts the fork and closes the sheet. Row height and row painting both take their
 * line breaks from the delegate's linesFor, so the two agree while they use the same width.
 * CheckpointForkSheets keeps the open sheet in step with the model's request and clears that
 * request when the sheet closes.
 */
#include "agents/checkpoint_fork_sheet.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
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
// The rows

void CheckpointList::reset(const std::vector<ForkCheckpoint>* fileOrder) {
  // Only the pointer is kept, so the vector must outlive this model or be replaced by another
  // reset. The begin and end pair makes the view drop its indexes into the old rows.
  beginResetModel();
  checkpoints_ = fileOrder;
  endResetModel();
}

// Zero under a valid parent, as Qt expects of a flat list, and zero before the first reset, when
// there is no vector to count.
int CheckpointList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !checkpoints_ ? 0 : static_cast<int>(checkpoints_->size());
}

// With 5 prompts, row 0 reads element 4 and row 4 element 0. The row is not checked: it must be
// from 0 to rowCount() - 1, since a larger one wraps round in the unsigned subtraction.
const ForkCheckpoint& CheckpointList::at(int row) const {
  // Newest first.
  return (*checkpoints_)[checkpoints_->size() - 1 - static_cast<size_t>(row)];
}

// The delegate measures and paints through at() instead, so these roles serve other readers, such
// as the view's keyboard search and assistive tools.
QVariant CheckpointList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ForkCheckpoint& checkpoint = at(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return checkpoint.preview;
  if (role == kOrdinalRole) return checkpoint.ordinal;
  return {};
}

// Both fonts are derived from the view's font once, here; a later change of that font does not
// reach the rows.
CheckpointRowDelegate::CheckpointRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {
  ordinalFont_ = sized(view->font(), 11, QFont::DemiBold);
  previewFont_ = sized(view->font(), 12.5);
}

// The minimum gives short ordinals one common column, so their previews line up. A number wider
// than that moves only its own row's preview to the right.
int CheckpointRowDelegate::ordinalWidth(int ordinal) const {
  return std::max(kOrdinalMinWidth, QFontMetrics(ordinalFont_).horizontalAdvance(QString::number(ordinal)));
}

QStringList CheckpointRowDelegate::linesFor(const ForkCheckpoint& checkpoint, int width) const {
  const QString& text = checkpoint.preview;
  // For a row 460 wide and an ordinal that fits the minimum column, 460 - 24 - 22 - 10 leaves 404
  // pixels for text. The floor of 1 keeps the width positive when the view is narrower than the
  // fixed parts.
  const int lineWidth = std::max(1, width - 2 * kRowHorizontalPadding - ordinalWidth(checkpoint.ordinal) - kRowSpacing);
  QTextLayout layout(text, previewFont_);
  // A long word breaks inside rather than running past the row.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  while (lines.size() < 2) {
    // An invalid line means the text is used up, which is how a short preview ends with a single
    // line.
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Setting the width is what breaks the line, so textLength() below has its value only after
    // this call.
    line.setLineWidth(lineWidth);
    // If the second line starts at 45 and takes 40 of 100 characters, 85 is short of 100 and text
    // is left over. The whole rest from 45 is then elided, not just this line, which would fit and
    // so get no ellipsis.
    if (lines.size() == 1 && line.textStart() + line.textLength() < text.size()) {
      // More follows the second line: it ends in an ellipsis instead.
      lines << QFontMetrics(previewFont_).elidedText(text.mid(line.textStart()), Qt::ElideRight, lineWidth);
      break;
    }
    // Trimming drops the space at which the line wrapped.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QSize CheckpointRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Measured at the viewport's width, while paint breaks lines at the row's own width; the two
  // must stay equal or a row could be given the wrong height for its lines.
  const int width = view_->viewport()->width();
  // The cast needs the view's model to be the CheckpointList itself; a proxy model set in between
  // would break it here and in paint.
  const auto& rows = static_cast<const CheckpointList&>(*index.model());
  const auto lines = std::max<qsizetype>(1, linesFor(rows.at(index.row()), width).size());
  // With a line spacing of 18, one line gives 14 + 18 = 32 pixels and two give 14 + 36 = 50. A
  // preview without lines still gets the height of one.
  return {width, 2 * kRowVerticalPadding + static_cast<int>(lines) * QFontMetrics(previewFont_).lineSpacing()};
}

void CheckpointRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const auto& rows = static_cast<const CheckpointList&>(*index.model());
  const ForkCheckpoint& checkpoint = rows.at(index.row());
  // The base class is not called, so hover and selection show only because they are drawn below.
  // The view's painter goes on to other rows, hence the save and restore.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected || (option.state & QStyle::State_MouseOver)) {
    QColor shade = option.palette.color(QPalette::Highlight);
    // A row that is both selected and under the pointer takes the stronger, selected shade.
    shade.setAlphaF(selected ? 0.28 : 0.14);
    painter->setPen(Qt::NoPen);
    painter->setBrush(shade);
    painter->drawRoundedRect(QRectF(option.rect).adjusted(4, 1, -4, -1), 5, 5);
  }
  const QFontMetrics previewMetrics(previewFont_);
  const QFontMetrics ordinalMetrics(ordinalFont_);
  const QString ordinal = QString::number(checkpoint.ordinal);
  const int columnWidth = ordinalWidth(checkpoint.ordinal);
  const int x = option.rect.left();
  // Both columns hang from the top; the ordinal sits on the first line's baseline.
  const int baseline = option.rect.top() + kRowVerticalPadding + previewMetrics.ascent();
  painter->setFont(ordinalFont_);
  painter->setPen(option.palette.color(QPalette::PlaceholderText));
  // Right-aligned in its column: an ordinal 8 pixels wide in a column of 22 starts 14 in, so 9 and
  // 10 end at the same edge.
  painter->drawText(x + kRowHorizontalPadding + columnWidth - ordinalMetrics.horizontalAdvance(ordinal), baseline,
                    ordinal);
  painter->setFont(previewFont_);
  painter->setPen(option.palette.color(QPalette::Text));
  const int left = x + kRowHorizontalPadding + columnWidth + kRowSpacing;
  int y = baseline;
  for (const QString& line : linesFor(checkpoint, option.rect.width())) {
    painter->drawText(left, y, line);
    y += previewMetrics.lineSpacing();
  }
  painter->restore();
}

void CheckpointListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // A handled key stops here, so it does not travel on to the dialog, which has its own use
      // for Return. Without a current row the key gets the view's usual treatment.
      if (currentIndex().isValid()) {
        emit chosen(currentIndex());
        return;
      }
      break;
    default:
      break;
  }
  QListView::keyPressEvent(event);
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
  // Message and list have the same stretch and minimum height and are shown in turn, so the list
  // takes over the message's place without moving the rest.
  column->addWidget(message_, 1);

  list_ = new CheckpointListView(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setMinimumHeight(kContentMinHeight);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are laid out a batch at a time between events, so a long transcript does not hold the window.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(100);
  // Lays the rows out again when the width changes, as when the scroll bar appears.
  list_->setWordWrap(true);
  // paint's hover shade depends on this: without tracking, the view hears of pointer moves only
  // while a button is down.
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  list_->viewport()->setCursor(Qt::PointingHandCursor);
  // On the sheet's own background, as the rest of it, not a text field's.
  list_->viewport()->setBackgroundRole(QPalette::Window);
  // Model and delegate are made children of the list because setModel and setItemDelegate take no
  // ownership.
  rows_ = new CheckpointList(list_);
  delegate_ = new CheckpointRowDelegate(list_);
  list_->setItemDelegate(delegate_);
  list_->setModel(rows_);
  list_->hide();
  column->addWidget(list_, 1);
  connect(list_, &QAbstractItemView::clicked, this, &CheckpointForkSheet::choose);
  connect(list_, &CheckpointListView::chosen, this, &CheckpointForkSheet::choose);

  column->addWidget(divider(this));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 12, 12, 12);
  footer->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Buttons in a dialog are auto-default, so Return could otherwise press Cancel.
  cancel->setAutoDefault(false);
  footer->addWidget(cancel);
  column->addLayout(footer);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Set before load, which calls present at once when there is no transcript; afterwards this text
  // would overwrite the final message. The list and its model must exist by then too.
  message_->setText(QStringLiteral("Reading conversation…"));
  load();
}

void CheckpointForkSheet::load() {
  const auto path = AgentForks::transcriptPath(model_, request_.panelID);
  if (!path) {
    // Here loaded is emitted while the constructor still runs, before a caller can connect, so a
    // caller looks at checkpoints() before waiting for the signal.
    present({});
    return;
  }
  // The reading function gets a copy of the path and leaves the sheet's members alone. A read that
  // yields nothing becomes an empty vector and ends in the same message as a conversation without
  // prompts.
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
    // The list now points into checkpoints_, so that member must not be assigned again without
    // another reset.
    rows_->reset(&*checkpoints_);
    list_->show();
  }
  emit loaded();
}

void CheckpointForkSheet::choose(const QModelIndex& index) {
  // One fork per sheet, even when its alert lets another click through.
  if (chosen_ || !index.isValid()) return;
  chosen_ = true;
  // A copy, so the prompt handed on does not depend on the sheet's vector while the call below
  // runs.
  const ForkCheckpoint checkpoint = rows_->at(index.row());
  // Checks that fail at once alert before the sheet goes; the rest of the fork runs after it.
  AgentForks::forkFromCheckpoint(model_, request_.panelID, checkpoint, request_.folderID);
  // Closes the sheet whatever came of the fork, which reports its own failures. Accepting emits
  // finished, as Cancel does, and CheckpointForkSheets cleans up on that.
  accept();
}

// isHidden rather than isVisible, which would also be false for a shown label while the sheet
// itself is not yet on screen.
QString CheckpointForkSheet::message() const { return message_->isHidden() ? QString() : message_->text(); }

QStringList CheckpointForkSheet::shownLines(int row) const {
  return delegate_->linesFor(rows_->at(row), list_->viewport()->width());
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

CheckpointForkSheets::CheckpointForkSheets(AppModel& model, QWidget* parent)
    : QObject(parent), model_(model), parent_(parent) {
  // The signal covers later changes only; the direct call after it picks up a request the model
  // already holds.
  connect(&model_, &AppModel::checkpointForkChanged, this, &CheckpointForkSheets::follow);
  follow();
}

void CheckpointForkSheets::follow() {
  const auto& request = model_.checkpointFork();
  // A sheet goes when its request is withdrawn or replaced by one with another id; with the same
  // id it stays. It is deleted later, as this may be reached from one of its own handlers, but
  // sheet_ is nulled at once so a new sheet can open below.
  if (sheet_ && (!request || request->id != sheet_->request().id)) {
    sheet_->deleteLater();
    sheet_ = nullptr;
  }
  if (!request || sheet_) return;
  sheet_ = new CheckpointForkSheet(model_, *request, parent_);
  const QUuid id = request->id;
  // The id is captured because an older sheet may finish after a new request has come; the two
  // tests then leave the newer sheet and request alone.
  connect(sheet_, &QDialog::finished, this, [this, id] {
    if (sheet_ && sheet_->request().id == id) {
      sheet_->deleteLater();
      sheet_ = nullptr;
    }
    // Comes after sheet_ is nulled: the change can lead back into follow, which then finds neither
    // request nor sheet and returns.
    if (model_.checkpointFork() && model_.checkpointFork()->id == id) model_.setCheckpointFork(std::nullopt);
  });
  // Returns at once; the outcome arrives through finished.
  sheet_->open();
}

}  // namespace orvanel
