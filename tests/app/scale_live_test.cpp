// Panes on screens of different scale (the offscreen platform's set-up of three screens): a window
// moved from one to another draws and reports its cells at the new scale, fractional ones too.
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "live_support.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

QScreen* screenOfScale(qreal scale) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->devicePixelRatio() == scale) return screen;
  }
  return nullptr;
}

class ScreenScaleTest : public ::testing::TestWithParam<RendererBackend> {
 protected:
  void SetUp() override {
    LiveEnvironment::get().model().setRendererBackend(GetParam());
    single_ = screenOfScale(1);
    double_ = screenOfScale(2);
    quarter_ = screenOfScale(1.25);
    ASSERT_TRUE(single_ && double_ && quarter_) << "needs the offscreen platform's scaled screens";
  }
  void TearDown() override {
    if (session_) session_->shutdown();
    window_.reset();
    LiveEnvironment::get().model().setRendererBackend(RendererBackend::metal);
  }

  // Pixel rows y0 ..< y1 of the grab lit all the way from x0 to x1.
  static int inkRows(const QImage& image, int x0, int x1, int y0, int y1) {
    int rows = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height()); ++y) {
      bool lit = true;
      for (int x = x0; x < x1 && lit; ++x) lit = qGray(image.pixel(x, y)) > 200;
      rows += lit;
    }
    return rows;
  }

  QString shellPixels(const QString& tag) {
    session_->sendText("python3 -c \"import fcntl, struct; r, c, x, y = struct.unpack('4H', fcntl.ioctl(1, 0x5413, "
                       "bytes(8))); print('" + tag.toUtf8() + "', c, r, x, y)\"\n");
    QString seen;
    waitFor([&] {
      for (const QString& row : session_->visibleTextRows()) {
        // The whole line: it may be read while the shell is still writing it.
        if (row.startsWith(tag + QLatin1Char(' ')) && row.split(QLatin1Char(' ')).size() == 5) seen = row;
      }
      return !seen.isEmpty();
    });
    return seen;
  }

  // The pane in `window`, at `scale`: what the shell is told of its cells and what is drawn.
  void expectCellsAt(QWidget* window, double scale) {
    const bool gpu = GetParam() == RendererBackend::metal;
    ASSERT_TRUE(waitFor([&] { return session_->surfaceView()->devicePixelRatioF() == scale; }));
    const QString tag = QStringLiteral("at%1").arg(scale);
    session_->sendText("clear; printf '\\u2588\\u2588\\n\\e[9mii\\e[0m" + tag.toUtf8() + "\\n'\n");
    ASSERT_TRUE(waitFor([&] {
      const QStringList rows = session_->visibleTextRows();
      return rows.value(0) == QStringLiteral("\u2588\u2588") && rows.value(1) == QStringLiteral("ii") + tag;
    }));

    // What the shell is told: the cells' pixels at this scale.
    const PanelSession::CellSize cell = session_->cellSize();
    const QString expected = QStringLiteral("%1 %2 %3 %4 %5")
                                 .arg(tag)
                                 .arg(session_->lastCols())
                                 .arg(session_->lastRows())
                                 .arg(std::lround(session_->lastCols() * cell.width * scale))
                                 .arg(std::lround(session_->lastRows() * cell.height * scale));
    EXPECT_EQ(shellPixels(tag).toStdString(), expected.toStdString()) << "scale " << scale;

    // What is drawn: the block in the first row is one cell high in this scale's pixels, and the
    // struck-out letters below it show their line.
    // Read from the window as it shows the pane, not from a grab of the pane alone.
    const QPointF origin = QPointF(session_->surfaceView()->mapTo(window, QPoint(0, 0))) * scale;
    const int x0 = int(std::ceil(origin.x() + cell.padding * scale)) + 1;
    const int x1 = int(std::floor(origin.x() + (cell.padding + 2 * cell.width) * scale)) - 1;
    const int rowTop = int(std::lround(origin.y() + cell.padding * scale));
    const int cellPixels = int(std::lround(cell.height * scale));
    int block = 0, strike = 0;
    const bool drawn = waitFor([&] {
      const QImage image = window->grab().toImage();
      block = inkRows(image, x0, x1, rowTop - 2, rowTop + cellPixels + 2);
      strike = inkRows(image, x0, x1, rowTop + cellPixels + 2, rowTop + 2 * cellPixels);
      return block == cellPixels && strike >= 1;
    }, 5000);
    EXPECT_TRUE(drawn) << "scale " << scale << (gpu ? " gpu" : " cpu") << ": block " << block << " pixels high, cell "
                       << cellPixels << ", strikethrough " << strike;
  }

  SurfaceRegistry registry_;
  std::shared_ptr<PanelSession> session_;
  std::unique_ptr<PaneWindow> window_;
  QScreen* single_ = nullptr;
  QScreen* double_ = nullptr;
  QScreen* quarter_ = nullptr;
};

TEST_P(ScreenScaleTest, AWindowMovedToAScreenOfAnotherScaleRescalesItsPane) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  session_ = registry_.session(terminal->panelIDs().at(0), terminal);
  window_ = std::make_unique<PaneWindow>(session_, QSize(640, 400));
  // In the main window a pane sits beside the sidebar: at 1.25 its origin falls between pixels.
  window_->window->layout()->setContentsMargins(3, 3, 0, 0);
  window_->window->windowHandle()->setScreen(single_);
  ASSERT_TRUE(waitFor([&] { return session_->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session_));

  for (QScreen* screen : {double_, quarter_, single_}) {
    window_->window->windowHandle()->setScreen(screen);
    expectCellsAt(window_->window.get(), screen->devicePixelRatio());
  }
}

// A pane popped out of its tile moves into a window of its own, and back; a terminal not shown
// has its panes out of the window, which may move to another screen meanwhile. Such a view hears
// of no screen change: with the GPU renderer its text stayed at the old scale, too small or too big.
TEST_P(ScreenScaleTest, APaneMovedIntoAWindowOnAScreenOfAnotherScaleFollowsIt) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  session_ = registry_.session(terminal->panelIDs().at(0), terminal);
  window_ = std::make_unique<PaneWindow>(session_, QSize(640, 400));
  window_->window->windowHandle()->setScreen(single_);
  ASSERT_TRUE(waitFor([&] { return session_->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session_));
  PanelHostView* host = session_->hostView();

  QWidget floating;
  floating.setLayout(new QVBoxLayout);
  floating.layout()->setContentsMargins(0, 0, 0, 0);
  floating.resize(460, 300);
  floating.winId();
  floating.windowHandle()->setScreen(double_);
  floating.show();
  for (QWidget* into : {&floating, window_->window.get()}) {
    host->hide();
    host->setParent(nullptr);
    into->layout()->addWidget(host);
    host->show();
    expectCellsAt(into, into->screen()->devicePixelRatio());
  }
  host->hide();
  host->setParent(nullptr);
  window_->window->windowHandle()->setScreen(double_);
  window_->window->layout()->addWidget(host);
  host->show();
  expectCellsAt(window_->window.get(), 2);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ScreenScaleTest, ::testing::Values(RendererBackend::metal, RendererBackend::cpu),
                         [](const auto& info) { return info.param == RendererBackend::metal ? "Gpu" : "Software"; });

}  // namespace
}  // namespace orvanel
