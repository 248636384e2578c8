/*
 * Builds a fixed-height page of actions by category, each with a chord recorder, followed by the
 * key sequences. The view stores no bindings itself: recorders and buttons write to Keybindings or
 * AppModel, whose change signals lead back to refresh() or refreshSequences(), which copy the
 * model into the widgets. A changed query makes rebuildList() create the rows anew, while
 * refresh() updates them in place. recording_ says which recorder listens and pending_ which chord
 * awaits an answer, so a change to either needs a refresh afterwards. ActionRow and SequenceRow
 * merely point at widgets that the widget tree owns.
 */
#include "settings/keys_settings.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "appearance/white_space.hpp"
#include "model/app_model.hpp"
#include "model/keybindings.hpp"
#include "settings/settings_style.hpp"
#include "settings/shortcut_field.hpp"

namespace orvanel {

namespace {

// The caps the key's owner's keyboard shows on a Mac keyboard: ⌃⌥⇧⌘ and the key, so that a
// search for "⌘" still finds every Super chord.
QString symbolCaps(const Shortcut& s) {
  // The table fixes the order of the symbols whatever order the chord's modifiers are held in: a
  // chord with "cmd" and "shift" starts with ⇧⌘.
  static const std::pair<const char*, const char16_t*> kSymbols[] = {
      {"ctrl", u"\u2303"}, {"opt", u"\u2325"}, {"shift", u"\u21E7"}, {"cmd", u"\u2318"}};
  QString out;
  for (const auto& [name, symbol] : kSymbols)
    if (s.mods.contains(QLatin1String(name))) out += QString::fromUtf16(symbol);
  // The last cap is taken as the key itself; the caps before it are dropped because the symbols
  // above already stand for the modifiers.
  const QStringList caps = s.display();
  if (!caps.isEmpty()) out += caps.last();
  return out;
}

// This exact spelling, upper case without braces, is what recording_ holds for a sequence. Setting
// and comparing must both go through here, or a recording row would not be recognised.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString kindTitle(SequenceKind kind) {
  switch (kind) {
    case SequenceKind::text: return QStringLiteral("Text");
    case SequenceKind::esc: return QStringLiteral("Esc");
    case SequenceKind::hex: return QStringLiteral("Hex");
    case SequenceKind::csi: return QStringLiteral("CSI");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point at a newly added kind.
  return {};
}

QString kindPlaceholder(SequenceKind kind) {
  switch (kind) {
    // The doubled backslash puts a visible backslash and "n" in the placeholder, not a line break.
    case SequenceKind::text: return QStringLiteral("git status\\n");
    case SequenceKind::esc: return QStringLiteral("b   (Meta-b)");
    case SequenceKind::hex: return QStringLiteral("0x02  or  1b 5b");
    case SequenceKind::csi: return QStringLiteral("1;5D   (\u2192 ESC[1;5D)");
  }
  return {};
}

// Colours through the palette and hands the same label back, so that creation and styling fit in
// one expression.
QLabel* styled(QLabel* label, const QColor& color, const QFont& font) {
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  return label;
}

QLabel* tinted(const QString& text, const QColor& color, const QFont& font, QWidget* parent) {
  return styled(new QLabel(text, parent), color, font);
}

// A preview cut at its tail: the bytes of a long macro must not widen the list past the window,
// which put every row's recorder and the sequence's remove button out of reach.
class ShrinkingLabel final : public TailCutLabel {
 public:
  using TailCutLabel::TailCutLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
};

// Plain text keeps a preview containing something like "<b>" from being measured as markup, since
// TailCutLabel paints the characters as they are.
QLabel* tailCut(const QString& text, const QColor& color, const QFont& font, QWidget* parent) {
  auto* label = new ShrinkingLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return styled(label, color, font);
}

// Takes the widget's text colour at the moment of the call and fades it. The result is a fixed
// colour, so a label given it does not follow a later palette change of `w`.
QColor secondary(QWidget* w, double opacity = 0.6) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// The first action other than `exceptID` whose effective chord is `chord`.
const TerminalAction* holderOf(const Shortcut& chord, const QString& exceptID, const Keybindings& keybindings) {
  for (const TerminalAction& a : Actions::all()) {
    if (a.id == exceptID) continue;
    // An action without a chord compares unequal to any chord, so unbound actions are passed over.
    if (keybindings.shortcut(a) == chord) return &a;
  }
  return nullptr;
}

}  // namespace

QString systemOwnerText(const QString& owner) { return QStringLiteral("the system ") + owner; }

// A query of nothing but spaces lists everything. Otherwise the title is tried first, and an
// action without a chord can be found by its title alone.
bool KeysSearch::matches(const QString& query, const TerminalAction& action, const Keybindings& keybindings) {
  const QString q = trimmedSpaces(query).toLower();
  if (q.isEmpty() || action.title.toLower().contains(q)) return true;
  const auto chord = keybindings.shortcut(action);
  if (!chord) return false;
  return chord->text().contains(q) || chord->displayText().toLower().contains(q) || symbolCaps(*chord).toLower().contains(q);
}

// Reports one collision at most, in this order: another sequence, a system command, an action. A
// chord shared with both a sequence and an action is therefore called a duplicate.
std::optional<QString> SequenceWarnings::conflict(const KeySequence& sequence, const std::vector<KeySequence>& all,
                                                  const Keybindings& keybindings) {
  const Shortcut& chord = sequence.shortcut;
  // An empty key means no chord has been recorded yet; without this check two blank sequences
  // would be reported as duplicates of each other.
  if (chord.key.isEmpty()) return std::nullopt;
  for (const KeySequence& other : all)
    if (other.id != sequence.id && other.shortcut == chord) return QStringLiteral("duplicate of another sequence");
  if (const auto owner = Keybindings::systemOwner(chord)) return QStringLiteral("overrides ") + systemOwnerText(*owner);
  // The empty exception id leaves no action out, because a sequence is not itself an action.
  if (const TerminalAction* holder = holderOf(chord, {}, keybindings))
    return QStringLiteral("overrides ") + holder->title;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

struct KeysSettingsView::ActionRow {
  // Points at an element reached through Actions::all(), so that table must keep its elements in
  // place for as long as the rows and their handlers live.
  const TerminalAction* action = nullptr;
  QWidget* widget = nullptr;
  QToolButton* reset = nullptr;
  ShortcutField* field = nullptr;
  QWidget* bar = nullptr;
  QLabel* message = nullptr;
  QPushButton* replace = nullptr;
  QPushButton* cancel = nullptr;
};

// One record per sequence, in the model's order. It keeps the id rather than a pointer to the
// sequence, so it holds no reference into the model's list.
struct KeysSettingsView::SequenceRow {
  QUuid id;
  QWidget* widget = nullptr;
  ShortcutField* field = nullptr;
  QButtonGroup* kinds = nullptr;
  QLineEdit* value = nullptr;
  QToolButton* trash = nullptr;
  QLabel* hex = nullptr;
  QLabel* gloss = nullptr;
  QLabel* nothing = nullptr;
  QLabel* warning = nullptr;
};

// Sets up the parts that survive a new query: search bar, scroll area, pinned header and model
// connections. rebuildList() comes last because it uses scroll_ and pinned_.
KeysSettingsView::KeysSettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), search_(new QLineEdit(this)), clear_(new QToolButton(this)),
      resetAll_(new QPushButton(QStringLiteral("Reset All"), this)), scroll_(new QScrollArea(this)) {
  setFixedHeight(kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 10, 16, 10);
  barRow->setSpacing(8);
  barRow->addWidget(tinted(QStringLiteral("\u2315"), secondary(this), SettingsStyle::font(12), bar));
  search_->setPlaceholderText(QStringLiteral("Search actions or keys"));
  search_->setFrame(false);
  search_->setFont(SettingsStyle::font(13));
  // Through the palette, not a style sheet: a style sheet would give the field the desktop's text
  // colours, dark on the dark bar.
  QPalette field = search_->palette();
  field.setColor(QPalette::Base, Qt::transparent);
  search_->setPalette(field);
  // Typing and calls to setQuery() meet in the same method, so the clear button, the filter and
  // the rows stay in step either way.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });
  clear_->setText(QStringLiteral("\u2715"));
  clear_->setAutoRaise(true);
  // Without a focus policy the button leaves the keyboard focus in the search field, and the user
  // can type on after clearing.
  clear_->setFocusPolicy(Qt::NoFocus);
  clear_->hide();
  connect(clear_, &QToolButton::clicked, this, [this] { setQuery({}); });
  resetAll_->setFont(SettingsStyle::font(11, QFont::DemiBold));
  resetAll_->setFocusPolicy(Qt::NoFocus);
  // No refresh is asked for here; the overridesChanged connection below takes care of redrawing
  // the rows.
  connect(resetAll_, &QPushButton::clicked, this, [this] { model_.keybindings().resetAll(); });
  barRow->addWidget(search_, 1);
  barRow->addWidget(clear_);
  barRow->addSpacing(12);
  barRow->addWidget(resetAll_);
  column->addWidget(bar);
  column->addWidget(divider(this));

  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll_, 1);

  // A child of the viewport rather than of the list, so it stays put while the list scrolls. It
  // fills its background to keep the rows beneath from showing through.
  pinned_ = SettingsStyle::sectionHeader(QString(), scroll_->viewport());
  pinned_->setAutoFillBackground(true);
  pinned_->hide();
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshPinnedHeader(); });
  connect(&model_.keybindings(), &Keybindings::overridesChanged, this, [this] { refresh(); });
  connect(&model_, &AppModel::keySequencesChanged, this, [this] { refreshSequences(); });
  rebuildList();
}

// Frees the records alone. The widgets they point at are children in the widget tree and go with
// it.
KeysSettingsView::~KeysSettingsView() {
  for (ActionRow* r : rows_) delete r;
  for (SequenceRow* r : sequenceRowList_) delete r;
}

void KeysSettingsView::setQuery(const QString& query) {
  // Setting the text emits textChanged, which enters this method again before setText() returns.
  // For setQuery("tab") on an empty field, the inner call stores the query and rebuilds; the outer
  // one then finds query_ equal and stops.
  if (search_->text() != query) search_->setText(query);
  clear_->setVisible(!query.isEmpty());
  if (query_ == query) return;
  query_ = query;
  // The row being recorded or in conflict may not match the new query, so neither state is carried
  // over into the new list.
  recording_.reset();
  pending_.reset();
  rebuildList();
}

// The id is an action's id or a sequence's uuidText(), and none stops recording. With a single
// value for both kinds of row, starting one recorder ends another. pending_ is left alone, so
// callers that want the conflict bar closed must reset it first.
void KeysSettingsView::setRecording(const std::optional<QString>& id) {
  recording_ = id;
  refresh();
}

// A view that is hidden gives up its recording and its open conflict, so neither is still waiting
// when it is shown again.
void KeysSettingsView::hideEvent(QHideEvent*) {
  if (!recording_ && !pending_) return;
  recording_.reset();
  pending_.reset();
  refresh();
}

// Builds a complete new list and then swaps it into the scroll area. The old records are freed
// first and their vectors cleared, since refresh() and the lookups walk those vectors; the old
// widgets stay until the swap.
void KeysSettingsView::rebuildList() {
  for (ActionRow* r : rows_) delete r;
  for (SequenceRow* r : sequenceRowList_) delete r;
  rows_.clear();
  sequenceRowList_.clear();
  headers_.clear();
  headerLabels_.clear();
  sequenceSection_ = nullptr;
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 12);
  listLayout_->setSpacing(0);
  for (const auto category : allCategories()) {
    std::vector<const TerminalAction*> matched;
    for (const TerminalAction& a : Actions::all())
      if (a.category == category && KeysSearch::matches(query_, a, model_.keybindings())) matched.push_back(&a);
    // A category without a match gets no header, so shownHeaders() names just the categories that
    // have rows.
    if (matched.empty()) continue;
    const QString title = categoryRawValue(category);
    headers_ << title.toUpper();
    headerLabels_.push_back(SettingsStyle::sectionHeader(title, list_));
    listLayout_->addWidget(headerLabels_.back());
    for (const TerminalAction* action : matched) {
      auto* row = new ActionRow;
      row->action = action;
      row->widget = new QWidget(list_);
      // Needed for the recording tint: refresh() changes the palette's Window colour, which shows
      // only when the widget fills its background.
      row->widget->setAutoFillBackground(true);
      auto* stack = new QVBoxLayout(row->widget);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(0);
      auto* line = new QWidget(row->widget);
      auto* lineRow = new QHBoxLayout(line);
      lineRow->setContentsMargins(16, 7, 16, 7);
      lineRow->setSpacing(10);
      auto* title = new QLabel(action->title, line);
      title->setFont(SettingsStyle::font(13));
      row->reset = new QToolButton(line);
      row->reset->setText(QStringLiteral("\u21BA"));
      row->reset->setToolTip(QStringLiteral("Back to the default"));
      row->reset->setAccessibleName(QStringLiteral("Back to the default"));
      row->reset->setAutoRaise(true);
      row->reset->setFocusPolicy(Qt::NoFocus);
      connect(row->reset, &QToolButton::clicked, this, [this, action] { model_.keybindings().reset(*action); });
      ShortcutField::Handlers handlers;
      handlers.onStart = [this, id = action->id] {
        // Starting to record drops a conflict left open on any action row. It must happen before
        // setRecording(), whose refresh would otherwise show the bar again.
        pending_.reset();
        setRecording(id);
      };
      handlers.onCancel = [this] { setRecording(std::nullopt); };
      handlers.onClear = [this, action] {
        // Setting no chord unbinds the action, whereas the reset arrow goes back to the default.
        model_.keybindings().set(std::nullopt, *action);
        setRecording(std::nullopt);
      };
      handlers.onRecord = [this, action](const Shortcut& chord) { record(*action, chord); };
      row->field = new ShortcutField(std::move(handlers), line);
      lineRow->addWidget(title);
      lineRow->addStretch(1);
      lineRow->addSpacing(12);
      lineRow->addWidget(row->reset);
      lineRow->addWidget(row->field);
      stack->addWidget(line);

      // Every row gets its own conflict bar up front; refresh() shows the one whose action matches
      // pending_ and hides the others.
      row->bar = new QWidget(row->widget);
      auto* barRow = new QHBoxLayout(row->bar);
      barRow->setContentsMargins(16, 0, 16, 8);
      barRow->setSpacing(10);
      barRow->addWidget(tinted(QStringLiteral("\u26A0"), SettingsStyle::warning(), SettingsStyle::font(11), row->bar));
      row->message = tinted(QString(), secondary(this), SettingsStyle::font(11), row->bar);
      barRow->addWidget(row->message);
      barRow->addStretch(1);
      row->replace = new QPushButton(QStringLiteral("Replace"), row->bar);
      row->replace->setFont(SettingsStyle::font(11, QFont::DemiBold));
      row->cancel = new QPushButton(QStringLiteral("Cancel"), row->bar);
      row->cancel->setFont(SettingsStyle::font(11));
      for (QPushButton* b : {row->replace, row->cancel}) b->setFocusPolicy(Qt::NoFocus);
      connect(row->replace, &QPushButton::clicked, this, [this] {
        if (!pending_) return;
        // Worked on as a copy, so the action and chord stay the same through the binding changes
        // below, whatever they set off.
        const Pending p = *pending_;
        // The holder is looked up at the click, not remembered from the recording, and loses the
        // chord before the new owner gets it. If A holds the chord and B asked for it, A ends up
        // unbound and B bound.
        if (const TerminalAction* other = holderOf(p.chord, p.actionID, model_.keybindings()))
          model_.keybindings().set(std::nullopt, *other);
        if (const TerminalAction* mine = Actions::action(p.actionID)) model_.keybindings().set(p.chord, *mine);
        pending_.reset();
        setRecording(std::nullopt);
      });
      connect(row->cancel, &QPushButton::clicked, this, [this] {
        pending_.reset();
        setRecording(std::nullopt);
      });
      barRow->addWidget(row->replace);
      barRow->addWidget(row->cancel);
      stack->addWidget(row->bar);
      listLayout_->addWidget(row->widget);
      rows_.push_back(row);
    }
  }

  // Uses the same trimming as KeysSearch::matches(), so the sequences appear exactly when the
  // query lists all actions.
  if (trimmedSpaces(query_).isEmpty()) {
    sequenceSection_ = new QWidget(list_);
    auto* section = new QVBoxLayout(sequenceSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    // This header joins headerLabels_ and can be pinned, but is not added to headers_, so
    // shownHeaders() does not report it.
    headerLabels_.push_back(SettingsStyle::sectionHeader(QStringLiteral("Send sequence"), sequenceSection_));
    section->addWidget(headerLabels_.back());
    sequenceEmpty_ = tinted(QStringLiteral("Bind a chord to bytes sent to the program: a Meta key, a tmux prefix, a macro."),
                            secondary(this), SettingsStyle::font(12), sequenceSection_);
    sequenceEmpty_->setWordWrap(true);
    sequenceEmpty_->setContentsMargins(16, 8, 16, 8);
    section->addWidget(sequenceEmpty_);
    // The rows have a box of their own, so refreshSequences() can append and remove them without
    // disturbing the hint above or the button below.
    auto* rowsBox = new QWidget(sequenceSection_);
    sequenceRows_ = new QVBoxLayout(rowsBox);
    sequenceRows_->setContentsMargins(0, 0, 0, 0);
    sequenceRows_->setSpacing(0);
    section->addWidget(rowsBox);
    addSequence_ = new QToolButton(sequenceSection_);
    addSequence_->setText(QStringLiteral("\u2295  Add sequence"));
    addSequence_->setFont(SettingsStyle::font(12, QFont::Medium));
    addSequence_->setAutoRaise(true);
    addSequence_->setPopupMode(QToolButton::InstantPopup);
    addSequence_->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(addSequence_);
    menu->addAction(QStringLiteral("Blank sequence"), this, [this] { addBlankSequence(); });
    menu->addSeparator();
    // Each menu entry captures its preset by value and so does not depend on the loop variable or
    // on the list it came from.
    for (const KeySequencePreset& preset : KeySequence::presets())
      menu->addAction(preset.title, this, [this, preset] { addPreset(preset); });
    addSequence_->setMenu(menu);
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(14, 8, 14, 8);
    addRow->addWidget(addSequence_);
    addRow->addStretch(1);
    section->addLayout(addRow);
    listLayout_->addWidget(sequenceSection_);
  } else {
    // These pointed into the list that is about to be replaced. A null sequenceRows_ also tells
    // refreshSequences() that there is no section to fill.
    sequenceRows_ = nullptr;
    sequenceEmpty_ = nullptr;
    addSequence_ = nullptr;
  }
  listLayout_->addStretch(1);
  // setWidget() deletes a widget the area still holds. Taking the old list out first lets
  // deleteLater() put its end off until control is back in the event loop.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(list_);
  if (old) old->deleteLater();
  refresh();
  refreshSequences();
  refreshPinnedHeader();
}

// Finds the last header whose top has scrolled above the viewport. With headers at 0, 300 and 700
// and a scroll value of 350, the one at 300 is pinned; at 0 none is, as the comparison is strict.
// This relies on headerLabels_ running from top to bottom.
void KeysSettingsView::refreshPinnedHeader() {
  const int top = scroll_->verticalScrollBar()->value();
  QLabel* current = nullptr;
  for (QLabel* header : headerLabels_)
    if (header->mapTo(list_, QPoint(0, 0)).y() < top) current = header;
  pinned_->setVisible(current != nullptr);
  if (!current) return;
  pinned_->setText(current->text());
  pinned_->setGeometry(0, 0, scroll_->viewport()->width(), current->sizeHint().height());
  pinned_->raise();
}

// isVisible() also needs every ancestor to be shown, so the result is empty while the view itself
// is hidden.
QString KeysSettingsView::pinnedHeader() const { return pinned_->isVisible() ? pinned_->text() : QString(); }

KeysSettingsView::ActionRow* KeysSettingsView::rowOf(const QString& id) const {
  for (ActionRow* r : rows_)
    if (r->action->id == id) return r;
  return nullptr;
}

// Brings every action row in line with the bindings, recording_ and pending_, without creating
// widgets. Safe to repeat: it writes to the widgets and changes no binding.
void KeysSettingsView::refresh() {
  const Keybindings& kb = model_.keybindings();
  for (ActionRow* row : rows_) {
    const bool recording = recording_ == row->action->id;
    row->reset->setVisible(kb.overrides().contains(row->action->id));
    row->field->setShortcut(kb.shortcut(*row->action));
    row->field->setRecording(recording);
    QPalette p = row->widget->palette();
    QColor tint = SettingsStyle::accent();
    // An idle row gets the same colour at zero opacity, which makes its filled background
    // invisible.
    tint.setAlphaF(recording ? 0.08f : 0.0f);
    p.setColor(QPalette::Window, tint);
    row->widget->setPalette(p);
    const bool showBar = pending_ && pending_->actionID == row->action->id;
    row->bar->setVisible(showBar);
    if (!showBar) continue;
    const auto owner = Keybindings::systemOwner(pending_->chord);
    row->message->setText(conflictMessage());
    // A chord owned by the system cannot be taken over from here, so the bar then offers Cancel
    // alone.
    row->replace->setVisible(!owner);
  }
  // The sequence warnings depend on the action bindings, so a changed binding can add or remove
  // one.
  refreshSequences();
}

QString KeysSettingsView::conflictMessage() const {
  if (!pending_) return {};
  const QString caps = pending_->chord.displayText();
  if (const auto owner = Keybindings::systemOwner(pending_->chord))
    return caps + QStringLiteral(" belongs to ") + systemOwnerText(*owner);
  const TerminalAction* other = holderOf(pending_->chord, pending_->actionID, model_.keybindings());
  // The holder is searched for again each time, so there may be none left if its binding changed
  // meanwhile; the general wording covers that.
  return caps + QStringLiteral(" is used by ") + (other ? other->title : QStringLiteral("another action"));
}

// Binds a free chord at once. A chord held by another action or the system is not written but
// parked in pending_ until Replace or Cancel. Recording the action's own current chord is no
// conflict, and a chord used by a sequence passes too, with the warning appearing on the
// sequence's row.
void KeysSettingsView::record(const TerminalAction& action, const Shortcut& chord) {
  if (holderOf(chord, action.id, model_.keybindings()) || Keybindings::systemOwner(chord)) {
    pending_ = Pending{action.id, chord};
    setRecording(std::nullopt);
    return;
  }
  model_.keybindings().set(chord, action);
  setRecording(std::nullopt);
}

QStringList KeysSettingsView::listedActions() const {
  QStringList out;
  for (const ActionRow* r : rows_) out << r->action->id;
  return out;
}

QStringList KeysSettingsView::shownHeaders() const { return headers_; }

bool KeysSettingsView::isSequenceSectionShown() const { return sequenceSection_ != nullptr; }

// Null when the action is filtered out by the query. The pointer is good until the next
// rebuildList(), which replaces the fields; the same goes for the arrow and the conflict buttons.
ShortcutField* KeysSettingsView::recorder(const QString& actionID) const {
  const ActionRow* r = rowOf(actionID);
  return r ? r->field : nullptr;
}

QToolButton* KeysSettingsView::resetArrow(const QString& actionID) const {
  const ActionRow* r = rowOf(actionID);
  return r ? r->reset : nullptr;
}

// Each row has these buttons all the time, so pending_ decides which row's button counts; without
// a conflict the result is null.
QPushButton* KeysSettingsView::replaceButton() const {
  for (const ActionRow* r : rows_)
    if (pending_ && r->action->id == pending_->actionID) return r->replace;
  return nullptr;
}

QPushButton* KeysSettingsView::conflictCancelButton() const {
  for (const ActionRow* r : rows_)
    if (pending_ && r->action->id == pending_->actionID) return r->cancel;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Key sequences

void KeysSettingsView::addBlankSequence() {
  KeySequence s{QUuid::createUuid(), Shortcut{}, SequenceKind::text, QString()};
  model_.addKeySequence(s);
  // Recording starts at once, as a blank sequence has no chord. The sequence must be in the model
  // first, because the refresh made here looks for its row.
  setRecording(uuidText(s.id));
}

// A preset brings its own chord, so recording is not started. Its key is lowered before it is
// stored.
void KeysSettingsView::addPreset(const KeySequencePreset& preset) {
  model_.addKeySequence(KeySequence{QUuid::createUuid(), Shortcut{preset.key.toLower(), preset.mods}, preset.kind, preset.value});
}

QWidget* KeysSettingsView::sequenceRow(const QUuid& id) const {
  for (const SequenceRow* r : sequenceRowList_)
    if (r->id == id) return r->widget;
  return nullptr;
}

// Creates the widgets and their handlers but leaves chord, kind, value and previews to
// refreshSequences(). The section must be on show, since the row is parented through
// sequenceRows_.
KeysSettingsView::SequenceRow* KeysSettingsView::makeSequenceRow(const KeySequence& sequence) {
  auto* row = new SequenceRow;
  row->id = sequence.id;
  const QUuid id = sequence.id;
  // Looks the sequence up by id at each use and returns a copy. Handlers outlive changes to the
  // model's list, so a stored reference could dangle; none means the sequence is gone.
  auto current = [this, id]() -> std::optional<KeySequence> {
    for (const KeySequence& s : model_.keySequences())
      if (s.id == id) return s;
    return std::nullopt;
  };
  // Edits go through a fresh copy, so changing one field keeps the latest values of the others. An
  // edit to a removed sequence does nothing.
  auto change = [this, current](const std::function<void(KeySequence&)>& edit) {
    auto s = current();
    if (!s) return;
    edit(*s);
    model_.updateKeySequence(*s);
  };
  row->widget = new QWidget(sequenceRows_->parentWidget());
  row->widget->setObjectName(uuidText(id));
  row->widget->setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(row->widget);
  stack->setContentsMargins(16, 8, 16, 8);
  stack->setSpacing(6);

  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  ShortcutField::Handlers handlers;
  handlers.onStart = [this, id] { setRecording(uuidText(id)); };
  handlers.onCancel = [this] { setRecording(std::nullopt); };
  handlers.onRecord = [this, change](const Shortcut& chord) {
    change([&](KeySequence& s) { s.shortcut = chord; });
    setRecording(std::nullopt);
  };
  // A sequence's chord is not optional; a default Shortcut with an empty key stands for none.
  handlers.onClear = [change] { change([](KeySequence& s) { s.shortcut = Shortcut{}; }); };
  row->field = new ShortcutField(std::move(handlers), row->widget);
  first->addWidget(row->field);
  auto* kinds = new QWidget(row->widget);
  kinds->setFixedWidth(190);
  auto* kindRow = new QHBoxLayout(kinds);
  kindRow->setContentsMargins(0, 0, 0, 0);
  kindRow->setSpacing(0);
  row->kinds = new QButtonGroup(kinds);
  for (const SequenceKind kind : allSequenceKinds()) {
    auto* b = new QToolButton(kinds);
    b->setText(kindTitle(kind));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFont(SettingsStyle::font(11));
    SettingsStyle::segment(*b);
    // The button's id is the kind's numeric value, which the idClicked handler casts back and
    // refreshSequences() uses to find the button.
    row->kinds->addButton(b, static_cast<int>(kind));
    kindRow->addWidget(b);
  }
  connect(row->kinds, &QButtonGroup::idClicked, this,
          [change](int kind) { change([&](KeySequence& s) { s.kind = SequenceKind(kind); }); });
  first->addWidget(kinds);
  row->value = new QLineEdit(row->widget);
  row->value->setFont(SettingsStyle::monospace(12));
  // textEdited fires for the user's typing but not for setText(), so filling the field from the
  // model does not write back to it.
  connect(row->value, &QLineEdit::textEdited, this,
          [change](const QString& text) { change([&](KeySequence& s) { s.value = text; }); });
  first->addWidget(row->value, 1);
  row->trash = new QToolButton(row->widget);
  row->trash->setText(QStringLiteral("\U0001F5D1"));
  row->trash->setToolTip(QStringLiteral("Remove this sequence"));
  row->trash->setAccessibleName(QStringLiteral("Remove this sequence"));
  row->trash->setAutoRaise(true);
  row->trash->setFocusPolicy(Qt::NoFocus);
  connect(row->trash, &QToolButton::clicked, this, [this, current] {
    if (auto s = current()) model_.deleteKeySequence(*s);
  });
  first->addWidget(row->trash);
  stack->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setContentsMargins(2, 0, 0, 0);
  second->setSpacing(8);
  second->addWidget(tinted(QStringLiteral("\u2192"), secondary(this, 0.35), SettingsStyle::font(9, QFont::Bold), row->widget));
  row->nothing = tinted(QStringLiteral("nothing"), secondary(this, 0.35), SettingsStyle::monospace(11), row->widget);
  row->hex = tailCut(QString(), SettingsStyle::bytesPreview(), SettingsStyle::monospace(11, QFont::Medium), row->widget);
  row->gloss = tailCut(QString(), secondary(this), SettingsStyle::font(11), row->widget);
  row->warning = tinted(QString(), SettingsStyle::warning(), SettingsStyle::font(11), row->widget);
  second->addWidget(row->nothing);
  second->addWidget(row->hex);
  second->addWidget(row->gloss);
  second->addStretch(1);
  second->addSpacing(8);
  second->addWidget(row->warning);
  stack->addLayout(second);
  return row;
}

// Runs in two steps: remake the rows if the ids or their order differ from the model, then fill
// each row from the sequence at the same index. The second step depends on the first having
// matched both lists.
void KeysSettingsView::refreshSequences() {
  if (!sequenceRows_) return;
  const auto& list = model_.keySequences();
  // Rows are made again only when sequences come or go, so a value being typed keeps its field.
  bool same = list.size() == sequenceRowList_.size();
  for (size_t i = 0; same && i < list.size(); ++i) same = list[i].id == sequenceRowList_[i]->id;
  if (!same) {
    for (SequenceRow* r : sequenceRowList_) {
      // The change may come from this row's own remove button, whose click is still being handled.
      // Hiding takes the row off the screen now, while deleteLater() keeps its widgets alive until
      // the handler has returned.
      r->widget->hide();
      r->widget->deleteLater();
      delete r;
    }
    sequenceRowList_.clear();
    for (const KeySequence& s : list) {
      SequenceRow* r = makeSequenceRow(s);
      sequenceRows_->addWidget(r->widget);
      sequenceRowList_.push_back(r);
    }
  }
  sequenceEmpty_->setVisible(list.empty());
  for (size_t i = 0; i < list.size(); ++i) {
    const KeySequence& s = list[i];
    SequenceRow* r = sequenceRowList_[i];
    const bool recording = recording_ == uuidText(s.id);
    r->field->setShortcut(s.shortcut.key.isEmpty() ? std::nullopt : std::optional<Shortcut>(s.shortcut));
    r->field->setRecording(recording);
    // Checking a button from code does not emit idClicked, so this cannot loop back into the
    // model.
    if (auto* b = r->kinds->button(static_cast<int>(s.kind))) b->setChecked(true);
    // Setting the text moves the cursor to the end, so an equal value is left alone; otherwise
    // typing in the middle of a value would throw the cursor out of place.
    if (r->value->text() != s.value) r->value->setText(s.value);
    r->value->setPlaceholderText(kindPlaceholder(s.kind));
    const QByteArray bytes = s.bytes();
    // Either the "nothing" label or the pair of byte preview and gloss is shown, depending on
    // whether the value yields any bytes.
    r->nothing->setVisible(bytes.isEmpty());
    r->hex->setVisible(!bytes.isEmpty());
    r->gloss->setVisible(!bytes.isEmpty());
    r->hex->setText(s.hexPreview());
    r->gloss->setText(QStringLiteral("\u00B7 ") + s.gloss());
    const auto warning = SequenceWarnings::conflict(s, list, model_.keybindings());
    r->warning->setText(warning ? QStringLiteral("\u26A0 ") + *warning : QString());
    r->warning->setVisible(warning.has_value());
    QPalette p = r->widget->palette();
    QColor tint = SettingsStyle::accent();
    tint.setAlphaF(recording ? 0.08f : 0.0f);
    p.setColor(QPalette::Window, tint);
    r->widget->setPalette(p);
  }
}

}  // namespace orvanel
