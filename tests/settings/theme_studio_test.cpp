// The theme studio against a real model: what Save, Cancel and Delete leave in force and stored,
// loading theme text, the colour writers and the contrast line.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "appearance/kel_theme.hpp"
#include "settings/theme_picker.hpp"
#include "settings/theme_studio.hpp"
#include "settings_fixture.hpp"

namespace orvanel {
namespace {

// Fixture for driving a real studio without dialogs. Each test fills importPath, exportPath or
// picked, acts on the view that open() returns, then reads the model, the settings and what the
// hooks recorded in alerts, proposedExport and refocused. open() does not clear any of these, so
// alerts and counts add up over a whole test.
struct StudioTest : testing::SettingsFixture {
  ThemeStudioView& open(const ColorScheme& seed) {
    model->openThemeStudio(seed);
    ThemeStudioView::Hooks hooks;
    // The hooks capture the fixture, not the path, so a test may set or change importPath after
    // open() and the next import sees it.
    hooks.chooseImportFile = [this](QWidget*) { return importPath; };
    hooks.chooseExportFile = [this](QWidget*, const QString& proposed) {
      proposedExport = proposed;
      return exportPath;
    };
    hooks.alert = [this](QWidget*, const QString& m, const QString& i) { alerts << m + QStringLiteral(" / ") + i; };
    // done runs before the hook returns, so the draft can be checked right after the click. An
    // empty picked plays the part of a dismissed picker.
    hooks.pickColor = [this](QWidget*, const QColor&, std::function<void(std::optional<QColor>)> done) { done(picked); };
    hooks.sample = [this](QWidget*, std::function<void(std::optional<QColor>)> done) { done(picked); };
    // The new view is built before the assignment destroys the old one, so a reference from an
    // earlier open() dangles from here on.
    studio = std::make_unique<ThemeStudioView>(*model, seed, hooks, [this] { ++refocused; });
    show(*studio, {900, 760});
    return *studio;
  }
  // The name depends on what is already saved: the first copy of Nord is "Nord copy", and once
  // that is kept the next is "Nord copy 2".
  ColorScheme copyOf(const QString& name) {
    ColorScheme s = prebuilt(name);
    s.name = model->uniqueSchemeName(name + QStringLiteral(" copy"));
    s.source = SchemeSource::custom;
    return s;
  }
  // Saving also makes the scheme the stored choice, so the last one kept is the current one. A
  // failed ASSERT here returns from keep() only; the calling test runs on.
  void keep(const ColorScheme& scheme) {
    model->saveUserScheme(scheme);
    ASSERT_EQ(stored(QStringLiteral("colorScheme")).toString(), scheme.name);
  }
  // Returns the full path. The bytes are flushed when f is destroyed on return, so the file is
  // complete before the caller uses it. EXPECT is used because ASSERT needs a function returning
  // void.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(home.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  // Belongs to the derived fixture, so it is destroyed before the inherited model it was built on.
  std::unique_ptr<ThemeStudioView> studio;
  QString importPath, exportPath, proposedExport;
  QStringList alerts;
  std::optional<QColor> picked;
  int refocused = 0;
};

// The stored choice (Dracula) and the scheme in force (Solarized Light) differ at opening, which
// shows that Escape goes back to the stored one and not to the one seen last.
TEST_F(StudioTest, ACopyPreviewsAtOnceAndCancelRestoresAndStoresThePersistedScheme) {
  settings->setValue(QStringLiteral("colorScheme"), QStringLiteral("Dracula"));
  model->applyColorScheme(prebuilt(QStringLiteral("Solarized Light")));  // a preview of someone else's
  ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
  EXPECT_EQ(model->colorScheme().name, QStringLiteral("Nord copy"));
  EXPECT_EQ(model->colorScheme().background, prebuilt(QStringLiteral("Nord")).background);
  EXPECT_TRUE(s.nameField()->hasFocus());
  // The seed is an unsaved copy, so there is nothing to delete; a studio opened on a saved scheme
  // does have the button.
  EXPECT_EQ(s.deleteButton(), nullptr);
  QTest::keyClick(s.nameField(), Qt::Key_Escape);
  EXPECT_EQ(model->colorScheme(), prebuilt(QStringLiteral("Dracula")));
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Dracula"));
  EXPECT_FALSE(model->themeStudioSeed());
  EXPECT_EQ(refocused, 1);
  EXPECT_TRUE(model->userSchemes().empty());
}

TEST_F(StudioTest, SavingACopyAppendsAndSavingAUserSchemeReplacesItEvenRenamed) {
  keep(copyOf(QStringLiteral("Nord")));
  keep(copyOf(QStringLiteral("Dracula")));
  {
    ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
    EXPECT_EQ(s.draft().name, QStringLiteral("Nord copy 2"));
    s.save();
  }
  ASSERT_EQ(model->userSchemes().size(), 3u);
  EXPECT_EQ(model->userSchemes()[2].name, QStringLiteral("Nord copy 2"));
  {
    // Renaming must not turn the save into an append: the list stays at three and "Arctic" takes
    // index 0, the place of "Nord copy".
    ThemeStudioView& s = open(model->userSchemes()[0]);
    ASSERT_NE(s.deleteButton(), nullptr);
    s.nameField()->selectAll();
    QTest::keyClicks(s.nameField(), QStringLiteral("Arctic"));
    QTest::keyClick(s.nameField(), Qt::Key_Return);
  }
  ASSERT_EQ(model->userSchemes().size(), 3u);
  EXPECT_EQ(model->userSchemes()[0].name, QStringLiteral("Arctic"));
  EXPECT_EQ(model->colorScheme().name, QStringLiteral("Arctic"));
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Arctic"));
  {
    // Return with no name saves under "My Theme".
    ThemeStudioView& s = open(copyOf(QStringLiteral("Kel")));
    QTest::keyClick(s.nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s.nameField(), Qt::Key_Backspace);
    QTest::keyClick(s.nameField(), Qt::Key_Return);
  }
  EXPECT_EQ(model->userSchemes().back().name, QStringLiteral("My Theme"));
}

TEST_F(StudioTest, DeleteLeavesKelWhenTheCurrentWentElseWhatWasInForce) {
  keep(copyOf(QStringLiteral("Nord")));
  keep(copyOf(QStringLiteral("Dracula")));  // now current
  // Opening previews "Nord copy" although "Dracula copy" is the stored choice; deleting the former
  // must bring the latter back.
  open(model->userSchemes()[0]).deleteTheme();
  EXPECT_EQ(model->colorScheme().name, QStringLiteral("Dracula copy"));
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Dracula copy"));
  // The list has shrunk, so index 0 is now "Dracula copy", the current scheme. With it gone the
  // default takes over.
  open(model->userSchemes()[0]).deleteTheme();
  EXPECT_EQ(model->colorScheme(), ColorScheme::kel());
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Kel"));
  EXPECT_TRUE(model->userSchemes().empty());
  EXPECT_FALSE(model->themeStudioSeed());
}

TEST_F(StudioTest, ImportPasteAndExportOfThemeText) {
  const QByteArray toml = "[colors]\nbackground = \"#282a36\"\nforeground = \"#f8f8f2\"\n";
  ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
  importPath = writeFile(QStringLiteral("dracula.toml"), toml);
  s.importTheme();
  // The text holds no name, so the draft takes the file's name without its suffix.
  EXPECT_EQ(s.draft().name, QStringLiteral("dracula"));
  EXPECT_EQ(s.nameField()->text(), QStringLiteral("dracula"));
  EXPECT_EQ(model->colorScheme().background, QStringLiteral("#282a36"));

  QApplication::clipboard()->setText(QStringLiteral("[colors]\nbackground = \"#000000\"\n"));
  s.paste();
  // Pasted text has no file name to offer, so the name from the import stays.
  EXPECT_EQ(s.draft().name, QStringLiteral("dracula"));
  EXPECT_EQ(model->colorScheme().background, QStringLiteral("#000000"));

  const EditableScheme before = s.draft();
  QApplication::clipboard()->setText(QStringLiteral("nothing here"));
  s.paste();
  // Comparing the whole list also proves that the earlier import and paste raised no alert. The "
  // / " is put in by the alert hook.
  EXPECT_EQ(alerts, QStringList{QStringLiteral("No colors found / That file has no Kel [colors] table to import.")});
  EXPECT_EQ(s.draft().background, before.background);

  exportPath = home.filePath(QStringLiteral("out.toml"));
  s.exportTheme();
  EXPECT_EQ(proposedExport, QStringLiteral("dracula.toml"));
  QFile out(exportPath);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  // The export is checked by parsing it back, so its layout may change freely as long as the
  // colours survive.
  const auto exported = KelTheme::parse(QString::fromUtf8(out.readAll()), QStringLiteral("x"));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->background.toLower(), QStringLiteral("#000000"));
  EXPECT_EQ(exported->ansi, s.draft().ansi);

  // A file that is not UTF-8 changes nothing and asks nothing.
  importPath = writeFile(QStringLiteral("bad.toml"), QByteArray("[colors]\nbackground = \"#123456\"\n\xff\xfe"));
  s.importTheme();
  EXPECT_EQ(s.draft().name, QStringLiteral("dracula"));
  // The one alert is still that of the failed paste above.
  EXPECT_EQ(alerts.size(), 1);
}

// Only a regular theme-sized file is read: a pipe chosen in the dialog held the whole app in
// open() until something wrote to it, and a huge file was read whole.
TEST_F(StudioTest, ImportLeavesPipesAndHugeFilesUnread) {
  ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
  const QByteArray theme = "[colors]\nbackground = \"#282a36\"\n";

  importPath = home.filePath(QStringLiteral("pipe.toml"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(importPath).constData(), 0600), 0);
  // Should the import wait on the pipe after all, this writer frees it and the test fails instead
  // of hanging.
  std::atomic<bool> imported{false};
  // imported is captured by reference, so the thread must be joined before the test returns. Put
  // no ASSERT between here and join(): an early return would destroy a joinable thread and end the
  // process.
  std::thread writer([path = importPath, theme, &imported] {
    // Waits at most 30 × 100 ms, about 3 s, and looks at the flag after each nap.
    for (int i = 0; i < 30 && !imported; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (imported) return;
    // With O_NONBLOCK, opening a pipe that nobody reads fails at once, so the writer cannot hang
    // either.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, theme.constData(), static_cast<size_t>(theme.size()));
    ::close(fd);
  });
  s.importTheme();
  // Set before join(), or the writer would sleep out its full 3 s.
  imported = true;
  writer.join();
  EXPECT_EQ(s.draft().name, QStringLiteral("Nord copy"));
  EXPECT_EQ(s.draft().background, prebuilt(QStringLiteral("Nord")).background);

  // The padding line is 10 bytes, so the repeats come to within 9 bytes of the limit, and the 32
  // bytes of theme in front push the file over it. The text starts as a valid theme, so an
  // unchanged draft means the size stopped it.
  importPath = writeFile(QStringLiteral("huge.toml"),
                         theme + QByteArray("# padding\n").repeated(ThemeStudioView::kMaxThemeFileBytes / 10));
  s.importTheme();
  EXPECT_EQ(s.draft().name, QStringLiteral("Nord copy"));
  EXPECT_TRUE(alerts.isEmpty());

  // A theme file of a normal size next to them still imports.
  importPath = writeFile(QStringLiteral("small.toml"), theme);
  s.importTheme();
  EXPECT_EQ(s.draft().name, QStringLiteral("small"));
  EXPECT_EQ(s.draft().background, QStringLiteral("#282a36"));
}

TEST_F(StudioTest, WellsWriteUpperCaseAndTheSamplerLowerCase) {
  ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
  picked = QColor(0xab, 0xcd, 0xef);
  // Wells and samplers are found by object name; renaming one makes findChild return null here.
  QTest::mouseClick(s.panel()->findChild<QWidget*>(QStringLiteral("Background well")), Qt::LeftButton);
  EXPECT_EQ(s.draft().background, QStringLiteral("#ABCDEF"));
  EXPECT_EQ(model->colorScheme().background, QStringLiteral("#ABCDEF"));
  QTest::mouseClick(s.panel()->findChild<QWidget*>(QStringLiteral("ANSI 3")), Qt::LeftButton);
  EXPECT_EQ(s.draft().ansi[3], QStringLiteral("#ABCDEF"));
  picked = QColor(0x12, 0x34, 0x56);
  QTest::mouseClick(s.panel()->findChild<QWidget*>(QStringLiteral("Cursor sampler")), Qt::LeftButton);
  EXPECT_EQ(s.draft().cursor, QStringLiteral("#123456"));
  EXPECT_EQ(model->colorScheme().cursor, QStringLiteral("#123456"));
  // A dismissed sampler changes nothing.
  picked.reset();
  // The foreground is the one to test, as nothing above has changed it from Nord's.
  s.sample(SchemeField{std::nullopt, BaseColor::foreground});
  EXPECT_EQ(s.draft().foreground, prebuilt(QStringLiteral("Nord")).foreground);
  // Indexes 8 to 15 are the bright colours: 11 is 8 + 3, bright yellow.
  EXPECT_EQ(s.panel()->findChild<QWidget*>(QStringLiteral("ANSI 11"))->accessibleName(), QStringLiteral("ANSI 11, bright yellow"));
  EXPECT_EQ(s.panel()->findChild<QWidget*>(QStringLiteral("Background sampler"))->toolTip(),
            QStringLiteral("Pick background from screen"));
}

TEST_F(StudioTest, ContrastLineAndTheBodysSmallestHeight) {
  // White on black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1. "#fff" is not six
  // digits and counts as black, hence 1.0 on black.
  const struct {
    const char* fg;
    const char* bg;
    const char* text;
  } cases[] = {{"#ffffff", "#000000", "Text contrast 21.0:1 \u00B7 good"},
               {"#777777", "#777777", "Text contrast 1.0:1 \u00B7 hard to read"},
               {"#000000", "#6a6a6a", "Text contrast 3.9:1 \u00B7 low"},
               {"#fff", "#000000", "Text contrast 1.0:1 \u00B7 hard to read"}};
  for (const auto& c : cases)
    EXPECT_EQ(Contrast::of(QLatin1String(c.fg), QLatin1String(c.bg)).text(), QString::fromUtf8(c.text)) << c.fg;

  ThemeStudioView& s = open(copyOf(QStringLiteral("Nord")));
  EXPECT_TRUE(s.contrastLabel()->text().endsWith(Contrast::of(s.draft().foreground, s.draft().background).text()));
  // Too short a window: the body stops shrinking at kMinBody. In the tall one below it stops
  // growing at its content's height. The layout has to run through processEvents() before either
  // height is read.
  s.resize(900, 260);
  QApplication::processEvents();
  EXPECT_EQ(s.body()->height(), ThemeStudioView::kMinBody);
  s.resize(900, 2000);
  QApplication::processEvents();
  EXPECT_EQ(s.body()->height(), s.body()->widget()->sizeHint().height());
}

// The picker and the studio are drawn over the panes, which come next in the window's focus chain:
// Tab must keep the keyboard in the layer, or what is typed next runs in the shell.
TEST_F(StudioTest, TabStaysInTheLayersOverThePanes) {
  const struct {
    const char* what;
    // Builds the layer as a child of the window, which deletes it, and returns it with the field
    // that takes the first focus.
    std::function<std::pair<QWidget*, QLineEdit*>(QWidget*)> make;
  } layers[] = {
      {"picker",
       [&](QWidget* window) -> std::pair<QWidget*, QLineEdit*> {
         auto* picker = new ThemePickerView(*model, [] {}, window);
         return {picker, picker->searchField()};
       }},
      {"studio",
       [&](QWidget* window) -> std::pair<QWidget*, QLineEdit*> {
         auto* s = new ThemeStudioView(*model, copyOf(QStringLiteral("Nord")), {}, [] {}, window);
         return {s, s->nameField()};
       }},
  };
  for (const auto& l : layers) {
    SCOPED_TRACE(l.what);
    QWidget window;
    // Stands in for a shell pane: a sibling of the layer that would take the focus, and the
    // typing, if Tab got out.
    auto* pane = new QLineEdit(&window);
    auto [layer, field] = l.make(&window);
    show(window, {900, 760});
    layer->resize(window.size());
    layer->show();
    window.activateWindow();
    // Until the window is active focusWidget() may be null, and the keys below are sent to
    // whatever it returns.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    int step = 0;
    for (Qt::Key k : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab}) {
      // The focus widget is asked for anew at each key because the key before may have moved it.
      // Three steps forward and three back try both directions.
      QTest::keyClick(QApplication::focusWidget(), k, k == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
      // The layer itself takes no typing: the keyboard belongs to one of its fields.
      ASSERT_TRUE(layer->isAncestorOf(QApplication::focusWidget())) << "after key " << step;
      ++step;
    }
    EXPECT_EQ(pane->text(), QString());
  }
}

}  // namespace
}  // namespace orvanel
