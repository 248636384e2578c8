// The pure pieces of the pane's pointer and clipboard: cells under points, click series, wheel
// accumulation, autoscroll speed, shell escaping of dropped paths and pasteboard text.
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "pane/pane_clipboard.hpp"
#include "pane/pane_mouse.hpp"

namespace orvanel {
namespace {

using mouse::CellGeometry;
using mouse::MouseCell;

// 8 x 16 point cells, 6 points of padding, 80 x 24 cells.
constexpr CellGeometry kGrid{8, 16, 6, 80, 24};

TEST(PaneMouseCells, PointsMapToTheNearestCell) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    CellGeometry g;
    QPointF p;
    std::optional<MouseCell> want;
  } rows[] = {
      {kGrid, {4, -4}, MouseCell{0, 0}},           // 2 left of the grid and 10 above it
      {kGrid, {6, 6}, MouseCell{0, 0}},
      {kGrid, {13.9, 21.9}, MouseCell{0, 0}},      // still inside the first cell
      {kGrid, {14, 22}, MouseCell{1, 1}},
      {kGrid, {6 + 8 * 10 + 1, 6 + 16 * 5 + 1}, MouseCell{5, 10}},
      {kGrid, {1e9, 1e9}, MouseCell{23, 79}},      // beyond the grid: the last cell
      {kGrid, {-1e9, 1e9}, MouseCell{23, 0}},
      {kGrid, {nan, nan}, MouseCell{0, 0}},
      {CellGeometry{8, 16, 6, 0, 0}, {500, 500}, MouseCell{0, 0}},  // no grid yet
      {CellGeometry{0, 16, 6, 80, 24}, {50, 50}, std::nullopt},     // no cell size
      {CellGeometry{8, -1, 6, 80, 24}, {50, 50}, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mouse::cellAt(r.g, r.p), r.want) << r.p.x() << "," << r.p.y();
  }
}

TEST(PaneMouseCells, SideIsTheRightHalfOfTheCell) {
  struct Row {
    double cellWidth;
    double x;
    bool right;
  } rows[] = {
      {8, 6, false},  {8, 9.9, false}, {8, 10, true},  // the middle counts as right
      {8, 13.9, true}, {8, 14, false}, {8, 18, true},
      {8, 2, false},                                  // in the padding
      {8, 6 + 8 * 80, true},                          // right of the grid: past the last cell
      {8, 6 + 8 * 80 + 1, true}, {8, 6 + 8 * 80 + 5, true}, {8, 1e9, true},
      {8, 6 + 8 * 79 + 3.9, false},                   // the last cell's own left half
      {0, 10, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mouse::cellSide(CellGeometry{r.cellWidth, 16, 6, 80, 24}, r.x), r.right) << r.x;
  }
}

TEST(PaneMouseClicks, CountsSeriesByButtonTimeAndDistance) {
  struct Press {
    Qt::MouseButton button;
    QPointF p;
    uint64_t t;
    bool dbl;
    std::optional<int> want;
  };
  const Qt::MouseButton L = Qt::LeftButton;
  const Qt::MouseButton R = Qt::RightButton;
  struct Series {
    const char* name;
    std::vector<Press> presses;
  } series[] = {
      {"four quick presses",
       {{L, {}, 0, false, 1}, {L, {}, 100, false, 2}, {L, {}, 200, false, 3}, {L, {}, 300, false, 4}}},
      {"too slow", {{L, {}, 0, false, 1}, {L, {}, 401, false, 1}}},
      {"too far", {{L, {}, 0, false, 1}, {L, {6, 0}, 100, false, 1}, {L, {6, 3}, 200, false, 2}}},
      {"another button breaks the series", {{L, {}, 0, false, 1}, {R, {}, 100, false, 1}, {L, {}, 200, false, 1}}},
      // Qt delivers the second press and then a double-click event for it.
      {"press then its double-click event",
       {{L, {}, 0, false, 1}, {L, {}, 100, false, 2}, {L, {}, 100, true, std::nullopt}, {L, {}, 200, false, 3}}},
      // A double-click event without its press (synthesised events) counts on its own.
      {"double-click event alone", {{L, {}, 0, false, 1}, {L, {}, 900, true, 2}}},
      {"double-click event first", {{L, {}, 0, true, 2}}},
  };
  for (const Series& s : series) {
    mouse::ClickCounter counter(400, 5);
    for (size_t i = 0; i < s.presses.size(); ++i) {
      const Press& p = s.presses[i];
      EXPECT_EQ(counter.press(p.button, p.p, p.t, p.dbl), p.want) << s.name << " press " << i;
    }
  }
}

// As for Qt: a move further than the distance from the last press, on either axis, ends the series.
TEST(PaneMouseClicks, AMoveAwayBetweenPressesEndsTheSeries) {
  const Qt::MouseButton L = Qt::LeftButton;
  struct Row {
    QPointF movedTo;
    int second;
  } rows[] = {{{3, 4}, 2}, {{5, -5}, 2}, {{5.5, 0}, 1}, {{0, -6}, 1}, {{300, 0}, 1}};
  for (const Row& r : rows) {
    mouse::ClickCounter counter(400, 5);
    ASSERT_EQ(counter.press(L, {}, 0, false), 1);
    counter.moved(r.movedTo);
    counter.moved({});  // back to where it was pressed
    EXPECT_EQ(counter.press(L, {}, 100, false), r.second) << r.movedTo.x() << "," << r.movedTo.y();
  }
  // A drag between the second and third press leaves a double click, and no triple one.
  mouse::ClickCounter counter(400, 5);
  counter.press(L, {}, 0, false);
  EXPECT_EQ(counter.press(L, {}, 100, false), 2);
  counter.moved({40, 0});
  EXPECT_EQ(counter.press(L, {}, 200, false), 1);
}

TEST(PaneMouseClicks, LeftPressKindFromClicksAndModifiers) {
  struct Row {
    Qt::KeyboardModifiers mods;
    int clicks;
    bool menu;
    std::optional<uint32_t> selection;
    bool anchor;
  } rows[] = {
      {Qt::NoModifier, 1, false, std::nullopt, true},
      {Qt::NoModifier, 2, false, KEL_SELECTION_SEMANTIC, false},
      {Qt::NoModifier, 3, false, KEL_SELECTION_LINES, false},
      {Qt::NoModifier, 4, false, std::nullopt, true},  // a fourth click starts over
      {Qt::ShiftModifier, 2, false, KEL_SELECTION_SEMANTIC, false},
      {Qt::AltModifier, 1, false, std::nullopt, true},
      {Qt::MetaModifier, 3, false, KEL_SELECTION_LINES, false},
      {Qt::ControlModifier, 1, true, std::nullopt, false},  // Control-click is the context menu
      {Qt::ControlModifier | Qt::ShiftModifier, 2, true, std::nullopt, false},
  };
  for (const Row& r : rows) {
    const mouse::LeftPress got = mouse::classifyLeftPress(r.mods, r.clicks);
    EXPECT_EQ(got.contextMenu, r.menu) << r.mods.toInt() << " x" << r.clicks;
    EXPECT_EQ(got.selection, r.selection) << r.mods.toInt() << " x" << r.clicks;
    EXPECT_EQ(got.anchor, r.anchor) << r.mods.toInt() << " x" << r.clicks;
  }
}

TEST(PaneMouseClicks, ReportedButtons) {
  EXPECT_EQ(mouse::reportButton(Qt::LeftButton), 0);
  EXPECT_EQ(mouse::reportButton(Qt::MiddleButton), 1);
  EXPECT_EQ(mouse::reportButton(Qt::RightButton), 2);
  EXPECT_EQ(mouse::reportButton(Qt::BackButton), std::nullopt);
}

TEST(PaneMouseWheel, CarriesFractionsBetweenEvents) {
  struct Step {
    double delta;
    bool precise;
    bool began;
    int32_t lines;
    double carried;
  };
  struct Series {
    const char* name;
    std::vector<Step> steps;
  } series[] = {
      {"three trackpad deltas of 6 points",
       {{6, true, false, 0, 0.5}, {6, true, false, 1, 0}, {6, true, false, 0, 0.5}}},
      {"a wheel delta of 3 lines", {{3, false, false, 3, 0}}},
      {"a new gesture drops the carry", {{6, true, false, 0, 0.5}, {6, true, true, 0, 0.5}}},
      {"downward", {{-1.5, false, false, -1, -0.5}, {-0.5, false, false, -1, 0}}},
      {"fine wheel steps add up", {{0.375, false, false, 0, 0.375}, {0.375, false, false, 0, 0.75},
                                   {0.375, false, false, 1, 0.125}}},
      {"nothing", {{0, false, false, 0, 0}}},
      {"huge", {{1e12, false, false, std::numeric_limits<int32_t>::max(), 1e12 - std::numeric_limits<int32_t>::max()}}},
  };
  for (const Series& s : series) {
    mouse::WheelAccumulator acc;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      EXPECT_EQ(acc.add(st.delta, st.precise, st.began), st.lines) << s.name << " step " << i;
      EXPECT_DOUBLE_EQ(acc.carried(), st.carried) << s.name << " step " << i;
    }
  }
}

// X11's Qt hands a wheel rolled with Alt held over as the other axis; the pane undoes that, and
// only that, so Alt+wheel still scrolls and is reported with its Alt bit.
TEST(PaneMouseWheel, AltWheelKeepsTheAxisTheDeviceRolled) {
  const auto A = Qt::AltModifier;
  const auto C = Qt::ControlModifier;
  struct Row {
    const char* what;
    QPoint angle, pixel;
    Qt::KeyboardModifiers mods;
    bool altSwaps;
    QPoint wantAngle, wantPixel;
  } rows[] = {
      {"Alt+wheel up on X11", {120, 0}, {}, A, true, {0, 120}, {}},
      {"Alt+trackpad on X11", {24, 0}, {6, 0}, A | C, true, {0, 24}, {0, 6}},
      {"Alt+tilt on X11 is the tilt again", {0, -120}, {}, A, true, {-120, 0}, {}},
      {"no Alt", {0, 120}, {}, C, true, {0, 120}, {}},
      {"Alt where Qt keeps the axes", {0, 120}, {}, A, false, {0, 120}, {}},
  };
  for (const Row& r : rows) {
    const auto got = mouse::deviceWheelDeltas(r.angle, r.pixel, r.mods, r.altSwaps);
    EXPECT_EQ(got.angle, r.wantAngle) << r.what;
    EXPECT_EQ(got.pixel, r.wantPixel) << r.what;
  }
}

TEST(PaneMouseAutoscroll, SpeedGrowsWithDistanceUpToFiveLines) {
  struct Row {
    double y;
    int32_t lines;
  } rows[] = {
      {-50, 4},  // 50 / 16 truncated is 3, plus 1
      {-200, 5}, {-1, 1}, {-16, 2},
      {0, 0},    {200, 0}, {400, 0},  // inside a surface 400 high
      {401, -1}, {450, -4}, {2000, -5},
  };
  for (const Row& r : rows) EXPECT_EQ(mouse::autoscrollLines(r.y, 400, 16), r.lines) << r.y;
  EXPECT_EQ(mouse::autoscrollLines(-50, 400, 0), 0);
}

// A dropped name must come back from the shell exactly, and nothing in it may run.
struct EscapeRow {
  const char* name;
  QString path;
  QString escaped;
};

std::vector<EscapeRow> escapeRows() {
  return {
      {"plain", QStringLiteral("/tmp/plain-file_1.2+x,y:z@h%20"), QStringLiteral("/tmp/plain-file_1.2+x,y:z@h%20")},
      {"unicode letters", QStringLiteral("/tmp/café/日本語.txt"), QStringLiteral("/tmp/café/日本語.txt")},
      {"space", QStringLiteral("/tmp/a b.txt"), QStringLiteral("'/tmp/a b.txt'")},
      {"single quote", QStringLiteral("/tmp/it's"), QStringLiteral("'/tmp/it'\\''s'")},
      {"double quote", QStringLiteral("/tmp/say \"hi\""), QStringLiteral("'/tmp/say \"hi\"'")},
      {"backslash", QStringLiteral("/tmp/a\\b"), QStringLiteral("'/tmp/a\\b'")},
      {"command substitution", QStringLiteral("/tmp/$(touch pwned)"), QStringLiteral("'/tmp/$(touch pwned)'")},
      {"backticks and separators", QStringLiteral("/tmp/`touch pwned`;touch pwned|x&y"),
       QStringLiteral("'/tmp/`touch pwned`;touch pwned|x&y'")},
      {"globs, braces, tilde, hash", QStringLiteral("/tmp/*?[a]{b,c}~#!<>="),
       QStringLiteral("'/tmp/*?[a]{b,c}~#!<>='")},
      {"no-break space", QStringLiteral("/tmp/a\u00A0b"), QStringLiteral("'/tmp/a\u00A0b'")},
      {"newline", QStringLiteral("/tmp/a\ntouch pwned\n"), QStringLiteral("$'/tmp/a\\012touch pwned\\012'")},
      {"interrupt then a command", QStringLiteral("/tmp/x\x03touch pwned\n"),
       QStringLiteral("$'/tmp/x\\003touch pwned\\012'")},
      {"tab, escape and delete", QStringLiteral("/tmp/\t\x1b[201~\x7f"),
       QStringLiteral("$'/tmp/\\011\\033[201~\\177'")},
      {"quote and backslash with a control", QStringLiteral("/tmp/'\\\r"), QStringLiteral("$'/tmp/\\'\\\\\\015'")},
      {"C1 control", QStringLiteral("/tmp/c\u009B1"), QStringLiteral("$'/tmp/c\\302\\2331'")},
      {"empty", QString(), QStringLiteral("''")},
  };
}

TEST(PaneClipboardEscape, PathsBecomeOneQuotedWord) {
  for (const EscapeRow& r : escapeRows()) EXPECT_EQ(shellEscapePath(r.path), r.escaped) << r.name;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// The escaped word run through bash prints exactly the path and creates nothing.
TEST(PaneClipboardEscape, BashReadsBackExactlyThePath) {
  if (kUnderThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer's runtime aborts in the clone() QProcess starts children with";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const EscapeRow& r : escapeRows()) {
    QProcess bash;
    bash.setWorkingDirectory(dir.path());
    const QString script = QStringLiteral("printf %s ") + shellEscapePath(r.path);
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
    ASSERT_TRUE(bash.waitForFinished(10000)) << r.name;
    EXPECT_EQ(bash.exitCode(), 0) << r.name << ": " << bash.readAllStandardError().toStdString();
    EXPECT_EQ(bash.readAllStandardOutput(), r.path.toUtf8()) << r.name;
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << r.name << " ran something";
  }
}

// A name in another encoding than UTF-8 (an old archive, a disk from elsewhere) is typed as its
// bytes: read as text they became U+FFFD and the path named no file.
TEST(PaneClipboardEscape, ANameThatIsNotUtf8ReachesTheShellAsItsBytes) {
  if (kUnderThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer's runtime aborts in the clone() QProcess starts children with";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray names[] = {"caf\xe9.txt", "it's \xff\xfe\x01\\x"};
  for (const QByteArray& name : names) {
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, "found", 5), 5);
    ::close(fd);

    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), "file://" + path.toPercentEncoding("/") + "\r\n");
    const auto text = terminalText(&data);
    ASSERT_TRUE(text) << name.toStdString();
    EXPECT_FALSE(text->contains(QChar::ReplacementCharacter)) << text->toStdString();

    QProcess bash;
    bash.setWorkingDirectory(dir.path());
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("-c"),
                                             QStringLiteral("printf '%s|' ") + *text + QStringLiteral("; cat ") + *text});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.readAllStandardOutput(), path + "|found") << text->toStdString();
    ::unlink(path.constData());  // a name Qt cannot spell is one the temporary folder cannot remove
  }
}

// Every byte a name can hold, in a name that is UTF-8 and in one that is not: the words typed for
// the dropped files come back from bash as exactly those names, one word each.
TEST(PaneClipboardEscape, EveryByteOfANameComesBackFromBash) {
  if (kUnderThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer's runtime aborts in the clone() QProcess starts children with";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray base = QFile::encodeName(dir.path()) + "/n";
  std::vector<QByteArray> paths;
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    const char byte = static_cast<char>(b);
    if (b < 0x80) paths.push_back(base + byte + "x");  // UTF-8
    paths.push_back(base + byte + "\xff");              // never UTF-8
    // UTF-8 only where the byte continues the lead, C1 controls among them.
    paths.push_back(base + "\xc2" + byte);
    paths.push_back(base + "\xc3" + byte);
  }
  QByteArray list;
  for (const QByteArray& path : paths) list += "file://" + path.toPercentEncoding("/") + "\r\n";
  QMimeData data;
  data.setData(QStringLiteral("text/uri-list"), list);
  const auto text = terminalText(&data);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->contains(QChar::ReplacementCharacter));

  QProcess bash;
  bash.setWorkingDirectory(dir.path());
  bash.start(QStringLiteral("/bin/bash"),
             {QStringLiteral("--norc"), QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + *text});
  ASSERT_TRUE(bash.waitForFinished(10000));
  EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
  QList<QByteArray> got = bash.readAllStandardOutput().split('\0');
  ASSERT_FALSE(got.isEmpty());
  got.removeLast();  // after the last NUL
  ASSERT_EQ(got.size(), qsizetype(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(got[qsizetype(i)].toHex(' '), paths[i].toHex(' ')) << "path " << i;
  }
  EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "a word ran something";
}

TEST(PaneClipboardText, FilesBecomeEscapedPathsElseTheText) {
  auto urls = [](QStringList list) {
    QList<QUrl> out;
    for (const QString& s : list) out << (s.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(s) : QUrl(s));
    return out;
  };
  struct Row {
    const char* name;
    QStringList urls;
    std::optional<QString> text;
    std::optional<QString> want;
  } rows[] = {
      {"two files", {QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/c")}, std::nullopt,
       QStringLiteral("'/tmp/a b.txt' /tmp/c")},
      {"a file and its text", {QStringLiteral("/tmp/c")}, QStringLiteral("/tmp/c; touch pwned"),
       QStringLiteral("/tmp/c")},
      {"a file name with a newline", {QStringLiteral("/tmp/a\nb")}, std::nullopt, QStringLiteral("$'/tmp/a\\012b'")},
      // File managers that name the machine: the path is a local one all the same.
      {"a file on localhost", {QStringLiteral("file://localhost/tmp/a%20b")}, std::nullopt, QStringLiteral("'/tmp/a b'")},
      {"a file on this machine by name", {QStringLiteral("file://%1/tmp/c").arg(QSysInfo::machineHostName())},
       std::nullopt, QStringLiteral("/tmp/c")},
      {"a web link and its text", {QStringLiteral("https://example.org/x")}, QStringLiteral("https://example.org/x"),
       QStringLiteral("https://example.org/x")},
      // Qt offers a link list as text as well.
      {"a web link alone", {QStringLiteral("https://example.org/x")}, std::nullopt,
       QStringLiteral("https://example.org/x")},
      {"text with newlines stays as it is", {}, QStringLiteral("echo 1\necho 2\n"), QStringLiteral("echo 1\necho 2\n")},
      {"empty text", {}, QString(), std::nullopt},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    QMimeData data;
    if (!r.urls.isEmpty()) data.setUrls(urls(r.urls));
    if (r.text) data.setText(*r.text);
    EXPECT_EQ(terminalText(&data), r.want) << r.name;
  }
  EXPECT_EQ(terminalText(nullptr), std::nullopt);
}

}  // namespace
}  // namespace orvanel
