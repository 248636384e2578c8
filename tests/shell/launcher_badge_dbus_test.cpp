// The status item's badge reaches the session bus as the launcher entry's Update signal, seen by
// dbus-monitor on a private bus (the test runs under dbus-run-session).
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "agents/status_center.hpp"
#include "shell/launcher_badge.hpp"
#include "shell_fixture.hpp"

namespace orvanel {
namespace {

// Waits until dbus-monitor's output holds `needle`.
bool waitFor(QProcess& monitor, QByteArray& seen, const QByteArray& needle) {
  QElapsedTimer timer;
  timer.start();
  while (!seen.contains(needle) && timer.elapsed() < 10000) {
    monitor.waitForReadyRead(100);
    seen += monitor.readAllStandardOutput();
  }
  return seen.contains(needle);
}

// Starts dbus-monitor on the launcher entry's signals; true once it hears every match.
bool listen(QProcess& monitor, QByteArray& seen) {
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--session"), QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
  // dbus-monitor reports its own name first: from then on it hears every match.
  return monitor.waitForStarted() && waitFor(monitor, seen, "NameAcquired");
}

TEST(LauncherBadgeDBusTest, TheCountAndProgressGoOutOnTheSessionBus) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  QProcess monitor;
  QByteArray seen;
  ASSERT_TRUE(listen(monitor, seen)) << seen.toStdString();

  testing::ShellModel s;
  AppModel& m = *s.model;
  StatusCenter status(m);
  LauncherBadge badge(QStringLiteral("orvanel.desktop"));
  status.badgeChanged = [&](const std::optional<QString>& b) { EXPECT_TRUE(badge.set(b)); };
  const auto t1 = m.selectedTerminal();
  const auto t2 = m.createTerminal();
  const auto t3 = m.createTerminal();
  for (const auto& t : {t1, t2, t3}) {
    m.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::blocked}, t->focusedPanelID());
  }
  status.update();
  ASSERT_EQ(status.badge(), QStringLiteral("3"));
  ASSERT_TRUE(waitFor(monitor, seen, "int64 3")) << seen.toStdString();
  // The monitor may hand over a message in pieces: read until the last one's array has closed.
  const auto lastUpdate = [&] { return seen.mid(seen.lastIndexOf("member=Update")); };
  QElapsedTimer timer;
  const auto readToTheEndOfTheLastUpdate = [&] {
    while (!lastUpdate().trimmed().endsWith("]") && timer.elapsed() < 10000) {
      monitor.waitForReadyRead(100);
      seen += monitor.readAllStandardOutput();
    }
  };
  timer.start();
  readToTheEndOfTheLastUpdate();
  EXPECT_TRUE(seen.contains("member=Update"));
  EXPECT_TRUE(seen.contains("string \"application://orvanel.desktop\""));
  EXPECT_TRUE(seen.contains("string \"count-visible\"\n         variant             boolean true"))
      << seen.toStdString();

  for (const auto& t : {t1, t2, t3}) m.setAgentInfo(std::nullopt, t->focusedPanelID());
  m.progressReported(t2->id(), 1, 40);
  status.update();
  ASSERT_TRUE(waitFor(monitor, seen, "double 0.4")) << seen.toStdString();
  m.progressReported(t2->id(), 0, 0);
  status.update();
  EXPECT_FALSE(status.badge());
  // The third signal turns everything off.
  timer.start();
  while (seen.count("member=Update") < 3 && timer.elapsed() < 10000) {
    monitor.waitForReadyRead(100);
    seen += monitor.readAllStandardOutput();
  }
  readToTheEndOfTheLastUpdate();
  ASSERT_EQ(seen.count("member=Update"), 3) << seen.toStdString();
  const QByteArray last = lastUpdate();
  EXPECT_TRUE(last.contains("string \"urgent\"")) << last.toStdString();
  EXPECT_FALSE(last.contains("boolean true")) << last.toStdString();
  monitor.kill();
  monitor.waitForFinished();
}

// A program reporting progress in a tight loop: the desktop hears a handful of signals a second,
// not one per report, and the last it hears carries the latest value.
TEST(LauncherBadgeDBusTest, AStormOfReportsIsThrottledAndEndsOnTheLatest) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  QProcess monitor;
  QByteArray seen;
  ASSERT_TRUE(listen(monitor, seen)) << seen.toStdString();

  LauncherBadge badge(QStringLiteral("orvanel.desktop"));
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 400; ++i) {
    EXPECT_TRUE(badge.set(QStringLiteral("%1%").arg(i % 50)));
    if (i % 40 == 0) QTest::qWait(10);
  }
  EXPECT_TRUE(badge.set(QStringLiteral("77%")));
  const qint64 spent = timer.elapsed();
  // The latest goes out from the event loop once the window has room.
  QTest::qWait(LauncherBadge::kWindowMs + 200);
  ASSERT_TRUE(waitFor(monitor, seen, "double 0.77")) << seen.toStdString();
  while (monitor.waitForReadyRead(300)) seen += monitor.readAllStandardOutput();
  const qsizetype sent = seen.count("member=Update");
  EXPECT_LE(sent, LauncherBadge::kBurst * (spent / LauncherBadge::kWindowMs + 2)) << seen.toStdString();
  EXPECT_TRUE(seen.mid(seen.lastIndexOf("member=Update")).contains("double 0.77")) << seen.toStdString();
  monitor.kill();
  monitor.waitForFinished();
}

}  // namespace
}  // namespace orvanel
