// User key sequences: a chord that, pressed in a pane, sends fixed bytes to the shell instead of
// its usual effect.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "keys/shortcut.hpp"

namespace orvanel {

enum class SequenceKind { text, esc, hex, csi };

QString sequenceKindRawValue(SequenceKind kind);
std::optional<SequenceKind> sequenceKindFromRawValue(const QString& raw);
// Declaration order, which the settings offer.
const std::vector<SequenceKind>& allSequenceKinds();

struct KeySequencePreset {
  QString title;
  SequenceKind kind;
  QString value;
  QSet<QString> mods;
  QString key;
};

struct KeySequence {
  QUuid id;
  Shortcut shortcut;
  SequenceKind kind = SequenceKind::text;
  QString value;

  // Computed on every call; never stored.
  QByteArray bytes() const;
  // "1b 62"
  QString hexPreview() const;
  // "ESC b"
  QString gloss() const;

  static const std::vector<KeySequencePreset>& presets();
  static QByteArray decodeEscapes(const QString& text);
  static QByteArray decodeHex(const QString& text);
  static QString hexPreview(const QByteArray& bytes);
  static QString gloss(const QByteArray& bytes);

  friend bool operator==(const KeySequence& a, const KeySequence& b) {
    return a.id == b.id && a.shortcut == b.shortcut && a.kind == b.kind && a.value == b.value;
  }
};

// The stored form: one JSON array of {"id", "shortcut", "kind", "value"}. Reading fails as a whole
// when any element is malformed.
QByteArray encodeKeySequences(const std::vector<KeySequence>& list);
std::optional<std::vector<KeySequence>> decodeKeySequences(const QByteArray& data);

// The first sequence in list order bound to the chord.
const KeySequence* matchingKeySequence(const std::vector<KeySequence>& list, const Shortcut& chord);

}  // namespace orvanel
