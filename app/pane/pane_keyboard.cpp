#include "pane/pane_keyboard.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "capi/kel_render_state.h"
#include "pane/panel_session.hpp"
#include "keys/shortcut.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace {

constexpr Qt::KeyboardModifiers kChordMods =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::optional<uint32_t> namedKind(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KEL_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return KEL_KEY_TAB;
    case Qt::Key_Backspace: return KEL_KEY_BACKSPACE;
    case Qt::Key_Escape: return KEL_KEY_ESCAPE;
    case Qt::Key_Up: return KEL_KEY_UP;
    case Qt::Key_Down: return KEL_KEY_DOWN;
    case Qt::Key_Left: return KEL_KEY_LEFT;
    case Qt::Key_Right: return KEL_KEY_RIGHT;
    case Qt::Key_Home: return KEL_KEY_HOME;
    case Qt::Key_End: return KEL_KEY_END;
    case Qt::Key_PageUp: return KEL_KEY_PAGE_UP;
    case Qt::Key_PageDown: return KEL_KEY_PAGE_DOWN;
    // PC keyboards have Insert; programs expect its CSI 2 ~.
    case Qt::Key_Insert: return KEL_KEY_INSERT;
    case Qt::Key_Delete: return KEL_KEY_DELETE;
    default: return std::nullopt;
  }
}

std::optional<uint8_t> functionNumber(int key) {
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<uint8_t>(key - Qt::Key_F1 + 1);
  return std::nullopt;
}

bool isScalar(uint32_t c) { return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF); }

// The key's character with no modifier applied but Shift, lower-cased: Qt names letter keys by
// their capital, and other character keys by the character they type.
std::optional<uint32_t> codepointFor(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= 0x20 && isScalar(static_cast<uint32_t>(key))) return QChar::toLower(static_cast<char32_t>(key));
  const QList<uint> text = event.text().toUcs4();
  if (text.isEmpty()) return std::nullopt;
  return QChar::toLower(static_cast<char32_t>(text.front()));
}

bool isSingleControl(const QString& text) {
  const QList<uint> scalars = text.toUcs4();
  return scalars.size() == 1 && scalars.front() < 0x20;
}

kel_key_event_s baseEvent(uint32_t action, Qt::KeyboardModifiers mods) {
  kel_key_event_s ev{};
  ev.action = action;
  ev.mods = kelMods(mods);
  return ev;
}

}  // namespace

uint8_t kelMods(Qt::KeyboardModifiers mods) {
  uint8_t out = 0;
  if (mods & Qt::ShiftModifier) out |= KEL_MOD_SHIFT;
  if (mods & Qt::ControlModifier) out |= KEL_MOD_CONTROL;
  if (mods & Qt::AltModifier) out |= KEL_MOD_OPTION;
  if (mods & Qt::MetaModifier) out |= KEL_MOD_COMMAND;
  return out;
}

bool switchesKeyboardLayout(const QKeyEvent& event) {
  // XKB's ISO_Group_Latch .. ISO_Last_Group_Lock, and Mode_switch.
  const quint32 sym = event.nativeVirtualKey();
  return (sym >= 0xfe06 && sym <= 0xfe0f) || sym == 0xff7e;
}

namespace {

// The key without its text: a named key, a function key or a character key.
std::optional<PaneKey> keyFor(const QKeyEvent& event, uint32_t action) {
  PaneKey out;
  out.event = baseEvent(action, event.modifiers());
  if (auto kind = namedKind(event.key())) {
    out.event.key = *kind;
    if (event.key() == Qt::Key_Backtab) out.event.mods |= KEL_MOD_SHIFT;
    return out;
  }
  if (auto number = functionNumber(event.key())) {
    out.event.key = KEL_KEY_FUNCTION;
    out.event.function_number = *number;
    return out;
  }
  auto cp = codepointFor(event);
  if (!cp) return std::nullopt;
  // Control+С with a Russian layout is Control+C. Qt finds the letter itself only when the keymap
  // also holds a Latin layout.
  if ((event.modifiers() & Qt::ControlModifier) && *cp > 0xff) cp = latinKeyOf(event).value_or(*cp);
  out.event.key = KEL_KEY_CHARACTER;
  out.event.codepoint = *cp;
  return out;
}

}  // namespace

std::optional<PaneKey> keyPressFor(const QKeyEvent& event) {
  auto out = keyFor(event, event.isAutoRepeat() ? KEL_KEY_REPEAT : KEL_KEY_PRESS);
  if (!out || out->event.key != KEL_KEY_CHARACTER) return out;
  QString text = event.text();
  // The text is what the key types without Control: Control+C carries "c", which the encoder
  // combines with the Control bit. X11 hands over the control character instead.
  if ((event.modifiers() & Qt::ControlModifier) && (text.isEmpty() || isSingleControl(text) || text == u"\x7f")) {
    const int key = event.key();
    const bool keyIsCharacter = key >= 0x20 && isScalar(static_cast<uint32_t>(key));
    const auto c = (event.modifiers() & Qt::ShiftModifier) && keyIsCharacter ? static_cast<char32_t>(key)
                                                                             : static_cast<char32_t>(out->event.codepoint);
    text = QString::fromUcs4(&c, 1);
  }
  if (!isSingleControl(text)) out->text = text.toUtf8();
  return out;
}

std::optional<PaneKey> keyReleaseFor(const QKeyEvent& event) { return keyFor(event, KEL_KEY_RELEASE); }

std::optional<kel_key_event_s> modifierKeyFor(const QKeyEvent& event, bool press) {
  // The right-hand keys are told apart by their X keysym; without one a key counts as the left.
  const quint32 sym = event.nativeVirtualKey();
  uint32_t kind = 0;
  Qt::KeyboardModifier flag = Qt::NoModifier;
  switch (event.key()) {
    case Qt::Key_CapsLock: kind = KEL_KEY_CAPS_LOCK; break;
    case Qt::Key_Shift:
      kind = sym == 0xffe2 ? KEL_KEY_RIGHT_SHIFT : KEL_KEY_LEFT_SHIFT;
      flag = Qt::ShiftModifier;
      break;
    case Qt::Key_Control:
      kind = sym == 0xffe4 ? KEL_KEY_RIGHT_CONTROL : KEL_KEY_LEFT_CONTROL;
      flag = Qt::ControlModifier;
      break;
    case Qt::Key_Alt:
      kind = sym == 0xffea ? KEL_KEY_RIGHT_OPTION : KEL_KEY_LEFT_OPTION;
      flag = Qt::AltModifier;
      break;
    case Qt::Key_Meta:
      kind = sym == 0xffe8 ? KEL_KEY_RIGHT_COMMAND : KEL_KEY_LEFT_COMMAND;
      flag = Qt::MetaModifier;
      break;
    case Qt::Key_Super_L: kind = KEL_KEY_LEFT_COMMAND; flag = Qt::MetaModifier; break;
    case Qt::Key_Super_R: kind = KEL_KEY_RIGHT_COMMAND; flag = Qt::MetaModifier; break;
    default: return std::nullopt;
  }
  // Platforms differ on whether a modifier key's own event carries its flag; the state after the
  // event is what goes out.
  Qt::KeyboardModifiers mods = event.modifiers();
  mods.setFlag(flag, press);
  kel_key_event_s ev = baseEvent(press ? KEL_KEY_PRESS : KEL_KEY_RELEASE, mods);
  ev.key = kind;
  return ev;
}

namespace {

// Events from no server carry no scan code; their Qt key is the same on press and release.
quint32 heldKeyOf(const QKeyEvent& event) {
  const quint32 scanCode = event.nativeScanCode();
  return scanCode != 0 ? scanCode : 0x80000000u | static_cast<quint32>(event.key());
}

}  // namespace

bool PaneKeyboard::takesShortcut(QKeyEvent* event) const {
  if (!(event->modifiers() & Qt::MetaModifier)) return true;
  if (!matchingKeySequence) return false;
  auto chord = Shortcut::from(*event);
  if (!chord) return false;
  auto sequence = matchingKeySequence(*chord);
  return sequence && !sequence->bytes().isEmpty();
}

bool PaneKeyboard::sendCustomSequence(QKeyEvent* event) {
  auto session = view_.session.lock();
  if (!session || !matchingKeySequence) return false;
  auto chord = Shortcut::from(*event);
  if (!chord) return false;
  auto sequence = matchingKeySequence(*chord);
  if (!sequence) return false;
  const QByteArray bytes = sequence->bytes();
  // A sequence that decodes to nothing lets the key through.
  if (bytes.isEmpty()) return false;
  sendText(*session, bytes);
  return true;
}

// Dropped input sounds as a refused paste does: silence would pass the key for typed.
void PaneKeyboard::sendText(PanelSession& session, const QByteArray& bytes) {
  if (!session.sendText(bytes) && session.surface()) QApplication::beep();
}

// Linux terminals copy and paste with these; they never reach the shell.
bool PaneKeyboard::clipboardChord(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & kChordMods;
  int key = event->key();
  // By the key's Latin letter, as Control+C goes to the shell.
  if (mods & Qt::ControlModifier) {
    if (const auto cp = codepointFor(*event); cp && *cp > 0xff) {
      if (const auto latin = latinKeyOf(*event)) key = static_cast<int>(QChar::toUpper(*latin));
    }
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_C) {
    if (view_.onCopyRequested) view_.onCopyRequested();
    return true;
  }
  if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_V) ||
      (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
    if (view_.onPasteRequested) view_.onPasteRequested();
    return true;
  }
  return false;
}

bool PaneKeyboard::sendKey(kel_key_event_s event, const QByteArray& text, bool soundIfRefused) {
  auto session = view_.session.lock();
  kel_surface_t* surface = session ? session->surface() : nullptr;
  if (!surface) return false;
  // Set on every key: whoever else sets it, the keyboard's choice is the one in force.
  kel_surface_set_alt_is_meta(surface, altIsMeta);
  event.text = text.isEmpty() ? nullptr : text.constData();
  event.text_len = static_cast<size_t>(text.size());
  bool refused = false;
  const bool sent = session->sendKey(event, &refused);
  if (refused && soundIfRefused) QApplication::beep();
  return sent;
}

bool PaneKeyboard::keyPress(QKeyEvent* event) {
  event->accept();
  if (auto mod = modifierKeyFor(*event, true)) {
    if (markedText_.isEmpty() && !view_.session.expired() && !switchesKeyboardLayout(*event)) sendKey(*mod);
    return true;
  }
  if (handleHintKey && handleHintKey(event)) return true;
  if (sendCustomSequence(event)) return true;
  if (performAction) {
    auto chord = Shortcut::from(*event);
    if (chord && !chord->mods.contains(QStringLiteral("cmd")) && performAction(*chord)) return true;
  }
  if (clipboardChord(event)) return true;
  if (view_.session.expired()) return true;
  // A Super chord nothing took goes back to the widget and never reaches the shell.
  if (event->modifiers() & Qt::MetaModifier) {
    event->ignore();
    return false;
  }
  if (switchesKeyboardLayout(*event)) return true;
  // The input method sees keys before the view does; one that reaches the view while a
  // composition stays open belongs to the composition.
  if (!markedText_.isEmpty()) return true;
  if (auto key = keyPressFor(*event)) {
    const auto held = pressedCodes_.find(heldKeyOf(*event));
    // The server repeats a held key as presses only (useDetectableAutoRepeat). Keys without a
    // scan code come from no server and repeat only as marked.
    if (held != pressedCodes_.end() && event->nativeScanCode() != 0) {
      key->event.action = KEL_KEY_REPEAT;
      if (key->event.key == KEL_KEY_CHARACTER) key->event.codepoint = held->second;
    } else if (held == pressedCodes_.end()) {
      pressedCodes_[heldKeyOf(*event)] = key->event.key == KEL_KEY_CHARACTER ? key->event.codepoint : 0;
    }
    sendKey(key->event, key->text, true);
  }
  return true;
}

void PaneKeyboard::focusLost() { pressedCodes_.clear(); }

bool PaneKeyboard::keyRelease(QKeyEvent* event) {
  // X11 auto-repeat comes as release and press pairs; only the last release is real.
  if (event->isAutoRepeat()) return true;
  if (auto mod = modifierKeyFor(*event, false)) {
    if (markedText_.isEmpty() && !view_.session.expired() && !switchesKeyboardLayout(*event)) sendKey(*mod);
    return true;
  }
  // The key is up whatever becomes of its release: held on, its next press would go as a repeat.
  std::optional<uint32_t> pressedCode;
  if (const auto pressed = pressedCodes_.find(heldKeyOf(*event)); pressed != pressedCodes_.end()) {
    pressedCode = pressed->second;
    pressedCodes_.erase(pressed);
  }
  // A key whose press the app took (a copy, a paste, an action, a Super chord) or that went down
  // elsewhere: the program never saw it go down.
  if (view_.session.expired() || (event->modifiers() & Qt::MetaModifier) || !pressedCode) {
    event->ignore();
    return false;
  }
  event->accept();
  auto key = keyReleaseFor(*event);
  if (key && key->event.key == KEL_KEY_CHARACTER && *pressedCode != 0) key->event.codepoint = *pressedCode;
  if (key) sendKey(key->event);
  return true;
}

void PaneKeyboard::closeComposition() {
  markedText_.clear();
  if (auto session = view_.session.lock()) session->setPreedit(std::nullopt);
}

void PaneKeyboard::inputMethod(QInputMethodEvent* event) {
  event->accept();
  const QString commit = event->commitString();
  const QString preedit = event->preeditString();
  const bool wasOpen = !markedText_.isEmpty();
  if (!commit.isEmpty()) {
    if (wasOpen) closeComposition();
    if (auto session = view_.session.lock()) {
      if (wasOpen) {
        // Text committed from a composition goes as a key that carries only text.
        kel_key_event_s ev{};
        ev.action = KEL_KEY_PRESS;
        ev.key = KEL_KEY_TEXT;
        sendKey(ev, commit.toUtf8(), true);
      } else {
        sendText(*session, commit.toUtf8());
      }
    }
  }
  if (!preedit.isEmpty()) {
    const bool opens = markedText_.isEmpty();
    markedText_ = preedit;
    if (auto session = view_.session.lock()) {
      // The pre-edit shows at the cursor only at the bottom, and the keys that type it never
      // reach the terminal, which a key would send back there.
      kel_render_state_t* state = session->renderState();
      const size_t offset = state ? kel_render_state_display_offset(state) : 0;
      if (opens && offset > 0 && session->surface()) {
        kel_surface_scroll(session->surface(), -static_cast<int32_t>(offset));
      }
      session->setPreedit(markedText_);
    }
  } else if (!markedText_.isEmpty()) {
    closeComposition();
  }
  tellCursor();
}

void PaneKeyboard::tellCursor() {
  toldCursor_ = inputMethodQuery(Qt::ImCursorRectangle).toRect();
  if (QInputMethod* im = QGuiApplication::inputMethod()) im->update(Qt::ImCursorRectangle);
}

void PaneKeyboard::followCursor() {
  // The input method asks for the rectangle only when told; it keeps the one it was given.
  if (QGuiApplication::focusObject() != &view_) return;
  if (inputMethodQuery(Qt::ImCursorRectangle).toRect() != toldCursor_) tellCursor();
}

QVariant PaneKeyboard::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
      if (!view_.window()->windowHandle()) return QRect();
      auto session = view_.session.lock();
      std::optional<QRectF> cursor = session ? session->cursorRect() : std::nullopt;
      if (!cursor) return view_.rect();
      return cursor->translated(view_.surfaceView()->pos()).toAlignedRect();
    }
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor: return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImAbsolutePosition: return 0;
    default: return {};
  }
}

}  // namespace orvanel
