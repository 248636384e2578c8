// Key chords, key sequences and the mapping of Qt key events to the core's key events: tables.
#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "keys/key_sequence.hpp"
#include "keys/shortcut.hpp"
#include "pane/pane_keyboard.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {
namespace {

// Builds a set, so tables can list modifiers in whatever order reads best and still compare equal.
QSet<QString> mods(std::initializer_list<const char*> names) {
  QSet<QString> out;
  for (const char* n : names) out.insert(QString::fromLatin1(n));
  return out;
}

// Turns bytes into spaced lower-case pairs such as "1b 5b 41", the notation of the expected
// columns below.
std::string hex(const QByteArray& bytes) { return KeySequence::hexPreview(bytes).toStdString(); }

// ---- chords ----

TEST(ShortcutTest, ParsesCanonicalTextInAnyCaseAndOrder) {
  struct Row {
    const char* text;
    // No value means that parse must refuse the text.
    std::optional<const char*> key;
    QSet<QString> mods;
    const char* canonical;
  };
  // Modifiers are written back in the order ctrl, opt, shift, cmd. They are taken from the front,
  // and what remains is the key: "cmd+k+x" leaves "k+x", "cmd++" leaves "+", and in "ctrl+opt" the
  // last word is itself the key. "cmd+" leaves nothing and fails.
  const Row rows[] = {
      {"Shift+CMD+T", "t", mods({"shift", "cmd"}), "shift+cmd+t"},
      {"cmd+shift+t", "t", mods({"shift", "cmd"}), "shift+cmd+t"},
      {"shift+cmd+t", "t", mods({"shift", "cmd"}), "shift+cmd+t"},
      {"cmd+opt+shift+ctrl+k", "k", mods({"ctrl", "opt", "shift", "cmd"}), "ctrl+opt+shift+cmd+k"},
      {"cmd++", "+", mods({"cmd"}), "cmd++"},
      {"+", "+", {}, "+"},
      {"cmd", "cmd", {}, "cmd"},
      {"ctrl+opt", "opt", mods({"ctrl"}), "ctrl+opt"},
      {"cmd+k+x", "k+x", mods({"cmd"}), "cmd+k+x"},
      {"opt+cmd+LEFT", "left", mods({"opt", "cmd"}), "opt+cmd+left"},
      {"cmd+", std::nullopt, {}, ""},
      {"", std::nullopt, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = Shortcut::parse(QString::fromUtf8(row.text));
    // Asserted rather than expected, because the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), row.key.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, QString::fromUtf8(*row.key));
    EXPECT_EQ(parsed->mods, row.mods);
    EXPECT_EQ(parsed->text(), QString::fromUtf8(row.canonical));
    EXPECT_EQ(Shortcut::parse(parsed->text()), parsed);  // the canonical text reads back the same
  }
}

TEST(ShortcutTest, DisplayUsesThisPlatformsKeyNames) {
  EXPECT_EQ(Shortcut::parse("ctrl+opt+shift+cmd+k")->displayText(), "Ctrl+Alt+Shift+Super+K");
  // The pieces come out one by one, modifiers first, with opt shown as Alt and cmd as Super;
  // displayText joins such pieces with "+".
  EXPECT_EQ(Shortcut::parse("opt+cmd+left")->display(), (QStringList{"Alt", "Super", "Left"}));
  EXPECT_EQ(Shortcut::parse("cmd+=")->display(), (QStringList{"Super", "="}));
  EXPECT_EQ(Shortcut::parse("space")->display(), (QStringList{"Space"}));

  // The same mapping holds for Qt's own type: opt becomes AltModifier and cmd becomes
  // MetaModifier, so a chord's Qt form agrees with its label.
  EXPECT_EQ(Shortcut::parse("opt+cmd+left")->keySequence(), QKeySequence(Qt::AltModifier | Qt::MetaModifier | Qt::Key_Left));
  EXPECT_EQ(Shortcut::parse("shift+cmd+t")->keySequence(), QKeySequence(Qt::ShiftModifier | Qt::MetaModifier | Qt::Key_T));
  EXPECT_EQ(Shortcut::parse("ctrl+]")->keySequence(), QKeySequence(Qt::ControlModifier | Qt::Key_BracketRight));
  EXPECT_FALSE(Shortcut::parse("cmd")->keySequence().has_value());  // a longer key that is no named key
}

TEST(ShortcutTest, RecordFormKeepsValuesAsTheyStand) {
  // parse lowers the case of what it reads, but fromRecord does not: "T" stays "T", and since
  // equality heeds case this chord differs from cmd+t.
  auto upper = Shortcut::fromRecord(QJsonObject{{"key", "T"}, {"mods", QJsonArray{"cmd"}}});
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->key, "T");
  EXPECT_FALSE(*upper == *Shortcut::parse("cmd+t"));

  // An unknown modifier stays in the set but is left out of both texts. Two chords can thus print
  // alike, here as "cmd+k", and still be unequal, so the text can't stand in for a comparison.
  auto hyper = Shortcut::fromRecord(QJsonObject{{"key", "k"}, {"mods", QJsonArray{"hyper", "cmd"}}});
  ASSERT_TRUE(hyper);
  EXPECT_EQ(hyper->text(), "cmd+k");
  EXPECT_EQ(hyper->displayText(), "Super+K");
  EXPECT_FALSE(*hyper == *Shortcut::parse("cmd+k"));

  // A record needs both members, with a string for the key and an array of strings for the
  // modifiers. An empty modifier array does not make up for a missing key.
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"key", "k"}}));
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"mods", QJsonArray{}}}));
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"key", 1}, {"mods", QJsonArray{}}}));
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"key", "k"}, {"mods", "cmd"}}));
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"key", "k"}, {"mods", QJsonArray{3}}}));

  const Shortcut s = *Shortcut::parse("opt+cmd+p");
  EXPECT_EQ(Shortcut::fromRecord(s.toRecord()), s);
}

TEST(ShortcutTest, FromAKeyPress) {
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* text;
    // The chord in canonical text, or no value where the press must not yield one.
    std::optional<const char*> chord;
  };
  // Keys go by the chord names rather than Qt's: Backspace is "delete", and Backtab is "tab" with
  // shift kept. Ctrl+C yields "c" even though its text is 0x03. Shift pressed alone and F5 yield
  // no chord in spite of their modifiers.
  const Row rows[] = {
      {Qt::Key_A, Qt::NoModifier, "a", std::nullopt},  // no modifier: never a chord
      {Qt::Key_A, Qt::ShiftModifier | Qt::MetaModifier, "A", "shift+cmd+a"},
      {Qt::Key_Left, Qt::AltModifier | Qt::MetaModifier, "", "opt+cmd+left"},
      {Qt::Key_Return, Qt::ControlModifier, "\r", "ctrl+return"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "shift+tab"},
      {Qt::Key_Backspace, Qt::MetaModifier, "", "cmd+delete"},
      {Qt::Key_Space, Qt::ControlModifier, "", "ctrl+space"},
      {Qt::Key_C, Qt::ControlModifier, "\x03", "ctrl+c"},
      // Qt names the shifted symbol; the chord names the key's own character.
      {Qt::Key_BraceRight, Qt::ShiftModifier | Qt::MetaModifier, "}", "shift+cmd+]"},
      {Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, "!", "ctrl+shift+1"},
      {Qt::Key_Equal, Qt::MetaModifier, "=", "cmd+="},
      {Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
      {Qt::Key_F5, Qt::MetaModifier, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chord.value_or("none"));
    QKeyEvent event(QEvent::KeyPress, row.key, row.mods, QString::fromLatin1(row.text));
    auto chord = Shortcut::from(event);
    ASSERT_EQ(chord.has_value(), row.chord.has_value()) << (chord ? chord->text().toStdString() : "");
    // Compared as chords rather than as text, so a modifier left out of the text would still be
    // caught.
    if (chord) { EXPECT_EQ(*chord, *Shortcut::parse(QString::fromLatin1(*row.chord))); }
  }
}

// ---- key sequences ----

TEST(KeySequenceTest, DecodesEscapes) {
  // \x needs two characters that read as a non-negative hex number, sign allowed: "+f" gives 0f
  // and "-0" gives 00, while "-1" fails and stays as typed. An unknown escape loses only its
  // backslash, so \q is 71, but a backslash at the very end is kept. In the row with the combining
  // accent, e and accent form one character, so \e is no escape there and the bytes are 65 cc 81
  // 78.
  const std::pair<QString, const char*> rows[] = {
      {"\\x41", "41"},
      {"\\X4a", "4a"},
      {"\\x4", "5c 78 34"},
      {"\\xZZ", "5c 78 5a 5a"},
      {"\\x+f", "0f"},
      {"\\x-0", "00"},
      {"\\x-1", "5c 78 2d 31"},
      {"abc\\", "61 62 63 5c"},
      {"\\q", "71"},
      {"\\E[A", "1b 5b 41"},
      {"\\n\\r\\t\\e\\0\\a\\b\\f\\v\\\\", "0a 0d 09 1b 00 07 08 0c 0b 5c"},
      {QString::fromUtf8("é"), "c3 a9"},
      {QString::fromUtf8("\\e\xcc\x81x"), "65 cc 81 78"},  // an escape never splits a character
      {"", ""},
  };
  for (const auto& [text, bytes] : rows) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(hex(KeySequence::decodeEscapes(text)), bytes);
  }
}

TEST(KeySequenceTest, DecodesHex) {
  // Digits are paired after prefixes and separators are dropped. The prefix has to go as a whole:
  // were only the x of "0x02" skipped, the digits 0, 0, 2 would give 00. Other characters are
  // passed over, as in "zz 41", and an odd last digit is lost, so "abc" gives ab.
  const std::pair<const char*, const char*> rows[] = {
      {"0x02", "02"},
      {"1b 5b 41", "1b 5b 41"},
      {"1b5b41", "1b 5b 41"},
      {"0x1b,0x5b,0x41", "1b 5b 41"},
      {"\\x1b\\x5b\\x41", "1b 5b 41"},
      {"abc", "ab"},
      {"zz 41", "41"},
      {"0X0C", "0c"},
      {"1b\t41\n0a", "1b 41 0a"},
      {"", ""},
  };
  for (const auto& [text, bytes] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hex(KeySequence::decodeHex(QString::fromLatin1(text))), bytes);
  }
}

TEST(KeySequenceTest, BytesGlossAndPresets) {
  KeySequence s;
  // The kind supplies the lead bytes and the value only the rest: csi puts 1b 5b in front of "A"
  // and esc puts 1b in front of "b". The text kind adds nothing but decodes escapes, so "ls\\r"
  // ends in a carriage return.
  s.kind = SequenceKind::csi;
  s.value = "A";
  EXPECT_EQ(s.hexPreview(), "1b 5b 41");
  s.kind = SequenceKind::esc;
  s.value = "b";
  EXPECT_EQ(s.gloss(), "ESC b");
  s.kind = SequenceKind::text;
  s.value = "ls\\r";
  EXPECT_EQ(s.gloss(), "ls CR");

  // Caret notation adds 0x40 to the control byte: 0x02 becomes 0x42, which is B. Bytes with a name
  // of their own, such as TAB and LF below, use the name instead.
  EXPECT_EQ(KeySequence::gloss(QByteArray("\x02", 1)), "^B");
  EXPECT_EQ(KeySequence::gloss(QByteArray("\x7f\x80")), "\\x7f \\x80");
  // Printable characters do not simply run together: a space is expected after the second of these
  // three.
  EXPECT_EQ(KeySequence::gloss(QByteArray("abc")), "ab c");
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // array at once.
  EXPECT_EQ(KeySequence::gloss(QByteArray("\0\t\n", 3)), "NUL TAB LF");
  EXPECT_EQ(KeySequence::gloss({}), "");

  const auto& presets = KeySequence::presets();
  // The loop indexes the two arrays below by preset position, so this stops the test before it
  // could read past their four entries. Adding or reordering presets means changing both arrays in
  // step.
  ASSERT_EQ(presets.size(), 4u);
  const char* bytes[] = {"1b 62", "1b 66", "02", "0c"};
  const char* chords[] = {"cmd+b", "cmd+f", "opt+cmd+p", "opt+cmd+k"};
  for (size_t i = 0; i < presets.size(); ++i) {
    // The preset's key is lowered before the chord is built, since parse yields lower-case keys
    // and a chord with "B" would not equal cmd+b.
    KeySequence made{QUuid::createUuid(), Shortcut{presets[i].key.toLower(), presets[i].mods}, presets[i].kind,
                     presets[i].value};
    EXPECT_EQ(made.hexPreview(), bytes[i]) << presets[i].title.toStdString();
    EXPECT_EQ(made.shortcut, *Shortcut::parse(chords[i]));
  }
}

TEST(KeySequenceTest, StoredListRoundTripsAndFailsAsAWhole) {
  // Two entries share cmd+b on purpose: the store must keep both, in order, and the lookup below
  // has to choose between them. The Japanese value checks that text outside ASCII survives.
  std::vector<KeySequence> list = {
      {QUuid::createUuid(), *Shortcut::parse("cmd+b"), SequenceKind::esc, "b"},
      {QUuid::createUuid(), *Shortcut::parse("cmd+b"), SequenceKind::hex, "0x02"},
      {QUuid::createUuid(), *Shortcut::parse("ctrl+shift+x"), SequenceKind::text, QString::fromUtf8("日本")},
  };
  const QByteArray data = encodeKeySequences(list);
  // QUuid prints lower case, so this holds only if the encoder writes identifiers in upper case
  // and without braces.
  EXPECT_TRUE(data.contains(list[0].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
  auto back = decodeKeySequences(data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == list);

  // The first sequence bound to a chord wins.
  EXPECT_EQ(matchingKeySequence(list, *Shortcut::parse("cmd+b")), &list[0]);
  EXPECT_EQ(matchingKeySequence(list, *Shortcut::parse("cmd+c")), nullptr);

  // Lower-case identifiers read too.
  const QByteArray lower = QByteArray(R"([{"id":")") + list[0].id.toString(QUuid::WithoutBraces).toLatin1() +
                           R"(","shortcut":{"key":"b","mods":["cmd"]},"kind":"esc","value":"b"})" + "]";
  ASSERT_TRUE(decodeKeySequences(lower));
  // Identifiers compare by value, so the case in which one was written makes no difference after
  // reading.
  EXPECT_EQ(decodeKeySequences(lower)->front().id, list[0].id);

  // An entry copied by hand keeps its id: the copy reads under an id of its own, all else as written.
  const QByteArray entry = R"({"id":"6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10","shortcut":{"key":"b","mods":["cmd"]},"kind":"esc","value":"b"})";
  // Joins the entry and a copy whose value is changed from "b" to "f" into one array, giving two
  // elements with the same id.
  const auto copied = decodeKeySequences("[" + entry + "," + QByteArray(entry).replace(R"("b"})", R"("f"})") + "]");
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->size(), 2u);
  EXPECT_EQ((*copied)[0].id, QUuid::fromString(QStringLiteral("6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10")));
  EXPECT_NE((*copied)[1].id, (*copied)[0].id);
  // Checked separately, because a null id would also differ from the first one and pass the line
  // above.
  EXPECT_FALSE((*copied)[1].id.isNull());
  EXPECT_EQ((*copied)[0].value, QStringLiteral("b"));
  EXPECT_EQ((*copied)[1].value, QStringLiteral("f"));
  EXPECT_EQ((*copied)[1].shortcut, (*copied)[0].shortcut);

  // Each entry breaks one rule: an unknown kind, a shortcut without modifiers, a missing value, an
  // id that is no UUID, a numeric value, an object where the array should be, and text that is not
  // JSON.
  const char* bad[] = {
      R"([{"id":"6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10","shortcut":{"key":"b","mods":["cmd"]},"kind":"ssh","value":"b"}])",
      R"([{"id":"6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10","shortcut":{"key":"b"},"kind":"esc","value":"b"}])",
      R"([{"id":"6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10","shortcut":{"key":"b","mods":["cmd"]},"kind":"esc"}])",
      R"([{"id":"not-a-uuid","shortcut":{"key":"b","mods":["cmd"]},"kind":"esc","value":"b"}])",
      R"([{"id":"6F1C4C3E-1D2B-4F4A-9B1E-0C8E2D6A7B10","shortcut":{"key":"b","mods":["cmd"]},"kind":"esc","value":7}])",
      R"({"id":"x"})",
      "not json",
  };
  for (const char* text : bad) {
    // Splices the bad element onto the good list: the closing ] of data gives way to a comma and
    // the bad text without its opening [. This relies on the encoded list ending in ] with nothing
    // after it.
    const QByteArray mixed = QByteArray(data).replace(data.size() - 1, 1, QByteArray(",") + QByteArray(text).mid(1));
    EXPECT_FALSE(decodeKeySequences(text)) << text;
    // Only the texts that are arrays can be spliced in this way, so the last two are tried alone.
    if (text[0] == '[') { EXPECT_FALSE(decodeKeySequences(mixed)) << "one bad element spoils the list"; }
  }
  // An empty list is a valid result, distinct from the missing value that marks a failed read.
  EXPECT_TRUE(decodeKeySequences("[]")->empty());
}

// ---- Qt key events to the core's key events ----

struct Expected {
  // 0 is a press, 1 an automatic repeat and 2 a release.
  uint32_t action;
  uint32_t key;
  // Zero for named keys such as Return or F1, which the key field alone identifies.
  uint32_t codepoint;
  // The number of a function key, 12 for F12, and zero for other keys.
  uint8_t function;
  // A sum of bits: Shift 1, Control 2, Alt 4, Super 8.
  uint8_t mods;
  std::optional<const char*> text;  // none: no text
};

void expectEvent(const PaneKey& got, const Expected& want) {
  EXPECT_EQ(got.event.action, want.action);
  EXPECT_EQ(got.event.key, want.key);
  EXPECT_EQ(got.event.codepoint, want.codepoint);
  EXPECT_EQ(got.event.function_number, want.function);
  EXPECT_EQ(got.event.mods, want.mods);
  if (want.text) {
    EXPECT_EQ(got.text, QByteArray(*want.text));
  } else {
    EXPECT_TRUE(got.text.isEmpty()) << got.text.toStdString();
  }
}

TEST(PaneKeyMappingTest, PressesAsTheCoreTakesThem) {
  struct Row {
    const char* what;
    // A plain int, so that a key without a Qt name can be given by its code, as 0x0416 is below.
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    bool autoRepeat;
    // No value means the mapping must decline the key.
    std::optional<Expected> want;
  };
  const auto C = Qt::ControlModifier;
  const auto S = Qt::ShiftModifier;
  const auto A = Qt::AltModifier;
  const auto M = Qt::MetaModifier;
  // The codepoint is the key's lower-case letter while the text keeps the case: Shift+A gives 'a'
  // with text "A", and 0x0416 gives 0x0436. Ctrl+Shift+A arrives as 0x01, yet must come out with
  // bits 2 + 1 = 3 and text "A". A shifted symbol stays '!', the keypad sets no bit, and both
  // Enter keys map to one. A control character from an unknown key survives as a codepoint but not
  // as text.
  const Row rows[] = {
      {"letter", Qt::Key_A, {}, "a", false, Expected{0, KEL_KEY_CHARACTER, 'a', 0, 0, "a"}},
      {"Shift+A", Qt::Key_A, S, "A", false, Expected{0, KEL_KEY_CHARACTER, 'a', 0, 1, "A"}},
      // X11 hands over the control character; the core gets the letter and the Control bit.
      {"Ctrl+C on X11", Qt::Key_C, C, "\x03", false, Expected{0, KEL_KEY_CHARACTER, 'c', 0, 2, "c"}},
      {"Ctrl+C in tests", Qt::Key_C, C, "c", false, Expected{0, KEL_KEY_CHARACTER, 'c', 0, 2, "c"}},
      {"Ctrl+Shift+A", Qt::Key_A, C | S, "\x01", false, Expected{0, KEL_KEY_CHARACTER, 'a', 0, 3, "A"}},
      {"Ctrl+[", Qt::Key_BracketLeft, C, "\x1b", false, Expected{0, KEL_KEY_CHARACTER, '[', 0, 2, "["}},
      {"Ctrl+Space", Qt::Key_Space, C, "", false, Expected{0, KEL_KEY_CHARACTER, ' ', 0, 2, " "}},
      {"Alt+b", Qt::Key_B, A, "b", false, Expected{0, KEL_KEY_CHARACTER, 'b', 0, 4, "b"}},
      {"Super+k", Qt::Key_K, M, "k", false, Expected{0, KEL_KEY_CHARACTER, 'k', 0, 8, "k"}},
      {"shifted symbol", Qt::Key_Exclam, S, "!", false, Expected{0, KEL_KEY_CHARACTER, '!', 0, 1, "!"}},
      {"non-Latin", 0x0416, {}, "ж", false, Expected{0, KEL_KEY_CHARACTER, 0x0436, 0, 0, "ж"}},
      {"keypad digit", Qt::Key_5, Qt::KeypadModifier, "5", false, Expected{0, KEL_KEY_CHARACTER, '5', 0, 0, "5"}},
      {"lone control text", Qt::Key_unknown, {}, "\x1c", false, Expected{0, KEL_KEY_CHARACTER, 0x1c, 0, 0, {}}},
      {"repeat", Qt::Key_X, {}, "x", true, Expected{1, KEL_KEY_CHARACTER, 'x', 0, 0, "x"}},
      {"Return", Qt::Key_Return, {}, "\r", false, Expected{0, KEL_KEY_ENTER, 0, 0, 0, {}}},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, Expected{0, KEL_KEY_ENTER, 0, 0, 0, {}}},
      {"Backtab", Qt::Key_Backtab, S, "", false, Expected{0, KEL_KEY_TAB, 0, 0, 1, {}}},
      {"Backspace", Qt::Key_Backspace, {}, "\x7f", false, Expected{0, KEL_KEY_BACKSPACE, 0, 0, 0, {}}},
      {"Escape", Qt::Key_Escape, {}, "\x1b", false, Expected{0, KEL_KEY_ESCAPE, 0, 0, 0, {}}},
      {"Ctrl+Up", Qt::Key_Up, C, "", false, Expected{0, KEL_KEY_UP, 0, 0, 2, {}}},
      {"Page Down", Qt::Key_PageDown, {}, "", false, Expected{0, KEL_KEY_PAGE_DOWN, 0, 0, 0, {}}},
      {"Insert", Qt::Key_Insert, {}, "", false, Expected{0, KEL_KEY_INSERT, 0, 0, 0, {}}},
      {"Delete", Qt::Key_Delete, {}, "", false, Expected{0, KEL_KEY_DELETE, 0, 0, 0, {}}},
      {"F1", Qt::Key_F1, {}, "", false, Expected{0, KEL_KEY_FUNCTION, 0, 1, 0, {}}},
      {"Shift+F12", Qt::Key_F12, S, "", false, Expected{0, KEL_KEY_FUNCTION, 0, 12, 1, {}}},
      {"F13", Qt::Key_F13, {}, "", false, std::nullopt},
      {"dead key", Qt::Key_Dead_Acute, {}, "", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QKeyEvent event(QEvent::KeyPress, row.key, row.mods, QString::fromUtf8(row.text), row.autoRepeat);
    auto got = keyPressFor(event);
    // The number of results must agree before either side is dereferenced; F13 and the dead key
    // pass by having none on both sides.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) expectEvent(*got, *row.want);
  }
}

TEST(PaneKeyMappingTest, ReleasesCarryNoText) {
  QKeyEvent a(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, "A");
  // The event still carries "A", so the empty text shows that the mapping drops it, while the
  // codepoint and the Shift bit are kept.
  expectEvent(*keyReleaseFor(a), {2, KEL_KEY_CHARACTER, 'a', 0, 1, {}});
  QKeyEvent f(QEvent::KeyRelease, Qt::Key_F3, Qt::NoModifier, "");
  expectEvent(*keyReleaseFor(f), {2, KEL_KEY_FUNCTION, 0, 3, 0, {}});
  QKeyEvent left(QEvent::KeyRelease, Qt::Key_Left, Qt::AltModifier, "");
  expectEvent(*keyReleaseFor(left), {2, KEL_KEY_LEFT, 0, 0, 4, {}});
  QKeyEvent dead(QEvent::KeyRelease, Qt::Key_Dead_Grave, Qt::NoModifier, "");
  // A key declined on press is declined on release too, so the core does not get a release without
  // its press.
  EXPECT_FALSE(keyReleaseFor(dead));
}

TEST(PaneKeyMappingTest, ModifierKeys) {
  struct Row {
    int key;
    // The native X11 code, which tells left from right where Qt gives Key_Shift for both: 0xffe1
    // is the left Shift and 0xffe2 the right.
    quint32 keysym;
    Qt::KeyboardModifiers mods;  // as the event carries them
    bool press;
    uint32_t kind;
    // The bits expected after the key's own one has been put right, numbered as in Expected.
    uint8_t kelMods;
  };
  // Shift held while the right Control goes down gives 1 + 2 = 3. On release the event may still
  // list the key's own modifier, as the left Alt row does, and the result must be 0 all the same.
  // A keysym of 0 falls back to the left key, and Caps Lock has no bit in either direction.
  const Row rows[] = {
      {Qt::Key_Shift, 0xffe1, {}, true, KEL_KEY_LEFT_SHIFT, 1},  // the key's own flag is set on press
      {Qt::Key_Shift, 0xffe2, Qt::ShiftModifier, true, KEL_KEY_RIGHT_SHIFT, 1},
      {Qt::Key_Shift, 0xffe1, Qt::ShiftModifier, false, KEL_KEY_LEFT_SHIFT, 0},  // and clear on release
      {Qt::Key_Control, 0xffe4, Qt::ShiftModifier, true, KEL_KEY_RIGHT_CONTROL, 3},
      {Qt::Key_Control, 0, {}, true, KEL_KEY_LEFT_CONTROL, 2},
      {Qt::Key_Alt, 0xffea, {}, true, KEL_KEY_RIGHT_OPTION, 4},
      {Qt::Key_Alt, 0xffe9, Qt::AltModifier, false, KEL_KEY_LEFT_OPTION, 0},
      {Qt::Key_Meta, 0xffe7, {}, true, KEL_KEY_LEFT_COMMAND, 8},
      {Qt::Key_Super_R, 0xffec, {}, true, KEL_KEY_RIGHT_COMMAND, 8},
      {Qt::Key_Super_L, 0xffeb, Qt::MetaModifier, false, KEL_KEY_LEFT_COMMAND, 0},
      {Qt::Key_CapsLock, 0xffe5, {}, true, KEL_KEY_CAPS_LOCK, 0},
      {Qt::Key_CapsLock, 0xffe5, {}, false, KEL_KEY_CAPS_LOCK, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    // The three numbers at the end are Qt's native scan code, virtual key and modifiers. The
    // keysym belongs in the middle one; in another place it would not be seen and each key would
    // count as a left one.
    QKeyEvent event(row.press ? QEvent::KeyPress : QEvent::KeyRelease, row.key, row.mods, 0, row.keysym, 0);
    auto got = modifierKeyFor(event, row.press);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->key, row.kind);
    EXPECT_EQ(got->action, row.press ? 0u : 2u);
    EXPECT_EQ(got->mods, row.kelMods);
  }
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  // An ordinary letter is declined, so a caller can try this mapping on any key and fall back to
  // the other one.
  EXPECT_FALSE(modifierKeyFor(letter, true));

  QKeyEvent nextGroup(QEvent::KeyPress, Qt::Key_unknown, Qt::AltModifier, 0, 0xfe08, 0);
  // Qt names this key only as unknown and the event has no text, which leaves the native code
  // 0xfe08, X11's key for the next layout group, to identify it.
  EXPECT_TRUE(switchesKeyboardLayout(nextGroup));
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0, 0xffe1, 0);
  EXPECT_FALSE(switchesKeyboardLayout(shift));
}

// ---- the pane view without a live pane ----

TEST(PaneKeyboardTest, SuperChordsGoToTheAppUnlessASequenceTakesThem) {
  PanelHostView view;
  PaneKeyboard& keys = view.keyboard();
  // Qt sends a ShortcutOverride before it fires a shortcut, and a widget that accepts it gets the
  // key as a normal press instead. takesShortcut decides that question, so it can be asked
  // directly, without a window or a pane.
  QKeyEvent ctrlT(QEvent::ShortcutOverride, Qt::Key_T, Qt::ControlModifier, "\x14");
  QKeyEvent superK(QEvent::ShortcutOverride, Qt::Key_K, Qt::MetaModifier, "k");
  QKeyEvent superJ(QEvent::ShortcutOverride, Qt::Key_J, Qt::MetaModifier, "j");
  EXPECT_TRUE(keys.takesShortcut(&ctrlT));
  EXPECT_FALSE(keys.takesShortcut(&superK));

  const std::vector<KeySequence> list = {
      {QUuid::createUuid(), *Shortcut::parse("cmd+k"), SequenceKind::esc, "b"},
      {QUuid::createUuid(), *Shortcut::parse("cmd+j"), SequenceKind::hex, "zz"},  // decodes to nothing
  };
  // Installed only after the first two checks, so the same superK event is judged once without a
  // sequence and once with one.
  keys.matchingKeySequence = [&](const Shortcut& chord) -> std::optional<KeySequence> {
    if (const KeySequence* s = matchingKeySequence(list, chord)) return *s;
    return std::nullopt;
  };
  EXPECT_TRUE(keys.takesShortcut(&superK));
  // Being bound is not enough: "zz" yields no bytes, so the pane has nothing to send and the chord
  // stays with the app.
  EXPECT_FALSE(keys.takesShortcut(&superJ));
}

TEST(PaneKeyboardTest, CompositionWithoutAPaneKeepsItsState) {
  PanelHostView view;
  QInputMethodEvent preedit(QString::fromUtf8("😀"), {});
  // No session is attached to the view, so the composition has to be kept by the keyboard itself,
  // with no renderer to show it.
  QApplication::sendEvent(&view, &preedit);
  EXPECT_EQ(view.keyboard().markedText(), QString::fromUtf8("😀"));
  EXPECT_EQ(view.keyboard().markedText().size(), 2);  // the marked range counts UTF-16 units
  // An event with no text at all ends the composition, and the marked text must be cleared even
  // though there is no terminal to tell.
  QInputMethodEvent cancel;
  QApplication::sendEvent(&view, &cancel);
  EXPECT_TRUE(view.keyboard().markedText().isEmpty());
  // Without a window the candidate window has nowhere to go.
  EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect());
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImEnabled).toBool());
  // Qt delivers input method events only to widgets with this attribute, so composing would stop
  // working without it, whatever the query above answers.
  EXPECT_TRUE(view.testAttribute(Qt::WA_InputMethodEnabled));
}

}  // namespace
}  // namespace orvanel
