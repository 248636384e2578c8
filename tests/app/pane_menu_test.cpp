// The context menu's texts, the image viewer's order, stepping and layout, the image files, and
// routing rules from the file to the model, with live panes faked and a clock the test moves.
#include <QBuffer>
#include <QClipboard>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "agents_fakes.hpp"
#include "model/app_model.hpp"
#include "model/image_peek_state.hpp"
#include "model/routing_rules.hpp"
#include "pane/pane_clipboard.hpp"
#include "pane/pane_context_menu.hpp"
#include "pane/image_peek_overlay.hpp"
#include "pane/image_text.hpp"
#include "pane/pane_images.hpp"
#include "workspace_fakes.hpp"

namespace orvanel {
namespace {

using testing::FakeSessions;
using testing::ManualClock;

// ---------------------------------------------------------------------------------------------
// Menu texts

TEST(PaneMenuTexts, WatchPatternIsTheFirstLineTrimmedOfHorizontalSpace) {
  // The cases end the first line with a line feed, a carriage return and line feed, U+2028 and
  // U+0085, and a no-break space is trimmed like a tab. A blank first line gives no pattern even
  // when a later line has text, so the search does not move on to the next line.
  const struct {
    QString selection;
    std::optional<QString> pattern;
  } cases[] = {
      {QStringLiteral("  npm test  \nmore\nlines"), QStringLiteral("npm test")},
      {QStringLiteral("\tbuild\u00a0\r\nx"), QStringLiteral("build")},
      {QStringLiteral("a\u2028b"), QStringLiteral("a")},
      {QStringLiteral("one\u0085two"), QStringLiteral("one")},
      {QStringLiteral("   \t\nnot this"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(panemenu::watchPattern(c.selection), c.pattern) << qPrintable(c.selection);
}

TEST(PaneMenuTexts, LabelsKeep24CharactersAndTheWatcherTheWholeLine) {
  // Twenty-six letters and four digits. The label keeps a to x and adds the ellipsis, which makes
  // 25 characters in all; a text of exactly 24 stays as it is.
  const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(panemenu::watchLabel(thirty), thirty.left(24) + QStringLiteral("…"));
  EXPECT_EQ(panemenu::watchLabel(thirty.left(24)), thirty.left(24));
  // Characters are what a user counts: an emoji with a skin tone is one.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
  // Each of these emoji takes four UTF-16 units, so the 24 kept ones are 96 units long. A cut at
  // 24 units would leave only six.
  EXPECT_EQ(panemenu::watchLabel(emoji.repeated(25)), emoji.repeated(24) + QStringLiteral("…"));
}

TEST(PaneMenuTexts, OpenItemNamesTheHost) {
  // The host is shown in its ASCII form, without scheme or path. A mailto address has no host, so
  // it gets the general title.
  EXPECT_EQ(panemenu::openLinkTitle(QUrl(QStringLiteral("https://bücher.de/x"))), QStringLiteral("Open xn--bcher-kva.de"));
  EXPECT_EQ(panemenu::openLinkTitle(QUrl(QStringLiteral("mailto:me@x.org"))), QStringLiteral("Open link"));
}

// ---------------------------------------------------------------------------------------------
// The image viewer

PeekImage peek(double x, double y, QSize pixels = QSize(4, 4)) {
  // The source rectangle is 10 by 10 whatever the pixel size, and the id is new on each call, so a
  // test tells its images apart by position.
  QImage image(pixels, QImage::Format_RGBA8888);
  image.fill(Qt::red);
  return {QUuid::createUuid(), image, QRectF(x, y, 10, 10)};
}

TEST(ImagePeek, ReadingOrderClickedImageAndWrappingSteps) {
  // Level tops go left to right; a higher top comes first whatever its x.
  auto state = makeImagePeek({peek(50, 20), peek(10, 20), peek(90, 5)}, QRectF(50, 20, 10, 10));
  ASSERT_TRUE(state);
  std::vector<double> xs;
  for (const auto& i : state->images) xs.push_back(i.sourceRect.x());
  // The tops are 5, 20 and 20: x 90 comes first, then 10 and 50 from left to right. The clicked
  // image was first in the input and ends up last, so its index has to be found after sorting.
  EXPECT_EQ(xs, (std::vector<double>{90, 10, 50}));
  EXPECT_EQ(state->index, 2);
  EXPECT_EQ(state->stepped(+1).index, 0) << "right on the last shows the first";
  // From index 2 the steps go to 1, then 0, then round to 2 again.
  EXPECT_EQ(state->stepped(-1).stepped(-1).stepped(-1).index, 2);
  EXPECT_EQ(makeImagePeek({peek(1, 1)}, QRectF(7, 7, 1, 1))->index, 0) << "no rect matches: the first";
  EXPECT_EQ(makeImagePeek({peek(1, 1)}, {})->stepped(1).index, 0);
  // With no images there is no state at all, so a state that exists has at least one image and a
  // valid index.
  EXPECT_FALSE(makeImagePeek({}, {}));
}

TEST(ImagePeek, LayoutKeepsMarginsAndGrowsSmallImagesTwofold) {
  // The height left is the window's less 144: 600 gives 456. A 10 by 10 image doubles to 20, so x
  // is (800 - 20) / 2 = 390. The second image is halved to 672 by 456, which fills the room
  // exactly. For a height of 150 only 6 would be left, but the result is held at 80, so y is 48 +
  // (80 - 20) / 2 = 78.
  const struct {
    QSizeF area;
    QSize pixels;
    QRectF centred;
    double availableHeight;
  } cases[] = {
      {{800, 600}, {10, 10}, {390, 48 + (456 - 20) / 2.0, 20, 20}, 456},
      // Larger than the window: shrunk into 128 points across and 144 down.
      {{800, 600}, {1344, 912}, {64, 48, 672, 456}, 456},
      {{800, 150}, {10, 10}, {390, 48 + 30, 20, 20}, 80},
  };
  for (const auto& c : cases) {
    const PeekLayout l = PeekLayout::of(c.area, c.pixels);
    EXPECT_EQ(l.centred, c.centred);
    EXPECT_EQ(l.availableHeight, c.availableHeight);
  }
  // An empty source rectangle keeps its corner but becomes one point wide and high, so the frame
  // the opening starts from is never empty.
  EXPECT_EQ(PeekLayout::startFrame(QRectF(5, 6, 0, 0)), QRectF(5, 6, 1, 1));
}

// ---------------------------------------------------------------------------------------------
// Image files

QString fileType(const QString& path) {
  // Asks the system's file tool, so the format is judged from the bytes and not from the
  // extension. If the tool cannot be started the result is empty, and the checks on its start
  // fail.
  QProcess file;
  file.start(QStringLiteral("file"), {QStringLiteral("-b"), path});
  file.waitForFinished();
  return QString::fromUtf8(file.readAllStandardOutput());
}

TEST(ImageFiles, SavedPngsGetTheSuggestedNameAndNeverReplaceAFile) {
  QTemporaryDir dir;
  QImage image(3, 2, QImage::Format_RGBA8888);
  image.fill(QColor(10, 20, 30));
  // Both writes are given the same fixed time, so they want the same name. The second must step
  // aside to a name with 2 before the extension, and the first file stays.
  const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 9));
  EXPECT_EQ(ImageActions::suggestedName(when), QStringLiteral("Orvanel Image 2026-03-05 at 14.07.09.png"));
  const auto first = ImageActions::writePng(image, dir.path(), when);
  const auto second = ImageActions::writePng(image, dir.path(), when);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("Orvanel Image 2026-03-05 at 14.07.09.png"));
  EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("Orvanel Image 2026-03-05 at 14.07.09 2.png"));
  EXPECT_TRUE(fileType(*second).startsWith(QStringLiteral("PNG image data, 3 x 2"))) << qPrintable(fileType(*second));
  // The target folder is not created on demand: a missing one gives no path.
  EXPECT_FALSE(ImageActions::writePng(image, dir.filePath(QStringLiteral("missing")), when));
}

TEST(ImageFiles, AnImageOnlyClipboardIsTypedAsThePathOfANewPng) {
  QImage image(5, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The clipboard offers TIFF bytes and nothing else, while the pasted file must be a PNG. The
  // picture therefore has to be decoded and encoded again, not just stored under a new name.
  QByteArray tiff;
  QBuffer buffer(&tiff);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "TIFF"));
  QMimeData onlyTiff;
  onlyTiff.setData(QStringLiteral("image/tiff"), tiff);
  const auto text = terminalText(&onlyTiff);
  ASSERT_TRUE(text);
  EXPECT_EQ(shellEscapePath(*text), *text) << "the app's own path needs no quoting";
  EXPECT_TRUE(QFileInfo(*text).fileName().contains(QRegularExpression(QStringLiteral("^image-[0-9A-F]{8}\\.png$"))));
  EXPECT_TRUE(fileType(*text).startsWith(QStringLiteral("PNG image data, 5 x 4")));
  // These are Qt's permission flags in hexadecimal, not an octal mode: 0x0077 covers the group's
  // and others' bits. The check is on the folder that holds the file, not on the file.
  EXPECT_EQ(QFileInfo(QFileInfo(*text).path()).permissions() & 0x0077, 0) << "no one else may look in";
  const auto again = terminalText(&onlyTiff);
  EXPECT_NE(again, text) << "every paste is a new file";
  QFile::remove(*text);  // the app keeps pasted files; the test does not
  if (again) QFile::remove(*again);

  // When a clipboard carries both, the text is typed as it is and the image is ignored. With
  // neither there is nothing to type.
  QMimeData textAndImage;
  textAndImage.setText(QStringLiteral("words"));
  textAndImage.setImageData(image);
  EXPECT_EQ(terminalText(&textAndImage), QStringLiteral("words"));
  QMimeData nothing;
  EXPECT_FALSE(terminalText(&nothing));
}

// A disk with no room for the picture (here a file-size limit, which the system enforces the
// same way) gives no path: a path would paste the name of a cut-off file, and none is left.
TEST(ImageFiles, APastedImageTheDiskCannotHoldGivesNoPath) {
  QImage image(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    // The uneven pattern compresses badly, which keeps the PNG large for its 64 by 64 pixels.
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) * 5 % 256));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  // The picture has to be well above the 1000 bytes allowed further down, or the write might fit
  // and the test would show nothing.
  ASSERT_GT(png.size(), 2000);
  QMimeData onlyPng;
  onlyPng.setData(QStringLiteral("image/png"), png);
  const QString folder = privateTempFolder(QStringLiteral("orvanel-pasted"));
  ASSERT_FALSE(folder.isEmpty());
  const QStringList before = QDir(folder).entryList(QDir::Files);
  std::optional<QString> text;
  {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
    // turns into a failed write that the code under test can report, so this must come before the
    // limit is lowered.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard one stays, so the process may raise the soft limit
    // back afterwards. The limit holds for the whole process, which is why it covers little more
    // than the one call.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    text = terminalText(&onlyPng);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_FALSE(text) << qPrintable(text.value_or(QString()));
  // Other tests paste into the same folder at the same time and remove what they pasted: only
  // a file that was not there before would be this one's.
  for (const QString& name : QDir(folder).entryList(QDir::Files)) EXPECT_TRUE(before.contains(name)) << qPrintable(name);
  if (text) QFile::remove(*text);
}

// ---------------------------------------------------------------------------------------------
// Routing rules

TEST(RoutingRulesFile, ReadOnceCreatedWhenMissingLeftAloneWhenInvalid) {
  // A list counts as a whole or not at all: one bad rule after a good one still gives zero rules.
  // The last case is two bytes over the limit, the brackets around a filling of exactly the
  // maximum size.
  const struct {
    const char* name;
    std::optional<QByteArray> content;
    size_t rules;
  } cases[] = {
      {"missing", std::nullopt, 0},
      {"two rules, extra keys ignored", R"([{"prefix":"~/a","folder":"A","x":1},{"prefix":"/b","folder":"B"}])", 2},
      {"empty list", "[]", 0},
      {"not a list", R"({"prefix":"~/a","folder":"A"})", 0},
      {"a rule without folder", R"([{"prefix":"~/a","folder":"A"},{"prefix":"~/b"}])", 0},
      {"a number for a string", R"([{"prefix":1,"folder":"A"}])", 0},
      {"not JSON", "[{", 0},
      {"too long", QByteArray("[") + QByteArray(RoutingRules::kMaxFileBytes, ' ') + "]", 0},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("orvanel"));
    // In the missing case not even the support folder exists, so loading has to create the folder
    // as well as the file.
    if (c.content) {
      QDir().mkpath(support);
      QFile f(RoutingRules::file(support));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*c.content);
    }
    EXPECT_EQ(RoutingRules::load(support).size(), c.rules) << c.name;
    // The file is read back after loading: a missing one now holds an empty list, and an invalid
    // one still has its bytes unchanged, so a user's typing error never costs them their rules.
    QFile f(RoutingRules::file(support));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
    EXPECT_EQ(f.readAll(), c.content.value_or("[]")) << c.name;
  }
}

TEST(RoutingRulesFile, PrefixesMatchTheirFolderAndWhatIsBelowIt) {
  const QString home = QStringLiteral("/home/u");
  // The slash at the end of the first prefix makes no difference: the folder itself matches too. A
  // match must end at a path separator, so code-old and srvx stay out, and the second rule is
  // never reached because the first already covers it.
  const std::vector<RoutingRule> rules = {
      {QStringLiteral("~/code/"), QStringLiteral("Work")},
      {QStringLiteral("~/code/play"), QStringLiteral("Play")},
      {QStringLiteral("/srv"), QStringLiteral("Servers")},
  };
  const struct {
    QString directory;
    std::optional<QString> folder;
  } cases[] = {
      {QStringLiteral("/home/u/code"), QStringLiteral("Work")},
      {QStringLiteral("/home/u/code/sub/deeper"), QStringLiteral("Work")},
      {QStringLiteral("/home/u/code/play"), QStringLiteral("Work")},  // the earlier rule wins
      {QStringLiteral("/home/u/code-old"), std::nullopt},
      {QStringLiteral("/srv/x"), QStringLiteral("Servers")},
      {QStringLiteral("/srvx"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rule = RoutingRules::match(rules, c.directory, home);
    EXPECT_EQ(rule ? std::optional<QString>(rule->folder) : std::nullopt, c.folder) << qPrintable(c.directory);
  }
  EXPECT_FALSE(RoutingRules::match({{QString(), QStringLiteral("X")}}, QStringLiteral("/x"), home));
  EXPECT_FALSE(RoutingRules::match({{QStringLiteral("~"), QStringLiteral("X")}}, QStringLiteral("/x"), QString()))
      << "a prefix that expands to nothing never matches";
  // A tilde followed by a user name means that user's home, not the home passed in.
  EXPECT_EQ(RoutingRules::expandedPrefix(QStringLiteral("~root/x"), home), QStringLiteral("/root/x"));
}

// Runs a real model on fake sessions and a hand-moved clock. The home folder is the temporary
// folder, so the rule for ~/code applies to directories that terminalIn and moveTo place under
// dir_.
class RoutingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(support());
    QFile f(RoutingRules::file(support()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"([{"prefix":"~/code","folder":"Work"},{"prefix":"~/misc","folder":"Misc"}])");
    // Closing writes out the buffered rules before the model below is built and reads them.
    f.close();
    qputenv("HOME", QFile::encodeName(dir_.path()));
    settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model_ = std::make_unique<AppModel>(*settings_, sessions_, support());
    // The clock must be in place before the first terminal is created, since each root terminal
    // sets up its timed attempts then.
    model_->setClock(clock_);
  }
  QString support() const { return dir_.filePath(QStringLiteral("support")); }
  // A new root terminal whose focused pane works in `cwd` (below the home folder); none: not started.
  std::shared_ptr<TerminalItem> terminalIn(const std::optional<QString>& cwd, Folder* folder = nullptr) {
    auto t = model_->createTerminal(folder);
    if (cwd) moveTo(*t, *cwd);
    return t;
  }
  void moveTo(const TerminalItem& t, const QString& cwd) {
    // The old entry is taken out first, so a pane that already has a directory can be moved. The
    // path given is appended to the home folder as it is and so needs its leading slash.
    sessions_.take(t.focusedPanelID());
    sessions_.add(t.focusedPanelID(), PaneCapture{dir_.path() + cwd, std::nullopt});
  }
  std::optional<QString> placeOf(const TerminalItem& t) const {
    // Looks through the top level and one level of folder children, comparing ids. No value means
    // that the terminal is in neither place, which differs from being at the root.
    for (const auto& item : model_->items()) {
      if (item.terminal && item.terminal->id() == t.id()) return QStringLiteral("root");
      if (!item.folder) continue;
      for (const auto& child : item.folder->children()) {
        if (child.terminal && child.terminal->id() == t.id()) return item.folder->name();
      }
    }
    return std::nullopt;
  }

  QTemporaryDir dir_;
  std::unique_ptr<QSettings> settings_;
  FakeSessions sessions_;
  ManualClock clock_;
  std::unique_ptr<AppModel> model_;
};

TEST_F(RoutingModelTest, ANewRootTerminalMovesIntoItsRulesFolderOnceItsShellIsThere) {
  EXPECT_EQ(model_->routingRules().size(), 2u);
  auto work = terminalIn(QStringLiteral("/code/sub"));
  auto sibling = terminalIn(QStringLiteral("/code-old"));
  auto notYet = terminalIn(std::nullopt);
  clock_.advance(2500);
  EXPECT_EQ(placeOf(*work), QStringLiteral("Work"));
  EXPECT_EQ(placeOf(*sibling), QStringLiteral("root"));
  EXPECT_EQ(model_->selectedTerminalID(), notYet->id()) << "moving leaves the selection alone";
  EXPECT_FALSE(model_->pendingRoutingIDs().contains(work->id()));
  // A directory that matches no rule does not end the wait, because the shell may still change to
  // one that does.
  EXPECT_TRUE(model_->pendingRoutingIDs().contains(sibling->id()));

  // The started shell reaches the folder later: the next attempt files it into the same folder.
  moveTo(*notYet, QStringLiteral("/code"));
  // Brings the clock to 6 s after creation, so a later attempt has to pick up the new directory.
  clock_.advance(6000 - 2500);
  EXPECT_EQ(placeOf(*notYet), QStringLiteral("Work"));
  // One folder in all: the second terminal joined the existing one, and the rule that nothing
  // matched created none.
  int folders = 0;
  for (const auto& item : model_->items()) folders += item.folder ? 1 : 0;
  EXPECT_EQ(folders, 1);
  EXPECT_TRUE(model_->isSavePending());
  clock_.advance(30000);
  EXPECT_FALSE(model_->pendingRoutingIDs().contains(sibling->id())) << "the 30 s timer ends every wait";
}

// The window shows the selected terminal again whenever the top-level list changes; a moment
// with the terminal in no list left it showing no terminal after the move.
TEST_F(RoutingModelTest, TheSelectedTerminalIsInTheTreeWheneverTheListChanges) {
  // Both rounds share one model, so the order matters: the first creates the folder and the second
  // finds it there.
  for (const bool folderExists : {false, true}) {
    SCOPED_TRACE(folderExists ? "into an existing folder" : "into a new folder");
    auto t = terminalIn(QStringLiteral("/code"));
    ASSERT_EQ(model_->selectedTerminalID(), t->id());
    int changes = 0;
    int lost = 0;
    // The check runs inside the signal, at each change of the list. A look after the move would
    // miss a moment in which the terminal was in no list.
    const auto watch = QObject::connect(model_.get(), &AppModel::itemsChanged, [&] {
      ++changes;
      if (!model_->selectedTerminal()) ++lost;
    });
    clock_.advance(2500);
    // The handler refers to this round's counters, so it has to go before they do.
    QObject::disconnect(watch);
    EXPECT_EQ(placeOf(*t), QStringLiteral("Work"));
    // Without at least one change the zero below would prove nothing.
    EXPECT_GT(changes, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(model_->selectedTerminal(), t);
  }
}

TEST_F(RoutingModelTest, AnExistingFolderIsFoundIgnoringCaseAndOpened) {
  // The rule says Misc. The folder found keeps its own spelling, and routing into it opens it
  // although it was closed.
  auto misc = model_->findOrCreateRootFolder(QStringLiteral("mISC"));
  misc->setExpanded(false);
  auto t = terminalIn(QStringLiteral("/misc"));
  clock_.advance(2500);
  EXPECT_EQ(placeOf(*t), QStringLiteral("mISC"));
  EXPECT_TRUE(misc->isExpanded());
}

TEST_F(RoutingModelTest, OnlyRootTerminalsInTheirFirst30SecondsAreRouted) {
  auto folder = model_->findOrCreateRootFolder(QStringLiteral("Mine"));
  auto inFolder = terminalIn(QStringLiteral("/code"), folder.get());
  EXPECT_FALSE(model_->pendingRoutingIDs().contains(inFolder->id()));

  // Moved into a folder by the user before its shell got there.
  auto moved = terminalIn(std::nullopt);
  // The move acts on whichever terminal is marked as dragged, so the mark has to be set first.
  model_->setDraggingTerminalID(moved->id());
  model_->moveDraggedIntoFolder(*folder);
  moveTo(*moved, QStringLiteral("/code"));
  clock_.advance(2500);
  EXPECT_EQ(placeOf(*moved), QStringLiteral("Mine"));
  EXPECT_FALSE(model_->pendingRoutingIDs().contains(moved->id()));

  // There at 25 s: only a title before 30 s routes it.
  auto late = terminalIn(std::nullopt);
  auto later = terminalIn(std::nullopt);
  clock_.advance(25000);
  moveTo(*late, QStringLiteral("/code"));
  moveTo(*later, QStringLiteral("/code"));
  // At 25 s a new title sets off another attempt for this terminal. The other one gets its title
  // only at 35 s, after the window has closed, and stays at the root.
  model_->paneTitleChanged(*late, late->focusedPanelID(), QStringLiteral("x"));
  EXPECT_EQ(placeOf(*late), QStringLiteral("Work"));
  clock_.advance(10000);
  EXPECT_EQ(placeOf(*later), QStringLiteral("root"));
  model_->paneTitleChanged(*later, later->focusedPanelID(), QStringLiteral("x"));
  EXPECT_EQ(placeOf(*later), QStringLiteral("root"));
}

// Each root terminal sets up its attempts; a session that opens hundreds of terminals must not
// keep every finished terminal's timers.
TEST_F(RoutingModelTest, FinishedWaitsGiveBackTheirTimers) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 20; ++i) {
      // Covers three ways for a wait to end: the ten odd terminals are routed, five of the others
      // are closed early, and the remaining five run out of time.
      auto t = terminalIn(i % 2 ? std::optional(QStringLiteral("/code")) : std::nullopt);
      if (i % 4 == 0) model_->closeTerminal(t->id());
    }
    clock_.advance(AppModel::kRoutingWindowMs + 1000);
    EXPECT_EQ(clock_.pendingCount(), 0);
    // One more terminal is made before counting: after it, the handles held may be no more than a
    // single terminal's attempts, so none may remain from the twenty before.
    terminalIn(std::nullopt);
    EXPECT_LE(clock_.liveHandles(), int(AppModel::kRoutingAttemptsMs.size()))
        << "only the newest terminal's attempts are held";
  }
}

TEST(RoutingWithoutRules, NothingWaitsAndNoTimerRuns) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  FakeSessions sessions;
  ManualClock clock;
  AppModel model(settings, sessions, dir.filePath(QStringLiteral("support")));
  model.setClock(clock);
  // The support folder does not exist yet. Building the model creates an empty rules file, and
  // with no rules a new terminal sets up no timer.
  model.createTerminal();
  EXPECT_TRUE(model.pendingRoutingIDs().isEmpty());
  EXPECT_EQ(clock.pendingCount(), 0);
  QFile f(RoutingRules::file(dir.filePath(QStringLiteral("support"))));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "[]");
}


// ---------------------------------------------------------------------------------------------
// Live Text

TEST(LiveText, TheWordsOfAnImageAreReadSelectedAsARunAndCopied) {
  if (!canRecognizeText()) GTEST_SKIP() << "no text recogniser with English data here";
  QImage image(560, 300, QImage::Format_RGBA8888);  // tall enough to be read as it is
  image.fill(Qt::white);
  {
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(20, 55, QStringLiteral("ORVANEL READS THIS"));
    p.drawText(20, 120, QStringLiteral("second line"));
  }
  const auto words = recognizeText(image);
  QStringList texts;
  for (const auto& w : words) texts << w.text;
  ASSERT_EQ(texts, (QStringList{QStringLiteral("ORVANEL"), QStringLiteral("READS"), QStringLiteral("THIS"),
                                QStringLiteral("second"), QStringLiteral("line")}));
  // The words come in reading order: within a line the boxes run from left to right, and the first
  // line's lie above the second's.
  EXPECT_LT(words[1].box.right(), words[2].box.left());
  EXPECT_LT(words[0].box.bottom(), words[3].box.top());
  // Both ends are included and may be given in either order. Words of one line are joined by a
  // space, and a new line starts with a line feed.
  EXPECT_EQ(wordsText(words, 4, 1), QStringLiteral("READS THIS\nsecond line")) << "either end first";

  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  FakeSessions sessions;
  AppModel model(settings, sessions);
  QWidget host;
  host.resize(900, 700);
  QPointer<ImagePeekOverlay> overlay;
  followImagePeek(model, &host, [&](QWidget* shown) {
    overlay = static_cast<ImagePeekOverlay*>(shown);
    // The callback also gets null when there is no viewer to show; the pointer then becomes null
    // as well.
    if (!shown) return;
    shown->setParent(&host);
    shown->setGeometry(host.rect());
    shown->show();
  });
  host.show();
  model.setImagePeek(ImagePeekState{{PeekImage{QUuid::createUuid(), image, QRectF(10, 10, 56, 15)}}, 0});
  // No events are processed in between, so the overlay must have been handed over during the call
  // that set the state.
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->words().size() == words.size(); }, 90000));
  // The opening runs on the animation clock, which a loaded machine ticks late.
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->progress() == 1; }, 20000)) << overlay->progress();
  // Word frames are taken only once the opening has finished, because the press and release must
  // land where the words then are. The drag from word 1 to word 3 selects the whole run, including
  // word 2 between them.
  const QPoint from = overlay->wordFrame(overlay->words()[1]).center().toPoint();
  const QPoint to = overlay->wordFrame(overlay->words()[3]).center().toPoint();
  QTest::mousePress(overlay, Qt::LeftButton, {}, from);
  QTest::mouseMove(overlay, to);
  QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
  EXPECT_EQ(overlay->selectedText(), QStringLiteral("READS THIS\nsecond"));
  // Super is the command key here; Ctrl+Shift+C and the desktop's Ctrl+C copy too.
  for (const Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::MetaModifier), Qt::ControlModifier | Qt::ShiftModifier,
                                           Qt::KeyboardModifiers(Qt::ControlModifier)}) {
    SCOPED_TRACE(int(mods));
    // The clipboard is reset in each round, so a copy made with an earlier key combination cannot
    // pass for this one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(overlay, Qt::Key_C, mods);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("READS THIS\nsecond"));
  }
  EXPECT_TRUE(model.imagePeek()) << "a click on the image keeps the viewer";
}

// The recogniser runs on a pooled thread of the viewer, which lives on after it. Once it has
// returned, nothing of it may go on running: its OpenMP workers stayed with that thread and spun
// between steps. A thread's name passes to the threads it starts, so they are found by it.
TEST(LiveText, RecognitionLeavesNoWorkerThreadsBehind) {
  if (!canRecognizeText()) GTEST_SKIP() << "no text recogniser with English data here";
  QImage image(560, 300, QImage::Format_RGB888);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < 4; ++line) p.drawText(20, 50 + line * 60, QStringLiteral("worker threads line %1").arg(line));
  }
  const QByteArray kProbe = "ocr-probe";
  auto threadsNamed = [&] {
    int count = 0;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
      // The kernel ends the name with a line feed, hence the trimming. A thread may end between
      // the listing and the opening, and is then simply not counted.
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kProbe) ++count;
    }
    return count;
  };
  std::atomic<size_t> words{0};
  std::atomic<bool> read{false}, leave{false};
  std::thread probe([&] {
    // The name must be set before recognition starts, since threads inherit it when they are
    // created. Nine characters fit the limit of fifteen.
    pthread_setname_np(pthread_self(), kProbe.constData());
    words = recognizeText(image).size();
    // Set after the word count, so whoever sees this flag also sees the count. The probe then
    // stays alive, because workers tied to it might vanish if it ended and the count would miss
    // them.
    read = true;
    while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return read.load(); }, 90000));
  EXPECT_GE(words.load(), 4u);
  EXPECT_EQ(threadsNamed(), 1) << "only the probe itself";
  // The probe leaves its loop only on this flag, so joining before setting it would wait for ever.
  leave = true;
  probe.join();
}

}  // namespace
}  // namespace orvanel
