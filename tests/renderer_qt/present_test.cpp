// A host presents the CPU back end's frames in a window as RGB32 images (the frame's word layout
// with alpha ignored); a screenshot of the window equals the frame written to PNG.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <thread>

#include "renderer/renderer_test_support.hpp"

namespace kel::renderer {
namespace {

// Shows each presented frame; the buffer comes back once it has been drawn.
class FrameWindow : public QWindow, public FramePresenter {
 public:
  FrameWindow() : store_(this) {}

  // The QImage wraps the frame's memory without copying it, so the buffer must stay alive until
  // the painter has ended. Returning it after the flush keeps to that.
  std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t width, uint32_t height) override {
    const QImage image(reinterpret_cast<const uchar*>(frame.data()), int(width), int(height), int(width * 4),
                       QImage::Format_RGB32);
    const QRect all(0, 0, int(width), int(height));
    store_.resize(all.size());
    store_.beginPaint(all);
    QPainter painter(store_.paintDevice());
    // Source mode overwrites what the backing store held instead of blending with it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
    painter.end();
    store_.endPaint();
    store_.flush(all);
    return frame;
  }

 private:
  QBackingStore store_;
};

TEST(PresentInWindow, ScreenshotEqualsTheFrame) {
  // QGuiApplication keeps references to argc and argv, so they are locals that outlive it.
  int argc = 1;
  char name[] = "test_renderer_qt";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  FrameWindow window;
  window.QWindow::resize(64, 40);
  window.show();
  QElapsedTimer timer;
  timer.start();
  while (!window.isExposed() && timer.elapsed() < 5000) QGuiApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(window.isExposed());

  WindowDesc desc{&window, 64, 40, 1};
  BrightloomRenderer options;
  options.context_kind = 1;
  auto core = Brightloom::create(desc, options, FontLibrary::with_data({}), {1, 14, 1});
  core->set_background_color({0.2, 0.4, 0.6, 1});
  const float a[4] = {4, 4, 20, 12}, red[4] = {1, 0, 0, 1}, b[4] = {10, 10, 40, 25}, veil[4] = {1, 1, 1, 0.5f};
  core->renderer().batches.rect(a, red);
  // The half transparent veil overlaps the red rectangle, so the compared frame contains blended
  // colours as well as plain ones.
  core->renderer().batches.rect(b, veil);
  testing::KeepingPresenter kept;
  // Replaces the window as presenter, so render() hands its pixels to `kept`. The same pixels then
  // go to the PNG and, by a direct present call below, to the window.
  core->context().cpu()->presenter = &kept;
  core->render();
  ASSERT_EQ(kept.presented, 1);
  testing::ScratchDir dir;
  const std::string frame_png = testing::file_in(dir, "frame.png"), shot = testing::file_in(dir, "shot.png");
  ASSERT_TRUE(write_frame_png(frame_png, kept.last, kept.width, kept.height));
  window.present(kept.last, kept.width, kept.height);

  // Stays -1 unless a comparison succeeds, so a loop that never gets a result fails the final
  // check.
  long differing = -1;
  // The screen may show the frame some time after the flush, so screenshots are repeated until one
  // matches. The timer has run since the window was shown: the 10 seconds include the wait for
  // exposure.
  while (timer.elapsed() < 10000) {
    QGuiApplication::processEvents(QEventLoop::AllEvents, 50);
    testing::run("import -window " + std::to_string(window.winId()) + " '" + shot + "' 2>/dev/null");
    differing = testing::differing_pixels(frame_png, shot);
    if (differing == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace kel::renderer
