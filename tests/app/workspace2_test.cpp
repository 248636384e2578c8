// Workspace operations without a core: the pane grid, the sidebar tree, pane operations and the
// title poll, closing and reopening through the close-undo stack.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"
#include "workspace_fakes.hpp"

namespace orvanel {
namespace {

using testing::FakeSessions;

// One model for one test, on a settings file in its own temporary directory and on fake sessions.
// The members are destroyed in reverse order: the model goes first, then the sessions and settings
// it was built from, and the directory last. Keep that order when adding members.
struct ModelFixture {
  ModelFixture() {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions);
    // While this returns false the timed poll does not count sweeps, so the exact query and sweep
    // counts asserted below depend only on the calls a test makes.
    model->isAppVisible = [] { return false; };  // the tests tick the poll themselves
  }
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
};

// ---------------------------------------------------------------------------------------------
// The pane grid, written with one letter per pane: "a:1 b:3 | c d e" is two columns, with the
// weights of a and b given and the others 1.

struct Letters {
  // Each letter maps to one pane id. Tests also write here directly, to name panes that the code
  // under test created.
  std::map<QChar, QUuid> ids;
  // Holds only the weights the text spelled out; a letter that is absent counts as 1 where the
  // grid is used.
  std::map<QChar, double> weights;
  // The first use of a letter makes its id and later uses return the same one, so a letter in a
  // grid and the same letter in an assertion mean the same pane. A letter that was never in the
  // grid quietly gets an id too.
  QUuid id(QChar c) {
    auto it = ids.find(c);
    return it != ids.end() ? it->second : (ids[c] = QUuid::createUuid());
  }
  // The reverse lookup. An id without a letter gives '?', which the tests use to spot the pane an
  // operation has just created.
  QChar letter(const QUuid& id) const {
    for (const auto& [c, u] : ids) {
      if (u == id) return c;
    }
    return QLatin1Char('?');
  }
  // Splits on '|' into columns, then on spaces into panes. The blanks around a bar would give
  // empty parts, which are skipped: "a:1 b:3 | c d e" becomes the columns {a, b} and {c, d, e},
  // with weights 1 and 3 recorded for a and b.
  std::vector<std::vector<QUuid>> grid(const QString& text) {
    std::vector<std::vector<QUuid>> out;
    for (const QString& column : text.split(QLatin1Char('|'))) {
      auto& ids = out.emplace_back();
      for (const QString& pane : column.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = pane.split(QLatin1Char(':'));
        // The local ids is the column being filled and hides the map of the same name; id() still
        // reads and writes the map.
        ids.push_back(id(parts[0][0]));
        if (parts.size() > 1) weights[parts[0][0]] = parts[1].toDouble();
      }
    }
    return out;
  }
  // The way back from a grid, for comparisons: letters of a column run together and weights are
  // left out, so {a, b}, {c} reads "ab|c".
  QString text(const std::vector<std::vector<QUuid>>& grid) const {
    QStringList columns;
    for (const auto& column : grid) {
      QString c;
      for (const auto& id : column) c += letter(id);
      columns << c;
    }
    return columns.join(QLatin1Char('|'));
  }
};

TEST(PanelGridTest, FocusTargets) {
  using D = PanelDirection;
  struct Case {
    const char* grid;
    char from;
    D direction;
    char expected;  // 0: none
  } cases[] = {
      {"a | b | c", 'a', D::left, 0},
      {"a | b | c", 'c', D::right, 0},
      {"a b c", 'a', D::up, 0},
      {"a b c", 'c', D::down, 0},
      {"a b c", 'b', D::up, 'a'},
      {"a b c", 'b', D::down, 'c'},
      {"a b | c d", 'd', D::next, 'a'},      // wraps from the bottom of the last column
      {"a b | c d", 'a', D::previous, 'd'},  // and back
      {"a b | c d", 'b', D::next, 'c'},
      {"a", 'a', D::next, 0},
      {"a", 'a', D::previous, 0},
      {"a | b c", 'a', D::right, 'b'},  // centres 0.25 and 0.75 are as near to 0.5: the topmost
      {"b c | a", 'a', D::left, 'b'},
      {"a:1 b:3 | c d e", 'b', D::right, 'd'},  // u = 0.625; centres 1/6, 1/2, 5/6
      {"a:1 b:3 | c d e", 'a', D::right, 'c'},  // u = 0.125
      {"a | b:0 c:0", 'a', D::right, 'b'},      // every centre 0.5
      {"a:0 b:0 | c d e", 'b', D::right, 'd'},  // a source column of zero weight sits at 0.5
      {"a b | c:3 d", 'b', D::left, 0},
      {"a b | c:3 d", 'd', D::left, 'b'},       // u = 0.875
      {"a | b | c", 'z', D::right, 0},          // not in the grid
  };
  for (const auto& c : cases) {
    Letters l;
    const auto grid = l.grid(QString::fromLatin1(c.grid));
    // 'z' gets an id that is not entered in the letters, so neither the grid nor the weights know
    // it.
    const QUuid from = c.from == 'z' ? QUuid::createUuid() : l.id(QLatin1Char(c.from));
    const auto got = PanelGrid::target(
        from, grid, [&](const QUuid& id) { auto it = l.weights.find(l.letter(id)); return it == l.weights.end() ? 1.0 : it->second; },
        c.direction);
    // All cases share one loop, so the message has to say which row failed.
    const QString where = QStringLiteral("%1 from %2 dir %3").arg(QLatin1String(c.grid)).arg(c.from).arg(int(c.direction));
    if (c.expected == 0) {
      EXPECT_FALSE(got) << where.toStdString();
    } else {
      ASSERT_TRUE(got) << where.toStdString();
      EXPECT_EQ(l.letter(*got), QLatin1Char(c.expected)) << where.toStdString();
    }
  }
}

// A terminal with the given grid of letters, every weight 1, focus on `focus`.
std::shared_ptr<TerminalItem> terminalOf(Letters& l, const QString& grid, QChar focus) {
  // Builds the terminal through its saved form, as that is how a whole grid can be given at once.
  std::vector<std::vector<SavedPane>> saved;
  const auto ids = l.grid(grid);
  for (const auto& column : ids) {
    auto& out = saved.emplace_back();
    // The letter is stored as the pane's title, the one thing that still tells the panes apart
    // after the constructor has given them new ids.
    for (const auto& id : column) out.push_back(SavedPane{std::nullopt, QString(l.letter(id)), 1.0, std::nullopt});
  }
  auto t = std::make_shared<TerminalItem>(QStringLiteral("T"), false, std::nullopt, saved);
  // The rebuild makes fresh ids: name them by the titles they carry.
  l.ids.clear();
  // Each pane was saved with a title of one letter, so there is a first character to read.
  for (const auto& id : t->panelIDs()) l.ids[t->panelTitles().value(id)[0]] = id;
  // Must come after the letters have been renamed. The focus has to be a letter of the grid,
  // otherwise id() would make up a pane the terminal does not have.
  t->setFocusedPanelID(l.id(focus));
  return t;
}

// Each row builds a terminal, applies one operation, and compares both the layout and the focus. A
// split down puts the new pane right below the focused one; a split right adds a column right
// after the focused one. Removing the focused pane moves the focus to the pane or column that
// takes its place, and back to an earlier one when it was the last.
TEST(PanelGridTest, SplitsRemovalsAndFocus) {
  struct Case {
    const char* grid;
    char focus;
    const char* op;  // "down", "right", "remove x", "focus next"
    const char* result;
    char focused;  // '+' is the new pane
  } cases[] = {
      {"a b c", 'b', "down", "ab+c", '+'},
      {"a b c | d", 'b', "right", "abc|+|d", '+'},
      {"a | b", 'z', "right", "a|b|+", '+'},  // a focus outside the grid appends a last column
      {"a | b", 'z', "down", "a|b+", '+'},
      {"a b c", 'b', "remove b", "ac", 'c'},
      {"a b", 'b', "remove b", "a", 'a'},
      {"a | b | c", 'b', "remove b", "a|c", 'c'},  // the column that stood to its right
      {"a | b", 'b', "remove b", "a", 'a'},        // the last column: the first pane
      {"a b | c", 'a', "remove c", "ab", 'a'},     // not focused: focus stays
      {"a b c", 'a', "remove z", "abc", 'a'},
      {"a | b", 'a', "focus right", "a|b", 'b'},
      {"a | b", 'a', "focus left", "a|b", 'a'},
      {"a b | c", 'b', "focus next", "ab|c", 'c'},
  };
  for (const auto& c : cases) {
    Letters l;
    // For 'z' the terminal is first built with a valid focus; the next line then points it at an
    // id outside the grid.
    auto t = terminalOf(l, QString::fromLatin1(c.grid), QLatin1Char(c.focus == 'z' ? 'a' : c.focus));
    if (c.focus == 'z') t->setFocusedPanelID(QUuid::createUuid());
    const QString op = QString::fromLatin1(c.op);
    // Created after the setup, so it counts the signals of the operation alone.
    QSignalSpy columns(t.get(), &TerminalItem::columnsChanged);
    if (op == QLatin1String("down")) t->splitDown();
    if (op == QLatin1String("right")) t->splitRight();
    if (op.startsWith(QLatin1String("remove"))) {
      const QChar x = op.back();
      // Fill every per-pane table before the removal, otherwise the checks after it would pass on
      // tables that were empty from the start.
      if (x != QLatin1Char('z')) {
        // A never-started pane's text can be large: nothing of a removed pane may stay behind.
        t->setPanelWorkingDir(l.id(x), QStringLiteral("/tmp"));
        t->setPanelScrollback(l.id(x), QStringLiteral("saved text"));
        t->setWeight(2.0, l.id(x));
      }
      // The result says whether the pane was there: true for a letter of the grid, false for the
      // unknown id used for 'z'.
      EXPECT_EQ(t->removePanel(x == QLatin1Char('z') ? QUuid::createUuid() : l.id(x)), x != QLatin1Char('z')) << c.grid;
      if (x != QLatin1Char('z')) {
        // The letters still hold the removed pane's id, so these lookups ask for the old pane and
        // not for a new one.
        EXPECT_FALSE(t->panelTitles().contains(l.id(x)));
        EXPECT_FALSE(t->panelWorkingDirs().contains(l.id(x)));
        EXPECT_FALSE(t->panelScrollback().contains(l.id(x)));
        EXPECT_FALSE(t->panelWeights().contains(l.id(x)));
      }
    }
    if (op == QLatin1String("focus right")) t->focusPanel(PanelDirection::right);
    if (op == QLatin1String("focus left")) t->focusPanel(PanelDirection::left);
    if (op == QLatin1String("focus next")) t->focusPanel(PanelDirection::next);
    // After a split exactly one pane has no letter, the new one, and it becomes '+'. After the
    // other operations the loop finds nothing to name.
    for (const auto& id : t->panelIDs()) {
      if (l.letter(id) == QLatin1Char('?')) l.ids[QLatin1Char('+')] = id;
    }
    EXPECT_EQ(l.text(t->grid()), QLatin1String(c.result)) << c.grid << " " << c.op;
    EXPECT_EQ(l.letter(t->focusedPanelID()), QLatin1Char(c.focused)) << c.grid << " " << c.op;
    if (op == QLatin1String("down") || op == QLatin1String("right")) {
      // One split is one change of the columns for listeners, even when it adds both a column and
      // a pane.
      EXPECT_EQ(columns.count(), 1);
      // The new pane gets no entry of its own in the weights; an entry appears once a weight is
      // set.
      EXPECT_FALSE(t->panelWeights().contains(l.id(QLatin1Char('+'))));
    }
  }
}

// Weights set by a caller are held between 0.35 and 3.0: 0.1 is stored as 0.35 and 5.0 as 3.0.
// Values at or inside the bounds are stored unchanged, so comparing doubles exactly is fine here.
TEST(PanelGridTest, SetWeightClampsAndAlwaysTells) {
  TerminalItem t(QStringLiteral("T"));
  const QUuid p = t.focusedPanelID();
  QSignalSpy told(&t, &TerminalItem::panelWeightsChanged);
  for (auto [in, stored] : {std::pair{0.1, 0.35}, {5.0, 3.0}, {0.35, 0.35}, {1.5, 1.5}, {1.5, 1.5}}) {
    t.setWeight(in, p);
    EXPECT_EQ(t.panelWeights().value(p), stored) << in;
  }
  // Five calls give five signals, although the last one stores the 1.5 that was already there.
  EXPECT_EQ(told.count(), 5);
  // Loaded weights are used as they are.
  TerminalItem loaded(QStringLiteral("L"), false, std::nullopt, {{SavedPane{{}, {}, 0.0, {}}}});
  // The constructor does not apply the lower bound that setWeight does, so a saved 0.0 stays 0.0.
  // The grid's geometry therefore has to cope with a column of zero weight.
  EXPECT_EQ(loaded.weight(loaded.focusedPanelID()), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Tab titles

TEST(TabTitleTest, Render) {
  // Paths below the home directory are built from the real one, so the expected "~" holds for
  // whichever user runs the test.
  const QString home = QDir::homePath();
  // In a placeholder the names separated by || are tried in order and the first that is not empty
  // wins; an unknown name counts as empty. Names match in any case. The path placeholder keeps the
  // last three components: /a/b/c fits, /a/b/c/d loses its first one to an ellipsis, and ~/a/b/c
  // has four and loses the ~.
  struct Case {
    QString templ, title, program, path, expected;
  } cases[] = {
      {"{{ relative_path }} - {{ title || program }}", "", "sleep", home + "/x", "~/x - sleep"},
      {"{{ relative_path }} - {{ title || program }}", "vim", "sleep", home, "~ - vim"},
      {"{{ path }}", "", "", "/a/b/c", "/a/b/c"},
      {"{{ path }}", "", "", "/a/b/c/d", "\u2026/b/c/d"},
      {"{{ path }}", "", "", home + "/a/b/c", "\u2026/a/b/c"},  // ~ counts as a component
      {"{{ absolute_path }}", "", "", "/a/b/c/d", "/a/b/c/d"},
      {"{{ TITLE || Program }}!", "", "bash", "", "bash!"},
      {"{{ nothing || title }}", "t", "", "", "t"},
      {"[{{ nothing }}]", "t", "", "", "[]"},
      {"a {{ title", "t", "", "", "a {{ title"},  // unclosed: copied unchanged
      {"{{title}} }} {{", "t", "", "", "t }} {{"},
      {"", "t", "p", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TabTitle::render(c.templ, c.title, c.program, c.path), c.expected) << c.templ.toStdString();
  }
}

// A title is tried from the template first, then from the text the caller passes, then from the
// terminal's name. What counts as empty is judged after trimming, so blanks never reach a tab.
TEST(TabTitleTest, FallbacksOfTheModel) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto t = m.selectedTerminal();
  const QUuid p = t->focusedPanelID();
  EXPECT_EQ(m.tabTitle(*t, std::nullopt, std::nullopt), t->name());
  // A title of spaces alone is treated like no title: the caller's text is used, and the
  // terminal's own display falls back to its name.
  t->setPanelTitle(p, QStringLiteral("   "));
  EXPECT_EQ(m.tabTitle(*t, p, QStringLiteral("Panel 1")), QStringLiteral("Panel 1"));
  EXPECT_EQ(t->displayTitle(), t->name());
  // The program is still unknown here, so only the blanks around the placeholder are rendered, and
  // that also leads to the fallback. The title set next plays no part in this template.
  m.setTabTitleTemplate(QStringLiteral("  {{ program }}  "));
  t->setPanelTitle(p, QStringLiteral(" vim "));
  EXPECT_EQ(m.tabTitle(*t, p, QStringLiteral("Panel 1")), QStringLiteral("Panel 1"));  // renders to spaces
  m.setTabTitleTemplate(QStringLiteral("{{ title }}"));
  // The rendered text is trimmed: " vim " shows as "vim".
  EXPECT_EQ(t->displayTitle(), QStringLiteral("vim"));
  // An empty custom title is still a set one and gets no fallback. To return to the automatic
  // title the custom title has to be nullopt, not an empty string.
  t->setCustomTitle(QString());
  EXPECT_EQ(t->displayTitle(), QString());
}

// ---------------------------------------------------------------------------------------------
// The sidebar tree

// Names of the tree's entries, folders as "Name[...]".
QString treeText(const SidebarItems& items) {
  QStringList out;
  for (const auto& i : items) {
    // An entry without a terminal is a folder, and its children are written the same way, so a
    // nested tree reads like "A F[D N[E]]".
    out << (i.terminal ? i.terminal->name() : i.folder->name() + "[" + treeText(i.folder->children()) + "]");
  }
  return out.join(QLatin1Char(' '));
}

// Creating a terminal selects it and appends it to the folder, so on return the last name given is
// the selected terminal. Several tests rely on that to get hold of it. It also leaves the folder
// expanded.
std::shared_ptr<Folder> folderWith(AppModel& m, const QString& name, std::initializer_list<QString> terminals) {
  auto folder = m.findOrCreateRootFolder(name);
  for (const auto& t : terminals) m.createTerminal(folder.get())->setName(t);
  return folder;
}

// Follows one model through its naming rules, each step building on the ones before; the folder
// counts in particular depend on the order.
TEST(TreeTest, NamesColoursAndRenames) {
  ModelFixture f;
  AppModel& m = *f.model;
  // A fresh model already holds one terminal, which is why most tests start from
  // selectedTerminal().
  EXPECT_EQ(m.flattenedTerminals().front()->name(), QStringLiteral("Terminal 1"));
  EXPECT_EQ(m.createTerminal()->name(), QStringLiteral("Terminal 2"));

  auto collapsed = m.findOrCreateRootFolder(QStringLiteral("C"));
  collapsed->setExpanded(false);
  auto inside = m.createTerminal(collapsed.get());
  // A terminal made inside a collapsed folder opens it, so the new selection can be seen.
  EXPECT_TRUE(collapsed->isExpanded());
  EXPECT_EQ(collapsed->children().back().terminal, inside);
  EXPECT_EQ(m.selectedTerminalID(), inside->id());

  // Colour index: root folders before it, modulo six; nested folders do not count.
  for (int i = 0; i < 5; ++i) m.createFolder();
  auto nested = std::make_shared<Folder>(QStringLiteral("N"), 3);
  // Replaces the children, so the terminal made above leaves the tree and N exists only below C.
  // The lookup for N further down depends on that.
  collapsed->setChildren({SidebarItem::of(nested)});
  // C and the five folders from the loop stand before it: 6 modulo 6 is 0. The next folder has
  // seven before it and gets 1. N would have shifted both by one if nested folders counted.
  EXPECT_EQ(m.createFolder()->colorIndex(), 0);  // six before it
  auto seventh = m.createFolder();
  EXPECT_EQ(seventh->colorIndex(), 1);
  // Each new folder asks to be renamed, and the newest request replaces the earlier one.
  EXPECT_EQ(m.pendingRenameFolderID(), seventh->id());

  // A blank name is replaced by a numbered one on commit. Only this uses up a number: the folders
  // created above were never committed, so this is still "Folder 1", and the index then moves to
  // 2.
  seventh->setName(QStringLiteral(" \t "));
  m.commitFolderName(*seventh);
  EXPECT_EQ(seventh->name(), QStringLiteral("Folder 1"));
  EXPECT_EQ(m.nextFolderIndex(), 2);
  seventh->setName(QStringLiteral("  Work \t"));
  m.commitFolderName(*seventh);
  EXPECT_EQ(seventh->name(), QStringLiteral("Work"));

  // The lookup ignores case, so a second folder that differs only in capitals is not created.
  EXPECT_EQ(m.findOrCreateRootFolder(QStringLiteral("work")), seventh);
  const size_t before = m.items().size();
  auto made = m.findOrCreateRootFolder(QStringLiteral("N"));  // only nested: a new root folder
  EXPECT_NE(made, nested);
  EXPECT_EQ(m.items().size(), before + 1);

  auto t = m.flattenedTerminals().front();
  // The typed title is trimmed before it is stored, and the change marks the model for saving.
  m.commitTerminalTitle(*t, QStringLiteral("  mine \n"));
  EXPECT_EQ(t->customTitle(), QStringLiteral("mine"));
  EXPECT_TRUE(m.isSavePending());
  // Typing the title that would be shown anyway stores no custom one; otherwise the tab would stay
  // stuck on that text when the automatic title changes.
  m.commitTerminalTitle(*t, t->name());  // the automatic title clears it
  EXPECT_EQ(t->customTitle(), std::nullopt);
  QSignalSpy told(t.get(), &TerminalItem::customTitleChanged);
  // Nothing was set and nothing is set now, so no listener may be told.
  m.commitTerminalTitle(*t, QStringLiteral("   "));
  EXPECT_EQ(told.count(), 0);
}

// The root holds A, an empty folder and F with B inside. A step lands on a terminal, so a folder
// is entered at a terminal in it and an empty folder is passed over.
TEST(TreeTest, SteppingThroughTheSpaces) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto a = m.selectedTerminal();
  a->setName(QStringLiteral("A"));
  m.createFolder();
  // Built by hand and put in with setItems, so that adding B does not go through createTerminal
  // and change the selection.
  auto withB = std::make_shared<Folder>(QStringLiteral("F"), 0);
  auto b = std::make_shared<TerminalItem>(QStringLiteral("B"));
  withB->setChildren({SidebarItem::of(b)});
  auto items = m.items();
  items.push_back(SidebarItem::of(withB));
  m.setItems(items);

  m.setSelectedTerminalID(a->id());
  m.selectAdjacentRootItem(1);
  EXPECT_EQ(m.selectedTerminalID(), b->id());
  m.setSelectedTerminalID(a->id());
  m.selectAdjacentRootItem(-1);  // wraps over the empty folder
  EXPECT_EQ(m.selectedTerminalID(), b->id());
  // Without a selection there is nothing to step from, and both directions start at the first
  // terminal.
  for (int step : {1, -1}) {
    m.setSelectedTerminalID(std::nullopt);
    m.selectAdjacentRootItem(step);
    EXPECT_EQ(m.selectedTerminalID(), a->id());
  }

  // A folder holding only empty folders opens and keeps the selection.
  auto outer = std::make_shared<Folder>(QStringLiteral("O"), 0);
  outer->setExpanded(false);
  outer->setChildren({SidebarItem::of(std::make_shared<Folder>(QStringLiteral("E"), 0))});
  items = m.items();
  items.push_back(SidebarItem::of(outer));
  m.setItems(items);
  // The folder was just appended, so its index is the last one. Selecting an entry by index,
  // unlike stepping, does not look for another when it holds no terminal.
  m.selectRootItem(static_cast<int>(m.items().size()) - 1);
  EXPECT_TRUE(outer->isExpanded());
  EXPECT_EQ(m.selectedTerminalID(), a->id());
  // An index past the end is ignored.
  m.selectRootItem(99);
  EXPECT_EQ(m.selectedTerminalID(), a->id());
  // The lookup gives the root folder a terminal lies in, and null for a terminal that stands at
  // the root itself.
  EXPECT_EQ(m.rootFolder(b->id()), withB);
  EXPECT_EQ(m.rootFolder(a->id()), nullptr);
}

// After "Hide", which minimises every window, a reveal (a link, a notification, the control
// socket) must bring the main window back, and leave a maximised one maximised.
TEST(TreeTest, RevealBringsBackAMinimisedMainWindow) {
  // The model is handed no window. The two widgets differ by object name, and only the one called
  // "main" may come back.
  ModelFixture f;
  QWidget other;
  other.setObjectName(QStringLiteral("settings"));
  QWidget main;
  main.setObjectName(QStringLiteral("main"));
  for (const Qt::WindowStates before : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized)}) {
    main.setWindowState(before);
    main.show();
    other.show();
    main.showMinimized();
    other.showMinimized();
    // Were the window not really minimised here, the checks after the reveal would pass without
    // proving anything.
    ASSERT_TRUE(main.isMinimized());
    f.model->revealMainWindow();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.isMinimized());
    // Compares the maximised bit alone: unset in the first round, set in the second.
    EXPECT_EQ(main.windowState() & Qt::WindowMaximized, before & Qt::WindowMaximized);
    EXPECT_TRUE(other.isMinimized()) << "only the main window comes forward";
  }
}

// Each case starts from A B C F[D E] with F collapsed. Dropping before an entry inserts at that
// entry's place, in whatever folder it lies; dropping into a folder appends, and opens the folder
// only if something moved.
TEST(TreeTest, DragAndDrop) {
  struct Case {
    const char* drag;
    const char* op;  // "before X", "into F", "root end"
    const char* expected;
    bool expanded;  // F's expansion after the drop (it starts collapsed)
  } cases[] = {
      {"C", "before A", "C A B F[D E]", false},
      {"A", "before A", "A B C F[D E]", false},  // onto itself
      {"A", "before B", "A B C F[D E]", false},  // already directly before
      {"A", "before E", "B C F[D A E]", false},  // into the folder at E's place
      {"E", "before F", "A B C E F[D]", false},
      {"D", "into F", "A B C F[D E]", false},  // already a direct child: nothing, not expanded
      {"A", "into F", "B C F[D E A]", true},
      {"D", "root end", "A B C F[E] D", false},
      {"F", "root end", "A B C F[D E]", false},  // the last root entry
  };
  for (const auto& c : cases) {
    ModelFixture f;
    AppModel& m = *f.model;
    m.selectedTerminal()->setName(QStringLiteral("A"));
    m.createTerminal()->setName(QStringLiteral("B"));
    m.createTerminal()->setName(QStringLiteral("C"));
    auto folder = folderWith(m, QStringLiteral("F"), {QStringLiteral("D"), QStringLiteral("E")});
    folder->setExpanded(false);
    // F is looked up as the folder, the other names among the terminals; a name that is not in the
    // tree gives a null id.
    auto idOf = [&](const QString& name) {
      if (name == QLatin1String("F")) return folder->id();
      for (const auto& t : m.flattenedTerminals()) {
        if (t->name() == name) return t->id();
      }
      return QUuid();
    };
    m.setDraggingTerminalID(idOf(QLatin1String(c.drag)));
    const QString op = QString::fromLatin1(c.op);
    // "before " is seven characters long, so what remains is the name of the target.
    if (op.startsWith(QLatin1String("before"))) m.moveDraggedTerminal(idOf(op.mid(7)));
    if (op.startsWith(QLatin1String("into"))) m.moveDraggedIntoFolder(*folder);
    if (op == QLatin1String("root end")) {
      if (QLatin1String(c.drag) == QLatin1String("F")) {
        // The last root entry is the folder here; a terminal dropped after it does move.
        m.setDraggingTerminalID(idOf(QStringLiteral("C")));
        auto items = m.items();
        // The middle iterator points at F, the fourth entry, which is rotated to the third place
        // and pushes C behind it.
        std::rotate(items.begin() + 2, items.begin() + 3, items.end());  // A B F C
        m.setItems(items);
        m.moveDraggedToRootEnd();
        EXPECT_EQ(treeText(m.items()), QStringLiteral("A B F[D E] C"));
        continue;
      }
      m.moveDraggedToRootEnd();
    }
    EXPECT_EQ(treeText(m.items()), QLatin1String(c.expected)) << c.drag << " " << c.op;
    EXPECT_EQ(folder->isExpanded(), c.expanded) << c.drag << " " << c.op;
    EXPECT_TRUE(m.draggingTerminalID());  // none of the drops clears it
  }
}

// Deleting a folder reaches panes at every depth below it, and takes their programs and progress
// out of the model's tables as well.
TEST(TreeTest, DeletingAFolderShutsItsPanesAndRepairsTheSelection) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto a = m.selectedTerminal();
  auto folder = folderWith(m, QStringLiteral("F"), {QStringLiteral("D")});
  // folderWith left D selected, so the deletion removes the selected terminal and has to choose
  // another.
  auto d = m.selectedTerminal();
  auto nested = std::make_shared<Folder>(QStringLiteral("N"), 0);
  auto e = std::make_shared<TerminalItem>(QStringLiteral("E"));
  nested->setChildren({SidebarItem::of(e)});
  // The list is copied, extended and set again, because setChildren replaces the whole of it.
  auto children = folder->children();
  children.push_back(SidebarItem::of(nested));
  folder->setChildren(children);
  auto pd = f.sessions.add(d->focusedPanelID(), {});
  auto pe = f.sessions.add(e->focusedPanelID(), {});
  m.setPanelPrograms({{d->focusedPanelID(), QStringLiteral("bash")}});
  m.progressReported(d->id(), 1, 50);

  m.deleteFolder(*folder);
  // No "capture" before the shutdown, unlike when a pane or a terminal is closed: a deleted folder
  // is not put on the reopen stack, so its text is not collected.
  EXPECT_EQ(pd->log->join(','), QStringLiteral("shutdown"));
  EXPECT_EQ(pe->log->join(','), QStringLiteral("shutdown"));
  EXPECT_FALSE(f.sessions.existing(d->focusedPanelID()));
  EXPECT_TRUE(m.panelPrograms().isEmpty());
  EXPECT_TRUE(m.terminalProgress().isEmpty());  // no progress left for a terminal that is gone
  EXPECT_EQ(m.selectedTerminalID(), a->id());
  EXPECT_FALSE(m.canReopenClosed());

  auto only = folderWith(m, QStringLiteral("G"), {QStringLiteral("X")});
  auto items = m.items();
  // Takes A out of a copy of the tree, not through closeTerminal. What is left is G alone, so
  // deleting it leaves no terminal to select.
  AppModel::removeTerminal(a->id(), items);
  m.setItems(items);
  m.deleteFolder(*only);
  EXPECT_EQ(m.selectedTerminalID(), std::nullopt);
}

// The pane's live directory is an empty temporary one, so the search for a repository fails. The
// attempt must end with one alert, no new terminal, and the number still free for the next try.
TEST(TreeTest, WorktreeWithoutARepositoryAlertsAndKeepsTheCounter) {
  ModelFixture f;
  AppModel& m = *f.model;
  QTemporaryDir plain;
  f.sessions.add(m.selectedTerminal()->focusedPanelID(), PaneCapture{plain.path(), {}});
  QStringList alerts;
  m.showAlert = [&](const QString& message, const QString& text) { alerts << message + ": " + text; };
  m.createWorktreeTerminal();
  // The work finishes through the event loop. Wait for the flag to drop before reading the
  // results; the long limit only matters when git is slow to answer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !m.makingWorktree(); }, 20000));
  EXPECT_EQ(alerts, QStringList{QStringLiteral("Worktree: ") + AppModel::kNoRepositoryMessage});
  EXPECT_EQ(m.worktreeCounter(), 1);
  EXPECT_EQ(m.flattenedTerminals().size(), 1u);
}

// Blank lines and git's progress lines are dropped, the last six of the rest are kept, and the
// text is trimmed and cut to 600 characters. From the eight lines a to h that leaves c to h. If no
// line survives, the text is "git failed", so an alert never comes up empty.
TEST(TreeTest, CompactGitMessage) {
  struct Case {
    QString in, out;
  } cases[] = {
      {"fatal: not a git repository", "fatal: not a git repository"},
      {"", "git failed"},
      {"\n  \nReceiving objects:  50% (1/2)\n", "git failed"},
      {"a\nb\nc\nd\ne\nf\ng\nh", "c\nd\ne\nf\ng\nh"},
      {"  Preparing worktree\r\nremote: Counting objects: 100% (3/3), done.\nfatal: x  ", "fatal: x"},
      {QString(700, QLatin1Char('x')), QString(600, QLatin1Char('x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::compactGitMessage(c.in), c.out) << c.in.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Pane operations and the title poll

TEST(PaneOperationsTest, SplitTakesTheFocusedPanesDirectoryWhenAsked) {
  // A live pane's current directory goes before the saved one. If the live pane cannot name its
  // directory, the new pane gets none at all, not the old "/old", which may no longer be where the
  // shell is. With the setting off nothing is taken over.
  struct Case {
    bool usesCurrentPath;
    bool live;
    QString cwd;
    std::optional<QString> expected;
  } cases[] = {
      {true, true, "/tmp", "/tmp"},
      {false, true, "/tmp", std::nullopt},
      // Not started: where its shell is to start.
      {true, false, "/tmp", "/old"},
      {true, true, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ModelFixture f;
    AppModel& m = *f.model;
    m.setSplitUsesCurrentPath(c.usesCurrentPath);
    auto t = m.selectedTerminal();
    const QUuid old = t->focusedPanelID();
    t->setPanelWorkingDir(old, QStringLiteral("/old"));
    // Without this the model finds no session for the pane, which stands for one that has not
    // started.
    if (c.live) f.sessions.add(old, PaneCapture{c.cwd, {}});
    m.split(*t, true);
    EXPECT_NE(t->focusedPanelID(), old);
    // An unknown directory must leave no entry; an empty string stored in its place would count as
    // a directory here.
    EXPECT_EQ(t->panelWorkingDirs().contains(t->focusedPanelID()), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(t->panelWorkingDirs().value(t->focusedPanelID()), *c.expected);
    }
    // The split only reads the old pane: its saved directory stays even though the live one
    // differs.
    EXPECT_EQ(t->panelWorkingDirs().value(old), QStringLiteral("/old"));
  }
  // With no terminal selected both commands have nothing to act on and must leave the tree as it
  // is.
  ModelFixture f;
  f.model->setSelectedTerminalID(std::nullopt);
  f.model->splitRightInSelected();
  f.model->closeFocusedPanel();
  EXPECT_EQ(f.model->flattenedTerminals().front()->panels().size(), 1u);
}

// Counts the queries each fake pane receives. A tick asks the panes that had output since they
// were last asked; every fifth tick, or a forced one, asks all of them. Listeners are told only
// when a value changed.
TEST(PaneOperationsTest, TitlePollAsksIdlePanesOnlyOnFullSweeps) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto t = m.selectedTerminal();
  m.split(*t, false);
  std::vector<std::shared_ptr<testing::FakePane>> panes;
  for (const QUuid& id : t->panelIDs()) {
    panes.push_back(f.sessions.add(id, PaneCapture{QStringLiteral("/w"), {}}));
    panes.back()->program = QStringLiteral("bash");
  }
  QSignalSpy programs(&m, &AppModel::panelProgramsChanged);
  QSignalSpy paths(&m, &AppModel::panelPathsChanged);
  m.refreshPanelTitleState(false);  // both had output since they started
  EXPECT_EQ(m.panelPrograms().value(t->panelIDs()[0]), QStringLiteral("bash"));
  EXPECT_EQ(m.panelPaths().value(t->panelIDs()[1]), QStringLiteral("/w"));
  // One signal for each pane whose program became known, not one for the sweep.
  EXPECT_EQ(programs.count(), 2);
  for (int tick = 2; tick <= 4; ++tick) m.refreshPanelTitleState(false);
  EXPECT_EQ(panes[0]->queries + panes[1]->queries, 2);  // idle ticks ask nothing
  m.refreshPanelTitleState(false);  // the fifth: everyone
  EXPECT_EQ(panes[0]->queries + panes[1]->queries, 4);
  EXPECT_EQ(programs.count(), 2);  // nothing changed: nobody told
  EXPECT_EQ(paths.count(), 2);

  panes[0]->program = QStringLiteral("sleep");
  // Marks only the first pane as having had output, so the sixth tick asks it and leaves the
  // second at its two queries.
  panes[0]->output();
  m.refreshPanelTitleState(false);
  EXPECT_EQ(m.panelPrograms().value(t->panelIDs()[0]), QStringLiteral("sleep"));
  EXPECT_EQ(panes[1]->queries, 2);
  m.refreshPanelTitleState(true);  // forced: everyone at once
  EXPECT_EQ(panes[1]->queries, 3);
  // One first tick, three idle ones, the fifth, the one after the output and the forced one make
  // seven: forced sweeps count as well.
  EXPECT_EQ(m.titleSweepCounter(), 7);

  // This template shows no path, so even a forced sweep does not ask for one and the table that
  // was just cleared stays empty.
  m.setTabTitleTemplate(QStringLiteral("{{ title || program }}"));
  m.setPanelPaths({});
  m.refreshPanelTitleState(true);
  EXPECT_TRUE(m.panelPaths().isEmpty());
  // A placeholder in capitals shows the path too; the poll had stopped asking for it.
  m.setTabTitleTemplate(QStringLiteral("{{ Absolute_Path }}"));
  m.refreshPanelTitleState(true);
  EXPECT_EQ(m.panelPaths().value(t->panelIDs()[0]), QStringLiteral("/w"));
  EXPECT_EQ(m.tabTitle(*t, t->panelIDs()[0], std::nullopt), QStringLiteral("/w"));
}

// Here the model's own timer runs. It keeps firing while the window is hidden, but no sweep is
// counted until the window is visible.
TEST(PaneOperationsTest, TitlePollWaitsForAVisibleWindow) {
  ModelFixture f;
  bool visible = false;
  f.model->isAppVisible = [&] { return visible; };
  // Longer than one whole interval, so at least one tick has come due and been turned down.
  QTest::qWait(AppModel::kTitlePollMs + 400);
  EXPECT_EQ(f.model->titleSweepCounter(), 0);
  visible = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->titleSweepCounter() > 0; }, AppModel::kTitlePollMs + 1000));
}

// ---------------------------------------------------------------------------------------------
// Closing and reopening

TEST(ClosingTest, ClosingRepairsTheSelectionInSidebarOrder) {
  // The sidebar reads A, F[B], C. After a close the selection goes to the terminal that followed
  // in this order, folders included, or to the new last one if none followed.
  ModelFixture f;
  AppModel& m = *f.model;
  auto a = m.selectedTerminal();
  auto folder = folderWith(m, QStringLiteral("F"), {QStringLiteral("B")});
  auto b = m.selectedTerminal();
  auto c = m.createTerminal();
  // Creating C had selected it, so A has to be selected again before it is closed.
  m.setSelectedTerminalID(a->id());
  m.progressReported(a->id(), 1, 30);
  m.progressReported(b->id(), 3, 0);
  m.progressReported(c->id(), 1, 60);
  m.closeTerminal(a->id());  // the next one in sidebar order, inside the folder
  EXPECT_EQ(m.selectedTerminalID(), b->id());
  m.closeTerminal(c->id());  // not selected: the selection stays
  EXPECT_EQ(m.selectedTerminalID(), b->id());
  // A closed terminal's progress goes with it; what the window shows points at one still there.
  EXPECT_EQ(m.terminalProgress().keys(), QList<QUuid>{b->id()});
  // C reported last and was the one shown. With C closed this has to move to B, the only terminal
  // that still has progress.
  EXPECT_EQ(m.lastProgressTerminalID(), b->id());
  auto d = m.createTerminal();
  m.closeTerminal(d->id());  // the last one: the new last
  EXPECT_EQ(m.selectedTerminalID(), b->id());
  m.closeTerminal(b->id());
  EXPECT_EQ(m.selectedTerminalID(), std::nullopt);
  // An id that is not in the tree, with the tree empty besides: the call must simply return.
  m.closeTerminal(QUuid::createUuid());
}

TEST(ClosingTest, ATerminalComesBackAtItsPlaceAndFolder) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto folder = folderWith(m, QStringLiteral("F"), {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
  // The order is Terminal 1, X, Y, Z, so index 2 is Y, the middle one. Coming back at either end
  // of the folder would therefore show.
  auto y = m.flattenedTerminals()[2];
  y->setCustomTitle(QStringLiteral("mine"));
  const QUuid oldPane = y->focusedPanelID();
  y->setPanelTitle(oldPane, QStringLiteral("vim"));
  // No session exists for this pane, so the text can only come from what the terminal itself
  // keeps.
  y->setPanelScrollback(oldPane, QStringLiteral("never shown"));  // a pane that never started
  m.closeTerminal(y->id());
  EXPECT_TRUE(m.canReopenClosed());
  EXPECT_EQ(m.closeUndoManager().undoText(), QStringLiteral("Close Tab"));
  m.reopenClosed();
  EXPECT_EQ(treeText(m.items()), QStringLiteral("Terminal 1 F[X Y Z]"));
  auto back = m.selectedTerminal();
  // A reopened terminal and its panes get new ids. Whatever still holds an old one has to be moved
  // over, as the next test shows for watchers.
  EXPECT_NE(back->id(), y->id());
  EXPECT_EQ(back->customTitle(), QStringLiteral("mine"));
  EXPECT_EQ(back->panelScrollback().value(back->focusedPanelID()), QStringLiteral("never shown"));
  EXPECT_NE(back->focusedPanelID(), oldPane);
  EXPECT_TRUE(m.canRedoClose());

  // Again, and the folder is deleted meanwhile: the root end.
  m.closeTerminal(back->id());
  // Deleting the folder does not drop the close from the stack. The record's folder is gone, so
  // the terminal comes back at the end of the root.
  m.deleteFolder(*folder);
  m.reopenClosed();
  EXPECT_EQ(treeText(m.items()), QStringLiteral("Terminal 1 Y"));
}

// A watcher names its terminal by id, and a reopen makes a new id, so the model has to repoint it
// and keep its hits. The other terminal's watcher must not change.
TEST(ClosingTest, WatchersFollowAReopenedTerminal) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto t = m.selectedTerminal();
  m.createTerminal(nullptr);
  auto other = m.selectedTerminal();
  m.addWatcher(QStringLiteral("error"), t->id());
  m.addWatcher(QStringLiteral("done"), other->id());
  // One hit before the first close, to tell a watcher that was carried over from one that was made
  // anew.
  m.watcherFired(m.watchers()[0].id);
  QUuid id = t->id();
  // The second round closes the terminal under an id that a reopen gave it, so the repointing must
  // work more than once along the chain.
  for (int round = 0; round < 2; ++round) {
    m.closeTerminal(id);
    m.reopenClosed();
    auto back = m.selectedTerminal();
    ASSERT_TRUE(back);
    ASSERT_NE(back->id(), id);
    id = back->id();
    ASSERT_EQ(m.watchers().size(), 2u);
    EXPECT_EQ(m.watchers()[0].terminalID, id) << "round " << round;
    EXPECT_EQ(m.watchers()[0].hits, 1);
    EXPECT_EQ(m.watchers()[1].terminalID, other->id());
    m.redoClose();  // closed again; the next round reopens it
    m.reopenClosed();
    // The redo and the second reopen changed the id once more; the selection is where the new one
    // can be read.
    id = m.selectedTerminalID().value();
    EXPECT_EQ(m.watchers()[0].terminalID, id);
  }
}

// The stored column and row are clamped to the layout found on reopening. In "a | b | c" c stood
// in column 2; once b is closed too, one column is left and c comes back at index 1, as "a|+". A
// pane that had a column to itself gets its own again.
TEST(ClosingTest, APaneComesBackAtItsClampedPlace) {
  struct Case {
    const char* grid;
    char close;
    const char* shrink;  // panes closed afterwards, not reopened
    const char* expected;
  } cases[] = {
      {"a | b | c", 'b', "", "a|+|c"},        // its own column, at its old index
      {"a | b | c", 'c', "b", "a|+"},         // clamped to the number of columns
      {"a b c | d", 'b', "", "a+c|d"},        // its old row
      {"a b c d | e", 'c', "d", "ab+|e"},     // clamped to the column's size
      {"a | b c", 'c', "a", "b|+"},           // its column index is past the end: a new last column
      {"a | b | c d", 'd', "a b", "c|+"},
  };
  for (const auto& c : cases) {
    ModelFixture f;
    AppModel& m = *f.model;
    Letters l;
    auto t = terminalOf(l, QString::fromLatin1(c.grid), QLatin1Char('a'));
    m.setItems({SidebarItem::of(t)});
    m.setSelectedTerminalID(t->id());
    // A weight other than the usual 1 shows later that it was carried over.
    t->setWeight(2.0, l.id(QLatin1Char(c.close)));
    // Taken before the close, while the pane still has a place in the grid to record.
    const auto closed = m.captureClosedPane(l.id(QLatin1Char(c.close)), *t);
    ASSERT_TRUE(closed);
    m.closePanel(l.id(QLatin1Char(c.close)), *t);
    EXPECT_EQ(m.closeUndoManager().undoText(), QStringLiteral("Close Pane"));
    const QStringList shrink = QString::fromLatin1(c.shrink).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // These closes land on the stack above the one under test, so reopenClosed() would bring back
    // the wrong pane. That is why the record is reopened directly below.
    for (const QString& x : shrink) m.closePanel(l.id(x[0]), *t);
    if (shrink.isEmpty()) {
      m.reopenClosed();
    } else {
      m.reopenPane(*closed);  // the layout shrank since the close
    }
    for (const auto& id : t->panelIDs()) {
      if (l.letter(id) == QLatin1Char('?')) l.ids[QLatin1Char('+')] = id;
    }
    EXPECT_EQ(l.text(t->grid()), QLatin1String(c.expected)) << c.grid;
    EXPECT_EQ(t->focusedPanelID(), l.id(QLatin1Char('+')));
    EXPECT_EQ(t->panelWeights().value(l.id(QLatin1Char('+'))), 2.0);
    // The title is the letter of the closed pane, which proves that the new pane came from the
    // right record.
    EXPECT_EQ(t->panelTitles().value(l.id(QLatin1Char('+'))), QString(QLatin1Char(c.close)));
  }
}

// Closes a pane and then its terminal, and reopens both. The reopened terminal has a new id, so
// the pane's record no longer finds its old one and makes a terminal with that single pane.
TEST(ClosingTest, APaneWhoseTerminalClosedComesBackAsATerminalOfItsOwn) {
  for (const bool titled : {true, false}) {
    ModelFixture f;
    AppModel& m = *f.model;
    auto t = m.selectedTerminal();
    m.split(*t, false);
    const QUuid pane = t->focusedPanelID();
    if (titled) t->setPanelTitle(pane, QStringLiteral("vim"));
    t->setPanelWorkingDir(pane, QStringLiteral("/w"));
    // The live directory differs from the saved "/w", so the check further down can tell which of
    // the two was recorded.
    auto live = f.sessions.add(pane, PaneCapture{QStringLiteral("/live"), QByteArray("text")});
    m.closePanel(pane, *t);
    // The order matters: after the shutdown there would be no directory or text left to collect.
    EXPECT_EQ(live->log->join(','), QStringLiteral("capture,shutdown"));  // captured while alive
    m.closeTerminal(t->id());
    EXPECT_TRUE(m.items().empty());

    m.reopenClosed();  // newest first: the terminal, under new identifiers
    ASSERT_EQ(m.flattenedTerminals().size(), 1u);
    auto back = m.flattenedTerminals().front();
    EXPECT_NE(back->id(), t->id());
    EXPECT_EQ(back->panels().size(), 1u);
    m.reopenClosed();  // then the pane, whose terminal id is gone
    ASSERT_EQ(m.flattenedTerminals().size(), 2u);
    auto own = m.flattenedTerminals().back();
    EXPECT_EQ(m.items().back().terminal, own);  // at the root end
    // The new terminal is named after the pane's title, or plainly "Terminal" if the pane had
    // none.
    EXPECT_EQ(own->name(), titled ? QStringLiteral("vim") : QStringLiteral("Terminal"));
    EXPECT_FALSE(own->isExpanded());
    EXPECT_EQ(own->panelWorkingDirs().value(own->focusedPanelID()), QStringLiteral("/live"));
    EXPECT_EQ(own->panelScrollback().value(own->focusedPanelID()), QStringLiteral("text"));
    EXPECT_EQ(m.selectedTerminalID(), own->id());
    EXPECT_FALSE(m.canReopenClosed());
  }
}

// A reopen moves the single entry to the redo side and a redo puts it back, so the two flags swap
// each time. Three rounds show that no entry is lost or doubled.
TEST(ClosingTest, RedoClosesAgainAndCloseReopenRedoRepeats) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto t = m.selectedTerminal();
  m.split(*t, true);
  t->setPanelTitle(t->focusedPanelID(), QStringLiteral("p"));
  m.closeFocusedPanel();
  for (int round = 0; round < 3; ++round) {
    m.reopenClosed();
    // The terminal itself was never closed, so the pane returns to this same object and t stays
    // valid for all rounds.
    EXPECT_EQ(t->panels().size(), 2u);
    EXPECT_TRUE(m.canRedoClose());
    EXPECT_FALSE(m.canReopenClosed());
    m.redoClose();  // the reopened pane closes through the ordinary path
    EXPECT_EQ(t->panels().size(), 1u);
    EXPECT_TRUE(m.canReopenClosed());
    EXPECT_FALSE(m.canRedoClose());
  }
  // A redo whose terminal is gone does nothing and leaves nothing to reopen.
  m.reopenClosed();
  auto again = m.flattenedTerminals().front();
  auto items = m.items();
  // Removes the terminal behind the stack's back, so the pending redo has nothing to close.
  AppModel::removeTerminal(again->id(), items);
  m.setItems(items);
  m.redoClose();
  EXPECT_FALSE(m.canRedoClose());
  EXPECT_FALSE(m.canReopenClosed());
}

// The id of the pane to close is read from the terminal, whose focus moves during the close.
// Capture, removal and shutdown must all act on the pane that was focused at the start.
TEST(ClosingTest, ClosingTheFocusedPaneEndsThatPaneAlone) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto t = m.selectedTerminal();
  const QUuid kept = t->focusedPanelID();
  m.split(*t, false);
  const QUuid closed = t->focusedPanelID();
  auto keptPane = f.sessions.add(kept, {});
  auto closedPane = f.sessions.add(closed, {});
  m.closeFocusedPanel();  // passes the terminal's own focusedPanelID, which the removal moves
  EXPECT_EQ(closedPane->log->join(','), QStringLiteral("capture,shutdown"));
  // The surviving pane was neither captured nor shut down, although it has the focus by the end.
  EXPECT_EQ(keptPane->log->join(','), QString());
  EXPECT_EQ(t->panelIDs(), std::vector<QUuid>{kept});
  // The same with the selected terminal's id, which changes as its terminal closes.
  m.closeTerminal(*m.selectedTerminalID());
  EXPECT_EQ(keptPane->log->join(','), QStringLiteral("capture,shutdown"));
}

// The stack keeps ten closes. With the model's first terminal there are twelve; eleven are closed
// and one stays open.
TEST(ClosingTest, TenClosesCanBeReopenedTheEleventhIsGone) {
  ModelFixture f;
  AppModel& m = *f.model;
  for (int i = 0; i < 11; ++i) m.createTerminal();
  std::vector<QString> closed;
  for (const auto& t : m.flattenedTerminals()) {
    if (closed.size() == 11) break;
    closed.push_back(t->name());
    m.closeTerminal(t->id());
  }
  ASSERT_EQ(m.flattenedTerminals().size(), 1u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(m.canReopenClosed()) << i;
    m.reopenClosed();
    // Newest first: round 0 expects closed[10] and round 9 closed[1]. closed[0], the oldest, was
    // pushed out by the eleventh close.
    EXPECT_EQ(m.selectedTerminal()->name(), closed[10 - i]);
  }
  EXPECT_FALSE(m.canReopenClosed());
  m.reopenClosed();
  // One left open and ten reopened; the extra call on the empty stack added nothing.
  EXPECT_EQ(m.flattenedTerminals().size(), 11u);  // the first close is not there any more
}

TEST(ClosingTest, ReopenUndoesTypingInAFocusedTextFieldInstead) {
  ModelFixture f;
  AppModel& m = *f.model;
  // Puts one close on the stack, so a reopen that wrongly got past the text field would show up in
  // the tree.
  m.closeTerminal(m.selectedTerminal()->id());
  QLineEdit field;
  field.show();
  field.activateWindow();
  // A widget has the keyboard focus only in an active window; without it the calls below would go
  // to the close stack.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
  field.setFocus();
  QTest::keyClicks(&field, "abc");
  m.reopenClosed();
  // One undo takes back all three letters, as the line edit merges characters typed in a row into
  // one step.
  EXPECT_EQ(field.text(), QString());
  m.reopenClosed();  // nothing left to undo in the field: still not reopened
  EXPECT_TRUE(m.items().empty());
  // Redo follows the same rule and goes to the field while it has the focus.
  m.redoClose();
  EXPECT_EQ(field.text(), QStringLiteral("abc"));
  field.close();
  // Let the close take effect, so that no widget has the focus and the reopen reaches the
  // terminals again.
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  m.reopenClosed();
  EXPECT_EQ(m.flattenedTerminals().size(), 1u);
}

// The record is written by hand and neither git nor a close is involved: the worktree's directory
// was never created, which is all that makes it gone.
TEST(ClosingTest, AGoneWorktreeMovesThePanesIntoTheRepository) {
  QTemporaryDir root;
  const QString repo = root.filePath(QStringLiteral("repo"));
  QDir().mkpath(repo + QStringLiteral("/src"));
  const WorktreeInfo worktree{root.filePath(QStringLiteral("repo-agent-1")), QStringLiteral("agent-1"), repo};
  ClosedTerminal closed;
  closed.name = QStringLiteral("agent-1");
  closed.worktree = worktree;
  // A path inside the worktree is carried over to the same place in the repository if that exists,
  // otherwise to the repository's top. So src becomes repo/src, docs becomes repo, and a path
  // outside the worktree is kept as it is.
  closed.grid = {{SavedPane{worktree.path + QStringLiteral("/src"), {}, 1.0, {}},
                  SavedPane{worktree.path + QStringLiteral("/docs"), {}, 1.0, {}},
                  SavedPane{QStringLiteral("/elsewhere"), {}, 1.0, {}}}};
  ModelFixture f;
  AppModel& m = *f.model;
  m.reopenTerminal(closed);
  auto t = m.selectedTerminal();
  ASSERT_EQ(t->name(), QStringLiteral("agent-1"));
  const auto ids = t->panelIDs();
  EXPECT_EQ(t->panelWorkingDirs().value(ids[0]), repo + QStringLiteral("/src"));
  EXPECT_EQ(t->panelWorkingDirs().value(ids[1]), repo);  // no such folder in the repository
  EXPECT_EQ(t->panelWorkingDirs().value(ids[2]), QStringLiteral("/elsewhere"));
  // The terminal must no longer claim the worktree; it is an ordinary terminal in the repository
  // now.
  EXPECT_FALSE(t->worktree());
}

}  // namespace
}  // namespace orvanel
