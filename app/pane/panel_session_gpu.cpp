// The pane session's GPU side: making the renderer on the surface view's native window, feeding
// it each frame, and the cursor blink that only this path has.
#include <QFontDatabase>

#include "model/app_model.hpp"
#include "pane/kel_engine.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

PanelSession::CellSize PanelSession::cellSize() const {
  if (metalCellPoints_) return {metalCellPoints_->width(), metalCellPoints_->height(), 6.0};
  if (!cpuRenderer_) return {};
  const TerminalMetrics& m = cpuRenderer_->metrics;
  return {m.cellWidth, m.cellHeight, m.padding};
}

// A family the system lacks would be replaced differently by each renderer; both draw the one
// the software renderer settled on.
QString PanelSession::gpuFamily() const {
  if (QFontDatabase::hasFamily(KelEngine::fontFamily) || !cpuRenderer_) return KelEngine::fontFamily;
  return cpuRenderer_->metrics.family;
}

void PanelSession::attachGpu(const Grid& pixels) {
  KelSurfaceView* view = surfaceView();
  gpu_.reset();  // before the window it draws into goes
  gpuWindow_.reset();
  metalCellPoints_.reset();
  const float scale = float(backingScale());
  gpuWindow_ = std::make_unique<GpuWindow>(view);
  gpu_ = BrightloomRenderer::make(gpuWindow_->id(), gpuWindow_->display(), float(pixels.pixelWidth),
                                  float(pixels.pixelHeight), scale, KelEngine::fontSize);
  view->setGpuDrawn(gpu_ != nullptr);
  if (!gpu_) {
    gpuWindow_.reset();
    view->update();
    return;
  }
  gpuWindow_->onExposed = [this] { redrawAll(); };
  gpuWindow_->onParentWindowChanged = [this] { nativeWindowChanged(); };
  gpuPixelWidth_ = pixels.pixelWidth;
  gpuPixelHeight_ = pixels.pixelHeight;
  gpu_->setFont(gpuFamily(), KelEngine::fontFamilyBold, KelEngine::fontFamilyItalic, KelEngine::fontFamilyBoldItalic,
                KelEngine::fontFeatures);
  gpu_->setPadding(6.0f * scale);
  bl_cell_metrics_t m{};
  bl_cell_metrics(gpu_->handle(), &m, KelEngine::fontSize, 1.0f, scale);
  metalCellPoints_ = QSizeF(m.cell_width_px / scale, m.cell_height_px / scale);
}

void PanelSession::configureGpuGrid() {
  gpu_->ensureGrid(lastCols_, lastRows_);
  gpu_->setBackground(ColorScheme::color(KelEngine::colorScheme.background));
  gpu_->setTheme(KelEngine::colorScheme);
  lastEffectiveBg_.reset();
  lastEffectiveCursor_.reset();
}

void PanelSession::nativeWindowChanged() {
  if (!gpu_ || !surface_) return;
  // Images live in the old renderer; the new one gets them again.
  gpuImages_ = GpuImages();
  attachGpu(computeGrid());
  if (gpu_) {
    configureGpuGrid();
    syncSize();
    return;
  }
  // Out of every window (its window is going away): the software renderer takes over, and
  // nothing is resized while the view is being taken down.
  blink_.stop();
  blink_.visible = true;
  wantsFullInvalidate_ = true;
}

void PanelSession::drawOnGpu() {
  const bool focused = isSurfaceFocused();
  const double scale = backingScale();
  if (cpuRenderer_) {
    const CellSize cell = cellSize();
    gpuImages_.update(gpu_->handle(), renderState_, float(scale * cell.width), float(scale * cell.height),
                      float(6.0 * scale));
  }
  const AppModel* model = AppModel::shared();
  const bool blinking = focused && model && model->cursorBlink();
  const std::vector<CPURenderer::SearchSpan> none;
  gpu_->renderSurface(renderState_, effectiveCursorColor_, focused, blinking, blink_.visible,
                      cpuRenderer_ ? cpuRenderer_->searchSpans : none, preeditText_);
}

void PanelSession::redrawAll() {
  if (gpu_ && gpu_->grid()) bl_grid_request_full_rebuild(gpu_->grid());
  wantsFullInvalidate_ = true;
  render();
}

void PanelSession::startBlinkTimer() {
  const AppModel* model = AppModel::shared();
  if (!gpu_ || blink_.running() || !model || !model->cursorBlink()) return;
  blink_.start(model->cursorBlinkInterval(), [this] { return isSurfaceFocused(); }, [this] { render(); });
}

void PanelSession::blinkSettingsChanged() {
  blink_.stop();
  const AppModel* model = AppModel::shared();
  if (!model || !model->cursorBlink()) {
    blink_.visible = true;
    render();
  }
  startBlinkTimer();
}

std::optional<CPURenderer::ResolvedKittyImage> PanelSession::kittyImage(const QPointF& point) {
  if (!renderState_ || !cpuRenderer_) return std::nullopt;
  const KelRenderSource source(renderState_);
  auto images = cpuRenderer_->resolvedKittyImages(source, backingScale());
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    if (it->rect.contains(point)) return std::move(*it);
  }
  return std::nullopt;
}

}  // namespace orvanel
