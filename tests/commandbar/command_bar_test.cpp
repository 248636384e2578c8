#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "commandbar/command_bar.hpp"
#include "window/chrome_theme.hpp"
#include "shell_fixture.hpp"

namespace orvanel {
namespace {

const QStringList kActionTitles = {"New Terminal",  "New Folder",         "Split Right",        "Split Down",
                                   "Close Panel",   "Toggle Sidebar",     "Quick Terminal",     "Change Theme",
                                   "Increase Font Size", "Decrease Font Size", "Reset Font Size"};

QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Counts what the model asks of the quick terminal.
class CountingFloatingPanes final : public FloatingPanes {
 public:
  void toggleQuickTerminal() override { ++toggles; }
  void showQuickTerminal() override { ++shows; }
  bool quickTerminalIsKey() const override { return false; }
  std::shared_ptr<TerminalItem> quickTerminal() const override { return quick; }
  bool handleClosedSession(const TerminalItem& terminal, const QUuid&) override {
    return quick && &terminal == quick.get();
  }
  void popOut(const QUuid&) override {}
  void bringBack(const QUuid&) override {}
  std::shared_ptr<TerminalItem> quick;
  int toggles = 0;
  int shows = 0;
};

// alpha at the root, beta (two panes) in the folder "Work", gamma at the root.
struct CommandBarFixture : ::testing::Test {
  testing::ShellModel shell;
  AppModel& model = *shell.model;
  std::shared_ptr<TerminalItem> alpha, beta, gamma;
  std::unique_ptr<CommandBarView> bar;

  void SetUp() override {
    shell.emptySidebar();
    alpha = model.createTerminal();
    alpha->setCustomTitle(QStringLiteral("alpha"));
    auto work = model.findOrCreateRootFolder(QStringLiteral("Work"));
    beta = model.createTerminal(work.get());
    beta->setCustomTitle(QStringLiteral("beta"));
    beta->splitRight();
    gamma = model.createTerminal();
    gamma->setCustomTitle(QStringLiteral("gamma"));
    model.setSelectedTerminalID(alpha->id());
    bar = std::make_unique<CommandBarView>(model);
    bar->resize(1000, 700);
    bar->show();
    model.setCommandBarVisible(true);
  }

  QStringList titles() const {
    QStringList out;
    for (const auto& r : bar->results()) out << r.entry.title;
    return out;
  }
  void type(const QString& text) { QTest::keyClicks(bar->field(), text); }
  void key(Qt::Key k) { QTest::keyClick(bar->field(), k); }
  // To the widget under the point, as a real click goes.
  void click(QPoint at) {
    QWidget* target = bar->childAt(at) ? bar->childAt(at) : bar.get();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(bar.get(), at));
  }
};

TEST_F(CommandBarFixture, EmptyQueryListsTerminalsWithTheirPanesThenTheActions) {
  const auto results = bar->results();
  QStringList expected = {"alpha", "beta", "Panel 1", "Panel 2", "gamma"};
  expected += kActionTitles;
  EXPECT_EQ(titles(), expected);
  EXPECT_EQ(results[0].entry.id, upperID(alpha->id()));
  EXPECT_EQ(results[0].entry.subtitle, std::nullopt);
  EXPECT_EQ(results[1].entry.subtitle, QStringLiteral("Work"));
  const auto panes = beta->panelIDs();
  EXPECT_EQ(results[2].entry.id, upperID(panes[0]));
  EXPECT_EQ(results[3].entry.id, upperID(panes[1]));
  EXPECT_EQ(results[3].entry.subtitle, QStringLiteral("beta"));
  EXPECT_EQ(results[5].entry.id, QStringLiteral("action.New Terminal"));
  EXPECT_EQ(results[5].entry.subtitle, QStringLiteral("Action"));
  EXPECT_EQ(bar->rows().size(), results.size());
  EXPECT_EQ(bar->selectedIndex(), 0);
  EXPECT_TRUE(bar->rows()[0]->isSelected());

  // A title the pane reported is used as it is, an empty one too.
  beta->setPanelTitle(panes[0], QStringLiteral("vim"));
  beta->setPanelTitle(panes[1], QString());
  EXPECT_EQ(titles().mid(2, 2), (QStringList{"vim", ""}));
}

TEST_F(CommandBarFixture, RunningAPaneEntrySelectsItsTerminalAndFocusesThePane) {
  const QUuid second = beta->panelIDs()[1];
  type(QStringLiteral("panel 2"));
  ASSERT_EQ(titles().front(), QStringLiteral("Panel 2"));
  key(Qt::Key_Return);
  EXPECT_EQ(model.selectedTerminalID(), beta->id());
  EXPECT_EQ(beta->focusedPanelID(), second);
  EXPECT_FALSE(model.isCommandBarVisible());
}

TEST_F(CommandBarFixture, ArrowsClampAndTypingGoesBackToTheFirstRow) {
  const int count = static_cast<int>(bar->results().size());
  key(Qt::Key_Up);
  EXPECT_EQ(bar->selectedIndex(), 0);
  for (int i = 0; i < count + 3; ++i) key(Qt::Key_Down);
  EXPECT_EQ(bar->selectedIndex(), count - 1);
  EXPECT_TRUE(bar->rows().back()->isSelected());
  EXPECT_EQ(bar->field()->text(), QString());  // the arrows never reach the field
  type(QStringLiteral("a"));
  EXPECT_EQ(bar->selectedIndex(), 0);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Up);
  EXPECT_EQ(bar->selectedIndex(), 1);
}

// In a window too short for the list the card ran off the bottom: the rows the arrows moved to
// lay below the window and were never seen.
TEST_F(CommandBarFixture, AShortWindowShortensTheListSoTheSelectedRowStaysInSight) {
  const auto inSight = [&](const QWidget* w) {
    const QRect shown(w->mapTo(bar.get(), QPoint(0, 0)), w->size());
    const QRect viewport(bar->list()->viewport()->mapTo(bar.get(), QPoint(0, 0)), bar->list()->viewport()->size());
    return bar->rect().contains(shown) && viewport.contains(shown);
  };
  for (const int height : {330, 260}) {
    SCOPED_TRACE(height);
    bar->resize(1000, height);
    QApplication::processEvents();
    const QWidget* list = bar->list();
    EXPECT_LE(list->mapTo(bar.get(), QPoint(0, list->height())).y(), bar->height());
    const int count = static_cast<int>(bar->rows().size());
    for (int i = 0; i < count; ++i) key(Qt::Key_Down);
    ASSERT_EQ(bar->selectedIndex(), count - 1);
    EXPECT_TRUE(inSight(bar->rows().back()));
    for (int i = 0; i < count; ++i) key(Qt::Key_Up);
    EXPECT_TRUE(inSight(bar->rows().front()));
  }
  // Grown again, the list takes its full height back.
  bar->resize(1000, 700);
  QApplication::processEvents();
  EXPECT_EQ(bar->list()->height(), CommandBarView::kListMaxHeight);
}

// The rows made for each keystroke under a resting pointer: only the one now under it is lit.
// Lit by where the pointer met the rows before they were laid out, another row looked hovered
// beside the selected one until the pointer moved.
TEST_F(CommandBarFixture, OnlyTheRowUnderARestingPointerIsHovered) {
  bar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
  ASSERT_GE(bar->rows().size(), 4u);
  CommandRowView* third = bar->rows()[2];
  const QPoint pointer = bar->mapFromGlobal(third->mapToGlobal(third->rect().center()));
  QTest::mouseMove(bar.get(), pointer);
  for (const char* query : {"s", "sp", "spl", "a", ""}) {
    SCOPED_TRACE(query);
    bar->field()->setText(QString::fromLatin1(query));
    QApplication::processEvents();
    for (size_t i = 0; i < bar->rows().size(); ++i) {
      CommandRowView* row = bar->rows()[i];
      const bool under = row->rect().contains(row->mapFromGlobal(bar->mapToGlobal(pointer)));
      EXPECT_EQ(row->isHovered(), under) << "row " << i << " " << row->entry().title.toStdString();
    }
  }
}

// A click between the rows leaves the keyboard in the field: the list took it, and typing, the
// arrows and Return then did nothing while the bar stayed open.
TEST_F(CommandBarFixture, AClickBetweenTheRowsLeavesTheKeysWithTheField) {
  bar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
  ASSERT_EQ(QApplication::focusWidget(), bar->field());
  QWidget* content = bar->rows().front()->parentWidget();
  const QPoint clicks[] = {{4, 4}, {40, bar->rows()[0]->geometry().bottom() + 2}};
  for (const QPoint at : clicks) {
    QTest::mouseClick(content, Qt::LeftButton, {}, at);
    EXPECT_EQ(QApplication::focusWidget(), bar->field());
  }
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("gam"));
  EXPECT_EQ(bar->field()->text(), QStringLiteral("gam"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(model.selectedTerminalID(), gamma->id());
}

TEST_F(CommandBarFixture, AQueryMatchingNothingLeavesTheSearchRowAlone) {
  const auto selected = model.selectedTerminalID();
  type(QStringLiteral("qqqq"));
  EXPECT_TRUE(bar->rows().empty());
  EXPECT_EQ(bar->cardGeometry(), QRect((1000 - 640) / 2, 96, 640, 62));
  key(Qt::Key_Down);
  EXPECT_EQ(bar->selectedIndex(), 0);
  key(Qt::Key_Return);
  EXPECT_TRUE(model.isCommandBarVisible());
  EXPECT_EQ(model.selectedTerminalID(), selected);
}

TEST_F(CommandBarFixture, TheBarClosesBeforeTheEntryRuns) {
  std::optional<bool> barWhenPickerOpened;
  QObject::connect(&model, &AppModel::isThemePickerVisibleChanged, &model,
                   [&] { barWhenPickerOpened = model.isCommandBarVisible(); });
  type(QStringLiteral("change theme"));
  key(Qt::Key_Return);
  EXPECT_TRUE(model.isThemePickerVisible());
  EXPECT_EQ(barWhenPickerOpened, false);
}

TEST_F(CommandBarFixture, ActionsRunOnTheModel) {
  CountingFloatingPanes floating;
  model.setFloatingPanes(&floating);
  auto run = [&](const QString& query) {
    model.setCommandBarVisible(true);
    type(query);
    ASSERT_EQ(titles().front(), query);
    key(Qt::Key_Return);
  };
  run(QStringLiteral("Quick Terminal"));
  run(QStringLiteral("Quick Terminal"));
  EXPECT_EQ(floating.toggles, 2);

  // Reset reapplies the font also when the size already is 13.
  model.setFontSize(13);
  QSignalSpy applied(&model, &AppModel::fontsApplied);
  run(QStringLiteral("Reset Font Size"));
  EXPECT_EQ(applied.count(), 1);
  run(QStringLiteral("Increase Font Size"));
  EXPECT_EQ(model.fontSize(), 14);

  const bool collapsed = model.isSidebarCollapsed();
  run(QStringLiteral("Toggle Sidebar"));
  EXPECT_NE(model.isSidebarCollapsed(), collapsed);
  const size_t terminals = model.flattenedTerminals().size();
  run(QStringLiteral("New Terminal"));
  EXPECT_EQ(model.flattenedTerminals().size(), terminals + 1);
  model.setFloatingPanes(nullptr);
}

TEST_F(CommandBarFixture, EscapeAndTheBackdropClose_AndReopeningStartsEmpty) {
  type(QStringLiteral("gam"));
  key(Qt::Key_Escape);
  EXPECT_FALSE(model.isCommandBarVisible());

  model.setCommandBarVisible(true);
  EXPECT_EQ(bar->query(), QString());
  EXPECT_EQ(bar->selectedIndex(), 0);
  click(QPoint(10, 650));
  EXPECT_FALSE(model.isCommandBarVisible());

  // A click on the card itself keeps it open; a click on a row runs that row.
  model.setCommandBarVisible(true);
  click(bar->cardGeometry().topLeft() + QPoint(5, 5));
  EXPECT_TRUE(model.isCommandBarVisible());
  type(QStringLiteral("gamma"));
  ASSERT_FALSE(bar->rows().empty());
  QTest::mouseClick(bar->rows().front(), Qt::LeftButton);
  EXPECT_EQ(model.selectedTerminalID(), gamma->id());
  EXPECT_FALSE(model.isCommandBarVisible());
}

// The bar lies over the window's content: the widget after its field in the focus chain is the
// pane underneath, which must not get the keys while the bar shows.
TEST_F(CommandBarFixture, TabKeepsTheKeyboardInTheField) {
  bar.reset();
  QWidget window;
  window.resize(1000, 700);
  auto* behind = new QLineEdit(&window);
  auto* over = new CommandBarView(model, &window);
  over->resize(window.size());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  over->field()->setFocus();
  ASSERT_TRUE(over->field()->hasFocus());
  QTest::keyClicks(over->field(), QStringLiteral("ga"));
  for (Qt::Key k : {Qt::Key_Tab, Qt::Key_Backtab}) {
    QTest::keyClick(QApplication::focusWidget(), k, k == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("m"));
  }
  EXPECT_TRUE(over->field()->hasFocus());
  EXPECT_EQ(over->query(), QStringLiteral("gamm"));
  EXPECT_EQ(behind->text(), QString());
  EXPECT_TRUE(model.isCommandBarVisible());
}

TEST_F(CommandBarFixture, EqualScoresKeepTheEntryOrderAndMatchesAreHighlighted) {
  type(QStringLiteral("panel"));
  const QStringList found = titles();
  ASSERT_GE(found.size(), 3);
  EXPECT_EQ(found.mid(0, 3), (QStringList{"Panel 1", "Panel 2", "Close Panel"}));
  EXPECT_EQ(bar->rows()[0]->highlightedTitle(), QStringLiteral("<b>P</b><b>a</b><b>n</b><b>e</b><b>l</b> 1"));
}

// The workspace changes under an open bar (a shell exits, a program sets its title, a folder is
// renamed): the rows follow, so the highlighted row is what Return runs. They had stayed as the
// bar opened, and Return ran whatever entry now stood at the highlighted row's place.
TEST_F(CommandBarFixture, RowsFollowTheWorkspaceWhileTheBarIsOpen) {
  auto shown = [&] {
    QStringList out;
    for (const CommandRowView* row : bar->rows()) out << row->entry().title;
    return out;
  };
  for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
  ASSERT_EQ(bar->rows()[4]->entry().title, QStringLiteral("gamma"));

  const std::function<void()> changes[] = {
      [&] { gamma->setCustomTitle(QStringLiteral("delta")); },
      [&] { model.rootFolder(beta->id())->setName(QStringLiteral("Play")); },
      [&] { beta->setPanelTitle(beta->panelIDs()[0], QStringLiteral("vim")); },
      [&] { model.closeTerminal(alpha->id()); },
  };
  for (const auto& change : changes) {
    change();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), titles());
    ASSERT_EQ(bar->rows().size(), bar->results().size());
    for (size_t i = 0; i < bar->rows().size(); ++i) {
      EXPECT_EQ(bar->rows()[i]->entry().subtitle, bar->results()[i].entry.subtitle);
      EXPECT_EQ(bar->rows()[i]->isSelected(), static_cast<int>(i) == bar->selectedIndex());
    }
  }
  EXPECT_EQ(shown().mid(0, 4), (QStringList{"beta", "vim", "Panel 2", "delta"}));
  EXPECT_EQ(bar->rows()[0]->entry().subtitle, QStringLiteral("Play"));

  // The highlighted row, fifth as before, is now "New Terminal", and that is what runs.
  ASSERT_EQ(bar->selectedIndex(), 4);
  EXPECT_EQ(bar->rows()[4]->entry().title, QStringLiteral("New Terminal"));
  const size_t terminals = model.flattenedTerminals().size();
  key(Qt::Key_Return);
  EXPECT_EQ(model.flattenedTerminals().size(), terminals + 1);
}

// A program in a pane setting its title many times a second. Rows the titles leave as they were
// stay, and rows they change show at once. The rows had been made anew at every title and
// replaced before the events that show them came: under such a stream the bar showed no rows.
TEST_F(CommandBarFixture, RowsStayShownWhileAProgramSetsItsTitleOverAndOver) {
  type(QStringLiteral("split"));
  const std::vector<CommandRowView*> before = bar->rows();
  ASSERT_EQ(before.size(), 2u);
  const QUuid pane = beta->panelIDs()[0];
  for (int i = 0; i < 100; ++i) {
    beta->setPanelTitle(pane, QStringLiteral("t%1").arg(i));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(bar->rows(), before);
  for (const CommandRowView* row : bar->rows()) EXPECT_TRUE(row->isVisible());

  bar->field()->clear();
  type(QStringLiteral("t1"));
  for (int i = 0; i < 20; ++i) {
    beta->setPanelTitle(pane, QStringLiteral("t1%1").arg(i));
    QCoreApplication::processEvents();
    ASSERT_FALSE(bar->rows().empty());
    EXPECT_EQ(bar->rows()[0]->entry().title, QStringLiteral("t1%1").arg(i));
    for (const CommandRowView* row : bar->rows()) EXPECT_TRUE(row->isVisible()) << i;
  }
}

// What programs and pastes put in titles and names stays on one line and turns nothing around:
// a row's title is laid out as one text.
TEST_F(CommandBarFixture, EntriesShowTitlesAndNamesOnOneLine) {
  beta->setPanelTitle(beta->panelIDs()[0], QStringLiteral("a\u2028b\u202Ec\nd"));
  model.rootFolder(beta->id())->setName(QStringLiteral("W\u2067o\nrk"));
  gamma->setCustomTitle(QStringLiteral("g\u202Ea\rm"));
  QStringList shown;
  for (const CommandEntry& e : commandEntries(model)) shown << e.title + QStringLiteral(" | ") + e.subtitle.value_or(QString());
  for (const QString& expected : {QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd | beta"), QStringLiteral("beta | W\uFFFDo\uFFFDrk"),
                                  QStringLiteral("g\uFFFDa\uFFFDm | ")}) {
    EXPECT_TRUE(shown.contains(expected)) << expected.toStdString() << " in\n" << shown.join('\n').toStdString();
  }
}

TEST_F(CommandBarFixture, AccentFollowsTheSelectedTerminalsFolder) {
  EXPECT_EQ(bar->accentColor(), CommandBarView::kDefaultAccent);
  model.setSelectedTerminalID(beta->id());
  const int index = model.rootFolder(beta->id())->colorIndex();
  EXPECT_EQ(bar->accentColor(), ChromeTheme::spaceColors(index).second);
}

// The quick terminal's panes are outside the sidebar, yet a blocked agent there is counted and
// jumped to, and its shell's exit never reaches the sidebar's close but clears its progress.
TEST_F(CommandBarFixture, TheQuickTerminalCountsForBlockedAgentsAndTakesItsOwnExit) {
  CountingFloatingPanes floating;
  floating.quick = std::make_shared<TerminalItem>(QStringLiteral("Quick Terminal"));
  model.setFloatingPanes(&floating);
  const QUuid pane = floating.quick->focusedPanelID();
  EXPECT_FALSE(model.quickAgentBlocked());
  EXPECT_FALSE(model.jumpToFirstBlockedAgent());
  model.setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::blocked}, pane);
  EXPECT_TRUE(model.quickAgentBlocked());
  EXPECT_TRUE(model.jumpToFirstBlockedAgent());
  EXPECT_EQ(floating.shows, 1);

  // A report its program left goes with it, so the status item does not show it for good.
  model.progressReported(gamma->id(), 1, 10);
  model.progressReported(floating.quick->id(), 1, 70);
  EXPECT_EQ(model.lastProgressTerminalID(), floating.quick->id());

  const size_t terminals = model.flattenedTerminals().size();
  model.surfaceClosed(*floating.quick, pane);
  EXPECT_EQ(model.flattenedTerminals().size(), terminals);
  EXPECT_FALSE(model.terminalProgress().contains(floating.quick->id()));
  EXPECT_EQ(model.lastProgressTerminalID(), gamma->id());
  model.surfaceClosed(*gamma, gamma->focusedPanelID());  // a sidebar pane still closes
  EXPECT_EQ(model.flattenedTerminals().size(), terminals - 1);
  EXPECT_TRUE(model.terminalProgress().isEmpty()) << "nor does a closed terminal's report stay";
  EXPECT_EQ(model.lastProgressTerminalID(), std::nullopt);
  model.setFloatingPanes(nullptr);
}

// A workspace used for months holds hundreds of terminals of many panes. Each row shown had the
// list lay out every row before it, so opening the bar over two thousand entries took seconds and
// each letter typed as long again. The cost now grows with the rows, not with their square.
TEST(CommandBarScaleTest, OpeningCostGrowsWithTheRowsNotTheirSquare) {
  testing::ShellModel shell;
  AppModel& model = *shell.model;
  shell.emptySidebar();
  auto addTerminals = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto terminal = model.createTerminal();
      for (int k = 0; k < 9; ++k) terminal->splitRight();
    }
  };
  CommandBarView bar(model);
  bar.resize(1000, 700);
  bar.show();
  // The main thread's own time, so other programs on the machine do not count.
  auto cpuSeconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  };
  auto openingCost = [&] {
    double least = std::numeric_limits<double>::max();
    for (int round = 0; round < 3; ++round) {
      model.setCommandBarVisible(false);
      QCoreApplication::processEvents();
      const double start = cpuSeconds();
      model.setCommandBarVisible(true);
      QCoreApplication::processEvents();
      least = std::min(least, cpuSeconds() - start);
    }
    EXPECT_EQ(bar.rows().size(), bar.results().size());
    for (const CommandRowView* row : bar.rows()) EXPECT_TRUE(row->isVisible());
    return least;
  };
  addTerminals(50);
  const double few = openingCost();
  addTerminals(150);
  const double many = openingCost();
  ASSERT_EQ(bar.rows().size(), 200u * 11 + 11);
  EXPECT_LT(many, 7 * few + 0.05) << "561 rows: " << few << " s, 2211 rows: " << many << " s";
}

// A row's title is one text in its reading order: the first character of a right-to-left name
// stands at its right end. Drawn one character at a time, such a name read backwards.
TEST(CommandRowTest, TitleKeepsItsReadingOrder) {
  const struct {
    QString title;
    bool firstAtRight;
  } cases[] = {
      {QStringLiteral("Panel one"), false},
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"), true},  // Hebrew
      {QStringLiteral("\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645"), true},  // Arabic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    CommandRowView row({QStringLiteral("id"), QStringLiteral("terminal"), c.title, std::nullopt, {}}, {0},
                       [] { return QColor(Qt::darkGray); }, {}, nullptr);
    row.resize(600, 50);
    // On the bar's dark card, as shown.
    QPalette dark = row.palette();
    dark.setColor(QPalette::Window, Qt::black);
    row.setPalette(dark);
    row.setAutoFillBackground(true);
    const QImage image = row.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The tile ends 40 points in; pink is the matched character, white the rest.
    int textLeft = image.width(), textRight = -1, marked = 0;
    double markedX = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 52 * image.width() / 600; x < image.width(); ++x) {
        const QColor px = image.pixelColor(x, y);
        if (px.alpha() < 128) continue;
        if (px.red() > 180 && px.red() - px.green() > 50 && px.red() - px.blue() > 40) {
          ++marked;
          markedX += x;
        }
        if (px.red() > 150 || px.green() > 150) {
          textLeft = std::min(textLeft, x);
          textRight = std::max(textRight, x);
        }
      }
    }
    ASSERT_GT(marked, 0);
    ASSERT_LT(textLeft, textRight);
    const double middle = (textLeft + textRight) / 2.0;
    EXPECT_EQ(markedX / marked > middle, c.firstAtRight) << textLeft << ".." << textRight << " mark at " << markedX / marked;
  }
}

// A title too long for its row ends in an ellipsis after whole characters, in reading order.
TEST(CommandRowTest, ATitleThatDoesNotFitEndsInAnEllipsis) {
  const QString ellipsis(QChar(0x2026));
  const struct {
    QString title;
    int width;
    bool cut;
    int unit;  // code units per character, never split
  } cases[] = {
      {QStringLiteral("Short title"), 600, false, 1},
      {QStringLiteral("word ").repeated(60), 400, true, 1},
      {QStringLiteral("W").repeated(40), 200, true, 1},
      {QStringLiteral("e\u0301").repeated(200), 300, true, 2},
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD ").repeated(40), 300, true, 1},
      {QStringLiteral("\U0001F600").repeated(80), 300, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.left(12).toStdString());
    CommandRowView row({QStringLiteral("id"), QStringLiteral("terminal"), c.title, QStringLiteral("sub"), {}}, {0, 300},
                       [] { return QColor(Qt::darkGray); }, {}, nullptr);
    row.resize(c.width, 50);
    row.grab();
    const QString shown = row.shownTitle();
    if (!c.cut) {
      EXPECT_EQ(shown, c.title);
      continue;
    }
    ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_TRUE(c.title.startsWith(kept));
    EXPECT_FALSE(kept.endsWith(QLatin1Char(' ')));
    EXPECT_EQ(kept.size() % c.unit, 0);
    // Cut for room, not far too early: a few more characters would not have fitted.
    const double room = c.width - 12 - (12 + 28 + 12);
    const QFontMetricsF metrics(ChromeTheme::uiFont(14, QFont::DemiBold));
    EXPECT_GT(metrics.horizontalAdvance(c.title.left(kept.size() + 4 * c.unit)), room - 20);
  }
}

}  // namespace
}  // namespace orvanel
