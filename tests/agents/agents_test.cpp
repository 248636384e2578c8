// The agent features with a clock the test moves and panes whose screens the test writes: the
// manifests, detection and its timing, hook reports, aggregation and its reactions, the
// notifier's rules, the output watchers and the indicators.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "agents/agent_detector.hpp"
#include "agents/agent_event_hub.hpp"
#include "agents/agent_indicators.hpp"
#include "agents/agent_manifest.hpp"
#include "agents/agent_notifier.hpp"
#include "agents/desktop_notifications.hpp"
#include "agents/status_center.hpp"
#include "agents/watcher_scanner.hpp"
#include "agents_fakes.hpp"
#include "model/app_model.hpp"
#include "model/floating_panes.hpp"

// These tests take the agent features from manifest parsing up to the badge and the status item.
// Most detector tests write a fake pane's process, rows or output time, call tick(), move the
// manual clock and read the result back from the model. The notifier tests flip two flags and look
// at what reached a recording sink. Many tests are one running story in which each step starts
// from the state the last one left, so steps cannot be reordered freely. The pulsing dots are the
// exception to the manual clock and are watched in real time. The printer here lets GoogleTest
// show strings readably in a failure.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orvanel {
namespace {

using testing::ManualClock;
using testing::QuickOnly;
using testing::RecordingReactions;
using testing::RecordingSink;
using testing::ScreenPane;
using testing::ScreenSessions;

// Reduces a list to its ids in list order, so one comparison checks both which manifests were
// loaded and their order.
QStringList ids(const AgentManifestList& list) {
  QStringList out;
  for (const auto& m : list) out << m.id;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Manifests

TEST(AgentManifests, TheFileReplacesTheBuiltInsOnlyWhenItDecodes) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("agents.json"));
  const QStringList builtIn{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")};
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // none: no file
    QStringList expected;
  };
  // Two outcomes are told apart: a file that decodes wins even as an empty list, and one that does
  // not leaves the three built-ins. An unknown key or a broken regular expression does not fail
  // the decoding, while missing rules, a fractional priority or a wrongly typed field does, and
  // takes the whole file with it.
  const Case cases[] = {
      {"no file", std::nullopt, builtIn},
      {"empty list", "[]", {}},
      {"a manifest without rules", R"([{"id":"a","processNames":["a"]}])", builtIn},
      {"an extra key in a rule",
       R"([{"id":"a","processNames":["a"],"rules":[{"state":"idle","region":"bottom","priority":1,"colour":"red"}]}])",
       {QStringLiteral("a")}},
      {"a priority that is no integer",
       R"([{"id":"a","processNames":["a"],"rules":[{"state":"idle","region":"bottom","priority":1.5}]}])", builtIn},
      {"titlePatterns of another type", R"([{"id":"a","processNames":["a"],"titlePatterns":"a","rules":[]}])", builtIn},
      {"not JSON", "[{", builtIn},
      {"an object, not a list", R"({"id":"a"})", builtIn},
      {"a bad regular expression is kept",
       R"([{"id":"a","processNames":["a"],"rules":[{"state":"idle","region":"bottom","priority":1,"regex":"(("}]}])",
       {QStringLiteral("a")}},
      {"too large", QByteArray(AgentManifests::kMaxFileBytes + 1, ' ') + "[]", builtIn},
  };
  for (const Case& c : cases) {
    // Each case starts without a file, so the one with no content tests real absence wherever it
    // stands in the table.
    QFile::remove(path);
    if (c.content) {
      // The inner scope closes the file before load() reads it; QFile buffers writes, and
      // unflushed text would look like an empty or cut file.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*c.content);
    }
    // The oversized case is valid JSON behind its leading spaces and would decode to an empty
    // list, so getting the built-ins there proves the size limit and not a parse error.
    EXPECT_EQ(ids(AgentManifests::load(path)), c.expected) << c.name;
  }
}

// A higher number is tried first. The file lists priorities 1, 5 and 5, and the loaded order is 5,
// 5, 1 with "first" still before "second", so the sort has to be a stable one.
TEST(AgentManifests, RulesAreTriedByPriorityKeepingTheOrderOfEqualOnes) {
  const auto list = AgentManifests::decode(R"([{"id":"a","processNames":["a"],"rules":[
      {"state":"idle","region":"bottom","priority":1,"contains":["x"]},
      {"state":"working","region":"bottom","priority":5,"contains":["first"]},
      {"state":"blocked","region":"bottom","priority":5,"contains":["second"]}]}])");
  ASSERT_TRUE(list);
  QStringList order;
  for (const auto& r : list->front().rules) order << r.state;
  EXPECT_EQ(order, (QStringList{"working", "blocked", "idle"}));
}

// Qt's regular expressions use PCRE syntax, where a code point is written with x and braces; the u
// form in a manifest has to be rewritten before it can compile.
TEST(AgentManifests, CodePointEscapesBecomeOurEnginesAndEscapedBackslashesStay) {
  EXPECT_EQ(AgentManifests::engineSyntax(QStringLiteral("^[\\u{2800}-\\u{28FF}] ")), QStringLiteral("^[\\x{2800}-\\x{28FF}] "));
  // The text holds two backslashes before the u. They pair up as one escaped backslash, so the u
  // is a plain letter, and a search for backslash-u that ignored the pairing would change what the
  // pattern means.
  EXPECT_EQ(AgentManifests::engineSyntax(QStringLiteral("\\\\u{41}")), QStringLiteral("\\\\u{41}"));
  EXPECT_EQ(AgentManifests::engineSyntax(QStringLiteral("\\(esc")), QStringLiteral("\\(esc"));
}

// ---------------------------------------------------------------------------------------------
// Detection over screens

struct Screen {
  const char* name;
  QString process;
  QString title;
  QStringList rows;
  std::optional<QString> agent;        // none: no agent
  std::optional<AgentState> onScreen;  // the rules' answer; none: they say nothing
};

// Each row goes through identify(), with process name and title, and then its rows go through
// bottomText() and screenState(). Agent and state are separate answers: the title "* x" names
// claude over a bash process, yet no rule matches "plain output", so the state stays empty.
TEST(AgentDetection, ScreensGiveTheAgentAndTheStateTheRulesSay) {
  // U+280B lies in the Braille range 2800 to 28FF. The title alone must give working, although the
  // footer in the same case would read as idle without it.
  const QString braille = QString(QChar(0x280B)) + QStringLiteral(" Working");
  const Screen screens[] = {
      {"claude asks with a menu", "claude", "", {"Edit file?", "Esc to cancel · Enter to confirm"}, "claude",
       AgentState::blocked},
      {"do you want with the pointer but no esc to cancel", "claude", "",
       {"Do you want to make this edit?", QStringLiteral("\u276F 1. Yes"), "  2. No"}, "claude", AgentState::blocked},
      {"a spinner title is working over the idle footer", "claude", braille, {"? for shortcuts"}, "claude",
       AgentState::working},
      {"title \"* x\" names claude but is not working", "bash", "* x", {"plain output"}, "claude", std::nullopt},
      {"capitals in the process name", "Claude", "", {"esc to interrupt"}, "claude", AgentState::working},
      {"process codex beats a claude-like title", "codex", "claude", {QStringLiteral("\u23CE send")}, "codex",
       AgentState::idle},
      {"a shell whose title mentions claude", "bash", "~/src/Claude-notes", {"$ ls"}, "claude", std::nullopt},
      {"gemini's regex", "gemini", "", {"thinking (esc to cancel, 3s)"}, "gemini", AgentState::working},
      {"codex y/n", "codex", "", {"Run rm? (y/n)"}, "codex", AgentState::blocked},
      {"no process and no title", "", "", {"esc to interrupt"}, std::nullopt, std::nullopt},
      {"a plain shell", "bash", "", {"$"}, std::nullopt, std::nullopt},
  };
  for (const Screen& s : screens) {
    const AgentManifest* m = AgentDetector::identify(AgentManifests::bundled(), s.process, s.title);
    ASSERT_EQ(m ? std::optional<QString>(m->id) : std::nullopt, s.agent) << s.name;
    // Without an agent there are no rules to run, so the expected state of such a row is not
    // looked at.
    if (!m) continue;
    EXPECT_EQ(AgentDetector::screenState(*m, s.title, AgentDetector::bottomText(s.rows)), s.onScreen) << s.name;
  }
}

// "odd" matches the priority 9 rule, whose unknown state ends the search with no answer although
// the blocked rule at 8 would match too. "gate" passes those and the empty anyContains at 7, then
// matches at 6 through the empty inner list, before the rule at 5 is tried. "anything" fails them
// all down to priority 1, whose empty contains list demands nothing.
TEST(AgentDetection, RuleEdgeCases) {
  const auto list = AgentManifests::decode(R"([{"id":"a","processNames":["a"],"rules":[
      {"state":"sleepy","region":"bottom","priority":9,"contains":["odd"]},
      {"state":"blocked","region":"bottom","priority":8,"contains":["odd"]},
      {"state":"working","region":"bottom","priority":7,"anyContains":[]},
      {"state":"working","region":"bottom","priority":6,"anyContains":[["x","y"],[]] ,"contains":["gate"]},
      {"state":"blocked","region":"bottom","priority":5,"contains":["gate"],"regex":"NOPE"},
      {"state":"idle","region":"bottom","priority":1,"contains":[]}]}])");
  ASSERT_TRUE(list);
  const AgentManifest& m = list->front();
  struct Case {
    const char* name;
    QString bottom;
    std::optional<AgentState> expected;
  } cases[] = {
      {"a matching rule with an unknown state ends the loop", "odd", std::nullopt},
      {"an empty inner list counts as present", "gate", AgentState::working},
      {"only an empty contains matches everything", "anything", AgentState::idle},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentDetector::screenState(m, {}, c.bottom), c.expected) << c.name;
}

TEST(AgentDetection, TheBottomTextIsTheLastEightRowsWithoutBlanksLowerCased) {
  QStringList rows;
  for (int i = 0; i < 30; ++i) rows << QStringLiteral("Row %1").arg(i);
  // The blanks lie inside the last eight rows, 22 to 29, and use up places there: five rows come
  // back. If blanks were skipped before counting, the text would reach back to row 19.
  rows[23] = rows[25] = rows[28] = QString();
  EXPECT_EQ(AgentDetector::bottomText(rows), QStringLiteral("row 22\nrow 24\nrow 26\nrow 27\nrow 29"));
  EXPECT_EQ(AgentDetector::bottomText({"A", "", "B"}), QStringLiteral("a\nb"));
}

// An agent that draws where its output ends shows its question at the top of a pane that has not
// filled yet. The last eight rows of that screen are blank: the question was never read, and the
// agent waiting for its user was shown idle, or working, and never announced.
TEST(AgentDetection, AQuestionAboveBlankRowsIsAtTheBottom) {
  QStringList rows{QStringLiteral("\u2733 Welcome to Claude Code"), QString(), QStringLiteral("> edit foo.py"),
                   QStringLiteral(" Do you want to make this edit to foo.py?"),
                   QStringLiteral(" \u276F 1. Yes"), QStringLiteral("   2. No")};
  while (rows.size() < 40) rows << QString();
  // Six rows are drawn and 34 blank ones follow. The eight rows are counted up from the last one
  // with text, so the question is inside the window, and the blank second row is dropped as usual.
  const QString bottom = AgentDetector::bottomText(rows);
  EXPECT_EQ(bottom, QStringLiteral("\u2733 welcome to claude code\n> edit foo.py\n do you want to make this edit to "
                                   "foo.py?\n \u276F 1. yes\n   2. no"));
  const AgentManifest& claude = AgentManifests::bundled().front();
  EXPECT_EQ(AgentDetector::screenState(claude, QStringLiteral("claude"), bottom), AgentState::blocked);
  // A wholly blank screen gives empty text, not a run of line breaks.
  EXPECT_EQ(AgentDetector::bottomText(QStringList(12, QString())), QString());
}

// ---------------------------------------------------------------------------------------------
// The detector on a model

class DetectorTest : public ::testing::Test {
 protected:
  // The manifests are the bundled ones, so an agents file on the machine cannot change a result.
  // The lambda spells out its reference return type because it would otherwise return a copy of
  // the list.
  DetectorTest() : model_(settings_, sessions_), detector_(model_, hub_, clock_, []() -> const AgentManifestList& {
                                                              return AgentManifests::bundled();
                                                            }) {
    // The model shares the detector's clock, so one advance() moves the pane scans and the watcher
    // intervals together.
    model_.setClock(clock_);
    // The fake pane takes the id of the selected terminal's focused panel. That ties what the
    // detector finds to a terminal in the sidebar, which the aggregation, badge and status tests
    // depend on.
    pane_ = sessions_.add(model_.selectedTerminal()->focusedPanelID());
    pane_->process = QStringLiteral("claude");
  }
  std::optional<AgentState> state() const {
    // A missing entry means the pane has no agent, which is a different answer from an entry whose
    // state is unknown.
    const auto it = model_.panelAgentStates().constFind(pane_->id);
    if (it == model_.panelAgentStates().cend()) return std::nullopt;
    return it->state;
  }
  void tick() { detector_.scan(pane_); }

  // Members are built in declaration order, and the settings, the model and the detector are built
  // from members above them. Moving one above what it takes would pass on an object that does not
  // exist yet.
  QTemporaryDir dir_;
  QSettings settings_{dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  ScreenSessions sessions_;
  ManualClock clock_;
  AppModel model_;
  AgentEventHub hub_;
  AgentDetector detector_;
  std::shared_ptr<ScreenPane> pane_;
};

TEST_F(DetectorTest, ScansAreThrottledPerPaneButTheSettleScanIsNot) {
  // The pane shows no rows here, so no screen rule can answer and the age of the last output
  // decides: fresh output means working, old output means idle.
  pane_->output = clock_.now();
  tick();
  EXPECT_EQ(state(), AgentState::working);
  EXPECT_TRUE(detector_.settlePending(pane_->id));
  pane_->rows = {"? for shortcuts"};
  clock_.advance(300);
  tick();
  EXPECT_EQ(state(), AgentState::working) << "a tick 0.3 s after the last scan does nothing";
  clock_.advance(200);
  tick();
  EXPECT_EQ(state(), AgentState::idle) << "0.5 s after, it scans";
  EXPECT_FALSE(detector_.settlePending(pane_->id));

  pane_->rows = {};
  pane_->output = clock_.now();
  clock_.advance(400);
  tick();
  EXPECT_EQ(state(), AgentState::working);
  clock_.advance(2199);
  EXPECT_EQ(state(), AgentState::working);
  tick();  // throttled or not, the settle timer still scans once at 2.2 s
  clock_.advance(1);
  EXPECT_EQ(state(), AgentState::idle) << "the settle scan sees the output as old";
  // Nothing may stay armed once the pane has settled, or a quiet pane would go on being scanned.
  EXPECT_EQ(clock_.pendingCount(), 0);
}

// An agent that draws its screen just after the shell's last scan and then falls quiet gets no
// more ticks and no settle timer: only the deferred scan can find it.
TEST_F(DetectorTest, AScanAskedForWithinTheIntervalHappensWhenItEnds) {
  pane_->process = QStringLiteral("bash");
  tick();
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_FALSE(detector_.settlePending(pane_->id));

  clock_.advance(100);
  pane_->process = QStringLiteral("claude");
  pane_->rows = {"Do you want to proceed?", QStringLiteral("\u276F 1. Yes"), "  2. No"};
  pane_->output = clock_.now();
  tick();
  clock_.advance(150);
  tick();  // a second tick within the interval adds no second scan
  EXPECT_EQ(state(), std::nullopt) << "not yet: the interval still runs";
  EXPECT_EQ(clock_.pendingCount(), 1);
  // 100 + 150 + 149 makes 399 ms since the shell's scan, and the next millisecond completes the
  // 400. The deferred scan is timed from the last scan and not from either tick that asked for it.
  clock_.advance(149);
  EXPECT_EQ(state(), std::nullopt);
  clock_.advance(1);
  EXPECT_EQ(state(), AgentState::blocked) << "scanned 0.4 s after the shell's scan";
  EXPECT_FALSE(detector_.deferredScanPending(pane_->id));
  EXPECT_EQ(clock_.pendingCount(), 0);

  // With the wall clock set back a minute, the pane is still scanned within the interval.
  clock_.advance(-60'000);
  // The last scan now lies 60 s ahead of the clock. A plain difference would be -60 000 ms, less
  // than the interval, and would hold the pane back for over a minute instead of 400 ms.
  pane_->rows = {"esc to interrupt"};
  tick();
  clock_.advance(400);
  EXPECT_EQ(state(), AgentState::working);

  // A closed pane is not scanned afterwards.
  clock_.advance(500);
  pane_->rows = {"? for shortcuts"};
  tick();
  EXPECT_EQ(state(), AgentState::idle);
  clock_.advance(100);
  tick();
  // Checked first so that the lines below prove something: there must be a deferred scan for
  // forget() to cancel.
  ASSERT_TRUE(detector_.deferredScanPending(pane_->id));
  detector_.forget(pane_->id);
  clock_.advance(1000);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(clock_.pendingCount(), 0);
}

// The two ages sit on either side of 1800 s, the half hour for which a report counts. The pane's
// output time is never set, so idle is the answer when neither the screen nor a usable report says
// otherwise.
TEST_F(DetectorTest, HookReportsFillInOnlyWhenTheScreenSaysNothing) {
  struct Case {
    const char* name;
    qint64 ageSeconds;
    QString agent;
    QStringList rows;
    AgentState expected;
  } cases[] = {
      {"1799 s old", 1799, "claude", {}, AgentState::blocked},
      {"1801 s old", 1801, "claude", {}, AgentState::idle},
      {"another agent", 10, "codex", {}, AgentState::idle},
      {"a screen rule beats it", 10, "claude", {"? for shortcuts"}, AgentState::idle},
  };
  for (const Case& c : cases) {
    pane_->rows = c.rows;
    // A second is longer than the throttle interval, so the tick below scans at once and does not
    // leave the answer to a deferred scan.
    clock_.advance(1000);
    // The report is dated back instead of moving the clock on by its age, so the cases do not add
    // up.
    hub_.record(pane_->id, AgentInfo{c.agent, AgentState::blocked}, clock_.now().addSecs(-c.ageSeconds));
    tick();
    EXPECT_EQ(state(), c.expected) << c.name;
  }
}

// The screen wins over a hook, but a pane that shows a question prints nothing more until it is
// answered: a hook's "idle" set then stayed, and the waiting agent showed idle and went unannounced.
TEST_F(DetectorTest, AHookReportIsReadAgainstTheScreenOnceApplied) {
  struct Case {
    const char* name;
    QStringList rows;
    AgentState hook;
    AgentState expected;
  } cases[] = {
      {"a question still shown", {" do you want to make this edit?", " \u276F 1. yes"}, AgentState::idle,
       AgentState::blocked},
      {"a screen that says nothing", {"some output"}, AgentState::blocked, AgentState::blocked},
      {"a prompt after a permission hook", {"? for shortcuts"}, AgentState::blocked, AgentState::idle},
  };
  // This wiring is what the test is about: a report has to cause a new look at the screen even
  // though the pane prints nothing that would bring a tick.
  hub_.recorded = [this](const QUuid& id) { detector_.reread(id); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane_->rows = c.rows;
    tick();
    // What the control handler does with an agent-event: report, then the state.
    const AgentInfo hook{QStringLiteral("claude"), c.hook};
    // The hook's state shows right after the event, and the screen has its say one throttle
    // interval later. With the question still displayed, idle turns into blocked; with plain
    // output the report itself keeps the pane blocked.
    hub_.record(pane_->id, hook, clock_.now());
    model_.setAgentInfo(hook, pane_->id);
    EXPECT_EQ(state(), c.hook);
    clock_.advance(AgentDetector::kThrottleMs);
    EXPECT_EQ(state(), c.expected);
    // Runs out the time a settle scan would take and drops the report, so neither reaches into the
    // next case.
    clock_.advance(AgentDetector::kSettleMs);
    hub_.forget(pane_->id);
  }
}

TEST_F(DetectorTest, APaneWithoutAgentIsClearedAndAForgottenPaneLeavesNothing) {
  model_.setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::working}, pane_->id);  // as a hook set it
  pane_->process = QStringLiteral("bash");
  tick();
  EXPECT_EQ(state(), std::nullopt);

  pane_->process = QStringLiteral("claude");
  pane_->output = clock_.now();
  // Half a second gets past the throttle, while the output is still recent enough for working and
  // a settle timer.
  clock_.advance(500);
  tick();
  ASSERT_TRUE(detector_.settlePending(pane_->id));
  hub_.record(pane_->id, AgentInfo{QStringLiteral("claude"), AgentState::blocked}, clock_.now());
  QUuid forgotten;
  detector_.forgotten = [&](const QUuid& id) { forgotten = id; };
  // Four things have to go together: the model's entry, the hub's report, the settle timer and,
  // through the callback, whatever else is kept for this pane. One left behind would show or scan
  // a pane that is closed.
  detector_.forget(pane_->id);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(forgotten, pane_->id);
  EXPECT_FALSE(hub_.reportedState(pane_->id, QStringLiteral("claude"), clock_.now()));
  EXPECT_EQ(clock_.pendingCount(), 0) << "its settle timer never fires";
}

// ---------------------------------------------------------------------------------------------
// Hook events: which pane an event is about

TEST_F(DetectorTest, EventsFindTheirPaneByIdThenSessionThenDirectory) {
  QTemporaryDir work;
  // The temporary folder's own path may run through a link, so it is resolved first; the panes
  // must hold the real directory for the lookup through a link to mean anything.
  const QString real = QFileInfo(work.path()).canonicalFilePath();
  const QString link = dir_.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(real, link));
  const QString claude = QStringLiteral("claude");

  auto older = sessions_.add();
  auto newer = sessions_.add();
  auto other = sessions_.add();
  // All three panes share one directory, so only the agent and the time of the last output can
  // tell them apart. The codex pane has the latest output of all and must still lose, because the
  // event is claude's.
  for (auto& p : {older, newer, other}) p->cwd = real;
  older->output = clock_.now().addSecs(-5);
  newer->output = clock_.now();
  other->output = clock_.now().addSecs(1);
  model_.setAgentInfo(AgentInfo{claude, AgentState::idle}, older->id);
  model_.setAgentInfo(AgentInfo{claude, AgentState::idle}, newer->id);
  model_.setAgentInfo(AgentInfo{QStringLiteral("codex"), AgentState::idle}, other->id);

  const QString olderID = older->id.toString(QUuid::WithoutBraces);
  auto resolve = [&](std::optional<QString> panel, std::optional<QString> session, std::optional<QString> cwd) {
    return hub_.resolvePanel(panel, session, cwd, claude, model_, sessions_);
  };
  EXPECT_EQ(resolve(link, std::nullopt, std::nullopt), std::nullopt) << "a path is no pane id";
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, link), newer->id) << "through a link: the latest output wins";
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, real + QStringLiteral("/.")), newer->id);
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, QStringLiteral("/nowhere")), std::nullopt);
  EXPECT_EQ(resolve(olderID.left(8), std::nullopt, std::nullopt), std::nullopt) << "prefixes are not ids";
  // Finding the pane by id also ties session s1 to it, and the next two checks depend on that.
  EXPECT_EQ(resolve(olderID, QStringLiteral("s1"), std::nullopt), older->id);
  EXPECT_EQ(resolve(std::nullopt, QStringLiteral("s1"), link), older->id) << "the known session beats the directory";
  EXPECT_EQ(hub_.sessionID(older->id), QStringLiteral("s1"));
  sessions_.take(older->id);
  // The fallback moves s1 over to the newer pane as well, which is why the last line finds it
  // there although no event named the two together by id.
  EXPECT_EQ(resolve(std::nullopt, QStringLiteral("s1"), link), newer->id) << "its pane closed: by directory again";
  hub_.sessionEnded(newer->id, QStringLiteral("s1"));
  EXPECT_EQ(hub_.sessionID(newer->id), QStringLiteral("s1")) << "a session end leaves the latest session";
}

// Every session a hook named was kept for as long as its pane lived, however many and however
// long: a hook sending a fresh megabyte-long session with each event grew the app without end.
TEST_F(DetectorTest, APaneRemembersItsLatestSessionsOnly) {
  const QString claude = QStringLiteral("claude");
  auto pane = sessions_.add();
  const QString id = pane->id.toString(QUuid::WithoutBraces);
  auto bySession = [&](const QString& session) {
    return hub_.resolvePanel(std::nullopt, session, std::nullopt, claude, model_, sessions_);
  };
  // Four more than the limit: with a limit of N the sessions s0 to s(N+3) are named, s0 to s3 are
  // let go and the last N still lead to the pane.
  const qsizetype count = AgentEventHub::kMaxSessionsPerPane + 4;
  for (qsizetype i = 0; i < count; ++i) {
    EXPECT_EQ(hub_.resolvePanel(id, QStringLiteral("s%1").arg(i), std::nullopt, claude, model_, sessions_), pane->id);
  }
  for (qsizetype i = 0; i < count; ++i) {
    const bool kept = i >= count - AgentEventHub::kMaxSessionsPerPane;
    EXPECT_EQ(bySession(QStringLiteral("s%1").arg(i)), kept ? std::optional(pane->id) : std::nullopt) << i;
  }
  // Naming an old session again makes it the latest, so it is not the next one let go.
  const QString old = QStringLiteral("s%1").arg(count - AgentEventHub::kMaxSessionsPerPane);
  // At this point the oldest session kept is named again and a fresh one follows. If age went by
  // first use, the fresh one would push this one out.
  hub_.resolvePanel(id, old, std::nullopt, claude, model_, sessions_);
  hub_.resolvePanel(id, QStringLiteral("fresh"), std::nullopt, claude, model_, sessions_);
  EXPECT_EQ(bySession(old), pane->id);

  // A session longer than any agent's is not kept; the event still finds its pane by id.
  const QString huge(AgentEventHub::kMaxSessionLength + 1, QLatin1Char('x'));
  // One character over the limit. The id alone still finds the pane, and the refused session does
  // not take the place of "fresh" as the latest.
  EXPECT_EQ(hub_.resolvePanel(id, huge, std::nullopt, claude, model_, sessions_), pane->id);
  EXPECT_EQ(bySession(huge), std::nullopt);
  EXPECT_EQ(hub_.sessionID(pane->id), QStringLiteral("fresh"));
}

// ---------------------------------------------------------------------------------------------
// Aggregation

TEST_F(DetectorTest, SetAgentInfoReactsInOrderAndOnlyToChanges) {
  RecordingReactions r;
  model_.setAgentReactions(&r);
  const QString name = model_.selectedTerminal()->displayTitle();
  const QUuid id = pane_->id;
  const AgentInfo idle{QStringLiteral("claude"), AgentState::idle};
  const AgentInfo blocked{QStringLiteral("claude"), AgentState::blocked};
  const AgentInfo blockedCodex{QStringLiteral("codex"), AgentState::blocked};
  const AgentInfo working{QStringLiteral("claude"), AgentState::working};
  // The steps form one history, each starting from the state the last one left. Only entering
  // blocked sets off haptic and post; a change of agent while blocked updates the status alone.
  // Leaving blocked withdraws the notice, whether the pane goes on working or is cleared. With the
  // app in front the request for attention is left out, but the post is still made: whether to
  // show it is the notifier's decision.
  struct Step {
    const char* name;
    std::optional<AgentInfo> info;
    bool active;
    QStringList expected;
  } steps[] = {
      {"first report", idle, false, {"status"}},
      {"the same again", idle, false, {}},
      {"idle to blocked in the background", blocked, false, {"haptic", "attention", "post claude " + name, "status"}},
      {"blocked by another agent", blockedCodex, false, {"status"}},
      {"blocked to working", working, false, {"clear", "status"}},
      {"cleared", std::nullopt, false, {"status"}},
      {"cleared again", std::nullopt, false, {}},
      {"first report already blocked, app in front", blocked, true, {"haptic", "post claude " + name, "status"}},
      {"a blocked pane cleared", std::nullopt, true, {"clear", "status"}},
  };
  int changes = 0;
  // The signal writes into the same log as the reactions, so one comparison also checks that the
  // map had changed before any of them ran.
  QObject::connect(&model_, &AppModel::panelAgentStatesChanged, [&] {
    ++changes;
    r.log << QStringLiteral("map");
  });
  for (const Step& s : steps) {
    r.active = s.active;
    r.log.clear();
    model_.setAgentInfo(s.info, id);
    QStringList expected = s.expected;
    if (!expected.isEmpty()) expected.prepend(QStringLiteral("map"));  // the map changes first
    EXPECT_EQ(r.log, expected) << s.name;
  }
  // Nine steps post twice, at the third and the eighth.
  ASSERT_EQ(r.posted.size(), 2u);
  EXPECT_EQ(r.posted[0], (std::pair<QUuid, std::optional<QUuid>>{id, model_.selectedTerminal()->id()}));

  r.log.clear();
  model_.setAgentInfo(blocked, QUuid::createUuid());  // no live pane: no notification
  EXPECT_FALSE(r.log.join(' ').contains(QStringLiteral("post")));
  // The model holds a plain pointer and outlives the local recorder, so it has to be detached
  // before the test returns.
  model_.setAgentReactions(nullptr);
}

TEST_F(DetectorTest, ABlockedQuickTerminalPaneIsNotifiedAsTheQuickTerminal) {
  RecordingReactions r;
  QuickOnly floating;
  model_.setFloatingPanes(&floating);
  model_.setAgentReactions(&r);
  const QUuid quickPane = floating.quick->focusedPanelID();
  // The pane must be a live session, since a blocked state for an unknown pane posts nothing.
  sessions_.add(quickPane);
  model_.setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::blocked}, quickPane);
  EXPECT_EQ(r.log, (QStringList{"haptic", "attention", "post claude Quick Terminal", "status"}));
  ASSERT_EQ(r.posted.size(), 1u);
  // No terminal id goes with the post because the quick terminal is not in the sidebar. For the
  // same reason it is missing from the blocked terminals and has a flag of its own, and the jump
  // shows it instead of selecting something.
  EXPECT_EQ(r.posted[0], (std::pair<QUuid, std::optional<QUuid>>{quickPane, std::nullopt}));
  EXPECT_TRUE(model_.quickAgentBlocked());
  EXPECT_TRUE(model_.blockedAgentTerminals().empty());
  EXPECT_TRUE(model_.jumpToFirstBlockedAgent());
  EXPECT_EQ(floating.shows, 1);
  model_.setAgentReactions(nullptr);
  model_.setFloatingPanes(nullptr);
}

TEST_F(DetectorTest, BlockedTerminalsInSidebarOrderThroughClosedFolders) {
  RecordingReactions r;
  model_.setAgentReactions(&r);
  auto first = model_.selectedTerminal();
  auto outer = std::make_shared<Folder>(QStringLiteral("outer"), 0);
  auto inner = std::make_shared<Folder>(QStringLiteral("inner"), 0);
  auto deep = std::make_shared<TerminalItem>(QStringLiteral("deep"));
  auto mixed = std::make_shared<TerminalItem>(QStringLiteral("mixed"));
  // The sidebar reads outer, inner, deep, mixed and then the first terminal, with deep two folders
  // down.
  inner->setChildren({SidebarItem::of(deep)});
  outer->setChildren({SidebarItem::of(inner), SidebarItem::of(mixed)});
  auto items = model_.items();
  items.insert(items.begin(), SidebarItem::of(outer));
  model_.setItems(items);
  model_.setSelectedTerminalID(first->id());

  EXPECT_FALSE(model_.jumpToFirstBlockedAgent());
  EXPECT_EQ(model_.selectedTerminalID(), first->id());
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::working}, first->focusedPanelID());
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::blocked}, first->focusedPanelID());
  // Two panes in one terminal show how states combine: with one working the terminal is working,
  // and once the other blocks it counts as blocked.
  model_.split(*mixed, true);
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::working}, mixed->panelIDs()[0]);
  EXPECT_EQ(model_.agentState(*mixed), AgentState::working);
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::blocked}, mixed->panelIDs()[1]);
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::blocked}, deep->focusedPanelID());

  // The first terminal was blocked before the others and still comes last, so the order is that of
  // the sidebar and not of time. The folder counts include nested folders: outer has deep and
  // mixed, inner only deep.
  const auto blocked = model_.blockedAgentTerminals();
  ASSERT_EQ(blocked.size(), 3u);
  EXPECT_EQ(blocked[0], deep);
  EXPECT_EQ(blocked[1], mixed);
  EXPECT_EQ(blocked[2], first);
  EXPECT_EQ(model_.blockedCount(*outer), 2);
  EXPECT_EQ(model_.blockedCount(*inner), 1);

  r.log.clear();
  EXPECT_TRUE(model_.jumpToFirstBlockedAgent());
  EXPECT_EQ(model_.selectedTerminalID(), deep->id());
  EXPECT_EQ(r.log, QStringList{"reveal"});

  // The attention filter stays on for a blocked terminal and goes off for another.
  model_.setNeedsAttentionFilter(true);
  model_.setSelectedTerminalID(mixed->id());
  EXPECT_TRUE(model_.needsAttentionFilter());
  // Once its agent is cleared the first terminal no longer needs attention, so selecting it has to
  // switch the filter off; otherwise the selected terminal would be filtered out of the list.
  model_.setAgentInfo(std::nullopt, first->focusedPanelID());
  model_.setSelectedTerminalID(first->id());
  EXPECT_FALSE(model_.needsAttentionFilter());
  model_.setAgentReactions(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Notifier

class NotifierTest : public ::testing::Test {
 protected:
  // Both settings are passed as functions, so a test can flip enabled_ or active_ and the next
  // call sees it.
  NotifierTest() : notifier_(sink_, clock_, [this] { return enabled_; }, [this] { return active_; }) {}
  // The default terminal is a null id inside a filled optional, which still means a sidebar
  // terminal. Only an empty optional stands for the quick terminal.
  void block(const QUuid& pane, const QString& name = QStringLiteral("Build"), std::optional<QUuid> terminal = QUuid()) {
    notifier_.postBlocked(QStringLiteral("claude"), name, pane, terminal);
  }

  RecordingSink sink_;
  ManualClock clock_;
  bool enabled_ = true;
  bool active_ = false;
  AgentNotifier notifier_;
  QUuid a_ = QUuid::createUuid(), b_ = QUuid::createUuid();
};

TEST_F(NotifierTest, AuthorisationIsAskedOnceAndQueuedNoticesWaitForIt) {
  const QUuid terminal = QUuid::createUuid();
  // Both notices arrive before the user has answered, so they wait in the queue while a single
  // request is open. The answer delivers what is left there, and later notices go straight to the
  // sink.
  block(a_, QStringLiteral("Build"), terminal);
  block(b_, QStringLiteral("Quick Terminal"), std::nullopt);
  EXPECT_EQ(sink_.authorizations, 1);
  EXPECT_EQ(notifier_.authState(), AgentNotifier::AuthState::requesting);
  notifier_.clearBlocked(b_);  // unblocked while queued: never delivered
  sink_.answer(true);
  ASSERT_EQ(sink_.added.size(), 1u);
  const BlockedNotice& n = sink_.added[0];
  EXPECT_EQ(n.title, QStringLiteral("claude needs you"));
  EXPECT_EQ(n.body, QStringLiteral("Waiting in \u201CBuild\u201D"));
  EXPECT_TRUE(n.sound);
  EXPECT_EQ(n.terminalID, terminal);
  EXPECT_FALSE(n.quick);
  block(b_, QStringLiteral("Quick Terminal"), std::nullopt);
  EXPECT_EQ(sink_.added.size(), 1u) << "blocked again within its grace period: nothing new";
  const QUuid c = QUuid::createUuid();
  block(c, QStringLiteral("Quick Terminal"), std::nullopt);
  ASSERT_EQ(sink_.added.size(), 2u);
  EXPECT_TRUE(sink_.added[1].quick);
  EXPECT_EQ(sink_.authorizations, 1);
}

// A refusal discards what was waiting but is not remembered as a ban: the next notice is handed
// over without a second request.
TEST_F(NotifierTest, RefusalDropsTheQueueAndLaterNoticesStillGoToTheSink) {
  block(a_);
  sink_.answer(false);
  EXPECT_TRUE(sink_.added.empty());
  block(b_);
  EXPECT_EQ(sink_.added.size(), 1u);
  EXPECT_EQ(sink_.authorizations, 1);
}

TEST_F(NotifierTest, FrontmostOrDisabledPostsNothingButClearsStillWithdraw) {
  block(a_);
  sink_.answer(true);
  // Being in front or disabled holds back the new post each time, yet the withdrawal 5 s after
  // clearBlocked() still goes out. A banner shown earlier would otherwise stay up after its reason
  // had gone.
  active_ = true;
  notifier_.clearBlocked(a_);
  clock_.advance(5000);
  block(a_);
  active_ = false;
  enabled_ = false;
  notifier_.clearBlocked(a_);
  clock_.advance(5000);
  block(a_);
  notifier_.forget(b_);
  EXPECT_EQ(sink_.added.size(), 1u);
  // The first two removals come from the grace timers of the two clears. The third comes from
  // forget(), which withdraws even for a pane that never had a notice.
  EXPECT_EQ(sink_.removed, (std::vector<QUuid>{a_, a_, b_}));
}

TEST_F(NotifierTest, SoundOncePerMinutePerPaneAndAGracePeriodBeforeWithdrawing) {
  // On the clock, pane a posts at 0, is cleared and blocks again at 4 s, which saves its banner.
  // Cleared again at 14 s it is withdrawn at 19 s. It posts silently at 20 s, is cleared at 75 s
  // and posts with sound at 81 s. Pane b posts at 20 s with sound because the minute is kept per
  // pane.
  block(a_);
  sink_.answer(true);
  notifier_.clearBlocked(a_);
  clock_.advance(4000);
  block(a_);  // within the grace period: the banner stays
  EXPECT_EQ(sink_.added.size(), 1u);
  clock_.advance(10000);
  EXPECT_TRUE(sink_.removed.empty());
  notifier_.clearBlocked(a_);
  clock_.advance(5000);
  EXPECT_EQ(sink_.removed, std::vector<QUuid>{a_});
  clock_.advance(1000);  // 20 s after the first post
  block(a_);
  block(b_);
  clock_.advance(55000);
  notifier_.clearBlocked(a_);
  clock_.advance(6000);  // 61 s after the last post of a
  block(a_);
  ASSERT_EQ(sink_.added.size(), 4u);
  EXPECT_TRUE(sink_.added[0].sound);
  EXPECT_FALSE(sink_.added[1].sound) << "20 s after the last";
  EXPECT_TRUE(sink_.added[2].sound) << "another pane";
  EXPECT_TRUE(sink_.added[3].sound) << "more than 60 s after the last";

  notifier_.clearBlocked(b_);
  notifier_.forget(b_);
  EXPECT_EQ(sink_.removed.back(), b_) << "forgetting withdraws at once";
  // Clearing b started a 5 s grace timer before forget() was called. The count after 10 s would be
  // one higher if that timer still withdrew the notice a second time.
  const size_t removed = sink_.removed.size();
  clock_.advance(10000);
  EXPECT_EQ(sink_.removed.size(), removed) << "and its grace timer is gone";
}

// Names can hold any characters, so angle brackets and ampersands must reach a markup server as
// entities. A server without markup would show those entities literally, hence the flag.
TEST(DesktopNotifications, BodiesAreEscapedOnlyForServersThatReadMarkup) {
  const QString body = QStringLiteral("Waiting in \u201C<b>x</b> & y\u201D");
  EXPECT_EQ(DesktopNotifications::bodyFor(body, true), QStringLiteral("Waiting in \u201C&lt;b&gt;x&lt;/b&gt; &amp; y\u201D"));
  EXPECT_EQ(DesktopNotifications::bodyFor(body, false), body);
}

// ---------------------------------------------------------------------------------------------
// Watchers

TEST_F(DetectorTest, WatchersCountNewOrChangedRowsOncePerTwoSeconds) {
  RecordingReactions r;
  model_.setAgentReactions(&r);
  const QUuid terminal = model_.selectedTerminal()->id();
  WatcherScanner scanner(model_);
  // -1 means there is no watcher at all, so it cannot be mistaken for a watcher without hits.
  auto hits = [&] { return model_.watchers().empty() ? -1 : model_.watchers().front().hits; };

  scanner.scan(pane_->id, terminal, {"ERROR one"});
  EXPECT_FALSE(scanner.remembers(pane_->id)) << "no watcher: nothing kept";
  model_.addWatcher(QStringLiteral("  \n"), terminal);
  EXPECT_TRUE(model_.watchers().empty());
  // The pattern is trimmed before it is stored, and one that is blank after trimming adds no
  // watcher.
  model_.addWatcher(QStringLiteral("  Error\n"), terminal);
  EXPECT_EQ(model_.watchers().front().pattern, QStringLiteral("Error"));

  struct Step {
    const char* name;
    QStringList rows;
    qint64 advanceMs;
    int hits;
  } steps[] = {
      {"the first scan only stores", {"ERROR one", "ok"}, 0, 0},
      {"an unchanged row", {"ERROR one", "ok"}, 3000, 0},
      {"a changed row, twice in it, any case", {"ERROR one", "error, error"}, 0, 1},
      {"another within 2 s", {"ERROR one", "error, error", "error three"}, 1000, 1},
      {"scrolled rows count as changed", {"error, error", "error three", "next"}, 1500, 2},
      {"blank rows never", {"error, error", "error three", "next", ""}, 3000, 2},
  };
  // The first hit comes at 3 s and counts once although the row holds the word twice. At 4 s the
  // new row falls inside the 2 s limit. At 5.5 s every row has moved up by one, and since rows are
  // compared by position they count as changed and give the second hit.
  for (const Step& s : steps) {
    clock_.advance(s.advanceMs);
    scanner.scan(pane_->id, terminal, s.rows);
    EXPECT_EQ(hits(), s.hits) << s.name;
  }
  EXPECT_EQ(r.log.count(QStringLiteral("attention")), 2) << "in the background each hit asks for attention";

  // Clearing resets the count but keeps the time of the last hit.
  model_.clearWatcherHits(terminal);
  EXPECT_EQ(hits(), 0);
  EXPECT_TRUE(model_.watchers().front().lastFired);
  model_.removeWatcher(model_.watchers().front().id);
  // A scan without watchers also drops the rows kept before. The new watcher below would otherwise
  // compare "error new" with this row and score a hit at once.
  scanner.scan(pane_->id, terminal, {"error"});
  EXPECT_FALSE(scanner.remembers(pane_->id));
  model_.addWatcher(QStringLiteral("error"), terminal);
  scanner.scan(pane_->id, terminal, {"error new"});
  EXPECT_EQ(hits(), 0) << "a new watcher's first scan only stores";

  // A pattern of 100 characters is cut to the limit and not refused.
  model_.addWatcher(QString(100, QLatin1Char('x')), terminal);
  EXPECT_EQ(model_.watchers().back().pattern.size(), Watcher::kMaxPatternLength);
  model_.setAgentReactions(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Indicators and the status item

QImage grab(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Only the widget's own painting and its children are drawn, without the window background, so a
  // pixel nothing painted keeps alpha 0. The checks for empty spots rely on that.
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(AgentIndicators, DotsByState) {
  AgentStateDot dot;
  dot.resize(14, 14);
  for (AgentState s : {AgentState::unknown, AgentState::idle}) {
    dot.setState(s);
    EXPECT_EQ(grab(dot).pixelColor(7, 7).alpha(), 0) << agentStateName(s).toStdString();
  }
  dot.setState(AgentState::working);
  const QColor blue = grab(dot).pixelColor(7, 7);
  EXPECT_NEAR(blue.alphaF(), 0.75, 0.02);
  EXPECT_LT(blue.red(), blue.blue());
  EXPECT_EQ(grab(dot).pixelColor(1, 1).alpha(), 0) << "6 points across, centred";
  dot.setState(AgentState::blocked);
  ASSERT_TRUE(dot.pulsingDot());
  // A dot 7 wide in a box of 14 leaves 3.5 on each side, cut down to 3.
  EXPECT_EQ(dot.pulsingDot()->geometry(), QRect(3, 3, 7, 7));
  dot.show();
  // The fade runs on real time, so the checks below use a range and not an exact opacity.
  QTest::qWait(PulsingDot::kHalfCycleMs);
  const double low = dot.pulsingDot()->opacity();
  EXPECT_LT(low, 0.6) << "it fades towards 0.3";
  EXPECT_GE(low, 0.29);
  dot.setState(AgentState::idle);
  EXPECT_FALSE(dot.pulsingDot());
}

TEST(AgentIndicators, APulsingDotIsACircleAsTallAsAWideViewAndKeepsPulsingWhenRecoloured) {
  PulsingDot dot(Qt::red);
  dot.resize(30, 10);
  QTest::qWait(200);
  const double before = dot.opacity();
  dot.setColor(Qt::green);
  EXPECT_EQ(dot.color(), QColor(Qt::green));
  EXPECT_LE(dot.opacity(), before) << "the pulse goes on from where it was";
  // In a view of 30 by 10 the circle is 10 across and centred, covering about x 10 to 20. So 11
  // and 15 are painted and 5 is not, as it would be if the dot stretched with the width.
  const QImage image = grab(dot);
  EXPECT_GT(image.pixelColor(15, 5).alpha(), 0);
  EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
  EXPECT_GT(image.pixelColor(11, 5).alpha(), 0);
}

TEST_F(DetectorTest, TheWatcherBadgeShowsHitsAndItsMenuStopsOrClears) {
  const QUuid terminal = model_.selectedTerminal()->id();
  WatcherBadge badge(model_, terminal, Qt::white);
  EXPECT_TRUE(badge.isHidden());
  // The ampersand shows up doubled in the menu because Qt takes a single one in an action's text
  // as the mark of a shortcut key.
  model_.addWatcher(QStringLiteral("a&b"), terminal);
  EXPECT_FALSE(badge.isHidden());
  auto texts = [&] {
    std::unique_ptr<QMenu> menu(badge.buildMenu(nullptr));
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  EXPECT_EQ(texts(), QStringList{QStringLiteral("Stop watching \u201Ca&&b\u201D")}) << "no Clear Hits at 0";
  const int narrow = badge.sizeHint().width();
  model_.watcherFired(model_.watchers().front().id);
  EXPECT_EQ(badge.total(), 1);
  EXPECT_GT(badge.sizeHint().width(), narrow) << "the total shows";
  EXPECT_EQ(texts(), (QStringList{QStringLiteral("Stop watching \u201Ca&&b\u201D"), "-", "Clear Hits"}));
  // Built while the total is 1, so the last entry is Clear Hits and the first stops the watcher.
  // The clear is triggered first because stopping removes the watcher and its count along with it.
  std::unique_ptr<QMenu> menu(badge.buildMenu(nullptr));
  menu->actions().back()->trigger();
  EXPECT_EQ(badge.total(), 0);
  menu->actions().front()->trigger();
  EXPECT_TRUE(model_.watchers().empty());
  EXPECT_TRUE(badge.isHidden());
}

TEST_F(DetectorTest, TheStatusItemCountsBlockedTerminals) {
  EXPECT_EQ(StatusCenter::titleFor(0), QString());
  EXPECT_EQ(StatusCenter::titleFor(1), QStringLiteral(" needs you"));
  EXPECT_EQ(StatusCenter::titleFor(3), QStringLiteral(" 3 need you"));
  StatusCenter status(model_);
  status.update();
  EXPECT_FALSE(status.isShown());
  model_.setAgentInfo(AgentInfo{QStringLiteral("a"), AgentState::blocked}, pane_->id);
  status.update();
  EXPECT_TRUE(status.isShown());
  EXPECT_EQ(status.title(), QStringLiteral(" needs you"));
  // The selection is moved to another terminal first, so the click has to bring it back to the
  // blocked one for the check to hold.
  auto second = model_.createTerminal();
  model_.setSelectedTerminalID(second->id());
  status.statusItemClicked();
  EXPECT_EQ(model_.selectedTerminalID(), model_.flattenedTerminals().front()->id());
}

}  // namespace
}  // namespace orvanel
