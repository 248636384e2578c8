// The intents object as a launcher or a script reaches it: gdbus, a real client, on the private
// session bus of this test (it runs under dbus-run-session).
#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "model/app_model.hpp"
#include "model/sidebar.hpp"
#include "remote/app_intents.hpp"
#include "workspace_fakes.hpp"

namespace orvanel {
namespace {

struct Reply {
  int code = -1;
  QString out, err;
};

Reply gdbus(const QStringList& method) {
  QProcess p;
  p.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                              QStringLiteral("--dest"), IntentsService::busName(),
                                              QStringLiteral("--object-path"), IntentsService::objectPath(),
                                              QStringLiteral("--method")} +
                                       method);
  // The service answers on this thread: keep its events going while gdbus waits.
  if (!p.waitForStarted() || !QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) return {};
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QMessageBox* runAlert() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("runCommandAlert") && w->isVisible()) return static_cast<QMessageBox*>(w);
  }
  return nullptr;
}

// Errors of the desktop actions went out through the adaptor's own bus context, which the bus
// never sets: the app died on the first unknown action or refused command.
TEST(IntentsDBusTest, DesktopActionsAnswerOrRefuseAndTheAppStays) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  QTemporaryDir home;
  QSettings settings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  testing::FakeSessions sessions;
  AppModel model(settings, sessions);
  IntentsService service(model);
  ASSERT_TRUE(service.exportObject());
  auto work = model.findOrCreateRootFolder(QStringLiteral("Work"));
  const auto terminals = [&] { return model.flattenedTerminals().size(); };
  const auto start = terminals();

  struct Case {
    QStringList method;
    const char* error;  // in the error reply; none: success
    size_t added;
  };
  const Case cases[] = {
      {{QStringLiteral("org.freedesktop.Application.ActivateAction"), QStringLiteral("bogus"), QStringLiteral("[]"),
        QStringLiteral("{}")},
       "unknown action bogus", 0},
      {{QStringLiteral("org.freedesktop.Application.ActivateAction"), QStringLiteral("run-command"),
        QStringLiteral("[<'ls\\nrm -rf ~'>]"), QStringLiteral("{}")},
       "The command contains control characters Orvanel won't run.", 0},
      {{QStringLiteral("org.orvanel.Intents.RunCommand"), QStringLiteral("a\tb"), QString()},
       "The command contains control characters Orvanel won't run.", 0},
      {{QStringLiteral("org.freedesktop.Application.ActivateAction"), QStringLiteral("new-terminal"),
        QStringLiteral("[<'WORK'>]"), QStringLiteral("{}")},
       nullptr, 1},
      {{QStringLiteral("org.freedesktop.Application.ActivateAction"), QStringLiteral("blocked-agent"),
        QStringLiteral("[]"), QStringLiteral("{}")},
       nullptr, 0},
  };
  for (const Case& c : cases) {
    const std::string name = c.method.join(QLatin1Char(' ')).toStdString();
    const auto before = terminals();
    const Reply r = gdbus(c.method);
    if (c.error) {
      EXPECT_NE(r.code, 0) << name;
      EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.error))) << name << ": " << r.err.toStdString();
    } else {
      EXPECT_EQ(r.code, 0) << name << ": " << r.err.toStdString();
    }
    EXPECT_EQ(terminals(), before + c.added) << name;
  }
  EXPECT_EQ(work->children().size(), 1u);

  // A command from the bus is asked about first; nothing runs until the user says so.
  const auto before = terminals();
  const Reply asked = gdbus({QStringLiteral("org.freedesktop.Application.ActivateAction"),
                             QStringLiteral("run-command"), QStringLiteral("[<'make test'>]"), QStringLiteral("{}")});
  EXPECT_EQ(asked.code, 0) << asked.err.toStdString();
  ASSERT_TRUE(QTest::qWaitFor([] { return runAlert() != nullptr; }, 3000));
  EXPECT_EQ(terminals(), before);
  for (QAbstractButton* b : runAlert()->buttons()) {
    if (b->text() == QLatin1String("Cancel")) b->click();
  }
  QTest::qWait(50);
  EXPECT_EQ(terminals(), before);
  EXPECT_EQ(terminals(), start + 1);
}

}  // namespace
}  // namespace orvanel
