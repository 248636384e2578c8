// The quit panel and the menu bar on a real X server: screenshots of the root window, checked by
// pixel probes, and keys pressed on the panel. The screenshots stay in the build folder.
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "agents/status_center.hpp"
#include "shell/action_dispatcher.hpp"
#include "shell/app_shell.hpp"
#include "shell/main_menu.hpp"
#include "shell/quit_panel.hpp"
#include "shell_fixture.hpp"

namespace orvanel {
namespace {

QImage grabScreen(const char* name) {
  QTest::qWait(300);  // the X server has drawn what was asked
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  shot.save(QStringLiteral(ORVANEL_BINARY_DIR "/%1.png").arg(QString::fromLatin1(name)));
  return shot;
}

// Within 6 of each channel: antialiasing and rounding aside, the colour asked for.
::testing::AssertionResult near(const QImage& shot, QPoint at, QColor want) {
  const QColor got = shot.pixelColor(at);
  if (std::abs(got.red() - want.red()) <= 6 && std::abs(got.green() - want.green()) <= 6 &&
      std::abs(got.blue() - want.blue()) <= 6) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString()
                                       << " instead of " << want.name().toStdString();
}

// Pixels darker (or lighter) than the threshold inside the rectangle: drawn text.
int countWhere(const QImage& shot, QRect r, const std::function<bool(int)>& test) {
  int n = 0;
  r = r.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) n += test(qGray(shot.pixel(x, y))) ? 1 : 0;
  }
  return n;
}

class NoWindows final : public ActionHost {};

TEST(ShellX11Test, QuitPanelAndMenuBar) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QImage icon(64, 64, QImage::Format_RGB32);
  icon.fill(QColor(0, 200, 0));
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));

  testing::ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher(*s.model, host);
  dispatcher.install();
  QMainWindow window;
  window.setObjectName(QStringLiteral("main"));
  auto* content = new QWidget(&window);
  content->setAutoFillBackground(true);
  content->setPalette(QPalette(QColor(0x30, 0x30, 0x60)));
  window.setCentralWidget(content);
  MainMenu menu(*window.menuBar(), dispatcher, {});
  window.setGeometry(0, 0, 900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  AppDelegate delegate(*s.settings);
  QList<bool> replies;
  delegate.replyToTerminate = [&](bool quit) { replies << quit; };
  delegate.requestQuit();
  QuitPanel* panel = delegate.quitPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  const QImage shot = grabScreen("shell_x11_quit_panel");
  const QPoint o = panel->geometry().topLeft();
  EXPECT_EQ(panel->geometry().size(), QSize(500, 260));
  // Centred on the screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(o, QPoint(area.x() + (area.width() - 500) / 2, area.y() + (area.height() - 260) / 2));

  EXPECT_TRUE(near(shot, o + QPoint(250, 150), QuitPanel::kBackground));
  EXPECT_TRUE(near(shot, o + QPoint(480, 30), QuitPanel::kBackground));
  // Outside the rounded corners the window behind shows, not black.
  int corners = 0;
  for (const QPoint corner : {QPoint(1, 1), QPoint(498, 1), QPoint(1, 258), QPoint(498, 258)}) {
    if (!QRect(content->mapToGlobal(QPoint(0, 0)), content->size()).contains(o + corner)) continue;
    EXPECT_TRUE(near(shot, o + corner, QColor(0x30, 0x30, 0x60)));
    ++corners;
  }
  EXPECT_GT(corners, 0) << "the window lies behind a corner of the panel";
  // The icon, 64 × 64 at 28, 28.
  EXPECT_TRUE(near(shot, o + QPoint(29, 29), QColor(0, 200, 0)));
  EXPECT_TRUE(near(shot, o + QPoint(90, 90), QColor(0, 200, 0)));
  EXPECT_TRUE(near(shot, o + QPoint(94, 60), QuitPanel::kBackground));
  // The title starts 18 below the icon: white text from y = 110, none just above.
  EXPECT_EQ(countWhere(shot, QRect(o + QPoint(28, 94), QSize(300, 14)), [](int g) { return g > 180; }), 0);
  EXPECT_GT(countWhere(shot, QRect(o + QPoint(28, 110), QSize(300, 30)), [](int g) { return g > 180; }), 100);
  // The Quit button's fill, left of its title; the other two are translucent white over the panel.
  const QRect quit(panel->quitButton()->mapTo(panel, QPoint(0, 0)) + o, panel->quitButton()->size());
  EXPECT_TRUE(near(shot, QPoint(quit.left() + 6, quit.center().y()), QuitPanel::kQuitFill));
  EXPECT_EQ(quit.bottom(), o.y() + 260 - 28 - 1);
  EXPECT_EQ(quit.right(), o.x() + 500 - 28 - 1);
  const QRect cancel(panel->cancelButton()->mapTo(panel, QPoint(0, 0)) + o, panel->cancelButton()->size());
  const QColor cancelFill = shot.pixelColor(cancel.left() + 6, cancel.center().y());
  EXPECT_GT(cancelFill.lightness(), QuitPanel::kBackground.lightness());
  EXPECT_LT(cancelFill.lightness(), QuitPanel::kBackground.lightness() + 40);

  // The menu bar over the window, its titles drawn.
  QMenuBar* bar = window.menuBar();
  const QRect first = bar->actionGeometry(bar->actions().front()).translated(bar->mapTo(&window, QPoint(0, 0)));
  EXPECT_GT(countWhere(shot, first, [](int g) { return g < 100; }), 20) << "\"Orvanel\" drawn in the bar";

  // Escape cancels and the app goes on; the window is as it was.
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_EQ(replies, QList<bool>{false});
  EXPECT_TRUE(window.isVisible());
  QTest::qWait(100);

  // A second request shows a new panel; Return quits.
  delegate.requestQuit();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.quitPanel()));
  QTest::keyClick(delegate.quitPanel(), Qt::Key_Return);
  EXPECT_EQ(replies, (QList<bool>{false, true}));

  // The File menu opened from the bar lists the generated items with their chords.
  QMenu* file = bar->actions().at(1)->menu();
  bar->setActiveAction(bar->actions().at(1));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
  const QImage open = grabScreen("shell_x11_file_menu");
  const QRect split = file->actionGeometry(menu.item(QStringLiteral("pane.splitRight"))).translated(file->pos());
  EXPECT_GT(countWhere(open, split, [](int g) { return g < 100; }), 30) << "\"Split Right  Meta+D\" drawn";
  // Choosing it splits the selected terminal.
  QTest::mouseClick(file, Qt::LeftButton, {}, split.center() - file->pos());
  EXPECT_EQ(s.model->selectedTerminal()->panelIDs().size(), 2u);
}

// The main window opens where it was left and as large: it came back at its first size in the
// corner after every restart. A place on a screen that is gone is brought back onto the screen.
TEST(ShellX11Test, MainWindowFrameSurvivesARestart) {
  testing::ShellModel s;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // One run of the app: the window shown, perhaps moved and resized, then the app quits.
  auto run = [&](const std::function<void(QMainWindow&)>& use) {
    {
      StatusCenter status(*s.model);
      AppShell shell(*s.model, *s.settings, status);
      QMainWindow window;
      window.resize(400, 300);  // the first size, as the app gives it
      shell.attachMainWindow(window);
      window.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
      use(window);
      QEvent quit(QEvent::Quit);
      QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
      window.close();
    }
    s.reopen();
  };
  const QRect placed(screen.left() + 70, screen.top() + 50, 460, 330);
  run([&](QMainWindow& w) {
    w.setGeometry(placed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.geometry() == placed; }, 20000));
  });
  run([&](QMainWindow& w) {
    EXPECT_EQ(w.geometry(), placed);
    w.move(screen.right() + 2000, screen.bottom() + 2000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.x() > screen.right(); }, 20000));
  });
  run([&](QMainWindow& w) {
    EXPECT_EQ(w.size(), placed.size());
    EXPECT_TRUE(screen.intersects(w.frameGeometry())) << "back on the screen";
  });
}

// Without a window manager, or frameless as the app's own window is, a window at the top of the
// screen came back 20 pixels lower (and a screen-high one shorter) after the first restart:
// Qt's restore kept room above it for a title bar that is not there.
TEST(ShellX11Test, AWindowAtTheTopOfTheScreenReopensWhereItWas) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct Case {
    const char* name;
    bool frameless;
    QRect placed;
  } cases[] = {
      {"frameless in the corner", true, QRect(screen.topLeft(), QSize(460, 330))},
      {"framed in the corner", false, QRect(screen.topLeft(), QSize(460, 330))},
      {"frameless, as high as the screen", true, QRect(screen.left() + 30, screen.top(), 640, screen.height())},
  };
  for (const Case& c : cases) {
    testing::ShellModel s;
    for (int run = 0; run < 3; ++run) {
      {
        StatusCenter status(*s.model);
        AppShell shell(*s.model, *s.settings, status);
        QMainWindow window;
        window.setWindowFlag(Qt::FramelessWindowHint, c.frameless);
        window.resize(400, 300);
        shell.attachMainWindow(window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (run == 0) {
          window.setGeometry(c.placed);
          EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == c.placed; }, 20000)) << c.name;
        } else {
          EXPECT_EQ(window.geometry(), c.placed) << c.name << ", restart " << run;
        }
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        window.close();
      }
      s.reopen();
    }
  }
}

// Whether another client of the X server can take the keyboard now: not while one holds it.
bool keyboardFreeForOthers() {
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(other)) {
    xcb_disconnect(other);
    ADD_FAILURE() << "no second connection to the X server";
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
      other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  free(reply);
  xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
  xcb_flush(other);
  xcb_disconnect(other);
  return taken;
}

// The panel answers Escape and Return in the app's own windows, but leaves the keyboard to the
// rest of the desktop: holding the X server's keyboard, a Return typed into another program quit
// the app. A key for an alert over the panel is the alert's.
TEST(ShellX11Test, QuitPanelLeavesTheKeyboardToOtherPrograms) {
  testing::ShellModel s;
  QMainWindow window;
  window.setCentralWidget(new QWidget(&window));
  window.setGeometry(0, 0, 600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  AppDelegate delegate(*s.settings);
  QList<bool> replies;
  delegate.replyToTerminate = [&](bool quit) { replies << quit; };
  delegate.requestQuit();
  ASSERT_TRUE(delegate.quitPanel());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.quitPanel()));
  QTest::qWait(300);  // past the turn on which the panel takes the focus
  // Waited for: a program beside the test may hold the keyboard a moment (a menu it opened).
  EXPECT_TRUE(QTest::qWaitFor(keyboardFreeForOthers, 20000));

  // An alert over the panel takes its own keys. The keys come as the window system's, which go
  // where the app routes them.
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvanel"), QStringLiteral("over the panel"),
                                QMessageBox::Cancel);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::ApplicationModal);
  QPointer<QMessageBox> shown(alert);
  alert->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  QTest::keyClick(alert->windowHandle(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown; }, 20000)) << "Escape closed the alert";
  EXPECT_TRUE(replies.isEmpty());
  ASSERT_TRUE(delegate.quitPanel());

  // The focus left in the main window (a window manager that would not move it): the keys there
  // still answer the panel.
  QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(replies, QList<bool>{false});
  delegate.requestQuit();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.quitPanel()));
  QTest::keyClick(window.windowHandle(), Qt::Key_Return);
  EXPECT_EQ(replies, (QList<bool>{false, true}));
}

// A French keyboard types digits only with Shift. Its number row still runs the digit chords
// that its caps show, where the key's own chord is bound to nothing: Super+& selects space 1,
// Super+à resets the font size, and Super+- on the 6 key still makes the font smaller.
TEST(ShellX11Test, DigitChordsOnAFrenchNumberRow) {
  if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty()) GTEST_SKIP() << "needs setxkbmap";
  ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("fr")}), 0);
  const auto usBack = qScopeGuard([] { QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")}); });
  testing::ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher(*s.model, host);
  dispatcher.install();
  QLineEdit field;
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  AppModel& m = *s.model;
  const QUuid first = *m.selectedTerminalID();
  m.createTerminal();
  ASSERT_NE(*m.selectedTerminalID(), first);
  // What the X server's French keymap makes of these keys with Super held (state Mod4).
  const auto press = [&](quint32 keycode, int qtKey, const QString& text) {
    QKeyEvent event(QEvent::KeyPress, qtKey, Qt::MetaModifier, keycode, 0, 0x40, text);
    QCoreApplication::sendEvent(&field, &event);
  };
  press(10, Qt::Key_Ampersand, QStringLiteral("&"));
  EXPECT_EQ(*m.selectedTerminalID(), first);
  m.setFontSize(16);
  press(15, Qt::Key_Minus, QStringLiteral("-"));
  EXPECT_EQ(m.fontSize(), 15);
  press(19, Qt::Key_Agrave, QStringLiteral("\u00e0"));
  EXPECT_EQ(m.fontSize(), 13);
  EXPECT_TRUE(field.text().isEmpty());
}

}  // namespace
}  // namespace orvanel
