// The action table, the keybinding overrides in their file, the packed chords of key presses and
// the model's key-sequence list.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "model/actions.hpp"
#include "model/keybindings.hpp"
#include "shell_fixture.hpp"

namespace orvanel {
namespace {

using testing::ShellModel;

// Exercises the action table, the chords packed from key presses, the override file and the stored
// key-sequence list. Tests look up a table row with action(), then test or run it against a
// ShellModel and a RecordingHost, which answers the questions a row asks of the windows and logs
// the requests it makes. The keybinding tests go through the real file: bytes are written,
// reopen() makes the model read them, a shortcut is changed, and the file is read back. Bytes
// written without a following reopen() are not picked up, and one test relies on exactly that.
QStringList ids(const std::vector<const TerminalAction*>& actions) {
  QStringList out;
  for (const auto* a : actions) out << a->id;
  return out;
}

// Records what the actions ask of the windows.
class RecordingHost final : public ActionHost {
 public:
  // With no key window, pane.close does nothing, so a test has to set this before it expects a
  // pane or window to close.
  KeyWindow key = KeyWindow::none;
  bool search = false;
  // Outranks `search`: while the quick terminal is key, edit.findNext is disabled even with a
  // search session open.
  bool quickIsKey = false;
  // Grows in call order and is not cleared by itself, so a test either clears it before a step or
  // looks only at the last entry.
  QStringList calls;
  KeyWindow keyWindow() const override { return key; }
  void closeKeyWindow() override { calls << QStringLiteral("closeKeyWindow"); }
  bool quickTerminalIsKey() const override { return quickIsKey; }
  bool hasSearchSession() const override { return search; }
  void advanceSearch(int step) override { calls << QStringLiteral("advance %1").arg(step); }
  // The pane id is dropped, so the log shows that a pop-out was asked for but not for which pane.
  void popOut(const QUuid&) override { calls << QStringLiteral("popOut"); }
  void toggleQuickTerminal() override { calls << QStringLiteral("quick"); }
};

// A file that is not a JSON object gives an empty object, so a comparison with expected entries
// fails instead of crashing.
QJsonObject readJson(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Gives empty bytes for a missing file as well as for an empty one, so it suits only checks that
// expect some content.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the folder first, because the app may not have written there yet, and replaces earlier
// content whole. The ASSERT leaves only this helper, not the test that called it.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// The id must be in the table, in its exact case, since the result is dereferenced. Tests for
// unknown ids call Actions::action themselves and compare with nullptr.
const TerminalAction& action(const char* id) {
  const TerminalAction* a = Actions::action(QString::fromLatin1(id));
  EXPECT_NE(a, nullptr) << id;
  return *a;
}

// ---- packed chords of key presses ----

TEST(ChordCodeTest, KeyPressesPackLikeTheirShortcuts) {
  // Three routes have to agree for each row: the code taken straight from the event, the shortcut
  // built from the event, and the shortcut parsed from text. The override file holds text while
  // key presses arrive as events, so a binding would not match its key if these differed.
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* text;
    const char* chord;  // null: no chord
  };
  // Meta is written cmd and Control is written ctrl. Shifted keys go back to their base key:
  // BraceRight with shift and Meta is "shift+cmd+]", not "shift+cmd+}", and Backtab is
  // "shift+cmd+tab". A bare letter, a lone modifier and F5 give no chord.
  const Row rows[] = {
      {Qt::Key_T, Qt::NoModifier, "t", nullptr},
      {Qt::Key_A, Qt::ShiftModifier | Qt::MetaModifier, "A", "shift+cmd+a"},
      {Qt::Key_Left, Qt::AltModifier | Qt::MetaModifier, "", "opt+cmd+left"},
      {Qt::Key_BraceRight, Qt::ShiftModifier | Qt::MetaModifier, "}", "shift+cmd+]"},
      {Qt::Key_BraceLeft, Qt::ShiftModifier | Qt::MetaModifier, "{", "shift+cmd+["},
      {Qt::Key_Backtab, Qt::ShiftModifier | Qt::MetaModifier, "", "shift+cmd+tab"},
      {Qt::Key_Backspace, Qt::MetaModifier, "", "cmd+delete"},
      {Qt::Key_C, Qt::ControlModifier, "\x03", "ctrl+c"},
      {Qt::Key_Equal, Qt::MetaModifier, "=", "cmd+="},
      {Qt::Key_Minus, Qt::MetaModifier, "-", "cmd+-"},
      {Qt::Key_9, Qt::MetaModifier, "9", "cmd+9"},
      {Qt::Key_Comma, Qt::MetaModifier, ",", "cmd+,"},
      {Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, "\r", "ctrl+opt+return"},
      {Qt::Key_Shift, Qt::ShiftModifier, "", nullptr},
      {Qt::Key_F5, Qt::MetaModifier, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chord ? row.chord : "none");
    // The event text is filled in as well, because it can differ from the chord: Control with C
    // carries the character 0x03 but must still read "ctrl+c".
    QKeyEvent event(QEvent::KeyPress, row.key, row.mods, QString::fromLatin1(row.text));
    const auto code = Shortcut::codeOf(event);
    const auto shortcut = Shortcut::from(event);
    // Fatal checks, because the lines below dereference the shortcut.
    ASSERT_EQ(code.has_value(), row.chord != nullptr);
    ASSERT_EQ(shortcut.has_value(), row.chord != nullptr);
    if (!row.chord) continue;
    EXPECT_EQ(shortcut->text(), QString::fromLatin1(row.chord));
    // Both sides are optionals and two empty ones would compare equal; the check above has already
    // shown that `code` holds a value.
    EXPECT_EQ(code, Shortcut::parse(QString::fromLatin1(row.chord))->code());
  }
  // No key press gives these, so they pack to nothing.
  EXPECT_FALSE(Shortcut::parse(QStringLiteral("cmd+k+x"))->code());
  // The record is accepted as a shortcut in spite of the modifier "hyper"; only its packed code is
  // missing.
  EXPECT_FALSE(Shortcut::fromRecord(QJsonObject{{"key", "k"}, {"mods", QJsonArray{"hyper", "cmd"}}})->code());
}

// ---- the table ----

TEST(ActionTableTest, ThirtyEightActionsInTableOrder) {
  const auto& all = Actions::all();
  ASSERT_EQ(all.size(), 38u);
  EXPECT_EQ(all.front().id, QStringLiteral("terminal.new"));
  EXPECT_EQ(all.back().id, QStringLiteral("space.9"));
  // Compares addresses: a lookup returns the table's own row, and the id has to match in case too.
  EXPECT_EQ(Actions::action(QStringLiteral("space.9")), &all.back());
  EXPECT_EQ(Actions::action(QStringLiteral("Space.9")), nullptr);
  EXPECT_EQ(Actions::action(QStringLiteral("pane.unknown")), nullptr);

  // Sets drop duplicates, so their sizes prove uniqueness: 36 distinct chords and 2 unbound rows
  // make up the 38 actions, which leaves no room for two defaults sharing a chord.
  QSet<QString> idSet, titles, chords;
  int unbound = 0;
  for (const TerminalAction& a : all) {
    idSet.insert(a.id);
    titles.insert(a.title);
    if (a.defaultShortcut) {
      chords.insert(a.defaultShortcut->text());
      EXPECT_TRUE(a.defaultShortcut->code()) << a.id.toStdString();  // a key press can give it
    } else {
      ++unbound;
    }
    // Both callbacks must be set, since callers invoke them without checking.
    EXPECT_TRUE(a.isEnabled && a.run) << a.id.toStdString();
  }
  EXPECT_EQ(idSet.size(), 38);
  EXPECT_EQ(titles.size(), 38);
  EXPECT_EQ(chords.size(), 36);
  EXPECT_EQ(unbound, 2);
  EXPECT_FALSE(action("pane.popOut").defaultShortcut);
  EXPECT_FALSE(action("pane.fork").defaultShortcut);
  EXPECT_EQ(action("space.4").title, QStringLiteral("Space 4"));
  EXPECT_EQ(action("space.4").defaultShortcut->text(), QStringLiteral("cmd+4"));
  EXPECT_EQ(action("pane.focusUp").defaultShortcut->text(), QStringLiteral("opt+cmd+up"));

  // Pins the order of the categories as well as their spelling; the lookup back from a raw value
  // is case-sensitive, so "spaces" finds nothing.
  QStringList raw;
  for (auto c : allCategories()) raw << categoryRawValue(c);
  EXPECT_EQ(raw, (QStringList{"Terminal", "Panes", "Spaces", "View", "Edit"}));
  EXPECT_EQ(categoryFromRawValue(QStringLiteral("Spaces")), TerminalAction::Category::spaces);
  EXPECT_FALSE(categoryFromRawValue(QStringLiteral("spaces")));
}

TEST(ActionTableTest, EnabledTests) {
  ShellModel s;
  RecordingHost host;
  // Collects the rows whose enabled state equals `wanted`, in table order, so the expected lists
  // below must follow that order too.
  auto enabledSet = [&](bool wanted) {
    std::vector<const TerminalAction*> out;
    for (const TerminalAction& a : Actions::all()) {
      if (a.isEnabled(*s.model, host) == wanted) out.push_back(&a);
    }
    return ids(out);
  };
  ASSERT_TRUE(s.model->selectedTerminalID());
  // Only the search actions wait for something besides a terminal.
  EXPECT_EQ(enabledSet(false), (QStringList{"edit.findNext", "edit.findPrevious"}));

  s.emptySidebar();
  ASSERT_FALSE(s.model->selectedTerminalID());
  // pane.close and the numbered spaces are not in this list, so they stay enabled without a
  // terminal. Running one that has no target does no harm, as Runs shows with space.9.
  EXPECT_EQ(enabledSet(false),
            (QStringList{"terminal.close", "pane.splitRight", "pane.splitDown", "pane.focusLeft", "pane.focusRight",
                         "pane.focusUp", "pane.focusDown", "pane.next", "pane.previous", "pane.popOut", "pane.fork",
                         "view.linkHints", "edit.copy", "edit.paste", "edit.find", "edit.findNext",
                         "edit.findPrevious", "space.next", "space.previous"}));

  // An empty folder is a space without a terminal.
  s.model->createFolder();
  EXPECT_TRUE(action("space.next").isEnabled(*s.model, host));
  EXPECT_FALSE(action("terminal.close").isEnabled(*s.model, host));

  // Still no terminal is selected here, so the search session alone is enough to enable the
  // action.
  host.search = true;
  EXPECT_TRUE(action("edit.findNext").isEnabled(*s.model, host));
  host.quickIsKey = true;  // the quick terminal's own search is not the main window's
  EXPECT_FALSE(action("edit.findNext").isEnabled(*s.model, host));
}

// One long scenario: each step starts from the selection, panes and host state the earlier ones
// left, so moving a step changes what the later checks mean.
TEST(ActionTableTest, Runs) {
  ShellModel s;
  RecordingHost host;
  AppModel& m = *s.model;
  const auto first = m.selectedTerminal();
  ASSERT_TRUE(first);

  action("terminal.new").run(m, host);
  ASSERT_EQ(m.flattenedTerminals().size(), 2u);
  EXPECT_EQ(m.selectedTerminalID(), m.flattenedTerminals().back()->id()) << "the new terminal is selected";
  // Spaces count from 1, so this goes back to the terminal that existed before terminal.new.
  action("space.1").run(m, host);
  EXPECT_EQ(m.selectedTerminalID(), first->id());
  action("space.9").run(m, host);  // no ninth space
  EXPECT_EQ(m.selectedTerminalID(), first->id());
  action("space.next").run(m, host);
  EXPECT_EQ(m.selectedTerminalID(), m.flattenedTerminals().back()->id());

  action("pane.splitRight").run(m, host);
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 2u);
  // pane.close: nothing without a key window; the focused pane in the main window; any other
  // window is closed.
  action("pane.close").run(m, host);
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 2u);
  host.key = KeyWindow::main;
  action("pane.close").run(m, host);
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 1u);
  host.key = KeyWindow::other;
  action("pane.close").run(m, host);
  // Exactly one entry: the two earlier pane.close runs, without a key window and in the main
  // window, did not reach the host.
  EXPECT_EQ(host.calls, QStringList{"closeKeyWindow"});

  // A pane that never started is not popped out.
  host.calls.clear();
  action("pane.popOut").run(m, host);
  EXPECT_TRUE(host.calls.isEmpty());
  // Registering a session for the focused panel is what makes the pane count as started.
  s.sessions.add(m.selectedTerminal()->focusedPanelID(), {});
  action("pane.popOut").run(m, host);
  EXPECT_EQ(host.calls, QStringList{"popOut"});

  action("view.theme").run(m, host);
  EXPECT_TRUE(m.isThemePickerVisible());
  m.setThemeStudioSeed(m.colorScheme());
  action("view.theme").run(m, host);
  EXPECT_TRUE(m.isThemePickerVisible()) << "the studio keeps the picker as it is";

  action("view.sidebar").run(m, host);
  EXPECT_TRUE(m.isSidebarCollapsed());
  action("view.commandBar").run(m, host);
  EXPECT_TRUE(m.isCommandBarVisible());

  // A starting size other than the default of 13 lets both steps show: 20 goes to 21, then the
  // reset drops it to 13.
  m.setFontSize(20);
  action("view.fontBigger").run(m, host);
  EXPECT_EQ(m.fontSize(), 21.0f);
  action("view.fontReset").run(m, host);
  EXPECT_EQ(m.fontSize(), 13.0f);
  // At 13 it still reapplies (and stores) the font.
  s.settings->remove(QStringLiteral("fontSize"));
  // The size is already 13 and the stored key was just removed, so the key can only be there again
  // if the reset writes without comparing sizes first.
  action("view.fontReset").run(m, host);
  EXPECT_TRUE(s.settings->contains(QStringLiteral("fontSize")));

  // host.search is still false, so this action would be disabled, yet the step reaches the host:
  // run does not ask isEnabled, which is left to the caller.
  action("edit.findPrevious").run(m, host);
  EXPECT_EQ(host.calls.back(), QStringLiteral("advance -1"));
}

// ---- keybindings.json ----

TEST(KeybindingsTest, SetResetAndResetAllWriteTheFile) {
  ShellModel s;
  Keybindings& k = s.model->keybindings();
  EXPECT_EQ(k.shortcut(action("pane.splitRight"))->text(), QStringLiteral("cmd+d"));
  EXPECT_FALSE(k.shortcut(action("pane.popOut")));
  EXPECT_FALSE(QFile::exists(s.keybindingsFile())) << "nothing is written before a change";

  // cmd+d is the default of pane.splitRight, so giving it away writes two entries. An empty string
  // means unbound on purpose, while a missing entry means the default applies.
  k.set(Shortcut::parse(QStringLiteral("cmd+d")), action("view.sidebar"));
  EXPECT_EQ(readJson(s.keybindingsFile()), (QJsonObject{{"view.sidebar", "cmd+d"}, {"pane.splitRight", ""}}));
  EXPECT_FALSE(k.shortcut(action("pane.splitRight")));

  k.reset(action("pane.splitRight"));
  EXPECT_EQ(readJson(s.keybindingsFile()), (QJsonObject{{"view.sidebar", ""}}))
      << "the chord goes back to its owner and the other action is left unbound";

  // Only differences from the defaults are stored. Setting view.sidebar to its default cmd+s
  // removes its entry; unbinding edit.find stores "" because it has a default; unbinding
  // pane.popOut stores nothing because it has none.
  k.set(Shortcut::parse(QStringLiteral("cmd+s")), action("view.sidebar"));  // its own default
  k.set(std::nullopt, action("edit.find"));
  k.set(std::nullopt, action("pane.popOut"));
  k.set(Shortcut::parse(QStringLiteral("shift+cmd+p")), action("pane.popOut"));
  EXPECT_EQ(readJson(s.keybindingsFile()), (QJsonObject{{"edit.find", ""}, {"pane.popOut", "shift+cmd+p"}}));
  k.set(std::nullopt, action("pane.popOut"));
  EXPECT_EQ(readJson(s.keybindingsFile()), (QJsonObject{{"edit.find", ""}}));

  k.resetAll();
  // Resetting everything leaves an empty object on disk and does not delete the file.
  EXPECT_EQ(readBytes(s.keybindingsFile()), QByteArray("{}"));
  EXPECT_EQ(k.shortcut(action("edit.find"))->text(), QStringLiteral("cmd+f"));
  // Neither the group nor other users may read the file.
  EXPECT_EQ(QFileInfo(s.keybindingsFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(KeybindingsTest, ReadingTheFile) {
  struct Row {
    const char* file;
    std::optional<const char*> paneClose;  // none: unbound
  };
  // A string that is no chord unbinds just its own action, but a value that is not a string voids
  // the whole file. So the null for view.sidebar also discards the cmd+x of pane.close, which
  // falls back to cmd+w.
  const Row rows[] = {
      {R"({"pane.close":"CMD+W"})", "cmd+w"},
      {R"({"pane.close":"Shift+CMD+X"})", "shift+cmd+x"},
      {R"({"pane.close":"cmd+"})", std::nullopt},
      {R"({"pane.close":""})", std::nullopt},
      {R"({"pane.close":1})", "cmd+w"},  // ignored whole
      {R"({"pane.close":"cmd+x","view.sidebar":null})", "cmd+w"},
      {R"(["pane.close"])", "cmd+w"},
      {"{not json", "cmd+w"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ShellModel s;
    writeBytes(s.keybindingsFile(), row.file);
    s.reopen();
    const auto got = s.model->keybindings().shortcut(action("pane.close"));
    ASSERT_EQ(got.has_value(), row.paneClose.has_value());
    if (got) {
      EXPECT_EQ(got->text(), QString::fromLatin1(*row.paneClose));
    }
  }
  // Past the size cap the file is ignored whole, even though it parses.
  ShellModel s;
  // The padding alone is as long as the cap, so the JSON around it pushes the file past the limit.
  writeBytes(s.keybindingsFile(),
             R"({"pane.close":"cmd+x","pad":")" + QByteArray(Keybindings::kMaxFileBytes, 'x') + R"("})");
  s.reopen();
  EXPECT_EQ(s.model->keybindings().shortcut(action("pane.close"))->text(), QStringLiteral("cmd+w"));
}

TEST(KeybindingsTest, UnknownIdsSurviveAndAnUnreadableFileIsKeptAside) {
  ShellModel s;
  writeBytes(s.keybindingsFile(), R"({"later.action":"cmd+j","pane.close":"cmd+e"})");
  s.reopen();
  // The save has to carry along both the entry it changes and the entries it read, including the
  // id that no action has.
  s.model->keybindings().set(Shortcut::parse(QStringLiteral("cmd+y")), action("terminal.new"));
  EXPECT_EQ(readJson(s.keybindingsFile()),
            (QJsonObject{{"later.action", "cmd+j"}, {"pane.close", "cmd+e"}, {"terminal.new", "cmd+y"}}));

  writeBytes(s.keybindingsFile(), R"({"pane.close":1})");
  s.reopen();
  s.model->keybindings().set(std::nullopt, action("edit.copy"));
  // Nothing of the unreadable file is merged: the new file holds only this change, and the old
  // bytes move to a file of their own.
  EXPECT_EQ(readJson(s.keybindingsFile()), (QJsonObject{{"edit.copy", ""}}));
  const QStringList aside = QDir(s.supportDir()).entryList({QStringLiteral("keybindings.json.corrupt-*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readBytes(s.supportDir() + QLatin1Char('/') + aside.front()), QByteArray(R"({"pane.close":1})"));
}

// The file is read once; a hand edit made while the app runs is not read, but the next change
// made in the app must not silently drop it.
TEST(KeybindingsTest, AFileEditedWhileTheAppRunsIsKeptAsideByTheNextSave) {
  // The pattern needs a further dot after "json", so it finds the copies kept aside but not
  // keybindings.json itself.
  const auto asideFiles = [](const ShellModel& s) {
    return QDir(s.supportDir()).entryList({QStringLiteral("keybindings.json.*")}, QDir::Files, QDir::Name);
  };
  struct Row {
    const char* what;
    std::optional<QByteArray> atStart;  // none: no file when the app starts
    bool saveFirst;                     // the app writes the file once before the hand edit
  };
  const Row rows[] = {
      {"a file read at start", QByteArray(R"({"pane.close":"cmd+e"})"), false},
      {"a file the app wrote", std::nullopt, true},
      {"a file made while the app ran", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ShellModel s;
    if (row.atStart) writeBytes(s.keybindingsFile(), *row.atStart);
    s.reopen();
    // Taken after reopen(), so that it belongs to the model that read the starting file.
    Keybindings& k = s.model->keybindings();
    // Two saves are needed: the second finds the file the first one wrote and must recognise it as
    // its own.
    if (row.saveFirst) {
      k.set(Shortcut::parse(QStringLiteral("cmd+y")), action("terminal.new"));
      k.set(Shortcut::parse(QStringLiteral("cmd+u")), action("terminal.new"));
      EXPECT_TRUE(asideFiles(s).isEmpty()) << "the app's own writes are no edits";
    }
    const QByteArray edit = R"({"pane.fork":"ctrl+shift+f"})";
    writeBytes(s.keybindingsFile(), edit);
    k.set(std::nullopt, action("edit.find"));
    // A missing key would give an undefined value, which is not equal to an empty string, so this
    // tells a stored unbinding from no entry.
    EXPECT_EQ(readJson(s.keybindingsFile()).value("edit.find"), QJsonValue(QString())) << "the change is stored";
    EXPECT_FALSE(readJson(s.keybindingsFile()).contains("pane.fork")) << "the edit is not read back in";
    const QStringList aside = asideFiles(s);
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_TRUE(aside.front().startsWith(QStringLiteral("keybindings.json.edited-")));
    EXPECT_EQ(readBytes(s.supportDir() + QLatin1Char('/') + aside.front()), edit);

    // The file on disk is now the app's own again, so this save must not make a second copy.
    k.set(std::nullopt, action("edit.copy"));
    EXPECT_EQ(asideFiles(s).size(), 1) << "nothing new to keep";
  }
}

TEST(KeybindingsTest, NoFolderNoFileAndSystemOwners) {
  // Without a folder there is nowhere to store overrides, but a change still takes effect in the
  // object.
  Keybindings k{QString()};
  k.set(Shortcut::parse(QStringLiteral("cmd+j")), action("terminal.new"));
  EXPECT_EQ(k.shortcut(action("terminal.new"))->text(), QStringLiteral("cmd+j"));

  // Ownership goes by the exact chord: adding shift to cmd+q, or using ctrl in place of cmd, gives
  // a chord the system does not own.
  EXPECT_EQ(Keybindings::systemOwner(*Shortcut::parse(QStringLiteral("cmd+q"))), QStringLiteral("Quit"));
  EXPECT_EQ(Keybindings::systemOwner(*Shortcut::parse(QStringLiteral("cmd+,"))), QStringLiteral("Settings"));
  EXPECT_FALSE(Keybindings::systemOwner(*Shortcut::parse(QStringLiteral("shift+cmd+q"))));
  EXPECT_FALSE(Keybindings::systemOwner(*Shortcut::parse(QStringLiteral("ctrl+q"))));
}

// ---- the key-sequence list of the model ----

TEST(KeySequenceListTest, StoredAfterEachChangeAndAnUnreadableListIsKept) {
  ShellModel s;
  AppModel& m = *s.model;
  // Both sequences use cmd+b on purpose, so only their order in the list can decide which one
  // matches.
  KeySequence a{QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+b")), SequenceKind::esc, QStringLiteral("b")};
  KeySequence b{QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+b")), SequenceKind::hex, QStringLiteral("02")};
  m.addKeySequence(a);
  m.addKeySequence(b);
  EXPECT_EQ(m.matchingKeySequence(*Shortcut::parse(QStringLiteral("cmd+b")))->id, a.id) << "the first bound wins";

  // Taken before the update with an unknown id, to show that the stored bytes stay the same. An
  // update finds its entry by id and does not add one, even though this shortcut is already in the
  // list.
  const QByteArray stored = s.settings->value(QStringLiteral("keySequences")).toByteArray();
  KeySequence stranger{QUuid::createUuid(), a.shortcut, SequenceKind::text, QStringLiteral("x")};
  m.updateKeySequence(stranger);
  EXPECT_EQ(m.keySequences().size(), 2u);
  EXPECT_EQ(s.settings->value(QStringLiteral("keySequences")).toByteArray(), stored) << "an unknown id writes nothing";

  a.value = QStringLiteral("f");
  m.updateKeySequence(a);
  m.deleteKeySequence(b);
  s.reopen();
  ASSERT_EQ(s.model->keySequences().size(), 1u);
  EXPECT_EQ(s.model->keySequences().front(), a);

  // A newer version's kind makes the whole list unreadable; it is kept before the next store.
  const QByteArray newer =
      R"([{"id":"6B0F1C0E-2D4B-4C1E-9A53-0E6D0B3C1F22","shortcut":{"key":"b","mods":["cmd"]},"kind":"ssh","value":"x"}])";
  // The list is read when the model opens, so the stored value has to be planted before reopen().
  s.settings->setValue(QStringLiteral("keySequences"), newer);
  s.reopen();
  EXPECT_TRUE(s.model->keySequences().empty());
  // Reading alone does not move the old list; this first store copies it to the "unreadable" key
  // before writing the new one.
  s.model->addKeySequence(a);
  EXPECT_EQ(s.settings->value(QStringLiteral("keySequences.unreadable")).toByteArray(), newer);
  EXPECT_EQ(decodeKeySequences(s.settings->value(QStringLiteral("keySequences")).toByteArray())->size(), 1u);

  // A second unreadable list is kept beside the first, not over it.
  s.settings->setValue(QStringLiteral("keySequences"), QByteArray("[{\"id\":"));
  s.reopen();
  s.model->addKeySequence(a);
  // The first copy must still hold its own bytes, and the second list goes under a numbered key.
  EXPECT_EQ(s.settings->value(QStringLiteral("keySequences.unreadable")).toByteArray(), newer);
  EXPECT_EQ(s.settings->value(QStringLiteral("keySequences.unreadable-2")).toByteArray(), QByteArray("[{\"id\":"));
}

}  // namespace
}  // namespace orvanel
