// The pane session's GPU side: making the offscreen renderer, feeding it each frame and painting
// what it drew, and the cursor blink that only this path has.
#include <QPainter>

#include <climits>
#include <cmath>

#include "model/app_model.hpp"
#include "pane/kel_engine.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

PanelSession::CellSize PanelSession::cellSize() const {
  if (metalCellPoints_) {
    const double scale = backingScale();
    return {metalCellPoints_->width(), metalCellPoints_->height(), scale > 0 ? gpuPadding(scale) / scale : 6.0};
  }
  if (!cpuRenderer_) return {};
  const TerminalMetrics& m = cpuRenderer_->metrics;
  return {m.cellWidth, m.cellHeight, m.padding};
}

// A family the system lacks would be replaced differently by each renderer; both draw the one
// the software renderer settled on.
QString PanelSession::gpuFamily() const {
  if (!cpuRenderer_ || cpuRenderer_->metrics.familyFound) return KelEngine::fontFamily;
  return cpuRenderer_->metrics.family;
}

namespace {

// The frame's pixel rows (first, count) that cover view points top ..< bottom.
std::pair<int, int> pixelRows(double top, double bottom, double scale) {
  const int first = int(std::floor(top * scale));
  return {first, int(std::ceil(bottom * scale)) - first};
}

}  // namespace

void PanelSession::attachGpu(const Grid& pixels) {
  gpu_.reset();
  metalCellPoints_.reset();
  gpuFrame_ = QImage();
  const float scale = float(backingScale());
  gpu_ = BrightloomRenderer::make(float(pixels.pixelWidth), float(pixels.pixelHeight), scale, KelEngine::fontSize);
  if (!gpu_) return;
  gpuPixelWidth_ = pixels.pixelWidth;
  gpuPixelHeight_ = pixels.pixelHeight;
  gpu_->setFont(gpuFamily(), KelEngine::fontFamilyBold, KelEngine::fontFamilyItalic, KelEngine::fontFamilyBoldItalic,
                KelEngine::fontFeatures);
  gpu_->setPadding(gpuPadding(scale));
  refreshGpuCells(scale);
  gpuScale_ = scale;
}

void PanelSession::followWindowScale() {
  if (gpu_ && gpu_->handle() && float(backingScale()) != gpuScale_) setGpuScale(float(backingScale()));
}

void PanelSession::setGpuScale(float scale) {
  if (!gpu_ || !gpu_->handle()) return;
  bl_rescale(gpu_->handle(), scale);
  gpu_->setPadding(gpuPadding(scale));
  refreshGpuCells(scale);
  gpuScale_ = scale;
}

void PanelSession::refreshGpuCells(float scale) {
  bl_cell_metrics_t m{};
  bl_cell_metrics(gpu_->handle(), &m, KelEngine::fontSize, 1.0f, scale);
  if (m.cell_width_px && m.cell_height_px) metalCellPoints_ = QSizeF(m.cell_width_px / scale, m.cell_height_px / scale);
}

void PanelSession::configureGpuGrid() {
  gpu_->ensureGrid(lastCols_, lastRows_);
  gpu_->setBackground(ColorScheme::color(KelEngine::colorScheme.background));
  gpu_->setTheme(KelEngine::colorScheme);
  lastEffectiveBg_.reset();
  lastEffectiveCursor_.reset();
}

void PanelSession::drawOnGpu(ViewDamage& damage) {
  const bool focused = isSurfaceFocused();
  const double scale = backingScale();
  if (cpuRenderer_) {
    const CellSize cell = cellSize();
    gpuImages_.update(gpu_->handle(), renderState_, float(scale * cell.width), float(scale * cell.height),
                      gpuPadding(scale));
  }
  const AppModel* model = AppModel::shared();
  const bool blinking = focused && model && model->cursorBlink();
  // Rows the view will not read back need not be drawn.
  std::optional<std::pair<int, int>> clip;
  if (!damage.full && !damage.bands.empty()) clip = pixelRows(damage.bands.front().first, damage.bands.back().second, scale);
  // A frame that repeats the last one (a key's own tick before its echo arrives) is not drawn or
  // read back: on a software GL driver each one costs milliseconds.
  if (gpu_->renderSurface(renderState_, effectiveCursorColor_, focused, blinking, blink_.visible,
                          search_->visibleSpans(), preeditText_, clip)) {
    gpuFramePending_ = true;
    // Ink of a rewritten row reaching past the bands (tall marks, deep descenders) was drawn too:
    // the view shows it.
    if (clip && scale > 0) {
      const auto [first, count] = gpu_->frameRows();
      const double top = first / scale, bottom = (first + count) / scale;
      if (top < damage.bands.front().first) damage.bands.insert(damage.bands.begin(), {top, damage.bands.front().first});
      if (bottom > damage.bands.back().second) damage.bands.emplace_back(damage.bands.back().second, bottom);
    }
  }
}

void PanelSession::takeGpuFrame(std::optional<std::pair<double, double>> band) {
  if (!gpuFramePending_ || !gpu_) return;
  const double scale = backingScale();
  // Only the rows the view repaints changed; the read-back is a good part of a frame's cost.
  const auto [first, count] = band ? pixelRows(band->first, band->second, scale) : std::pair(0, INT_MAX);
  if (gpu_->readFrame(gpuFrame_, first, count)) gpuFrame_.setDevicePixelRatio(scale);
  if (!band) gpuFramePending_ = false;
}

void PanelSession::paintGpuFrame(QPainter& painter, const QRectF& dirty) {
  const QColor bg = effectiveBackground_;
  if (gpuFrame_.isNull()) {
    painter.fillRect(dirty, bg);
    return;
  }
  // The painter is clipped to the damaged rows: only they reach the window.
  painter.drawImage(QPointF(0, 0), gpuFrame_);
  const QSizeF drawn = gpuFrame_.deviceIndependentSize();
  const KelSurfaceView* view = surfaceView();
  if (!view) return;
  // A view grown since the last frame: its new strip has the background until the next one.
  if (view->width() > drawn.width()) painter.fillRect(QRectF(drawn.width(), 0, view->width() - drawn.width(), view->height()), bg);
  if (view->height() > drawn.height()) painter.fillRect(QRectF(0, drawn.height(), view->width(), view->height() - drawn.height()), bg);
}

void PanelSession::startBlinkTimer() {
  const AppModel* model = AppModel::shared();
  if (!gpu_ || blink_.running() || !model || !model->cursorBlink()) return;
  blink_.start(model->cursorBlinkInterval(), [this] { return isSurfaceFocused(); }, [this] { requestFrame(); });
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
