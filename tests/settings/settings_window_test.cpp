// The settings window's Text, Appearance and Icon tabs and the template token editor, driven with
// the mouse and keys against a real model, the settings file read back after each flow.
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QClipboard>
#include <QCompleter>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSignalSpy>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include "appearance/font_catalog.hpp"
#include "settings/appearance_settings.hpp"
#include "settings/keys_settings.hpp"
#include "settings/settings_window.hpp"
#include "settings/template_token_field.hpp"
#include "settings/text_settings.hpp"
#include "settings_fixture.hpp"

namespace orvanel {
namespace {

// Drives real widgets with mouse and key events, then compares what the widget shows, what the
// model holds and what the settings file says when read anew. The window is built on the first
// call of window(), so a test can prepare the model before that and have the tabs come up on it.
// The TemplateTokens tests further down need neither window nor model: they call the parser
// directly, or give a token field a callback that keeps the last template it reported. Many tests
// are one long flow in which a step starts from the state the previous one left, so steps can't be
// reordered freely.
struct WindowTest : testing::SettingsFixture {
  SettingsWindow& window() {
    // Later calls return the same window, so a reference taken early in a test stays good to its
    // end. The wait for exposure comes before any check of visibility, focus or geometry.
    if (!win) {
      win = std::make_unique<SettingsWindow>(*model);
      win->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }
    return *win;
  }
  // As a member of the derived struct it is destroyed before the fixture's model, which the window
  // was built on.
  std::unique_ptr<SettingsWindow> win;
};

TEST_F(WindowTest, EveryTabIs620By520AndTheWindowKeepsItsSize) {
  SettingsWindow& w = window();
  ASSERT_EQ(w.tabs()->count(), 4);
  const QStringList titles{QStringLiteral("Text"), QStringLiteral("Appearance"), QStringLiteral("Keys"), QStringLiteral("Icon")};
  // Taken before the tabs are walked, so a tab that made the window grow or shrink as it came up
  // is caught at its own index.
  const QSize size = w.size();
  for (int i = 0; i < 4; ++i) {
    w.tabs()->setCurrentIndex(i);
    // Gives the layout its turn after the switch; the sizes below could otherwise still be those
    // from before it.
    QApplication::processEvents();
    EXPECT_EQ(w.tabs()->tabText(i), titles[i]);
    EXPECT_EQ(w.tabs()->currentWidget()->size(), QSize(620, 520)) << i;
    EXPECT_EQ(w.size(), size) << i;
  }
}

// The lightest pixel a widget draws: text on the dark window must be light to be read.
int lightest(QWidget* w) {
  // The widget is rendered into an image, so nothing lying over it on the screen counts. The
  // maximum is used and not the mean because glyphs cover few pixels: a mean would mostly measure
  // the background.
  const QImage image = w->grab().toImage();
  int most = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) most = std::max(most, qGray(image.pixel(x, y)));
  return most;
}

// The fields and captions drawn on the dark window in light ink, not the desktop's black: a style
// sheet, or a colour taken before the tab joined the window, gave black on dark grey. The chosen
// segment of a choice must show which it is.
TEST_F(WindowTest, FieldsCaptionsAndChosenSegmentsAreReadableOnTheDarkWindow) {
  SettingsWindow& w = window();
  w.tabs()->setCurrentWidget(w.keysTab());
  QApplication::processEvents();
  QLineEdit* search = w.keysTab()->searchField();
  // A placeholder may be dimmer than typed text, hence 120 here and 160 below. Antialiased strokes
  // need not reach the full ink colour, so both limits stay well under 255.
  EXPECT_GT(lightest(search), 120) << "the placeholder";
  QTest::keyClicks(search, QStringLiteral("split"));
  EXPECT_GT(lightest(search), 160) << "typed text";
  // The glyph is reached by its place: it has to be the first item of the row that holds the
  // search field. Another order in that layout would make this probe a different widget.
  QWidget* glyph = search->parentWidget()->layout()->itemAt(0)->widget();
  ASSERT_TRUE(glyph);
  EXPECT_GT(lightest(glyph), 100) << "the search glyph";

  w.tabs()->setCurrentWidget(w.appearanceTab());
  QApplication::processEvents();
  QLineEdit* editor = w.appearanceTab()->templateField()->editor();
  // Plain letters with no braces, so that they stay in the editor as text and there is something
  // to measure.
  editor->setText(QStringLiteral("mmmm"));
  EXPECT_GT(lightest(editor), 160) << "text typed between the tokens";

  // The chosen segment of a segmented choice stands out from the others.
  const auto reddest = [](QWidget* b) {
    const QImage image = b->grab().toImage();
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Red minus green is 0 for grey of any lightness, so light text doesn't count, while a
        // salmon such as (248, 142, 145) gives 106. Starting from 0 makes greenish pixels count as
        // 0 too.
        most = std::max(most, c.red() - c.green());
      }
    return most;
  };
  const QList<QAbstractButton*> backends = w.appearanceTab()->rendererButtons()->buttons();
  ASSERT_EQ(backends.size(), 2);
  // Both segments are chosen in turn, which shows that the mark moves and isn't fixed to one of
  // them. The limits 40 and 15 leave a gap: a tint of 25 on both buttons would fail both checks.
  for (QAbstractButton* chosen : backends) {
    chosen->click();
    QApplication::processEvents();
    for (QAbstractButton* b : backends) {
      if (b == chosen) {
        EXPECT_GT(reddest(b), 40) << b->text().toStdString() << " chosen";
      } else {
        EXPECT_LT(reddest(b), 15) << b->text().toStdString() << " not chosen";
      }
    }
  }
}

TEST_F(WindowTest, IconRowsMarkExactlyTheChosenIconAndStoreAClick) {
  IconSettingsView& icons = *window().iconTab();
  window().tabs()->setCurrentWidget(&icons);
  ASSERT_EQ(icons.rows().size(), 3u);
  const QStringList labels{QStringLiteral("Orvanel"), QStringLiteral("Ultramarine"), QStringLiteral("Original Kel")};
  // Row 2 is clicked twice to show that a click on the marked row keeps it marked and doesn't
  // toggle it off. The last pick goes back to row 0.
  for (size_t pick : {1u, 2u, 2u, 0u}) {
    QTest::mouseClick(icons.rows()[pick], Qt::LeftButton, {}, QPoint(300, 20));
    int marked = 0;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(icons.rows()[i]->text(), labels[static_cast<int>(i)]);
      // Adds the bool as 0 or 1, so the sum is the number of marked rows.
      marked += icons.rows()[i]->isSelected();
    }
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(icons.rows()[pick]->isSelected());
    // The same index picks the row and the entry of kAllAppIcons, so the rows must be listed in
    // the order of that array.
    EXPECT_EQ(stored(QStringLiteral("appIcon")).toString(), rawValue(kAllAppIcons[pick]));
  }
}

TEST_F(WindowTest, TextSizeSliderLabelFamiliesAndReturnOnlyFields) {
  TextSettingsView& text = *window().textTab();
  // Sizes beyond the slider's range: the slider at its end, the label the real size.
  for (const auto& [size, slider, label] : {std::tuple{40.f, 28, "40 pt"}, std::tuple{6.f, 8, "6 pt"},
                                           std::tuple{13.7f, 14, "13 pt"}}) {
    // The size is set on the model and not on the slider, so this follows the way from model to
    // view.
    model->setFontSize(size);
    EXPECT_EQ(text.sizeSlider()->value(), slider);
    // The slider's clamping must not flow back into the model: at 40 the slider stands at 28, and
    // a write-back would turn the label into "28 pt". The label cuts the fraction where the slider
    // rounds it, so 13.7 reads "13 pt" with the slider at 14.
    EXPECT_EQ(text.sizeLabel()->text(), QLatin1String(label));
    // The preview stops growing at 18 pixels: 40 gives 18, 13.7 gives 13 and 6 stays 6.
    EXPECT_EQ(text.previewFont().pixelSize(), static_cast<int>(std::min(size, 18.f)));
  }
  text.sizeSlider()->setFocus();
  // Home moves the slider from 14 to its minimum, 8, and Right adds one step. This is the other
  // direction, from the control to the model and the file.
  QTest::keyClick(text.sizeSlider(), Qt::Key_Home);
  EXPECT_EQ(model->fontSize(), 8.f);
  QTest::keyClick(text.sizeSlider(), Qt::Key_Right);
  EXPECT_EQ(model->fontSize(), 9.f);
  EXPECT_EQ(stored(QStringLiteral("fontSize")).toFloat(), 9.f);

  // A family row sets the family; the current one still applies.
  ASSERT_FALSE(text.familyRows().empty());
  // Created after the size changes, so that it counts just the two clicks below.
  QSignalSpy applied(model.get(), &AppModel::fontsApplied);
  QWidget* row = text.familyRows().front();
  // The first row is taken to stand for the first catalog family, so both lists must keep the same
  // order.
  const QString family = FontCatalog::monospaceFamilies().front();
  for (int i = 0; i < 2; ++i) {
    text.familyList()->ensureWidgetVisible(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
  }
  EXPECT_EQ(model->fontFamily(), family);
  // The second click picks the family that is already set. It must still emit the signal, so an
  // early return on an unchanged value would break this count.
  EXPECT_EQ(applied.count(), 2);
  EXPECT_EQ(stored(QStringLiteral("fontFamily")).toString(), family);

  // The advanced fields reach the model on Return only, trimmed.
  QTest::mouseClick(text.advancedToggle(), Qt::LeftButton);
  QTest::keyClicks(text.featuresField(), QStringLiteral("  ss01, calt=0 "));
  // The keys alone have reached the field but not the model, which still has no features. Return
  // below passes them on without the outer spaces, while the space after the comma stays.
  EXPECT_EQ(model->fontFeatures(), QString());
  QTest::keyClick(text.featuresField(), Qt::Key_Return);
  EXPECT_EQ(model->fontFeatures(), QStringLiteral("ss01, calt=0"));
  EXPECT_EQ(stored(QStringLiteral("fontFeatures")).toString(), QStringLiteral("ss01, calt=0"));
  // The features just entered hold calt=0, and the ligatures box follows them although nobody
  // clicked it.
  EXPECT_FALSE(text.ligatures()->isChecked());
  QTest::keyClicks(text.boldField(), QStringLiteral("Bold Face"));
  QTest::keyClicks(text.italicField(), QStringLiteral(" Slanted "));
  // Return is pressed in the italic field alone, yet the bold name typed before it is stored as
  // well: one Return commits both fields.
  QTest::keyClick(text.italicField(), Qt::Key_Return);
  EXPECT_EQ(stored(QStringLiteral("fontFamilyBold")).toString(), QStringLiteral("Bold Face"));
  EXPECT_EQ(stored(QStringLiteral("fontFamilyItalic")).toString(), QStringLiteral("Slanted"));
  // A check box takes clicks on its box and label, not over its whole width, so the click goes to
  // x 6 at mid height, on the box itself.
  QTest::mouseClick(text.ligatures(), Qt::LeftButton, {}, QPoint(6, text.ligatures()->height() / 2));
  EXPECT_TRUE(model->ligaturesEnabled());
}

TEST_F(WindowTest, WindowColoursPresetsAndReset) {
  AppearanceSettingsView& a = *window().appearanceTab();
  window().tabs()->setCurrentWidget(&a);
  EXPECT_EQ(a.selectedPreset(), 0);  // Salmon, the default window colour
  // One click writes all four colours of the preset. The table below serves twice: for the values
  // now and for the absence of the same keys after the reset.
  QTest::mouseClick(a.presetSwatches()[3], Qt::LeftButton);
  EXPECT_EQ(a.selectedPreset(), 3);
  const std::pair<const char*, const char*> cocoa[] = {
      {"chromeColor", "#211A1B"}, {"textColor", "#F5EDEB"}, {"selectionColor", "#3A3236"}, {"borderColor", "#9AD4F0"}};
  for (const auto& [key, hex] : cocoa) EXPECT_EQ(stored(QLatin1String(key)).toString(), QLatin1String(hex)) << key;
  EXPECT_EQ(hexString(model->chromeColor()), QStringLiteral("#211A1B"));
  EXPECT_EQ(a.presetSwatches()[3]->toolTip(), QStringLiteral("Cocoa"));

  // With one colour changed the four no longer match a preset, and the selection becomes -1
  // although the other three are still Cocoa's.
  a.writeColor(QStringLiteral("chromeColor"), QColor(1, 2, 3));
  EXPECT_EQ(a.selectedPreset(), -1);
  QTest::mouseClick(a.resetColorsButton(), Qt::LeftButton);
  EXPECT_EQ(a.selectedPreset(), 0);
  // Reset removes the keys and doesn't write the default colours into them; an invalid QVariant
  // means that the key is absent. The first swatch is then selected because the defaults apply.
  for (const auto& [key, hex] : cocoa) EXPECT_FALSE(stored(QLatin1String(key)).isValid()) << key;
}

TEST_F(WindowTest, RendererBlinkAndNotificationControls) {
  AppearanceSettingsView& a = *window().appearanceTab();
  window().tabs()->setCurrentWidget(&a);
  EXPECT_TRUE(a.rendererCaption()->text().startsWith(QStringLiteral("Hardware-accelerated")));
  // The buttons' ids in the group are the RendererBackend values, which is how a button is found
  // here without knowing its position.
  QTest::mouseClick(a.rendererButtons()->button(static_cast<int>(RendererBackend::cpu)), Qt::LeftButton);
  EXPECT_EQ(stored(QStringLiteral("rendererBackend")).toString(), QStringLiteral("cpu"));
  EXPECT_EQ(a.rendererCaption()->text(), QStringLiteral("Qt software rendering. The compatibility fallback. Applies to "
                                                        "terminals opened after the change."));
  QTest::mouseClick(a.rendererButtons()->button(static_cast<int>(RendererBackend::metal)), Qt::LeftButton);
  EXPECT_EQ(stored(QStringLiteral("rendererBackend")).toString(), QStringLiteral("metal"));
  EXPECT_TRUE(a.rendererCaption()->text().startsWith(QStringLiteral("Hardware-accelerated")));

  // The interval row shows only while blinking is on, so the flow checks it before the first click
  // and after each of the three.
  EXPECT_FALSE(a.blinkIntervalRow()->isVisible());
  QTest::mouseClick(a.blinkToggle(), Qt::LeftButton, {}, QPoint(6, a.blinkToggle()->height() / 2));
  EXPECT_TRUE(a.blinkIntervalRow()->isVisible());
  // The slider counts milliseconds and the model seconds: the maximum of 2000 becomes 2.0.
  a.blinkIntervalSlider()->triggerAction(QSlider::SliderToMaximum);
  EXPECT_DOUBLE_EQ(model->cursorBlinkInterval(), 2.0);
  QTest::mouseClick(a.blinkToggle(), Qt::LeftButton, {}, QPoint(6, a.blinkToggle()->height() / 2));
  EXPECT_FALSE(a.blinkIntervalRow()->isVisible());
  QTest::mouseClick(a.blinkToggle(), Qt::LeftButton, {}, QPoint(6, a.blinkToggle()->height() / 2));
  EXPECT_TRUE(a.blinkIntervalRow()->isVisible());
  // Turning blinking off and on again keeps the interval and doesn't fall back to a default.
  EXPECT_EQ(a.blinkIntervalSlider()->value(), 2000);

  EXPECT_TRUE(a.notificationsToggle()->isChecked());
  QTest::mouseClick(a.notificationsToggle(), Qt::LeftButton, {}, QPoint(6, a.notificationsToggle()->height() / 2));
  EXPECT_EQ(stored(QStringLiteral("agentNotifications")).toBool(), false);
}

// The check box shows what the notifier does with the stored value, a hand-edited one too.
TEST_F(WindowTest, TheNotificationsCheckBoxReadsTheStoredValueAsTheNotifierDoes) {
  // Just "false", "0" and "no", in either case of letters, turn notifications off; an absent key
  // or an unknown word leaves them on. QVariant::toBool alone wouldn't do, since it takes "no" for
  // true.
  const struct {
    const char* stored;  // nullptr: absent
    bool on;
  } cases[] = {{nullptr, true}, {"true", true}, {"false", false}, {"0", false}, {"no", false}, {"NO", false},
               {"yes", true}, {"bogus", true}};
  for (const auto& c : cases) {
    if (c.stored) {
      settings->setValue(QStringLiteral("agentNotifications"), QString::fromLatin1(c.stored));
    } else {
      settings->remove(QStringLiteral("agentNotifications"));
    }
    EXPECT_EQ(agentNotificationsOn(*settings), c.on) << (c.stored ? c.stored : "absent");
    // The value was written straight to the settings, past the model, so a new window is made for
    // each case and has to read it while it is being built.
    SettingsWindow fresh(*model);
    EXPECT_EQ(fresh.appearanceTab()->notificationsToggle()->isChecked(), c.on) << (c.stored ? c.stored : "absent");
  }
}

TEST_F(WindowTest, InsertSpacingAndTemplateWrites) {
  // A space goes in only where the text before isn't empty and doesn't already end in one: "ab"
  // gains a space, "ab " keeps its single one, and an empty template starts with the token.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"", "{{ title }}"}, {"ab ", "ab {{ title }}"}, {"ab", "ab {{ title }}"}, {"{{ path }}", "{{ path }} {{ title }}"}};
  for (const auto& c : cases) EXPECT_EQ(insertTemplateVariable(QLatin1String(c.before), QStringLiteral("title")), QLatin1String(c.after));

  AppearanceSettingsView& a = *window().appearanceTab();
  QTest::mouseClick(a.insertButton(QStringLiteral("Absolute Path")), Qt::LeftButton);
  // The button is named by what the user reads, the template gets the variable's own name. The
  // default template doesn't end in a space, so one is added before the token.
  const QString expected = AppModel::kDefaultTabTitleTemplate + QStringLiteral(" {{ absolute_path }}");
  EXPECT_EQ(model->tabTitleTemplate(), expected);
  EXPECT_EQ(stored(QStringLiteral("tabTitleTemplate")).toString(), expected);
  EXPECT_EQ(a.templateField()->serialized(), expected);
  QTest::mouseClick(a.resetTemplateButton(), Qt::LeftButton);
  // Unlike the colours' reset, this one leaves the key in the file with the default template as
  // its value.
  EXPECT_EQ(stored(QStringLiteral("tabTitleTemplate")).toString(), AppModel::kDefaultTabTitleTemplate);
}

// A template longer than the field is cut at its tail: the field asked for its whole width, and
// the form grew past the window, taking every control at the right edge out of sight. The editor
// keeps room to type.
TEST_F(WindowTest, ALongTemplateKeepsTheTabInsideTheWindow) {
  // Set before window() is first called, so the field is built with the long template. The
  // repeated text is 20 characters taken 8 times, 160 in all, between tokens at both ends.
  model->setTabTitleTemplate(AppModel::kDefaultTabTitleTemplate + QStringLiteral(" {{ program }} on ") +
                             QString(QStringLiteral("a long literal tail ")).repeated(8) + QStringLiteral("{{ title }}"));
  AppearanceSettingsView& a = *window().appearanceTab();
  window().tabs()->setCurrentWidget(&a);
  QApplication::processEvents();
  for (QWidget* control : {static_cast<QWidget*>(a.resetColorsButton()), static_cast<QWidget*>(a.presetSwatches()[4]),
                           static_cast<QWidget*>(a.resetTemplateButton())}) {
    // x at width() is one past the control's last pixel, so being equal to the tab's width still
    // means wholly inside.
    EXPECT_LE(control->mapTo(&a, QPoint(control->width(), 0)).x(), a.width()) << control->metaObject()->className();
  }
  TemplateTokenField* field = a.templateField();
  EXPECT_LE(field->mapTo(&a, QPoint(field->width(), 0)).x(), a.width());
  QLineEdit* editor = field->editor();
  EXPECT_GE(editor->width(), 60);
  EXPECT_LE(editor->geometry().right(), field->width());
  // The head is whole: the first token at its natural width, and the chips after the cut take
  // no room.
  const std::vector<QWidget*> chips = field->chips();
  // Text pieces have no chip. The default template gives two tokens, and the program and title
  // tokens added above make four.
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips.front()->width(), chips.front()->sizeHint().width());
  // A chip past the cut is still in the list, with width 0, so the count of chips doesn't depend
  // on the room there is.
  EXPECT_EQ(chips.back()->width(), 0);
}

// What was typed and left without Return goes into the template when the field loses the
// keyboard, and Return on a completion adds its token once, leaving the editor empty.
TEST_F(WindowTest, TypedTextIsKeptAndACompletionIsCommittedOnce) {
  AppearanceSettingsView& a = *window().appearanceTab();
  window().tabs()->setCurrentWidget(&a);
  QApplication::processEvents();
  QLineEdit* editor = a.templateField()->editor();
  editor->setFocus();
  QTest::keyClicks(editor, QStringLiteral(" on host"));
  // Moving the focus to another widget is the commit here; no Return was pressed. The leading
  // space of the typed text has to survive it.
  a.resetColorsButton()->setFocus();
  QApplication::processEvents();
  const QString typed = AppModel::kDefaultTabTitleTemplate + QStringLiteral(" on host");
  EXPECT_EQ(model->tabTitleTemplate(), typed);
  EXPECT_EQ(stored(QStringLiteral("tabTitleTemplate")).toString(), typed);

  editor->setFocus();
  QTest::keyClicks(editor, QStringLiteral("re"));
  QAbstractItemView* popup = editor->completer()->popup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  // While the list is open it receives the keys, so they are sent to the popup and not to the
  // editor. Down is needed first to make a completion current.
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  // Runs what is still queued, so that a completion written back into the editor late is seen by
  // the check for empty text.
  QApplication::processEvents();
  // No space is put before the token, unlike with the insert buttons: it lands right where the
  // typing was.
  const QString completed = typed + QStringLiteral("{{ relative_path }}");
  EXPECT_EQ(model->tabTitleTemplate(), completed);
  EXPECT_TRUE(editor->text().isEmpty()) << editor->text().toStdString();
  // Return and then the loss of focus on the empty editor are two more chances to commit. Neither
  // may add the token again.
  QTest::keyClick(editor, Qt::Key_Return);
  a.resetColorsButton()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(model->tabTitleTemplate(), completed);
}

// ---------------------------------------------------------------------------------------------

QStringList shown(const std::vector<TemplateElement>& content) {
  // Writes text in quotes and tokens in brackets, so that spaces at the ends of a text can be seen
  // and the text 'title' can't pass for the token [Title].
  QStringList out;
  for (const auto& e : content) {
    if (const auto* t = std::get_if<QString>(&e)) {
      out << QStringLiteral("'") + *t + QStringLiteral("'");
    } else {
      out << QStringLiteral("[") + std::get<std::shared_ptr<TemplateToken>>(e)->displayName() + QStringLiteral("]");
    }
  }
  return out;
}

TEST(TemplateTokens, ParseShowAndSerialise) {
  // Serialising puts one space inside the braces but keeps the expression as it was: "{{title}}"
  // gains spaces, an empty expression leaves two, and "Path ||  x" keeps its capital and double
  // space although it shows as Relative Path. Braces that never close become a text piece of their
  // own.
  const struct {
    const char* input;
    QStringList pieces;
    const char* serialised;
  } cases[] = {
      {"{{ relative_path }} - {{ title || program }}", {"[Relative Path]", "' - '", "[Title \u2225 Program]"},
       "{{ relative_path }} - {{ title || program }}"},
      {"{{title}}", {"[Title]"}, "{{ title }}"},
      {"ab {{ title", {"'ab '", "'{{ title'"}, "ab {{ title"},
      {"{{}}", {"[]"}, "{{  }}"},
      {"{{ Path ||  x }}", {"[Relative Path \u2225 x]"}, "{{ Path ||  x }}"},
  };
  for (const auto& c : cases) {
    const auto content = TemplateTokens::parse(QString::fromUtf8(c.input));
    EXPECT_EQ(shown(content), c.pieces) << c.input;
    EXPECT_EQ(TemplateTokens::serialize(content), QString::fromUtf8(c.serialised)) << c.input;
  }
  // What was typed is matched with outer spaces ignored, by display name or by variable name, and
  // "path" gives the same token name as relative_path. What matches nothing stays text.
  const struct {
    const char* typed;
    const char* result;
  } edits[] = {{"Program", "[Program]"}, {"hello", "'hello'"}, {" path ", "[Relative Path]"}};
  for (const auto& e : edits) EXPECT_EQ(shown({TemplateTokens::objectForEditedString(QLatin1String(e.typed))}), QStringList{QLatin1String(e.result)});
  EXPECT_EQ(TemplateTokens::completions(QStringLiteral("re")), QStringList{QStringLiteral("relative_path")});
  EXPECT_EQ(TemplateTokens::completions(QString()).size(), 4);
}

TEST(TemplateTokens, TokenMenusSwitchChainAndDropFallbacks) {
  QString reported;
  TemplateTokenField field(AppModel::kDefaultTabTitleTemplate, [&](const QString& t) { reported = t; });
  // Pieces 0 and 1 are the path token and the " - " between, so 2 is the title token. The pointer
  // is shared with the field: the menus change this very token, which is why it can be used for
  // each new menu below.
  auto token = std::get<std::shared_ptr<TemplateToken>>(field.content()[2]);
  auto titles = [&](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
      out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? QStringLiteral("*") : QString()));
    return out;
  };
  // The caller owns the menu. A new one is made after each change, since its entries were built
  // for the expression at that time.
  std::unique_ptr<QMenu> menu(field.tokenMenu(token));
  EXPECT_EQ(titles(menu.get()), (QStringList{"Title*", "Program", "Relative Path", "Absolute Path", "-", "Fall Back To", "-",
                                             "Remove Fallbacks"}));
  // Only variables not yet in the chain are offered: title and program are in use, which leaves
  // two.
  EXPECT_EQ(titles(menu->actions()[5]->menu()), (QStringList{"Relative Path", "Absolute Path"}));
  // Entry 3 replaces the first variable, title, and leaves the fallback in place.
  menu->actions()[3]->trigger();
  EXPECT_EQ(reported, QStringLiteral("{{ relative_path }} - {{ absolute_path || program }}"));
  menu.reset(field.tokenMenu(token));
  menu->actions().last()->trigger();
  EXPECT_EQ(reported, QStringLiteral("{{ relative_path }} - {{ absolute_path }}"));
  menu.reset(field.tokenMenu(token));
  EXPECT_FALSE(titles(menu.get()).contains(QStringLiteral("Remove Fallbacks")));

  // Written into the token directly to get a chain of all four variables. Nothing is left to fall
  // back to, so the submenu goes away altogether.
  token->expression = QStringLiteral("title || program || relative_path || absolute_path");
  menu.reset(field.tokenMenu(token));
  EXPECT_FALSE(titles(menu.get()).contains(QStringLiteral("Fall Back To")));

  // Typing a variable's name and Return adds a token; Backspace in the empty editor removes one.
  QTest::keyClicks(field.editor(), QStringLiteral(" Title"));
  QTest::keyClick(field.editor(), Qt::Key_Return);
  EXPECT_TRUE(reported.endsWith(QStringLiteral("{{ title }}")));
  QTest::keyClick(field.editor(), Qt::Key_Backspace);
  // The token before it now ends in absolute_path, so this ending can disappear only if the added
  // token is gone.
  EXPECT_FALSE(reported.endsWith(QStringLiteral("{{ title }}")));
}

// Backspace takes a token whole but text a character at a time: one key took a whole phrase.
TEST(TemplateTokens, BackspaceOnTextTakesOneCharacter) {
  QString reported;
  TemplateTokenField field(QStringLiteral("{{ title }} on host"), [&](const QString& t) { reported = t; });
  // The editor is empty, so Backspace reaches into the piece before it: the text comes back into
  // the editor without its last character, ready for more typing. Return then makes it a piece
  // again.
  QTest::keyClick(field.editor(), Qt::Key_Backspace);
  EXPECT_EQ(field.editor()->text(), QStringLiteral(" on hos"));
  QTest::keyClick(field.editor(), Qt::Key_Return);
  EXPECT_EQ(reported, QStringLiteral("{{ title }} on hos"));
  EXPECT_TRUE(field.editor()->text().isEmpty());
  field.setTemplate(QStringLiteral("x{{ title }}"));
  QTest::keyClick(field.editor(), Qt::Key_Backspace);
  EXPECT_EQ(reported, QStringLiteral("x"));
  // Only the token was taken. The "x" before it stays a piece and isn't drawn into the editor by
  // the same key.
  EXPECT_TRUE(field.editor()->text().isEmpty());
  // A character outside the first plane goes whole, not as half of its surrogate pair.
  field.setTemplate(QStringLiteral("{{ title }} ok \U0001F600"));
  QTest::keyClick(field.editor(), Qt::Key_Backspace);
  EXPECT_EQ(field.editor()->text(), QStringLiteral(" ok "));
}

// The comma ends what is typed, as Return does, also while the completion list is open and has
// the keys: it went into the text instead.
TEST(TemplateTokens, ACommaEndsThePieceWhileCompletionsShow) {
  QString reported;
  TemplateTokenField field(QString(), [&](const QString& t) { reported = t; });
  field.resize(500, 30);
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  field.activateWindow();
  field.editor()->setFocus();
  QAbstractItemView* popup = field.editor()->completer()->popup();
  // The field isn't reset between rows, so what is reported grows and the rows must run in this
  // order. "ab" stays text although it begins absolute_path: a completion merely listed isn't
  // taken, while "pr" becomes program because Down chose it.
  const struct {
    const char* typed;
    bool down;  // a completion chosen in the list
    const char* reported;
  } cases[] = {{"Title", false, "{{ title }}"}, {"ab", false, "{{ title }}ab"}, {"pr", true, "{{ title }}ab{{ program }}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QTest::keyClicks(field.editor(), QLatin1String(c.typed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
    if (c.down) QTest::keyClick(popup, Qt::Key_Down);
    // Sent to the popup, which has the keys while it is open. The comma itself must appear neither
    // in the template nor in the editor.
    QTest::keyClick(popup, ',');
    QApplication::processEvents();
    EXPECT_EQ(reported, QLatin1String(c.reported));
    EXPECT_EQ(field.editor()->text(), QString());
    EXPECT_FALSE(popup->isVisible());
  }
}

// A template pasted in, or a placeholder typed to its closing braces, shows as tokens at once,
// as it would when the field is next made: it stayed plain text until the window was reopened.
TEST(TemplateTokens, APastedTemplateShowsAsTokensAtOnce) {
  QString reported;
  TemplateTokenField field(QStringLiteral("on "), [&](const QString& t) { reported = t; });
  // The second row continues from the first one's result. The outer spaces are set right in both,
  // while "title||program" is kept without inner ones.
  const struct {
    const char* pasted;  // through the clipboard; else typed
    const char* typed;
    QStringList pieces;
    const char* reported;
  } cases[] = {
      {"{{ relative_path }} - {{title||program}}", nullptr,
       {"'on '", "[Relative Path]", "' - '", "[Title \u2225 Program]"},
       "on {{ relative_path }} - {{ title||program }}"},
      {nullptr, " {{path}}", {"'on '", "[Relative Path]", "' - '", "[Title \u2225 Program]", "' '", "[Relative Path]"},
       "on {{ relative_path }} - {{ title||program }} {{ path }}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted ? c.pasted : c.typed);
    if (c.pasted) {
      QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
      field.editor()->paste();
    } else {
      QTest::keyClicks(field.editor(), QString::fromUtf8(c.typed));
    }
    EXPECT_EQ(shown(field.content()), c.pieces);
    // Counts the bracketed pieces, the tokens; no text in these rows holds a bracket of its own.
    EXPECT_EQ(field.chips().size(), size_t(c.pieces.filter(QStringLiteral("[")).size()));
    EXPECT_EQ(reported, QString::fromUtf8(c.reported));
    EXPECT_TRUE(field.editor()->text().isEmpty());
  }
  // An unterminated placeholder waits in the editor; once ended it is text, as it reads back.
  QApplication::clipboard()->setText(QStringLiteral(" {{ title"));
  field.editor()->paste();
  EXPECT_EQ(field.editor()->text(), QStringLiteral(" {{ title"));
  QTest::keyClick(field.editor(), Qt::Key_Return);
  EXPECT_EQ(shown(field.content()).last(), QStringLiteral("'{{ title'"));
  // The rule behind this test: the pieces the field holds are the ones that parsing its reported
  // template would give.
  EXPECT_EQ(shown(field.content()), shown(TemplateTokens::parse(reported)));
}

}  // namespace
}  // namespace orvanel
