// Records, colours, cell metrics, the software renderer's drawing and the build facts: no core.
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include "appearance/color_scheme.hpp"
#include "fake_source.hpp"
#include "model/terminal_item.hpp"
#include "pane/cpu_renderer.hpp"
#include "pane/terminal_metrics.hpp"
#include "platform/app_build.hpp"
#include "platform/frame_clock.hpp"

namespace orvanel {
namespace {

using testing::FakeSource;

// Surrounding blanks and a missing hash are accepted, and malformed text gives 0. That is also the
// value of black, so the result alone does not tell bad input from a real black.
TEST(ColorSchemeTest, ParsesHexTexts) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"#ff1261", 0xff1261}, {"  0f0d0e ", 0x0f0d0e}, {"", 0}, {"#", 0}, {"zz", 0}, {"##12", 0}};
  for (const auto& c : cases) EXPECT_EQ(ColorScheme::parse(QString::fromLatin1(c.text)), c.value) << c.text;
  EXPECT_EQ(ColorScheme::kel().ansi[1], QStringLiteral("#ff1261"));
}

TEST(TerminalItemTest, NewTerminalHasOneFocusedPane) {
  TerminalItem t(QStringLiteral("Terminal 1"));
  ASSERT_EQ(t.columns().size(), 1u);
  ASSERT_EQ(t.panels().size(), 1u);
  EXPECT_EQ(t.focusedPanelID(), t.panels()[0].id);
  EXPECT_EQ(t.displayTitle(), QStringLiteral("Terminal 1"));
  EXPECT_FALSE(t.isExpanded());
}

// Saved positions count columns as they were saved, while the rebuilt item keeps only those with
// panes. With the grid {a}, {}, {b}, saved column 2 becomes columns()[1], so the position has to
// be matched before the empty columns are dropped.
TEST(TerminalItemTest, RebuildSkipsEmptyColumnsButCountsThemForFocus) {
  SavedPane a;
  a.title = QStringLiteral("a");
  SavedPane b;
  // Zero weight and an empty title are the values a careless "is it set" test would lose; the
  // scrollback text beside them has to survive as well.
  b.weight = 0;
  b.title = QString();
  b.scrollback = QStringLiteral("text");
  const std::vector<std::vector<SavedPane>> grid{{a}, {}, {b}};

  TerminalItem focusB(QStringLiteral("x"), false, GridPosition{2, 0}, grid);
  ASSERT_EQ(focusB.columns().size(), 2u);
  EXPECT_EQ(focusB.focusedPanelID(), focusB.columns()[1].panels[0].id);
  EXPECT_EQ(focusB.panelWeights().value(focusB.focusedPanelID()), 0.0);
  EXPECT_TRUE(focusB.panelTitles().contains(focusB.focusedPanelID()));
  EXPECT_EQ(focusB.panelScrollback().value(focusB.focusedPanelID()), QStringLiteral("text"));
  // The empty title is skipped by the display title.
  EXPECT_EQ(focusB.displayTitle(), QStringLiteral("x"));

  // Column 1 exists in the saved grid but holds no pane, so focus goes to the first pane of the
  // first column that was kept.
  TerminalItem focusEmpty(QStringLiteral("x"), false, GridPosition{1, 0}, grid);
  EXPECT_EQ(focusEmpty.focusedPanelID(), focusEmpty.columns()[0].panels[0].id);

  // A grid with nothing but empty columns still gives one pane, keeping the rule that a terminal
  // has a pane to focus. That pane was not saved, so it has no weight entry.
  TerminalItem none(QStringLiteral("x"), true, std::nullopt, {{}, {}});
  EXPECT_EQ(none.panels().size(), 1u);
  EXPECT_TRUE(none.panelWeights().isEmpty());

  // Pane ids are made anew on each rebuild: the same grid and position give a different id, so an
  // id cannot be used to find a pane in another item.
  TerminalItem again(QStringLiteral("x"), false, GridPosition{2, 0}, grid);
  EXPECT_NE(again.focusedPanelID(), focusB.focusedPanelID());
}

// The count is the width less the padding on both sides, divided by the cell and rounded down,
// then held between 2 and 65535. For example, 812 - 12 = 800, and 800 / 8 = 100; one unit short of
// three cells, 23 / 8 gives 2. A zero, negative or NaN cell width gives the minimum instead of
// reaching the division's result.
TEST(CellMetricsTest, GridFormula) {
  struct Case {
    double logical, cell, padding;
    int expected;
  } cases[] = {
      {10, 8, 6, 2},          // nothing fits
      {12 + 3 * 8, 8, 6, 3},  // exactly three
      {12 + 3 * 8 - 1, 8, 6, 2},
      {812, 8, 6, 100},
      {1e7, 8, 6, 65535},  // capped
      {800, 0, 6, 2},
      {800, -1, 6, 2},
      {800, std::nan(""), 6, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(gridCols(c.logical, c.cell, c.padding), c.expected) << c.logical << " " << c.cell;
}

// A missing family is reported through familyFound, yet the metrics stay usable: faces are valid
// and the cell has a size, so callers can draw without a special case.
TEST(CellMetricsTest, UnknownFamilyFallsBackToAMonospacedFace) {
  const TerminalMetrics m(13, QStringLiteral("No Such Family 123"));
  EXPECT_FALSE(m.familyFound);
  EXPECT_EQ(m.padding, 6.0);
  EXPECT_GT(m.cellWidth, 0);
  // A value equal to its own ceiling is a whole number, so column edges fall on whole pixels when
  // the padding is whole too.
  EXPECT_EQ(m.cellWidth, std::ceil(m.cellWidth));
  EXPECT_EQ(m.cellHeight, std::ceil(m.regular.ascent() + m.regular.descent() + m.regular.leading()));
  EXPECT_EQ(m.ascent, m.regular.ascent());
  EXPECT_TRUE(m.bold.isValid());
  EXPECT_TRUE(m.boldItalic.isValid());
  // Bigger font, bigger cells.
  const TerminalMetrics big(26, QStringLiteral("No Such Family 123"));
  EXPECT_GT(big.cellHeight, m.cellHeight);
}

// Panes of one font and size share its faces: each made its own, and a burst of size steps over
// many panes froze the window. A font added since is still found.
TEST(CellMetricsTest, PanesOfOneFontShareItsFacesAndAFontAddedLaterIsFound) {
  QFile symbols(QStringLiteral(ORVANEL_SOURCE_DIR "/resources/fonts/SymbolsNerdFont-Regular.ttf"));
  ASSERT_TRUE(symbols.open(QIODevice::ReadOnly));
  // The symbols data is static and so shared by all metrics in the process. It is kept here and
  // put back below, and it is filled before a and b are built so that their symbols face has data
  // to load.
  const QByteArray kept = TerminalMetrics::symbolsFontData;
  TerminalMetrics::symbolsFontData = symbols.readAll();
  const QString family = QStringLiteral("DejaVu Sans Mono");
  const TerminalMetrics a(13, family), b(13, family);
  ASSERT_TRUE(a.symbols.isValid());
  EXPECT_TRUE(a.familyFound && b.familyFound);
  EXPECT_TRUE(a.symbols == b.symbols);
  EXPECT_TRUE(a.regular == b.regular && a.bold == b.bold);
  // Another size, and back: each at its own size.
  const TerminalMetrics big(26, family), again(13, family);
  EXPECT_GT(big.cellHeight, a.cellHeight);
  EXPECT_EQ(big.symbols.pixelSize(), 26);
  EXPECT_EQ(again.cellHeight, a.cellHeight);
  // The sizes 13, 26 and 13 again are built while a is still alive; a cached face resized in
  // place, or one looked up without its size, would report 26 here.
  EXPECT_EQ(again.symbols.pixelSize(), 13);
  TerminalMetrics::symbolsFontData = kept;

  const QString cascadia = QStringLiteral("Cascadia Code");
  // This lookup must come before the font is added: it makes the family miss once, so a remembered
  // miss would make the later lookup fail. It also stops the test where the font is already
  // installed, since nothing could then be shown.
  ASSERT_NE(TerminalMetrics(13, cascadia).family, cascadia) << "installed where the test runs";
  // addApplicationFont returns an id, or -1 on failure, and registers the font for the whole
  // process.
  ASSERT_GE(QFontDatabase::addApplicationFont(QStringLiteral(ORVANEL_SOURCE_DIR "/resources/fonts/CascadiaCode.ttf")), 0);
  const TerminalMetrics added(13, cascadia);
  EXPECT_EQ(added.family, cascadia);
  EXPECT_TRUE(added.familyFound);
}

// ---- software renderer ----

class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : renderer(13, QStringLiteral("DejaVu Sans Mono"), ColorScheme::kel()), source(20, 5) {}

  // Renders the whole source into an image that is exactly the grid plus padding on each side. The
  // full rectangle is passed both as the bounds and as the only part to redraw, so no row is left
  // out. Tests change source and call this again to see the new state.
  QImage draw(bool focused = true) {
    const auto& m = renderer.metrics;
    QImage image(int(2 * m.padding + m.cellWidth * source.columns()), int(2 * m.padding + m.cellHeight * source.lines()),
                 QImage::Format_RGB32);
    // Black differs from the theme background, so a pixel the renderer never touched cannot pass
    // for background.
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRectF all(0, 0, image.width(), image.height());
    renderer.render(painter, source, all, {all}, focused);
    return image;
  }
  // Uses the same layout as the image size in draw(). With padding 6 and a cell of 8 by 16, row 2,
  // column 1 starts at x = 6 + 8 = 14 and y = 6 + 32 = 38.
  QRect cellRect(int row, int col) const {
    const auto& m = renderer.metrics;
    return QRectF(m.padding + m.cellWidth * col, m.padding + m.cellHeight * row, m.cellWidth, m.cellHeight).toRect();
  }
  // Suits blank cells, where the centre shows the fill; in a cell with text the centre may be ink.
  QRgb center(const QImage& image, int row, int col) const { return image.pixel(cellRect(row, col).center()); }
  // The mask drops alpha, which an RGB32 image reads back as 0xff while the colour constants here
  // leave it 0. The rectangle is clipped to the image, and QRect's right and bottom are inclusive,
  // hence the <= in both loops.
  int countColor(const QImage& image, QRect r, QRgb color) const {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += (image.pixel(x, y) & 0xffffff) == (color & 0xffffff);
    return n;
  }
  // Anti-aliased text reaches its colour only approximately.
  int countNear(const QImage& image, QRect r, QRgb color, int tolerance = 48) const {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        n += std::abs(qRed(p) - qRed(color)) + std::abs(qGreen(p) - qGreen(color)) + std::abs(qBlue(p) - qBlue(color)) <
             tolerance;
      }
    return n;
  }
  // The rectangle must lie inside the image: countColor() clips it but the area here does not, so
  // pixels outside would be counted as different.
  int countNot(const QImage& image, QRect r, QRgb color) const { return r.width() * r.height() - countColor(image, r, color); }

  CPURenderer renderer;
  FakeSource source;
  static constexpr QRgb kBg = 0x0f0d0e;
};

TEST_F(RendererTest, BackgroundsRunsAndReverse) {
  SnapshotCell red;
  red.bg = FakeSource::rgb(0xff, 0x12, 0x61);
  // Three blanks fill columns 2 to 4. Checking both ends and column 5 shows that the run covers
  // its last cell and stops there.
  source.write(1, 2, "   ", red);
  SnapshotCell reverse;
  reverse.style = kStyleReverse;
  // Only the foreground is set, so this colour can appear as the cell's fill only if reverse swaps
  // the two.
  reverse.fg = FakeSource::rgb(0x2a, 0xd9, 0x47);
  source.write(2, 0, " ", reverse);
  // The cursor is parked in the last cell, away from the cells being checked, because its block
  // would cover their colours.
  source.cursorRow = 4;
  source.cursorCol = 19;
  const QImage image = draw();
  EXPECT_EQ(center(image, 1, 2) & 0xffffff, 0xff1261u);
  EXPECT_EQ(center(image, 1, 4) & 0xffffff, 0xff1261u);
  EXPECT_EQ(center(image, 1, 5) & 0xffffff, kBg);
  EXPECT_EQ(center(image, 2, 0) & 0xffffff, 0x2ad947u);
  // The padding is the theme's background.
  EXPECT_EQ(image.pixel(1, 1) & 0xffffff, kBg);
}

TEST_F(RendererTest, TextFacesDecorationsAndHidden) {
  SnapshotCell plain;
  plain.fg = FakeSource::rgb(0xff, 0xff, 0xff);
  source.write(0, 0, "MMMM", plain);
  SnapshotCell hidden = plain;
  hidden.style = kStyleHidden;
  source.write(1, 0, "MMMM", hidden);
  SnapshotCell under = plain;
  under.style = kStyleUnderline;
  source.write(2, 0, "_", under);
  source.write(2, 1, " ", under);  // an underlined space keeps its line and nothing else
  SnapshotCell bold = plain;
  bold.style = kStyleBold;
  source.write(3, 0, "MMMM", bold);
  source.cursorRow = 4;
  source.cursorCol = 19;
  const QImage image = draw();
  const int regularInk = countNot(image, cellRect(0, 0).united(cellRect(0, 3)), kBg);
  EXPECT_GT(regularInk, 20);
  EXPECT_EQ(countNot(image, cellRect(1, 0).united(cellRect(1, 3)), kBg), 0);
  EXPECT_GT(countNot(image, cellRect(3, 0).united(cellRect(3, 3)), kBg), regularInk);
  // Underline: a line of text colour across the cell, a twentieth of the cell above its bottom
  // as on the GPU path.
  const auto& m = renderer.metrics;
  // At a pixel size of 13 the thickness is 0.975, rounded to 1; the minimum of 1 keeps the line
  // visible at small sizes.
  const int t = std::max(int(std::lround(0.075 * m.regular.pixelSize())), 1);
  // First pixel row of the line, measured up from the bottom of row 2, which is the top of row 3.
  // With a cell 16 high, 16 / 20 is 0 and is raised to 1, so y = 6 + 48 - 1 - 1 = 52.
  const int y = int(m.padding + m.cellHeight * 3) - std::max(int(m.cellHeight) / 20, 1) - t;
  EXPECT_EQ(image.pixel(cellRect(2, 0).center().x(), y) & 0xffffff, 0xffffffu);
  EXPECT_EQ(image.pixel(cellRect(2, 1).center().x(), y) & 0xffffff, 0xffffffu);
  const QRect space = cellRect(2, 1);
  // The height ends just before y, so this covers the cell above the line and leaves the line
  // itself out.
  EXPECT_EQ(countNot(image, QRect(space.left(), space.top(), space.width(), y - space.top()), kBg), 0);
}

TEST_F(RendererTest, CursorBlockWhenFocusedHollowOtherwise) {
  source.cursorRow = 1;
  source.cursorCol = 3;
  const QRgb cursor = 0xf712ff;
  QImage focused = draw(true);
  EXPECT_EQ(center(focused, 1, 3) & 0xffffff, cursor);
  QImage unfocused = draw(false);
  EXPECT_NE(center(unfocused, 1, 3) & 0xffffff, cursor);
  // The hollow box has its edge inside the cell.
  EXPECT_NE(unfocused.pixel(cellRect(1, 3).left(), cellRect(1, 3).center().y()) & 0xffffff, kBg);
  // Scrolled back: the cursor moves down with the offset and leaves the screen.
  source.offset = 2;
  // Cursor row 1 plus offset 2 is screen row 3.
  EXPECT_EQ(center(draw(true), 3, 3) & 0xffffff, cursor);
  source.offset = 10;
  // Row 1 + 10 = 11 is past the last row, 4. The oversized rectangle is clipped, so the whole
  // image is searched.
  EXPECT_EQ(countColor(draw(true), QRect(0, 0, 1000, 1000), cursor), 0);
}

TEST_F(RendererTest, SelectionColours) {
  SnapshotCell plain;
  source.write(0, 0, "abcdefghij", plain);
  source.write(1, 0, "abcdefghij", plain);
  // In reading order this runs from row 0, column 5 to row 1, column 2: the rest of the first row
  // and the start of the second. The checks sit on both sides of each end.
  source.sel = SnapshotSelection{true, 1, 2, 0, 5, false};  // ends given backwards
  source.cursorRow = 4;
  const QImage image = draw();
  EXPECT_EQ(center(image, 0, 4) & 0xffffff, kBg);
  EXPECT_EQ(countColor(image, cellRect(0, 5), 0x1c191a) > 0, true);
  // The fill can be matched exactly, but letter edges blend with it, so the text needs the
  // tolerant count.
  EXPECT_GT(countNear(image, cellRect(0, 9), 0x44c9f0), 0);  // selection foreground text
  EXPECT_GT(countColor(image, cellRect(1, 0), 0x1c191a), 0);
  EXPECT_EQ(countColor(image, cellRect(1, 3), 0x1c191a), 0);
}

TEST_F(RendererTest, OnlyRowsUnderTheRectanglesArePainted) {
  SnapshotCell red;
  red.bg = FakeSource::rgb(255, 0, 0);
  for (uint32_t r = 0; r < 5; ++r) source.write(r, 0, " ", red);
  source.cursorRow = 4;
  source.cursorCol = 19;
  const auto& m = renderer.metrics;
  QImage image(int(2 * m.padding + m.cellWidth * 20), int(2 * m.padding + m.cellHeight * 5), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  // A rectangle inside row 2 redraws rows 1 to 3.
  const QRectF part(0, m.padding + m.cellHeight * 2 + 1, 5, 2);
  // The part is 5 wide and lies within the left padding, yet the cells in column 0 are drawn: only
  // its vertical extent selects rows. The background fill covers the full bounds, which is why
  // rows 0 and 4 show the theme colour and not black.
  renderer.render(painter, source, QRectF(image.rect()), {part}, true);
  painter.end();
  EXPECT_EQ(center(image, 0, 0) & 0xffffff, kBg);  // filled with the background, not drawn
  EXPECT_EQ(center(image, 1, 0) & 0xffffff, 0xff0000u);
  EXPECT_EQ(center(image, 3, 0) & 0xffffff, 0xff0000u);
  EXPECT_EQ(center(image, 4, 0) & 0xffffff, kBg);
}

// With no rows or columns there is no cell to read, but the bounds are still filled: 50 * 50 =
// 2500 pixels.
TEST_F(RendererTest, EmptyGridDrawsOnlyTheBackground) {
  FakeSource empty(0, 0);
  QImage image(50, 50, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  renderer.render(painter, empty, QRectF(image.rect()), {QRectF(image.rect())}, true);
  painter.end();
  EXPECT_EQ(countColor(image, image.rect(), kBg), 2500);
}

// ---- build facts and environment ----

TEST(AppBuildTest, CanaryFollowsTheIdentifier) {
  EXPECT_TRUE(AppBuild::isCanaryIdentifier(QStringLiteral("org.orvanel.app.canary")));
  EXPECT_FALSE(AppBuild::isCanaryIdentifier(QStringLiteral("org.orvanel.app")));
  EXPECT_FALSE(AppBuild::isCanaryIdentifier(QString()));
  // The URL scheme and the support directory use one name, so changing either alone breaks this.
  EXPECT_EQ(AppBuild::urlScheme(), AppBuild::supportDirectory());
}

TEST(AppBuildTest, EnvironmentForShells) {
  QTemporaryDir resources;
  // TERMINFO is replaced only when the resources hold this directory, as the second call below
  // shows.
  ASSERT_TRUE(QDir(resources.path()).mkdir(QStringLiteral("terminfo")));
  qputenv("TERM_PROGRAM", "SomeOtherTerminal");
  qputenv("TERM_PROGRAM_VERSION", "9");
  qputenv("TERMINFO", "/elsewhere");

  prepareProcessEnvironment(resources.path(), QStringLiteral("{{version}}"));
  EXPECT_EQ(qgetenv("TERM_PROGRAM"), "orvanel");
  EXPECT_EQ(qgetenv("TERM_PROGRAM_VERSION"), "9");  // a placeholder leaves the inherited value
  EXPECT_EQ(QString::fromLocal8Bit(qgetenv("TERMINFO")), resources.path() + QStringLiteral("/terminfo"));

  // The environment carries over from the first call. A real version now replaces the 9, while the
  // missing resources leave TERMINFO as the first call set it.
  prepareProcessEnvironment(QStringLiteral("/no/such/resources"), QStringLiteral("1.4.2"));
  EXPECT_EQ(qgetenv("TERM_PROGRAM_VERSION"), "1.4.2");
  EXPECT_EQ(QString::fromLocal8Bit(qgetenv("TERMINFO")), resources.path() + QStringLiteral("/terminfo"));
}

// After idle a frame comes on the next pass of the event loop, not an interval later, and so does
// the one asked for right after it (a key's echo); steady demand gets one frame per interval.
TEST(FrameClockTest, FramesAtOnceAfterIdleThenPaced) {
  std::vector<qint64> at;
  QElapsedTimer clock;
  clock.start();
  bool demand = false;  // every tick asks for the next, as steady output does
  // The callback needs the clock it is being passed to, so it goes through a pointer that is set
  // before the first resume().
  FrameClock* clockPtr = nullptr;
  FrameClock frames(nullptr, [&] {
    at.push_back(clock.elapsed());
    if (demand) clockPtr->resume();
  });
  clockPtr = &frames;
  const int interval = frames.intervalMs();

  frames.resume();
  // A single pass has to deliver the frame; looping until it came would hide a delay of one
  // interval.
  QCoreApplication::processEvents();
  ASSERT_EQ(at.size(), 1u);
  frames.resume();
  QCoreApplication::processEvents();
  ASSERT_EQ(at.size(), 2u);

  demand = true;
  frames.resume();
  const qint64 from = clock.elapsed();
  while (clock.elapsed() < from + 10 * interval) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  demand = false;
  // Takes off the two frames from before the steady spell. Ten intervals hold at most eleven
  // frames, counting one at each end; the lower bound is loose because a busy machine delays
  // timers.
  const size_t steady = at.size() - 2;
  EXPECT_LE(steady, 11u);
  EXPECT_GE(steady, 3u);

  // After an idle spell the next frame is at once again.
  frames.pause();
  const qint64 idleFrom = clock.elapsed();
  while (clock.elapsed() < idleFrom + 3 * interval) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  // Counted after the idle wait, so a frame still pending when demand ended is not taken for the
  // new one.
  const size_t before = at.size();
  frames.resume();
  QCoreApplication::processEvents();
  EXPECT_EQ(at.size(), before + 1);
  EXPECT_EQ(frames.tickCount(), at.size());
}

}  // namespace
}  // namespace orvanel
