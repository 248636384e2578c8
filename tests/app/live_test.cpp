// A pane with a real login shell on a real pty, drawn by the software renderer, headless.
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "live_support.hpp"
#include "pane/restored_output.hpp"
#include "pane/surface_view.hpp"
#include "platform/frame_clock.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::rowEndingWith;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

class LivePaneTest : public ::testing::Test {
 protected:
  void SetUp() override { LiveEnvironment::get(); }
  void TearDown() override {
    for (auto& s : sessions_) s->shutdown();
  }
  std::shared_ptr<PanelSession> newSession(std::shared_ptr<TerminalItem> terminal = nullptr, int pane = 0) {
    if (!terminal) terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    auto session = registry_.session(terminal->panelIDs().at(pane), terminal);
    sessions_.push_back(session);
    return session;
  }
  std::shared_ptr<PanelSession> started(QSize size = QSize(800, 600)) {
    auto s = newSession();
    windows_.push_back(std::make_unique<PaneWindow>(s, size));
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    EXPECT_TRUE(waitForPrompt(*s));
    return s;
  }
  // A pane that starts, in a window, with `saved` as the text it had at the last quit.
  std::shared_ptr<PanelSession> restored(const QByteArray& saved) {
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    terminal->setPanelScrollback(terminal->panelIDs()[0], QString::fromUtf8(saved));
    auto s = newSession(terminal);
    windows_.push_back(std::make_unique<PaneWindow>(s));
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    return s;
  }
  QImage grab(PanelSession& s) { return s.surfaceView()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QRect cellRect(PanelSession& s, int row, int col, int count = 1) {
    const PanelSession::CellSize m = s.cellSize();
    return QRectF(m.padding + m.width * col, m.padding + m.height * row, m.width * count, m.height)
        .toRect();
  }
  static int countNot(const QImage& image, QRect r, QRgb color) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += (image.pixel(x, y) & 0xffffff) != (color & 0xffffff);
    return n;
  }

  SurfaceRegistry registry_;
  std::vector<std::shared_ptr<PanelSession>> sessions_;
  std::vector<std::unique_ptr<PaneWindow>> windows_;
};

TEST_F(LivePaneTest, StartsExactlyOnceInAWindowAndLargeEnough) {
  auto s = newSession();
  s->startIfNeeded();  // no window
  EXPECT_EQ(s->surface(), nullptr);

  s->hostView()->setFixedSize(1, 1);  // too small
  auto window = std::make_unique<PaneWindow>(s, QSize(800, 600));
  QTest::qWait(50);
  s->startIfNeeded();
  EXPECT_EQ(s->surface(), nullptr);

  s->hostView()->setMinimumSize(1, 1);
  s->hostView()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  kel_surface_t* first = s->surface();
  const int64_t id = s->surfaceID();
  EXPECT_NE(id, 0);
  EXPECT_EQ(KelEngine::shared().lookup(id), s);
  window->window->resize(700, 500);
  s->startIfNeeded();
  s->syncSize();
  QTest::qWait(50);
  EXPECT_EQ(s->surface(), first);
  EXPECT_EQ(s->surfaceID(), id);
  // The pane's identifier reached only the shell.
  EXPECT_TRUE(qgetenv("ORVANEL_PANE_ID").isEmpty());
}

TEST_F(LivePaneTest, GridFollowsTheCellsAndTheShellSeesIt) {
  auto s = started();
  const PanelSession::CellSize m = s->cellSize();
  const QSize view = s->surfaceView()->size();
  EXPECT_EQ(s->lastCols(), gridCols(view.width(), m.width, 6));
  EXPECT_EQ(s->lastRows(), gridCols(view.height(), m.height, 6));
  EXPECT_EQ(s->lastCols(), static_cast<int>(std::floor((view.width() - 12) / m.width)));
  s->sendText("stty size\n");
  const QString expected = QStringLiteral("%1 %2").arg(s->lastRows()).arg(s->lastCols());
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), expected) >= 0; })) << expected.toStdString();

  // A resize by less than a cell keeps the grid: no resize reaches the core.
  const uint64_t resizes = s->resizeCount();
  windows_.back()->window->resize(windows_.back()->window->width() + 1, windows_.back()->window->height());
  QTest::qWait(50);
  EXPECT_EQ(s->resizeCount(), resizes);
  // A real change reaches the shell.
  windows_.back()->window->resize(500, 300);
  ASSERT_TRUE(waitFor([&] { return s->resizeCount() > resizes; }));
  s->sendText("stty size\n");
  const QString after = QStringLiteral("%1 %2").arg(s->lastRows()).arg(s->lastCols());
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), after) >= 0; })) << after.toStdString();
}

// The pixel size the shell sees is that of the cells alone, without the padding and the strip
// left over past the last cell: programs size inline images by it, in rows and columns.
TEST_F(LivePaneTest, TheShellSeesThePixelsOfTheCells) {
  auto s = started(QSize(807, 611));
  const PanelSession::CellSize m = s->cellSize();
  const double scale = s->surfaceView()->devicePixelRatioF();
  s->sendText("python3 -c \"import fcntl, struct, sys; r, c, x, y = struct.unpack('4H', fcntl.ioctl(1, 0x5413, bytes(8))); "
              "print('px', x, y)\"\n");
  const QString expected = QStringLiteral("px %1 %2")
                               .arg(std::lround(s->lastCols() * m.width * scale))
                               .arg(std::lround(s->lastRows() * m.height * scale));
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), expected) >= 0; })) << expected.toStdString();
}

TEST_F(LivePaneTest, OutputShowsInTheRowsAndInTheGrab) {
  auto s = started();
  s->sendText("echo hello-$((6*7))\n");
  int row = -1;
  ASSERT_TRUE(waitFor([&] { return (row = rowEqualTo(s->visibleTextRows(), QStringLiteral("hello-42"))) >= 0; }));
  QImage image;
  // The row is drawn on the next draw pass after the tick.
  ASSERT_TRUE(waitFor([&] {
    image = grab(*s);
    return countNot(image, cellRect(*s, row, 0, 8), 0x0f0d0e) > 40;
  }));
  // The cells after the text are background only.
  EXPECT_EQ(countNot(image, cellRect(*s, row, 10, 10), 0x0f0d0e), 0);
}

TEST_F(LivePaneTest, ColouredBackgroundCell) {
  auto s = started();
  s->sendText("printf '\\e[41m X \\e[0m\\n'\n");
  int row = -1;
  ASSERT_TRUE(waitFor([&] { return (row = rowEqualTo(s->visibleTextRows(), QStringLiteral(" X"))) >= 0; }));
  QRgb seen = 0;
  ASSERT_TRUE(waitFor([&] { return ((seen = grab(*s).pixel(cellRect(*s, row, 0).center())) & 0xffffff) == 0xff1261u; }))
      << std::hex << seen;
}

TEST_F(LivePaneTest, DynamicBackgroundRepaintsThePane) {
  auto s = started();
  // OSC 11 repaints the whole pane, padding included.
  s->sendText("printf '\\e]11;#336699\\a'\n");
  EXPECT_TRUE(waitFor([&] {
    const QImage image = grab(*s);
    return (image.pixel(1, 1) & 0xffffff) == 0x336699u &&
           (image.pixel(image.width() - 2, image.height() - 2) & 0xffffff) == 0x336699u;
  }));
}

TEST_F(LivePaneTest, ShellKnowsThePaneId) {
  auto s = started();
  s->sendText("echo $ORVANEL_PANE_ID\n");
  const QString id = paneIdText(s->panelID);
  EXPECT_EQ(id, id.toUpper());
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), id) >= 0; })) << id.toStdString();
  EXPECT_TRUE(qgetenv("ORVANEL_PANE_ID").isEmpty());
}

// The pane's id goes to its shell alone. An app started from inside a pane has an id of its own,
// which starting a pane once set over and then removed, racing with every thread reading it.
TEST_F(LivePaneTest, StartingAPaneLeavesTheAppsEnvironmentAlone) {
  ASSERT_TRUE(qputenv("ORVANEL_PANE_ID", "OUTER"));
  struct Unset {
    ~Unset() { qunsetenv("ORVANEL_PANE_ID"); }
  } unset;
  auto s = started();
  EXPECT_EQ(qgetenv("ORVANEL_PANE_ID"), QByteArray("OUTER"));
  s->sendText("echo \"id=$ORVANEL_PANE_ID\"\n");
  const QString want = QStringLiteral("id=") + paneIdText(s->panelID);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), want) >= 0; })) << want.toStdString();
}

TEST_F(LivePaneTest, SavedScrollbackThenPendingCommandThenTheShell) {
  SavedPane a;
  SavedPane b;
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"), false, std::nullopt,
                                                 std::vector<std::vector<SavedPane>>{{a}, {b}});
  const QUuid first = terminal->panelIDs()[0];
  terminal->setPanelScrollback(first, QStringLiteral("l1\nl2\n"));
  terminal->pendingCommand = QStringLiteral("echo pc-ok");
  auto s = newSession(terminal, 0);
  windows_.push_back(std::make_unique<PaneWindow>(s));
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  EXPECT_FALSE(terminal->pendingCommand.has_value());
  EXPECT_FALSE(terminal->panelScrollback().contains(first));
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("pc-ok")) >= 0; }));
  const QStringList rows = s->visibleTextRows();
  // The saved text, with its line feed turned into CR LF, lands first; then the dim command line.
  EXPECT_EQ(rows.value(0), QStringLiteral("l1"));
  EXPECT_EQ(rows.value(1), QStringLiteral("l2"));
  EXPECT_EQ(rows.value(2), QStringLiteral("$ echo pc-ok"));
  EXPECT_GT(rowEqualTo(rows, QStringLiteral("pc-ok")), 2);

  // The second pane of the terminal does not run the command again.
  auto second = newSession(terminal, 1);
  windows_.push_back(std::make_unique<PaneWindow>(second));
  ASSERT_TRUE(waitFor([&] { return second->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*second));
  QTest::qWait(200);
  EXPECT_EQ(rowEqualTo(second->visibleTextRows(), QStringLiteral("pc-ok")), -1);
}

// A command from a link, an agent or a fork that starts with a dash is still a command: the
// shell runs it (and reports it unknown) and stays, rather than reading it as its own options.
TEST_F(LivePaneTest, PendingCommandStartingWithADashRunsAndTheShellStays) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  terminal->pendingCommand = QStringLiteral("--version; echo dash-ok");
  auto s = newSession(terminal);
  windows_.push_back(std::make_unique<PaneWindow>(s));
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("dash-ok")) >= 0; }))
      << s->visibleTextRows().join(QLatin1Char('\n')).toStdString();
  ASSERT_TRUE(waitForPrompt(*s));
  s->sendText("echo still-$((6*7))\n");
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("still-42")) >= 0; }));
}

TEST_F(LivePaneTest, EscapeFirstScrollbackIsFedByteForByte) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  terminal->setPanelScrollback(terminal->panelIDs()[0], QStringLiteral("\x1b[0mab\ncd"));
  auto s = newSession(terminal);
  windows_.push_back(std::make_unique<PaneWindow>(s));
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().size() > 1; }));
  // A bare line feed moves down without returning to the first column.
  EXPECT_EQ(s->visibleTextRows().value(0), QStringLiteral("ab"));
  EXPECT_TRUE(s->visibleTextRows().value(1).startsWith(QStringLiteral("  cd")));
}

// What the session writer emits passes as it is; anything else a saved file may hold would act on
// the fresh terminal (write the clipboard, set the title, switch modes) and goes whole.
TEST(RestoredOutput, KeepsWhatTheWriterEmitsAndDropsEveryOtherSequence) {
  const struct {
    const char* what;
    QByteArray in;
    QByteArray out;
  } cases[] = {
      {"text and line ends", "ab\r\ncd\n\tx", "ab\r\ncd\n\tx"},
      {"unicode", "caf\xc3\xa9 \xe6\x97\xa5\xc2\xa0!", "caf\xc3\xa9 \xe6\x97\xa5\xc2\xa0!"},
      {"SGR", "\x1b[0;1;38;2;1;2;3;48;5;9mX\x1b[0;4:3m\x1b[58;5;1mY\x1b[0m",
       "\x1b[0;1;38;2;1;2;3;48;5;9mX\x1b[0;4:3m\x1b[58;5;1mY\x1b[0m"},
      {"column and erase", "a\x1b[12Gb\x1b[3X", "a\x1b[12Gb\x1b[3X"},
      {"link", "\x1b]8;id=1;http://a/b\x1b\\L\x1b]8;;\x1b\\", "\x1b]8;id=1;http://a/b\x1b\\L\x1b]8;;\x1b\\"},
      {"link ended by BEL", "\x1b]8;;http://a\x07L", "\x1b]8;;http://a\x1b\\L"},
      {"title", "\x1b]0;evil\x07\x1b]2;evil\x1b\\ok", "ok"},
      {"clipboard write", "\x1b]52;c;ZXZpbA==\x07ok", "ok"},
      {"working directory and notification", "\x1b]7;file:///etc\x07\x1b]9;hi\x07\x1b]777;notify;a;b\x07ok", "ok"},
      {"modes and screens", "\x1b[?1000h\x1b[?1049h\x1b[?2004h\x1b[4h\x1b[?25lok", "ok"},
      {"queries", "\x1b[6n\x1b[c\x1b[>0c\x1b[?u\x1b]11;?\x07ok", "ok"},
      {"cursor moves and erasing", "\x1b[H\x1b[2J\x1b[3;4H\x1b[A\x1b[1;5r\x1b[0 qok", "ok"},
      {"device control and graphics", "\x1bP+q544e\x1b\\\x1b_Ga=T;AAAA\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\ok", "ok"},
      {"plain escapes", "\x1b""c\x1b""7\x1b""8\x1b(0\x1b=\x1bMok", "ok"},
      {"controls", "a\x07" "b\x08" "c\x0e" "d\x0f" "e\x7f" "f\x0b\x0c\x05", "abcdef"},
      {"C1 controls", "a\xc2\x9b" "6nb\xc2\x9d" "0;t\xc2\x9c", "a6nb0;t"},
      {"string cut short by another sequence", "\x1b]0;evil\x1b[1mok", "\x1b[1mok"},
      {"string cut short by CAN", "\x1b]52;c;eA==\x18ok", "ok"},
      {"link holding a control", "\x1b]8;;http://a\x05" "b\x1b\\ok", "ok"},
      {"unterminated string", "ok\x1b]0;evil", "ok"},
      {"escape at the end", "ok\x1b", "ok"},
      {"sequence cut short by a line end", "\x1b[12\nok", "\nok"},
      {"the mark of the width the text was written at", "\x1b^columns=80\x1b\\ok", "\x1b^columns=80\x1b\\ok"},
      {"a mark naming no width", "\x1b^columns=80x\x1b\\\x1b^columns=\x1b\\\x1b^columns=123456\x1b\\ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(restorableOutput(c.in), c.out) << c.what;
}

// The old prompt a restored pane was saved at goes once the new shell's first line repeats it.
TEST(RestoredOutput, TheRepeatedLastLineGoesAndNothingElse) {
  const QByteArray saved = "\x1b[0mout\r\n$ ";
  const auto tail = restoredTail(saved + "\r\n");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->breaks, 1);
  EXPECT_EQ(tail->text, QByteArray("$"));
  const struct {
    const char* what;
    QByteArray live;
    QByteArray out;
  } cases[] = {
      {"the same prompt", "\x1b[0mout\r\n$ \r\n$ \x1b[0m", "\x1b[0mout\r\n$ \x1b[0m"},
      {"a command typed at it", "\x1b[0mout\r\n$ \r\n$ ls\r\na\r\n$ \x1b[0m", "\x1b[0mout\r\n$ ls\r\na\r\n$ \x1b[0m"},
      {"other output first", "\x1b[0mout\r\n$ \r\nmotd\r\n$ \x1b[0m", "\x1b[0mout\r\n$ \r\nmotd\r\n$ \x1b[0m"},
      {"nothing from the shell yet", "\x1b[0mout\r\n$ \x1b[0m", "\x1b[0mout\r\n$ \x1b[0m"},
      {"history cleared since", "\x1b[0m$ \r\n$ \x1b[0m", "\x1b[0m$ \r\n$ \x1b[0m"},
      {"a column move in the new line", "\x1b[0mout\r\n$ \r\n$\x1b[9Gx\x1b[0m", "\x1b[0mout\r\n$ \r\n$\x1b[9Gx\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutRepeatedTail(c.live, *tail), c.out) << c.what;

  // A styled prompt leaves its styles for what follows it.
  const auto styled = restoredTail("\x1b[0m\x1b[32m$\x1b[0m \r\n");
  ASSERT_TRUE(styled);
  EXPECT_EQ(withoutRepeatedTail("\x1b[0m\x1b[32m$\x1b[0m \r\n\x1b[32m$\x1b[0m \x1b[0m", *styled),
            QByteArray("\x1b[0m\x1b[32m\x1b[0m\x1b[32m$\x1b[0m \x1b[0m"));
  // The width mark at the start of a text of one line shows nothing, and stays at the start.
  const auto marked = restoredTail("\x1b[0m\x1b^columns=80\x1b\\$ \r\n");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->text, QByteArray("$"));
  EXPECT_EQ(withoutRepeatedTail("\x1b[0m\x1b^columns=80\x1b\\$ \r\n$ \x1b[0m", *marked),
            QByteArray("\x1b[0m\x1b^columns=80\x1b\\$ \x1b[0m"));
  // No tail: a text ending in a line break, an empty last line, one with a column move.
  EXPECT_FALSE(restoredTail("a\r\n\r\n"));
  EXPECT_FALSE(restoredTail("a\r\n   \r\n"));
  EXPECT_FALSE(restoredTail("a\r\n$\x1b[5G#\r\n"));
  EXPECT_FALSE(restoredTail("a"));
}

// Restarts that do nothing in a pane save its text as they found it.
TEST_F(LivePaneTest, ARestoredPaneSavedAgainHasNotGrown) {
  QByteArray saved = "\x1b[0mold-output\r\n$ \x1b[0m";
  for (int restart = 0; restart < 2; ++restart) {
    auto s = restored(saved);
    ASSERT_TRUE(s->surface());
    // The old prompt and the new one.
    ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().value(2) == QStringLiteral("$"); }))
        << s->visibleTextRows().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(s->capture().text.value_or(""), saved) << "restart " << restart;
    saved = s->capture().text.value_or("");
  }
  // A command typed at the new prompt reads as if the old shell had run it.
  auto s = restored(saved);
  ASSERT_TRUE(s->surface());
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().value(2) == QStringLiteral("$"); }));
  s->sendText("echo typed\n");
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().value(4) == QStringLiteral("$"); }))
      << s->visibleTextRows().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(s->capture().text.value_or(""), QByteArray("\x1b[0mold-output\r\n$ echo typed\r\ntyped\r\n$ \x1b[0m"));
}

// A stand-in agent redraws three lines twenty times. Moving the cursor up and writing over them
// leaves one copy; clearing the screen first puts each screen into the history, as a terminal
// does, so the live history holds the twenty. Saving and two restarts add no copy to either.
TEST_F(LivePaneTest, AnAgentsRedrawsAreNotMultipliedByRestarts) {
  const struct {
    const char* what;
    const char* redraw;
    int copies;
  } cases[] = {
      {"cursor up and rewrite", "[ $i -gt 1 ] && printf '\\033[3A'", 1},
      {"clear the screen", "printf '\\033[2J\\033[H'", 20},
  };
  // The command line names no whole "redraw-b": only the agent's lines are counted.
  auto copies = [](const QByteArray& text) { return int(text.count("redraw-b")); };
  for (const auto& c : cases) {
    auto s = started();
    s->sendText((QStringLiteral("for i in $(seq 1 20); do ") + QLatin1String(c.redraw) +
                QStringLiteral("; printf '\\r\\033[2K%s-a %02d\\n' redraw $i; printf '\\r\\033[2K%s-b\\n' redraw; "
                               "printf '\\r\\033[2K%s-c\\n' redraw; done; echo DO''NE\n")).toUtf8());
    ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("DONE")) >= 0; })) << c.what;
    QByteArray saved = s->capture().text.value_or("");
    EXPECT_EQ(copies(saved), c.copies) << c.what << ": the live history";
    for (int restart = 0; restart < 2; ++restart) {
      auto again = restored(saved);
      ASSERT_TRUE(again->surface());
      ASSERT_TRUE(waitForPrompt(*again));
      saved = again->capture().text.value_or("");
      EXPECT_EQ(copies(saved), c.copies) << c.what << ", restart " << restart;
    }
  }
}

// Serialise, filter, replay: the filter takes nothing from a pane's own saved text.
TEST_F(LivePaneTest, APanesOwnSavedTextPassesTheRestoreFilterUnchanged) {
  auto s = started();
  s->sendText("printf '\\e[1;31mred\\e[0m\\tcol\\e]8;;http://example.org/\\e\\\\link\\e]8;;\\e\\\\ "
              "\\e[4:3;58;5;2mcurly\\e[0m \\e[44m   \\e[0m end \\xe6\\x97\\xa5\\xe6\\x9c\\xac\\n'; echo saved-done\n");
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("saved-done")) >= 0; }));
  const auto text = s->capture().text;
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->contains("\x1b]8;")) << text->toStdString();
  EXPECT_EQ(restorableOutput(*text), *text);
}

// A saved file someone else wrote shows its text and nothing more happens.
TEST_F(LivePaneTest, ARestoredTextCannotActOnTheTerminal) {
  KelEngine& engine = KelEngine::shared();
  const auto originalTitle = engine.onTitle;
  struct Restore {
    KelEngine& engine;
    decltype(KelEngine::onTitle) title;
    ~Restore() { engine.onTitle = title; }
  } restore{engine, originalTitle};
  QStringList titles;
  engine.onTitle = [&](const std::shared_ptr<PanelSession>& s, const QString& t) {
    titles << t;
    if (originalTitle) originalTitle(s, t);
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("mine"));

  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  terminal->setPanelScrollback(terminal->panelIDs()[0],
                               QStringLiteral("\x1b[0mfirst\r\n\x1b]0;spoofed\x07\x1b]52;c;c3RvbGVu\x07\x1b[?1000h"
                                              "\x1b[?1049h\x1b[?1h\x1b[6n\x1b[Hsecond\r\n"));
  auto s = newSession(terminal);
  windows_.push_back(std::make_unique<PaneWindow>(s));
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*s));
  // The shell's prompt sets no title here; only the restored text could have.
  s->sendText("echo after-restore\n");
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("after-restore")) >= 0; }));
  const QStringList rows = s->visibleTextRows();
  EXPECT_EQ(rows.value(0), QStringLiteral("first"));
  EXPECT_TRUE(rows.value(1).startsWith(QStringLiteral("second"))) << rows.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(titles.contains(QStringLiteral("spoofed")));
  EXPECT_EQ(clipboard->text(), QStringLiteral("mine"));
  // (The shell's line editor turns bracketed paste on by itself.)
  EXPECT_EQ(kel_surface_mode_bits(s->surface()) & (KEL_MODE_MOUSE | KEL_MODE_APP_CURSOR | KEL_MODE_ALT_SCREEN), 0u);
  // No reply to the position query reached the shell as typed input.
  EXPECT_EQ(rowEqualTo(rows, QStringLiteral("^[[1;1R")), -1);
}

// The echo of a command from a link or an agent shows its controls, so what the user reads is
// what runs; the command itself reaches the shell unchanged.
TEST_F(LivePaneTest, APendingCommandsEchoShowsItsControls) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  terminal->pendingCommand = QStringLiteral(": '\x1b[2J\x1b]0;x\x07\x7f'; echo \"ran-$((6*7))\"");
  auto s = newSession(terminal);
  windows_.push_back(std::make_unique<PaneWindow>(s));
  ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("ran-42")) >= 0; }));
  EXPECT_EQ(s->visibleTextRows().value(0), QStringLiteral("$ : '^[[2J^[]0;x^G^?'; echo \"ran-$((6*7))\""));
  const struct {
    QString command;
    QByteArray shown;
  } cases[] = {
      {QStringLiteral("ls\nls -l"), "ls\r\nls -l"},
      {QStringLiteral("a\tb\rc\x01"), "a\tb^Mc^A"},
      {QStringLiteral("x\u009b" "2Jy \u00e9\U0001F600"), "x\xef\xbf\xbd" "2Jy \xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleCommand(c.command), c.shown) << c.command.toStdString();
}

TEST_F(LivePaneTest, FrameClockPausesWhenOutputStopsAndResumesOnOutput) {
  auto s = started();
  ASSERT_NE(s->frameClock(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !s->frameClock()->isRunning(); }));
  const uint64_t ticks = s->frameClock()->tickCount();
  QTest::qWait(300);
  EXPECT_EQ(s->frameClock()->tickCount(), ticks);  // a paused clock costs nothing

  const uint64_t outputs = s->outputGeneration();
  s->sendText("echo again\n");
  EXPECT_TRUE(waitFor([&] { return s->outputGeneration() > outputs; }));
  EXPECT_TRUE(waitFor([&] { return s->frameClock()->tickCount() > ticks; }));
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("again")) >= 0; }));
  EXPECT_TRUE(waitFor([&] { return !s->frameClock()->isRunning(); }));
}

TEST_F(LivePaneTest, TypedKeysReachTheShell) {
  auto s = started();
  QWidget* view = s->hostView();
  QTest::keyClicks(view, "echo abcx");
  QTest::keyClick(view, Qt::Key_Backspace);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("abc")) >= 0; }));
  // History and line editing: Up recalls, Left moves, Ctrl+A goes home.
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Left);
  QTest::keyClicks(view, "X");
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Right);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("abXc")) >= 0; }));
  // Tab completes; Ctrl+C abandons a line.
  QTest::keyClicks(view, "ech");
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClicks(view, "tabbed");
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("tabbed")) >= 0; }));
  QTest::keyClicks(view, "sleep 100");
  QTest::keyClick(view, Qt::Key_Return);
  // A Ctrl+C before sleep holds the terminal reaches the shell, and sleep runs out its 100 s.
  ASSERT_TRUE(waitFor([&] {
    char* name = kel_surface_foreground_process_name(s->surface());
    const bool sleeping = name && QByteArray(name) == "sleep";
    kel_text_free(name);
    return sleeping;
  }));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClicks(view, "echo after");
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("after")) >= 0; }));
}

TEST_F(LivePaneTest, AProgramThatAskedForFocusReportsHearsThePaneLoseAndRegainTheKeyboard) {
  auto s = started();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(QStringLiteral("focus"));
  QWidget* view = s->hostView();
  QTest::keyClicks(view, QStringLiteral("stty raw -echo; printf '\\033[?1004h'; head -c 6 | od -An -c > %1.tmp; mv %1.tmp %1")
                             .arg(out));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] {
    char* name = kel_surface_foreground_process_name(s->surface());
    const bool reading = name && QByteArray(name) == "head";
    kel_text_free(name);
    return reading && (kel_surface_mode_bits(s->surface()) & KEL_MODE_FOCUS_REPORTS);
  }));
  QFocusEvent lost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(view, &lost);
  QFocusEvent regained(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(view, &regained);
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(out); }));
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().simplified(), QByteArray("033 [ O 033 [ I"));
}

TEST_F(LivePaneTest, FreeingAPaneReapsItsChildWithinASecond) {
  auto s = started();
  const pid_t pid = kel_surface_child_pid(s->surface());
  ASSERT_GT(pid, 0);
  const int64_t id = s->surfaceID();
  s->shutdown();
  EXPECT_EQ(s->surface(), nullptr);
  EXPECT_EQ(KelEngine::shared().lookup(id), nullptr);
  EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 1000));
  s->shutdown();  // harmless
  s->sendText("ignored\n");
  EXPECT_TRUE(s->visibleTextRows().isEmpty() || s->renderState() == nullptr);
}

TEST_F(LivePaneTest, SurfaceIdZeroIsRefused) {
  auto s = newSession();
  KelEngine::shared().registerSession(s, 0);
  EXPECT_EQ(KelEngine::shared().lookup(0), nullptr);
}

// A program can send titles, progress reports and clipboard writes far faster than the main
// thread handles them. Each used to queue its own main-thread step: the queue and the memory grew
// without bound and the window stalled until it had worked through them all.
TEST_F(LivePaneTest, BurstsOfTitlesProgressAndClipboardWritesReachTheMainThreadAsTheirLatest) {
  auto s = started();
  KelEngine& engine = KelEngine::shared();
  struct Restore {
    KelEngine& engine;
    decltype(KelEngine::onTitle) title = engine.onTitle;
    decltype(KelEngine::onProgress) progress = engine.onProgress;
    ~Restore() {
      engine.onTitle = title;
      engine.onProgress = progress;
    }
  } restore{engine};
  int titles = 0, reports = 0, clipboardChanges = 0;
  QString lastTitle;
  std::pair<int, int> lastReport;
  engine.onTitle = [&](const std::shared_ptr<PanelSession>&, const QString& t) {
    ++titles;
    lastTitle = t;
  };
  engine.onProgress = [&](const std::shared_ptr<PanelSession>&, int state, int value) {
    ++reports;
    lastReport = {state, value};
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  QObject counting;  // ends the connection with the test
  QObject::connect(clipboard, &QClipboard::dataChanged, &counting, [&] { ++clipboardChanges; });

  QTemporaryDir dir;
  const QString done = dir.filePath(QStringLiteral("done"));
  s->sendText("for i in $(seq 3000); do printf '\\033]0;t%s\\007\\033]9;4;1;%s\\007\\033]52;c;eA==\\007' $i "
              "$((i % 100)); done; printf '\\033]0;final\\007\\033]9;4;3;7\\007\\033]52;c;ZG9uZQ==\\007'; touch " +
              QFile::encodeName(done) + "\n");
  // The main thread stays busy meanwhile, as a window does while it draws.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!QFileInfo::exists(done) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(QFileInfo::exists(done));

  EXPECT_TRUE(waitFor([&] {
    return lastTitle == QStringLiteral("final") && lastReport == std::pair(3, 7) &&
           clipboard->text() == QStringLiteral("done");
  }));
  QTest::qWait(100);
  EXPECT_LT(titles, 100);
  EXPECT_LT(reports, 100);
  EXPECT_LT(clipboardChanges, 100);
}

TEST(LiveModelTest, ExitClosesThePaneOnTheMainThreadLater) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));

  auto original = KelEngine::shared().onCloseSurface;
  bool onMain = false;
  int calls = 0;
  KelEngine::shared().onCloseSurface = [&](const std::shared_ptr<PanelSession>& s) {
    ++calls;
    onMain = QThread::currentThread() == qApp->thread();
    original(s);
  };
  const pid_t pid = kel_surface_child_pid(session->surface());
  session->sendText("exit\n");
  EXPECT_TRUE(waitFor([&] { return calls > 0; }));
  KelEngine::shared().onCloseSurface = original;
  EXPECT_TRUE(onMain);
  EXPECT_EQ(session->surface(), nullptr);
  EXPECT_EQ(LiveEnvironment::get().surfaces().existingSession(terminal->panelIDs()[0]), nullptr);
  for (const auto& t : model.flattenedTerminals()) EXPECT_NE(t, terminal);
  EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 1000));
}

// A program that sets titles or progress in a tight loop once queued a main-thread step per
// sequence: the window fell minutes behind and the queue grew by gigabytes.
TEST(LiveModelTest, TitlesAndProgressSetFasterThanTheWindowTakesThemReachItAsTheNewest) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));

  auto original = KelEngine::shared().onTitle;
  int calls = 0;
  KelEngine::shared().onTitle = [&](const std::shared_ptr<PanelSession>& s, const QString& title) {
    ++calls;
    original(s, title);
  };
  constexpr int kTitles = 20000;
  session->sendText(QStringLiteral("for i in $(seq 1 %1); do printf '\\e]0;t%s\\a' $i; done > ~/.titles; cat ~/.titles\n")
                        .arg(kTitles)
                        .toUtf8());
  EXPECT_TRUE(waitFor([&] { return terminal->panelTitles().value(session->panelID) == QStringLiteral("t%1").arg(kTitles); }));
  EXPECT_LT(calls, kTitles / 20);
  // An empty title after them is the newest too.
  session->sendText("printf '\\e]0;\\a'\n");
  EXPECT_TRUE(waitFor([&] { return terminal->panelTitles().value(session->panelID).isEmpty(); }));
  KelEngine::shared().onTitle = original;

  auto originalProgress = KelEngine::shared().onProgress;
  int reports = 0;
  KelEngine::shared().onProgress = [&](const std::shared_ptr<PanelSession>& s, int state, int value) {
    ++reports;
    originalProgress(s, state, value);
  };
  session->sendText(QStringLiteral("for i in $(seq 1 %1); do printf '\\e]9;4;1;%s\\a' $((i % 100)); done > ~/.progress;"
                                   " printf '\\e]9;4;2;42\\a' >> ~/.progress; cat ~/.progress\n")
                        .arg(kTitles)
                        .toUtf8());
  EXPECT_TRUE(waitFor([&] {
    return model.terminalProgress().value(terminal->id()) == TerminalProgress{2, 42};
  }));
  EXPECT_LT(reports, kTitles / 20);
  KelEngine::shared().onProgress = originalProgress;
  model.closeTerminal(terminal->id());
}

// Clipboard writes in a tight loop froze the window the same way; the last one is what stays.
TEST(LiveModelTest, ClipboardWritesFasterThanTheWindowTakesThemLeaveTheNewest) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  QClipboard* clipboard = QGuiApplication::clipboard();
  QSignalSpy changes(clipboard, &QClipboard::dataChanged);
  constexpr int kWrites = 20000;
  QByteArray writes;
  for (int i = 1; i <= kWrites; ++i) writes += "\x1b]52;c;" + QByteArray::number(i).toBase64() + "\x07";
  kel_surface_inject_output(session->surface(), reinterpret_cast<const uint8_t*>(writes.constData()),
                            size_t(writes.size()));
  EXPECT_TRUE(waitFor([&] { return clipboard->text() == QString::number(kWrites); }, 5000)) << clipboard->text().toStdString();
  EXPECT_LT(changes.count(), kWrites / 20);
  model.closeTerminal(terminal->id());
}

}  // namespace
}  // namespace orvanel
