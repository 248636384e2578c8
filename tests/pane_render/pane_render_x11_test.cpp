// Live panes in real windows on an X server with Mesa: the GPU renderer by default, the software
// renderer when chosen or when the GPU one cannot be made, both checked by pixels of screenshots.
#include <QBuffer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "live_support.hpp"
#include "pane/brightloom_renderer.hpp"
#include "capi/kel.h"
#include "pane/cpu_renderer.hpp"

namespace orvanel {
namespace {

// The sanitizers' allocators hold freed memory back on purpose (to catch uses after free), so
// what the process gives back cannot be measured under them.
#if defined(ORVANEL_SANITIZED)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

constexpr QRgb kRed = 0xff1261;     // ANSI 1 of the default scheme
constexpr QRgb kCursor = 0xf712ff;  // its cursor

struct LivePane {
  std::shared_ptr<PanelSession> session;
  std::unique_ptr<PaneWindow> window;
};

LivePane openPane(RendererBackend backend, QSize size = QSize(640, 360), QPoint at = QPoint(0, 0)) {
  AppModel& model = LiveEnvironment::get().model();
  model.setRendererBackend(backend);
  auto terminal = model.createTerminal();
  LivePane pane;
  pane.session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  pane.window = std::make_unique<PaneWindow>(pane.session, size);
  pane.window->window->move(at);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.window->window.get()));
  EXPECT_TRUE(waitFor([&] { return pane.session->surface() != nullptr; }));
  EXPECT_TRUE(waitForPrompt(*pane.session));
  return pane;
}

// Runs a command and waits for the line it ends with; the row of that line, or -1.
int run(PanelSession& s, const QString& command, const QString& lastLine) {
  s.sendText((command + QStringLiteral("\n")).toUtf8());
  int row = -1;
  waitFor([&] { return (row = rowEqualTo(s.visibleTextRows(), lastLine)) >= 0; });
  return row;
}

QImage shot(const LivePane& pane) {
  QWidget* w = pane.window->window.get();
  return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A pane of the GPU (k 0) or the software (k 1) renderer that ran `command` up to its last
// line, "drawn", on row `drawnRow`.
LivePane paneThatDrew(int k, const QString& command, int drawnRow) {
  LivePane pane = openPane(k == 0 ? RendererBackend::metal : RendererBackend::cpu);
  EXPECT_EQ(pane.session->brightloomRenderer() != nullptr, k == 0);
  EXPECT_EQ(run(*pane.session, command, QStringLiteral("drawn")), drawnRow);
  return pane;
}

QRectF cellIn(const LivePane& pane, int row, int col) {
  const PanelSession::CellSize c = pane.session->cellSize();
  const QRectF inView(c.padding + c.width * col, c.padding + c.height * row, c.width, c.height);
  const QPoint origin = pane.session->surfaceView()->mapTo(pane.window->window.get(), QPoint(0, 0));
  return inView.translated(origin);
}

QRgb pixel(const QImage& image, QPointF p) { return image.pixel(p.toPoint()) & 0xffffff; }

// Pixels that differ from `bg`: anti-aliased strokes of any colour.
int countInk(const QImage& image, const QRectF& area, QRgb bg) {
  int n = 0;
  const QRect r = area.toRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg)) > 60;
    }
  }
  return n;
}

int countNear(const QImage& image, const QRectF& area, QRgb want, int tolerance = 60) {
  int n = 0;
  const QRect r = area.toRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += std::abs(qRed(p) - qRed(want)) + std::abs(qGreen(p) - qGreen(want)) + std::abs(qBlue(p) - qBlue(want)) <
           tolerance;
    }
  }
  return n;
}

// The largest difference of one channel between two images of one size; 255 for sizes apart.
int largestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q))});
    }
  }
  return most;
}

void saveArtifact(const QImage& image, const QString& name) {
  const QString dir = QStringLiteral(ORVANEL_BINARY_DIR) + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  image.save(dir + QLatin1Char('/') + name);
}

// Waits until the probes show what they should, then answers the last screenshot.
QImage shotWhen(const LivePane& pane, const std::function<bool(const QImage&)>& ready) {
  QImage image;
  waitFor([&] { return ready(image = shot(pane)); }, 10000);
  return image;
}

class PaneRenderX11 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")); }
  void TearDown() override {
    BrightloomRenderer::makeHandle = bl_new;
    LiveEnvironment::get().model().setRendererBackend(RendererBackend::metal);
  }
};

TEST_F(PaneRenderX11, BothBackEndsDrawTheSameScreen) {
  const QString text = QStringLiteral("clear; printf '\\e[41m R \\e[42m G \\e[0m sel plain\\n'");
  const ColorScheme& kel = KelEngine::colorScheme;
  std::map<std::string, QRgb> seen[2];
  for (int k = 0; k < 2; ++k) {
    LivePane pane = openPane(k == 0 ? RendererBackend::metal : RendererBackend::cpu);
    PanelSession& s = *pane.session;
    ASSERT_EQ(s.brightloomRenderer() != nullptr, k == 0);
    ASSERT_EQ(run(s, text, QStringLiteral(" R  G  sel plain")), 0);
    // "sel" selected; the cursor waits after the prompt on row 1.
    kel_surface_selection_begin(s.surface(), 0, 7, 0, false);
    kel_surface_selection_update(s.surface(), 0, 9, true);
    s.render();
    const uint32_t cursor = kel_render_state_cursor(s.renderState());
    const int cursorRow = int(cursor & 0xffff), cursorCol = int(cursor >> 16);
    const std::map<std::string, QPointF> probes = {
        {"red", cellIn(pane, 0, 0).center()},
        {"green", cellIn(pane, 0, 3).center()},
        {"default", cellIn(pane, 0, 30).center()},
        {"selection", cellIn(pane, 0, 7).topLeft() + QPointF(1, 1)},
        {"cursor", cellIn(pane, cursorRow, cursorCol).center()},
    };
    const QImage image = shotWhen(pane, [&](const QImage& i) {
      return pixel(i, probes.at("selection")) == ColorScheme::parse(kel.selectionBackground) &&
             pixel(i, probes.at("cursor")) == kCursor;
    });
    saveArtifact(image, k == 0 ? QStringLiteral("same-screen-gpu.png") : QStringLiteral("same-screen-cpu.png"));
    for (const auto& [name, point] : probes) seen[k][name] = pixel(image, point);
    EXPECT_EQ(seen[k]["red"], kRed);
    EXPECT_EQ(seen[k]["green"], ColorScheme::parse(kel.ansi[2]));
    EXPECT_EQ(seen[k]["default"], ColorScheme::parse(kel.background));
    EXPECT_EQ(seen[k]["selection"], ColorScheme::parse(kel.selectionBackground));
    EXPECT_EQ(seen[k]["cursor"], kCursor);
    // Text in its colours: plain text in the foreground, selected text in the selection's.
    EXPECT_GT(countNear(image, cellIn(pane, 0, 11).united(cellIn(pane, 0, 15)), ColorScheme::parse(kel.foreground)), 5);
    EXPECT_GT(countNear(image, cellIn(pane, 0, 7).united(cellIn(pane, 0, 9)), ColorScheme::parse(kel.selectionForeground)),
              5);
    s.shutdown();
  }
  EXPECT_EQ(seen[0], seen[1]);
}

// Styled underlines in a colour of their own, and emoji (one with an acute its colour font lacks):
// the software renderer draws them as the GPU one does, the lines to the pixel (from each cell's
// bottom left: the two cell heights differ) and the emoji from the same colour font at its size.
TEST_F(PaneRenderX11, BothBackEndsDrawStyledUnderlinesAndEmojiAlike) {
  const QString text = QStringLiteral(
      "clear; printf '\\e[58;2;0;255;0m\\e[4:1m    \\e[4:2m    \\e[4:3m    \\e[4:4m    \\e[4:5m    \\e[0m|\\n"
      "\\U0001F600 \\U0001F1EB\\U0001F1F7 \\U0001F44D\\U0001F3FD \\U0001F600\\u0301\\n'; echo drawn");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  std::vector<QPoint> lines[2][20];
  QRect emoji[2][4];
  int coloured[2][4] = {};
  for (int k = 0; k < 2; ++k) {
    LivePane pane = openPane(k == 0 ? RendererBackend::metal : RendererBackend::cpu);
    PanelSession& s = *pane.session;
    ASSERT_EQ(s.brightloomRenderer() != nullptr, k == 0);
    ASSERT_EQ(run(s, text, QStringLiteral("drawn")), 2);
    // The emoji row can reach the window a frame after the underlines: each emoji has ink first.
    const auto emojiDrawn = [&](const QImage& i) {
      for (int e = 0; e < 4; ++e) {
        const QRect r = cellIn(pane, 1, 3 * e).united(cellIn(pane, 1, 3 * e + 1)).toRect();
        bool ink = false;
        for (int y = r.top(); y <= r.bottom() && !ink; ++y)
          for (int x = r.left(); x <= r.right() && !ink; ++x) ink = i.pixel(x, y) != i.pixel(r.left(), r.top());
        if (!ink) return false;
      }
      return true;
    };
    const QImage image = shotWhen(pane, [&](const QImage& i) {
      return countNear(i, cellIn(pane, 0, 19), 0x00ff00, 90) > 0 && emojiDrawn(i);
    });
    saveArtifact(image, k == 0 ? QStringLiteral("underlines-emoji-gpu.png") : QStringLiteral("underlines-emoji-cpu.png"));
    for (int c = 0; c < 20; ++c) {
      const QRect r = cellIn(pane, 0, c).toRect();
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (countNear(image, QRectF(x, y, 1, 1), 0x00ff00, 90)) lines[k][c].push_back({x - r.left(), r.bottom() - y});
    }
    for (int i = 0; i < 4; ++i) {
      const QRect r = cellIn(pane, 1, 3 * i).united(cellIn(pane, 1, 3 * i + 1)).toRect();
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
          const QRgb p = image.pixel(x, y);
          if (std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg)) > 60)
            emoji[k][i] |= QRect(x - r.left(), y - r.top(), 1, 1);
          coloured[k][i] += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 40;
        }
      }
    }
    s.shutdown();
  }
  for (int c = 0; c < 20; ++c) {
    EXPECT_FALSE(lines[0][c].empty()) << "column " << c;
    EXPECT_EQ(lines[1][c], lines[0][c]) << "column " << c;
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(coloured[1][i], coloured[0][i] / 2);
    EXPECT_NEAR(emoji[1][i].width(), emoji[0][i].width(), 2);
    EXPECT_NEAR(emoji[1][i].height(), emoji[0][i].height(), 2);
  }
}

// A strike-through, CJK text and a block cursor on an emoji: the software renderer draws them as
// the GPU one does, the line at the same height from the cell's middle and as thick, the CJK text
// about as heavy, and the emoji in its colours inside the cursor.
TEST_F(PaneRenderX11, BothBackEndsDrawStrikeThroughCjkAndTheCursorOnAnEmojiAlike) {
  const QString text = QStringLiteral(
      "clear; printf 'x\\e[31;9m    \\e[0m|\\n\\u4e2d\\u6587\\u5b57\\n\\U0001F600\\e[2D'; read -r line");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  std::set<int> strike[2];
  double cjk[2] = {};
  int yellow[2] = {};
  for (int k = 0; k < 2; ++k) {
    LivePane pane = openPane(k == 0 ? RendererBackend::metal : RendererBackend::cpu);
    PanelSession& s = *pane.session;
    ASSERT_EQ(s.brightloomRenderer() != nullptr, k == 0);
    ASSERT_EQ(run(s, text, QStringLiteral("x    |")), 0);
    const QImage image = shotWhen(pane, [&](const QImage& i) {
      return countNear(i, cellIn(pane, 0, 2), kRed, 90) > 0 &&
             pixel(i, cellIn(pane, 2, 1).topRight() + QPointF(-2, 2)) == kCursor;
    });
    saveArtifact(image, k == 0 ? QStringLiteral("strike-cjk-cursor-gpu.png")
                               : QStringLiteral("strike-cjk-cursor-cpu.png"));
    const int h = int(std::lround(s.cellSize().height));
    for (int c = 1; c <= 4; ++c) {
      const QRect r = cellIn(pane, 0, c).toRect();
      for (int y = r.top(); y <= r.bottom(); ++y)
        if (countNear(image, QRectF(r.left() + 1, y, r.width() - 2, 1), kRed, 90) >= r.width() - 3)
          strike[k].insert(r.bottom() - y - h / 2);
    }
    const QRect row = cellIn(pane, 1, 0).united(cellIn(pane, 1, 5)).toRect();
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.left(); x <= row.right(); ++x) cjk[k] += (qGreen(image.pixel(x, y)) - qGreen(bg)) / 255.0;
    const QRect emoji = cellIn(pane, 2, 0).united(cellIn(pane, 2, 1)).toRect();
    for (int y = emoji.top(); y <= emoji.bottom(); ++y)
      for (int x = emoji.left(); x <= emoji.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        yellow[k] += qRed(p) > 120 && qGreen(p) > 120 && qBlue(p) < 100;
      }
    s.sendText(QByteArray("\n"));
    s.shutdown();
  }
  EXPECT_FALSE(strike[0].empty());
  EXPECT_EQ(strike[1], strike[0]);
  EXPECT_GT(cjk[0], 20);
  EXPECT_NEAR(cjk[1] / cjk[0], 1.0, 0.1) << cjk[1] << " against " << cjk[0];
  EXPECT_GT(yellow[0], 20);
  EXPECT_GT(yellow[1], yellow[0] * 3 / 4);
}

// A block cursor on an underlined, struck-through letter with a mark: both back ends draw the
// letter, its mark and both lines in the cursor's text colour, the lines at the same heights from
// the cell's bottom (the two cell heights differ).
TEST_F(PaneRenderX11, BothBackEndsDrawTheMarksAndLinesUnderABlockCursorAlike) {
  const QString text = QStringLiteral("clear; printf 'x\\e[4;9mu\\u0301\\e[0mx\\e[2D'; read -r line");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  std::set<int> underline[2], strike[2];
  int accent[2] = {};
  for (int k = 0; k < 2; ++k) {
    LivePane pane = openPane(k == 0 ? RendererBackend::metal : RendererBackend::cpu);
    PanelSession& s = *pane.session;
    ASSERT_EQ(s.brightloomRenderer() != nullptr, k == 0);
    s.sendText((text + QStringLiteral("\n")).toUtf8());
    const QRect r = cellIn(pane, 0, 1).toRect();
    const QImage image = shotWhen(pane, [&](const QImage& i) {
      return pixel(i, QPointF(r.left() + 1, r.top() + 1)) == kCursor;
    });
    saveArtifact(image, k == 0 ? QStringLiteral("cursor-marks-lines-gpu.png") : QStringLiteral("cursor-marks-lines-cpu.png"));
    // The underline counted from the cell's bottom, the strike-through from its middle.
    const int h = int(std::lround(s.cellSize().height));
    for (int y = r.top(); y <= r.bottom(); ++y) {
      if (countNear(image, QRectF(r.left() + 1, y, r.width() - 2, 1), bg, 90) < r.width() - 3) continue;
      (r.bottom() - y < h / 4 ? underline : strike)[k].insert(r.bottom() - y - (r.bottom() - y < h / 4 ? 0 : h / 2));
    }
    // The accent: pixels of the cell's top third that are not the cursor's colour.
    accent[k] = countInk(image, QRectF(r.left(), r.top(), r.width(), r.height() / 3.0), kCursor);
    s.sendText(QByteArray("\n"));
    s.shutdown();
  }
  EXPECT_FALSE(underline[0].empty());
  EXPECT_FALSE(strike[0].empty());
  EXPECT_EQ(underline[1], underline[0]);
  EXPECT_EQ(strike[1], strike[0]);
  EXPECT_GT(accent[0], 4);
  EXPECT_NEAR(accent[1], accent[0], accent[0] / 3.0);
}

// Stacked acutes of a face that hangs their ink left of their origin, and an emoji laid out in one
// cell: on both back ends the marks stay over their letter, off the one before it, and the emoji
// leaves the letter after it uncovered.
TEST_F(PaneRenderX11, BothBackEndsKeepStackedMarksAndANarrowEmojiInTheirCells) {
  AppModel& model = LiveEnvironment::get().model();
  const QString family = model.fontFamily();
  model.setFontFamily(QStringLiteral("JetBrains Mono"));
  model.applyFont();
  const QString text = QStringLiteral("clear; printf 'x\\n\\nxe\\u0301\\u0301\\u0301 \\U0001F1E6x\\n'; echo drawn");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  auto chromatic = [](const QImage& image, const QRectF& area) {
    int n = 0;
    const QRect r = area.toRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        n += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 40;
      }
    return n;
  };
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "gpu" : "cpu");
    LivePane pane = paneThatDrew(k, text, 3);
    PanelSession& s = *pane.session;
    const QImage image = shotWhen(pane, [&](const QImage& i) { return chromatic(i, cellIn(pane, 2, 3)) > 5; });
    saveArtifact(image, k == 0 ? QStringLiteral("marks-emoji-cells-gpu.png") : QStringLiteral("marks-emoji-cells-cpu.png"));
    // The x before the marked letter draws as the lone x of row 0.
    EXPECT_EQ(countInk(image, cellIn(pane, 2, 0), bg), countInk(image, cellIn(pane, 0, 0), bg));
    EXPECT_EQ(countInk(image, cellIn(pane, 2, 2), bg), 0);
    EXPECT_GT(chromatic(image, cellIn(pane, 2, 3)), 5);
    EXPECT_EQ(chromatic(image, cellIn(pane, 2, 4)), 0);
    s.shutdown();
  }
  model.setFontFamily(family);
  model.applyFont();
}

// Mosaics, lines of mixed weight, a syllable written in jamo, a letter with a mark the pane font
// lacks, a character no font has and a soft hyphen: the software renderer draws each as the GPU
// one does (by what shows where in the cells: the two cell heights differ).
TEST_F(PaneRenderX11, BothBackEndsDrawMosaicsMixedLinesJamoAndMissingGlyphsAlike) {
  const QString text = QStringLiteral(
      "clear; printf '\\U0001FB00 \\U0001FB3B \\U0001CD00 \\u2547 \\u2540 \\u251D\\n"
      "\\u1112\\u1161\\u11AB \\uD55C a\\u0346 a\\n\\u0378 \\u00AD -\\n'; echo drawn");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  // Per back end: which parts of each mosaic's cell are inked; the width of ink
  // across each edge of each line character (up, down, left, right).
  std::vector<bool> mosaics[2];
  std::vector<int> arms[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "gpu" : "cpu");
    LivePane pane = paneThatDrew(k, text, 3);
    PanelSession& s = *pane.session;
    const QImage image = shotWhen(pane, [&](const QImage& i) {
      return countInk(i, cellIn(pane, 2, 4), bg) > 0 && countInk(i, cellIn(pane, 3, 0), bg) > 0;
    });
    saveArtifact(image, k == 0 ? QStringLiteral("mosaics-lines-jamo-gpu.png") : QStringLiteral("mosaics-lines-jamo-cpu.png"));
    for (int i = 0; i < 3; ++i) {
      // The middle of each sixth of the sextants and each eighth of the octant.
      const int parts = i < 2 ? 3 : 4;
      const QRectF c = cellIn(pane, 0, 2 * i);
      for (int y = 0; y < parts; ++y)
        for (int x = 0; x < 2; ++x) {
          const QPointF p(c.left() + c.width() * (0.25 + 0.5 * x), c.top() + c.height() * (y + 0.5) / parts);
          mosaics[k].push_back(countInk(image, QRectF(p, QSizeF(1, 1)), bg) > 0);
        }
    }
    for (int i = 3; i < 6; ++i) {
      const QRect c = cellIn(pane, 0, 2 * i).toRect();
      arms[k].push_back(countInk(image, QRect(c.left(), c.top(), c.width(), 1), bg));
      arms[k].push_back(countInk(image, QRect(c.left(), c.bottom(), c.width(), 1), bg));
      arms[k].push_back(countInk(image, QRect(c.left(), c.top(), 1, c.height()), bg));
      arms[k].push_back(countInk(image, QRect(c.right(), c.top(), 1, c.height()), bg));
    }
    const int jamo = countInk(image, cellIn(pane, 1, 0).united(cellIn(pane, 1, 1)), bg);
    const int syllable = countInk(image, cellIn(pane, 1, 3).united(cellIn(pane, 1, 4)), bg);
    EXPECT_GT(syllable, 20);
    EXPECT_NEAR(jamo, syllable, syllable / 10) << "the jamo draw the whole syllable";
    // Both take the letter and the mark the pane font lacks from a font that has them.
    auto upper = [](QRectF c) { return QRectF(c.left(), c.top(), c.width(), c.height() * 0.35); };
    EXPECT_GT(countInk(image, upper(cellIn(pane, 1, 6)), bg), countInk(image, upper(cellIn(pane, 1, 8)), bg) + 2)
        << "the mark the pane font lacks";
    EXPECT_GT(countInk(image, cellIn(pane, 2, 0), bg), 6) << "the missing glyph";
    EXPECT_EQ(countInk(image, cellIn(pane, 2, 2), bg), 0) << "the soft hyphen";
    EXPECT_GT(countInk(image, cellIn(pane, 2, 4), bg), 0) << "the hyphen";
    s.shutdown();
  }
  EXPECT_EQ(mosaics[1], mosaics[0]);
  ASSERT_EQ(arms[1].size(), arms[0].size());
  for (size_t i = 0; i < arms[0].size(); ++i) {
    // U+251D has no left arm.
    if (i != 10) {
      EXPECT_GT(arms[0][i], 0) << "arm " << i;
    }
    EXPECT_NEAR(arms[1][i], arms[0][i], 1) << "arm " << i;
  }
}

// Every box-drawing character, on both back ends: each cell shows the core's sprite for the cell
// size of its back end, the foreground over the background by the sprite's coverage. The lines of
// single and double weight mixed, the double dashes and the diagonals came from the font on the
// software renderer.
TEST_F(PaneRenderX11, BothBackEndsDrawEveryBoxDrawingCharacterAsItsSprite) {
  QString text = QStringLiteral("clear; printf '");
  for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp)
    text += QStringLiteral("\\u%1%2").arg(cp, 4, 16).arg((cp & 15) == 15 ? QStringLiteral("\\n") : QStringLiteral(" "));
  text += QStringLiteral("'; echo drawn");
  const ColorScheme& kel = KelEngine::colorScheme;
  const QRgb bg = ColorScheme::parse(kel.background), fg = ColorScheme::parse(kel.foreground);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "gpu" : "cpu");
    LivePane pane = paneThatDrew(k, text, 8);
    const QImage image = shotWhen(pane, [&](const QImage& i) { return countInk(i, cellIn(pane, 7, 30), bg) > 0; });
    saveArtifact(image, k == 0 ? QStringLiteral("box-drawing-gpu.png") : QStringLiteral("box-drawing-cpu.png"));
    const PanelSession::CellSize size = pane.session->cellSize();
    const int w = int(std::lround(size.width)), h = int(std::lround(size.height));
    ASSERT_EQ(double(w), size.width);
    ASSERT_EQ(double(h), size.height);
    QStringList differ;
    for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
      std::vector<uint8_t> mask(size_t(w) * size_t(h));
      ASSERT_TRUE(kel_sprite_mask(cp, uint32_t(w), uint32_t(h), mask.data(), mask.size()));
      const QPoint origin = cellIn(pane, int(cp - 0x2500) / 16, 2 * int(cp & 15)).topLeft().toPoint();
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int a = mask[size_t(y) * size_t(w) + size_t(x)];
          const QRgb p = image.pixel(origin + QPoint(x, y));
          // Partly covered pixels lie between the two colours, whatever blending the back end does.
          for (const int shift : {16, 8, 0}) {
            const int b = int(bg >> shift & 0xff), f = int(fg >> shift & 0xff), v = int(p >> shift & 0xff);
            wrong += a == 0 ? std::abs(v - b) > 2
                     : a == 255 ? std::abs(v - f) > 2
                                : v < std::min(b, f) - 2 || v > std::max(b, f) + 2;
          }
        }
      if (wrong > 0) differ << QStringLiteral("U+%1 (%2)").arg(cp, 4, 16).arg(wrong);
    }
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QStringLiteral(", ")).toStdString();
    pane.session->shutdown();
  }
}

// Letters with marks the pane font lacks (a bridge above, an x below, a double tilde over two
// letters): both back ends take each cluster from one font that has all of it, so the marks show
// where that font puts them, the same on both.
TEST_F(PaneRenderX11, BothBackEndsDrawALetterWithAMarkThePaneFontLacksAlike) {
  const QString text = QStringLiteral("clear; printf 'a\\u0346 a\\u0353 o\\u0360o a\\n'; echo drawn");
  const QRgb bg = ColorScheme::parse(KelEngine::colorScheme.background);
  // Per back end: ink in the upper third and below the baseline of each cell of the line.
  std::vector<int> upper[2], lower[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "gpu" : "cpu");
    LivePane pane = paneThatDrew(k, text, 1);
    const QImage image = shotWhen(pane, [&](const QImage& i) { return countInk(i, cellIn(pane, 0, 7), bg) > 0; });
    saveArtifact(image, k == 0 ? QStringLiteral("missing-marks-gpu.png") : QStringLiteral("missing-marks-cpu.png"));
    for (int col = 0; col <= 7; ++col) {
      const QRectF c = cellIn(pane, 0, col);
      upper[k].push_back(countInk(image, QRectF(c.left(), c.top(), c.width(), c.height() / 3), bg));
      lower[k].push_back(countInk(image, QRectF(c.left(), c.top() + c.height() * 0.8, c.width(), c.height() * 0.2), bg));
    }
    const int plain = upper[k][7];
    EXPECT_GT(upper[k][0], plain + 2) << "the bridge above";
    EXPECT_GT(lower[k][2], lower[k][7] + 2) << "the x below";
    // The double tilde reaches over both o's: ink above each, more than a lone o has.
    EXPECT_GT(upper[k][4], plain + 1) << "the double tilde over the first o";
    EXPECT_GT(upper[k][5], plain + 1) << "the double tilde over the second o";
    EXPECT_EQ(upper[k][1] + lower[k][1] + upper[k][3] + lower[k][3] + upper[k][6], 0) << "no mark over a blank";
    pane.session->shutdown();
  }
  for (int col : {0, 4, 5}) EXPECT_NEAR(upper[1][col], upper[0][col], std::max(upper[0][col] / 3.0, 3.0)) << col;
  EXPECT_NEAR(lower[1][2], lower[0][2], std::max(lower[0][2] / 3.0, 3.0));
}

TEST_F(PaneRenderX11, AFailedGpuRendererFallsBackAndTheChoiceHoldsOnlyForNewPanes) {
  LivePane gpu = openPane(RendererBackend::metal, QSize(400, 200), QPoint(0, 0));
  ASSERT_NE(gpu.session->brightloomRenderer(), nullptr);

  BrightloomRenderer::makeHandle = [](const bl_view_s*, uint32_t, float, float, float, float, float) -> bl_renderer_t* {
    return nullptr;
  };
  LivePane failed = openPane(RendererBackend::metal, QSize(400, 200), QPoint(450, 0));
  BrightloomRenderer::makeHandle = bl_new;
  EXPECT_EQ(failed.session->brightloomRenderer(), nullptr);

  LivePane cpu = openPane(RendererBackend::cpu, QSize(400, 200), QPoint(900, 0));
  EXPECT_EQ(cpu.session->brightloomRenderer(), nullptr);
  // The pane started on the GPU keeps it after the setting changed.
  EXPECT_NE(gpu.session->brightloomRenderer(), nullptr);

  for (LivePane* pane : {&gpu, &failed, &cpu}) {
    const int row = run(*pane->session, QStringLiteral("clear; printf '\\e[41m RED \\e[0m\\n'"), QStringLiteral(" RED"));
    ASSERT_EQ(row, 0);
    const QPointF probe = cellIn(*pane, 0, 0).center();
    const QImage image = shotWhen(*pane, [&](const QImage& i) { return pixel(i, probe) == kRed; });
    EXPECT_EQ(pixel(image, probe), kRed);
    pane->session->shutdown();
  }
}

TEST_F(PaneRenderX11, GpuPanesSideBySideKeepTheirTextAcrossHidingAndShowing) {
  LivePane a = openPane(RendererBackend::metal, QSize(400, 200), QPoint(0, 0));
  LivePane b = openPane(RendererBackend::metal, QSize(400, 200), QPoint(450, 0));
  ASSERT_NE(a.session->brightloomRenderer(), nullptr);
  ASSERT_NE(b.session->brightloomRenderer(), nullptr);
  auto shows = [](LivePane& pane, const char* tag) {
    const QString line = QStringLiteral(" %1 ").arg(QLatin1String(tag));
    const int row = run(*pane.session, QStringLiteral("clear; printf '\\e[41m%1\\e[0m\\n'").arg(line), QStringLiteral(" %1").arg(QLatin1String(tag)));
    if (row < 0) return false;
    const QPointF probe = cellIn(pane, row, 0).center();
    const QImage image = shotWhen(pane, [&](const QImage& i) { return pixel(i, probe) == kRed; });
    saveArtifact(image, QStringLiteral("side-by-side-%1.png").arg(QLatin1String(tag)));
    return pixel(image, probe) == kRed;
  };
  EXPECT_TRUE(shows(a, "a1"));
  EXPECT_TRUE(shows(b, "b1"));
  EXPECT_TRUE(shows(a, "a2"));
  // Hidden while the other draws, then shown again.
  a.window->window->hide();
  EXPECT_TRUE(shows(b, "b2"));
  a.window->window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(a.window->window.get()));
  EXPECT_TRUE(shows(a, "a3"));
  // Moved into another tile of its window, as the main window does when a terminal is selected
  // again.
  auto* tile = new QWidget(a.window->window.get());
  tile->setGeometry(20, 20, 360, 160);
  PanelHostView* host = a.session->hostView();
  host->setParent(tile);
  host->setGeometry(4, 4, 352, 152);
  tile->show();
  host->show();
  EXPECT_TRUE(shows(a, "a4"));
  a.session->shutdown();
  b.session->shutdown();
}

TEST_F(PaneRenderX11, GpuDrawsWhatTheSoftwarePathLeavesOut) {
  LivePane pane = openPane(RendererBackend::metal, QSize(720, 400));
  PanelSession& s = *pane.session;
  ASSERT_NE(s.brightloomRenderer(), nullptr);
  const ColorScheme& kel = KelEngine::colorScheme;
  const QRgb fg = ColorScheme::parse(kel.foreground);
  const QRgb bg = ColorScheme::parse(kel.background);
  // Row 0: wide CJK, emoji, e with a combining acute, plain e; row 1: the five underline kinds
  // in SGR 58 green; row 2: a Powerline arrow and a Nerd Font house.
  const int row = run(s,
                      QStringLiteral("clear; printf '\\u6f22\\U0001f600e\\u0301e\\n\\e[58;2;0;255;0m"
                                     "\\e[4:1mAAAA\\e[4:2mBBBB\\e[4:3mCCCC\\e[4:4mDDDD\\e[4:5mEEEE\\e[0m\\n"
                                     "\\ue0b0 \\uf015\\n'; echo end"),
                      QStringLiteral("end"));
  ASSERT_EQ(row, 3);
  QImage image = shotWhen(pane, [&](const QImage& i) { return countNear(i, cellIn(pane, 0, 0), fg) > 5; });
  saveArtifact(image, QStringLiteral("gpu-only-features.png"));

  EXPECT_GT(countInk(image, cellIn(pane, 0, 0).united(cellIn(pane, 0, 1)), bg), 20) << "CJK";
  // The emoji is in colour: pixels far from every grey.
  int coloured = 0;
  const QRect emoji = cellIn(pane, 0, 2).united(cellIn(pane, 0, 3)).toRect();
  for (int y = emoji.top(); y <= emoji.bottom(); ++y) {
    for (int x = emoji.left(); x <= emoji.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 80;
    }
  }
  EXPECT_GT(coloured, 10) << "emoji";
  // The accent sits above the e's x-height, where the plain e has nothing.
  const QRectF accented = cellIn(pane, 0, 4), plain = cellIn(pane, 0, 5);
  auto upper = [](QRectF c) { return QRectF(c.left(), c.top(), c.width(), c.height() * 0.4); };
  EXPECT_GT(countInk(image, upper(accented), bg), countInk(image, upper(plain), bg) + 2) << "combining";

  // Underlines: green in the lower part of every group's cells and nowhere in the upper half.
  for (int kind = 0; kind < 5; ++kind) {
    const QRectF group = cellIn(pane, 1, kind * 4).united(cellIn(pane, 1, kind * 4 + 3));
    const QRectF lower(group.left(), group.center().y(), group.width(), group.height() / 2);
    const QRectF top(group.left(), group.top(), group.width(), group.height() / 2 - 1);
    EXPECT_GT(countNear(image, lower, 0x00ff00, 90), 8) << "underline kind " << kind + 1;
    EXPECT_EQ(countNear(image, top, 0x00ff00, 90), 0) << "underline kind " << kind + 1;
  }
  // The double underline's second line shows between the glyphs: more green than the single.
  auto green = [&](int kind) {
    return countNear(image, cellIn(pane, 1, kind * 4).united(cellIn(pane, 1, kind * 4 + 3)), 0x00ff00, 90);
  };
  EXPECT_GT(green(1), green(0)) << "double underline";

  const QRectF arrow = cellIn(pane, 2, 0);
  EXPECT_GT(countNear(image, QRectF(arrow.left(), arrow.center().y() - 1, 3, 3), fg), 0) << "powerline";
  EXPECT_EQ(pixel(image, QPointF(arrow.right() - 1, arrow.top() + 1)), bg) << "powerline";
  EXPECT_GT(countInk(image, cellIn(pane, 2, 2).united(cellIn(pane, 2, 3)), bg), 10) << "nerd font house";

  // Cursor shapes after the prompt, and a hidden cursor.
  // Where each shape puts the cursor colour: `on` has some, `off` none.
  struct Shape {
    const char* sequence;
    const char* name;
    QRectF (*on)(QRectF);
    QRectF (*off)(QRectF);
  } shapes[] = {
      {"\\e[2 q", "block", [](QRectF c) { return c.adjusted(2, 2, -2, -2); }, [](QRectF) { return QRectF(); }},
      {"\\e[4 q", "underline", [](QRectF c) { return c.adjusted(0, c.height() * 0.75, 0, 0); },
       [](QRectF c) { return c.adjusted(0, 0, 0, -c.height() / 2); }},
      // The bar straddles the cell's left edge.
      {"\\e[6 q", "bar", [](QRectF c) { return c.adjusted(-2, 0, -c.width() * 0.75, 0); },
       [](QRectF c) { return c.adjusted(c.width() / 2, 0, 0, 0); }},
      {"\\e[?25l", "hidden", [](QRectF) { return QRectF(); }, [](QRectF c) { return c; }},
  };
  for (const Shape& shape : shapes) {
    const QString marker = QStringLiteral("shape-%1").arg(QLatin1String(shape.name));
    run(s, QStringLiteral("clear; printf '%1'; echo %2").arg(QLatin1String(shape.sequence), marker), marker);
    const uint32_t word = kel_render_state_cursor(s.renderState());
    const QRectF c = cellIn(pane, int(word & 0xffff), int(word >> 16));
    auto matches = [&](const QImage& i) {
      return (shape.on(c).isEmpty() || countNear(i, shape.on(c), kCursor, 30) > 0) &&
             (shape.off(c).isEmpty() || countNear(i, shape.off(c), kCursor, 30) == 0);
    };
    image = shotWhen(pane, matches);
    saveArtifact(image, QStringLiteral("cursor-%1.png").arg(QLatin1String(shape.name)));
    EXPECT_TRUE(matches(image)) << shape.name;
  }
  s.sendText("printf '\\e[?25h\\e[0 q'\n");
  s.shutdown();
}

// A 4 x 4 PNG in one colour, as a kitty graphics command that transmits and places it over 2 x 1
// cells.
QByteArray kittyImage(QRgb color) {
  QImage png(4, 4, QImage::Format_RGB32);
  png.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  png.save(&buffer, "PNG");
  return "\x1b_Ga=T,f=100,i=5,c=2,r=1,q=2;" + bytes.toBase64() + "\x1b\\";
}

TEST_F(PaneRenderX11, KittyImagesAtTheirCellsUploadedOnceAndUnderBackgroundsBelowTheLimit) {
  const QString file = LiveEnvironment::get().home() + QStringLiteral("/blue.kitty");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(kittyImage(0x0000ff));
  out.close();
  for (RendererBackend backend : {RendererBackend::metal, RendererBackend::cpu}) {
    const bool gpu = backend == RendererBackend::metal;
    LivePane pane = openPane(backend);
    PanelSession& s = *pane.session;
    ASSERT_EQ(s.brightloomRenderer() != nullptr, gpu);
    ASSERT_EQ(run(s, QStringLiteral("clear; cat ~/blue.kitty; echo; echo img"), QStringLiteral("img")), 1);
    const QPointF spot = cellIn(pane, 0, 1).center();
    QImage image = shotWhen(pane, [&](const QImage& i) { return pixel(i, spot) == 0x0000ff; });
    saveArtifact(image, gpu ? QStringLiteral("kitty-gpu.png") : QStringLiteral("kitty-cpu.png"));
    EXPECT_EQ(pixel(image, spot), 0x0000ffu);
    if (gpu) {
      EXPECT_EQ(s.gpuImages().uploads(), 1u);
    }

    // Placed again, further down: drawn there, nothing uploaded.
    run(s, QStringLiteral("printf '\\e_Ga=p,i=5,c=2,r=1,q=2\\e\\\\'; echo; echo again"), QStringLiteral("again"));
    const uint32_t word = kel_render_state_cursor(s.renderState());
    const QPointF second = cellIn(pane, int(word & 0xffff) - 2, 1).center();
    image = shotWhen(pane, [&](const QImage& i) { return pixel(i, second) == 0x0000ff; });
    EXPECT_EQ(pixel(image, second), 0x0000ffu);
    if (gpu) {
      EXPECT_EQ(s.gpuImages().uploads(), 1u);
      EXPECT_EQ(s.gpuImages().overlayCount(), 2u);
    }

    // Under the cell backgrounds: red cells hide it; at z 0 it covers them.
    for (const char* z : {"-1073741825", "0"}) {
      const QString marker = QStringLiteral("z%1").arg(QLatin1String(z));
      run(s,
          QStringLiteral("clear; printf '\\e_Ga=d,q=2\\e\\\\\\e[41m    \\e[0m\\r\\e_Ga=p,i=5,c=2,r=1,z=%1,q=2\\e\\\\'; "
                         "echo; echo %2")
              .arg(QLatin1String(z), marker),
          marker);
      const QRgb want = std::string(z) == "0" ? 0x0000ff : kRed;
      image = shotWhen(pane, [&](const QImage& i) { return pixel(i, spot) == want; });
      EXPECT_EQ(pixel(image, spot), want) << z;
    }

    // Every placement gone: the images are let go once.
    const uint64_t evictions = s.gpuImages().evictions(), uploads = s.gpuImages().uploads();
    run(s, QStringLiteral("clear; printf '\\e_Ga=d,q=2\\e\\\\'; echo gone"), QStringLiteral("gone"));
    waitFor([&] { return kel_render_state_kitty_count(s.renderState()) == 0; });
    s.render();
    QTest::qWait(100);
    if (gpu) {
      EXPECT_EQ(s.gpuImages().evictions(), evictions + 1);
      s.sendText("echo more\n");
      QTest::qWait(200);
      EXPECT_EQ(s.gpuImages().evictions(), evictions + 1);
      EXPECT_EQ(s.gpuImages().uploads(), uploads);
    }
    s.shutdown();
  }
}

// A side x side image of one colour, zlib-compressed and sent in chunks, that transmits and places
// image `id` over 2 x 1 cells without moving the cursor, then deletes image `id` - 1 with its data
// unless `keepPrevious`.
QByteArray kittyChurnStep(uint32_t id, uint32_t side, QRgb color, bool keepPrevious = false) {
  QByteArray pixels;
  pixels.reserve(qsizetype(side) * side * 4);
  const char rgba[4] = {char(qRed(color)), char(qGreen(color)), char(qBlue(color)), char(255)};
  for (uint32_t i = 0; i < side * side; ++i) pixels.append(rgba, 4);
  const QByteArray payload = qCompress(pixels).mid(4).toBase64();  // a bare zlib stream
  QByteArray out;
  for (qsizetype at = 0; at < payload.size(); at += 4096) {
    const bool more = at + 4096 < payload.size();
    out += "\x1b_G";
    if (at == 0) out += QStringLiteral("a=T,f=32,o=z,s=%1,v=%1,i=%2,c=2,r=1,C=1,q=2,").arg(side).arg(id).toLatin1();
    out += more ? "m=1;" : "m=0;";
    out += payload.mid(at, 4096) + "\x1b\\";
  }
  if (id > 1 && !keepPrevious) out += QStringLiteral("\x1b_Ga=d,d=I,i=%1,q=2\x1b\\").arg(id - 1).toLatin1();
  return out;
}

TEST_F(PaneRenderX11, ImagesShownOneAfterAnotherDoNotPileUpInTheGpuRenderer) {
  // 24 images of 4 MiB in turn, one on screen at a time: their uploads outgrow what the renderer
  // keeps of images no placement shows.
  constexpr uint32_t kSide = 1024, kCount = 24;
  const size_t one = size_t(kSide) * kSide * 4;
  const QString dir = LiveEnvironment::get().home() + QStringLiteral("/churn");
  ASSERT_TRUE(QDir().mkpath(dir));
  for (uint32_t id = 1; id <= kCount; ++id) {
    QFile out(dir + QStringLiteral("/%1.kitty").arg(id));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kittyChurnStep(id, kSide, id == kCount ? 0x0000ff : 0x00ff00));
  }
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  ASSERT_NE(s.brightloomRenderer(), nullptr);
  // Each image waits for its turn until a frame has taken up the one before, however late the
  // frames come.
  s.sendText(QStringLiteral("clear; for i in $(seq 1 %1); do until [ -e ~/churn/turn$i ]; do sleep 0.02; done; "
                            "cat ~/churn/$i.kitty; done; echo; echo churned\n")
                 .arg(kCount)
                 .toUtf8());
  for (uint32_t id = 1; id <= kCount; ++id) {
    QFile(dir + QStringLiteral("/turn%1").arg(id)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] { return s.gpuImages().uploads() >= id; }, 20000)) << "no frame took up image " << id;
  }
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(s.visibleTextRows(), QStringLiteral("churned")) >= 0; }, 20000));
  const QPointF spot = cellIn(pane, 0, 1).center();
  const QImage image = shotWhen(pane, [&](const QImage& i) { return pixel(i, spot) == 0x0000ff; });
  EXPECT_EQ(pixel(image, spot), 0x0000ffu) << "the last image is drawn";
  ASSERT_GT(s.gpuImages().uploads() * one, GpuImages::kUnplacedUploadBudget + one) << "too few frames saw the images";
  EXPECT_GE(s.gpuImages().evictions(), 1u);
  EXPECT_LE(s.gpuImages().uploadedBytes(), GpuImages::kUnplacedUploadBudget + one);
  s.shutdown();
}

TEST_F(PaneRenderX11, AnImageTheGpuRendererLetGoOfGoesUpAgain) {
  const QString file = LiveEnvironment::get().home() + QStringLiteral("/held.kitty");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kittyChurnStep(1, 64, 0x0000ff));
  }
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  ASSERT_NE(s.brightloomRenderer(), nullptr);
  run(s, QStringLiteral("clear; cat ~/held.kitty; echo; echo shown"), QStringLiteral("shown"));
  const QPointF spot = cellIn(pane, 0, 1).center();
  ASSERT_EQ(pixel(shotWhen(pane, [&](const QImage& i) { return pixel(i, spot) == 0x0000ff; }), spot), 0x0000ffu);
  const uint64_t uploads = s.gpuImages().uploads();

  // What the renderer does on its own to uploads no placement shows once they outgrow its budget.
  bl_image_evict_all(s.brightloomRenderer()->handle());
  run(s,
      QStringLiteral("clear; echo; echo; printf '\\e_Ga=d,d=i,i=1,q=2\\e\\\\\\e_Ga=p,i=1,c=2,r=1,C=1,q=2\\e\\\\'; "
                     "echo; echo again"),
      QStringLiteral("again"));
  // Placed again lower down, where the frame before had none.
  const QPointF lower = cellIn(pane, 2, 1).center();
  const QImage image = shotWhen(pane, [&](const QImage& i) { return pixel(i, lower) == 0x0000ff; });
  EXPECT_EQ(pixel(image, lower), 0x0000ffu) << "the image is drawn again";
  EXPECT_EQ(s.gpuImages().uploads(), uploads + 1);
  s.shutdown();
}

TEST_F(PaneRenderX11, FocusedGpuCursorBlinksAndAnUnfocusedOneHoldsStill) {
  AppModel& model = LiveEnvironment::get().model();
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  ASSERT_FALSE(s.blinkTimerRunning());
  model.setCursorBlinkInterval(0.2);
  model.setCursorBlink(true);
  ASSERT_TRUE(s.blinkTimerRunning());
  ASSERT_TRUE(waitFor([&] { return s.isSurfaceFocused(); }, 5000));
  int flips = 0;
  bool last = s.cursorBlinkVisible();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1100) {
    QTest::qWait(20);
    flips += s.cursorBlinkVisible() != last;
    last = s.cursorBlinkVisible();
  }
  EXPECT_GE(flips, 4);
  EXPECT_LE(flips, 6);

  s.hostView()->clearFocus();
  QTest::qWait(450);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(s.cursorBlinkVisible());
    QTest::qWait(50);
  }
  model.setCursorBlink(false);
  EXPECT_FALSE(s.blinkTimerRunning());
  EXPECT_TRUE(s.cursorBlinkVisible());
  s.shutdown();
}

// A blink changes the cursor's cells alone, so its frame is drawn and read back for the cursor's
// rows alone: a new snapshot with nothing new marks every row dirty, and each blink cost the whole
// frame. Every cursor style shows in one phase and is gone in the other, a wide character's too.
TEST_F(PaneRenderX11, ABlinkRedrawsAndReadsBackOnlyTheCursorsRows) {
  AppModel& model = LiveEnvironment::get().model();
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  BrightloomRenderer* gpu = s.brightloomRenderer();
  ASSERT_NE(gpu, nullptr);
  run(s, QStringLiteral("stty -echo; clear; echo ready; cat > /dev/null"), QStringLiteral("ready"));
  model.setCursorBlinkInterval(0.2);
  model.setCursorBlink(true);
  ASSERT_TRUE(waitFor([&] { return s.isSurfaceFocused(); }, 5000));
  const PanelSession::CellSize c = s.cellSize();
  const double scale = s.surfaceView()->devicePixelRatioF();
  // The cursor on row 3 and a row either side, as the damage takes them.
  const uint32_t band = uint32_t(std::ceil(3 * c.height * scale)) + 2;

  struct Case {
    const char* name;
    const char* setup;  // leaves the cursor on row 3, column 4
    int from, to;       // the cells the cursor's colour reaches, first ..< last
    bool wide = false;  // it covers both halves of the character
    bool select = false;  // "ab" beside it selected
    bool resize = false;  // the window resized first
  };
  const Case cases[] = {
      {"block", "\x1b[2 q\x1b[4;1Hab  ", 4, 5},
      {"underline", "\x1b[4 q\x1b[4;1Hab  ", 4, 5},
      {"beam", "\x1b[6 q\x1b[4;1Hab  ", 3, 5},  // the bar stands on the cell's left edge
      {"wide", "\x1b[2 q\x1b[4;1Hab  \xe6\x97\xa5\x1b[4;5H", 4, 6, true},
      {"selection", "\x1b[2 q\x1b[4;1Hab  ", 4, 5, false, true},
      {"resized", "\x1b[2 q\x1b[4;1Hab  ", 4, 5, false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.resize) {
      const uint32_t columns = kel_render_state_columns(s.renderState());
      pane.window->window->resize(pane.window->window->size() + QSize(200, 100));
      ASSERT_TRUE(waitFor([&] { return kel_render_state_columns(s.renderState()) != columns; }, 20000));
    }
    s.injectOutput(QByteArray("\x1b[2J\x1b[H") + k.name + k.setup);
    s.outputArrived();
    // Drawn in the tick that took it in: the blink frames below are the blink's own.
    ASSERT_TRUE(waitFor([&] { return s.visibleTextRows().value(0) == QLatin1String(k.name); }, 20000));
    if (k.select) {
      kel_surface_selection_begin(s.surface(), 3, 0, 0, false);
      kel_surface_selection_update(s.surface(), 3, 1, true);
      const uint64_t frames = gpu->framesDrawn();
      s.render();
      ASSERT_TRUE(waitFor([&] { return gpu->framesDrawn() > frames; }, 20000));
    }
    const auto cell = [&](int col) { return cellIn(pane, 3, col).toAlignedRect(); };
    const QRect area = cell(k.from).united(cell(k.to - 1));
    const auto shown = [&](const QImage& i) {
      const bool halves = countNear(i, cell(4), kCursor) > 0 && countNear(i, cell(5), kCursor) > 0;
      return countNear(i, area, kCursor) > 0 && (!k.wide || halves);
    };
    const auto hidden = [&](const QImage& i) { return countNear(i, area, kCursor) == 0; };
    QImage first;
    for (bool want : {false, true, false, true}) {
      ASSERT_TRUE(waitFor([&] { return s.cursorBlinkVisible() != want; }, 20000));
      const uint64_t frames = gpu->framesDrawn();
      ASSERT_TRUE(waitFor([&] { return s.cursorBlinkVisible() == want && gpu->framesDrawn() > frames; }, 20000));
      EXPECT_GT(gpu->rowsDrawn(), 0u) << want;
      EXPECT_LE(gpu->rowsDrawn(), band) << "a blink frame draws only the cursor's rows " << want;
      EXPECT_GT(gpu->rowsReadSinceDraw(), 0u) << want;
      EXPECT_LE(gpu->rowsReadSinceDraw(), band) << want;
      const QImage image = shotWhen(pane, [&](const QImage& i) { return want ? shown(i) : hidden(i); });
      EXPECT_TRUE(want ? shown(image) : hidden(image)) << want;
      // The cells beside the cursor, on its row and below, stay as they were. Selected text comes
      // out a level apart in one channel from one phase to the other, whole frames or not.
      if (first.isNull()) first = image;
      for (const QRect& r : {cell(0), cell(k.from - 1), cell(k.to), cellIn(pane, 4, 4).toAlignedRect()}) {
        EXPECT_LE(largestDifference(image.copy(r), first.copy(r)), 1) << want << " at " << r.x() << "," << r.y();
      }
    }
  }
  model.setCursorBlink(false);
  s.shutdown();
}

// Every pane of a workspace firing its blink for nothing woke the app dozens of times a second.
TEST_F(PaneRenderX11, UnfocusedBlinkTimerRestsUntilThePaneHasFocusAgain) {
  AppModel& model = LiveEnvironment::get().model();
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  model.setCursorBlinkInterval(0.2);
  model.setCursorBlink(true);
  ASSERT_TRUE(waitFor([&] { return s.isSurfaceFocused(); }, 5000));
  EXPECT_TRUE(s.blinkTimerArmed());

  s.hostView()->clearFocus();
  EXPECT_TRUE(waitFor([&] { return !s.blinkTimerArmed(); }, 20000)) << "the timer rests";
  EXPECT_TRUE(s.cursorBlinkVisible());
  EXPECT_TRUE(s.blinkTimerRunning()) << "resting is not stopping: the setting still holds";

  s.hostView()->setFocus();
  ASSERT_TRUE(waitFor([&] { return s.isSurfaceFocused(); }, 5000));
  EXPECT_TRUE(s.blinkTimerArmed());
  EXPECT_TRUE(waitFor([&] { return !s.cursorBlinkVisible(); }, 20000)) << "it blinks again";
  model.setCursorBlink(false);
  EXPECT_TRUE(s.cursorBlinkVisible());
  s.shutdown();
}

long residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

// The allocator kept what closed panes freed: an app that had forty panes open held their memory
// for the rest of its run.
TEST_F(PaneRenderX11, MemoryOfClosedPanesGoesBackToTheSystem) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory";
  const long before = residentKb();
  long peak = 0;
  {
    std::vector<LivePane> panes;
    for (int i = 0; i < 8; ++i) {
      panes.push_back(openPane(RendererBackend::metal, QSize(640, 360), QPoint(40 * i, 0)));
      run(*panes.back().session, QStringLiteral("seq -f '%g: a line of the history that fills it' 1 10000; echo filled"),
          QStringLiteral("filled"));
    }
    peak = residentKb();
    for (auto& pane : panes) pane.session->shutdown();
  }
  ASSERT_GT(peak - before, 40 * 1024) << "eight full panes take more than this";
  const long target = before + (peak - before) / 2;
  EXPECT_TRUE(waitFor([&] { return residentKb() < target; }, 20000))
      << "before " << before << " kB, with the panes " << peak << " kB, after " << residentKb() << " kB";
}

// The allocator kept what deleted images freed: a pane that had shown a few hundred megabytes of
// images held them after the program deleted every one.
TEST_F(PaneRenderX11, MemoryOfDeletedImagesGoesBackToTheSystem) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory";
  constexpr uint32_t kSide = 1024, kCount = 32;
  const QString file = LiveEnvironment::get().home() + QStringLiteral("/many.kitty");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (uint32_t id = 1; id <= kCount; ++id) out.write(kittyChurnStep(id, kSide, 0x0000ff, true));
  }
  LivePane pane = openPane(RendererBackend::metal);
  PanelSession& s = *pane.session;
  ASSERT_NE(s.brightloomRenderer(), nullptr);
  const long before = residentKb();
  run(s, QStringLiteral("clear; cat ~/many.kitty; echo; echo shown"), QStringLiteral("shown"));
  const QPointF spot = cellIn(pane, 0, 1).center();
  ASSERT_EQ(pixel(shotWhen(pane, [&](const QImage& i) { return pixel(i, spot) == 0x0000ff; }), spot), 0x0000ffu);
  const long peak = residentKb();
  ASSERT_GT(peak - before, 64 * 1024) << "the images take more than this";
  run(s, QStringLiteral("clear; printf '\\e_Ga=d,d=A,q=2\\e\\\\'; echo gone"), QStringLiteral("gone"));
  const long target = before + (peak - before) / 2;
  EXPECT_TRUE(waitFor([&] { return residentKb() < target; }, 20000))
      << "before " << before << " kB, with the images " << peak << " kB, after " << residentKb() << " kB";
  EXPECT_EQ(s.gpuImages().stagingBytes(), 0u);
  s.shutdown();
}

// Emoji copied from their sprites onto the window's backing store give the pixels their glyphs
// draw there, a sequence the font has no glyph for (its parts laid over one another) among them.
TEST_F(PaneRenderX11, EmojiFromTheirSpritesDrawTheirGlyphsPixelForPixelInTheWindow) {
  const QString text = QStringLiteral(
      "clear; printf '\\U0001F468\\u200D\\U0001F469\\u200D\\U0001F467 \\U0001F468\\U0001F3FD\\u200D\\U0001F469\\U0001F3FB "
      "\\U0001F466\\U0001F3FB \\U0001F3FD \\U0001F600 \\U0001F1EB\\U0001F1F7 \\u2764\\uFE0F\\n'; echo drawn");
  LivePane pane = openPane(RendererBackend::cpu);
  PanelSession& s = *pane.session;
  ASSERT_EQ(run(s, text, QStringLiteral("drawn")), 1);
  // Painted now, in full, by one path or the other; nothing else runs between the two.
  const auto drawn = [&](bool sprites) {
    CPURenderer::emojiSprites = sprites;
    s.surfaceView()->repaint();
    CPURenderer::emojiSprites = true;
    return shot(pane);
  };
  const QImage direct = drawn(false);
  const QImage sprites = drawn(true);
  const QImage again = drawn(true);
  ASSERT_EQ(direct.size(), sprites.size());
  EXPECT_GE(s.cpuRenderer()->emojiSpriteCount(), 6);
  int differ = 0;
  for (int y = 0; y < direct.height(); ++y)
    for (int x = 0; x < direct.width(); ++x) differ += direct.pixel(x, y) != sprites.pixel(x, y);
  if (differ > 0) {
    saveArtifact(direct, QStringLiteral("emoji-glyphs.png"));
    saveArtifact(sprites, QStringLiteral("emoji-sprites.png"));
  }
  EXPECT_EQ(differ, 0) << "pixels apart from the glyphs'";
  EXPECT_TRUE(again == sprites) << "from the sprites made";
  s.shutdown();
}

}  // namespace
}  // namespace orvanel
