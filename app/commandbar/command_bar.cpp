#include "commandbar/command_bar.hpp"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "pane/panel_session.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

using ChromeTheme::faded;

namespace {

struct FixedAction {
  const char* icon;
  const char* title;
  void (*run)(AppModel&);
};

constexpr FixedAction kActions[] = {
    {"plus", "New Terminal", [](AppModel& m) { m.createTerminal(); }},
    {"folder.badge.plus", "New Folder", [](AppModel& m) { m.createFolder(); }},
    {"rectangle.split.2x1", "Split Right", [](AppModel& m) { m.splitRightInSelected(); }},
    {"rectangle.split.1x2", "Split Down", [](AppModel& m) { m.splitDownInSelected(); }},
    {"xmark.rectangle", "Close Panel", [](AppModel& m) { m.closeFocusedPanel(); }},
    {"sidebar.left", "Toggle Sidebar", [](AppModel& m) { m.setSidebarCollapsed(!m.isSidebarCollapsed()); }},
    {"bolt", "Quick Terminal", [](AppModel& m) { m.toggleQuickTerminal(); }},
    {"paintpalette", "Change Theme", [](AppModel& m) { m.setThemePickerVisible(true); }},
    {"textformat.size.larger", "Increase Font Size", [](AppModel& m) { m.adjustFontSize(1); }},
    {"textformat.size.smaller", "Decrease Font Size", [](AppModel& m) { m.adjustFontSize(-1); }},
    // Reapplied also at 13, so a pane that drifted follows again.
    {"textformat.size", "Reset Font Size", [](AppModel& m) {
       m.setFontSize(13);
       m.applyFont();
     }},
};

// The card takes its own clicks; only the backdrop around it closes the bar.
class Card final : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ChromeTheme::paintFloatingPanel(p, QRectF(rect()), CommandBarView::kCardRadius);
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

class Badge final : public QWidget {
 public:
  Badge(const CommandBarView& bar, QWidget* parent) : QWidget(parent), bar_(bar) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bar_.accentGradient(QRectF(rect())));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    ChromeTheme::paintIcon(p, QStringLiteral("terminal"), QRectF(rect()), 12, Qt::white);
  }

 private:
  const CommandBarView& bar_;
};

// Each character of a title with its offset, as the matcher counts them.
std::vector<QString> graphemes(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

std::vector<CommandEntry> commandEntries(AppModel& model) {
  std::vector<CommandEntry> entries;
  AppModel* m = &model;
  for (const auto& terminal : model.flattenedTerminals()) {
    const QUuid terminalID = terminal->id();
    std::optional<QString> folderName;
    if (auto folder = model.rootFolder(terminalID)) folderName = TabTitle::oneLine(folder->name());
    entries.push_back({terminalID.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("terminal"),
                       terminal->displayTitle(), folderName, [m, terminalID] { m->setSelectedTerminalID(terminalID); }});
    if (terminal->paneCount() < 2) continue;
    int n = 0;
    for (const Panel& panel : terminal->panels()) {
      ++n;
      const QUuid panelID = panel.id;
      const auto title = terminal->panelTitles().constFind(panelID);
      std::weak_ptr<TerminalItem> weak = terminal;
      entries.push_back({panelID.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("rectangle.on.rectangle"),
                         title != terminal->panelTitles().constEnd() ? TabTitle::oneLine(*title) : QStringLiteral("Panel %1").arg(n),
                         terminal->displayTitle(), [m, weak, terminalID, panelID] {
                           m->setSelectedTerminalID(terminalID);
                           if (auto t = weak.lock()) t->setFocusedPanelID(panelID);
                         }});
    }
  }
  for (const FixedAction& action : kActions) {
    const QString title = QString::fromUtf8(action.title);
    auto run = action.run;
    entries.push_back({QStringLiteral("action.") + title, QString::fromUtf8(action.icon), title,
                       QStringLiteral("Action"), [m, run] { run(*m); }});
  }
  return entries;
}

std::vector<CommandResult> commandResults(const std::vector<CommandEntry>& entries, const QString& query) {
  std::vector<CommandResult> results;
  for (const CommandEntry& entry : entries) {
    if (auto match = FuzzyMatch::match(query, entry.title, entry.subtitle)) results.push_back({entry, std::move(*match)});
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const CommandResult& a, const CommandResult& b) { return a.match.score > b.match.score; });
  return results;
}

// ---------------------------------------------------------------------------------------------

CommandBarView::CommandBarView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), card_(new Card(this)), field_(new QLineEdit(card_)), divider_(new QWidget(card_)),
      list_(new QScrollArea(card_)), listContent_(new QWidget), listLayout_(new QVBoxLayout(listContent_)) {
  auto* shadow = new QGraphicsDropShadowEffect(card_);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.45f));
  shadow->setBlurRadius(38);
  shadow->setOffset(0, 16);
  card_->setGraphicsEffect(shadow);

  auto* badge = new Badge(*this, card_);
  badge->move(18, (kSearchHeight - badge->height()) / 2);
  field_->setPlaceholderText(QStringLiteral("Search terminals, run commands\u2026"));
  field_->setFont(ChromeTheme::uiFont(19, QFont::Medium));
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::PlaceholderText, faded(Qt::white, 0.35));
  field_->setPalette(palette);
  field_->setGeometry(18 + 26 + 12, 0, kCardWidth - (18 + 26 + 12) - 18, kSearchHeight);
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, [this] {
    selectedIndex_ = 0;
    rebuildRows();
  });

  divider_->setAutoFillBackground(true);
  QPalette line = divider_->palette();
  line.setColor(QPalette::Window, faded(Qt::white, 0.08));
  divider_->setPalette(line);

  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setWidgetResizable(true);
  // The field alone takes the bar's keys: a click between the rows left them with the list.
  list_->setFocusPolicy(Qt::NoFocus);
  listLayout_->setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
  listLayout_->setSpacing(kRowSpacing);
  list_->setWidget(listContent_);
  // The card shows through; setWidget turns the content's fill on.
  list_->viewport()->setAutoFillBackground(false);
  listContent_->setAutoFillBackground(false);

  connect(&model_, &AppModel::isCommandBarVisibleChanged, this, [this] {
    if (model_.isCommandBarVisible()) {
      opened();
      return;
    }
    watchEntries();  // hidden: nothing to follow
    // Hidden by its chord: the keys go back to the pane all the same.
    if (isAncestorOf(QApplication::focusWidget())) close();
  });
  connect(&model_, &AppModel::selectedTerminalIDChanged, this, [this] { update(); });
  for (auto signal : {&AppModel::itemsChanged, &AppModel::panelProgramsChanged, &AppModel::panelPathsChanged,
                      &AppModel::tabTitleTemplateChanged}) {
    connect(&model_, signal, this, [this] { modelChanged(); });
  }
  opened();
}

namespace {
auto shownOf(const std::vector<CommandResult>& results) {
  std::vector<std::tuple<QString, QString, QString, std::optional<QString>, std::set<int>>> out;
  out.reserve(results.size());
  for (const CommandResult& r : results) {
    out.emplace_back(r.entry.id, r.entry.icon, r.entry.title, r.entry.subtitle, r.match.titleHighlights);
  }
  return out;
}
}  // namespace

void CommandBarView::modelChanged() {
  if (!model_.isCommandBarVisible() || refreshQueued_) return;
  refreshQueued_ = true;
  // Once for a burst of changes, and never inside the click or key that caused them.
  QMetaObject::invokeMethod(this, [this] {
    refreshQueued_ = false;
    if (!model_.isCommandBarVisible()) return;
    // A program setting its title many times a second must not have the rows made anew each
    // time when they stay the same.
    if (shownOf(results()) == shown_) {
      watchEntries();
      return;
    }
    rebuildRows();
  }, Qt::QueuedConnection);
}

void CommandBarView::watchEntries() {
  for (const auto& c : watched_) disconnect(c);
  watched_.clear();
  if (!model_.isCommandBarVisible()) return;
  const auto changed = [this] { modelChanged(); };
  for (const auto& terminal : model_.flattenedTerminals()) {
    for (auto signal : {&TerminalItem::nameChanged, &TerminalItem::customTitleChanged, &TerminalItem::panelTitlesChanged,
                        &TerminalItem::columnsChanged, &TerminalItem::focusedPanelIDChanged}) {
      watched_.push_back(connect(terminal.get(), signal, this, changed));
    }
  }
  std::function<void(const std::vector<SidebarItem>&)> folders = [&](const std::vector<SidebarItem>& items) {
    for (const SidebarItem& item : items) {
      if (!item.folder) continue;
      watched_.push_back(connect(item.folder.get(), &Folder::nameChanged, this, changed));
      watched_.push_back(connect(item.folder.get(), &Folder::childrenChanged, this, changed));
      folders(item.folder->children());
    }
  };
  folders(model_.items());
}

QString CommandBarView::query() const { return field_->text(); }

std::vector<CommandResult> CommandBarView::results() const { return commandResults(commandEntries(model_), query()); }

void CommandBarView::opened() {
  field_->blockSignals(true);
  field_->clear();
  field_->blockSignals(false);
  selectedIndex_ = 0;
  rebuildRows();
  if (!model_.isCommandBarVisible()) return;
  returnTo_ = std::dynamic_pointer_cast<PanelSession>(model_.focusedSession());
  field_->setFocus();
  // Opened from a floating window (the quick terminal, a popped-out pane), the keys must come to
  // the field, not stay with that window's pane.
  if (QWidget* main = window(); main != this && main->isVisible() && !main->isActiveWindow()) {
    main->raise();
    main->activateWindow();
  }
}

void CommandBarView::rebuildRows() {
  // The old rows leave the layout from its end, at once: each one deleted later would be searched
  // for among all the rest.
  while (listLayout_->count() > 0) delete listLayout_->takeAt(listLayout_->count() - 1);
  for (CommandRowView* row : rows_) {
    // A row may be the one whose click got here.
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  const auto found = results();
  // A row shown in a shown list lays out every row before it: with thousands of terminals and
  // panes the bar took seconds to open. Behind the hidden list the rows are laid out once.
  const bool listShown = !listContent_->isHidden();
  listContent_->hide();
  for (size_t i = 0; i < found.size(); ++i) {
    const int index = static_cast<int>(i);
    auto* row = new CommandRowView(found[i].entry, found[i].match.titleHighlights, [this] { return accentColor(); },
                                   [this, index] {
                                     selectedIndex_ = index;
                                     runSelected();
                                   },
                                   listContent_);
    row->setSelected(index == selectedIndex_);
    listLayout_->addWidget(row);
    // Shown and placed now, not by events queued behind the next change, which would replace them
    // before they were ever drawn.
    row->show();
    rows_.push_back(row);
  }
  if (listShown) listContent_->show();
  listLayout_->activate();
  shown_ = shownOf(found);
  placeCard();
  // New rows met the pointer before they were laid out, and a resting pointer sends no more
  // events: the row it rests on now is the hovered one.
  const QWidget* under = QApplication::widgetAt(QCursor::pos());
  for (CommandRowView* row : rows_) row->setHovered(under && (under == row || row->isAncestorOf(under)));
  select(selectedIndex_);
  watchEntries();
}

void CommandBarView::placeCard() {
  const int n = static_cast<int>(rows_.size());
  const int content = n == 0 ? 0 : 2 * kListPadding + n * kRowHeight + (n - 1) * kRowSpacing;
  // In a short window the list gives up height, down to one row, before the card runs off the
  // bottom, where the rows the arrows select could never be seen.
  const int room = std::max(height() - kCardTop - kSearchHeight - 1 - kBottomMargin, 2 * kListPadding + kRowHeight);
  const int listHeight = std::min({content, kListMaxHeight, room});
  divider_->setVisible(n > 0);
  list_->setVisible(n > 0);
  divider_->setGeometry(0, kSearchHeight, kCardWidth, 1);
  list_->setGeometry(0, kSearchHeight + 1, kCardWidth, listHeight);
  const int height = kSearchHeight + (n > 0 ? 1 + listHeight : 0);
  card_->setGeometry((width() - kCardWidth) / 2, kCardTop, kCardWidth, height);
}

void CommandBarView::select(int index) {
  selectedIndex_ = index;
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(static_cast<int>(i) == index);
  if (index >= 0 && index < static_cast<int>(rows_.size())) list_->ensureWidgetVisible(rows_[static_cast<size_t>(index)], 0, 0);
}

void CommandBarView::runSelected() {
  const auto found = results();
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(found.size())) return;
  const auto run = found[static_cast<size_t>(selectedIndex_)].entry.run;
  close();
  run();
}

void CommandBarView::close() {
  model_.setCommandBarVisible(false);
  returnFocus();
}

void CommandBarView::returnFocus() {
  auto session = returnTo_.lock();
  if (!session || !session->hostView() || !session->hostView()->isVisible()) {
    session = std::dynamic_pointer_cast<PanelSession>(model_.focusedSession());
  }
  PanelHostView* host = session ? session->hostView() : nullptr;
  if (host && host->window()->isVisible()) host->setFocus();
}

// Hiding the field would pass the focus on to the next widget in the chain, which may be another
// pane, and that pane would become the focused one.
void CommandBarView::hideEvent(QHideEvent* event) {
  // A window going away (minimised) keeps its focus for when it comes back.
  if (!event->spontaneous() && isAncestorOf(QApplication::focusWidget())) returnFocus();
}

QLinearGradient CommandBarView::accentGradient(const QRectF& rect) const {
  if (const auto& id = model_.selectedTerminalID()) {
    if (auto folder = model_.rootFolder(*id)) return ChromeTheme::spaceGradient(folder->colorIndex(), rect);
  }
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, model_.chromeColor());
  gradient.setColorAt(1, kDefaultAccent);
  return gradient;
}

QColor CommandBarView::accentColor() const {
  if (const auto& id = model_.selectedTerminalID()) {
    if (auto folder = model_.rootFolder(*id)) return ChromeTheme::spaceColors(folder->colorIndex()).second;
  }
  return kDefaultAccent;
}

bool CommandBarView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const int count = static_cast<int>(rows_.size());
  switch (key->key()) {
    case Qt::Key_Down: select(std::min(selectedIndex_ + 1, std::max(count - 1, 0))); return true;
    case Qt::Key_Up: select(std::max(selectedIndex_ - 1, 0)); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: runSelected(); return true;
    case Qt::Key_Escape: close(); return true;
    // The next widget in the chain is the pane under the backdrop: typing would go to the shell
    // while the bar still shows.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return true;
    default: return false;
  }
}

void CommandBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.3f));
}

void CommandBarView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  close();
}

void CommandBarView::resizeEvent(QResizeEvent*) {
  placeCard();
  // A shorter list may have lost the selected row from view.
  select(selectedIndex_);
}

// ---------------------------------------------------------------------------------------------

CommandRowView::CommandRowView(CommandEntry entry, std::set<int> highlights, std::function<QColor()> accent,
                               std::function<void()> action, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), highlights_(std::move(highlights)), accent_(std::move(accent)),
      action_(std::move(action)) {
  setFixedHeight(CommandBarView::kRowHeight);
  setAccessibleName(entry_.title);
}

void CommandRowView::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QString CommandRowView::highlightedTitle() const {
  QString out;
  int i = 0;
  for (const QString& c : graphemes(entry_.title)) {
    out += highlights_.count(i++) ? QStringLiteral("<b>%1</b>").arg(c.toHtmlEscaped()) : c.toHtmlEscaped();
  }
  return out;
}

void CommandRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(selected_ ? faded(accent_(), 0.55) : faded(Qt::white, hovered_ ? 0.06 : 0.0001));
  p.drawRoundedRect(QRectF(rect()), 11, 11);

  const QRectF tile(12, (height() - 28) / 2.0, 28, 28);
  p.setBrush(faded(Qt::white, selected_ ? 0.22 : 0.1));
  p.drawRoundedRect(tile, 7, 7);
  ChromeTheme::paintIcon(p, entry_.icon, tile, 12, faded(Qt::white, selected_ ? 1.0 : 0.75));

  const QFont plain = ChromeTheme::uiFont(14, QFont::DemiBold);
  QFont bold = plain;
  bold.setWeight(QFont::Bold);
  const int right = width() - 12 - (selected_ ? 10 + 12 : 0);
  double x = tile.right() + 12;
  const double baseline = height() / 2.0 + QFontMetricsF(plain).ascent() / 2.0 - QFontMetricsF(plain).descent() / 2.0;
  // The title is laid out whole, its matched characters marked in it: drawn one by one, a
  // right-to-left name read backwards and joined scripts lost their joining forms.
  // Only a beginning that may fit is laid out: a name tens of thousands of characters long made
  // every frame of the bar slow. No character is drawn narrower than half a point.
  const qsizetype most = 2 * std::max(0, int(right - x)) + 1;
  QList<QTextLayout::FormatRange> marks;
  std::vector<qsizetype> ends;  // where each character ends, so a cut never splits one
  qsizetype at = 0;
  int i = 0;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, entry_.title);
  for (qsizetype end = characters.toNextBoundary(); end != -1 && end <= most; end = characters.toNextBoundary()) {
    if (end == at) continue;
    if (highlights_.count(i++) > 0) {
      QTextLayout::FormatRange mark{int(at), int(end - at), {}};
      mark.format.setFontWeight(QFont::Bold);
      mark.format.setForeground(CommandBarView::kHighlight);
      marks.push_back(mark);
    }
    ends.push_back(end);
    at = end;
  }
  // One line of as many characters as fit `width`; how many did is the line's text length.
  auto layOut = [&](QTextLayout& layout, double width, qsizetype marked) {
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> shown;
    for (const auto& mark : marks) {
      if (mark.start < marked) shown.push_back({mark.start, int(std::min<qsizetype>(mark.length, marked - mark.start)), mark.format});
    }
    layout.setFormats(shown);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
      line.setLineWidth(std::max(0.0, width));
      line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return line;
  };
  const double room = right - x;
  QTextLayout title(entry_.title.left(at), plain);
  QTextLine line = layOut(title, room, at);
  const bool cutShort = line.isValid() && (at < entry_.title.size() || line.textLength() < at);
  if (cutShort) {
    // Cut short: the characters that leave room for an ellipsis, then the ellipsis, laid out
    // together so that a right-to-left title ends on its left.
    const QString ellipsis(QChar(0x2026));
    QTextLayout fit(entry_.title.left(at), plain);
    const QTextLine fitted = layOut(fit, room - QFontMetricsF(plain).horizontalAdvance(ellipsis), at);
    const qsizetype kept = fitted.isValid() ? fitted.textLength() : 0;
    const auto whole = std::upper_bound(ends.begin(), ends.end(), kept);
    qsizetype cut = whole == ends.begin() ? 0 : *std::prev(whole);
    while (cut > 0 && entry_.title.at(cut - 1).isSpace()) --cut;
    title.setText(entry_.title.left(cut) + ellipsis);
    line = layOut(title, room, cut);
  }
  shownTitle_.clear();
  if (line.isValid() && line.naturalTextWidth() <= room) {
    shownTitle_ = title.text();
    p.setPen(faded(Qt::white, 0.95));
    title.draw(&p, QPointF(x, baseline - line.ascent()));
    x += line.naturalTextWidth();
  }
  if (entry_.subtitle && !cutShort && x + 6 < right) {
    const QFont small = ChromeTheme::uiFont(13, QFont::Normal);
    p.setFont(small);
    p.setPen(faded(Qt::white, selected_ ? 0.75 : 0.4));
    const QString text = QFontMetrics(small).elidedText(QStringLiteral("\u2014 ") + *entry_.subtitle, Qt::ElideRight,
                                                        static_cast<int>(right - x - 6));
    p.drawText(QPointF(x + 6, baseline), text);
  }
  if (selected_) {
    ChromeTheme::paintIcon(p, QStringLiteral("return"), QRectF(width() - 12 - 12, 0, 12, height()), 10,
                           faded(Qt::white, 0.55));
  }
}

void CommandRowView::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

void CommandRowView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && action_) action_();
}

void CommandRowView::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CommandRowView::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

}  // namespace orvanel
