// The live state of one pane: its core surface and render state, its software renderer, its frame
// clock and the caches other parts of the app read. Main thread only.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "appearance/color_scheme.hpp"
#include "capi/kel.h"
#include "model/live_pane.hpp"
#include "pane/brightloom_renderer.hpp"
#include "pane/cpu_renderer.hpp"
#include "pane/cursor_blink.hpp"
#include "pane/gpu_images.hpp"
#include "pane/link_finder.hpp"
#include "pane/pane_search.hpp"
#include "pane/render_source.hpp"
#include "pane/restored_output.hpp"
#include "pane/surface_view.hpp"

class QPainter;

namespace orvanel {

class FrameClock;
class TerminalItem;

// The core's render state seen as the software renderer's snapshot.
class KelRenderSource final : public RenderSource {
 public:
  explicit KelRenderSource(kel_render_state_t* state) : state_(state) {}
  uint32_t columns() const override;
  uint32_t lines() const override;
  SnapshotCell cell(uint32_t row, uint32_t column) const override;
  uint32_t cursor() const override;
  uint8_t cursorShape() const override;
  size_t cluster(uint32_t row, uint32_t column, uint32_t* out, size_t capacity) const override;
  SnapshotColor underlineColor(uint32_t row, uint32_t column) const override;
  uint32_t displayOffset() const override;
  SnapshotSelection selection() const override;
  size_t imageCount() const override;
  bool imagePlacement(size_t index, SnapshotPlacement& out, float cellWidthPx, float cellHeightPx) const override;
  bool imageInfo(uint32_t id, uint32_t& width, uint32_t& height, int64_t& stamp) const override;
  size_t imagePixels(uint32_t id, uint8_t* dst, size_t length) const override;

 private:
  kel_render_state_t* state_;
};

// Working directory and serialised text of a live surface; any thread, while the surface lives.
PaneCapture captureSurface(kel_surface_t* surface);

class PanelSession final : public LivePane, public std::enable_shared_from_this<PanelSession> {
 public:
  static constexpr uint64_t kScrollbackLines = 10000;
  static constexpr uint64_t kNever = ~uint64_t{0};

  PanelSession(const QUuid& panelID, std::shared_ptr<TerminalItem> terminal);
  ~PanelSession();
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  const QUuid panelID;
  const std::shared_ptr<TerminalItem> terminal;
  PanelHostView* hostView() const { return hostView_; }
  KelSurfaceView* surfaceView() const;

  void startIfNeeded();
  // Starts the shell before the view is on screen, at the size it is expected to get there;
  // the view's own size takes over once it is shown. False when no surface could be made.
  bool startUnseen(QSize viewSize, double scale);
  void syncSize();
  void rescale(float scale);
  void setScheme(const ColorScheme& scheme);
  void setFont(float size, const QString& family);
  // False when the text was not typed: no surface, or the pane refused it (its program has not
  // read the 64 MiB before it, or its shell has ended).
  bool sendText(const QByteArray& bytes);
  bool copySelection() override;
  // The clipboard as a paste (bracketed when the program asked for it).
  void pasteFromClipboard();
  void injectOutput(const QByteArray& bytes);
  // False when the key sends nothing; *refused is set when the pane refused its bytes, as for
  // sendText.
  bool sendKey(const kel_key_event_s& event, bool* refused = nullptr);
  QStringList visibleTextRows() override;
  bool showsHistory() const override;
  // The visible rows cell by cell: each cell's character with the marks that combine with it, an
  // empty cell or the second half of a wide character a space; trailing blank cells left out.
  const std::vector<QStringList>& visibleCellRows();
  // The visible rows as their text reads (marks kept, no second halves of wide characters),
  // trailing spaces removed: what a selection of the row would copy.
  QStringList visibleReadableRows();
  // LivePane
  QUuid paneIdentifier() const override { return panelID; }
  PaneCapture capture() const override;
  // Only a title reported in this run by the program still in the foreground: one saved by an
  // earlier run, or left by a program that has since exited, names an agent that is gone, and
  // would have it taken to run here still.
  QString title() override;
  // `owner`: the foreground process group when the core parsed the title (0: unknown).
  void titleReported(int32_t owner);
  QString foregroundProcessName() override;
  QStringList foregroundProgramNames() override;
  std::optional<QString> workingDirectory() const override;
  std::optional<TitleState> pollTitleState(bool needsPath, bool fullSweep) override;
  // The foreground process's name, asked of the core again only after new output or when forced.
  QString foregroundProcessName(bool force);
  void shutdown() override;
  bool hangupChild() override;
  void rescaleToWindow() override;
  // In-pane search (LivePane).
  void runSearch(const QString& pattern) override { search_->run(pattern); }
  void clearSearch() override { search_->clear(); }
  void advanceSearch(int delta) override { search_->advance(delta); }
  std::optional<int> focusedSearchIndex() const override;
  void focusHostView() override;
  PaneSearch& search() { return *search_; }

  // Links on screen, found again only after a new snapshot; points are in the surface view.
  const std::vector<TerminalLink>& visibleLinks();
  std::optional<TerminalLink> link(QPointF point);
  std::vector<QRectF> underlineRects(const TerminalLink& link) const;
  // None before the software renderer has cell metrics.
  std::optional<LinkGeometry> linkGeometry() const;

  // Frame loop.
  void render();
  // How many frames were asked for. Nothing the view shows changes without one, so while the
  // count stands still a picture of the view stays true.
  uint64_t frameRequests() const { return frameRequests_; }
  // `drawUnseen` draws the GPU frame of a pane out of sight too (for a snapshot of it).
  void displayTick(bool drawUnseen = false);
  // A tick now that draws the pane even out of sight, for a picture of it; it takes a snapshot
  // only if the pane asked for one. One taken with nothing new would mark every row changed.
  void tickForPicture();
  // The pane view came into sight.
  void viewShown();
  void outputArrived();  // the engine's wakeup, on the main thread
  void drawSurface(QPainter& painter, const QRectF& dirty, const QVector<QRectF>& rects);
  bool isSurfaceFocused() const;
  std::optional<QColor> dynamicColor(uint8_t index) const;
  std::optional<QRectF> cursorRect() const;
  void setPreedit(const std::optional<QString>& text);
  std::optional<CPURenderer::ResolvedKittyImage> kittyImage(const QPointF& point);
  void startBlinkTimer();
  // The blink setting or its interval changed.
  void blinkSettingsChanged();

  struct CellSize {
    double width = 0;
    double height = 0;
    double padding = 6.0;
  };
  // The cell grid in view points as drawn: the GPU renderer's cells while it draws the pane.
  CellSize cellSize() const;
  // The GPU grid's inset in device pixels: 6 points, in whole pixels. At a scale such as 1.25 the
  // half pixel set every glyph between pixel rows, and struck-out text lost its line.
  static float gpuPadding(double scale) { return float(std::round(6.0 * scale)); }
  BrightloomRenderer* brightloomRenderer() const { return gpu_.get(); }
  const GpuImages& gpuImages() const { return gpuImages_; }
  bool cursorBlinkVisible() const { return blink_.visible; }
  bool blinkTimerRunning() const { return blink_.running(); }
  bool blinkTimerArmed() const { return blink_.armed(); }

  kel_surface_t* surface() const { return surface_; }
  kel_render_state_t* renderState() const { return renderState_; }
  CPURenderer* cpuRenderer() const { return cpuRenderer_.get(); }
  int64_t surfaceID() const { return surfaceID_; }
  uint16_t lastCols() const { return lastCols_; }
  uint16_t lastRows() const { return lastRows_; }
  uint64_t outputGeneration() const { return outputGeneration_; }
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  // Text typed before a starting shell's line editor reads is echoed once by the terminal and
  // once more by the editor. It is read once while the editor has the terminal (which then
  // gathers and echoes nothing itself) or while a shell without one waits in read() on it;
  // where that cannot be told, once the shell has written and then been quiet a while. Never
  // while text typed before is still unread: a line end in it will take the shell out of its
  // editor to run the line, and back only with the next prompt.
  bool readsInput() const;
  static constexpr std::chrono::milliseconds kQuietBeforeInput{500};
  // Text went in since the shell started: a send after it waits for the shell to take that first.
  bool typedInto() const { return typedInto_; }
  uint64_t renderGeneration() const { return renderGeneration_; }
  QDateTime lastOutputAt() const override { return lastOutputAt_; }
  const FrameClock* frameClock() const { return displayLink_.get(); }
  uint64_t resizeCount() const { return resizeCount_; }
  QColor effectiveCursorColor() const { return effectiveCursorColor_; }
  // The background the pane shows: a program's own (OSC 11) or the scheme's. What lies around
  // the pane's view is painted in it.
  QColor effectiveBackground() const { return effectiveBackground_; }

 private:
  struct Grid {
    int cols = 2;
    int rows = 2;
    int pixelWidth = 0;  // the whole view, backing pixels
    int pixelHeight = 0;
    // The cells alone, backing pixels: what the terminal and its programs size images by.
    int textWidth = 0;
    int textHeight = 0;
  };
  bool viewLargeEnough() const;
  double backingScale() const;
  Grid computeGrid() const;
  QString buildTextRow(uint32_t row, uint32_t cols) const;
  // What a tick changed in the view: all of it, or bands of rows (view points, top ..< bottom).
  struct ViewDamage {
    bool full = true;
    std::vector<std::pair<double, double>> bands;
  };
  // The rows that changed (the whole view when overlays move); remembers what it was judged by.
  // `fresh`: the tick took a new snapshot, so overlays may have moved.
  ViewDamage planDamage(const std::vector<uint8_t>& dirty, bool fresh);
  // Asks the surface view to paint them, reading the GPU frame's rows first.
  void invalidateView(const ViewDamage& damage);
  void takeSnapshot();
  bool inputChangesView() const;
  bool surfaceShown() const;
  void attachGpu(const Grid& pixels);
  void configureGpuGrid();
  // The GPU renderer's cells in view points, after a font, size or scale change.
  void refreshGpuCells(float scale);
  void setGpuScale(float scale);
  // The view may have moved into a window of another scale without a screen change reaching it.
  void followWindowScale();
  // Asks the clock for a tick, without a new snapshot unless render() asked too; false when the
  // view is gone.
  bool requestFrame();
  // Adds to `damage` the rows the frame drew beyond it.
  void drawOnGpu(ViewDamage& damage);
  // Reads the rows of the drawn GPU frame that the view will repaint (view points top ..< bottom),
  // or all of it; nothing when no frame was drawn since the last read.
  void takeGpuFrame(std::optional<std::pair<double, double>> band = std::nullopt);
  void paintGpuFrame(QPainter& painter, const QRectF& dirty);
  QString gpuFamily() const;
  friend class PaneSearch;

  QPointer<PanelHostView> hostView_;
  std::unique_ptr<FrameClock> displayLink_;
  bool needsRender_ = false;
  // Everything but the blink changes what the snapshot holds, or may.
  bool needsSnapshot_ = true;
  uint64_t frameRequests_ = 0;
  std::optional<QString> preeditText_;
  std::optional<uint32_t> lastEffectiveBg_;
  std::optional<uint32_t> lastEffectiveCursor_;
  QColor effectiveCursorColor_;
  QColor effectiveBackground_;
  QDateTime lastOutputAt_;
  uint64_t renderGeneration_ = 0;
  uint64_t outputGeneration_ = 0;
  std::chrono::steady_clock::time_point startedAt_;
  bool typedInto_ = false;
  uint64_t textRowsGeneration_ = kNever;
  uint64_t lastPolledGeneration_ = kNever;
  std::optional<QString> processName_;
  uint64_t processNameGeneration_ = kNever;
  QStringList programNames_;
  uint64_t programNamesGeneration_ = kNever;
  std::optional<QStringList> textRowsCache_;
  // Held while the surface is freed and while another thread captures from it.
  mutable std::mutex surfaceLock_;
  kel_surface_t* surface_ = nullptr;
  kel_render_state_t* renderState_ = nullptr;
  std::unique_ptr<CPURenderer> cpuRenderer_;
  std::unique_ptr<BrightloomRenderer> gpu_;
  QImage gpuFrame_;  // the GPU renderer's last frame, which the surface view paints
  bool gpuFramePending_ = false;  // drawn, not yet read back whole
  bool gpuBehind_ = false;  // output came while out of sight: the GPU grid lacks rows
  // The rows that changed while out of sight, unless more than rows did (a scroll, overlays).
  std::vector<uint8_t> gpuUnseenRows_;
  bool gpuUnseenWhole_ = false;
  std::optional<QSizeF> metalCellPoints_;
  GpuImages gpuImages_;
  CursorBlink blink_;
  int gpuPixelWidth_ = 0;
  int gpuPixelHeight_ = 0;
  float gpuScale_ = 0;  // the scale the GPU renderer draws at
  double sizedAtScale_ = 0;  // the scale of the last grid and pixel size computed
  // The scale of the window the view was last in; 2 until it has been in one.
  mutable double lastBackingScale_ = 2.0;
  std::optional<QSize> unseenSize_;  // set only while startUnseen starts the surface
  std::optional<RestoredTail> restoredTail_;  // set with the surface, under its lock
  bool titleReported_ = false;
  int32_t titleOwner_ = 0;  // the process group that set the last title; 0 when unknown
  int64_t surfaceID_ = 0;
  uint16_t lastCols_ = 0;
  uint16_t lastRows_ = 0;
  int lastTextWidth_ = 0;
  int lastTextHeight_ = 0;
  std::vector<uint8_t> pendingTextDamage_;
  bool textDamageContiguous_ = false;
  int64_t lastDisplayOffset_ = -1;
  int64_t lastCursorLine_ = -1;
  int64_t lastHistorySize_ = -1;
  bool lastOverlaysActive_ = false;
  bool wantsFullInvalidate_ = true;
  int64_t snapshotHistory_ = 0;
  uint64_t resizeCount_ = 0;
  std::unique_ptr<PaneSearch> search_;
  std::vector<TerminalLink> linksCache_;
  uint64_t linksGeneration_ = kNever;
  std::vector<QStringList> cellRowsCache_;
  uint64_t cellRowsGeneration_ = kNever;
};

// Pane identifier to session; the views make sessions on demand, the model removes them.
class SurfaceRegistry final : public PaneSessions {
 public:
  std::shared_ptr<PanelSession> session(const QUuid& panelID, const std::shared_ptr<TerminalItem>& terminal);
  std::shared_ptr<PanelSession> existingSession(const QUuid& panelID) const;
  std::vector<std::shared_ptr<PanelSession>> sessions() const;

  // PaneSessions
  std::shared_ptr<LivePane> existing(const QUuid& paneID) const override { return existingSession(paneID); }
  std::shared_ptr<LivePane> take(const QUuid& paneID) override;
  std::vector<std::shared_ptr<LivePane>> all() const override;
  bool finishChildren(uint32_t timeoutMs) override;

 private:
  QHash<QUuid, std::shared_ptr<PanelSession>> sessions_;
};

}  // namespace orvanel
