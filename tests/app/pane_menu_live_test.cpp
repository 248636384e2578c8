// The context menu, inline images, the image viewer, output watchers and routing rules against a
// real shell on a real pty: what the shell prints and where it cds decide.
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agents/agent_services.hpp"
#include "agents_fakes.hpp"
#include "live_support.hpp"
#include "model/routing_rules.hpp"
#include "pane/image_peek_overlay.hpp"
#include "pane/kel_engine.hpp"
#include "pane/pane_context_menu.hpp"
#include "pane/pane_images.hpp"
#include "window/chrome_theme.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::ManualClock;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

// The program's model: its support folder holds one routing rule, Downloads is a folder of the
// quiet home, and the agent services count watcher hits on every drawn frame.
struct RoutedApp {
  // The order matters: the rules file and the folder settings are on disk before the model is
  // built from the support folder, and the panes are connected before the agent services take the
  // model. The surfaces member already exists when this body runs, so the model can be given it
  // here.
  RoutedApp() {
    const QString home = LiveEnvironment::get().home();
    support = home + QStringLiteral("/.local/share/orvanel-routed");
    QDir().mkpath(support);
    QFile rules(RoutingRules::file(support));
    rules.open(QIODevice::WriteOnly);
    rules.write(R"([{"prefix":"~/code","folder":"Work"}])");
    rules.close();
    QDir().mkpath(home + QStringLiteral("/.config"));
    QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
    dirs.open(QIODevice::WriteOnly);
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    dirs.close();
    // Qt looks for user-dirs.dirs under this variable when it is asked for the download folder, so
    // saves land in the test's home and not in the folder of the user who runs the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    settings = std::make_unique<QSettings>(home + QStringLiteral("/routed.ini"), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, surfaces, support);
    connectPanesToModel(*model);
    agents = std::make_unique<AgentServices>(*model, *settings);
  }
  // Built on the first call and never deleted, so no destructor runs at process exit. The tests of
  // one process share this model, which is why they compare with an earlier count or look a
  // watcher up by its id.
  static RoutedApp& get() {
    static RoutedApp* app = new RoutedApp();
    return *app;
  }
  QString support;
  std::unique_ptr<QSettings> settings;
  SurfaceRegistry surfaces;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AgentServices> agents;
};

class PaneMenuLive : public ::testing::Test {
 protected:
  void SetUp() override { RoutedApp::get(); }
  // The hooks go first, because those set by a test hold references to locals that no longer
  // exist. The windows are dropped before their sessions are shut down, so no window is left
  // showing a pane whose shell has ended.
  void TearDown() override {
    PaneMenuHooks::shared().canForkPane = nullptr;
    PaneMenuHooks::shared().canForkFromCheckpoint = nullptr;
    PaneMenuHooks::shared().popOut = nullptr;
    // The model outlives the test, so an image left open in it would still be open for the next
    // one.
    model().setImagePeek(std::nullopt);
    windows_.clear();
    for (auto& s : sessions_) s->shutdown();
  }
  AppModel& model() { return *RoutedApp::get().model; }
  // Without an argument the pane belongs to a fresh terminal that the model did not create; the
  // routing test passes terminals from the model instead. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value, so a failed start is recorded and the
  // session still returned.
  std::shared_ptr<PanelSession> started(std::shared_ptr<TerminalItem> terminal = nullptr) {
    if (!terminal) terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    auto s = RoutedApp::get().surfaces.session(terminal->focusedPanelID(), terminal);
    sessions_.push_back(s);
    windows_.push_back(std::make_unique<PaneWindow>(s, QSize(800, 600)));
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    EXPECT_TRUE(waitForPrompt(*s));
    return s;
  }
  // The middle of a cell, counted from zero, so that rounding cannot move the point into a
  // neighbour. With a padding of 4 and a cell width of 8, column 2 gives x = 4 + 8 * 2.5 = 24.
  static QPointF cellPoint(PanelSession& s, int line, int column) {
    const PanelSession::CellSize m = s.cellSize();
    return {m.padding + m.width * (column + 0.5), m.padding + m.height * (line + 0.5)};
  }
  // Separators become "-", so a comparison also checks how the items are grouped, not only which
  // ones there are.
  static QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
  static PaneContextMenu& menuOf(PanelSession& s) { return *s.hostView()->contextMenu(); }
  // Builds a menu without showing it and deletes it again. Every call therefore asks the fork
  // hooks anew, and a point with no menu gives "(none)", which differs from a menu with no items.
  static QStringList menuAt(PanelSession& s, QPointF p) {
    std::unique_ptr<QMenu> menu(menuOf(s).menuFor(p));
    return menu ? titles(menu.get()) : QStringList{QStringLiteral("(none)")};
  }
  // Works on a newly built menu, so it acts on the state of this moment, not on a menu read
  // earlier. The title must match the whole item text, and a missing item fails the test without
  // stopping it. The point must be one that has a menu.
  static void trigger(PanelSession& s, QPointF p, const QString& title) {
    std::unique_ptr<QMenu> menu(menuOf(s).menuFor(p));
    for (QAction* a : menu->actions()) {
      if (a->text() == title) return a->trigger();
    }
    ADD_FAILURE() << "no item " << qPrintable(title);
  }
  // Prints a PNG of `size` pixels through the kitty graphics protocol over `cells` columns and 2 rows.
  static void printImage(PanelSession& s, QColor color, QSize size = QSize(8, 6), int cells = 4) {
    // The size in pixels and the size in cells are independent: the default 8 by 6 image is drawn
    // over 4 columns and 2 rows. Images should stay small, since the data goes out as one piece
    // and the protocol limits a piece to 4096 bytes.
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The typed line holds the escapes as plain text; only the shell's printf turns \033 into ESC
    // and the doubled backslash into the single one that ends the sequence. The image data is an
    // argument for %s, so it is never read as a format. The echo moves the next prompt off the
    // image's row.
    s.sendText("printf '\\033_Ga=T,f=100,c=" + QByteArray::number(cells) + ",r=2;%s\\033\\\\' " + png.toBase64() +
               "; echo\n");
  }
  // Waits for exactly this many images and returns the last one. After a timeout the failure is
  // recorded and whatever is there is still returned, or nothing if there is none, so callers
  // assert on the result.
  static std::optional<ResolvedImage> waitForImages(PanelSession& s, size_t count) {
    EXPECT_TRUE(waitFor([&] { return resolvedImages(s).size() == count; })) << resolvedImages(s).size();
    auto images = resolvedImages(s);
    return images.empty() ? std::nullopt : std::optional<ResolvedImage>(images.back());
  }

  std::vector<std::shared_ptr<PanelSession>> sessions_;
  std::vector<std::unique_ptr<PaneWindow>> windows_;
};

// The menu never waits for git: the fork items stand disabled until its answer, which enables
// them in the open menu or takes them away.
TEST_F(PaneMenuLive, TheForkItemsWaitDisabledForGitsAnswer) {
  auto s = started();
  // Answers the test has yet to give. Returning nullopt from the hook means that the answer is not
  // known yet and will come through the stored callback.
  std::vector<std::function<void(bool)>> pending;
  PaneMenuHooks::shared().canForkPane = [&](const QUuid&, std::function<void(bool)> answered) -> std::optional<bool> {
    pending.push_back(std::move(answered));
    return std::nullopt;
  };
  // This hook says yes at once, yet its item must still start disabled: both fork items depend on
  // the answer about the repository.
  PaneMenuHooks::shared().canForkFromCheckpoint = [](const QUuid&) { return true; };
  const QStringList all{QStringLiteral("Fork Pane to Worktree…"), QStringLiteral("Fork from Checkpoint…"),
                        QStringLiteral("-"), QStringLiteral("Pop Out Panel")};
  auto enabled = [](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->isEnabled()) out << a->text();
    }
    return out;
  };
  for (const bool inRepository : {true, false}) {
    std::unique_ptr<QMenu> menu(menuOf(*s).menuFor(cellPoint(*s, 0, 0)));
    // popup() returns immediately, where exec() would block here, so the answer can be given while
    // the menu is open.
    menu->popup(s->hostView()->mapToGlobal(QPoint(10, 10)));
    ASSERT_EQ(titles(menu.get()), all);
    EXPECT_EQ(enabled(menu.get()), QStringList{QStringLiteral("Pop Out Panel")});
    // One menu asks exactly once. The list is emptied after each round, so the count holds for the
    // next menu too.
    ASSERT_EQ(pending.size(), 1u);
    pending.back()(inRepository);
    pending.clear();
    // Lets work queued by the answer run before the open menu is read again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());
    if (inRepository) {
      EXPECT_EQ(titles(menu.get()), all);
      // Index 2 of the full list is the separator, which the enabled list leaves out; the two
      // slices join items 0, 1 and 3.
      EXPECT_EQ(enabled(menu.get()), all.mid(0, 2) + all.mid(3));
    } else {
      // The separator goes together with the fork items, so the menu does not begin with a stray
      // line.
      EXPECT_EQ(titles(menu.get()), QStringList{QStringLiteral("Pop Out Panel")});
    }
    menu->close();
  }
  // An answer that comes after the menu has gone touches nothing.
  {
    // The menu is deleted at the end of this block while its callback stays in the list, which
    // makes the call below the late answer. Nothing is expected of that call except that it
    // returns.
    std::unique_ptr<QMenu> menu(menuOf(*s).menuFor(cellPoint(*s, 0, 0)));
    ASSERT_EQ(pending.size(), 1u);
  }
  pending.back()(true);
}

TEST_F(PaneMenuLive, TheTextMenuOffersWhatIsUnderThePointerAndSelected) {
  auto s = started();
  // The first menu asks git about the pane's directory; one built after the answer knows it.
  EXPECT_TRUE(waitFor([&] { return menuAt(*s, cellPoint(*s, 0, 0)) == QStringList{QStringLiteral("Pop Out Panel")}; }))
      << "outside a repository, with no selection and no link";

  s->sendText("printf '  npm test  \\nsecond line\\nsee https://example.com/x.\\n'\n");
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("see https://example.com/x.")) >= 0; }));
  const QStringList rows = s->visibleTextRows();
  // The row is looked up without the two trailing blanks that printf wrote after the text.
  const int npm = rowEqualTo(rows, QStringLiteral("  npm test"));
  const int link = rowEqualTo(rows, QStringLiteral("see https://example.com/x."));
  // "see " fills columns 0 to 3 and the link starts at column 4, so column 8 lies on the "s" of
  // "https". The full stop that ends the sentence is not part of the link, as the copied text
  // shows.
  EXPECT_EQ(menuAt(*s, cellPoint(*s, link, 8)),
            (QStringList{QStringLiteral("Open example.com"), QStringLiteral("Copy Link"), QStringLiteral("-"),
                         QStringLiteral("Pop Out Panel")}));
  trigger(*s, cellPoint(*s, link, 8), QStringLiteral("Copy Link"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/x"));

  // The selection runs over two rows, from the blanks before "npm" to the end of "second". The
  // watch item below takes only the first line, trimmed to "npm test".
  kel_surface_selection_begin(s->surface(), npm, 0, KEL_SELECTION_SIMPLE, false);
  kel_surface_selection_update(s->surface(), npm + 1, 5, true);
  bool forkAsked = false;
  QUuid poppedOut;
  // Answers at once, so the callback is not used and the fork items are enabled from the start.
  // The assignment is also the result: yes for this pane's id and no for any other.
  PaneMenuHooks::shared().canForkPane = [&](const QUuid& id, const std::function<void(bool)>&) -> std::optional<bool> {
    return forkAsked = id == s->panelID;
  };
  PaneMenuHooks::shared().canForkFromCheckpoint = [](const QUuid&) { return true; };
  PaneMenuHooks::shared().popOut = [&](const QUuid& id) { poppedOut = id; };
  // The pointer is on the first cell, away from the selected rows: the watch item follows the
  // selection, not the place of the click.
  EXPECT_EQ(menuAt(*s, cellPoint(*s, 0, 0)),
            (QStringList{QStringLiteral("Watch for “npm test”"), QStringLiteral("-"), QStringLiteral("Fork Pane to Worktree…"),
                         QStringLiteral("Fork from Checkpoint…"), QStringLiteral("-"), QStringLiteral("Pop Out Panel")}));
  EXPECT_TRUE(forkAsked);
  trigger(*s, cellPoint(*s, 0, 0), QStringLiteral("Pop Out Panel"));
  EXPECT_EQ(poppedOut, s->panelID);
  const size_t before = model().watchers().size();
  trigger(*s, cellPoint(*s, 0, 0), QStringLiteral("Watch for “npm test”"));
  ASSERT_EQ(model().watchers().size(), before + 1);
  EXPECT_EQ(model().watchers().back().pattern, QStringLiteral("npm test"));
  EXPECT_EQ(model().watchers().back().terminalID, s->terminal->id());

  // A right click the program does not take pops the menu up.
  QContextMenuEvent event(QContextMenuEvent::Mouse, cellPoint(*s, 0, 0).toPoint(),
                          s->hostView()->mapToGlobal(cellPoint(*s, 0, 0).toPoint()));
  // The event is handled before sendEvent returns, so the menu can be looked for right away among
  // the children of the host view.
  QCoreApplication::sendEvent(s->hostView(), &event);
  auto* shown = s->hostView()->findChild<QMenu*>();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->isVisible());
  shown->close();
}

// A menu shows a lone '&' as the underline of the next letter and "&&" as one '&'.
TEST_F(PaneMenuLive, TheWatchItemShowsTheSelectedTextAsItIs) {
  auto s = started();
  // The quotes keep the shell from acting on the ampersands. The echoed command also contains the
  // text, but the search wants a row that equals it, so only the output matches.
  s->sendText("clear; printf '%s\\n' 'make && make test & echo'\n");
  const QString line = QStringLiteral("make && make test & echo");
  int row = -1;
  ASSERT_TRUE(waitFor([&] { return (row = rowEqualTo(s->visibleTextRows(), line)) >= 0; }));
  // A selection by lines covers the whole row from this one point, with no update call.
  kel_surface_selection_begin(s->surface(), row, 0, KEL_SELECTION_LINES, false);
  std::unique_ptr<QMenu> menu(menuOf(*s).menuFor(cellPoint(*s, row, 0)));
  ASSERT_TRUE(menu);
  // value(0) gives null for an empty menu, which the next check reports, where indexing would be
  // undefined.
  QAction* watch = menu->actions().value(0);
  ASSERT_TRUE(watch);
  // iconText() is the item's text with the menu's ampersand marks resolved. To read "make && make"
  // here, the item has to hold "make &&&& make"; the pattern checked below must be the plain text,
  // with nothing doubled.
  EXPECT_EQ(watch->iconText().toStdString(), "Watch for “make && make test & echo”");
  const size_t before = model().watchers().size();
  watch->trigger();
  ASSERT_EQ(model().watchers().size(), before + 1);
  EXPECT_EQ(model().watchers().back().pattern, line);
}

TEST_F(PaneMenuLive, AnImageHasItsOwnMenuAndSavesAPngToDownloads) {
  auto s = started();
  s->sendText("echo https://example.com/under-the-image\n");
  printImage(*s, QColor(200, 30, 40));
  const auto image = waitForImages(*s, 1);
  ASSERT_TRUE(image);
  // The resolved image keeps its own pixels, 8 by 6, whatever number of cells it is drawn over.
  EXPECT_EQ(image->image.size(), QSize(8, 6));
  EXPECT_EQ(image->image.pixelColor(0, 0), QColor(200, 30, 40));
  const QPointF middle = image->rect.center();
  EXPECT_EQ(menuAt(*s, middle), (QStringList{QStringLiteral("Copy Image"), QStringLiteral("Save to Downloads"),
                                             QStringLiteral("Open in Preview")}));
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // An ASSERT, because the steps below write and delete files in this folder and must not go on if
  // it lies outside the test's home.
  ASSERT_TRUE(downloads.startsWith(LiveEnvironment::get().home())) << qPrintable(downloads);
  trigger(*s, middle, QStringLiteral("Save to Downloads"));
  trigger(*s, middle, QStringLiteral("Save to Downloads"));
  const QStringList saved = QDir(downloads).entryList({QStringLiteral("Orvanel Image *.png")}, QDir::Files, QDir::Name);
  ASSERT_EQ(saved.size(), 2) << "a second save in the same second gets its own name";
  QProcess file;
  // An outside program reads the saved bytes, so the check does not rest on Qt reading back what
  // Qt wrote. The -b leaves the file name out of the answer.
  file.start(QStringLiteral("file"), {QStringLiteral("-b"), QDir(downloads).filePath(saved.front())});
  file.waitForFinished();
  EXPECT_TRUE(file.readAllStandardOutput().startsWith("PNG image data, 8 x 6"));

  QUrl opened;
  // Stands in for the desktop's opener, so no program starts. The comma expression stores the
  // address and then returns true for success.
  ImageActions::opener = [&](const QUrl& url) { return opened = url, true; };
  trigger(*s, middle, QStringLiteral("Open in Preview"));
  EXPECT_TRUE(opened.isLocalFile() && QFile::exists(opened.toLocalFile()));
  QFile::remove(opened.toLocalFile());
  trigger(*s, middle, QStringLiteral("Copy Image"));
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(8, 6));
  // Removes the saved files, so a later run in the same home finds exactly its own two.
  for (const QString& name : saved) QFile::remove(QDir(downloads).filePath(name));
}

TEST_F(PaneMenuLive, ClickingAnImageOpensTheViewerThatStepsAndCloses) {
  auto s = started();
  printImage(*s, Qt::green, QSize(10, 10), 3);
  // The widths differ, 10 and 12 pixels, so the size of the frame checked below tells which image
  // the viewer shows.
  printImage(*s, Qt::blue, QSize(12, 10), 3);
  const auto second = waitForImages(*s, 2);
  ASSERT_TRUE(second);

  QWidget host;
  host.resize(900, 700);
  QPointer<ImagePeekOverlay> overlay;
  // Called with the viewer when one is to be shown, and with null when there is none. The pointer
  // is stored before the null check, so it is cleared as well.
  followImagePeek(model(), &host, [&](QWidget* shown) {
    overlay = static_cast<ImagePeekOverlay*>(shown);
    if (!shown) return;
    shown->setParent(&host);
    shown->setGeometry(host.rect());
    shown->show();
  });
  host.show();
  const QPointF p = second->rect.center();
  // The image's rectangle is in the coordinates of the surface view, while the click is sent to
  // the host view around it.
  const QPointF in = s->surfaceView()->mapTo(s->hostView(), p);
  QTest::mouseClick(s->hostView(), Qt::LeftButton, {}, in.toPoint());
  ASSERT_TRUE(model().imagePeek());
  EXPECT_EQ(model().imagePeek()->images.size(), 2u);
  EXPECT_EQ(model().imagePeek()->index, 1) << "the clicked image, second in reading order";
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->counterText(), QStringLiteral("2 of 2"));
  // The opening runs on the animation clock, which a loaded machine ticks late.
  EXPECT_TRUE(waitFor([&] { return overlay->progress() == 1; })) << overlay->progress();
  // The clicked image is 12 by 10, which doubles to 24 by 20 and fits easily into the 900 by 700
  // host.
  EXPECT_EQ(overlay->imageFrame().size(), QSizeF(24, 20)) << "twice its pixel size";

  // The viewer's keys come first wherever the focus is; others pass.
  auto press = [&](int key) {
    // The events go to the terminal's view, not to the viewer, to show that the viewer gets them
    // first. Space carries its text, because without it a key that slipped through would type
    // nothing and go unnoticed.
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QCoreApplication::sendEvent(s->hostView(), &e);
  };
  press(Qt::Key_Right);
  EXPECT_EQ(model().imagePeek()->index, 0) << "right on the last wraps to the first";
  EXPECT_EQ(overlay->counterText(), QStringLiteral("1 of 2"));
  // Left on the first image wraps to the last, from index 0 back to 1.
  press(Qt::Key_Left);
  EXPECT_EQ(model().imagePeek()->index, 1);
  press(Qt::Key_Space);
  EXPECT_TRUE(model().imagePeek()) << "closing takes its animation first";
  ASSERT_TRUE(waitFor([&] { return !model().imagePeek(); }, 2000));
  s->sendText("echo after\n");
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("after")) >= 0; }));
  const QStringList rows = s->visibleTextRows();
  // The prompt ends in "$ ", so a space that had reached the shell would stand as a second blank
  // before "echo after".
  EXPECT_TRUE(rows.filter(QStringLiteral("$  echo after")).isEmpty()) << "the space went to the viewer, not to the shell";
}

// The model's clock moved by the test, and the rows the watcher scanner was last shown of one
// pane, read after it scanned each frame: so the 2 s rule holds however late a loaded machine draws.
class ScannedPane {
 public:
  // Keeps the frame handler already in place and wraps it. The new handler and the model both
  // refer to members of this object, so it must stay where it is and live for as long as they are
  // in use.
  ScannedPane(AppModel& model, const QUuid& panelID) : model_(model), scan_(KelEngine::shared().onFrame) {
    model_.setClock(clock);
    KelEngine::shared().onFrame = [this, panelID](PanelSession& session) {
      // Scan first, then store the rows: once a test finds a text in them, the hits of that frame
      // are already counted. In the other order a test could read the count too early.
      scan_(session);
      if (session.panelID == panelID) rows = session.visibleReadableRows();
    };
  }
  // Puts back the handler and the system clock before the members they refer to are destroyed. A
  // failed ASSERT leaves the test early but still runs this.
  ~ScannedPane() {
    KelEngine::shared().onFrame = scan_;
    model_.setClock(Clock::system());
  }
  bool showed(const QString& text) { return waitFor([&] { return rowEqualTo(rows, text) >= 0; }); }

  ManualClock clock;
  QStringList rows;

 private:
  AppModel& model_;
  const std::function<void(PanelSession&)> scan_;
};

TEST_F(PaneMenuLive, WatchersCountRealOutputAtMostOnceEveryTwoSeconds) {
  auto s = started();
  ScannedPane scan(model(), s->panelID);
  ManualClock& clock = scan.clock;
  auto scannedRow = [&](const char* text) { return scan.showed(QString::fromLatin1(text)); };

  // Capitals here and small letters in the output: the match ignores case.
  model().addWatcher(QStringLiteral("NEEDLE"), s->terminal->id());
  const QUuid id = model().watchers().back().id;
  // Looked up by id, since the shared model may hold other watchers. -1 means the watcher is gone,
  // which a count of 0 would hide.
  auto hits = [&] {
    for (const Watcher& w : model().watchers()) {
      if (w.id == id) return w.hits;
    }
    return -1;
  };
  QTemporaryDir turns;
  // Opening the file creates it, and the temporary object closes it at once. The shell loop polls
  // for this file before it prints line i, so each line appears only after the clock has been
  // moved.
  auto turn = [&](int i) { QFile(turns.filePath(QString::number(i))).open(QIODevice::WriteOnly); };
  // The typed command line holds no "needle"; the first line counts even when it reaches the
  // screen in the same frame as the command line.
  s->sendText(QStringLiteral("n=need; for i in 1 2 3; do [ $i = 1 ] || until [ -e '%1/'$i ]; do sleep 0.02; done; "
                             "echo ${n}le $i; done; echo done\n")
                  .arg(turns.path())
                  .toUtf8());
  ASSERT_TRUE(scannedRow("needle 1"));
  EXPECT_EQ(hits(), 1);
  clock.advance(1500);
  turn(2);
  ASSERT_TRUE(scannedRow("needle 2"));
  EXPECT_EQ(hits(), 1) << "1.5 s after the last hit";
  // 1500 + 500 = 2000 ms since the counted hit: the limit is inclusive, so exactly two seconds is
  // enough.
  clock.advance(500);
  turn(3);
  // "done" is printed after "needle 3", so when it has been scanned the third line has been too.
  ASSERT_TRUE(scannedRow("done"));
  EXPECT_EQ(hits(), 2) << "2 s after the last hit";

  model().clearWatcherHits(s->terminal->id());
  // The last hit was counted at 2000 ms on this clock, so 1999 more is still too soon, and the
  // single millisecond added below reaches the limit. The shell still has n from the first
  // command, so the typed lines do not contain the word.
  clock.advance(1999);
  s->sendText("echo ${n}le again\n");
  ASSERT_TRUE(scannedRow("needle again"));
  EXPECT_EQ(hits(), 0) << "cleared hits keep the time of the last one, under 2 s ago";
  clock.advance(1);
  s->sendText("echo ${n}le once more\n");
  ASSERT_TRUE(scannedRow("needle once more"));
  EXPECT_EQ(hits(), 1);
  model().removeWatcher(id);
}

TEST_F(PaneMenuLive, ScrollingBackOverOldMatchesCountsNoHit) {
  auto s = started();
  ScannedPane scan(model(), s->panelID);
  ManualClock& clock = scan.clock;
  auto scannedRow = [&](const QString& text) { return scan.showed(text); };

  // Matches scroll up into the history before the watcher exists.
  s->sendText("n=need; for i in $(seq 200); do echo ${n}le $i; done; echo done\n");
  ASSERT_TRUE(scannedRow(QStringLiteral("done")));
  // The screen is full of matching rows at this point, and none of them may count, since they were
  // there before the watcher.
  model().addWatcher(QStringLiteral("needle"), s->terminal->id());
  const QUuid id = model().watchers().back().id;
  auto hits = [&] {
    for (const Watcher& w : model().watchers()) {
      if (w.id == id) return w.hits;
    }
    return -1;
  };
  // Each step is far past the 2 s, so a row counted wrongly shows as a hit.
  for (int lines : {60, 60, -120}) {
    clock.advance(10000);
    const QStringList before = scan.rows;
    kel_surface_scroll(s->surface(), lines);
    // Waits until the scanner has seen the scrolled view; otherwise the count would be read before
    // the rows it is about. The steps 60, 60 and -120 add up to zero, so the view ends at the
    // bottom again.
    ASSERT_TRUE(waitFor([&] { return scan.rows != before; })) << lines;
    EXPECT_EQ(hits(), 0) << "rows brought into view by a scroll of " << lines;
  }
  ASSERT_TRUE(scannedRow(QStringLiteral("done")));
  clock.advance(10000);
  s->sendText("echo ${n}le new\n");
  ASSERT_TRUE(scannedRow(QStringLiteral("needle new")));
  EXPECT_EQ(hits(), 1) << "new output at the bottom still counts";
  model().removeWatcher(id);
}

TEST_F(PaneMenuLive, AWatcherCountsTheFirstOutputThatFollowsIt) {
  auto s = started();
  // The command line is on screen before the watcher exists; its output, held back until the
  // watcher is there, is then the first frame the watcher sees.
  QTemporaryDir dir;
  const QString go = dir.filePath(QStringLiteral("go"));
  s->sendText(QStringLiteral("n=need; until [ -e '%1' ]; do sleep 0.05; done; echo ${n}le\n").arg(go).toUtf8());
  // The loop has to be visible before the watcher is added, or the command line itself could be
  // part of what it sees first.
  ASSERT_TRUE(waitFor([&] { return !s->visibleTextRows().filter(QStringLiteral("until [")).isEmpty(); }));
  model().addWatcher(QStringLiteral("needle"), s->terminal->id());
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s->visibleTextRows(), QStringLiteral("needle")) >= 0; }));
  // The rows are read straight from the pane here, possibly before the frame is scanned. The pause
  // gives the scan time, and would also let a second, wrong hit show.
  QTest::qWait(100);
  ASSERT_EQ(model().watchers().size(), 1u);
  EXPECT_EQ(model().watchers().front().hits, 1);
}

// What the screen shows of wide characters and accents is what a watcher and a link see: the
// second halves of wide characters are no spaces in the text, and an accent stays on its letter.
TEST_F(PaneMenuLive, WideCharactersAndAccentsAreWatchedAndLinkedAsShown) {
  auto s = started();
  // The command line holds only escapes, none of the text it prints.
  const QByteArray print = "printf 'build \\u4e2d\\u6587 ok cafe\\u0301 https://cafe\\u0301.example.com/x\\n'\n";
  s->sendText(print);
  // Finds the last row that starts with "build ", or -1. The typed command starts with the prompt
  // and does not match, and taking the last one lets the second print be told from the first.
  auto printed = [&] {
    const QStringList rows = s->visibleTextRows();
    int at = -1;
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].startsWith(QStringLiteral("build "))) at = i;
    }
    return at;
  };
  ASSERT_TRUE(waitFor([&] { return printed() >= 0; }));
  const int row = printed();

  // "build " is six cells, each wide character two: the selection runs from 中 to the accented e.
  kel_surface_selection_begin(s->surface(), row, 6, KEL_SELECTION_SIMPLE, false);
  // Columns 6 to 9 hold the two wide characters, 10 a blank, 11 and 12 "ok", 13 a blank and 14 to
  // 17 "cafe", whose accent takes no cell of its own. Column 17 is therefore the accented e.
  kel_surface_selection_update(s->surface(), row, 17, true);
  // The accent is a separate character after the e, as printed. The comparison is exact, so a
  // pattern that joined the two into one character would fail.
  const QString pattern = QString::fromUtf8("\u4e2d\u6587 ok cafe\u0301");
  trigger(*s, cellPoint(*s, 0, 0), QStringLiteral("Watch for “") + pattern + QStringLiteral("”"));
  ASSERT_FALSE(model().watchers().empty());
  const QUuid id = model().watchers().back().id;
  EXPECT_EQ(model().watchers().back().pattern, pattern);
  s->sendText(print);
  // The second copy stands below the first, so a larger row number means that new output has
  // arrived.
  ASSERT_TRUE(waitFor([&] { return printed() > row; }));
  QTest::qWait(100);
  for (const Watcher& w : model().watchers()) {
    if (w.id == id) { EXPECT_EQ(w.hits, 1) << "the printed line holds the selected text"; }
  }
  model().removeWatcher(id);

  const std::vector<TerminalLink> links = s->visibleLinks();
  ASSERT_FALSE(links.empty());
  const TerminalLink& link = links.back();
  EXPECT_EQ(link.text, QString::fromUtf8("https://cafe\u0301.example.com/x"));
  EXPECT_NE(link.url.host(), QStringLiteral("cafe.example.com")) << "an unaccented host is another host";
  EXPECT_TRUE(LinkSafety::caution(link.url));
  // Runs count cells, not characters. The e is in cell 17 and the blank in 18, so the link begins
  // at 19; as an index into the text it would be 18, as two wide characters add two cells and the
  // accent takes one away.
  EXPECT_EQ(link.runs.front().begin, 19);
}

TEST_F(PaneMenuLive, ANewRootTerminalFollowsItsShellIntoTheRulesFolder) {
  const QString home = LiveEnvironment::get().home();
  // The rule's prefix is ~/code. The first folder lies inside it, while code-old only begins with
  // the same letters and must not match.
  QDir().mkpath(home + QStringLiteral("/code/sub"));
  QDir().mkpath(home + QStringLiteral("/code-old"));
  auto routed = model().createTerminal();
  auto stays = model().createTerminal();
  ASSERT_TRUE(model().pendingRoutingIDs().contains(routed->id()));
  auto a = started(routed);
  auto b = started(stays);
  QElapsedTimer clock;
  clock.start();
  a->sendText("cd ~/code/sub\n");
  b->sendText("cd ~/code-old\n");
  // An empty name means that the terminal is in no folder, still at the root.
  auto folderOf = [&](const TerminalItem& t) -> QString {
    if (auto folder = model().rootFolder(t.id())) return folder->name();
    return QString();
  };
  ASSERT_TRUE(waitFor([&] { return folderOf(*routed) == QStringLiteral("Work"); }, 6000));
  EXPECT_LE(clock.elapsed(), 6000);
  EXPECT_EQ(folderOf(*stays), QString());
  EXPECT_TRUE(a->surface()) << "the same live pane moved with its terminal";
}

// The terminal on screen is the one a rule files away: the window keeps showing its panes, now in
// the folder's tint, and the shell goes on where it was.
TEST_F(PaneMenuLive, TheShownTerminalStaysOnScreenWhenARuleFilesIt) {
  const QString home = LiveEnvironment::get().home();
  QDir().mkpath(home + QStringLiteral("/code/shown"));
  MainWindow window(model(), RoutedApp::get().surfaces);
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto terminal = model().createTerminal();
  ASSERT_EQ(model().selectedTerminal(), terminal);
  std::shared_ptr<PanelSession> pane;
  ASSERT_TRUE(waitFor([&] {
    // existingSession only looks and does not create, so this waits for the window itself to open
    // the pane of the new terminal.
    pane = RoutedApp::get().surfaces.existingSession(terminal->focusedPanelID());
    return pane && pane->surface();
  }));
  ASSERT_TRUE(waitForPrompt(*pane));
  pane->sendText("cd ~/code/shown\n");
  ASSERT_TRUE(waitFor([&] { return model().rootFolder(terminal->id()) != nullptr; }, 6000));
  const auto folder = model().rootFolder(terminal->id());
  EXPECT_EQ(folder->name(), QStringLiteral("Work"));
  ContentView& content = *window.content();
  EXPECT_EQ(model().selectedTerminal(), terminal);
  EXPECT_EQ(content.paneGrid()->terminal(), terminal);
  EXPECT_TRUE(content.paneGrid()->isVisible());
  EXPECT_FALSE(content.emptyState()->isVisible());
  // The tint is compared through the folder's colour index, so the check holds whatever colour the
  // folder was given.
  EXPECT_EQ(content.background()->spaceIndex(), folder->colorIndex());
  ASSERT_TRUE(waitFor([&] { return content.paneGrid()->tiles().size() == 1; }));
  // The shell works out the sum, so "still-42" can only come from its output and not from the
  // echoed command.
  pane->sendText("echo still-$((6*7))\n");
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(pane->visibleTextRows(), QStringLiteral("still-42")) >= 0; }));
  // This pane was not opened through started(), so TearDown does not know it; it is closed here
  // while the window still exists.
  model().closeTerminal(terminal->id());
}

}  // namespace
}  // namespace orvanel
