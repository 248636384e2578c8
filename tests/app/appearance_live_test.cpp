// Appearance changes reach every live pane: two real shells on real ptys, drawn headless.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "live_support.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

// A name that is not in the list falls back to the Kel scheme without failing the test, so a
// misspelt name would have the caller wait for Kel's colours.
const ColorScheme& prebuiltNamed(const QString& name) {
  for (const ColorScheme& s : ColorScheme::prebuilt()) {
    if (s.name == name) return s;
  }
  return ColorScheme::kel();
}

class AppearanceLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppModel& model = LiveEnvironment::get().model();
    // The model is shared by the live tests, so the scheme is set here before the panes exist and
    // put back in TearDown.
    model.applyColorScheme(ColorScheme::kel());
    terminal_ = std::make_shared<TerminalItem>(QStringLiteral("T"));
    // Two columns of one pane each.
    auto columns = terminal_->columns();
    columns.push_back(PanelColumn{QUuid::createUuid(), {Panel{QUuid::createUuid()}}});
    terminal_->setColumns(columns);
    for (const QUuid& id : terminal_->panelIDs()) {
      auto session = LiveEnvironment::get().surfaces().session(id, terminal_);
      windows_.push_back(std::make_unique<PaneWindow>(session, QSize(480, 320)));
      sessions_.push_back(session);
    }
    // Both windows exist before the first wait, so the two shells start side by side. Text is sent
    // only after the prompt shows.
    for (auto& s : sessions_) {
      ASSERT_TRUE(waitFor([&] { return s->surface() != nullptr; }));
      ASSERT_TRUE(waitForPrompt(*s));
    }
  }
  void TearDown() override {
    LiveEnvironment::get().model().applyColorScheme(ColorScheme::kel());
    for (auto& s : sessions_) {
      LiveEnvironment::get().surfaces().take(s->panelID);
      // sessions_ holds its own reference, so the session still exists here after take().
      s->shutdown();
    }
  }
  static QImage grab(PanelSession& s) {
    return s.surfaceView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  static QRect cellRect(PanelSession& s, int row, int col) {
    const PanelSession::CellSize m = s.cellSize();
    // With padding 4 and cells of 8 by 16, row 2, column 0 starts at (4, 36) and its centre is (7,
    // 43). Rounding moves the edges by less than a pixel, which the centre tolerates.
    return QRectF(m.padding + m.width * col, m.padding + m.height * row, m.width, m.height).toRect();
  }
  // The pane's padding corner and the middle of a red-background cell (SGR 41) it printed.
  static std::pair<QRgb, QRgb> corners(PanelSession& s, int row) {
    // Both colours come from one grab, so they belong to the same frame.
    const QImage image = grab(s);
    return {image.pixel(1, 1) & 0xffffff, image.pixel(cellRect(s, row, 0).center()) & 0xffffff};
  }

  std::shared_ptr<TerminalItem> terminal_;
  std::vector<std::shared_ptr<PanelSession>> sessions_;
  // Declared last and so destroyed first: the windows go before the sessions they were built on.
  std::vector<std::unique_ptr<PaneWindow>> windows_;
};

TEST_F(AppearanceLiveTest, ChangingTheSchemeRepaintsEveryLivePane) {
  ASSERT_EQ(sessions_.size(), 2u);
  std::vector<int> rows;
  for (auto& s : sessions_) {
    // Column 0 of the printed row is a blank on red, so no glyph covers the pixel that is sampled.
    // The echoed command line is not equal to " X", so only the output row matches.
    s->sendText("printf '\\e[41m X \\e[0m\\n'\n");
    int row = -1;
    ASSERT_TRUE(waitFor([&] { return (row = rowEqualTo(s->visibleTextRows(), QStringLiteral(" X"))) >= 0; }));
    rows.push_back(row);
    std::pair<QRgb, QRgb> seen;
    // Kel's background and its ANSI red, seen first so that the later change is a real one.
    ASSERT_TRUE(waitFor([&] {
      return (seen = corners(*s, row)) == std::pair<QRgb, QRgb>{0x0f0d0e, 0xff1261};
    })) << std::hex
        << seen.first << " " << seen.second;
  }
  // Background from the pane's renderer, ANSI red from the core's theme: both change in both panes.
  for (const char* name : {"Dracula", "Solarized Light"}) {
    const ColorScheme& scheme = prebuiltNamed(QLatin1String(name));
    LiveEnvironment::get().model().applyColorScheme(scheme);
    // SGR 41 selects background colour 1, hence ansi[1].
    const std::pair<QRgb, QRgb> expected{ColorScheme::parse(scheme.background), ColorScheme::parse(scheme.ansi[1])};
    // Nothing is printed after the first loop, so the remembered rows still hold the red cells and
    // the new colours can only come from a repaint.
    for (size_t i = 0; i < sessions_.size(); ++i) {
      std::pair<QRgb, QRgb> seen;
      EXPECT_TRUE(waitFor([&] { return (seen = corners(*sessions_[i], rows[i])) == expected; }))
          << name << " pane " << i << std::hex << " saw " << seen.first << " " << seen.second;
    }
  }
}

TEST_F(AppearanceLiveTest, FontChangesReachEveryLivePaneAndItsGrid) {
  AppModel& model = LiveEnvironment::get().model();
  const float before = model.fontSize();
  std::vector<double> widths;
  std::vector<uint16_t> cols;
  for (auto& s : sessions_) {
    widths.push_back(s->cellSize().width);
    cols.push_back(s->lastCols());
  }
  // The size is capped at 72, so the sum checked below needs a starting size of 66 or less.
  model.adjustFontSize(6);
  for (size_t i = 0; i < sessions_.size(); ++i) {
    EXPECT_GT(sessions_[i]->cellSize().width, widths[i]);
    EXPECT_LT(sessions_[i]->lastCols(), cols[i]) << "the grid is recomputed";
  }
  EXPECT_EQ(KelEngine::fontSize, before + 6) << "panes that start later take it too";
  // Puts the shared model back for later tests. The column counts must return exactly, not just
  // grow.
  model.setFontSize(before);
  model.applyFont();
  for (size_t i = 0; i < sessions_.size(); ++i) EXPECT_EQ(sessions_[i]->lastCols(), cols[i]);
}

// Every window shows the chosen icon; `original` is the app's own.
TEST(AppIconLiveTest, WindowsFollowTheChoice) {
  AppModel& model = LiveEnvironment::get().model();
  const QString resources = AppBuild::resourcesPath();
  ASSERT_FALSE(appIconImage(AppIcon::kel, resources).isNull())
      << "icons beside the binary: " << resources.toStdString();
  QWidget window;
  window.show();
  QSignalSpy applied(&model, &AppModel::appIconApplied);
  // The repeated last choice must signal too, which makes four signals for three icons.
  for (AppIcon icon : {AppIcon::ultramarine, AppIcon::kel, AppIcon::original, AppIcon::original}) {
    model.setAppIcon(icon);
    // QImage equality depends on format, so both sides are converted alike, and the pixmap is
    // asked for at the file's own size to avoid scaling.
    const QImage file = appIconImage(icon, resources).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage shown =
        window.windowIcon().pixmap(file.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shown, file) << rawValue(icon).toStdString();
  }
  EXPECT_EQ(applied.count(), 4);
}

}  // namespace
}  // namespace orvanel
