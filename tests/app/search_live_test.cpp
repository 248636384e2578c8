// In-pane search and link hints against a real shell on a real pty: counts against a truth
// computed here, the literal and case rules, truncation, focus and scrolling, the refresh
// throttle and the find bar's debounce counted at the core's door, dismissal, closing a pane
// while its search runs, and hints opening a printed URL. Headless.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "live_support.hpp"
#include "model/app_model.hpp"
#include "window/find_bar.hpp"
#include "pane/link_hints.hpp"
#include "pane/kel_engine.hpp"
#include "pane/link_hover.hpp"
#include "pane/pane_search.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::waitFor;
using testing::waitForPrompt;

// ---- pure parts

TEST(SearchPureTest, SpansOfTheVisibleRowsOnly) {
  // Screen rows show lines 100..109 of 10 columns.
  const std::vector<SearchMatch> matches = {
      {90, 0, 90, 3},    // above the screen
      {98, 5, 100, 2},   // three lines, the last two... only line 100 on screen
      {101, 8, 102, 1},  // two lines, both on screen
      {103, 12, 103, 14},  // starts beyond the last column: no span
      {105, 2, 105, 4},
      {110, 0, 110, 1},  // below
  };
  const auto spans = searchSpans(matches, size_t{4}, 100, 10, 10);
  const std::vector<std::tuple<int, int, int, bool>> expected = {
      {0, 0, 2, false}, {1, 8, 9, false}, {2, 0, 1, false}, {5, 2, 4, true}};
  ASSERT_EQ(spans.size(), expected.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(std::make_tuple(spans[i].line, spans[i].first, spans[i].last, spans[i].focused), expected[i]);
  }
  // A match over three lines of which the last two show: two spans.
  EXPECT_EQ(searchSpans({{99, 3, 101, 4}}, std::nullopt, 100, 10, 10).size(), 2u);
  EXPECT_TRUE(searchSpans(matches, std::nullopt, 100, 0, 10).empty());
  EXPECT_TRUE(searchSpans(matches, std::nullopt, 100, 10, 0).empty());
}

TEST(SearchPureTest, FocusAfterAResult) {
  struct Case {
    std::optional<size_t> old;
    size_t count;
    bool fresh;
    std::optional<size_t> focus;
  };
  const Case cases[] = {
      {7, 5, false, 4},  {7, 12, false, 7}, {std::nullopt, 3, false, 2}, {1, 0, false, std::nullopt},
      {1, 10, true, 9},  {std::nullopt, 0, true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(focusAfterResult(c.old, c.count, c.fresh), c.focus);

  // A full history dropped the first match at the top and output added one at the bottom: the
  // focus stays on its text rather than on its old index.
  auto at = [](std::initializer_list<int64_t> lines) {
    std::vector<SearchMatch> out;
    for (int64_t l : lines) out.push_back({l, 2, l, 4});
    return out;
  };
  const auto before = at({10, 20, 30, 40});
  const auto after = at({20, 30, 40, 50});
  EXPECT_EQ(focusAfterResult(before, size_t{2}, after, false), size_t{1});
  EXPECT_EQ(focusAfterResult(before, size_t{3}, after, false), size_t{2});
  // The focused match itself went: the index rule again.
  EXPECT_EQ(focusAfterResult(before, size_t{0}, after, false), size_t{0});
  EXPECT_EQ(focusAfterResult(before, size_t{2}, at({20}), false), size_t{0});
  // A fresh search still goes to the last match.
  EXPECT_EQ(focusAfterResult(before, size_t{2}, after, true), size_t{3});
}

TEST(SearchPureTest, CounterText) {
  EXPECT_EQ(SearchBarView::counterText(false, 3, 1, false, false), "bad pattern");
  EXPECT_EQ(SearchBarView::counterText(true, 0, std::nullopt, false, true), "");
  EXPECT_EQ(SearchBarView::counterText(true, 0, std::nullopt, false, false), "No results");
  EXPECT_EQ(SearchBarView::counterText(true, 10, 6, false, false), "7/10");
  EXPECT_EQ(SearchBarView::counterText(true, 10, std::nullopt, false, false), "0/10");
  EXPECT_EQ(SearchBarView::counterText(true, 20000, 19999, true, false), "20000/20000+");
}

// ---- live

std::atomic<int> coreSearches{0};
// While closed, searches wait (at most 20 s), so no result lands.
std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateClosed = false;
void closeGate() {
  std::lock_guard lock(gateMutex);
  gateClosed = true;
}
void openGate() {
  {
    std::lock_guard lock(gateMutex);
    gateClosed = false;
  }
  gateOpened.notify_all();
}
ssize_t countingSearch(kel_surface_t* s, const char* p, orvanel_search_match_s* out, size_t max, uint64_t* dropped) {
  ++coreSearches;
  {
    std::unique_lock lock(gateMutex);
    gateOpened.wait_for(lock, std::chrono::seconds(20), [] { return !gateClosed; });
  }
  return orvanel_surface_search_fixed(s, p, out, max, dropped);
}

class SearchLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveEnvironment::get();
    PaneSearch::coreSearch() = &countingSearch;
  }
  void TearDown() override {
    openGate();
    model().endSearch();
    for (auto& s : sessions_) s->shutdown();
    PaneSearch::coreSearch() = &orvanel_surface_search_fixed;
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }

  // A terminal of the model, selected, with its pane live in a window.
  std::shared_ptr<PanelSession> started() {
    auto terminal = model().createTerminal();
    auto s = LiveEnvironment::get().surfaces().session(terminal->panelIDs().at(0), terminal);
    sessions_.push_back(s);
    windows_.push_back(std::make_unique<PaneWindow>(s, QSize(800, 600)));
    EXPECT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
    EXPECT_TRUE(waitForPrompt(*s));
    return s;
  }
  // The find bar of the pane's search, in `tile` (800 x 600) as the pane grid puts it.
  SearchBarView* openBar(PanelSession& s, QWidget& tile) {
    tile.resize(800, 600);
    tile.show();
    SearchBarView::follow(model(), &tile, s.panelID);
    model().beginSearch();
    return tile.findChild<SearchBarView*>();
  }
  // A point in the ninth cell of the link's first run.
  template <typename Geometry>
  static QPointF inLink(const Geometry& g, const TerminalLink& link) {
    return {g.padding + g.cellWidth * 8.5, g.padding + g.cellHeight * (link.runs.front().row + 0.5)};
  }
  static void type(PanelSession& s, const QString& line) { s.sendText((line + QStringLiteral("\r")).toUtf8()); }
  static bool atPrompt(PanelSession& s, const QString& marker) {
    return waitFor([&] { return s.visibleTextRows().contains(marker); }, 30000);
  }
  // Runs a search on the pane and waits for its result.
  static void search(PanelSession& s, const QString& query) {
    const uint64_t before = s.search().resultsApplied();
    s.search().run(AppModel::escapeSearchQuery(query));
    ASSERT_TRUE(waitFor([&] { return s.search().resultsApplied() > before; }));
  }
  std::vector<std::shared_ptr<PanelSession>> sessions_;
  std::vector<std::unique_ptr<PaneWindow>> windows_;
};

TEST_F(SearchLiveTest, CountsLiteralAndCaseRules) {
  auto s = started();
  // The command line itself must not hold what is searched.
  type(*s, QStringLiteral("printf 'a%sb axb H%sllo h%sllo\\n' . e e; seq 1 9999; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  int truth = 0;
  for (int i = 1; i <= 9999; ++i) truth += QString::number(i).count(QStringLiteral("123"));

  const struct {
    const char* query;
    int count;
  } cases[] = {{"123", truth}, {"a.b", 1}, {"hello", 2}, {"Hello", 1}, {"nothing-here", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    search(*s, QString::fromLatin1(c.query));
    EXPECT_EQ(static_cast<int>(s->search().matches().size()), c.count);
  }
}

TEST_F(SearchLiveTest, FreshSearchFocusesTheLastMatchAndScrollsItToAThird) {
  auto s = started();
  type(*s, QStringLiteral("seq 1 9999; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  search(*s, QStringLiteral("4242"));
  ASSERT_EQ(s->search().matches().size(), 1u);
  EXPECT_EQ(s->search().focusedIndex(), size_t{0});
  ASSERT_TRUE(waitFor([&] { return s->visibleTextRows().value(s->lastRows() / 3) == QStringLiteral("4242"); }));

  // Stepping wraps at both ends.
  search(*s, QStringLiteral("999"));
  const size_t count = s->search().matches().size();
  ASSERT_GT(count, 2u);
  EXPECT_EQ(s->search().focusedIndex(), count - 1);
  s->search().advance(1);
  EXPECT_EQ(s->search().focusedIndex(), size_t{0});
  s->search().advance(-1);
  EXPECT_EQ(s->search().focusedIndex(), count - 1);
}

// Once the scrollback is full every new line drops one at the top; the highlights must stay on
// their text until the next search, not slide down a row per line printed since the last one.
TEST_F(SearchLiveTest, HighlightsStayOnTheirTextWhileAFullScrollbackScrolls) {
  auto s = started();
  type(*s, QStringLiteral("seq 1 10200; echo MARK-''LINE; seq 1 40; echo DONE; sleep 2; seq 1 30"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  search(*s, QStringLiteral("MARK-LINE"));
  ASSERT_EQ(s->search().matches().size(), 1u);
  closeGate();  // the refreshes the new output asks for wait
  const uint64_t top = kel_render_state_top_line(s->renderState());
  ASSERT_TRUE(waitFor([&] { return kel_render_state_top_line(s->renderState()) >= top + 30; }, 20000));
  const QStringList rows = s->visibleTextRows();
  const auto spans = s->search().visibleSpans();
  const qsizetype row = rows.indexOf(QStringLiteral("MARK-LINE"));
  ASSERT_GE(row, 0) << "the view left the match";
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].line, row);
  EXPECT_EQ(spans[0].first, 0);
  EXPECT_EQ(spans[0].last, 8);
}

// The first match leaving a full scrollback must not hand the focus to the match below it.
TEST_F(SearchLiveTest, FocusStaysOnItsMatchWhileAFullScrollbackDropsTheFirst) {
  auto s = started();
  type(*s, QStringLiteral("echo Z''Z; seq 1 9990; echo Z''Z; seq 1 20; echo Z''Z; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  search(*s, QStringLiteral("ZZ"));
  ASSERT_EQ(s->search().matches().size(), 3u);
  s->search().advance(-1);
  const SearchMatch focused = s->search().matches().at(1);
  type(*s, QStringLiteral("seq 1 400; echo END''ED"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("ENDED")));
  ASSERT_TRUE(waitFor([&] { return s->search().matches().size() == 2; }, 20000));
  ASSERT_TRUE(s->search().focusedIndex().has_value());
  EXPECT_EQ(s->search().matches().at(*s->search().focusedIndex()), focused);
}

TEST_F(SearchLiveTest, ModelMirrorsTruncationAndDismisses) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("matches.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  for (int i = 0; i < 5000; ++i) file.write("zq zq zq zq zq\n");  // 25000 matches in 5000 lines
  file.close();

  auto s = started();
  type(*s, QStringLiteral("cat '%1'; echo DONE").arg(file.fileName()));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  model().beginSearch();
  EXPECT_EQ(model().searchPanelID(), s->panelID);
  model().runSearch(QStringLiteral("zq"));
  ASSERT_TRUE(waitFor([&] { return model().searchMatchCount() == 20000; }));
  EXPECT_TRUE(model().searchMatchTruncated());
  EXPECT_EQ(model().searchMatchIndex(), 19999);
  EXPECT_EQ(SearchBarView::counterText(model().searchPatternValid(), model().searchMatchCount(),
                                       model().searchMatchIndex(), model().searchMatchTruncated(), false),
            "20000/20000+");
  model().advanceSearch(1);
  EXPECT_EQ(model().searchMatchIndex(), 0);

  // Another terminal selected: the bar closes and the highlights go.
  auto other = started();
  EXPECT_EQ(model().searchPanelID(), std::nullopt);
  EXPECT_EQ(model().searchMatchCount(), 0);
  EXPECT_TRUE(s->search().matches().empty());
  (void)other;
}

TEST_F(SearchLiveTest, RefreshesAreThrottledWhileOutputStreams) {
  auto s = started();
  search(*s, QStringLiteral("y"));
  coreSearches = 0;
  const auto start = std::chrono::steady_clock::now();
  type(*s, QStringLiteral("yes | head -n 100000; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  QTest::qWait(600);  // the settling search
  const int calls = coreSearches.load();
  EXPECT_GE(calls, 1);
  // At most one search a quarter second (the last may start just after DONE shows), plus the
  // settling one.
  EXPECT_LE(calls, static_cast<int>(std::ceil(seconds * 4)) + 2) << "over " << seconds << " s";
}

TEST_F(SearchLiveTest, FindBarDebouncesTypingAndReturnSearchesAtOnce) {
  auto s = started();
  type(*s, QStringLiteral("echo alpha beta alpha; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  model().beginSearch();
  SearchBarView bar(model(), nullptr);
  bar.show();
  coreSearches = 0;
  // Under a sanitizer a pause between two keys can outlast the debounce; then a search may
  // rightly have run mid-typing, and only the final one is checked.
  QElapsedTimer sinceLastKey;
  sinceLastKey.start();
  qint64 longestPause = 0;
  for (QChar c : QStringLiteral("alpha")) {
    QTest::keyClick(bar.field(), c.toLatin1());
    longestPause = std::max(longestPause, sinceLastKey.restart());
    QTest::qWait(30);
  }
  longestPause = std::max(longestPause, sinceLastKey.elapsed());
  if (longestPause < SearchBarView::kDebounceMs) {
    EXPECT_EQ(coreSearches.load(), 0);
    EXPECT_FALSE(s->search().pattern());
  }
  ASSERT_TRUE(waitFor([&] { return s->search().pattern() == QStringLiteral("alpha"); }, 2000));
  EXPECT_GE(sinceLastKey.elapsed(), SearchBarView::kDebounceMs - 30);
  EXPECT_EQ(bar.searchedQuery(), "alpha");
  ASSERT_TRUE(waitFor([&] { return coreSearches.load() >= 1; }, 2000));

  // Typing then Return at once: searched now, not after the pause.
  QTest::keyClick(bar.field(), 'z');
  QTest::keyClick(bar.field(), Qt::Key_Return);
  EXPECT_EQ(s->search().pattern(), QStringLiteral("alphaz"));
  EXPECT_EQ(bar.searchedQuery(), "alphaz");
  ASSERT_TRUE(waitFor([&] { return bar.counter()->text() == QStringLiteral("No results"); }));

  // A changed query searches on Return; an unchanged one steps; Escape closes the bar.
  QTest::keyClick(bar.field(), Qt::Key_Backspace);
  QTest::keyClick(bar.field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return model().searchMatchCount() == 4; }));  // two printed, two typed
  EXPECT_EQ(bar.counter()->text(), "4/4");
  QTest::keyClick(bar.field(), Qt::Key_Return);
  EXPECT_EQ(bar.counter()->text(), "1/4");
  QTest::keyClick(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(bar.counter()->text(), "4/4");
  QTest::keyClick(bar.field(), Qt::Key_Escape);
  EXPECT_EQ(model().searchPanelID(), std::nullopt);
}

// The bar of a tile keeps its query while it stays open; once closed, it opens again empty,
// since closing cleared the pane's search.
TEST_F(SearchLiveTest, FindBarOpensEmptyAfterItWasClosed) {
  auto s = started();
  type(*s, QStringLiteral("echo gamma gamma; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  QWidget tile;
  tile.resize(800, 600);
  SearchBarView::follow(model(), &tile, s->panelID);
  model().beginSearch();
  auto* bar = tile.findChild<SearchBarView*>();
  ASSERT_NE(bar, nullptr);
  QTest::keyClicks(bar->field(), QStringLiteral("gamma"));
  QTest::keyClick(bar->field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return bar->counter()->text() == QStringLiteral("4/4"); }));

  model().beginSearch();  // still open: the query and the matches stay
  EXPECT_EQ(bar->field()->text(), QStringLiteral("gamma"));
  EXPECT_EQ(model().searchMatchCount(), 4);

  model().endSearch();
  EXPECT_TRUE(s->search().matches().empty());
  model().beginSearch();
  EXPECT_EQ(bar->field()->text(), QString());
  EXPECT_EQ(bar->counter()->text(), QString());
  QTest::keyClicks(bar->field(), QStringLiteral("gamma"));
  QTest::keyClick(bar->field(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return bar->counter()->text() == QStringLiteral("4/4"); }));
  model().endSearch();
}

// A click on the bar gives its field the keys, and the query is selected only when the field did
// not have them yet: a click on the counter while typing selected the query, and the next key
// replaced it.
TEST_F(SearchLiveTest, AClickOnTheBarKeepsTheQueryBeingTyped) {
  auto s = started();
  QWidget tile;
  SearchBarView* bar = openBar(*s, tile);
  ASSERT_NE(bar, nullptr);
  auto* other = new QLineEdit(&tile);  // made after the bar, which the tile's first child must be
  other->show();
  tile.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tile));
  model().beginSearch();
  ASSERT_EQ(QApplication::focusWidget(), bar->field());
  QTest::keyClicks(bar->field(), QStringLiteral("gam"));
  QTest::mouseClick(bar->counter(), Qt::LeftButton);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, bar->height() / 2));
  EXPECT_TRUE(bar->field()->hasFocus());
  EXPECT_EQ(bar->field()->selectedText(), QString());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ma"));
  EXPECT_EQ(bar->field()->text(), QStringLiteral("gamma"));

  // Coming back from elsewhere, the query is selected, ready to be typed over.
  other->setFocus();
  ASSERT_FALSE(bar->field()->hasFocus());
  QTest::mouseClick(bar->counter(), Qt::LeftButton);
  EXPECT_TRUE(bar->field()->hasFocus());
  EXPECT_EQ(bar->field()->selectedText(), QStringLiteral("gamma"));
}

// The bar slides in after its field has the keys: the input method must still learn where the
// field ends up, or the candidate window opens over the bar, where the slide began.
TEST_F(SearchLiveTest, CandidateWindowOpensAtTheFieldOnceTheBarHasSlidIn) {
  auto s = started();
  QWidget tile;
  tile.resize(800, 600);
  tile.show();
  tile.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tile));
  SearchBarView* bar = openBar(*s, tile);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(waitFor([&] { return bar->y() == SearchBarView::kTopInset; }, 5000)) << bar->y();
  ASSERT_EQ(QGuiApplication::focusObject(), bar->field());
  const QRectF cursor = bar->field()->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
  const QRectF told = QGuiApplication::inputMethod()->cursorRectangle();
  const QRectF there = cursor.translated(bar->field()->mapTo(&tile, QPoint()));
  EXPECT_EQ(told.left(), there.left());
  EXPECT_EQ(told.top(), there.top());
  model().endSearch();
}

// The counter is never squeezed under the field: the bar grows to the left as it widens and
// keeps its trailing edge in the tile's corner.
TEST_F(SearchLiveTest, FindBarMakesRoomForTheCounter) {
  auto s = started();
  QWidget tile;
  SearchBarView* bar = openBar(*s, tile);
  ASSERT_NE(bar, nullptr);
  for (const char* query : {"no-such-text-anywhere-at-all-here", "x"}) {
    SCOPED_TRACE(query);
    bar->field()->setText(QString::fromLatin1(query));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !bar->counter()->text().isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return bar->pos() == QPoint(tile.width() - bar->width() - SearchBarView::kTrailingInset,
                                                          SearchBarView::kTopInset); }, 2000));
    EXPECT_GE(bar->counter()->geometry().left(), bar->field()->geometry().right());
    EXPECT_GE(bar->counter()->width(), bar->counter()->sizeHint().width());
  }
  model().endSearch();
}

// In a pane too narrow for the whole bar the field gives up its width, so the counter and the
// buttons stay in the pane; with the room back it has its width again.
TEST_F(SearchLiveTest, FindBarFitsANarrowPane) {
  auto s = started();
  QWidget tile;
  SearchBarView* bar = openBar(*s, tile);
  ASSERT_NE(bar, nullptr);
  bar->field()->setText(QStringLiteral("prompt"));
  QTest::keyClick(bar->field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !bar->counter()->text().isEmpty(); }));
  for (const int width : {260, 180, 800}) {
    SCOPED_TRACE(width);
    tile.resize(width, 600);
    ASSERT_TRUE(waitFor([&] { return bar->pos() == QPoint(tile.width() - bar->width() - SearchBarView::kTrailingInset,
                                                          SearchBarView::kTopInset); }, 2000));
    const int field = bar->field()->width();
    if (width == 800) {
      EXPECT_EQ(field, SearchBarView::kFieldWidth);
    } else {
      EXPECT_LT(field, SearchBarView::kFieldWidth);
      EXPECT_GE(field, SearchBarView::kMinFieldWidth);
      // All of the bar in the pane unless the field is as narrow as it gets.
      if (field > SearchBarView::kMinFieldWidth) { EXPECT_GE(bar->x(), SearchBarView::kTrailingInset); }
    }
    EXPECT_GE(bar->counter()->width(), bar->counter()->sizeHint().width());
  }
  model().endSearch();
}

TEST_F(SearchLiveTest, ClosingAPaneWhileItsSearchRunsIsSafe) {
  for (int round = 0; round < 4; ++round) {
    auto s = started();
    type(*s, QStringLiteral("seq 1 9999; echo DONE"));
    ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
    // A pattern that keeps the core busy, then the pane goes at once.
    for (int i = 0; i < 5; ++i) s->search().run(QStringLiteral("(1|2|3|4|5)+[0-9]*(7|8)"));
    auto terminal = s->terminal;
    model().closeTerminal(terminal->id());
    s->shutdown();
    QTest::qWait(50);  // late results find no session
  }
}

TEST_F(SearchLiveTest, HintsOpenAPrintedLinkAndEscapeGivesTheKeysBack) {
  std::vector<QUrl> opened;
  auto saved = UrlOpener::open();
  UrlOpener::open() = [&](const QUrl& url) { opened.push_back(url); };
  auto s = started();
  // Octal escapes keep the links out of the command line itself.
  type(*s, QStringLiteral(
               "printf 'Visit https\\072//example.com/one and\\nmailto\\072me\\100example.org or file\\072///etc/x\\n'"));
  ASSERT_TRUE(waitFor([&] { return s->visibleLinks().size() == 2; }));
  EXPECT_EQ(s->visibleLinks()[0].runs.front().begin, 6);

  PaneLinks* links = s->hostView()->links();
  links->startLinkHints();
  ASSERT_TRUE(links->hintsActive());
  // AltGr, and the layout switch a Russian keyboard needs before a Latin label, keep them up.
  QKeyEvent altGr(QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier, 108, 0xfe03, 0);
  QKeyEvent nextLayout(QEvent::KeyPress, 0, Qt::AltModifier, 50, 0xfe08, 0);
  for (QKeyEvent* key : {&altGr, &nextLayout}) {
    QCoreApplication::sendEvent(s->hostView(), key);
    EXPECT_TRUE(links->hintsActive()) << std::hex << key->nativeVirtualKey();
  }
  QTest::keyClick(s->hostView(), Qt::Key_S);
  EXPECT_FALSE(links->hintsActive());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("mailto:me@example.org"));

  links->startLinkHints();
  QTest::keyClick(s->hostView(), Qt::Key_Escape);
  EXPECT_FALSE(links->hintsActive());
  QTest::keyClicks(s->hostView(), QStringLiteral("echo back"));
  QTest::keyClick(s->hostView(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return s->visibleTextRows().contains(QStringLiteral("back")); }));
  EXPECT_EQ(opened.size(), 1u);

  // The link modifier over a link: underline, then the card after the rest.
  const auto g = s->linkGeometry();
  ASSERT_TRUE(g);
  const TerminalLink first = s->visibleLinks().front();
  const QPointF over = inLink(*g, first);
  links->refreshHoveredLink(over, Qt::MetaModifier);
  ASSERT_TRUE(links->hoveredLink());
  EXPECT_EQ(links->underline().size(), 1u);
  EXPECT_TRUE(links->peekPending());
  links->refreshHoveredLink(over + QPointF(g->cellWidth, 0), Qt::MetaModifier);  // same link: the wait goes on
  ASSERT_TRUE(waitFor([&] { return links->peekView() && links->peekView()->isVisible(); }, 2000));
  links->refreshHoveredLink(over, Qt::NoModifier);
  EXPECT_FALSE(links->hoveredLink());
  EXPECT_FALSE(links->peekView()->isVisible());

  // The menu copies the address, not the text on screen, and never opens a scheme outside the set.
  links->menuLink = s->visibleLinks()[1];
  links->copyLinkFromMenu();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mailto:me@example.org"));
  links->menuLink = TerminalLink{QUrl("file:///etc/x"), "file:///etc/x", {{0, 0, 1}}};
  links->openLinkFromMenu();
  EXPECT_EQ(opened.size(), 1u);
  UrlOpener::open() = saved;
}

// A resize that rewraps the lines moves the highlights with the text in the very frame that shows
// the new layout: they stood on the old cells until the next refresh, half a second later.
TEST_F(SearchLiveTest, HighlightsFollowTheTextThroughAReflowAtOnce) {
  auto s = started();
  type(*s, QStringLiteral("clear; printf 'a%.0s' $(seq 150); echo NEED''LE; echo DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("DONE")));
  search(*s, QStringLiteral("NEEDLE"));
  ASSERT_EQ(s->search().matches().size(), 1u);
  const auto scans = KelEngine::shared().onFrame;
  for (const int width : {520, 700, 800}) {
    SCOPED_TRACE(width);
    const int before = s->lastCols();
    std::optional<QString> highlighted;  // what the first frame at the new width highlights
    KelEngine::shared().onFrame = [&](PanelSession& frame) {
      if (scans) scans(frame);
      if (&frame != s.get() || frame.lastCols() == before || highlighted) return;
      const QStringList rows = frame.visibleTextRows();
      QString text;
      for (const auto& span : frame.search().visibleSpans()) text += rows.value(span.line).mid(span.first, span.last - span.first + 1);
      highlighted = text;
    };
    windows_.back()->window->resize(width, 600);
    const bool framed = waitFor([&] { return highlighted.has_value(); });
    KelEngine::shared().onFrame = scans;
    ASSERT_TRUE(framed);
    EXPECT_EQ(*highlighted, QStringLiteral("NEEDLE"));
  }
}

// A match that ends on a wide character is highlighted over both of its cells.
TEST_F(SearchLiveTest, HighlightCoversTheWholeOfAWideCharacter) {
  auto s = started();
  // Octal escapes: the command line holds none of the characters searched for.
  type(*s, QStringLiteral("clear; printf 'ab\\346\\227\\245\\346\\234\\254 x\\346\\234\\254\\n'; echo WIDE-DONE"));
  ASSERT_TRUE(atPrompt(*s, QStringLiteral("WIDE-DONE")));
  const struct {
    const char* query;
    std::vector<std::pair<int, int>> columns;  // first and last highlighted column of each match
  } cases[] = {{"b\u65e5\u672c", {{1, 5}}}, {"\u672c", {{4, 5}, {8, 9}}}, {"ab", {{0, 1}}}};
  for (const auto& c : cases) {
    search(*s, QString::fromUtf8(c.query));
    ASSERT_TRUE(waitFor([&] { return s->search().visibleSpans().size() == c.columns.size(); })) << c.query;
    const auto spans = s->search().visibleSpans();
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(std::make_pair(spans[i].first, spans[i].last), c.columns[i]) << c.query << " #" << i;
    }
  }
}

// Output that scrolls a hovered link away from the resting pointer takes the underline along.
TEST_F(SearchLiveTest, HoverFollowsTextThatMovesUnderThePointer) {
  auto s = started();
  type(*s, QStringLiteral("clear; printf 'see https\\072//example.com/moves\\n'"));
  ASSERT_TRUE(waitFor([&] { return s->visibleLinks().size() == 1; }));
  const auto g = s->linkGeometry();
  ASSERT_TRUE(g);
  const TerminalLink link = s->visibleLinks().front();
  const QPointF over = inLink(*g, link);
  PaneLinks* links = s->hostView()->links();
  links->refreshHoveredLink(over, Qt::MetaModifier);
  ASSERT_TRUE(links->hoveredLink());

  // Larger cells under the resting pointer, still over the link: the underline grows with them.
  const std::vector<QRectF> before = links->underline();
  ASSERT_EQ(before.size(), 1u);
  s->setFont(KelEngine::fontSize * 1.5f, KelEngine::fontFamily);
  ASSERT_TRUE(waitFor([&] { return s->linkGeometry() && s->linkGeometry()->cellWidth > g->cellWidth; }));
  ASSERT_TRUE(waitFor([&] { return links->underline() != before; }));
  ASSERT_TRUE(links->hoveredLink());
  EXPECT_EQ(links->underline(), s->underlineRects(*links->hoveredLink()));

  type(*s, QStringLiteral("seq 1 60"));
  ASSERT_TRUE(waitFor([&] { return s->visibleLinks().empty() && s->visibleTextRows().contains(QStringLiteral("60")); }));
  EXPECT_TRUE(waitFor([&] { return !links->hoveredLink(); }));
  EXPECT_TRUE(links->underline().empty());
  links->clearHoveredLink();
  s->setFont(KelEngine::fontSize, KelEngine::fontFamily);
}

// A shortcut such as Super+F moves the keyboard away while Super is down; its release never
// reaches the pane, so the pane lets the hover go when it loses the keyboard.
TEST_F(SearchLiveTest, HoverEndsWhenThePaneLosesTheKeyboard) {
  auto s = started();
  type(*s, QStringLiteral("clear; printf 'see https\\072//example.com/focus\\n'"));
  ASSERT_TRUE(waitFor([&] { return s->visibleLinks().size() == 1; }));
  const auto g = s->linkGeometry();
  ASSERT_TRUE(g);
  const TerminalLink link = s->visibleLinks().front();
  const QPointF over = inLink(*g, link);
  QLineEdit field(windows_.back()->window.get());
  field.show();
  s->hostView()->setFocus();
  ASSERT_TRUE(waitFor([&] { return s->hostView()->hasFocus(); }));
  PaneLinks* links = s->hostView()->links();
  links->refreshHoveredLink(over, Qt::MetaModifier);
  ASSERT_TRUE(links->hoveredLink());
  field.setFocus();
  ASSERT_TRUE(waitFor([&] { return field.hasFocus(); }));
  EXPECT_FALSE(links->hoveredLink());
  EXPECT_TRUE(links->underline().empty());
  // Output redrawing the pane does not bring it back.
  type(*s, QStringLiteral("echo more"));
  QTest::qWait(200);
  EXPECT_FALSE(links->hoveredLink());
}

}  // namespace
}  // namespace orvanel
