// Keys typed on a pane view reach a real program on a real pty as the bytes terminals send:
// QTest drives the view, the core encodes under the modes the program set, and the program
// (cat on a raw tty) writes what it read into a file.
#include <QAction>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QShortcut>

#include <gtest/gtest.h>

#include "key_recorder.hpp"
#include "capi/kel_render_state.h"
#include "pane/surface_view.hpp"

namespace orvanel {
namespace {

using testing::hex;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;

// One key press as QTest makes it; `text` replaces QTest's own text where X11 gives another.
struct Press {
  Qt::Key key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  // Null leaves the text to QTest. A set value is read as UTF-8 and sent with the event, so
  // {Key_C, C, "\x03"} arrives carrying the control character itself.
  const char* text = nullptr;
};

// Both branches send a full click, press and then release, and QTest also presses and releases the
// modifier keys around it. Modes that report releases or modifier keys therefore see several
// events for one call.
void press(QWidget* view, const Press& p) {
  if (p.text) {
    QTest::sendKeyEvent(QTest::Click, view, p.key, QString::fromUtf8(p.text), p.mods);
  } else {
    QTest::keyClick(view, p.key, p.mods);
  }
}

struct Row {
  // Printed when the row fails, since the loop checks many rows on one source line.
  const char* what;
  Press key;
  // Empty means the press must send nothing. A literal converted to QByteArray ends at its first
  // NUL, so the Ctrl+Space row has to give the length: QByteArray("\0", 1).
  QByteArray bytes;
};

class KeysLiveTest : public testing::KeyRecorderTest {
 protected:
  // Reads what earlier events sent, such as input method commits: it adds no keys of its own and
  // only types the period that ends the read. A composition must not be open, because the pane
  // swallows keys then and the sentinel would not arrive.
  QByteArray takeUntilSentinel(QWidget* view, const QByteArray& sentinelBytes) {
    return bytesOf([] {}, [&] { press(view, {Qt::Key_Period}); }, sentinelBytes);
  }

  // Runs the rows in order on one recorder, each followed by a period that marks its end. The
  // caller passes another sentinel when the mode under test changes what a period sends.
  void expectRows(PanelSession& s, const std::vector<Row>& rows, const QByteArray& sentinel = ".") {
    QWidget* view = s.hostView();
    for (const Row& row : rows) {
      const QByteArray got = bytesOf([&] { press(view, row.key); }, [&] { press(view, {Qt::Key_Period}); }, sentinel);
      // Compared as hex, so a failure shows control bytes such as 1b legibly.
      EXPECT_EQ(hex(got), hex(row.bytes)) << row.what;
    }
  }
};

// Short names for the tables, joined with |: C | A is Ctrl+Alt. M is Qt's MetaModifier, the key
// the row labels call Super.
const auto C = Qt::ControlModifier;
const auto S = Qt::ShiftModifier;
const auto A = Qt::AltModifier;
const auto M = Qt::MetaModifier;

TEST_F(KeysLiveTest, LegacyBytes) {
  // An empty mode string leaves the terminal as it started, so these rows are the encodings a
  // program gets without asking for anything.
  auto s = recorder("");
  int copies = 0;
  int pastes = 0;
  // The copy and paste chords send no bytes, which a lost key would also show. The counters prove
  // that the pane acted on them.
  s->hostView()->onCopyRequested = [&] { ++copies; };
  s->hostView()->onPasteRequested = [&] { ++pastes; };
  // Control clears the upper bits of a character: [ is 0x5b, and 0x5b & 0x1f is 0x1b. In the CSI
  // forms the modifier parameter is 1 plus Shift 1, Alt 2, Control 4, so Ctrl+Up carries 5. "\x1b"
  // "b" is split because a hex escape takes every hex digit after it and would swallow the b.
  expectRows(*s, {
                     {"letter", {Qt::Key_A}, "a"},
                     {"Shift+A", {Qt::Key_A, S, "A"}, "A"},
                     {"Ctrl+C", {Qt::Key_C, C}, "\x03"},
                     {"Ctrl+C as X11 gives it", {Qt::Key_C, C, "\x03"}, "\x03"},
                     {"Ctrl+[", {Qt::Key_BracketLeft, C}, "\x1b"},
                     {"Ctrl+Space", {Qt::Key_Space, C}, QByteArray("\0", 1)},
                     {"Alt+b: Meta", {Qt::Key_B, A}, "\x1b" "b"},
                     {"Ctrl+Alt+a", {Qt::Key_A, C | A}, "\x1b\x01"},
                     {"Alt+Return", {Qt::Key_Return, A}, "\x1b\r"},
                     {"e acute", {Qt::Key_Eacute, {}, "é"}, "\xc3\xa9"},
                     {"Cyrillic zhe", {Qt::Key(0x0416), {}, "ж"}, "\xd0\xb6"},
                     {"Return", {Qt::Key_Return}, "\r"},
                     {"keypad Enter", {Qt::Key_Enter, Qt::KeypadModifier}, "\r"},
                     {"Tab", {Qt::Key_Tab}, "\t"},
                     {"Shift+Tab", {Qt::Key_Backtab, S}, "\x1b[Z"},
                     {"Backspace", {Qt::Key_Backspace}, "\x7f"},
                     {"Escape", {Qt::Key_Escape}, "\x1b"},
                     {"Up", {Qt::Key_Up}, "\x1b[A"},
                     {"Left", {Qt::Key_Left}, "\x1b[D"},
                     {"Ctrl+Up", {Qt::Key_Up, C}, "\x1b[1;5A"},
                     {"Home", {Qt::Key_Home}, "\x1b[H"},
                     {"End", {Qt::Key_End}, "\x1b[F"},
                     {"Page Up", {Qt::Key_PageUp}, "\x1b[5~"},
                     {"Delete", {Qt::Key_Delete}, "\x1b[3~"},
                     {"Insert", {Qt::Key_Insert}, "\x1b[2~"},
                     {"F1", {Qt::Key_F1}, "\x1bOP"},
                     {"F4", {Qt::Key_F4}, "\x1bOS"},
                     {"F5", {Qt::Key_F5}, "\x1b[15~"},
                     {"Shift+F5", {Qt::Key_F5, S}, "\x1b[15;2~"},
                     {"F12", {Qt::Key_F12}, "\x1b[24~"},
                     {"Super+K never reaches the shell", {Qt::Key_K, M}, ""},
                     {"Ctrl+Shift+C copies", {Qt::Key_C, C | S}, ""},
                     {"Ctrl+Shift+V pastes", {Qt::Key_V, C | S}, ""},
                     {"Shift+Insert pastes", {Qt::Key_Insert, S}, ""},
                 });
  EXPECT_EQ(copies, 1);
  // Two rows paste, Ctrl+Shift+V and Shift+Insert, while plain Insert above sends its own sequence
  // and must not count.
  EXPECT_EQ(pastes, 2);
}

TEST_F(KeysLiveTest, ApplicationCursorKeys) {
  // The doubled backslash keeps \033 as text up to the shell's printf, which turns it into ESC.
  auto s = recorder("\\033[?1h");
  // Needs no wait: the mode sequence is printed ahead of READY42, so once that text is on screen
  // the terminal has already handled the mode.
  EXPECT_TRUE(kel_surface_mode_bits(s->surface()) & KEL_MODE_APP_CURSOR);
  // The mode swaps ESC [ for ESC O on the unmodified arrows, Home and End. A modifier needs a
  // parameter, which only the CSI form has room for, so Shift+Up stays ESC [1;2A with 2 = 1 +
  // Shift 1.
  expectRows(*s, {
                     {"Up", {Qt::Key_Up}, "\x1bOA"},
                     {"Down", {Qt::Key_Down}, "\x1bOB"},
                     {"Right", {Qt::Key_Right}, "\x1bOC"},
                     {"Left", {Qt::Key_Left}, "\x1bOD"},
                     {"Home", {Qt::Key_Home}, "\x1bOH"},
                     {"End", {Qt::Key_End}, "\x1bOF"},
                     {"Shift+Up keeps the CSI form", {Qt::Key_Up, S}, "\x1b[1;2A"},
                     {"Page Up is not a cursor key", {Qt::Key_PageUp}, "\x1b[5~"},
                 });
}

TEST_F(KeysLiveTest, KittyDisambiguate) {
  auto s = recorder("\\033[>1u");
  // The reports are ESC [ codepoint ; modifiers u: a is 97, Control gives 1 + 4 = 5, Alt 1 + 2 =
  // 3, and both together 7. Escape becomes 27u so that it can't be mistaken for the start of a
  // sequence, while plain Return keeps its old byte.
  expectRows(*s, {
                     {"letter", {Qt::Key_A}, "a"},
                     {"Shift+A", {Qt::Key_A, S, "A"}, "A"},
                     {"Ctrl+a", {Qt::Key_A, C}, "\x1b[97;5u"},
                     {"Alt+a: the kitty form, no ESC prefix", {Qt::Key_A, A}, "\x1b[97;3u"},
                     {"Ctrl+Alt+a", {Qt::Key_A, C | A}, "\x1b[97;7u"},
                     {"Escape", {Qt::Key_Escape}, "\x1b[27u"},
                     {"Return", {Qt::Key_Return}, "\r"},
                     {"Ctrl+Return", {Qt::Key_Return, C}, "\x1b[13;5u"},
                     {"Shift+Tab", {Qt::Key_Backtab, S}, "\x1b[Z"},
                     {"Up", {Qt::Key_Up}, "\x1b[A"},
                     {"F5", {Qt::Key_F5}, "\x1b[15~"},
                 });
}

TEST_F(KeysLiveTest, KittyReportsEveryKeyWithReleases) {
  // Disambiguate, event types and all keys as escape codes: modifier keys and releases show.
  auto s = recorder("\\033[>11u");
  // A period now sends a press and a release: 46 is its codepoint, 1 means no modifiers and :3
  // marks a release. The sentinel must hold both, or the release would be left over and counted as
  // the next row's bytes.
  const QByteArray sentinel = "\x1b[46u\x1b[46;1:3u";
  // Shift+A traces as Shift down (57441;2), a down (97;2), a up (97;2:3), Shift up (57441;1:3).
  // The modifier field counts Shift in the key's own press and drops it in its own release.
  // Return, unlike under plain disambiguation, is an escape code here.
  expectRows(*s,
             {
                 {"Return", {Qt::Key_Return}, "\x1b[13u\x1b[13;1:3u"},
                 {"Shift+A", {Qt::Key_A, S, "A"}, "\x1b[57441;2u\x1b[97;2u\x1b[97;2:3u\x1b[57441;1:3u"},
                 {"Ctrl+c", {Qt::Key_C, C}, "\x1b[57442;5u\x1b[99;5u\x1b[99;5:3u\x1b[57442;1:3u"},
                 {"Caps Lock", {Qt::Key_CapsLock}, "\x1b[57358u\x1b[57358;1:3u"},
                 {"F2", {Qt::Key_F2}, "\x1b[Q\x1b[1;1:3Q"},
             },
             sentinel);
}

TEST_F(KeysLiveTest, ModifyOtherKeys) {
  auto s = recorder("\\033[>4;2m");
  // The form is ESC [27; modifiers ; codepoint ~, so Ctrl+Shift is 1 + 4 + 1 = 6. The codepoint
  // stays 97 for Ctrl+Shift+A, although the event's text is the control character 0x01.
  expectRows(*s, {
                     {"letter", {Qt::Key_A}, "a"},
                     {"Ctrl+a", {Qt::Key_A, C}, "\x1b[27;5;97~"},
                     {"Alt+a", {Qt::Key_A, A}, "\x1b[27;3;97~"},
                     {"Ctrl+Shift+A", {Qt::Key_A, C | S, "\x01"}, "\x1b[27;6;97~"},
                     {"Return", {Qt::Key_Return}, "\r"},
                     {"Up", {Qt::Key_Up}, "\x1b[A"},
                 });
}

TEST_F(KeysLiveTest, ModifyOtherKeysLevelOneKeepsClassicKeys) {
  // Level 1 is what emacs asks for: C-x and M-x must reach it as they would without the mode.
  auto s = recorder("\\033[>4;1m");
  // Ctrl+x has a classic byte, 0x78 & 0x1f = 0x18, and keeps it. The digit 1 has no control byte,
  // so Ctrl+1 is reported in the long form, with 49 as its codepoint.
  expectRows(*s, {
                     {"Ctrl+x", {Qt::Key_X, C}, "\x18"},
                     {"Alt+x", {Qt::Key_X, A}, "\x1bx"},
                     {"Ctrl+1", {Qt::Key_1, C}, "\x1b[27;5;49~"},
                 });
}

TEST_F(KeysLiveTest, InputMethodPreeditShowsAndCommitSendsText) {
  auto s = recorder("");
  PanelHostView* view = s->hostView();
  const QByteArray nihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  const QRect cursor = view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  ASSERT_TRUE(s->cursorRect());
  // The query answers in whole pixels, so the pane's fractional rectangle is rounded outwards
  // before the two are compared.
  EXPECT_EQ(cursor, s->cursorRect()->toAlignedRect());
  // The cells right of the cursor: the pre-edit covers them, a blinking cursor does not.
  auto grabCursor = [&] {
    // Starts one cursor width to the right and spans four widths: for a cursor 10 wide at x 100,
    // the strip from 110 to 150.
    return s->surfaceView()->grab(cursor.translated(cursor.width(), 0).adjusted(0, 0, cursor.width() * 3, 0)).toImage();
  };
  QImage before;
  // This image is the baseline for both later comparisons, so a null grab has to be waited out
  // first.
  ASSERT_TRUE(waitFor([&] {
    before = grabCursor();
    return !before.isNull();
  }));

  // A composition is shown at the cursor and sends nothing, not even the keys typed meanwhile.
  QInputMethodEvent compose(QString::fromUtf8("にほんご"), {});
  QApplication::sendEvent(view, &compose);
  EXPECT_EQ(view->keyboard().markedText(), QString::fromUtf8("にほんご"));
  EXPECT_EQ(s->cpuRenderer()->preedit, QString::fromUtf8("にほんご"));
  EXPECT_TRUE(waitFor([&] { return grabCursor() != before; })) << "the pre-edit text is drawn";
  // Nothing is checked right after these two presses. The read after the commit covers all bytes
  // since the recorder started, so a leaked x or carriage return would show up in front of the
  // nine bytes expected there.
  press(view, {Qt::Key_X});
  press(view, {Qt::Key_Return});

  // The commit goes out as its UTF-8 and closes the composition.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("日本語"));
  QApplication::sendEvent(view, &commit);
  EXPECT_TRUE(view->keyboard().markedText().isEmpty());
  EXPECT_FALSE(s->cpuRenderer()->preedit.has_value());
  EXPECT_EQ(hex(takeUntilSentinel(view, ".")), hex(nihongo));
  // Exact equality can hold because echo is off and cat writes to a file: the committed text is
  // not printed on the screen, so the cells return to what they were.
  EXPECT_TRUE(waitFor([&] { return grabCursor() == before; })) << "the pre-edit text is gone";

  // Text an input method inserts with no composition open goes out as it is.
  QInputMethodEvent insert;
  insert.setCommitString(QString::fromUtf8("日本語"));
  QApplication::sendEvent(view, &insert);
  EXPECT_EQ(hex(takeUntilSentinel(view, ".")), hex(nihongo));

  // A composition given up sends nothing; a commit that opens the next composition sends its part.
  QInputMethodEvent again(QString::fromUtf8("か"), {});
  QApplication::sendEvent(view, &again);
  QInputMethodEvent cancel;
  // An event with neither pre-edit nor commit text is how Qt reports an abandoned composition.
  QApplication::sendEvent(view, &cancel);
  EXPECT_TRUE(view->keyboard().markedText().isEmpty());
  EXPECT_FALSE(s->cpuRenderer()->preedit.has_value());
  EXPECT_EQ(hex(takeUntilSentinel(view, ".")), "");
  QInputMethodEvent first(QString::fromUtf8("ご"), {});
  QApplication::sendEvent(view, &first);
  QInputMethodEvent commitAndGoOn(QString::fromUtf8("き"), {});
  // One event carries both parts: the commit string ends the old composition and the pre-edit
  // string opens the next, so 語 is sent while き stays marked.
  commitAndGoOn.setCommitString(QString::fromUtf8("語"));
  QApplication::sendEvent(view, &commitAndGoOn);
  EXPECT_EQ(view->keyboard().markedText(), QString::fromUtf8("き"));
  QInputMethodEvent done;
  done.setCommitString(QString::fromUtf8("木"));
  QApplication::sendEvent(view, &done);
  // The bytes were not read between the two commits, so both appear here in order: 語 as e8 aa 9e,
  // then 木 as e6 9c a8. The replaced ご and き must not appear.
  EXPECT_EQ(hex(takeUntilSentinel(view, ".")), hex(QByteArray("\xe8\xaa\x9e\xe6\x9c\xa8")));
}

// The input method keeps the rectangle it was last told of: a candidate window left where the
// cursor was when output moved it covers the output.
TEST_F(KeysLiveTest, CandidateWindowFollowsTheCursorThatOutputMoves) {
  auto s = started();
  PanelHostView* view = s->hostView();
  QWidget* window = windows_.back()->window.get();
  // QInputMethod takes its cursor rectangle from the focus object, so the window must be active
  // and the view focused before a reported position means anything.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusObject() == view; }));
  QInputMethod* im = QGuiApplication::inputMethod();
  QList<QRectF> told;
  QObject::connect(im, &QInputMethod::cursorRectangleChanged, view, [&] { told.push_back(im->cursorRectangle()); });

  QInputMethodEvent compose(QString::fromUtf8("にほんご"), {});
  QApplication::sendEvent(view, &compose);
  // Opening the composition must itself have reported a position; it is the one the later output
  // has to move away from.
  ASSERT_FALSE(told.isEmpty());
  const QRectF before = told.back();
  // sendText goes to the program without passing through the view's keyboard, so the composition
  // stays open while the three printed lines push the cursor down.
  s->sendText("printf 'a\\nb\\nc\\n'\n");
  EXPECT_TRUE(waitFor([&] {
    const QRectF now = im->cursorRectangle();
    // Both halves matter: the first shows that the cursor moved, the second that the input method
    // was told of the final place. Reading the rectangle alone would pass without any
    // notification.
    return now.top() > before.top() && told.back() == now;
  })) << "told " << told.size() << " times, last at y " << told.back().top();
}

// Over the scrollback the pre-edit is drawn nowhere, and the keys that type it never reach the
// terminal that would bring the view back: the composition itself brings it back.
TEST_F(KeysLiveTest, ACompositionOpenedOverTheScrollbackReturnsTheViewToTheBottom) {
  auto s = started();
  PanelHostView* view = s->hostView();
  s->sendText("seq 300\n");
  // contains() on the list compares whole rows, so the typed command line "seq 300" does not
  // match; only the last line of output does.
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().contains(QStringLiteral("300")); }));
  auto offsetIs = [&](size_t lines) {
    // Polled, because the render state may not exist yet and may show a scroll only later. The
    // offset counts lines up from the bottom, so 0 is the live screen.
    return waitFor([&] { return s->renderState() && kel_render_state_display_offset(s->renderState()) == lines; });
  };
  kel_surface_scroll(s->surface(), 50);
  ASSERT_TRUE(offsetIs(50));

  QInputMethodEvent compose(QString::fromUtf8("にほんご"), {});
  QApplication::sendEvent(view, &compose);
  EXPECT_TRUE(offsetIs(0));
}

TEST_F(KeysLiveTest, KeySequencesAndActionsComeBeforeTheShell) {
  auto s = recorder("");
  PanelHostView* view = s->hostView();
  // The two entries on cmd+b test the order: the first must win and send ESC b, so "second" must
  // not reach the program.
  const std::vector<KeySequence> sequences = {
      {QUuid::createUuid(), *Shortcut::parse("cmd+b"), SequenceKind::esc, "b"},
      {QUuid::createUuid(), *Shortcut::parse("cmd+b"), SequenceKind::text, "second"},
      {QUuid::createUuid(), *Shortcut::parse("ctrl+g"), SequenceKind::csi, "A"},
      {QUuid::createUuid(), *Shortcut::parse("ctrl+e"), SequenceKind::hex, "zz"},  // no bytes: the key goes on
  };
  QStringList asked;
  view->keyboard().matchingKeySequence = [&](const Shortcut& chord) -> std::optional<KeySequence> {
    if (const KeySequence* match = matchingKeySequence(sequences, chord)) return *match;
    return std::nullopt;
  };
  int actions = 0;
  // Returning false lets the key go on to the shell, as Ctrl+U does, and returning true consumes
  // it. Each chord asked about is noted so that the test can also prove which ones were not
  // offered.
  view->keyboard().performAction = [&](const Shortcut& chord) {
    asked << chord.text();
    if (chord.text() != QLatin1String("ctrl+t")) return false;  // an action whose test fails, or none
    ++actions;
    return true;
  };
  expectRows(*s, {
                     {"Super chord bound to a sequence", {Qt::Key_B, M}, "\x1b" "b"},
                     {"Control chord bound to a sequence", {Qt::Key_G, C}, "\x1b[A"},
                     {"a sequence without bytes lets the key through", {Qt::Key_E, C}, "\x05"},
                     {"an action took Ctrl+T", {Qt::Key_T, C}, ""},
                     {"no action for Ctrl+U", {Qt::Key_U, C}, "\x15"},
                     {"Super+J: no sequence, no action", {Qt::Key_J, M}, ""},
                 });
  EXPECT_EQ(actions, 1);
  // Super+J has no sequence to stop it earlier, so its absence from the list shows that Super
  // chords skip this callback altogether.
  EXPECT_FALSE(asked.contains(QStringLiteral("cmd+j"))) << "actions with Super are the menus' business";
}

TEST_F(KeysLiveTest, PaneKeysComeBeforeTheAppsShortcutsButSuperChordsDoNot) {
  auto s = recorder("");
  PanelHostView* view = s->hostView();
  QWidget* window = windows_.back()->window.get();
  // Qt fires a window's shortcuts only while that window is active; without this the Super+K count
  // would stay at zero.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  int superK = 0;
  int ctrlT = 0;
  auto* a = new QAction(window);
  a->setShortcut(QKeySequence(Qt::MetaModifier | Qt::Key_K));
  QObject::connect(a, &QAction::triggered, [&] { ++superK; });
  window->addAction(a);
  auto* b = new QAction(window);
  b->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_T));
  QObject::connect(b, &QAction::triggered, [&] { ++ctrlT; });
  window->addAction(b);

  // One chord goes each way: Super+K triggers its action and sends nothing, while Ctrl+T reaches
  // the program as 0x74 & 0x1f = 0x14 although an action claims it too.
  expectRows(*s, {{"Super+K runs the app's shortcut", {Qt::Key_K, M}, ""},
                  {"Ctrl+T still reaches the shell", {Qt::Key_T, C}, "\x14"}});
  EXPECT_EQ(superK, 1);
  EXPECT_EQ(ctrlT, 0);

  const std::vector<KeySequence> sequences = {{QUuid::createUuid(), *Shortcut::parse("cmd+k"), SequenceKind::hex, "0c"}};
  view->keyboard().matchingKeySequence = [&](const Shortcut& chord) -> std::optional<KeySequence> {
    if (const KeySequence* match = matchingKeySequence(sequences, chord)) return *match;
    return std::nullopt;
  };
  expectRows(*s, {{"a sequence on Super+K wins over the shortcut", {Qt::Key_K, M}, "\x0c"}});
  // Still 1 from the first table: once a sequence is bound, the same chord sends 0x0c and no
  // longer triggers the action.
  EXPECT_EQ(superK, 1);
}

TEST_F(KeysLiveTest, TypingRunsCommandsAndCtrlCInterrupts) {
  auto s = started();
  QWidget* view = s->hostView();
  QTest::keyClicks(view, "echo abc");
  QTest::keyClick(view, Qt::Key_Return);
  // The row must equal "abc" exactly, so the line where the command was typed does not count, only
  // its output.
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("abc")) >= 0; }));

  // The returned name has to be released with kel_text_free; converting it to a QString first
  // makes a copy that outlives it. A null name reads as an empty string.
  auto foreground = [&] {
    char* name = kel_surface_foreground_process_name(s->surface());
    const QString out = QString::fromUtf8(name ? name : "");
    kel_text_free(name);
    return out;
  };
  QTest::keyClicks(view, "sleep 100");
  QTest::keyClick(view, Qt::Key_Return);
  // Ctrl+C must wait until sleep holds the foreground. Sent sooner, it would interrupt the shell's
  // own input line and prove nothing about the running command.
  ASSERT_TRUE(waitFor([&] { return foreground() == QLatin1String("sleep"); }));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(waitFor([&] { return foreground() == QLatin1String("bash"); }));
  QTest::keyClicks(view, "echo after");
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("after")) >= 0; }));
}

}  // namespace
}  // namespace orvanel
