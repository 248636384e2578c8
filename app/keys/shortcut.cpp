#include "keys/shortcut.hpp"

#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>

#include <array>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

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

int namedKeyIndex(int qtKey) {
  if (qtKey == Qt::Key_Backtab) qtKey = Qt::Key_Tab;
  for (size_t i = 0; i < kNamedKeys.size(); ++i) {
    if (kNamedKeys[i].qt == qtKey) return static_cast<int>(i);
  }
  return -1;
}

const char* namedKeyFor(int qtKey) {
  const int i = namedKeyIndex(qtKey);
  return i < 0 ? nullptr : kNamedKeys[i].name;
}

constexpr char32_t kNamedKeyCodeBase = 0x110000;

// Qt names a shifted symbol key by the symbol it types ("}" for Shift+]); a chord is written with
// the key's own character, which this table gives for the US layout the chords are written in.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
static_assert(kShifted.size() == kUnshifted.size());

char32_t unshifted(char32_t c) {
  if (c >= 0x80) return c;
  const size_t i = kShifted.find(static_cast<char>(c));
  return i == std::string_view::npos ? c : static_cast<char32_t>(kUnshifted[i]);
}

QChar unshifted(QChar c) { return QChar(static_cast<char16_t>(unshifted(static_cast<char32_t>(c.unicode())))); }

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

// The US layout's unshifted characters by X key code, which the server's evdev rules number as
// the kernel's key code plus 8: keys 10 to 61 are the main block, row by row.
constexpr char kUsMainBlock[] = "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./";
static_assert(sizeof(kUsMainBlock) - 1 == 61 - 10 + 1);
constexpr quint32 kUsMainBlockFirst = 10;

std::optional<char32_t> usKeyAt(quint32 keycode) {
  if (keycode < kUsMainBlockFirst || keycode - kUsMainBlockFirst >= sizeof(kUsMainBlock) - 1) return std::nullopt;
  const char c = kUsMainBlock[keycode - kUsMainBlockFirst];
  if (c == '\0') return std::nullopt;
  return static_cast<char32_t>(c);
}

bool isLatin1Character(xcb_keysym_t sym) { return (sym > 0x20 && sym < 0x7f) || (sym >= 0xa0 && sym <= 0xff); }

// The first Latin-1 character the core keymap puts on the event's key in one of `columns`.
std::optional<char32_t> keymapCharacter(const QKeyEvent& event, std::initializer_list<int> columns) {
  const quint32 keycode = event.nativeScanCode();
  if (keycode == 0 || keycode > 255 || !qGuiApp) return std::nullopt;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  // Read afresh each time: the keymap can change under a running app, and this runs only for
  // chords, never for plain typing.
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
  if (!symbols) return std::nullopt;
  for (int column : columns) {
    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols.get(), static_cast<xcb_keycode_t>(keycode), column);
    if (isLatin1Character(sym)) return QChar::toLower(static_cast<char32_t>(sym));
  }
  return std::nullopt;
}

// With Shift and a command modifier held, the character the key types without Shift in the
// active layout (Super+Shift+8 on a German keyboard, which types "(", is shift+cmd+8). The core
// keymap starts with the first two levels of layout 1, then of layout 2; the layout is in bits
// 13 and 14 of the key's X state.
std::optional<char32_t> unshiftedKeyOf(const QKeyEvent& event) {
  if (!(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return std::nullopt;
  const quint32 layout = (event.nativeModifiers() >> 13) & 3;
  if (layout > 1) return std::nullopt;
  return keymapCharacter(event, {static_cast<int>(layout) * 2});
}

// The digit of a number-row key whose layout types a digit only with Shift (French, Belgian,
// Czech, whose "ě" is no Latin-1 character). Level 2 of the active layout is the core keymap's column after its first.
std::optional<char32_t> shiftedDigitOf(const QKeyEvent& event) {
  if (!(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return std::nullopt;
  const auto place = usKeyAt(event.nativeScanCode());
  if (!place || *place < '0' || *place > '9') return std::nullopt;
  const quint32 layout = (event.nativeModifiers() >> 13) & 3;
  if (layout > 1) return std::nullopt;
  const int column = static_cast<int>(layout) * 2;
  const auto plain = keymapCharacter(event, {column});
  if (plain && *plain >= '0' && *plain <= '9') return std::nullopt;
  const auto shifted = keymapCharacter(event, {column + 1});
  if (!shifted || *shifted < '0' || *shifted > '9') return std::nullopt;
  return shifted;
}

}  // namespace

std::optional<quint32> usKeycodeOf(char32_t c) {
  if (c == 0 || c >= 0x80) return std::nullopt;
  for (quint32 i = 0; i < sizeof(kUsMainBlock) - 1; ++i) {
    if (static_cast<char32_t>(kUsMainBlock[i]) == QChar::toLower(c)) return kUsMainBlockFirst + i;
  }
  return std::nullopt;
}

std::optional<char32_t> latinKeyOf(const QKeyEvent& event) {
  // Columns 0 and 2 of the core keymap are the unshifted keys of its first two layouts.
  if (auto latin = keymapCharacter(event, {0, 2})) return latin;
  // A keymap of non-Latin layouts only (one layout loaded at a time, as some desktops do): the
  // key's place on a US keyboard, so that Control and Super chords still work there.
  return usKeyAt(event.nativeScanCode());
}

namespace {

// A chord held with Control, Alt or Super on a key whose character is outside Latin-1.
bool wantsLatinKey(const QKeyEvent& event, char32_t c) {
  return c > 0xff && (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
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
  if (const QList<uint> scalars = character->toUcs4(); scalars.size() == 1 && wantsLatinKey(event, scalars.front())) {
    if (const auto latin = latinKeyOf(event)) *character = QString::fromUcs4(&*latin, 1);
  }
  if ((qmods & Qt::ShiftModifier) && character->size() == 1) {
    const auto own = character->at(0).unicode() < 0x80 ? unshiftedKeyOf(event) : std::nullopt;
    *character = own ? QString::fromUcs4(&*own, 1) : QString(unshifted(character->at(0)));
  }
  out.key = character->toLower();
  return out;
}

std::optional<ChordCode> Shortcut::code() const {
  ChordCode out;
  for (const QString& m : mods) {
    const qsizetype i = modNames().indexOf(m);
    if (i < 0) return std::nullopt;
    out.mods |= static_cast<uint8_t>(1u << i);
  }
  for (size_t i = 0; i < kNamedKeys.size(); ++i) {
    if (key == QLatin1String(kNamedKeys[i].name)) {
      out.key = kNamedKeyCodeBase + static_cast<char32_t>(i);
      return out;
    }
  }
  if (key.size() == 1 && !key.at(0).isSurrogate()) {
    out.key = key.at(0).unicode();
  } else if (key.size() == 2 && key.at(0).isHighSurrogate() && key.at(1).isLowSurrogate()) {
    out.key = QChar::surrogateToUcs4(key.at(0), key.at(1));
  } else {
    return std::nullopt;
  }
  return out;
}

std::optional<ChordCode> Shortcut::codeOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers qmods = event.modifiers();
  ChordCode out;
  for (size_t i = 0; i < kMods.size(); ++i) {
    if (qmods & kMods[i].qt) out.mods |= static_cast<uint8_t>(1u << i);
  }
  if (out.mods == 0) return std::nullopt;
  const int key = event.key();
  if (const int named = namedKeyIndex(key); named >= 0) {
    out.key = kNamedKeyCodeBase + static_cast<char32_t>(named);
    return out;
  }
  char32_t c = 0;
  if (key > 0x20 && key < 0x110000 && !(key >= 0xD800 && key <= 0xDFFF)) {
    c = QChar::toLower(static_cast<char32_t>(key));
  } else {
    const QString text = event.text();  // shared, not copied
    if (text.isEmpty() || !text.at(0).isPrint()) return std::nullopt;
    c = text.at(0).isHighSurrogate() && text.size() > 1 ? QChar::surrogateToUcs4(text.at(0), text.at(1)) : text.at(0).unicode();
    c = QChar::toLower(c);
  }
  if (wantsLatinKey(event, c)) c = latinKeyOf(event).value_or(c);
  if (qmods & Qt::ShiftModifier) c = c < 0x80 ? unshiftedKeyOf(event).value_or(unshifted(c)) : unshifted(c);
  out.key = c;
  return out;
}

std::optional<ChordCode> Shortcut::digitCodeOf(const QKeyEvent& event) {
  const auto digit = shiftedDigitOf(event);
  if (!digit) return std::nullopt;
  auto out = codeOf(event);
  if (!out || out->key == *digit) return std::nullopt;
  out->key = *digit;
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
