// Keys as an X server delivers them (key codes and modifier state turned into Qt events by the
// xcb platform and its keymap) reach a real program as the bytes terminals send.
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <optional>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "key_recorder.hpp"
#include "keys/auto_repeat.hpp"
#include "keys/dead_key_guard.hpp"
#include "pane/pane_clipboard.hpp"
#include "pane/surface_view.hpp"
#include "x11_bells.hpp"
#include "x11_typist.hpp"

namespace orvanel {
namespace {

using testing::hex;

constexpr uint16_t kShift = XCB_MOD_MASK_SHIFT;
constexpr uint16_t kControl = XCB_MOD_MASK_CONTROL;
constexpr uint16_t kAlt = XCB_MOD_MASK_1;
constexpr uint16_t kSuper = XCB_MOD_MASK_4;

struct XKey {
  xcb_keysym_t keysym;
  uint16_t state = 0;
  xcb_keycode_t code = 0;  // the key itself, when the keysym is not the test keymap's
};

struct XRow {
  const char* what;
  XKey key;
  QByteArray bytes;
};

class KeysX11Test : public testing::KeyRecorderTest {
 protected:
  void SetUp() override {
    KeyRecorderTest::SetUp();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "needs the xcb platform";
    connection_ = x11->connection();
    symbols_ = xcb_key_symbols_alloc(connection_);
  }
  void TearDown() override {
    if (symbols_) xcb_key_symbols_free(symbols_);
    KeyRecorderTest::TearDown();
  }

  std::shared_ptr<PanelSession> x11Recorder(const char* modes) { return focused(recorder(modes)); }

  std::shared_ptr<PanelSession> focused(std::shared_ptr<PanelSession> s) {
    QWidget* window = windows_.back()->window.get();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    window_ = static_cast<xcb_window_t>(window->winId());
    return s;
  }

  xcb_keycode_t keycodeOf(const XKey& key) {
    if (key.code) return key.code;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, key.keysym);
    const xcb_keycode_t code = codes && codes[0] != XCB_NO_SYMBOL ? codes[0] : 0;
    free(codes);
    EXPECT_NE(code, 0) << std::hex << key.keysym;
    return code;
  }

  // One press or release sent to the window as the server would deliver it, in `key.state`: the
  // modifiers held before it.
  void send(const XKey& key, bool down) {
    xcb_key_press_event_t ev{};
    ev.response_type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    ev.detail = keycodeOf(key);
    ev.time = XCB_CURRENT_TIME;
    ev.root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    ev.event = window_;
    ev.same_screen = 1;
    ev.state = key.state;
    xcb_send_event(connection_, false, window_, down ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(connection_);
  }

  // A press and release; the release in `released` state when given (a modifier let go first).
  void click(const XKey& key, std::optional<uint16_t> released = std::nullopt) {
    send(key, true);
    send({key.keysym, released.value_or(key.state), key.code}, false);
  }

  void typeChord(xcb_keycode_t modifier, xcb_keycode_t key) {
    ASSERT_TRUE(typist_.type({{modifier, true}, {key, true}, {key, false}, {modifier, false}}));
  }

  void expectRows(const std::vector<XRow>& rows, const QByteArray& sentinel = ".", const XKey& sentinelKey = {'.'}) {
    for (const XRow& row : rows) {
      const QByteArray got = bytesOf([&] { click(row.key); }, [&] { click(sentinelKey); }, sentinel);
      EXPECT_EQ(hex(got), hex(row.bytes)) << row.what;
    }
  }

  xcb_connection_t* connection_ = nullptr;
  testing::X11Typist typist_;
  xcb_key_symbols_t* symbols_ = nullptr;
  xcb_window_t window_ = 0;
};

TEST_F(KeysX11Test, KeysFromTheServer) {
  auto s = x11Recorder("");
  int pastes = 0;
  int copies = 0;
  s->hostView()->onPasteRequested = [&] { ++pastes; };
  s->hostView()->onCopyRequested = [&] { ++copies; };
  const std::vector<KeySequence> sequences = {
      {QUuid::createUuid(), *Shortcut::parse("shift+cmd+]"), SequenceKind::text, "bracket"}};
  s->hostView()->keyboard().matchingKeySequence = [&](const Shortcut& chord) -> std::optional<KeySequence> {
    if (const KeySequence* match = matchingKeySequence(sequences, chord)) return *match;
    return std::nullopt;
  };
  expectRows({
      {"letter", {'a'}, "a"},
      {"Shift+a", {'a', kShift}, "A"},
      {"Shift+1", {'1', kShift}, "!"},
      {"Ctrl+c", {'c', kControl}, "\x03"},
      {"Ctrl+Shift+a", {'a', kControl | kShift}, "\x01"},
      {"Alt+b", {'b', kAlt}, "\x1b" "b"},
      {"keypad Enter", {0xff8d}, "\r"},
      {"F5", {0xffc2}, "\x1b[15~"},
      {"Super+k", {'k', kSuper}, ""},
      {"Super+Shift+] is the chord shift+cmd+]", {']', kSuper | kShift}, "bracket"},
      {"Shift+Insert", {0xff63, kShift}, ""},
      {"Ctrl+Shift+c", {'c', kControl | kShift}, ""},
  });
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(copies, 1);
}

// With a Russian layout active the C key types "с": Super+С must still be the chord cmd+c, as
// the server's keymap puts c on that key. Keys typing a Latin-1 character keep it.
TEST_F(KeysX11Test, ChordsOnKeysOfNonLatinLayoutsAreTheirLatinKeys) {
  const auto keycodeOf = [&](xcb_keysym_t sym) -> quint32 {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    const quint32 code = codes ? codes[0] : 0;
    free(codes);
    return code;
  };
  struct Row {
    const char16_t* typed;
    Qt::KeyboardModifiers mods;
    quint32 keycode;
    const char* chord;  // none: no chord
  };
  const quint32 c = keycodeOf('c');
  const quint32 bracket = keycodeOf(']');
  ASSERT_NE(c, 0u);
  const Row rows[] = {
      {u"\u0441", Qt::MetaModifier, c, "cmd+c"},
      {u"\u0421", Qt::MetaModifier | Qt::ShiftModifier, c, "shift+cmd+c"},
      {u"\u0441", Qt::ControlModifier | Qt::AltModifier, c, "ctrl+opt+c"},
      {u"\u044a", Qt::MetaModifier | Qt::ShiftModifier, bracket, "shift+cmd+]"},
      {u"\u0441", Qt::ShiftModifier, c, "shift+\u0441"},  // typing, not a command
      {u"\u0441", Qt::MetaModifier, 0, "cmd+\u0441"},     // no key to look up
      {u"\u00e4", Qt::MetaModifier, c, "cmd+\u00e4"},     // a Latin-1 layout's own letter
  };
  for (const Row& row : rows) {
    const QString typed = QString::fromUtf16(row.typed);
    SCOPED_TRACE(QStringLiteral("%1 on keycode %2").arg(typed).arg(row.keycode).toStdString());
    const QKeyEvent event(QEvent::KeyPress, typed.toUcs4().front(), row.mods, row.keycode, 0, 0, typed);
    const auto chord = Shortcut::from(event);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->text(), QString::fromUtf8(row.chord));
    EXPECT_EQ(Shortcut::codeOf(event), chord->code()) << "key presses match the chord they record";
  }
}

// Sees every key press the application delivers, and keeps those it takes from their receiver.
class KeyWatch final : public QObject {
 public:
  explicit KeyWatch(std::function<bool(const QKeyEvent&)> takes) : takes_(std::move(takes)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    return event->type() == QEvent::KeyPress && takes_(*static_cast<QKeyEvent*>(event));
  }

 private:
  std::function<bool(const QKeyEvent&)> takes_;
};

// Sets the server's keymap for a test (setxkbmap arguments), and the test keymap back afterwards.
class ServerLayout {
 public:
  explicit ServerLayout(const QStringList& args) {
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty()) return;
    QProcess query;
    query.start(QStringLiteral("setxkbmap"), {QStringLiteral("-query")});
    query.waitForFinished();
    QString layout;
    QString variant;
    QString options;
    for (const QString& line : QString::fromUtf8(query.readAllStandardOutput()).split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("layout:"))) layout = line.mid(7).trimmed();
      if (line.startsWith(QStringLiteral("variant:"))) variant = line.mid(8).trimmed();
      if (line.startsWith(QStringLiteral("options:"))) options = line.mid(8).trimmed();
    }
    // An option given is added to those in force; an empty one clears them first.
    previous_ = {QStringLiteral("-layout"), layout, QStringLiteral("-variant"), variant,
                 QStringLiteral("-option"), QString(), QStringLiteral("-option"), options};
    set_ = !layout.isEmpty() && set(QStringList{QStringLiteral("-option"), QString()} + args);
  }
  ~ServerLayout() {
    if (set_) set(previous_);
  }
  bool isSet() const { return set_; }

 private:
  static bool set(const QStringList& args) {
    const std::vector<xcb_keysym_t> before = serverKeysyms();
    if (QProcess::execute(QStringLiteral("setxkbmap"), args) != 0) return false;
    const std::vector<xcb_keysym_t> after = serverKeysyms();
    // Not a dead key: the input method of a pane that has the keyboard would hold on to it.
    const auto dead = [](xcb_keysym_t sym) { return sym >= 0xfe50 && sym <= 0xfe93; };
    for (size_t code = 0; code < after.size(); ++code) {
      if (after[code] != before[code] && !dead(after[code])) {
        return platformReads(static_cast<xcb_keycode_t>(code), after[code]);
      }
    }
    return true;
  }

  // Each key's keysym without modifiers, in the keymap the server holds now.
  static std::vector<xcb_keysym_t> serverKeysyms() {
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    std::vector<xcb_keysym_t> out(256);
    for (size_t code = 8; code < out.size(); ++code) {
      out[code] = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(code), 0);
    }
    xcb_key_symbols_free(symbols);
    return out;
  }

  // The platform reloads its keymap when the server says it changed: until then it reads the
  // keys in the old one. Waits until a key the change moved reads as the server's. The platform
  // hands the key to the window that has the keyboard, if any: the watch keeps it from there.
  static bool platformReads(xcb_keycode_t code, xcb_keysym_t sym) {
    QWidget probe;
    probe.resize(10, 10);
    probe.show();
    if (!QTest::qWaitForWindowExposed(&probe)) return false;
    std::optional<quint32> read;
    KeyWatch watch([&](const QKeyEvent& key) {
      if (key.nativeScanCode() != code) return false;
      read = key.nativeVirtualKey();
      return true;
    });
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto window = static_cast<xcb_window_t>(probe.winId());
    return testing::waitFor([&] {
      if (read == sym) return true;
      read.reset();
      xcb_key_press_event_t ev{};
      ev.response_type = XCB_KEY_PRESS;
      ev.detail = code;
      ev.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      ev.event = window;
      ev.same_screen = 1;
      xcb_send_event(c, false, window, XCB_EVENT_MASK_KEY_PRESS, reinterpret_cast<const char*>(&ev));
      xcb_flush(c);
      return testing::waitFor([&] { return read.has_value(); }, 2000) && read == sym;
    });
  }
  QStringList previous_;
  bool set_ = false;
};

// With only a Russian layout in the keymap no layout puts a Latin letter on any key: Control+С
// must still be Control+C (an interrupt), Control+Shift+С still copies, and Super+С is the chord
// cmd+c, by the key's place on the keyboard.
TEST_F(KeysX11Test, ControlAndSuperWithOnlyANonLatinLayout) {
  constexpr xcb_keycode_t kC = 54, kBracketLeft = 34, kDigitOne = 10;
  ServerLayout ru({QStringLiteral("-layout"), QStringLiteral("ru")});
  if (!ru.isSet()) GTEST_SKIP() << "needs setxkbmap";
  auto s = x11Recorder("");
  int copies = 0;
  s->hostView()->onCopyRequested = [&] { ++copies; };
  expectRows(
      {
          {"С", {0, 0, kC}, "\xd1\x81"},
          {"Ctrl+С", {0, kControl, kC}, "\x03"},
          {"Ctrl+Х", {0, kControl, kBracketLeft}, "\x1b"},
          {"Alt+С", {0, kAlt, kC}, "\x1b\xd1\x81"},
          {"Ctrl+Shift+С copies", {0, kControl | kShift, kC}, ""},
      },
      "1", {0, 0, kDigitOne});
  EXPECT_EQ(copies, 1);

  const QKeyEvent superEs(QEvent::KeyPress, 0x0421, Qt::MetaModifier, kC, 0x6d3, 0, QStringLiteral("\u0441"));
  const auto chord = Shortcut::from(superEs);
  ASSERT_TRUE(chord);
  EXPECT_EQ(chord->text(), QStringLiteral("cmd+c"));
  EXPECT_EQ(Shortcut::codeOf(superEs), chord->code());
}

// A Shift chord is written with the key's own character in the active layout: on a German
// keyboard Shift+8 types "(", and Super+Shift+8 is shift+cmd+8 (a US keyboard's Shift+9 is "(").
TEST_F(KeysX11Test, ShiftChordsTakeTheKeysCharacterInTheActiveLayout) {
  ServerLayout de({QStringLiteral("-layout"), QStringLiteral("de")});
  if (!de.isSet()) GTEST_SKIP() << "needs setxkbmap";
  struct Row {
    quint32 keycode;
    const char16_t* typed;
    Qt::KeyboardModifiers mods;
    const char16_t* chord;
  };
  constexpr auto kShiftSuper = Qt::ShiftModifier | Qt::MetaModifier;
  const Row rows[] = {
      {17, u"(", kShiftSuper, u"shift+cmd+8"},
      {11, u"\"", kShiftSuper, u"shift+cmd+2"},
      {20, u"?", kShiftSuper, u"shift+cmd+\u00df"},
      {60, u":", Qt::ShiftModifier | Qt::ControlModifier, u"ctrl+shift+."},
      {38, u"A", kShiftSuper, u"shift+cmd+a"},
      {0, u"(", kShiftSuper, u"shift+cmd+9"},  // no key to look up: the US keyboard's
  };
  for (const Row& row : rows) {
    const QString typed = QString::fromUtf16(row.typed);
    SCOPED_TRACE(QStringLiteral("%1 on keycode %2").arg(typed).arg(row.keycode).toStdString());
    const QKeyEvent event(QEvent::KeyPress, QChar::toUpper(typed.toUcs4().front()), row.mods, row.keycode, 0, 0, typed);
    const auto chord = Shortcut::from(event);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->text(), QString::fromUtf16(row.chord));
    EXPECT_EQ(Shortcut::codeOf(event), chord->code());
  }
}

// A French keyboard types digits only with Shift; its number row still offers the digit chords,
// as the caps read, for presses whose own chord is bound to nothing: Super+& selects space 1 and
// Super+à resets the font size, while Super+- on the 6 key stays the smaller font.
TEST_F(KeysX11Test, DigitChordsOnANumberRowThatTypesDigitsWithShift) {
  ServerLayout fr({QStringLiteral("-layout"), QStringLiteral("fr")});
  if (!fr.isSet()) GTEST_SKIP() << "needs setxkbmap";
  struct Row {
    quint32 keycode;
    int qtKey;
    const char16_t* typed;
    Qt::KeyboardModifiers mods;
    const char* chord;
    const char* digit;  // none: no digit chord
  };
  const Row rows[] = {
      {10, Qt::Key_Ampersand, u"&", Qt::MetaModifier, "cmd+&", "cmd+1"},
      {19, Qt::Key_Agrave, u"\u00e0", Qt::MetaModifier, "cmd+\u00e0", "cmd+0"},
      {15, Qt::Key_Minus, u"-", Qt::MetaModifier, "cmd+-", "cmd+6"},
      {11, Qt::Key_Eacute, u"\u00e9", Qt::ControlModifier | Qt::AltModifier, "ctrl+opt+\u00e9", "ctrl+opt+2"},
      {10, Qt::Key_1, u"1", Qt::MetaModifier | Qt::ShiftModifier, "shift+cmd+&", "shift+cmd+1"},
      {21, Qt::Key_Equal, u"=", Qt::MetaModifier, "cmd+=", nullptr},  // off the number row
      {24, Qt::Key_A, u"a", Qt::MetaModifier, "cmd+a", nullptr},
      {10, Qt::Key_1, u"1", Qt::ShiftModifier, "shift+1", nullptr},  // typing, not a command
  };
  for (const Row& row : rows) {
    const QString typed = QString::fromUtf16(row.typed);
    SCOPED_TRACE(QStringLiteral("%1 on keycode %2").arg(typed).arg(row.keycode).toStdString());
    const QKeyEvent event(QEvent::KeyPress, row.qtKey, row.mods, row.keycode, 0, 0, typed);
    const auto chord = Shortcut::from(event);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->text(), QString::fromUtf8(row.chord)) << "the recorder and key sequences keep the key's own";
    EXPECT_EQ(Shortcut::codeOf(event), chord->code());
    const auto digit = Shortcut::digitCodeOf(event);
    if (!row.digit) {
      EXPECT_FALSE(digit);
    } else {
      EXPECT_EQ(digit, Shortcut::parse(QString::fromUtf8(row.digit))->code());
    }
  }
}

// The platform composes whatever key follows a dead key; a key held with Control, Alt or Super is
// a command instead: after a stray dead key Control+C still interrupts, and Control+A in a text
// field still selects all.
TEST_F(KeysX11Test, ACommandKeyAfterADeadKeyIsTheCommand) {
  constexpr xcb_keycode_t kDeadAcute = 48, kA = 38, kC = 54, kE = 26, kX = 53, kPeriod = 60;
  ServerLayout intl({QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("intl")});
  if (!intl.isSet()) GTEST_SKIP() << "needs setxkbmap";
  DeadKeyGuard guard;
  x11Recorder("");
  struct Row {
    const char* what;
    std::vector<XKey> keys;
    QByteArray bytes;
  };
  const Row rows[] = {
      {"´ e composes", {{0, 0, kDeadAcute}, {0, 0, kE}}, "\xc3\xa9"},
      {"´ Ctrl+c", {{0, 0, kDeadAcute}, {0, kControl, kC}}, "\x03"},
      {"´ Alt+e", {{0, 0, kDeadAcute}, {0, kAlt, kE}}, "\x1b" "e"},
      {"´ Ctrl+c e: nothing left pending", {{0, 0, kDeadAcute}, {0, kControl, kC}, {0, 0, kE}}, "\x03" "e"},
  };
  for (const Row& row : rows) {
    const QByteArray got = bytesOf(
        [&] {
          for (const XKey& key : row.keys) click(key);
        },
        [&] { click({0, 0, kPeriod}); }, ".");
    if (&row == &rows[0] && got != row.bytes) GTEST_SKIP() << "no compose table for this locale";
    EXPECT_EQ(hex(got), hex(row.bytes)) << row.what;
  }

  QWidget window;
  auto* field = new QLineEdit(QStringLiteral("abc"), &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  window_ = static_cast<xcb_window_t>(window.winId());
  for (const XKey& key : std::vector<XKey>{{0, 0, kDeadAcute}, {0, kControl, kA}, {0, 0, kX}}) click(key);
  EXPECT_TRUE(testing::waitFor([&] { return field->text() == QStringLiteral("x"); })) << field->text().toStdString();
}

// Super is the app's command key, never text, yet input methods that read only Control and Alt
// took Super+D for a d: while the platform filters a Super chord the focus takes no input
// method, in a pane and in a text field alike, and takes one again right after.
TEST_F(KeysX11Test, ASuperChordPassesTheInputMethodBy) {
  constexpr xcb_keycode_t kD = 40;
  DeadKeyGuard guard;
  auto s = x11Recorder("");
  QWidget window;
  auto* field = new QLineEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto acceptsInputMethod = [] {
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &query);
    return query.value(Qt::ImEnabled).toBool();
  };
  const auto press = [&](uint16_t state) {
    xcb_key_press_event_t ev{};
    ev.response_type = XCB_KEY_PRESS;
    ev.detail = kD;
    ev.state = state;
    guard.nativeEventFilter("xcb_generic_event_t", &ev, nullptr);
  };
  for (QWidget* target : {static_cast<QWidget*>(s->hostView()), static_cast<QWidget*>(field)}) {
    SCOPED_TRACE(target->metaObject()->className());
    target->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(target->window()));
    target->setFocus();
    ASSERT_TRUE(testing::waitFor([&] { return QGuiApplication::focusObject() == target; }));
    ASSERT_TRUE(acceptsInputMethod());
    press(kSuper | kShift);
    EXPECT_FALSE(acceptsInputMethod());
    EXPECT_TRUE(testing::waitFor(acceptsInputMethod)) << "on again after the key";
    press(kControl);
    press(kAlt);
    press(kShift);
    EXPECT_TRUE(acceptsInputMethod()) << "other chords are the input method's to see";
  }
}

TEST_F(KeysX11Test, RightHandModifierKeys) {
  x11Recorder("\\033[>11u");
  expectRows(
      {
          {"Right Shift", {0xffe2}, "\x1b[57447;2u\x1b[57447;1:3u"},
          {"Left Control", {0xffe3}, "\x1b[57442;5u\x1b[57442;1:3u"},
          {"Right Control", {0xffe4}, "\x1b[57448;5u\x1b[57448;1:3u"},
      },
      "\x1b[46u\x1b[46;1:3u");
}

// Typing into a pane whose program never reads, once 64 MiB wait for it: each key or text that
// types sounds once, as a refused paste does, instead of going nowhere without a sign. Releases
// and modifier keys (reported in this kitty mode) are dropped too, without a sound of their own.
TEST_F(KeysX11Test, KeysAndTextAPaneRefusesSoundOnceEach) {
  testing::X11Bells bells;
  ASSERT_TRUE(bells.listening()) << "needs the server's XKB extension";
  auto s = focused(started());
  ASSERT_TRUE(s->sendText("stty raw -echo; printf '\\033[>11u'; exec sleep 1000\n"));
  ASSERT_TRUE(testing::waitFor([&] { return s->foregroundProcessName(true) == QLatin1String("sleep"); }));
  for (qsizetype n = qsizetype(64) << 20; n >= 1; n /= 2) {
    const QByteArray chunk(n, 'x');
    while (s->sendText(chunk)) {
    }
  }
  const int before = bells.count();
  click({0xffe1});  // Shift
  click({'a'});
  click({'a', kShift});
  click({0xff0d});  // Return
  EXPECT_TRUE(testing::waitFor([&] { return bells.count() >= before + 3; })) << bells.count() - before;

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("\u00e9"));
  QCoreApplication::sendEvent(s->hostView(), &commit);
  QInputMethodEvent preedit(QStringLiteral("\u304b"), {});
  QCoreApplication::sendEvent(s->hostView(), &preedit);
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("\u304b"));
  QCoreApplication::sendEvent(s->hostView(), &composed);
  // The paste's sound comes last: every sound before it has reached the server by then.
  EXPECT_FALSE(pasteText(*s, QStringLiteral("x")));
  EXPECT_TRUE(testing::waitFor([&] { return bells.count() >= before + 6; })) << bells.count() - before;
  EXPECT_EQ(bells.count() - before, 6);
  EXPECT_TRUE(s->hangupChild());
}

// An Alt key set up to choose the third level types that level's character, never ESC first,
// whether Alt acts as Meta or not; the Alt key left as Alt sends ESC before the key only when Alt
// acts as Meta. Typed by the server, so that its keymap says which key chooses what.
TEST_F(KeysX11Test, AnAltKeyThatChoosesTheThirdLevel) {
  constexpr xcb_keycode_t kLeftAlt = 64, kRightAlt = 108, kQ = 24, kPeriod = 60;
  auto s = x11Recorder("");
  struct Row {
    const char* what;
    xcb_keycode_t alt;
    QByteArray meta;   // Alt acts as Meta
    QByteArray plain;  // it does not
  };
  const struct {
    QStringList layout;
    std::vector<Row> rows;
  } setups[] = {
      {{"-layout", "us", "-option", "lv3:lalt_switch"},
       {{"left Alt chooses the third level: q has none", kLeftAlt, "q", "q"},
        {"right Alt is Alt", kRightAlt, "\x1bq", "q"}}},
      {{"-layout", "de"},
       {{"right Alt chooses the third level", kRightAlt, "@", "@"}, {"left Alt is Alt", kLeftAlt, "\x1bq", "q"}}},
      {{"-layout", "de", "-option", "lv3:ralt_alt"},
       {{"right Alt is Alt", kRightAlt, "\x1bq", "q"}, {"left Alt is Alt", kLeftAlt, "\x1bq", "q"}}},
      {{"-layout", "de", "-option", "lv3:lalt_switch"},
       {{"left Alt chooses the third level", kLeftAlt, "@", "@"},
        {"right Alt chooses it too", kRightAlt, "@", "@"}}},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.layout.join(QLatin1Char(' ')).toStdString());
    ServerLayout layout(setup.layout);
    if (!layout.isSet()) GTEST_SKIP() << "needs setxkbmap";
    for (bool meta : {true, false}) {
      s->hostView()->keyboard().altIsMeta = meta;
      for (const Row& row : setup.rows) {
        const QByteArray got =
            bytesOf([&] { typeChord(row.alt, kQ); }, [&] { typist_.type({{kPeriod, true}, {kPeriod, false}}); }, ".");
        EXPECT_EQ(hex(got), hex(meta ? row.meta : row.plain)) << row.what << (meta ? ", Alt as Meta" : "");
      }
    }
  }
}

// A key's release reports the code its press did, though Shift went up first or the layout
// turned the key into another character by then: else a program tracking held keys sees one
// stay down.
TEST_F(KeysX11Test, AReleaseReportsTheKeyItsPressDid) {
  x11Recorder("\\033[>10u");
  const struct {
    const char* what;
    XKey key;
    uint16_t released;
    QByteArray bytes;
  } rows[] = {
      {"Shift+1, Shift up first", {'1', kShift}, 0, "\x1b[33;2u\x1b[33;1:3u"},
      {"Shift+a, Shift up first", {'a', kShift}, 0, "\x1b[97;2u\x1b[97;1:3u"},
      {"a, Shift down before its release", {'a'}, kShift, "\x1b[97u\x1b[97;2:3u"},
  };
  for (const auto& row : rows) {
    const QByteArray got = bytesOf([&] { click(row.key, row.released); }, [&] { click({'.'}); }, "\x1b[46u\x1b[46;1:3u");
    EXPECT_EQ(hex(got), hex(row.bytes)) << row.what;
  }
}

// A key whose press the app took, for a copy, a paste, an action, a key sequence or a Super
// chord, goes up with no release for the program, in whatever order the keys come up: the program
// never saw it go down. Modifier keys report as ever, and a key held across the chord still
// reports its release.
TEST_F(KeysX11Test, AKeyTheAppTookSendsNoRelease) {
  constexpr xcb_keysym_t kShiftL = 0xffe1, kControlL = 0xffe3, kSuperL = 0xffeb, kInsert = 0xff63;
  auto s = x11Recorder("\\033[>11u");
  int copies = 0;
  int pastes = 0;
  int actions = 0;
  s->hostView()->onCopyRequested = [&] { ++copies; };
  s->hostView()->onPasteRequested = [&] { ++pastes; };
  s->hostView()->keyboard().performAction = [&](const Shortcut& chord) {
    if (chord.text() != QStringLiteral("ctrl+shift+t")) return false;
    ++actions;
    return true;
  };
  const std::vector<KeySequence> sequences = {
      {QUuid::createUuid(), *Shortcut::parse("ctrl+shift+k"), SequenceKind::text, "seq"}};
  s->hostView()->keyboard().matchingKeySequence = [&](const Shortcut& chord) -> std::optional<KeySequence> {
    if (const KeySequence* match = matchingKeySequence(sequences, chord)) return *match;
    return std::nullopt;
  };
  struct Step {
    XKey key;  // its state: the modifiers down before it
    bool down;
  };
  const auto steps = [&](xcb_keysym_t chordKey, uint16_t chordMods, bool chordKeyUpFirst) {
    // Control, then Shift, go down before the key and up in the same order.
    std::vector<Step> out;
    uint16_t held = 0;
    for (const auto& [sym, mod] : {std::pair{kControlL, kControl}, std::pair{kShiftL, kShift}}) {
      if (!(chordMods & mod)) continue;
      out.push_back({{sym, held}, true});
      held |= mod;
    }
    out.push_back({{chordKey, held}, true});
    if (chordKeyUpFirst) out.push_back({{chordKey, held}, false});
    for (const auto& [sym, mod] : {std::pair{kControlL, kControl}, std::pair{kShiftL, kShift}}) {
      if (!(chordMods & mod)) continue;
      out.push_back({{sym, held}, false});
      held &= ~mod;
    }
    if (!chordKeyUpFirst) out.push_back({{chordKey, held}, false});
    return out;
  };
  const QByteArray ctrlShift = "\x1b[57442;5u\x1b[57441;6u";
  const QByteArray ctrlShiftUp = "\x1b[57442;2:3u\x1b[57441;1:3u";
  const QByteArray shift = "\x1b[57441;2u\x1b[57441;1:3u";
  const struct {
    const char* what;
    std::vector<Step> steps;
    QByteArray bytes;
  } rows[] = {
      {"Ctrl+Shift+C, C up last", steps('c', kControl | kShift, false), ctrlShift + ctrlShiftUp},
      {"Ctrl+Shift+C, C up first", steps('c', kControl | kShift, true), ctrlShift + ctrlShiftUp},
      {"Ctrl+Shift+V, V up last", steps('v', kControl | kShift, false), ctrlShift + ctrlShiftUp},
      {"Shift+Insert, Insert up last", steps(kInsert, kShift, false), shift},
      {"an action's Ctrl+Shift+T", steps('t', kControl | kShift, false), ctrlShift + ctrlShiftUp},
      {"a key sequence's Ctrl+Shift+K", steps('k', kControl | kShift, false), ctrlShift + "seq" + ctrlShiftUp},
      {"Super+K, Super up first",
       {{{kSuperL, 0}, true}, {{'k', kSuper}, true}, {{kSuperL, kSuper}, false}, {{'k', 0}, false}},
       "\x1b[57444;9u\x1b[57444;1:3u"},
      {"a held across Ctrl+Shift+C",
       [&] {
         std::vector<Step> out = {{{'a'}, true}};
         for (const Step& step : steps('c', kControl | kShift, false)) out.push_back(step);
         out.push_back({{'a'}, false});
         return out;
       }(),
       "\x1b[97u" + ctrlShift + ctrlShiftUp + "\x1b[97;1:3u"},
  };
  for (const auto& row : rows) {
    const QByteArray got = bytesOf(
        [&] {
          for (const Step& step : row.steps) send(step.key, step.down);
        },
        [&] { click({'.'}); }, "\x1b[46u\x1b[46;1:3u");
    EXPECT_EQ(hex(got), hex(row.bytes)) << row.what;
  }
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(pastes, 2);
  EXPECT_EQ(actions, 1);
}

// The server, asked to, repeats a held key as presses only, with one release when it comes up:
// each press of a key still down goes out as its repeat. Before, the platform told the server's
// release and press pairs apart from real ones only when the press had already been read, and a
// program that asked for releases saw a held key go up and down.
TEST_F(KeysX11Test, AHeldKeyRepeatsAsPressesOnly) {
  ASSERT_TRUE(useDetectableAutoRepeat());
  x11Recorder("\\033[>3u");
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, 'a');
  ASSERT_TRUE(codes);
  const xcb_keycode_t a = codes[0];
  free(codes);
  xcb_timestamp_t time = 0;
  const auto send = [&](xcb_keycode_t code, bool down, uint16_t state = 0, xcb_timestamp_t step = 0) {
    xcb_key_press_event_t ev{};
    ev.response_type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    ev.detail = code;
    ev.state = state;
    ev.time = time += step;
    ev.root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    ev.event = window_;
    ev.same_screen = 1;
    xcb_send_event(connection_, false, window_, down ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(connection_);
  };
  const QByteArray got = bytesOf(
      [&] {
        for (bool down : {true, true, true, false}) send(a, down);
      },
      [&] { click({'.'}); }, ".\x1b[46;1:3u");
  EXPECT_EQ(hex(got), hex("a\x1b[97;1:2u\x1b[97;1:2u\x1b[97;1:3u"));

  // A key let go while Super is down sends no release, but is up: its next press, a moment
  // later, is a press.
  const QByteArray again = bytesOf(
      [&] {
        send(a, true, 0, 1000);
        send(a, false, XCB_MOD_MASK_4, 100);
        send(a, true, 0, 100);
        send(a, false, 0, 100);
      },
      [&] { click({'.'}); }, ".\x1b[46;1:3u");
  EXPECT_EQ(hex(again), hex("aa\x1b[97;1:3u"));

  // Held down on the server itself, which repeats it: presses and repeats only, one release.
  constexpr xcb_keycode_t kPeriod = 60;
  const QByteArray repeat = "\x1b[97;1:2u";
  const QByteArray held = bytesOf(
      [&] {
        ASSERT_TRUE(typist_.type({{a, true}}));
        EXPECT_TRUE(testing::waitFor([&] { return recorded().mid(seen_).count(repeat) >= 3; }));
        typist_.type({{a, false}});
      },
      [&] { typist_.type({{kPeriod, true}, {kPeriod, false}}); }, ".\x1b[46;1:3u");
  const qsizetype repeats = held.count(repeat);
  EXPECT_GE(repeats, 3);
  EXPECT_EQ(hex(held), hex("a" + repeat.repeated(repeats) + "\x1b[97;1:3u"));
}

}  // namespace
}  // namespace orvanel
