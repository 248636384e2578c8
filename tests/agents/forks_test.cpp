// Forks of a pane into a git worktree, on real repositories, with transcripts written the way the
// agent writes them: the checkpoints read from them, the shortened copy a checkpoint fork resumes,
// the new terminal's command or scrollback, the context-menu entries and the sheet.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "agents/agent_event_hub.hpp"
#include "agents/checkpoint_fork.hpp"
#include "agents/checkpoint_fork_sheet.hpp"
#include "agents/transcripts.hpp"
#include "agents_fakes.hpp"
#include "git_repos.hpp"
#include "model/actions.hpp"
#include "model/app_model.hpp"
#include "shell/shell_action_host.hpp"

namespace orvanel {
namespace {

using testing::git;
using testing::HeldConfig;
using testing::readAll;
using testing::Repos;
using testing::ScreenSessions;
using testing::write;

QByteArray fixture(const char* name) {
  QFile f(QStringLiteral(ORVANEL_SOURCE_DIR "/tests/agents/fixtures/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

QStringList entriesOf(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// ---------------------------------------------------------------------------------------------
// Transcripts

TEST(Transcripts, ProjectSlugsAndSessionIDs) {
  const std::pair<QString, QString> slugs[] = {
      {"/work/app", "-work-app"},
      {"/work/my app.beta", "-work-my-app-beta"},
      // Nothing is collapsed.
      {"/tmp/__x", "-tmp---x"},
      // A letter with a combining accent is one character, so one "-".
      {"/src/Cafe\u0301", "-src-Caf-"},
      {"/home/\u00fc/X1", "-home---X1"},
      {"/emoji/\U0001F600", "-emoji--"},
  };
  for (const auto& [path, slug] : slugs) EXPECT_EQ(Transcripts::projectSlug(path), slug) << path.toStdString();

  const std::pair<QString, bool> ids[] = {
      {QString(128, QLatin1Char('a')), true},
      {QString(129, QLatin1Char('a')), false},
      // 128 characters even though 256 code units.
      {QStringLiteral("e\u0301").repeated(128), true},
      {QStringLiteral("e\u0301").repeated(129), false},
      {QStringLiteral("Gr\u00fc\u00dfe-\u00dcber_42"), true},
      {QStringLiteral("\u0663\u0664-\u4e00"), true},
      {QStringLiteral("9f1c2d3e-0000-4abc-8def-0123456789ab"), true},
      {QString(), false},
      {QStringLiteral("a.b"), false},
      {QStringLiteral("a b"), false},
      {QStringLiteral("../x"), false},
      {QStringLiteral("a/b"), false},
      {QStringLiteral("x\n"), false},
      {QStringLiteral("$(id)"), false},
      // Read by the agent as one of its options.
      {QStringLiteral("--dangerously-skip-permissions"), false},
      {QStringLiteral("-h"), false},
      {QStringLiteral("a--b-"), true},
      // A prepended letter (U+111C2) makes one character with whatever follows it, so its first
      // code point alone would let shell syntax into the resume command line.
      {QString::fromUcs4(U"x\U000111C2;reboot"), false},
      {QString::fromUcs4(U"x\U000111C2 pwned"), false},
      {QString::fromUcs4(U"x\U000111C2>out"), false},
      {QString::fromUcs4(U"x\U000111C2/y"), false},
      {QString::fromUcs4(U"x\U000111C2`id"), false},
      {QString::fromUcs4(U"x\U000111C2a-\u0d4e\u0d15"), true},
  };
  for (const auto& [id, valid] : ids) EXPECT_EQ(Transcripts::isValidSessionID(id), valid) << id.toStdString();

  EXPECT_EQ(Transcripts::transcriptPath("/home/t", "/work/app", "s1"),
            std::optional<QString>("/home/t/.claude/projects/-work-app/s1.jsonl"));
  EXPECT_EQ(Transcripts::transcriptPath("/home/t", "/work/app", "../s1"), std::nullopt);
  EXPECT_EQ(Transcripts::transcriptPath("/home/t", "", "s1"), std::nullopt);
}

TEST(Transcripts, CheckpointsAreTheUserPromptsInFileOrder) {
  const QByteArray text = fixture("transcript.jsonl");
  ASSERT_FALSE(text.endsWith('\n')) << "the fixture's last line has no line feed";
  const std::pair<QString, QString> expected[] = {
      {"u1", "Fix the login page and its tests"},
      {"u2", "Second prompt, isMeta not a boolean"},
      {"u3", "Third prompt"},
      {"u4", QStringLiteral("0123456789").repeated(14)},
      {"u5", QStringLiteral("Gr\u00fc\u00dfe und \u00fcber zeilen")},
  };
  const auto parsed = Transcripts::parseCheckpoints(text);
  ASSERT_EQ(parsed.size(), std::size(expected));
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].ordinal, static_cast<int>(i) + 1);
    EXPECT_EQ(parsed[i].uuid, expected[i].first);
    EXPECT_EQ(parsed[i].preview, expected[i].second);
  }
  EXPECT_NE(parsed[0].id, parsed[1].id);

  // The file read line by line gives the same; a file that cannot be read gives none.
  QTemporaryDir dir;
  const QString path = dir.filePath("t.jsonl");
  write(path, text);
  const auto read = Transcripts::readCheckpoints(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ((*read)[i].preview, parsed[i].preview);
  EXPECT_EQ(Transcripts::readCheckpoints(path, text.size() - 1), std::nullopt) << "over the size cap";
  EXPECT_EQ(Transcripts::readCheckpoints(dir.filePath("missing.jsonl")), std::nullopt);
  write(path, text + "\n{\"type\":\"user\",\"uuid\":\"x\",\"message\":{\"content\":\"\xff\xfe\"}}\n");
  EXPECT_EQ(Transcripts::readCheckpoints(path), std::nullopt) << "not UTF-8";
  EXPECT_TRUE(Transcripts::parseCheckpoints("").empty());
}

// Five prompts p1..p5 of session s1, with a first line that is not JSON and a blank line.
const QByteArray kFivePrompts =
    "not json, mentions s1 twice: s1\n"
    "{\"type\":\"user\",\"uuid\":\"p1\",\"sessionId\":\"s1\",\"message\":{\"content\":\"one\"}}\n"
    "{\"type\":\"assistant\",\"uuid\":\"a1\",\"sessionId\":\"s1\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"in s1 as told\"}]}}\n"
    "\n"
    "{\"type\":\"user\",\"uuid\":\"p2\",\"sessionId\":\"s1\",\"message\":{\"content\":\"two\"}}\n"
    "{\"type\":\"user\",\"uuid\":\"p3\",\"sessionId\":\"s1\",\"message\":{\"content\":\"three\"}}\n"
    "{\"type\":\"user\",\"uuid\":\"p4\",\"sessionId\":\"s1\",\"message\":{\"content\":\"four\"}}\n"
    "{\"type\":\"user\",\"uuid\":\"p5\",\"sessionId\":\"s1\",\"message\":{\"content\":\"five\"}}";

TEST(Transcripts, PrepareForkCopiesTheLinesBeforeTheCheckpointUnderANewID) {
  QTemporaryDir dir;
  const QString source = dir.filePath("s1.jsonl");
  write(source, kFivePrompts);
  const auto prep = AgentForks::prepareFork(source, "s1", "p3");
  ASSERT_EQ(prep.kind, ForkPrep::Kind::ready) << prep.message.toStdString();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(prep.newID).hasMatch())
      << prep.newID.toStdString();
  EXPECT_EQ(prep.path, dir.filePath(prep.newID + ".jsonl"));
  QFile written(prep.path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray n = prep.newID.toUtf8();
  EXPECT_EQ(written.readAll(),
            "not json, mentions " + n + " twice: " + n + "\n"
            "{\"type\":\"user\",\"uuid\":\"p1\",\"sessionId\":\"" + n + "\",\"message\":{\"content\":\"one\"}}\n"
            "{\"type\":\"assistant\",\"uuid\":\"a1\",\"sessionId\":\"" + n + "\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"in " + n + " as told\"}]}}\n"
            "{\"type\":\"user\",\"uuid\":\"p2\",\"sessionId\":\"" + n + "\",\"message\":{\"content\":\"two\"}}\n");
  EXPECT_EQ(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  EXPECT_EQ(readAll(source), QString::fromUtf8(kFivePrompts)) << "the source is never changed";

  // The outcomes that write nothing.
  write(dir.filePath("lead.jsonl"), "\n\n" + kFivePrompts.mid(kFivePrompts.indexOf("{")));
  struct Case {
    const char* file;
    const char* uuid;
    ForkPrep::Kind kind;
    QString message;
  } cases[] = {
      {"lead.jsonl", "p1", ForkPrep::Kind::nothingBefore, {}},
      {"s1.jsonl", "gone", ForkPrep::Kind::checkpointMissing, {}},
      // A uuid that only appears inside a line's text is no match.
      {"s1.jsonl", "one", ForkPrep::Kind::checkpointMissing, {}},
      {"missing.jsonl", "p3", ForkPrep::Kind::failed, AgentForks::kCannotRead},
  };
  for (const auto& c : cases) {
    const QStringList before = entriesOf(dir.path());
    const auto outcome = AgentForks::prepareFork(dir.filePath(c.file), "s1", c.uuid);
    EXPECT_EQ(outcome.kind, c.kind) << c.file << " " << c.uuid;
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(entriesOf(dir.path()), before) << c.file << " " << c.uuid;
  }
}

// ---------------------------------------------------------------------------------------------
// Forks in the model

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions, home.filePath("support"));
    model->isAppVisible = [] { return false; };
    model->showAlert = [this](const QString& m, const QString& t) {
      alerts << m + ": " + t;
      if (whileAlerting) whileAlerting();
    };
    source = model->selectedTerminal();
    pane = sessions.add(source->focusedPanelID());
    pane->cwd = repos.repo;
  }
  void TearDown() override {
    AgentEventHub::shared().forget(pane->id);
    qputenv("HOME", oldHome);
  }
  // The pane runs `agent`, whose hooks reported `session` for it.
  void runs(const QString& agent, const QString& session) {
    model->setAgentInfo(AgentInfo{agent, AgentState::idle}, pane->id);
    AgentEventHub::shared().resolvePanel(paneIdText(pane->id), session, std::nullopt, agent, *model, sessions);
  }
  QString writeTranscript(const QString& session, const QByteArray& text) {
    const QString dir = home.filePath(".claude/projects/" + Transcripts::projectSlug(repos.repo));
    QDir().mkpath(dir);
    write(dir + "/" + session + ".jsonl", text);
    return dir;
  }
  // The entries once git has said whether the pane is in a repository.
  QStringList menuTitles() {
    auto answered = std::make_shared<bool>(false);
    AgentForks::canForkPane(*model, pane->id, [answered](bool) { *answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return *answered; }, 20000));
    QStringList titles;
    for (const auto& entry : AgentForks::menuEntries(*model, pane->id)) titles << entry.title;
    return titles;
  }
  // A file where the worktrees folder goes makes every worktree creation fail.
  QString blockWorktrees() {
    const QString blocker = repos.root.filePath("app-worktrees");
    write(blocker, "in the way\n");
    return blocker;
  }
  // The source terminal and its pane anew, inside a top-level folder.
  std::shared_ptr<Folder> sourceInFolder() {
    auto folder = model->createFolder();
    source = model->createTerminal(folder.get());
    pane = sessions.add(source->focusedPanelID());
    pane->cwd = repos.repo;
    return folder;
  }

  QByteArray oldHome;
  QTemporaryDir home;
  Repos repos;
  std::unique_ptr<QSettings> settings;
  ScreenSessions sessions;
  std::unique_ptr<AppModel> model;
  std::shared_ptr<TerminalItem> source;
  std::shared_ptr<testing::ScreenPane> pane;
  QStringList alerts;
  // Runs while an alert is up, which blocks until the user dismisses it.
  std::function<void()> whileAlerting;
};

TEST_F(ForkTest, ForkPaneResumesAClaudeConversationOrCopiesAShellsScrollback) {
  auto folder = sourceInFolder();
  pane->text = QByteArray("$ make\nbuilt \xe2\x9c\x93\n");

  struct Case {
    QString agent, session;
    QString name;
    std::optional<QString> command, scrollback;
  } cases[] = {
      {"claude", "sess-1", "fork-1", QStringLiteral("claude --resume sess-1 --fork-session"), std::nullopt},
      // Not claude, or a session id that may not stand in a command line: the scrollback instead.
      {"codex", "sess-1", "fork-2", std::nullopt, QStringLiteral("$ make\nbuilt \u2713\n")},
      {"claude", "sess;rm", "fork-3", std::nullopt, QStringLiteral("$ make\nbuilt \u2713\n")},
      {"claude", "--dangerously-skip-permissions", "fork-4", std::nullopt, QStringLiteral("$ make\nbuilt \u2713\n")},
  };
  for (const auto& c : cases) {
    runs(c.agent, c.session);
    AgentForks::forkPane(*model, pane->id, folder.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
    auto made = model->selectedTerminal();
    ASSERT_NE(made, source);
    EXPECT_EQ(made->name(), c.name);
    ASSERT_TRUE(made->worktree());
    EXPECT_EQ(made->worktree()->branch, c.name);
    EXPECT_EQ(made->worktree()->repositoryPath, repos.repo);
    EXPECT_EQ(made->panelWorkingDirs().value(made->focusedPanelID()), made->worktree()->path);
    EXPECT_EQ(made->pendingCommand, c.command);
    EXPECT_EQ(made->panelScrollback().contains(made->focusedPanelID()), c.scrollback.has_value());
    if (c.scrollback) {
      EXPECT_EQ(made->panelScrollback().value(made->focusedPanelID()), *c.scrollback);
    }
    EXPECT_EQ(model->rootFolder(made->id()), folder);
    EXPECT_TRUE(git({"worktree", "list"}, repos.repo).contains(made->worktree()->path));
  }
  EXPECT_EQ(model->worktreeCounter(), 5);
  EXPECT_TRUE(model->isSavePending());
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(ForkTest, ThePaneForkActionForksTheSelectedTerminalsFocusedPane) {
  auto folder = sourceInFolder();
  runs("claude", "s1");
  ShellActionHost host(*model);
  Actions::action("pane.fork")->run(*model, host);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  const auto made = model->selectedTerminal();
  ASSERT_NE(made, source);
  EXPECT_EQ(made->pendingCommand, QStringLiteral("claude --resume s1 --fork-session"));
  EXPECT_EQ(model->rootFolder(made->id()), folder);
}

TEST_F(ForkTest, FailuresAlertAndAFailedAttemptUsesNoNumber) {
  const size_t terminals = model->flattenedTerminals().size();
  pane->cwd = home.path();
  AgentForks::forkPane(*model, pane->id, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  EXPECT_EQ(alerts, QStringList{"Worktree: " + AgentForks::kNotInRepository});
  EXPECT_EQ(model->flattenedTerminals().size(), terminals);
  // A pane that never started does nothing at all.
  alerts.clear();
  AgentForks::forkPane(*model, QUuid::createUuid(), nullptr);
  EXPECT_TRUE(alerts.isEmpty());

  pane->cwd = repos.repo;
  const QString blocker = blockWorktrees();
  AgentForks::forkPane(*model, pane->id, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].startsWith("Worktree: ")) << alerts[0].toStdString();
  EXPECT_EQ(model->worktreeCounter(), 1);
  EXPECT_EQ(model->flattenedTerminals().size(), terminals);
  EXPECT_EQ(git({"branch", "--list", "fork-*"}, repos.repo), QString()) << "no branch is left behind";

  QFile::remove(blocker);
  AgentForks::forkPane(*model, pane->id, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  EXPECT_EQ(model->selectedTerminal()->name(), "fork-1");
}

// Forks asked for in a row are made one after the other, each numbered as the one before left
// the counter, not racing for one name; a folder deleted while git works means the top level.
TEST_F(ForkTest, ForksAskedForInARowAreMadeInTurn) {
  const auto target = model->createFolder();
  const size_t terminals = model->flattenedTerminals().size();
  AgentForks::forkPane(*model, pane->id, target.get());
  AgentForks::forkPane(*model, pane->id, target.get());
  model->deleteFolder(*target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
  EXPECT_EQ(model->worktreeCounter(), 3);
  const auto all = model->flattenedTerminals();
  ASSERT_EQ(all.size(), terminals + 2);
  QStringList names;
  for (size_t k = terminals; k < all.size(); ++k) {
    names << all[k]->name();
    EXPECT_EQ(model->rootFolder(all[k]->id()), nullptr);
    ASSERT_TRUE(all[k]->worktree());
    EXPECT_TRUE(git({"worktree", "list"}, repos.repo).contains(all[k]->worktree()->path));
  }
  EXPECT_EQ(names, (QStringList{"fork-1", "fork-2"}));
}

TEST_F(ForkTest, CheckpointForkResumesTheShortenedCopyInANewWorktree) {
  runs("claude", "s1");
  const QString projects = writeTranscript("s1", kFivePrompts);
  const auto checkpoint = [](const char* uuid) { return ForkCheckpoint{QUuid::createUuid(), uuid, 0, {}}; };

  // Outcomes that make nothing; the worktree failure also takes the copy away again.
  const QString blocker = blockWorktrees();
  struct Case {
    const char* uuid;
    QString alert;
  } failures[] = {
      {"p1", AgentForks::kNothingBefore},
      {"gone", AgentForks::kCheckpointMissing},
  };
  // Gone already while the alert is up: an app quit from there leaves no stray conversation.
  QStringList duringAlert;
  whileAlerting = [&] { duringAlert = entriesOf(projects); };
  AgentForks::forkFromCheckpoint(*model, pane->id, checkpoint("p3"), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
  whileAlerting = nullptr;
  EXPECT_TRUE(alerts.takeFirst().startsWith("Worktree: "));
  EXPECT_EQ(duringAlert, QStringList{"s1.jsonl"});
  EXPECT_EQ(entriesOf(projects), QStringList{"s1.jsonl"});
  EXPECT_EQ(model->worktreeCounter(), 1);
  QFile::remove(blocker);
  // Now p1's line is the first.
  write(projects + "/s1.jsonl", kFivePrompts.mid(kFivePrompts.indexOf("{")));
  for (const auto& f : failures) {
    AgentForks::forkFromCheckpoint(*model, pane->id, checkpoint(f.uuid), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000)) << f.uuid;
    EXPECT_EQ(alerts.takeFirst(), "Worktree: " + f.alert);
    EXPECT_EQ(entriesOf(projects), QStringList{"s1.jsonl"});
  }

  auto folder = model->createFolder();
  AgentForks::forkFromCheckpoint(*model, pane->id, checkpoint("p3"), folder->id());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->worktreeCounter() == 2; }, 20000)) << alerts.join('\n').toStdString();
  auto made = model->selectedTerminal();
  EXPECT_EQ(made->name(), "fork-1");
  EXPECT_EQ(model->rootFolder(made->id()), folder);
  ASSERT_TRUE(made->pendingCommand);
  ASSERT_TRUE(made->pendingCommand->startsWith("claude --resume "));
  const QString newID = made->pendingCommand->mid(16);
  QStringList files{newID + ".jsonl", "s1.jsonl"};
  files.sort();
  EXPECT_EQ(entriesOf(projects), files);
  const auto copied = Transcripts::readCheckpoints(projects + "/" + newID + ".jsonl");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 2u) << "p1 and p2, nothing from p3 on";
  EXPECT_FALSE(made->panelScrollback().contains(made->focusedPanelID()));
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();

  // Outside a repository git says so before any copy is written.
  const QString elsewhere = home.filePath(".claude/projects/" + Transcripts::projectSlug(home.path()));
  QDir().mkpath(elsewhere);
  write(elsewhere + "/s1.jsonl", kFivePrompts);
  pane->cwd = home.path();
  AgentForks::forkFromCheckpoint(*model, pane->id, checkpoint("p3"), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
  EXPECT_EQ(alerts.takeFirst(), "Worktree: " + AgentForks::kNotInRepository);
  EXPECT_EQ(entriesOf(elsewhere), QStringList{"s1.jsonl"});
  pane->cwd = repos.repo;

  // Without a transcript, or a pane that is gone, the conversation cannot be read.
  QFile::remove(projects + "/s1.jsonl");
  AgentForks::forkFromCheckpoint(*model, pane->id, checkpoint("p3"), std::nullopt);
  EXPECT_EQ(alerts, QStringList{"Worktree: " + AgentForks::kCannotRead}) << "shown before the call returns";
}

// A git that does not answer (a slow mount, a lock) holds neither the menu nor the window: the
// menu offers its fork entries disabled until git has said, and each fork waits for git in turn.
TEST_F(ForkTest, AGitThatDoesNotAnswerHoldsNeitherTheMenuNorTheFork) {
  runs("claude", "s1");
  writeTranscript("s1", kFivePrompts);
  {
    HeldConfig held(repos.repo);
    auto answer = std::make_shared<std::optional<bool>>();
    EXPECT_EQ(AgentForks::canForkPane(*model, pane->id, [answer](bool in) { *answer = in; }), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.gitWaits(); }, 20000)) << "git ran before the call returned";
    const auto waiting = AgentForks::menuEntries(*model, pane->id);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_FALSE(waiting[0].enabled);
    EXPECT_FALSE(waiting[1].enabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
    EXPECT_EQ(*answer, std::optional(true));
    const auto known = AgentForks::menuEntries(*model, pane->id);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_TRUE(known[0].enabled && known[1].enabled);
  }
  {
    HeldConfig held(repos.repo);
    const size_t terminals = model->flattenedTerminals().size();
    AgentForks::forkPane(*model, pane->id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.gitWaits(); }, 20000)) << "git ran before the call returned";
    AgentForks::forkFromCheckpoint(*model, pane->id, ForkCheckpoint{QUuid::createUuid(), "p3", 0, {}}, std::nullopt);
    EXPECT_EQ(model->flattenedTerminals().size(), terminals);
    EXPECT_EQ(model->worktreeCounter(), 1) << "no number taken before the repository is known";
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->worktreeCounter() == 3 && !model->makingWorktree(); }, 30000))
        << alerts.join('\n').toStdString();
    const auto all = model->flattenedTerminals();
    ASSERT_EQ(all.size(), terminals + 2);
    EXPECT_EQ(all[terminals]->name(), "fork-1");
    EXPECT_EQ(all[terminals]->pendingCommand, QStringLiteral("claude --resume s1 --fork-session"));
    EXPECT_EQ(all[terminals + 1]->name(), "fork-2");
    ASSERT_TRUE(all[terminals + 1]->pendingCommand);
    EXPECT_FALSE(all[terminals + 1]->pendingCommand->endsWith("--fork-session"));
  }
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(ForkTest, MenuEntriesFollowTheAgentItsSessionTheTranscriptAndTheRepository) {
  const QString fork = QStringLiteral("Fork Agent Session to Worktree…");
  const QString plain = QStringLiteral("Fork Pane to Worktree…");
  const QString checkpoint = QStringLiteral("Fork from Checkpoint…");
  writeTranscript("s1", kFivePrompts);
  struct Case {
    QString agent, session;
    bool inRepository;
    QStringList titles;
  } cases[] = {
      {"claude", "s1", true, {fork, checkpoint}},
      {"claude", "s2", true, {fork}},  // no transcript file for s2
      {"codex", "s1", true, {plain}},
      {"claude", "s.1", true, {plain}},
      {"claude", "s1", false, {}},
  };
  for (const auto& c : cases) {
    runs(c.agent, c.session);
    pane->cwd = c.inRepository ? repos.repo : home.path();
    EXPECT_EQ(menuTitles(), c.titles) << c.agent.toStdString() << " " << c.session.toStdString();
  }

  // "Fork from Checkpoint…" asks for the sheet, with the folder that holds the pane's terminal.
  auto folder = sourceInFolder();
  runs("claude", "s1");
  auto entries = AgentForks::menuEntries(*model, pane->id);
  ASSERT_EQ(entries.size(), 2u);
  entries[1].run();
  ASSERT_TRUE(model->checkpointFork());
  EXPECT_EQ(model->checkpointFork()->panelID, pane->id);
  EXPECT_EQ(model->checkpointFork()->folderID, std::optional(folder->id()));
  entries[0].run();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  const auto made = model->selectedTerminal();
  EXPECT_EQ(made->pendingCommand, QStringLiteral("claude --resume s1 --fork-session"));
  EXPECT_EQ(model->rootFolder(made->id()), folder);

  // The fork's own pane, in the worktree made for it, offers a fork before git has been asked.
  auto forked = sessions.add(made->focusedPanelID());
  forked->cwd = made->worktree()->path + "/sub";
  QDir().mkpath(*forked->cwd);
  const auto first = AgentForks::menuEntries(*model, forked->id);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].enabled);
}

// Where a row is once the list has laid it out.
QPoint rowCentre(CheckpointForkSheet* sheet, int row) {
  QListView* list = sheet->list();
  const QModelIndex index = list->model()->index(row, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->visualRect(index).height() > 0; }, 10000));
  return list->visualRect(index).center();
}

TEST_F(ForkTest, TheSheetListsPromptsNewestFirstAndForksFromTheOneClicked) {
  runs("claude", "s1");
  const QString projects = writeTranscript("s1", fixture("transcript.jsonl"));
  QWidget window;
  window.resize(900, 600);
  window.show();
  CheckpointForkSheets sheets(*model, &window);
  model->setCheckpointFork(CheckpointForkRequest{QUuid::createUuid(), pane->id, std::nullopt});
  CheckpointForkSheet* sheet = sheets.sheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->checkpoints().has_value(); }, 10000));
  ASSERT_EQ(sheet->rowCount(), 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->list()->viewport()->width() > 300; }, 5000))
      << "laid out at the sheet's width";
  for (int i = 0; i < sheet->rowCount(); ++i) EXPECT_EQ(sheet->checkpointAt(i).ordinal, 5 - i);
  EXPECT_EQ(sheet->message(), QString());
  EXPECT_EQ(sheet->shownLines(4), QStringList{"Fix the login page and its tests"});
  // 140 digits do not fit on two lines of the sheet: the second ends in an ellipsis.
  const QStringList cut = sheet->shownLines(1);
  ASSERT_EQ(cut.size(), 2);
  EXPECT_TRUE(cut[1].endsWith(QChar(0x2026))) << cut.join('|').toStdString();
  // A cut row is drawn two lines high, a one-line row one.
  EXPECT_GT(sheet->list()->visualRect(sheet->list()->model()->index(1, 0)).height(),
            sheet->list()->visualRect(sheet->list()->model()->index(4, 0)).height());

  // Escape closes it without forking and clears the request.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(model->checkpointFork());
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheets.sheet() == nullptr; }, 5000));
  EXPECT_EQ(model->worktreeCounter(), 1);

  // A click on "Second prompt…" forks from it: only the lines before its line are copied.
  model->setCheckpointFork(CheckpointForkRequest{QUuid::createUuid(), pane->id, std::nullopt});
  sheet = sheets.sheet();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->checkpoints().has_value(); }, 10000));
  ASSERT_EQ(sheet->checkpointAt(3).uuid, "u2");
  QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, rowCentre(sheet, 3));
  EXPECT_FALSE(model->checkpointFork());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->worktreeCounter() == 2; }, 20000)) << alerts.join('\n').toStdString();
  const QString newID = model->selectedTerminal()->pendingCommand->mid(16);
  EXPECT_EQ(Transcripts::readCheckpoints(projects + "/" + newID + ".jsonl")->size(), 1u);

  // A transcript gone by the time the sheet opens lists nothing.
  QFile::remove(projects + "/s1.jsonl");
  model->setCheckpointFork(CheckpointForkRequest{QUuid::createUuid(), pane->id, std::nullopt});
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.sheet()->checkpoints().has_value(); }, 10000));
  EXPECT_EQ(sheets.sheet()->message(), "No prompts found in this conversation.");
  EXPECT_EQ(sheets.sheet()->rowCount(), 0);
}

// A long conversation: the sheet paints its rows rather than making a widget for each, which held
// the window for seconds as it opened; the keys choose a row as a click does.
TEST_F(ForkTest, TheSheetOfALongConversationMakesNoWidgetPerPromptAndForksByKey) {
  runs("claude", "s1");
  constexpr int kPrompts = 20000;
  QByteArray text;
  for (int i = 1; i <= kPrompts; ++i) {
    text += QStringLiteral(R"({"type":"user","uuid":"u%1","message":{"role":"user","content":"Prompt %1 of the long run"}})")
                .arg(i)
                .toUtf8() +
            '\n';
  }
  const QString projects = writeTranscript("s1", text);
  QWidget window;
  window.resize(900, 600);
  window.show();
  CheckpointForkSheets sheets(*model, &window);

  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;
    int ordinal;  // forked from
  } cases[] = {
      {"Return on the second row", {Qt::Key_Home, Qt::Key_Down, Qt::Key_Return}, kPrompts - 1},
      {"Space on the newest row", {Qt::Key_Home, Qt::Key_Space}, kPrompts},
  };
  int forks = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->setCheckpointFork(CheckpointForkRequest{QUuid::createUuid(), pane->id, std::nullopt});
    CheckpointForkSheet* sheet = sheets.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->checkpoints().has_value(); }, 20000));
    ASSERT_EQ(sheet->rowCount(), kPrompts);
    EXPECT_EQ(sheet->checkpointAt(0).ordinal, kPrompts);
    EXPECT_EQ(sheet->checkpointAt(kPrompts - 1).ordinal, 1);
    EXPECT_LT(sheet->findChildren<QWidget*>().size(), 40);
    rowCentre(sheet, 0);
    sheet->list()->setFocus();
    for (Qt::Key key : c.keys) QTest::keyClick(sheet->list(), key);
    EXPECT_FALSE(model->checkpointFork());
    ++forks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->worktreeCounter() == forks; }, 20000))
        << alerts.join('\n').toStdString();
    const QString newID = model->selectedTerminal()->pendingCommand->mid(16);
    EXPECT_EQ(Transcripts::readCheckpoints(projects + "/" + newID + ".jsonl")->size(), size_t(c.ordinal - 1));
    // Back to the source pane for the next case.
    model->setSelectedTerminalID(source->id());
  }
}

}  // namespace
}  // namespace orvanel
