// On an X server with real shells: the settings window's tabs, the theme picker over two live
// panes and the theme studio, photographed (build/artifacts) and probed by pixel. Moving through
// the picker recolours every pane; Escape gives back exactly the pixels from before.
#include <QColorDialog>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QScrollArea>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "live_support.hpp"
#include "settings/appearance_settings.hpp"
#include "settings/color_sampler.hpp"
#include "settings/settings_window.hpp"
#include "settings/text_settings.hpp"
#include "settings/theme_card.hpp"
#include "settings/theme_overlays.hpp"
#include "settings/theme_picker.hpp"
#include "settings/theme_studio.hpp"
#include "window/chrome_theme.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::waitFor;

// Reads pixels back from the X server and compares them with scheme colours or with an earlier
// grab. The tests share the one model of LiveEnvironment, which outlives them, so the fixtures
// reset its scheme and close terminals and overlays around each test. The picker fixture builds a
// main window with two live panes, and the tests there act through the model or the overlays and
// then poll until the screen follows. The last test leaves windows aside and answers the colour
// sampler over the session bus from within the same process.
int distance(QRgb a, QRgb b) {
  // Sums the differences of the three channels, from 0 to 765, without alpha. For example f88e91
  // against f08c91 gives 8 + 2 + 0 = 10, which is within a limit of 12.
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QImage grab(QWidget& w, const QString& name) {
  QApplication::processEvents();
  // Painting reaches the screen some time after the events are handled, so a grab made at once
  // could still show the old frame.
  QTest::qWait(250);
  // Taken from the screen and not with QWidget::grab, so it holds what the server really shows,
  // live panes included. One fixed format lets pixels of two grabs be compared for equality.
  const QImage image = w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QString dir = QStringLiteral(ORVANEL_BINARY_DIR) + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  EXPECT_TRUE(image.save(dir + QStringLiteral("/settings-") + name + QStringLiteral(".png")));
  return image;
}

class SettingsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running; on another platform the screen
    // grabs would mean nothing.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ChromeTheme::setStill(true);
    // The tests close their windows one after another, and the last one closed would otherwise ask
    // the application to quit.
    qApp->setQuitOnLastWindowClosed(false);
    // An earlier test may have left another scheme on the shared model.
    model().applyColorScheme(ColorScheme::kel());
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
};

TEST_F(SettingsX11Test, EachTabPhotographedAt620By520) {
  SettingsWindow window(model());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QStringList names{QStringLiteral("text"), QStringLiteral("appearance"), QStringLiteral("keys"), QStringLiteral("icon")};
  for (int i = 0; i < 4; ++i) {
    window.tabs()->setCurrentIndex(i);
    QWidget* tab = window.tabs()->currentWidget();
    const QImage image = grab(window, names[i]);
    // The image is in device pixels and the widget sizes are logical, so these comparisons hold at
    // a device pixel ratio of 1.
    EXPECT_EQ(image.width(), 620);
    EXPECT_EQ(tab->size(), QSize(620, 520));
    const QRect area(tab->mapTo(&window, QPoint(0, 0)), tab->size());
    // QRect::bottom() is top + height - 1, the last row inside. The tab thus reaches the window's
    // lower edge with no strip below it.
    EXPECT_EQ(area.bottom(), image.height() - 1);
    // Dark whatever the desktop: the tab's background near its bottom-right corner.
    const QRgb corner = image.pixel(area.right() - 30, area.bottom() - 3);
    EXPECT_LT(qGray(corner), 60) << names[i].toStdString();
    if (i == 0) {
      // The family list inside its section keeps the dark look too.
      QWidget* list = window.textTab()->familyList();
      EXPECT_LT(qGray(image.pixel(list->mapTo(&window, QPoint(list->width() - 40, list->height() - 8)))), 80);
    }
  }
  // The Salmon swatch, selected on a fresh start, is drawn in its colour.
  window.tabs()->setCurrentIndex(1);
  QWidget* salmon = window.appearanceTab()->presetSwatches()[0];
  const QImage image = grab(window, QStringLiteral("appearance-presets"));
  const QPoint centre = salmon->mapTo(&window, salmon->rect().center());
  // Compares with a small tolerance, so slight differences in how the colour reaches the screen
  // don't fail it.
  EXPECT_LT(distance(image.pixel(centre) & 0xffffff, 0xf88e91), 12);
}

class PickerX11Test : public SettingsX11Test {
 protected:
  void SetUp() override {
    SettingsX11Test::SetUp();
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
    // The callback returns the keys to the model's pane when an overlay closes, which the last
    // picker test relies on. The fixture never deletes this pointer and must not use it once
    // window_ is gone.
    overlays_ = new ThemeOverlays(model(), *window_->content(), [this] { window_->paneGrid()->focusModelPane(); });
    window_->resize(1100, 760);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    model().createTerminal();
    model().splitRightInSelected();
    // One terminal split once gives two tiles; the tests below count on exactly that number.
    ASSERT_TRUE(waitFor([&] { return window_->paneGrid()->tiles().size() == 2; }));
    QTest::qWait(1500);  // the shells' first frames
  }
  void TearDown() override {
    // The model remembers both overlays beyond the window's life. Cleared here, while the window
    // still exists, they can't open by themselves in the next test.
    model().setThemePickerVisible(false);
    model().setThemeStudioSeed(std::nullopt);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    window_.reset();
  }
  // A point low in each pane, away from the prompt, in window coordinates.
  std::vector<QPoint> paneProbes() const {
    std::vector<QPoint> out;
    for (PaneTile* tile : window_->paneGrid()->tiles()) {
      const QWidget* w = tile;
      // 30 from the right edge and 20 from the bottom, mapped to the window because the grabs
      // cover the whole window.
      out.push_back(w->mapTo(window_.get(), QPoint(w->width() - 30, w->height() - 20)));
    }
    return out;
  }
  std::unique_ptr<MainWindow> window_;
  ThemeOverlays* overlays_ = nullptr;
};

TEST_F(PickerX11Test, PreviewRecoloursEveryPaneAndEscapeRestoresThePixels) {
  // Grabbed before the picker opens; this image is what Escape has to bring back.
  const QImage before = grab(*window_, QStringLiteral("panes-before"));
  const auto probes = paneProbes();
  ASSERT_EQ(probes.size(), 2u);
  model().setThemePickerVisible(true);
  ASSERT_TRUE(waitFor([&] { return overlays_->picker() && overlays_->picker()->isVisible(); }, 3000));
  ThemePickerView& picker = *overlays_->picker();
  QTest::keyClick(picker.searchField(), Qt::Key_Down);
  QTest::keyClick(picker.searchField(), Qt::Key_Down);
  // The first result starts out selected, so two presses of Down lead to index 2. The model must
  // already hold that scheme, with no Return pressed.
  const ColorScheme shown = picker.results()[2];
  ASSERT_EQ(model().colorScheme(), shown);
  // The model changes at once but the panes repaint later, so the screen is polled. Both probes
  // have to match in the same grab, which rules out one pane lagging behind.
  ASSERT_TRUE(waitFor([&] {
    const QImage now = window_->screen()->grabWindow(window_->winId()).toImage();
    for (const QPoint& p : probes)
      if (distance(now.pixel(p) & 0xffffff, ColorScheme::color(shown.background).rgb() & 0xffffff) > 6) return false;
    return true;
  }, 5000));
  const QImage during = grab(*window_, QStringLiteral("picker"));
  // The panel: 480 wide, centred, its top 96 below the content's.
  const QPoint panelTop = picker.panel()->mapTo(window_.get(), QPoint(picker.panel()->width() / 2, 30));
  EXPECT_LT(qGray(during.pixel(panelTop)), 60);
  EXPECT_EQ(picker.panel()->width(), 480);

  QTest::keyClick(picker.searchField(), Qt::Key_Escape);
  EXPECT_EQ(model().colorScheme(), ColorScheme::kel());
  ASSERT_TRUE(waitFor([&] {
    const QImage now = window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint& p : probes)
      if (now.pixel(p) != before.pixel(p)) return false;
    return true;
  }, 5000));
  // Grabbed once more after a further wait, to show that the restored colours stay and weren't a
  // passing frame.
  const QImage after = grab(*window_, QStringLiteral("panes-after"));
  for (const QPoint& p : probes) EXPECT_EQ(after.pixel(p), before.pixel(p));
}

TEST_F(PickerX11Test, StudioPhotographedOverItsDraft) {
  ColorScheme seed = ColorScheme::prebuilt()[1];
  // The name has to be free in the model, since the copy begins with a built-in scheme's name.
  seed.name = model().uniqueSchemeName(seed.name + QStringLiteral(" copy"));
  seed.source = SchemeSource::custom;
  model().openThemeStudio(seed);
  ASSERT_TRUE(waitFor([&] { return overlays_->studio() && overlays_->studio()->isVisible(); }, 3000));
  ThemeStudioView& studio = *overlays_->studio();
  const QImage image = grab(*window_, QStringLiteral("studio"));
  EXPECT_EQ(studio.panel()->width(), 607);
  // The live preview shows the draft's background.
  QWidget* preview = studio.livePreview();
  const QPoint inPreview = preview->mapTo(window_.get(), QPoint(preview->width() - 12, preview->height() / 2));
  EXPECT_LT(distance(image.pixel(inPreview) & 0xffffff, ColorScheme::color(seed.background).rgb() & 0xffffff), 6);
  // The panes take on the draft too while the studio is open, not just its own preview. The probes
  // have to lie clear of the studio's panel for this.
  for (const QPoint& p : paneProbes())
    EXPECT_LT(distance(image.pixel(p) & 0xffffff, ColorScheme::color(seed.background).rgb() & 0xffffff), 6);
  // Another seed starts a fresh studio on it.
  ColorScheme other = ColorScheme::prebuilt()[2];
  other.name = model().uniqueSchemeName(other.name + QStringLiteral(" copy"));
  model().openThemeStudio(other);
  // Asked for again from the overlays: the reference taken above belongs to the earlier studio and
  // must not be used after the second seed.
  ASSERT_TRUE(overlays_->studio());
  EXPECT_EQ(overlays_->studio()->seed().name, other.name);
  EXPECT_EQ(overlays_->studio()->draft().background, other.background);
  overlays_->studio()->cancel();
  // The seed is cleared within cancel(), while the view itself goes away a little later, hence the
  // wait in the next check.
  EXPECT_FALSE(model().themeStudioSeed());
  EXPECT_TRUE(waitFor([&] { return !overlays_->studio(); }, 2000));
}

TEST_F(PickerX11Test, EveryShowingStartsAFreshPicker) {
  model().setThemePickerVisible(true);
  ASSERT_TRUE(overlays_->picker());
  // Leaves a search text and a filter behind on purpose; a picker that was merely hidden and shown
  // again would still have both.
  QTest::keyClicks(overlays_->picker()->searchField(), QStringLiteral("nord"));
  overlays_->picker()->setFilter(ThemePickerView::Filter::light);
  QTest::keyClick(overlays_->picker()->searchField(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !overlays_->picker(); }, 2000));
  model().setThemePickerVisible(true);
  ASSERT_TRUE(overlays_->picker());
  EXPECT_EQ(overlays_->picker()->searchField()->text(), QString());
  EXPECT_EQ(overlays_->picker()->filter(), ThemePickerView::Filter::all);
  // The picker yields to the studio and does not come back by itself.
  overlays_->picker()->editCopy(ColorScheme::kel());
  EXPECT_TRUE(waitFor([&] { return !overlays_->picker() && overlays_->studio(); }, 2000));
  overlays_->studio()->cancel();
  // editCopy had taken the picker down to make way for the studio, and closing the studio must not
  // set its flag again.
  EXPECT_FALSE(model().isThemePickerVisible());
}

// Closed by its chord or by Escape, the picker and the studio give the keys back to the pane that
// had them: hiding alone would pass them to the next widget in the chain or to none.
TEST_F(PickerX11Test, ClosingGivesTheKeysBackToThePaneTheyCameFrom) {
  // Without an active window QApplication::focusWidget() is null, and the focus checks below
  // couldn't succeed.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto terminal = model().selectedTerminal();
  ASSERT_TRUE(terminal);
  // Read before the host is given the focus, so the test counts on the split having left the right
  // pane, tile 1, as the focused one.
  const QUuid right = terminal->focusedPanelID();
  PanelHostView* host = window_->paneGrid()->tiles()[1]->host();
  ASSERT_TRUE(host);
  host->setFocus();
  ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == host; }));
  const std::function<void()> ways[] = {
      [&] { model().setThemePickerVisible(false); },  // as its chord does
      [&] { QTest::keyClick(overlays_->picker()->searchField(), Qt::Key_Escape); },
  };
  for (const auto& close : ways) {
    model().setThemePickerVisible(true);
    ASSERT_TRUE(waitFor([&] { return overlays_->picker() && overlays_->picker()->searchField()->hasFocus(); }, 3000));
    close();
    // No wait here or in the next two checks: the focus has to be back by the time the closing
    // call returns, so keys typed right after it go to the pane.
    EXPECT_FALSE(model().isThemePickerVisible());
    EXPECT_EQ(QApplication::focusWidget(), host) << "way " << (&close - ways);
    EXPECT_EQ(terminal->focusedPanelID(), right);
  }
  ColorScheme seed = ColorScheme::prebuilt()[1];
  seed.name = model().uniqueSchemeName(seed.name + QStringLiteral(" copy"));
  model().openThemeStudio(seed);
  ASSERT_TRUE(waitFor([&] { return overlays_->studio() && overlays_->studio()->isVisible(); }, 3000));
  overlays_->studio()->setFocus();
  ASSERT_TRUE(waitFor([&] { return overlays_->studio()->isAncestorOf(QApplication::focusWidget()); }));
  // Closed through the model and not with cancel(), so the way the studio went away must not
  // matter for the focus.
  model().setThemeStudioSeed(std::nullopt);
  EXPECT_EQ(QApplication::focusWidget(), host);
}

// ---------------------------------------------------------------------------------------------
// The screen sampler on a real session bus: a stand-in desktop portal answers PickColor the way
// the real one does, with a Response signal on the request's path.

class FakePortal final : public QDBusVirtualObject {
 public:
  // An empty answer plays the user who cancels the pick.
  explicit FakePortal(std::optional<QColor> answer) : answer_(answer) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves the message unhandled, so QtDBus answers it with an error and it
    // isn't counted as a call.
    if (message.member() != QLatin1String("PickColor")) return false;
    ++calls;
    // The request path is made from the caller's unique bus name without its colon and with dots
    // as underscores: ":1.42" becomes "1_42". Together with the caller's token this lets the
    // caller know the path before the reply comes.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const auto options = qdbus_cast<QVariantMap>(message.arguments().value(1));
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
    // The reply with the request's path goes out before the signal, the order in which a portal
    // answers.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    QVariantMap results;
    if (answer_) {
      // The colour travels as a structure of three doubles from 0 to 1: 51, 102 and 153 become
      // 0.2, 0.4 and 0.6.
      QDBusArgument color;
      color.beginStructure();
      color << answer_->redF() << answer_->greenF() << answer_->blueF();
      color.endStructure();
      results.insert(QStringLiteral("color"), QVariant::fromValue(color));
    }
    // Code 0 reports success and 1 a cancelled request, whose results then hold no colour.
    response << uint(answer_ ? 0 : 1) << results;
    connection.send(response);
    return true;
  }
  int calls = 0;

 private:
  std::optional<QColor> answer_;
};

TEST(ColorSamplerBus, PortalAnswersAndWithoutOneTheColourDialogSamples) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
  const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

  // No portal on the bus: the colour dialog comes up instead.
  {
    ColorSampler sampler;
    bool done = false;
    sampler.pick(nullptr, [&](std::optional<QColor>) { done = true; });
    ASSERT_TRUE(waitFor([] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QColorDialog*>(w) && w->isVisible()) return true;
      return false;
    }, 5000));
    // Dismissing the dialog must still run the callback; a caller waiting for an answer would
    // otherwise hang.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QColorDialog*>(w)) dialog->reject();
    EXPECT_TRUE(waitFor([&] { return done; }, 2000));
  }

  for (const std::optional<QColor> answer : {std::optional<QColor>(QColor(51, 102, 153)), std::optional<QColor>()}) {
    FakePortal portal(answer);
    // The object is registered before the name, so whoever finds the service also finds something
    // to answer.
    ASSERT_TRUE(bus.registerVirtualObject(path, &portal));
    ASSERT_TRUE(bus.registerService(service));
    ColorSampler sampler;
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // colour. A single optional couldn't tell a cancelled pick from one still pending.
    std::optional<std::optional<QColor>> got;
    sampler.pick(nullptr, [&](std::optional<QColor> c) { got = c; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(portal.calls, 1);
    if (answer) {
      ASSERT_TRUE(got->has_value());
      // 51, 102 and 153 are 33, 66 and 99 in hexadecimal, so the colour came through the doubles
      // without a rounding loss.
      EXPECT_EQ(kelHex(**got), QStringLiteral("#336699"));
    } else {
      EXPECT_FALSE(got->has_value());
    }
    // The next turn registers the same name and path again, and the portal object dies with this
    // one, so both are given up here.
    bus.unregisterService(service);
    bus.unregisterObject(path);
  }
}

}  // namespace
}  // namespace orvanel
