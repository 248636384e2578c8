#include "pane/panel_session.hpp"

#include "model/app_model.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/terminal_item.hpp"
#include "pane/kel_engine.hpp"
#include "pane/link_hover.hpp"
#include "pane/pane_clipboard.hpp"
#include "pane/pane_symbols.hpp"
#include "pane/restored_output.hpp"
#include "pane/surface_view.hpp"
#include "platform/frame_clock.hpp"
#include "platform/freed_memory.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------------------------
// KelRenderSource

namespace {
SnapshotColor toSnapshot(const kel_color_s& c) { return SnapshotColor{c.kind, c.r, c.g, c.b}; }

uint16_t clampPixels(double v) {
  if (!(v > 0)) return 0;
  return v > 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

// The placeholder character of virtual image placements shows as a space in text.
constexpr uint32_t kImagePlaceholder = 0x10EEEE;
}  // namespace

uint32_t KelRenderSource::columns() const { return kel_render_state_columns(state_); }
uint32_t KelRenderSource::lines() const { return kel_render_state_lines(state_); }
uint32_t KelRenderSource::cursor() const { return kel_render_state_cursor(state_); }
uint8_t KelRenderSource::cursorShape() const { return kel_render_state_cursor_shape(state_); }
size_t KelRenderSource::cluster(uint32_t row, uint32_t column, uint32_t* out, size_t capacity) const {
  return kel_render_state_cell_cluster(state_, row, column, out, capacity);
}
SnapshotColor KelRenderSource::underlineColor(uint32_t row, uint32_t column) const {
  return toSnapshot(kel_render_state_cell_underline_color(state_, row, column));
}
uint32_t KelRenderSource::displayOffset() const {
  return static_cast<uint32_t>(kel_render_state_display_offset(state_));
}

SnapshotCell KelRenderSource::cell(uint32_t row, uint32_t column) const {
  const kel_cell_s c = kel_render_state_cell(state_, row, column);
  return SnapshotCell{c.codepoint, toSnapshot(c.fg), toSnapshot(c.bg), c.style_flags, c.width};
}

SnapshotSelection KelRenderSource::selection() const {
  const kel_selection_s s = kel_render_state_selection(state_);
  return SnapshotSelection{s.active != 0, s.start_row, s.start_col, s.end_row, s.end_col, s.is_block != 0};
}

size_t KelRenderSource::imageCount() const { return kel_render_state_kitty_count(state_); }

bool KelRenderSource::imagePlacement(size_t index, SnapshotPlacement& out, float cellWidthPx, float cellHeightPx) const {
  kel_image_placement_s p{};
  if (!kel_render_state_kitty_placement(state_, index, &p, cellWidthPx, cellHeightPx)) return false;
  out = SnapshotPlacement{p.id, p.z_index, p.x, p.y, p.w, p.h, p.src_x, p.src_y, p.src_w, p.src_h};
  return true;
}

bool KelRenderSource::imageInfo(uint32_t id, uint32_t& width, uint32_t& height, int64_t& stamp) const {
  return kel_render_state_kitty_image_info(state_, id, &width, &height, &stamp);
}

size_t KelRenderSource::imagePixels(uint32_t id, uint8_t* dst, size_t length) const {
  return kel_render_state_kitty_image_rgba(state_, id, dst, length);
}

// ---------------------------------------------------------------------------------------------
// PanelSession

PanelSession::PanelSession(const QUuid& id, std::shared_ptr<TerminalItem> term)
    : panelID(id), terminal(std::move(term)), hostView_(new PanelHostView()), search_(std::make_unique<PaneSearch>(*this)) {
  effectiveCursorColor_ = ColorScheme::color(KelEngine::colorScheme.cursor);
  effectiveBackground_ = ColorScheme::color(KelEngine::colorScheme.background);
  PanelHostView* view = hostView_;
  view->onCopyRequested = [view] { if (auto s = view->session.lock()) s->copySelection(); };
  view->onPasteRequested = [view] { if (auto s = view->session.lock()) s->pasteFromClipboard(); };
  view->keyboard().matchingKeySequence = [](const Shortcut& chord) -> std::optional<KeySequence> {
    const AppModel* model = AppModel::shared();
    const KeySequence* found = model ? model->matchingKeySequence(chord) : nullptr;
    return found ? std::optional<KeySequence>(*found) : std::nullopt;
  };
}

PanelSession::~PanelSession() {
  // The core handles are freed only by shutdown(); the view goes with the session. While the
  // application winds down no later event runs, so the view goes now.
  if (!hostView_) return;
  if (QCoreApplication::closingDown() || !QCoreApplication::instance()) {
    delete hostView_.data();
  } else {
    hostView_->deleteLater();
  }
}

KelSurfaceView* PanelSession::surfaceView() const { return hostView_ ? hostView_->surfaceView() : nullptr; }

bool PanelSession::viewLargeEnough() const {
  const KelSurfaceView* view = surfaceView();
  return view && view->width() > 1 && view->height() > 1;
}

double PanelSession::backingScale() const {
  const KelSurfaceView* view = surfaceView();
  // A hidden pane keeps its window's scale, and so does one taken out of its window (a terminal
  // not selected): its GPU frame, drawn at that scale, must not be read as drawn at another.
  if (view && view->window()->windowHandle()) lastBackingScale_ = view->devicePixelRatioF();
  return lastBackingScale_;
}

PanelSession::Grid PanelSession::computeGrid() const {
  const KelSurfaceView* view = surfaceView();
  Grid g;
  if (!view || !cpuRenderer_) return g;
  const QSize size = unseenSize_.value_or(view->size());
  const CellSize cell = cellSize();
  g.cols = gridCols(size.width(), cell.width, cell.padding);
  g.rows = gridCols(size.height(), cell.height, cell.padding);
  const double scale = backingScale();
  g.pixelWidth = clampPixels(std::round(size.width() * scale));
  g.pixelHeight = clampPixels(std::round(size.height() * scale));
  g.textWidth = std::min<int>(clampPixels(std::round(g.cols * cell.width * scale)), g.pixelWidth);
  g.textHeight = std::min<int>(clampPixels(std::round(g.rows * cell.height * scale)), g.pixelHeight);
  return g;
}

bool PanelSession::startUnseen(QSize viewSize, double scale) {
  if (!surface_ && viewSize.width() > 1 && viewSize.height() > 1 && scale > 0) {
    lastBackingScale_ = scale;
    unseenSize_ = viewSize;
    startIfNeeded();
    unseenSize_.reset();
  }
  return surface_ != nullptr;
}

void PanelSession::startIfNeeded() {
  KelSurfaceView* view = surfaceView();
  if (surface_ || !view) return;
  if (!unseenSize_ && (!viewLargeEnough() || !view->isVisible())) return;
  preparePaneSymbols();
  cpuRenderer_ = std::make_unique<CPURenderer>(KelEngine::fontSize, KelEngine::fontFamily, KelEngine::colorScheme);
  view->session = weak_from_this();
  hostView_->session = weak_from_this();
  const AppModel* model = AppModel::shared();
  if (model && model->rendererBackend() == RendererBackend::metal) attachGpu(computeGrid());
  const Grid g = computeGrid();

  kel_surface_config_s config{};
  config.columns = static_cast<uint16_t>(g.cols);
  config.rows = static_cast<uint16_t>(g.rows);
  config.width_px = static_cast<uint16_t>(g.textWidth);
  config.height_px = static_cast<uint16_t>(g.textHeight);
  config.scrollback_lines = kScrollbackLines;

  const std::optional<QString> command = terminal->pendingCommand;
  terminal->pendingCommand.reset();
  QByteArray argStore[3];
  const char* args[3] = {nullptr, nullptr, nullptr};
  if (command) {
    argStore[0] = "-i";
    argStore[1] = "-c";
    // A command string that starts with a dash would be read as the shell's own options, and
    // the shell would end at once; after a line break it is read as the command it is.
    argStore[2] = (command->startsWith(QLatin1Char('-')) ? "\n" : "") + command->toUtf8() + "\nexec \"$SHELL\" -i";
    for (int i = 0; i < 3; ++i) args[i] = argStore[i].constData();
    config.args = args;
    config.args_count = 3;
  }
  QByteArray cwd;
  // A directory removed since it was saved (a deleted worktree, say) would keep the shell from
  // starting at all; the shell then starts where it does by default.
  if (const QString dir = terminal->panelWorkingDirs().value(panelID); !dir.isEmpty() && QFileInfo(dir).isDir()) {
    cwd = dir.toUtf8();
    config.working_directory = cwd.constData();
  }

  // Saved text ends where the old prompt stood; the new shell starts on the line below it.
  QByteArray initial;
  // Each part is written as a program's output would be, which a NUL ends.
  auto add = [&initial](const QByteArray& part) {
    const qsizetype nul = part.indexOf('\0');
    initial += nul < 0 ? part : part.left(nul);
  };
  const QString saved = terminal->panelScrollback().value(panelID);
  std::optional<RestoredTail> tail;
  if (!saved.isEmpty()) {
    QByteArray bytes = saved.toUtf8();
    if (bytes.at(0) != '\x1b') bytes.replace("\n", "\r\n");
    if (!bytes.endsWith('\n')) bytes.append("\r\n");
    const QByteArray fed = restorableOutput(bytes);
    tail = restoredTail(fed);
    add(fed);
  }
  if (command) add(QByteArray("\x1b[90m$\x1b[0m ") + visibleCommand(*command) + "\r\n");
  config.initial_output = reinterpret_cast<const uint8_t*>(initial.constData());
  config.initial_output_len = static_cast<size_t>(initial.size());

  // Only the shell gets the pane's id: this process's environment is read by other threads.
  const QByteArray paneEnv = "ORVANEL_PANE_ID=" + paneIdText(panelID).toUtf8();
  const char* const env[] = {paneEnv.constData()};
  kel_surface_t* made = kel_surface_new_with_env(KelEngine::shared().engine(), &config, env, 1);
  {
    std::lock_guard guard(surfaceLock_);
    surface_ = made;
    restoredTail_ = std::move(tail);
  }
  if (surface_) {
    lastCols_ = config.columns;
    lastRows_ = config.rows;
    lastTextWidth_ = g.textWidth;
    lastTextHeight_ = g.textHeight;
    surfaceID_ = static_cast<int64_t>(kel_surface_id(surface_));
    startedAt_ = std::chrono::steady_clock::now();
    renderState_ = kel_render_state_new(surface_);
    KelEngine::shared().registerSession(shared_from_this(), surfaceID_);

    if (!saved.isEmpty()) terminal->removePanelScrollback(panelID);
    // After the saved text is in: the GPU grid's first set-up can outlast the shell's start, whose
    // prompt must come below it.
    if (gpu_) {
      configureGpuGrid();
      startBlinkTimer();
    }
    render();
  }
}

void PanelSession::syncSize() {
  if (!surface_ || !cpuRenderer_) {
    startIfNeeded();
    return;
  }
  if (!viewLargeEnough()) return;
  followWindowScale();
  sizedAtScale_ = backingScale();
  const Grid g = computeGrid();
  if (g.cols != lastCols_ || g.rows != lastRows_ || g.textWidth != lastTextWidth_ || g.textHeight != lastTextHeight_) {
    lastCols_ = static_cast<uint16_t>(g.cols);
    lastRows_ = static_cast<uint16_t>(g.rows);
    lastTextWidth_ = g.textWidth;
    lastTextHeight_ = g.textHeight;
    kel_surface_resize(surface_, lastCols_, lastRows_, static_cast<uint16_t>(g.textWidth),
                       static_cast<uint16_t>(g.textHeight));
    if (gpu_) gpu_->ensureGrid(lastCols_, lastRows_);
    ++resizeCount_;
    if (renderState_) takeSnapshot();
    wantsFullInvalidate_ = true;
    textDamageContiguous_ = false;
  }
  // The drawable follows every pixel change, so no strip of the window is left undrawn.
  if (gpu_ && (g.pixelWidth != gpuPixelWidth_ || g.pixelHeight != gpuPixelHeight_)) {
    gpuPixelWidth_ = g.pixelWidth;
    gpuPixelHeight_ = g.pixelHeight;
    gpu_->resize(float(g.pixelWidth), float(g.pixelHeight));
  }
  render();
}

void PanelSession::rescale(float scale) {
  setGpuScale(scale);
  syncSize();
}

void PanelSession::setScheme(const ColorScheme& scheme) {
  if (cpuRenderer_) cpuRenderer_->setScheme(scheme);
  if (gpu_) {
    gpu_->setBackground(ColorScheme::color(scheme.background));
    gpu_->setTheme(scheme);
  }
  // Whatever paints around the view reads this before the next tick does.
  effectiveBackground_ = dynamicColor(1).value_or(ColorScheme::color(scheme.background));
  lastEffectiveBg_.reset();
  lastEffectiveCursor_.reset();
  wantsFullInvalidate_ = true;
  render();
}

void PanelSession::setFont(float size, const QString& family) {
  KelEngine::fontSize = size;
  KelEngine::fontFamily = family;
  if (cpuRenderer_) cpuRenderer_->setMetrics(TerminalMetrics(size, family));
  if (gpu_) {
    gpu_->setFont(gpuFamily(), KelEngine::fontFamilyBold, KelEngine::fontFamilyItalic, KelEngine::fontFamilyBoldItalic,
                  KelEngine::fontFeatures);
    if (gpu_->handle()) bl_set_font_size(gpu_->handle(), size, 1.0f);
    refreshGpuCells(float(backingScale()));
    if (gpu_->grid()) bl_grid_request_full_rebuild(gpu_->grid());
  }
  wantsFullInvalidate_ = true;
  syncSize();
}

bool PanelSession::sendText(const QByteArray& bytes) {
  if (!surface_) return false;
  const bool shows = inputChangesView();
  const bool sent =
      kel_surface_text(surface_, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  typedInto_ = typedInto_ || sent;
  if (shows) render();
  return sent;
}

bool PanelSession::readsInput() const {
  if (!surface_) return false;
  const int32_t state = orvanel_surface_input_state(surface_);
  if (state >= 0 && (state & ORVANEL_INPUT_UNREAD)) return false;
  if (state >= 0 && !(state & (ORVANEL_INPUT_CANONICAL | ORVANEL_INPUT_ECHO))) return true;
  if (state >= 0 && !(state & ORVANEL_INPUT_READING_UNKNOWN)) return (state & ORVANEL_INPUT_READING) != 0;
  return outputGeneration_ > 0 && lastOutputAt_.msecsTo(QDateTime::currentDateTime()) >= kQuietBeforeInput.count();
}

// Input brings a scrolled-back view to the live screen and drops the selection; anything else it
// changes arrives as output, with its own frame. A frame for nothing new would copy and draw
// every row again.
bool PanelSession::inputChangesView() const {
  return !renderState_ || kel_render_state_display_offset(renderState_) != 0 ||
         kel_render_state_selection(renderState_).active;
}

bool PanelSession::showsHistory() const {
  return renderState_ && kel_render_state_display_offset(renderState_) > 0;
}

bool PanelSession::copySelection() { return copySelectionToClipboard(surface_, false); }

void PanelSession::pasteFromClipboard() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) pasteMimeData(*this, clipboard->mimeData());
}

void PanelSession::injectOutput(const QByteArray& bytes) {
  if (!surface_) return;
  const qsizetype nul = bytes.indexOf('\0');
  const qsizetype len = nul < 0 ? bytes.size() : nul;
  kel_surface_inject_output(surface_, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(len));
}

bool PanelSession::sendKey(const kel_key_event_s& event, bool* refused) {
  if (refused) *refused = false;
  if (!surface_) return false;
  const bool shows = inputChangesView();
  const bool sent = kel_surface_key(surface_, &event, refused);
  if (sent && shows) render();
  return sent;
}

void PanelSession::takeSnapshot() {
  kel_render_state_update(renderState_);
  ++renderGeneration_;
  snapshotHistory_ = static_cast<int64_t>(kel_render_state_history_size(renderState_));
}

QString PanelSession::buildTextRow(uint32_t row, uint32_t cols) const {
  if (!renderState_) return {};
  QString text;
  text.reserve(static_cast<qsizetype>(cols));
  for (uint32_t c = 0; c < cols; ++c) {
    const uint32_t cp = kel_render_state_cell(renderState_, row, c).codepoint;
    if (cp == 0 || cp == kImagePlaceholder || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      text.append(QLatin1Char(' '));
    } else {
      const char32_t u = cp;
      text.append(QString::fromUcs4(&u, 1));
    }
  }
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
  text.truncate(end);
  return text;
}

QStringList PanelSession::visibleTextRows() {
  if (textRowsGeneration_ == renderGeneration_ && textRowsCache_) return *textRowsCache_;
  if (!renderState_) return {};
  const uint32_t rows = kel_render_state_lines(renderState_);
  const uint32_t cols = kel_render_state_columns(renderState_);
  if (textDamageContiguous_ && textRowsCache_ && textRowsCache_->size() == static_cast<qsizetype>(rows) &&
      pendingTextDamage_.size() == rows) {
    for (uint32_t r = 0; r < rows; ++r) {
      if (pendingTextDamage_[r] || kel_render_state_row_dirty(renderState_, r)) (*textRowsCache_)[r] = buildTextRow(r, cols);
    }
  } else {
    QStringList all;
    all.reserve(static_cast<qsizetype>(rows));
    for (uint32_t r = 0; r < rows; ++r) all.push_back(buildTextRow(r, cols));
    textRowsCache_ = std::move(all);
  }
  textRowsGeneration_ = renderGeneration_;
  pendingTextDamage_.assign(rows, 0);
  textDamageContiguous_ = true;
  return *textRowsCache_;
}

namespace {

bool printable(uint32_t cp) { return cp != 0 && cp != kImagePlaceholder && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF; }

// Whether a cell's text is a wide character; only clusters or characters from U+1100 on can be.
bool wideCell(const QString& cell) {
  if (cell.size() == 1 && cell.at(0).unicode() < 0x1100) return false;
  const QList<uint> cps = cell.toUcs4();
  uint8_t width = 1;
  kel_cluster_width(cps.constData(), static_cast<size_t>(cps.size()), &width);
  return width == 2;
}

}  // namespace

const std::vector<QStringList>& PanelSession::visibleCellRows() {
  if (cellRowsGeneration_ == renderGeneration_) return cellRowsCache_;
  cellRowsCache_.clear();
  if (!renderState_) return cellRowsCache_;
  cellRowsGeneration_ = renderGeneration_;
  const uint32_t rows = kel_render_state_lines(renderState_);
  const uint32_t cols = kel_render_state_columns(renderState_);
  cellRowsCache_.reserve(rows);
  std::vector<uint32_t> cluster(16);
  for (uint32_t r = 0; r < rows; ++r) {
    QStringList cells;
    cells.reserve(static_cast<qsizetype>(cols));
    for (uint32_t c = 0; c < cols; ++c) {
      const kel_cell_s cell = kel_render_state_cell(renderState_, r, c);
      if (!printable(cell.codepoint)) {
        cells.append(QStringLiteral(" "));
        continue;
      }
      size_t n = 0;
      if (cell.style_flags & KEL_CELL_HAS_COMBINING) {
        n = kel_render_state_cell_cluster(renderState_, r, c, cluster.data(), cluster.size());
        if (n > cluster.size()) {
          cluster.resize(n);
          n = kel_render_state_cell_cluster(renderState_, r, c, cluster.data(), cluster.size());
        }
      }
      if (n == 0) {
        const char32_t u = cell.codepoint;
        cells.append(QString::fromUcs4(&u, 1));
        continue;
      }
      QString text;
      for (size_t k = 0; k < std::min(n, cluster.size()); ++k) {
        const char32_t u = k == 0 ? cell.codepoint : cluster[k];
        if (printable(u)) text.append(QString::fromUcs4(&u, 1));
      }
      cells.append(text);
    }
    while (!cells.isEmpty() && cells.constLast() == QLatin1String(" ")) cells.removeLast();
    cellRowsCache_.push_back(std::move(cells));
  }
  return cellRowsCache_;
}

QStringList PanelSession::visibleReadableRows() {
  QStringList out;
  for (const QStringList& cells : visibleCellRows()) {
    QString row;
    for (qsizetype k = 0; k < cells.size(); ++k) {
      row += cells[k];
      // The second half of a wide character says nothing.
      if (k + 1 < cells.size() && cells[k + 1] == QLatin1String(" ") && wideCell(cells[k])) ++k;
    }
    while (row.endsWith(QLatin1Char(' '))) row.chop(1);
    out.push_back(std::move(row));
  }
  return out;
}

PaneCapture captureSurface(kel_surface_t* surface) {
  PaneCapture out;
  if (!surface) return out;
  if (char* dir = kel_surface_working_dir(surface)) {
    out.cwd = QString::fromUtf8(dir);
    kel_text_free(dir);
  }
  if (char* text = orvanel_surface_serialize(surface)) {
    if (*text) out.text = QByteArray(text);
    kel_text_free(text);
  }
  return out;
}

PaneCapture PanelSession::capture() const {
  std::lock_guard guard(surfaceLock_);
  PaneCapture out = captureSurface(surface_);
  if (out.text && restoredTail_) out.text = withoutRepeatedTail(*out.text, *restoredTail_);
  return out;
}


QString PanelSession::title() {
  if (!titleReported_) return {};
  // Unknown on either side: the title is taken as the current program's.
  const int32_t current = surface_ ? orvanel_surface_foreground_group(surface_) : 0;
  if (titleOwner_ != 0 && current != 0 && current != titleOwner_) return {};
  return terminal->panelTitles().value(panelID);
}

QString PanelSession::foregroundProcessName() { return foregroundProcessName(false); }
namespace {
std::optional<QString> takeText(char* text) {
  if (!text) return std::nullopt;
  QString out = QString::fromUtf8(text);
  kel_text_free(text);
  return out;
}
}  // namespace

std::optional<QString> PanelSession::workingDirectory() const {
  std::lock_guard guard(surfaceLock_);
  return surface_ ? takeText(kel_surface_working_dir(surface_)) : std::nullopt;
}

QString PanelSession::foregroundProcessName(bool force) {
  if (!force && processName_ && processNameGeneration_ == outputGeneration_) return *processName_;
  if (!surface_) return {};
  if (auto name = takeText(kel_surface_foreground_process_name(surface_))) {
    processName_ = name;
    processNameGeneration_ = outputGeneration_;
    return *name;
  }
  return {};
}

QStringList PanelSession::foregroundProgramNames() {
  // A program that took over the pane without printing shows first in the cached executable name.
  const QString exe = foregroundProcessName(false);
  if (programNamesGeneration_ == outputGeneration_ && programNames_.value(0) == exe) return programNames_;
  if (!surface_) return {};
  programNames_ = takeText(orvanel_surface_foreground_program_names(surface_))
                      .value_or(QString())
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  programNamesGeneration_ = outputGeneration_;
  return programNames_;
}

void PanelSession::titleReported(int32_t owner) {
  titleReported_ = true;
  titleOwner_ = owner;
}

std::optional<TitleState> PanelSession::pollTitleState(bool needsPath, bool fullSweep) {
  if (!fullSweep && lastPolledGeneration_ == outputGeneration_) return std::nullopt;
  lastPolledGeneration_ = outputGeneration_;
  TitleState state;
  if (surface_) {
    if (auto name = takeText(kel_surface_foreground_process_name(surface_))) {
      state.program = *name;
      processName_ = name;
      processNameGeneration_ = outputGeneration_;
    }
  }
  if (needsPath) state.path = workingDirectory().value_or(QString());
  return state;
}

bool PanelSession::hangupChild() { return !surface_ || kel_surface_hangup_child(surface_); }

void PanelSession::rescaleToWindow() {
  if (!surface_) return;
  rescale(static_cast<float>(backingScale()));
  render();
}

void PanelSession::shutdown() {
  // Unregistering may drop the engine's reference; keep this session alive to the end.
  std::shared_ptr<PanelSession> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }
  if (const auto& closing = KelEngine::shared().onPaneShutdown) closing(panelID);
  displayLink_.reset();
  blink_.stop();
  gpu_.reset();
  gpuFrame_ = QImage();
  metalCellPoints_.reset();
  // No search may still run on the surface when it is freed.
  search_->shutdown();
  if (surfaceID_ != 0) KelEngine::shared().unregisterSession(surfaceID_);
  if (renderState_) kel_render_state_free(renderState_);
  renderState_ = nullptr;
  cpuRenderer_.reset();
  {
    std::lock_guard guard(surfaceLock_);
    if (surface_) kel_surface_free(surface_);
    surface_ = nullptr;
  }
  returnFreedMemorySoon();
}

// ---------------------------------------------------------------------------------------------
// Frame loop

void PanelSession::render() {
  needsSnapshot_ = true;
  if (!requestFrame()) return;
  // Taking focus asks for a frame, so this is where a resting blink takes up again.
  if (!blink_.armed() && isSurfaceFocused()) blink_.wake();
}

void PanelSession::tickForPicture() {
  needsRender_ = true;
  displayTick(true);
}

bool PanelSession::requestFrame() {
  needsRender_ = true;
  ++frameRequests_;
  if (!hostView_) {
    // The pane's view went with its window; the clock must not keep pointing at it.
    displayLink_.reset();
    return false;
  }
  if (!displayLink_) displayLink_ = std::make_unique<FrameClock>(surfaceView(), [this] { displayTick(); });
  displayLink_->resume();
  return true;
}

void PanelSession::outputArrived() {
  lastOutputAt_ = QDateTime::currentDateTime();
  ++outputGeneration_;
  render();
}

std::optional<QColor> PanelSession::dynamicColor(uint8_t index) const {
  if (!renderState_) return std::nullopt;
  uint8_t rgb[3] = {0, 0, 0};
  if (!kel_render_state_dynamic_color(renderState_, index, rgb)) return std::nullopt;
  return QColor::fromRgb(rgb[0], rgb[1], rgb[2]);
}

bool PanelSession::surfaceShown() const {
  const KelSurfaceView* view = surfaceView();
  return view && view->isVisible();
}

void PanelSession::viewShown() {
  startIfNeeded();
  // Taken into a window on a screen of another scale, the view hears of no screen change (a pane
  // popped out or brought back, a terminal shown again after its window moved) and may keep its size.
  if (surface_ && backingScale() != sizedAtScale_) syncSize();
  // Drawn before the view's first paint, which would show the frame from before it was hidden.
  if (gpuBehind_) {
    render();
    displayTick(true);
  }
}

void PanelSession::displayTick(bool drawUnseen) {
  if (!needsRender_) {
    if (displayLink_) displayLink_->pause();
    return;
  }
  needsRender_ = false;
  if (!renderState_) return;
  // A tick only the blink asked for keeps the snapshot: a fresh one with nothing new marks every
  // row dirty, and the blink would redraw and read back the whole frame for one cell.
  const bool fresh = std::exchange(needsSnapshot_, false);
  if (fresh) takeSnapshot();

  const QColor bg = dynamicColor(1).value_or(ColorScheme::color(KelEngine::colorScheme.background));
  const QColor cursor = dynamicColor(2).value_or(ColorScheme::color(KelEngine::colorScheme.cursor));
  const uint32_t bgPacked = CPURenderer::pack(bg);
  const uint32_t cursorPacked = CPURenderer::pack(cursor);
  if (lastEffectiveBg_ != bgPacked || lastEffectiveCursor_ != cursorPacked) {
    lastEffectiveBg_ = bgPacked;
    lastEffectiveCursor_ = cursorPacked;
    effectiveCursorColor_ = cursor;
    if (effectiveBackground_ != bg) {
      effectiveBackground_ = bg;
      // The tile around the view paints its band in this colour.
      if (hostView_ && hostView_->parentWidget()) hostView_->parentWidget()->update();
    }
    if (cpuRenderer_) {
      cpuRenderer_->defaultBackground = bg;
      cpuRenderer_->defaultBackgroundPacked = bgPacked;
      cpuRenderer_->cursorColor = cursor;
    }
    if (gpu_) gpu_->setBackground(bg);
    wantsFullInvalidate_ = true;
  }

  const uint32_t rows = kel_render_state_lines(renderState_);
  std::vector<uint8_t> dirty(rows, 0);
  for (uint32_t r = 0; r < rows; ++r) dirty[r] = kel_render_state_row_dirty(renderState_, r) ? 1 : 0;
  const bool anyDirty = std::find(dirty.begin(), dirty.end(), 1) != dirty.end();
  // The GPU frame carries this tick's highlights, so the matches are brought up to date first.
  search_->refresh(anyDirty);
  if (cpuRenderer_) cpuRenderer_->searchSpans = search_->visibleSpans();
  // Matches move with the scrollback: a longer history, or any change once it is full, shifts
  // the lines the highlights stand on.
  if (!search_->matches().empty() &&
      (snapshotHistory_ != lastHistorySize_ || (anyDirty && snapshotHistory_ >= int64_t(kScrollbackLines)))) {
    wantsFullInvalidate_ = true;
  }
  // A pane out of sight (its terminal not selected) stays current for the scans but draws no GPU
  // frame: each one is a render and a read-back no one sees. Its first frame in sight is whole.
  const bool drawGpu = gpu_ && (drawUnseen || surfaceShown());
  // A pane drawn out of sight (the hover card's) is drawn for the rows that changed since its
  // last frame, not whole.
  std::vector<uint8_t> damaged = dirty;
  if (drawGpu && gpuBehind_) {
    gpuBehind_ = false;
    if (gpuUnseenWhole_ || gpuUnseenRows_.size() != dirty.size()) {
      if (gpu_->grid()) bl_grid_request_full_rebuild(gpu_->grid());
      wantsFullInvalidate_ = true;
    } else {
      for (size_t r = 0; r < damaged.size(); ++r) damaged[r] |= gpuUnseenRows_[r];
      gpu_->requestRows(gpuUnseenRows_);
    }
    gpuUnseenRows_.clear();
    gpuUnseenWhole_ = false;
  }
  const int64_t cursorLineBefore = lastCursorLine_;
  ViewDamage damage = planDamage(damaged, fresh);
  if (drawGpu) {
    drawOnGpu(damage);  // clears the rows' dirty flags as it draws
  } else {
    kel_render_state_reset_dirty(renderState_);
    if (gpu_) {
      if (!gpuBehind_) gpuUnseenRows_.assign(dirty.size(), 0);
      gpuBehind_ = true;
      if (damage.full || gpuUnseenRows_.size() != dirty.size()) {
        gpuUnseenWhole_ = true;
      } else {
        for (size_t r = 0; r < dirty.size(); ++r) gpuUnseenRows_[r] |= dirty[r];
        // The rows the cursor left and entered, as the damage takes them.
        for (const int64_t line : {cursorLineBefore, lastCursorLine_}) {
          if (line >= 0 && line < int64_t(dirty.size())) gpuUnseenRows_[size_t(line)] = 1;
        }
      }
    }
  }

  if (textDamageContiguous_) {
    if (pendingTextDamage_.size() != dirty.size()) {
      textDamageContiguous_ = false;
    } else {
      for (size_t r = 0; r < dirty.size(); ++r) pendingTextDamage_[r] |= dirty[r];
    }
  }
  invalidateView(damage);
  if (PaneLinks* links = hostView_ ? hostView_->links() : nullptr) links->followText();
  if (hostView_) hostView_->keyboard().followCursor();
  if (const auto& frame = KelEngine::shared().onFrame) frame(*this);
}

PanelSession::ViewDamage PanelSession::planDamage(const std::vector<uint8_t>& dirty, bool fresh) {
  KelSurfaceView* view = surfaceView();
  if (!view || !renderState_ || !cpuRenderer_) return {};
  const int64_t rows = static_cast<int64_t>(dirty.size());
  const int64_t offset = static_cast<int64_t>(kel_render_state_display_offset(renderState_));
  const int64_t cursorLine = offset + (kel_render_state_cursor(renderState_) & 0xffff);
  const bool overlays = kel_render_state_selection(renderState_).active || (preeditText_ && !preeditText_->isEmpty()) ||
                        kel_render_state_kitty_count(renderState_) > 0;
  const int64_t history = snapshotHistory_;
  // Overlays move only with a new snapshot or pre-edit; on a blink's tick they stand where they were.
  const bool full =
      wantsFullInvalidate_ || offset != lastDisplayOffset_ || (fresh && (overlays || lastOverlaysActive_));
  wantsFullInvalidate_ = false;
  lastDisplayOffset_ = offset;
  lastHistorySize_ = history;
  lastOverlaysActive_ = overlays;
  if (full) {
    lastCursorLine_ = cursorLine;
    return {};
  }
  std::vector<uint8_t> marks = dirty;
  if (lastCursorLine_ >= 0 && lastCursorLine_ < rows) marks[lastCursorLine_] = 1;
  if (cursorLine >= 0 && cursorLine < rows) marks[cursorLine] = 1;
  std::vector<uint8_t> widened(marks.size(), 0);
  for (int64_t r = 0; r < rows; ++r) {
    if (!marks[r]) continue;
    widened[r] = 1;
    if (r > 0) widened[r - 1] = 1;
    if (r + 1 < rows) widened[r + 1] = 1;
  }
  const CellSize cell = cellSize();
  const double pad = cell.padding;
  const double ch = cell.height;
  ViewDamage damage;
  damage.full = false;
  for (int64_t a = 0; a < rows;) {
    if (!widened[a]) {
      ++a;
      continue;
    }
    int64_t b = a;
    while (b < rows && widened[b]) ++b;
    const double top = a == 0 ? 0.0 : pad + ch * a;
    const double bottom = b == rows ? view->height() : pad + ch * b;
    damage.bands.emplace_back(top, bottom);
    a = b;
  }
  // Ink a changed row showed or now shows past the rows around it (stacked marks) is repainted
  // with it: the software renderer draws only what the view repaints.
  if (!gpu_ && !(damage.bands.size() == 1 && damage.bands[0].first <= 0 && damage.bands[0].second >= view->height())) {
    const KelRenderSource source(renderState_);
    bool grown = false;
    for (int64_t r = 0; r < rows; ++r) {
      if (!dirty[r]) continue;
      const auto [top, bottom] = cpuRenderer_->inkSpan(source, uint32_t(r));
      const double own = pad + ch * r;
      if (top < own - ch || bottom > own + 2 * ch) damage.bands.emplace_back(std::max(top, 0.0), bottom), grown = true;
    }
    if (grown) {
      std::sort(damage.bands.begin(), damage.bands.end());
      std::vector<std::pair<double, double>> merged;
      for (const auto& band : damage.bands) {
        if (!merged.empty() && band.first <= merged.back().second) {
          merged.back().second = std::max(merged.back().second, band.second);
        } else {
          merged.push_back(band);
        }
      }
      damage.bands = std::move(merged);
    }
  }
  lastCursorLine_ = cursorLine;
  return damage;
}

void PanelSession::invalidateView(const ViewDamage& damage) {
  KelSurfaceView* view = surfaceView();
  if (damage.full || damage.bands.empty()) {
    takeGpuFrame();
    if (view) view->update();
    return;
  }
  for (const auto& [top, bottom] : damage.bands) {
    takeGpuFrame(std::pair(top, bottom));
    view->update(QRectF(0, top, view->width(), bottom - top).toAlignedRect());
  }
  gpuFramePending_ = false;
}

void PanelSession::drawSurface(QPainter& painter, const QRectF& dirty, const QVector<QRectF>& rects) {
  if (gpu_) {
    paintGpuFrame(painter, dirty);
    return;
  }
  if (!renderState_ || !cpuRenderer_) {
    painter.fillRect(dirty, ColorScheme::color(KelEngine::colorScheme.background));
    return;
  }
  const KelRenderSource source(renderState_);
  cpuRenderer_->render(painter, source, dirty, rects.isEmpty() ? QVector<QRectF>{dirty} : rects, isSurfaceFocused());
}

bool PanelSession::isSurfaceFocused() const {
  const PanelHostView* host = hostView_;
  return host && host->window()->isActiveWindow() && host->hasFocus();
}

std::optional<QRectF> PanelSession::cursorRect() const {
  if (!renderState_ || !cpuRenderer_) return std::nullopt;
  const uint32_t word = kel_render_state_cursor(renderState_);
  const CellSize m = cellSize();
  return QRectF(m.padding + m.width * (word >> 16), m.padding + m.height * (word & 0xffff), m.width, m.height);
}

void PanelSession::setPreedit(const std::optional<QString>& text) {
  preeditText_ = (text && !text->isEmpty()) ? text : std::nullopt;
  if (cpuRenderer_) cpuRenderer_->preedit = preeditText_;
  render();
}

// ---------------------------------------------------------------------------------------------
// Search and links

std::optional<int> PanelSession::focusedSearchIndex() const {
  const auto index = search_->focusedIndex();
  return index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
}

void PanelSession::focusHostView() {
  if (hostView_ && hostView_->window() && hostView_->isVisible()) hostView_->setFocus(Qt::OtherFocusReason);
}

const std::vector<TerminalLink>& PanelSession::visibleLinks() {
  if (linksGeneration_ != renderGeneration_) {
    linksCache_ = LinkFinder::links(visibleCellRows(), lastCols_);
    linksGeneration_ = renderGeneration_;
  }
  return linksCache_;
}

std::optional<LinkGeometry> PanelSession::linkGeometry() const {
  // The cells as drawn, which on the GPU are that renderer's.
  const CellSize m = cellSize();
  if (!(m.width > 0) || !(m.height > 0)) return std::nullopt;
  return LinkGeometry{m.width, m.height, m.padding, lastCols_, lastRows_};
}

std::optional<TerminalLink> PanelSession::link(QPointF point) {
  const auto g = linkGeometry();
  return g ? linkAt(visibleLinks(), *g, point) : std::nullopt;
}

std::vector<QRectF> PanelSession::underlineRects(const TerminalLink& link) const {
  const auto g = linkGeometry();
  return g ? orvanel::underlineRects(link, *g) : std::vector<QRectF>{};
}

// ---------------------------------------------------------------------------------------------
// SurfaceRegistry

std::shared_ptr<PanelSession> SurfaceRegistry::session(const QUuid& panelID,
                                                       const std::shared_ptr<TerminalItem>& terminal) {
  auto it = sessions_.find(panelID);
  if (it != sessions_.end()) return *it;
  auto made = std::make_shared<PanelSession>(panelID, terminal);
  made->hostView()->session = made;
  sessions_.insert(panelID, made);
  return made;
}

std::shared_ptr<PanelSession> SurfaceRegistry::existingSession(const QUuid& panelID) const {
  return sessions_.value(panelID);
}

std::shared_ptr<LivePane> SurfaceRegistry::take(const QUuid& paneID) { return sessions_.take(paneID); }

std::vector<std::shared_ptr<PanelSession>> SurfaceRegistry::sessions() const {
  return {sessions_.begin(), sessions_.end()};
}

std::vector<std::shared_ptr<LivePane>> SurfaceRegistry::all() const { return {sessions_.begin(), sessions_.end()}; }

bool SurfaceRegistry::finishChildren(uint32_t timeoutMs) { return kel_finish_children(timeoutMs); }

}  // namespace orvanel
