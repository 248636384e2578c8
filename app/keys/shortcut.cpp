#include "keys/shortcut.hpp"

#include <QJsonArray>
#include <QKeyEvent>

#include <array>

namespace orvanel {

namespace {

struct ModName {
  const char* name;
  const char* cap;
  Qt::KeyboardModifier qt;
};

// Canonical order. Control stays Control so that every Control chord still reaches the shell.
constexpr std::array<ModName, 4> kMods = {{
    {"ctrl", "Ctrl", Qt::ControlModifier},
    {"opt", "Alt", Qt::AltModifier},
    {"shift", "Shift", Qt::ShiftModifier},
    {"cmd", "Super", Qt::MetaModifier},
}};

struct NamedKey {
  const char* name;
  Qt::Key qt;
};

constexpr std::array<NamedKey, 9> kNamedKeys = {{
    {"return", Qt::Key_Return},
    {"tab", Qt::Key_Tab},
    {"space", Qt::Key_Space},
    {"delete", Qt::Key_Backspace},
    {"escape", Qt::Key_Escape},
    {"left", Qt::Key_Left},
    {"right", Qt::Key_Right},
    {"down", Qt::Key_Down},
    {"up", Qt::Key_Up},
}};

const char* namedKeyFor(int qtKey) {
  if (qtKey == Qt::Key_Backtab) return "tab";
  for (const auto& k : kNamedKeys) {
    if (k.qt == qtKey) return k.name;
  }
  return nullptr;
}

// Qt names a shifted symbol key by the symbol it types ("}" for Shift+]); a chord is written with
// the key's own character, which this table gives for the US layout the chords are written in.
QChar unshifted(QChar c) {
  static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
  static const QString base = QStringLiteral("`1234567890-=[]\\;',./");
  const qsizetype i = shifted.indexOf(c);
  return i < 0 ? c : base.at(i);
}

// The character a key event's key stands for, lower-cased; none for keys that are not characters.
std::optional<QString> keyCharacter(const QKeyEvent& event) {
  const int key = event.key();
  if (key > 0x20 && key < 0x110000 && !(key >= 0xD800 && key <= 0xDFFF)) {
    const char32_t lower = QChar::toLower(static_cast<char32_t>(key));
    return QString::fromUcs4(&lower, 1);
  }
  const QString text = event.text();
  if (text.isEmpty() || !text.at(0).isPrint()) return std::nullopt;
  return text.toLower().left(text.at(0).isHighSurrogate() ? 2 : 1);
}

}  // namespace

const QStringList& Shortcut::modNames() {
  static const QStringList names = [] {
    QStringList out;
    for (const auto& m : kMods) out << QString::fromLatin1(m.name);
    return out;
  }();
  return names;
}

std::optional<Shortcut> Shortcut::parse(const QString& text) {
  QStringList pieces = text.toLower().split(QLatin1Char('+'), Qt::KeepEmptyParts);
  Shortcut out;
  while (pieces.size() > 1 && modNames().contains(pieces.front())) out.mods.insert(pieces.takeFirst());
  out.key = pieces.join(QLatin1Char('+'));
  if (out.key.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Shortcut> Shortcut::from(const QKeyEvent& event) {
  const Qt::KeyboardModifiers qmods = event.modifiers();
  Shortcut out;
  for (const auto& m : kMods) {
    if (qmods & m.qt) out.mods.insert(QString::fromLatin1(m.name));
  }
  if (out.mods.isEmpty()) return std::nullopt;
  if (const char* name = namedKeyFor(event.key())) {
    out.key = QString::fromLatin1(name);
    return out;
  }
  auto character = keyCharacter(event);
  if (!character) return std::nullopt;
  if ((qmods & Qt::ShiftModifier) && character->size() == 1) *character = unshifted(character->at(0));
  out.key = character->toLower();
  return out;
}

QString Shortcut::text() const {
  QStringList parts;
  for (const auto& m : kMods) {
    if (mods.contains(QString::fromLatin1(m.name))) parts << QString::fromLatin1(m.name);
  }
  parts << key;
  return parts.join(QLatin1Char('+'));
}

QStringList Shortcut::display() const {
  QStringList caps;
  for (const auto& m : kMods) {
    if (mods.contains(QString::fromLatin1(m.name))) caps << QString::fromLatin1(m.cap);
  }
  const QList<uint> scalars = key.toUcs4();
  if (scalars.size() == 1) {
    caps << key.toUpper();
  } else {
    caps << (key.left(1).toUpper() + key.mid(1));
  }
  return caps;
}

QString Shortcut::displayText() const { return display().join(QLatin1Char('+')); }

Qt::KeyboardModifiers Shortcut::keyboardModifiers() const {
  Qt::KeyboardModifiers out;
  for (const auto& m : kMods) {
    if (mods.contains(QString::fromLatin1(m.name))) out |= m.qt;
  }
  return out;
}

std::optional<QKeySequence> Shortcut::keySequence() const {
  for (const auto& k : kNamedKeys) {
    if (key == QLatin1String(k.name)) return QKeySequence(QKeyCombination(keyboardModifiers(), k.qt));
  }
  const QList<uint> scalars = key.toUcs4();
  if (scalars.size() != 1) return std::nullopt;
  const auto qtKey = static_cast<Qt::Key>(QChar::toUpper(static_cast<char32_t>(scalars.front())));
  return QKeySequence(QKeyCombination(keyboardModifiers(), qtKey));
}

QJsonObject Shortcut::toRecord() const {
  QJsonArray names;
  for (const QString& m : mods) names.append(m);
  return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("mods"), names}};
}

std::optional<Shortcut> Shortcut::fromRecord(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue key = o.value(QStringLiteral("key"));
  const QJsonValue mods = o.value(QStringLiteral("mods"));
  if (!key.isString() || !mods.isArray()) return std::nullopt;
  Shortcut out;
  out.key = key.toString();
  for (const QJsonValue& m : mods.toArray()) {
    if (!m.isString()) return std::nullopt;
    out.mods.insert(m.toString());
  }
  return out;
}

}  // namespace orvanel
