// Blocked-agent notifications on a private session bus (the test runs under dbus-run-session):
// first with no notification service, then against python3-dbusmock's notification daemon, which
// records the calls and sends the signal a click sends.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/agent_notifier.hpp"
#include "agents/agent_services.hpp"
#include "agents_fakes.hpp"
#include "model/app_model.hpp"
#include "platform/app_build.hpp"

namespace orvanel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QStringList gWarnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gWarnings << text;
}

class NotificationsOnTheBus : public ::testing::Test {
 protected:
  NotificationsOnTheBus() : model_(settings_, sessions_) {
    first_ = model_.selectedTerminal();
    watched_ = model_.createTerminal();
    model_.split(*watched_, true);
    pane_ = sessions_.add(watched_->panelIDs()[0]);  // not the focused one
    model_.setSelectedTerminalID(first_->id());
  }

  // python3-dbusmock's notification daemon, once its name is on the bus.
  static bool startDaemon(QProcess& daemon) {
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(QStringLiteral(ORVANEL_SYSTEM_PYTHON),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                  QStringLiteral("notification_daemon")});
    return QTest::qWaitFor(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(); }, 20000);
  }

  // Each Notify or CloseNotification call the daemon got, with its arguments.
  static std::vector<QVariantList> calls(const QString& method) {
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("GetMethodCalls"));
    ask << method;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask);
    std::vector<QVariantList> out;
    if (reply.type() != QDBusMessage::ReplyMessage) return out;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      qulonglong time = 0;
      QVariantList args;
      list.beginStructure();
      list >> time >> args;
      list.endStructure();
      out.push_back(args);
    }
    list.endArray();
    return out;
  }

  QTemporaryDir dir_;
  QSettings settings_{dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  testing::ScreenSessions sessions_;
  AppModel model_;
  std::shared_ptr<TerminalItem> first_, watched_;
  std::shared_ptr<testing::ScreenPane> pane_;
};

TEST_F(NotificationsOnTheBus, WithoutAServiceTheAppLogsOnceAndCarriesOn) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
  AgentServices services(model_, settings_);
  ASSERT_FALSE(services.isAppActive());
  gWarnings.clear();
  auto previous = qInstallMessageHandler(collect);
  const AgentInfo blocked{QStringLiteral("claude"), AgentState::blocked};
  model_.setAgentInfo(blocked, pane_->id);
  // The bus's refusal comes back in its own time, which a loaded machine stretches.
  EXPECT_TRUE(QTest::qWaitFor([] { return !gWarnings.filter(QStringLiteral("no desktop notifications")).isEmpty(); }, 20000));
  auto other = sessions_.add(watched_->panelIDs()[1]);
  model_.setAgentInfo(blocked, other->id);
  QTest::qWait(500);
  qInstallMessageHandler(previous);
  EXPECT_EQ(gWarnings.filter(QStringLiteral("no desktop notifications")).size(), 1) << gWarnings.join('\n').toStdString();
  EXPECT_EQ(model_.blockedAgentTerminals().size(), 1u);
}

TEST_F(NotificationsOnTheBus, OneNoticePerBlockItsClickOpensThePaneAndUnblockingWithdrawsIt) {
  QProcess daemon;
  ASSERT_TRUE(startDaemon(daemon));

  AgentServices services(model_, settings_);
  const AgentInfo idle{QStringLiteral("claude"), AgentState::idle};
  const AgentInfo blocked{QStringLiteral("claude"), AgentState::blocked};
  model_.setAgentInfo(idle, pane_->id);
  model_.setAgentInfo(blocked, pane_->id);
  model_.setAgentInfo(blocked, pane_->id);  // the same report again
  ASSERT_TRUE(QTest::qWaitFor([] { return calls(QStringLiteral("Notify")).size() == 1; }, 10000));
  QTest::qWait(300);
  const auto notify = calls(QStringLiteral("Notify"));
  ASSERT_EQ(notify.size(), 1u);
  const QVariantList& a = notify[0];
  ASSERT_EQ(a.size(), 8);
  // Named as the installed desktop entry of this build names it.
  EXPECT_EQ(a[0].toString(), AppBuild::isCanary() ? QStringLiteral("Orvanel Canary") : QStringLiteral("Orvanel"));
  EXPECT_EQ(a[3].toString(), QStringLiteral("claude needs you"));
  EXPECT_EQ(a[4].toString(), QStringLiteral("Waiting in \u201C%1\u201D").arg(watched_->displayTitle()));
  EXPECT_EQ(qdbus_cast<QStringList>(a[5]),
            (QStringList{"default", "Open Terminal", "open", "Open Terminal"}));
  const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
  EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(),
            AppBuild::isCanary() ? QStringLiteral("orvanel-canary") : QStringLiteral("orvanel"));
  EXPECT_TRUE(hints.contains(QStringLiteral("sound-name")));

  // The click: the daemon's ActionInvoked for the id Notify returned (its first is 1).
  QDBusMessage emitSignal = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
  emitSignal << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("ActionInvoked") << QStringLiteral("us")
             << QVariantList{QVariant::fromValue(uint(1)), QStringLiteral("open")};
  ASSERT_EQ(QDBusConnection::sessionBus().call(emitSignal).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return model_.selectedTerminalID() == watched_->id(); }, 5000));
  EXPECT_EQ(watched_->focusedPanelID(), pane_->id);

  model_.setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::working}, pane_->id);
  QElapsedTimer unblocked;
  unblocked.start();
  QTest::qWait(4000);
  // A loaded machine may hand the main thread back only after the grace period has run out.
  if (unblocked.elapsed() < AgentNotifier::kGraceMs) {
    EXPECT_TRUE(calls(QStringLiteral("CloseNotification")).empty()) << "not within the grace period";
  }
  ASSERT_TRUE(QTest::qWaitFor([] { return calls(QStringLiteral("CloseNotification")).size() == 1; }, 20000));
  EXPECT_EQ(calls(QStringLiteral("CloseNotification"))[0].value(0).toUInt(), 1u);
  EXPECT_EQ(calls(QStringLiteral("Notify")).size(), 1u);

  daemon.terminate();
  daemon.waitForFinished(5000);
}

// Quitting hangs up every pane, and the agents in them: a notice left shown after the app had
// gone named a pane that was no more, and asked for a user no agent was waiting for.
TEST_F(NotificationsOnTheBus, QuittingWithdrawsTheNoticesStillShown) {
  QProcess daemon;
  ASSERT_TRUE(startDaemon(daemon));
  auto other = sessions_.add(watched_->panelIDs()[1]);
  {
    AgentServices services(model_, settings_);
    const AgentInfo working{QStringLiteral("claude"), AgentState::working};
    const AgentInfo blocked{QStringLiteral("claude"), AgentState::blocked};
    model_.setAgentInfo(blocked, pane_->id);
    model_.setAgentInfo(blocked, other->id);
    ASSERT_TRUE(QTest::qWaitFor([] { return calls(QStringLiteral("Notify")).size() == 2; }, 10000));
    // One of them unblocked, its notice still up for the grace period.
    model_.setAgentInfo(working, other->id);
    QTest::qWait(300);
    ASSERT_TRUE(calls(QStringLiteral("CloseNotification")).empty());
  }
  // No event loop in between: the app is on its way out.
  std::vector<uint> closed;
  for (const QVariantList& c : calls(QStringLiteral("CloseNotification"))) closed.push_back(c.value(0).toUInt());
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<uint>{1, 2}));

  daemon.terminate();
  daemon.waitForFinished(5000);
}

TEST_F(NotificationsOnTheBus, TheClickBringsTheWindowOutOfTheDockButLeavesItZoomedOrFullScreen) {
  AgentServices services(model_, settings_);
  BlockedNotice notice;
  notice.panelID = pane_->id;
  notice.terminalID = watched_->id();
  const struct {
    const char* name;
    Qt::WindowStates before, after;
  } cases[] = {
      {"zoomed", Qt::WindowMaximized, Qt::WindowMaximized},
      {"full screen", Qt::WindowFullScreen, Qt::WindowFullScreen},
      {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
      {"minimised from zoomed", Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowMaximized},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowState(c.before);
    window.show();
    model_.setSelectedTerminalID(first_->id());
    services.open(notice);
    EXPECT_TRUE(window.isVisible()) << c.name;
    EXPECT_EQ(window.windowState() & ~Qt::WindowActive, c.after) << c.name;
    EXPECT_EQ(model_.selectedTerminalID(), watched_->id()) << c.name;
    EXPECT_EQ(watched_->focusedPanelID(), pane_->id) << c.name;
  }
}

}  // namespace
}  // namespace orvanel
