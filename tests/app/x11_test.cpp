// The app's real main window on an X server: coloured output checked by pixel in a screenshot.
#include <QClipboard>
#include <QDir>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include "live_support.hpp"
#include "window/main_window.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

TEST(MainWindowX11Test, ColouredOutputInAScreenshotOfTheRealWindow) {
  // The screenshot below is grabbed through the X server, so another Qt platform plugin would not
  // exercise it.
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  window.resize(900, 560);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto terminal = model.selectedTerminal();
  ASSERT_NE(terminal, nullptr);
  auto session = LiveEnvironment::get().surfaces().existingSession(terminal->focusedPanelID());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));

  // Typed into the window, through the key encoder, to the shell.
  window.activateWindow();
  session->hostView()->setFocus();
  // The doubled backslashes reach the shell as \e and \n for printf to interpret. Codes 41, 42 and
  // 44 set a red, green and blue background, and 0 ends the colouring before the newline.
  QTest::keyClicks(session->hostView(), "printf '\\e[41m RED \\e[42m GREEN \\e[44m BLUE \\e[0m\\n'");
  QTest::keyClick(session->hostView(), Qt::Key_Return);
  // Set by the wait below and used afterwards to find the pixels to probe, since the output's row
  // depends on the prompt and what came before it.
  int row = -1;
  ASSERT_TRUE(waitFor([&] {
    return (row = rowEqualTo(session->visibleTextRows(), QStringLiteral(" RED  GREEN  BLUE"))) >= 0;
  }));

  const PanelSession::CellSize m = session->cellSize();
  // Maps a column of the output row to window coordinates: the middle of the cell across, but only
  // 2 below its top edge.
  auto cellCentre = [&](int col) {
    const QPointF inView(m.padding + m.width * col + m.width / 2, m.padding + m.height * row + 2);
    return session->surfaceView()->mapTo(&window, inView.toPoint());
  };
  QImage shot;
  const struct {
    // The coloured pieces are 5, 7 and 6 cells wide, so they start at columns 0, 5 and 12. Each
    // start is a space, which leaves the plain background to sample. Column 30 is past the end at
    // 18, where the terminal's own background shows.
    int col;
    QRgb rgb;
  } probes[] = {{0, 0xff1261}, {5, 0x2ad947}, {12, 0x2d9aff}, {30, 0x0f0d0e}};
  // The text can be in the grid before it is painted on the screen, so a new screenshot is taken
  // on each try. The last one stays in shot for the file and the checks below.
  const bool matched = waitFor([&] {
    shot = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // The mask drops the alpha byte, which pixel() returns as 0xff for this format and the
    // expected values leave out.
    for (const auto& p : probes) {
      if ((shot.pixel(cellCentre(p.col)) & 0xffffff) != p.rgb) return false;
    }
    return true;
  });
  // The result of the wait is checked only at the end, so a colour mismatch still leaves a picture
  // to look at and a message for each wrong column.
  const QString dir = QStringLiteral(ORVANEL_BINARY_DIR) + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  ASSERT_TRUE(shot.save(dir + QStringLiteral("/app-window.png")));
  for (const auto& p : probes) {
    EXPECT_EQ(shot.pixel(cellCentre(p.col)) & 0xffffff, p.rgb) << "column " << p.col;
  }
  EXPECT_TRUE(matched);
}

TEST(ProgramClipboardX11Test, EachKindGoesToItsOwnClipboard) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(clipboard->supportsSelection());
  // Different starting texts show both that a write reached its clipboard and that it left the
  // other one alone.
  clipboard->setText(QStringLiteral("clipboard before"), QClipboard::Clipboard);
  clipboard->setText(QStringLiteral("selection before"), QClipboard::Selection);

  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  testing::PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));

  // As a program in the pane writes them, through the engine's callback and the app's hop.
  const struct {
    const char* letter;
    QString text;
    // The expected contents carry over from step to step: "c" changes the clipboard to "copied"
    // while the selection still holds "primary" from the step before.
    QString clipboard;
    QString selection;
  } steps[] = {
      {"p", QStringLiteral("primary"), QStringLiteral("clipboard before"), QStringLiteral("primary")},
      {"c", QStringLiteral("copied"), QStringLiteral("copied"), QStringLiteral("primary")},
      {"s", QStringLiteral("selected"), QStringLiteral("copied"), QStringLiteral("selected")},
  };
  for (const auto& step : steps) {
    // An OSC 52 sequence: the letter choosing the clipboard, then the text in base64, ended by
    // BEL. The first step sends 52;p;cHJpbWFyeQ== for "primary".
    const QByteArray osc = "\x1b]52;" + QByteArray(step.letter) + ";" + step.text.toUtf8().toBase64() + "\x07";
    kel_surface_inject_output(session->surface(), reinterpret_cast<const uint8_t*>(osc.constData()),
                              size_t(osc.size()));
    EXPECT_TRUE(waitFor([&] {
      return clipboard->text(QClipboard::Clipboard) == step.clipboard &&
             clipboard->text(QClipboard::Selection) == step.selection;
    }, 5000)) << step.letter << ": clipboard " << clipboard->text(QClipboard::Clipboard).toStdString()
              << ", selection " << clipboard->text(QClipboard::Selection).toStdString();
  }
  session->shutdown();
}

// Every write takes the X selection, which is slow: queued one by one, a few seconds of writes in
// a loop kept the window from answering for minutes.
TEST(ProgramClipboardX11Test, ABurstOfWritesLeavesTheLastOneWithoutAWriteEach) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QClipboard* clipboard = QGuiApplication::clipboard();
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  testing::PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));

  constexpr int kWrites = 20000;
  QByteArray burst;
  // The numbers 0 to 19999 and then "last" make 20001 writes to the same clipboard, handed over in
  // a single call below.
  for (int i = 0; i < kWrites; ++i) burst += "\x1b]52;c;" + QByteArray::number(i).toBase64() + "\x07";
  burst += "\x1b]52;c;" + QByteArray("last").toBase64() + "\x07";
  int changes = 0;
  // The clipboard outlives this test. As the connection's context, guard disconnects the lambda
  // when it is destroyed, which happens before the changes counter it refers to goes away.
  QObject guard;
  QObject::connect(clipboard, &QClipboard::dataChanged, &guard, [&] { ++changes; });
  kel_surface_inject_output(session->surface(), reinterpret_cast<const uint8_t*>(burst.constData()),
                            size_t(burst.size()));
  EXPECT_TRUE(waitFor([&] { return clipboard->text(QClipboard::Clipboard) == QLatin1String("last"); }, 10000));
  // Fewer than 2000 change signals for 20001 writes: intermediate values may still show up, but
  // most must be skipped.
  EXPECT_LT(changes, kWrites / 10);
  session->shutdown();
}

}  // namespace
}  // namespace orvanel
