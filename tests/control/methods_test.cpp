// The control methods in the live app: a real model with its main window (offscreen), real shells
// on real ptys, and requests sent over the app's own control socket.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cmath>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "../agents/git_repos.hpp"
#include "agents/agent_event_hub.hpp"
#include "control/control_approval.hpp"
#include "control/control_methods.hpp"
#include "control/control_server.hpp"
#include "live_support.hpp"
#include "pane/pane_clipboard.hpp"
#include "socket_client.hpp"
#include "window/main_window.hpp"

// Texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::SocketClient;
using testing::waitFor;

class ControlMethodsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LiveEnvironment::get();
    window_ = new MainWindow(model(), surfaces());
    window_->resize(900, 600);
    window_->show();
  }
  void SetUp() override {
    ControlApproval::shared().resetForTesting();
    ASSERT_TRUE(ControlServer::shared().listening());
    // Every case starts on a fresh, live terminal of its own.
    terminal_ = model().createTerminal();
    ASSERT_TRUE(waitFor([&] { return live(terminal_->focusedPanelID()) != nullptr; }));
  }

  void TearDown() override {
    // An alert a failed case left up would hold every later request.
    if (QMessageBox* box = ControlApproval::shared().alert()) box->reject();
  }

  static AppModel& model() { return LiveEnvironment::get().model(); }
  static SurfaceRegistry& surfaces() { return LiveEnvironment::get().surfaces(); }
  std::shared_ptr<PanelSession> live(const QUuid& pane) {
    auto s = surfaces().existingSession(pane);
    return s && s->surface() && testing::rowEndingWith(s->visibleTextRows(), QStringLiteral("$")) >= 0 ? s : nullptr;
  }
  static std::string id(const QUuid& uuid) { return paneIdText(uuid).toStdString(); }

  // One JSON request on a connection of its own; the reply line, spinning the app meanwhile.
  static std::string ask(const std::string& request, int timeoutMs = 10000) {
    SocketClient client(ControlServer::socketPath().toStdString());
    EXPECT_TRUE(client.write(request + "\n"));
    std::optional<std::string> line;
    (void)QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, timeoutMs);
    return line.value_or("<no reply>");
  }
  static MessagePackValue askValue(const std::string& request) {
    return *Wire::parseJsonObject(ask(request));
  }

  // The approval alert once it is up.
  static QMessageBox* alert() {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = ControlApproval::shared().alert()) && box->isVisible(); }, 20000);
    return box;
  }
  // The processor time this thread has used, in milliseconds.
  static double mainThreadMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
  }
  static void press(QMessageBox* box, const QString& button) {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) return b->click();
    }
    ADD_FAILURE() << "no button " << button.toStdString();
  }

  // Fills the pane's screen with rows "r1".."rN" as output, N its height.
  QStringList fillRows(PanelSession& s) {
    const int rows = static_cast<int>(s.lastRows());
    QByteArray out = "\x1b[2J\x1b[H";
    QStringList expected;
    for (int i = 1; i <= rows; ++i) {
      expected << QStringLiteral("r%1").arg(i);
      out += "r" + QByteArray::number(i) + (i < rows ? "\r\n" : "");
    }
    s.injectOutput(out);
    EXPECT_TRUE(waitFor([&] { return s.visibleTextRows() == expected; }));
    return expected;
  }

  static MainWindow* window_;
  std::shared_ptr<TerminalItem> terminal_;
};

MainWindow* ControlMethodsTest::window_ = nullptr;

TEST_F(ControlMethodsTest, ListGivesEveryTerminalInSidebarOrderWithItsPanes) {
  const QUuid pane = terminal_->focusedPanelID();
  model().setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::working}, pane);
  // The shell's first title can land while the request is answered: asked again until the
  // title held still around it.
  std::string title;
  MessagePackValue reply;
  for (int tries = 0; tries < 5; ++tries) {
    title = terminal_->displayTitle().toStdString();
    reply = askValue(R"({"method":"list"})");
    if (terminal_->displayTitle().toStdString() == title) break;
  }
  const auto& terminals = reply.find("terminals")->array();
  const auto all = model().flattenedTerminals();
  ASSERT_EQ(terminals.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(terminals[i].stringAt("id"), id(all[i]->id()));

  const MessagePackValue& mine = terminals.back();
  EXPECT_EQ(mine.stringAt("title"), title);
  EXPECT_EQ(mine.stringAt("state"), "working");
  const auto& panels = mine.find("panels")->array();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].stringAt("id"), id(pane));
  EXPECT_EQ(panels[0].stringAt("agent"), "claude");
  EXPECT_EQ(panels[0].stringAt("state"), "working");
  EXPECT_EQ(panels[0].stringAt("process"), "bash");
  EXPECT_EQ(panels[0].stringAt("cwd"), LiveEnvironment::get().home().toStdString());
  // A terminal none of whose panes has an agent has no state.
  EXPECT_FALSE(terminals.front().find("state"));

  // The terminal shows the most urgent state of its panes; a pane never shown has no cwd.
  model().split(*terminal_, true);
  const QUuid second = terminal_->focusedPanelID();
  model().setAgentInfo(AgentInfo{QStringLiteral("codex"), AgentState::blocked}, second);
  model().setSelectedTerminalID(all.front()->id());
  model().split(*terminal_, false);
  const MessagePackValue after = askValue(R"({"method":"list"})");
  const MessagePackValue& split = after.find("terminals")->array().back();
  EXPECT_EQ(split.stringAt("state"), "blocked");
  ASSERT_EQ(split.find("panels")->array().size(), 3u);
  EXPECT_FALSE(split.find("panels")->array()[2].find("cwd"));
}

TEST_F(ControlMethodsTest, ReadGivesTheLastRowsOfTheScreen) {
  auto s = live(terminal_->focusedPanelID());
  const QStringList rows = fillRows(*s);
  const std::string pane = id(s->panelID);
  auto last = [&](int n) { return rows.mid(rows.size() - n).join('\n').toStdString(); };
  struct Case {
    std::string extra;
    std::string expected;
  };
  const Case cases[] = {
      {"", last(rows.size())},
      {R"(,"lines":2)", last(2)},
      {R"(,"lines":0)", ""},
      {R"(,"lines":-5)", ""},
      {R"(,"lines":100000)", last(rows.size())},
      {R"(,"lines":3.5)", last(rows.size())},  // no integer: as if absent
      {R"(,"lines":2.0)", last(2)},            // an exact integer value is an integer
      {R"(,"lines":"2")", last(rows.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(askValue(R"({"method":"read","panel":")" + pane + "\"" + c.extra + "}").stringAt("text"), c.expected);
  }
  // In MessagePack a float is never an integer, whatever its value.
  SocketClient packed(ControlServer::socketPath().toStdString());
  std::string body;
  MessagePack::append(MessagePackValue::map({{"method", "read"}, {"panel", pane}, {"lines", 2.0}}), body);
  ASSERT_TRUE(packed.write(testing::framed(body)));
  std::optional<std::string> frame;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (frame = packed.readFrame(0)).has_value(); }, 5000));
  size_t position = 0;
  EXPECT_EQ(MessagePack::decode(*frame, position).stringAt("text"), last(rows.size()));
}

// A reader of the screen gets the text it shows: a program's output with wide characters,
// marks or emoji sequences read one character per cell had a space after every wide character
// and lost every mark and every character joined to an emoji.
TEST_F(ControlMethodsTest, ReadGivesTheTextAsTheScreenShowsIt) {
  auto s = live(terminal_->focusedPanelID());
  struct Case {
    const char* what;
    QByteArray output;
    QString shown;
  };
  const Case cases[] = {
      {"wide characters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e|", QStringLiteral("日本語|")},
      {"stacked marks", "e\xcc\x81 a\xcc\x81\xcc\x82|", QStringLiteral("e\u0301 a\u0301\u0302|")},
      {"a joined emoji and a flag",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5|",
       QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EF\U0001F1F5|")},
      {"an emoji made wide by its selector", "\xe2\x9d\xa4\xef\xb8\x8f x|", QStringLiteral("\u2764\uFE0F x|")},
      // Without grapheme clustering it takes one cell, and the blank after it is a real one.
      {"the same emoji laid out narrow", "\x1b[?2027l\xe2\x9d\xa4\xef\xb8\x8f x\x1b[?2027h|",
       QStringLiteral("\u2764\uFE0F x|")},
      {"a tab", "ab\tc|", QStringLiteral("ab      c|")},
  };
  QByteArray out = "\x1b[2J\x1b[H";
  QStringList shown;
  for (const Case& c : cases) {
    out += c.output + "\r\n";
    shown << c.shown;
  }
  s->injectOutput(out);
  ASSERT_TRUE(waitFor([&] {
    const QStringList rows = s->visibleTextRows();
    return rows.size() >= shown.size() && rows[shown.size() - 1].endsWith(QLatin1Char('|'));
  }));
  const QStringList rows = QString::fromStdString(
                               askValue(R"({"method":"read","panel":")" + id(s->panelID) + "\"}").stringAt("text").value())
                               .split(QLatin1Char('\n'));
  ASSERT_GE(rows.size(), shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) EXPECT_EQ(rows[i], shown[i]) << cases[i].what;
}

TEST_F(ControlMethodsTest, PanesAreNamedByAnyPrefixInAnyCase) {
  auto s = live(terminal_->focusedPanelID());
  fillRows(*s);
  const std::string full = id(s->panelID);
  const std::string expected = askValue(R"({"method":"read","panel":")" + full + "\"}").stringAt("text").value();
  EXPECT_EQ(askValue(R"({"method":"read","panel":"focused"})").stringAt("text"), expected);
  EXPECT_EQ(askValue(R"({"method":"read"})").stringAt("text"), expected);
  // Prefixes shorter than the id are unique enough here: the ids are random.
  const std::string prefix = full.substr(0, 12);
  EXPECT_EQ(askValue(R"({"method":"read","panel":")" + QString::fromStdString(prefix).toLower().toStdString() + "\"}")
                .stringAt("text"),
            expected);
  EXPECT_EQ(askValue(R"({"method":"read","panel":")" + prefix + "\"}").stringAt("text"), expected);

  const std::string notFound = R"({"error":"panel not found"})";
  EXPECT_EQ(ask(R"({"method":"read","panel":"not-a-pane"})"), notFound);
  // A pane whose view was never built is named all the same (and starts to be read).
  auto other = model().flattenedTerminals().front();
  model().split(*other, true);
  EXPECT_NE(ask(R"({"method":"read","panel":")" + id(other->focusedPanelID()) + "\"}"), notFound);
  // "focused" with nothing selected.
  model().setSelectedTerminalID(std::nullopt);
  EXPECT_EQ(ask(R"({"method":"read","panel":"focused"})"), notFound);
  EXPECT_EQ(ask(R"({"method":"send","text":"x"})"), notFound);
  model().setSelectedTerminalID(terminal_->id());
}

TEST_F(ControlMethodsTest, SendAsksTheUserAndTypesExactlyTheText) {
  auto s = live(terminal_->focusedPanelID());
  const std::string pane = id(s->panelID);
  // The pane is checked before the text, and neither error asks the user.
  EXPECT_EQ(ask(R"({"method":"send","panel":"nope"})"), R"({"error":"panel not found"})");
  EXPECT_EQ(ask(R"({"method":"send","panel":")" + pane + "\"}"), R"({"error":"missing text"})");
  EXPECT_EQ(ask(R"({"method":"send","panel":")" + pane + R"(","text":""})"), R"({"error":"missing text"})");
  EXPECT_FALSE(ControlApproval::shared().alert());

  SocketClient client(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(client.write(R"({"method":"send","panel":")" + pane + R"(","text":"echo sent-$((6*7))\n"})" "\n"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("Let a program type into your terminal?"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("Something is using Orvanel's control socket to run:\n\n"
                                                   "echo sent-$((6*7)) \u23CE\n\nAllow it for this run of Orvanel, or deny."));
  QStringList buttons;
  for (QAbstractButton* b : box->buttons()) buttons << b->text();
  EXPECT_EQ(buttons, (QStringList{"Allow Once", "Allow for This Session", "Deny"}));
  // The pane named by id may lie in a terminal other than the one in front.
  auto* target = box->findChild<QLabel*>(QStringLiteral("controlApprovalTarget"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->text(), QStringLiteral("Typed into the terminal \u201C%1\u201D").arg(terminal_->displayTitle()));
  EXPECT_EQ(target->textFormat(), Qt::PlainText);
  press(box, QStringLiteral("Allow Once"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"ok":true})");
  EXPECT_TRUE(waitFor([&] { return testing::rowEqualTo(s->visibleTextRows(), QStringLiteral("sent-42")) >= 0; }));
  EXPECT_EQ(ControlApproval::shared().mode(), ControlApproval::Mode::ask);
}

// The text went nowhere, and the program was told it was typed.
TEST_F(ControlMethodsTest, SendToAPaneThatClosedWhileTheUserWasAskedIsNotFound) {
  model().split(*terminal_, true);
  std::shared_ptr<PanelSession> s;
  ASSERT_TRUE(waitFor([&] { return (s = live(terminal_->focusedPanelID())) != nullptr; }));
  const QUuid pane = s->panelID;
  SocketClient client(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(client.write(R"({"method":"send","panel":")" + id(pane) + R"(","text":"true\n"})" "\n"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  s->sendText("exit\n");
  ASSERT_TRUE(waitFor([&] { return !surfaces().existingSession(pane); }));
  press(box, QStringLiteral("Allow Once"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"error":"panel not found"})");
}

// A program that never reads its input, with the tty's buffer full: text for the pane waits in
// its queue until the budget is spent, and what comes then is dropped. The sender was told "ok",
// and a paste went nowhere without a sign.
TEST_F(ControlMethodsTest, TextAPaneRefusesIsReportedNotTakenForTyped) {
  auto s = live(terminal_->focusedPanelID());
  const std::string pane = id(s->panelID);
  // Allowed for the run, so that only the pane can refuse.
  SocketClient first(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(first.write(R"({"method":"send","panel":")" + pane + R"(","text":"true\n"})" "\n"));
  press(alert(), QStringLiteral("Allow for This Session"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = first.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"ok":true})");

  // Raw, so that the kernel stops taking input once its buffer is full instead of dropping it.
  ASSERT_TRUE(s->sendText("stty raw -echo; sleep 1000\n"));
  ASSERT_TRUE(waitFor([&] { return s->foregroundProcessName(true) == QLatin1String("sleep"); }));
  // Halving chunks, each until refused, spend the whole budget.
  for (qsizetype n = qsizetype(64) << 20; n >= 1; n /= 2) {
    const QByteArray chunk(n, 'x');
    while (s->sendText(chunk)) {
    }
  }
  // Larger than whatever the kernel may still have taken meanwhile.
  const std::string text(1 << 20, 'y');
  EXPECT_EQ(ask(R"({"method":"send","panel":")" + pane + R"(","text":")" + text + R"("})"),
            R"({"error":"input refused: the pane is not reading its input"})");
  EXPECT_FALSE(pasteText(*s, QString::fromStdString(text)));
  EXPECT_TRUE(s->hangupChild());
}

TEST_F(ControlMethodsTest, ApprovalAnswersStickForTheRun) {
  const std::string send = R"({"method":"send","text":"true\n"})";
  const std::string newWithCommand = R"({"method":"new","command":"true"})";
  // Allow for This Session: later requests pass without an alert.
  SocketClient first(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(first.write(send + "\n"));
  press(alert(), QStringLiteral("Allow for This Session"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = first.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"ok":true})");
  EXPECT_EQ(ask(send), R"({"ok":true})");
  EXPECT_EQ(askValue(newWithCommand).find("terminal") != nullptr, true);

  // Deny once: every later send and new with a command is refused without asking.
  ControlApproval::shared().resetForTesting();
  SocketClient second(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(second.write(send + "\n"));
  press(alert(), QStringLiteral("Deny"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = second.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"error":"denied by user"})");
  const size_t terminals = model().flattenedTerminals().size();
  EXPECT_EQ(ask(send), R"({"error":"denied by user"})");
  EXPECT_EQ(ask(newWithCommand), R"({"error":"denied by user"})");
  EXPECT_EQ(model().flattenedTerminals().size(), terminals);  // nothing was created
  // A new terminal without a command needs no approval.
  EXPECT_NE(askValue(R"({"method":"new","command":""})").find("terminal"), nullptr);
  // Closing the alert any other way denies too.
  ControlApproval::shared().resetForTesting();
  SocketClient third(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(third.write(send + "\n"));
  alert()->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = third.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"error":"denied by user"})");
  EXPECT_EQ(ControlApproval::shared().mode(), ControlApproval::Mode::denySession);
}

TEST_F(ControlMethodsTest, RequestsWaitTheirTurnWhileTheUserIsAsked) {
  SocketClient sender(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(sender.write(R"({"method":"send","text":"true\n"})" "\n"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  // A request that arrives while the alert is up is answered only after it, in arrival order.
  SocketClient lister(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(lister.write(R"({"method":"list"})" "\n"));
  QTest::qWait(300);
  EXPECT_FALSE(lister.readLine(0).has_value());
  // Errors found on the reader thread do not wait.
  SocketClient bad(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(bad.write("{}\n[]\n"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = bad.readLine(0)).has_value(); }, 2000));
  EXPECT_EQ(*line, R"({"error":"missing method"})");
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = bad.readLine(0)).has_value(); }, 2000));
  EXPECT_EQ(*line, R"({"error":"bad request"})");

  press(box, QStringLiteral("Allow Once"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = lister.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(line->rfind(R"({"terminals":)", 0), 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = sender.readLine(0)).has_value(); }, 5000));
  EXPECT_EQ(*line, R"({"ok":true})");
}

TEST_F(ControlMethodsTest, TheAlertShowsTheTextAsPlainTextWithInvisiblesMadeVisible) {
  SocketClient client(ControlServer::socketPath().toStdString());
  // Markup, a bidi override, a zero-width space, an escape and a DEL.
  ASSERT_TRUE(client.write(R"({"method":"send","text":"  <b>ls</b> \u202ex\u200by\u001b[2J\u007f \n"})" "\n"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("Something is using Orvanel's control socket to run:\n\n"
                           "<b>ls</b> <U+202E>x<U+200B>y\u241b[2J\u2421 \u23CE\n\nAllow it for this run of Orvanel, or deny."));
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  press(box, QStringLiteral("Deny"));

  // A title a program set is named in the alert made visible and cut short: one long word kept
  // whole would widen the alert past the screen.
  ControlApproval::shared().resetForTesting();
  terminal_->setCustomTitle(QStringLiteral("\u202e") + QString(2000, QLatin1Char('T')));
  SocketClient titled(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(titled.write(R"({"method":"send","panel":")" + id(terminal_->focusedPanelID()) + R"(","text":"ls"})" "\n"));
  box = alert();
  ASSERT_TRUE(box);
  auto* target = box->findChild<QLabel*>(QStringLiteral("controlApprovalTarget"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->text(), QStringLiteral("Typed into the terminal \u201C<U+202E>%1\u2026\u201D")
                                .arg(QString(ControlMethods::kMaxTargetTitle - 1, QLatin1Char('T'))));
  EXPECT_LT(box->sizeHint().width(), 900);
  press(box, QStringLiteral("Deny"));
  terminal_->setCustomTitle(std::nullopt);
}

// Trimming must not hide the line end that makes the shell run the text rather than leave it
// waiting at the prompt.
TEST(ControlApprovalText, ATrailingLineEndShowsAsAReturnSign) {
  const std::pair<QString, QString> cases[] = {
      {"rm -rf ~", "rm -rf ~"},
      {"rm -rf ~\n", "rm -rf ~ \u23CE"},
      {"rm -rf ~\r", "rm -rf ~ \u23CE"},
      {"rm -rf ~ \r\n\t ", "rm -rf ~ \u23CE"},
      {"  ls\t", "ls"},
      {"a\nb\n", "a\nb \u23CE"},
      {"\n", "\u23CE"},
      {"\nls", "ls"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ControlApproval::shown(in), out) << in.toStdString();
}

TEST_F(ControlMethodsTest, ALongTextIsAskedAboutInAViewThatScrollsWithTheButtonsInReach) {
  // Many lines that push the last one out of sight, one line of a megabyte, and short texts whose
  // runs without a space (or joined by no-break spaces) a label would cut off at its edge: each is
  // shown whole, made visible, in a view of fixed size, and the alert comes up at once.
  QString tall;
  for (int i = 0; i < 300; ++i) tall += QStringLiteral("echo harmless %1\n").arg(i);
  tall += QStringLiteral("rm -rf ~/work\u202e");
  const QString wide = QString(1 << 20, QLatin1Char('A')) + QStringLiteral(" rm -rf ~");
  const QString unbroken = QStringLiteral("echo ") + QString(200, QLatin1Char('A')) + QStringLiteral(";rm${IFS}-rf${IFS}~");
  const QString glued = QStringLiteral("echo ") + QStringLiteral("AAAAAAAAAAAAAAAAAAAA\u00a0").repeated(10) + QStringLiteral("; rm -rf ~");
  for (const QString& text : {tall, wide, unbroken, glued}) {
    SocketClient client(ControlServer::socketPath().toStdString());
    const std::string request = *Wire::toJson(MessagePackValue::map({{"method", "send"}, {"text", text.toStdString()}}));
    ASSERT_TRUE(client.write(request + "\n"));
    // Counted in the main thread's own time: a loaded machine stretches the wall clock's.
    const double before = mainThreadMs();
    QMessageBox* box = alert();
    ASSERT_TRUE(box);
    EXPECT_LT(mainThreadMs() - before, 4000);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Something is using Orvanel's control socket to run:"));
    auto* view = box->findChild<QPlainTextEdit*>(QStringLiteral("controlApprovalText"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isReadOnly());
    // The view's plain text gives no-break spaces as spaces.
    EXPECT_EQ(view->toPlainText(), ControlApproval::visible(text).replace(QChar(0xa0), QLatin1Char(' ')));
    // The keyboard reaches the last line too.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(view->textCursor().atEnd());
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
    if (text == tall || text == wide) { EXPECT_GT(view->verticalScrollBar()->value(), 0); }
    auto* outro = box->findChild<QLabel*>(QStringLiteral("controlApprovalOutro"));
    ASSERT_TRUE(outro);
    EXPECT_EQ(outro->text(), QStringLiteral("Allow it for this run of Orvanel, or deny."));
    // Small enough for any screen, with the view above the outro and the outro above the buttons.
    EXPECT_LT(box->height(), 600);
    EXPECT_LT(box->width(), 900);
    const QAbstractButton* deny = box->buttons().back();
    EXPECT_LT(view->geometry().bottom(), outro->geometry().top());
    EXPECT_LT(outro->geometry().bottom(), deny->mapTo(box, QPoint(0, 0)).y());
    press(box, QStringLiteral("Allow Once"));
    std::optional<std::string> line;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 10000));
    EXPECT_EQ(*line, R"({"ok":true})");
  }
}

TEST_F(ControlMethodsTest, SplitNamesTheTerminalAndAnswersWithTheNewPane) {
  terminal_->setCustomTitle(QStringLiteral("Build Server"));
  const std::string mine = id(terminal_->id());
  struct Case {
    std::string request;
    size_t columns;
    size_t panes;
  };
  const Case cases[] = {
      {R"({"method":"split","terminal":"BUILD"})", 2, 2},                       // a title word, any case
      {R"({"method":"split","terminal":")" + mine + R"(","direction":"down"})", 2, 3},
      {R"({"method":"split","terminal":"build","direction":"Down"})", 3, 4},   // only "down" is down
      {R"({"method":"split","direction":"down"})", 3, 5},                       // the selected terminal
      {R"({"method":"split","terminal":"current","direction":"left"})", 4, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const MessagePackValue reply = askValue(c.request);
    EXPECT_EQ(reply.stringAt("panel"), id(terminal_->focusedPanelID()));
    EXPECT_EQ(terminal_->columns().size(), c.columns);
    EXPECT_EQ(terminal_->panelIDs().size(), c.panes);
  }
  EXPECT_EQ(ask(R"({"method":"split","terminal":"no such terminal"})"), R"({"error":"terminal not found"})");
}

// A program that splits a terminal the user is not looking at goes on with the pane it was
// given: it must be there to read, type into and wait on, not "panel not found" until the user
// happens to show the terminal.
TEST_F(ControlMethodsTest, APaneSplitOffATerminalNotInSightIsThereAtOnce) {
  // One shown and left, one never shown since it was added.
  const auto left = terminal_;
  const auto unseen = std::make_shared<TerminalItem>(QStringLiteral("Never Shown"));
  SidebarItems items = model().items();
  items.push_back(SidebarItem::of(unseen));
  model().setItems(std::move(items));
  const auto inFront = model().createTerminal();
  ASSERT_TRUE(waitFor([&] { return live(inFront->focusedPanelID()) != nullptr; }));

  int n = 0;
  for (const auto& target : {left, unseen}) {
    SCOPED_TRACE(target->displayTitle().toStdString());
    const std::string split = R"({"method":"split","terminal":")" + id(target->id()) + R"(","direction":")" +
                              (n == 0 ? "right" : "down") + "\"}";
    const std::string pane = askValue(split).stringAt("panel").value_or("");
    ASSERT_EQ(pane, id(target->focusedPanelID()));
    EXPECT_EQ(model().selectedTerminal(), inFront);  // the user's view stays where it was
    std::shared_ptr<PanelSession> s;
    ASSERT_TRUE(waitFor([&] { return (s = live(target->focusedPanelID())) != nullptr; }));
    EXPECT_FALSE(s->surfaceView()->isVisible());
    // About its share of the screen: an agent started there lays out its text by that width.
    const int share = live(inFront->focusedPanelID())->lastCols() / int(target->columns().size());
    EXPECT_NEAR(s->lastCols(), share, 3);

    SocketClient client(ControlServer::socketPath().toStdString());
    const std::string marker = "unseen-" + std::to_string(n) + "-$((6*7))";
    ASSERT_TRUE(client.write(R"({"method":"send","panel":")" + pane + R"(","text":"echo )" + marker + R"(\n"})" "\n"));
    if (n++ == 0) press(alert(), QStringLiteral("Allow for This Session"));
    std::optional<std::string> line;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 10000));
    EXPECT_EQ(*line, R"({"ok":true})");
    const QString echoed = QStringLiteral("unseen-%1-42").arg(n - 1);
    EXPECT_TRUE(waitFor([&] {
      return QString::fromStdString(askValue(R"({"method":"read","panel":")" + pane + "\"}").stringAt("text").value_or(""))
          .split(QLatin1Char('\n'))
          .contains(echoed);
    }));
    EXPECT_EQ(ask(R"({"method":"wait","until":"idle","timeout":0,"panel":")" + pane + "\"}"),
              R"({"timeout":true,"state":"unknown"})");
  }

  // Shown, the pane takes the size of its place on screen, and its shell hears of it.
  model().setSelectedTerminalID(left->id());
  auto s = surfaces().existingSession(left->focusedPanelID());
  ASSERT_TRUE(waitFor([&] { return s->surfaceView()->isVisible(); }));
  const QSize view = s->surfaceView()->size();
  ASSERT_TRUE(s->sendText("stty size\n"));
  EXPECT_TRUE(waitFor([&] {
    const QString size = QStringLiteral("%1 %2").arg(s->lastRows()).arg(s->lastCols());
    return s->surfaceView()->size() == view && testing::rowEqualTo(s->visibleTextRows(), size) >= 0;
  })) << s->visibleTextRows().join('\n').toStdString();
  model().setSelectedTerminalID(terminal_->id());
}

// After a restart only the selected terminal's panes start; the others wait to be shown. The
// listing names them, so a program must be able to read them, type into them and wait on them
// without the user showing the terminal first.
TEST_F(ControlMethodsTest, APaneRestoredButNotShownStartsWhenAMethodNeedsItsShell) {
  const auto restored = std::make_shared<TerminalItem>(QStringLiteral("Restored Elsewhere"));
  restored->splitRight();
  restored->splitDown();
  const std::vector<QUuid> panes = restored->panelIDs();
  ASSERT_EQ(panes.size(), 3u);
  restored->setPanelScrollback(panes[0], QStringLiteral("saved-line-1\nsaved-line-2"));
  SidebarItems items = model().items();
  items.push_back(SidebarItem::of(restored));
  model().setItems(std::move(items));
  // The sidebar makes the session of a pane it previews, without starting it.
  surfaces().session(panes[1], restored);
  const auto shown = model().selectedTerminal();

  // The listing reads what is saved and starts nothing.
  const MessagePackValue list = askValue(R"({"method":"list"})");
  const auto& listed = list.find("terminals")->array().back();
  ASSERT_EQ(listed.stringAt("id"), id(restored->id()));
  for (const auto& pane : listed.find("panels")->array()) EXPECT_EQ(pane.stringAt("process").value_or(""), "");
  for (const QUuid& pane : panes) {
    auto s = surfaces().existingSession(pane);
    EXPECT_FALSE(s && s->surface());
  }

  // Read at once, the pane shows the screen it was saved with.
  const QString first = QString::fromStdString(
      askValue(R"({"method":"read","panel":")" + id(panes[0]).substr(0, 8) + "\"}").stringAt("text").value_or(""));
  EXPECT_TRUE(first.startsWith(QStringLiteral("saved-line-1\nsaved-line-2"))) << first.toStdString();

  SocketClient client(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(client.write(R"({"method":"send","panel":")" + id(panes[1]) + R"(","text":"echo typed-$((6*7))\n"})" "\n"));
  press(alert(), QStringLiteral("Allow Once"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 10000));
  EXPECT_EQ(*line, R"({"ok":true})");
  QStringList rows;
  EXPECT_TRUE(waitFor([&] {
    rows = QString::fromStdString(askValue(R"({"method":"read","panel":")" + id(panes[1]) + "\"}").stringAt("text").value_or(""))
               .split(QLatin1Char('\n'));
    return rows.contains(QStringLiteral("typed-42"));
  }));
  EXPECT_EQ(rows.filter(QStringLiteral("echo typed-$((6*7))")).size(), 1) << rows.join('\n').toStdString();

  EXPECT_EQ(ask(R"({"method":"wait","until":"idle","timeout":0,"panel":")" + id(panes[2]) + "\"}"),
            R"({"timeout":true,"state":"unknown"})");
  for (const QUuid& pane : panes) {
    auto s = surfaces().existingSession(pane);
    ASSERT_TRUE(s && s->surface());
    EXPECT_FALSE(s->surfaceView()->isVisible());
  }
  // Each at the size its place in the grid would give it: one column of two, and the second
  // column shared by two panes one above the other.
  auto at = [&](int i) { return surfaces().existingSession(panes[size_t(i)]); };
  EXPECT_EQ(at(1)->lastCols(), at(0)->lastCols());
  EXPECT_NEAR(at(2)->lastRows() * 2, at(0)->lastRows(), 3);
  EXPECT_EQ(model().selectedTerminal(), shown);  // the user's view stays where it was
  EXPECT_EQ(ask(R"({"method":"read","panel":"not-a-pane"})"), R"({"error":"panel not found"})");
}

// Text that reaches a shell before its line editor reads is echoed by the terminal and then
// again by the editor: the command ran once, but its line showed twice.
TEST_F(ControlMethodsTest, TextForAShellTheSendStartsWaitsForItsFirstOutputAndKeepsItsOrder) {
  // Approved for the run beforehand, so that nothing stands between the pane's start and the text.
  SocketClient approving(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(approving.write(R"({"method":"send","panel":")" + id(terminal_->focusedPanelID()) + R"(","text":"true\n"})" "\n"));
  press(alert(), QStringLiteral("Allow for This Session"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return approving.readLine(0).has_value(); }, 10000));

  // Start-up files that print before the line editor reads, as many do.
  auto writeRc = [](const QString& name, const QByteArray& text) {
    QFile rc(LiveEnvironment::get().home() + QLatin1Char('/') + name);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write("PS1='$ '\nunset PROMPT_COMMAND\necho rc-says-hello\n" + text);
  };
  writeRc(QStringLiteral(".rc-pauses"), "sleep 0.3\n");
  writeRc(QStringLiteral(".rc-slow-prompt"), "PROMPT_COMMAND='sleep 0.7'\n");

  struct Case {
    const char* name;
    QString saved;    // the pane's saved screen: the terminal shows it before the shell writes
    QString command;  // run when the shell starts; one that prints nothing holds no text for long
    std::vector<std::string> texts;  // each sent as a line
    QStringList lines;               // the rows each text leads to, in this order
  };
  const Case cases[] = {
      {"a fresh shell, two sends", {}, {},
       {"echo first-$((6*7))", "echo second-$((7*8))"}, {"first-42", "second-56"}},
      {"a restored screen", QStringLiteral("saved-line"), {}, {"echo after-$((2+3))"}, {"after-5"}},
      {"a shell that prints nothing", {}, QStringLiteral("read -r line; echo got-${#line}"), {"hello"}, {"got-5"}},
      // The second text would come while the first command runs or its prompt is slow.
      {"start-up output, then a pause", {}, QStringLiteral("exec bash --rcfile ~/.rc-pauses -i"),
       {"echo first-$((6*7))", "echo second-$((7*8))"}, {"first-42", "second-56"}},
      {"start-up output, then a slow prompt", {}, QStringLiteral("exec bash --rcfile ~/.rc-slow-prompt -i"),
       {"echo first-$((6*7))", "echo second-$((7*8))"}, {"first-42", "second-56"}},
      // The terminal echoes for it, and it never leaves canonical mode.
      {"a shell with no line editor", {}, QStringLiteral("exec env PS1='$ ' dash -i"),
       {"echo first-$((6*7))", "echo second-$((7*8))"}, {"first-42", "second-56"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unseen = std::make_shared<TerminalItem>(QStringLiteral("Unseen"));
    const QUuid pane = unseen->focusedPanelID();
    if (!c.saved.isEmpty()) unseen->setPanelScrollback(pane, c.saved);
    if (!c.command.isEmpty()) unseen->pendingCommand = c.command;
    SidebarItems items = model().items();
    items.push_back(SidebarItem::of(unseen));
    model().setItems(std::move(items));

    SocketClient client(ControlServer::socketPath().toStdString());
    QElapsedTimer sent;
    sent.start();
    for (const std::string& text : c.texts) {
      ASSERT_TRUE(client.write(R"({"method":"send","panel":")" + id(pane) + R"(","text":")" + text + R"(\n"})" "\n"));
    }
    // A request after them on the same connection is answered after them.
    ASSERT_TRUE(client.write(R"({"method":"list"})" "\n"));
    for (size_t i = 0; i <= c.texts.size(); ++i) {
      std::optional<std::string> line;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 20000));
      if (i < c.texts.size()) {
        EXPECT_EQ(*line, R"({"ok":true})");
      } else {
        EXPECT_TRUE(line->starts_with(R"({"terminals":)")) << *line;
      }
    }
    // Each of these shells reads well before the wait's bound: none was typed into by the bound.
    EXPECT_LT(sent.elapsed(), ControlMethods::kStartingShellWait.count());
    auto s = surfaces().existingSession(pane);
    ASSERT_TRUE(s && s->surface());
    QStringList rows;
    EXPECT_TRUE(waitFor([&] { return (rows = s->visibleTextRows()).contains(c.lines.back()); }));
    for (qsizetype i = 0; i < c.lines.size(); ++i) {
      const QString typed = QString::fromStdString(c.texts[size_t(i)]);
      EXPECT_EQ(rows.filter(typed).size(), 1) << rows.join('\n').toStdString();
      if (i > 0) {
        EXPECT_LT(rows.indexOf(c.lines[i - 1]), rows.indexOf(c.lines[i])) << rows.join('\n').toStdString();
      }
    }
    if (!c.saved.isEmpty()) {
      EXPECT_EQ(rows.value(0), c.saved);
    }
  }
}

TEST_F(ControlMethodsTest, AnEarlierTerminalsIdBeatsALaterTerminalsTitle) {
  auto earlier = model().flattenedTerminals().front();
  const QString key = paneIdText(earlier->id()).left(6);
  terminal_->setCustomTitle(QStringLiteral("job ") + key.toLower());
  EXPECT_EQ(ControlMethods::resolveTerminal(key, model()), earlier);
  EXPECT_EQ(ControlMethods::resolveTerminal(QStringLiteral("JOB ") + key, model()), terminal_);
}

TEST_F(ControlMethodsTest, NewCreatesASelectedTerminalAndAnswersBeforeItStarts) {
  QDir(LiveEnvironment::get().home()).mkpath(QStringLiteral("projects"));
  const MessagePackValue reply = askValue(R"({"method":"new","cwd":"~/projects","space":"Nested"})");
  auto created = model().selectedTerminal();
  ASSERT_TRUE(created);
  EXPECT_EQ(reply.stringAt("terminal"), id(created->id()));
  EXPECT_EQ(reply.stringAt("panel"), id(created->focusedPanelID()));
  EXPECT_EQ(created->panelWorkingDirs().value(created->focusedPanelID()),
            LiveEnvironment::get().home() + QStringLiteral("/projects"));
  EXPECT_FALSE(created->pendingCommand);
  // The shell started there.
  EXPECT_TRUE(waitFor([&] {
    auto s = live(created->focusedPanelID());
    return s && s->workingDirectory().value_or(QString()) == LiveEnvironment::get().home() + QStringLiteral("/projects");
  }));
  EXPECT_EQ(model().flattenedTerminals().back(), created);  // at the top level

  // With approval given, the command waits for the pane's shell.
  ControlApproval::shared().resetForTesting();
  SocketClient client(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(client.write(R"({"method":"new","command":"echo from-new"})" "\n"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  auto* target = box->findChild<QLabel*>(QStringLiteral("controlApprovalTarget"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->text(), QStringLiteral("Runs in a new terminal"));
  press(box, QStringLiteral("Allow Once"));
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = client.readLine(0)).has_value(); }, 5000));
  auto withCommand = model().selectedTerminal();
  EXPECT_EQ(Wire::parseJsonObject(*line)->stringAt("terminal"), id(withCommand->id()));
  EXPECT_TRUE(waitFor([&] {
    auto s = surfaces().existingSession(withCommand->focusedPanelID());
    return s && testing::rowEqualTo(s->visibleTextRows(), QStringLiteral("from-new")) >= 0;
  })) << surfaces().existingSession(withCommand->focusedPanelID())->visibleTextRows().join('\n').toStdString();

}

// A shell that cannot enter its folder starts in the home folder: "ok" for a folder that is not
// there put the terminal, and the command asked for with it, somewhere the client never named.
TEST_F(ControlMethodsTest, NewWithACwdThatIsNoFolderCreatesNothing) {
  const QString home = LiveEnvironment::get().home();
  testing::write(home + QStringLiteral("/a-file"), "x\n");
  QDir(home).mkpath(QStringLiteral("there"));
  const auto selected = model().selectedTerminal();
  const size_t count = model().flattenedTerminals().size();
  for (const char* cwd : {"/no/such/folder", "~/no-such-folder", "~/a-file", "there"}) {
    SCOPED_TRACE(cwd);
    for (const std::string& extra : {std::string(), std::string(R"(,"command":"rm -rf build")")}) {
      EXPECT_EQ(ask(R"({"method":"new","cwd":")" + std::string(cwd) + "\"" + extra + "}"), R"({"error":"cwd not found"})");
    }
    EXPECT_FALSE(ControlApproval::shared().alert()) << "asked about a command that will not run";
    EXPECT_EQ(model().flattenedTerminals().size(), count);
    EXPECT_EQ(model().selectedTerminal(), selected);
  }
}

TEST_F(ControlMethodsTest, NewFilesIntoATopLevelFolderNamedBySpace) {
  auto work = model().findOrCreateRootFolder(QStringLiteral("Work Things"));
  auto inner = std::make_shared<Folder>(QStringLiteral("Inner"), 0);
  work->setChildren({SidebarItem::of(inner)});
  struct Case {
    const char* request;
    Folder* folder;  // none: the top level
  };
  for (const Case& c : {Case{R"({"method":"new","space":"WORK things"})", work.get()},
                        Case{R"({"method":"new","space":"Inner"})", nullptr},
                        Case{R"({"method":"new","space":"nowhere"})", nullptr}}) {
    SCOPED_TRACE(c.request);
    const MessagePackValue reply = askValue(c.request);
    auto created = model().selectedTerminal();
    ASSERT_TRUE(created);
    EXPECT_EQ(reply.stringAt("terminal"), id(created->id()));
    const auto& list = c.folder ? c.folder->children() : model().items();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const SidebarItem& i) { return i.terminal == created; }));
  }
}

TEST_F(ControlMethodsTest, NewWithWorktreeOpensATerminalInAFreshWorktree) {
  QStringList alerts;
  const auto shownAlerts = model().showAlert;
  model().showAlert = [&](const QString& m, const QString& text) { alerts << m + ": " + text; };

  // Outside a repository: the model's alert, and nothing made or changed. The client has its
  // answer before the alert goes up: it waited for whoever would dismiss it.
  auto selected = model().selectedTerminal();
  const size_t count = model().flattenedTerminals().size();
  {
    SocketClient client(ControlServer::socketPath().toStdString());
    std::optional<std::string> answeredFirst;
    model().showAlert = [&](const QString& m, const QString& text) {
      alerts << m + ": " + text;
      answeredFirst = client.readLine(0);
    };
    ASSERT_TRUE(client.write(R"({"method":"new","worktree":true,"cwd":"/tmp"})" "\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 1; }, 10000));
    EXPECT_EQ(answeredFirst.value_or("<no reply before the alert>"), R"({"error":"create failed"})");
    model().showAlert = [&](const QString& m, const QString& text) { alerts << m + ": " + text; };
  }
  EXPECT_EQ(alerts.size(), 1);
  EXPECT_EQ(model().flattenedTerminals().size(), count);
  EXPECT_EQ(model().selectedTerminal(), selected);
  EXPECT_NE(selected->panelWorkingDirs().value(selected->focusedPanelID()), QStringLiteral("/tmp"));

  testing::Repos repos;
  auto s = live(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  s->sendText(("cd " + repos.repo + "\n").toUtf8());
  ASSERT_TRUE(waitFor([&] { return s->workingDirectory() == repos.repo; }));
  model().setSelectedTerminalID(terminal_->id());
  auto work = model().findOrCreateRootFolder(QStringLiteral("Agents"));
  const MessagePackValue reply = askValue(R"({"method":"new","worktree":true,"space":"agents","cwd":"/tmp"})");
  model().showAlert = shownAlerts;
  ASSERT_TRUE(alerts.size() == 1) << alerts.join('\n').toStdString();
  auto made = model().selectedTerminal();
  ASSERT_NE(made, terminal_);
  ASSERT_TRUE(made->worktree());
  EXPECT_EQ(reply.stringAt("terminal"), id(made->id()));
  EXPECT_EQ(reply.stringAt("panel"), id(made->focusedPanelID()));
  EXPECT_EQ(reply.stringAt("worktree"), made->worktree()->path.toStdString());
  EXPECT_EQ(reply.stringAt("branch"), made->worktree()->branch.toStdString());
  EXPECT_TRUE(testing::git({"worktree", "list"}, repos.repo).contains(made->worktree()->path));
  EXPECT_EQ(work->children().size(), 1u);
  // The worktree is where its shell starts; the cwd asked for is not.
  EXPECT_EQ(made->panelWorkingDirs().value(made->focusedPanelID()), made->worktree()->path);
  EXPECT_TRUE(waitFor([&] {
    auto inside = live(made->focusedPanelID());
    return inside && inside->workingDirectory() == made->worktree()->path;
  }));
  const auto confirmRemoval = model().confirmWorktreeRemoval;
  model().confirmWorktreeRemoval = [](const WorktreeInfo&) { return true; };
  model().closeTerminal(made->id());
  EXPECT_TRUE(waitFor([&] { return !model().isClosingWorktree(made->id()); }));
  model().confirmWorktreeRemoval = confirmRemoval;
}

// git and the repository's hooks take what time they take: the `new` that waits for them held the
// requests of every other client until its checkout ended.
TEST_F(ControlMethodsTest, OtherClientsAreAnsweredWhileAWorktreeIsCheckedOut) {
  testing::Repos repos;
  QTemporaryDir flags;
  const QString started = flags.filePath(QStringLiteral("started"));
  const QString release = flags.filePath(QStringLiteral("release"));
  const QString hook = repos.repo + QStringLiteral("/.git/hooks/post-checkout");
  QDir().mkpath(QFileInfo(hook).path());
  testing::write(hook, QStringLiteral("#!/bin/sh\n: > '%1'\ni=0\nwhile [ ! -e '%2' ] && [ $i -lt 1200 ]; do\n"
                                      "  i=$((i + 1))\n  sleep 0.05\ndone\n")
                           .arg(started, release)
                           .toUtf8());
  QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  struct Release {
    QString path;
    ~Release() { testing::write(path, ""); }
  } releaseOnExit{release};
  auto s = live(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  s->sendText(("cd " + repos.repo + "\n").toUtf8());
  ASSERT_TRUE(waitFor([&] { return s->workingDirectory() == repos.repo; }));
  model().setSelectedTerminalID(terminal_->id());

  SocketClient making(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(making.write(R"({"method":"new","worktree":true})" "\n"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 20000));
  const std::string listed = ask(R"({"method":"list"})");
  EXPECT_TRUE(listed.starts_with(R"({"terminals":)")) << listed;
  EXPECT_EQ(ask(R"({"method":"read","panel":")" + id(terminal_->focusedPanelID()) + R"(","lines":0})"), R"({"text":""})");
  EXPECT_FALSE(making.readLine(0)) << "answered before git was done";

  testing::write(release, "");
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = making.readLine(0)).has_value(); }, 30000));
  const auto reply = Wire::parseJsonObject(*line);
  ASSERT_TRUE(reply && reply->stringAt("branch")) << *line;
  auto made = model().selectedTerminal();
  ASSERT_TRUE(made && made->worktree());
  EXPECT_EQ(reply->stringAt("terminal"), id(made->id()));
  made->setWorktree(std::nullopt);  // closed without the cleanup question
  model().closeTerminal(made->id());
}

TEST_F(ControlMethodsTest, WaitAnswersWhenTheStateIsReachedOrTheTimeIsUp) {
  const std::string pane = id(terminal_->focusedPanelID());
  const QUuid panelID = terminal_->focusedPanelID();
  model().setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::blocked}, panelID);
  EXPECT_EQ(ask(R"({"method":"wait","panel":")" + pane + "\"}"), R"({"state":"blocked"})");
  model().setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::idle}, panelID);
  // Zero or a negative timeout lets the first check decide; one far below the clock's range once
  // overflowed the deadline.
  for (const char* timeout : {"0", "-1", "-1e300"}) {
    EXPECT_EQ(ask(R"({"method":"wait","panel":")" + pane + R"(","timeout":)" + timeout + "}"),
              R"({"timeout":true,"state":"idle"})")
        << timeout;
  }
  // A name that differs in case is no state: the wait runs to its deadline.
  EXPECT_EQ(ask(R"({"method":"wait","panel":")" + pane + R"(","until":"Idle","timeout":0.4})"),
            R"({"timeout":true,"state":"idle"})");
  EXPECT_EQ(ask(R"({"method":"wait","panel":"nope"})"), R"({"error":"panel not found"})");

  // A state reached while waiting ends the wait at the next check.
  SocketClient waiter(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(waiter.write(R"({"method":"wait","panel":")" + pane + R"(","until":"working","timeout":30})" "\n"));
  QTest::qWait(400);
  EXPECT_FALSE(waiter.readLine(0));
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"UserPromptSubmit","panel":")" + pane + "\"}"),
            R"({"matched":true})");
  std::optional<std::string> line;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = waiter.readLine(0)).has_value(); }, 2000));
  EXPECT_EQ(*line, R"({"state":"working"})");

  // A timeout that is no number of seconds (only MessagePack can carry one) waits the default time;
  // NaN once made a deadline already past.
  std::vector<std::unique_ptr<SocketClient>> waiters;
  for (const double timeout : {std::nan(""), -HUGE_VAL, HUGE_VAL}) {
    waiters.push_back(std::make_unique<SocketClient>(ControlServer::socketPath().toStdString()));
    ASSERT_TRUE(waiters.back()->write(Wire::encodeReply(
        MessagePackValue::map({{"method", "wait"}, {"panel", pane}, {"until", "idle"}, {"timeout", timeout}}),
        WireFormat::messagePack)));
  }
  QTest::qWait(400);
  for (auto& w : waiters) EXPECT_FALSE(w->readFrame(0));
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"Stop","panel":")" + pane + "\"}"),
            R"({"matched":true})");
  for (auto& w : waiters) {
    std::optional<std::string> frame;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (frame = w->readFrame(0)).has_value(); }, 2000));
    size_t at = 0;
    EXPECT_EQ(Wire::toJson(MessagePack::decode(*frame, at)), R"({"state":"idle"})");
  }
  waiters.clear();
  waiter.close();

  // A client that has gone lets go of its connection while its wait still runs: the wait sees the
  // connection closed at its next check and ends there, instead of polling for ten minutes.
  ASSERT_TRUE(QTest::qWaitFor([] { return ControlServer::shared().openConnections() == 0; }, 2000));
  {
    SocketClient gone(ControlServer::socketPath().toStdString());
    ASSERT_TRUE(gone.write(R"({"method":"wait","panel":")" + pane + R"(","until":"working","timeout":600})" "\n"));
    ASSERT_TRUE(QTest::qWaitFor([] { return ControlServer::shared().openConnections() == 1; }, 2000));
  }
  EXPECT_TRUE(QTest::qWaitFor([] { return ControlServer::shared().openConnections() == 0; }, 2000));
}

// Every wait looks at its pane each interval: a hundred thousand sent on one connection held the
// main thread, and with it the window and every other client, for seconds at a time.
TEST_F(ControlMethodsTest, WaitsPastTheBoundAreRefusedAtOnce) {
  const std::string wait = R"({"method":"wait","panel":")" + id(terminal_->focusedPanelID()) +
                           R"(","until":"never","timeout":60})" "\n";
  constexpr int kOver = 3;
  std::string requests;
  for (int i = 0; i < ControlMethods::kMaxWaits + kOver; ++i) requests += wait;
  auto flood = std::make_unique<SocketClient>(ControlServer::socketPath().toStdString());
  ASSERT_TRUE(flood->write(requests));
  for (int i = 0; i < kOver; ++i) {
    std::optional<std::string> line;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (line = flood->readLine(0)).has_value(); }, 20000)) << i;
    EXPECT_EQ(*line, R"({"error":"too many waits"})");
  }
  // The client gone, its waits end at their next look and give their places back.
  flood.reset();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return ask(R"({"method":"wait","until":"never","timeout":0})") == R"({"timeout":true,"state":"unknown"})"; },
      20000));
}

TEST_F(ControlMethodsTest, AgentEventsSetThePanesState) {
  const QUuid panelID = terminal_->focusedPanelID();
  const std::string pane = id(panelID);
  struct Case {
    std::string fields;
    std::optional<AgentState> after;  // none: no entry
  };
  const Case cases[] = {
      {R"("event":"SessionStart")", AgentState::idle},
      {R"("event":"UserPromptSubmit")", AgentState::working},
      {R"("event":"SessionStart","detail":"compact")", AgentState::working},  // no change
      {R"("event":"Notification","detail":"permission_prompt")", AgentState::blocked},
      {R"("event":"Stop")", AgentState::idle},
      {R"("event":"Notification","detail":"elicitation_url_dialog")", AgentState::blocked},
      {R"("event":"Notification","detail":"agent_completed")", AgentState::idle},
      {R"("event":"Notification","detail":"agent_needs_input")", AgentState::blocked},
      {R"("event":"SessionStart","detail":"fork")", AgentState::blocked},
      {R"("event":"Notification","detail":"")", AgentState::blocked},
      {R"("event":"Stop")", AgentState::idle},
      {R"("event":"Notification","message":"Claude needs your PERMISSION to use Bash")", AgentState::blocked},
      {R"("event":"UserPromptSubmit")", AgentState::working},
      {R"("event":"Notification","message":"all done")", AgentState::working},
      {R"("event":"PreToolUse")", AgentState::working},
      {R"("event":"SessionEnd","session":"s1")", AgentState::working},  // the shown state stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","panel":")" + pane + "\"," + c.fields + "}"),
              R"({"matched":true})");
    EXPECT_EQ(model().panelAgentStates().value(panelID).state, *c.after);
  }
  EXPECT_FALSE(AgentEventHub::shared().reportedState(panelID, QStringLiteral("claude"), QDateTime::currentDateTime()));

  // A session seen with the pane finds it again without the pane; the directory finds a pane
  // already known to run that agent.
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"Stop","session":"s2","panel":")" + pane + "\"}"),
            R"({"matched":true})");
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"UserPromptSubmit","session":"s2"})"),
            R"({"matched":true})");
  EXPECT_EQ(model().panelAgentStates().value(panelID).state, AgentState::working);
  const std::string home = LiveEnvironment::get().home().toStdString();
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"Stop","cwd":")" + home + "/.\"}"),
            R"({"matched":true})");
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"aider","event":"Stop","cwd":")" + home + "\"}"),
            R"({"matched":false})");
  // Only complete identifiers name a pane here.
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude","event":"Stop","panel":")" + pane.substr(0, 8) + "\"}"),
            R"({"matched":false})");
  EXPECT_EQ(ask(R"({"method":"agent-event","event":"Stop"})"), R"({"error":"agent-event needs agent and event"})");
  EXPECT_EQ(ask(R"({"method":"agent-event","agent":"claude"})"), R"({"error":"agent-event needs agent and event"})");
}

TEST_F(ControlMethodsTest, MethodNamesAreExact) {
  EXPECT_EQ(ask(R"({"method":"List"})"), R"({"error":"unknown method List"})");
  EXPECT_EQ(ask(R"({"method":""})"), R"({"error":"unknown method "})");
  EXPECT_EQ(ask(R"({"panel":"x"})"), R"({"error":"missing method"})");
  EXPECT_EQ(ask(R"({"method":5})"), R"({"error":"missing method"})");
  EXPECT_EQ(ask(R"({"method":"notify","message":"unused"})"), R"({"ok":true})");
}

}  // namespace
}  // namespace orvanel
