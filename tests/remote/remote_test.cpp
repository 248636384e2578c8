// Links, intents, the command installer, the updater and its pill, against a real model (panes
// faked), real files and a real HTTP server on 127.0.0.1.
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "log_capture.hpp"
#include "model/app_model.hpp"
#include "model/floating_panes.hpp"
#include "model/sidebar.hpp"
#include "model/terminal_item.hpp"
#include "platform/app_build.hpp"
#include "remote/app_intents.hpp"
#include "remote/cli_installer.hpp"
#include "remote/deep_link.hpp"
#include "remote/link_handoff.hpp"
#include "remote/release_archive.hpp"
#include "remote/remote_services.hpp"
#include "remote/update_pill.hpp"
#include "remote/updater.hpp"
#include "workspace_fakes.hpp"

// Tests how requests from outside reach the app and how it replaces its own install. Links are
// parsed to values, handled against a model with fake sessions, and passed between launches
// through a folder; a command stops at a message box that the test finds and clicks. The updater
// is first fed release records directly, then drives check and install against servers on this
// machine. Waits that need the app's events go through QTest::qWaitFor, while a sender that needs
// the receiver's answer runs on a thread of its own. Temporary directories keep settings, locks
// and install trees apart.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orvanel {
namespace {

using testing::FakeSessions;

// Members are destroyed in reverse order, so the model goes before the sessions and settings it
// refers to, and the directory holding the ini file goes last. Keep that order when adding
// members.
struct ModelFixture {
  ModelFixture() {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions);
  }
  std::shared_ptr<Folder> folder(const QString& name) { return model->findOrCreateRootFolder(name); }
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
};

// Looks the box up by object name among the top-level widgets, because the calls that open it do
// not return it. Waits up to 3 seconds and returns null after that, so callers check the result.
// The cast relies on that name being given to message boxes alone.
QMessageBox* runAlert() {
  QMessageBox* box = nullptr;
  (void)QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("runCommandAlert") && w->isVisible()) box = static_cast<QMessageBox*>(w);
    }
    return box != nullptr;
  }, 3000);
  return box;
}

void press(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    // Returns at the first match, so the button list is not walked further after a click that may
    // close the box. The label has to match exactly.
    if (b->text() == text) return b->click();
  }
  ADD_FAILURE() << "no button " << text.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Links

TEST(DeepLinkTest, ParseTable) {
  using L = DeepLink;
  const QString s = QStringLiteral("orvanel");
  struct Case {
    const char* url;
    // nullopt means the whole URL is refused. That differs from a link that parses with an absent
    // field, such as a new terminal without a directory.
    std::optional<DeepLink> want;
  };
  // The number of slashes after the scheme does not matter, but letter case does, in the scheme
  // and in the action. A control character is treated by field: "cwd=%2Ftmp%0Aevil" decodes to a
  // path with a line feed and costs the link just its directory, while "cmd=ls%0Arm" refuses the
  // link, since a command must not be run in part. An empty title or command refuses it too.
  const Case cases[] = {
      {"orvanel:new", L{L::NewTerminal{}}},
      {"orvanel://new", L{L::NewTerminal{}}},
      {"orvanel:///new", L{L::NewTerminal{}}},
      {"orvanel://new/", L{L::NewTerminal{}}},
      {"orvanel:quick", L{L::Quick{}}},
      {"orvanel://new?space=Work&cwd=~/src", L{L::NewTerminal{QStringLiteral("Work"), QStringLiteral("~/src")}}},
      // the first item of a name wins, an item without a value is absent
      {"orvanel:new?space=a&space=b&cwd", L{L::NewTerminal{QStringLiteral("a"), std::nullopt}}},
      {"orvanel:new?cwd=%2Ftmp%0Aevil", L{L::NewTerminal{}}},
      {"orvanel:new?cwd=a%09b", L{L::NewTerminal{}}},
      {"orvanel://terminal?title=build", L{L::FocusTerminal{QStringLiteral("build")}}},
      {"orvanel://terminal", std::nullopt},
      {"orvanel://terminal?title=", std::nullopt},
      // "+" is a space, "%2B" a plus sign, "%20" a space
      {"orvanel:run?cmd=make+test", L{L::Run{QStringLiteral("make test"), std::nullopt}}},
      {"orvanel:run?cmd=g%2B%2B%20-O2&space=x", L{L::Run{QStringLiteral("g++ -O2"), QStringLiteral("x")}}},
      {"orvanel:run?cmd=%C3%A9cho", L{L::Run{QStringLiteral("\u00e9cho"), std::nullopt}}},
      {"orvanel:run?cmd=ls%0Arm", std::nullopt},
      {"orvanel:run?cmd=", std::nullopt},
      {"orvanel:run", std::nullopt},
      {"orvanel://NEW", std::nullopt},
      {"orvanel:Quick", std::nullopt},
      {"orvanel-canary://new", std::nullopt},
      {"ORVANEL://new", std::nullopt},
      {"https://new", std::nullopt},
      {"orvanel:open", std::nullopt},
      {"orvanel:", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DeepLink::parse(QString::fromUtf8(c.url), s), c.want) << c.url;
  // The canary build reads only its own scheme.
  EXPECT_EQ(DeepLink::parse(QStringLiteral("orvanel-canary:quick"), QStringLiteral("orvanel-canary")), L{L::Quick{}});
  // The other direction of the same rule: the release scheme means nothing to a canary build, so
  // two installed builds do not take each other's links.
  EXPECT_EQ(DeepLink::parse(QStringLiteral("orvanel:quick"), QStringLiteral("orvanel-canary")), std::nullopt);
}

TEST(DeepLinkTest, NewFilesIntoTheFolderInAnyCaseAndStartsInTheExpandedDirectory) {
  ModelFixture f;
  auto nested = f.folder(QStringLiteral("Outer"));
  auto work = f.folder(QStringLiteral("Work"));
  DeepLink::handle(QStringLiteral("orvanel://new?space=wORK&cwd=~/src"), *f.model);
  auto t = f.model->selectedTerminal();
  ASSERT_TRUE(t);
  // One child shows that "wORK" found the existing folder; a second folder made under the new
  // spelling would leave this one empty.
  ASSERT_EQ(work->children().size(), 1u);
  EXPECT_EQ(work->children().front().terminal, t);
  // Working directories are kept per panel, so the lookup goes through the terminal's focused
  // panel. The link's "~/src" has become the home directory plus "/src" by then.
  EXPECT_EQ(t->panelWorkingDirs().value(t->focusedPanelID()), QDir::homePath() + QStringLiteral("/src"));
  EXPECT_FALSE(t->pendingCommand);

  // No such folder: the top level.
  const auto before = f.model->items().size();
  DeepLink::handle(QStringLiteral("orvanel:new?space=nowhere"), *f.model);
  // The top level grows by one, and the check below finds the terminal itself in that last item.
  // An unknown name therefore does not create a folder.
  EXPECT_EQ(f.model->items().size(), before + 1);
  EXPECT_EQ(f.model->items().back().terminal, f.model->selectedTerminal());
}

TEST(DeepLinkTest, TerminalSelectsTheFirstMatchByTitleOrName) {
  ModelFixture f;
  auto a = f.model->createTerminal();
  auto b = f.model->createTerminal();
  auto c = f.model->createTerminal();
  // Both titles contain "build" in different case, so the link's "BUILD" matches two terminals and
  // the order decides: b was created before c. Selecting a first makes sure that a link that did
  // nothing would fail the check.
  f.model->commitTerminalTitle(*b, QStringLiteral("Build Logs"));
  f.model->commitTerminalTitle(*c, QStringLiteral("build server"));
  f.model->setSelectedTerminalID(a->id());
  DeepLink::handle(QStringLiteral("orvanel://terminal?title=BUILD"), *f.model);
  EXPECT_EQ(f.model->selectedTerminal(), b);
  // A name that is not what the terminal shows still matches.
  f.model->setSelectedTerminalID(a->id());
  EXPECT_TRUE(DeepLink::focusTerminal(*f.model, c->name()));
  EXPECT_EQ(f.model->selectedTerminal(), c);
  // A miss reports false and leaves the selection where it was, here still on c from the match
  // before.
  EXPECT_FALSE(DeepLink::focusTerminal(*f.model, QStringLiteral("no such title")));
  EXPECT_EQ(f.model->selectedTerminal(), c);
}

// "Bring the app to the front" also brings a minimized main window back (Hide minimizes it), and
// leaves a maximized one maximized.
TEST(DeepLinkTest, LinksAndIntentsBringBackAMinimizedMainWindow) {
  ModelFixture f;
  auto front = f.model->createTerminal();
  f.model->commitTerminalTitle(*front, QStringLiteral("front"));
  QWidget main;
  // None of the calls below is handed this window; the name and its being shown are all they have
  // to find it by.
  main.setObjectName(QStringLiteral("main"));
  main.show();
  // The four ways run in order on one model. No agent is blocked in it, so the last entry also
  // shows that the window comes back when that intent has no terminal to jump to.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"new link", [&] { DeepLink::handle(QStringLiteral("orvanel:new"), *f.model); }},
      {"terminal link", [&] { DeepLink::handle(QStringLiteral("orvanel://terminal?title=front"), *f.model); }},
      {"new terminal intent", [&] { AppIntents::newTerminal(f.model.get(), std::nullopt); }},
      {"blocked agent intent", [&] { AppIntents::jumpToBlockedAgent(f.model.get()); }},
  };
  for (const auto& [name, reveal] : ways) {
    // Sets both flags, the state of a window that was maximized when it was minimized. Bringing it
    // back must clear the minimized flag alone; showing it as a normal window would lose the
    // other. It is set again for each way because the one before has already restored the window.
    main.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    ASSERT_TRUE(main.isMinimized());
    reveal();
    EXPECT_FALSE(main.isMinimized()) << name;
    EXPECT_TRUE(main.isMaximized()) << name;
    EXPECT_TRUE(main.isVisible()) << name;
  }
}

// A second launch's links reach the running instance one for one and read there as they would
// have at a first launch: a line break inside one never splits it into two links that each parse.
TEST(LinkHandoffTest, EachLinkArrivesWholeAndReadsTheSame) {
  QTemporaryDir dir;
  // Optional, because an empty list is a message as well: a launch without links still has to
  // arrive. An empty QStringList could not be told from nothing received.
  std::optional<QStringList> got;
  LinkHandoff receiver(dir.path(), [&](const QStringList& links) { got = links; });
  ASSERT_TRUE(receiver.listening());
  const QStringList sent = {QStringLiteral("orvanel://run?cmd=echo one\norvanel://run?cmd=echo two"),
                            QStringLiteral("orvanel:new?space=a\nb&cwd=/tmp"), QStringLiteral("orvanel:run?cmd=make+test")};
  for (const QStringList& links : {sent, QStringList()}) {
    got.reset();
    bool handed = false;
    // The receiver reads on this thread's event loop, so the sender runs on another one; sending
    // from here could wait for an answer that this thread is then not free to give. `handed` is a
    // plain bool and is read after the join.
    std::thread sender([&] { handed = LinkHandoff::send(dir.path(), links); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    sender.join();
    EXPECT_TRUE(handed);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), links.size());
    for (qsizetype i = 0; i < links.size(); ++i) {
      // Compares what the links parse to rather than their text, so the transfer may write a link
      // differently as long as it reads the same. The size check above is what catches a link
      // split in two at its line break; it also keeps at(i) within range.
      EXPECT_EQ(DeepLink::parse(got->at(i), QStringLiteral("orvanel")), DeepLink::parse(links[i], QStringLiteral("orvanel")))
          << links[i].toStdString();
    }
  }
}

// A data folder too long for a socket address: the instance says that later launches cannot reach
// it, where it said nothing and each later launch waited for it in vain.
TEST(LinkHandoffTest, AFolderTooLongToListenInIsLogged) {
  QTemporaryDir dir;
  // A Unix socket address holds about 100 bytes of path, 108 on Linux, so this folder name of 120
  // characters is too long by itself. It is still within the 255 bytes a file name may have, so
  // creating the folder succeeds.
  const QString folder = dir.filePath(QString(120, QLatin1Char('d')));
  ASSERT_TRUE(QDir().mkpath(folder));
  testing::LogCapture log;
  LinkHandoff receiver(folder, [](const QStringList&) {});
  EXPECT_FALSE(receiver.listening());
  EXPECT_TRUE(log.text().contains(QStringLiteral("later launches cannot hand their links to this instance")))
      << log.text().toStdString();
}

// Two launches at once make one instance: the second finds the first's lock on the folder, waits
// for it to listen and hands over, rather than starting another instance on the same session.
TEST(LinkHandoffTest, ALaunchWhileTheFirstStartsWaitsForItAndHandsOver) {
  using Launch = LinkHandoff::Launch;
  QTemporaryDir dir;
  EXPECT_EQ(LinkHandoff::handOff(dir.path(), {QStringLiteral("orvanel:new")}), Launch::Run);  // the first: no one else

  // -1 stands for a call that has not returned, next to the Launch values cast to int. It is
  // atomic because this thread polls it while the other one writes it.
  std::atomic<int> handed = -1;
  std::thread second([&] { handed = int(LinkHandoff::handOff(dir.path(), {QStringLiteral("orvanel:quick")}, 5000)); });
  QTest::qWait(300);  // the first is still starting
  EXPECT_EQ(handed.load(), -1);
  std::optional<QStringList> got;
  // Listening starts here, about 300 ms into the second launch's wait of 5000 ms. That launch has
  // to notice the new listener by itself; nothing else tells it.
  LinkHandoff receiver(dir.path(), [&](const QStringList& links) { got = links; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return handed.load() != -1; }, 5000));
  second.join();
  EXPECT_EQ(handed.load(), int(Launch::HandedOver));
  EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 2000));
  EXPECT_EQ(got.value_or(QStringList()), QStringList{QStringLiteral("orvanel:quick")});

  // Links past what the receiver takes are not sent, and the launch fails rather than ending as
  // if they had been opened; the instance takes the next launch's as before.
  got.reset();
  // The filler alone is kMaxBytes long, so with the 16 characters of "orvanel:run?cmd=" before it
  // the link is past the limit whatever the transfer adds around it.
  const QStringList huge = {QStringLiteral("orvanel:run?cmd=") + QString(int(LinkHandoff::kMaxBytes), QLatin1Char('x'))};
  std::atomic<int> refused = -1;
  std::thread big([&] { refused = int(LinkHandoff::handOff(dir.path(), huge, 200)); });
  // No events run on this thread between the start and the join, so the oversized launch has to
  // reach its failure without any help from the receiver.
  big.join();
  EXPECT_EQ(refused.load(), int(Launch::Failed));
  std::thread after([&] { handed = int(LinkHandoff::handOff(dir.path(), {QStringLiteral("orvanel:new")}, 2000)); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
  after.join();
  EXPECT_EQ(handed.load(), int(Launch::HandedOver));
  EXPECT_EQ(got.value_or(QStringList()), QStringList{QStringLiteral("orvanel:new")});

  // With no instance running, the launch that holds such links is the instance and opens them.
  QTemporaryDir alone;
  EXPECT_EQ(LinkHandoff::handOff(alone.path(), huge), Launch::Run);

  // A folder held by an instance that never answers: the launch gives up and ends, failing.
  QTemporaryDir held;
  // Taking the folder without creating a LinkHandoff leaves it locked with no listener. The launch
  // below comes from a thread of this same process, so the lock must also hold between two callers
  // in one process. Its wait of 200 ms then runs out.
  ASSERT_EQ(LinkHandoff::handOff(held.path(), {}), Launch::Run);
  std::atomic<int> ended = -1;
  std::thread late([&] { ended = int(LinkHandoff::handOff(held.path(), {QStringLiteral("orvanel:new")}, 200)); });
  late.join();
  EXPECT_EQ(ended.load(), int(Launch::Failed));

  // An instance that quits while a launch waits for it: the launch becomes the instance.
  QTemporaryDir quitting;
  const QString lock = quitting.filePath(QStringLiteral("open.lock"));
  QProcess holder;
  // flock runs the shell command with the lock held, so the ".held" file appears once the lock is
  // taken, and the test waits for that file before it launches. The lock is released when the
  // sleep of half a second ends.
  holder.start(QStringLiteral("flock"), {lock, QStringLiteral("-c"), QStringLiteral(": > '%1.held'; sleep 0.5").arg(lock)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock + QStringLiteral(".held")); }, 5000));
  QElapsedTimer waited;
  waited.start();
  EXPECT_EQ(LinkHandoff::handOff(quitting.path(), {QStringLiteral("orvanel:new")}, 5000), Launch::Run);
  // The launch may wait for 5000 ms. Ending in under 4000 shows that it noticed the released lock
  // instead of sitting out its limit and then trying once more.
  EXPECT_LT(waited.elapsed(), 4000);
  holder.waitForFinished();
}

// An instance that has begun to quit holds the folder as long as git's slowest command it waits
// for: a launch waits for it to end and then runs, rather than give up as it would on one that
// never answers, and sends nothing to its listener, which no longer reads.
TEST(LinkHandoffTest, ALaunchWhileTheFirstQuitsWaitsForItToEndAndRuns) {
  using Launch = LinkHandoff::Launch;
  // Another process holds the lock, marked the way a quitting instance marks it, past the wait
  // for a starting instance.
  QTemporaryDir quitting;
  const QString lock = quitting.filePath(QStringLiteral("open.lock"));
  QProcess holder;
  // The shell writes the mark into the lock file itself and then creates ".held", so that file
  // says both that the lock is taken and that the mark is in place. The sleep keeps the lock for
  // another second.
  holder.start(QStringLiteral("flock"),
               {lock, QStringLiteral("-c"), QStringLiteral("printf 'quitting\\n' > '%1'; : > '%1.held'; sleep 1").arg(lock)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock + QStringLiteral(".held")); }, 5000));
  // The first number is the wait for a starting instance, the second the one for a quitting
  // instance. With the lock held for about 1000 ms, the 100 ms limit would have ended in failure;
  // Run shows that the mark switched the launch to the longer wait.
  EXPECT_EQ(LinkHandoff::handOff(quitting.path(), {QStringLiteral("orvanel:new")}, 100, 20000), Launch::Run);
  holder.waitForFinished();
  // The launch that took the folder cleared the mark: the next one hands over to it.
  QFile held(lock);
  ASSERT_TRUE(held.open(QIODevice::ReadOnly));
  EXPECT_EQ(held.readAll(), QByteArray());

  // This process's own instance, still listening, once it has begun to quit.
  QTemporaryDir own;
  ASSERT_EQ(LinkHandoff::handOff(own.path(), {}), Launch::Run);
  std::optional<QStringList> got;
  LinkHandoff receiver(own.path(), [&](const QStringList& links) { got = links; });
  LinkHandoff::markQuitting(own.path());
  std::atomic<int> ended = -1;
  // This process holds the lock for the rest of the test, so the launch goes through its 300 ms
  // for a quitting instance and fails. The wait below keeps events running on the receiver's
  // thread, so a link sent in spite of the mark could be read and would show in `got`.
  std::thread late([&] { ended = int(LinkHandoff::handOff(own.path(), {QStringLiteral("orvanel:new")}, 100, 300)); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended.load() != -1; }, 20000));
  late.join();
  EXPECT_EQ(ended.load(), int(Launch::Failed));
  // A payload sent anyway would have been read while the launch waited for its disconnection.
  EXPECT_FALSE(got.has_value());
}

// Counts the quick terminal's toggles.
class QuickToggles final : public FloatingPanes {
 public:
  void toggleQuickTerminal() override { ++toggles; }
  void showQuickTerminal() override {}
  bool quickTerminalIsKey() const override { return false; }
  std::shared_ptr<TerminalItem> quickTerminal() const override { return nullptr; }
  bool handleClosedSession(const TerminalItem&, const QUuid&) override { return false; }
  void popOut(const QUuid&) override {}
  void bringBack(const QUuid&) override {}
  int toggles = 0;
};

// At the running instance, a plain second launch brings the main window back; a link brings it
// forward only when its action does: the quick terminal's (the desktop action) leaves it hidden.
TEST(LinkHandoffTest, OnlyWhatComesToTheFrontBringsBackTheMainWindow) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");  // no bus name claimed on someone else's bus
  ModelFixture f;
  QuickToggles quick;
  f.model->setFloatingPanes(&quick);
  QTemporaryDir support;
  QSettings defaults(support.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
  QMainWindow main;
  main.setObjectName(QStringLiteral("main"));
  main.show();
  // Listens for links in the support folder, which is why the sends below to the same path reach
  // it. It is declared after the model, settings and window it refers to, so it is destroyed
  // before them.
  RemoteServices remote(*f.model, defaults, main, support.path(), UpdateSettings{});
  struct Case {
    QStringList links;
    bool front;
    int toggles;
  };
  // An empty list is the plain second launch and brings the window forward. In the last case two
  // links travel in one hand-off and are both carried out, so two toggles are expected while the
  // window stays minimized.
  const Case cases[] = {
      {{QStringLiteral("orvanel:quick")}, false, 1},
      {{}, true, 0},
      {{QStringLiteral("orvanel:new")}, true, 0},
      {{QStringLiteral("orvanel:quick"), QStringLiteral("orvanel:quick")}, false, 2},
  };
  for (const Case& c : cases) {
    const std::string name = c.links.join(QLatin1Char(' ')).toStdString();
    // Window state and counter are reset for each case, since a case that expects the front leaves
    // the window restored.
    main.setWindowState(Qt::WindowMinimized);
    quick.toggles = 0;
    std::atomic<bool> done = false;
    std::thread sender([&] {
      LinkHandoff::send(support.path(), c.links);
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000)) << name;
    sender.join();
    // The send returning does not mean that the window's events have been handled. This short run
    // of events also gives an unwanted raise the time to show in the cases that expect none.
    QTest::qWait(20);
    EXPECT_EQ(!main.isMinimized(), c.front) << name;
    EXPECT_EQ(quick.toggles, c.toggles) << name;
  }
  // `quick` is declared after the fixture and so destroyed before the model. Clearing the pointer
  // keeps the model from reaching an object that is gone.
  f.model->setFloatingPanes(nullptr);
}

TEST(DeepLinkTest, RunAsksFirstAndReturnDoesNotRun) {
  ModelFixture f;
  auto work = f.folder(QStringLiteral("work"));
  const auto count = f.model->flattenedTerminals().size();
  // The command decodes to a space, "make", another space, the character U+202E (bytes E2 80 AE)
  // and "test". Its leading space must survive both in the dialog and in the terminal.
  // "space=Work" has to find the folder named "work".
  DeepLink::handle(QStringLiteral("orvanel:run?cmd=%20make%20%E2%80%AEtest&space=Work"), *f.model);
  QMessageBox* box = runAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("Run command from link?"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("A link asked to run this command. It goes to a new terminal exactly as shown."));
  // The bidi override shows as what it is.
  auto* view = box->findChild<QPlainTextEdit*>(QStringLiteral("runCommandText"));
  ASSERT_TRUE(view);
  // U+202E reverses the order in which following text is displayed, so drawn as it is it could
  // make the command look like another one. The view spells it out, while the terminal later gets
  // the real character.
  EXPECT_EQ(view->toPlainText(), QStringLiteral(" make <U+202E>test"));
  EXPECT_TRUE(view->isReadOnly());
  QStringList buttons;
  for (QAbstractButton* b : box->buttons()) buttons << b->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Run")) && buttons.contains(QStringLiteral("Cancel")));

  // Return goes to the box, then to the text view, then Enter to the first button, the places
  // where a key press could set off a default button. The box must stay open, so the keys neither
  // run the command nor dismiss the question.
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(box->buttons().front(), Qt::Key_Enter);
  QTest::qWait(50);
  ASSERT_TRUE(box->isVisible());
  EXPECT_EQ(f.model->flattenedTerminals().size(), count);

  press(box, QStringLiteral("Run"));
  // The terminal may be created after click() has returned, so the count is waited for rather than
  // read at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->flattenedTerminals().size() == count + 1; }, 2000));
  auto t = f.model->selectedTerminal();
  EXPECT_EQ(t->pendingCommand, QStringLiteral(" make \u202Etest"));  // exactly as received
  EXPECT_EQ(work->children().size(), 1u);

  // A command longer than its view: the keyboard scrolls to its end.
  DeepLink::handle(QStringLiteral("orvanel:run?cmd=") + QStringLiteral("echo%20step%3B%20").repeated(80) + QStringLiteral("rm"),
                   *f.model);
  box = runAlert();
  ASSERT_TRUE(box);
  view = box->findChild<QPlainTextEdit*>(QStringLiteral("runCommandText"));
  ASSERT_TRUE(view);
  // 80 copies of "echo step; " at 11 characters each and the closing "rm" make 882 characters.
  // Without an overflow here, the scrolling checks below would hold without proving anything.
  ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
  QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(view->textCursor().atEnd());
  EXPECT_GT(view->verticalScrollBar()->value(), 0);
  // The cursor at the end and a moved scroll bar do not yet show that the last words can be seen.
  // The cursor's rectangle inside the viewport does: the "rm" at the end of the command is on
  // screen.
  EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
  press(box, QStringLiteral("Cancel"));
  QTest::qWait(50);
  EXPECT_EQ(f.model->flattenedTerminals().size(), count + 1);
}

// ---------------------------------------------------------------------------------------------
// Intents

TEST(IntentsTest, OpenBlockedAgentCountsAndAnswers) {
  ModelFixture f;
  // With nobody waiting the intent still succeeds and says so in its dialog; that text is the
  // whole answer a caller gets.
  EXPECT_EQ(AppIntents::jumpToBlockedAgent(f.model.get()).dialog, QStringLiteral("No agents are waiting on you."));
  auto a = f.model->createTerminal();
  auto b = f.model->createTerminal();
  auto other = f.model->createTerminal();
  // An agent's state belongs to a panel, not to a terminal, so it is set on the focused panel and
  // the intent has to find its way from there to the terminal.
  f.model->setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::blocked}, a->focusedPanelID());
  IntentResult one = AppIntents::jumpToBlockedAgent(f.model.get());
  EXPECT_EQ(one.dialog, QStringLiteral("1 agent needs you."));
  EXPECT_EQ(f.model->selectedTerminal(), a);
  f.model->setAgentInfo(AgentInfo{QStringLiteral("codex"), AgentState::blocked}, b->focusedPanelID());
  // Moves the selection away first, so that ending on a shows a real jump. With two agents blocked
  // the dialog counts both, and the first terminal is the one selected.
  f.model->setSelectedTerminalID(other->id());
  EXPECT_EQ(AppIntents::jumpToBlockedAgent(f.model.get()).dialog, QStringLiteral("2 agents need you."));
  EXPECT_EQ(f.model->selectedTerminal(), a);
}

TEST(IntentsTest, RunCommandRules) {
  ModelFixture f;
  const auto count = f.model->flattenedTerminals().size();
  // Blank after trimming spaces and tabs: success without effect, not even a question.
  EXPECT_FALSE(AppIntents::runCommand(f.model.get(), QStringLiteral(" \t "), std::nullopt).error);
  // runAlert returns null after its full 3 seconds, so this passing check takes that long.
  EXPECT_FALSE(runAlert() != nullptr && runAlert()->isVisible());
  // The blank test trims spaces and tabs alone, so a lone line feed is not blank but a control
  // character and is refused. A tab is harmless around a blank command, yet refused in the middle
  // of one, as "a\tb" shows.
  for (const char* bad : {"\n", "ls\nrm -rf ~", "a\tb", "x\x1b[2J"}) {
    const IntentResult r = AppIntents::runCommand(f.model.get(), QString::fromUtf8(bad), std::nullopt);
    EXPECT_EQ(r.error, QStringLiteral("The command contains control characters Orvanel won't run.")) << bad;
  }
  EXPECT_EQ(f.model->flattenedTerminals().size(), count);

  auto work = f.folder(QStringLiteral("Agents"));
  // Stays empty until the callback runs, which tells "not answered yet" from "answered no".
  // runCommand itself returns without an error as soon as the question is up, before the user has
  // chosen.
  std::optional<bool> ran;
  EXPECT_FALSE(AppIntents::runCommand(f.model.get(), QStringLiteral("  make"), QStringLiteral("agents"),
                                      [&](bool r) { ran = r; }).error);
  QMessageBox* box = runAlert();
  ASSERT_TRUE(box);
  press(box, QStringLiteral("Run"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran.has_value(); }, 2000));
  EXPECT_TRUE(*ran);
  // Both leading spaces arrive: trimming is for deciding whether the command is blank and does not
  // change what is run.
  EXPECT_EQ(f.model->selectedTerminal()->pendingCommand, QStringLiteral("  make"));
  EXPECT_EQ(work->children().size(), 1u);

  // A null model is an app that has not finished starting. The first check pins the wording; the
  // second holds newTerminal to the shared notReadyText.
  EXPECT_EQ(AppIntents::runCommand(nullptr, QStringLiteral("make"), std::nullopt).error,
            QStringLiteral("Orvanel is still launching — try again."));
  EXPECT_EQ(AppIntents::newTerminal(nullptr, std::nullopt).error, AppIntents::notReadyText());
}

TEST(IntentsTest, NewTerminalFilesIntoTheFolderInAnyCase) {
  ModelFixture f;
  auto work = f.folder(QStringLiteral("Work"));
  EXPECT_FALSE(AppIntents::newTerminal(f.model.get(), QStringLiteral("WORK")).error);
  // The intent resolves a folder name as a link's "space" does: "WORK" finds "Work" instead of
  // making a second folder.
  ASSERT_EQ(work->children().size(), 1u);
  EXPECT_EQ(work->children().front().terminal, f.model->selectedTerminal());
}

// ---------------------------------------------------------------------------------------------
// The command installer

struct InstallerFixture {
  // Lays out an app folder and two candidate directories, shaped like ~/.local/bin and
  // /usr/local/bin but all below the temporary directory. The real ones on the machine are neither
  // read nor written.
  InstallerFixture() {
    app = dir.filePath(QStringLiteral("app/bin"));
    QDir().mkpath(app);
    tool = app + QStringLiteral("/orvanel-cli");
    writeExecutable(tool);
    first = dir.filePath(QStringLiteral("home/.local/bin"));
    second = dir.filePath(QStringLiteral("usr/local/bin"));
    QDir().mkpath(first);
    QDir().mkpath(second);
  }
  // Writes a small script and gives its owner the execute bit. It serves both as the tool to link
  // to and as somebody else's program that occupies the command's name.
  static void writeExecutable(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // The candidates are passed in order of preference, `first` before `second`; the tests on
  // falling back depend on it.
  CLIInstaller installer(bool canary = false) const { return CLIInstaller(tool, {first, second}, canary); }
  // symLinkTarget gives an absolute path, also for a link stored with a relative one, and an empty
  // string when the path is no link.
  static QString target(const QString& link) { return QFile::symLinkTarget(link); }
  QTemporaryDir dir;
  QString app, tool, first, second;
};

TEST(CLIInstallerTest, LinkRules) {
  InstallerFixture f;
  const QString link = f.first + QStringLiteral("/orvanel");

  // Nothing there: linked.
  EXPECT_TRUE(CLIInstaller::link(f.tool, f.first));
  EXPECT_EQ(f.target(link), f.tool);
  // A correct link is left as it is (same inode).
  struct stat before {}, after {};
  ::lstat(QFile::encodeName(link).constData(), &before);
  EXPECT_TRUE(CLIInstaller::link(f.tool, f.first));
  ::lstat(QFile::encodeName(link).constData(), &after);
  // lstat looks at the link itself. stat would follow it and compare the tool's inode with itself,
  // which would match even after the link had been made anew.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A relative target that resolves to the tool counts as correct.
  QFile::remove(link);
  // From home/.local/bin the stored target reads "../../../app/bin/orvanel-cli". A plain
  // comparison with the tool's absolute path would miss it, so the target has to be resolved
  // against the link's directory.
  ASSERT_TRUE(QFile::link(QDir(f.first).relativeFilePath(f.tool), link));
  EXPECT_TRUE(CLIInstaller::link(f.tool, f.first));
  EXPECT_EQ(f.installer().installedLocation(), link);

  // A link into another copy of the app is replaced.
  QFile::remove(link);
  // Nothing exists at that target, so the link dangles. What sets it apart from the unrelated link
  // further down is its path alone, not a file found there.
  QFile::link(f.dir.filePath(QStringLiteral("Downloads/old/bin/orvanel-cli")), link);
  EXPECT_TRUE(CLIInstaller::link(f.tool, f.first));
  EXPECT_EQ(f.target(link), f.tool);

  // An unrelated link and a regular file are never touched.
  QFile::remove(link);
  QFile::link(QStringLiteral("/usr/bin/true"), link);
  EXPECT_FALSE(CLIInstaller::link(f.tool, f.first));
  EXPECT_EQ(f.target(link), QStringLiteral("/usr/bin/true"));
  QFile::remove(link);
  f.writeExecutable(link);
  EXPECT_FALSE(CLIInstaller::link(f.tool, f.first));
  // Still a regular file: the refusal came before the existing program was removed or replaced.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(CLIInstallerTest, SilentInstallTriesTheCandidatesInOrder) {
  InstallerFixture f;
  f.writeExecutable(f.first + QStringLiteral("/orvanel"));  // someone else's program
  // The silent install treats a refused candidate as a reason to try the next one, not as a
  // failure. The link therefore lands in the second directory, and installedLocation has to look
  // past the first to find it.
  EXPECT_TRUE(f.installer().autoInstall());
  EXPECT_EQ(f.target(f.second + QStringLiteral("/orvanel")), f.tool);
  EXPECT_EQ(f.installer().installedLocation(), f.second + QStringLiteral("/orvanel"));

  // The canary build never claims the command.
  InstallerFixture canary;
  EXPECT_FALSE(canary.installer(true).autoInstall());
  EXPECT_FALSE(QFileInfo::exists(canary.first + QStringLiteral("/orvanel")));
  // Without the tool nothing happens.
  QFile::remove(canary.tool);
  // Runs with the release installer in a fixture where both directories are free, so the missing
  // tool is the one reason left for the refusal.
  EXPECT_FALSE(canary.installer().autoInstall());
  EXPECT_FALSE(QFileInfo::exists(canary.first + QStringLiteral("/orvanel")));
}

TEST(CLIInstallerTest, MenuCommandAlerts) {
  InstallerFixture f;
  auto alert = f.installer().installInteractively();
  EXPECT_FALSE(alert.warning);
  EXPECT_EQ(alert.title, QStringLiteral("Command line tool installed"));
  EXPECT_EQ(alert.text, QStringLiteral("`orvanel` is ready at ") + f.first + QStringLiteral("/orvanel."));

  // The release link from the step above is in place by now, and the canary build still answers
  // with its refusal instead of reporting that command as its own.
  alert = f.installer(true).installInteractively();
  EXPECT_EQ(alert.title, QStringLiteral("Couldn't install"));
  EXPECT_EQ(alert.text, QStringLiteral("This is the canary build; it won't claim the `orvanel` command. Install from "
                                       "the release app."));

  // A missing ~/.local/bin is made.
  InstallerFixture fresh;
  // With both candidates gone the first one is created and linked, so the order of preference also
  // holds for directories that have to be made.
  QDir(fresh.first).removeRecursively();
  QDir(fresh.second).removeRecursively();
  alert = fresh.installer().installInteractively();
  EXPECT_EQ(alert.title, QStringLiteral("Command line tool installed"));
  EXPECT_EQ(fresh.target(fresh.first + QStringLiteral("/orvanel")), fresh.tool);

  // Nowhere to link: the hand-made command, quoted for the shell.
  InstallerFixture blocked;
  // Ordinary files take the command's name in both candidates. Neither may be replaced, which
  // leaves the command to type by hand as the answer.
  blocked.writeExecutable(blocked.first + QStringLiteral("/orvanel"));
  blocked.writeExecutable(blocked.second + QStringLiteral("/orvanel"));
  alert = blocked.installer().installInteractively();
  EXPECT_TRUE(alert.warning);
  EXPECT_EQ(alert.text, QStringLiteral("Could not install the command. You can link it by hand:\n\nln -sf '") +
                            blocked.tool + QStringLiteral("' ~/.local/bin/orvanel"));
  // Inside single quotes a shell expands nothing, so $HOME stays as written. A single quote cannot
  // appear there, so it closes the string, adds an escaped quote and opens a new string: it's
  // becomes 'it'\''s'.
  EXPECT_EQ(CLIInstaller::shellQuoted(QStringLiteral("/a/it's $HOME")), QStringLiteral("'/a/it'\\''s $HOME'"));

  QFile::remove(blocked.tool);
  // Both names are still taken here, yet the text is about the tool. A missing tool is reported
  // first, as a command for linking it by hand would be no use.
  EXPECT_EQ(blocked.installer().installInteractively().text, QStringLiteral("The bundled CLI is missing."));
}

// Makes a directory unwritable for this process: by its mode for an ordinary user, by the
// immutable flag for root, whom modes do not stop. `locked` is false where neither works.
struct LockedDir {
  explicit LockedDir(QString dir) : path(std::move(dir)) {
    ::chmod(QFile::encodeName(path).constData(), 0555);
    // access still granting the write after mode 0555 means a user whom modes do not bind, such as
    // root. Only then is the immutable flag tried.
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0) {
      immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    // Asks the system again instead of trusting that a step worked: chattr may be absent, or the
    // file system may not support the flag.
    locked = ::access(QFile::encodeName(path).constData(), W_OK) != 0;
  }
  ~LockedDir() {
    // The flag has to go before the chmod, because an immutable directory refuses a change of
    // mode. Both must be undone before the fixture removes its temporary directory, which holds
    // because the lock is declared after the fixture.
    if (immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    ::chmod(QFile::encodeName(path).constData(), 0755);
  }
  QString path;
  bool immutable = false;
  bool locked = false;
};

// The menu command finds the command already linked in a directory the user can no longer write:
// it says where, instead of asking to link it by hand.
TEST(CLIInstallerTest, ACorrectLinkInAnUnwritableDirectoryIsInstalled) {
  InstallerFixture f;
  ASSERT_TRUE(CLIInstaller::link(f.tool, f.first));
  LockedDir locked(f.first);
  if (!locked.locked) GTEST_SKIP() << "no way to make a directory unwritable here";
  // One candidate only, so the installer cannot get round the locked directory by linking into the
  // second one.
  const CLIInstaller installer(f.tool, {f.first}, false);
  EXPECT_FALSE(installer.autoInstall());  // the silent install only links into writable directories
  const CLIInstaller::Alert alert = installer.installInteractively();
  EXPECT_FALSE(alert.warning);
  EXPECT_EQ(alert.title, QStringLiteral("Command line tool installed"));
  EXPECT_EQ(alert.text, QStringLiteral("`orvanel` is ready at ") + f.first + QStringLiteral("/orvanel."));
}

// ---------------------------------------------------------------------------------------------
// The updater: versions, the feed, the daily check, the pill

TEST(UpdaterTest, Versions) {
  struct Case {
    const char *a, *b;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 is newer than 1.9, and missing parts count as zero, so 1.4
  // and 1.4.0 are equal. A version with anything but numbers does not count as newer, not even
  // 1.4.1-beta over 1.4.0. "v2.0" fails for the same reason, so a tag's prefix has to be removed
  // before the comparison.
  const Case cases[] = {{"1.10", "1.9", true},      {"1.10.0", "1.9.3", true}, {"1.4", "1.4.0", false},
                        {"1.4.0", "1.4", false},    {"1.4.0-beta", "1.4.0", false}, {"1.4.1-beta", "1.4.0", false},
                        {"v2.0", "1.0", false},     {"2", "1.99.99", true},   {"1.2.3", "1.2.4", false},
                        {"0.2.0", "0.1.0", true},   {"", "0.0.1", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Updater::isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(Updater::currentVersion(QStringLiteral("1.4.0")), QStringLiteral("1.4.0"));
  EXPECT_EQ(Updater::currentVersion(QStringLiteral("1..4")), QStringLiteral("1..4"));
  // Each of these marks a development build, which gets no version at all. The check is on the
  // characters more than on the form: "1..4" passes above, while a lone dot or a letter does not.
  for (const char* dev : {"1.2.beta", "", "{{version}}", "1.4.0-beta", ".", "v1.0"}) {
    EXPECT_FALSE(Updater::currentVersion(QString::fromUtf8(dev))) << dev;
  }
}

// Tests built on this fixture hand release records straight to handleFeed or stop before a request
// is made, so the feed address does not have to answer.
struct UpdaterFixture {
  explicit UpdaterFixture(const QString& version = QStringLiteral("1.9.3")) {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    UpdateSettings s;
    s.feed = QUrl(QStringLiteral("http://127.0.0.1:9/nothing"));
    s.asset = QStringLiteral("orvanel.tar.gz");
    s.version = version;
    updater = std::make_unique<Updater>(s, *settings);
  }
  // Builds the parts of a release record the updater reads: the tag, and for each asset its name
  // and download address. The addresses are under .invalid, a domain reserved never to resolve.
  static QByteArray feed(const QString& tag, const QStringList& assets) {
    QJsonArray list;
    for (const QString& a : assets) {
      list.append(QJsonObject{{QStringLiteral("name"), a},
                              {QStringLiteral("browser_download_url"), QStringLiteral("https://example.invalid/") + a}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("tag_name"), tag}, {QStringLiteral("assets"), list}}).toJson();
  }
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<Updater> updater;
};

TEST(UpdaterTest, FeedCases) {
  using K = UpdateState::Kind;
  const QStringList both = {QStringLiteral("orvanel.tar.gz"), QStringLiteral("orvanel.tar.gz.sig")};
  const QByteArray rateLimit = R"({"message":"API rate limit exceeded","documentation_url":"x"})";
  struct Case {
    const char* name;
    // nullopt means that the request itself failed, and the error text is then the message shown.
    // A body that arrived but makes no sense is reported as GitHub being out of reach.
    std::optional<QByteArray> body;
    bool user;
    K want;
    QString detail;  // version or message
  };
  // What happened is one thing, who asked is another: a version that is already installed or a
  // rate limit gives a visible state for the menu check, but idle for the automatic one. A release
  // without its archive or without its signature is not offered. "vv2.0" loses one "v" and leaves
  // "v2.0", which does not count as newer.
  const Case cases[] = {
      {"newer", UpdaterFixture::feed(QStringLiteral("v1.10.0"), both), false, K::available, QStringLiteral("1.10.0")},
      {"vv keeps one v", UpdaterFixture::feed(QStringLiteral("vv2.0"), both), true, K::upToDate, {}},
      {"same", UpdaterFixture::feed(QStringLiteral("1.9.3"), both), true, K::upToDate, {}},
      {"same, automatic", UpdaterFixture::feed(QStringLiteral("1.9.3"), both), false, K::idle, {}},
      {"no asset", UpdaterFixture::feed(QStringLiteral("v9"), {}), true, K::upToDate, {}},
      {"no signature", UpdaterFixture::feed(QStringLiteral("v9"), {QStringLiteral("orvanel.tar.gz")}), true, K::upToDate, {}},
      {"rate limit, menu", rateLimit, true, K::failed, QStringLiteral("Couldn't reach GitHub.")},
      {"rate limit, automatic", rateLimit, false, K::idle, {}},
      {"not json", QByteArray("<html>"), true, K::failed, QStringLiteral("Couldn't reach GitHub.")},
      {"empty object", QByteArray("{}"), true, K::failed, QStringLiteral("Couldn't reach GitHub.")},
      {"assets of strings", QByteArray(R"({"tag_name":"v9","assets":["x"]})"), true, K::failed,
       QStringLiteral("Couldn't reach GitHub.")},
      {"no body, error text", std::nullopt, true, K::failed, QStringLiteral("Connection refused")},
  };
  for (const Case& c : cases) {
    UpdaterFixture f;
    f.updater->handleFeed(c.body, c.body ? QString() : QStringLiteral("Connection refused"), QStringLiteral("1.9.3"), c.user);
    EXPECT_EQ(f.updater->state().kind, c.want) << c.name;
    // `detail` means the version for an offer and the message for a failure; the other kinds leave
    // it empty and it is not compared.
    if (c.want == K::available) {
      EXPECT_EQ(f.updater->state().version, c.detail) << c.name;
    }
    if (c.want == K::failed) {
      EXPECT_EQ(f.updater->state().message, c.detail) << c.name;
    }
  }
}

// A build without a release feed says it does not update itself rather than the network's error.
TEST(UpdaterTest, ABuildWithoutAFeedDoesNotLookForOne) {
  // An empty address and a relative one name no server, so both count as having no feed. The
  // version given is a proper release version, which leaves the address as the reason for
  // refusing.
  for (const QString& feed : {QString(), QStringLiteral("releases/latest")}) {
    UpdaterFixture f;
    UpdateSettings s;
    s.feed = QUrl(feed);
    s.version = QStringLiteral("1.9.3");
    f.updater = std::make_unique<Updater>(s, *f.settings);
    f.updater->check(false);
    EXPECT_EQ(f.updater->state(), UpdateState::idle()) << feed.toStdString();
    f.updater->check(true);
    EXPECT_EQ(f.updater->state(), UpdateState::failed(QStringLiteral("Development builds don't self-update.")))
        << feed.toStdString();
    // A check that sent nothing leaves no time behind, so it does not pass for one that was made.
    EXPECT_FALSE(f.settings->contains(QStringLiteral("lastUpdateCheck")));
  }
}

TEST(UpdaterTest, SkippedVersionIsSilentForTheAutomaticCheckOnly) {
  UpdaterFixture f;
  const QByteArray body = UpdaterFixture::feed(QStringLiteral("v2.0"),
                                               {QStringLiteral("orvanel.tar.gz"), QStringLiteral("orvanel.tar.gz.sig")});
  f.updater->handleFeed(body, {}, QStringLiteral("1.9.3"), false);
  ASSERT_EQ(f.updater->state().kind, UpdateState::Kind::available);
  // Stores the version without the tag's "v" and goes idle. The same record is then fed twice: the
  // automatic check stays silent about it, while the user's own check offers it again.
  f.updater->skip();
  EXPECT_EQ(f.updater->state().kind, UpdateState::Kind::idle);
  EXPECT_EQ(f.settings->value(QStringLiteral("skippedVersion")).toString(), QStringLiteral("2.0"));
  f.updater->handleFeed(body, {}, QStringLiteral("1.9.3"), false);
  EXPECT_EQ(f.updater->state().kind, UpdateState::Kind::idle);
  f.updater->handleFeed(body, {}, QStringLiteral("1.9.3"), true);
  EXPECT_EQ(f.updater->state().kind, UpdateState::Kind::available);
  // skip outside `available` only goes idle.
  f.updater->setState(UpdateState::failed(QStringLiteral("x")));
  f.updater->skip();
  EXPECT_EQ(f.updater->state(), UpdateState::idle());
  EXPECT_EQ(f.settings->value(QStringLiteral("skippedVersion")).toString(), QStringLiteral("2.0"));
}

TEST(UpdaterTest, ARelaunchFlagLeftByAnUnfinishedQuitIsGoneAtTheNextStart) {
  QTemporaryDir home;
  QSettings settings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  settings.setValue(QStringLiteral("updaterRelaunch"), true);
  // Constructing the updater is the whole action under test. The flag has to be removed then, or
  // the next ordinary quit would be taken for one that ends in a relaunch.
  Updater updater(UpdateSettings{}, settings);
  EXPECT_FALSE(settings.contains(QStringLiteral("updaterRelaunch")));
}

// When a check is due is the start-up task's (tests/shell); a development build never checks.
TEST(UpdaterTest, DevelopmentBuildsDoNotCheck) {
  // This fixture does have a feed address, so the refusal comes from the version alone: "1.2.beta"
  // is not a release number.
  UpdaterFixture dev(QStringLiteral("1.2.beta"));
  dev.updater->check(false);
  EXPECT_EQ(dev.updater->state(), UpdateState::idle());
  dev.updater->check(true);
  EXPECT_EQ(dev.updater->state(), UpdateState::failed(QStringLiteral("Development builds don't self-update.")));
}

TEST(UpdatePillTest, Labels) {
  using K = UpdateState::Kind;
  UpdateState available = UpdateState::of(K::available);
  available.version = QStringLiteral("1.4.0");
  struct Case {
    UpdateState state;
    bool shown;
    QString text;
    QStringList items;
  };
  // Percentages are cut off, not rounded: 0.4271 gives 42% and 0.999 gives 99%, so 100% appears
  // when the download is complete. Idle and checking hide the pill, and a running download or
  // install can be cancelled.
  const Case cases[] = {
      {UpdateState::idle(), false, {}, {}},
      {UpdateState::of(K::checking), false, {}, {}},
      {available, true, QStringLiteral("1.4.0"), {QStringLiteral("Install 1.4.0 and relaunch"), QStringLiteral("Skip this version")}},
      {UpdateState::downloading(0.4271), true, QStringLiteral("42%"), {QStringLiteral("Cancel")}},
      {UpdateState::downloading(0.999), true, QStringLiteral("99%"), {QStringLiteral("Cancel")}},
      {UpdateState::downloading(1.0), true, QStringLiteral("100%"), {QStringLiteral("Cancel")}},
      {UpdateState::of(K::installing), true, QStringLiteral("installing\u2026"), {QStringLiteral("Cancel")}},
      {UpdateState::of(K::upToDate), true, QStringLiteral("up to date"), {QStringLiteral("You're up to date")}},
      {UpdateState::failed(QStringLiteral("Download failed.")), true, QStringLiteral("update failed"),
       {QStringLiteral("Download failed."), QStringLiteral("Try again"), QStringLiteral("Dismiss")}},
  };
  for (const Case& c : cases) {
    const UpdatePill pill = UpdatePill::of(c.state);
    EXPECT_EQ(pill.shown, c.shown) << c.text.toStdString();
    EXPECT_EQ(pill.text, c.text);
    QStringList items;
    for (const auto& i : pill.items) items << i.text;
    EXPECT_EQ(items, c.items) << c.text.toStdString();
  }
  // A failure's first item is its message, there to be read: it has no action, so code that
  // triggers items has to test for one.
  EXPECT_FALSE(UpdatePill::of(UpdateState::failed(QStringLiteral("m"))).items.front().action);
  EXPECT_EQ(UpdatePill::tooltip(), QStringLiteral("Orvanel update"));
}

// ---------------------------------------------------------------------------------------------
// Releases: signatures, unpacking, and installing from a real HTTP server

const QByteArray kSeed = QByteArray::fromHex("7465737420726561646f6e6c79206b657920666f72206f7276616e656c2e2e2e");

// Derived from the seed that sign() uses, so an updater configured with this key accepts what the
// tests sign.
QByteArray publicKey() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(kSeed.constData()));
  return QByteArray(reinterpret_cast<char*>(pk), sizeof pk);
}

// Writes the raw detached signature, 64 bytes, beside the file with ".sig" added. It covers the
// bytes as they are now: tests that change the file afterwards count on the signature no longer
// matching.
void sign(const QString& file) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(kSeed.constData()));
  QFile in(file);
  in.open(QIODevice::ReadOnly);
  const QByteArray data = in.readAll();
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()), sk);
  QFile out(file + QStringLiteral(".sig"));
  out.open(QIODevice::WriteOnly);
  out.write(reinterpret_cast<char*>(sig), sizeof sig);
}

// Creates missing parent directories and replaces existing content. Tests use the second to
// shorten or swap a file that has already been signed.
void writeFile(const QString& path, const QByteArray& data, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  f.close();
  if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// An install tree: bin/orvanel, bin/orvanel-cli, share/orvanel/VERSION and a marker.
void makeTree(const QString& root, const QString& version, const QByteArray& marker) {
  writeFile(root + QStringLiteral("/bin/orvanel"), "#!/bin/sh\n", true);
  writeFile(root + QStringLiteral("/bin/orvanel-cli"), "#!/bin/sh\n", true);
  writeFile(root + QStringLiteral("/share/orvanel/VERSION"), version.toUtf8() + '\n');
  // The marker is how tests tell which tree is installed: "old" in the prefix, "new" in a release.
  writeFile(root + QStringLiteral("/share/orvanel/marker"), marker);
}

// `kind` picks the sort of archive the script builds: "good", or one meant to be refused on
// unpacking. The path comes back even when the script failed; the failure has been recorded by
// then.
QString makeRelease(const QString& tree, const QString& out, const QString& kind = QStringLiteral("good")) {
  QProcess p;
  p.start(QStringLiteral("python3"), {QStringLiteral(ORVANEL_SOURCE_DIR "/tests/remote/make_release.py"), out, tree, kind});
  EXPECT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return out;
}

// An unreadable file gives an empty array just as an empty one does, so callers compare with
// content they expect.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ReleaseArchiveTest, SignatureCoversEveryByte) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("r.tar.gz"));
  writeFile(file, QByteArray(100000, 'x'));
  sign(file);
  const QByteArray sig = readAll(file + QStringLiteral(".sig"));
  EXPECT_TRUE(ReleaseArchive::verifySignature(file, sig, publicKey()));
  QByteArray flipped = sig;
  // Changes a single bit of the signature, leaving its length right. The next check does the
  // opposite, 63 correct bytes out of 64.
  flipped[10] = char(flipped[10] ^ 1);
  EXPECT_FALSE(ReleaseArchive::verifySignature(file, flipped, publicKey()));
  EXPECT_FALSE(ReleaseArchive::verifySignature(file, sig.left(63), publicKey()));
  EXPECT_FALSE(ReleaseArchive::verifySignature(file, sig, QByteArray(32, '\0')));
  EXPECT_FALSE(ReleaseArchive::verifySignature(file, sig, QByteArray()));  // a build without a key
  // One byte shorter and otherwise the same. The signature made for the longer file must now fail,
  // which shows that it covers the length too.
  writeFile(file, QByteArray(99999, 'x'));  // truncated
  EXPECT_FALSE(ReleaseArchive::verifySignature(file, sig, publicKey()));
}

// The signing tool that makes releases: its key stays private, and what it signs verifies.
TEST(ReleaseArchiveTest, SigningToolMakesReleasesTheUpdaterAccepts) {
  QTemporaryDir dir;
  const QString key = dir.filePath(QStringLiteral("release.key"));
  // Returns the tool's exit code with its output decoded from hex, the form in which it prints
  // public keys. A command that prints nothing gives an empty array.
  auto tool = [](const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(ORVANEL_RELEASE_SIGN), args);
    p.waitForFinished();
    return std::pair{p.exitCode(), QByteArray::fromHex(p.readAllStandardOutput().trimmed())};
  };
  const auto [made, publicKey] = tool({QStringLiteral("keygen"), key});
  ASSERT_EQ(made, 0);
  ASSERT_EQ(publicKey.size(), 32);
  // In Qt's permission bits the lowest hex digit is for others and the next one for the group, so
  // the mask 0x0077 covers all access by anybody but the owner.
  EXPECT_EQ(QFileInfo(key).permissions() & 0x0077, QFileDevice::Permissions());
  EXPECT_EQ(tool({QStringLiteral("keygen"), key}).first, 1) << "an existing key is never overwritten";
  EXPECT_EQ(tool({QStringLiteral("public"), key}).second, publicKey);

  const QString release = dir.filePath(QStringLiteral("orvanel.tar.gz"));
  writeFile(release, QByteArray(100000, 'r'));
  ASSERT_EQ(tool({QStringLiteral("sign"), key, release}).first, 0);
  QFile sig(release + QStringLiteral(".sig"));
  ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
  const QByteArray signature = sig.readAll();
  EXPECT_TRUE(ReleaseArchive::verifySignature(release, signature, publicKey));
  EXPECT_FALSE(ReleaseArchive::verifySignature(release, signature, QByteArray(32, '\x02')));

  writeFile(dir.filePath(QStringLiteral("bad.key")), "not a key\n");
  EXPECT_EQ(tool({QStringLiteral("sign"), dir.filePath(QStringLiteral("bad.key")), release}).first, 1);
}

TEST(ReleaseArchiveTest, UnpackKeepsEverythingInsideTheTarget) {
  QTemporaryDir dir;
  const QString tree = dir.filePath(QStringLiteral("tree"));
  makeTree(tree, QStringLiteral("2.0"), "new");
  QFile::link(QStringLiteral("orvanel"), tree + QStringLiteral("/bin/alias"));  // a link inside is fine

  const QString good = makeRelease(tree, dir.filePath(QStringLiteral("good.tar.gz")));
  const QString out = dir.filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  // No value means success; otherwise unpack returns a reason.
  EXPECT_EQ(ReleaseArchive::unpack(good, out), std::nullopt);
  EXPECT_EQ(readAll(out + QStringLiteral("/share/orvanel/marker")), "new");
  EXPECT_TRUE(QFileInfo(out + QStringLiteral("/bin/orvanel")).isExecutable());
  EXPECT_EQ(QFile::symLinkTarget(out + QStringLiteral("/bin/alias")), out + QStringLiteral("/bin/orvanel"));

  // Each kind gets a target folder of its own next to the others, so an entry that climbed out by
  // one level would land in `dir`, where "escaped" is looked for. Refusing is not enough: nothing
  // may have been written outside before the refusal.
  for (const char* kind : {"dotdot", "absolute", "link-out", "link-through"}) {
    const QString bad = makeRelease(tree, dir.filePath(QString::fromUtf8(kind) + QStringLiteral(".tar.gz")),
                                    QString::fromUtf8(kind));
    const QString target = dir.filePath(QStringLiteral("unpack-") + QString::fromUtf8(kind));
    QDir().mkpath(target);
    EXPECT_TRUE(ReleaseArchive::unpack(bad, target).has_value()) << kind;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped")))) << kind;
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/orvanel-absolute-entry"))) << kind;
  }
  // Cut short anywhere: refused.
  const QByteArray whole = readAll(good);
  // Half of a valid archive, so its beginning reads well and the damage shows up part of the way
  // through. It must still end in an error and not pass for a small but complete release.
  writeFile(dir.filePath(QStringLiteral("short.tar.gz")), whole.left(whole.size() / 2));
  const QString target = dir.filePath(QStringLiteral("unpack-short"));
  QDir().mkpath(target);
  EXPECT_TRUE(ReleaseArchive::unpack(dir.filePath(QStringLiteral("short.tar.gz")), target).has_value());
}

TEST(ReleaseArchiveTest, OnlyAnInstallOfTheAppIsReplaced) {
  QTemporaryDir dir;
  const QString own = dir.filePath(QStringLiteral("orvanel"));
  makeTree(own, QStringLiteral("1.0"), "old");
  writeFile(own + QStringLiteral("/share/applications/orvanel.desktop"), "[Desktop Entry]\n");
  EXPECT_TRUE(ReleaseArchive::isOwnInstall(own));
  // One foreign program in bin is enough to change the answer. Replacing the install swaps the
  // whole tree, so a prefix shared with other software would lose what is not the app's.
  writeFile(own + QStringLiteral("/bin/vim"), "", true);  // a shared prefix such as /usr/local
  EXPECT_FALSE(ReleaseArchive::isOwnInstall(own));
  EXPECT_FALSE(ReleaseArchive::isOwnInstall(QStringLiteral("/usr")));
}

// python3 -m http.server on 127.0.0.1 serving `root`, on a port it chooses.
struct HttpServer {
  explicit HttpServer(const QString& root) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free one, so parallel runs do not collide. -u turns off
    // Python's output buffering; otherwise the line naming the port could sit in the pipe's
    // buffer.
    process.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                              QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("--directory"), root});
    static const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
    QByteArray seen;
    (void)QTest::qWaitFor([&] {
      // Output may arrive in pieces, so it is collected and searched as a whole. The port stays 0
      // when no line comes within 10 seconds, which a test can check for.
      seen += process.readAll();
      const auto m = portLine.match(QString::fromUtf8(seen));
      if (m.hasMatch()) port = m.captured(1).toInt();
      return port != 0;
    }, 10000);
  }
  ~HttpServer() {
    process.kill();
    process.waitForFinished();
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }
  QProcess process;
  int port = 0;
};

// An installed prefix at version 0.1.0 and a separate folder to serve releases from. `server`
// starts empty: a test has to set it before publish(), which asks it for the addresses to put in
// the release record.
struct InstallFixture {
  InstallFixture() {
    root = dir.filePath(QStringLiteral("prefix"));
    makeTree(root, QStringLiteral("0.1.0"), "old");
    served = dir.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  }
  // Publishes a release of version `tag` built from a tree of `version` and returns the updater.
  Updater& publish(const QString& version, const QString& kind = QStringLiteral("good"), bool signedRelease = true) {
    const QString tree = dir.filePath(QStringLiteral("tree-") + kind + version);
    makeTree(tree, version, "new");
    const QString tarball = makeRelease(tree, served + QStringLiteral("/orvanel.tar.gz"), kind);
    sign(tarball);
    // Right in length but not made with the key, so the refusal has to come from the verification
    // and not from a size check.
    if (!signedRelease) writeFile(tarball + QStringLiteral(".sig"), QByteArray(64, '\x01'));
    writeFile(served + QStringLiteral("/latest.json"),
              QJsonDocument(QJsonObject{
                                {QStringLiteral("tag_name"), QStringLiteral("v2.0.0")},
                                {QStringLiteral("assets"),
                                 QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("orvanel.tar.gz")},
                                                        {QStringLiteral("browser_download_url"), server->url(QStringLiteral("orvanel.tar.gz"))}},
                                            QJsonObject{{QStringLiteral("name"), QStringLiteral("orvanel.tar.gz.sig")},
                                                        {QStringLiteral("browser_download_url"),
                                                         server->url(QStringLiteral("orvanel.tar.gz.sig"))}}}}})
                  .toJson());
    // The root given here is the prefix inside the temporary directory, so a successful update
    // swaps that tree and not an install on the machine.
    UpdateSettings s{QUrl(server->url(QStringLiteral("latest.json"))), QStringLiteral("orvanel.tar.gz"), publicKey(),
                     QStringLiteral("0.1.0"), root};
    updater = std::make_unique<Updater>(s, *settings);
    // Records the program instead of starting it, so the test process lives on and can wait for a
    // non-empty path as the sign of success.
    updater->relaunch = [this](const QString& program) { relaunched = program; };
    updater->reveal = [this](const QString& file) { revealed = file; };
    return *updater;
  }
  // From the menu check to the end of the install.
  UpdateState run() {
    updater->check(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return updater->state().kind == UpdateState::Kind::available; }, 10000))
        << updater->state().message.toStdString();
    updater->install();
    (void)QTest::qWaitFor([&] {
      // Success shows as a recorded relaunch, failure as a state. Waiting for just one of them
      // would run the other outcome into the time limit.
      return !relaunched.isEmpty() || updater->state().kind == UpdateState::Kind::failed;
    }, 20000);
    return updater->state();
  }
  QTemporaryDir dir;
  QString root, served;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<HttpServer> server = nullptr;
  std::unique_ptr<Updater> updater;
  QString relaunched, revealed;
};

TEST(UpdaterInstallTest, GoodReleaseSwapsTheInstallAndRelaunches) {
  InstallFixture f;
  f.server = std::make_unique<HttpServer>(f.served);
  ASSERT_NE(f.server->port, 0);
  f.publish(QStringLiteral("2.0.0"));
  const UpdateState end = f.run();
  // The path lies in the prefix, where the new tree now stands under the old name; a path into the
  // staging folder would stop working once that is cleaned up.
  EXPECT_EQ(f.relaunched, f.root + QStringLiteral("/bin/orvanel")) << end.message.toStdString();
  EXPECT_EQ(readAll(f.root + QStringLiteral("/share/orvanel/marker")), "new");
  // Nothing of the old tree or the staging folder is left beside the install.
  EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(
                QStringLiteral("update")),
            QStringList());
}

TEST(UpdaterInstallTest, RefusedReleasesLeaveTheInstallAlone) {
  struct Case {
    const char* name;
    QString version, kind;
    bool signedRelease;
    QString message;
  };
  // An empty message stands for a failed unpacking, where just the opening words are compared
  // because a reason follows them. In the last case the tag says 2.0.0, so the release is offered,
  // but the VERSION inside says 0.0.9, older than the installed 0.1.0. The archive's own version
  // decides.
  const Case cases[] = {
      {"bad signature", QStringLiteral("2.0.0"), QStringLiteral("good"), false, Updater::badSignatureText()},
      {"dotdot", QStringLiteral("2.0.0"), QStringLiteral("dotdot"), true, {}},
      {"link out", QStringLiteral("2.0.0"), QStringLiteral("link-out"), true, {}},
      {"downgrade inside a newer tag", QStringLiteral("0.0.9"), QStringLiteral("good"), true, Updater::notNewerText()},
  };
  for (const Case& c : cases) {
    InstallFixture f;
    f.server = std::make_unique<HttpServer>(f.served);
    f.publish(c.version, c.kind, c.signedRelease);
    const UpdateState end = f.run();
    EXPECT_EQ(end.kind, UpdateState::Kind::failed) << c.name;
    const QString want = c.message.isEmpty() ? QStringLiteral("The update couldn't be unpacked") : c.message;
    EXPECT_TRUE(end.message.startsWith(want)) << c.name << ": " << end.message.toStdString();
    EXPECT_TRUE(f.relaunched.isEmpty()) << c.name;
    // A release whose signature held is left with the user; one that failed it never is.
    if (c.signedRelease) {
      // Compared by content, because the release shown to the user is the downloaded copy and not
      // the served file.
      EXPECT_EQ(readAll(f.revealed), readAll(f.served + QStringLiteral("/orvanel.tar.gz"))) << c.name;
    } else {
      EXPECT_TRUE(f.revealed.isEmpty()) << c.name;
    }
    EXPECT_EQ(readAll(f.root + QStringLiteral("/share/orvanel/marker")), "old") << c.name;
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(QStringLiteral("escaped")))) << c.name;
  }
}

// A release kept for the user after a failed install goes when a later launch downloads again,
// once it is a day old, so failed attempts do not pile up in the cache; a younger one may be
// another instance's and stays.
TEST(UpdaterInstallTest, KeptReleasesOfEarlierLaunchesGoOnceADayOld) {
  QTemporaryDir cache;
  const QByteArray before = qgetenv("XDG_CACHE_HOME");
  // Points the cache at a folder of the test's own, so old releases of a real install are not
  // deleted and the count at the end starts from nothing.
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  QStringList kept;
  for (int launch = 0; launch < 3; ++launch) {
    InstallFixture f;
    f.server = std::make_unique<HttpServer>(f.served);
    // The archive is properly signed but carries an old version, so it fails after the point from
    // which a release is kept. That leaves one folder behind per launch.
    f.publish(QStringLiteral("0.0.9"));  // refused after its signature held
    EXPECT_EQ(f.run(), UpdateState::failed(Updater::notNewerText()));
    kept << QFileInfo(f.revealed).absolutePath();
    if (launch == 0) {
      // Dates the first folder one minute past the limit, so the second launch finds it old enough
      // to remove when it downloads. The other two are seconds old at the end, hence the two
      // entries counted below.
      const struct timeval old[2] = {{::time(nullptr) - Updater::kKeptReleaseSeconds - 60, 0},
                                     {::time(nullptr) - Updater::kKeptReleaseSeconds - 60, 0}};
      ASSERT_EQ(::utimes(QFile::encodeName(kept[0]).constData(), old), 0);
    }
  }
  EXPECT_FALSE(QFileInfo::exists(kept[0]));
  EXPECT_TRUE(QFileInfo::exists(kept[1]));
  EXPECT_TRUE(QFileInfo::exists(kept[2]));
  EXPECT_EQ(QDir(cache.filePath(AppBuild::supportDirectory())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
  // qgetenv returns a null array for a variable that was not set, which differs from one set to
  // nothing. The variable is removed or restored accordingly, so later tests see the original
  // environment.
  if (before.isNull()) {
    qunsetenv("XDG_CACHE_HOME");
  } else {
    qputenv("XDG_CACHE_HOME", before);
  }
}

TEST(UpdaterInstallTest, TruncatedDownloadIsRefused) {
  InstallFixture f;
  f.server = std::make_unique<HttpServer>(f.served);
  Updater& u = f.publish(QStringLiteral("2.0.0"));
  // The server holds only the first half of what was signed.
  const QString tarball = f.served + QStringLiteral("/orvanel.tar.gz");
  const QByteArray whole = readAll(tarball);
  // The signature beside it still covers the whole archive. The server reports the size of the
  // file it has, so the transfer itself looks complete and the signature check is what notices the
  // loss.
  writeFile(tarball, whole.left(whole.size() / 2));
  (void)u;
  const UpdateState end = f.run();
  EXPECT_EQ(end, UpdateState::failed(Updater::badSignatureText()));
  EXPECT_EQ(readAll(f.root + QStringLiteral("/share/orvanel/marker")), "old");
}

// A server that answers with headers and a first chunk, then stalls.
TEST(UpdaterInstallTest, CancelStopsTheDownloadForGood) {
  QTcpServer stall;
  ASSERT_TRUE(stall.listen(QHostAddress::LocalHost));
  QList<QTcpSocket*> clients;
  bool clientGone = false;
  QObject::connect(&stall, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = stall.nextPendingConnection();
    clients << s;
    QObject::connect(s, &QTcpSocket::disconnected, [&] { clientGone = true; });
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
      s->readAll();
      // Promises 10,000,000 bytes and sends 100,000, so progress stops at 0.01: above zero, as the
      // wait below needs, and under the 0.05 checked after it.
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n");
      s->write(QByteArray(100000, 'x'));
    });
  });
  InstallFixture f;
  // The feed address stays empty because the offer is put in place with setState, which goes past
  // the check and straight to the download.
  UpdateSettings s{QUrl(), QStringLiteral("orvanel.tar.gz"), publicKey(), QStringLiteral("0.1.0"), f.root};
  Updater u(s, *f.settings);
  bool relaunched = false;
  u.relaunch = [&](const QString&) { relaunched = true; };
  UpdateState offer = UpdateState::of(UpdateState::Kind::available);
  offer.version = QStringLiteral("2.0.0");
  offer.url = QUrl(QStringLiteral("http://127.0.0.1:%1/orvanel.tar.gz").arg(stall.serverPort()));
  offer.signatureUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/orvanel.tar.gz.sig").arg(stall.serverPort()));
  u.setState(offer);
  u.install();
  ASSERT_TRUE(QTest::qWaitFor([&] { return u.state().kind == UpdateState::Kind::downloading && u.state().fraction > 0; },
                              5000));
  EXPECT_LT(u.state().fraction, 0.05);
  // The pill's Cancel.
  UpdatePill::of(u.state()).items.front().action(u);
  EXPECT_EQ(u.state(), UpdateState::idle());
  // The server sees the connection close, so cancelling ends the transfer rather than hiding one
  // that goes on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clientGone; }, 5000));
  // Half a second more of events, in which a late reply or error from the cancelled download could
  // still change the state.
  QTest::qWait(500);
  EXPECT_EQ(u.state(), UpdateState::idle());
  EXPECT_FALSE(relaunched);

  // Downloads come over https, or plain http from this machine only.
  offer.url = QUrl(QStringLiteral("http://example.invalid/orvanel.tar.gz"));
  u.setState(offer);
  u.install();
  // Read right after install() with no events in between: the address is refused before a request
  // is sent.
  EXPECT_EQ(u.state(), UpdateState::failed(Updater::downloadFailedText()));
}


// A server on 127.0.0.1 whose paths the test answers itself: to stall, to send too much, or to
// hold a reply back. Several requests may come over one connection.
struct ScriptedServer {
  using Route = std::function<void(QTcpSocket*)>;
  ScriptedServer() {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          // Each connection has its own buffer, because a request may come in several pieces and
          // one read may hold more than one request.
          QByteArray& pending = buffers[s];
          pending += s->readAll();
          // A blank line ends a request's headers, and the loop goes on while the buffer holds a
          // complete one. From "GET /r.sig HTTP/1.1" the second word, "/r.sig", picks the route.
          // Bodies are not looked for, so this serves GET requests.
          for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
            const QList<QByteArray> line = pending.left(pending.indexOf("\r\n")).split(' ');
            pending.remove(0, end + 4);
            const QString path = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
            const auto route = routes.find(path);
            if (route == routes.end()) {
              // The zero length tells the client that the answer is complete, so it fails at once
              // instead of waiting for more.
              s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            } else {
              route->second(s);
            }
          }
        });
      }
    });
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
  static QByteArray head(qint64 length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
  }
  static Route body(const QByteArray& data) {
    return [data](QTcpSocket* s) { s->write(head(data.size()) + data); };
  }
  // Headers and the first bytes of `length`, then nothing more.
  static Route stall(qint64 length) {
    // Sends a tenth of the promised length, at most 1000 bytes: 500 of 5000, 1000 of 100000, 6 of
    // 64. Data has begun to flow in each case, so it is the silence afterwards that has to end the
    // request.
    return [length](QTcpSocket* s) { s->write(head(length) + QByteArray(std::min<qint64>(length / 10, 1000), 'x')); };
  }
  // `data` in `pieces` parts, `gapMs` apart: slow, but never quiet for long.
  static Route trickle(const QByteArray& data, int pieces, int gapMs) {
    return [=](QTcpSocket* s) {
      s->write(head(data.size()));
      auto* timer = new QTimer(s);
      // Shared, because the handler captures by value: the count has to outlive this function and
      // change from one tick to the next.
      auto sent = std::make_shared<int>(0);
      QObject::connect(timer, &QTimer::timeout, s, [=] {
        const qsizetype piece = data.size() / pieces;
        // The last part takes everything that is left, so no bytes are lost when the size does not
        // divide evenly: 10 bytes in 3 parts go out as 3, 3 and 4.
        s->write(data.mid(*sent * piece, *sent + 1 == pieces ? -1 : piece));
        if (++*sent == pieces) timer->stop();
      });
      timer->start(gapMs);
    };
  }
  // A body with no length that never ends.
  static Route endless() {
    return [](QTcpSocket* s) {
      s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      auto more = [s] {
        // Adds 64 KiB at a time while less than 1 MiB waits to be sent, so the server's own memory
        // stays bounded. Each completed write calls it again, and it stops once the client has
        // disconnected.
        if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < (1 << 20)) s->write(QByteArray(1 << 16, ' '));
      };
      QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
      more();
    };
  }
  QByteArray feed() const {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("tag_name"), QStringLiteral("v2.0.0")},
                           {QStringLiteral("assets"),
                            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("orvanel.tar.gz")},
                                                   {QStringLiteral("browser_download_url"), url(QStringLiteral("/r.tar.gz"))}},
                                       QJsonObject{{QStringLiteral("name"), QStringLiteral("orvanel.tar.gz.sig")},
                                                   {QStringLiteral("browser_download_url"), url(QStringLiteral("/r.sig"))}}}}})
        .toJson();
  }
  QTcpServer server;
  std::map<QString, Route> routes;
  std::map<QTcpSocket*, QByteArray> buffers;
};

// Borrows the prefix and the temporary directory from InstallFixture but uses an updater and
// server of its own; the inner fixture's updater and server stay unset.
struct NetworkFixture {
  NetworkFixture() {
    settings = std::make_unique<QSettings>(f.dir.filePath(QStringLiteral("net.ini")), QSettings::IniFormat);
    UpdateSettings s{QUrl(server.url(QStringLiteral("/latest.json"))), QStringLiteral("orvanel.tar.gz"), publicKey(),
                     QStringLiteral("0.1.0"), f.root};
    updater = std::make_unique<Updater>(s, *settings);
    // One second of silence ends a request here, so cases that stall finish quickly. Tests may set
    // another limit before they call run().
    updater->transferTimeoutMs = 1000;
    updater->relaunch = [this](const QString& program) { relaunched = program; };
    updater->reveal = [](const QString&) {};
  }
  // The menu check, and the install when it offers one; the state it ends in.
  UpdateState run() {
    updater->check(true);
    (void)QTest::qWaitFor([&] { return updater->state().kind != UpdateState::Kind::checking; }, 10000);
    // A check that failed skips the install, and the wait below then returns at once because the
    // state is already failed.
    if (updater->state().kind == UpdateState::Kind::available) updater->install();
    (void)QTest::qWaitFor([&] {
      return !relaunched.isEmpty() || updater->state().kind == UpdateState::Kind::failed;
    }, 10000);
    return updater->state();
  }
  InstallFixture f;
  ScriptedServer server;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<Updater> updater;
  QString relaunched;
};

// A server that goes quiet, or answers without end, fails the step instead of holding the pill at
// one figure or filling memory.
TEST(UpdaterNetworkTest, AStalledOrEndlessAnswerFails) {
  struct Case {
    const char* name;
    QString path;
    ScriptedServer::Route route;
    UpdateState want;
    int timeoutMs = 1000;
  };
  // The trickled download sends 8 parts 300 ms apart, about 2400 ms in all. That is longer than
  // its 1500 ms limit, yet no gap comes near it, so the limit must count silence and not total
  // time. The endless answers never go silent, so a cap on size has to stop them.
  const Case cases[] = {
      {"release record stalls", QStringLiteral("/latest.json"), ScriptedServer::stall(5000),
       UpdateState::failed(Updater::timedOutText())},
      {"download stalls", QStringLiteral("/r.tar.gz"), ScriptedServer::stall(100000),
       UpdateState::failed(Updater::timedOutText())},
      {"signature stalls", QStringLiteral("/r.sig"), ScriptedServer::stall(64),
       UpdateState::failed(Updater::timedOutText())},
      // Slower in all than the timeout, but never silent that long: it arrives whole, and only
      // then fails its (made up) signature.
      {"download trickles", QStringLiteral("/r.tar.gz"), ScriptedServer::trickle(QByteArray(100000, 'r'), 8, 300),
       UpdateState::failed(Updater::badSignatureText()), 1500},
      {"release record without end", QStringLiteral("/latest.json"), ScriptedServer::endless(),
       UpdateState::failed(Updater::unreachableText())},
      {"signature without end", QStringLiteral("/r.sig"), ScriptedServer::endless(),
       UpdateState::failed(Updater::downloadFailedText())},
  };
  for (const Case& c : cases) {
    NetworkFixture n;
    n.server.routes[QStringLiteral("/latest.json")] = ScriptedServer::body(n.server.feed());
    n.server.routes[QStringLiteral("/r.tar.gz")] = ScriptedServer::body(QByteArray(100000, 'r'));
    n.server.routes[QStringLiteral("/r.sig")] = ScriptedServer::body(QByteArray(64, 's'));
    // The three routes above form an exchange that works up to the signature check. Replacing one
    // of them leaves a single step misbehaving in each case.
    n.server.routes[c.path] = c.route;
    n.updater->transferTimeoutMs = c.timeoutMs;
    EXPECT_EQ(n.run(), c.want) << c.name << ": " << n.updater->state().message.toStdString();
    EXPECT_TRUE(n.relaunched.isEmpty()) << c.name;
    EXPECT_EQ(readAll(n.f.root + QStringLiteral("/share/orvanel/marker")), "old") << c.name;
  }
}

// A check during a download offers the release again; installing it then starts over, and the
// first download's late bytes never land in the second one's file.
TEST(UpdaterNetworkTest, InstallingAgainDuringADownloadStartsOverCleanly) {
  NetworkFixture n;
  const QString tree = n.f.dir.filePath(QStringLiteral("tree"));
  makeTree(tree, QStringLiteral("2.0.0"), "new");
  const QString tarball = makeRelease(tree, n.f.dir.filePath(QStringLiteral("r.tar.gz")));
  sign(tarball);
  const QByteArray release = readAll(tarball);
  // The first request is left waiting on purpose, so the fixture's one-second limit gives way to
  // the updater's normal one. Otherwise a timeout could end it before the second install does.
  n.updater->transferTimeoutMs = Updater::kTransferTimeoutMs;
  n.server.routes[QStringLiteral("/latest.json")] = ScriptedServer::body(n.server.feed());
  n.server.routes[QStringLiteral("/r.sig")] = ScriptedServer::body(readAll(tarball + QStringLiteral(".sig")));
  // The first request gets half the release and waits; the second sends the first one's rest,
  // then the whole release.
  QPointer<QTcpSocket> first;
  n.server.routes[QStringLiteral("/r.tar.gz")] = [&](QTcpSocket* s) {
    if (!first) {
      first = s;
      s->write(ScriptedServer::head(release.size()) + release.left(release.size() / 2));
      return;
    }
    // If the first connection is still open, its missing half goes out just before the second
    // answer. That is the moment when bytes of the old download could get into the new file.
    if (first && first->state() == QAbstractSocket::ConnectedState) first->write(release.mid(release.size() / 2));
    s->write(ScriptedServer::head(release.size()) + release);
  };
  n.updater->check(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return n.updater->state().kind == UpdateState::Kind::available; }, 10000));
  n.updater->install();
  // Progress above zero shows that the first half is arriving, so the next check really falls
  // within a download.
  ASSERT_TRUE(QTest::qWaitFor([&] { return n.updater->state().fraction > 0; }, 10000));
  n.updater->check(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return n.updater->state().kind == UpdateState::Kind::available; }, 10000));
  n.updater->install();
  (void)QTest::qWaitFor([&] { return !n.relaunched.isEmpty() || n.updater->state().kind == UpdateState::Kind::failed; },
                        10000);
  // The release was accepted, so the file matched its signature. A single stray byte from the
  // first download would have ended in a failure instead.
  EXPECT_EQ(n.relaunched, n.f.root + QStringLiteral("/bin/orvanel")) << n.updater->state().message.toStdString();
  EXPECT_EQ(readAll(n.f.root + QStringLiteral("/share/orvanel/marker")), "new");
}

}  // namespace
}  // namespace orvanel
