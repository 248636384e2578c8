// A key chord: a key and the names of the modifiers held. The app's one form of a chord: actions'
// shortcuts, keybinding overrides (as `text`), key sequences (as the JSON record) and key presses.
#pragma once

#include <QJsonObject>
#include <QKeySequence>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QKeyEvent;

namespace orvanel {

// A chord packed into two integers, for matching key presses without building texts: the key's
// lower-case code point, or one past Unicode for the named keys; the four modifiers as bits.
struct ChordCode {
  char32_t key = 0;
  uint8_t mods = 0;
  friend bool operator==(const ChordCode&, const ChordCode&) = default;
};

struct Shortcut {
  QString key;
  QSet<QString> mods;

  // The four names in canonical order. On this platform "cmd" is the Super key and "opt" is Alt.
  static const QStringList& modNames();

  // Accepts the canonical text in any letter case and with the modifiers in any order; none when
  // the key part is empty.
  static std::optional<Shortcut> parse(const QString& text);
  // The chord of a key press; none for a key pressed without Control, Alt, Shift or Super.
  static std::optional<Shortcut> from(const QKeyEvent& event);

  // "shift+cmd+t"
  QString text() const;
  // One key cap per modifier held in canonical order, then the key: "Ctrl", "Alt", "Shift", "Super", "K".
  QStringList display() const;
  // The key caps joined the way people read them: "Ctrl+Alt+Shift+Super+K".
  QString displayText() const;
  // The chord as a menu item's key sequence; none when the key has no Qt key.
  std::optional<QKeySequence> keySequence() const;
  Qt::KeyboardModifiers keyboardModifiers() const;

  // The record form inside the key-sequence list: {"key": "...", "mods": [...]}. Values are taken
  // as they stand; none when a member is missing or of the wrong type.
  QJsonObject toRecord() const;
  static std::optional<Shortcut> fromRecord(const QJsonValue& value);

  // None for a key of more than one character that names no key, or a modifier outside the four:
  // no key press can give such a chord.
  std::optional<ChordCode> code() const;
  // The same chord as code() of from(event), without allocating.
  static std::optional<ChordCode> codeOf(const QKeyEvent& event);
  // The chord of the digit on a number-row key that types its digit only with Shift, held with
  // Control, Alt or Super: for a press whose own chord is bound to nothing, so that Super+& on a
  // French keyboard is cmd+1 as the key's cap reads, while Super+- there stays cmd+-.
  static std::optional<ChordCode> digitCodeOf(const QKeyEvent& event);

  friend bool operator==(const Shortcut& a, const Shortcut& b) { return a.key == b.key && a.mods == b.mods; }
};

// The Latin character of the physical key pressed, for chords and Control keys on keys whose
// layout types a character outside Latin-1 (with a Russian layout active, Super+С is Super+C):
// the first layout of the keymap that puts a Latin-1 character on the key gives it, else the
// key's place on a US keyboard. None off X11, for synthetic events without a key code and for
// keys outside the main block.
std::optional<char32_t> latinKeyOf(const QKeyEvent& event);
// The X key code of an ASCII character's key on a US keyboard, for keymaps without a Latin layout.
std::optional<quint32> usKeycodeOf(char32_t c);

}  // namespace orvanel
