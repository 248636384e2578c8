#include "window/pane_grid.hpp"

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/app_model.hpp"
#include "window/find_bar.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"
#include "window/chrome_theme.hpp"
#include "window/pip_placeholder.hpp"

namespace orvanel {

namespace PanelGridLayout {

std::vector<QRectF> place(const QRectF& bounds, const std::vector<Tile>& tiles, double spacing) {
  std::vector<QRectF> frames(tiles.size());
  if (tiles.empty()) return frames;
  QMap<int, std::vector<size_t>> columns;  // ordered by column value
  for (size_t i = 0; i < tiles.size(); ++i) columns[tiles[i].column].push_back(i);
  const auto n = static_cast<double>(columns.size());
  // Bounds narrower or lower than the gaps give the tiles no room, never a negative size.
  const double c = std::max(0.0, (bounds.width() - spacing * (n - 1)) / n);
  int p = 0;
  for (const std::vector<size_t>& column : columns) {
    double sum = 0;
    // A weight below zero or not a number, as a session file may hold, counts as none: it would
    // give its tile a negative height and its neighbours more than the column.
    const auto weight = [&](size_t i) { return tiles[i].weight > 0 ? tiles[i].weight : 0.0; };
    for (size_t i : column) sum += weight(i);
    const double available = std::max(0.0, bounds.height() - spacing * (static_cast<double>(column.size()) - 1));
    const double x = bounds.x() + (spacing + c) * p++;
    double y = bounds.y();
    for (size_t i : column) {
      // A column whose weights sum to nothing shares its height equally; so does one whose sum is
      // past the range of a double, as weights read back from a session file may be. The share is
      // taken first, since the height times such a weight would overflow as well.
      const double h = sum > 0 && std::isfinite(sum) ? available * (weight(i) / sum)
                                                     : available / static_cast<double>(column.size());
      frames[i] = QRectF(x, y, c, h);
      y += spacing + h;
    }
  }
  return frames;
}

QSizeF sizeThatFits(std::optional<double> width, std::optional<double> height) {
  return {width.value_or(10), height.value_or(10)};
}

}  // namespace PanelGridLayout

namespace {

// By name: the bar has no meta-object of its own to be found by type.
SearchBarView* searchBarOf(const QWidget* tile) {
  return static_cast<SearchBarView*>(tile->findChild<QWidget*>(QStringLiteral("searchBar"), Qt::FindDirectChildrenOnly));
}

// The strip at the bottom of a tile: dragging it by 200 points changes the pane's weight by one.
class WeightHandle final : public QWidget {
 public:
  WeightHandle(std::shared_ptr<TerminalItem> terminal, QUuid panelID, QWidget* parent)
      : QWidget(parent), terminal_(std::move(terminal)), panelID_(panelID) {
    setCursor(Qt::SizeVerCursor);
    setAccessibleName(QStringLiteral("Resize Panel"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!hovered_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.35f));
    p.drawRoundedRect(QRectF((width() - 28) / 2.0, (height() - 3) / 2.0, 28, 3), 2, 2);
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  void mousePressEvent(QMouseEvent* event) override { pressY_ = event->globalPosition().y(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const double dy = event->globalPosition().y() - pressY_;
    if (!weightAtDragStart_ && std::abs(dy) < 1) return;
    if (!weightAtDragStart_) weightAtDragStart_ = terminal_->weight(panelID_);
    // From the weight at the drag's start, so a clamped excess is not carried along.
    terminal_->setWeight(*weightAtDragStart_ + dy * PaneTile::kWeightPerPoint, panelID_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { weightAtDragStart_.reset(); }

 private:
  std::shared_ptr<TerminalItem> terminal_;
  QUuid panelID_;
  std::optional<double> weightAtDragStart_;
  double pressY_ = 0;
  bool hovered_ = false;
};

}  // namespace

PaneTile::PaneTile(AppModel& model, const std::shared_ptr<TerminalItem>& terminal, const QUuid& panelID, QWidget* parent)
    : QWidget(parent), model_(model), terminal_(terminal), panelID_(panelID),
      handle_(new WeightHandle(terminal, panelID, this)) {
  refresh();
  SearchBarView::follow(model, this, panelID);
}

void PaneTile::setHost(PanelHostView* host) {
  host_ = host;
  host->setParent(this);
  host->installEventFilter(this);
  host->setGeometry(rect().adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset));
  handle_->raise();
  // The find bar was made with the tile, before the view: it stays over it.
  if (auto* bar = searchBarOf(this)) bar->raise();
}

PanelHostView* PaneTile::host() const { return static_cast<PanelHostView*>(host_.data()); }

bool PaneTile::showsRing() const { return terminal_->paneCount() >= 2; }
bool PaneTile::isFocusedPane() const { return terminal_->focusedPanelID() == panelID_; }

void PaneTile::refresh() {
  handle_->setVisible(showsRing());
  update();
}

void PaneTile::resizeEvent(QResizeEvent*) {
  if (host_) host_->setGeometry(rect().adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset));
  handle_->setGeometry(0, height() - kHandleHeight, width(), kHandleHeight);
}

void PaneTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Only the band around the pane's view shows; the view paints the rest.
  QPainterPath band;
  band.addRoundedRect(r, kRadius, kRadius);
  if (host_) {
    // A pixel inside the view's edge: at a fractional scale that edge falls between device pixels,
    // and the band's smoothed edge would leave a seam of the chrome there, not under the view.
    QPainterPath view;
    view.addRect(QRectF(host_->geometry()).adjusted(1, 1, -1, -1));
    band = band.subtracted(view);
  }
  // The pane's own background, read as the pane reads it, so that no frame of another colour
  // shows around a program's background or a scheme colour only the lenient reader takes.
  const std::shared_ptr<PanelSession> session = host() ? host()->session.lock() : nullptr;
  p.fillPath(band, session ? session->effectiveBackground() : ColorScheme::color(model_.colorScheme().background));
  if (!showsRing()) return;
  const bool focused = isFocusedPane();
  const double line = focused ? 2.5 : 1.0;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(focused ? model_.borderColor() : ChromeTheme::faded(Qt::white, 0.1), line));
  const double half = line / 2;  // stroked inward: never past the tile's edge
  p.drawRoundedRect(r.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
}

void PaneTile::mousePressEvent(QMouseEvent*) { terminal_->setFocusedPanelID(panelID_); }

// A click into the pane's view focuses the pane as a click on the band does. The keyboard alone
// would not tell it: a click that also activates the window hands the keyboard over only with
// the activation, which looks like the window getting its keyboard back.
bool PaneTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && host_->parentWidget() == this && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && terminal_->position(panelID_)) {
    terminal_->setFocusedPanelID(panelID_);
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

PaneGridView::PaneGridView(AppModel& model, SurfaceRegistry& surfaces, QWidget* parent)
    : QWidget(parent), model_(model), surfaces_(surfaces) {
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { takeFocusFrom(old, now); });
  connect(&model_, &AppModel::pipPanelIDsChanged, this, [this] { scheduleRebuild(); });
  // The band around each pane's view is drawn in the scheme's background, and a live preview
  // changes the scheme without anything else repainting the tiles.
  for (auto signal : {&AppModel::borderColorChanged, &AppModel::colorSchemeChanged}) {
    connect(&model_, signal, this, [this] {
      for (PaneTile* tile : tiles_) tile->update();
    });
  }
}

// The window is going, the sessions stay: their views leave before the tiles take them along.
// The children that go after this body move the focus too, and this object is no longer whole.
PaneGridView::~PaneGridView() {
  disconnect(qApp, nullptr, this, nullptr);
  detachPanes();
}

void PaneGridView::showTerminal(const std::shared_ptr<TerminalItem>& terminal) {
  if (terminal == terminal_) return;
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  terminal_ = terminal;
  // Selecting another terminal builds a fresh grid at once.
  detachPanes();
  if (terminal_) {
    connections_ << connect(terminal_.get(), &TerminalItem::columnsChanged, this, [this] { scheduleRebuild(); })
                 << connect(terminal_.get(), &TerminalItem::panelWeightsChanged, this, [this] { relayout(); })
                 << connect(terminal_.get(), &TerminalItem::focusedPanelIDChanged, this, [this] {
                      for (PaneTile* tile : tiles_) tile->update();
                      focusModelPane();
                    });
  }
  scheduleRebuild();
}

// A split changes the columns first and the new pane's entries (its directory) after, and a new
// worktree terminal is selected before it learns its folder: panes are laid out, and their
// shells started, once the operation is over.
void PaneGridView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (rebuildPending_) rebuild();
  }, Qt::QueuedConnection);
}

// Pane views belong to their sessions and move between layouts; they must outlive the tiles.
void PaneGridView::detachPanes() {
  // Hiding the view that has the keyboard hands it to the next view still shown: that is no
  // choice of the user's, and what it runs must find only tiles that still exist.
  const QList<PaneTile*> tiles = std::exchange(tiles_, {});
  detaching_ = true;
  for (PaneTile* tile : tiles) {
    if (PanelHostView* host = tile->host()) {
      host->hide();
      host->setParent(nullptr);
    }
    delete tile;
  }
  detaching_ = false;
}

void PaneGridView::rebuild() {
  rebuildPending_ = false;
  struct Query {
    QString field, searched;
    int cursor = 0;
  };
  QHash<QUuid, Query> queries;
  QUuid typingIn;
  bool focusedWasShown = false;
  for (PaneTile* tile : tiles_) {
    if (terminal_ && tile->panelID() == terminal_->focusedPanelID()) focusedWasShown = true;
    if (auto* bar = searchBarOf(tile); bar && !bar->isHidden()) {
      queries.insert(tile->panelID(), {bar->field()->text(), bar->searchedQuery(), bar->field()->cursorPosition()});
      if (bar->field()->hasFocus()) typingIn = tile->panelID();
    }
  }
  // A neighbour's shell that exits while the user types a query must not take the rest of the
  // query into the focused pane's shell; a split, which focuses the new pane, hands it there.
  const bool keepTyping = !typingIn.isNull() && focusedWasShown;
  detachPanes();
  if (!terminal_) return;
  for (const PanelColumn& column : terminal_->columns()) {
    for (const Panel& panel : column.panels) {
      auto* tile = new PaneTile(model_, terminal_, panel.id, this);
      const auto query = queries.constFind(panel.id);
      auto* bar = searchBarOf(tile);
      if (bar && query != queries.constEnd()) bar->carryQuery(query->field, query->searched);
      if (model_.pipPanelIDs().contains(panel.id)) {
        new PiPPlaceholder(model_, panel.id, tile);  // the pane's view is in its own window
      } else {
        tile->setHost(surfaces_.session(panel.id, terminal_)->hostView());
      }
      tiles_.push_back(tile);
    }
  }
  relayout();
  for (PaneTile* tile : tiles_) {
    tile->show();
    if (tile->host()) tile->host()->show();
  }
  focusModelPane();
  if (!keepTyping) return;
  for (PaneTile* tile : tiles_) {
    if (tile->panelID() != typingIn) continue;
    if (auto* bar = searchBarOf(tile)) {
      bar->field()->setFocus(Qt::OtherFocusReason);
      bar->field()->setCursorPosition(queries.value(typingIn).cursor);  // typing goes on where it was
    }
  }
}

void PaneGridView::relayout() {
  if (!terminal_ || tiles_.isEmpty()) return;
  std::vector<PanelGridLayout::Tile> values;
  values.reserve(static_cast<size_t>(tiles_.size()));
  int index = 0;
  QHash<QUuid, int> columnOf;
  for (const PanelColumn& column : terminal_->columns()) {
    for (const Panel& panel : column.panels) columnOf.insert(panel.id, index);
    ++index;
  }
  for (PaneTile* tile : tiles_) {
    values.push_back({columnOf.value(tile->panelID()), terminal_->weight(tile->panelID())});
  }
  const std::vector<QRectF> frames = PanelGridLayout::place(QRectF(rect()), values);
  for (qsizetype i = 0; i < tiles_.size(); ++i) {
    tiles_[i]->setGeometry(frames[static_cast<size_t>(i)].toRect());
    tiles_[i]->refresh();
  }
}

void PaneGridView::resizeEvent(QResizeEvent*) { relayout(); }

void PaneGridView::focusModelPane() {
  if (!terminal_) return;
  for (PaneTile* tile : tiles_) {
    if (tile->panelID() == terminal_->focusedPanelID() && tile->host() && tile->host()->window()->isVisible()) {
      tile->host()->setFocus();
    }
  }
}

void PaneGridView::takeFocusFrom(QWidget* old, QWidget* now) {
  if (!terminal_ || !now || detaching_) return;
  for (QWidget* w = now; w && w != this; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<PanelHostView*>(w)) {
      // A closed pane's view lingers until the next layout; it never takes the focus back.
      auto session = host->session.lock();
      if (!session || session->terminal != terminal_ || !terminal_->position(session->panelID)) return;
      // A field or layer that went away handed the keyboard down the focus chain, to whichever
      // pane comes first, or the window got the keyboard back (a floating pane's window closed)
      // and gave it to the pane it last had, which need not be the focused one: that is no
      // choice of the user's, and the focused pane gets it back.
      if (!old || !old->isVisible()) {
        if (session->panelID != terminal_->focusedPanelID()) {
          QMetaObject::invokeMethod(this, [this] { focusModelPane(); }, Qt::QueuedConnection);
        }
        return;
      }
      terminal_->setFocusedPanelID(session->panelID);
      return;
    }
  }
}

}  // namespace orvanel
