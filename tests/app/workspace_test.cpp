// The workspace model without a core: settings read at start-up, the session file's format, save
// and restore through the store, the debounced save and the engine reports.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "appearance/font_catalog.hpp"
#include "model/app_model.hpp"
#include "model/session_format.hpp"
#include "model/session_store.hpp"
#include "platform/app_build.hpp"
#include "platform/private_files.hpp"
#include "log_capture.hpp"
#include "agents_fakes.hpp"
#include "workspace_fakes.hpp"

namespace orvanel {
namespace {

using testing::FakePane;
using testing::FakeSessions;
using testing::LogCapture;
using testing::ManualClock;

// A file that does not open reads as an empty string, so a comparison with real text also fails
// when the file is missing. Bytes that are not UTF-8 are replaced on decoding; where the exact
// content counts, use bytesOf.
QString readText(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

// Undecoded bytes, for contents such as the settings case holding \xff, which would not survive a
// trip through QString. Like readText, it gives an empty result for a file that does not open.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// ASSERT_TRUE needs a void function and leaves only this one, so a failed open marks the test
// failed but the caller carries on. The parent folder must exist already. The file is rewritten in
// place and not renamed, so an existing file keeps its inode.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Only the nine permission bits are kept; the file type and the set-id and sticky bits are masked
// off. If stat fails, the zeroed struct gives 0, which matches neither 0700 nor 0600, so a missing
// file fails the check.
int mode(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

// A model over a fresh settings file holding `values`, persisting in `dir` when given.
struct ModelFixture {
  // The settings and the model are built in the body because they need the temporary folder and
  // the fake sessions, which as members exist by then. Members die in reverse order: the model
  // goes first, while the settings and sessions it was given still exist, and the folder on disk
  // goes last.
  explicit ModelFixture(const QVariantHash& values = {}, const QString& dir = {}) {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The values go in before the model is made. The tests expect the model to show them straight
    // after construction, so a value stored any later would not be tested as a start-up setting.
    for (auto it = values.begin(); it != values.end(); ++it) settings->setValue(it.key(), it.value());
    model = std::make_unique<AppModel>(*settings, sessions, dir);
  }
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
};

// ---------------------------------------------------------------------------------------------
// Settings

TEST(SettingsTest, NoUserDefaultsGiveTheInitialValuesAndAFirstTerminal) {
  ModelFixture f;
  const AppModel& m = *f.model;
  EXPECT_EQ(m.fontSize(), 13.0f);
  EXPECT_EQ(m.sidebarWidth(), 200.0);
  EXPECT_EQ(m.cursorBlinkInterval(), 0.53);
  EXPECT_TRUE(m.splitUsesCurrentPath());
  EXPECT_FALSE(m.copyOnSelect());
  EXPECT_FALSE(m.cursorBlink());
  EXPECT_EQ(m.rendererBackend(), RendererBackend::metal);
  EXPECT_EQ(m.appIcon(), AppIcon::original);
  EXPECT_EQ(m.colorScheme(), ColorScheme::kel());
  EXPECT_EQ(m.tabTitleTemplate(), AppModel::kDefaultTabTitleTemplate);
  EXPECT_EQ(m.chromeColor(), Theme::chrome());
  EXPECT_EQ(m.textColor(), QColor(Qt::black));
  // The expected font depends on the machine: Cascadia Mono where that exact family is installed,
  // otherwise the system's monospace one. Asking the catalogue here lets the test pass on both
  // kinds of machine.
  EXPECT_EQ(m.fontFamily(), FontCatalog::hasExactFamily(QStringLiteral("Cascadia Mono"))
                                ? QStringLiteral("Cascadia Mono")
                                : FontCatalog::systemMonospaceFamily());
  // An assertion and not an expectation, since the next lines index element 0 and would read past
  // the end of an empty list.
  ASSERT_EQ(m.flattenedTerminals().size(), 1u);
  EXPECT_EQ(m.flattenedTerminals()[0]->name(), QStringLiteral("Terminal 1"));
  EXPECT_EQ(m.selectedTerminal(), m.flattenedTerminals()[0]);
}

// The settings store writes the file again from what it read: lines it could not read would be
// gone after the first stored setting, so the file as it was is kept aside, once.
TEST(SettingsTest, AFileWithLinesThatDoNotReadIsKeptAsItWasBeforeAnyWrite) {
  // One file that reads whole, then three that each hold a single bad line: an entry with no
  // equals sign, a section header with no closing bracket, and control bytes with no key. Valid
  // lines stand beside the bad one, so a partly readable file must count as unreadable too.
  struct Case {
    QByteArray content;
    bool unreadable;
  } cases[] = {
      {"[General]\nfontSize=15\n", false},
      {"[General]\nfontSize=15\nfontFamily \"Mono\"\n", true},
      {"[General\nfontSize=15\n", true},
      {"fontSize=15\n\x01\x02\xff\n", true},
  };
  for (const auto& c : cases) {
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("settings.ini"));
    writeBytes(path, c.content);
    QSettings settings(path, QSettings::IniFormat);
    const QString kept = AppBuild::keepUnreadableSettings(settings);
    // The end of the copy's name is not fixed, so copies are found by pattern. That also catches a
    // second copy, which looking only at the returned path would miss.
    const QStringList copies = QDir(home.path()).entryList({QStringLiteral("settings.ini.corrupt-*")}, QDir::Files);
    if (!c.unreadable) {
      EXPECT_TRUE(kept.isEmpty()) << c.content.toStdString();
      EXPECT_TRUE(copies.isEmpty()) << c.content.toStdString();
      continue;
    }
    ASSERT_EQ(copies.size(), 1) << c.content.toStdString();
    EXPECT_EQ(kept, home.filePath(copies[0]));
    // The same content (a start that stores nothing leaves it) is not copied again.
    EXPECT_EQ(AppBuild::keepUnreadableSettings(settings), kept);
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("settings.ini.corrupt-*")}, QDir::Files).size(), 1);
    settings.setValue(QStringLiteral("copyOnSelect"), true);
    // QSettings keeps a change in memory until it syncs. Without this call the file could still
    // hold its old bytes, and the check that the store rewrote it would fail.
    settings.sync();
    EXPECT_NE(bytesOf(path), c.content) << "the store rewrote the file";
    EXPECT_EQ(bytesOf(kept), c.content);
  }
}

TEST(SettingsTest, StoredValuesAreTakenOrIgnoredByTheirRules) {
  // Two user schemes with the same changed background: one keeps the prebuilt name Kel, the other
  // is called Mine. The background then shows which scheme was picked: #000001 for a user scheme,
  // #0f0d0e for the prebuilt one.
  ColorScheme user = ColorScheme::kel();
  user.background = QStringLiteral("#000001");
  user.source = SchemeSource::custom;
  ColorScheme mine = user;
  mine.name = QStringLiteral("Mine");
  const QByteArray schemes = encodeColorSchemes({user, mine});
  // QByteArray::replace changes every occurrence, so no entry keeps the source value custom. The
  // case that stores this list expects 0 user schemes, while the unchanged list gives 2.
  QByteArray oneBad = schemes;
  oneBad.replace("\"custom\"", "\"other\"");

  using Read = std::function<QVariant(const AppModel&)>;
  // Each reader wraps one property in a QVariant, so a single table can hold numbers, flags and
  // texts. The float font size is widened to double to have the same type as the expected numbers.
  const Read size = [](const AppModel& m) { return QVariant(double(m.fontSize())); };
  const Read width = [](const AppModel& m) { return QVariant(m.sidebarWidth()); };
  const Read interval = [](const AppModel& m) { return QVariant(m.cursorBlinkInterval()); };
  const Read split = [](const AppModel& m) { return QVariant(m.splitUsesCurrentPath()); };
  const Read blink = [](const AppModel& m) { return QVariant(m.cursorBlink()); };
  const Read copy = [](const AppModel& m) { return QVariant(m.copyOnSelect()); };
  const Read icon = [](const AppModel& m) { return QVariant(rawValue(m.appIcon())); };
  const Read backend = [](const AppModel& m) { return QVariant(rawValue(m.rendererBackend())); };
  const Read tmpl = [](const AppModel& m) { return QVariant(m.tabTitleTemplate()); };
  // Name and background are joined into one text, so a row checks both at once: Kel#0f0d0e is the
  // prebuilt scheme, and Kel#000001 would mean that the user's scheme of the same name had won.
  const Read scheme = [](const AppModel& m) { return QVariant(m.colorScheme().name + m.colorScheme().background); };
  const Read users = [](const AppModel& m) { return QVariant(int(m.userSchemes().size())); };
  const Read chrome = [](const AppModel& m) { return QVariant(hexString(m.chromeColor())); };
  const Read text = [](const AppModel& m) { return QVariant(hexString(m.textColor())); };
  const Read family = [](const AppModel& m) { return QVariant(m.fontFamily()); };
  const QString chromeDefault = hexString(Theme::chrome());

  // Numbers follow two different rules. Font size and sidebar width outside their range fall back
  // to the default: 5.5 and 80 give 13, while the bounds 6 and 72 are taken, and 169 gives 200
  // while 170 is taken. The blink interval is clamped instead: 0.1 gives 0.2, and 5 or inf gives
  // 2.0. Only nan, which has no nearest bound, falls back to 0.53.
  struct Case {
    // Enumerated settings match by exact case: Kel is no app icon and Metal no renderer, so both
    // give the default. Flags are looser: YES, 1 and a padded true all count as true, but on does
    // not.
    QVariantHash stored;
    Read read;
    // Colours may lack the # and have spaces around them, but need six hex digits; 12345, 0x1234
    // and #ggffff give the default. An empty tab title template is a choice and is kept, while the
    // old default template is replaced by the current one.
    QVariant expected;
  } cases[] = {
      {{{"fontSize", 5.5}}, size, 13.0},
      {{{"fontSize", 80}}, size, 13.0},
      {{{"fontSize", 6}}, size, 6.0},
      {{{"fontSize", 72}}, size, 72.0},
      {{{"sidebarWidth", 169}}, width, 200.0},
      {{{"sidebarWidth", 170}}, width, 170.0},
      {{{"sidebarWidth", 400}}, width, 400.0},
      {{{"cursorBlinkInterval", 0.1}}, interval, 0.2},
      {{{"cursorBlinkInterval", 5}}, interval, 2.0},
      {{{"cursorBlinkInterval", 0}}, interval, 0.2},
      {{{"cursorBlinkInterval", 1.0}}, interval, 1.0},
      {{{"cursorBlinkInterval", "nan"}}, interval, 0.53},
      {{{"cursorBlinkInterval", "inf"}}, interval, 2.0},
      {{{"splitUsesCurrentPath", false}}, split, false},
      // Flags as a hand-edited file holds them; a text that is no flag is ignored, not taken for true.
      {{{"cursorBlink", "true"}}, blink, true},
      {{{"cursorBlink", "YES"}}, blink, true},
      {{{"cursorBlink", "1"}}, blink, true},
      {{{"cursorBlink", "maybe"}}, blink, false},
      {{{"cursorBlink", "false"}}, blink, false},
      {{{"copyOnSelect", "on"}}, copy, false},
      {{{"copyOnSelect", " true "}}, copy, true},
      {{{"splitUsesCurrentPath", "0"}}, split, false},
      {{{"splitUsesCurrentPath", "maybe"}}, split, true},
      {{{"appIcon", "kel"}}, icon, "kel"},
      {{{"appIcon", "Kel"}}, icon, "original"},
      {{{"rendererBackend", "cpu"}}, backend, "cpu"},
      {{{"rendererBackend", "Metal"}}, backend, "metal"},
      {{{"tabTitleTemplate", AppModel::kOldTabTitleTemplate}}, tmpl, AppModel::kDefaultTabTitleTemplate},
      {{{"tabTitleTemplate", ""}}, tmpl, ""},
      {{{"tabTitleTemplate", "{{ program }}"}}, tmpl, "{{ program }}"},
      {{{"fontFamily", "DejaVu Sans Mono"}}, family, "DejaVu Sans Mono"},
      {{{"chromeColor", "#123456"}}, chrome, "#123456"},
      {{{"chromeColor", " 123456 "}}, chrome, "#123456"},
      {{{"chromeColor", "12345"}}, chrome, chromeDefault},
      {{{"chromeColor", "0x1234"}}, chrome, chromeDefault},
      {{{"textColor", "#ggffff"}}, text, "#000000"},
      {{{"userSchemes", schemes}}, users, 2},
      {{{"userSchemes", oneBad}}, users, 0},
      // A user scheme sharing a prebuilt name does not win over the prebuilt one.
      {{{"userSchemes", schemes}, {"colorScheme", "Kel"}}, scheme, "Kel#0f0d0e"},
      {{{"userSchemes", schemes}, {"colorScheme", "Mine"}}, scheme, "Mine#000001"},
      {{{"colorScheme", "Nowhere"}}, scheme, "Kel#0f0d0e"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row gives each its own settings file, so no stored value carries over
    // into the next case.
    ModelFixture f(c.stored);
    // The message names the keys of the row but prints only one value. Taking the first one needs
    // a row that stores at least one setting, which every row here does.
    EXPECT_EQ(c.read(*f.model), c.expected) << c.stored.keys().join(QLatin1Char(',')).toStdString() << " = "
                                            << c.stored.values().first().toString().toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// Model properties and engine reports

TEST(ModelTest, WritesNotifyByTheirRules) {
  ModelFixture f;
  AppModel& m = *f.model;
  QSignalSpy size(&m, &AppModel::fontSizeChanged);
  QSignalSpy items(&m, &AppModel::itemsChanged);
  QSignalSpy selected(&m, &AppModel::selectedTerminalIDChanged);
  // 13 is already the default size, so this write changes nothing and must not signal. The size
  // spy therefore ends at 1, counting only the later change to 15.
  m.setFontSize(13);
  m.setItems(m.items());
  m.setSelectedTerminalID(m.selectedTerminalID());
  EXPECT_EQ(size.count(), 0);
  EXPECT_EQ(items.count(), 1);  // every write of the tree is told
  EXPECT_EQ(selected.count(), 0);
  // The selection rules still run after an equal write.
  m.setNeedsAttentionFilter(true);
  m.setSelectedTerminalID(m.selectedTerminalID());
  EXPECT_FALSE(m.needsAttentionFilter());
  // Properties are readable through the meta-object, as views and settings pages use them.
  m.setFontSize(15);
  EXPECT_EQ(m.property("fontSize").toFloat(), 15.0f);
  EXPECT_EQ(size.count(), 1);
}

TEST(ModelTest, CreateTerminalInAFolderAppendsOpensAndSelects) {
  ModelFixture f;
  AppModel& m = *f.model;
  auto folder = std::make_shared<Folder>(QStringLiteral("Work"), 0);
  // Collapsed on purpose: the check further down that the folder is expanded then proves that
  // createTerminal opened it.
  folder->setExpanded(false);
  // The model's tree is copied, extended and written back, so the folder belongs to the model
  // before createTerminal gets a bare pointer to it. The terminal already there is Terminal 1,
  // which is why the new one is expected as Terminal 2.
  auto items = m.items();
  items.push_back(SidebarItem::of(folder));
  m.setItems(items);
  auto second = m.createTerminal(folder.get());
  EXPECT_EQ(second->name(), QStringLiteral("Terminal 2"));
  ASSERT_EQ(folder->children().size(), 1u);
  EXPECT_EQ(folder->children()[0].terminal, second);
  EXPECT_TRUE(folder->isExpanded());
  EXPECT_EQ(m.selectedTerminal(), second);
  EXPECT_EQ(m.flattenedTerminals().back(), second);
}

TEST(ModelTest, ProgressReportsKeepTheLastReporter) {
  ModelFixture f;
  AppModel& m = *f.model;
  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  const QUuid unknown = QUuid::createUuid();
  QSignalSpy progress(&m, &AppModel::terminalProgressChanged);
  // State 0 takes a terminal's entry away and the other states used here set one. In turn: a
  // reports and is last; b reports and is last, with 2 entries; b ends and last falls back to a,
  // with 1 entry; an unknown terminal ends and nothing changes; a ends and no reporter is left.
  struct Step {
    QUuid terminal;
    int state;
    OptionalID last;
    int entries;
  } steps[] = {{a, 1, a, 1}, {b, 3, b, 2}, {b, 0, a, 1}, {unknown, 0, a, 1}, {a, 0, std::nullopt, 0}};
  // Raised by one for each report, whether or not the report changed anything, so a missing signal
  // or a doubled one fails at the step that caused it.
  int notifications = 0;
  for (const auto& s : steps) {
    m.progressReported(s.terminal, s.state, 40);
    EXPECT_EQ(progress.count(), ++notifications) << "a report for an unknown terminal still tells once";
    EXPECT_EQ(m.lastProgressTerminalID(), s.last);
    EXPECT_EQ(m.terminalProgress().size(), s.entries);
  }
}

TEST(ModelTest, ScreenChangeRescalesEveryLivePane) {
  ModelFixture f;
  // These random IDs belong to no terminal in the model's tree. The rescale must therefore reach
  // panes through the live sessions, not through the tree or the selection.
  auto p1 = f.sessions.add(QUuid::createUuid(), {});
  auto p2 = f.sessions.add(QUuid::createUuid(), {});
  f.model->screensChanged();
  // The whole log is compared, so a second rescale, or a capture made along the way, would fail as
  // well.
  EXPECT_EQ(*p1->log, QStringList{QStringLiteral("rescale")});
  EXPECT_EQ(*p2->log, QStringList{QStringLiteral("rescale")});
}

// ---------------------------------------------------------------------------------------------
// The session file's format

TEST(SessionFormatTest, DocumentsReadableOrNot) {
  // The smallest pane that decodes: weight is the only key it needs. The table shows that an empty
  // pane object is rejected, as is a weight written as a string, while a negative weight still
  // decodes.
  const QString pane = QStringLiteral(R"({"weight":1})");
  auto terminal = [&](const QString& extra) {
    // The extra text lands right after the columns array, inside the terminal object, so it has to
    // start with its own comma or be empty. Both places are filled by one arg call, so a percent
    // sign in the first text could not be taken for the second place.
    return QStringLiteral(R"({"terminal":{"_0":{"name":"T","isExpanded":false,"columns":[[%1]]%2}}})").arg(pane, extra);
  };
  // Wraps the text of the items in a document; an empty text gives an empty items array, which is
  // readable.
  auto doc = [](const QString& items) { return QStringLiteral(R"({"items":[%1]})").arg(items); };
  struct Case {
    // One row cuts the last brace off a terminal item and adds a further key before closing it
    // again, so that the unknown key stands beside terminal and not inside it. Such a key is
    // ignored as long as exactly one of terminal and folder is there.
    QString json;
    // A folder needs name, isExpanded and children. For optional keys null counts as absent, but a
    // value of the wrong type makes the whole document unreadable: a colorIndex of 1.5, an
    // isExpanded of 1 or a customTitle of 7. Nothing is half read.
    bool readable;
  } cases[] = {
      {doc(terminal({})), true},
      {doc({}), true},
      {QStringLiteral(R"({"items":[],"version":2})"), true},
      {QStringLiteral(R"({})"), false},
      {QStringLiteral(R"([])"), false},
      {QStringLiteral(R"({"items":{}})"), false},
      {QStringLiteral("{\"items\":["), false},
      // Both cases, neither, an unknown key beside one, a wrapper without "_0".
      {doc(QStringLiteral(R"({"terminal":{"_0":{}},"folder":{"_0":{}}})")), false},
      {doc(QStringLiteral(R"({"other":1})")), false},
      {doc(terminal({}).chopped(1) + QStringLiteral(R"(,"x":1})")), true},
      {doc(QStringLiteral(R"({"terminal":{"0":{}}})")), false},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":"F","isExpanded":true,"children":[]}}})")), true},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":"F","isExpanded":true}}})")), false},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":"F","isExpanded":true,"colorIndex":null,"children":[]}}})")),
       true},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":null,"isExpanded":true,"children":[]}}})")), false},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":"F","isExpanded":1,"children":[]}}})")), false},
      {doc(QStringLiteral(R"({"folder":{"_0":{"name":"F","isExpanded":true,"colorIndex":1.5,"children":[]}}})")),
       false},
      {doc(terminal(QStringLiteral(R"(,"focusedColumn":0)"))), true},
      {doc(terminal(QStringLiteral(R"(,"customTitle":7)"))), false},
      {doc(terminal(QStringLiteral(R"(,"customTitle":null)"))), true},
      {doc(terminal(QStringLiteral(R"(,"worktreePath":"/w","worktreeBranch":"b")"))), true},
      {doc(QStringLiteral(R"({"terminal":{"_0":{"name":"T","isExpanded":false,"columns":[[{}]]}}})")), false},
      {doc(QStringLiteral(R"({"terminal":{"_0":{"name":"T","isExpanded":false,"columns":[[{"weight":"1"}]]}}})")),
       false},
      {doc(QStringLiteral(R"({"terminal":{"_0":{"name":"T","isExpanded":false,"columns":[{"weight":1}]}}})")), false},
      {doc(QStringLiteral(R"({"terminal":{"_0":{"name":"T","isExpanded":false,"columns":[[{"weight":-2,"cwd":null}]]}}})")),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeSession(c.json.toUtf8()).has_value(), c.readable) << c.json.toStdString();
  }
}

TEST(SessionFormatTest, WriterIsCompactWithoutNullsAndRoundTrips) {
  PaneRecord left{QStringLiteral("/w"), QStringLiteral("bash"), 1.0, QStringLiteral("A.txt")};
  // The custom title and the worktree stay unset, so the output can be searched to show that unset
  // values are left out and not written as null. The second column holds two default panes, and
  // the focus is on its second row.
  TerminalRecord t{QStringLiteral("Terminal 1"), std::nullopt, true, 1, 1, {{left}, {PaneRecord{}, PaneRecord{}}}, {}};
  // A fractional weight next to the whole ones: 1.5 has to survive the round trip, while a weight
  // of 1 has to be written as 1 and not as 1.0.
  t.columns[1][1].weight = 1.5;
  FolderRecord folder{QStringLiteral("Work"), true, std::nullopt, {ItemRecord{std::nullopt, t}}};
  const std::vector<ItemRecord> items{ItemRecord{folder, std::nullopt}};
  const QByteArray json = encodeSession(items);
  EXPECT_FALSE(json.contains("null"));
  EXPECT_FALSE(json.contains('\n'));
  EXPECT_FALSE(json.contains("customTitle"));
  EXPECT_FALSE(json.contains("worktree"));
  EXPECT_TRUE(json.contains(R"("colorIndex":0)")) << "a folder always carries its colour";
  // The key order within a pane is left open: the weight may be followed by another key or by the
  // end of the object, so either ending is accepted.
  EXPECT_TRUE(json.contains(R"("weight":1,)") || json.contains(R"("weight":1})")) << json.toStdString();
  EXPECT_TRUE(json.startsWith(R"({"items":[{"folder":{"_0":{)"));
  auto back = decodeSession(json);
  ASSERT_TRUE(back);
  // The folder was written without a colour and the writer put 0 in its place. The expected record
  // is changed to match before the two are compared.
  folder.colorIndex = 0;
  EXPECT_EQ(*back, (std::vector<ItemRecord>{ItemRecord{folder, std::nullopt}}));
}

// ---------------------------------------------------------------------------------------------
// Restore

TEST(SessionRestoreTest, FolderColoursComeFromACounterInTreeOrder) {
  // Only folders without a saved colour use up the counter, and a parent counts before its
  // children. So a gets 0, inner gets 1, b keeps its saved 7 without moving the counter, and c
  // gets 2, not 3.
  const QByteArray json = R"({"items":[
    {"folder":{"_0":{"name":"a","isExpanded":true,"children":[
      {"folder":{"_0":{"name":"inner","isExpanded":false,"children":[]}}}]}}},
    {"folder":{"_0":{"name":"b","isExpanded":true,"colorIndex":7,"children":[]}}},
    {"folder":{"_0":{"name":"c","isExpanded":true,"children":[]}}}]})";
  // The second argument stands in for reading pane texts and finds none, so this test touches no
  // files. The decoded document is dereferenced unchecked, which needs JSON that is known to be
  // readable.
  const auto items = itemsFromRecords(*decodeSession(json), [](const QString&) { return std::nullopt; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].folder->colorIndex(), 0);
  EXPECT_EQ(items[0].folder->children()[0].folder->colorIndex(), 1);
  EXPECT_FALSE(items[0].folder->children()[0].folder->isExpanded());
  EXPECT_EQ(items[1].folder->colorIndex(), 7);
  EXPECT_EQ(items[2].folder->colorIndex(), 2);
}

TEST(SessionRestoreTest, TerminalLayoutFocusTitlesAndWorktree) {
  // A folder that really exists, because a worktree is restored only if its path is still there.
  // The second terminal names a path that is not there and must lose its worktree.
  QTemporaryDir worktree;
  // The first terminal saves three columns, the middle one empty. The saved focus of 2 counts that
  // column, but restoring drops it, so the focused pane must be found in the second of the two
  // columns that remain.
  const QByteArray json = QStringLiteral(R"({"items":[{"terminal":{"_0":{"name":"T","customTitle":"Mine",
    "isExpanded":true,"focusedColumn":2,"focusedRow":0,"columns":[[{"weight":0,"title":"a"}],[],
    [{"weight":1.5,"cwd":"/tmp"}]],"worktreePath":"%1","worktreeBranch":"agent-1","worktreeRepository":"/r"}}},
    {"terminal":{"_0":{"name":"U","isExpanded":false,"focusedColumn":0,"columns":[[{"weight":1}],[{"weight":1}]],
    "worktreePath":"/no/such/path","worktreeBranch":"b","worktreeRepository":"/r"}}}]})")
                             .arg(worktree.path())
                             .toUtf8();
  const auto items = itemsFromRecords(*decodeSession(json), [](const QString&) { return std::nullopt; });
  const TerminalItem& t = *items[0].terminal;
  EXPECT_EQ(t.displayTitle(), QStringLiteral("Mine"));
  EXPECT_TRUE(t.isExpanded());
  ASSERT_EQ(t.columns().size(), 2u);
  EXPECT_EQ(t.focusedPanelID(), t.columns()[1].panels[0].id) << "focus counts the empty saved column";
  EXPECT_EQ(t.panelWeights().value(t.columns()[0].panels[0].id), 0.0);
  EXPECT_EQ(t.panelWorkingDirs().value(t.focusedPanelID()), QStringLiteral("/tmp"));
  ASSERT_TRUE(t.worktree());
  EXPECT_EQ(t.worktree()->branch, QStringLiteral("agent-1"));
  const TerminalItem& u = *items[1].terminal;
  EXPECT_FALSE(u.worktree()) << "a worktree whose path is gone is not restored";
  EXPECT_EQ(u.focusedPanelID(), u.columns()[0].panels[0].id) << "one focus key alone focuses the first pane";
}

// ---------------------------------------------------------------------------------------------
// Save and restore through the store

struct StoreFixture {
  // The path lies two levels below the temporary folder and nothing is created here, so saving
  // into a missing directory can be tested. A test that puts files there itself has to call
  // ensurePrivateDirectory first.
  StoreFixture() : dir(root.filePath(QStringLiteral("data/orvanel"))) {}
  QString sessionPath() const { return dir + QStringLiteral("/session.json"); }
  // Hidden files are listed too, so a temporary file left behind, whose name starts with a dot,
  // would show up. Folders are not listed, so the ones that tests make to block a write do not
  // count. A missing scrollback folder gives an empty list.
  QStringList scrollbackFiles() const {
    return QDir(dir + QStringLiteral("/scrollback")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
  // Has to stay above dir: members are initialised in the order of their declaration, and the
  // constructor computes dir from root.
  QTemporaryDir root;
  QString dir;
};

TEST(SessionStoreTest, SaveTakesLiveTextAndDirectoryWritesPrivatelyAndKeepsOnlyNamedFiles) {
  StoreFixture s;
  FakeSessions sessions;
  auto t = std::make_shared<TerminalItem>(QStringLiteral("T"));
  const QUuid live = t->focusedPanelID();
  // Differs from the directory the live pane reports, so the saved record shows which one was
  // used, and the item afterwards shows that saving did not change it.
  t->setPanelWorkingDir(live, QStringLiteral("/old"));
  auto folder = std::make_shared<Folder>(QStringLiteral("F"), 3);
  folder->setChildren({SidebarItem::of(t)});
  // A second terminal whose live pane serialises to nothing and has no saved text.
  auto quiet = std::make_shared<TerminalItem>(QStringLiteral("Q"));
  sessions.add(live, {QStringLiteral("/live"), QByteArray("\x1b[0mhello\x1b[0m")});
  sessions.add(quiet->focusedPanelID(), {std::nullopt, QByteArray()});
  const std::vector<SidebarItem> items{SidebarItem::of(folder), SidebarItem::of(quiet)};

  SessionStore store(s.dir);
  ASSERT_TRUE(ensurePrivateDirectory(s.dir + QStringLiteral("/scrollback")));
  // No document names this file, so the save has to remove it. The folder is made beforehand only
  // so that the file can exist.
  writeBytes(s.dir + QStringLiteral("/scrollback/OLD.txt"), "from an earlier save");
  store.saveNow(items, &sessions);

  const QString name = paneIdText(live) + QStringLiteral(".txt");
  // One exact list covers three things: the live pane's file is there, OLD.txt is gone, and the
  // pane with empty text got no file.
  EXPECT_EQ(s.scrollbackFiles(), QStringList{name});
  EXPECT_EQ(readText(s.dir + QStringLiteral("/scrollback/") + name), QStringLiteral("\x1b[0mhello\x1b[0m"));
  EXPECT_EQ(mode(s.dir), 0700);
  EXPECT_EQ(mode(s.dir + QStringLiteral("/scrollback")), 0700);
  EXPECT_EQ(mode(s.sessionPath()), 0600);
  EXPECT_EQ(mode(s.dir + QStringLiteral("/scrollback/") + name), 0600);
  // The document is first written under this temporary name; a finished save must not leave it
  // behind.
  EXPECT_FALSE(QFileInfo::exists(s.sessionPath() + QStringLiteral(".tmp")));

  const auto records = decodeSession(readText(s.sessionPath()).toUtf8());
  ASSERT_TRUE(records);
  const PaneRecord& saved = records->at(0).folder->children[0].terminal->columns[0][0];
  EXPECT_EQ(saved.cwd, QStringLiteral("/live"));
  EXPECT_EQ(saved.scrollbackFile, name);
  EXPECT_EQ(t->panelWorkingDirs().value(live), QStringLiteral("/old")) << "a save writes nothing back";
  const PaneRecord& empty = records->at(1).terminal->columns[0][0];
  EXPECT_FALSE(empty.scrollbackFile);
  EXPECT_EQ(records->at(0).folder->colorIndex, 3);
}

TEST(SessionStoreTest, ANeverShownPaneKeepsItsTextAcrossSavesAndRestarts) {
  StoreFixture s;
  const QString text = QStringLiteral("plain line\nsecond");
  // Names SEED.txt, a file not called after the pane. After the first save the text must lie under
  // the pane's own name and the seed must be gone.
  TerminalRecord record{QStringLiteral("T"), std::nullopt, false, std::nullopt, std::nullopt,
                        {{PaneRecord{std::nullopt, std::nullopt, 1.0, QStringLiteral("SEED.txt")}}}, {}};
  ASSERT_TRUE(ensurePrivateDirectory(s.dir + QStringLiteral("/scrollback")));
  writeBytes(s.dir + QStringLiteral("/scrollback/SEED.txt"), text.toUtf8());
  writeBytes(s.sessionPath(), encodeSession({ItemRecord{std::nullopt, record}}));

  QStringList seen;
  // Each pass uses a new store, as a restart would. The first reads SEED.txt, and the later ones
  // read what the pass before them saved, so a text lost in any save would be missing from the
  // next entry of seen.
  for (int run = 0; run < 3; ++run) {
    SessionStore store(s.dir);
    auto items = store.load();
    ASSERT_TRUE(items);
    const auto& t = *items->at(0).terminal;
    seen << t.panelScrollback().value(t.focusedPanelID());
    // Without live panes the text can only come from what the load put into the items. Saving
    // twice shows that the first save does not use that text up or delete the only file that holds
    // it.
    FakeSessions none;
    store.saveNow(*items, &none);
    store.saveNow(*items, &none);
    EXPECT_EQ(s.scrollbackFiles(), QStringList{paneIdText(t.focusedPanelID()) + QStringLiteral(".txt")});
  }
  EXPECT_EQ(seen, QStringList(3, text));
}

TEST(SessionStoreTest, AFileIsWrittenAgainOnlyWhenItsTextOrTheFileChanged) {
  StoreFixture s;
  FakeSessions sessions;
  auto t = std::make_shared<TerminalItem>(QStringLiteral("T"));
  const QUuid id = t->focusedPanelID();
  const std::vector<SidebarItem> items{SidebarItem::of(t)};
  const QString path = s.dir + QStringLiteral("/scrollback/") + paneIdText(id) + QStringLiteral(".txt");
  // Every write goes through a new file renamed into place: a new inode means it was written.
  auto inode = [&] {
    struct stat st {};
    // A missing file gives 0, so writing it for the first time, or after it was removed, also
    // counts as a change of inode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  // The text owt is as long as two, so comparing lengths alone would miss the change. The file cut
  // down to one byte tests the other side: the pane's text is the same as before, but the file no
  // longer holds it.
  struct Step {
    const char* name;
    QByteArray text;
    std::function<void()> before;
    bool written;
  };
  const Step steps[] = {
      {"first save", "one", nullptr, true},
      {"same text", "one", nullptr, false},
      {"new text", "two", nullptr, true},
      {"same length, other text", "owt", nullptr, true},
      {"file cut short meanwhile", "owt", [&] { writeBytes(path, "o"); }, true},
      {"file removed meanwhile", "owt", [&] { QFile::remove(path); }, true},
      {"same text again", "owt", nullptr, false},
  };
  // One store and one pane ID serve all the steps, so each step is judged against what the one
  // before it left. Changing their order would change which writes are expected.
  SessionStore store(s.dir);
  for (const Step& step : steps) {
    // Adding under an ID already in use replaces the earlier fake pane, which is how the pane's
    // text changes from one step to the next.
    sessions.add(id, {std::nullopt, step.text});
    if (step.before) step.before();
    // Read after the step's own tampering and just before the save, so that only a write made by
    // the save itself can change it.
    const ino_t was = inode();
    store.saveNow(items, &sessions);
    EXPECT_EQ(inode() != was, step.written) << step.name;
    EXPECT_EQ(readText(path), QString::fromUtf8(step.text)) << step.name;
    const auto records = decodeSession(readText(s.sessionPath()).toUtf8());
    ASSERT_TRUE(records) << step.name;
    EXPECT_EQ(records->at(0).terminal->columns[0][0].scrollbackFile, paneIdText(id) + QStringLiteral(".txt"))
        << step.name;
  }
}

// A pane's file that cannot be written (a full disk; here a folder stands where the temporary
// file goes) leaves the file that last held the pane's text named and in place, for a restored
// pane the one it was loaded from: an older text, never none.
TEST(SessionStoreTest, AFileThatCannotBeWrittenKeepsThePanesLastFile) {
  StoreFixture s;
  const QString folder = s.dir + QStringLiteral("/scrollback");
  // The first saved column is empty and dropped on load, so the two panes of the second one are
  // the only ones left. The first has a saved text, the second has none, and they show what a
  // failed write keeps in each case.
  TerminalRecord record{QStringLiteral("T"), std::nullopt, false, std::nullopt, std::nullopt,
                        {{}, {PaneRecord{std::nullopt, std::nullopt, 1.0, QStringLiteral("SEED.txt")},
                              PaneRecord{std::nullopt, std::nullopt, 1.0, std::nullopt}}},
                        {}};
  ASSERT_TRUE(ensurePrivateDirectory(folder));
  writeBytes(folder + QStringLiteral("/SEED.txt"), "seeded");
  writeBytes(s.sessionPath(), encodeSession({ItemRecord{std::nullopt, record}}));
  SessionStore store(s.dir);
  auto items = store.load();
  ASSERT_TRUE(items);
  const auto ids = items->at(0).terminal->panelIDs();
  ASSERT_EQ(ids.size(), 2u);
  const QString own = paneIdText(ids[0]) + QStringLiteral(".txt");
  const QString other = paneIdText(ids[1]) + QStringLiteral(".txt");
  // A folder cannot be opened as a file for writing, so the pane's write fails even for a user
  // whom file permissions would not stop. A false result means that the folder could not be made,
  // and each caller asserts on it.
  auto block = [&](const QString& name) { return QDir(folder).mkdir(QStringLiteral(".") + name + QStringLiteral(".tmp")); };
  auto unblock = [&](const QString& name) { return QDir(folder).rmdir(QStringLiteral(".") + name + QStringLiteral(".tmp")); };
  // The file names of the first item's panes in document order, with an empty optional for a pane
  // that names none. A document that does not decode gives an empty list, which matches none of
  // the expected lists.
  auto named = [&] {
    const auto records = decodeSession(readText(s.sessionPath()).toUtf8());
    std::vector<std::optional<QString>> out;
    if (records) {
      for (const auto& column : records->at(0).terminal->columns) {
        for (const auto& pane : column) out.push_back(pane.scrollbackFile);
      }
    }
    return out;
  };
  FakeSessions sessions;

  // Never shown, then shown with new text: both saves fail to write and keep the seed.
  ASSERT_TRUE(block(own));
  ASSERT_TRUE(block(other));
  // With no live pane the seed's text comes from the load. Its new file cannot be written, so the
  // document goes on naming SEED.txt; the second pane has no earlier file to fall back on and
  // names nothing.
  store.saveNow(*items, &sessions);
  EXPECT_EQ(named(), (std::vector<std::optional<QString>>{QStringLiteral("SEED.txt"), std::nullopt}));
  sessions.add(ids[0], {std::nullopt, QByteArray("live one")});
  sessions.add(ids[1], {std::nullopt, QByteArray("live two")});
  store.saveNow(*items, &sessions);
  EXPECT_EQ(named(), (std::vector<std::optional<QString>>{QStringLiteral("SEED.txt"), std::nullopt}));
  EXPECT_EQ(readText(folder + QStringLiteral("/SEED.txt")), QStringLiteral("seeded"));

  // Written once it can be; a later failure keeps that file and its text.
  ASSERT_TRUE(unblock(own));
  ASSERT_TRUE(unblock(other));
  store.saveNow(*items, &sessions);
  EXPECT_EQ(named(), (std::vector<std::optional<QString>>{own, other}));
  // Pane IDs are random, so either name may come first. The directory listing is sorted by name,
  // and the expected list has to be sorted as well.
  QStringList both{own, other};
  both.sort();
  EXPECT_EQ(s.scrollbackFiles(), both);
  sessions.add(ids[0], {std::nullopt, QByteArray("live three")});
  ASSERT_TRUE(block(own));
  // Only the first pane is blocked now. Its record must still name its own file, with live one in
  // it, although the pane already shows live three; the save after unblocking catches up.
  store.saveNow(*items, &sessions);
  EXPECT_EQ(named(), (std::vector<std::optional<QString>>{own, other}));
  EXPECT_EQ(readText(folder + QLatin1Char('/') + own), QStringLiteral("live one"));
  ASSERT_TRUE(unblock(own));
  store.saveNow(*items, &sessions);
  EXPECT_EQ(readText(folder + QLatin1Char('/') + own), QStringLiteral("live three"));
}

// A document that cannot be written (a full disk; here a folder stands where its temporary file
// goes) is never written in place instead, and the files the previous document names stay: that
// save restores whole. The next save that succeeds drops what nothing names any more.
TEST(SessionStoreTest, ADocumentThatCannotBeWrittenKeepsThePreviousSaveWhole) {
  StoreFixture s;
  FakeSessions sessions;
  auto kept = std::make_shared<TerminalItem>(QStringLiteral("Kept"));
  auto closed = std::make_shared<TerminalItem>(QStringLiteral("Closed"));
  sessions.add(kept->focusedPanelID(), {std::nullopt, QByteArray("kept text")});
  sessions.add(closed->focusedPanelID(), {std::nullopt, QByteArray("closed text")});
  SessionStore store(s.dir);
  // The good save that everything below is measured against: its document names two pane files.
  store.saveNow({SidebarItem::of(kept), SidebarItem::of(closed)}, &sessions);
  const QString before = readText(s.sessionPath());
  ASSERT_EQ(s.scrollbackFiles().size(), 2);

  ASSERT_TRUE(QDir(s.dir).mkdir(QStringLiteral("session.json.tmp")));
  sessions.add(kept->focusedPanelID(), {std::nullopt, QByteArray("kept, newer")});
  // This save leaves the closed terminal out, so its file would be due for removal. As the
  // document cannot be replaced, the old one still counts and still names that file.
  store.saveNow({SidebarItem::of(kept)}, &sessions);
  EXPECT_EQ(readText(s.sessionPath()), before);
  EXPECT_EQ(s.scrollbackFiles().size(), 2);
  {
    // A new store reads only what is on disk, as the next start would, so nothing the first store
    // remembers can hide a lost file.
    auto items = SessionStore(s.dir).load();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    const TerminalItem& t = *items->at(1).terminal;
    EXPECT_EQ(t.name(), QStringLiteral("Closed"));
    EXPECT_EQ(t.panelScrollback().value(t.focusedPanelID()), QStringLiteral("closed text"));
  }

  ASSERT_TRUE(QDir(s.dir).rmdir(QStringLiteral("session.json.tmp")));
  store.saveNow({SidebarItem::of(kept)}, &sessions);
  EXPECT_EQ(s.scrollbackFiles(), QStringList{paneIdText(kept->focusedPanelID()) + QStringLiteral(".txt")});
  auto items = SessionStore(s.dir).load();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const TerminalItem& t = *items->at(0).terminal;
  EXPECT_EQ(t.panelScrollback().value(t.focusedPanelID()), QStringLiteral("kept, newer"));
}

// A document no start could read would be set aside as corrupt with the whole workspace: it is
// not written, and the last readable one stays.
TEST(SessionStoreTest, ADocumentTooBigToReadBackIsNotWritten) {
  StoreFixture s;
  FakeSessions sessions;
  auto small = std::make_shared<TerminalItem>(QStringLiteral("Small"));
  SessionStore store(s.dir);
  store.saveNow({SidebarItem::of(small)}, &sessions);
  const QString before = readText(s.sessionPath());

  std::vector<SidebarItem> huge{SidebarItem::of(small)};
  // Five names of a quarter of the limit each come to about 5/4 of it before any other JSON is
  // added. The letter takes one byte in UTF-8 and needs no escaping, so the number of characters
  // is also the number of bytes.
  const QString name(int(SessionStore::kMaxSessionBytes / 4), QLatin1Char('n'));
  for (int i = 0; i < 5; ++i) huge.push_back(SidebarItem::of(std::make_shared<TerminalItem>(name)));
  store.saveNow(huge, &sessions);
  EXPECT_EQ(readText(s.sessionPath()), before);
  auto items = SessionStore(s.dir).load();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).terminal->name(), QStringLiteral("Small"));
}

// A save that could not be written says so, with the reason, instead of passing for done: the
// user would quit believing the workspace kept. A save that works says nothing.
TEST(SessionStoreTest, ASaveThatFailsSaysWhy) {
  struct Case {
    const char* name;
    // Puts the obstacle in place before the store is created. It is given the data folder and the
    // pane's file name, because the temporary name to block is made from the latter.
    std::function<void(const QString& dir, const QString& paneFile)> block;
    // Every part has to appear somewhere in the log. The first part is also counted, so it should
    // be the sentence that each failed save writes once.
    QStringList expected;  // empty: no warning at all
  };
  const std::vector<Case> cases{
      {"works", [](const QString&, const QString&) {}, {}},
      {"document",
       [](const QString& dir, const QString&) { ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("session.json.tmp"))); },
       {QStringLiteral("workspace was not saved"), QStringLiteral("session.json cannot be written: Is a directory")}},
      {"folder",
       [](const QString& dir, const QString&) {
         ASSERT_TRUE(QDir().rmdir(dir));
         writeBytes(dir, "a file where the folder goes");
       },
       {QStringLiteral("workspace was not saved"), QStringLiteral("cannot be made: Not a directory")}},
      {"pane text",
       [](const QString& dir, const QString& paneFile) {
         // The scrollback folder does not exist yet at this point, so mkpath makes it together
         // with the blocking folder inside it.
         ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("scrollback/.") + paneFile + QStringLiteral(".tmp")));
       },
       {QStringLiteral("text of 1 pane(s) was not saved"), QStringLiteral("Is a directory")}},
      {"scrollback folder",
       [](const QString& dir, const QString&) { writeBytes(dir + QStringLiteral("/scrollback"), "no folder"); },
       {QStringLiteral("text of 1 pane(s) was not saved"), QStringLiteral("Not a directory")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture s;
    ASSERT_TRUE(ensurePrivateDirectory(s.dir));
    FakeSessions sessions;
    auto t = std::make_shared<TerminalItem>(QStringLiteral("T"));
    sessions.add(t->focusedPanelID(), {std::nullopt, QByteArray("text")});
    c.block(s.dir, paneIdText(t->focusedPanelID()) + QStringLiteral(".txt"));
    // Capturing starts after the obstacle is set up and before the store exists, so the log covers
    // everything the store says from its construction on.
    LogCapture log;
    SessionStore store(s.dir);
    store.saveNow({SidebarItem::of(t)}, &sessions);
    // The same from the background writer.
    store.save({SidebarItem::of(t)}, &sessions);
    // The second save is written in the background. Without waiting for it, its warning might not
    // be in the log yet when the text is read.
    store.waitForSaves();
    const QString said = log.text();
    if (c.expected.isEmpty()) {
      EXPECT_EQ(said, QString());
      continue;
    }
    for (const QString& part : c.expected) EXPECT_TRUE(said.contains(part)) << qPrintable(said);
    // Two because saveNow and save each have to report the failure. A warning given only the first
    // time, or a background save that failed silently, would be counted as one.
    EXPECT_EQ(said.count(c.expected.front()), 2) << qPrintable(said);
  }
}

// Saves whose document keeps failing (a full disk, a folder that turned read-only) leave no file
// behind that no document names, in this run or the next ones, and keep every file that one does.
TEST(SessionStoreTest, FilesOfASaveWhoseDocumentFailedDoNotPileUp) {
  StoreFixture s;
  FakeSessions sessions;
  auto first = std::make_shared<TerminalItem>(QStringLiteral("First"));
  sessions.add(first->focusedPanelID(), {std::nullopt, QByteArray("first text")});
  const QString firstFile = paneIdText(first->focusedPanelID()) + QStringLiteral(".txt");

  // With no document at all, and then with a good one on disk.
  ASSERT_TRUE(ensurePrivateDirectory(s.dir));
  ASSERT_TRUE(QDir(s.dir).mkdir(QStringLiteral("session.json.tmp")));
  // With no document on disk and none that can be written, nothing names the pane's text, so its
  // file must not be left behind.
  SessionStore(s.dir).saveNow({SidebarItem::of(first)}, &sessions);
  EXPECT_EQ(s.scrollbackFiles(), QStringList{});
  ASSERT_TRUE(QDir(s.dir).rmdir(QStringLiteral("session.json.tmp")));
  SessionStore(s.dir).saveNow({SidebarItem::of(first)}, &sessions);
  ASSERT_EQ(s.scrollbackFiles(), QStringList{firstFile});
  const QString before = readText(s.sessionPath());

  ASSERT_TRUE(QDir(s.dir).mkdir(QStringLiteral("session.json.tmp")));
  // The document on disk names only the first terminal's file. Each run adds a terminal with a
  // text of its own and fails twice to write the document, so without clean-up the stray files
  // would grow with every run.
  for (int run = 0; run < 3; ++run) {
    SessionStore store(s.dir);
    auto items = store.load();
    ASSERT_TRUE(items);
    auto added = std::make_shared<TerminalItem>(QStringLiteral("Added"));
    sessions.add(added->focusedPanelID(), {std::nullopt, QByteArray("added text")});
    items->push_back(SidebarItem::of(added));
    store.saveNow(*items, &sessions);
    store.saveNow(*items, &sessions);
    EXPECT_EQ(s.scrollbackFiles(), QStringList{firstFile}) << "run " << run;
  }
  EXPECT_EQ(readText(s.sessionPath()), before);
  EXPECT_EQ(readText(s.dir + QStringLiteral("/scrollback/") + firstFile), QStringLiteral("first text"));

  // A document that does not decode tells nothing of what it names: nothing is removed.
  writeBytes(s.sessionPath(), "{\"items\":[");
  SessionStore(s.dir).saveNow({SidebarItem::of(first)}, &sessions);
  auto other = std::make_shared<TerminalItem>(QStringLiteral("Other"));
  sessions.add(other->focusedPanelID(), {std::nullopt, QByteArray("other text")});
  // The folder at session.json.tmp is still there, so neither of these saves can replace the
  // broken document. What it names stays unknown, so both terminals' files are kept, which makes
  // two.
  SessionStore(s.dir).saveNow({SidebarItem::of(other)}, &sessions);
  EXPECT_EQ(s.scrollbackFiles().size(), 2);
}

// A "scrollback" that is not a folder takes no pane texts, but the tree and directories are saved.
TEST(SessionStoreTest, AScrollbackThatIsNoFolderStillLetsTheTreeBeSaved) {
  StoreFixture s;
  ASSERT_TRUE(ensurePrivateDirectory(s.dir));
  writeBytes(s.dir + QStringLiteral("/scrollback"), "not a folder");
  FakeSessions sessions;
  auto t = std::make_shared<TerminalItem>(QStringLiteral("Named"));
  sessions.add(t->focusedPanelID(), {QStringLiteral("/live"), QByteArray("text")});
  SessionStore store(s.dir);
  store.saveNow({SidebarItem::of(t)}, &sessions);
  const auto records = decodeSession(readText(s.sessionPath()).toUtf8());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  const TerminalRecord& saved = *records->at(0).terminal;
  EXPECT_EQ(saved.name, QStringLiteral("Named"));
  EXPECT_EQ(saved.columns[0][0].cwd, QStringLiteral("/live"));
  // Had a file been named here, the next load would look for a text that was never stored.
  EXPECT_FALSE(saved.columns[0][0].scrollbackFile);
  EXPECT_EQ(readText(s.dir + QStringLiteral("/scrollback")), QStringLiteral("not a folder"));
}

TEST(SessionStoreTest, ScrollbackFilesReadOnlyWhenPlainRegularAndUtf8) {
  StoreFixture s;
  // A second temporary folder outside the store's root. The link, the relative path and the
  // absolute path all lead to a file here that exists and could be read, so an empty result means
  // that the name was refused, not that nothing was found.
  QTemporaryDir outside;
  writeBytes(outside.filePath(QStringLiteral("secret")), "secret");
  const QString folder = s.dir + QStringLiteral("/scrollback/");
  ASSERT_TRUE(ensurePrivateDirectory(folder));
  writeBytes(folder + QStringLiteral("good.txt"), "good");
  // The last byte is é in Latin-1, but on its own it is not valid UTF-8. The text must be dropped
  // as a whole instead of being shown with a replacement character.
  writeBytes(folder + QStringLiteral("latin1.txt"), "caf\xe9");
  // Opening a named pipe for reading normally blocks until someone writes to it. A load that
  // opened it like a plain file would hang the start, and this test along with it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("fifo.txt")).constData(), 0600), 0);
  QFile::link(outside.filePath(QStringLiteral("secret")), folder + QStringLiteral("link.txt"));
  {
    QFile big(folder + QStringLiteral("big.txt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit. Resizing leaves a hole, so no real data of that size has to be
    // written.
    ASSERT_TRUE(big.resize(SessionStore::kMaxScrollbackBytes + 1));  // sparse
  }
  struct Case {
    // The relative case climbs from scrollback through orvanel and data to the root with its three
    // steps up, then follows the path from the root to the outside file.
    QString name;
    std::optional<QString> text;
  } cases[] = {
      {QStringLiteral("good.txt"), QStringLiteral("good")},
      {QStringLiteral("missing.txt"), std::nullopt},
      {QStringLiteral("latin1.txt"), std::nullopt},
      {QStringLiteral("fifo.txt"), std::nullopt},
      {QStringLiteral("link.txt"), std::nullopt},
      {QStringLiteral("big.txt"), std::nullopt},
      {QStringLiteral("../../../") + QDir(s.root.path()).relativeFilePath(outside.filePath(QStringLiteral("secret"))),
       std::nullopt},
      {outside.filePath(QStringLiteral("secret")), std::nullopt},
      {QStringLiteral(".."), std::nullopt},
  };
  std::vector<PaneRecord> panes;
  // One pane for each case, all in one column and in table order, so that panel i of the restored
  // terminal belongs to case i.
  for (const auto& c : cases) panes.push_back(PaneRecord{std::nullopt, std::nullopt, 1.0, c.name});
  TerminalRecord record{QStringLiteral("T"), std::nullopt, false, std::nullopt, std::nullopt, {panes}, {}};
  writeBytes(s.sessionPath(), encodeSession({ItemRecord{std::nullopt, record}}));

  auto items = SessionStore(s.dir).load();
  ASSERT_TRUE(items);
  const TerminalItem& t = *items->at(0).terminal;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The text is looked up with contains first, because value alone returns an empty string for a
    // missing entry, which would look the same as a pane restored with an empty text.
    const QUuid id = t.columns()[0].panels[i].id;
    const std::optional<QString> got =
        t.panelScrollback().contains(id) ? std::optional(t.panelScrollback().value(id)) : std::nullopt;
    EXPECT_EQ(got, cases[i].text) << cases[i].name.toStdString();
  }
}

TEST(SessionStoreTest, AnUndecodableDocumentIsMovedAsideNeverOverwritten) {
  StoreFixture s;
  ASSERT_TRUE(ensurePrivateDirectory(s.dir));
  // Three outcomes: a truncated document is moved aside and replaced by a new workspace; an empty
  // one decodes, so it stays, but the model adds a first terminal; a terminal without columns is
  // valid and comes back as T.
  struct Case {
    QByteArray content;
    bool movedAside;
    bool restored;
  } cases[] = {
      {"{\"items\":[{\"terminal\"", true, false},
      {"{\"items\":[]}", false, false},
      {"{\"items\":[{\"terminal\":{\"_0\":{\"name\":\"T\",\"isExpanded\":false,\"columns\":[]}}}]}", false, true},
  };
  for (const auto& c : cases) {
    // All cases share one data folder, so files and copies from the case before have to go first.
    // The pattern in the next loop also matches scrollback folders that were moved aside under a
    // longer name.
    for (const QString& name : QDir(s.dir).entryList(QDir::Files)) QFile::remove(s.dir + QLatin1Char('/') + name);
    for (const QString& name : QDir(s.dir).entryList({QStringLiteral("scrollback*")}, QDir::Dirs)) {
      QDir(s.dir + QLatin1Char('/') + name).removeRecursively();
    }
    writeBytes(s.sessionPath(), c.content);
    // A pane text the document may name.
    ASSERT_TRUE(ensurePrivateDirectory(s.dir + QStringLiteral("/scrollback")));
    writeBytes(s.dir + QStringLiteral("/scrollback/pane.txt"), "saved text");
    LogCapture log;
    // The model loads the session while it is being constructed, so the log capture has to exist
    // before it to catch the warning.
    ModelFixture f({}, s.dir);
    const QStringList aside = QDir(s.dir).entryList({QStringLiteral("session.json.corrupt-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), c.movedAside ? 1 : 0) << c.content.toStdString();
    // The user who finds a new workspace is told where the old one went.
    EXPECT_EQ(log.text().contains(QStringLiteral("does not read")), c.movedAside) << qPrintable(log.text());
    if (c.movedAside) {
      EXPECT_TRUE(log.text().contains(aside.value(0))) << qPrintable(log.text());
    }
    ASSERT_EQ(f.model->flattenedTerminals().size(), 1u) << "a fresh workspace holds one terminal";
    EXPECT_EQ(f.model->flattenedTerminals()[0]->name(), QString::fromLatin1(c.restored ? "T" : "Terminal 1"));
    if (c.movedAside) {
      EXPECT_EQ(readText(s.dir + QLatin1Char('/') + aside[0]).toUtf8(), c.content);
      // A save made by the new workspace is the moment at which the set-aside document could be
      // overwritten, so its bytes are compared once before it and once after.
      f.model->sessionStore().saveNow(f.model->items(), &f.sessions);
      EXPECT_EQ(readText(s.dir + QLatin1Char('/') + aside[0]).toUtf8(), c.content);
      // Its pane texts stay beside it, out of the way of the saves.
      const QString stamp = aside[0].mid(QStringLiteral("session.json").size());
      // The document and its pane texts move aside under the same suffix: what follows
      // session.json in the copy's name also follows scrollback in the folder's name. That is how
      // the two can be matched up again.
      EXPECT_EQ(readText(s.dir + QStringLiteral("/scrollback") + stamp + QStringLiteral("/pane.txt")),
                QStringLiteral("saved text"));
    }
  }
}

TEST(SessionStoreTest, FoldersOnlySelectNothingAndMakeNoTerminal) {
  StoreFixture s;
  ASSERT_TRUE(ensurePrivateDirectory(s.dir));
  writeBytes(s.sessionPath(), R"({"items":[{"folder":{"_0":{"name":"F","isExpanded":true,"children":[]}}}]})");
  ModelFixture f({}, s.dir);
  // Unlike a document with no items at all, which gets a first terminal, a tree holding only an
  // empty folder is taken as it is. Code that uses the model must therefore cope with having no
  // terminal and no selection.
  EXPECT_EQ(f.model->items().size(), 1u);
  EXPECT_TRUE(f.model->flattenedTerminals().empty());
  EXPECT_FALSE(f.model->selectedTerminalID());
}

// A restored pane whose shell has not been asked yet showed "- claude": its title without the
// directory it was in, which the title poll had not found again.
TEST(SessionStoreTest, RestoredPanesShowTheirSavedDirectoryUntilTheirShellIsAsked) {
  StoreFixture s;
  ASSERT_TRUE(ensurePrivateDirectory(s.dir));
  // A comes first and is the one selected, so B's panes stay without a live session. Its three
  // panes cover a saved directory with a title, a directory alone, and neither.
  writeBytes(s.sessionPath(), R"({"items":[)"
                              R"({"terminal":{"_0":{"name":"A","isExpanded":false,"columns":[[{"weight":1}]]}}},)"
                              R"({"terminal":{"_0":{"name":"B","isExpanded":true,"columns":[[)"
                              R"({"cwd":"/w/app","title":"claude","weight":1},)"
                              R"({"cwd":"/w/app/web","weight":1},)"
                              R"({"weight":1}]]}}}]})");
  ModelFixture f({}, s.dir);
  AppModel& m = *f.model;
  ASSERT_EQ(m.flattenedTerminals().size(), 2u);
  const auto b = m.flattenedTerminals()[1];
  ASSERT_NE(m.selectedTerminal(), b) << "B is not shown: its panes have not started";
  const auto panes = b->panelIDs();
  EXPECT_EQ(b->displayTitle(), QStringLiteral("/w/app - claude"));
  // A pane with a directory but no title keeps the separator with nothing after it; the name
  // passed in is used only when the pane has neither.
  EXPECT_EQ(m.tabTitle(*b, panes[1], QStringLiteral("Panel 2")), QStringLiteral("/w/app/web -"));
  EXPECT_EQ(m.tabTitle(*b, panes[2], QStringLiteral("Panel 3")), QStringLiteral("Panel 3")) << "nothing saved";

  // What the poll finds is shown; a session whose shell has not started (a hover peek makes one)
  // finds no directory, and the saved one stays.
  f.sessions.add(panes[0], {QStringLiteral("/w/other"), QByteArray()});
  // The live pane reports an empty directory, not a missing one. The poll must not let that
  // replace the saved directory.
  f.sessions.add(panes[1], {QString(), QByteArray()});
  m.refreshPanelTitleState(true);
  EXPECT_EQ(b->displayTitle(), QStringLiteral("/w/other - claude"));
  EXPECT_EQ(m.tabTitle(*b, panes[1], QStringLiteral("Panel 2")), QStringLiteral("/w/app/web -"));
}

// ---------------------------------------------------------------------------------------------
// When the model saves

TEST(ModelSaveTest, TriggersInABurstGiveOneSaveTwoSecondsAfterTheLast) {
  StoreFixture s;
  ModelFixture f({}, s.dir);
  AppModel& m = *f.model;
  auto t = m.flattenedTerminals()[0];
  QSignalSpy saved(&m.sessionStore(), &SessionStore::saved);
  QElapsedTimer clock;
  clock.start();
  m.paneTitleChanged(*t, t->focusedPanelID(), QStringLiteral("one"));
  // Shorter than the save delay, so the second trigger arrives while the first save is still
  // waiting and has to push it back.
  QTest::qWait(1000);
  // Read before the trigger and not after it, so the measured span can only be slightly longer
  // than the real wait. The lower bound below then cannot fail because of timing noise.
  const qint64 lastTrigger = clock.elapsed();
  m.paneTitleChanged(*t, t->focusedPanelID(), QStringLiteral("two"));
  ASSERT_TRUE(saved.wait(5000));
  EXPECT_GE(clock.elapsed() - lastTrigger, AppModel::kSaveDelayMs);
  // Leaves time for a second save to turn up. Counting straight after the first signal would miss
  // one that follows it closely.
  QTest::qWait(500);
  EXPECT_EQ(m.sessionStore().savesWritten(), 1);
  EXPECT_TRUE(readText(s.sessionPath()).contains(QStringLiteral("\"title\":\"two\"")));
}

// A title that never rests (an agent's spinner) put the save off for as long as it went on: a
// crash then lost every change since the first. The save waits at most kSaveMaxDelayMs.
TEST(ModelSaveTest, TriggersThatNeverRestStillSaveWithinTheLongestDelay) {
  // On a clock the test moves: a loaded machine cannot stretch the gaps between the triggers
  // past the save delay, nor hold the save back.
  ManualClock clock;
  StoreFixture s;
  ModelFixture f({}, s.dir);
  AppModel& m = *f.model;
  // Set before the first trigger, so that the whole wait is measured on the test's clock. The
  // clock is declared above the fixture and so outlives the model that uses it.
  m.setSaveClock(clock);
  auto t = m.flattenedTerminals()[0];
  QSignalSpy saved(&m.sessionStore(), &SessionStore::saved);
  constexpr int kGapMs = 400;
  // With a gap as long as the delay, the save would come due in the pause between two triggers,
  // and the loop would no longer test the upper limit.
  static_assert(kGapMs < AppModel::kSaveDelayMs);
  qint64 elapsed = 0;
  // The bound lies 4000 ms past the longest delay, so a save that never comes due ends the loop
  // and fails the check below instead of running for ever.
  for (int i = 0; elapsed < AppModel::kSaveMaxDelayMs + 4000; ++i) {
    m.paneTitleChanged(*t, t->focusedPanelID(), QStringLiteral("spin %1").arg(i));
    clock.advance(kGapMs);
    elapsed += kGapMs;
    // The first advance after which nothing is pending marks the moment the save was due. As
    // elapsed grows in steps of 400 ms, the exact comparison below needs a longest delay that is a
    // multiple of the gap.
    if (!m.isSavePending()) break;
  }
  EXPECT_EQ(elapsed, AppModel::kSaveMaxDelayMs) << "the save is due at the longest delay, not before, not after";
  // Only the wait before the save runs on the manual clock. The write itself takes real time,
  // hence a generous timeout.
  ASSERT_TRUE(saved.wait(20000));
  EXPECT_EQ(saved.size(), 1);
  EXPECT_TRUE(readText(s.sessionPath()).contains(QStringLiteral("\"title\":\"spin ")));
}

// Terminals, splits, closes and moves were kept only by a title change or a quit: with a shell
// that sets no title, a crash lost every one of them.
TEST(ModelSaveTest, ChangesToTheTreeAndTheGridAreSavedWithoutAQuit) {
  StoreFixture s;
  ModelFixture f({}, s.dir);
  AppModel& m = *f.model;
  EXPECT_FALSE(m.isSavePending()) << "a fresh workspace holds nothing to keep yet";
  // Held as a shared pointer, because later steps move this terminal and close it, and still need
  // the object by then.
  const auto first = m.flattenedTerminals()[0];
  std::shared_ptr<Folder> folder;
  // The steps build on each other and have to run in this order: the split makes the pane that is
  // then closed and reopened, and the folder made in the fifth step is the target of the move and
  // is deleted at the end.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"new terminal", [&] { m.createTerminal(); }},
      {"split", [&] { m.splitRightInSelected(); }},
      {"close a pane", [&] { m.closePanel(m.selectedTerminal()->focusedPanelID(), *m.selectedTerminal()); }},
      {"reopen it", [&] { m.reopenClosed(); }},
      {"new terminal in a folder",
       [&] {
         folder = m.createFolder();
         m.commitFolderName(*folder);
         m.createTerminal(folder.get());
       }},
      {"move into a folder",
       [&] {
         // The two moves that follow set no dragged terminal of their own; they count on the one
         // named here.
         m.setDraggingTerminalID(first->id());
         m.moveDraggedIntoFolder(*folder);
       }},
      {"move to the end", [&] { m.moveDraggedToRootEnd(); }},
      {"move before another", [&] { m.moveDraggedTerminal(m.flattenedTerminals()[0]->id()); }},
      {"close a terminal", [&] { m.closeTerminal(*first); }},
      {"delete a folder", [&] { m.deleteFolder(*folder); }},
  };
  for (const auto& [name, run] : steps) {
    // Scheduled saves are counted because one is already pending after the first step, so
    // isSavePending could not tell whether a later step asked for a save too. A step may ask more
    // than once, so any increase will do.
    const int before = m.scheduledSaveCount();
    run();
    EXPECT_GT(m.scheduledSaveCount(), before) << name;
  }
  QSignalSpy saved(&m.sessionStore(), &SessionStore::saved);
  ASSERT_TRUE(saved.wait(AppModel::kSaveMaxDelayMs + 2000));
  const auto records = decodeSession(readText(s.sessionPath()).toUtf8());
  ASSERT_TRUE(records);
  // Closing the first terminal and deleting the folder with the terminal in it leaves only the one
  // that was split, at the top level.
  ASSERT_EQ(records->size(), 1u);
  ASSERT_TRUE(records->at(0).terminal);
  EXPECT_EQ(records->at(0).terminal->columns.size(), 2u) << "the split, closed and reopened";
}

TEST(ModelSaveTest, QuitSavesAtOnceBeforeAnyHangUp) {
  StoreFixture s;
  ModelFixture f({}, s.dir);
  AppModel& m = *f.model;
  auto t = m.flattenedTerminals()[0];
  auto pane = f.sessions.add(t->focusedPanelID(), {QStringLiteral("/w"), QByteArray("text")});
  // Called at the moment of the hang-up, and what it returns goes into the pane's log. If the
  // session file did not exist yet, an empty entry would stand there and the comparison below
  // would fail.
  pane->onHangup = [&] { return QFileInfo::exists(s.sessionPath()) ? QStringLiteral("hangup after save") : QString(); };
  m.paneTitleChanged(*t, t->focusedPanelID(), QStringLiteral("title"));
  // Makes sure that a delayed save really is waiting; otherwise the checks after quitting would
  // say nothing about what happens to it.
  ASSERT_TRUE(m.isSavePending());
  m.willTerminate();
  EXPECT_FALSE(m.isSavePending());
  // The save made on quitting takes the place of the pending one and does not come on top of it.
  EXPECT_EQ(m.sessionStore().savesWritten(), 1);
  // The exact list fixes the order: the pane's text is captured once, while its child is still
  // there, and only then is the child hung up.
  EXPECT_EQ(*pane->log, (QStringList{QStringLiteral("capture"), QStringLiteral("hangup after save")}));
  EXPECT_TRUE(readText(s.sessionPath()).contains(QStringLiteral("\"title\":\"title\"")));
}

}  // namespace
}  // namespace orvanel
