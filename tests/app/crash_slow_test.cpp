// A process saving in a loop is killed with SIGKILL at random moments; after each kill the files
// must still form a workspace a start can restore: a document that decodes, naming only files
// that exist, all from the same save.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include "model/session_format.hpp"
#include "model/session_store.hpp"

namespace orvanel {
namespace {

QString round(const QString& text) {
  return QRegularExpression(QStringLiteral("^round (\\d+)\r\n")).match(text).captured(1);
}

TEST(SaveCrashTest, KillNineDuringSavesAlwaysLeavesARestorableWorkspace) {
  QTemporaryDir root;
  const QString dir = root.filePath(QStringLiteral("orvanel"));
  int midSave = 0;
  for (int kill = 0; kill < 50; ++kill) {
    QProcess loop;
    loop.start(QStringLiteral(ORVANEL_SAVE_LOOP), {dir});
    ASSERT_TRUE(loop.waitForStarted());
    if (kill == 0) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir + QStringLiteral("/session.json")); }, 20000));
    }
    QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(20, 400)));
    ::kill(static_cast<pid_t>(loop.processId()), SIGKILL);
    ASSERT_TRUE(loop.waitForFinished(5000));
    if (!QDir(dir).entryList({QStringLiteral("*.tmp"), QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden).isEmpty() ||
        !QDir(dir + QStringLiteral("/scrollback")).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden).isEmpty()) {
      ++midSave;
    }

    QFile file(dir + QStringLiteral("/session.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "kill " << kill;
    const auto records = decodeSession(file.readAll());
    ASSERT_TRUE(records) << "kill " << kill;
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("session.json.corrupt-*")}, QDir::Files).isEmpty());

    SessionStore store(dir);
    const auto items = store.load();
    ASSERT_TRUE(items) << "kill " << kill;
    QSet<QString> rounds;
    int panes = 0;
    for (const auto& t : terminalsIn(*items)) {
      for (const QUuid& id : t->panelIDs()) {
        ++panes;
        ASSERT_TRUE(t->panelScrollback().contains(id)) << "a named file is missing after kill " << kill;
        const QString text = t->panelScrollback().value(id);
        rounds.insert(round(text));
        EXPECT_TRUE(text.endsWith(QStringLiteral("round ") + round(text)));
      }
    }
    EXPECT_EQ(panes, 3);
    EXPECT_EQ(rounds.size(), 1) << "every file of one document comes from one save";
  }
  // Not an assertion (the moment is random), but the run should have caught saves midway.
  std::printf("kills that left a save's temporary files behind: %d of 50\n", midSave);
}

}  // namespace
}  // namespace orvanel
