// The pane view's keyboard side: which of hints, key sequences, actions, the clipboard chords and
// the shell gets a key press; Qt key events as the core's key events; the input method's
// composition, shown as pre-edit text and sent once committed.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <unordered_map>

#include "capi/kel.h"
#include "keys/key_sequence.hpp"

class QInputMethodEvent;
class QKeyEvent;

namespace orvanel {

class PanelHostView;
class PanelSession;

// A key event for the core with the text it carries; `event.text` is left null until sent.
struct PaneKey {
  kel_key_event_s event{};
  QByteArray text;
};

// Shift 1, Control 2, Alt 4, Super 8; Caps Lock, keypad and group switch never count.
uint8_t kelMods(Qt::KeyboardModifiers mods);
// A press or repeat of a key that is not a modifier key; none when nothing goes out for it.
std::optional<PaneKey> keyPressFor(const QKeyEvent& event);
// A release; never carries text.
std::optional<PaneKey> keyReleaseFor(const QKeyEvent& event);
// A press or release of Shift, Control, Alt, Super or Caps Lock; none for other keys.
std::optional<kel_key_event_s> modifierKeyFor(const QKeyEvent& event, bool press);
// Keys whose only effect is to switch the keyboard layout (ISO group keys, Mode_switch).
bool switchesKeyboardLayout(const QKeyEvent& event);

class PaneKeyboard {
 public:
  explicit PaneKeyboard(PanelHostView& view) : view_(view) {}
  PaneKeyboard(const PaneKeyboard&) = delete;
  PaneKeyboard& operator=(const PaneKeyboard&) = delete;

  // What the app wires in; each is skipped while unset.
  std::function<bool(QKeyEvent*)> handleHintKey;  // true when the keyboard link hints took the key
  std::function<std::optional<KeySequence>(const Shortcut&)> matchingKeySequence;
  std::function<bool(const Shortcut&)> performAction;  // true when an action without Super ran for the chord

  // Alt acts as Meta (ESC before the key's bytes) unless a kitty keyboard mode says otherwise.
  bool altIsMeta = true;

  // True when the pane takes a key ahead of the app's shortcuts: every key without Super, and a
  // Super chord bound to a key sequence that sends bytes.
  bool takesShortcut(QKeyEvent* event) const;
  // False when the view should hand the event to QWidget (Super chords nothing took).
  bool keyPress(QKeyEvent* event);
  bool keyRelease(QKeyEvent* event);
  void inputMethod(QInputMethodEvent* event);
  // Invalid for queries left to QWidget.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const;
  // Keys held now come up elsewhere.
  void focusLost();
  // After a frame: output that moved the cursor moves the candidate window with it.
  void followCursor();

  const QString& markedText() const { return markedText_; }

 private:
  bool sendCustomSequence(QKeyEvent* event);
  bool clipboardChord(QKeyEvent* event);
  // Only keys that type sound when refused: releases and modifier keys only report, and a sound
  // for each would follow every refused key with more.
  bool sendKey(kel_key_event_s event, const QByteArray& text = {}, bool soundIfRefused = false);
  void sendText(PanelSession& session, const QByteArray& bytes);
  void closeComposition();
  void tellCursor();

  PanelHostView& view_;
  QString markedText_;
  // The cursor rectangle the input method was last told of.
  QRect toldCursor_;
  // The keys held whose press went to the program, by X key code, with the code point a
  // character key's press sent: its repeats and release send the same, though a modifier let go
  // first (Shift+1, then Shift up) or a layout switch gives the key another character by then. A
  // program that tracks held keys would see one stay down. A press of a key held is its repeat;
  // the release of a key not held here goes to no program.
  std::unordered_map<quint32, uint32_t> pressedCodes_;
};

}  // namespace orvanel
