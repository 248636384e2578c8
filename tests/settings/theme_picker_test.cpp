// The theme picker and its cards: how each way of leaving leaves the scheme and the stored
// choice, the filter and search, the arrows, the menus, and the miniature terminal by pixel.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>

#include "model/actions.hpp"
#include "settings/settings_style.hpp"
#include "settings/theme_card.hpp"
#include "settings/theme_picker.hpp"
#include "settings_fixture.hpp"

namespace orvanel {
namespace {

struct PickerTest : testing::SettingsFixture {
  // Opens a picker over the scheme in force, as the model's flag does.
  ThemePickerView& open() {
    model->setThemePickerVisible(true);
    picker = std::make_unique<ThemePickerView>(*model, [this] { ++refocused; });
    show(*picker, {900, 760});
    return *picker;
  }
  ColorScheme custom(const QString& name, bool dark = true) {
    ColorScheme s = prebuilt(QStringLiteral("Nord"));
    s.name = name;
    s.isDark = dark;
    s.source = SchemeSource::custom;
    return s;
  }
  std::unique_ptr<ThemePickerView> picker;
  int refocused = 0;
};

TEST_F(PickerTest, EveryWayOfLeavingSetsSchemeStoreAndFocusAsTold) {
  const auto& list = ColorScheme::prebuilt();
  // The scheme left in force, by index of the prebuilt list: 3 was in force at opening, 5 is
  // highlighted and previewed by the arrows.
  const struct {
    const char* way;
    std::function<void(PickerTest&, ThemePickerView&)> act;
    size_t inForce;
    bool stores;
    bool focusBack;
  } cases[] = {
      {"Return", [](PickerTest&, ThemePickerView& p) { QTest::keyClick(p.searchField(), Qt::Key_Return); }, 5, true, true},
      {"click on a card", [](PickerTest&, ThemePickerView& p) { QTest::mouseClick(p.cards()[7], Qt::LeftButton); }, 7,
       true, true},
      {"Escape", [](PickerTest&, ThemePickerView& p) { QTest::keyClick(p.searchField(), Qt::Key_Escape); }, 3, true, true},
      {"click outside the panel",
       [](PickerTest&, ThemePickerView& p) { QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(4, 4)); }, 3, true, true},
      {"Return on an empty list",
       [](PickerTest&, ThemePickerView& p) {
         QTest::keyClicks(p.searchField(), QStringLiteral("zzqqxx"));
         QTest::keyClick(p.searchField(), Qt::Key_Return);
       },
       3, true, true},
      {"Edit a copy", [](PickerTest&, ThemePickerView& p) { p.editCopy(p.results()[5]); }, 5, false, false},
      {"new-theme button", [](PickerTest&, ThemePickerView& p) { QTest::mouseClick(p.newThemeButton(), Qt::LeftButton); },
       5, false, false},
      {"the view.theme action",
       [](PickerTest& t, ThemePickerView&) {
         ActionHost host;
         Actions::action(QStringLiteral("view.theme"))->run(*t.model, host);
       },
       5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    model->setThemeStudioSeed(std::nullopt);
    model->applyColorScheme(list[3]);
    settings->setValue(QStringLiteral("colorScheme"), QStringLiteral("before"));
    refocused = 0;
    ThemePickerView& p = open();
    EXPECT_EQ(p.selectedIndex(), 3);
    p.moveSelection(1);
    p.moveSelection(1);
    ASSERT_EQ(model->colorScheme(), list[5]);
    c.act(*this, p);
    EXPECT_EQ(model->colorScheme().name, list[c.inForce].name);
    EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), c.stores ? list[c.inForce].name : QStringLiteral("before"));
    EXPECT_FALSE(model->isThemePickerVisible());
    EXPECT_EQ(refocused, c.focusBack ? 1 : 0);
  }
}

TEST_F(PickerTest, FilterAndSearchKeepSchemesInOrderAndResetTheHighlightWithoutApplying) {
  model->setUserSchemes({custom(QStringLiteral("Mine light"), false), custom(QStringLiteral("Mine dark"))});
  model->applyColorScheme(prebuilt(QStringLiteral("Nord")));
  ThemePickerView& p = open();
  QSignalSpy applied(model.get(), &AppModel::colorSchemeApplied);
  for (const auto filter : {ThemePickerView::Filter::dark, ThemePickerView::Filter::light, ThemePickerView::Filter::all}) {
    p.moveSelection(1);
    applied.clear();
    p.setFilter(filter);
    EXPECT_EQ(p.selectedIndex(), 0);
    EXPECT_EQ(applied.count(), 0);
    size_t expected = 0;
    for (const auto* src : {&ColorScheme::prebuilt(), &model->userSchemes()})
      for (const ColorScheme& s : *src)
        expected += filter == ThemePickerView::Filter::all || s.isDark == (filter == ThemePickerView::Filter::dark);
    const auto results = p.results();
    EXPECT_EQ(results.size(), expected);
    for (const ColorScheme& s : results) {
      if (filter != ThemePickerView::Filter::all) {
        EXPECT_EQ(s.isDark, filter == ThemePickerView::Filter::dark) << s.name.toStdString();
      }
    }
    // The footer counts the cards.
    EXPECT_EQ(p.cards().size(), results.size());
    EXPECT_EQ(p.countLabel()->text(), QString::number(results.size()) + QStringLiteral(" themes"));
  }
  EXPECT_EQ(p.results().back().name, QStringLiteral("Mine dark"));

  // Spaces only keep everything; typing moves the highlight to the first result and applies nothing.
  QTest::keyClicks(p.searchField(), QStringLiteral("   "));
  EXPECT_EQ(p.results().size(), ColorScheme::prebuilt().size() + 2);
  p.searchField()->clear();
  applied.clear();
  const ColorScheme inForce = model->colorScheme();
  QTest::keyClicks(p.searchField(), QStringLiteral("mine d"));
  ASSERT_EQ(p.results().size(), 1u);
  EXPECT_EQ(p.selectedIndex(), 0);
  EXPECT_EQ(applied.count(), 0);
  EXPECT_EQ(model->colorScheme(), inForce);
  QTest::keyClick(p.searchField(), Qt::Key_Return);
  EXPECT_EQ(model->colorScheme().name, QStringLiteral("Mine dark"));
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Mine dark"));
}

// The cards of a search are made while the picker is on screen: the list must still grow to hold
// them, not keep the height of the cards it had before (a single result was cut to a sliver).
TEST_F(PickerTest, TheListShowsEveryCardOfANarrowedSearchWhole) {
  ThemePickerView& p = open();
  for (const char* query : {"nord", "", "so", "zzqqxx", "kel"}) {
    SCOPED_TRACE(query);
    p.searchField()->setText(QLatin1String(query));
    QCoreApplication::processEvents();
    const QWidget* viewport = p.cards().empty() ? nullptr : p.cards().front()->parentWidget()->parentWidget();
    for (size_t i = 0; i < std::min<size_t>(p.cards().size(), 3); ++i) {
      const ThemeCardView* card = p.cards()[i];
      EXPECT_TRUE(card->isVisible()) << i;
      const QRect shown(card->mapTo(viewport, QPoint(0, 0)), card->size());
      EXPECT_TRUE(viewport->rect().contains(shown)) << i << ": card at " << shown.y() << "+" << shown.height()
                                                     << " in a list " << viewport->height() << " high";
    }
  }
}

TEST_F(PickerTest, MatchingIsInOrderPerWordIgnoringCase) {
  const struct {
    const char* query;
    const char* name;
    bool matches;
  } cases[] = {{"", "Nord", true},           {"NRD", "Nord", true},         {"dron", "Nord", false},
               {"so da", "Solarized Dark", true}, {"so x", "Solarized Dark", false}, {"\t ", "Kel", true}};
  for (const auto& c : cases)
    EXPECT_EQ(schemeNameMatches(QLatin1String(c.query), QLatin1String(c.name)), c.matches) << c.query << " / " << c.name;
  // As in the command bar: a name imported from a file named in decomposed form is found by the
  // composed letter and the other way round, and an input method's ideographic space parts words.
  const struct {
    const char16_t* query;
    const char16_t* name;
    bool matches;
  } unicode[] = {{u"café", u"Café Noir", true},
                 {u"café", u"Café Noir", true},
                 {u"café", u"Cafe Noir", false},
                 {u"Ärg", u"ärger", true},
                 {u"so　da", u"Solarized Dark", true},
                 {u"　", u"Kel", true}};
  for (const auto& c : unicode) {
    const QString query = QString::fromUtf16(c.query);
    const QString name = QString::fromUtf16(c.name);
    EXPECT_EQ(schemeNameMatches(query, name), c.matches) << query.toStdString() << " / " << name.toStdString();
  }
}

TEST_F(PickerTest, ArrowsClampAtBothEndsAndPreviewAgain) {
  ThemePickerView& p = open();
  QSignalSpy applied(model.get(), &AppModel::colorSchemeApplied);
  QTest::keyClick(p.searchField(), Qt::Key_Up);
  EXPECT_EQ(p.selectedIndex(), 0);
  EXPECT_EQ(applied.count(), 1);
  const int last = static_cast<int>(p.results().size()) - 1;
  for (int i = 0; i < last + 3; ++i) QTest::keyClick(p.searchField(), Qt::Key_Down);
  EXPECT_EQ(p.selectedIndex(), last);
  EXPECT_EQ(model->colorScheme(), p.results().back());
  EXPECT_TRUE(p.cards().back()->isSelected());
  EXPECT_TRUE(model->isThemePickerVisible());
}

// A click on the panel where nothing takes the keyboard leaves it in the search field: the filter
// segments, the gaps of the list and the footer once took it, and the arrows, Return and typing
// then went nowhere.
TEST_F(PickerTest, ClicksOnThePanelLeaveTheKeysWithTheSearchField) {
  ThemePickerView& p = open();
  p.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
  ASSERT_EQ(QApplication::focusWidget(), p.searchField());
  const struct {
    const char* where;
    QWidget* widget;
    QPoint at;
  } clicks[] = {
      {"Dark segment", p.filterButton(ThemePickerView::Filter::dark), {10, 10}},
      {"gap above the first card", p.cards().front()->parentWidget(), {4, 4}},
      {"footer", p.countLabel()->parentWidget(), {2, 2}},
      {"All segment", p.filterButton(ThemePickerView::Filter::all), {10, 10}},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.where);
    ASSERT_NE(c.widget, nullptr);
    QTest::mouseClick(c.widget, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(QApplication::focusWidget(), p.searchField());
    const int before = p.selectedIndex();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(p.selectedIndex(), before + 1);
  }
  EXPECT_EQ(p.filter(), ThemePickerView::Filter::all);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("nord"));
  EXPECT_EQ(p.searchField()->text(), QStringLiteral("nord"));
}

TEST_F(PickerTest, OpeningOnAUserSchemeHighlightsItsCardAndHoverPreviews) {
  model->setUserSchemes({custom(QStringLiteral("Mine"))});
  model->applyColorScheme(model->userSchemes()[0]);
  ThemePickerView& p = open();
  const auto n = ColorScheme::prebuilt().size();
  EXPECT_EQ(p.selectedIndex(), static_cast<int>(n));
  EXPECT_EQ(p.cards()[n]->tags(), (QStringList{QStringLiteral("Dark"), QStringLiteral("CUSTOM"), QStringLiteral("CURRENT")}));
  EXPECT_EQ(p.cards()[0]->tags(), (QStringList{QStringLiteral("Dark")}));

  // The pointer moving over a card previews it; leaving the panel keeps it.
  QTest::mouseMove(p.cards()[n - 1], QPoint(40, 20));
  EXPECT_EQ(p.selectedIndex(), static_cast<int>(n - 1));
  EXPECT_EQ(model->colorScheme(), ColorScheme::prebuilt()[n - 1]);
  QTest::mouseMove(&p, QPoint(3, 3));
  EXPECT_EQ(model->colorScheme(), ColorScheme::prebuilt()[n - 1]);
  // "CURRENT" stays on the card in force at opening.
  EXPECT_TRUE(p.cards()[n]->tags().contains(QStringLiteral("CURRENT")));
}

TEST_F(PickerTest, MenusOfferEditingAndDeleteOnlyForTheUsersSchemes) {
  model->setUserSchemes({custom(QStringLiteral("Mine"))});
  ThemePickerView& p = open();
  auto titles = [&](const ColorScheme& s) {
    std::unique_ptr<QMenu> menu(p.contextMenu(s));
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  EXPECT_EQ(titles(ColorScheme::kel()), QStringList{QStringLiteral("Edit a copy")});
  EXPECT_EQ(titles(model->userSchemes()[0]), (QStringList{QStringLiteral("Edit a copy"), QStringLiteral("Edit"),
                                                          QStringLiteral("-"), QStringLiteral("Delete")}));
  // Delete leaves the picker open with one card fewer.
  std::unique_ptr<QMenu> menu(p.contextMenu(model->userSchemes()[0]));
  menu->actions().last()->trigger();
  EXPECT_TRUE(model->isThemePickerVisible());
  EXPECT_EQ(p.cards().size(), ColorScheme::prebuilt().size());
}

// Deleting the scheme that was in force at opening puts "Kel" in force and stores it; leaving the
// picker afterwards must not bring the deleted scheme back on every pane and into the settings.
TEST_F(PickerTest, LeavingAfterDeletingTheSchemeInForceKeepsTheDefault) {
  const struct {
    const char* way;
    std::function<void(ThemePickerView&)> leave;
  } ways[] = {
      {"Escape", [](ThemePickerView& p) { QTest::keyClick(p.searchField(), Qt::Key_Escape); }},
      {"click outside the panel", [](ThemePickerView& p) { QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(4, 4)); }},
      {"Return on an empty list",
       [](ThemePickerView& p) {
         QTest::keyClicks(p.searchField(), QStringLiteral("zzqqxx"));
         QTest::keyClick(p.searchField(), Qt::Key_Return);
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    model->setUserSchemes({custom(QStringLiteral("Mine")), custom(QStringLiteral("Other"))});
    model->applyColorScheme(model->userSchemes()[0]);
    settings->setValue(QStringLiteral("colorScheme"), QStringLiteral("Mine"));
    ThemePickerView& p = open();
    std::unique_ptr<QMenu> menu(p.contextMenu(model->userSchemes()[0]));
    menu->actions().last()->trigger();
    ASSERT_EQ(model->colorScheme().name, QStringLiteral("Kel"));
    EXPECT_TRUE(p.cards().front()->tags().contains(QStringLiteral("CURRENT")));
    w.leave(p);
    EXPECT_FALSE(model->isThemePickerVisible());
    EXPECT_EQ(model->colorScheme().name, QStringLiteral("Kel"));
    EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Kel"));
  }
  // Deleting another scheme leaves the one in force at opening to go back to.
  model->setUserSchemes({custom(QStringLiteral("Mine")), custom(QStringLiteral("Other"))});
  model->applyColorScheme(model->userSchemes()[0]);
  ThemePickerView& p = open();
  p.moveSelection(-1);
  std::unique_ptr<QMenu> menu(p.contextMenu(model->userSchemes()[1]));
  menu->actions().last()->trigger();
  QTest::keyClick(p.searchField(), Qt::Key_Escape);
  EXPECT_EQ(model->colorScheme().name, QStringLiteral("Mine"));
  EXPECT_EQ(stored(QStringLiteral("colorScheme")).toString(), QStringLiteral("Mine"));
}

TEST_F(PickerTest, EditACopyNamesItFreshAndOpensTheStudio) {
  ThemePickerView& p = open();
  p.editCopy(prebuilt(QStringLiteral("Nord")));
  ASSERT_TRUE(model->themeStudioSeed());
  EXPECT_EQ(model->themeStudioSeed()->name, QStringLiteral("Nord copy"));
  EXPECT_EQ(model->themeStudioSeed()->source, SchemeSource::custom);
  EXPECT_FALSE(model->isThemePickerVisible());
  model->setUserSchemes({custom(QStringLiteral("Nord copy"))});
  p.editCopy(prebuilt(QStringLiteral("Nord")));
  EXPECT_EQ(model->themeStudioSeed()->name, QStringLiteral("Nord copy 2"));
}

// ---------------------------------------------------------------------------------------------

QImage render(const ColorScheme& s, QSize size = {260, 80}) {
  MiniTerminalPreview view(s);
  view.resize(size.width(), view.height());
  QImage image(view.size(), QImage::Format_RGB32);
  image.fill(Qt::magenta);
  view.render(&image);
  return image;
}

TEST(MiniTerminal, StripSelectionAndUnreadableColoursByPixel) {
  ColorScheme s = ColorScheme::kel();
  for (int i = 0; i < 16; ++i) s.ansi[static_cast<size_t>(i)] = QColor::fromHsv(i * 22, 255, 200 + i * 3).name();
  s.cursor = QStringLiteral("#ff00ff");
  s.selectionBackground = QStringLiteral("#00ff00");
  s.background = QStringLiteral("#fff");  // not six digits: drawn black
  const QImage image = render(s);
  const double inset = MiniTerminalPreview::kInset;

  EXPECT_EQ(image.pixel(static_cast<int>(inset) - 3, image.height() / 2) & 0xffffff, 0u);

  // The strip: sixteen swatches 8 wide, 1.5 apart, in index order, then the cursor block.
  const int stripMid = image.height() - static_cast<int>(inset) - 5;
  for (int i = 0; i < 16; ++i) {
    const int x = static_cast<int>(inset + i * 9.5 + 4);
    EXPECT_EQ(image.pixel(x, stripMid) & 0xffffff, QColor(s.ansi[static_cast<size_t>(i)]).rgb() & 0xffffff) << i;
  }
  EXPECT_EQ(image.pixel(static_cast<int>(inset + 16 * 9.5 + 3 + 2), stripMid) & 0xffffff, 0xff00ffu);

  // Only " cp -r " on the third row is filled with the selection colour.
  QRect green;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xffffff) == 0x00ff00u) green |= QRect(x, y, 1, 1);
  ASSERT_FALSE(green.isEmpty());
  const QFontMetricsF m(SettingsStyle::monospace(9));
  const double rowTop = inset + 2 * (m.height() + 2);
  EXPECT_GE(green.top(), rowTop - 1);
  EXPECT_LE(green.bottom(), rowTop + m.height() + 1);
  EXPECT_NEAR(green.left(), inset + m.horizontalAdvance(QStringLiteral("error: no tty ")), 1.5);
  EXPECT_NEAR(green.width(), m.horizontalAdvance(MiniTerminal::kSelectedPiece), 1.5);
}

TEST(MiniTerminal, SchemesDifferingInSelectionTextDifferOnlyThere) {
  ColorScheme a = ColorScheme::kel();
  ColorScheme b = a;
  b.selectionForeground = QStringLiteral("#12ab34");
  const QImage ia = render(a), ib = render(b);
  const QFontMetricsF m(SettingsStyle::monospace(9));
  const double rowTop = MiniTerminalPreview::kInset + 2 * (m.height() + 2);
  int differing = 0;
  for (int y = 0; y < ia.height(); ++y)
    for (int x = 0; x < ia.width(); ++x)
      if (ia.pixel(x, y) != ib.pixel(x, y)) {
        ++differing;
        EXPECT_TRUE(y >= rowTop - 1 && y <= rowTop + m.height() + 1) << x << "," << y;
      }
  EXPECT_GT(differing, 0);
}

}  // namespace
}  // namespace orvanel
