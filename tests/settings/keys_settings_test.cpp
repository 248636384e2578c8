// The Keys tab with QTest keys and mouse: search, the recorder, conflicts, resets and key
// sequences, keybindings.json and the settings file read back after each flow.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "model/keybindings.hpp"
#include "settings/keys_settings.hpp"
#include "settings/shortcut_field.hpp"
#include "settings_fixture.hpp"

namespace orvanel {
namespace {

struct KeysTest : testing::SettingsFixture {
  KeysSettingsView& tab() {
    if (!view) {
      view = std::make_unique<KeysSettingsView>(*model);
      show(*view, {620, 520});
    }
    return *view;
  }
  QJsonObject bindingsFile() {
    QFile f(home.filePath(QStringLiteral("keybindings.json")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  std::vector<KeySequence> storedSequences() {
    return decodeKeySequences(stored(QStringLiteral("keySequences")).toByteArray()).value_or(std::vector<KeySequence>{});
  }
  void clickField(ShortcutField* field) { QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 10, 10)); }
  std::unique_ptr<KeysSettingsView> view;
};

TEST_F(KeysTest, SearchListsByTitleChordTextAndCapsButNeverById) {
  KeysSettingsView& t = tab();
  const size_t all = Actions::all().size();
  const struct {
    const char* query;
    std::function<bool(const TerminalAction&)> expected;
    bool sequences;
  } cases[] = {
      {"  \t", [](const TerminalAction&) { return true; }, true},
      {"cmd+",
       [this](const TerminalAction& a) {
         auto s = model->keybindings().shortcut(a);
         return s && s->mods.contains(QStringLiteral("cmd"));
       },
       false},
      {"\u2318",
       [this](const TerminalAction& a) {
         auto s = model->keybindings().shortcut(a);
         return s && s->mods.contains(QStringLiteral("cmd"));
       },
       false},
      {"terminal.new", [](const TerminalAction&) { return false; }, false},
      {"zzzz", [](const TerminalAction&) { return false; }, false},
  };
  for (const auto& c : cases) {
    t.setQuery(QString::fromUtf8(c.query));
    QStringList expected;
    for (const TerminalAction& a : Actions::all())
      if (c.expected(a)) expected << a.id;
    // Table order within categories, categories in their order.
    QStringList sortedListed = t.listedActions(), sortedExpected = expected;
    sortedListed.sort();
    sortedExpected.sort();
    EXPECT_EQ(sortedListed, sortedExpected) << c.query;
    EXPECT_EQ(t.isSequenceSectionShown(), c.sequences) << c.query;
    if (expected.isEmpty()) {
      EXPECT_TRUE(t.shownHeaders().isEmpty()) << c.query;
    }
  }
  t.setQuery({});
  EXPECT_EQ(t.listedActions().size(), static_cast<qsizetype>(all));
  EXPECT_EQ(t.shownHeaders(), (QStringList{"TERMINAL", "PANES", "SPACES", "VIEW", "EDIT"}));

  // A section's header stays pinned at the top while its rows scroll under it.
  EXPECT_EQ(t.pinnedHeader(), QString());
  QApplication::processEvents();
  QWidget* splitDown = t.recorder(QStringLiteral("pane.splitDown"));
  t.list()->verticalScrollBar()->setValue(splitDown->mapTo(t.list()->widget(), QPoint(0, 0)).y());
  EXPECT_EQ(t.pinnedHeader(), QStringLiteral("PANES"));
  t.list()->verticalScrollBar()->setValue(0);
  EXPECT_EQ(t.pinnedHeader(), QString());
}

TEST_F(KeysTest, RecorderTakesChordsSwallowsPlainKeysAndEscapeCancels) {
  KeysSettingsView& t = tab();
  const TerminalAction& sidebar = *Actions::action(QStringLiteral("view.sidebar"));
  ShortcutField* field = t.recorder(sidebar.id);
  clickField(field);
  ASSERT_EQ(t.recording(), sidebar.id);
  EXPECT_TRUE(field->isMonitoring());
  EXPECT_EQ(field->shownText(), QStringLiteral("Press keys"));

  // Plain keys are swallowed, wherever the keyboard is.
  for (const auto key : {Qt::Key_A, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Left}) QTest::keyClick(t.searchField(), key);
  EXPECT_EQ(t.searchField()->text(), QString());
  EXPECT_EQ(t.recording(), sidebar.id);
  // Escape with modifiers cancels and is never recorded.
  QTest::keyClick(t.searchField(), Qt::Key_Escape, Qt::ControlModifier | Qt::MetaModifier);
  EXPECT_FALSE(t.recording());
  EXPECT_FALSE(field->isMonitoring());
  EXPECT_TRUE(bindingsFile().isEmpty());

  // Starting a second row stops the first; shift with a letter is a chord.
  clickField(field);
  ShortcutField* other = t.recorder(QStringLiteral("view.fontBigger"));
  clickField(other);
  EXPECT_FALSE(field->isRecording());
  EXPECT_FALSE(field->isMonitoring());
  clickField(field);
  QTest::keyClick(t.searchField(), Qt::Key_J, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_FALSE(t.recording());
  EXPECT_EQ(bindingsFile().value(sidebar.id).toString(), QStringLiteral("opt+shift+j"));
  EXPECT_EQ(field->shownText(), QStringLiteral("Alt+Shift+J"));
  EXPECT_TRUE(t.resetArrow(sidebar.id)->isVisibleTo(&t));

  // The remove button unbinds; the reset arrow brings the default back.
  clickField(field);
  QTest::keyClick(t.searchField(), Qt::Key_Escape);
  t.recorder(sidebar.id)->removeButton()->click();
  EXPECT_EQ(bindingsFile().value(sidebar.id).toString(), QString());
  EXPECT_TRUE(bindingsFile().contains(sidebar.id));
  EXPECT_EQ(field->shownText(), QStringLiteral("None"));
  QTest::mouseClick(t.resetArrow(sidebar.id), Qt::LeftButton);
  EXPECT_FALSE(bindingsFile().contains(sidebar.id));
  EXPECT_FALSE(t.resetArrow(sidebar.id)->isVisibleTo(&t));
}

// The pointer stays on the field while it records. A longer chord widens the field, and the
// remove button shown on it stood where the old chord's caps had left room, over the new caps.
TEST_F(KeysTest, TheRemoveButtonStaysBesideTheCapsOfANewChord) {
  KeysSettingsView& t = tab();
  ShortcutField* field = t.recorder(QStringLiteral("terminal.new"));
  const QPointF inside(field->width() - 10, 10);
  QEnterEvent enter(inside, field->mapTo(field->window(), inside), field->mapToGlobal(inside));
  QApplication::sendEvent(field, &enter);
  clickField(field);
  QTest::keyClick(t.searchField(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
  ASSERT_EQ(field->shownText(), QStringLiteral("Ctrl+Alt+Shift+Super+C"));
  QApplication::processEvents();  // the row lays the wider field out
  ASSERT_TRUE(field->removeButton()->isVisibleTo(field));
  const QRect shown = field->removeButton()->geometry();
  // Where the button goes for the field as it now is: hovered anew.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(field, &leave);
  QApplication::sendEvent(field, &enter);
  EXPECT_EQ(shown, field->removeButton()->geometry());
  EXPECT_GE(shown.left(), 0);
}

TEST_F(KeysTest, SystemChordsOfferOnlyCancelAndTakenChordsReplace) {
  KeysSettingsView& t = tab();
  const TerminalAction& sidebar = *Actions::action(QStringLiteral("view.sidebar"));
  clickField(t.recorder(sidebar.id));
  // Super+Q is recorded, not performed.
  QTest::keyClick(t.searchField(), Qt::Key_Q, Qt::MetaModifier);
  ASSERT_TRUE(t.pending());
  EXPECT_EQ(t.conflictMessage(), QStringLiteral("Super+Q belongs to the system Quit"));
  EXPECT_FALSE(t.replaceButton()->isVisibleTo(&t));
  QTest::mouseClick(t.conflictCancelButton(), Qt::LeftButton);
  EXPECT_FALSE(t.pending());
  EXPECT_TRUE(bindingsFile().isEmpty());

  // Another action's chord: Replace unbinds it and binds this one.
  const TerminalAction* holder = nullptr;
  for (const TerminalAction& a : Actions::all())
    if (a.id != sidebar.id && a.defaultShortcut && a.defaultShortcut->key.size() == 1 && a.defaultShortcut->key[0].isLetter()) {
      holder = &a;
      break;
    }
  ASSERT_NE(holder, nullptr);
  const Shortcut chord = *holder->defaultShortcut;
  clickField(t.recorder(sidebar.id));
  const QKeyCombination combo = (*chord.keySequence())[0];
  QTest::keyClick(t.searchField(), combo.key(), combo.keyboardModifiers());
  ASSERT_TRUE(t.pending());
  EXPECT_EQ(t.conflictMessage(), chord.displayText() + QStringLiteral(" is used by ") + holder->title);
  QTest::mouseClick(t.replaceButton(), Qt::LeftButton);
  const QJsonObject file = bindingsFile();
  EXPECT_EQ(file.value(holder->id).toString(), QString());
  EXPECT_EQ(file.value(sidebar.id).toString(), chord.text());
  EXPECT_TRUE(t.resetArrow(holder->id)->isVisibleTo(&t));

  // Typing in the search closes an open conflict bar without storing.
  clickField(t.recorder(holder->id));
  QTest::keyClick(t.searchField(), Qt::Key_Q, Qt::MetaModifier);
  ASSERT_TRUE(t.pending());
  t.setQuery(QStringLiteral("s"));
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(bindingsFile(), file);
  // Reset All asks nothing and leaves key sequences alone.
  t.setQuery({});
  t.addPreset(KeySequence::presets()[0]);
  QTest::mouseClick(t.resetAllButton(), Qt::LeftButton);
  EXPECT_TRUE(bindingsFile().isEmpty());
  EXPECT_EQ(storedSequences().size(), 1u);
}

TEST_F(KeysTest, SequencesRecordWarnPreviewAndStoreEveryKeystroke) {
  KeysSettingsView& t = tab();
  t.addBlankSequence();
  ASSERT_EQ(model->keySequences().size(), 1u);
  const QUuid blank = model->keySequences()[0].id;
  EXPECT_EQ(t.recording(), blank.toString(QUuid::WithoutBraces).toUpper());
  QTest::keyClick(t.searchField(), Qt::Key_Escape);
  QWidget* row = t.sequenceRow(blank);
  ASSERT_NE(row, nullptr);
  auto texts = [](QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->isVisibleTo(w) && !l->text().isEmpty()) out << l->text();
    return out;
  };
  EXPECT_TRUE(texts(row).contains(QStringLiteral("nothing")));
  EXPECT_EQ(row->findChild<ShortcutField*>()->shownText(), QStringLiteral("None"));
  EXPECT_EQ(storedSequences().size(), 1u);
  EXPECT_EQ(storedSequences()[0].kind, SequenceKind::text);

  // Typing "1b 5b" stores each keystroke; switching to Hex keeps the text.
  auto* value = row->findChild<QLineEdit*>();
  QTest::keyClicks(value, QStringLiteral("1b 5"));
  EXPECT_EQ(storedSequences()[0].value, QStringLiteral("1b 5"));
  QTest::keyClicks(value, QStringLiteral("b"));
  EXPECT_EQ(storedSequences()[0].value, QStringLiteral("1b 5b"));
  EXPECT_TRUE(texts(row).contains(QStringLiteral("31 62 20 35 62")));
  QToolButton* hex = nullptr;
  for (auto* b : row->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("Hex")) hex = b;
  ASSERT_NE(hex, nullptr);
  QTest::mouseClick(hex, Qt::LeftButton);
  EXPECT_EQ(storedSequences()[0].kind, SequenceKind::hex);
  EXPECT_EQ(storedSequences()[0].value, QStringLiteral("1b 5b"));
  EXPECT_TRUE(texts(row).contains(QStringLiteral("1b 5b")));
  EXPECT_EQ(value->placeholderText(), QStringLiteral("0x02  or  1b 5b"));

  // Recording Super+Q warns that it overrides Quit; it is stored all the same.
  clickField(row->findChild<ShortcutField*>());
  QTest::keyClick(t.searchField(), Qt::Key_Q, Qt::MetaModifier);
  EXPECT_EQ(storedSequences()[0].shortcut.text(), QStringLiteral("cmd+q"));
  EXPECT_TRUE(texts(row).contains(QStringLiteral("\u26A0 overrides the system Quit")));

  // The same preset twice: both warn; removing one clears the other's warning.
  t.addPreset(KeySequence::presets()[2]);
  t.addPreset(KeySequence::presets()[2]);
  ASSERT_EQ(storedSequences().size(), 3u);
  for (int i = 1; i < 3; ++i)
    EXPECT_TRUE(texts(t.sequenceRow(model->keySequences()[static_cast<size_t>(i)].id))
                    .contains(QStringLiteral("\u26A0 duplicate of another sequence")));
  QWidget* third = t.sequenceRow(model->keySequences()[2].id);
  QToolButton* trash = nullptr;
  for (auto* b : third->findChildren<QToolButton*>())
    if (b->toolTip() == QStringLiteral("Remove this sequence")) trash = b;
  ASSERT_NE(trash, nullptr);
  QTest::mouseClick(trash, Qt::LeftButton);
  EXPECT_EQ(storedSequences().size(), 2u);
  EXPECT_FALSE(texts(t.sequenceRow(model->keySequences()[1].id)).join(QString()).contains(QStringLiteral("duplicate")));
}

// A chord key written by hand into keybindings.json, and a long macro: neither may widen the
// list past the window, which hid every row's recorder at the right edge.
TEST_F(KeysTest, LongChordsAndMacrosKeepEveryRowWithinTheWindow) {
  const TerminalAction& newTerminal = *Actions::action(QStringLiteral("terminal.new"));
  model->keybindings().set(Shortcut{QString(300, QLatin1Char('x')), {QStringLiteral("cmd")}}, newTerminal);
  model->addKeySequence(KeySequence{QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+s")), SequenceKind::text,
                                    QStringLiteral("git log --oneline --graph --decorate --all -n 50 --format=%h\\n")});
  KeysSettingsView& t = tab();
  QApplication::processEvents();
  const QWidget* viewport = t.list()->viewport();
  EXPECT_LE(t.list()->widget()->width(), viewport->width());
  QWidget* row = t.sequenceRow(model->keySequences()[0].id);
  ASSERT_NE(row, nullptr);
  QWidget* trash = nullptr;
  for (auto* b : row->findChildren<QToolButton*>())
    if (b->toolTip() == QStringLiteral("Remove this sequence")) trash = b;
  ASSERT_NE(trash, nullptr);
  for (const QWidget* w : {static_cast<QWidget*>(t.recorder(newTerminal.id)),
                           static_cast<QWidget*>(t.recorder(QStringLiteral("view.sidebar"))), trash}) {
    EXPECT_LE(w->mapTo(viewport, QPoint(w->width(), 0)).x(), viewport->width()) << w->metaObject()->className();
  }
  // The warning keeps its whole text beside the cut preview.
  QLabel* warning = nullptr;
  for (QLabel* l : row->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("\u26A0 overrides Toggle Sidebar")) warning = l;
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->isVisibleTo(row));
  EXPECT_GE(warning->width(), warning->sizeHint().width());
  EXPECT_LE(warning->mapTo(viewport, QPoint(warning->width(), 0)).x(), viewport->width());
}

// Two stored sequences under one id, as a copied entry leaves them: each row edits and removes
// its own sequence only.
TEST_F(KeysTest, RowsOfACopiedEntryEditTheirOwnSequence) {
  KeySequence original{QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+b")), SequenceKind::esc, QStringLiteral("b")};
  KeySequence copy = original;
  copy.shortcut = *Shortcut::parse(QStringLiteral("cmd+f"));
  copy.value = QStringLiteral("f");
  settings->setValue(QStringLiteral("keySequences"), encodeKeySequences({original, copy}));
  model = std::make_unique<AppModel>(*settings, sessions, home.path());
  ASSERT_EQ(model->keySequences().size(), 2u);
  KeysSettingsView& t = tab();
  QWidget* second = t.sequenceRow(model->keySequences()[1].id);
  ASSERT_NE(second, nullptr);
  QTest::keyClicks(second->findChild<QLineEdit*>(), QStringLiteral("x"));
  ASSERT_EQ(storedSequences().size(), 2u);
  EXPECT_EQ(storedSequences()[0].value, QStringLiteral("b"));
  EXPECT_EQ(storedSequences()[1].value, QStringLiteral("fx"));
  for (auto* b : second->findChildren<QToolButton*>())
    if (b->toolTip() == QStringLiteral("Remove this sequence")) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_EQ(storedSequences().size(), 1u);
  EXPECT_EQ(storedSequences()[0].shortcut.text(), QStringLiteral("cmd+b"));
}

TEST_F(KeysTest, LeavingTheWindowEndsRecordingSoTypingReachesOtherWindows) {
  KeysSettingsView& t = tab();
  clickField(t.recorder(QStringLiteral("view.sidebar")));
  ASSERT_TRUE(t.recording());
  QWidget other;
  show(other, {200, 100});
  other.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_FALSE(t.recording());
  EXPECT_FALSE(t.recorder(QStringLiteral("view.sidebar"))->isMonitoring());
  // Hiding the tab does the same.
  clickField(t.recorder(QStringLiteral("view.sidebar")));
  t.hide();
  EXPECT_FALSE(t.recording());
}

}  // namespace
}  // namespace orvanel
