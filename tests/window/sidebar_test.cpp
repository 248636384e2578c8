// The sidebar tree and its rows against a real model whose live panes are faked.
#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "model/app_model.hpp"
#include "agents/agent_indicators.hpp"
#include "shell/progress_ring_view.hpp"
#include "window/folder_row.hpp"
#include "window/sidebar_bottom_bar.hpp"
#include "window/sidebar_view.hpp"
#include "window/terminal_row.hpp"
#include "sidebar_fixture.hpp"

namespace orvanel {
namespace {

using testing::SidebarFixture;

// Each case is a root level: a terminal in repository R or S, a plain terminal (-) or a folder (F).
TEST_F(SidebarFixture, DisplayItemsGroupAdjacentWorktreesOfOneRepository) {
  const struct {
    const char* level;
    const char* expected;  // a box as (..), its id is its first member
  } cases[] = {
      {"R R -", "(0 1) 2"}, {"R F R", "0 1 2"}, {"R S S", "0 (1 2)"}, {"R S R", "0 1 2"},
      {"R R R", "(0 1 2)"}, {"R", "0"},         {"", ""},           {"- R R F S S", "0 (1 2) 3 (4 5)"},
  };
  for (const auto& c : cases) {
    std::vector<SidebarItem> level;
    QHash<QUuid, int> index;
    for (const QString& kind : QString::fromLatin1(c.level).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (kind == QLatin1String("F")) {
        auto f = std::make_shared<Folder>(QStringLiteral("F"), 0);
        index.insert(f->id(), int(level.size()));
        level.push_back(SidebarItem::of(f));
        continue;
      }
      auto t = std::make_shared<TerminalItem>(QStringLiteral("T"));
      // Different branches and paths of one repository still group.
      if (kind != QLatin1String("-")) t->setWorktree(WorktreeInfo{QUuid::createUuid().toString(), kind + QString::number(level.size()), kind});
      index.insert(t->id(), int(level.size()));
      level.push_back(SidebarItem::of(t));
    }
    QStringList shown;
    for (const SidebarDisplayItem& d : displayItems(level)) {
      if (!d.isWorktreeGroup()) {
        shown << QString::number(index.value(d.id()));
        continue;
      }
      QStringList members;
      for (const auto& t : d.worktreeGroup()) members << QString::number(index.value(t->id()));
      EXPECT_EQ(d.id(), d.worktreeGroup().front()->id());
      shown << QLatin1Char('(') + members.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    EXPECT_EQ(shown.join(QLatin1Char(' ')).toStdString(), c.expected) << c.level;
  }
}

TEST_F(SidebarFixture, GroupBoxFollowsItsTerminalsAndIndentsWithItsLevel) {
  model->closeTerminal(first->id());
  auto a = worktree(QStringLiteral("/src/app/"), QStringLiteral("a"));
  auto b = worktree(QStringLiteral("/src/app/"), QStringLiteral("b"));
  auto c = worktree(QStringLiteral("/src/app/"), QStringLiteral("c"));
  auto* box = dynamic_cast<WorktreeGroupBox*>(sidebar().entries().value(0));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->headerTitle(), QStringLiteral("app"));
  EXPECT_EQ(box->count(), 3);
  // Rows inside are not indented further: the box's 4-point inset only.
  EXPECT_EQ(xIn(box->groups()[0]->row()) - xIn(box), WorktreeGroupBox::kInset);
  EXPECT_TRUE(row(*a).titleText().isEmpty());  // grouped: the chip alone

  // A worktree terminal closes once git has looked at its working copy.
  auto close = [&](const std::shared_ptr<TerminalItem>& t) {
    model->closeTerminal(t->id());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isClosingWorktree(t->id()); }, 20000));
  };
  close(a);
  box = dynamic_cast<WorktreeGroupBox*>(sidebar().entries().value(0));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->groups()[0]->row()->terminal(), b);
  close(b);
  EXPECT_EQ(dynamic_cast<WorktreeGroupBox*>(sidebar().entries().value(0)), nullptr);
  EXPECT_EQ(sidebar().groupOf(c->id())->row()->titleText(), c->displayTitle());

  // Inside a folder the box sits one level deeper.
  auto folder = model->createFolder();
  worktree(QStringLiteral("/src/lib"), QStringLiteral("x"), folder.get());
  worktree(QStringLiteral("/src/lib"), QStringLiteral("y"), folder.get());
  WorktreeGroupBox* inner = nullptr;
  for (QWidget* e : sidebar().entries()) {
    if (auto* b2 = dynamic_cast<WorktreeGroupBox*>(e)) inner = b2;
  }
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->headerTitle(), QStringLiteral("lib"));
  EXPECT_EQ(xIn(inner->groups()[0]->row()) - xIn(inner), 18 + WorktreeGroupBox::kInset);
}

TEST_F(SidebarFixture, GroupBoxHeadsARepositoryNamedWithALineBreakOnOneLine) {
  model->closeTerminal(first->id());
  worktree(QStringLiteral("/src/new\nline"), QStringLiteral("a"));
  worktree(QStringLiteral("/src/new\nline"), QStringLiteral("b"));
  auto* box = dynamic_cast<WorktreeGroupBox*>(sidebar().entries().value(0));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->headerTitle(), QStringLiteral("new\uFFFDline"));
}

TEST_F(SidebarFixture, TerminalRowTitleRules) {
  auto plain = first;
  auto custom = model->createTerminal();
  custom->setCustomTitle(QStringLiteral("build"));
  auto sameAsBranch = worktree(QStringLiteral("/r1"), QStringLiteral("main"));
  sameAsBranch->setName(QStringLiteral("main"));
  auto differs = worktree(QStringLiteral("/r2"), QStringLiteral("fix"));
  const struct {
    std::shared_ptr<TerminalItem> terminal;
    QString expected;
  } cases[] = {
      {plain, plain->displayTitle()}, {custom, QStringLiteral("build")}, {sameAsBranch, QString()},
      {differs, differs->displayTitle()},
  };
  for (const auto& c : cases) EXPECT_EQ(row(*c.terminal).titleText(), c.expected) << c.terminal->name().toStdString();
  // In a box a row without a custom title shows its chip alone; with one it shows it.
  SidebarContext context{*model, {}};
  TerminalRow grouped(context, differs, true, nullptr);
  EXPECT_EQ(grouped.titleText(), QString());
  differs->setCustomTitle(QStringLiteral("mine"));
  EXPECT_EQ(grouped.titleText(), QStringLiteral("mine"));
}

TEST_F(SidebarFixture, ABranchChipWithRoomShowsTheWholeBranch) {
  // Widths of a fraction over a whole pixel were cut: "fork-1" read "f…1".
  for (const char* branch : {"fork-1", "fork-2", "agent-1", "agent-12", "main", "feature-x"}) {
    auto t = worktree(QStringLiteral("/r-") + QLatin1String(branch), QLatin1String(branch));
    EXPECT_EQ(row(*t).chipText(), QLatin1String(branch));
  }
}

TEST_F(SidebarFixture, RenameCommitsDiscardsAndRefocusesAsAsked) {
  TerminalRow& r = row(*first);
  const QString automatic = first->displayTitle();
  auto rename = [&](const QString& typed, int key) {
    r.beginRenaming();
    EXPECT_TRUE(r.isRenaming());
    r.renameField()->setText(typed);
    QTest::keyPress(r.renameField(), Qt::Key(key));  // the field is gone before a release
  };
  rename(QStringLiteral("  word  "), Qt::Key_Return);
  EXPECT_FALSE(r.isRenaming());
  EXPECT_EQ(first->customTitle(), QStringLiteral("word"));
  EXPECT_EQ(refocused, 1);
  rename(QStringLiteral("other"), Qt::Key_Escape);
  EXPECT_EQ(first->customTitle(), QStringLiteral("word"));
  EXPECT_EQ(refocused, 2);
  rename(QStringLiteral("   "), Qt::Key_Return);
  EXPECT_EQ(first->customTitle(), std::nullopt);
  rename(QStringLiteral("x"), Qt::Key_Return);
  rename(automatic, Qt::Key_Return);  // the automatic title itself removes the custom one
  EXPECT_EQ(first->customTitle(), std::nullopt);

  // Losing the focus commits without taking the focus back.
  r.beginRenaming();
  r.renameField()->setText(QStringLiteral("kept"));
  QApplication::processEvents();
  ASSERT_TRUE(r.isRenaming());
  const int before = refocused;
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(r.renameField(), &out);
  EXPECT_FALSE(r.isRenaming());
  EXPECT_EQ(first->customTitle(), QStringLiteral("kept"));
  EXPECT_EQ(refocused, before);

  // A grouped worktree row starts from an empty draft, so Return at once changes nothing.
  auto wt = worktree(QStringLiteral("/r"), QStringLiteral("b"));
  SidebarContext context{*model, {}};
  TerminalRow grouped(context, wt, true, nullptr);
  grouped.beginRenaming();
  EXPECT_EQ(grouped.renameField()->text(), QString());
  QTest::keyPress(grouped.renameField(), Qt::Key_Return);
  EXPECT_EQ(wt->customTitle(), std::nullopt);
}

// The field goes with the row, with no loss of focus to commit it: a closed terminal reopened
// without the title typed into it just before.
TEST_F(SidebarFixture, ClosingATerminalWhileItsTitleIsEditedKeepsTheTypedTitle) {
  const struct {
    const char* how;
    std::function<void(TerminalRow&)> close;
  } cases[] = {
      {"its menu", [](TerminalRow& r) {
         std::unique_ptr<QMenu> menu(r.buildMenu(nullptr));
         const auto actions = menu->actions();
         const auto found = std::find_if(actions.begin(), actions.end(),
                                         [](QAction* a) { return a->text() == QLatin1String("Close Terminal"); });
         ASSERT_NE(found, actions.end());
         (*found)->trigger();
       }},
      {"the model", [this](TerminalRow& r) { model->closeTerminal(r.terminal()->id()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto t = model->createTerminal();
    QPointer<TerminalRow> r = &row(*t);
    r->beginRenaming();
    r->renameField()->setText(QStringLiteral("typed"));
    c.close(*r);
    const auto left = model->flattenedTerminals();
    EXPECT_EQ(std::find(left.begin(), left.end(), t), left.end());
    model->reopenClosed();
    ASSERT_TRUE(model->selectedTerminal());
    EXPECT_EQ(model->selectedTerminal()->customTitle(), QStringLiteral("typed"));
  }
}

TEST_F(SidebarFixture, ClickSelectsButNotWhileRenaming) {
  auto second = model->createTerminal();
  model->setSelectedTerminalID(first->id());
  TerminalRow& r = row(*second);
  r.beginRenaming();
  QTest::mouseClick(&r, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(model->selectedTerminalID(), first->id());
  r.endRenaming(false, false);
  QTest::mouseClick(&r, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(model->selectedTerminalID(), second->id());
  EXPECT_EQ(r.height(), TerminalRow::kHeight);
}

// The wheel scrolls the list under a pointer that does not move: the row it now rests on takes
// the hover and the peek, and the row that slid away gives them up.
TEST_F(SidebarFixture, ScrollingMovesTheHoverToTheRowUnderThePointer) {
  std::vector<std::shared_ptr<TerminalItem>> made;
  for (int i = 0; i < 24; ++i) made.push_back(model->createTerminal());
  model->setSelectedTerminalID(first->id());
  SidebarView& s = sidebar();
  auto rowAt = [&](QPoint inSidebar) -> TerminalRow* {
    QWidget* content = s.listContent();
    for (QWidget* w = content->childAt(content->mapFrom(&s, inSidebar)); w; w = w->parentWidget()) {
      if (auto* r = dynamic_cast<TerminalRow*>(w)) return r;
    }
    return nullptr;
  };
  TerminalRow& before = row(*made[2]);
  const QPoint at = before.mapTo(&s, before.rect().center());
  QCursor::setPos(s.mapToGlobal(at));
  QTest::mouseMove(&s, at);
  ASSERT_TRUE(before.isHovered());
  ASSERT_TRUE(before.peekTimer().isActive());

  auto* bar = s.findChild<QScrollArea*>()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->value() + 3 * (TerminalRow::kHeight + SidebarView::kRowSpacing));
  QApplication::processEvents();
  TerminalRow* now = rowAt(at);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, &before);
  EXPECT_FALSE(before.isHovered());
  EXPECT_FALSE(before.peekTimer().isActive());
  EXPECT_TRUE(now->isHovered());
  EXPECT_TRUE(now->peekTimer().isActive());
  EXPECT_TRUE(now->closeButton()->isVisibleTo(now));

  // The pointer moving on leaves that row as it would any other; scrolled while the pointer is
  // elsewhere, nothing takes the hover.
  QCursor::setPos(s.mapToGlobal(QPoint(s.width() + 50, at.y())));
  QTest::mouseMove(&s, QPoint(s.width() + 50, at.y()));
  EXPECT_FALSE(now->isHovered());
  EXPECT_FALSE(now->peekTimer().isActive());
  bar->setValue(0);
  QApplication::processEvents();
  for (const auto& t : made) EXPECT_FALSE(row(*t).isHovered()) << t->name().toStdString();
}

// Rows that move under a pointer that stays put take the hover with them: closing the terminal
// above left the row that slid away hovered, with its peek card, and the one that came under the
// pointer without its close button.
TEST_F(SidebarFixture, RowsMovingUnderAStillPointerHandOverTheHover) {
  auto a = model->createTerminal();
  auto b = model->createTerminal();
  auto c = model->createTerminal();
  model->setSelectedTerminalID(first->id());
  SidebarView& s = sidebar();
  TerminalRow& under = row(*b);
  const QPoint at = under.mapTo(&s, under.rect().center());
  QCursor::setPos(s.mapToGlobal(at));
  QTest::mouseMove(&s, at);
  ASSERT_TRUE(under.isHovered());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->peekedRowID() == b->id(); }, 20000));

  model->closeTerminal(a->id());  // b slides up, away from the pointer, and c comes under it
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(*c).isHovered(); }, 20000));
  EXPECT_FALSE(row(*b).isHovered());
  EXPECT_EQ(model->peekedRowID(), std::nullopt) << "no card beside a row the pointer left";
  EXPECT_TRUE(row(*c).closeButton()->isVisibleTo(&row(*c)));
  EXPECT_TRUE(row(*c).peekTimer().isActive());
  EXPECT_TRUE(QTest::qWaitFor([&] { return model->peekedRowID() == c->id(); }, 20000));

  // With the pointer off the list, a change hovers nothing.
  QCursor::setPos(s.mapToGlobal(QPoint(s.width() + 50, at.y())));
  QTest::mouseMove(&s, QPoint(s.width() + 50, at.y()));
  ASSERT_FALSE(row(*c).isHovered());
  model->closeTerminal(first->id());
  QApplication::processEvents();
  QApplication::processEvents();
  for (const auto& t : {b, c}) EXPECT_FALSE(row(*t).isHovered()) << t->name().toStdString();
}

TEST_F(SidebarFixture, CloseButtonShowsOnHoverOrSelectionAndIsNamed) {
  auto second = model->createTerminal();
  model->setSelectedTerminalID(first->id());
  EXPECT_FALSE(row(*second).closeButton()->isVisibleTo(&row(*second)));
  EXPECT_TRUE(row(*first).closeButton()->isVisibleTo(&row(*first)));
  hover(&row(*second), true);
  EXPECT_TRUE(row(*second).closeButton()->isVisibleTo(&row(*second)));
  hover(&row(*second), false);
  EXPECT_FALSE(row(*second).closeButton()->isVisibleTo(&row(*second)));
  EXPECT_EQ(row(*second).closeButton()->accessibleName(), QStringLiteral("Close ") + second->name());

  // It does nothing while renaming.
  TerminalRow& r = row(*first);
  r.beginRenaming();
  r.closeButton()->click();
  EXPECT_EQ(model->flattenedTerminals().size(), 2u);
  r.endRenaming(false, false);
  r.closeButton()->click();
  EXPECT_EQ(model->flattenedTerminals().size(), 1u);
}

TEST_F(SidebarFixture, WorktreeStatusBadgeShowsWhatIsPendingAndFollowsTheModel) {
  auto t = worktree(QStringLiteral("/src/app"), QStringLiteral("feature"));
  const struct {
    WorktreeStatus status;
    bool shown;
  } cases[] = {
      {{0, 0, false}, false}, {{2, 0, false}, true}, {{0, 3, false}, true},
      {{0, 0, true}, true},   {{12, 4, true}, true}, {{0, 0, false}, false},
  };
  WorktreeStatusBadge* badge = row(*t).statusBadge();
  EXPECT_FALSE(badge->isVisibleTo(&row(*t)));  // no status read yet
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status.ahead << "/" << c.status.behind << "/" << c.status.dirty);
    model->applyWorktreeStatuses(model->worktreeStatusGeneration(), {{t->id(), c.status}});
    EXPECT_EQ(badge->isVisibleTo(&row(*t)), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(badge->status(), c.status);
    EXPECT_EQ(badge->dotRect().isEmpty(), !c.status.dirty);
    // Placed inside the row, clear of the branch chip's start.
    EXPECT_GT(badge->geometry().left(), TerminalRow::kInset + 14);
    EXPECT_LE(badge->geometry().right(), row(*t).width() - TerminalRow::kInset);
    EXPECT_EQ(badge->width(), badge->sizeHint().width());  // laid out again for the new counts
  }
  // Another terminal's status leaves this row alone.
  model->applyWorktreeStatuses(model->worktreeStatusGeneration(), {{first->id(), {1, 0, false}}});
  EXPECT_FALSE(badge->isVisibleTo(&row(*t)));
  EXPECT_FALSE(row(*first).statusBadge()->isVisibleTo(&row(*first)));  // no worktree, no badge
}

TEST_F(SidebarFixture, LandEntriesOpenTheLandingSheetForWorktreeRows) {
  auto t = worktree(QStringLiteral("/src/app"), QStringLiteral("feature"));
  TerminalRow& r = row(*t);
  IconButton* land = r.landButton();
  EXPECT_FALSE(land->isVisibleTo(&r));
  hover(&r, true);
  ASSERT_TRUE(land->isVisibleTo(&r));
  EXPECT_EQ(land->toolTip(), QStringLiteral("Land Worktree"));
  EXPECT_EQ(land->accessibleName(), QStringLiteral("Land Worktree ") + t->name());
  hover(&row(*first), true);
  EXPECT_FALSE(row(*first).landButton()->isVisibleTo(&row(*first)));

  // The button does nothing while renaming; the menu item acts even then.
  r.beginRenaming();
  land->click();
  EXPECT_EQ(model->landingTerminal(), nullptr);
  std::unique_ptr<QMenu> menu(r.buildMenu(nullptr));
  const QList<QAction*> items = menu->actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Land Worktree\u2026"));
  EXPECT_TRUE(items[1]->isSeparator());
  items[0]->trigger();
  EXPECT_EQ(model->landingTerminal(), t);
  r.endRenaming(false, false);

  model->setLandingTerminal(std::nullopt);
  land->click();
  EXPECT_EQ(model->landingTerminal(), t);

  std::unique_ptr<QMenu> plainMenu(row(*first).buildMenu(nullptr));
  EXPECT_EQ(plainMenu->actions().value(0)->text(), QStringLiteral("Rename"));
}

TEST_F(SidebarFixture, PaneCountButtonTogglesPaneRows) {
  EXPECT_FALSE(row(*first).paneCountButton()->isVisibleTo(&row(*first)));
  model->splitRightInSelected();
  model->splitDownInSelected();
  first->setExpanded(false);
  TerminalRow& r = row(*first);
  IconButton* count = r.paneCountButton();
  EXPECT_TRUE(count->isVisibleTo(&r));
  EXPECT_EQ(count->text(), QStringLiteral("3"));
  EXPECT_EQ(count->accessibleName(), QStringLiteral("Show Panels"));
  count->click();
  EXPECT_TRUE(first->isExpanded());
  TerminalGroup* group = sidebar().groupOf(first->id());
  ASSERT_EQ(group->paneRows().size(), 3);
  QApplication::processEvents();
  const QStringList titles = {group->paneRows()[0]->titleText(), group->paneRows()[1]->titleText(),
                              group->paneRows()[2]->titleText()};
  EXPECT_EQ(titles, (QStringList{"Panel 1", "Panel 2", "Panel 3"}));
  EXPECT_EQ(group->paneRows()[2]->closeButton()->accessibleName(), QStringLiteral("Close Panel 3"));
  EXPECT_EQ(xIn(group->paneRows()[0]) - xIn(group->row()), 18);
  EXPECT_EQ(group->paneRows()[0]->height(), PaneRow::kHeight);
  count->click();
  EXPECT_TRUE(group->paneRows().isEmpty());
}

TEST_F(SidebarFixture, PaneRowClickSelectsTheTerminalAndFocusesThePane) {
  model->splitRightInSelected();
  first->setExpanded(true);
  const QUuid left = first->panelIDs()[0];
  const QUuid right = first->panelIDs()[1];
  first->setFocusedPanelID(left);
  auto other = model->createTerminal();  // selected now
  TerminalGroup* group = sidebar().groupOf(first->id());
  ASSERT_EQ(group->paneRows().size(), 2);
  EXPECT_FALSE(group->paneRows()[0]->isActive());
  QTest::mouseClick(group->paneRows()[1], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(model->selectedTerminalID(), first->id());
  EXPECT_EQ(first->focusedPanelID(), right);
  EXPECT_TRUE(group->paneRows()[1]->isActive());
  EXPECT_FALSE(group->paneRows()[0]->isActive());
  // The close button shows on hover and closes that pane; one pane lists no rows.
  hover(group->paneRows()[0], true);
  EXPECT_TRUE(group->paneRows()[0]->closeButton()->isVisibleTo(group->paneRows()[0]));
  group->paneRows()[0]->closeButton()->click();
  EXPECT_EQ(first->panelIDs(), std::vector<QUuid>{right});
  EXPECT_TRUE(sidebar().groupOf(first->id())->paneRows().isEmpty());
  (void)other;
}

TEST_F(SidebarFixture, AgentDotShowsTheHighestState) {
  model->splitRightInSelected();
  const auto panes = first->panelIDs();
  // An idle agent's dot draws nothing: it takes no room either.
  const struct {
    std::optional<AgentState> a, b, shown;
    bool drawn;
  } cases[] = {
      {AgentState::idle, AgentState::blocked, AgentState::blocked, true},
      {AgentState::working, AgentState::idle, AgentState::working, true},
      {AgentState::idle, AgentState::unknown, AgentState::idle, false},
      {AgentState::unknown, AgentState::unknown, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    model->setAgentInfo(c.a ? std::optional(AgentInfo{"x", *c.a}) : std::nullopt, panes[0]);
    model->setAgentInfo(c.b ? std::optional(AgentInfo{"x", *c.b}) : std::nullopt, panes[1]);
    TerminalRow& r = row(*first);
    EXPECT_EQ(r.agentState(), c.shown);
    EXPECT_EQ(r.agentDot()->isVisibleTo(&r), c.drawn);
    const int afterIcon = TerminalRow::kInset + 14 + TerminalRow::kSpacing;
    EXPECT_EQ(r.titleArea().left(), c.drawn ? afterIcon + 7 + TerminalRow::kSpacing : afterIcon);
    if (c.shown) {
      EXPECT_EQ(r.agentDot()->state(), *c.shown);
    }
  }
}

// With an idle agent, a watcher and two panes, the selected row's title shrank to "/…" in a
// sidebar of the usual width: the idle agent's dot, which draws nothing, kept its room.
TEST_F(SidebarFixture, TheTitleKeepsItsRoomBesideTheBadges) {
  ASSERT_EQ(model->sidebarWidth(), 200.0);
  model->splitRightInSelected();
  const auto panes = first->panelIDs();
  first->setCustomTitle(QStringLiteral("/tmp/work - claude"));
  model->setAgentInfo(AgentInfo{"claude", AgentState::idle}, panes[0]);
  model->addWatcher(QStringLiteral("error"), first->id());
  model->watcherFired(model->watchers().front().id);
  TerminalRow& r = row(*first);
  ASSERT_TRUE(r.isSelected());
  ASSERT_TRUE(r.watcherBadge()->isVisibleTo(&r));
  ASSERT_TRUE(r.paneCountButton()->isVisibleTo(&r));
  ASSERT_TRUE(r.closeButton()->isVisibleTo(&r));
  EXPECT_EQ(r.titleArea().left(), TerminalRow::kInset + 14 + TerminalRow::kSpacing);
  EXPECT_EQ(r.titleArea().right() + 1 + TerminalRow::kSpacing, r.watcherBadge()->geometry().left());
  EXPECT_GT(r.shownTitle().size(), 2) << "more than a letter and the ellipsis: " << r.shownTitle().toStdString();
}

// A program's OSC 9;4 report shows as a ring on its terminal's row, between the badges and the
// pane count, until the program clears it.
TEST_F(SidebarFixture, ProgressRingFollowsTheTerminalsReports) {
  model->splitRightInSelected();
  auto other = model->createTerminal();
  QPointer<TerminalRow> r = &row(*first);
  ProgressRingView* ring = r->progressRing();
  EXPECT_FALSE(ring->isVisibleTo(r));
  const struct {
    int state, value;
    QSize size;
  } cases[] = {
      {1, 40, {12, 12}}, {2, 40, {12, 12}}, {3, 0, {16, 16}}, {4, 75, {12, 12}}, {1, 100, {12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.state << ";" << c.value);
    model->progressReported(first->id(), c.state, c.value);
    ASSERT_TRUE(r);
    EXPECT_TRUE(ring->isVisibleTo(r));
    EXPECT_EQ(ring->progress(), (TerminalProgress{c.state, c.value}));
    EXPECT_EQ(ring->size(), c.size);
    EXPECT_GT(ring->geometry().left(), r->width() / 2);
    EXPECT_LE(ring->geometry().right(), r->paneCountButton()->geometry().left());
    EXPECT_FALSE(row(*other).progressRing()->isVisibleTo(&row(*other)));  // only the reporter's row
    r = &row(*first);
    ring = r->progressRing();
  }
  model->progressReported(first->id(), 0, 0);
  EXPECT_FALSE(ring->isVisibleTo(r));
  EXPECT_EQ(ring->progress().state, 0);  // a hidden spinner does not keep turning
}

// A watcher added to a shown row sits in its place beside the other badges, and makes room as its
// count grows: laid out only with the row's own changes, it showed in the row's top-left corner.
TEST_F(SidebarFixture, WatcherBadgeTakesItsPlaceInTheRow) {
  model->splitRightInSelected();
  TerminalRow* r = &row(*first);
  ASSERT_FALSE(r->watcherBadge()->isVisibleTo(r));
  auto placedBeforeCount = [&] {
    r = &row(*first);
    const QRect badge = r->watcherBadge()->geometry();
    EXPECT_TRUE(r->watcherBadge()->isVisibleTo(r));
    EXPECT_EQ(badge.size(), r->watcherBadge()->sizeHint());
    EXPECT_GT(badge.left(), 40) << "clear of the icon";
    EXPECT_LE(badge.right(), r->paneCountButton()->geometry().left());
    EXPECT_EQ(badge.center().y(), r->paneCountButton()->geometry().center().y());
  };
  model->addWatcher(QStringLiteral("error"), first->id());
  placedBeforeCount();
  const int empty = r->watcherBadge()->width();
  model->watcherFired(model->watchers().front().id);  // the count joins the eye
  placedBeforeCount();
  EXPECT_GT(r->watcherBadge()->width(), empty);
  // Drawn in the sidebar's text colour, as the badges beside it are, also after that changes.
  model->setTextColor(QColor(0x20, 0x80, 0x40));
  r = &row(*first);
  EXPECT_EQ(r->watcherBadge()->tint(), r->progressRing()->tint());
  EXPECT_EQ(r->watcherBadge()->tint().rgb(), QColor(0x20, 0x80, 0x40).rgb());
}

TEST_F(SidebarFixture, AttentionModeListsBlockedTerminalsFlat) {
  auto folder = model->createFolder();
  auto inFolder = model->createTerminal(folder.get());
  folder->setExpanded(false);
  auto idle = model->createTerminal();
  model->setNeedsAttentionFilter(true);
  // Nothing blocked: the placeholder alone, no new-terminal row.
  ASSERT_EQ(sidebar().entries().size(), 1);
  EXPECT_EQ(sidebar().entries()[0]->accessibleName(), QStringLiteral("Nothing needs you"));

  model->setAgentInfo(AgentInfo{"a", AgentState::blocked}, first->focusedPanelID());
  model->setAgentInfo(AgentInfo{"b", AgentState::blocked}, inFolder->focusedPanelID());
  model->setAgentInfo(AgentInfo{"c", AgentState::idle}, idle->focusedPanelID());
  model->setNeedsAttentionFilter(true);  // selecting a terminal may have ended it
  const auto entries = sidebar().entries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(static_cast<TerminalGroup*>(entries[0])->row()->terminal(), first);
  EXPECT_EQ(static_cast<TerminalGroup*>(entries[1])->row()->terminal(), inFolder);
  EXPECT_EQ(xIn(static_cast<TerminalGroup*>(entries[1])->row()), SidebarView::kSideInset);  // depth 0

  model->setSidebarWidth(233);
  EXPECT_EQ(sidebar().width(), 233);
  EXPECT_EQ(sidebar().listContent()->width(), 233 - 24);
}

TEST_F(SidebarFixture, TreeEndsWithTheNewTerminalRowAndFoldersOpen) {
  auto folder = model->createFolder();
  folder->setName(QStringLiteral("Work"));
  auto inside = model->createTerminal(folder.get());
  auto entries = sidebar().entries();
  ASSERT_EQ(entries.size(), 4);  // first, folder, inside, new terminal
  EXPECT_EQ(entries[1]->accessibleName(), QStringLiteral("Folder Work"));
  EXPECT_EQ(xIn(sidebar().groupOf(inside->id())->row()) - xIn(sidebar().groupOf(first->id())->row()), 18);
  EXPECT_EQ(entries.back()->accessibleName(), QStringLiteral("New Terminal"));
  QTest::mouseClick(entries[1], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(folder->isExpanded());
  EXPECT_EQ(sidebar().entries().size(), 3);
  QTest::mouseClick(sidebar().entries().back(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(model->items().back().terminal, model->selectedTerminal());
  // Rows are kept across rebuilds while their terminal stays.
  TerminalRow* kept = &row(*first);
  model->createTerminal();
  EXPECT_EQ(&row(*first), kept);
}

// The rows take their clicks themselves, yet a screen reader must find buttons it can press.
TEST_F(SidebarFixture, RowsAreButtonsWhosePressIsAClick) {
  auto folder = model->createFolder();
  folder->setName(QStringLiteral("Work"));
  auto inside = model->createTerminal(folder.get());
  model->splitRightInSelected();
  inside->setExpanded(true);
  model->setSelectedTerminalID(first->id());
  auto press = [](QWidget* w, const QString& name) {
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::Button) << name.toStdString();
    EXPECT_EQ(row->text(QAccessible::Name), name);
    ASSERT_NE(row->actionInterface(), nullptr) << name.toStdString();
    EXPECT_EQ(row->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  };
  TerminalGroup* group = sidebar().groupOf(inside->id());
  ASSERT_EQ(group->paneRows().size(), 2);
  press(group->row(), inside->displayTitle());
  EXPECT_EQ(model->selectedTerminalID(), inside->id());
  model->setSelectedTerminalID(first->id());
  press(group->paneRows()[1], group->paneRows()[1]->titleText());
  EXPECT_EQ(model->selectedTerminalID(), inside->id());
  EXPECT_EQ(inside->focusedPanelID(), inside->panelIDs()[1]);
  FolderRow* folderRow = nullptr;
  NewTerminalRow* newRow = nullptr;
  for (QWidget* entry : sidebar().entries()) {
    if (auto* f = dynamic_cast<FolderRow*>(entry)) folderRow = f;
    if (auto* n = dynamic_cast<NewTerminalRow*>(entry)) newRow = n;
  }
  ASSERT_NE(folderRow, nullptr);
  ASSERT_NE(newRow, nullptr);
  press(folderRow, QStringLiteral("Folder Work"));
  EXPECT_FALSE(folder->isExpanded());
  const size_t before = model->items().size();
  press(newRow, QStringLiteral("New Terminal"));
  EXPECT_EQ(model->items().size(), before + 1);
  EXPECT_EQ(model->items().back().terminal, model->selectedTerminal());
}

}  // namespace
}  // namespace orvanel
