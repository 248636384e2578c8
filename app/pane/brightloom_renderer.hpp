// The pane's handle on the GPU frame renderer: one renderer drawing offscreen, one cell grid of it,
// the frame read back for the surface view to paint, and the records the C interface takes.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <climits>
#include <array>
#include <optional>
#include <vector>

#include "appearance/color_scheme.hpp"
#include "capi/bl.h"
#include "pane/cpu_renderer.hpp"

namespace orvanel {

class BrightloomRenderer {
 public:
  using NewHandle = bl_renderer_t* (*)(const bl_view_s*, uint32_t, float, float, float, float, float);
  // Tests put a failing maker here to see the software fallback.
  static inline NewHandle makeHandle = bl_new;

  // Null when no GPU context can be made.
  static std::unique_ptr<BrightloomRenderer> make(float pixelWidth, float pixelHeight, float scale, float fontSize);
  ~BrightloomRenderer();
  BrightloomRenderer(const BrightloomRenderer&) = delete;
  BrightloomRenderer& operator=(const BrightloomRenderer&) = delete;

  bl_renderer_t* handle() const { return handle_; }
  bl_grid_t* grid() const { return grid_; }
  uint32_t cols() const { return cols_; }
  uint32_t rows() const { return rows_; }

  void setFont(const QString& regular, const QString& bold, const QString& italic, const QString& boldItalic,
               const QString& features);
  void setTheme(const ColorScheme& scheme);
  void setBackground(const QColor& color);
  void setPadding(float pixels);
  void ensureGrid(uint32_t cols, uint32_t rows);
  void resize(float pixelWidth, float pixelHeight);
  // Draws the frame unless it would repeat the last one (no dirty row, nothing of the cursor,
  // selection, images, highlights, pre-edit or settings changed); true when it drew. With
  // `pixelRows` (first, count) only those rows of the frame need change.
  bool renderSurface(kel_render_state_t* state, const QColor& cursor, bool focused, bool cursorBlinking,
                     bool cursorBlinkVisible, const std::vector<CPURenderer::SearchSpan>& spans,
                     const std::optional<QString>& preedit,
                     std::optional<std::pair<int, int>> pixelRows = std::nullopt);
  // A setting reached the renderer behind this wrapper's back: the next frame is drawn.
  void markChanged() { changed_ = true; }
  // Rows (non-zero bytes) the next frame draws afresh though the snapshot has them clean: they
  // changed while no frame was drawn.
  void requestRows(const std::vector<uint8_t>& rows);
  uint64_t framesDrawn() const { return framesDrawn_; }
  // The last frame into `image`, reallocated (and then read whole) when the drawable's size
  // changed; otherwise only pixel rows firstRow ..< firstRow + rowCount. False when none.
  bool readFrame(QImage& image, int firstRow = 0, int rowCount = INT_MAX);
  // The pixel rows the last frame was clipped to (all of them when it was not) and those read back
  // since: a small change must not cost the whole frame.
  uint32_t rowsDrawn() const { return rowsDrawn_; }
  // The pixel rows (first, count) the last frame changed: more than it was clipped to where ink of
  // the rows it rewrote reaches beyond them.
  std::pair<int, int> frameRows() const { return frameRows_; }
  uint32_t rowsReadSinceDraw() const { return rowsRead_; }

  // The records, apart so they can be checked without a GPU.
  static bl_theme_t themeRecord(const ColorScheme& scheme);
  static std::vector<bl_search_span_t> spanRecords(const std::vector<CPURenderer::SearchSpan>& spans);

 private:
  explicit BrightloomRenderer(bl_renderer_t* handle) : handle_(handle) {}
  bl_renderer_t* handle_ = nullptr;
  bl_grid_t* grid_ = nullptr;
  uint32_t cols_ = 0;
  uint32_t rows_ = 0;
  // What the last frame showed, beyond the rows' dirty flags.
  struct FrameKey {
    uint32_t cursor = 0;
    uint8_t shape = 0;
    size_t displayOffset = 0;
    kel_selection_s selection{};
    size_t images = 0;
    uint8_t params[6] = {};
    std::vector<bl_search_span_t> spans;
    QByteArray preedit;
    bool operator==(const FrameKey& o) const;
  };
  std::optional<FrameKey> lastKey_;
  // The families and features the fonts were last built from.
  std::optional<std::array<QString, 5>> fontConfig_;
  bool changed_ = true;
  bool rowsRequested_ = false;
  uint64_t framesDrawn_ = 0;
  uint32_t rowsDrawn_ = 0;
  uint32_t rowsRead_ = 0;
  std::pair<int, int> frameRows_{0, 0};
};

}  // namespace orvanel
