// Reordering by drag, folder rows, the bottom bar, the attention button and the collapsed strip,
// against a real model whose live panes are faked.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDropEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QWidgetAction>

#include <functional>

#include "model/app_model.hpp"
#include "sidebar_fixture.hpp"
#include "window/chrome_theme.hpp"
#include "window/collapsed_strip.hpp"
#include "window/folder_row.hpp"
#include "window/sidebar_bottom_bar.hpp"
#include "window/sidebar_drag.hpp"

namespace orvanel {
namespace {

using testing::SidebarFixture;

// A tree as text: terminals and folders by name, a folder's children in [ ] while it is
// expanded and in ( ) while collapsed: "A F[B G(C)] D".
class TreeFixture : public SidebarFixture {
 protected:
  // Closes the terminal the model starts with, so that a tree comes from build() alone. A test
  // that builds none starts with no items, which is why one click on the new-terminal row later
  // gives a size of 1.
  TreeFixture() { model->closeTerminal(first->id()); }

  // The position is passed by reference, so nested parse() calls go on where the inner one
  // stopped.
  void build(const QString& text) {
    int at = 0;
    model->setItems(parse(text, at));
  }
  QString dump() const { return dump(model->items()); }

  // Also finds terminals inside collapsed folders, which the tests with blocked agents rely on.
  // The first match by name wins, so the names in one tree must differ.
  std::shared_ptr<TerminalItem> terminal(const QString& name) const {
    for (const auto& t : model->flattenedTerminals()) {
      if (t->name() == name) return t;
    }
    ADD_FAILURE() << "no terminal " << name.toStdString();
    return nullptr;
  }
  // Looks through the entries of a freshly rebuilt sidebar, so the folder must have a row at the
  // moment. An empty name finds a folder that was just created and not yet named.
  FolderRow* folderRow(const QString& name) {
    for (QWidget* entry : sidebar().entries()) {
      auto* row = dynamic_cast<FolderRow*>(entry);
      if (row && row->folder()->name() == name) return row;
    }
    ADD_FAILURE() << "no folder row " << name.toStdString();
    return nullptr;
  }
  // A point of the sidebar under its last row.
  QPoint freeSpace() { return QPoint(sidebar().width() / 2, sidebar().height() - 20); }

  // Hands one synthetic drag event straight to `target` (the application would send moves and
  // drops to the target of the last accepted enter); true when it took the drag as a move.
  static bool send(QWidget* target, QEvent::Type type, const QMimeData* data, QPoint pos = {20, 10}) {
    // QWidget::event() is protected while QObject::event() is public, so the call goes through the
    // base class and still reaches the widget's override.
    QObject* receiver = target;
    if (type == QEvent::DragLeave) {
      // A leave carries neither payload nor answer, so the true returned here says nothing about
      // acceptance.
      QDragLeaveEvent event;
      receiver->event(&event);
      return true;
    }
    std::unique_ptr<QDropEvent> event;
    if (type == QEvent::DragEnter) {
      event = std::make_unique<QDragEnterEvent>(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton,
                                                Qt::KeyboardModifiers());
    } else if (type == QEvent::DragMove) {
      event = std::make_unique<QDragMoveEvent>(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton,
                                               Qt::KeyboardModifiers());
    } else {
      event = std::make_unique<QDropEvent>(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton,
                                           Qt::KeyboardModifiers());
    }
    // Starts out refused, so that true can come only from a handler that accepts. Both moving and
    // copying are offered, so a target that accepts but settles on a copy also counts as a
    // refusal.
    event->ignore();
    receiver->event(event.get());
    return event->isAccepted() && event->dropAction() == Qt::MoveAction;
  }

 private:
  // One call reads one level and returns at the end of the text or just past its closing bracket.
  // In "A F(B) C" the outer call adds A, meets F with a bracket right behind it and calls itself;
  // the inner call adds B, steps over ")" and returns, and the outer one resumes at C. The text
  // may hold only letters, digits, spaces and these brackets, since nothing else moves the
  // position on.
  SidebarItems parse(const QString& text, int& at) {
    SidebarItems level;
    while (at < text.size()) {
      const QChar c = text.at(at);
      if (c == QLatin1Char(' ')) {
        ++at;
        continue;
      }
      if (c == QLatin1Char(']') || c == QLatin1Char(')')) {
        ++at;
        return level;
      }
      QString name;
      while (at < text.size() && text.at(at).isLetterOrNumber()) name += text.at(at++);
      if (at < text.size() && (text.at(at) == QLatin1Char('[') || text.at(at) == QLatin1Char('('))) {
        auto folder = std::make_shared<Folder>(name, 0);
        // Reading the bracket also steps past it, so the recursive call below starts at the
        // folder's first child.
        folder->setExpanded(text.at(at++) == QLatin1Char('['));
        folder->setChildren(parse(text, at));
        level.push_back(SidebarItem::of(folder));
      } else {
        level.push_back(SidebarItem::of(std::make_shared<TerminalItem>(name)));
      }
    }
    return level;
  }
  // The reverse of parse(), with exactly one space between siblings, so trees can be compared as
  // strings. An item without a terminal is taken to be a folder, and an empty open one prints as
  // "F[]".
  static QString dump(const SidebarItems& level) {
    QStringList parts;
    for (const auto& item : level) {
      if (item.terminal) {
        parts << item.terminal->name();
        continue;
      }
      const bool open = item.folder->isExpanded();
      parts << item.folder->name() + (open ? QLatin1Char('[') : QLatin1Char('(')) + dump(item.folder->children()) +
                   (open ? QLatin1Char(']') : QLatin1Char(')'));
    }
    return parts.join(QLatin1Char(' '));
  }
};

TEST_F(TreeFixture, WorkedSequenceReordersLiveAndOnlyTheDropEndsTheDrag) {
  build(QStringLiteral("A B C"));
  // dragPayload() does two things: it returns data that the caller owns here, and it marks the
  // terminal in the model as the one being dragged. The targets compare later events with that
  // mark.
  std::unique_ptr<QMimeData> payload(row(*terminal("A")).dragPayload());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(model->draggingTerminalID(), terminal("A")->id());
  EXPECT_EQ(payload->text(), terminal("A")->id().toString(QUuid::WithoutBraces).toUpper());
  // 32 hexadecimal digits and four hyphens, without the braces.
  EXPECT_EQ(payload->text().size(), 36);

  // Each step starts from the order the previous one left. A over B changes nothing, as A already
  // stands before B; over C it gives B A C; free space then takes A behind C, giving B C A.
  const struct {
    QString target;  // a terminal's row, or "free" for the sidebar under its rows
    QString expected;
  } steps[] = {
      {"B", "A B C"},     // already just before B
      {"C", "B A C"},     // in front of C
      {"A", "B A C"},     // its own row
      {"free", "B C A"},  // to the root's end
      {"free", "B C A"},  // already last
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.target.toStdString());
    QWidget* target = step.target == QLatin1String("free") ? static_cast<QWidget*>(&sidebar())
                                                           : &row(*terminal(step.target));
    const QPoint at = step.target == QLatin1String("free") ? freeSpace() : QPoint(20, 10);
    // The drag has to be accepted even where the order stays as it is, so steps without a visible
    // effect check the answer as well.
    EXPECT_TRUE(send(target, QEvent::DragEnter, payload.get(), at));
    EXPECT_TRUE(send(target, QEvent::DragMove, payload.get(), at));
    EXPECT_EQ(dump(), step.expected);
    // Leaving a target must neither undo the move nor end the drag; the mark is still expected
    // after all five steps.
    send(target, QEvent::DragLeave, nullptr);
  }
  EXPECT_TRUE(model->draggingTerminalID().has_value());
  // The enters have already done the reordering. What the drop adds is clearing the mark, with the
  // order left alone.
  EXPECT_TRUE(send(&sidebar(), QEvent::Drop, payload.get(), freeSpace()));
  EXPECT_EQ(model->draggingTerminalID(), std::nullopt);
  EXPECT_EQ(dump(), QStringLiteral("B C A"));
}

TEST_F(TreeFixture, EnteringRowsFoldersAndFreeSpaceMovesTheDraggedTerminal) {
  // Entering a terminal's row puts the dragged one before it, a folder's row appends it to that
  // folder, and free space appends it to the root. In "F[X G[Y]]" with Y over F, Y leaves G and
  // lands behind it: F[X G[] Y]. A direct child of F dragged over F keeps its place, so F[X Y]
  // does not turn into F[Y X].
  const struct {
    const char* tree;
    const char* dragged;
    const char* target;  // a terminal, "folder:<name>" or "free"
    const char* expected;
  } cases[] = {
      {"A B C", "C", "A", "C A B"},
      {"A B C", "C", "free", "A B C"},
      {"A F() B", "A", "folder:F", "F[A] B"},         // appended, and the folder opens
      {"F[X G[Y]]", "Y", "folder:F", "F[X G[] Y]"},   // from a sub-folder up into F
      {"F[X Y]", "X", "folder:F", "F[X Y]"},          // already a child of F
      {"F[X] R", "X", "R", "F[] X R"},                // out of the folder, before R
      {"X F[Y]", "X", "Y", "F[X Y]"},                 // into another folder, before Y
      {"F[X] G[Y]", "X", "free", "F[] G[Y] X"},
      {"A B", "B", "free", "A B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tree << " / " << c.dragged << " over " << c.target);
    build(QString::fromLatin1(c.tree));
    // The mark is set by hand and not through dragPayload(), so a case exercises the receiving
    // side alone. The payload has to carry the same id as the mark to be accepted.
    model->setDraggingTerminalID(terminal(QString::fromLatin1(c.dragged))->id());
    std::unique_ptr<QMimeData> payload(SidebarDrag::payload(*model->draggingTerminalID()));
    const QString target = QString::fromLatin1(c.target);
    QWidget* widget = nullptr;
    QPoint at(20, 10);
    if (target == QLatin1String("free")) {
      widget = &sidebar();
      at = freeSpace();
    } else if (target.startsWith(QLatin1String("folder:"))) {
      // Skips the seven characters of "folder:" to leave the bare name.
      widget = folderRow(target.mid(7));
    } else {
      widget = &row(*terminal(target));
    }
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(send(widget, QEvent::DragEnter, payload.get(), at));
    EXPECT_EQ(dump(), QString::fromLatin1(c.expected));
    // No drop is sent, so the mark would otherwise outlast this tree and point to a terminal that
    // the next build() replaces.
    model->setDraggingTerminalID(std::nullopt);
  }
}

TEST_F(TreeFixture, FolderRowIsHighlightedWhileADragIsOverIt) {
  build(QStringLiteral("A F()"));
  model->setDraggingTerminalID(terminal("A")->id());
  std::unique_ptr<QMimeData> payload(SidebarDrag::payload(terminal("A")->id()));
  FolderRow* f = folderRow(QStringLiteral("F"));
  EXPECT_TRUE(send(f, QEvent::DragEnter, payload.get()));
  EXPECT_TRUE(f->isDropTargeted());
  send(f, QEvent::DragLeave, nullptr);
  EXPECT_FALSE(f->isDropTargeted());
  EXPECT_EQ(dump(), QStringLiteral("F[A]"));  // moving on leaves the terminal in the folder
  // A is already in F by now, yet the row must accept it and light up again, or a user coming back
  // to the folder would see the drag refused.
  EXPECT_TRUE(send(f, QEvent::DragEnter, payload.get()));
  EXPECT_TRUE(send(f, QEvent::Drop, payload.get()));
  EXPECT_FALSE(f->isDropTargeted());
  EXPECT_EQ(model->draggingTerminalID(), std::nullopt);
  // A drag that ends elsewhere takes the highlight with it.
  model->setDraggingTerminalID(terminal("A")->id());
  send(f, QEvent::DragEnter, payload.get());
  // Neither a leave nor a drop reaches the row here. The change of the mark in the model is its
  // one sign that the drag is over.
  model->setDraggingTerminalID(std::nullopt);
  EXPECT_FALSE(f->isDropTargeted());
}

TEST_F(TreeFixture, GapsBetweenRowsAreNotFreeSpace) {
  build(QStringLiteral("A B"));
  SidebarView& s = sidebar();
  const QWidget* a = s.groupOf(terminal("A")->id());
  // The mapped point is the first y below A's group, and one more lands between the two groups.
  // Treating this strip as free space would throw a dragged terminal to the root's end each time
  // it passed from one row to the next.
  const int gap = a->mapTo(&s, QPoint(0, a->height())).y() + 1;
  // The last entry is the row that makes a new terminal. It counts as free space although it is a
  // widget of its own.
  const QWidget* newRow = s.entries().back();
  const struct {
    QPoint at;
    bool free;
  } cases[] = {
      {{s.width() / 2, gap}, false},
      {{3, a->mapTo(&s, QPoint(0, 10)).y()}, false},  // beside a row
      {{s.width() / 2, newRow->mapTo(&s, QPoint(0, 10)).y()}, true},
      {{s.width() / 2, 10}, true},  // the top spacer
      {freeSpace(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(s.isFreeSpace(c.at), c.free) << c.at.x() << "," << c.at.y();
}

TEST_F(TreeFixture, NoDragStartsInAttentionModeOrWhileRenaming) {
  build(QStringLiteral("A B C"));
  TerminalRow& a = row(*terminal("A"));
  a.beginRenaming();
  // Besides returning null, the call must leave no mark behind, which is checked after the rename
  // has ended. A stray mark would make a later enter move a terminal nobody is dragging.
  EXPECT_EQ(a.dragPayload(), nullptr);
  a.endRenaming(false, false);
  EXPECT_EQ(model->draggingTerminalID(), std::nullopt);

  // Two agents are blocked so that A still has a row in the attention list while B serves as the
  // one dragged over it.
  for (const auto& name : {"A", "B"}) {
    model->setAgentInfo(AgentInfo{"x", AgentState::blocked}, terminal(QString::fromLatin1(name))->focusedPanelID());
  }
  model->setNeedsAttentionFilter(true);
  EXPECT_EQ(row(*terminal("A")).dragPayload(), nullptr);
  EXPECT_EQ(model->draggingTerminalID(), std::nullopt);
  // A mark left from before moves nothing over the attention list's rows.
  model->setDraggingTerminalID(terminal("B")->id());
  std::unique_ptr<QMimeData> payload(SidebarDrag::payload(terminal("B")->id()));
  // The answer to the enter is left open here; what counts is that the tree behind the list keeps
  // its order.
  send(&row(*terminal("A")), QEvent::DragEnter, payload.get());
  EXPECT_EQ(dump(), QStringLiteral("A B C"));
}

TEST_F(TreeFixture, ForeignDragsAreRefusedEverywhere) {
  build(QStringLiteral("A B F()"));
  const QUuid a = terminal("A")->id();
  // Text alone, without whatever else SidebarDrag::payload() puts into the data.
  auto plain = [](const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    return data;
  };
  // Starts from a real payload for A and replaces just its text, so that the parts disagree.
  // Together with the bare-text case this makes a target check both the text and the rest.
  auto mislabelled = [&] {
    auto* data = SidebarDrag::payload(a);
    data->setText(QStringLiteral("other"));
    return data;
  };
  // A drag is the sidebar's own when the payload is complete and names the terminal the model has
  // marked. `marked` tells whether A is marked; in the last case the payload is genuine and is
  // refused because no drag is going on. The loop takes ownership of each data pointer as it
  // reaches it.
  const struct {
    const char* what;
    QMimeData* data;
    bool marked;
  } cases[] = {
      {"text from elsewhere", plain(QStringLiteral("rm -rf /")), true},
      {"our id as bare text", plain(a.toString(QUuid::WithoutBraces).toUpper()), true},
      {"another terminal's payload", SidebarDrag::payload(terminal("B")->id()), true},
      {"our payload with other text", mislabelled(), true},
      {"our payload, nothing marked", SidebarDrag::payload(a), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QMimeData> data(c.data);
    model->setDraggingTerminalID(c.marked ? std::optional(a) : std::nullopt);
    const struct {
      QWidget* widget;
      QPoint at;
    } targets[] = {{&row(*terminal("B")), {20, 10}}, {folderRow(QStringLiteral("F")), {20, 10}}, {&sidebar(), freeSpace()}};
    for (const auto& t : targets) {
      EXPECT_FALSE(send(t.widget, QEvent::DragEnter, data.get(), t.at));
      EXPECT_FALSE(send(t.widget, QEvent::DragMove, data.get(), t.at));
      // Sent although the enter was refused, so the drop handler has to check the payload itself
      // and cannot count on an earlier enter having done it.
      EXPECT_FALSE(send(t.widget, QEvent::Drop, data.get(), t.at));
    }
    EXPECT_EQ(dump(), QStringLiteral("A B F()"));
    // A refused drop must not end the drag that is really under way, so the mark stays just as the
    // case set it.
    EXPECT_EQ(model->draggingTerminalID().has_value(), c.marked);
  }
}

TEST_F(TreeFixture, ADragEndingWithoutADropClearsTheMark) {
  build(QStringLiteral("A B"));
  // Kept as a raw pointer, unlike elsewhere, because it is handed to run(). The test does not
  // touch it afterwards and makes a new payload for the late enter.
  QMimeData* payload = row(*terminal("A")).dragPayload();
  ASSERT_TRUE(model->draggingTerminalID().has_value());
  // Off screen there is no drag to run: it ends at once, as a cancelled one does.
  SidebarDrag::run(*model, &sidebar(), payload);
  EXPECT_EQ(model->draggingTerminalID(), std::nullopt);
  // A genuine payload that arrives after the end finds no mark to match and is refused.
  std::unique_ptr<QMimeData> late(SidebarDrag::payload(terminal("A")->id()));
  EXPECT_FALSE(send(&sidebar(), QEvent::DragEnter, late.get(), freeSpace()));
  EXPECT_EQ(dump(), QStringLiteral("A B"));
}

// ---------------------------------------------------------------------------------------------

TEST_F(TreeFixture, NewFolderRenamesInlineWithNumberedFallbacks) {
  // Without an active window the name field would not get the keyboard focus that the loop waits
  // for.
  sidebar().activateWindow();
  // The cases add to one model, so the numbers build on each other: two blank names give Folder 1
  // and Folder 2, while Work and Logs use no number up. Blanking Work at the end therefore gives
  // Folder 3, although four folders exist by then. Return and Escape both keep the typed name.
  const struct {
    const char* typed;
    int key;
    const char* name;
  } cases[] = {
      {"", Qt::Key_Return, "Folder 1"},
      {"", Qt::Key_Escape, "Folder 2"},
      {"  Work  ", Qt::Key_Escape, "Work"},  // Escape keeps what was typed, trimmed
      {" Logs", Qt::Key_Return, "Logs"},
  };
  int saves = model->scheduledSaveCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = model->createFolder();
    // createFolder() leaves a pending rename, and it has been taken up by the time the row is
    // returned: the row is editing and the model's request is cleared, so a later rebuild cannot
    // start it again.
    FolderRow* f = folderRow(QString());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(model->pendingRenameFolderID(), std::nullopt);
    ASSERT_TRUE(f->isRenaming());
    EXPECT_EQ(f->nameField()->placeholderText(), QStringLiteral("New Folder"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->nameField()->hasFocus(); }, 2000));
    QTest::keyClicks(f->nameField(), QString::fromLatin1(c.typed));
    EXPECT_EQ(folder->name(), QString::fromLatin1(c.typed));  // the name follows each keystroke
    // Built in the middle of the rename, so the label must use the name as typed so far. "  Work
    // " still has its spaces here and loses them when the key below ends the rename.
    std::unique_ptr<QMenu> menu(f->buildMenu(nullptr));
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("New Terminal in ") + QString::fromLatin1(c.typed));
    QTest::keyClick(f->nameField(), Qt::Key(c.key));
    EXPECT_FALSE(f->isRenaming());
    EXPECT_EQ(folder->name(), QString::fromLatin1(c.name));
    EXPECT_EQ(f->accessibleName(), QStringLiteral("Folder ") + QString::fromLatin1(c.name));
    // Creating the folder, typing its name and ending the rename together schedule exactly one
    // save, however many keys were pressed.
    EXPECT_EQ(model->scheduledSaveCount(), ++saves);  // each name reaches the session file
  }

  // Clearing an existing name and moving the focus away gives the next number.
  FolderRow* work = folderRow(QStringLiteral("Work"));
  work->beginRenaming(false);
  work->nameField()->clear();
  // A single space is blank once trimmed. The old name cannot come back either, because the
  // folder's name has followed each edit of the field.
  QTest::keyClicks(work->nameField(), QStringLiteral(" "));
  // Sent by hand, so the outcome does not depend on the window system moving the focus.
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(work->nameField(), &out);
  EXPECT_EQ(work->folder()->name(), QStringLiteral("Folder 3"));
}

// The field's own Cut/Copy/Paste menu takes the keyboard while it shows: the rename must go on
// under it, and what it pastes must reach the name.
TEST_F(TreeFixture, TheRenameFieldsOwnMenuPastesIntoTheRename) {
  build(QStringLiteral("A Work(B)"));
  sidebar().activateWindow();
  FolderRow* f = folderRow(QStringLiteral("Work"));
  TerminalRow& r = row(*terminal(QStringLiteral("A")));
  // The two kinds of row store the result in different places, so each case brings its own way to
  // start the rename and to read back the saved name.
  struct Case {
    const char* what;
    std::function<QLineEdit*()> field;
    std::function<QString()> saved;
  } cases[] = {
      {"folder",
       [&] {
         f->beginRenaming(false);
         return f->nameField();
       },
       [&] { return f->folder()->name(); }},
      {"terminal",
       [&] {
         r.beginRenaming();
         return r.renameField();
       },
       [&] { return r.terminal()->customTitle().value_or(QString()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QApplication::clipboard()->setText(QStringLiteral("Pasted \u05E9\u05DC\u05D5\u05DD"));
    // Turns null if the rename ends and its field is deleted, so the checks below fail cleanly and
    // do not touch a dead widget. The menu is held the same way.
    QPointer<QLineEdit> field = c.field();
    ASSERT_TRUE(field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    // With the whole text selected, the paste replaces the old name and is not inserted into it.
    field->selectAll();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
    // Returns with the menu open, not after it has closed, so the test can go on to find it as the
    // active popup.
    QApplication::sendEvent(field, &click);
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    // Lets the focus change caused by the popup arrive. Losing the focus normally ends a rename,
    // as the test of new folders shows for a folder row, so this is the moment at which the field
    // could disappear.
    QApplication::processEvents();
    ASSERT_TRUE(field && menu && menu->isVisible()) << "the rename ended and took its menu along";
    QAction* paste = nullptr;
    // Qt labels may hold a mnemonic's & and end in a shortcut text, so the mark is removed and
    // just the beginning is compared.
    for (QAction* a : menu->actions())
      if (a->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Paste"))) paste = a;
    ASSERT_NE(paste, nullptr);
    paste->trigger();
    menu->close();
    // The rename has to outlive the closing of the menu too, with the keyboard back in the field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field && field->hasFocus(); }, 2000));
    EXPECT_EQ(field->text(), QStringLiteral("Pasted \u05E9\u05DC\u05D5\u05DD"));
    QTest::keyPress(field, Qt::Key_Return);
    EXPECT_EQ(c.saved(), QStringLiteral("Pasted \u05E9\u05DC\u05D5\u05DD"));
  }
  EXPECT_FALSE(f->isRenaming());
  EXPECT_FALSE(r.isRenaming());
}

// The name field of a folder made at the end of a list longer than the sidebar is scrolled to,
// or what the user types goes into a field out of sight.
TEST_F(TreeFixture, ANewFolderAtTheEndOfALongListIsScrolledIntoView) {
  // 26 rows against the 700 pixels the fixture gives the sidebar.
  build(QStringLiteral("A B C D E F G H I J K L M N O P Q R S T U V W X Y Z"));
  sidebar().activateWindow();
  model->createFolder();
  FolderRow* f = folderRow(QString());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f->nameField() && f->nameField()->hasFocus(); }, 2000));
  // visibleRegion() is clipped by the widgets around the row, so it equals the full rectangle only
  // when no part is scrolled out. A row that shows half its height fails. The scrolling may need
  // some turns of the event loop, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f->visibleRegion().boundingRect() == f->rect(); }, 2000))
      << "shown: " << f->visibleRegion().boundingRect().height() << " of " << f->height();
}

TEST_F(TreeFixture, ColourChoicesAlwaysSaveAndAWrappedIndexChoosesNone) {
  build(QStringLiteral("F[A]"));
  FolderRow* f = folderRow(QStringLiteral("F"));
  // Finds the palette by its type and not by its place in the menu. A menu without one gives an
  // empty list, which the size check then reports.
  auto swatches = [&](QMenu& menu) {
    for (QAction* action : menu.actions()) {
      if (auto* palette = qobject_cast<QWidgetAction*>(action)) {
        EXPECT_EQ(palette->text(), QStringLiteral("Color"));
        return palette->defaultWidget()->findChildren<QAbstractButton*>();
      }
    }
    return QList<QAbstractButton*>();
  };
  // The swatches are numbered 0 to 5, so 6 belongs to none of them. Swatch 0 must not appear
  // checked either, although 6 modulo 6 would lead there.
  f->folder()->setColorIndex(6);
  std::unique_ptr<QMenu> menu(f->buildMenu(nullptr));
  QList<QAbstractButton*> choices = swatches(*menu);
  ASSERT_EQ(choices.size(), 6);
  for (QAbstractButton* choice : choices) EXPECT_FALSE(choice->isChecked());
  // Taken after the index was set directly, so the counts below cover the clicks alone.
  const int saves = model->scheduledSaveCount();
  choices[2]->click();
  EXPECT_EQ(f->folder()->colorIndex(), 2);
  EXPECT_EQ(model->scheduledSaveCount(), saves + 1);
  EXPECT_TRUE(model->isSavePending());

  // The colour already chosen still saves.
  menu.reset(f->buildMenu(nullptr));
  // reset() has deleted the old menu with its swatches, so the earlier button pointers are dead
  // and have to be fetched again.
  choices = swatches(*menu);
  EXPECT_TRUE(choices[2]->isChecked());
  choices[2]->click();
  EXPECT_EQ(f->folder()->colorIndex(), 2);
  EXPECT_EQ(model->scheduledSaveCount(), saves + 2);
}

TEST_F(TreeFixture, FolderMenuShowsTheNameAsWritten) {
  build(QStringLiteral("A Work(B)"));
  FolderRow* f = folderRow(QStringLiteral("Work"));
  // In a menu label Qt takes a single & as the mark of a mnemonic and shows && as one &. The names
  // cover an & inside a word, a doubled one, one at the end, and tags that must stay text.
  for (const QString& name : {QStringLiteral("R&D"), QStringLiteral("&&x & y&"), QStringLiteral("<b>Ops</b> \u05E2\u05D1")}) {
    SCOPED_TRACE(name.toStdString());
    f->folder()->setName(name);
    std::unique_ptr<QMenu> menu(f->buildMenu(nullptr));
    const QString text = menu->actions()[0]->text();
    // No letter of the name becomes the item's mnemonic, and the name reads as it was typed.
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty());
    // Halving each pair must give the name back: R&D is labelled R&&D, and a name with && at the
    // front gets four of them, which shrink to two again.
    EXPECT_EQ(QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("New Terminal in ") + name);
  }
}

TEST_F(TreeFixture, FolderMenuStaysNarrowForALongName) {
  build(QStringLiteral("A Work(B)"));
  FolderRow* f = folderRow(QStringLiteral("Work"));
  std::unique_ptr<QMenu> shortMenu(f->buildMenu(nullptr));
  // The width for a four-letter name is the yardstick, so the limit below moves with the
  // platform's font and style.
  const int usual = shortMenu->sizeHint().width();
  // Ten characters repeated 40 times, so a label of over 400 if it were not shortened.
  f->folder()->setName(QStringLiteral("Long\tname ").repeated(40));
  std::unique_ptr<QMenu> menu(f->buildMenu(nullptr));
  const QString text = menu->actions()[0]->text();
  // A tab in a Qt menu label begins the shortcut column, so one kept from the name would split the
  // label; a replacement character has to stand there.
  EXPECT_TRUE(text.startsWith(QStringLiteral("New Terminal in Long\uFFFDname"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\u2026"))) << text.toStdString();
  // The item and the colour swatches keep to a menu about as wide as for a short name.
  EXPECT_LT(menu->sizeHint().width(), usual + 500);
  // Cutting and replacing belong to the label. The folder's own name keeps its full length and its
  // tabs.
  EXPECT_EQ(f->folder()->name(), QStringLiteral("Long\tname ").repeated(40));
}

TEST_F(TreeFixture, PastedNamesShowOnOneLine) {
  build(QStringLiteral("A Work(B)"));
  FolderRow* f = folderRow(QStringLiteral("Work"));
  TerminalRow& r = row(*terminal(QStringLiteral("A")));
  // Each control shows as a replacement character: the row draws as it does with those in place.
  const QString pasted = QStringLiteral("line one\nline two\r\u2028\u202Eevil\t!");
  const QString shown = QStringLiteral("line one\uFFFDline two\uFFFD\uFFFD\uFFFDevil\uFFFD!");
  // Renders the widget into an image. The images are compared pixel by pixel, so nothing but the
  // name may change between two grabs of a row.
  auto drawn = [](QWidget& w) { return w.grab().toImage(); };
  // The clean text is drawn first to get the expected picture, and then the pasted one takes its
  // place in the same widgets.
  f->folder()->setName(shown);
  r.terminal()->setCustomTitle(shown);
  const QImage folderExpected = drawn(*f);
  const QImage terminalExpected = drawn(r);
  f->folder()->setName(pasted);
  r.terminal()->setCustomTitle(pasted);
  EXPECT_EQ(drawn(*f), folderExpected);
  EXPECT_EQ(drawn(r), terminalExpected);
  EXPECT_EQ(r.titleText(), shown);
  EXPECT_EQ(r.terminal()->displayTitle(), shown);
  EXPECT_EQ(r.terminal()->customTitle(), pasted);  // the name itself is kept as typed
  EXPECT_EQ(f->folder()->name(), pasted);
}

TEST_F(TreeFixture, FolderMenuMakesTerminalsInsideAndDeletesAtOnce) {
  build(QStringLiteral("A Work(B G[C])"));
  // C lies two folders deep, so deleting Work has to find a new selection as well.
  model->setSelectedTerminalID(terminal("C")->id());
  FolderRow* f = folderRow(QStringLiteral("Work"));
  std::unique_ptr<QMenu> menu(f->buildMenu(nullptr));
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts, (QStringList{"New Terminal in Work", "New Agent in Worktree", "Rename", "-", "Color", "-",
                                "Delete Folder"}));
  menu->actions()[0]->trigger();
  // The 13 characters are "A Work[B G[C]", which leaves out the new terminal's own name. They show
  // that Work was opened and that the new terminal came after G.
  EXPECT_EQ(dump().left(13), QStringLiteral("A Work[B G[C]"));
  EXPECT_EQ(model->selectedTerminal()->name(), model->items()[1].folder->children().back().terminal->name());

  menu->actions()[2]->trigger();
  EXPECT_TRUE(f->isRenaming());
  // Ends the rename the menu just started, so the folder is not deleted with its field still open.
  f->commitRename();

  // The last action deletes without asking, and B, G, C and the new terminal go along with the
  // folder. The selected terminal was among them, so the selection passes to A, the one that is
  // left.
  menu->actions().back()->trigger();
  EXPECT_EQ(dump(), QStringLiteral("A"));
  EXPECT_EQ(model->selectedTerminalID(), terminal("A")->id());
}

TEST_F(TreeFixture, FolderRowCountsBlockedAgentsAtAnyDepthAndTogglesOnClick) {
  build(QStringLiteral("F(G[X Y]) Z"));
  FolderRow* f = folderRow(QStringLiteral("F"));
  EXPECT_EQ(f->blockedCount(), 0);
  // Y is blocked two levels down and Z outside the folder, so F must show 1: a count of direct
  // children would give 0 and one of the whole tree 2.
  model->setAgentInfo(AgentInfo{"x", AgentState::blocked}, terminal("Y")->focusedPanelID());
  model->setAgentInfo(AgentInfo{"x", AgentState::blocked}, terminal("Z")->focusedPanelID());
  EXPECT_EQ(f->blockedCount(), 1);
  EXPECT_EQ(f->height(), FolderRow::kHeight);
  QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(f->width() / 2, 20));
  // The click opens F itself and leaves the state of G alone.
  EXPECT_EQ(dump(), QStringLiteral("F[G[X Y]] Z"));
  EXPECT_EQ(model->selectedTerminalID(), std::nullopt);  // folders are never selected
}

// ---------------------------------------------------------------------------------------------

TEST_F(TreeFixture, BottomBarMakesEverythingAtTheRoot) {
  build(QStringLiteral("F[A]"));
  // The selected terminal sits inside F. If the button followed the selection, the new terminal
  // would end up in F and the root would still have one item.
  model->setSelectedTerminalID(terminal("A")->id());
  BottomBarView* bar = sidebar().bottomBar();
  for (IconButton* button : {bar->newFolderButton(), bar->newTerminalButton()}) {
    EXPECT_EQ(button->size(), QSize(26, 26));
    EXPECT_TRUE(button->toolTip().isEmpty());
  }
  EXPECT_EQ(bar->newFolderButton()->accessibleName(), QStringLiteral("New Folder"));
  EXPECT_EQ(bar->newTerminalButton()->accessibleName(), QStringLiteral("New Terminal"));
  // The outer buttons stand 18 points in from the sidebar's edges.
  EXPECT_EQ(bar->attentionButton()->mapTo(&sidebar(), QPoint(0, 0)).x(), 18);
  // The point (26, 0) is the button's right edge, given its width of 26, so the difference is the
  // gap up to the sidebar's edge.
  EXPECT_EQ(sidebar().width() - bar->newTerminalButton()->mapTo(&sidebar(), QPoint(26, 0)).x(), 18);

  bar->newTerminalButton()->click();
  ASSERT_EQ(model->items().size(), 2u);
  EXPECT_EQ(model->items()[1].terminal, model->selectedTerminal());

  // From attention mode the new terminal, needing nothing, brings the tree back.
  model->setNeedsAttentionFilter(true);
  bar->newTerminalButton()->click();
  EXPECT_FALSE(model->needsAttentionFilter());
  EXPECT_EQ(model->items().back().terminal, model->selectedTerminal());

  bar->newFolderButton()->click();
  bar->newFolderButton()->click();
  const auto& items = model->items();
  ASSERT_TRUE(items.back().folder);
  EXPECT_EQ(items.back().folder->colorIndex(), 2);  // two root folders before it
  // The second click's folder must take over from the first as the one to be renamed. The request
  // still stands because no sidebar() call has followed the clicks.
  EXPECT_EQ(model->pendingRenameFolderID(), items.back().folder->id());
}

TEST_F(TreeFixture, NewTerminalRowShowsItsHintOnlyUnderThePointer) {
  auto* newRow = dynamic_cast<NewTerminalRow*>(sidebar().entries().back());
  ASSERT_NE(newRow, nullptr);
  EXPECT_EQ(newRow->height(), 40);
  EXPECT_EQ(newRow->hintOpacity(), 0.0);
  hover(newRow, true);
  // Compared exactly and straight after the event, so the hint has to jump to its opacity and not
  // fade in.
  EXPECT_EQ(newRow->hintOpacity(), 0.7);
  hover(newRow, false);
  EXPECT_EQ(newRow->hintOpacity(), 0.0);
  QTest::mouseClick(newRow, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(model->items().size(), 1u);
  model->setNeedsAttentionFilter(true);
  // In the attention list no entry at all may be the new-terminal row.
  for (QWidget* entry : sidebar().entries()) EXPECT_EQ(dynamic_cast<NewTerminalRow*>(entry), nullptr);
}

TEST_F(TreeFixture, AttentionButtonCountsBlockedAgentsAndSwitchesTheList) {
  build(QStringLiteral("A F(B) C"));
  // Held across later sidebar() calls, so a rebuild of the rows must leave the bottom bar and its
  // buttons in place.
  NeedsAttentionButton* bell = sidebar().bottomBar()->attentionButton();
  const QColor dim = ChromeTheme::textAt(model->textColor(), 0.55);
  EXPECT_EQ(bell->count(), 0);
  EXPECT_EQ(bell->iconName(), QStringLiteral("bell"));
  EXPECT_EQ(bell->foreground(), dim);
  EXPECT_EQ(bell->size(), QSize(26, 26));
  EXPECT_EQ(bell->toolTip(), QStringLiteral("Show only agents that need you"));
  EXPECT_EQ(bell->accessibleName(), QStringLiteral("Show only terminals that need you"));

  // B is inside a collapsed folder and has no row of its own, yet it has to count.
  for (const char* name : {"A", "B"}) {
    model->setAgentInfo(AgentInfo{"x", AgentState::blocked}, terminal(QString::fromLatin1(name))->focusedPanelID());
  }
  EXPECT_EQ(bell->count(), 2);
  EXPECT_EQ(bell->iconName(), QStringLiteral("bell.badge.fill"));
  EXPECT_EQ(bell->foreground(), NeedsAttentionButton::kOrange);
  // The button grows beyond its square to make room for the number and must shrink back once the
  // count is 0.
  EXPECT_GT(bell->width(), 26);

  bell->click();
  EXPECT_TRUE(model->needsAttentionFilter());
  // In attention mode the orange moves from the icon to the background, with the icon in white on
  // top.
  EXPECT_EQ(bell->foreground(), QColor(Qt::white));
  EXPECT_EQ(bell->background(), ChromeTheme::faded(NeedsAttentionButton::kOrange, 0.9));
  EXPECT_EQ(bell->toolTip(), QStringLiteral("Showing agents that need you \u2014 click for all"));
  EXPECT_EQ(bell->accessibleName(), QStringLiteral("Show all terminals"));
  // One entry for each blocked terminal; neither F's row nor the new-terminal row is among them.
  EXPECT_EQ(sidebar().entries().size(), 2);

  // The count falling to nothing keeps attention mode until the next click.
  for (const char* name : {"A", "B"}) model->setAgentInfo(std::nullopt, terminal(QString::fromLatin1(name))->focusedPanelID());
  EXPECT_EQ(bell->count(), 0);
  EXPECT_EQ(bell->iconName(), QStringLiteral("bell"));
  EXPECT_TRUE(model->needsAttentionFilter());
  EXPECT_EQ(bell->size(), QSize(26, 26));
  // An empty attention list still has one entry, a notice, so the first one can be read.
  EXPECT_EQ(sidebar().entries()[0]->accessibleName(), QStringLiteral("Nothing needs you"));
  bell->click();
  EXPECT_FALSE(model->needsAttentionFilter());
}

// ---------------------------------------------------------------------------------------------

TEST_F(TreeFixture, StripShowsRootEntriesAndSelectsThrough) {
  build(QStringLiteral("F[G[T]] R E[]"));
  model->setSelectedTerminalID(std::nullopt);
  // Collapsed through the model, so the later click on F has something to open.
  model->items()[0].folder->setExpanded(false);
  // Built straight on the model without a sidebar, so it has to follow the model's changes by
  // itself.
  CollapsedSidebarStrip strip(*model);
  strip.resize(CollapsedSidebarStrip::kWidth, 500);
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  auto items = strip.items();
  // Only F, R and E stand at the root; G and T are reached through F.
  ASSERT_EQ(items.size(), 3);
  EXPECT_TRUE(items[0]->item().folder && items[1]->item().terminal);
  EXPECT_EQ(items[0]->toolTip(), QStringLiteral("F"));
  EXPECT_EQ(items[1]->toolTip(), terminal("R")->displayTitle());
  // The tooltip follows the title where the title poll or the template change it, not only where
  // the program sets a title: it kept the name the terminal had before.
  const QUuid pane = terminal("R")->focusedPanelID();
  // With no path known, the title has nothing in front of the dash. Once /srv is set, it reads
  // "/srv - vim".
  model->setPanelPrograms({{pane, QStringLiteral("vim")}});
  EXPECT_EQ(items[1]->toolTip(), QStringLiteral("- vim"));
  model->setPanelPaths({{pane, QStringLiteral("/srv")}});
  EXPECT_EQ(items[1]->toolTip(), QStringLiteral("/srv - vim"));
  model->setTabTitleTemplate(QStringLiteral("{{ program }} in {{ absolute_path }}"));
  EXPECT_EQ(items[1]->toolTip(), QStringLiteral("vim in /srv"));
  // A title that looks like markup shows as the text it is.
  model->setPanelPrograms({{pane, QStringLiteral("<b>vim</b><img src=\"/tmp/x.png\">")}});
  // Qt shows a tooltip as rich text when it looks like markup. Reading it as HTML and taking the
  // plain text gives what the user would see, which matches the title only if its tags were
  // escaped.
  QTextDocument shown;
  shown.setHtml(items[1]->toolTip());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>vim</b><img src=\"/tmp/x.png\"> in /srv"));
  model->setPanelPrograms({});
  model->setPanelPaths({});
  EXPECT_EQ(items[0]->size(), QSize(30, 30));
  EXPECT_EQ(items[0]->mapTo(&strip, QPoint(0, 0)).y(), CollapsedSidebarStrip::kTopSpacer);
  // From the lower edge of the first item, at 30 in its own coordinates, to the top of the second.
  EXPECT_EQ(items[1]->mapTo(&strip, QPoint(0, 0)).y() - items[0]->mapTo(&strip, QPoint(0, 30)).y(), 8);
  for (StripItemView* item : items) EXPECT_FALSE(item->isSelected());

  // One click both opens F and selects T, which is found through the nested G. F's item then shows
  // as selected, since it stands for everything inside the folder.
  items[0]->click();
  EXPECT_TRUE(model->items()[0].folder->isExpanded());
  EXPECT_EQ(model->selectedTerminalID(), terminal("T")->id());
  EXPECT_TRUE(items[0]->isSelected());
  items[1]->click();
  EXPECT_TRUE(items[1]->isSelected());
  EXPECT_FALSE(items[0]->isSelected());
  items[2]->click();  // an empty folder selects nothing
  EXPECT_EQ(model->selectedTerminalID(), terminal("R")->id());

  strip.newTerminalButton()->click();
  // The strip may take the change up from the event loop, so pending events run before the items
  // are read, and the list is fetched anew.
  QApplication::processEvents();
  items = strip.items();
  ASSERT_EQ(items.size(), 4);
  EXPECT_TRUE(items[3]->isSelected());
  EXPECT_EQ(strip.newTerminalButton()->accessibleName(), QStringLiteral("New Terminal"));

  // More entries than fit: the list scrolls and the button stays at the foot.
  for (int i = 0; i < 20; ++i) model->createTerminal();
  QApplication::processEvents();
  // Three entries from the tree, one from the button and 20 made here.
  EXPECT_EQ(strip.items().size(), 24);
  // QRect::bottom() is the last row inside the rectangle, one less than the real lower edge, hence
  // the + 1.
  EXPECT_EQ(strip.newTerminalButton()->geometry().bottom() + 1, strip.height() - CollapsedSidebarStrip::kBottomInset);

  // The one made last is selected and scrolled into view; one selected elsewhere is too.
  auto* scroll = strip.findChild<QScrollArea*>();
  // True when the whole item, in the viewport's coordinates, lies inside it; one cut off at an
  // edge does not count.
  const auto inView = [&](StripItemView* item) {
    return scroll->viewport()->rect().contains(QRect(item->mapTo(scroll->viewport(), QPoint(0, 0)), item->size()));
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return inView(strip.items().back()); }, 2000));
  // R has to be out of view first, or the check after selecting it would pass without any
  // scrolling.
  EXPECT_FALSE(inView(strip.items()[1]));
  model->setSelectedTerminalID(terminal("R")->id());
  EXPECT_TRUE(QTest::qWaitFor([&] { return inView(strip.items()[1]); }, 2000));

  // Scrolled by the wheel under a resting pointer, the hover moves to the item now under it.
  QTest::qWait(20);  // the new items laid out
  items = strip.items();
  const QPoint at = items[2]->mapTo(&strip, items[2]->rect().center());
  // The real cursor is placed as well as the move being sent. No mouse event follows the scroll,
  // so the hover has to be worked out from where the pointer rests.
  QCursor::setPos(strip.mapToGlobal(at));
  QTest::mouseMove(&strip, at);
  ASSERT_TRUE(items[2]->isHovered());
  auto* bar = scroll->verticalScrollBar();
  // Two steps of one item and its gap, 2 * (30 + 8) = 76 pixels with the sizes checked above,
  // which brings items[4] to where items[2] was.
  bar->setValue(bar->value() + 2 * (StripItemView::kSide + CollapsedSidebarStrip::kSpacing));
  QApplication::processEvents();
  EXPECT_FALSE(items[2]->isHovered());
  EXPECT_TRUE(items[4]->isHovered());
}

// The strip waits hidden while the sidebar is open: terminals selected then, below the fold, were
// out of view once it showed, with no item highlighted.
TEST_F(TreeFixture, StripShownAgainShowsATerminalSelectedWhileItWasHidden) {
  build(QStringLiteral("R"));
  CollapsedSidebarStrip strip(*model);
  strip.resize(CollapsedSidebarStrip::kWidth, 500);
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  // Hidden and not destroyed, so the same strip with its old scroll position has to catch up
  // later.
  strip.hide();
  for (int i = 0; i < 30; ++i) model->createTerminal();
  QApplication::processEvents();
  // Gives work delayed by the changes time to run while the strip is still hidden, so what follows
  // tests the catching up on show.
  QTest::qWait(20);
  strip.show();
  auto* scroll = strip.findChild<QScrollArea*>();
  StripItemView* last = strip.items().back();
  // The highlight has to be right as soon as the strip is shown, with no waiting, whereas the
  // scroll position below may take a few turns of the event loop to settle.
  ASSERT_TRUE(last->isSelected());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return scroll->viewport()->rect().contains(QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size()));
  }, 20000));
}

}  // namespace
}  // namespace orvanel
