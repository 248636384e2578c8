/*
 * Draws a terminal's sidebar row with its pane rows below, and turns hovering, clicking, dragging
 * and renaming into changes of the model. The rows hold little beyond pointer and rename state: a
 * press or button sets AppModel or TerminalItem, and their signals bring the rows back to
 * refresh(), which reads the values again. In a terminal row, refresh() settles what is visible,
 * layoutParts() places it and paintEvent() draws into the rectangles left by that. The peeked ids
 * are shared by the rows through the model, so a row that the pointer leaves clears them just when
 * they are its own.
 */
#include "window/terminal_row.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "agents/agent_indicators.hpp"
#include "model/app_model.hpp"
#include "shell/progress_ring_view.hpp"
#include "window/chrome_theme.hpp"
#include "window/sidebar_drag.hpp"

namespace orvanel {

using ChromeTheme::faded;

namespace {

// The shadow has to be painted before the fill, which lies over it. Its top moves down by 1.5 and
// its bottom by 0.5: for a row from 0 to 30 it spans 1.5 to 30.5, and the widget's edge cuts off
// the last half point.
void paintRowBackground(QPainter& p, const QRectF& r, double radius, const QColor& fill, bool shadow) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (shadow) {
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.1f));
    p.drawRoundedRect(r.adjusted(0.5, 1.5, -0.5, 0.5), radius, radius);
  }
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

}  // namespace

// A negative radius stands for a circle, as the pane count uses it. An empty icon makes the button
// draw its text instead.
IconButton::IconButton(const QString& icon, int side, int iconSize, double radius, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), iconSize_(iconSize), radius_(radius) {
  setFixedSize(side, side);
  // A click leaves the keyboard where it is. So it does not end a rename by taking the focus, and
  // the handlers of the row's buttons have to check for one themselves.
  setFocusPolicy(Qt::NoFocus);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colours are callbacks asked at each paint, so they follow the model without being stored
  // here; whoever changes what they read must ask for a repaint.
  p.setBrush(fill ? fill(hovered_) : faded(Qt::black, 0.0001));
  if (radius_ < 0) {
    p.drawEllipse(QRectF(rect()));
  } else {
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  if (!icon_.isEmpty()) {
    ChromeTheme::paintIcon(p, icon_, rect(), iconSize_, glyph ? glyph(hovered_) : Qt::black);
  } else if (!text().isEmpty()) {
    p.setPen(glyph ? glyph(hovered_) : Qt::black);
    p.setFont(ChromeTheme::uiFont(10, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
}

void IconButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void IconButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// ---------------------------------------------------------------------------------------------

TerminalRow::TerminalRow(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, bool inWorktreeGroup,
                         QWidget* parent)
    : QWidget(parent), context_(context), terminal_(std::move(terminal)), inWorktreeGroup_(inWorktreeGroup),
      dot_(new AgentStateDot(this)),
      watcher_(new WatcherBadge(context.model, terminal_->id(), ChromeTheme::textAt(context.model.textColor()), this)),
      status_(new WorktreeStatusBadge(ChromeTheme::textAt(context.model.textColor()), this)),
      ring_(new ProgressRingView(TerminalProgress{}, ChromeTheme::textAt(context.model.textColor()), this)),
      count_(new IconButton(QString(), 18, 0, -1, this)),
      land_(new IconButton(QStringLiteral("arrow.triangle.merge"), 19, 9, 6, this)),
      close_(new IconButton(QStringLiteral("xmark"), 19, 9, 6, this)) {
  // The initialisers above read terminal_ after the parameter was moved into it, so terminal_ has
  // to stay declared before watcher_ in the class.
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_Hover);
  setAcceptDrops(true);
  AppModel& model = context_.model;
  peekTimer_.setSingleShot(true);
  peekTimer_.setInterval(kPeekDelayMs);
  connect(&peekTimer_, &QTimer::timeout, this, [this] { peek(); });

  count_->setAccessibleName(QStringLiteral("Show Panels"));
  count_->fill = [this](bool) { return faded(Qt::black, terminal_->isExpanded() ? 0.2 : 0.12); };
  count_->glyph = [this](bool) { return base(isSelected() ? 1.0 : 0.7); };
  connect(count_, &QAbstractButton::clicked, this, [this] { terminal_->setExpanded(!terminal_->isExpanded()); });

  land_->setToolTip(QStringLiteral("Land Worktree"));
  land_->glyph = [this](bool) { return base(0.55); };
  connect(land_, &QAbstractButton::clicked, this, [this] {
    // The button does nothing while the title is being edited, unlike the menu entry for the same
    // action.
    if (!isRenaming()) context_.model.landWorktree(*terminal_);
  });

  close_->glyph = [this](bool hovered) { return base(hovered ? 0.95 : 0.55); };
  close_->fill = [](bool hovered) { return faded(Qt::black, hovered ? 0.12 : 0.0001); };
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!isRenaming()) context_.model.closeTerminal(terminal_->id());
  });

  // A value that refresh() or painting reads needs its change signal in one of these lists, or the
  // row goes on showing the old one. With the row as receiver, the connections end when it is
  // deleted, though the terminal may live on.
  auto repaint = [this] { refresh(); };
  for (auto signal : {&TerminalItem::nameChanged, &TerminalItem::customTitleChanged, &TerminalItem::panelTitlesChanged,
                      &TerminalItem::columnsChanged, &TerminalItem::isExpandedChanged, &TerminalItem::worktreeChanged,
                      &TerminalItem::focusedPanelIDChanged, &TerminalItem::panelWorkingDirsChanged}) {
    connect(terminal_.get(), signal, this, repaint);
  }
  for (auto signal : {&AppModel::selectedTerminalIDChanged, &AppModel::panelAgentStatesChanged,
                      &AppModel::textColorChanged, &AppModel::selectionColorChanged, &AppModel::panelProgramsChanged,
                      &AppModel::panelPathsChanged, &AppModel::tabTitleTemplateChanged,
                      &AppModel::terminalProgressChanged, &AppModel::watchersChanged}) {
    connect(&model, signal, this, repaint);
  }
  connect(&model, &AppModel::worktreeStatusChanged, this, [this](const QUuid& id) {
    if (id == terminal_->id()) refresh();
  });
  // The field leaves with the row, and no focus change tells it so: the typed title would be lost
  // to a later reopen of the terminal.
  connect(&model, &AppModel::terminalClosing, this, [this](const QUuid& id) {
    if (id == terminal_->id()) endRenaming(true, false);
  });
  refresh();
}

bool TerminalRow::isSelected() const { return context_.model.selectedTerminalID() == terminal_->id(); }

// An unknown state is turned into none, so callers have a single case for having nothing to show.
std::optional<AgentState> TerminalRow::agentState() const {
  const auto state = context_.model.agentState(*terminal_);
  if (!state || *state == AgentState::unknown) return std::nullopt;
  return state;
}

QColor TerminalRow::base(double opacity) const { return ChromeTheme::textAt(context_.model.textColor(), opacity); }

// What stands beside the branch chip. Empty means the chip says enough: on a branch "login", the
// title "login" gives nothing while "vim" is shown. The custom title is tested first, so one the
// user typed appears even in a worktree group or when it equals the branch.
QString TerminalRow::titleText() const {
  const auto& worktree = terminal_->worktree();
  if (!worktree) return terminal_->displayTitle();
  if (terminal_->customTitle()) return terminal_->displayTitle();
  if (inWorktreeGroup_) return {};
  if (terminal_->displayTitle() == worktree->branch) return {};
  return terminal_->displayTitle();
}

void TerminalRow::refresh() {
  const auto state = agentState();
  // An idle agent's dot draws nothing, and like nothing it takes no room from the title.
  dot_->setVisible(state == AgentState::working || state == AgentState::blocked);
  if (state) dot_->setState(*state);
  // The count appears from two panes up, the same limit below which rebuildPaneRows() makes no
  // pane rows.
  count_->setVisible(terminal_->paneCount() >= 2);
  count_->setText(QString::number(terminal_->paneCount()));
  const bool hasWorktree = terminal_->worktree().has_value();
  // Without a worktree the status is not even asked for, so one the model might still hold cannot
  // bring the badge back.
  const auto status = hasWorktree ? context_.model.worktreeStatus(terminal_->id()) : std::nullopt;
  status_->setVisible(status && !status->isEmpty());
  if (status) status_->setStatus(*status);
  status_->setTint(base());
  const auto progress = context_.model.terminalProgress().constFind(terminal_->id());
  const bool hasProgress = progress != context_.model.terminalProgress().constEnd();
  // Cleared when gone, so a hidden spinner stops turning.
  const TerminalProgress shown = hasProgress ? *progress : TerminalProgress{};
  if (shown != ring_->progress()) ring_->setProgress(shown);
  ring_->setTint(base());
  // The watcher badge gets its tint here but not its visibility; layoutParts() takes that as it
  // finds it.
  watcher_->setTint(base());
  ring_->setVisible(hasProgress);
  // Landing needs both a worktree and the pointer, while the close button also stays on the
  // selected row.
  land_->setVisible(hasWorktree && hovered_);
  land_->setAccessibleName(QStringLiteral("Land Worktree ") + terminal_->name());
  close_->setVisible(hovered_ || isSelected());
  close_->setAccessibleName(QStringLiteral("Close ") + terminal_->name());
  setAccessibleName(terminal_->displayTitle());
  // Has to follow the changes above: the layout skips hidden parts, and the size hints it asks for
  // depend on what the badges hold.
  layoutParts();
  update();
  count_->update();
}

// Places the parts from both ends: buttons and badges from the right edge inwards, then glyph, dot
// and chip from the left. The title gets what remains between them, which may be nothing.
void TerminalRow::layoutParts() {
  int right = width() - kInset;
  auto placeRight = [&](QWidget* w, QSize size) {
    // isHidden() tells whether the part itself was hidden. isVisible() would be false for them all
    // until the sidebar is on screen, and the first layout would leave them out.
    if (w->isHidden()) return;
    right -= size.width();
    w->setGeometry(right, (kHeight - size.height()) / 2, size.width(), size.height());
    right -= kSpacing;
  };
  // The order of these calls is the order on screen from the right edge. A part that appears on
  // hover pushes those after it to the left and narrows the chip or title.
  placeRight(close_, close_->size());
  placeRight(land_, land_->size());
  placeRight(count_, count_->size());
  placeRight(ring_, ring_->size());
  placeRight(watcher_, watcher_->sizeHint());
  placeRight(status_, status_->sizeHint());
  int left = kInset + 14 + kSpacing;  // the 12-point glyph in a 14-point box
  if (!dot_->isHidden()) {
    dot_->setGeometry(left, (kHeight - 7) / 2, 7, 7);
    left += 7 + kSpacing;
  }
  // Cleared first, or a terminal that lost its worktree would keep the chip of the layout before.
  chipRect_ = {};
  if (const auto& worktree = terminal_->worktree()) {
    // Rounded up: a text one fraction of a point wider than its box is cut short.
    const int text = int(std::ceil(QFontMetricsF(ChromeTheme::uiFont(12, QFont::Medium)).horizontalAdvance(worktree->branch)));
    // Padding 7, glyph 9, gap 4 and padding 7 add 27 points to the text. A branch 60 wide wants
    // 87; with 70 free the chip gets 70, and chipText() cuts the name to 43. With no room left the
    // width is held at 0, and an empty chip is not painted.
    const int chipWidth = std::min(right - left, text + 7 + 9 + 4 + 7);
    chipRect_ = QRect(left, (kHeight - 20) / 2, std::max(0, chipWidth), 20);
    left += chipRect_.width() + kSpacing;
  }
  titleRect_ = QRect(left, 0, std::max(0, right - left), kHeight);
  // The rename field takes the title's place, so it has to move with each layout, for instance
  // when a button appears beside it.
  if (renameField_) renameField_->setGeometry(titleRect_.adjusted(0, 10, 0, -10));
}

// Elides in the middle, so both the start and the end of a branch name stay readable. The 27
// points taken off must match the sums in layoutParts() and paintEvent().
QString TerminalRow::chipText() const {
  const auto& worktree = terminal_->worktree();
  if (!worktree || chipRect_.isEmpty()) return {};
  return QFontMetrics(ChromeTheme::uiFont(12, QFont::Medium))
      .elidedText(worktree->branch, Qt::ElideMiddle, chipRect_.width() - (7 + 9 + 4 + 7));
}

void TerminalRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool selected = isSelected();
  const QRectF r = rect();
  if (selected) {
    paintRowBackground(p, r, 10, faded(context_.model.selectionColor(), 0.94), true);
  } else {
    paintRowBackground(p, r, 10, faded(Qt::black, hovered_ ? 0.08 : 0.0001), false);
  }
  ChromeTheme::paintIcon(p, QStringLiteral("terminal"), QRectF(kInset, 0, 14, kHeight), 12,
                         base(selected ? 1.0 : 0.6));
  const auto& worktree = terminal_->worktree();
  if (worktree && !chipRect_.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(faded(Qt::black, 0.14));
    p.drawRoundedRect(QRectF(chipRect_), chipRect_.height() / 2.0, chipRect_.height() / 2.0);
    ChromeTheme::paintIcon(p, QStringLiteral("arrow.triangle.branch"),
                           QRectF(chipRect_.left() + 7, chipRect_.top(), 9, chipRect_.height()), 9, base(0.9));
    p.setPen(base(0.9));
    p.setFont(ChromeTheme::uiFont(12, QFont::Medium));
    p.drawText(chipRect_.adjusted(7 + 9 + 4, 0, -7, 0), Qt::AlignVCenter | Qt::AlignLeft, chipText());
  }
  // The field's background is transparent, so the title would show through it.
  if (renameField_) return;
  if (titleText().isEmpty()) return;
  // The title is 12 points beside a chip and 13 alone. shownTitle() and beginRenaming() make the
  // same choice; if they differ, the text is cut to the wrong width or jumps when editing starts.
  const bool small = worktree.has_value();
  p.setFont(ChromeTheme::uiFont(small ? 12 : 13, QFont::Medium));
  p.setPen(small ? base(selected ? 0.8 : 0.55) : base(selected ? 1.0 : 0.75));
  p.drawText(titleRect_, Qt::AlignVCenter | Qt::AlignLeft, shownTitle());
}

QString TerminalRow::shownTitle() const {
  if (renameField_) return {};
  const QFont font = ChromeTheme::uiFont(terminal_->worktree() ? 12 : 13, QFont::Medium);
  return QFontMetrics(font).elidedText(titleText(), Qt::ElideRight, titleRect_.width());
}

void TerminalRow::resizeEvent(QResizeEvent*) { layoutParts(); }

void TerminalRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  peekTimer_.stop();
  // The selected terminal is not peeked at, and a peek must not open while its title is being
  // edited.
  if (!isSelected() && !isRenaming()) peekTimer_.start();
  refresh();
}

void TerminalRow::leaveEvent(QEvent*) {
  hovered_ = false;
  peekTimer_.stop();
  // Another row may have set the peek by now, and clearing it unasked would close that row's
  // preview.
  if (context_.model.peekedRowID() == terminal_->id()) clearPeek();
  refresh();
}

// The focused pane is read when the delay ends, not when the pointer came in. The session is made
// before the ids are set, so whoever reacts to them comes after it.
void TerminalRow::peek() {
  const QUuid pane = terminal_->focusedPanelID();
  if (context_.ensureSession) context_.ensureSession(pane, terminal_);
  context_.model.setPeekedPanelID(pane);
  context_.model.setPeekedRowID(terminal_->id());
}

// Clears the peek whichever row it belongs to. That suits a press or a rename; leaveEvent() checks
// the owner first.
void TerminalRow::clearPeek() {
  peekTimer_.stop();
  context_.model.setPeekedPanelID(std::nullopt);
  context_.model.setPeekedRowID(std::nullopt);
}

void TerminalRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Starts afresh, as a release that went to a drag may not have reached this row. Without a left
  // press pressedAt_ stays empty, and no drag can begin.
  dragging_ = false;
  pressedAt_.reset();
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
}

void TerminalRow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_ || dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  // With a start distance of 10, a move of 6 across and 4 down adds up to 10 and starts the drag;
  // one point less does not.
  if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // Set before the payload is asked for, so that a refused drag is not tried again at the next
  // move and its release does not count as a click.
  dragging_ = true;
  peekTimer_.stop();
  QMimeData* payload = dragPayload();
  if (!payload) return;
  if (context_.startDrag) {
    // The payload passes to the starter, which hands it to the drag or deletes it. With no
    // starter, both the payload and the mark set by dragPayload() have to be undone here.
    context_.startDrag(payload);
  } else {
    delete payload;
    context_.model.setDraggingTerminalID(std::nullopt);
  }
}

// Returns null and marks nothing when the row cannot be dragged. Otherwise it marks the terminal
// in the model, since SidebarDrag::isOurs() compares the payload with that mark; the caller owns
// the payload and must see that the mark is cleared.
QMimeData* TerminalRow::dragPayload() {
  if (context_.model.needsAttentionFilter() || isRenaming()) return nullptr;
  context_.model.setDraggingTerminalID(terminal_->id());
  return SidebarDrag::payload(terminal_->id());
}

void TerminalRow::mouseReleaseEvent(QMouseEvent* event) {
  // The flag is reset even when the release is not a click. Letting go outside the row cancels the
  // press.
  const bool dragged = std::exchange(dragging_, false);
  pressedAt_.reset();
  if (dragged || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  press();
}

void TerminalRow::press() {
  // The second release of a double-click arrives here with the rename field already open, and must
  // not act on the row.
  if (isRenaming()) return;
  clearPeek();
  context_.model.setSelectedTerminalID(terminal_->id());
}

void TerminalRow::dragEnterEvent(QDragEnterEvent* event) {
  if (!SidebarDrag::isOurs(context_.model, *event)) {
    event->ignore();
    return;
  }
  SidebarDrag::acceptMove(*event);
  // The terminal moves once as the drag enters, not at each move event. The attention list does
  // not show the tree, so there the drag is accepted without reordering.
  if (!context_.model.needsAttentionFilter()) context_.model.moveDraggedTerminal(terminal_->id());
}

void TerminalRow::dragMoveEvent(QDragMoveEvent* event) {
  if (SidebarDrag::isOurs(context_.model, *event)) {
    SidebarDrag::acceptMove(*event);
  } else {
    event->ignore();
  }
}

void TerminalRow::dropEvent(QDropEvent* event) {
  if (!SidebarDrag::isOurs(context_.model, *event)) {
    event->ignore();
    return;
  }
  SidebarDrag::acceptMove(*event);
  // The order was already changed on the way, so only the mark is left to clear. It goes after
  // isOurs(), which needs it.
  context_.model.setDraggingTerminalID(std::nullopt);
}

void TerminalRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) beginRenaming();
}

// contextMenuEvent() builds a new menu for each opening, so the landing entry follows whether
// there is a worktree at that moment.
QMenu* TerminalRow::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // Landing and closing act even while the title is being edited.
  if (terminal_->worktree()) {
    menu->addAction(QStringLiteral("Land Worktree\u2026"), this, [this] { context_.model.landWorktree(*terminal_); });
    menu->addSeparator();
  }
  menu->addAction(QStringLiteral("Rename"), this, [this] { beginRenaming(); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Close Terminal"), this, [this] { context_.model.closeTerminal(terminal_->id()); });
  return menu;
}

void TerminalRow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(buildMenu(this));
  menu->exec(event->globalPos());
}

void TerminalRow::beginRenaming() {
  if (renameField_) return;
  clearPeek();
  // A grouped worktree row shows no title, only its chip: its rename starts empty.
  const bool chipOnly = !terminal_->customTitle() && inWorktreeGroup_ && terminal_->worktree();
  const QString draft = chipOnly ? QString() : terminal_->displayTitle();
  // endRenaming() compares with this seed, so an untouched title is not committed. A seed of "zsh"
  // left as it is, or with a space added, changes nothing, while "api" is committed.
  titleSeed_ = draft.trimmed();
  renameField_ = new QLineEdit(draft, this);
  renameField_->setPlaceholderText(QStringLiteral("Tab title"));
  renameField_->setFrame(false);
  renameField_->setAcceptDrops(false);  // a dragged row's id is no title
  renameField_->setFont(ChromeTheme::uiFont(terminal_->worktree() ? 12 : 13, QFont::Medium));
  renameField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                  .arg(base().name(QColor::HexArgb)));
  renameField_->setAccessibleName(QStringLiteral("Tab title"));
  renameField_->installEventFilter(this);
  connect(renameField_, &QLineEdit::returnPressed, this, [this] { endRenaming(true, true); });
  // The field is placed before it is shown, or it would first appear at its default position.
  layoutParts();
  renameField_->show();
  renameField_->selectAll();
  // The focus is set from the event loop, once the handler of the double-click or menu entry has
  // returned. The rename may have ended by then, hence the guarded pointer.
  QMetaObject::invokeMethod(renameField_, [field = QPointer<QLineEdit>(renameField_)] {
    if (field) field->setFocus(Qt::OtherFocusReason);
  }, Qt::QueuedConnection);
  update();
}

bool TerminalRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == renameField_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // Escape drops the draft and gives the keyboard back to a pane. The key is consumed here and
      // does not reach the field.
      endRenaming(false, true);
      return true;
    }
    // E.g. a click into a pane; a menu opening over the field hands the keyboard back.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
      endRenaming(true, false);
  }
  return QWidget::eventFilter(watched, event);
}

// Ends the edit once. The member is emptied and the filter removed before the focus moves, because
// the field's loss of focus would otherwise come back through eventFilter() and commit a draft
// that Escape had dropped.
void TerminalRow::endRenaming(bool commit, bool refocus) {
  if (!renameField_) return;
  QLineEdit* field = std::exchange(renameField_, nullptr);
  const QString draft = field->text();
  field->removeEventFilter(this);
  // Before the field hides: hiding it would hand the keyboard to whichever pane comes first.
  if (refocus && context_.refocusPane) context_.refocusPane();
  field->hide();
  // This can run inside the field's own signal or event, so the field has to outlive the call.
  field->deleteLater();
  if (commit && draft.trimmed() != titleSeed_) context_.model.commitTerminalTitle(*terminal_, draft);
  update();
}

// ---------------------------------------------------------------------------------------------

PaneRow::PaneRow(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, QUuid panelID, int index,
                 QWidget* parent)
    : QWidget(parent), context_(context), terminal_(std::move(terminal)), panelID_(panelID), index_(index),
      close_(new IconButton(QStringLiteral("xmark"), 17, 8, 5, this)) {
  setFixedHeight(kHeight);
  // Panes are counted from 0 in the code and from 1 in what the user reads: index 2 is "Panel 3".
  close_->setAccessibleName(QStringLiteral("Close Panel %1").arg(index_ + 1));
  close_->glyph = [this](bool hovered) { return ChromeTheme::textAt(context_.model.textColor(), hovered ? 0.95 : 0.5); };
  close_->fill = [](bool hovered) { return faded(Qt::black, hovered ? 0.12 : 0.0001); };
  close_->hide();
  peekTimer_.setSingleShot(true);
  peekTimer_.setInterval(kPeekDelayMs);
  // A pane row peeks even at the active pane, and only shows a session that already exists.
  connect(&peekTimer_, &QTimer::timeout, this, [this] {
    context_.model.setPeekedPanelID(panelID_);
    context_.model.setPeekedRowID(panelID_);
  });
  connect(close_, &QAbstractButton::clicked, this, [this] { context_.model.closePanel(panelID_, *terminal_); });
  for (auto signal : {&TerminalItem::panelTitlesChanged, &TerminalItem::focusedPanelIDChanged,
                      &TerminalItem::panelWorkingDirsChanged}) {
    connect(terminal_.get(), signal, this, [this] { refresh(); });
  }
  for (auto signal : {&AppModel::selectedTerminalIDChanged, &AppModel::panelProgramsChanged,
                      &AppModel::panelPathsChanged, &AppModel::tabTitleTemplateChanged, &AppModel::textColorChanged,
                      &AppModel::selectionColorChanged}) {
    connect(&context_.model, signal, this, [this] { refresh(); });
  }
  refresh();
}

// The focused pane of a terminal that is not selected does not count as active.
bool PaneRow::isActive() const {
  return context_.model.selectedTerminalID() == terminal_->id() && terminal_->focusedPanelID() == panelID_;
}

QString PaneRow::titleText() const {
  return context_.model.tabTitle(*terminal_, panelID_, QStringLiteral("Panel %1").arg(index_ + 1));
}

void PaneRow::refresh() {
  setAccessibleName(titleText());
  update();
}

void PaneRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool active = isActive();
  paintRowBackground(p, rect(), 8,
                     active ? faded(context_.model.selectionColor(), 0.705) : faded(Qt::black, hovered_ ? 0.07 : 0.0001),
                     false);
  const QColor text = context_.model.textColor();
  ChromeTheme::paintIcon(p, QStringLiteral("rectangle.on.rectangle"), QRectF(kInset, 0, 12, kHeight), 10,
                         ChromeTheme::textAt(text, active ? 1.0 : 0.5));
  const int left = kInset + 12 + kSpacing;
  // The title gives way to the close button just while the pointer is on the row: 17 points for
  // the button and one spacing.
  const int right = width() - kInset - (hovered_ ? 17 + kSpacing : 0);
  p.setFont(ChromeTheme::uiFont(12, QFont::Medium));
  p.setPen(ChromeTheme::textAt(text, active ? 1.0 : 0.65));
  const QRect box(left, 0, std::max(0, right - left), kHeight);
  p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(p.font()).elidedText(titleText(), Qt::ElideRight, box.width()));
}

void PaneRow::resizeEvent(QResizeEvent*) { close_->move(width() - kInset - 17, (kHeight - 17) / 2); }

void PaneRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  close_->show();
  peekTimer_.start();
  update();
}

void PaneRow::leaveEvent(QEvent*) {
  hovered_ = false;
  close_->hide();
  peekTimer_.stop();
  // A pane row enters its panel id as the row id, where a terminal row enters its terminal's, so
  // this test tells the two apart even when both peek at the same pane.
  if (context_.model.peekedRowID() == panelID_) {
    context_.model.setPeekedPanelID(std::nullopt);
    context_.model.setPeekedRowID(std::nullopt);
  }
  update();
}

// Accepted so that the press stops here, and the release that makes it a click comes to this row.
void PaneRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PaneRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void PaneRow::press() {
  // A peek still waiting is stopped too, or it would open for the pane just chosen.
  peekTimer_.stop();
  context_.model.setPeekedPanelID(std::nullopt);
  context_.model.setPeekedRowID(std::nullopt);
  context_.model.setSelectedTerminalID(terminal_->id());
  terminal_->setFocusedPanelID(panelID_);
}

// ---------------------------------------------------------------------------------------------

TerminalGroup::TerminalGroup(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, int depth,
                             bool inWorktreeGroup, QWidget* parent)
    : QWidget(parent), context_(context), terminal_(std::move(terminal)), depth_(depth),
      row_(new TerminalRow(context, terminal_, inWorktreeGroup, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  auto* line = new QHBoxLayout();
  // The indent belongs to the inner line, so the group itself spans the full width. A worktree box
  // indents its content and passes depth 0.
  line->setContentsMargins(depth_ * kIndent, 0, 0, 0);
  line->addWidget(row_);
  column->addLayout(line);
  connect(terminal_.get(), &TerminalItem::columnsChanged, this, [this] { rebuildPaneRows(); });
  connect(terminal_.get(), &TerminalItem::isExpandedChanged, this, [this] { rebuildPaneRows(); });
  rebuildPaneRows();
}

// Makes the pane rows anew instead of adjusting them, as a row's index, and with it its number, is
// fixed when it is built.
void TerminalGroup::rebuildPaneRows() {
  qDeleteAll(paneRows_);
  paneRows_.clear();
  // Item 0 holds the terminal's own row and stays. The others are taken at index 1 each time,
  // because the rest move up.
  auto* column = static_cast<QVBoxLayout*>(layout());
  while (column->count() > 1) delete column->takeAt(1);
  const std::vector<Panel> panels = terminal_->panels();
  // A single pane is the terminal's row itself, and a collapsed terminal lists none.
  if (panels.size() < 2 || !terminal_->isExpanded()) return;
  for (size_t i = 0; i < panels.size(); ++i) {
    auto* row = new PaneRow(context_, terminal_, panels[i].id, static_cast<int>(i), this);
    auto* line = new QHBoxLayout();
    // One step deeper than the terminal: at depth 1 its row starts at one indent and its panes at
    // two.
    line->setContentsMargins((depth_ + 1) * kIndent, 0, 0, 0);
    line->addWidget(row);
    column->addLayout(line);
    paneRows_.push_back(row);
  }
}

}  // namespace orvanel
