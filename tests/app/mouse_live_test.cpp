// The pane's pointer and clipboard against real programs on a real pty: vim, cat and bash,
// driven by synthetic Qt events, headless.
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "live_support.hpp"
#include "model/app_model.hpp"
#include "pane/pane_mouse.hpp"
#include "pane/surface_view.hpp"
#include "window/sidebar_drag.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

// Drives a pane's host view with hand-built Qt mouse, wheel, key and drop events while a real
// shell runs behind it, then checks the visible rows, the selection, the scroll offset and the
// clipboard. A test calls started() for a session in its own window, types commands with sendText
// and polls with waitFor, because the programs answer in their own time. The mouse helpers share
// the held buttons, a made-up clock and the gap between presses, which decide whether presses form
// a series. Where a program should receive input, cat -v often stands in for it and spells out the
// escape bytes.
class MouseLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveEnvironment::get();
    // The clipboard belongs to the whole application, so text left by one test would upset the
    // next one's check that nothing was copied.
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    LiveEnvironment::get().model().setCopyOnSelect(false);
    // TearDown runs before the fixture's members are destroyed, so the sessions shut down while
    // their windows still exist.
    for (auto& s : sessions_) s->shutdown();
  }
  std::shared_ptr<PanelSession> started() {
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    auto s = registry_.session(terminal->panelIDs().at(0), terminal);
    sessions_.push_back(s);
    windows_.push_back(std::make_unique<PaneWindow>(s, QSize(800, 600)));
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value: a
    // failed start is recorded and the test goes on.
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    EXPECT_TRUE(waitForPrompt(*s));
    return s;
  }

  // A point inside a cell, in its left or right half.
  static QPointF cellPoint(PanelSession& s, int line, int column, bool rightHalf = false) {
    // The point lies a quarter or three quarters across the cell, well away from its edges and its
    // middle. With 8-point cells and 6 points of padding, column 10 gives x = 88 on the left and
    // 92 on the right.
    const PanelSession::CellSize m = s.cellSize();
    return {m.padding + m.width * (column + (rightHalf ? 0.75 : 0.25)), m.padding + m.height * (line + 0.5)};
  }
  void mouse(PanelSession& s, QEvent::Type type, Qt::MouseButton button, QPointF p,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    PanelHostView* view = s.hostView();
    // Only presses move the clock; moves, releases and double-click events carry the time of the
    // last press.
    if (type == QEvent::MouseButtonPress) clock_ += pressGap_;
    // The held buttons change before the event is built, because Qt's buttons() includes the
    // button of a press and leaves out that of a release.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) held_ |= button;
    if (type == QEvent::MouseButtonRelease) held_ &= ~Qt::MouseButtons(button);
    QMouseEvent event(type, p, view->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : button, held_, mods);
    // Made-up times let a click series depend on the chosen gap and not on how fast the test
    // machine runs.
    event.setTimestamp(clock_);
    QCoreApplication::sendEvent(view, &event);
  }
  void click(PanelSession& s, Qt::MouseButton button, QPointF p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(s, QEvent::MouseButtonPress, button, p, mods);
    mouse(s, QEvent::MouseButtonRelease, button, p, mods);
  }
  // Press and release `count` times in quick succession, as Qt delivers a series.
  void clicks(PanelSession& s, int count, QPointF p) {
    // The first press also comes 50 after the one before it, so two series in a row need points
    // well apart, or the second would continue the first.
    pressGap_ = 50;
    for (int i = 0; i < count; ++i) {
      mouse(s, QEvent::MouseButtonPress, Qt::LeftButton, p);
      // This event has the second press's time and place. The pane must take both as one click, or
      // a triple click would count four.
      if (i == 1) mouse(s, QEvent::MouseButtonDblClick, Qt::LeftButton, p);
      mouse(s, QEvent::MouseButtonRelease, Qt::LeftButton, p);
    }
    pressGap_ = kSeparatePresses;
  }
  void wheel(PanelSession& s, int angle) {
    PanelHostView* view = s.hostView();
    const QPointF p = cellPoint(s, 3, 3);
    // An angle of 120 is one notch of an ordinary wheel. The pixel delta is left empty, so the
    // pane has only the angle to go by.
    QWheelEvent event(p, view->mapToGlobal(p), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &event);
  }
  static int64_t offset(PanelSession& s) { return kel_render_state_display_offset(s.renderState()); }
  static bool selected(PanelSession& s) { return kel_render_state_selection(s.renderState()).active; }
  static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
  static int rowsEqualTo(PanelSession& s, const QString& text) {
    return static_cast<int>(s.visibleTextRows().count(text));
  }
  // Gives -1 when the wait runs out, so callers check the result before using it as a row. The
  // echoed command holds the same text but its row is longer, and comparing whole rows finds only
  // the output.
  static int rowOf(PanelSession& s, const QString& text) {
    int row = -1;
    waitFor([&] { return (row = rowEqualTo(s.visibleTextRows(), text)) >= 0; });
    return row;
  }
  // The shell's prompt on the last line that holds anything.
  static bool backAtPrompt(PanelSession& s) {
    return waitFor([&] {
      // Rows below the last output are empty and would hide the prompt, so they are dropped from
      // the copy first.
      QStringList rows = s.visibleTextRows();
      while (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
      return !rows.isEmpty() && rows.last() == QStringLiteral("$");
    });
  }
  // Tests wait for this before sending input meant for the program; until it is in the foreground,
  // the shell may take the bytes. The name is fetched and freed again at each poll.
  static bool running(PanelSession& s, const char* program) {
    return waitFor([&] {
      char* name = kel_surface_foreground_process_name(s.surface());
      const bool match = name && QByteArray(name) == program;
      kel_text_free(name);
      return match;
    });
  }
  // Waits for the mode to be set, so its negation is no quick test for a cleared mode: it would
  // sit out the whole timeout. Tests that need a mode gone poll the bits themselves.
  static bool mode(PanelSession& s, uint32_t bit) {
    return waitFor([&] { return (kel_surface_mode_bits(s.surface()) & bit) != 0; });
  }

  // Declared first and therefore destroyed last, after the windows and the sessions taken from it.
  SurfaceRegistry registry_;
  std::vector<std::shared_ptr<PanelSession>> sessions_;
  std::vector<std::unique_ptr<PaneWindow>> windows_;
  // Presses further apart than the double-click interval never form a series.
  static constexpr uint64_t kSeparatePresses = 5000;
  Qt::MouseButtons held_;
  uint64_t clock_ = 0;
  uint64_t pressGap_ = kSeparatePresses;
};

TEST_F(MouseLiveTest, ClickInVimMovesItsCursor) {
  QString vim;
  for (const char* name : {"vim", "vim.tiny", "vi"}) {
    vim = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!vim.isEmpty()) break;
  }
  if (vim.isEmpty()) GTEST_SKIP() << "no vim on PATH";
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("lines.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  for (int i = 1; i <= 20; ++i) {
    // Every line has the same 16 characters, so the clicked columns 10 and 3 fall on text; past a
    // line's end vim would put its cursor elsewhere.
    file.write(QStringLiteral("line %1 abcdefgh\n").arg(i, 2, 10, QLatin1Char('0')).toUtf8());
  }
  file.close();

  auto s = started();
  // No vimrc, no viminfo and no vi compatibility, so the user's own settings cannot change how vim
  // treats the mouse.
  s->sendText((vim + QStringLiteral(" -u NONE -N -i NONE ") + file.fileName() + QStringLiteral("\r")).toUtf8());
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().value(0) == QStringLiteral("line 01 abcdefgh"); }, 10000));
  s->sendText(":set mouse=a ttymouse=sgr\r");
  // A click sent before vim has asked for the mouse would start a selection in the pane instead.
  ASSERT_TRUE(mode(*s, KEL_MODE_MOUSE)) << "vim did not turn mouse reporting on";

  auto cursorAt = [&](int line, int column) {
    return waitFor([&] {
      const uint32_t word = kel_render_state_cursor(s->renderState());
      return int(word & 0xffff) == line && int(word >> 16) == column;
    });
  };
  click(*s, Qt::LeftButton, cellPoint(*s, 5, 10));
  EXPECT_TRUE(cursorAt(5, 10)) << "the click did not reach vim";
  EXPECT_FALSE(s->hostView()->mouse()->selectionActive());
  click(*s, Qt::LeftButton, cellPoint(*s, 2, 3));
  EXPECT_TRUE(cursorAt(2, 3));

  // With Shift the pane selects instead, and vim sees nothing.
  mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, 7, 0), Qt::ShiftModifier);
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, 7, 6, true), Qt::ShiftModifier);
  mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, cellPoint(*s, 7, 6, true), Qt::ShiftModifier);
  EXPECT_TRUE(s->copySelection());
  EXPECT_EQ(clipboardText(), QStringLiteral("line 08"));
  EXPECT_TRUE(cursorAt(2, 3));

  s->sendText("\x1b:q!\r");
  EXPECT_TRUE(backAtPrompt(*s));
}

TEST_F(MouseLiveTest, DragSelectsAndCopyPutsItOnTheClipboard) {
  auto s = started();
  s->sendText("clear; printf 'alpha beta gamma\\n'\r");
  const int row = rowOf(*s, QStringLiteral("alpha beta gamma"));
  ASSERT_GE(row, 0);

  EXPECT_FALSE(s->copySelection()) << "nothing is selected yet";
  mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, row, 0));
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, row, 5));
  // The right half of column 9 closes the ten characters of "alpha beta"; a stop in the left half
  // would leave out the last one.
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, row, 9, true));
  mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, cellPoint(*s, row, 9, true));
  EXPECT_EQ(clipboardText(), QString()) << "copy-on-select is off";
  EXPECT_TRUE(waitFor([&] { return selected(*s); }));
  QTest::keyClick(s->hostView(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(clipboardText(), QStringLiteral("alpha beta"));

  // A single click clears the selection; copying then leaves the clipboard alone.
  click(*s, Qt::LeftButton, cellPoint(*s, row, 2));
  // The render state follows the surface with a delay, so the cleared selection is waited for and
  // not read at once.
  EXPECT_TRUE(waitFor([&] { return !selected(*s); }));
  EXPECT_FALSE(s->copySelection());
  EXPECT_EQ(clipboardText(), QStringLiteral("alpha beta"));
}

// Wherever in the right margin the drag ends, a full line comes whole.
TEST_F(MouseLiveTest, DragIntoTheRightMarginTakesTheLastCharacter) {
  auto s = started();
  const int columns = s->lastCols();
  // The line fills the row exactly, and its odd last letter shows at once if the drag stops one
  // cell short.
  const QString line = QString(columns - 1, QLatin1Char('b')) + QLatin1Char('Z');
  s->sendText(QStringLiteral("clear; printf '%s\\n' %1\r").arg(line).toUtf8());
  const int row = rowOf(*s, line);
  ASSERT_GE(row, 0);
  const PanelSession::CellSize m = s->cellSize();
  const double gridRight = m.padding + m.width * columns;
  // Taken as cells beyond the grid, these distances fall in a left half, a left, a right and the
  // next cell's left. Judging the side by that fraction alone would lose the Z in three of the
  // four cases.
  for (double past : {0.5, 0.3 * m.width, 0.7 * m.width, 1.2 * m.width}) {
    mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, row, 0));
    mouse(*s, QEvent::MouseMove, Qt::LeftButton, QPointF(gridRight + past, cellPoint(*s, row, 0).y()));
    mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(gridRight + past, cellPoint(*s, row, 0).y()));
    EXPECT_TRUE(s->copySelection());
    EXPECT_EQ(clipboardText().toStdString(), line.toStdString()) << past << " points right of the grid";
  }
}

// A new drag begun quickly where the last one began is a plain selection again, not a word or line one.
TEST_F(MouseLiveTest, AQuickSecondDragSelectsPlainly) {
  auto s = started();
  s->sendText("clear; printf 'alpha beta gamma\\n'\r");
  const int row = rowOf(*s, QStringLiteral("alpha beta gamma"));
  ASSERT_GE(row, 0);
  // Each press now falls within the double-click time and at the same point as the last, so only
  // the drag between them can end the series.
  pressGap_ = 50;
  // The ends give "alpha beta", "alp" and "alpha beta ga". A word selection would have turned the
  // second into "alpha".
  for (int end : {9, 2, 12}) {
    mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, row, 0));
    mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, row, end, true));
    mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, cellPoint(*s, row, end, true));
    EXPECT_TRUE(s->copySelection());
    EXPECT_EQ(clipboardText().toStdString(), std::string("alpha beta gamma").substr(0, end + 1)) << end;
  }
  pressGap_ = kSeparatePresses;
}

// The copy action takes the selected terminal's focused pane, whichever view has the keys.
TEST_F(MouseLiveTest, ModelCopiesTheFocusedPanesSelection) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  // Taken from the environment's registry and not the fixture's, because the model must find this
  // very session as its focused one.
  auto s = LiveEnvironment::get().surfaces().session(terminal->focusedPanelID(), terminal);
  ASSERT_EQ(model.focusedSession(), s);
  PaneWindow window(s);
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  s->sendText("clear; printf 'focused words\\n'\r");
  const int row = rowOf(*s, QStringLiteral("focused words"));
  ASSERT_GE(row, 0);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));

  model.copySelection();
  EXPECT_EQ(clipboardText(), QStringLiteral("before")) << "nothing selected: the clipboard keeps its text";
  // The selection is made on the surface itself, with no event to the view, so the copy cannot
  // lean on the view having been clicked or focused.
  kel_surface_selection_begin(s->surface(), row, 0, KEL_SELECTION_SIMPLE, false);
  kel_surface_selection_update(s->surface(), row, 6, true);
  model.copySelection();
  EXPECT_EQ(clipboardText(), QStringLiteral("focused"));

  // This session is not in sessions_, so TearDown would not shut it down.
  model.closeTerminal(*terminal);
}

TEST_F(MouseLiveTest, DoubleAndTripleClickSelectWordAndLineWithCopyOnSelect) {
  LiveEnvironment::get().model().setCopyOnSelect(true);
  auto s = started();
  s->sendText("clear; printf 'alpha beta gamma\\n'\r");
  const int row = rowOf(*s, QStringLiteral("alpha beta gamma"));
  ASSERT_GE(row, 0);

  // Column 13 lies in "gamma". The clipboard is read without waiting, so the copy must be done by
  // the time the last release has been delivered.
  clicks(*s, 2, cellPoint(*s, row, 13));
  EXPECT_EQ(clipboardText(), QStringLiteral("gamma"));
  clicks(*s, 3, cellPoint(*s, row, 7));
  EXPECT_EQ(clipboardText(), QStringLiteral("alpha beta gamma\n"));
  // A fourth click of a series is a single click: no selection, nothing copied.
  clicks(*s, 4, cellPoint(*s, row, 1));
  EXPECT_TRUE(waitFor([&] { return !selected(*s); }));
  // The series passes through a double and a triple click on its way, so this text is the third
  // click's copy, which the fourth leaves in place.
  EXPECT_EQ(clipboardText(), QStringLiteral("alpha beta gamma\n"));
}

TEST_F(MouseLiveTest, DragAboveTheSurfaceAutoscrollsIntoTheScrollback) {
  auto s = started();
  s->sendText("seq 1 300\r");
  ASSERT_GE(rowOf(*s, QStringLiteral("300")), 0);
  mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, 5, 0));
  // The pointer stays 50 points above the surface. With 16-point cells that means 4 lines a step,
  // so the 12 lines waited for below take three steps, with no further mouse events sent.
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, QPointF(20, -50));
  EXPECT_TRUE(s->hostView()->mouse()->autoscrolling());
  EXPECT_TRUE(waitFor([&] { return offset(*s) >= 12; }));
  mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(20, -50));
  EXPECT_FALSE(s->hostView()->mouse()->autoscrolling());
  EXPECT_TRUE(s->copySelection());
  // The start of the selection stays with its text: after 12 lines of scrolling it is in row 17
  // and the selection reaches up to the top.
  EXPECT_GE(clipboardText().count(QLatin1Char('\n')), 12);
}

TEST_F(MouseLiveTest, PasteIsBracketedWhenTheProgramAskedAndCannotEndItself) {
  auto s = started();
  s->sendText("printf '\\e[?2004h'; cat -v\r");
  ASSERT_TRUE(running(*s, "cat"));
  ASSERT_TRUE(mode(*s, KEL_MODE_BRACKETED_PASTE));
  // The clipboard holds the sequence that ends a bracketed paste. The pane must take out its
  // escape byte, or the program would treat "two" as typed.
  QGuiApplication::clipboard()->setText(QStringLiteral("one\x1b[201~two"));
  QTest::keyClick(s->hostView(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  s->sendText("\r");
  // The tty's echo and cat's copy of the line.
  const QString wrapped = QStringLiteral("^[[200~one[201~two^[[201~");
  // The terminal's echo and cat -v both write the escape byte as ^[, so the two rows are equal and
  // the count is 2.
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, wrapped) == 2; })) << s->visibleTextRows().join('\n').toStdString();
  // Ctrl-D on an empty input line ends cat.
  s->sendText("\x04");
  ASSERT_TRUE(backAtPrompt(*s));

  // Without the mode the text goes as it is.
  // The shell's own reset of the mode may still be in the reader when cat is already running.
  s->sendText("printf '\\e[?2004l'; cat -v\r");
  ASSERT_TRUE(running(*s, "cat"));
  // Polled for the mode being off; otherwise the paste could still be wrapped.
  ASSERT_TRUE(waitFor([&] { return !(kel_surface_mode_bits(s->surface()) & KEL_MODE_BRACKETED_PASTE); }));
  QGuiApplication::clipboard()->setText(QStringLiteral("plain words"));
  QTest::keyClick(s->hostView(), Qt::Key_Insert, Qt::ShiftModifier);
  s->sendText("\r");
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, QStringLiteral("plain words")) == 2; }));
  s->sendText("\x04");
}

TEST_F(MouseLiveTest, ButtonsAreReportedOncePerCellAndReleasesWithoutShift) {
  auto s = started();
  // Mode 1002 reports presses, releases and motion with a button held, and 1006 selects the SGR
  // form. The last printf runs once cat has ended and turns both off.
  s->sendText("printf '\\e[?1002h\\e[?1006h'; cat -v; printf '\\e[?1002l\\e[?1006l'\r");
  ASSERT_TRUE(running(*s, "cat"));
  ASSERT_TRUE(mode(*s, KEL_MODE_MOUSE));

  // An SGR report gives button, column and row, counted from 1, so this cell is 2;3. Motion adds
  // 32 to the button, and a final m in place of M marks a release.
  mouse(*s, QEvent::MouseButtonPress, Qt::LeftButton, cellPoint(*s, 2, 1));
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, 2, 1, true));  // same cell
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, 2, 2));
  mouse(*s, QEvent::MouseMove, Qt::LeftButton, cellPoint(*s, 2, 2, true));
  // The program saw the press, so it gets the release too even with Shift now down, and without
  // the Shift bit: 0, not 4.
  mouse(*s, QEvent::MouseButtonRelease, Qt::LeftButton, cellPoint(*s, 2, 2), Qt::ShiftModifier);
  click(*s, Qt::LeftButton, cellPoint(*s, 2, 8), Qt::ShiftModifier);  // Shift: the pane's, not reported
  click(*s, Qt::RightButton, cellPoint(*s, 2, 4));
  click(*s, Qt::MiddleButton, cellPoint(*s, 2, 5));
  EXPECT_FALSE(s->hostView()->mouse()->selectionActive());
  s->sendText("\r");
  // The first motion after the press is reported in the press's own cell, then once per cell entered.
  const QString reports = QStringLiteral(
      "^[[<0;2;3M^[[<32;2;3M^[[<32;3;3M^[[<0;3;3m^[[<2;5;3M^[[<2;5;3m^[[<1;6;3M^[[<1;6;3m");
  // The eight reports make 82 characters, and whole rows are compared, so the pane must be at
  // least that wide.
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, reports) == 2; })) << s->visibleTextRows().join('\n').toStdString();
  s->sendText("\x04");
  EXPECT_TRUE(waitFor([&] { return !(kel_surface_mode_bits(s->surface()) & KEL_MODE_MOUSE); }));
}

// Counts the pane's context menus that popped up, closing each.
struct MenuCounter {
  explicit MenuCounter(QWidget* pane) : pane(pane) {}
  // Returns the running total, not the menus open now. A closed menu is no longer visible, so
  // calling this repeatedly from waitFor counts each one once.
  int shown() {
    for (QMenu* menu : pane->findChildren<QMenu*>()) {
      if (!menu->isVisible()) continue;
      ++menus;
      menu->close();
    }
    return menus;
  }
  QWidget* pane;
  int menus = 0;
};

TEST_F(MouseLiveTest, RightClickTakenByTheProgramShowsNoMenu) {
  auto s = started();
  QWidget* window = windows_.back()->window.get();
  MenuCounter counter(s->hostView());
  // Through the window system, as a real click comes, so that Qt asks for a menu too.
  auto rightClick = [&](QPointF p) {
    const QPoint at = s->hostView()->mapTo(window, p.toPoint());
    QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, at);
    QTest::mouseRelease(window->windowHandle(), Qt::RightButton, {}, at);
  };

  s->sendText("printf '\\e[?1000h\\e[?1006h'; cat -v; printf '\\e[?1000l\\e[?1006l'\r");
  ASSERT_TRUE(running(*s, "cat"));
  ASSERT_TRUE(mode(*s, KEL_MODE_MOUSE));
  rightClick(cellPoint(*s, 1, 1));
  s->sendText("\r");
  // The right button is 2, and cell 1, 1 is reported as 2;2.
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, QStringLiteral("^[[<2;2;2M^[[<2;2;2m")) == 2; }))
      << s->visibleTextRows().join('\n').toStdString();
  EXPECT_EQ(counter.shown(), 0);

  // Control-click asks for the menu and reports nothing.
  click(*s, Qt::LeftButton, cellPoint(*s, 1, 1), Qt::ControlModifier);
  EXPECT_EQ(counter.shown(), 1);
  // Ctrl-D ends cat only when no input is pending. Had the control-click been reported, its bytes
  // would keep cat running and the wait for the prompt would fail.
  s->sendText("\x04");
  ASSERT_TRUE(backAtPrompt(*s));
  EXPECT_EQ(rowsEqualTo(*s, QStringLiteral("^[[<2;2;2M^[[<2;2;2m")), 2);

  // Without a mouse mode a right click is the menu's.
  rightClick(cellPoint(*s, 1, 1));
  // The total is 2 because the control-click's menu is still counted.
  EXPECT_TRUE(waitFor([&] { return counter.shown() == 2; }));
}

TEST_F(MouseLiveTest, WheelScrollsTheViewBackAndTypingReturnsIt) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("late"));
  // cat blocks on the fifo until a writer opens it, so the test decides when the late output
  // arrives.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  auto s = started();
  s->sendText(QStringLiteral("seq 1 200; cat %1\r").arg(fifo).toUtf8());
  ASSERT_GE(rowOf(*s, QStringLiteral("200")), 0);

  wheel(*s, 120);
  ASSERT_TRUE(waitFor([&] { return offset(*s) > 0; }));
  const int64_t back = offset(*s);
  const QString top = s->visibleTextRows().value(0);

  // Output while scrolled back keeps the same lines in view.
  QFile writer(fifo);
  ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
  writer.write("late 1\nlate 2\nlate 3\nlate 4\nlate 5\n");
  writer.close();
  // The offset counts from the bottom, so five new lines must raise it by five if the same text is
  // to stay in view.
  EXPECT_TRUE(waitFor([&] { return offset(*s) >= back + 5; }));
  EXPECT_EQ(s->visibleTextRows().value(0), top);

  // Wheel down part of the way, then a key press returns the view to the bottom.
  wheel(*s, -120);
  // At three lines a notch the offset goes 3, then 8 with the output, then 5: lower than before,
  // yet not at the bottom.
  EXPECT_TRUE(waitFor([&] { return offset(*s) > 0 && offset(*s) < back + 5; }));
  // Ctrl-U clears the shell's input line, which is empty, so it counts as typing but leaves
  // nothing on the screen.
  s->sendText("\x15");
  EXPECT_TRUE(waitFor([&] { return offset(*s) == 0; }));
  EXPECT_GE(rowEqualTo(s->visibleTextRows(), QStringLiteral("late 5")), 0);
}

TEST_F(MouseLiveTest, WheelInTheAlternateScreenSendsCursorKeys) {
  auto s = started();
  s->sendText("printf '\\e[?1049h'; cat -v; printf '\\e[?1049l'\r");
  ASSERT_TRUE(running(*s, "cat"));
  ASSERT_TRUE(mode(*s, KEL_MODE_ALT_SCREEN));
  // The alternate screen has no scrollback to show, so one notch becomes three cursor-up keys and
  // the offset stays 0.
  wheel(*s, 120);
  s->sendText("\r");
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, QStringLiteral("^[[A^[[A^[[A")) == 2; }))
      << s->visibleTextRows().join('\n').toStdString();
  EXPECT_EQ(offset(*s), 0);
  s->sendText("\x04");
  EXPECT_TRUE(waitFor([&] { return !(kel_surface_mode_bits(s->surface()) & KEL_MODE_ALT_SCREEN); }));
}

// A program that reads the mouse scrolls by its own step: one report for each notch of the wheel.
TEST_F(MouseLiveTest, WheelNotchIsOneReportToAProgramThatReadsTheMouse) {
  auto s = started();
  s->sendText("printf '\\e[?1000h\\e[?1006h'; cat -v; printf '\\e[?1000l\\e[?1006l'\r");
  ASSERT_TRUE(running(*s, "cat"));
  ASSERT_TRUE(mode(*s, KEL_MODE_MOUSE));
  // Wheel up is button 64 and wheel down 65, each sent as a press with no release. The helper's
  // cell 3, 3 is reported as 4;4.
  wheel(*s, 120);
  wheel(*s, -120);
  s->sendText("\r");
  EXPECT_TRUE(waitFor([&] { return rowsEqualTo(*s, QStringLiteral("^[[<64;4;4M^[[<65;4;4M")) == 2; }))
      << s->visibleTextRows().join('\n').toStdString();
  s->sendText("\x04");
  ASSERT_TRUE(backAtPrompt(*s));
}

TEST_F(MouseLiveTest, DroppedFileNameIsOneWordThatRunsNothing) {
  QTemporaryDir dir;
  auto s = started();
  s->sendText(QStringLiteral("cd %1; clear\r").arg(dir.path()).toUtf8());
  ASSERT_TRUE(waitForPrompt(*s));
  // Left without a Return, so the dropped name becomes this command's argument.
  s->sendText("printf '[%s]\\n' ");

  QMimeData mime;
  // The name has a space, a quote and line breaks around a command. Typed as it is, the first line
  // break would end the printf and the next would run touch.
  mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("we ird'\ntouch pwned\n")))});
  const QPointF p = cellPoint(*s, 3, 3);
  QDragEnterEvent enter(p.toPoint(), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s->hostView(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(p, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s->hostView(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  s->sendText("\r");

  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("touch pwned")) >= 0; }))
      << s->visibleTextRows().join('\n').toStdString();
  // printf repeats its format for every argument, so a name split at the space would show a
  // bracket closed after "we".
  EXPECT_GE(rowEqualTo(s->visibleTextRows(), QStringLiteral("[%1/we ird'").arg(dir.path())), 0);
  EXPECT_TRUE(backAtPrompt(*s));
  // The shell has changed into this folder, so a touch that ran would have left its file here.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));

  QMimeData empty;
  QDragEnterEvent refused(p.toPoint(), Qt::CopyAction, &empty, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s->hostView(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// A sidebar row let go over a pane typed the terminal's id into the shell.
TEST_F(MouseLiveTest, ASidebarRowDroppedOnAPaneTypesNothing) {
  auto s = started();
  s->sendText("clear\r");
  ASSERT_TRUE(waitForPrompt(*s));
  const QUuid id = QUuid::createUuid();
  std::unique_ptr<QMimeData> mime(SidebarDrag::payload(id));
  const QPointF p = cellPoint(*s, 3, 3);
  QDragEnterEvent enter(p.toPoint(), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s->hostView(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  // Even when the drop comes without an accepted entry.
  QDropEvent drop(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s->hostView(), &drop);
  EXPECT_FALSE(drop.isAccepted());
  // Anything typed by the drop would stand before echo on the same line, and the output would then
  // not be a row of just "dropped-".
  s->sendText("echo dropped-\r");
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("dropped-")) >= 0; }))
      << s->visibleTextRows().join('\n').toStdString();
  const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
  // Checked after the marker has appeared, when the shell has already dealt with any input sent
  // before it.
  EXPECT_FALSE(s->visibleTextRows().join('\n').contains(idText)) << s->visibleTextRows().join('\n').toStdString();
}

}  // namespace
}  // namespace orvanel
