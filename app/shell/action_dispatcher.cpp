#include "shell/action_dispatcher.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "keys/command_chord_guard.hpp"
#include "model/app_model.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace {

// Copy and Paste act on the text field being typed in, as Undo does, whether or not a terminal
// is there to act on.
bool offeredToField(const TerminalAction& action) {
  using Edit = CommandChordGuard::FieldEdit;
  if (action.id == QLatin1String("edit.copy")) return CommandChordGuard::editFocusedField(Edit::copy);
  if (action.id == QLatin1String("edit.paste")) return CommandChordGuard::editFocusedField(Edit::paste);
  return false;
}

}  // namespace

ActionDispatcher::ActionDispatcher(AppModel& model, ActionHost& host, QObject* parent)
    : QObject(parent), model_(model), host_(host) {
  rebuildChords();
  rebuildSequenceChords();
  connect(&model_.keybindings(), &Keybindings::overridesChanged, this, [this] { rebuildChords(); });
  connect(&model_, &AppModel::keySequencesChanged, this, [this] { rebuildSequenceChords(); });
}

ActionDispatcher::~ActionDispatcher() {
  if (qApp) qApp->removeEventFilter(this);
}

void ActionDispatcher::install() { qApp->installEventFilter(this); }

// The chords are computed when the bindings change, so that a key press compares integers only.
void ActionDispatcher::rebuildChords() {
  entries_.clear();
  for (const TerminalAction& action : Actions::all()) {
    if (auto shortcut = model_.keybindings().shortcut(action)) {
      if (auto code = shortcut->code()) entries_.push_back({*code, &action});
    }
  }
}

void ActionDispatcher::rebuildSequenceChords() {
  paneChords_.clear();
  for (const KeySequence& sequence : model_.keySequences()) {
    if (sequence.bytes().isEmpty()) continue;  // it lets the key through
    if (auto code = sequence.shortcut.code()) paneChords_.push_back(*code);
  }
}

const TerminalAction* ActionDispatcher::actionFor(ChordCode chord) const {
  for (const Entry& e : entries_) {
    if (e.chord == chord) return e.action;
  }
  return nullptr;
}

bool ActionDispatcher::belongsToPane(ChordCode chord) const {
  for (const ChordCode& c : paneChords_) {
    if (c == chord) return true;
  }
  return false;
}

bool ActionDispatcher::dispatch(ChordCode chord) {
  const TerminalAction* action = actionFor(chord);
  if (!action) return false;
  if (!offeredToField(*action) && action->isEnabled(model_, host_)) action->run(model_, host_);
  return true;
}

bool ActionDispatcher::dispatch(const QKeyEvent& event) {
  const auto chord = Shortcut::codeOf(event);
  if (chord && dispatch(*chord)) return true;
  const auto digit = Shortcut::digitCodeOf(event);
  return digit && dispatch(*digit);
}

void ActionDispatcher::trigger(const TerminalAction& action) {
  if (!offeredToField(action) && action.isEnabled(model_, host_)) action.run(model_, host_);
}

bool ActionDispatcher::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  auto chord = Shortcut::codeOf(*key);
  const TerminalAction* action = chord ? actionFor(*chord) : nullptr;
  // A key's own chord first; the digit on its cap only when that is bound to nothing.
  if (!action && !(chord && belongsToPane(*chord))) {
    chord = Shortcut::digitCodeOf(*key);
    action = chord ? actionFor(*chord) : nullptr;
  }
  if (!action) return false;
  if (dynamic_cast<PanelHostView*>(watched)) {
    if (belongsToPane(*chord)) return false;
    // In a pane a chord without Super whose action cannot run now is the shell's key (Ctrl+N
    // bound to Find Next must still step through history while nothing is searched).
    static const uint8_t kSuper = static_cast<uint8_t>(1u << Shortcut::modNames().indexOf(QStringLiteral("cmd")));
    if (!(chord->mods & kSuper) && !action->isEnabled(model_, host_)) return false;
  }
  if (type == QEvent::ShortcutOverride) {
    // Ours: Qt's own shortcuts (the menu items show the chords) must not fire as well.
    event->accept();
    return true;
  }
  dispatch(*chord);
  return true;
}

}  // namespace orvanel
