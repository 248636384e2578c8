// Ending the app, by quitting and by the termination signals: the termination path runs, and a pane's child that
// ignores the hang-up is gone by the time the app has exited.
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include "live_support.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::waitFor;

// A login shell that ignores SIGHUP and writes its process id to `pidFile` once it does.
QString hupIgnoringShell(const QTemporaryDir& dir, const QString& pidFile) {
  const QString path = dir.path() + QStringLiteral("/hup-ignoring-shell");
  QFile script(path);
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/sh\ntrap '' HUP\necho $$ > " + QFile::encodeName(pidFile) + ".tmp\nmv " +
               QFile::encodeName(pidFile) + ".tmp " + QFile::encodeName(pidFile) + "\nexec sleep 60\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

pid_t readPid(const QString& pidFile) {
  QFile f(pidFile);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return pid_t(f.readAll().trimmed().toInt());
}

// Gone: no such process, or a zombie only waiting for whoever adopted it to reap it.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

// The app in a home of its own, its login shell the one above.
struct AppRun {
  QTemporaryDir dir;
  QString pidFile = dir.path() + QStringLiteral("/pid");
  QString session = dir.path() + QStringLiteral("/data/orvanel/session.json");
  QProcess app;

  explicit AppRun(std::function<void()> inChild, const QList<std::pair<QString, QString>>& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SHELL"), hupIgnoringShell(dir, pidFile));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : extra) env.insert(name, value);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.setChildProcessModifier(std::move(inChild));
    app.start(QStringLiteral(ORVANEL_BINARY_DIR "/bin/orvanel"), {});
  }
  bool shellStarted() { return app.waitForStarted() && waitFor([&] { return readPid(pidFile) > 0; }); }
  void signal(int number) { ::kill(pid_t(app.processId()), number); }
};

TEST(TerminationTest, QuitEndsAChildThatIgnoresTheHangUp) {
  AppModel& model = LiveEnvironment::get().model();
  QTemporaryDir dir;
  const QString pidFile = dir.path() + QStringLiteral("/pid");
  qputenv("SHELL", QFile::encodeName(hupIgnoringShell(dir, pidFile)));
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return readPid(pidFile) > 0; }));
  const pid_t pid = readPid(pidFile);
  ASSERT_EQ(pid, kel_surface_child_pid(session->surface()));

  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  const auto t0 = std::chrono::steady_clock::now();
  qApp->exec();  // the quit: the termination path runs on its way out
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_TRUE(gone(pid));
}

// SIGTERM from the session at logout, SIGHUP from the terminal that started the app closing, and
// SIGINT from Ctrl+C there (the only way to stop `make run` on a virtual display): each saves the
// workspace and ends the children, as a quit does.
TEST(TerminationTest, TerminationSignalsRunTheTerminationPathAndEndTheChild) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    // The signal's default action, whatever this test inherited (a background job ignores SIGINT).
    AppRun run([signal] { ::signal(signal, SIG_DFL); });
    ASSERT_TRUE(run.shellStarted());
    const pid_t pid = readPid(run.pidFile);
    ASSERT_FALSE(QFileInfo::exists(run.session)) << "nothing schedules a save while the first pane starts";

    run.signal(signal);
    ASSERT_TRUE(run.app.waitForFinished(5000));
    EXPECT_EQ(run.app.exitStatus(), QProcess::NormalExit) << "the signal must not end the app by its default action";
    EXPECT_EQ(run.app.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(run.session)) << "the workspace is saved on the way out";
    EXPECT_TRUE(waitFor([&] { return gone(pid); }, 500));
    if (!gone(pid)) ::kill(pid, SIGKILL);
  }
}

// The X server going away (the desktop session ending) makes Qt exit at once, past the quit:
// the workspace is still saved and the children still end.
TEST(TerminationTest, TheDisplayServerGoingAwaySavesAndEndsTheChild) {
  QProcess xvfb;
  xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp")});
  if (!xvfb.waitForStarted()) GTEST_SKIP() << "no Xvfb";
  ASSERT_TRUE(waitFor([&] { return xvfb.canReadLine(); }, 10000));
  const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
  AppRun run([] {}, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), display}});
  ASSERT_TRUE(run.shellStarted());
  const pid_t pid = readPid(run.pidFile);
  ASSERT_FALSE(QFileInfo::exists(run.session));

  xvfb.terminate();
  ASSERT_TRUE(xvfb.waitForFinished(5000));
  ASSERT_TRUE(run.app.waitForFinished(5000));
  EXPECT_TRUE(QFileInfo::exists(run.session)) << "the workspace is saved on the way out";
  EXPECT_TRUE(waitFor([&] { return gone(pid); }, 500));
  if (!gone(pid)) ::kill(pid, SIGKILL);
}

// A signal the app was started to ignore (nohup, a background job) stays ignored.
TEST(TerminationTest, AnIgnoredHangUpStaysIgnored) {
  AppRun run([] { ::signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(run.shellStarted());
  run.signal(SIGHUP);
  EXPECT_FALSE(run.app.waitForFinished(500));
  run.signal(SIGTERM);
  ASSERT_TRUE(run.app.waitForFinished(5000));
  const pid_t pid = readPid(run.pidFile);
  EXPECT_TRUE(waitFor([&] { return gone(pid); }, 500));
  if (!gone(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace orvanel
